#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace apptest {

// A file of tests/app/golden/agent, byte for byte.
inline QByteArray agentGolden(const char* name) {
    QFile file(QStringLiteral(MORROWDALE_AGENT_GOLDEN_DIR "/") + QString::fromUtf8(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

} // namespace apptest
