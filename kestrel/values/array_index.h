// Array indices as the engines name them: the whole numbers from 0 to 2^32 - 2, as
// numbers or as their canonical decimal strings ("7", never "07" or "7.0").
#ifndef KESTREL_VALUES_ARRAY_INDEX_H
#define KESTREL_VALUES_ARRAY_INDEX_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The most bytes an array index's text takes ("4294967294"): a longer key names none.
inline constexpr size_t kMaxIndexTextBytes = 10;

inline bool arrayIndexFromNumber(double value, uint32_t& index) {
    if (!(value >= 0 && value < 4294967295.0) || static_cast<double>(static_cast<uint32_t>(value)) != value) {
        return false;
    }
    index = static_cast<uint32_t>(value);
    return true;
}

inline bool arrayIndexFromString(const std::string& text, uint32_t& index) {
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value >= 4294967295ull) {
        return false;
    }
    index = static_cast<uint32_t>(value);
    return true;
}

// Puts an array's present elements, as (index, key) pairs in the order its key list gave
// them, in index order, each index once. Engines list indices in order already, so the
// sort is skipped then.
template <typename Key>
void sortByIndex(std::vector<std::pair<uint32_t, Key>>& present) {
    auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(present.begin(), present.end(), byIndex)) {
        std::stable_sort(present.begin(), present.end(), byIndex);
    }
    auto sameIndex = [](const auto& a, const auto& b) { return a.first == b.first; };
    present.erase(std::unique(present.begin(), present.end(), sameIndex), present.end());
}

#endif
