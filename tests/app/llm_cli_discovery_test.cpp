// Where the command-line tools are found: on the application's PATH first, then in npm's global
// prefix, in the Node version nvm's default alias names (followed through "lts/…" aliases), and
// in each tool's own install folder; a tool found nowhere is reported with the places searched.
#include "llm/claude_code_cli_provider.h"
#include "llm/codex_cli_provider.h"
#include "llm/gemini_cli_provider.h"
#include "settings/provider_specs.h"

#include "support/llm_test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace morrowdale;

namespace {

// Creates the parent folders first, so a caller can name a path deep in a tree that does not exist
// yet. Existing content is replaced. A failed ASSERT here returns from this helper only; the
// calling test runs on with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
}

// Hides the machine's own installs from the search. PATH is saved in the initialiser list, before
// the constructor body overwrites it, and the destructor puts it back.
class ToolDiscovery : public apptest::LLMTest {
  protected:
    ToolDiscovery() : savedPath(qgetenv("PATH")) {
        qputenv("PATH", "/nonexistent-bin");
        qunsetenv("NPM_CONFIG_PREFIX");
        qunsetenv("npm_config_prefix");
        qunsetenv("NVM_DIR");
    }
    ~ToolDiscovery() override { qputenv("PATH", savedPath); }
    QByteArray savedPath;
};

// One row drives both tests: `resolve` runs the search, `ownFolder` builds the expected path and
// the expected wording, and `vendor` selects the spec in the second test.
struct Tool {
    const char* name;
    std::function<QString()> resolve;
    const char* ownFolder; // under $HOME
    LLMProviderVendor vendor;
};

const Tool kTools[] = {
    {"claude", &ClaudeCodeCLIProvider::resolveExecutablePath, ".claude/local",
     LLMProviderVendor::anthropic},
    {"codex", &CodexCLIProvider::resolveExecutablePath, ".codex/bin", LLMProviderVendor::openai},
    {"gemini", &GeminiCLIProvider::resolveExecutablePath, ".gemini/bin", LLMProviderVendor::google},
};

} // namespace

// For each tool, checks that nothing is found, then sets up one layout at a time, compares the
// resolved path with the expected one and clears the layout away.
TEST_F(ToolDiscovery, EachInstallLayoutIsFoundForEachTool) {
    struct Layout {
        const char* what;
        // Installs the tool named by the argument; returns the path it must be found at.
        std::function<QString(const QString& tool, const Tool&)> install;
    };
    const QString root = folder.path();
    const Layout layouts[] = {
        {"a folder on the application's PATH",
         [&](const QString& tool, const Tool&) {
             const QString bin = root + QStringLiteral("/custom/bin");
             // The folder is second on PATH, so the search has to go past an entry that does not
             // exist.
             qputenv("PATH", (QStringLiteral("/nonexistent-bin:") + bin).toUtf8());
             return bin + u'/' + tool;
         }},
        {"npm's global prefix",
         [&](const QString& tool, const Tool&) {
             // PATH still names only the missing folder, so this variable alone leads to the tool.
             qputenv("NPM_CONFIG_PREFIX", (root + QStringLiteral("/npm")).toUtf8());
             return root + QStringLiteral("/npm/bin/") + tool;
         }},
        {"nvm's default alias naming a release line, another version beside it",
         [&](const QString& tool, const Tool&) {
             const QString nvm = home + QStringLiteral("/.nvm");
             // The chain is default, then lts/iron, then v20.11.1, each file ending in a newline
             // that is no part of the name. The v22.3.0 folder is newer but empty, and the
             // expected path is under v20.11.1.
             writeFile(nvm + QStringLiteral("/alias/default"), "lts/iron\n");
             writeFile(nvm + QStringLiteral("/alias/lts/iron"), "v20.11.1\n");
             QDir().mkpath(nvm + QStringLiteral("/versions/node/v22.3.0/bin"));
             return nvm + QStringLiteral("/versions/node/v20.11.1/bin/") + tool;
         }},
        {"nvm's default alias lts/*",
         [&](const QString& tool, const Tool&) {
             const QString nvm = home + QStringLiteral("/.nvm");
             writeFile(nvm + QStringLiteral("/alias/default"), "lts/*\n");
             writeFile(nvm + QStringLiteral("/alias/lts/*"), "lts/iron\n");
             writeFile(nvm + QStringLiteral("/alias/lts/iron"), "v20.11.1\n");
             QDir().mkpath(nvm + QStringLiteral("/versions/node/v22.3.0/bin"));
             return nvm + QStringLiteral("/versions/node/v20.11.1/bin/") + tool;
         }},
        {"the tool's own install folder",
         [&](const QString& tool, const Tool& t) {
             return home + u'/' + QString::fromLatin1(t.ownFolder) + u'/' + tool;
         }},
    };
    for (const Tool& t : kTools) {
        const QString tool = QString::fromLatin1(t.name);
        // A result that is not an absolute path counts as not found. From the second tool on, this
        // also shows that the previous tool's layouts were cleared.
        EXPECT_FALSE(t.resolve().startsWith(u'/')) << t.name << " found with nothing installed";
        for (const Layout& layout : layouts) {
            // `install` only prepares variables and alias files and returns a path; the executable
            // itself is written on the next line.
            const QString expected = layout.install(tool, t);
            writeFile(expected, "#!/bin/sh\n", true);
            EXPECT_EQ(t.resolve().toStdString(), expected.toStdString())
                << t.name << " in " << layout.what;
            // Undo the layout for the next one.
            QDir(home).removeRecursively();
            // Removing home takes the nvm tree and the tool's own folder with it, so home is
            // recreated empty for the next layout.
            QDir().mkpath(home);
            QDir(root + QStringLiteral("/custom")).removeRecursively();
            QDir(root + QStringLiteral("/npm")).removeRecursively();
            // Without this reset, the folder from the first layout would stay on PATH during the
            // later ones.
            qputenv("PATH", "/nonexistent-bin");
            qunsetenv("NPM_CONFIG_PREFIX");
        }
    }
}

// The form says where it looked, not only PATH.
TEST_F(ToolDiscovery, AMissingToolNamesThePlacesSearched) {
    for (const Tool& t : kTools) {
        const CLIProviderSpec spec = cliProviderSpec(t.vendor);
        EXPECT_FALSE(spec.discoverExecutable().startsWith(u'/'));
        const QString own = QStringLiteral("~/") + QString::fromLatin1(t.ownFolder);
        // The text shows the home folder as a tilde, not its real path: for claude it ends in "or
        // in ~/.claude/local".
        EXPECT_EQ(
            spec.searched.toStdString(),
            (QStringLiteral("on PATH, in npm's or nvm's folders, or in ") + own).toStdString());
    }
}
