#pragma once
// Levelled logging. The filter comes from SPDLOG_LEVEL ("info", "debug",
// "warn,ges=debug" …); bracketed area tags such as "[ges]" are part of each message.
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace ve::base {

// Installs the default logger (standard error) and reads SPDLOG_LEVEL. Safe to call twice.
void init_logging();

// The named logger of a target (e.g. "ve_project::storage"), sharing the default sink.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace ve::base
