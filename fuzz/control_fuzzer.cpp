// libFuzzer target on the control port's line handling and dispatch: the input is the byte
// stream of one connection. Whatever the bytes, every non-empty line before an HTTP line gets
// exactly one reply that is a JSON-RPC 2.0 object with a result or an error, and the open audio
// stays consistent (frames within the mix, a selection within it). Commands that read or write
// files the client names are left out of the catalogue here; everything else runs against the
// real state and engine with a one-second tone open.
#include "control/control_api.h"
#include "control/control_wire.h"
#include "control/line_framer.h"
#include "core/app_environment.h"
#include "core/audio_opening.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using namespace morrowdale;

// Commands that read or write a file the client names; any command with a "path" parameter
// counts as one too, so a command added later cannot let the fuzzer write over files.
const std::set<std::string> kFileCommands = {"open_audio", "open_project", "save_project",
                                             "export_audio", "screenshot"};

bool touchesFiles(const ControlCommand& command) {
    return kFileCommands.contains(command.name) || command.params.contains("path");
}

// A one-second 440 Hz stereo tone as 16-bit PCM WAV.
QByteArray toneWav() {
    constexpr int kRate = 44100;
    QByteArray pcm;
    for (int i = 0; i < kRate; ++i) {
        const auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / kRate));
        for (int c = 0; c < 2; ++c) pcm.append(reinterpret_cast<const char*>(&sample), 2);
    }
    auto u32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    return "RIFF" + u32(36 + pcm.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(kRate) +
           u32(kRate * 4) + u16(4) + u16(16) + "data" + u32(pcm.size()) + pcm;
}

struct Harness {
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<AppEnvironment> env;
    std::unique_ptr<ControlAPI> api;
    QString tone;
};

Harness* harness = nullptr;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkReply(const std::string& reply) {
    const nlohmann::json value = nlohmann::json::parse(reply, nullptr, false);
    check(value.is_object() && value.value("jsonrpc", "") == "2.0");
    check(value.contains("result") != value.contains("error"));
    if (value.contains("error")) check(value["error"]["code"].is_number_integer());
}

void checkState(const AppEnvironment& env) {
    const int64_t total = env.view().viewport().totalFrames;
    check(total >= 0);
    check(env.view().editCursorFrame() >= 0 && env.view().editCursorFrame() <= total);
    if (const auto& selection = env.view().selection()) {
        check(selection->startFrame >= 0 && selection->startFrame <= total);
        check(selection->endFrame >= 0 && selection->endFrame <= total);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString root =
        QDir::tempPath() + u"/morrowdale-control-fuzz-"_qs + QString::number(::getpid());
    QDir().mkpath(root);
    setenv("XDG_CONFIG_HOME", qPrintable(root), 1);
    setenv("XDG_DATA_HOME", qPrintable(root), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    harness = new Harness;
    harness->app = std::make_unique<QCoreApplication>(*argc, *argv);
    setlocale(LC_NUMERIC, "C");
    harness->env = std::make_unique<AppEnvironment>();
    harness->tone = root + u"/tone.wav"_qs;
    QFile file(harness->tone);
    if (!file.open(QIODevice::WriteOnly) || file.write(toneWav()) < 0) std::abort();
    file.close();
    harness->api = std::make_unique<ControlAPI>(*harness->env);
    // The catalogue minus the commands that touch files the client names.
    ControlAPI full(*harness->env);
    full.registerCommands();
    for (const ControlCommand& command : full.commands())
        if (!touchesFiles(command)) harness->api->add(command);
    // The environment's teardown waits for the edits still running on its workers: it must run
    // before the process's statics that they read are destroyed.
    std::atexit([] {
        delete harness;
        harness = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AppEnvironment& env = *harness->env;
    if (!env.document().audio()) {
        env.opening().open(harness->tone);
        QCoreApplication::processEvents();
        while (!env.document().audio() || env.runningFlows() > 0) QCoreApplication::processEvents();
    }
    LineFramer framer(64 * 1024);
    if (!framer.append(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    while (std::optional<std::string> line = framer.nextLine()) {
        if (line->empty()) continue;
        if (control_wire::looksLikeHttp(*line)) break;
        checkReply(QCoro::waitFor(harness->api->answerLine(std::move(*line))));
        checkState(env);
    }
    return 0;
}
