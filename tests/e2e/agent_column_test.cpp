// The AI mastering column as a person meets it: the real binary on its own X server (Xvfb) with
// the scripted model provider, a generated track opened over the control port, the Track Overview
// and the first step arriving in the column, each step approved by a click on its Approve button
// (found on the window's screenshot and pressed through the X server's test extension), the
// history filling and the finalize step exporting the master. Skipped where Xvfb, xwininfo or the
// X test library are missing.
#include "running_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <dlfcn.h>

#include <optional>

using json = nlohmann::json;
using e2e::RunningApp;

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;
// The column's share of the window that is searched for the Approve button.
constexpr int kColumnWidth = 420;

const char kOverview[] =
    R"({"narrative": "A steady tone that swells in steps.\nIt sits well below streaming loudness.",
 "recommendations": [
  {"toolID": "trim_gain", "params": {"db": -3}, "rationale": "Make room for the limiter.", "valueScore": 70},
  {"toolID": "apply_limiter", "params": {"ceiling": -1}, "rationale": "Hold the peaks.", "valueScore": 45},
  {"toolID": "finalize_session", "params": {}, "rationale": "Export the master."}]})";

// The X calls the test makes, loaded at run time (no development headers needed).
struct XTest {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using Flush = int (*)(void*);
    using FakeMotion = int (*)(void*, int, int, int, unsigned long);
    using FakeButton = int (*)(void*, unsigned int, int, unsigned long);
    OpenDisplay openDisplay = x11 ? OpenDisplay(dlsym(x11, "XOpenDisplay")) : nullptr;
    CloseDisplay closeDisplay = x11 ? CloseDisplay(dlsym(x11, "XCloseDisplay")) : nullptr;
    Flush flush = x11 ? Flush(dlsym(x11, "XFlush")) : nullptr;
    FakeMotion fakeMotion = xtst ? FakeMotion(dlsym(xtst, "XTestFakeMotionEvent")) : nullptr;
    FakeButton fakeButton = xtst ? FakeButton(dlsym(xtst, "XTestFakeButtonEvent")) : nullptr;

    bool usable() const { return openDisplay && closeDisplay && flush && fakeMotion && fakeButton; }

    void click(const QByteArray& display, QPoint at) {
        void* d = openDisplay(display.constData());
        ASSERT_NE(d, nullptr);
        fakeMotion(d, -1, at.x(), at.y(), 0);
        flush(d);
        QThread::msleep(50);
        fakeButton(d, 1, 1, 0);
        fakeButton(d, 1, 0, 0);
        flush(d);
        closeDisplay(d);
    }
};

// The window's top-left corner on the screen, from xwininfo.
std::optional<QPoint> windowOrigin(const QByteArray& display) {
    QProcess info;
    info.start(u"xwininfo"_qs,
               {u"-display"_qs, QString::fromLatin1(display), u"-name"_qs, u"Morrowdale"_qs});
    if (!info.waitForFinished(int(apptest::kHangDeadline.count())) || info.exitCode() != 0)
        return std::nullopt;
    int x = -1, y = -1;
    for (const QByteArray& line : info.readAllStandardOutput().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("Absolute upper-left X:"))
            x = trimmed.split(':').last().trimmed().toInt();
        if (trimmed.startsWith("Absolute upper-left Y:"))
            y = trimmed.split(':').last().trimmed().toInt();
    }
    if (x < 0 || y < 0) return std::nullopt;
    return QPoint(x, y);
}

// The prominent button's fill: the accent darkened until its white title reads at 4.5:1.
bool buttonFill(QRgb c) {
    return qBlue(c) >= 195 && qBlue(c) <= 240 && qRed(c) <= 45 && qGreen(c) >= 95 &&
           qGreen(c) <= 135;
}

// The centre of the column's prominent button (Approve while a step waits): the first block of
// 40 × 14 points in the column that is mostly the button's fill (its white title breaks it up).
std::optional<QPoint> prominentButton(const QImage& image) {
    const int left = std::max(0, image.width() - kColumnWidth);
    for (int y = 0; y + 14 < image.height(); ++y)
        for (int x = left; x + 40 < image.width(); x += 2) {
            if (!buttonFill(image.pixel(x, y))) continue;
            int fill = 0, samples = 0;
            for (int dy = 0; dy < 14; dy += 2)
                for (int dx = 0; dx < 40; dx += 2, ++samples)
                    fill += buttonFill(image.pixel(x + dx, y + dy));
            if (fill * 10 >= samples * 6) return QPoint(x + 20, y + 7);
        }
    return std::nullopt;
}

