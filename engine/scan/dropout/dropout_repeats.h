#pragma once

#include <cstddef>

// What a dropout leaves in the band rows (25 a second) that the record's repeats are compared
// on. A loss of signal shorter than the rows it falls in shows in them only as the share of their
// power it took: a 40-ms dropout across two rows lowers each by about 3 dB, however deep it cut.
// A record that plays the same fall again elsewhere (a stop of its own arrangement) is found
// again within a fraction of that; the mix losing signal once is not. Pure; any thread.
namespace quillbarrow::scan {

// The least fall (dB) the rows [fromRow, toRow) show of a dropout over [start, end) seconds at
// least `leastDepthDb` deep: its share of the rows' time, with that share of their power gone.
double dropoutRowsFallDb(double start, double end, size_t fromRow, size_t toRow,
                         double leastDepthDb);

} // namespace quillbarrow::scan
