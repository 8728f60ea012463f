#include "expected_checks.h"
#include "model/checkpoint_store.h"
#include "model/private_temp_folder.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillbarrow;
namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a folder of the test's own for its lifetime, so spill files land where the
// test can look for them.
class PrivateTmp {
  public:
    PrivateTmp() {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    ~PrivateTmp() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    const fs::path& path() const { return dir_.path(); }

  private:
    testaudio::TempDir dir_;
    std::optional<std::string> old_;
};

// The descriptors this process holds on files in `folder` (the private temporary folder unless
// given), with their modes.
std::vector<mode_t> openSpillFileModes(std::string folder = privateTempFolderPath()) {
    folder += "/";
    std::vector<mode_t> modes;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind(folder, 0) != 0) continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0) modes.push_back(info.st_mode & 07777);
    }
    return modes;
}

// Odd lengths and three channels, so pieces end off the transfer blocks and sizes.
AudioGraph noiseAudio(uint32_t seed, size_t frames = (size_t{1} << 21) + 37) {
    return testaudio::makeGraph(testaudio::noise(0.5, frames, 3, seed), 48000);
}

uint64_t bytesOf(const AudioGraph& audio) {
    return audio.frameCount() * audio.channels.size() * sizeof(float);
}

} // namespace

// The store behaves the same whether its snapshots stay in memory, go to spill files, or both.
class CheckpointBudgets : public ::testing::TestWithParam<uint64_t> {
  protected:
    PrivateTmp tmp_;
};

