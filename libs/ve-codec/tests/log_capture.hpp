#pragma once
// Every line the process logs, kept for tests that check what was reported.
// The sink is installed once on the default logger and never removed, so
// engine threads that outlive a test still have somewhere to write.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ve::codec::test {

class LogCapture {
 public:
  // Starts capturing at debug level; earlier lines are forgotten.
  static LogCapture& get() {
    static LogCapture* capture = [] {
      LogCapture& c = installed();
      c.clear();
      spdlog::set_level(spdlog::level::debug);
      return &c;
    }();
    return *capture;
  }
  // The sink goes onto the default logger before main, while no other thread
  // logs: pushed on later, it would race with a thread walking the logger's
  // sinks (an engine thread a test has started already).
  static LogCapture& installed() {
    static LogCapture* capture = [] {
      auto* c = new LogCapture();
      spdlog::default_logger()->sinks().push_back(c->sink_);
      return c;
    }();
    return *capture;
  }
  void clear() { sink_->clear(); }
  std::vector<std::string> lines() const { return sink_->lines(); }
  std::size_t count(const std::string& text) const {
    auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }
  bool contains(const std::string& text) const { return count(text) > 0; }
  // Lines that start with `prefix`, in order.
  std::vector<std::string> starting_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines() {
      std::lock_guard lock(this->mutex_);
      return lines_;
    }
    void clear() {
      std::lock_guard lock(this->mutex_);
      lines_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

   private:
    std::vector<std::string> lines_;
  };
  LogCapture() : sink_(std::make_shared<Sink>()) {}
  std::shared_ptr<Sink> sink_;
};

inline LogCapture& log_capture_installed_before_main = LogCapture::installed();

}  // namespace ve::codec::test
