// Opening a file while the mix check still scans the previous one, over the real application's
// port: the scan's flags belong to the old audio and must not land on the new file.
#include "running_app.h"
#include "support/mix_signals.h"
#include "support/music_signals.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTcpSocket>

using json = nlohmann::json;

TEST(OpenDuringScan, TheOldMixsFlagsDoNotLandOnTheNewFile) {
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    const std::string mix = apptest::writeTestWav(
        "e2e scanned mix.wav", testaudio::PlanarChannels{testaudio::plantedMix({})},
        testaudio::kMixRate);
    const std::string next = apptest::writeTestWav(
        "e2e next file.wav",
        testaudio::sine(220.0, 0.5, testaudio::kMixRate, 8 * testaudio::kMixRate),
        testaudio::kMixRate);
    app.result("open_audio", {{"path", mix}});

    // A second client starts the scan and waits for it on its own connection.
    QFile discovery(e2e::discoveryFile());
    ASSERT_TRUE(discovery.open(QIODevice::ReadOnly));
    const json found = json::parse(discovery.readAll().toStdString());
    QTcpSocket scanner;
    scanner.connectToHost(u"127.0.0.1"_qs, found["port"].get<uint16_t>());
    ASSERT_TRUE(scanner.waitForConnected(int(apptest::kHangDeadline.count())));
    scanner.write(R"({"jsonrpc":"2.0","id":1,"method":"scan_mix"})"
                  "\n");
    scanner.flush();
    ASSERT_TRUE(apptest::waitUntil([&] { return app.result("status")["scanning"] == true; }));

    const json opened = app.result("open_audio", {{"path", next}});
    EXPECT_EQ(opened["file"], next);
    // The scan's own reply comes once it has ended, whatever it says.
    while (!scanner.canReadLine())
        ASSERT_TRUE(scanner.waitForReadyRead(int(apptest::kHangDeadline.count())));
    ASSERT_TRUE(apptest::waitUntil([&] { return app.result("status")["scanning"] == false; }));
    const json status = app.result("status");
    EXPECT_DOUBLE_EQ(status["durationSeconds"].get<double>(), 8.0);
    EXPECT_EQ(status["flags"], 0) << status.dump();
    EXPECT_EQ(status["noiseFlags"], 0);
    EXPECT_EQ(status["scanCurrent"], false);
    // The new file was never scanned: no stage, no complaint about a change during a scan.
    EXPECT_EQ(status["scanStage"], "") << status.dump();
    EXPECT_FALSE(status.contains("scanError")) << status.dump();
}
