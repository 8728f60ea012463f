/*
 * Converts a TransitionSpec to and from its serialized forms, names its fade shapes and checks a
 * client's dictionary for values the timeline cannot use. The lenient readers answer with an empty
 * optional when a key is missing or of the wrong kind, and fromDictionary turns that into a
 * default. The strict form goes through one StrictReader per decode, which keeps the first error
 * while the remaining reads run on with filler values; fromJSON looks at that error last.
 * transitionSpecProblem shares the lenient readers, so it accepts the same kinds of number as
 * fromDictionary.
 */
#include "studio/transition_spec_value.h"

#include <cmath>
#include <limits>

namespace morrowdale {

namespace {

using json = nlohmann::json;

// --- Lenient readers of the dictionary form ---

const json* entry(const json& dictionary, const char* key) {
    // The pointer leads into the dictionary itself, so it is good only while that lives. A key
    // holding null is still found; the readers below then reject it by kind.
    if (!dictionary.is_object()) return nullptr;
    const auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &*it;
}

std::optional<double> number(const json& dictionary, const char* key) {
    const json* v = entry(dictionary, key);
    if (!v) return std::nullopt;
    // A boolean counts as 1 or 0, so number and flag accept either kind; digits in a text do not
    // count.
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_number()) return v->get<double>();
    return std::nullopt;
}

std::optional<bool> flag(const json& dictionary, const char* key) {
    const auto n = number(dictionary, key);
    if (!n) return std::nullopt;
    return *n != 0.0;
}

std::optional<std::string> text(const json& dictionary, const char* key) {
    const json* v = entry(dictionary, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

const json& nested(const json& dictionary, const char* key) {
    // Static, because a reference to it is returned. Reading a missing group from an empty object
    // lets each of its fields take its own default.
    static const json empty = json::object();
    const json* v = entry(dictionary, key);
    return v && v->is_object() ? *v : empty;
}

// A phrase count truncated toward zero; none when it is not finite or leaves the int range.
std::optional<int> phraseCount(const json& dictionary, const char* key) {
    const auto n = number(dictionary, key);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    // Truncated before the range check: 2.9 gives 2 and −1.5 gives −1. The check has to precede
    // the cast, since converting a double outside the int range is undefined.
    const double t = std::trunc(*n);
    if (t < double(std::numeric_limits<int>::min()) || t > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(t);
}

// --- Strict readers of the JSON form ---

struct StrictReader {
    // The first failure, empty while all went well. Once set it is not overwritten and makes later
    // reads return fillers, so callers may read on and check it once at the end.
    QString error;

    const json* require(const json& object, const char* key, const char* where) {
        if (!error.isEmpty()) return nullptr;
        const auto it = object.find(key);
        if (it == object.end()) {
            error =
                u"missing key \""_qs + QString::fromUtf8(where) + QString::fromUtf8(key) + u"\""_qs;
            return nullptr;
        }
        return &*it;
    }
    void wrong(const char* key, const char* where, const char* kind) {
        if (error.isEmpty())
            error = u"\""_qs + QString::fromUtf8(where) + QString::fromUtf8(key) +
                    u"\" must be "_qs + QString::fromUtf8(kind);
    }
    double num(const json& object, const char* key, const char* where = "") {
        const json* v = require(object, key, where);
        if (!v) return 0.0;
        // Stricter than the lenient number(): true is not accepted as 1 here.
        if (!v->is_number()) {
            wrong(key, where, "a number");
            return 0.0;
        }
        return v->get<double>();
    }
    int integer(const json& object, const char* key) {
        const json* v = require(object, key, "");
        if (!v) return 0;
        if (v->is_number_integer()) {
            const auto n = v->get<int64_t>();
            if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
                return int(n);
        } else if (v->is_number_float()) {
            // Whole values written as floats pass, so 2.0 reads as 2, while 2.5 is refused. The
            // range is tested before the cast, which is undefined for doubles that int cannot
            // hold.
            const double d = v->get<double>();
            if (std::isfinite(d) && d == std::trunc(d) &&
                d >= double(std::numeric_limits<int>::min()) &&
                d <= double(std::numeric_limits<int>::max()))
                return int(d);
        }
        wrong(key, "", "an integer");
        return 0;
    }
    bool boolean(const json& object, const char* key) {
        const json* v = require(object, key, "");
        if (!v) return false;
        if (!v->is_boolean()) {
            wrong(key, "", "true or false");
            return false;
        }
        return v->get<bool>();
    }
    std::string str(const json& object, const char* key, const char* where) {
        const json* v = require(object, key, where);
        if (!v) return {};
        if (!v->is_string()) {
            wrong(key, where, "text");
            return {};
        }
        return v->get<std::string>();
    }
    const json& object(const json& parent, const char* key) {
        static const json empty = json::object();
        const json* v = require(parent, key, "");
        if (!v) return empty;
        if (!v->is_object()) {
            wrong(key, "", "an object");
            return empty;
        }
        return *v;
    }
    // An optional key: missing or null gives none.
    template <typename T> std::optional<T> optional(const json& object, const char* key) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null() || !error.isEmpty()) return std::nullopt;
        // Used with bool and double. A wrong kind also ends in none, so only the error tells it
        // from an absent key.
        if constexpr (std::is_same_v<T, bool>) {
            if (it->is_boolean()) return it->get<bool>();
            wrong(key, "", "true or false");
        } else {
            if (it->is_number()) return it->get<double>();
            wrong(key, "", "a number");
        }
        return std::nullopt;
    }
};

json trackJSON(const TransitionSpec::Track& t) {
    return {{"file", t.file}, {"phraseStart", t.phraseStart}, {"bpm", t.bpm}};
}

json curveJSON(const TransitionSpec::Curve& c) {
    return {{"shape", c.shape}, {"phrases", c.phrases}, {"toPercent", c.toPercent}};
}

} // namespace

// Reading this back with fromDictionary is not an exact round trip: an unset autoAlign returns as
// true, a shift of exactly 0 as unset, and the fade-out's toPercent as 0.
json TransitionSpec::hostDictionary() const {
    return {
        {"bpm", bpm},
        {"keylock", keylock},
        {"autoAlign", autoAlign.value_or(true)},
        {"bShiftSeconds", bShiftSeconds.value_or(0.0)},
        {"a", {{"file", a.file}, {"outPhraseStart", a.phraseStart}, {"bpm", a.bpm}}},
        {"b", {{"file", b.file}, {"inPhraseStart", b.phraseStart}, {"bpm", b.bpm}}},
        {"leadPhrases", leadPhrases},
        {"aStartSeconds", aStartSeconds.value_or(-1.0)},
        {"inCurve",
         {{"shape", inCurve.shape},
          {"phrases", inCurve.phrases},
          {"toPercent", inCurve.toPercent}}},
        {"swapAtPhrase", swapAtPhrase},
        {"afterSwap", {{"bPercent", afterSwapBPercent}, {"aPercent", afterSwapAPercent}}},
        {"outCurve", {{"shape", outCurve.shape}, {"phrases", outCurve.phrases}}},
        {"tailPhrases", tailPhrases},
        {"lowKill", {{"type", lowKill.type}, {"freq", lowKill.freq}, {"gainDb", lowKill.gainDb}}},
    };
}

// The fallbacks must stay equal to those of hostDictionary, so that both forms describe the same
// transition. The braced values go in by position, so their order matters.
QBTransitionSpec TransitionSpec::hostSpec() const {
    QBTransitionSpec s;
    s.bpm = bpm;
    s.keylock = keylock;
    s.autoAlign = autoAlign.value_or(true);
    s.bShiftSeconds = bShiftSeconds.value_or(0.0);
    s.a = {a.file, a.phraseStart, a.bpm};
    s.b = {b.file, b.phraseStart, b.bpm};
    s.leadPhrases = leadPhrases;
    s.aStartSeconds = aStartSeconds.value_or(-1.0);
    s.inCurve = {inCurve.shape, inCurve.phrases, inCurve.toPercent};
    s.swapAtPhrase = swapAtPhrase;
    s.afterSwap = {afterSwapBPercent, afterSwapAPercent};
    // The fade-out level is passed as a fixed 0, whatever outCurve.toPercent holds.
    s.outCurve = {outCurve.shape, outCurve.phrases, 0.0};
    s.tailPhrases = tailPhrases;
    s.lowKill = {lowKill.type, lowKill.freq, lowKill.gainDb};
    return s;
}

TransitionSpec TransitionSpec::fromDictionary(const json& d) {
    TransitionSpec s;
    s.bpm = number(d, "bpm").value_or(0.0);
    s.keylock = flag(d, "keylock").value_or(true);
    // Stays unset when missing, and unset counts as on. A TransitionSpec built by default holds
    // false instead.
    s.autoAlign = flag(d, "autoAlign");
    s.bShiftSeconds = number(d, "bShiftSeconds");
    // 0 is how the dictionary says that there is no manual shift. An unset optional does not equal
    // 0.0, so it passes through unchanged.
    if (s.bShiftSeconds == 0.0) s.bShiftSeconds.reset();
    const json& a = nested(d, "a");
    s.a = {text(a, "file").value_or(""), number(a, "outPhraseStart").value_or(0.0),
           number(a, "bpm").value_or(0.0)};
    const json& b = nested(d, "b");
    s.b = {text(b, "file").value_or(""), number(b, "inPhraseStart").value_or(0.0),
           number(b, "bpm").value_or(0.0)};
    // An unusable count falls back to 2, just as a missing one does: 1e12 does not fit an int and
    // gives 2, not a clamped value.
    s.leadPhrases = phraseCount(d, "leadPhrases").value_or(2);
    s.aStartSeconds = number(d, "aStartSeconds");
    // Written as a negated test so that NaN is dropped along with the negative sentinel. 0 is
    // kept: it means the start of A's file.
    if (s.aStartSeconds && !(*s.aStartSeconds >= 0.0)) s.aStartSeconds.reset();
    const json& in = nested(d, "inCurve");
    s.inCurve = {text(in, "shape").value_or("s"), number(in, "phrases").value_or(2.0),
                 number(in, "toPercent").value_or(90.0)};
    s.swapAtPhrase = number(d, "swapAtPhrase").value_or(2.0);
    const json& after = nested(d, "afterSwap");
    s.afterSwapBPercent = number(after, "bPercent").value_or(100.0);
    s.afterSwapAPercent = number(after, "aPercent").value_or(90.0);
    const json& out = nested(d, "outCurve");
    s.outCurve = {text(out, "shape").value_or("exp"), number(out, "phrases").value_or(2.0), 0.0};
    s.tailPhrases = phraseCount(d, "tailPhrases").value_or(2);
    const json& kill = nested(d, "lowKill");
    s.lowKill = {text(kill, "type").value_or("hpf"), number(kill, "freq").value_or(200.0),
                 number(kill, "gainDb").value_or(-26.0)};
    return s;
}

json TransitionSpec::toJSON() const {
    json o = {
        {"bpm", bpm},
        {"keylock", keylock},
        {"a", trackJSON(a)},
        {"b", trackJSON(b)},
        {"leadPhrases", leadPhrases},
        {"inCurve", curveJSON(inCurve)},
        {"swapAtPhrase", swapAtPhrase},
        {"afterSwapBPercent", afterSwapBPercent},
        {"afterSwapAPercent", afterSwapAPercent},
        {"outCurve", curveJSON(outCurve)},
        {"tailPhrases", tailPhrases},
        {"lowKill", {{"type", lowKill.type}, {"freq", lowKill.freq}, {"gainDb", lowKill.gainDb}}}};
    // An unset field leaves its key out instead of writing a sentinel, so unset, false and 0 stay
    // distinct when fromJSON reads them back.
    if (autoAlign) o["autoAlign"] = *autoAlign;
    if (bShiftSeconds) o["bShiftSeconds"] = *bShiftSeconds;
    if (aStartSeconds) o["aStartSeconds"] = *aStartSeconds;
    return o;
}

std::variant<TransitionSpec, QString> TransitionSpec::fromJSON(const json& o) {
    if (!o.is_object()) return u"a transition must be a JSON object"_qs;
    StrictReader r;
    TransitionSpec s;
    // The order of the reads decides which error is reported when several keys are bad; an empty
    // object names bpm. Keys that are not asked for are ignored.
    s.bpm = r.num(o, "bpm");
    s.keylock = r.boolean(o, "keylock");
    s.autoAlign = r.optional<bool>(o, "autoAlign");
    s.bShiftSeconds = r.optional<double>(o, "bShiftSeconds");
    const auto track = [&r](const json& t, const char* where) {
        // Braces evaluate from left to right, so file is checked before phraseStart and bpm. Plain
        // call arguments would leave that order open.
        return Track{r.str(t, "file", where), r.num(t, "phraseStart", where),
                     r.num(t, "bpm", where)};
    };
    s.a = track(r.object(o, "a"), "a.");
    s.b = track(r.object(o, "b"), "b.");
    s.leadPhrases = r.integer(o, "leadPhrases");
    s.aStartSeconds = r.optional<double>(o, "aStartSeconds");
    const auto curve = [&r](const json& c, const char* where) {
        return Curve{r.str(c, "shape", where), r.num(c, "phrases", where),
                     r.num(c, "toPercent", where)};
    };
    s.inCurve = curve(r.object(o, "inCurve"), "inCurve.");
    s.swapAtPhrase = r.num(o, "swapAtPhrase");
    s.afterSwapBPercent = r.num(o, "afterSwapBPercent");
    s.afterSwapAPercent = r.num(o, "afterSwapAPercent");
    s.outCurve = curve(r.object(o, "outCurve"), "outCurve.");
    s.tailPhrases = r.integer(o, "tailPhrases");
    const json& kill = r.object(o, "lowKill");
    s.lowKill = {r.str(kill, "type", "lowKill."), r.num(kill, "freq", "lowKill."),
                 r.num(kill, "gainDb", "lowKill.")};
    if (!r.error.isEmpty()) return r.error;
    return s;
}

std::variant<TransitionSpec, QString> TransitionSpec::fromJSONText(const std::string& text) {
    // With exceptions turned off, a syntax error comes back as a discarded value. Text such as []
    // parses and is refused by fromJSON instead.
    const json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return u"the transition is not valid JSON"_qs;
    return fromJSON(parsed);
}

QString TransitionSpec::curveLabel(const std::string& shape) {
    if (shape == "linear") return u"Linear"_qs;
    if (shape == "exp") return u"Quick start"_qs;
    if (shape == "log") return u"Gentle start"_qs;
    if (shape == "hand") return u"Push–hold–push"_qs;
    // Takes "s" and also any shape not listed above, so an unknown name still gets a label.
    return u"Smooth"_qs;
}

QString TransitionSpec::curveAccessibilityName(const std::string& shape) {
    if (shape == "linear") return u"Linear"_qs;
    if (shape == "exp") return u"Quick start"_qs;
    if (shape == "log") return u"Gentle start"_qs;
    if (shape == "hand") return u"By hand (push, hold, push)"_qs;
    return u"S-curve"_qs;
}

std::optional<QString> transitionSpecProblem(const json& spec) {
    const auto tempo = [](const json& d, const char* key,
                          const QString& name) -> std::optional<QString> {
        // A missing tempo or one of an unusable kind passes, because fromDictionary replaces it
        // with 0. So do 0 and finite negative tempos, which mean follow the deck; 1000 passes and
        // 1000.5 is refused.
        const auto v = number(d, key);
        if (v && (!std::isfinite(*v) || *v > kMaxStudioTempo))
            return name + u" must be a finite tempo of at most "_qs +
                   QString::number(kMaxStudioTempo) + u" BPM"_qs;
        return std::nullopt;
    };
    if (auto p = tempo(spec, "bpm", u"spec.bpm"_qs)) return p;
    if (auto p = tempo(nested(spec, "a"), "bpm", u"spec.a.bpm"_qs)) return p;
    if (auto p = tempo(nested(spec, "b"), "bpm", u"spec.b.bpm"_qs)) return p;
    // fromDictionary would replace an infinite leadPhrases or tailPhrases by 2 without a word, so
    // it is reported here from the client's own value.
    for (const char* key : {"leadPhrases", "tailPhrases", "swapAtPhrase"}) {
        const auto v = number(spec, key);
        if (v && !std::isfinite(*v))
            return u"spec."_qs + QString::fromUtf8(key) + u" must be a finite number"_qs;
    }
    for (const char* key : {"inCurve", "outCurve"}) {
        // A curve that is missing or no object reads as empty here and passes.
        const auto v = number(nested(spec, key), "phrases");
        if (v && !std::isfinite(*v))
            return u"spec."_qs + QString::fromUtf8(key) + u".phrases must be a finite number"_qs;
    }
    return std::nullopt;
}

} // namespace morrowdale
