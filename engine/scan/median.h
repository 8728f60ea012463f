#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quillbarrow::scan {

// The middle value (the upper of the two middle ones), reordering `values`; 0 for none.
template <typename T> T medianInPlace(std::vector<T>& values) {
    if (values.empty()) return T{};
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The middle value (the upper of the two middle ones); 0 for none.
inline double median(std::vector<double> values) {
    return medianInPlace(values);
}

} // namespace quillbarrow::scan
