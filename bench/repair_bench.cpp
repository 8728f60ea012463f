// Transition repair on one hour of 44.1 kHz stereo: matching a three-minute re-recording (2 %
// faster and 20 cents sharp) without and with pitch matching through the bridge, while a second
// thread keeps reading the mix and records how long its reads wait.
//
// `repair_bench accuracy` (or `accuracy-quick`, a third of the cases) instead measures how well
// re-recorded transitions are matched, in columns: the generator the matcher was tuned on
// (club_music.h, the accuracy benchmark's seeds), the same generator on seeds moved by 7000 (held
// out once, looked at since), the second generator (groove_music.h), the tuning generator and
// seeds with short takes (see Column::ShortTakes), real recordings mixed and re-recorded as a DJ
// does (real_rerecording.h: tuning recordings only), and the tuning generator on held-out seeds
// (bench/held_out.md), run only when asked for by name. Every case is matched with tempo and
// pitch matching, as a user would. The second generator's takes change speed only (no pitch
// offset of their own, see groove_rerecording.h). Beside each join's timing it reports whether the
// join lies where recording and mix hold the same music: the start join before the recording's
// own transition begins (the recording still plays only the outgoing track), the end join after
// it ends (only the incoming one), and by how many seconds a join misses that stretch; a second
// count asks the same of the mix's transition as well (the end join's music lies in the mix as
// far from the outgoing side's clock as the incoming track was cued). `accuracy tuning` (or
// `seeds+7000`, `second`, `short`, `real`, `held-out`) runs one column alone; `--music DIR` names
// where bench/real_music_setup put the recordings (~/.cache/morrowdale/real-music by default), and
// `--seed N` runs only the cases of seed N.
#include "analysis/band_features.h"
#include "bench_support.h"
#include "bridge/qb_host.h"
#include "groove_rerecording.h"
#include "real_rerecording.h"
#include "repair/transition_match.h"
#include "repair_hour_fixture.h"
#include "support/host_error.h"
#include "support/test_audio.h"
#include "support/transition_mix.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quillbarrow;

