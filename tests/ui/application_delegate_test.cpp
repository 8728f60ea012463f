// The launch steps: the hook that forgets the chosen models, and the main-window guarantee with
// its one fallback window.
#include "app_environment_fixture.h"
#include "support/event_waits.h"
#include "support/ui_test_support.h"

#include "llm/llm_provider_kind.h"
#include "llm/llm_settings_notifier.h"
#include "llm/secrets_store.h"
#include "shell/application_delegate.h"
#include "shell/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace morrowdale;

namespace {

const char* const kModelKeys[] = {"quillbarrow.llm.anthropic.model", "quillbarrow.llm.openai.model",
                                  "quillbarrow.llm.google.model"};

} // namespace

TEST(ApplicationDelegate, ResetHookForgetsTheModelsAndAnnouncesEachKey) {
    AppEnvironment env(apptest::environment());
    MainWindow window(env);
    window.show();
    for (bool hookSet : {false, true}) {
        for (const char* key : kModelKeys) QSettings().setValue(QString::fromLatin1(key), u"m"_qs);
        int announced = 0;
        const auto connection = QObject::connect(
            &LLMSettingsNotifier::shared(), &LLMSettingsNotifier::didChange, [&] { ++announced; });
        ApplicationDelegate delegate(env, [hookSet](const char* name) {
            return hookSet && QByteArray(name) == "QUILLBARROW_RESET_LLM_MODELS";
        });
        delegate.applicationDidFinishLaunching();
        QObject::disconnect(connection);
        EXPECT_EQ(announced, hookSet ? 3 : 0);
        for (const char* key : kModelKeys)
            EXPECT_EQ(QSettings().contains(QString::fromLatin1(key)), !hookSet) << key;
        EXPECT_EQ(delegate.manualWindow(), nullptr); // a window was on screen already
    }
    apptest::settle(env);
}

// Keys left readable by others are narrowed at launch, also while a command-line tool is the
// chosen provider and no key is ever read.
TEST(ApplicationDelegate, LaunchNarrowsTheSecretsWhateverTheProvider) {
    AppEnvironment env(apptest::environment());
    MainWindow window(env);
    window.show();
    QTemporaryDir root;
    const QString folder = root.path() + u"/secrets"_qs;
    QDir().mkpath(folder);
    const QString keys = folder + u"/keys.json"_qs;
    {
        QFile file(keys);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"anthropic":"sk-a"})");
    }
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(QFile::encodeName(keys).constData(), 0644);
    qputenv("QUILLBARROW_TEST_SECRETS_DIR", folder.toUtf8());
    const LLMProviderKind before = llmkind::current();
    llmkind::setCurrent(LLMProviderKind::openaiCLI);
    ApplicationDelegate delegate(env, [](const char*) { return false; });
    delegate.applicationDidFinishLaunching();
    llmkind::setCurrent(before);
    qunsetenv("QUILLBARROW_TEST_SECRETS_DIR");
    const auto mode = [](const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(keys), 0600u);
    apptest::settle(env);
}

TEST(ApplicationDelegate, WithoutAWindowBuildsExactlyOneFallbackAfterTheDeadline) {
    AppEnvironment env(apptest::environment());
    ApplicationDelegate delegate(env, [](const char*) { return false; });
    int made = 0;
    QObject::connect(&delegate, &ApplicationDelegate::manualWindowCreated, [&] { ++made; });
    delegate.applicationDidFinishLaunching();
    // Looked at on the retries' own timers, well before the deadline can have passed.
    int madeEarly = -1;
    apptest::waitForTimer(std::chrono::milliseconds(3 * ApplicationDelegate::kRetryMilliseconds),
                          [&] { madeEarly = made; });
    EXPECT_EQ(madeEarly, 0); // still retrying
    ASSERT_TRUE(apptest::waitUntil([&] { return made == 1; }));
    MainWindow* window = delegate.manualWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), u"Morrowdale"_qs);
    EXPECT_EQ(window->centralWidget()->size(), QSize(1100, 720));
    EXPECT_GE(window->centralWidget()->minimumWidth(), 920);
    // Later attempts find it and build no second one.
    delegate.ensureMainWindow(QDeadlineTimer(0));
    // Any retry still due has run.
    apptest::waitForTimer(std::chrono::milliseconds(3 * ApplicationDelegate::kRetryMilliseconds));
    EXPECT_EQ(made, 1);
    window->hide();
    delete window;
    apptest::settle(env);
}
