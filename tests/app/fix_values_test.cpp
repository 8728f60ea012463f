/*
 * Pins down how loosely typed engine answers become values the application can use. The first test
 * reads single entries of a JSON dictionary as integer, double, boolean or text, where an absent
 * or unsuitable entry gives no value instead of an error. The others pass whole answers through
 * the conversions for splice, loop and timing fixes: an answer yields either a fix or nothing, and
 * a splice or loop measure that is not finite becomes 0.
 */
#include "base/fix_values.h"
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morrowdale;
using nlohmann::json;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The ends of the integer range, where readings too large in either direction are expected to
// stop.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

} // namespace

// What counts as a number in an engine dictionary and what each reading makes of it.
TEST(JsonRead, NumbersBooleansAndTheRest) {
    struct Case {
        json value;
        std::optional<int64_t> asInt;
        std::optional<double> asDouble;
        std::optional<bool> asBool;
    };
    // Each row is a stored value and its three readings. 2^63 is one above kMax, so the integer
    // reading stops at kMax while the double holds it exactly.
    const Case cases[] = {
        {12, 12, 12.0, true},
        {0, 0, 0.0, false},
        {-7, -7, -7.0, true},
        {2.9, 2, 2.9, true},    // integers truncate toward zero
        {-2.9, -2, -2.9, true}, //
        {0.25, 0, 0.25, true},  // a fraction is not zero
        {true, 1, 1.0, true},   // booleans are numbers
        {false, 0, 0.0, false},
        {json(uint64_t(1) << 63), kMax, 9223372036854775808.0, true}, // held to the range
        {1e300, kMax, 1e300, true},
        {-1e300, kMin, -1e300, true},
        {kNaN, std::nullopt, std::nullopt, std::nullopt}, // never stored
        {kInf, std::nullopt, std::nullopt, std::nullopt},
        {-kInf, std::nullopt, std::nullopt, std::nullopt},
        {"12", std::nullopt, std::nullopt, std::nullopt}, // a string is not a number
        {nullptr, std::nullopt, std::nullopt, std::nullopt},
        {json::array({1}), std::nullopt, std::nullopt, std::nullopt},
        {json::object(), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // dump() writes NaN and the infinities as null, so those rows share the trace {"k":null}
        // with the nullptr row.
        const json dictionary = {{"k", c.value}};
        SCOPED_TRACE(dictionary.dump());
        EXPECT_EQ(jsonread::int64At(dictionary, "k"), c.asInt);
        EXPECT_EQ(jsonread::doubleAt(dictionary, "k"), c.asDouble);
        EXPECT_EQ(jsonread::boolAt(dictionary, "k"), c.asBool);
        EXPECT_EQ(jsonread::int64At(dictionary, "other"), std::nullopt);
    }
    EXPECT_EQ(jsonread::stringAt(json{{"k", "12"}}, "k"), "12");
    EXPECT_EQ(jsonread::stringAt(json{{"k", 12}}, "k"), std::nullopt);
    // An answer that is not a dictionary has no entries.
    for (const json& notObject : {json(nullptr), json(3), json::array({"k", 1})}) {
        // The array contains the text "k" as an element, which must not pass for a key.
        EXPECT_EQ(jsonread::int64At(notObject, "k"), std::nullopt);
        EXPECT_EQ(jsonread::stringAt(notObject, "k"), std::nullopt);
    }
}

TEST(FixValues, SpliceCut) {
    const QBSpliceCut full{true, 441000, 882000, 0.8, 0.9, 0.7, true, 124.0, "Splice: 80 % alike"};
    EXPECT_EQ(usableSpliceCut(full), full);

    struct Case {
        const char* name;
        QBSpliceCut answer;
        std::optional<QBSpliceCut> expected;
    };
    // Differs from the full answer in the flag alone, so only valid can be the reason it is turned
    // down.
    QBSpliceCut invalid = full;
    invalid.valid = false;
    // Only the measures are replaced by 0: the negative frame value -3 is kept. NaN could not be
    // expected here, as it equals nothing, itself included.
    const Case cases[] = {
        {"valid alone: all defaults", QBSpliceCut{true},
         QBSpliceCut{true, 0, 0, 0, 0, 0, false, 0, {}}},
        {"valid false, all else present", invalid, std::nullopt},
        {"measures that are not finite read as 0",
         QBSpliceCut{true, 10, -3, kNaN, kInf, -kInf, false, kNaN, ""},
         QBSpliceCut{true, 10, -3, 0, 0, 0, false, 0, ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(usableSpliceCut(c.answer), c.expected) << c.name;
}

TEST(FixValues, LoopCut) {
    struct Case {
        QBLoopCut answer;
        std::optional<QBLoopCut> expected;
    };
    // At least one frame must be removed: 1 gives a cut, 0 and -5 give none, even beside a measure
    // of 0.9.
    const Case cases[] = {
        {{88200, 0.97, true}, QBLoopCut{88200, 0.97, true}},
        {{1}, QBLoopCut{1, 0.0, false}},
        {{0, 0.9}, std::nullopt},
        {{-5}, std::nullopt},
        {{10, kInf, true}, QBLoopCut{10, 0.0, true}},
        {{10, kNaN, false}, QBLoopCut{10, 0.0, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usableLoopCut(c.answer), c.expected) << c.answer.removeFrames;
}

TEST(FixValues, TimingJumpFix) {
    struct Case {
        QBTimingJump answer;
        std::optional<TimingJumpFix> expected;
    };
    // The leading flag decides alone: with true, zeros and kMax pass unchanged; with false, the 7
    // is ignored.
    const Case cases[] = {
        {{true, 500000, -2205, 22050}, TimingJumpFix{500000, -2205, 22050}},
        {{true}, TimingJumpFix{0, 0, 0}},
        {{false, 7}, std::nullopt},
        {{true, 0, 0, kMax}, TimingJumpFix{0, 0, kMax}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toTimingJumpFix(c.answer), c.expected) << c.answer.atFrame;
    }
}
