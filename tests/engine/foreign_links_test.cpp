// The audio writers meet links and folders another user planted: a link someone else owns is
// never followed, and in a shared (sticky) folder such a destination is refused outright.
// Planting an entry owned by another uid needs root; elsewhere the test is skipped.
#include "expected_checks.h"
#include "files/mp3_writer.h"
#include "files/wav_writer.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace quillbarrow;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 65534;
// Written into the victim before each round and compared afterwards, so a change to the victim's
// text shows up however the writer got there.
const std::string kPrecious = "root's own file";

// A file that can't be opened yields an empty string, so a victim that was deleted counts as
// changed too, not just one that was overwritten.
std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves just this helper: the
// calling layout carries on and the test is marked as failed.
void makeFolder(const fs::path& folder, bool sticky, uid_t owner) {
    fs::create_directory(folder);
    // The mode is set separately because create_directory is subject to the umask: with 022, a
    // requested 0777 would end up as 0755. The leading 1 in 01777 is the sticky bit.
    ASSERT_EQ(::chmod(folder.c_str(), sticky ? 01777 : 0777), 0);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
}

void plantLink(const fs::path& target, const fs::path& link, uid_t owner) {
    fs::create_symlink(target, link);
    // lchown changes the owner of the link itself. chown would follow it and give the victim away,
    // leaving the link with its creator.
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
}

using Writer = std::function<bool(const AudioGraph&, const std::string&, std::string*)>;

// Brings both formats to one signature, true on success and otherwise a message in the string, so
// the test can run the same layouts through each.
const std::vector<std::pair<const char*, Writer>>& writers() {
    static const std::vector<std::pair<const char*, Writer>> all = {
        {"WAV", [](const AudioGraph& g, const std::string& path,
                   std::string* error) { return succeeded(wav::writeWAV24(g, path), error); }},
        {"MP3",
         [](const AudioGraph& g, const std::string& path, std::string* error) {
             return succeeded(mp3::writeMP3(g, path, wav::ChannelMode::Source,
                                            mp3::BitRateMode::Constant, 128, 2, nullptr, 0,
                                            UINT64_MAX, 0, nullptr),
                              error);
         }},
    };
    return all;
}

} // namespace

