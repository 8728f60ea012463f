/*
 * Turns a pitch class and mode into note names and Camelot codes by indexing fixed twelve-entry
 * tables with the root. The range is checked again at each lookup, because root is a public field
 * that can change after fromEngine accepted it.
 */
#include "base/musical_key.h"

#include <array>

namespace morrowdale {
namespace {

constexpr std::array<const char*, 12> kSharpNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                     "F#", "G",  "G#", "A",  "A#", "B"};
constexpr std::array<const char*, 12> kFlatNames = {"C",  "Db", "D",  "Eb", "E",  "F",
                                                    "Gb", "G",  "Ab", "A",  "Bb", "B"};
// Camelot wheel numbers by root: major keys take the letter B, minor keys A.
constexpr std::array<int, 12> kCamelotMajor = {8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1};
// A minor key shares its number with the major key three semitones up: A minor (root 9) and C
// major (root 0) both read 8, giving "8A" and "8B".
constexpr std::array<int, 12> kCamelotMinor = {5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10};

bool inRange(int64_t root) {
    return root >= 0 && root < 12;
}

QString name(const std::array<const char*, 12>& names, int root, bool isMinor) {
    if (!inRange(root)) return QStringLiteral("?");
    QString text = QString::fromLatin1(names[size_t(root)]);
    if (isMinor) text += u'm';
    return text;
}

} // namespace

std::optional<MusicalKey> MusicalKey::fromEngine(int64_t root, bool isMinor) {
    // Checked before narrowing to int, which could otherwise turn a huge root into a valid one.
    if (!inRange(root)) return std::nullopt;
    return MusicalKey{int(root), isMinor};
}

QString MusicalKey::sharpName() const {
    return name(kSharpNames, root, isMinor);
}

QString MusicalKey::flatName() const {
    return name(kFlatNames, root, isMinor);
}

QString MusicalKey::camelotCode() const {
    if (!inRange(root)) return QStringLiteral("?");
    const int number = (isMinor ? kCamelotMinor : kCamelotMajor)[size_t(root)];
    return QString::number(number) + (isMinor ? u'A' : u'B');
}

} // namespace morrowdale
