// The "media-job" thread's bodies: a generated file fetched, saved and
// probed; a clip outpainted by Veo and saved. They own their work and never
// touch the App.
#include "assistant/media_job.hpp"
#include "app_log.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "ve/assistant/providers/google_access.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/debug.hpp"

namespace ve::app {

namespace fs = std::filesystem;
namespace providers = assistant::providers;

namespace {

// Counts in decimal megabytes with one digit after the point: 1,500,000 bytes reads "1.5", and
// anything under 50,000 reads "0.0".
std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e6); }

}  // namespace

// Veo's state wins over byte counts, then a known total over a bare count. With 1,500,000 of
// 3,000,000 bytes fetched the text ends in "1.5 of 3.0 MB"; without a total it ends in "1.5 MB".
std::string job_progress_text(const JobProgress& p) {
  if (p.veo) {
    if (p.veo->stage == providers::veo::VeoProgress::Stage::Starting) return fmt::format("{}: starting Veo", p.what);
    return fmt::format("{}: waiting for Veo (poll {} of {})", p.what, p.veo->poll, p.veo->max_polls);
  }
  if (p.total) return fmt::format("{}: {} of {} MB", p.what, megabytes(p.bytes), megabytes(*p.total));
  // A job with nothing to count yet (or ever: a clip's frame) says only what it does.
  if (p.bytes == 0) return p.what;
  return fmt::format("{}: {} MB", p.what, megabytes(p.bytes));
}

// An empty result means the share done is unknown, which differs from 0. Poll 3 of 12 gives 0.25,
// and the cap at 1.0 holds if a count runs past its maximum.
std::optional<float> job_progress_fraction(const JobProgress& p) {
  if (p.veo) {
    if (p.veo->max_polls <= 0) return std::nullopt;
    return std::min(1.0f, static_cast<float>(p.veo->poll) / static_cast<float>(p.veo->max_polls));
  }
  // A total of zero is treated like an unknown one, since it would otherwise be a division by
  // zero.
  if (!p.total || *p.total == 0) return std::nullopt;
  return std::min(1.0f, static_cast<float>(static_cast<double>(p.bytes) / static_cast<double>(*p.total)));
}

// Works in two steps, fetch then probe, and the first that fails ends the job. Both report the
// same error type, so one lambda turns either into Failed.
MediaJobOutcome run_download(const DownloadWork& work,
                             const std::function<bool(std::uint64_t, std::optional<std::uint64_t>)>& progress) {
  using namespace media_job_event;
  // The skip_preview_rebuild flag travels with the message, because the frame that places the
  // outcome still needs it.
  const auto failed = [](const MediaActionOutcome& o) -> MediaJobOutcome {
    return Failed{o.response.error.value_or("Failed to save file"), o.skip_preview_rebuild};
  };
  auto downloaded = download_to_folder(work.url, work.folder, work.stem, work.extension, work.limits, progress);
  if (!downloaded) return failed(downloaded.error());
  log()->info("[AI] Saved generated media to: {} ({} bytes)",
              json::debug_string(base::utf8::from_lossy(downloaded->path.native())), downloaded->bytes);
  auto saved = probe_generated_media(std::move(downloaded->path));
  if (!saved) return failed(saved.error());
  return Saved{std::move(saved->path), std::move(saved->media)};
}

MediaJobOutcome run_outpaint(const OutpaintWork& work, const providers::veo::VeoRun& run) {
  using namespace media_job_event;
  std::string video;
  {
    // The enclosing braces close the source file before the long Veo run begins; from there on
    // only the bytes in memory are used.
    std::ifstream in(work.source, std::ios::binary);
    if (!in) return Failed{fmt::format("Failed to read video: {}", errno_text())};
    video.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Failed{fmt::format("Failed to read video: {}", errno_text())};
  }
  log()->info("[AI] Outpainting clip to {}: {}", work.target_aspect_ratio, work.source.string());

  auto client = providers::veo_from_service_account(work.cloud_project, run.settings);
  if (!client) return Failed{fmt::format("Auth failed: {}", client.error())};
  // Must come before the outpaint call, so that the request goes out with the run's own HTTP
  // settings.
  client->http = providers::HttpClient(run.settings.http);
  auto outcome = providers::veo::outpaint(*client, base::as_bytes(video), work.prompt,
                                          outpaint_aspect_ratio(work.target_aspect_ratio), run);
  if (!outcome) return Failed{fmt::format("Outpainting failed: {}", outcome.error())};
  if (!outcome->video_bytes) return Failed{"No video data returned"};

  {
    std::error_code ignored;  // a folder that cannot be made shows as the write's failure
    fs::create_directories(work.folder, ignored);
  }
  // A fresh id in the name keeps several outpaintings in one folder from overwriting each other.
  const fs::path out = work.folder / fmt::format("veo_outpaint_{}.mp4", core::Id::create().value);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  const auto& data = *outcome->video_bytes;
  if (file) file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Pushes buffered bytes out now, so a full disk shows in the check below. Left to the
  // destructor, that error would go unnoticed.
  if (file) file.flush();
  if (!file) {
    // Taken before the remove, which can change errno and so replace the real reason.
    const std::string why = errno_text();
    std::error_code ignored;
    fs::remove(out, ignored);  // no half-written file stays behind
    return Failed{fmt::format("Failed to save: {}", why)};
  }
  log()->info("[AI] Outpainted video saved: {}", out.string());
  return Saved{out, std::nullopt};
}

}  // namespace ve::app
