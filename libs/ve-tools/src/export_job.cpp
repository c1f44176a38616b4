// The video export job: ffmpeg as a child process, its progress, cancel and
// failure messages; the editor's export thread and the ExportVideo tool.

#include <charconv>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "export_internal.hpp"
#include "export_process.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {

namespace {

auto log() { return base::logger("ve_tools::export_ops"); }

// The result is a view into the caller's text, valid only as long as that text. Input of nothing
// but whitespace gives an empty view.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text must be a number: "+42" gives 42, while "", "-1", "12x" and a value too large for
// 64 bits give none. The plus sign is removed by hand because from_chars does not accept one.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Follows the same whole-text rule as parse_u64: "29.97" parses, "N/A" gives none. from_chars also
// reads "inf" and "nan" as numbers.
std::optional<double> parse_f64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// What ffmpeg writes to its standard error, gathered by a thread of its own
// while the job reads standard output.
struct CollectedErrors {
  // Guards `text`, which the collector thread appends to and the job reads.
  std::mutex mutex;
  std::string text;
};

// Both parameters are taken by value: the thread owns the pipe end and closes it on return, and
// its share of `collected` keeps the text alive even if the job has already returned.
void ffmpeg_stderr_reader(process::Fd pipe, std::shared_ptr<CollectedErrors> collected) {
  // Read to the very end, whatever the bytes: a pipe left unread would
  // stall ffmpeg.
  process::read_lines(pipe.get(), [&](std::string_view line) {
    // Converted before the lock is taken, so the lock is held only for the append.
    std::string text = base::utf8::from_lossy(line);
    std::lock_guard lock(collected->mutex);
    collected->text += text;
    collected->text.push_back('\n');
  });
}

// Runs ffmpeg to its end on the calling thread, which is also where `on_progress` is called. A
// false return from the callback cancels the job. `total_frames` serves only the closing progress
// call.
ExportResult run_video_job(const std::string& program, const std::vector<std::string>& args,
                           const std::string& output_path, std::uint64_t total_frames,
                           const ProgressCallback& on_progress) {
  log()->info("FFmpeg command: {}", process::command_text(program, args));
  auto child = process::spawn(program, args);
  if (!child) return std::unexpected(fmt::format("Failed to spawn FFmpeg: {}", child.error()));

  auto collected = std::make_shared<CollectedErrors>();
  // Has to start before standard output is read. Otherwise ffmpeg could block on a full error pipe
  // while this thread waits for output that never comes.
  std::thread collector(ffmpeg_stderr_reader, std::move(child->stderr_pipe), collected);

  ProgressState state;
  bool cancelled = false;
  process::read_lines(child->stdout_pipe.get(), [&](std::string_view line) {
    // After a cancel the remaining lines are still read but ignored, so the callback is not called
    // again and the group is killed once.
    if (cancelled || !base::utf8::is_valid(line)) return;
    // The callback runs only when a "progress=" line closes a block, so this is also the moment a
    // cancel is noticed.
    if (read_progress_line(line, state) && !on_progress(state.frame, state.fps)) {
      cancelled = true;
      // The child has not been waited for yet, so its pid cannot have passed to another process.
      process::kill_group(child->pid);
    }
  });
  // Reading may have stopped on an error with ffmpeg still writing. With the read end closed its
  // writes fail instead of blocking, which would keep the wait below from returning.
  child->stdout_pipe.reset();

  auto status = process::wait_for(child->pid);
  if (!status) {
    // The child may still hold its standard error; the collector ends
    // with it on its own.
    collector.detach();
    return std::unexpected(fmt::format("Failed to wait for FFmpeg: {}", status.error()));
  }
  // The error text is complete only once the collector has reached the end of its pipe.
  collector.join();
  // Comes before the exit status, because a killed ffmpeg would otherwise be reported as a failed
  // export.
  if (cancelled) return std::unexpected(std::string("Export cancelled"));

  if (process::exited_cleanly(*status)) {
    // Brings the progress to the full count even if the last block reported fewer frames. The
    // return value is ignored, as there is nothing left to cancel.
    on_progress(total_frames, 0.0);
    log()->info("Export completed successfully: {}", output_path);
    return {};
  }
  std::string errors;
  {
    std::lock_guard lock(collected->mutex);
    errors = collected->text;
  }
  log()->error("FFmpeg export failed. stderr:\n{}", errors);
  return std::unexpected(ffmpeg_failure_message(errors));
}

}  // namespace

