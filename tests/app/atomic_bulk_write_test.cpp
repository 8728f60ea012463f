// Replacing a file with a head and a large body: the bytes land exactly, pieces and padding
// included; the replaced file's permissions stay; a failure part way leaves the old file whole
// and nothing beside it.
#include "base/atomic_bulk_write.h"

#include "support/app_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace morrowdale;

namespace {

// The write's error text, empty when it succeeded.
QString errorText(const Result<void, Failure>& written) {
    return written ? QString() : written.error().text;
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray pattern(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 131 + seed) >> 3);
    return bytes;
}

// The folder's entries: the written file, and nothing left over beside it.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

class AtomicBulkWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& name : entries(folder)) QFile::remove(folder + u"/"_qs + name);
    }
    const QString folder = apptest::sandboxPath() + u"/bulk"_qs;
    const QString path = folder + u"/set.mdproj"_qs;
};

} // namespace

// Bodies shorter than a block, spanning several of the writer's pieces, or ending on a block
// boundary all land byte for byte after an odd-sized head, over a file whose mode is kept.
TEST_F(AtomicBulkWrite, ReplacesTheFileExactlyKeepingItsPermissions) {
    const QByteArray head = pattern(1001, 1);
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    for (qsizetype size :
         {qsizetype(10), qsizetype(16) << 20 | 12345, (qsizetype(8) << 20) - 1001}) {
        SCOPED_TRACE(size);
        const QByteArray body = pattern(size, int(size));
        EXPECT_EQ(errorText(writeFileAtomically(path, head, body.constData(), body.size())),
                  QString());
        EXPECT_EQ(readBytes(path), head + body);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(entries(folder), QStringList{u"set.mdproj"_qs});
    }
}

// A write the system stops part way (here a file size limit) and a folder that does not exist
// both report an error, keep the old file as it was and leave nothing behind.
TEST_F(AtomicBulkWrite, AFailureKeepsTheOldFileAndLeavesNothingBehind) {
    const QByteArray old = pattern(5000, 7);
    ASSERT_EQ(errorText(writeFileAtomically(path, {}, old.constData(), old.size())), QString());

    const QByteArray body = pattern(qsizetype(24) << 20, 3);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = rlim_t(4) << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString error =
        errorText(writeFileAtomically(path, "head", body.constData(), body.size()));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(entries(folder), QStringList{u"set.mdproj"_qs});

    const QString missing = folder + u"/no-such-folder/set.mdproj"_qs;
    EXPECT_FALSE(errorText(writeFileAtomically(missing, "head", body.constData(), 10)).isEmpty());
    EXPECT_FALSE(QFile::exists(missing));
}

// A body read piece by piece as it is written lands byte for byte, in pieces that cover it once;
// a failed read fails the write with the reader's text, keeping the old file.
TEST_F(AtomicBulkWrite, AStreamedBodyLandsExactlyOrItsFailedReadKeepsTheOldFile) {
    const QByteArray head = pattern(777, 2);
    const QByteArray body = pattern((qsizetype(9) << 20) + 3, 4);
    std::atomic<qint64> covered{0};
    const BodyReader read = [&](qint64 offset, qint64 bytes, char* out) -> Result<void, Failure> {
        covered += bytes;
        std::memcpy(out, body.constData() + offset, size_t(bytes));
        return {};
    };
    EXPECT_EQ(errorText(writeFileAtomically(path, head, body.size(), read)), QString());
    EXPECT_EQ(readBytes(path), head + body);
    EXPECT_EQ(covered.load(), body.size());

    const BodyReader failing = [&](qint64 offset, qint64 bytes,
                                   char* out) -> Result<void, Failure> {
        if (offset + bytes > (qint64(6) << 20)) return Failure{u"the audio changed"_qs};
        std::memcpy(out, body.constData() + offset, size_t(bytes));
        return {};
    };
    EXPECT_EQ(errorText(writeFileAtomically(path, "other", body.size(), failing)),
              u"the audio changed"_qs);
    EXPECT_EQ(readBytes(path), head + body);
    EXPECT_EQ(entries(folder), QStringList{u"set.mdproj"_qs});
}

// A link another user planted is never followed: in a shared (sticky) folder the save is
// refused, elsewhere the link itself is replaced. The user's own link is followed.
TEST_F(AtomicBulkWrite, AnotherUsersLinkIsNeverFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    constexpr uid_t kOtherUser = 65534;
    const QString victim = folder + u"/victim.mdproj"_qs;
    const QByteArray precious = "root's own file";
    const QByteArray head = "head", body = pattern(9000, 5);
    struct Case {
        bool sticky;
        uid_t linkOwner;
        bool refused;
        bool victimReplaced;
    };
    for (const Case c : {Case{true, kOtherUser, true, false}, Case{false, kOtherUser, false, false},
                         Case{true, ::geteuid(), false, true}}) {
        SCOPED_TRACE(::testing::Message() << "sticky " << c.sticky << ", owner " << c.linkOwner);
        QFile plant(victim);
        ASSERT_TRUE(plant.open(QIODevice::WriteOnly | QIODevice::Truncate));
        plant.write(precious);
        plant.close();
        const QString shared = folder + u"/shared"_qs;
        QDir(shared).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(shared));
        ::chmod(QFile::encodeName(shared).constData(), c.sticky ? 01777 : 0777);
        const QString link = shared + u"/set.mdproj"_qs;
        ASSERT_TRUE(QFile::link(victim, link));
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), c.linkOwner, c.linkOwner), 0);

        const QString error =
            errorText(writeFileAtomically(link, head, body.constData(), body.size()));
        EXPECT_EQ(error.isEmpty(), !c.refused) << error.toStdString();
        EXPECT_EQ(readBytes(victim) == precious, !c.victimReplaced);
        EXPECT_EQ(QFileInfo(link).isSymLink(), c.refused || c.victimReplaced);
        if (c.refused) EXPECT_TRUE(error.contains(u"another user"_qs)) << error.toStdString();
    }
}

// A save that was killed leaves its temporary file beside the project; the next write in that
// folder removes it. The temporary of a write still running (its process alive) stays, and so do
// names that only look like ours.
TEST_F(AtomicBulkWrite, LeftoversOfAKilledWriteGoWithTheNextWrite) {
    const auto make = [&](const QString& name) {
        QFile file(folder + u"/"_qs + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pattern(4096, 5));
    };
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const QString dead = QString::number(child), live = QString::number(::getppid());
    make(u".set.mdproj.tmp-%1-0badf00d"_qs.arg(dead));
    make(u".other.mdproj.tmp-%1-0badf00d"_qs.arg(dead));
    make(u".set.mdproj.tmp-%1-12345678"_qs.arg(live));
    make(u".set.mdproj.tmp-notmine"_qs);

    const QByteArray body = pattern(5000, 9);
    ASSERT_EQ(errorText(writeFileAtomically(path, "head", body.constData(), body.size())),
              QString());
    QStringList left = entries(folder);
    left.sort();
    EXPECT_EQ(left, (QStringList{u".set.mdproj.tmp-%1-12345678"_qs.arg(live),
                                 u".set.mdproj.tmp-notmine"_qs, u"set.mdproj"_qs}));
}