// Runs every writer against every layout: plant the entries, write to the returned destination,
// then compare the result, the victim and the destination with the two flags of the layout.
TEST(ForeignLinks, WritersNeverReachTheFileAnotherUsersLinkNames) {
    // Past this line geteuid() is 0, so the folders given to owner 0 and the links given to
    // geteuid() below belong to the same user.
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    const auto g = testaudio::makeGraph(testaudio::noise(0.3, 2000, 2), 44100);

    struct Layout {
        const char* name;
        // Plants the destination under `root` (a sticky or plain folder as it chooses), with
        // `victim` as what the links name; returns the destination.
        std::function<fs::path(const fs::path& root, const fs::path& victim)> plant;
        bool refused;        // else written, the planted link replaced by the file itself
        bool victimReplaced; // the user's own link is followed
    };
    const std::vector<Layout> layouts = {
        {"another user's link in a shared folder",
         [](const fs::path& root, const fs::path& victim) {
             makeFolder(root / "shared", true, 0);
             plantLink(victim, root / "shared" / "mix.out", kOtherUser);
             return root / "shared" / "mix.out";
         },
         true, false},
        {"a folder another user owns in a shared folder",
         [](const fs::path& root, const fs::path&) {
             makeFolder(root / "shared", true, 0);
             // No link is involved here and the victim goes unused: the owner of the folder
             // holding the destination is reason enough to refuse.
             makeFolder(root / "shared" / "theirs", false, kOtherUser);
             return root / "shared" / "theirs" / "mix.out";
         },
         true, false},
        {"another user's link to a folder, in a shared folder",
         [](const fs::path& root, const fs::path& victim) {
             makeFolder(root / "shared", true, 0);
             // The link is a folder in the middle of the path. The last component is then the
             // victim itself, a regular file, so looking at the destination alone would not reveal
             // the link.
             plantLink(victim.parent_path(), root / "shared" / "away", kOtherUser);
             return root / "shared" / "away" / victim.filename();
         },
         true, false},
        {"the user's own link leading to another user's link in a shared folder",
         [](const fs::path& root, const fs::path& victim) {
             makeFolder(root / "shared", true, 0);
             plantLink(victim, root / "shared" / "theirs.out", kOtherUser);
             // Two hops: mine.out belongs to the user, but it names theirs.out, which does not.
             // Checking the owner of the first link alone would let this through.
             plantLink(root / "shared" / "theirs.out", root / "mine.out", ::geteuid());
             return root / "mine.out";
         },
         true, false},
        {"another user's link to a folder, in that user's own folder",
         [](const fs::path& root, const fs::path& victim) {
             makeFolder(root / "theirs", false, kOtherUser);
             plantLink(victim.parent_path(), root / "theirs" / "away", kOtherUser);
             return root / "theirs" / "away" / victim.filename();
         },
         true, false},
        {"another user's link in that user's own folder",
         [](const fs::path& root, const fs::path& victim) {
             makeFolder(root / "theirs", false, kOtherUser);
             plantLink(victim, root / "theirs" / "mix.out", kOtherUser);
             return root / "theirs" / "mix.out";
         },
         true, false},
        {"another user's link in a plain folder",
         [](const fs::path& root, const fs::path& victim) {
             // Same link as in the first layout, but without the sticky bit: the write succeeds
             // and the victim must still keep its text.
             makeFolder(root / "plain", false, 0);
             plantLink(victim, root / "plain" / "mix.out", kOtherUser);
             return root / "plain" / "mix.out";
         },
         false, false},
        {"the user's own link in a shared folder",
         [](const fs::path& root, const fs::path& victim) {
             makeFolder(root / "shared", true, 0);
             plantLink(victim, root / "shared" / "mix.out", ::geteuid());
             return root / "shared" / "mix.out";
         },
         false, true},
    };

    for (const auto& [format, write] : writers()) {
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(std::string(format) + ", " + layout.name);
            // A new folder each round, because the layouts reuse names such as "shared" and
            // "mix.out", and create_symlink throws if the link already exists.
            testaudio::TempDir dir;
            const fs::path victim = dir.path() / "protected" / "victim.out";
            fs::create_directory(victim.parent_path());
            // The temporary stream is destroyed at the end of the statement, which flushes and
            // closes the file before the writer runs.
            std::ofstream(victim) << kPrecious;
            ::chmod(victim.c_str(), 0644);
            const fs::path destination = layout.plant(dir.path(), victim);
            // Taken before the write for the last check. It is false where a link lies higher up
            // in the path, since is_symlink examines the final component.
            const bool wasLink = fs::is_symlink(destination);

            std::string error;
            const bool written = write(g, destination.string(), &error);
            EXPECT_EQ(written, !layout.refused) << error;
            // The wording tells the ownership refusal from an unrelated failure, which would also
            // return false.
            if (layout.refused) EXPECT_NE(error.find("another user"), std::string::npos) << error;
            // Checks both directions: the victim must keep its text, except where the user's own
            // link is followed, and there it must change.
            EXPECT_EQ(contents(victim) == kPrecious, !layout.victimReplaced);
            if (!layout.refused && !layout.victimReplaced) {
                EXPECT_FALSE(fs::is_symlink(destination));
                // The victim's text is 15 bytes, so a size above 1000 shows that audio was written
                // here.
                EXPECT_GT(fs::file_size(destination), 1000u);
            }
            // A refusal must not remove or replace the planted link on its way out.
            if (layout.refused) EXPECT_EQ(fs::is_symlink(destination), wasLink);
        }
    }
}
