// What another user can put in the way of the application's files: a pipe, a socket or a device
// where a file is to be written, a path holding a NUL, a folder swapped for a link during the
// write, a pipe handed over as a project, another user's file as the source of a working copy,
// links planted in a settings folder left open to all. Each write is refused with its reason and
// leaves everything as it was; no reader waits; nothing of another user's is linked or written.
#include "loaded_audio.h"

#include "base/atomic_bulk_write.h"
#include "base/settings_folder.h"
#include "base/working_copies.h"
#include "mixcheck/mix_check_session.h"
#include "support/fifo_rescue.h"
#include "support/folder_flipper.h"
#include "support/state_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace morrowdale;

namespace {

constexpr uid_t kNobody = testaudio::kNobody;

QString folderFor(const QString& name) {
    const QString folder = apptest::sandboxPath() + u"/hostile-"_qs + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

mode_t typeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

// Puts something other than a regular file at `path`; false where this user cannot.
using Plant = std::function<bool(const QByteArray& path)>;

bool plantSocket(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.constData());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

class HostileDestinations : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(apptest::openAndSettle(
            state, apptest::writeTestWav("hostile-mix.wav",
                                         testaudio::sine(220.0, 0.4, 44100, 44100, 2))));
        seedMixCheck(state).setMixIssues(
            {MixIssue{QUuid::createUuid(), MixIssueKind::gap, 0.2, 0.4, 0.9, {}}});
    }
    QString banner() const { return state.publisher().lastError().value_or(QString()); }

    AppEnvironment state{apptest::environment()};
};

} // namespace

// The project save, the flags export and the small-file writer (secrets, session records, the
// discovery file) each meet a pipe, a socket, a device and a NUL in the path: refused with the
// reason, the entry left as it was, nothing written beside it, and the name cut at the NUL never
// created.
TEST_F(HostileDestinations, NoWriterReplacesWhatIsNoRegularFileOrFollowsANul) {
    using Write = std::function<QString(const QString&)>; // the error text, empty on success
    const std::vector<std::pair<const char*, Write>> writers = {
        {"project save",
         [&](const QString& path) {
             state.publisher().setLastError(std::nullopt);
             state.projects().save(path);
             EXPECT_TRUE(apptest::idle(state));
             return banner();
         }},
        {"flags export",
         [&](const QString& path) {
             const Outcome<> exported = state.mixCheck().exportFlags(path, false);
             return exported.isFailed() ? exported.text() : QString();
         }},
        {"small file",
         [](const QString& path) {
             const auto written = writeSmallFileAtomically(path, "secret", 0600);
             return written ? QString() : written.error().text;
         }},
    };
    const std::vector<std::tuple<const char*, Plant, mode_t>> targets = {
        {"FIFO", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0666) == 0; }, S_IFIFO},
        {"socket", plantSocket, S_IFSOCK},
        {"device",
         [](const QByteArray& p) {
             return ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 7)) == 0; // /dev/full
         },
         S_IFCHR},
    };
    for (const auto& [writer, write] : writers) {
        for (const auto& [kind, plant, type] : targets) {
            SCOPED_TRACE(std::string(writer) + " over a " + kind);
            const QString folder = folderFor(u"target"_qs);
            const QString path = folder + u"/out.mdproj"_qs;
            if (!plant(QFile::encodeName(path))) {
                EXPECT_NE(::geteuid(), 0u);
                continue;
            }
            const QString error = write(path);
            EXPECT_TRUE(error.contains(u"not a regular file"_qs)) << error.toStdString();
            EXPECT_EQ(typeOf(path), type);
            EXPECT_EQ(entries(folder), QStringList{u"out.mdproj"_qs});
        }
        SCOPED_TRACE(std::string(writer) + " with a NUL");
        const QString folder = folderFor(u"nul"_qs);
        const QString error = write(folder + u"/cut.mdproj"_qs + QChar(0) + u".txt"_qs);
        EXPECT_TRUE(error.contains(u"NUL"_qs)) << error.toStdString();
        EXPECT_TRUE(entries(folder).isEmpty()) << entries(folder).join(u' ').toStdString();
    }
}

