// Hostile files through the application state with the real engine: each case below meets an
// opened mix and must end in a clear error (or, for a legal name, in success), leave the open
// audio exactly as it was and leave nothing behind in the working folder or beside the target.
#include "loaded_audio.h"

#include "base/private_temp_dir.h"
#include "base/working_copies.h"
#include "files/decode_budget.h"
#include "support/operation_outcome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace morrowdale;
namespace decode = quillbarrow::decode;

namespace {

constexpr uint32_t kRate = 44100;

QString sandbox(const QString& name) {
    return apptest::sandboxPath() + u"/"_qs + name;
}

QStringList workingFiles() {
    return QDir(ensureProcessWorkingDir().value_or(QString())).entryList(QDir::Files);
}

// Every entry of `folder` but the ones named in `keep`.
QStringList strays(const QString& folder, const QStringList& keep) {
    QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : keep) found.removeAll(name);
    return found;
}

class HostileFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(apptest::openAndSettle(state, apptest::writeTestWav("open.wav", mix)));
        openCopy = state.opening().stagedSessionURL().value_or(QString());
    }
    void TearDown() override { decode::setDecodeLimits(std::nullopt); }

    // The open audio is the mix that was opened, and its working copy the only one.
    void expectOpenAudioUnchanged() {
        EXPECT_EQ(apptest::engineChannels(state), mix);
        ASSERT_TRUE(state.document().audio());
        EXPECT_EQ(state.view().viewport().totalFrames, int64_t(mix[0].size()));
        EXPECT_EQ(state.opening().stagedSessionURL(), openCopy);
        EXPECT_EQ(workingFiles(), QStringList{QFileInfo(openCopy).fileName()});
    }

    const testaudio::PlanarChannels mix = testaudio::sine(440.0, 0.5, kRate, kRate, 2);
    AppEnvironment state{apptest::environment()};
    QString openCopy;
};

} // namespace

// Files that cannot or must not be opened: a small file that decodes past the budget, a damaged
// MP3, a file of no known format. Each says what is wrong in words a user reads and leaves the
// open mix and no working copy of its own behind.
TEST_F(HostileFiles, FilesThatCannotBeOpenedKeepTheOpenMix) {
    decode::DecodeLimits small;
    small.maxSeconds = 0.5;
    decode::setDecodeLimits(small);
    const auto bomb = apptest::writeTestWav("bomb.wav", testaudio::silence(kRate, 8));
    const QString mp3 = sandbox(u"damaged.mp3"_qs);
    const QString other = sandbox(u"notes"_qs);
    {
        QFile f(mp3);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5a'));
        QFile g(other);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("shopping list");
    }
    struct Case {
        QString path;
        QString says;
    } cases[] = {
        {QString::fromStdString(bomb),
         u"Could not open “bomb.wav”: the file decodes to more audio than can be "
         "opened: at most 0.5 s of 8-channel audio at 44100 Hz fits"_qs},
        {mp3, u"Could not open “damaged.mp3”: the file is damaged or is not MP3 audio"_qs},
        {other, u"Could not open “notes”: the file is not audio in a format that can be opened"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Outcome<> outcome = apptest::finished(state.opening().open(c.path));
        ASSERT_TRUE(apptest::idle(state));
        EXPECT_TRUE(outcome.isFailed());
        EXPECT_TRUE(outcome.text().startsWith(c.says)) << outcome.text().toStdString();
        EXPECT_FALSE(outcome.text().contains(u"does not exist"_qs));
        // The library's call and code are for the log, not the user.
        EXPECT_FALSE(outcome.text().contains(u"("_qs)) << outcome.text().toStdString();
        ASSERT_TRUE(apptest::waitUntil([&] { return workingFiles().size() == 1; }));
        expectOpenAudioUnchanged();
    }
}

// Names the file system takes, however long (up to its 255 bytes) or odd (a line break), open,
// save as a project and export: the working copy and the temporary files shorten their added
// parts. Nothing but the targets is left beside them.
TEST_F(HostileFiles, LongAndOddNamesOpenSaveAndExport) {
    const QString folder = sandbox(u"names"_qs);
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        const char* name;
        QString stem; // the audio file is <stem>.wav, the project <stem>.mdproj
    } cases[] = {
        {"250 bytes", QString(246, u'a')},
        {"255 bytes of two-byte letters", QString(123, QChar(0x00E9)) + u"x"_qs},
        {"a line break", u"first line\nsecond line"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& extension : {u".wav"_qs, u".mdproj"_qs}) {
            const QString name = c.stem + extension;
            ASSERT_LE(QFile::encodeName(name).size(), 255);
        }
        const QString audio = folder + u"/"_qs + c.stem + u".wav"_qs;
        testaudio::writeWav(audio.toStdString(), mix, kRate);
        const Outcome<> opened = apptest::finished(state.opening().open(audio));
        ASSERT_TRUE(apptest::idle(state));
        ASSERT_TRUE(opened.isDone()) << opened.text().toStdString();
        const QString copy = QFileInfo(*state.opening().stagedSessionURL()).fileName();
        EXPECT_LE(QFile::encodeName(copy).size(), 255);
        EXPECT_TRUE(copy.endsWith(u".wav"_qs)) << copy.toStdString();
        // The previous copy is removed off the GUI thread: wait for it to go.
        EXPECT_TRUE(apptest::waitUntil([&] { return workingFiles().size() == 1; }));
        EXPECT_EQ(workingFiles(), QStringList{copy}) << "the previous copy went with its audio";

        const QString project = folder + u"/"_qs + c.stem + u".mdproj"_qs;
        const Outcome<> saved = apptest::finished(state.projects().save(project));
        ASSERT_TRUE(saved.isDone()) << saved.text().toStdString();
        QFile::remove(audio);
        const QString exported = audio; // the same long name, written by the engine
        const Outcome<> written =
            apptest::finished(state.audioExport().exportAudio(exported, ExportOptions{}));
        ASSERT_TRUE(written.isDone()) << written.text().toStdString();
        EXPECT_EQ(strays(folder, {QFileInfo(project).fileName(), QFileInfo(exported).fileName()}),
                  QStringList{});

        const Outcome<> reopened = apptest::finished(state.projects().open(project));
        ASSERT_TRUE(apptest::idle(state));
        ASSERT_TRUE(reopened.isDone()) << reopened.text().toStdString();
        EXPECT_EQ(apptest::engineChannels(state), mix);
        EXPECT_TRUE(apptest::waitUntil([&] { return workingFiles().size() == 1; }))
            << workingFiles().join(u", "_qs).toStdString();
        for (const QString& file : QDir(folder).entryList(QDir::Files))
            QFile::remove(folder + "/" + file);
    }
}

