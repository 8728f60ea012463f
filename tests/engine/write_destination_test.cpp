// Where the audio writers may land: never on something that is not a regular file, never on a
// path cut short at a NUL, never below a folder another user swaps for a link while the write
// runs; and the temporary files a dead writer left are cleared without touching anyone else's.
#include "expected_checks.h"
#include "files/atomic_file.h"
#include "files/leftover_temporaries.h"
#include "files/mp3_writer.h"
#include "files/wav_writer.h"
#include "support/folder_flipper.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace quillbarrow;
namespace fs = std::filesystem;

namespace {

const std::string kPrecious = "root's own file";

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using Writer = std::function<Expected<void>(const AudioGraph&, const std::string&)>;

const std::vector<std::pair<const char*, Writer>>& writers() {
    static const std::vector<std::pair<const char*, Writer>> all = {
        {"WAV",
         [](const AudioGraph& g, const std::string& path) { return wav::writeWAV24(g, path); }},
        {"MP3",
         [](const AudioGraph& g, const std::string& path) {
             return mp3::writeMP3(g, path, wav::ChannelMode::Source, mp3::BitRateMode::Constant,
                                  128, 2, nullptr, 0, UINT64_MAX, 0, nullptr);
         }},
    };
    return all;
}

// A process that has ended: its pid names no running process (until reused, long after).
pid_t deadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

} // namespace

// A pipe, a socket, a device or a folder at the destination stays what it was: the write is
// refused with the reason and leaves nothing beside it.
TEST(WriteDestination, OnlyARegularFileIsEverReplaced) {
    const auto g = testaudio::makeGraph(testaudio::noise(0.1, 2000, 2), 44100);
    struct Target {
        const char* name;
        std::function<bool(const fs::path&)> make; // false: cannot be made here
        mode_t type;
    };
    const std::vector<Target> targets = {
        {"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; }, S_IFIFO},
        {"a socket",
         [](const fs::path& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
             const bool bound =
                 ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         },
         S_IFSOCK},
        {"a character device (the null device)",
         [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         S_IFCHR},
        {"a folder", [](const fs::path& p) { return fs::create_directory(p); }, S_IFDIR},
    };
    for (const auto& [format, write] : writers()) {
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(format) + " over " + target.name);
            testaudio::TempDir dir;
            const fs::path destination = dir.path() / "mix.out";
            if (!target.make(destination)) {
                EXPECT_NE(::geteuid(), 0u) << "only a device node may need root";
                continue;
            }
            std::string error;
            EXPECT_FALSE(succeeded(write(g, destination.string()), &error));
            EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
            struct stat after {};
            ASSERT_EQ(::lstat(destination.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & S_IFMT, target.type);
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"mix.out"});
        }
    }
}

// A NUL inside a path would have the system write the name cut short at it.
TEST(WriteDestination, APathHoldingANulIsRefused) {
    const auto g = testaudio::makeGraph(testaudio::noise(0.1, 2000, 2), 44100);
    for (const auto& [format, write] : writers()) {
        SCOPED_TRACE(format);
        testaudio::TempDir dir;
        const std::string path = dir.file("mix.wav") + std::string("\0.txt", 5);
        std::string error;
        EXPECT_FALSE(succeeded(write(g, path), &error));
        EXPECT_NE(error.find("NUL"), std::string::npos) << error;
        EXPECT_TRUE(entries(dir.path()).empty());
    }
    EXPECT_FALSE(checkWriteDestination(std::string("/tmp/a\0b", 8)).refusal.empty());
}

// User nobody flips a folder of a shared folder between his own folder and his own link to a
// folder of root's, at least a thousand times during the writes of each writer: every write is
// refused, root's file stays byte for byte, and no temporary file is left anywhere.
TEST(WriteDestination, AFolderSwappedForALinkDuringTheWriteReachesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    constexpr long kMinFlips = 1000;
    constexpr long kMinWrites = 200;
    constexpr long kMaxWrites = 1'000'000; // only against a flipper that never starts
    const auto g = testaudio::makeGraph(testaudio::noise(0.05, 2000, 2), 44100);
    for (const auto& [format, write] : writers()) {
        SCOPED_TRACE(format);
        testaudio::TempDir dir;
        ::chmod(dir.path().c_str(), 0755); // user nobody walks into it
        const fs::path victimFolder = dir.path() / "root's";
        fs::create_directory(victimFolder);
        std::ofstream(victimFolder / "name.out") << kPrecious;
        const fs::path shared = dir.path() / "shared";
        long writes = 0, written = 0;
        {
            testaudio::FolderFlipper flipper(shared, "d", victimFolder);
            while ((flipper.flips() < kMinFlips || writes < kMinWrites) && writes < kMaxWrites &&
                   flipper.failure() == 0) {
                if (write(g, (shared / "d" / "name.out").string())) ++written;
                ++writes;
            }
            ASSERT_EQ(flipper.failure(), 0) << std::strerror(flipper.failure());
            EXPECT_GE(flipper.flips(), kMinFlips);
        }
        EXPECT_EQ(written, 0);
        EXPECT_EQ(contents(victimFolder / "name.out"), kPrecious);
        EXPECT_EQ(entries(victimFolder), std::vector<std::string>{"name.out"});
        for (const char* folder : {"d", ".other"})
            if (fs::is_directory(fs::symlink_status(shared / folder)))
                EXPECT_TRUE(entries(shared / folder).empty());
    }
}

// Temporary files of ours whose writer died go; a live writer's, another name's and another
// user's stay.
TEST(WriteDestination, LeftoversOfDeadWritersAreSwept) {
    testaudio::TempDir dir;
    const std::string dead = std::to_string(deadPid());
    const std::string live = std::to_string(::getppid());
    const auto make = [&](const std::string& name) { std::ofstream(dir.path() / name) << "x"; };
    const std::vector<std::string> gone = {".mix.wav.partial-" + dead + "-abcd1234",
                                           ".set.mdproj.tmp-" + dead + "-0badf00d"};
    std::vector<std::string> kept = {
        ".mix.wav.partial-" + live + "-abcd1234", ".mix.wav.partial-" + dead + "-short",
        "mix.wav.partial-" + dead + "-abcd1234", ".mix.wav.partial-abcd1234", "mix.wav"};
    for (const auto& name : gone) make(name);
    for (const auto& name : kept) make(name);
    if (::geteuid() == 0) {
        const std::string theirs = ".theirs.wav.partial-" + dead + "-abcd1234";
        make(theirs);
        ASSERT_EQ(::chown((dir.path() / theirs).c_str(), testaudio::kNobody, testaudio::kNobody),
                  0);
        kept.push_back(theirs);
    }
    EXPECT_EQ(sweepLeftoverTemporaries(dir.path().string()), int(gone.size()));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(entries(dir.path()), kept);

    // A temporary name made now carries this process, so a later run can tell.
    const std::string name = temporaryNameFor(std::string(300, 'a') + ".wav", kPartialMark);
    EXPECT_LE(name.size(), 255u);
    EXPECT_NE(name.find(".partial-" + std::to_string(::getpid()) + "-"), std::string::npos);
}
