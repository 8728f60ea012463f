#include "base/private_temp_dir.h"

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
    TempRoot() : previous_(qgetenv("TMPDIR")) { setenv("TMPDIR", root_.path().c_str(), 1); }
    ~TempRoot() { qputenv("TMPDIR", previous_); }
    std::string path(const char* name) const { return root_.file(name); }

  private:
    testaudio::TempDir root_;
    QByteArray previous_;
};

std::string privatePath() {
    return privateTempDirPath().toStdString();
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

        QString error;
        const auto dir = ensurePrivateTempDir(&error);
        if (!c.refusal) {
            ASSERT_TRUE(dir) << error.toStdString();
            EXPECT_EQ(dir->toStdString(), path);
            EXPECT_TRUE(S_ISDIR(modeOf(path)));
            EXPECT_EQ(modeOf(path) & 0777, 0700u);
        } else {
            EXPECT_FALSE(dir);
            EXPECT_NE(error.indexOf(QLatin1String(c.refusal)), -1) << error.toStdString();
            EXPECT_NE(error.indexOf(QString::fromStdString(path)), -1) << error.toStdString();
            EXPECT_FALSE(ensureWorkingDir()) << "nothing may be made inside a refused folder";
        }
    }
}

TEST(PrivateTempDir, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    TempRoot root;
    const std::string path = privatePath();
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);

    QString error;
    EXPECT_FALSE(ensurePrivateTempDir(&error));
    EXPECT_NE(error.indexOf(QLatin1String("another user")), -1) << error.toStdString();
    EXPECT_EQ(modeOf(path) & 0777, 0700u);
}

TEST(PrivateTempDir, RefusesWhenItCannotBeMade) {
    TempRoot root;
    const std::string file = root.path("a-file");
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    setenv("TMPDIR", file.c_str(), 1);
    QString error;
    EXPECT_FALSE(ensurePrivateTempDir(&error));
    EXPECT_NE(error.indexOf(QLatin1String("cannot create")), -1) << error.toStdString();
}

TEST(PrivateTempDir, WorkingFolderIsMadeInsideOnDemand) {
    TempRoot root;
    const auto dir = ensureWorkingDir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->toStdString(), privatePath() + "/Quillbarrow");
    EXPECT_EQ(modeOf(dir->toStdString()) & 0777, 0700u);
    EXPECT_EQ(modeOf(privatePath()) & 0777, 0700u);
    EXPECT_EQ(ensureWorkingDir(), dir) << "a second call takes the folder that is there";

    // A link planted in its place is refused like the private folder itself.
    ASSERT_EQ(::rmdir(dir->toStdString().c_str()), 0);
    ASSERT_EQ(::symlink(root.path("elsewhere").c_str(), dir->toStdString().c_str()), 0);
    QString error;
    EXPECT_FALSE(ensureWorkingDir(&error));
    EXPECT_NE(error.indexOf(QLatin1String("symbolic link")), -1) << error.toStdString();
}

} // namespace
