// The application state's side of export: the export after the agent's finalize step waits in a
// flow of its own (the work is AudioExport's).
#include "core/app_environment.h"

namespace morrowdale {

QCoro::Task<> AppEnvironment::exportWhenIdle(QString destination, ExportOptions options) {
    auto exporting = audioExport_->exportWhenIdle(std::move(destination), std::move(options));
    co_await exporting;
}

} // namespace morrowdale
