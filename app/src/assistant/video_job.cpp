// The "veo-generate" thread: one video from a prompt, saved, probed and
// reported once. It owns its request and never touches the App.
#include "assistant/video_job.hpp"
#include "app_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "ve/base/atomic_file.hpp"
#include "ve/base/log.hpp"
#include "ve/codec/probe.hpp"

namespace ve::app {

namespace fs = std::filesystem;
using assistant::providers::VeoAspectRatio;

namespace {

// A name nobody else made: fails on any existing file or link of that name.
std::expected<void, std::string> write_new_file(const fs::path& path, base::ByteView data) {
  // O_EXCL makes the existence check and the creation one step, leaving no gap in which another
  // process could take the name. Mode 0600 limits the file to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path.string(), std::generic_category().message(errno)));
  std::size_t done = 0;
  // A write may accept only part of the data. If 4096 of 10000 bytes are taken, the next call
  // starts at offset 4096 with 5904 left. Empty data skips the loop and leaves an empty file.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A signal that interrupts the call before any byte is written is not a failure, so the same
    // range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close and unlink, which may overwrite errno. A write of zero bytes sets no
      // errno and is reported as EIO, so the loop cannot spin without progress.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(fmt::format("{}: {}", path.string(), std::generic_category().message(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write error only on close, so its result counts as part of
  // the write.
  if (::close(fd) != 0)
    return std::unexpected(fmt::format("{}: {}", path.string(), std::generic_category().message(errno)));
  return {};
}

// Runs the steps in order, and the first failure becomes the event: authenticate, generate, save,
// probe. Expected errors return as Failed; exceptions are left to video_generation_thread.
VideoJobEvent generate(const VideoJobRequest& request) {
  using namespace video_job_event;
  const auto& settings = request.service.run.settings;
  auto client = assistant::providers::veo_from_service_account(request.service.cloud_project, settings);
  if (!client) return Failed{fmt::format("Service account auth failed: {}", client.error())};
  // The service's requests trust what the token requests trust.
  client->http = assistant::providers::HttpClient(settings.http);

  // A copy, because the request is const and the stoppable version replaces the run.
  assistant::providers::veo::VeoRun run = request.service.run;
  // Both parts are needed for the wrapper; with either missing, the service's run is used
  // unchanged.
  if (request.stop && request.progress)
    run = stoppable_veo_run(std::move(run), request.stop, *request.progress, "Generating video", request.repaint);
  auto video = assistant::providers::veo::generate(*client, request.prompt, request.duration_seconds,
                                                   video_aspect_ratio(request.aspect_ratio), run);
  if (!video) return Failed{fmt::format("Video generation failed: {}", video.error())};
  // Returned bytes win over a location. The location is used only when there are no bytes, and
  // having neither is a failure.
  if (!video->video_bytes) {
    if (video->gcs_uri) return RemoteVideo{*video->gcs_uri};
    return Failed{"No video data returned"};
  }

  const fs::path path = request.output_folder / fmt::format("{}.mp4", request.file_stem);
  if (request.exclusive_create) {
    if (auto written = write_new_file(path, *video->video_bytes); !written)
      return Failed{fmt::format("Failed to save generated video: {}", written.error())};
  } else if (auto written = base::atomic_write(path, *video->video_bytes); !written) {
    return Failed{fmt::format("Failed to save generated video: {}", written.error().message)};
  }
  log()->info("[AI] Generated video saved to: {}", path.string());

  // Probing reads the file back from disk, so it has to follow the write.
  auto probed = codec::probe_media_file(path);
  if (!probed) return Failed{fmt::format("Failed to probe generated video: {}", probed.error().to_string())};
  // Replaces the name set by the probe, so the media item carries the label made for this request.
  probed->name = request.display_name;
  return Ready{std::move(*probed), request.display_name, path};
}

}  // namespace

// The match is exact and case-sensitive, so "Landscape" gives none. An absent and an unknown ratio
// look the same to the caller, and neither stops the generation.
std::optional<VeoAspectRatio> video_aspect_ratio(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "16:9" || *text == "landscape") return VeoAspectRatio::Landscape;
  if (*text == "9:16" || *text == "portrait") return VeoAspectRatio::Portrait;
  if (*text == "1:1" || *text == "square") return VeoAspectRatio::Square;
  if (*text == "4:3") return VeoAspectRatio::Classic;
  return std::nullopt;
}

void video_generation_thread(VideoJobRequest request) {
  // Seeded with a failure because a default-made variant would hold an empty Ready.
  VideoJobEvent event = video_job_event::Failed{"Video generation failed: the worker stopped"};
  try {
    event = generate(request);
  } catch (const std::exception& e) {
    event = video_job_event::Failed{fmt::format("Video generation failed: {}", e.what())};
  }
  // A receiver that is gone (the chat's Stop) discards the outcome.
  (void)request.reply.send(std::move(event));
  // The repaint follows the send, so the frame it triggers can already find the event in the
  // channel.
  if (request.repaint) request.repaint();
}

}  // namespace ve::app
