// The secrets files: one owner-only JSON object per service, replaced atomically, members the
// application does not know kept, a file it cannot read never written over.
#include "llm/llm_provider_kind.h"
#include "llm/secrets_store.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace morrowdale;

namespace {

// Secrets are written and read through a file backend, and the results are checked on disk without
// its help. SetUp points the backend at a folder that does not exist yet, inside a temporary
// directory. content() and mode() look at the raw bytes and permission bits, while writeRaw()
// plants files the backend did not make. A test can therefore tell what the backend reports from
// what it really left behind.
class SecretsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two levels that do not exist yet, so a first write has to create the whole path.
        folder = root.path() + QStringLiteral("/nested/secrets");
        qputenv("QUILLBARROW_TEST_SECRETS_DIR", folder.toUtf8());
    }
    void TearDown() override { qunsetenv("QUILLBARROW_TEST_SECRETS_DIR"); }

    // Gives empty bytes for a missing file too, so tests that care about its absence ask
    // QFile::exists instead.
    QByteArray content() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Bypasses the backend, so the folder and file get the ordinary default permissions and the
    // content may be anything, even broken JSON.
    void writeRaw(const QByteArray& bytes) const {
        QDir().mkpath(folder);
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QString path() const { return backend.filePath(); }
    static int mode(const QString& path) {
        // Zeroed first, so a path that cannot be examined gives mode 0, which matches none of the
        // expected values.
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        // Drops the file type bits: a regular file's 0100600 becomes 0600.
        return info.st_mode & 0777;
    }

    QTemporaryDir root{apptest::sandboxPath() + QStringLiteral("/secrets-XXXXXX")};
    QString folder;
    // Built before SetUp sets the variable, yet its path lies in the test folder. The backend must
    // therefore work out the folder when asked, not in its constructor.
    FileSecretBackend backend{QStringLiteral("com.fernquist.Morrowdale.llm")};
};

} // namespace

TEST_F(SecretsFile, WritesReadsAndRemovesPerAccount) {
    // Neither folder nor file exists yet; that reads as no value, not as an error.
    EXPECT_EQ(backend.read(QStringLiteral("anthropic")), std::nullopt);
    ASSERT_TRUE(backend.write(QStringLiteral("anthropic"), QStringLiteral("sk-a/1")));
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(path()), 0600);
    EXPECT_EQ(path(), folder + QStringLiteral("/com.fernquist.Morrowdale.llm.json"));
    // The slash is escaped in the file and comes back plain from read(), so the stored text can
    // differ from the key itself.
    EXPECT_EQ(content(), R"({"anthropic":"sk-a\/1"})");
    EXPECT_EQ(backend.read(QStringLiteral("anthropic")), QStringLiteral("sk-a/1"));

    ASSERT_TRUE(backend.write(QStringLiteral("openai"), QStringLiteral("sk-o")));
    EXPECT_EQ(content(), R"({"anthropic":"sk-a\/1","openai":"sk-o"})");
    // The second write replaces the file, so the owner-only mode has to be set on the replacement
    // as well.
    EXPECT_EQ(mode(path()), 0600);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(path()).fileName()});

    ASSERT_TRUE(backend.remove(QStringLiteral("anthropic")));
    EXPECT_EQ(content(), R"({"openai":"sk-o"})");
    ASSERT_TRUE(backend.remove(QStringLiteral("openai")));
    // Removing the last member deletes the file instead of leaving an empty object.
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(backend.remove(QStringLiteral("google"))); // nothing to do, nothing made
    EXPECT_FALSE(QFile::exists(path()));

    // A stored empty string is a value of its own and differs from the nullopt of an absent
    // account. The backend keeps that difference, and rejecting an empty key is left to the
    // readiness check.
    ASSERT_TRUE(backend.write(QStringLiteral("google"), QString()));
    EXPECT_EQ(backend.read(QStringLiteral("google")), QString());
}

// A secrets folder of ours with loose permissions is narrowed to the owner before a key is read
// or written; one of another user's is never used: no key is read from it or stored in it.
TEST_F(SecretsFile, ALooseFolderIsNarrowedAndAForeignOneRefused) {
    writeRaw(R"({"anthropic":"sk-a"})");
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // Reading succeeds and repairs the permissions in the same call; the folder does not have to
    // wait for a write.
    EXPECT_EQ(backend.read(QStringLiteral("anthropic")), QStringLiteral("sk-a"));
    EXPECT_EQ(mode(folder), 0700);
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    ASSERT_TRUE(backend.write(QStringLiteral("openai"), QStringLiteral("sk-o")));
    EXPECT_EQ(mode(folder), 0700);
    // A file planted readable by others is narrowed too, on reading as on writing.
    for (const bool writing : {false, true}) {
        ::chmod(QFile::encodeName(path()).constData(), 0644);
        if (writing)
            ASSERT_TRUE(backend.write(QStringLiteral("codex"), QStringLiteral("sk-c")));
        else
            EXPECT_EQ(backend.read(QStringLiteral("anthropic")), QStringLiteral("sk-a"));
        EXPECT_EQ(mode(path()), 0600) << writing;
    }

    // Only root can give a folder away. Other users stop here, after the narrowing checks above
    // have already run.
    if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
    // Only the folder changes owner, not the file in it, so the refusals below rest on the folder
    // alone.
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    EXPECT_EQ(backend.read(QStringLiteral("anthropic")), std::nullopt);
    const auto written = backend.write(QStringLiteral("google"), QStringLiteral("sk-g"));
    EXPECT_FALSE(written);
    // The error exists only when the write failed, so it is read under that condition.
    const QString error = written ? QString() : written.error().text;
    EXPECT_TRUE(error.contains(QStringLiteral("belongs to another user"))) << error.toStdString();
    // Looks at the file directly, since the backend now refuses to read from this folder.
    EXPECT_FALSE(content().contains("sk-g"));
}

