/*
 * Checks that a key, held as a root number and a minor flag, gives the right sharp, flat and
 * Camelot names, and that only usable engine roots become keys. A key can be built directly with a
 * root outside 0 to 11, in which case its names are question marks, while the conversion from the
 * engine returns nothing for such a root. Equality and both hash functions must agree on root and
 * mode, or the sets would hold duplicates.
 */
#include "base/musical_key.h"

#include <gtest/gtest.h>

#include <QSet>

#include <unordered_set>

using namespace morrowdale;

TEST(MusicalKey, NamesAndCamelotCodeOfEveryKey) {
    struct Case {
        int root;
        bool minor;
        const char* sharp;
        const char* flat;
        const char* camelot;
    };
    // A minor key shares its Camelot number with the major key three semitones above it: A minor,
    // root 9, is 8A, and C major, root 0, is 8B. The last two rows lie just outside the valid
    // roots.
    const Case cases[] = {
        {0, false, "C", "C", "8B"},    {0, true, "Cm", "Cm", "5A"},
        {1, false, "C#", "Db", "3B"},  {1, true, "C#m", "Dbm", "12A"},
        {2, false, "D", "D", "10B"},   {2, true, "Dm", "Dm", "7A"},
        {3, false, "D#", "Eb", "5B"},  {3, true, "D#m", "Ebm", "2A"},
        {4, false, "E", "E", "12B"},   {4, true, "Em", "Em", "9A"},
        {5, false, "F", "F", "7B"},    {5, true, "Fm", "Fm", "4A"},
        {6, false, "F#", "Gb", "2B"},  {6, true, "F#m", "Gbm", "11A"},
        {7, false, "G", "G", "9B"},    {7, true, "Gm", "Gm", "6A"},
        {8, false, "G#", "Ab", "4B"},  {8, true, "G#m", "Abm", "1A"},
        {9, false, "A", "A", "11B"},   {9, true, "Am", "Am", "8A"},
        {10, false, "A#", "Bb", "6B"}, {10, true, "A#m", "Bbm", "3A"},
        {11, false, "B", "B", "1B"},   {11, true, "Bm", "Bm", "10A"},
        {12, false, "?", "?", "?"},    {-1, true, "?", "?", "?"},
    };
    for (const Case& c : cases) {
        const MusicalKey key{c.root, c.minor};
        SCOPED_TRACE(testing::Message() << c.root << (c.minor ? " minor" : " major"));
        EXPECT_EQ(key.sharpName(), QString::fromUtf8(c.sharp));
        EXPECT_EQ(key.flatName(), QString::fromUtf8(c.flat));
        EXPECT_EQ(key.camelotCode(), QString::fromUtf8(c.camelot));
    }
}

TEST(MusicalKey, EngineRootsOutside0To11MeanNoKey) {
    // 12 and -12 must not wrap round to C, and 4294967295 must be tested at its full 64 bits,
    // since narrowed to 32 it would become -1.
    for (int64_t root : {-1LL, 12LL, -12LL, 4294967295LL}) {
        EXPECT_EQ(MusicalKey::fromEngine(root, false), std::nullopt) << root;
    }
    EXPECT_EQ(MusicalKey::fromEngine(0, false), (MusicalKey{0, false}));
    EXPECT_EQ(MusicalKey::fromEngine(11, true), (MusicalKey{11, true}));
}

TEST(MusicalKey, EqualityAndHashingUseRootAndMode) {
    EXPECT_EQ((MusicalKey{9, true}), (MusicalKey{9, true}));
    EXPECT_NE((MusicalKey{9, true}), (MusicalKey{9, false}));
    EXPECT_NE((MusicalKey{9, true}), (MusicalKey{0, true}));

    QSet<MusicalKey> qtSet;
    std::unordered_set<MusicalKey> stdSet;
    for (int root = 0; root < 12; ++root) {
        for (bool minor : {false, true}) {
            // Inserted twice on purpose: the second copy must be recognised as equal, so 12 roots
            // in 2 modes leave 24 entries and not 48.
            qtSet.insert({root, minor});
            qtSet.insert({root, minor});
            stdSet.insert({root, minor});
        }
    }
    EXPECT_EQ(qtSet.size(), 24);
    EXPECT_EQ(stdSet.size(), 24u);
}
