/*
 * Gives out spdlog loggers by name, which share one coloured standard-error sink that is set up
 * once, on first use.
 */
#include "ve/base/log.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <mutex>

namespace ve::base {

namespace {
std::once_flag g_once;
// Makes the lookup and the registration in logger one step; two threads asking for the same new
// name could otherwise both register it, which spdlog answers with an exception.
std::mutex g_mutex;

void init_once() {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  auto def = std::make_shared<spdlog::logger>("quillaro", sink);
  def->set_pattern("[%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n] %v", spdlog::pattern_time_type::utc);
  def->set_level(spdlog::level::info);
  spdlog::set_default_logger(def);
  spdlog::set_level(spdlog::level::info);
  // Runs last so that the environment overrides the info level set above.
  spdlog::cfg::load_env_levels();
}
}  // namespace

void init_logging() { std::call_once(g_once, init_once); }

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  init_logging();
  std::lock_guard lock(g_mutex);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto def = spdlog::default_logger();
  auto l = std::make_shared<spdlog::logger>(name, def->sinks().begin(), def->sinks().end());
  l->set_pattern("[%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n] %v", spdlog::pattern_time_type::utc);
  // Levels from SPDLOG_LEVEL apply to loggers registered later as well.
  spdlog::initialize_logger(l);
  return l;
}

}  // namespace ve::base