// Run at launch whatever the provider: the folder and every file of ours in it (a temporary file
// a crash left too) are narrowed; a link in it is not followed, and no folder is made.
TEST_F(SecretsFile, NarrowingAtLaunchCoversEveryFileAndFollowsNoLink) {
    // Called before anything was stored, it must leave the disk as it is.
    FileSecretBackend::narrowStoredSecrets();
    EXPECT_FALSE(QFileInfo::exists(folder));
    writeRaw(R"({"anthropic":"sk-a"})");
    // Named like the secrets file with a suffix added, as a temporary file would be.
    const QString leftover = path() + QStringLiteral(".Ab12Cd");
    const QString outside = root.path() + QStringLiteral("/outside.txt");
    for (const QString& file : {leftover, outside}) {
        QFile made(file);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/link")));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // All three start at 0644, so a file still at 0644 afterwards was not touched.
    for (const QString& file : {path(), leftover, outside})
        ::chmod(QFile::encodeName(file).constData(), 0644);
    FileSecretBackend::narrowStoredSecrets();
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(path()), 0600);
    EXPECT_EQ(mode(leftover), 0600);
    // Changing the mode through the link would have altered this file outside the folder.
    EXPECT_EQ(mode(outside), 0644);
}

TEST_F(SecretsFile, KeepsMembersItDoesNotUnderstand) {
    writeRaw(R"({"anthropic":"sk-a","note":5})");
    EXPECT_EQ(backend.read(QStringLiteral("anthropic")), QStringLiteral("sk-a"));
    // The member exists but holds a number, and only strings count as secrets.
    EXPECT_EQ(backend.read(QStringLiteral("note")), std::nullopt);
    ASSERT_TRUE(backend.write(QStringLiteral("google"), QStringLiteral("g")));
    // The unknown member keeps its value and its type when the file is rewritten.
    EXPECT_EQ(content(), R"({"anthropic":"sk-a","google":"g","note":5})");
    ASSERT_TRUE(backend.remove(QStringLiteral("anthropic")));
    ASSERT_TRUE(backend.remove(QStringLiteral("google")));
    // With both keys gone the file stays, because a member the backend does not know is still in
    // it.
    EXPECT_EQ(content(), R"({"note":5})");
}

TEST_F(SecretsFile, NeverWritesOverAFileItCannotRead) {
    // Two ways to be unreadable: valid JSON that is not an object, and an object cut off in the
    // middle.
    for (const QByteArray& unreadable : {QByteArray("[\"sk-a\"]"), QByteArray("{\"anthropic\":")}) {
        writeRaw(unreadable);
        EXPECT_EQ(backend.read(QStringLiteral("anthropic")), std::nullopt);
        const auto written = backend.write(QStringLiteral("openai"), QStringLiteral("sk-o"));
        EXPECT_FALSE(written);
        const QString error = written ? QString() : written.error().text;
        // The message names the file so the user can find it, but must not repeat the key that was
        // to be stored.
        EXPECT_TRUE(error.contains(path())) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("sk-o")));
        // Removal reports success here, unlike the write, and leaves the bytes as they were.
        EXPECT_TRUE(backend.remove(QStringLiteral("anthropic")));
        EXPECT_EQ(content(), unreadable);
    }
}

TEST_F(SecretsFile, FileNamesAndTheDefaultStore) {
    // A slash in a service name becomes an underscore, so the name cannot lead into another
    // folder.
    EXPECT_EQ(FileSecretBackend(QStringLiteral("a/b")).filePath(),
              folder + QStringLiteral("/a_b.json"));
    const KeychainStore& store = KeychainStore::defaultStore();
    EXPECT_EQ(store.service, QStringLiteral("com.fernquist.Morrowdale.llm"));
    ASSERT_TRUE(store.write(QStringLiteral("openai"), QStringLiteral("k")));
    // The default store and this backend use the same service name and so share one file.
    EXPECT_EQ(backend.read(QStringLiteral("openai")), QStringLiteral("k"));
    // Without the override the folder falls under the application's data directory, which the
    // tests keep inside their sandbox.
    qunsetenv("QUILLBARROW_TEST_SECRETS_DIR");
    EXPECT_EQ(FileSecretBackend::folderPath(),
              apptest::sandboxPath() + QStringLiteral("/data/Morrowdale/secrets"));
}
