#include "model/checkpoint_store.h"
#include "model/private_temp_folder.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
    const AudioGraph first = noiseAudio(1), second = noiseAudio(2);
    {
        // Room for one snapshot in memory: the older one is written out when the newer comes.
        checkpoint::Store store(bytesOf(first));
        const int64_t a = store.checkpoint(first);
        EXPECT_TRUE(openSpillFileModes().empty());
        const int64_t b = store.checkpoint(second);
        EXPECT_EQ(openSpillFileModes(), std::vector<mode_t>{0600});
        store.checkpoint(second);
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