// Gathers one block of ffmpeg's progress output over several calls: "frame=48" and "fps=24.0" fill
// `state` and return false, then "progress=continue" returns true. A value that does not parse
// leaves the previous one in place, so the same `state` must be passed for every line.
bool read_progress_line(std::string_view line, ProgressState& state) {
  if (line.starts_with("frame=")) {
    if (auto v = parse_u64(trim(line.substr(6)))) state.frame = *v;
  } else if (line.starts_with("fps=")) {
    if (auto v = parse_f64(trim(line.substr(4)))) state.fps = *v;
  } else if (line.starts_with("progress=")) {
    return true;
  }
  return false;
}

std::string ffmpeg_failure_message(std::string_view text) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // With `<=`, text that is empty or ends in a newline gets one more pass over an empty line,
  // which is dropped as blank; `start` then passes the end and the loop stops.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim(line).empty()) kept.push_back(line);
    start = nl + 1;
  }
  if (kept.empty()) return "FFmpeg export failed";
  std::string out = "FFmpeg export failed:\n";
  const std::size_t first = kept.size() > 6 ? kept.size() - 6 : 0;
  for (std::size_t i = first; i < kept.size(); ++i) {
    if (i > first) out.push_back('\n');
    out += kept[i];
  }
  return out;
}

// Planning and the search for ffmpeg come before the job, so their errors return with no process
// started. The path checks for tools are made in export_video, not here.
ExportResult export_video_with_progress(const core::Project& project, const ExportVideoParams& params,
                                        std::uint64_t total_frames, const ProgressCallback& on_progress) {
  if (!project.active_sequence()) return std::unexpected(std::string("No active sequence"));
  log()->info("Exporting video with progress to '{}' with codec {}", params.output_path,
              detail::codec_text(params.codec));
  auto plan = plan_video_export(project, params);
  if (!plan) return std::unexpected(plan.error());
  auto program = ffmpeg_program();
  if (!program) return std::unexpected(program.error());
  return run_video_job(*program, video_export_arguments(*plan, params), params.output_path, total_frames, on_progress);
}

// Takes its arguments by value, so the thread works on its own copy of the project. After any
// progress messages it sends one closing message, either finished or failed; a cancel arrives as a
// failure with the text "Export cancelled".
void export_thread(ExportVideoParams params, core::Project project, std::shared_ptr<std::atomic<bool>> cancel_flag,
                   std::uint64_t total_frames, base::Sender<ExportMessage> events, std::function<void()> after_event) {
  const auto send = [&](ExportMessage message) {
    events.send(std::move(message));
    if (after_event) after_event();
  };
  ExportResult result;
  // An exception leaving a thread's function would end the whole program, so one that arrives here
  // is turned into a failed result.
  try {
    result = export_video_with_progress(project, params, total_frames, [&](std::uint64_t frame, double fps) {
      // Without a flag the export cannot be cancelled. The flag is read before sending, so a
      // progress call that finds it set sends nothing.
      if (cancel_flag && cancel_flag->load()) return false;
      send(ExportProgress{frame, total_frames, fps});
      return true;
    });
  } catch (const std::exception& e) {
    result = std::unexpected(fmt::format("Export failed: {}", e.what()));
  }
  if (result)
    send(ExportFinished{});
  else
    send(ExportFailed{result.error()});
}

ExportResult export_video(const core::Project& project, const ExportVideoParams& params) {
  if (!project.active_sequence()) return std::unexpected(std::string("No active sequence"));
  const auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("none"); };
  log()->info("Exporting video to '{}' with codec {} at {}x{}", params.output_path, detail::codec_text(params.codec),
              opt(params.width), opt(params.height));
  // Refuses a bad destination before any planning is done.
  if (auto ok = check_tool_output_path(project, params.output_path); !ok) return ok;

  auto plan = plan_video_export(project, params);
  if (!plan) return std::unexpected(plan.error());
  std::vector<std::string> args = video_export_arguments(*plan, params);
  // The input paths can be checked only now, as they are taken from the finished argument list.
  if (auto ok = detail::secure_tool_inputs(args); !ok) return ok;
  auto program = ffmpeg_program();
  if (!program) return std::unexpected(program.error());
  // The tool shows no progress and cannot cancel, hence a total of 0 and a callback that returns
  // true.
  return run_video_job(*program, args, params.output_path, 0, [](std::uint64_t, double) { return true; });
}

}  // namespace ve::tools::export_ops