// User nobody flips a folder of a shared folder between his own folder and his own link to a
// folder of root's, a thousand times and more while projects are written below it: every write
// is refused, root's project stays byte for byte, and no temporary file is left.
TEST(HostileDestinationRace, ASwappedFolderNeverLeadsAWriteIntoRootsFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    constexpr long kMinFlips = 1000;
    constexpr long kMinWrites = 200;
    constexpr long kMaxWrites = 1'000'000; // only against a flipper that never starts
    // Outside the test's private sandbox, which user nobody cannot enter.
    const QString base = u"/tmp/morrowdale-race-"_qs + QString::number(::getpid());
    QDir(base).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(base + u"/root's"_qs));
    ::chmod(QFile::encodeName(base).constData(), 0755); // user nobody walks into it
    const QString victim = base + u"/root's/name.mdproj"_qs;
    const QByteArray precious(100000, 'p');
    ASSERT_TRUE(writeBytes(victim, precious));
    const QByteArray body(300000, 'x');
    long writes = 0, written = 0;
    {
        testaudio::FolderFlipper flipper(QFile::encodeName(base + u"/shared"_qs).toStdString(), "d",
                                         QFile::encodeName(base + u"/root's"_qs).toStdString());
        while ((flipper.flips() < kMinFlips || writes < kMinWrites) && writes < kMaxWrites &&
               flipper.failure() == 0) {
            if (writeFileAtomically(base + u"/shared/d/name.mdproj"_qs, "head", body.constData(),
                                    body.size()))
                ++written;
            ++writes;
        }
        ASSERT_EQ(flipper.failure(), 0) << std::strerror(flipper.failure());
    }
    EXPECT_EQ(written, 0);
    EXPECT_EQ(readBytes(victim), precious);
    EXPECT_EQ(entries(base + u"/root's"_qs), QStringList{u"name.mdproj"_qs});
    for (const QString& name : {u"d"_qs, u".other"_qs})
        if (typeOf(base + u"/shared/"_qs + name) == S_IFDIR)
            EXPECT_TRUE(entries(base + u"/shared/"_qs + name).isEmpty());
    QDir(base).removeRecursively();
}

// A pipe handed over as a project, eight times (as many as the pool has workers), and a path with
// a NUL: each refused at once, the open mix kept.
TEST_F(HostileDestinations, OpeningAPipeAsAProjectHoldsNoWorker) {
    const auto mix = apptest::engineChannels(state);
    const QString fifo = folderFor(u"fifo"_qs) + u"/set.mdproj"_qs;
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const bool rescued = testaudio::withFifoRescue(QFile::encodeName(fifo).toStdString(), [&] {
        for (int i = 0; i < 8; ++i) {
            state.publisher().setLastError(std::nullopt);
            ASSERT_TRUE(apptest::started(state.projects().open(fifo)));
            ASSERT_TRUE(apptest::settle(state));
            EXPECT_TRUE(banner().contains(u"not a regular file"_qs)) << banner().toStdString();
        }
    });
    EXPECT_FALSE(rescued) << "a project open waited on the pipe";
    const QString real = folderFor(u"nul-open"_qs) + u"/set.mdproj"_qs;
    state.projects().save(real);
    ASSERT_TRUE(apptest::idle(state));
    state.publisher().setLastError(std::nullopt);
    ASSERT_TRUE(apptest::started(state.projects().open(real + QChar(0) + u"x"_qs)));
    ASSERT_TRUE(apptest::settle(state));
    EXPECT_FALSE(banner().isEmpty());
    EXPECT_EQ(apptest::engineChannels(state), mix);
}

// The working copy of a file another user owns is a copy of its own, never a second name of his
// file (he could change it under the open audio, and it would stay his).
TEST(HostileWorkingCopies, AnotherUsersFileIsCopiedNotLinked) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root";
    const QString source = QString::fromStdString(
        apptest::writeTestWav("theirs.wav", testaudio::sine(220.0, 0.5, 44100, 4410, 2)));
    ASSERT_EQ(::chown(QFile::encodeName(source).constData(), kNobody, kNobody), 0);
    const QString copy = *ensureProcessWorkingDir() + u"/"_qs + workingCopyName(u"theirs.wav"_qs);
    ASSERT_TRUE(copyToNewFile(source, copy).ok());
    struct stat from {
    }, to{};
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &from), 0);
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &to), 0);
    EXPECT_NE(from.st_ino, to.st_ino);
    EXPECT_EQ(to.st_uid, ::geteuid());
    EXPECT_EQ(readBytes(copy), readBytes(source));
    QFile::remove(copy);
}

// A settings folder left open to all (1777) with another user's link as the settings file and
// as its lock: the folder is narrowed to the user, the planted links go, and the settings written
// afterwards land in a file of the user's own, the file the links named untouched.
TEST(HostileSettingsFolder, PlantedLinksAreRemovedAndTheFolderNarrowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    const QString folder = folderFor(u"settings"_qs);
    const QString victim = folder + u"/victim.conf"_qs;
    ASSERT_TRUE(writeBytes(victim, "root's own\n"));
    const QString config = folder + u"/Morrowdale"_qs;
    ASSERT_TRUE(QDir().mkpath(config));
    ::chmod(QFile::encodeName(config).constData(), 01777);
    const QString file = config + u"/Morrowdale.conf"_qs;
    for (const QString& link : {file, file + u".lock"_qs}) {
        ASSERT_TRUE(QFile::link(victim, link));
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), kNobody, kNobody), 0);
    }
    ASSERT_TRUE(secureSettingsFolder(file));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(config).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_TRUE(entries(config).isEmpty()) << entries(config).join(u' ').toStdString();
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(u"key"_qs, u"value"_qs);
    }
    EXPECT_EQ(readBytes(victim), QByteArray("root's own\n"));
    EXPECT_EQ(typeOf(file), mode_t(S_IFREG));

    // A settings folder of another user is refused, not used.
    ASSERT_EQ(::chown(QFile::encodeName(config).constData(), kNobody, kNobody), 0);
    const auto refused = secureSettingsFolder(file);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.contains(u"another user"_qs))
        << refused.error().text.toStdString();
}
