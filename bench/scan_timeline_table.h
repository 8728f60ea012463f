#pragma once

// The timeline of a mix check as a table: what each thread ran when, its busy time, how many
// threads had work through the check, and every span's count and lengths.

#include "scan/scan_timeline.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using quillbarrow::scan::TimelineEntry;

// One line per thread of the check: a character per slice of the wall time, the letter of the
// span that ran there (upper case: a stage, lower case: a unit of work inside one), '.' idle.
inline void printTimeline(const std::vector<TimelineEntry>& entries, double wall) {
    constexpr int kColumns = 100;
    std::vector<std::string> names;
    std::vector<size_t> threads;
    for (const auto& e : entries) {
        if (std::find(names.begin(), names.end(), e.name) == names.end()) names.push_back(e.name);
        if (std::find(threads.begin(), threads.end(), e.thread) == threads.end())
            threads.push_back(e.thread);
    }
    std::sort(threads.begin(), threads.end());
    const auto letter = [&](const std::string& name) {
        const auto at = std::find(names.begin(), names.end(), name) - names.begin();
        return static_cast<char>('a' + at);
    };
    std::printf("  %-6s %-*s  busy\n", "thread", kColumns,
                "timeline (each column 1 % of the wall)");
    double busyTotal = 0.0;
    for (size_t t = 0; t < threads.size(); ++t) {
        std::string line(kColumns, '.');
        double busy = 0.0;
        // Spans nest (a stage holds its units): units drawn after stages, the busy time counted
        // from the outermost spans only.
        std::vector<const TimelineEntry*> own;
        for (const auto& e : entries)
            if (e.thread == threads[t]) own.push_back(&e);
        std::sort(own.begin(), own.end(),
                  [](auto* a, auto* b) { return a->end - a->start > b->end - b->start; });
        std::vector<std::pair<double, double>> covered;
        for (const auto* e : own) {
            const int a = std::clamp(static_cast<int>(e->start / wall * kColumns), 0, kColumns - 1);
            const int b = std::clamp(static_cast<int>(e->end / wall * kColumns), a, kColumns - 1);
            for (int c = a; c <= b; ++c) line[static_cast<size_t>(c)] = letter(e->name);
            const bool inside = std::any_of(covered.begin(), covered.end(), [&](auto span) {
                return span.first <= e->start && e->end <= span.second;
            });
            if (!inside) {
                busy += e->end - e->start;
                covered.emplace_back(e->start, e->end);
            }
        }
        busyTotal += busy;
        std::printf("  %-6zu %s  %.3f s\n", t, line.c_str(), busy);
    }
    // How many threads had work in each column: the spans that hold units of their own (a
    // detector that shares its work out) do not count, their units do.
    std::string running(kColumns, ' ');
    for (int c = 0; c < kColumns; ++c) {
        const double t = (c + 0.5) / kColumns * wall;
        std::vector<size_t> busyThreads;
        for (const auto& e : entries)
            if (e.start <= t && t < e.end && e.name != "loops" && e.name != "touches" &&
                std::find(busyThreads.begin(), busyThreads.end(), e.thread) == busyThreads.end())
                busyThreads.push_back(e.thread);
        running[static_cast<size_t>(c)] =
            busyThreads.size() > 9 ? '+' : static_cast<char>('0' + busyThreads.size());
    }
    std::printf("  %-6s %s  ('+': ten or more)\n", "busy", running.c_str());
    for (const auto& name : names) {
        double first = 1e300, last = 0.0, sum = 0.0;
        std::vector<double> lengths;
        for (const auto& e : entries)
            if (e.name == name) {
                first = std::min(first, e.start);
                last = std::max(last, e.end);
                sum += e.end - e.start;
                lengths.push_back(e.end - e.start);
            }
        std::sort(lengths.begin(), lengths.end());
        std::printf("  %c %-16s %4zu spans, %.3f-%.3f s, %.3f s in all, each %.3f/%.3f/%.3f s "
                    "(shortest/median/longest)\n",
                    letter(name), name.c_str(), lengths.size(), first, last, sum, lengths.front(),
                    lengths[lengths.size() / 2], lengths.back());
    }
    std::printf("  wall %.3f s, spans busy %.3f s of %zu cores: %.0f %% used\n", wall, busyTotal,
                quillbarrow::scan::defaultWorkerCount(),
                100.0 * busyTotal /
                    (wall * static_cast<double>(quillbarrow::scan::defaultWorkerCount())));
}

} // namespace bench
