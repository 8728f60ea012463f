#pragma once

#include "core/app_environment.h"

#include <QByteArray>

#include <optional>

// The start-up the application benches measure under: no environment variable is read (no
// scripted provider, no control port) and a model provider counts as configured.
namespace bench {

inline morrowdale::AppEnvironment::Environment quietEnvironment() {
    return {[](const char*) { return std::optional<QByteArray>(); }, [] { return true; }};
}

} // namespace bench
