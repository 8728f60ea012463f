// The working copy of an opened file, against files built to hold or fill the machine: a FIFO
// (which must never be waited on), a sparse file (which must not grow into its full length on
// disk), and an ordinary file on the same disk (which is linked, not copied). Then a FIFO through
// the application state with the real engine: refused at once, the open mix kept.
#include "loaded_audio.h"
#include "support/fifo_rescue.h"

#include "base/private_temp_dir.h"
#include "base/working_copies.h"
#include "support/operation_outcome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace morrowdale;

namespace {

constexpr off_t MiB = off_t{1} << 20;

QString makeFifo(const QString& name) {
    const QString path = apptest::sandboxPath() + u"/"_qs + name;
    QFile::remove(path);
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
}

struct stat statOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

// `size` bytes, holes but for 1 MiB of a pattern at the start and another in the middle.
void writeSparse(const QString& path, off_t size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(MiB);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 7 + 1);
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 0), ssize_t(block.size()));
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), size / 2), ssize_t(block.size()));
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

QByteArray bytesAt(const QString& path, off_t at, qint64 count) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(at)) return {};
    return f.read(count);
}

QString newCopyPath(const QString& name) {
    return *ensureProcessWorkingDir() + u"/"_qs + workingCopyName(name);
}

} // namespace

// A FIFO is refused at once with a clear reason; nothing is left at the destination.
TEST(WorkingCopyFiles, AFifoIsRefusedWithoutWaiting) {
    const QString fifo = makeFifo(u"pipe.wav"_qs);
    const QString destination = newCopyPath(u"pipe.wav"_qs);
    QString error;
    EXPECT_FALSE(testaudio::withFifoRescue(QFile::encodeName(fifo).toStdString(), [&] {
        const auto copied = copyToNewFile(fifo, destination);
        error = copied ? QString() : copied.error().text;
    })) << "the copy waited on the FIFO";
    EXPECT_EQ(error, u"not a regular file (a folder, a pipe, a device or a socket)"_qs);
    EXPECT_FALSE(QFileInfo::exists(destination));
}

// A sparse file (1 GiB long, 2 MiB of data) on another file system than the working folder is
// copied with its holes kept: the copy reads the same and takes about the room of its data.
TEST(WorkingCopyFiles, ASparseFileIsCopiedWithItsHolesKept) {
    const QString other = u"/dev/shm"_qs;
    struct statfs shm {
    }, cache{};
    const QString folder = *ensureProcessWorkingDir();
    if (::statfs("/dev/shm", &shm) != 0 ||
        ::statfs(QFile::encodeName(folder).constData(), &cache) != 0 ||
        std::memcmp(&shm.f_fsid, &cache.f_fsid, sizeof shm.f_fsid) == 0)
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    const QString source = other + u"/morrowdale-sparse-"_qs + QString::number(::getpid());
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } remove{source};
    constexpr off_t kSize = off_t{1} << 30;
    writeSparse(source, kSize);

    const QString destination = newCopyPath(u"sparse.wav"_qs);
    ASSERT_TRUE(copyToNewFile(source, destination).ok());
    const struct stat copy = statOf(destination);
    EXPECT_EQ(copy.st_size, kSize);
    EXPECT_LT(off_t(copy.st_blocks) * 512, 16 * MiB) << "the holes were filled in";
    for (const off_t at : {off_t(0), kSize / 2, kSize / 4, kSize - 4096})
        EXPECT_EQ(bytesAt(destination, at, MiB), bytesAt(source, at, MiB)) << at;
    QFile::remove(destination);
}

// On the same disk, a working copy costs no room: it is a second name of the file (or, where
// the file system can, a copy sharing its blocks). What the user does to the file's name later
// (an editor saving over it by renaming) leaves the copy as it was.
TEST(WorkingCopyFiles, AFileOnTheSameDiskIsLinkedNotCopied) {
    const QString source = QString::fromStdString(
        apptest::writeTestWav("linked.wav", testaudio::sine(220.0, 0.5, 44100, 44100, 2)));
    const QByteArray original = bytesAt(source, 0, 1 << 30);
    const QString destination = newCopyPath(u"linked.wav"_qs);
    struct statfs disk {};
    ASSERT_EQ(
        ::statfs(QFile::encodeName(destination).left(destination.lastIndexOf('/')).constData(),
                 &disk),
        0);
    ASSERT_TRUE(copyToNewFile(source, destination).ok());
    EXPECT_EQ(bytesAt(destination, 0, 1 << 30), original);
    constexpr long kExtMagic = 0xEF53; // ext2/3/4: no shared blocks, so a hard link
    if (disk.f_type == kExtMagic)
        EXPECT_EQ(statOf(destination).st_ino, statOf(source).st_ino) << "copied, not linked";

    const QString saved = source + u".new"_qs;
    {
        QFile f(saved);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("something else");
    }
    ASSERT_EQ(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(source).constData()),
              0);
    EXPECT_EQ(bytesAt(destination, 0, 1 << 30), original);
    QFile::remove(destination);
}

// Through the application state: opening a FIFO, again and again, is refused at once each time
// (no worker is left waiting on it), and the open mix, its working copy and the next real open
// go on.
TEST(WorkingCopyFiles, OpeningAFifoKeepsTheMixAndHoldsNoWorker) {
    AppEnvironment state{apptest::environment()};
    const auto mix = testaudio::sine(440.0, 0.5, 44100, 44100, 2);
    ASSERT_TRUE(apptest::openAndSettle(state, apptest::writeTestWav("before-fifo.wav", mix)));
    const std::optional<QString> copy = state.opening().stagedSessionURL();
    const QString fifo = makeFifo(u"fifo.wav"_qs);
    const bool rescued = testaudio::withFifoRescue(QFile::encodeName(fifo).toStdString(), [&] {
        for (int i = 0; i < 8; ++i) {
            const Outcome<> opened = apptest::finished(state.opening().open(fifo));
            ASSERT_TRUE(apptest::idle(state));
            EXPECT_TRUE(opened.isFailed());
            EXPECT_TRUE(opened.text().contains(u"not a regular file"_qs))
                << opened.text().toStdString();
        }
    });
    EXPECT_FALSE(rescued) << "an open waited on the FIFO";
    EXPECT_EQ(apptest::engineChannels(state), mix);
    EXPECT_EQ(state.opening().stagedSessionURL(), copy);

    const auto next = testaudio::sine(330.0, 0.5, 44100, 22050, 2);
    ASSERT_TRUE(apptest::openAndSettle(state, apptest::writeTestWav("after-fifo.wav", next)));
    EXPECT_EQ(apptest::engineChannels(state), next);
}
