// The settings window and the About window as a person meets them: the pickers, every form in
// each of its states (with a screenshot of each), the masked key, the tool form with a fake tool,
// and the About window with its credits. Screenshots go to <build>/screenshots.
#include "support/event_waits.h"
#include "support/fake_cli_tool.h"
#include "support/fake_http_server.h"
#include "support/window_fixture.h"

#include "base/app_settings.h"
#include "llm/secrets_store.h"
#include "settings/about_content.h"
#include "settings/ui/about_window.h"
#include "settings/ui/api_provider_form.h"
#include "settings/ui/cli_provider_form.h"
#include "settings/ui/settings_window.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace morrowdale;
using apptest::FakeHttpServer;

namespace {

// Types `text` into `widget` as key presses.
void type(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
    }
}

// The window as it is drawn once its layout has settled.
QString shot(QWidget* window, const QString& name) {
    apptest::drainEvents();
    return uitest::screenshot(window, name);
}

class SettingsWindowTest : public ::testing::Test {
  protected:
    SettingsWindowTest() : folder(apptest::sandboxPath() + u"/settings-XXXXXX"_qs) {
        qputenv("QUILLBARROW_TEST_SECRETS_DIR", (folder.path() + u"/secrets"_qs).toUtf8());
        home = folder.path() + u"/home"_qs;
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        for (const char* name : {"QUILLBARROW_LLM_PROVIDER", "QUILLBARROW_FORCE_HIDE_CLI",
                                 "QUILLBARROW_TEST_BYPASS_VALIDATE", "NPM_CONFIG_PREFIX"})
            qunsetenv(name);
        apptest::resetFakeTool();
        AppSettings settings;
        for (const char* key : {"quillbarrow.llm.provider", "quillbarrow.llm.anthropic.model",
                                "quillbarrow.llm.cliDisabled.anthropic_cli"})
            settings.remove(QString::fromLatin1(key));
    }
    ~SettingsWindowTest() override {
        qunsetenv("QUILLBARROW_TEST_SECRETS_DIR");
        qunsetenv("QUILLBARROW_TEST_BYPASS_VALIDATE");
        apptest::resetFakeTool();
    }

    std::unique_ptr<SettingsWindow> open() {
        auto window = std::make_unique<SettingsWindow>(
            LLMRouter::BaseURLs{server.baseURL(), server.baseURL(), server.baseURL()});
        window->show();
        apptest::drainEvents();
        return window;
    }
    // Waits until the named status area holds `text` (or any text when empty).
    static bool statusShows(QWidget* root, const QString& id, const QString& text) {
        return apptest::waitUntil([&] {
            for (QLabel* label : uitest::find(root, id)->findChildren<QLabel*>())
                if (QString(label->text()).remove(QChar(0x200B)).contains(text)) return true;
            return false;
        });
    }

    QTemporaryDir folder;
    QString home;
    FakeHttpServer server;
};

} // namespace

namespace {
QStringList* seenWarnings = nullptr;
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (seenWarnings && type == QtWarningMsg) seenWarnings->append(text);
}
} // namespace

TEST_F(SettingsWindowTest, OpensOnTheAnthropicAPIAndChangesNothing) {
    QStringList warnings;
    seenWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    auto window = open();
    qInstallMessageHandler(previous);
    seenWarnings = nullptr;
    // Built without complaints from Qt, and no scrollbar while everything fits.
    EXPECT_TRUE(warnings.filter(u"Point size"_qs).isEmpty())
        << warnings.join(u"\n"_qs).toStdString();
    auto* scroll = uitest::find<QScrollArea>(window.get(), u"quillbarrow.settings.scroll"_qs);
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBar()->isVisible(),
              scroll->widget()->height() > scroll->viewport()->height());
    EXPECT_EQ(window->size(), QSize(480, 620));
    EXPECT_TRUE(uitest::find<QPushButton>(window.get(), u"quillbarrow.settings.category.apiKey"_qs)
                    ->isChecked());
    auto* anthropic =
        uitest::find<QRadioButton>(window.get(), u"quillbarrow.settings.vendor.anthropic"_qs);
    EXPECT_TRUE(anthropic->isChecked());
    EXPECT_EQ(anthropic->text(), u"Claude / Anthropic"_qs);
    EXPECT_TRUE(qobject_cast<APIProviderForm*>(window->form()));
    EXPECT_FALSE(AppSettings().contains(u"quillbarrow.llm.provider"_qs));
    // Nothing typed: neither button works.
    EXPECT_FALSE(
        uitest::find<QPushButton>(window.get(), u"quillbarrow.settings.anthropic.validate"_qs)
            ->isEnabled());
    EXPECT_FALSE(
        uitest::find<QPushButton>(window.get(), u"quillbarrow.settings.anthropic.clearKey"_qs)
            ->isEnabled());
    shot(window.get(), u"settings_api_anthropic_idle"_qs);
}

