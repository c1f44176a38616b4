/*
 * Gives a test its own folder on disk and lets it read back what the code under test left behind,
 * as file texts, file lists or log lines. The folder and the log capture both undo themselves in
 * their destructors, so the scope of the object decides how long each lasts. The text helpers turn
 * a failure into a marker string, which makes a comparison fail with something readable instead of
 * ending the test.
 */
#pragma once
// Small helpers shared by the ve-project suites: a fresh folder per test and a
// capture of one logger's lines.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ve/base/atomic_file.hpp"
#include "ve/base/log.hpp"

namespace ve::project::testing_support {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "-" + info->name() : "dir";
    // Parameterised tests have '/' in their names, which would otherwise nest folders.
    for (char& c : name)
      if (c == '/') c = '_';
    // Process id and counter keep parallel runs and several folders within one test apart.
    path_ = fs::temp_directory_path() /
            ("ve-project-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name);
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& sub) const { return path_ / sub; }

 private:
  fs::path path_;
};

// The display text of a failed result, or "<ok>".
template <typename R>
std::string error_text(const R& result) {
  return result ? std::string("<ok>") : result.error().to_string();
}

inline std::string read_text(const fs::path& path) {
  auto text = ve::base::read_text_file(path);
  return text ? *text : std::string("<unreadable>");
}

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // A failed ASSERT returns from this helper alone; the calling test carries on.
  ASSERT_TRUE(ve::base::atomic_write(path, text));
}

// Every file below a folder, as paths relative to it, sorted.
inline std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) out.push_back(fs::relative(entry.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Collects the messages one named logger emits while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target) : logger_(ve::base::logger(target)) {
    // Holds 256 messages; beyond that the oldest are overwritten.
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    old_level_ = logger_->level();
    logger_->set_level(spdlog::level::info);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    // Removes this capture's own sink by pointer, leaving the logger's other sinks attached.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "info Created commit …" lines, oldest first.
  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& line : out)
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return out;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace ve::project::testing_support
