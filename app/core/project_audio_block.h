#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace morrowdale {

// The project's audio block is a whole WAV file. A block cut short (a copy or a save that did not
// finish) would otherwise open at part of its length without a word.
namespace ProjectAudioBlock {

// How many bytes of the block's start the check reads: the RIFF header and the chunks before
// the data chunk.
inline constexpr int64_t kHeadBytes = int64_t{64} << 10;

// Why a block of `blockBytes` bytes, whose first bytes are `head`, cannot be opened whole: "the
// project's audio is cut short: the file holds 30.0 s of the 60.0 s it declares; the last 30.0 s
// are missing". Empty when its data chunk is all there, and when the check cannot tell (no RIFF
// WAV header, a size left open by a streaming writer, chunks longer than the head): the decoder
// judges those.
QString shortfall(QByteArrayView head, int64_t blockBytes);

} // namespace ProjectAudioBlock

} // namespace morrowdale
