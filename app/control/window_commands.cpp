// The window commands: a PNG of what the user sees, and a toast in the main window.
#include "base/atomic_bulk_write.h"
#include "control/control_api.h"
#include "control/control_params.h"
#include "control/control_window_host.h"
#include "core/app_environment.h"
#include "core/notices.h"

#include <QFileInfo>

namespace morrowdale {

namespace {

using json = nlohmann::json;

constexpr double kToastSeconds = 2.0;
// A toast is a line or two; a longer text would only stall the window laying it out.
constexpr qsizetype kMaxToastCharacters = 4096;

QCoro::Task<CommandResult> screenshotCommand(ControlAPI& api, json params) {
    const std::optional<QString> given = stringParam(params, "path");
    if (!given) co_return CommandResult::fail(notAString("path"));
    const QString path = QFileInfo(*given).absoluteFilePath();
    if (!api.window())
        co_return CommandResult::fail(ControlError::failed(u"No visible window."_qs));
    if (const auto allowed = checkWriteDestination(path); !allowed)
        co_return CommandResult::fail(ControlError::failed(allowed.error().text));
    const ControlWindowHost::Capture capture = api.window()->captureWindowPNG();
    if (capture.png.isEmpty())
        co_return CommandResult::fail(ControlError::failed(
            capture.error.isEmpty() ? u"Could not capture the window."_qs : capture.error));
    // A failed write leaves a file already at the path as it was.
    if (const auto written = writeFileAtomically(path, capture.png, nullptr, 0); !written)
        co_return CommandResult::fail(ControlError::failed(written.error().text));
    co_return CommandResult::ok({{"path", path.toStdString()}});
}

QCoro::Task<CommandResult> toastCommand(ControlAPI& api, json params) {
    const std::optional<QString> message = stringParam(params, "message");
    if (!message) co_return CommandResult::fail(notAString("message"));
    if (message->size() > kMaxToastCharacters)
        co_return CommandResult::fail(ControlError::badParams(
            u"'message' is longer than the %1 characters a toast shows"_qs.arg(
                kMaxToastCharacters)));
    api.env().notices().showToast(*message, false, kToastSeconds);
    co_return CommandResult::ok({{"ok", true}});
}

} // namespace

void registerWindowCommands(ControlAPI& api) {
    api.add({"screenshot",
             "Save a PNG of the app window (what a user sees right now).",
             {{"path", {{"type", "string"}}}},
             {"path"},
             screenshotCommand});
    api.add({"toast",
             "Show a short message in the app (for driving demos).",
             {{"message", {{"type", "string"}}}},
             {"message"},
             toastCommand});
}

} // namespace morrowdale
