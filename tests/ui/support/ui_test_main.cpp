// The main of every view test: a fresh private folder for settings, data and temporary files, the
// offscreen platform (unless one is named), a QApplication styled as the application styles
// itself, and numbers in the C locale.
#include "support/ui_test_support.h"

#include "base/app_logger.h"
#include "theme/app_style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir sandbox(QDir::tempPath() + "/morrowdale-uitest-XXXXXX");
    if (!sandbox.isValid()) return 2;
    const QString root = sandbox.path();
    for (const char* sub : {"config", "data", "tmp", "cache", "runtime"}) QDir(root).mkpath(sub);
    QFile::setPermissions(root + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("MORROWDALE_TEST_SANDBOX", qPrintable(root), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(root + "/config"), 1);
    setenv("XDG_DATA_HOME", qPrintable(root + "/data"), 1);
    setenv("XDG_CACHE_HOME", qPrintable(root + "/cache"), 1);
    setenv("XDG_RUNTIME_DIR", qPrintable(root + "/runtime"), 1);
    setenv("TMPDIR", qPrintable(root + "/tmp"), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("MORROWDALE_AUDIO_OUTPUT", "silent", 1);

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Morrowdale");
    QCoreApplication::setApplicationName("Morrowdale");
    QCoreApplication::setApplicationVersion(morrowdale::AppLogger::buildVersion());
    setlocale(LC_NUMERIC, "C");
    morrowdale::applyAppStyle(app);

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