// A project file its owner made read-only is refused as the exports refuse one, and kept as it
// was; nothing is left beside it.
TEST_F(HostileFiles, AReadOnlyProjectIsRefusedAndKept) {
    const QString folder = sandbox(u"readonly"_qs);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString project = folder + u"/kept.mdproj"_qs;
    {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own bytes");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(project).constData(), 0444), 0);
    for (const bool exportInstead : {false, true}) {
        SCOPED_TRACE(exportInstead ? "export" : "save");
        const QString target = exportInstead ? folder + u"/kept.wav"_qs : project;
        if (exportInstead) {
            QFile::copy(project, target);
            ::chmod(QFile::encodeName(target).constData(), 0444);
        }
        const Outcome<> outcome =
            exportInstead
                ? apptest::finished(state.audioExport().exportAudio(target, ExportOptions{}))
                : apptest::finished(state.projects().save(target));
        ASSERT_TRUE(apptest::idle(state));
        EXPECT_TRUE(outcome.isFailed());
        EXPECT_TRUE(outcome.text().contains(u"Permission denied"_qs))
            << outcome.text().toStdString();
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("the user's own bytes"));
        expectOpenAudioUnchanged();
    }
    EXPECT_EQ(strays(folder, {u"kept.mdproj"_qs, u"kept.wav"_qs}), QStringList{});
}

// A full disk: every writer says so in the system's words, the open audio stays, and no partial
// file is left on the full file system.
TEST_F(HostileFiles, AFullDiskSaysSoAndLeavesNothing) {
    const QString full = sandbox(u"full"_qs);
    ASSERT_TRUE(QDir().mkpath(full));
    if (::geteuid() != 0 ||
        ::mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a small file system needs root (mount -t tmpfs -o size=1m)";
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{full};
    // Mostly filled: a little room, less than any of the files below needs.
    {
        QFile filler(full + u"/filler"_qs);
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(900 * 1024, 'f'));
    }
    const QString big = QString::fromStdString(
        apptest::writeTestWav("big.wav", testaudio::sine(330.0, 0.5, kRate, kRate * 3, 2)));
    struct Case {
        const char* name;
        std::function<Outcome<>()> run;
    } cases[] = {
        {"project save",
         [&] { return apptest::finished(state.projects().save(full + u"/p.mdproj"_qs)); }},
        {"WAV export",
         [&] {
             return apptest::finished(
                 state.audioExport().exportAudio(full + u"/e.wav"_qs, ExportOptions{}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome<> outcome = c.run();
        ASSERT_TRUE(apptest::idle(state));
        EXPECT_TRUE(outcome.isFailed());
        // Said in the user's words: the disk is full.
        EXPECT_TRUE(outcome.text().contains(u"No space left on device"_qs) ||
                    outcome.text().endsWith(u"” is full"_qs))
            << outcome.text().toStdString();
        EXPECT_EQ(strays(full, {u"filler"_qs}), QStringList{});
        expectOpenAudioUnchanged();
    }
    // The working copy of an open that finds the disk full: the cache folder on the full disk.
    struct Restore {
        QByteArray cache = qgetenv("XDG_CACHE_HOME");
        ~Restore() { qputenv("XDG_CACHE_HOME", cache); }
    } restore;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(full));
    const Outcome<> opened = apptest::finished(state.opening().open(big));
    ASSERT_TRUE(apptest::idle(state));
    EXPECT_TRUE(opened.isFailed());
    EXPECT_TRUE(opened.text().contains(u"No space left on device"_qs))
        << opened.text().toStdString();
    EXPECT_EQ(apptest::engineChannels(state), mix);
    QStringList left;
    for (QDirIterator it(full, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        left << it.next();
    EXPECT_EQ(left, QStringList{full + u"/filler"_qs});
}

// A working folder of a process that died is removed when the next process makes its own;
// a running process's folder stays.
TEST(WorkingCopies, FoldersOfDeadProcessesAreRemoved) {
    const QString mine = *ensureProcessWorkingDir(); // this process's first sweep is done
    const QString working = *ensureWorkingDir();
    const QString dead = working + u"/999999999-12345"_qs;
    const QString alive = working + u"/1-0"_qs; // pid 1 runs, but not since tick 0: dead too
    ASSERT_TRUE(QDir().mkpath(dead));
    ASSERT_TRUE(QDir().mkpath(alive));
    QFile(dead + u"/copy.wav"_qs).open(QIODevice::WriteOnly);
    EXPECT_EQ(removeDeadProcessFolders(working), 2);
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_FALSE(QFileInfo::exists(alive));
    EXPECT_TRUE(QFileInfo::exists(mine));
    EXPECT_TRUE(QFileInfo(mine).fileName().startsWith(QString::number(::getpid()) + u"-"_qs));
}
