#pragma once

#include "bridge/qb_values.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

namespace morrowdale {

// One DJ transition from an outgoing track A into an incoming track B: the two decks with their
// cues and tempos, the transition tempo and key lock, how B is aligned against A, the phrase
// counts of the stages, the two fade curves, the levels after the bass swap and the low kill. A
// phrase is 16 beats; a beat is 60 ÷ the transition tempo.
//
// Two serialized forms: the record's own JSON (strict: a missing or mistyped key fails the
// decode) and the dictionary form the control port uses (lenient: any dictionary yields a
// `TransitionSpec`, optional fields travel as sentinels). The engine's renderer gets the same
// values, sentinels included, as its own record.
struct TransitionSpec {
    struct Track {
        std::string file;         // path of the deck's audio file; empty: none chosen
        double phraseStart = 0.0; // the deck's cue, seconds of its own file
        double bpm = 0.0;         // the deck's own tempo; 0 or less: not given
        bool operator==(const Track&) const = default;
    };
    struct Curve {
        std::string shape;
        double phrases = 2.0;
        double toPercent = 0.0;
        bool operator==(const Curve&) const = default;
    };
    struct LowKill {
        std::string type = "hpf";
        double freq = 200.0;
        double gainDb = -26.0;
        bool operator==(const LowKill&) const = default;
    };

    double bpm = 0.0; // 0 or less: follow deck A
    bool keylock = true;
    std::optional<bool> autoAlign = false; // absent counts as on
    std::optional<double> bShiftSeconds;   // positive moves B later
    Track a;
    Track b;
    int leadPhrases = 2;
    std::optional<double> aStartSeconds; // seconds of A's file; absent: leadPhrases before the cue
    Curve inCurve{"s", 2.0, 90.0};
    double swapAtPhrase = 2.0;
    double afterSwapBPercent = 100.0;
    double afterSwapAPercent = 90.0;
    Curve outCurve{"exp", 2.0, 0.0};
    int tailPhrases = 2;
    LowKill lowKill;

    bool operator==(const TransitionSpec&) const = default;

    // Both decks have a file (blanks count as a name).
    bool hasBothTracks() const { return !a.file.empty() && !b.file.empty(); }

    // The dictionary form: 14 keys, absent optionals as their sentinels (autoAlign true,
    // bShiftSeconds 0, aStartSeconds −1), the fade-out without its level.
    nlohmann::json hostDictionary() const;
    // The engine's record of the same values, with the same sentinels.
    QBTransitionSpec hostSpec() const;
    // Reads any value: whatever is missing or of an unusable kind takes its default. Phrase
    // counts that are not finite or do not fit an int are unusable too.
    static TransitionSpec fromDictionary(const nlohmann::json& dictionary);

    // The record's own JSON object, and its strict decoding (the error names the key).
    nlohmann::json toJSON() const;
    static std::variant<TransitionSpec, QString> fromJSON(const nlohmann::json& object);
    static std::variant<TransitionSpec, QString> fromJSONText(const std::string& text);

    // The names of a fade shape: the short one of the pickers and the long spoken one.
    static QString curveLabel(const std::string& shape);
    static QString curveAccessibilityName(const std::string& shape);
};

// The tempos a client may hand the studio: positive and finite up to this bound (or 0 and below,
// which means "follow the deck"). Beyond it a beat is shorter than a few milliseconds and every
// per-beat loop of the timeline would run without end.
inline constexpr double kMaxStudioTempo = 1000.0;

// The first value of `spec` (a dictionary form) that the studio cannot lay out: a tempo that is
// not finite or above kMaxStudioTempo, or a phrase count that is not finite. None when usable.
std::optional<QString> transitionSpecProblem(const nlohmann::json& spec);

} // namespace morrowdale
