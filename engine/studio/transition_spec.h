#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillbarrow::studio {

// A transition as the studio describes it: the two decks with their phrase positions and
// tempos, the transition tempo, the phrase timeline, the fade curves and the low-frequency kill.
// The default constructor holds the defaults the studio relies on for every absent value. The
// fade-out always ends in silence: the renderer takes no other `outCurve.toPercent`.
struct TransitionRenderSpec {
    struct DeckA {
        std::string file;
        double outPhraseStart = 0.0; // seconds in track A where its out phrase starts
        double bpm = 0.0;            // A's own tempo; 0 or less = estimate it
    };
    struct DeckB {
        std::string file;
        double inPhraseStart = 0.0; // seconds in track B where its in phrase starts
        double bpm = 0.0;
    };
    struct InCurve {
        std::string shape = "s";
        double phrases = 2.0;
        double toPercent = 90.0;
    };
    struct AfterSwap {
        double bPercent = 100.0;
        double aPercent = 90.0;
    };
    struct OutCurve {
        std::string shape = "exp";
        double phrases = 2.0;
        double toPercent = 0.0;
    };
    struct LowKill {
        std::string type = "hpf";
        double freq = 200.0;   // Hz
        double gainDb = -26.0; // level of the killed band for any type but "hpf"
    };

    double bpm = 0.0; // transition tempo; 0 or less = deck A's tempo
    bool keylock = true;
    bool autoAlign = true;
    double bShiftSeconds = 0.0;
    DeckA a;
    DeckB b;
    int32_t leadPhrases = 2;
    double aStartSeconds = -1.0; // 0 or more replaces leadPhrases
    InCurve inCurve;
    double swapAtPhrase = 2.0;
    AfterSwap afterSwap;
    OutCurve outCurve;
    int32_t tailPhrases = 2;
    LowKill lowKill;
};

// Why a spec cannot be rendered whatever the decks are: a non-finite number, a tempo too small
// to make a transition of sensible length, a negative time or phrase count, a phrase count too
// large. Nothing when the values are usable. The message names the field ("tailPhrases").
std::optional<std::string> specProblem(const TransitionRenderSpec& spec);

} // namespace quillbarrow::studio
