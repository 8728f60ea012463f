// The main of every application-model test: a fresh private folder for settings, data and
// temporary files (so no test reads or writes the user's), then a QCoreApplication with numbers
// in the C locale, as the application itself runs.
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir sandbox(QDir::tempPath() + "/morrowdale-test-XXXXXX");
    if (!sandbox.isValid()) return 2;
    const QString root = sandbox.path();
    for (const char* sub : {"config", "data", "tmp", "cache"}) QDir(root).mkpath(sub);
    setenv("MORROWDALE_TEST_SANDBOX", qPrintable(root), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(root + "/config"), 1);
    setenv("XDG_DATA_HOME", qPrintable(root + "/data"), 1);
    setenv("XDG_CACHE_HOME", qPrintable(root + "/cache"), 1);
    setenv("TMPDIR", qPrintable(root + "/tmp"), 1);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Morrowdale");
    QCoreApplication::setApplicationName("Morrowdale");
    setlocale(LC_NUMERIC, "C");

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