TEST_F(SettingsWindowTest, TheKeyIsMaskedCheckedAndShownAsWorkingOrRefused) {
    auto window = open();
    auto* field = uitest::find<QLineEdit>(window.get(), u"quillbarrow.settings.anthropic.key"_qs);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    type(field, u"sk-ant-visible-never"_qs);
    auto* validate =
        uitest::find<QPushButton>(window.get(), u"quillbarrow.settings.anthropic.validate"_qs);
    ASSERT_TRUE(validate->isEnabled());
    server.enqueue(401, "{}");
    validate->click();
    ASSERT_TRUE(statusShows(window.get(), u"quillbarrow.settings.anthropic.status"_qs,
                            u"Anthropic API rejected the API key. Try a different one."_qs));
    const QString failed = shot(window.get(), u"settings_api_anthropic_failed"_qs);
    EXPECT_EQ(KeychainStore::defaultStore().read(u"anthropic"_qs), u"sk-ant-visible-never"_qs);

    qputenv("QUILLBARROW_TEST_BYPASS_VALIDATE", "1");
    validate->click();
    ASSERT_TRUE(
        statusShows(window.get(), u"quillbarrow.settings.anthropic.status"_qs, u"key works"_qs));
    shot(window.get(), u"settings_api_anthropic_ok"_qs);
    // No label anywhere shows the key.
    for (QLabel* label : window->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(u"visible-never"_qs));

    uitest::find<QPushButton>(window.get(), u"quillbarrow.settings.anthropic.clearKey"_qs)->click();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(KeychainStore::defaultStore().read(u"anthropic"_qs));
    EXPECT_TRUE(uitest::find(window.get(), u"quillbarrow.settings.anthropic.status"_qs)
                    ->findChildren<QLabel*>()
                    .isEmpty());
}

TEST_F(SettingsWindowTest, EachPairShowsItsOwnFreshForm) {
    auto window = open();
    uitest::find<QRadioButton>(window.get(), u"quillbarrow.settings.vendor.openai"_qs)->click();
    EXPECT_EQ(AppSettings().stringValue(u"quillbarrow.llm.provider"_qs), u"openai_api"_qs);
    uitest::find(window.get(), u"quillbarrow.settings.openai.key"_qs);
    shot(window.get(), u"settings_api_openai"_qs);
    uitest::find<QRadioButton>(window.get(), u"quillbarrow.settings.vendor.google"_qs)->click();
    uitest::find(window.get(), u"quillbarrow.settings.google.key"_qs);
    shot(window.get(), u"settings_api_google"_qs);

    uitest::find<QPushButton>(window.get(), u"quillbarrow.settings.category.cli"_qs)->click();
    EXPECT_EQ(AppSettings().stringValue(u"quillbarrow.llm.provider"_qs), u"google_cli"_qs);
    EXPECT_EQ(
        uitest::find<QRadioButton>(window.get(), u"quillbarrow.settings.vendor.openai"_qs)->text(),
        u"Codex / OpenAI"_qs);
    ASSERT_TRUE(qobject_cast<CLIProviderForm*>(window->form()));
    ASSERT_TRUE(statusShows(window.get(), u"quillbarrow.settings.geminiCli.status"_qs,
                            u"gemini not found on PATH"_qs));
    EXPECT_FALSE(
        uitest::find(window.get(), u"quillbarrow.settings.geminiCli.disconnect"_qs)->isVisible());
    shot(window.get(), u"settings_cli_gemini_missing"_qs);
    // The documentation link is seen whole at the window's default size (it wraps rather than
    // running past the right edge).
    const auto linkWhole = [&](const char* tool) {
        auto* docs = uitest::find<QPushButton>(
            window.get(), u"quillbarrow.settings.%1.status.docs"_qs.arg(QLatin1String(tool)));
        ASSERT_NE(docs, nullptr);
        EXPECT_EQ(docs->visibleRegion().boundingRect(), docs->rect()) << tool;
        EXPECT_LE(docs->fontMetrics().horizontalAdvance(docs->text()), docs->width()) << tool;
    };
    linkWhole("geminiCli");
    // Where fonts run wider than here the row meets the edge sooner: it stays whole there too.
    window->setFixedSize(360, window->height());
    apptest::drainEvents();
    linkWhole("geminiCli");
    shot(window.get(), u"settings_cli_gemini_narrow"_qs);
    uitest::find<QRadioButton>(window.get(), u"quillbarrow.settings.vendor.openai"_qs)->click();
    shot(window.get(), u"settings_cli_codex_missing"_qs);
    linkWhole("codexCli");
}

