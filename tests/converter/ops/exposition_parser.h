// Test support: a strict reader of the Prometheus text exposition format
// (0.0.4). It rejects what a scraper would reject or misread: bad names,
// label syntax or escapes, values that are not numbers, samples before their
// TYPE, a family split in two, repeated series, histograms whose buckets are
// not cumulative or lack +Inf, counters not named *_total.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qx::test {

struct Exposition {
    // "name{k="v",...}" exactly as written -> value.
    std::map<std::string, double> samples;
    std::map<std::string, std::string> types;  // family -> type
    std::vector<std::string> errors;           // "line N: what"

    // The value of a series, or -1 when it is missing.
    [[nodiscard]] double Value(const std::string& series) const;
};

Exposition ParseExposition(const std::string& text);

}  // namespace qx::test
