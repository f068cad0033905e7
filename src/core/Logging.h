#pragma once

#include <memory>

#include <spdlog/spdlog.h>

#include "core/QStringFormatter.h"

namespace Logging {

inline constexpr const char *loggerName = "tunemill";

// Makes the "tunemill" logger (colour console sink, level info) the default logger unless it
// already is, and answers it. Every library logs through spdlog's default logger.
std::shared_ptr<spdlog::logger> ensureDefaultLogger();

} // namespace Logging
