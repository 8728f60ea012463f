#include "analysis/key_estimation.h"

#include "analysis/chunked_work.h"
#include "analysis/key_chords.h"
#include "analysis/key_chroma.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <vector>

namespace quillbarrow::key {

namespace {

constexpr size_t kMinSamples = 16384;      // about 1.49 s: less audio has no key
constexpr float kFlatDenominator = 1e-12f; // a profile or chroma with no spread scores 0
constexpr double kMinWindowSeconds = 10.0;
constexpr size_t kFramesPerChunk = 512; // chroma frames per piece of parallel work (95 s)

// Krumhansl–Kessler probe-tone ratings, index 0 the tonic.
constexpr std::array<float, kPitchClasses> kMajorProfile = {
    6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f};
constexpr std::array<float, kPitchClasses> kMinorProfile = {
    6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f};

// Temperley's major and minor key profiles, index 0 the tonic: they weigh the fourth and the
// seventh degrees more evenly against the tonic triad than the ratings above.
constexpr std::array<float, kPitchClasses> kTemperleyMajor = {5.0f, 2.0f, 3.5f, 2.0f, 4.5f, 4.0f,
                                                              2.0f, 4.5f, 2.0f, 3.5f, 1.5f, 4.0f};
constexpr std::array<float, kPitchClasses> kTemperleyMinor = {5.0f, 2.0f, 3.5f, 4.5f, 2.0f, 4.0f,
                                                              2.0f, 4.5f, 3.5f, 2.0f, 1.5f, 4.0f};
// Recorded instruments sound their notes' harmonics, which the overtone removal of the chroma
// (key_chroma.h) takes out only in part: a key's profile is matched as the notes of its degrees
// would sound, each adding to the pitch classes of its first harmonics (the octaves, the fifth
// above the octave, the major third two octaves up) a share falling by this factor per harmonic. A
// slower fall weighed each degree's fifth so much that real recordings were named a fifth below the
// tonic they return to.
constexpr int kProfileHarmonics = 5;
constexpr double kHarmonicFalloff = 0.4;

// Tonal content must be at least this share of the whole spectrum's magnitude (a steady level
// or a subsonic rumble has none in the pitched range).
constexpr double kMinTonalShare = 0.01;
// A key's scale: the semitones above its major key's root that the key signature holds.
constexpr int kDiatonic[] = {0, 2, 4, 5, 7, 9, 11};
// The key signatures in the running are those whose seven notes hold the chroma's magnitude
// within this share of the best-holding one; only their keys are matched against the profiles.
constexpr double kSignatureTolerance = 0.02;
// Of the signatures in the running, those whose own triads hold this share of the chord time
// less than the best-holding one's are out: the notes of a loop whose chords lie in one signature
// (E, B, A and C♯m: I, V, IV and vi of E major) can fit the signature a fifth away almost as
// well, the bass on the fifth and the moving roots weighing on its tonic, but the chord it plays
// there (B major, where that key has B minor) is no chord of it.
constexpr double kSignatureChordSlack = 0.1;
// Where the bass sounds one of the two tonics of a key and its relative at least this many
// times as much as the other, it names the tonic outright: a vamp that dwells on another chord
// (the seventh degree of a minor key, the fifth) weighs more in the profiles than the tonic
// does, but its root is neither of the two.
constexpr double kBassTonicRatio = 2.0;
// A bass names nothing unless its tonic holds at least this share of all the notes' magnitude:
// under music with no bass line, what leaks down there from a kick is no note.
constexpr double kMinBassShare = 0.02;
// The chords name a key outright where its tonic triad sounds at least this many times as long
// as its relative's and for at least this share of the stretch's chord time: a minor key's music
// rarely dwells on its relative major's tonic chord (and a major key's on its sixth degree's) as
// long as on its own, whatever the notes of its other chords add to the relative's profile.
constexpr double kChordTonicRatio = 2.0;
constexpr double kMinChordTonicTime = 0.1;
// The cadences name a key where its dominant resolves to its tonic triad at least this many times
// and more than this many times as often as its relative's does: a loop whose tonic and sixth
// degree sound alike long still returns to its tonic from the fifth.
constexpr int kMinCadences = 2;
constexpr int kCadenceRatio = 2;
// Neither the chords' time nor the cadences name a key whose tonic triad sounds less than this
// share of the longest tonic triad of the keys in the running: a vamp on the tonic and the sixth
// degree (C and A minor, as long as each other) that passes through the fourth (F, resolved to
// from C twice) would otherwise name the fourth's key, whose tonic it barely plays.
constexpr double kNamedTonicShare = 0.5;
// The chord reading names the key only where the best signature's triads hold at least this
// share of the chord time and its notes this share of the chroma (see keyFromChroma); where its
// notes hold a little less (leads and passing notes beside the chords), only where its triads
// hold three quarters of the chord time. In recorded songs whose notes stray that much and whose
// chords are only about two thirds that signature's, the chord rules go a fifth or a mode astray
// where the harmonic profiles name the key.
constexpr double kChordReadingTime = 0.65;
constexpr double kChordReadingNotes = 0.9;
constexpr double kChordReadingSteadyTime = 0.75;
constexpr double kChordReadingSteadyNotes = 0.85;

float pearson(const std::array<float, kPitchClasses>& c,
              const std::array<float, kPitchClasses>& p) {
    float sc = 0.0f, sp = 0.0f;
    for (int k = 0; k < kPitchClasses; ++k) {
        sc += c[k];
        sp += p[k];
    }
    const float mc = sc / kPitchClasses, mp = sp / kPitchClasses;
    float num = 0.0f, vc = 0.0f, vp = 0.0f;
    for (int k = 0; k < kPitchClasses; ++k) {
        const float dc = c[k] - mc, dp = p[k] - mp;
        num += dc * dp;
        vc += dc * dc;
        vp += dp * dp;
    }
    const float den = std::sqrt(vc * vp);
    return den > kFlatDenominator ? num / den : 0.0f;
}

// Share of the chroma's magnitude that each key signature's seven notes hold, by the root of its
// major key.
std::array<double, kPitchClasses> signatureShares(const std::array<float, kPitchClasses>& chroma) {
    double all = 0.0;
    for (const float v : chroma) all += v;
    std::array<double, kPitchClasses> shares{};
    for (int major = 0; major < kPitchClasses; ++major) {
        for (const int step : kDiatonic) shares[major] += chroma[(major + step) % kPitchClasses];
        shares[major] /= all;
    }
    return shares;
}

// A key profile as its degrees would sound with their harmonics (see kProfileHarmonics).
std::array<float, kPitchClasses> withHarmonics(const std::array<float, kPitchClasses>& profile) {
    std::array<float, kPitchClasses> out{};
    for (int degree = 0; degree < kPitchClasses; ++degree) {
        double weight = 1.0;
        for (int h = 1; h <= kProfileHarmonics; ++h, weight *= kHarmonicFalloff) {
            const auto semitones = static_cast<int>(std::lround(12.0 * std::log2(double(h))));
            out[(degree + semitones) % kPitchClasses] +=
                static_cast<float>(profile[degree] * weight);
        }
    }
    return out;
}

// The key among all 24 whose harmonic profile the chroma fits best, and its lead over the next.
// Between that key and its relative major or minor, which share every note, the chords decide
// where the relative's tonic triad clearly sounds longer (as in keyFromChroma): the profiles
// weigh the tonic and the fifth, and a tune in a minor key whose melody dwells on the third and
// the seventh fits its relative major's profile better. The key is then the chords', with no
// lead of the profiles.
KeyEstimate harmonicProfileKey(const std::array<float, kPitchClasses>& chroma,
                               const Chords& chords) {
    static const std::array<std::array<float, kPitchClasses>, 2> profiles = {
        withHarmonics(kTemperleyMajor), withHarmonics(kTemperleyMinor)};
    KeyEstimate result;
    float best = -2.0f, second = -2.0f;
    for (int mode = 0; mode < 2; ++mode)
        for (int root = 0; root < kPitchClasses; ++root) {
            std::array<float, kPitchClasses> rotated{};
            for (int k = 0; k < kPitchClasses; ++k)
                rotated[k] = profiles[mode][(k - root + kPitchClasses) % kPitchClasses];
            const float score = pearson(chroma, rotated);
            if (score > best) {
                second = best, best = score;
                result.root = root, result.minor = mode == 1;
            } else {
                second = std::max(second, score);
            }
        }
    result.confidence = best > 0.0f ? std::clamp(double(best - second), 0.0, 1.0) : 0.0;
    if (result.root < 0) return result;
    const int relative = (result.root + (result.minor ? 3 : 9)) % kPitchClasses;
    const double tonicTime = chords.times[size_t((result.minor ? kPitchClasses : 0) + result.root)];
    const double relativeTime = chords.times[size_t((result.minor ? 0 : kPitchClasses) + relative)];
    if (relativeTime > kChordTonicRatio * tonicTime && relativeTime >= kMinChordTonicTime)
        return {relative, !result.minor, 0.0};
    return result;
}

// Best-matching key for a chroma summed over a stretch, in two steps. First the key signature:
// a profile rewards the tonic and the fifth so much that a vamp dwelling on one chord (the
// seventh degree of a minor key, say) names the key of that chord, even where its scale lacks a
// note that sounds all along and holds one that never does; the notes that sound settle the
// signature. Then the profiles choose among the keys of the signatures left in the running (a
// key and its relative major or minor, or both pairs when the notes that would tell two
// signatures apart are silent).
KeyEstimate keyFromChroma(const TunedChroma& tuned) {
    // Each chroma scaled to its largest pitch class.
    auto scaled = [](const Chroma& sums) {
        std::array<float, kPitchClasses> chroma{};
        float largest = 0.0f;
        for (int pc = 0; pc < kPitchClasses; ++pc) {
            chroma[pc] = static_cast<float>(sums[pc]);
            largest = std::max(largest, chroma[pc]);
        }
        if (largest > 0.0f)
            for (float& v : chroma) v /= largest;
        return std::pair{chroma, largest > 0.0f};
    };
    const auto [notes, sounding] = scaled(tuned.notes);
    const auto [chroma, bassSounding] = scaled(tuned.bassWeighed);
    if (!sounding || !bassSounding) return {};
    const auto shares = signatureShares(notes);
    double notesTotal = 0.0;
    for (const double v : tuned.notes) notesTotal += v;
    const double bestShare = *std::max_element(shares.begin(), shares.end());

    // Candidates in order: majors on C … B, then minors on C … B. A key whose tonic triad the
    // chords name goes ahead of one whose they do not, then one its cadences resolve to, then one
    // whose tonic triad opens the stretch (which tells apart keys whose tonic triads sound alike
    // long: a minor loop of i–i–iv–iv fits the key on its fourth degree note for note), then one
    // whose tonic the bass names; among those alike only a strictly higher score moves ahead, so
    // major wins a tie with minor and the lower root a tie with a higher one.
    const Chords chords = chordsOf(tuned.frames);
    std::array<double, kPitchClasses> chordTime{};
    double mostChordTime = 0.0;
    for (int major = 0; major < kPitchClasses; ++major)
        if (shares[major] >= bestShare - kSignatureTolerance) {
            chordTime[major] = signatureChordTime(chords, major);
            mostChordTime = std::max(mostChordTime, chordTime[major]);
        }
    auto inRunning = [&](int root, int mode) {
        const int major = mode == 0 ? root : (root + 3) % kPitchClasses;
        return shares[major] >= bestShare - kSignatureTolerance &&
               chordTime[major] >= mostChordTime - kSignatureChordSlack;
    };
    double longestTonic = 0.0;
    for (int mode = 0; mode < 2; ++mode)
        for (int root = 0; root < kPitchClasses; ++root)
            if (inRunning(root, mode))
                longestTonic =
                    std::max(longestTonic, chords.times[size_t(mode * kPitchClasses + root)]);
    float best = -2.0f, second = -2.0f;
    int bestNamed = 0;
    KeyEstimate result;
    for (int mode = 0; mode < 2; ++mode) {
        const auto& profile = mode == 0 ? kMajorProfile : kMinorProfile;
        for (int root = 0; root < kPitchClasses; ++root) {
            if (!inRunning(root, mode)) continue;
            const int major = mode == 0 ? root : (root + 3) % kPitchClasses;
            std::array<float, kPitchClasses> rotated{};
            for (int k = 0; k < kPitchClasses; ++k)
                rotated[k] = profile[(k - root + kPitchClasses) % kPitchClasses];
            const float score = pearson(chroma, rotated);
            const int relative = mode == 0 ? (root + 9) % kPitchClasses : major;
            const bool bassNamed = tuned.bass[root] > kBassTonicRatio * tuned.bass[relative] &&
                                   tuned.bass[root] >= kMinBassShare * notesTotal;
            const size_t tonic = size_t(mode * kPitchClasses + root);
            const size_t relativeTonic = size_t((1 - mode) * kPitchClasses + relative);
            const double tonicTime = chords.times[tonic];
            const double relativeTime = chords.times[relativeTonic];
            const bool tonicSounds = tonicTime >= kNamedTonicShare * longestTonic;
            const bool chordNamed = tonicSounds && tonicTime > kChordTonicRatio * relativeTime &&
                                    tonicTime >= kMinChordTonicTime;
            // The chords' time outranks the cadences, then the opening chord, the bass and last
            // the profiles.
            const bool opens = chords.opening == int(tonic);
            const int resolved = chords.cadences[tonic];
            const int relativeResolved = chords.cadences[relativeTonic];
            const bool cadenceNamed = tonicSounds && resolved >= kMinCadences &&
                                      resolved > kCadenceRatio * relativeResolved;
            const int named = (chordNamed ? 8 : 0) + (cadenceNamed ? 4 : 0) + (opens ? 2 : 0) +
                              (bassNamed ? 1 : 0);
            if (named > bestNamed || (named == bestNamed && score > best)) {
                second = best;
                best = score;
                bestNamed = named;
                result.root = root;
                result.minor = mode == 1;
            } else {
                second = std::max(second, score);
            }
        }
    }
    // The profiles' own lead: none where the bass chose against them.
    result.confidence = best > 0.0f ? std::clamp(double(best - second), 0.0, 1.0) : 0.0;
    // The chord reading holds where the chords read as one key signature's own triads for most
    // of their time and its seven notes hold nearly all of the chroma: pads and stabs on the
    // chords of a progression. In recorded music whose melodies, leads and passing notes fill
    // the chroma with notes of no chord (most soundtracks and songs), the chords read that way
    // only in part and the chord rules above fit them worse than the harmonic profiles do.
    // Where no chord sounds at all (a lone tone, a bare fifth) nothing speaks against the rules.
    const bool chordsSound =
        std::any_of(chords.times.begin(), chords.times.end(), [](double t) { return t > 0.0; });
    const bool chordsRead =
        mostChordTime >= kChordReadingTime &&
        (bestShare >= kChordReadingNotes ||
         (mostChordTime >= kChordReadingSteadyTime && bestShare >= kChordReadingSteadyNotes));
    // The notes alone, not the bass weighed thrice: a bass line that walks the chords' roots
    // weighs on the fourth and the fifth as much as on the tonic.
    if (chordsSound && !chordsRead) return harmonicProfileKey(notes, chords);
    return result;
}

// Key of a stretch. Its frames are summed in fixed pieces that are added in piece order, so
// the sums are the same whether the pieces ran on one thread or on many.
KeyEstimate estimateStretch(std::span<const float> samples, bool parallel) {
    if (samples.size() < kMinSamples) return {};
    const size_t frames = frameCount(samples.size());
    const size_t chunks = (frames + kFramesPerChunk - 1) / kFramesPerChunk;
    std::vector<ChromaSums> partial(chunks);
    auto sumChunk = [&](size_t c) {
        const size_t first = c * kFramesPerChunk;
        partial[c] = chromaOfFrames(samples, first, std::min(first + kFramesPerChunk, frames));
    };
    if (parallel) {
        analysis::runChunks(chunks, sumChunk);
    } else {
        for (size_t c = 0; c < chunks; ++c) sumChunk(c);
    }
    ChromaSums total;
    for (const ChromaSums& part : partial) total.add(part);
    if (!(total.pitched > kMinTonalShare * total.all)) return {};
    return keyFromChroma(tunedChroma(total));
}

} // namespace

// The estimators report no failure: when the transform or the memory for the work cannot be
// had, there is no estimate, as for too little audio.
KeyEstimate estimate(std::span<const float> mono) {
    try {
        return estimateStretch(mono, true);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<KeyEstimate> estimateSegments(std::span<const float> mono, double windowSeconds) {
    return analysis::windowedEstimates<KeyEstimate>(
        mono, windowSeconds, kMinWindowSeconds,
        [](std::span<const float> window) { return estimateStretch(window, false); });
}

} // namespace quillbarrow::key
