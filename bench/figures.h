#pragma once
// Repeated measurements of one quantity, for the benchmarks that time whole
// runs themselves (not through Google Benchmark) and print min, median, max.

#include <algorithm>
#include <vector>

namespace kavri::bench {

struct Figures {
    std::vector<double> values;
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
    double median() const {
        auto v = values;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
};

}  // namespace kavri::bench
