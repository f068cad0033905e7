/*
 * Puts the program's named logger in place as spdlog's default.
 */
#include "core/Logging.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace Logging {

std::shared_ptr<spdlog::logger> ensureDefaultLogger()
{
    auto current = spdlog::default_logger();
    if (current && current->name() == loggerName)
        return current;
    // A logger already registered under this name is reused with its level as it stands; only a
    // new one is set to info.
    auto logger = spdlog::get(loggerName);
    if (!logger) {
        logger = std::make_shared<spdlog::logger>(loggerName, std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
        logger->set_level(spdlog::level::info);
    }
    spdlog::set_default_logger(logger);
    return logger;
}

} // namespace Logging