TEST_P(CheckpointBudgets, KeepsTheEightNewestAndRestoresTheSameSamples) {
    checkpoint::Store store(GetParam());
    std::vector<PlanarChannels> taken;
    AudioGraph audio;
    for (uint32_t i = 1; i <= 9; ++i) {
        audio.channels = testaudio::noise(0.5, 1000 + i, 3, i);
        audio.sampleRate = 44100 + i;
        taken.push_back(audio.channels);
        EXPECT_EQ(store.checkpoint(audio), i);
    }
    EXPECT_EQ(store.ids(), (std::vector<int64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(store.has(1));

    AudioGraph target;
    EXPECT_FALSE(store.restore(target, 1));
    EXPECT_EQ(target.revision, 0);
    for (int64_t id : {2, 5, 9, 2}) { // the same id restores again
        const int64_t revision = target.revision;
        ASSERT_TRUE(store.restore(target, id));
        EXPECT_EQ(target.channels, taken[id - 1]) << id;
        EXPECT_EQ(target.sampleRate, 44100u + id);
        EXPECT_EQ(target.revision, revision + 1);
    }

    // A snapshot is independent of the audio it was taken from.
    audio.channels[0][0] = 9;
    ASSERT_TRUE(store.restore(audio, 9));
    EXPECT_EQ(audio.channels, taken[8]);

    store.drop(3);
    EXPECT_FALSE(store.has(3));
    store.clear();
    EXPECT_TRUE(store.ids().empty());
    EXPECT_EQ(store.checkpoint(audio), 1);
}

INSTANTIATE_TEST_SUITE_P(Placement, CheckpointBudgets,
                         ::testing::Values(uint64_t{1} << 30,  // all in memory
                                           0,                  // all in spill files
                                           3 * 1010 * 3 * 4)); // the newest three in memory

TEST(CheckpointSpill, FilesArePrivateAndGoWithTheirSnapshots) {
    PrivateTmp tmp;
    const AudioGraph first = noiseAudio(1), second = noiseAudio(2), third = noiseAudio(4);
    {
        // Room for one snapshot in memory: the older one is written out when the newer comes.
        checkpoint::Store store(bytesOf(first));
        const int64_t a = store.checkpoint(first);
        EXPECT_TRUE(openSpillFileModes().empty());
        const int64_t b = store.checkpoint(second);
        EXPECT_EQ(openSpillFileModes(), std::vector<mode_t>{0600});
        store.checkpoint(third);
        EXPECT_EQ(openSpillFileModes(), (std::vector<mode_t>{0600, 0600}));

        // Nothing in the folder has a name another process could open.
        EXPECT_TRUE(fs::is_empty(privateTempFolderPath()));
        struct stat folder {};
        ASSERT_EQ(::stat(privateTempFolderPath().c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);

        AudioGraph restored;
        ASSERT_TRUE(store.restore(restored, a));
        EXPECT_EQ(restored.channels, first.channels);
        ASSERT_TRUE(store.restore(restored, b));
        EXPECT_EQ(restored.channels, second.channels);

        store.drop(a);
        EXPECT_EQ(openSpillFileModes().size(), 1u);
        store.clear();
        EXPECT_TRUE(openSpillFileModes().empty());
        store.checkpoint(first);
        store.checkpoint(second);
        EXPECT_EQ(openSpillFileModes().size(), 1u);

        // Taken out whole, the snapshots keep their files until the handle goes, and the store
        // starts again as after clear().
        std::shared_ptr<void> taken = store.takeAll();
        EXPECT_TRUE(store.ids().empty());
        EXPECT_EQ(openSpillFileModes().size(), 1u);
        EXPECT_EQ(store.checkpoint(third), 1);
        taken.reset();
        EXPECT_TRUE(openSpillFileModes().empty());
        ASSERT_TRUE(store.restore(restored, 1));
        EXPECT_EQ(restored.channels, third.channels);
    }
    EXPECT_TRUE(openSpillFileModes().empty()); // the store's end closes its files
}

TEST(CheckpointSpill, RefusedFolderKeepsTheSnapshotInMemory) {
    PrivateTmp tmp;
    // Someone planted a link where the private folder belongs.
    fs::create_directory(tmp.path() / "elsewhere");
    fs::create_directory_symlink(tmp.path() / "elsewhere", privateTempFolderPath());
    checkpoint::Store store(0);
    const AudioGraph audio = noiseAudio(3, 5000);
    const int64_t id = store.checkpoint(audio);
    EXPECT_TRUE(openSpillFileModes(tmp.path().string()).empty());
    AudioGraph restored;
    ASSERT_TRUE(store.restore(restored, id));
    EXPECT_EQ(restored.channels, audio.channels);
}

// --- Snapshots that share what an edit left alone ---

namespace {

// The audio a splice turns `before` into: frames [from, from + removed) replaced by the
// changed frames as `after` holds them.
PlanarChannels applySplice(const PlanarChannels& before, const PlanarChannels& after,
                           const checkpoint::FrameSplice& s) {
    PlanarChannels out;
    for (size_t c = 0; c < before.size(); ++c) {
        Channel ch(before[c].begin(), before[c].begin() + s.from);
        ch.insert(ch.end(), after[c].begin() + s.from, after[c].begin() + s.from + s.inserted);
        ch.insert(ch.end(), before[c].begin() + s.from + s.removed, before[c].end());
        out.push_back(std::move(ch));
    }
    return out;
}

void cut(checkpoint::Store& store, AudioGraph& audio, uint64_t from, uint64_t to) {
    ASSERT_TRUE(audio.cutRange(from, to));
    store.noteCut(audio, from, to);
}

void paste(checkpoint::Store& store, AudioGraph& audio, uint64_t at, const PlanarChannels& data) {
    ASSERT_TRUE(audio.pasteAt(at, data));
    store.noteInsert(audio, at, data);
}

} // namespace

// Cuts, pastes, undos and redos as the application makes them (a checkpoint before each change),
// restored in every order: the samples come back bit-exact, and the reported splice is exactly
// the change between the audio before and after.
TEST_P(CheckpointBudgets, EditsRestoreExactlyAndReportWhatChanged) {
    AudioGraph audio = noiseAudio(5, 20000);
    checkpoint::Store store(GetParam());
    const PlanarChannels clip = testaudio::noise(0.5, 777, 3, 6);
    std::vector<std::pair<int64_t, PlanarChannels>> taken;
    auto take = [&] { taken.emplace_back(store.checkpoint(audio), audio.channels); };

    take();
    cut(store, audio, 4000, 6000);
    take();
    paste(store, audio, 100, clip);
    take();
    cut(store, audio, 17000, 18500); // the end of the audio, part of it once pasted
    take();
    paste(store, audio, audio.frameCount(), clip);
    take();

    for (size_t i : {0, 3, 1, 4, 2, 0, 0, 4}) {
        SCOPED_TRACE(i);
        const PlanarChannels before = audio.channels;
        checkpoint::FrameSplice s;
        ASSERT_TRUE(succeeded(store.restore(audio, taken[i].first), nullptr, &s));
        EXPECT_EQ(audio.channels, taken[i].second);
        EXPECT_EQ(applySplice(before, audio.channels, s), audio.channels);
    }

    // Undo of a cut puts back just the cut frames; the redo takes them out again.
    (void)store.restore(audio, taken[1].first);
    checkpoint::FrameSplice s;
    ASSERT_TRUE(succeeded(store.restore(audio, taken[0].first), nullptr, &s));
    EXPECT_EQ(s.from, 4000u);
    EXPECT_EQ(s.removed, 0u);
    EXPECT_EQ(s.inserted, 2000u);
    ASSERT_TRUE(succeeded(store.restore(audio, taken[1].first), nullptr, &s));
    EXPECT_EQ(s.from, 4000u);
    EXPECT_EQ(s.removed, 2000u);
    EXPECT_EQ(s.inserted, 0u);
}

TEST(CheckpointSharing, ACheckpointAfterAnEditCopiesNothing) {
    PrivateTmp tmp;
    checkpoint::Store store(0); // every copy goes to a file
    AudioGraph audio = noiseAudio(7);
    const PlanarChannels original = audio.channels;
    const int64_t first = store.checkpoint(audio);
    EXPECT_EQ(openSpillFileModes().size(), 1u);
    cut(store, audio, 1000, 50000);
    const int64_t afterCut = store.checkpoint(audio);
    const PlanarChannels cutAudio = audio.channels;
    EXPECT_EQ(openSpillFileModes().size(), 1u);
    auto expectRestored = [&](int64_t id, const PlanarChannels& expected) {
        ASSERT_TRUE(store.restore(audio, id)) << id;
        EXPECT_EQ(audio.channels, expected) << id;
    };

    // The undo restores into the audio's own arrays, which the cut left room in.
    const float* arrays = audio.channels[0].data();
    ASSERT_TRUE(store.restore(audio, first));
    EXPECT_EQ(audio.channels, original);
    EXPECT_EQ(audio.channels[0].data(), arrays);
    const int64_t forRedo = store.checkpoint(audio);
    EXPECT_EQ(openSpillFileModes().size(), 1u);
    expectRestored(afterCut, cutAudio);
    expectRestored(forRedo, original);

    // A tool changes the samples in place and moves the revision: that is a new copy.
    for (auto& ch : audio.channels) ch[10] += 1.0f;
    ++audio.revision;
    const PlanarChannels processed = audio.channels;
    const int64_t afterTool = store.checkpoint(audio);
    EXPECT_EQ(openSpillFileModes().size(), 2u);
    expectRestored(first, original);
    expectRestored(afterTool, processed);
}

// A fix rewrites frames around its join: the store keeps only those, and an undo or redo writes
// back only them. A note that does not add up makes the store copy the audio whole next time.
TEST(CheckpointSharing, SplicedEditsShareTheRestAndBadNotesFallBackToACopy) {
    PrivateTmp tmp;
    checkpoint::Store store(0);
    AudioGraph audio = noiseAudio(11, 30000);
    const PlanarChannels original = audio.channels;
    const int64_t first = store.checkpoint(audio);
    // Frames [1000, 6000) become 700 new ones.
    const PlanarChannels middle = testaudio::noise(0.5, 700, 3, 12);
    for (size_t c = 0; c < audio.channels.size(); ++c) {
        Channel& ch = audio.channels[c];
        ch.erase(ch.begin() + 1000, ch.begin() + 6000);
        ch.insert(ch.begin() + 1000, middle[c].begin(), middle[c].end());
    }
    ++audio.revision;
    store.noteSplice(audio, 1000, 5000, middle);
    const PlanarChannels fixed = audio.channels;
    const int64_t second = store.checkpoint(audio);
    EXPECT_EQ(openSpillFileModes().size(), 1u);

    checkpoint::FrameSplice s;
    ASSERT_TRUE(succeeded(store.restore(audio, first), nullptr, &s));
    EXPECT_EQ(audio.channels, original);
    EXPECT_EQ(s.from, 1000u);
    EXPECT_EQ(s.removed, 700u);
    EXPECT_EQ(s.inserted, 5000u);
    ASSERT_TRUE(succeeded(store.restore(audio, second), nullptr, &s));
    EXPECT_EQ(audio.channels, fixed);
    EXPECT_EQ(s.removed, 5000u);
    EXPECT_EQ(s.inserted, 700u);

    // Lengths that do not add up: forgotten, so the next checkpoint is a copy of its own.
    for (auto& ch : audio.channels) ch.erase(ch.begin(), ch.begin() + 100);
    ++audio.revision;
    store.noteSplice(audio, 0, 99, {});
    const PlanarChannels shorter = audio.channels;
    const int64_t third = store.checkpoint(audio);
    EXPECT_EQ(openSpillFileModes().size(), 2u);
    ASSERT_TRUE(store.restore(audio, first));
    EXPECT_EQ(audio.channels, original);
    ASSERT_TRUE(store.restore(audio, third));
    EXPECT_EQ(audio.channels, shorter);
}

// A read-back that fails leaves the audio as it was: a short stretch read through a buffer of
// its own, and the whole audio read in place (then undone from the current audio's own file).
TEST(CheckpointSpill, FailedReadBackLeavesTheAudioUnchanged) {
    PrivateTmp tmp;
    struct Case {
        const char* name;
        size_t frames;
        uint64_t cutFrom, cutTo;
    };
    const Case cases[] = {
        {"short middle", 300000, 1000, 9000},
        // Every sample differs: more than the buffered read takes (64 MiB).
        {"whole audio", 9000000, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        checkpoint::Store store(0);
        AudioGraph audio = testaudio::makeGraph(testaudio::noise(0.5, k.frames, 2, 8), 48000);
        const int64_t first = store.checkpoint(audio);
        std::vector<int> before;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            before.push_back(std::stoi(entry.path().filename()));
        if (k.cutTo > k.cutFrom) {
            cut(store, audio, k.cutFrom, k.cutTo);
        } else {
            for (auto& ch : audio.channels) ch[0] = 0.25f;
            ++audio.revision;
        }
        store.checkpoint(audio);
        const PlanarChannels current = audio.channels;
        const int64_t revision = audio.revision;

        // The first snapshot's file now refuses reads: a descriptor open for writing only
        // takes its place.
        int spillFd = -1;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const auto target = fs::read_symlink(entry.path(), ec).string();
            const int fd = std::stoi(entry.path().filename());
            if (!ec && target.rfind(privateTempFolderPath(), 0) == 0 &&
                std::find(before.begin(), before.end(), fd) != before.end())
                spillFd = fd;
        }
        ASSERT_GE(spillFd, 0);
        const int writeOnly = ::open("/dev/null", O_WRONLY);
        ASSERT_GE(::dup2(writeOnly, spillFd), 0);
        ::close(writeOnly);

        std::string error;
        EXPECT_FALSE(succeeded(store.restore(audio, first), &error));
        EXPECT_NE(error.find("cannot read a checkpoint file back"), std::string::npos) << error;
        EXPECT_EQ(audio.revision, revision);
        EXPECT_TRUE(audio.channels == current);
        // Still the audio the store knows: a checkpoint and a restore of it work.
        const int64_t again = store.checkpoint(audio);
        ASSERT_TRUE(store.restore(audio, again));
        EXPECT_TRUE(audio.channels == current);
    }
}