namespace {

using repairhour::kBuildThreads;
using repairhour::kRate;
constexpr double kBlockSeconds = repairhour::kFillerSeconds;
constexpr int kBlocks = 28; // filler blocks; the target block sits in the middle
constexpr double kTargetSeconds = 240.0;
constexpr double kRecordFrom = 15.0;
constexpr double kRecordTo = 200.0;

struct ReadStats {
    double maxWait = 0.0;
    long reads = 0;
};

// Reads the frame count over and over until told to stop; the longest single read is how long
// the mix was blocked for readers.
void reader(QBHost& host, std::atomic<bool>& stop, ReadStats& stats) {
    while (!stop.load()) {
        const auto t0 = std::chrono::steady_clock::now();
        (void)host.totalFrames();
        const double wait =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stats.maxWait = std::max(stats.maxWait, wait);
        ++stats.reads;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// --- Accuracy on re-recorded transitions ---

// The tuning generator and seeds once more with short takes: each begins 5 to 12 s before the
// first of the mix's and its own transitions and ends as long after the last of them ends, and
// its own crossfade lasts 8, 16 or 24 s, a DJ's long blend, so an anchor reaches into a
// transition and a join placed at its centre may land there.
// The real-music column re-records transitions of two real decks (real_rerecording.h): tuning
// recordings only.
enum class Column { Tuning, EarlierSeeds, Second, ShortTakes, RealMusic, HeldOut };
constexpr size_t kColumns = 6;

// The mixable tuning recordings, loaded once when the real-music column runs.
std::vector<const realdecks::Track*> gRealPool;

struct AccuracyCase {
    double bpm, speed, cents;
    int cue;
    uint32_t seed;
    // Short takes: seconds either side of the transitions, and the take's own crossfade.
    double leadIn = 0.0, leadOut = 0.0, fade = 8.0;
    testaudio::GrooveStyle style = testaudio::GrooveStyle::House;
};

struct AccuracyOutcome {
    bool refused = false;
    double startError = 0.0, endError = 0.0; // s
    // How far (s, on the mix's clock) each join lies inside the recording's own transition, 0
    // when it lies where the recording plays one track alone; and the same against whichever of
    // the recording's and the mix's transitions reaches further.
    double startOutside = 0.0, endOutside = 0.0;
    double startOutsideBoth = 0.0, endOutsideBoth = 0.0;
    double tempoError = 0.0;                           // fraction of the true speed
    double pitchStartError = 0.0, pitchEndError = 0.0; // cents
    bool ambiguous = false;
    std::string label;
};

// Speeds, pitch offsets and cues of the accuracy benchmark's repair rows; case i of a column
// takes them in the same order, the seeds tell the columns apart.
std::vector<AccuracyCase> accuracyCases(Column column, int count) {
    const double speeds[] = {0.97, 0.985, 1.0, 1.015, 1.03};
    const double cents[] = {-30.0, -15.0, 0.0, 15.0, 30.0};
    const int cues[] = {-16, -8, -4, 0, 1, 4, 8, 16};
    const double tempos[] = {122.0, 128.0, 136.0, 174.0, 140.0, 90.0};
    // The second generator's styles, each at a tempo it is played at.
    const testaudio::GrooveStyle styles[] = {
        testaudio::GrooveStyle::House,       testaudio::GrooveStyle::Techno,
        testaudio::GrooveStyle::Garage,      testaudio::GrooveStyle::Breakbeat,
        testaudio::GrooveStyle::DrumAndBass, testaudio::GrooveStyle::Dubstep,
        testaudio::GrooveStyle::Trap,        testaudio::GrooveStyle::HipHop};
    const double styleTempos[] = {124.0, 130.0, 132.0, 135.0, 172.0, 140.0, 140.0, 92.0};
    // The tuning generator's seeds moved by 7000 were held out once and have been looked at
    // since; the held-out column moves them by an offset drawn before the matcher changed again
    // (bench/held_out.md). The second generator's seeds are moved by 14000.
    constexpr uint32_t kEarlierSeeds = 7000;
    constexpr uint32_t kHeldOutSeeds = 36997;
    constexpr uint32_t kSecondSeeds = 14000;
    std::vector<AccuracyCase> cases;
    for (int i = 0; i < count; ++i) {
        AccuracyCase c{tempos[i % 6], speeds[(i * 3) % 5], cents[(i * 2 + i / 5) % 5],
                       cues[(i * 5 + i / 8) % 8], static_cast<uint32_t>(i * 3 + 1)};
        if (column == Column::EarlierSeeds) c.seed += kEarlierSeeds;
        if (column == Column::HeldOut) c.seed += kHeldOutSeeds;
        if (column == Column::ShortTakes) {
            const double leads[] = {5.0, 7.0, 9.0, 12.0};
            c.leadIn = leads[i % 4];
            c.leadOut = leads[(i + i / 4 + 1) % 4];
            const double fades[] = {8.0, 16.0, 24.0};
            c.fade = fades[i % 3];
        }
        if (column == Column::RealMusic) {
            // Turntable speed changes alone, whose truth is exact (real_rerecording.h).
            c.cents = 0.0;
            c.seed = static_cast<uint32_t>(i + 1);
        }
        if (column == Column::Second) {
            c.style = styles[i % 8];
            c.bpm = styleTempos[i % 8];
            c.seed += kSecondSeeds;
            // This generator cannot render a pitch offset itself, and a key-lock stretch moves
            // onsets by 10 to 30 ms: its takes are turntable speed changes alone, whose truth is
            // exact, and their pitch must read as none.
            c.cents = 0.0;
        }
        cases.push_back(c);
    }
    return cases;
}

AccuracyOutcome matchCase(Column column, const AccuracyCase& k) {
    PlanarChannels mix, recording;
    testaudio::RenderedRecording truth;
    uint32_t rate = 0;
    // The mix's own transition, which is also where the outgoing track's audio ends; and the
    // incoming track's cue in seconds.
    double mixFadeFrom = 0.0, mixFadeTo = 0.0, cueSeconds = 0.0;
    // The recording's blend as heard, on the outgoing side's clock, when the take says.
    double heardFrom = -1.0, heardTo = -1.0;
    std::string realLabel;
    if (column == Column::RealMusic) {
        realrerec::Take take;
        std::string why;
        if (!realrerec::render(gRealPool, k.seed, k.speed, take, why)) {
            AccuracyOutcome o;
            o.refused = true;
            o.label = " seed " + std::to_string(k.seed) + " not built (" + why + "):";
            return o;
        }
        mix = std::move(take.mix);
        recording = std::move(take.recording);
        truth = take.truth;
        rate = static_cast<uint32_t>(realdecks::kRate);
        mixFadeFrom = take.mixFadeFrom;
        mixFadeTo = take.mixFadeTo;
        cueSeconds = truth.inOrigin - truth.outOrigin;
        heardFrom = take.blendFrom;
        heardTo = take.blendTo;
        realLabel = take.label;
    } else if (column == Column::Second) {
        const groovererec::Mix m = groovererec::makeMix(k.style, k.bpm, k.seed);
        groovererec::Rendered r = groovererec::render(m, k.speed, k.cents, k.cue);
        mix = std::move(r.mix);
        recording = std::move(r.recording);
        truth = r.truth;
        rate = groovererec::kRate;
        mixFadeFrom = m.start(1);
        mixFadeTo = mixFadeFrom + m.fadeSeconds;
        cueSeconds = k.cue * m.beatSeconds;
    } else {
        // As the accuracy benchmark builds them: three tracks of 64 bars, 8-bar crossfades.
        const testaudio::ClubMix m = testaudio::clubMix(k.bpm, 3, 64, 8, k.seed);
        mix = PlanarChannels{testaudio::renderClubMix(m)};
        testaudio::Rerecording r =
            testaudio::benchRerecording(m, k.seed % 2, k.speed, k.cents, k.cue);
        if (column == Column::ShortTakes) {
            const double fade = m.fadeFrom(r.transition);
            r.fadeSeconds = k.fade;
            r.from = fade - k.leadIn;
            r.seconds =
                std::max(fade + m.fadeSeconds, r.fadeFrom + r.fadeSeconds) + k.leadOut - r.from;
        }
        testaudio::RenderedRecording rec = testaudio::renderRerecording(m, r);
        recording = PlanarChannels{std::move(rec.audio)};
        truth = rec;
        rate = static_cast<uint32_t>(m.rate);
        mixFadeFrom = m.fadeFrom(r.transition);
        mixFadeTo = mixFadeFrom + m.fadeSeconds;
        cueSeconds = k.cue * m.beatSeconds();
    }
    AccuracyOutcome o;
    char label[96];
    std::snprintf(label, sizeof label, " %s%.0fbpm %+.1f%% %+.0fc cue%+d",
                  column == Column::Second ? testaudio::grooveStyleName(k.style) : "", k.bpm,
                  (k.speed - 1.0) * 100.0, k.cents, k.cue);
    if (column == Column::ShortTakes)
        std::snprintf(label + std::strlen(label), sizeof label - std::strlen(label),
                      " leads %.0f/%.0fs fade %.0fs", k.leadIn, k.leadOut, k.fade);
    std::strncat(label, ":", sizeof label - std::strlen(label) - 1);
    o.label = column == Column::RealMusic ? realLabel : label;
    try {
        const auto features = threeBandFeatures(mix, rate);
        const repair::TransitionMatch t = repair::matchPreparedRecording(
            mix, rate, features, std::move(recording), repair::MatchParams{}, true, true);
        const auto& j = t.report;
        // Recording times of the prepared recording, in the rendered recording's time.
        const double scale = 1.0 / j.appliedSpeed;
        o.startError = truth.joinError(j.clipStart * scale, j.mixStart);
        o.endError = truth.joinError(j.clipEnd * scale, j.mixEnd);
        // Both joins on the outgoing side's clock, where the transitions' bounds are given.
        const double startAt = truth.outOrigin + j.clipStart * scale * truth.speed;
        const double endAt = truth.outOrigin + j.clipEnd * scale * truth.speed;
        // The recording's blend as heard: the incoming track sounds from its first sample (a
        // track cued earlier enters later) and the outgoing one stops at its last, which is
        // where the mix's transition ends, even when the recording's crossfade runs on.
        const double blendFrom =
            heardFrom >= 0.0 ? heardFrom : std::max(truth.fadeFrom, mixFadeFrom - cueSeconds);
        const double blendTo = heardTo >= 0.0 ? heardTo : std::min(truth.fadeTo, mixFadeTo);
        o.startOutside = std::max(0.0, startAt - blendFrom);
        o.endOutside = std::max(0.0, blendTo - endAt);
        // The end join's music sits in the mix `cue` later than on the outgoing side's clock.
        o.startOutsideBoth = std::max(0.0, startAt - std::min(blendFrom, mixFadeFrom));
        o.endOutsideBoth = std::max({0.0, blendTo - endAt, mixFadeTo - (endAt + cueSeconds)});
        o.tempoError = j.measuredSpeed / k.speed - 1.0;
        o.pitchStartError = j.measuredPitchStart - k.cents;
        o.pitchEndError = j.measuredPitchEnd - k.cents;
        o.ambiguous = j.ambiguous;
    } catch (const std::runtime_error&) {
        o.refused = true;
    }
    return o;
}

struct ColumnSummary {
    int cases = 0, refused = 0, joinsGood = 0, joinsTight = 0, tempoGood = 0, pitchGood = 0,
        wrong = 0, wrongFlagged = 0, joinsAgreeing = 0, joinsAgreeingBoth = 0;
    double worstStart = 0.0, worstEnd = 0.0, worstTempo = 0.0, worstPitch = 0.0, worstOutside = 0.0,
           worstOutsideBoth = 0.0;
    std::vector<double> startErrors, endErrors;
    std::string misses, outside, loose;
};

constexpr double kJoinTolerance = 0.020;
constexpr double kTightJoinTolerance = 0.005;
constexpr double kTempoTolerance = 0.002;
constexpr double kPitchTolerance = 3.0;

ColumnSummary summarise(const std::vector<AccuracyOutcome>& outcomes) {
    ColumnSummary s;
    for (const AccuracyOutcome& o : outcomes) {
        ++s.cases;
        if (o.refused) {
            ++s.refused;
            s.misses += "\n " + o.label + " refused";
            continue;
        }
        const bool startGood = std::abs(o.startError) <= kJoinTolerance;
        const bool endGood = std::abs(o.endError) <= kJoinTolerance;
        s.joinsGood += startGood + endGood;
        s.joinsTight += (std::abs(o.startError) <= kTightJoinTolerance) +
                        (std::abs(o.endError) <= kTightJoinTolerance);
        s.joinsAgreeing += (o.startOutside == 0.0) + (o.endOutside == 0.0);
        s.joinsAgreeingBoth += (o.startOutsideBoth == 0.0) + (o.endOutsideBoth == 0.0);
        s.worstOutside = std::max({s.worstOutside, o.startOutside, o.endOutside});
        s.worstOutsideBoth = std::max({s.worstOutsideBoth, o.startOutsideBoth, o.endOutsideBoth});
        if (o.startOutsideBoth > 0.0 || o.endOutsideBoth > 0.0) {
            char text[80];
            std::snprintf(text, sizeof text, " start %.1f (%.1f) s, end %.1f (%.1f) s",
                          o.startOutside, o.startOutsideBoth, o.endOutside, o.endOutsideBoth);
            s.outside += "\n " + o.label + text;
        }
        s.startErrors.push_back(std::abs(o.startError));
        s.endErrors.push_back(std::abs(o.endError));
        s.worstStart = std::max(s.worstStart, std::abs(o.startError));
        s.worstEnd = std::max(s.worstEnd, std::abs(o.endError));
        s.tempoGood += std::abs(o.tempoError) <= kTempoTolerance;
        s.worstTempo = std::max(s.worstTempo, std::abs(o.tempoError));
        const double pitch = std::max(std::abs(o.pitchStartError), std::abs(o.pitchEndError));
        s.pitchGood += pitch <= kPitchTolerance;
        s.worstPitch = std::max(s.worstPitch, pitch);
        if ((startGood && endGood) && (std::abs(o.startError) > kTightJoinTolerance ||
                                       std::abs(o.endError) > kTightJoinTolerance)) {
            char text[80];
            std::snprintf(text, sizeof text, " %.1f/%.1fms%s", o.startError * 1000.0,
                          o.endError * 1000.0, o.ambiguous ? " ambiguous" : "");
            s.loose += "\n " + o.label + text;
        }
        if (!startGood || !endGood) {
            ++s.wrong;
            s.wrongFlagged += o.ambiguous;
            char text[80];
            std::snprintf(text, sizeof text, " %.0f/%.0fms%s", o.startError * 1000.0,
                          o.endError * 1000.0, o.ambiguous ? " ambiguous" : "");
            s.misses += "\n " + o.label + text;
        }
    }
    return s;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The mixable tuning recordings of `dir` (bench/real_music_setup), read on a few threads.
std::vector<realdecks::Track> loadRealTracks(const std::string& dir) {
    std::vector<realdecks::Track> tracks;
    const auto listed = bench::realTrackList(dir);
    if (!listed) return tracks;
    std::vector<std::string> names;
    for (const std::string& line : *listed)
        if (!realdecks::heldOut(line)) names.push_back(line);
    tracks.resize(names.size());
    std::vector<std::function<void()>> work;
    for (size_t i = 0; i < names.size(); ++i)
        work.push_back([&, i] { tracks[i] = realdecks::loadTrack(dir, names[i]); });
    repairhour::runJobs(work, kBuildThreads);
    return tracks;
}

// `only` names one column to run alone ("tuning", "seeds+7000", "second", "short", "real",
// "held-out"); empty runs every column but the held-out one, which is measured once, when a
// round's last change to the matcher is made, and only when asked for. The real-music column
// reads the recordings under `musicDir`.
int accuracy(bool quick, const std::string& only, const std::string& musicDir, int onlySeed) {
    const int count = quick ? 10 : 30;
    const Column columns[] = {Column::Tuning,     Column::EarlierSeeds, Column::Second,
                              Column::ShortTakes, Column::RealMusic,    Column::HeldOut};
    const char* columnNames[] = {"tuning", "seeds+7000", "second", "short", "real", "held-out"};
    bool wanted[kColumns] = {true, true, true, true, true, false};
    if (!only.empty()) {
        bool known = false;
        for (size_t c = 0; c < kColumns; ++c) {
            wanted[c] = only == columnNames[c];
            known = known || wanted[c];
        }
        if (!known) {
            std::fprintf(stderr,
                         "unknown column %s (tuning, seeds+7000, second, short, real or "
                         "held-out)\n",
                         only.c_str());
            return 2;
        }
    }
    std::vector<realdecks::Track> tracks;
    if (wanted[4]) {
        tracks = loadRealTracks(musicDir);
        for (const realdecks::Track& t : tracks)
            if (t.agreed) gRealPool.push_back(&t);
        std::printf("real music: %zu mixable of %zu tuning recordings\n", gRealPool.size(),
                    tracks.size());
        wanted[4] = gRealPool.size() >= 2;
    }
    struct Job {
        Column column;
        AccuracyCase k;
        size_t column_index, at;
    };
    std::vector<Job> jobs;
    std::vector<std::vector<AccuracyOutcome>> outcomes(kColumns);
    for (size_t c = 0; c < kColumns; ++c) {
        if (!wanted[c]) continue;
        // Real takes are quick to build and match: twice as many of them.
        const auto cases =
            accuracyCases(columns[c], columns[c] == Column::RealMusic ? 2 * count : count);
        for (const AccuracyCase& k : cases) {
            if (onlySeed >= 0 && k.seed != static_cast<uint32_t>(onlySeed)) continue;
            jobs.push_back({columns[c], k, c, outcomes[c].size()});
            outcomes[c].emplace_back();
        }
    }
    std::vector<std::function<void()>> work;
    for (const Job& job : jobs)
        work.push_back([&] { outcomes[job.column_index][job.at] = matchCase(job.column, job.k); });
    // Three workers: the machine is shared (each match shares its scan out as well).
    const double seconds = bench::timeSeconds([&] { repairhour::runJobs(work, kBuildThreads); });
    ColumnSummary s[kColumns];
    for (size_t c = 0; c < kColumns; ++c) s[c] = summarise(outcomes[c]);

    std::printf("Re-recorded transitions matched with tempo and pitch matching: speeds -3 … +3 %%, "
                "-30 … +30 cents, the incoming track cued up to 16 beats away.\nColumns: the "
                "generator the matcher was tuned on (club_music.h), its seeds moved by 7000, and "
                "a second generator written apart from it (groove_music.h, 11025 Hz, speed "
                "changes only); short: the tuning generator and seeds with takes that begin and "
                "end 5 to 12 s from the transitions, their own crossfades 8 to 24 s long; "
                "real: two real recordings beat-matched by the time-stretch library, the take "
                "with a transition of its own and played up to 3 %% faster (turntable); "
                "held-out: the tuning generator on held-out seeds.\n");
    const char* headers[] = {"tuning", "seeds+7000", "second gen", "short", "real", "held-out"};
    std::printf("| %-48s |", "measure");
    for (size_t c = 0; c < kColumns; ++c)
        if (wanted[c]) std::printf(" %10s |", headers[c]);
    std::printf("\n");
    auto row = [&](const char* name, auto value) {
        std::printf("| %-48s |", name);
        for (size_t c = 0; c < kColumns; ++c)
            if (wanted[c]) std::printf(" %10s |", value(s[c]).c_str());
        std::printf("\n");
    };
    auto text = [](const char* format, auto... v) {
        char b[64];
        std::snprintf(b, sizeof b, format, v...);
        return std::string(b);
    };
    row("cases (refused)",
        [&](const ColumnSummary& c) { return text("%d (%d)", c.cases, c.refused); });
    row("joins within 20 ms", [&](const ColumnSummary& c) {
        return text("%.1f %%", 100.0 * c.joinsGood / std::max(1, 2 * c.cases));
    });
    row("joins within 5 ms", [&](const ColumnSummary& c) {
        return text("%.1f %%", 100.0 * c.joinsTight / std::max(1, 2 * c.cases));
    });
    row("joins where the music agrees (worst miss s)", [&](const ColumnSummary& c) {
        return text("%d/%d (%.1f)", c.joinsAgreeing, 2 * (c.cases - c.refused), c.worstOutside);
    });
    row("and outside the mix's transition too", [&](const ColumnSummary& c) {
        return text("%d/%d (%.1f)", c.joinsAgreeingBoth, 2 * (c.cases - c.refused),
                    c.worstOutsideBoth);
    });
    row("start join error, median / worst (ms)", [&](const ColumnSummary& c) {
        return text("%.1f / %.0f", median(c.startErrors) * 1000.0, c.worstStart * 1000.0);
    });
    row("end join error, median / worst (ms)", [&](const ColumnSummary& c) {
        return text("%.1f / %.0f", median(c.endErrors) * 1000.0, c.worstEnd * 1000.0);
    });
    row("tempo within 0.2 % (worst error %)", [&](const ColumnSummary& c) {
        return text("%d/%d (%.3f)", c.tempoGood, c.cases - c.refused, c.worstTempo * 100.0);
    });
    row("pitch within 3 cents, both ends (worst)", [&](const ColumnSummary& c) {
        return text("%d/%d (%.1f)", c.pitchGood, c.cases - c.refused, c.worstPitch);
    });
    row("cases with a wrong join called ambiguous",
        [&](const ColumnSummary& c) { return text("%d/%d", c.wrongFlagged, c.wrong); });
    const char* names[] = {"tuning",      "seeds+7000", "second generator",
                           "short takes", "real music", "held-out"};
    for (size_t c = 0; c < kColumns; ++c)
        if (!s[c].misses.empty()) std::printf("misses, %s:%s\n", names[c], s[c].misses.c_str());
    for (size_t c = 0; c < kColumns; ++c)
        if (!s[c].loose.empty())
            std::printf("joins off by 5 to 20 ms, %s:%s\n", names[c], s[c].loose.c_str());
    for (size_t c = 0; c < kColumns; ++c)
        if (!s[c].outside.empty())
            std::printf("joins inside a transition, s (with the mix's), %s:%s\n", names[c],
                        s[c].outside.c_str());
    std::printf("\n%zu matches on %d threads in %.0f s; peak %.0f MiB\n", jobs.size(),
                kBuildThreads, seconds, bench::peakMemoryMiB());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strncmp(argv[1], "accuracy", 8) == 0) {
        const char* home = std::getenv("HOME");
        std::string musicDir = std::string(home ? home : ".") + "/.cache/morrowdale/real-music";
        std::string only;
        int onlySeed = -1;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--music") == 0 && i + 1 < argc)
                musicDir = argv[++i];
            else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
                onlySeed = std::atoi(argv[++i]);
            else
                only = argv[i];
        }
        return accuracy(std::strcmp(argv[1], "accuracy-quick") == 0, only, musicDir, onlySeed);
    }
    testaudio::TempDir dir;
    const std::string mixPath = dir.file("mix.wav");
    const std::string recPath = dir.file("recording.wav");
    const repairfixture::Mix target = repairfixture::makeMix(kRate, kTargetSeconds, 110.0, 120.0);
    double recordingSeconds = 0.0;
    const double build = bench::timeSeconds([&] {
        recordingSeconds = repairhour::writeHour(kBlocks + 1, target,
                                                 {kRecordFrom, kRecordTo, 1.02, 20.0, 113.0, 117.0},
                                                 mixPath, recPath);
    });
    std::printf("built fixtures in %.1f s\n", build);

    QBHost host;
    double mixSeconds = 0.0;
    const double open = bench::timeSeconds([&] {
        const auto info = host.openURL(mixPath);
        mixSeconds = info ? info->durationSeconds : 0.0;
    });
    std::printf("opened the mix in %.1f s\n\n", open);
    std::printf("%-34s %-22s %9s %9s %10s %14s %10s\n", "operation", "input", "time s", "cpu s",
                "realtime x", "max read wait", "peak MiB");
    for (const bool pitch : {false, true}) {
        for (int round = 0; round < 2; ++round) {
            std::atomic<bool> stop{false};
            ReadStats stats;
            std::thread t([&] { reader(host, stop, stats); });
            QBError error;
            std::optional<QBTransitionMatch> result;
            // The match runs on this thread: its processor time is this thread's.
            const double cpu0 = threadCpuSeconds();
            const double seconds = bench::timeSeconds([&] {
                result = valueOf(keepError(host.matchTransitionURL(recPath, true, pitch), error));
            });
            const double cpu = threadCpuSeconds() - cpu0;
            stop = true;
            t.join();
            char input[64], name[64];
            std::snprintf(input, sizeof input, "%.0f s rec, %.0f s mix", recordingSeconds,
                          mixSeconds);
            std::snprintf(name, sizeof name, "match, tempo%s%s", pitch ? " + pitch" : "",
                          round == 0 ? " (features)" : "");
            std::printf("%-34s %-22s %9.2f %9.2f %10.1f %11.1f ms %10.0f\n", name, input, seconds,
                        cpu, recordingSeconds / seconds, stats.maxWait * 1000.0,
                        bench::peakMemoryMiB());
            if (!result) {
                std::printf("  failed: %s\n", error.message.c_str());
            } else {
                const auto& r = *result;
                // Where the recording truly sits: it starts at kRecordFrom of the target block
                // and ran 1.02 times faster than the mix before tempo matching.
                const double origin = (kBlocks / 2) * kBlockSeconds + kRecordFrom;
                const double scale = 1.02 / r.appliedSpeed;
                const double startError = r.mixStart - (origin + r.clipStart * scale);
                const double endError = r.mixEnd - (origin + r.clipEnd * scale);
                std::printf("  joins at %.2f s and %.2f s of the mix, off by %.1f ms and %.1f ms; "
                            "speed %.5f; pitch %.1f / %.1f cents%s\n",
                            r.mixStart, r.mixEnd, startError * 1000.0, endError * 1000.0,
                            r.measuredSpeed, r.measuredPitchStart, r.measuredPitchEnd,
                            r.endFollowed ? "; end followed" : "");
            }
        }
    }
    std::printf("\ncores usable: %u (the match itself runs on one)\n",
                std::thread::hardware_concurrency());
    return 0;
}
