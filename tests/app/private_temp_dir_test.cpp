#include "base/private_temp_dir.h"
#include "model/private_temp_folder.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using morrowdale::ensurePrivateTempDir;
using morrowdale::ensureWorkingDir;
using morrowdale::privateTempDirPath;

namespace {

// Points the process's temporary directory at a fresh folder for the life of the object.
class TempRoot {
  public:
    TempRoot()
        : previous_(qgetenv("TMPDIR")), runtime_(qgetenv("XDG_RUNTIME_DIR")),
          cache_(qgetenv("XDG_CACHE_HOME")) {
        setenv("TMPDIR", root_.path().c_str(), 1);
        setenv("XDG_CACHE_HOME", root_.file("cache").c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
    }
    ~TempRoot() {
        qputenv("TMPDIR", previous_);
        qputenv("XDG_CACHE_HOME", cache_);
        if (runtime_.isEmpty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtime_);
    }
    std::string path(const char* name) const { return root_.file(name); }

  private:
    testaudio::TempDir root_;
    QByteArray previous_;
    QByteArray runtime_;
    QByteArray cache_;
};

std::string privatePath() {
    return privateTempDirPath().toStdString();
}

// Why the folder was refused; empty when it was not.
QString failureText(const morrowdale::Result<QString, morrowdale::Failure>& folder) {
    return folder ? QString() : folder.error().text;
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

TEST(PrivateTempDir, IsNamedForTheUserInsideTheTemporaryDirectory) {
    TempRoot root;
    const std::string name = "morrowdale-" + std::to_string(::geteuid());
    EXPECT_EQ(privatePath(), root.path(name.c_str()));
    // A temporary directory that does not exist must not put the folder at the file-system root.
    setenv("TMPDIR", root.path("no/such/folder").c_str(), 1);
    EXPECT_EQ(privatePath(), "/tmp/" + name);
}

// The per-user runtime folder is preferred when it is a folder of ours that nobody else writes
// to; otherwise the temporary directory.
TEST(PrivateTempDir, PrefersTheRuntimeFolderOfTheUser) {
    TempRoot root;
    const std::string runtime = root.path("run");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(privatePath(), runtime + "/morrowdale");
    const auto dir = ensurePrivateTempDir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->toStdString(), runtime + "/morrowdale");

    // The runtime folder is RAM: nothing the size of the audio goes there. The working copies
    // and the engine's spill files go to the user's cache folder, on disk.
    const auto working = ensureWorkingDir();
    ASSERT_TRUE(working);
    EXPECT_EQ(working->toStdString(), root.path("cache") + "/morrowdale/Quillbarrow");
    EXPECT_EQ(quillbarrow::privateTempFolderPath(), root.path("cache") + "/morrowdale")
        << "the engine keeps its spill files in the cache folder the application checked";

    ::chmod(runtime.c_str(), 0777); // shared with others: not a private place
    EXPECT_EQ(privatePath(), root.path(("morrowdale-" + std::to_string(::geteuid())).c_str()));
    setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    EXPECT_EQ(privatePath(), root.path(("morrowdale-" + std::to_string(::geteuid())).c_str()));
}

// A usual folder that is refused (a link, a file, another user's folder planted under the
// predictable name) is left as it is; a fresh folder of an unpredictable name stands in for it
// for the life of the process, and the engine is handed that one.
TEST(PrivateTempDir, IsMadeOrTakenOnlyWhenItIsOurs) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* refusal; // none: accepted
    } cases[] = {
        {"missing", [](const std::string&) {}, nullptr},
        {"ours, private", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, nullptr},
        {"ours, open to others", // accepted with the permissions narrowed
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0777);
         },
         nullptr},
        {"a symbolic link to a folder of ours",
         [](const std::string& p) {
             const std::string target = p + "-target";
             ::mkdir(target.c_str(), 0700);
             ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0);
         },
         "symbolic link"},
        {"a dangling symbolic link",
         [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent-target", p.c_str()), 0); },
         "symbolic link"},
        {"a plain file",
         [](const std::string& p) {
             const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
             ASSERT_GE(fd, 0);
             ::close(fd);
         },
         "not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        const std::string path = privatePath();
        c.plant(path);

        const mode_t planted = c.refusal ? modeOf(path) : 0;

        const auto dir = ensurePrivateTempDir();
        ASSERT_TRUE(dir) << dir.error().text.toStdString();
        if (!c.refusal) {
            EXPECT_EQ(dir->toStdString(), path);
            EXPECT_TRUE(S_ISDIR(modeOf(path)));
            EXPECT_EQ(modeOf(path) & 0777, 0700u);
        } else {
            const std::string stand = dir->toStdString();
            EXPECT_EQ(stand.rfind(path + "-", 0), 0u) << stand;
            EXPECT_EQ(stand.size(), path.size() + 7) << "six unpredictable characters";
            EXPECT_EQ(modeOf(stand) & 0777, 0700u) << stand;
            EXPECT_TRUE(S_ISDIR(modeOf(stand)));
            EXPECT_EQ(modeOf(path), planted) << "what was planted is left alone";
            EXPECT_EQ(ensurePrivateTempDir(), dir) << "the same stand-in for the process's life";
        }
    }
}

// The squatter: another user made the folder first. It is never used, nor changed.
TEST(PrivateTempDir, SquattedFolderOfAnotherUserIsNeverUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    TempRoot root;
    const std::string path = privatePath();
    ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
    ::chmod(path.c_str(), 0777);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);

    const auto dir = ensurePrivateTempDir();
    ASSERT_TRUE(dir) << dir.error().text.toStdString();
    EXPECT_NE(dir->toStdString(), path);
    EXPECT_EQ(modeOf(path) & 0777, 0777u) << "another user's folder is not ours to change";
    struct stat info {};
    ASSERT_EQ(::stat(dir->toStdString().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST(PrivateTempDir, RefusesWhenItCannotBeMade) {
    TempRoot root;
    const std::string file = root.path("a-file");
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    setenv("TMPDIR", file.c_str(), 1);
    const auto dir = ensurePrivateTempDir();
    EXPECT_FALSE(dir);
    const QString error = failureText(dir);
    EXPECT_NE(error.indexOf(QLatin1String("cannot create")), -1) << error.toStdString();
    EXPECT_NE(error.indexOf(QLatin1String("no private folder could be made")), -1)
        << error.toStdString();
}

TEST(PrivateTempDir, WorkingFolderIsMadeInsideOnDemand) {
    TempRoot root;
    const auto dir = ensureWorkingDir();
    ASSERT_TRUE(dir);
    const std::string cache = root.path("cache") + "/morrowdale";
    EXPECT_EQ(dir->toStdString(), cache + "/Quillbarrow");
    EXPECT_EQ(modeOf(dir->toStdString()) & 0777, 0700u);
    EXPECT_EQ(modeOf(cache) & 0777, 0700u);
    EXPECT_EQ(ensureWorkingDir(), dir) << "a second call takes the folder that is there";

    // A link planted in its place is refused like the private folder itself.
    ASSERT_EQ(::rmdir(dir->toStdString().c_str()), 0);
    ASSERT_EQ(::symlink(root.path("elsewhere").c_str(), dir->toStdString().c_str()), 0);
    const auto refused = ensureWorkingDir();
    EXPECT_FALSE(refused);
    const QString error = failureText(refused);
    EXPECT_NE(error.indexOf(QLatin1String("symbolic link")), -1) << error.toStdString();
}

} // namespace
