#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace morrowdale {

// A detected key: the tonic's pitch class (0 C, 1 C#/Db, … 11 B) and the mode, with its display
// names and its Camelot wheel code. Keys are made through `fromEngine`, which turns the engine's
// "no key" root (−1, or anything outside 0…11) into none; a key built by hand with such a root
// names itself "?".
struct MusicalKey {
    int root = 0;
    bool isMinor = false;

    // A key for a root in 0…11, none for any other root.
    static std::optional<MusicalKey> fromEngine(int64_t root, bool isMinor);

    // "F#m", "C", …
    QString sharpName() const;
    // "Gbm", "C", …
    QString flatName() const;
    // "11A" (minor), "8B" (major); "?" for a root outside 0…11.
    QString camelotCode() const;

    bool operator==(const MusicalKey&) const = default;
};

inline size_t qHash(const MusicalKey& key, size_t seed = 0) noexcept {
    return qHashMulti(seed, key.root, key.isMinor);
}

} // namespace morrowdale

template <> struct std::hash<morrowdale::MusicalKey> {
    size_t operator()(const morrowdale::MusicalKey& key) const noexcept {
        return morrowdale::qHash(key);
    }
};
