#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

// The price list of the HTTP API models and the cost of one turn's token usage in US dollars.
// The table is fixed and built once; safe on any thread.
namespace PricingTable {

// US dollars per million tokens.
struct Rate {
    double inputPerMtok = 0.0; // input neither read from nor written to a prompt cache
    double outputPerMtok = 0.0;
    double cachedInputPerMtok = 0.0;         // input read from a prompt cache
    std::optional<double> cacheWritePerMtok; // none: cache writes cost the input rate
};

// Token counts of one turn; `input` counts every input token, cached ones included.
struct Usage {
    int64_t input = 0;
    int64_t output = 0;
    int64_t cachedInput = 0;
    int64_t cacheWrite = 0;
    bool operator==(const Usage&) const = default;
};

// The rate of exactly this model id (case-sensitive, no prefix matching).
std::optional<Rate> rate(const QString& modelID);

// The cost of `usage` on `modelID`; none without a model or a price for it.
std::optional<double> cost(const std::optional<QString>& modelID, const Usage& usage);

} // namespace PricingTable

} // namespace morrowdale
