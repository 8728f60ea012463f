/*
 * Prices a turn by splitting its input into uncached, cache-read and cache-written tokens,
 * charging each part and the output at the model's own rate, and adding them up. An unknown model
 * gives no cost rather than zero, so callers can tell unpriced from free.
 */
#include "llm/pricing_table.h"

#include <QHash>

#include <algorithm>

namespace morrowdale::PricingTable {

namespace {

const QHash<QString, Rate>& table() {
    // Values follow the field order of Rate: input, output, cached input, cache write. Swapping
    // two would still compile and misprice turns.
    static const QHash<QString, Rate> rates{
        {QStringLiteral("claude-opus-4-7"), {15.0, 75.0, 1.5, 30.0}},
        {QStringLiteral("claude-sonnet-4-6"), {3.0, 15.0, 0.3, 6.0}},
        {QStringLiteral("claude-haiku-4-5"), {1.0, 5.0, 0.1, 2.0}},
        {QStringLiteral("gpt-4o"), {2.5, 10.0, 1.25, std::nullopt}},
        {QStringLiteral("gpt-4o-mini"), {0.15, 0.6, 0.075, std::nullopt}},
        {QStringLiteral("gemini-2.5-pro"), {1.25, 10.0, 0.31, std::nullopt}},
        {QStringLiteral("gemini-2.5-flash"), {0.3, 2.5, 0.075, std::nullopt}},
        {QStringLiteral("gemini-2.5-flash-lite"), {0.1, 0.4, 0.025, std::nullopt}},
    };
    return rates;
}

} // namespace

std::optional<Rate> rate(const QString& modelID) {
    const auto found = table().constFind(modelID);
    if (found == table().constEnd()) return std::nullopt;
    return *found;
}

// For "gpt-4o" with 1,000,000 input tokens, 400,000 of them cached, and 100,000 output: 600,000
// uncached cost 1.50, the cached 0.50 and the output 1.00, together 3.00.
std::optional<double> cost(const std::optional<QString>& modelID, const Usage& usage) {
    if (!modelID) return std::nullopt;
    const std::optional<Rate> r = rate(*modelID);
    if (!r) return std::nullopt;
    constexpr double M = 1'000'000.0;
    // Counts that do not add up, with cached tokens above the input total, give zero here instead
    // of a negative charge.
    const int64_t uncached =
        std::max<int64_t>(0, usage.input - usage.cachedInput - usage.cacheWrite);
    const double a = r->inputPerMtok * static_cast<double>(uncached) / M;
    const double b = r->cachedInputPerMtok * static_cast<double>(usage.cachedInput) / M;
    const double c =
        r->cacheWritePerMtok.value_or(r->inputPerMtok) * static_cast<double>(usage.cacheWrite) / M;
    const double d = r->outputPerMtok * static_cast<double>(usage.output) / M;
    return d + ((a + b) + c);
}

} // namespace morrowdale::PricingTable