class Xvfb {
  public:
    Xvfb() {
        for (int n = 93; n < 130; ++n) {
            if (QFile::exists(u"/tmp/.X%1-lock"_qs.arg(n))) continue;
            display_ = ":" + QByteArray::number(n);
            server_.start(u"Xvfb"_qs, {QString::fromLatin1(display_), u"-screen"_qs, u"0"_qs,
                                       u"%1x%2x24"_qs.arg(kScreenWidth).arg(kScreenHeight),
                                       u"-nolisten"_qs, u"tcp"_qs});
            // Up (its socket is there) or gone (the display was taken after all).
            const auto up = [&] {
                return server_.state() == QProcess::Running &&
                       QFile::exists(u"/tmp/.X11-unix/X%1"_qs.arg(n));
            };
            apptest::waitUntil([&] { return up() || server_.state() == QProcess::NotRunning; });
            if (up()) return;
            server_.kill();
            server_.waitForFinished(2000);
        }
        display_.clear();
    }
    ~Xvfb() {
        server_.terminate();
        if (!server_.waitForFinished(5000)) server_.kill();
    }
    const QByteArray& display() const { return display_; }

  private:
    QProcess server_;
    QByteArray display_;
};

} // namespace

TEST(AgentColumn, OverviewApprovalsByClickHistoryAndExportUnderXvfb) {
    if (QStandardPaths::findExecutable(u"Xvfb"_qs).isEmpty() ||
        QStandardPaths::findExecutable(u"xwininfo"_qs).isEmpty())
        GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    XTest x;
    if (!x.usable()) GTEST_SKIP() << "the X test library is not installed";
    Xvfb server;
    ASSERT_FALSE(server.display().isEmpty());

    // A configured command-line provider (a stand-in tool on the path) whose turns the scripted
    // provider answers.
    const QString sandbox = apptest::sandboxPath();
    const QString home = sandbox + u"/agent-home"_qs;
    const QString exports = sandbox + u"/agent-exports"_qs;
    ASSERT_TRUE(QDir().mkpath(home + u"/.local/bin"_qs));
    ASSERT_TRUE(QDir().mkpath(exports));
    QFile tool(home + u"/.local/bin/claude"_qs);
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\nexit 0\n");
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("DISPLAY", server.display());
    qputenv("HOME", home.toUtf8());
    qputenv("QUILLBARROW_LLM_PROVIDER", "anthropic_cli");
    qputenv("QUILLBARROW_MOCK_LLM", "[]");
    qputenv("QUILLBARROW_MOCK_SET_OVERVIEW", kOverview);
    qputenv("QUILLBARROW_EXPORT_TARGET", (exports + u"/master.wav"_qs).toUtf8());

    RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"xcb"_qs);
    for (const char* name : {"DISPLAY", "HOME", "QUILLBARROW_LLM_PROVIDER", "QUILLBARROW_MOCK_LLM",
                             "QUILLBARROW_MOCK_SET_OVERVIEW", "QUILLBARROW_EXPORT_TARGET"})
        qunsetenv(name);
    ASSERT_TRUE(app.connect());

    testaudio::PlanarChannels audio = testaudio::sine(220.0, 0.5, kRate, 16 * kRate);
    for (auto& channel : audio)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] *= static_cast<float>(0.2 + 0.8 * double((i / (kRate / 2)) % 6) / 5.0);
    const std::string mix = apptest::writeTestWav("agent-column-mix.wav", audio);
    ASSERT_TRUE(app.call("open_audio", {{"path", mix}}).contains("result"));

    const auto status = [&] { return app.result("status"); };
    const auto shot = [&](const QString& name) {
        const QString path =
            QString::fromUtf8(E2E_OUTPUT_DIR) + u"/agent-column-"_qs + name + u".png"_qs;
        app.result("screenshot", {{"path", path.toStdString()}});
        return QImage(path);
    };
    // The overview arrives and its first step waits in the column.
    ASSERT_TRUE(
        apptest::waitUntil([&] { return status()["agentState"] == "awaiting your approval"; }));
    const std::optional<QPoint> origin = windowOrigin(server.display());
    ASSERT_TRUE(origin);

    for (int step = 1; step <= 3; ++step) {
        // The column is drawn: the Approve button shows in the window's picture.
        std::optional<QPoint> approve;
        bool pictured = false;
        ASSERT_TRUE(apptest::waitUntil([&] {
            const QImage image = shot(u"step%1"_qs.arg(step));
            pictured = !image.isNull();
            approve = pictured ? prominentButton(image) : std::nullopt;
            return approve.has_value();
        })) << (pictured ? "no Approve button at step " : "no picture at step ")
            << step;
        const int64_t revision = status()["revision"];
        x.click(server.display(), *origin + *approve);
        if (step < 3) {
            ASSERT_TRUE(apptest::waitUntil([&] {
                const json s = status();
                return s["revision"].get<int64_t>() > revision &&
                       s["agentState"] == "awaiting your approval";
            })) << "step "
                << step << " was not applied";
        }
    }
    // The finalize step exports the master into the automation folder.
    ASSERT_TRUE(apptest::waitUntil([&] { return status()["agentState"] == "finalized"; }));
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return !QDir(exports).entryList({u"*.wav"_qs}, QDir::Files).isEmpty(); }));
    shot(u"finalized"_qs);
}