TEST_F(SettingsWindowTest, TheToolFormChecksFindsAndDisconnects) {
    const QString tool = apptest::installFakeTool(home + u"/.local/bin"_qs, u"claude"_qs);
    llmkind::setCurrent(LLMProviderKind::anthropicCLI);
    auto window = open();
    const QString status = u"quillbarrow.settings.claudeCli.status"_qs;
    ASSERT_TRUE(statusShows(window.get(), status, u"Click Validate Connection to check."_qs));
    EXPECT_TRUE(
        uitest::find(window.get(), u"quillbarrow.settings.claudeCli.disconnect"_qs)->isVisible());
    shot(window.get(), u"settings_cli_claude_idle"_qs);

    auto* validate =
        uitest::find<QPushButton>(window.get(), u"quillbarrow.settings.claudeCli.validate"_qs);
    apptest::setFakeToolStdout(folder.path(), "Please run /login");
    validate->click();
    ASSERT_TRUE(statusShows(window.get(), status, u"not logged in"_qs));
    EXPECT_TRUE(statusShows(window.get(), status, u"claude found at "_qs + tool));
    shot(window.get(), u"settings_cli_claude_not_logged_in"_qs);

    apptest::setFakeToolStdout(folder.path(),
                               R"({"type":"result","result":"hello","session_id":"s1"})");
    validate->click();
    ASSERT_TRUE(statusShows(window.get(), status, u"logged in (responded to test prompt)"_qs));
    shot(window.get(), u"settings_cli_claude_ok"_qs);

    uitest::find<QPushButton>(window.get(), u"quillbarrow.settings.claudeCli.disconnect"_qs)
        ->click();
    EXPECT_TRUE(statusShows(window.get(), status, u"Click Validate Connection to check."_qs));
    EXPECT_FALSE(
        uitest::find(window.get(), u"quillbarrow.settings.claudeCli.disconnect"_qs)->isVisible());

    // The links go to the capture file in automated runs.
    const QString capture = folder.path() + u"/opened"_qs;
    qputenv("QUILLBARROW_CAPTURE_OPEN_URL", capture.toUtf8());
    uitest::find<QPushButton>(window.get(), status + u".terminal"_qs)->click();
    uitest::find<QPushButton>(window.get(), status + u".docs"_qs)->click();
    qunsetenv("QUILLBARROW_CAPTURE_OPEN_URL");
    QFile file(capture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              "terminal://\nhttps://docs.anthropic.com/en/docs/claude-code/setup\n");
}

TEST_F(SettingsWindowTest, HidingTheToolsLeavesOnlyTheAPIs) {
    llmkind::setCurrent(LLMProviderKind::openaiCLI);
    qputenv("QUILLBARROW_FORCE_HIDE_CLI", "1");
    auto window = open();
    EXPECT_EQ(window->findChild<QWidget*>(u"quillbarrow.settings.category"_qs), nullptr);
    EXPECT_TRUE(
        uitest::find<QRadioButton>(window.get(), u"quillbarrow.settings.vendor.anthropic"_qs)
            ->isChecked());
    EXPECT_EQ(AppSettings().stringValue(u"quillbarrow.llm.provider"_qs), u"openai_cli"_qs);
    shot(window.get(), u"settings_cli_hidden"_qs);
    qunsetenv("QUILLBARROW_FORCE_HIDE_CLI");
}

TEST(AboutWindowTest, OneWindowWithVersionLicenceAndCredits) {
    AboutWindow* first = AboutPanel::show();
    AboutWindow* second = AboutPanel::show();
    ASSERT_EQ(first, second);
    apptest::drainEvents();
    EXPECT_EQ(first->size(), QSize(540, 460));
    EXPECT_EQ(first->windowTitle(), u"About Morrowdale"_qs);
    EXPECT_TRUE(
        uitest::find<QLabel>(first, u"quillbarrow.about.version"_qs)->text().startsWith(u'v'));
    EXPECT_TRUE(uitest::find<QLabel>(first, u"quillbarrow.about.copyright"_qs)
                    ->text()
                    .contains(QString::number(QDate::currentDate().year())));
    EXPECT_TRUE(uitest::find<QLabel>(first, u"quillbarrow.about.licence"_qs)
                    ->text()
                    .contains(u"GPL-3.0-or-later"_qs));
    for (const about::Credit& credit : about::credits()) {
        bool shown = false;
        for (QLabel* label : first->findChildren<QLabel*>()) shown |= label->text() == credit.name;
        EXPECT_TRUE(shown) << credit.name.toStdString();
    }
    shot(first, u"about_window"_qs);
    first->close();
    apptest::drainEvents();
    EXPECT_EQ(AboutPanel::current(), nullptr);
    AboutWindow* third = AboutPanel::show();
    EXPECT_NE(third, nullptr);
    third->close();

    QString revealed;
    AboutWindow own([&](const QString& folder) { revealed = folder; });
    uitest::find<QPushButton>(&own, u"quillbarrow.about.licenses"_qs)->click();
    EXPECT_FALSE(revealed.isEmpty());
}

TEST(AppMenusTest, AboutAndSettingsAreInTheMenuBar) {
    uitest::WindowFixture fixture;
    auto* about = fixture.window->findChild<QAction*>(u"quillbarrow.menu.AboutMorrowdale"_qs);
    auto* settings = fixture.window->findChild<QAction*>(u"quillbarrow.menu.Settings"_qs);
    ASSERT_TRUE(about && settings);
    EXPECT_EQ(settings->shortcut(), QKeySequence(u"Ctrl+,"_qs));
    about->trigger();
    ASSERT_NE(AboutPanel::current(), nullptr);
    AboutPanel::current()->close();
    settings->trigger();
    apptest::drainEvents();
    SettingsWindow* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<SettingsWindow*>(top)) window = found;
    ASSERT_NE(window, nullptr);
    window->close();
}
