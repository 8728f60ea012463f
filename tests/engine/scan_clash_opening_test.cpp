// Two beat phases a recording opens with are its own music: a clash is another deck coming in
// over music that played alone. The opening stretch reaches through breaks of a fill's length and
// no further, so that a deck added after the track has played alone for a while is still a clash.
#include "scan/clash/clash_opening.h"
#include "scan/timing/timing_detectors.h"
#include "support/clash_music.h"
#include "support/mix_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

// One flag per window from a picture: 'C' two phases, '.' one.
std::vector<bool> windows(const std::string& picture) {
    std::vector<bool> out;
    for (const char c : picture) out.push_back(c == 'C');
    return out;
}

} // namespace

TEST(ClashOpening, TheOpeningStretchReachesThroughShortBreaksOnly) {
    struct Case {
        std::string name, picture;
        bool before;
        size_t opening;
    };
    const std::vector<Case> cases = {
        {"one phase before the first window", "CCCC....", false, 0},
        {"two phases throughout", "CCCCCC", true, 6},
        {"a fill's break", "CCC..CCC....CC", true, 8},
        {"a break longer than a fill", "CC...CCC", true, 2},
        {"the first window holds one phase", ".CC...", true, 3},
        {"opens after a break too long", "...CCC", true, 0},
        {"nothing read", "", true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(openingTwoPhaseWindows(windows(c.picture), c.before), c.opening) << c.name;
}

// The same two decks half a beat apart, once from the recording's first second and once brought
// in after the track has played alone for a minute: only the second is a deck coming in.
TEST(ClashOpening, TwoDecksFromTheStartAreNoClashButTheSameDecksAddedLaterAre) {
    constexpr double kBpm = 128.0;
    const double halfBeat = 30.0 / kBpm;
    struct Case {
        std::string name;
        double from, to;
        bool clash;
    };
    const std::vector<Case> cases = {{"from the start", 0.0, 60.0, false},
                                     {"after a minute alone", 60.0, 100.0, true}};
    for (const Case& k : cases) {
        testaudio::ClubClash c = testaudio::sameStyleClash(testaudio::ClubStyle::House, kBpm, 130.0,
                                                           kBpm, 0.25 + halfBeat);
        c.from = k.from;
        c.to = k.to;
        c.fade = 2.0;
        c.otherDrumsOnly = true;
        const auto mono = testaudio::clubClash(c);
        Findings found;
        findBeatClashes({mono}, testaudio::kMixRate, std::vector<double>(5, kBpm), Options{},
                        found);
        const bool clash = std::any_of(found.begin(), found.end(), [&](const Finding& f) {
            return f.kind == kBeatClash && f.start < k.to && f.end > k.from;
        });
        EXPECT_EQ(clash, k.clash) << k.name;
    }
}
