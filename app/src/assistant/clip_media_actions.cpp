// The picture material of a timeline clip handed to the model: one frame as
// PNG, the whole media file, or an outpainted copy made by Veo.
#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "assistant/assistant_area.hpp"
#include "app_log.hpp"
#include "assistant/generated_media.hpp"
#include "assistant/masks.hpp"
#include "assistant/media_job.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/assistant/providers/google_access.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/codec/gst_engine.hpp"
#include "ve/platform/folders.hpp"
#include "ve/tools/context.hpp"

namespace ve::app {

namespace fs = std::filesystem;
namespace providers = assistant::providers;

namespace {

// The whole file, refused above `limit` bytes before anything is read.
std::expected<base::Bytes, std::string> read_whole(const fs::path& path, std::uint64_t limit) {
  auto bytes = base::read_file(path, static_cast<std::size_t>(limit));
  if (bytes) return std::move(*bytes);
  // Only the size refusal gets its own wording; other read errors pass on the system's message.
  if (bytes.error() != std::errc::file_too_large) return std::unexpected(bytes.error().message());
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // Shifting right by 20 turns bytes into whole MiB, so a limit of 20971520 bytes reads as 20.
  return std::unexpected(fmt::format("the file is {} bytes, above the {} MiB that can be sent", size, limit >> 20));
}

// The pointer leads into the project's media pool and must not be kept after that entry is
// removed. Null means the clip refers to media the pool does not hold.
const core::MediaItem* media_of(const core::Project& project, const core::VideoClip& clip) {
  const auto it = project.media_pool.find(clip.media_id.value);
  return it == project.media_pool.end() ? nullptr : &it->second;
}

// The media file of the video clip the arguments name; none, with `failure`
// set, when they name none.
std::optional<fs::path> named_clip_media(const core::Project& project, bool bare,
                                         const std::optional<std::string>& clip_id, std::string& failure) {
  // The checks run from the broadest to the narrowest, so the model is told about the first thing
  // it left out. On success, failure is not touched.
  if (bare) {
    failure = "Missing arguments";
    return std::nullopt;
  }
  if (!clip_id) {
    failure = "Missing clip_id";
    return std::nullopt;
  }
  auto path = clip_media_path(project, *clip_id);
  // The same message covers an unknown clip id and a clip whose media is gone from the pool, as
  // clip_media_path returns nothing for both.
  if (!path) failure = fmt::format("Clip not found: {}", *clip_id);
  return path;
}

}  // namespace

// Looks only in the active sequence, so a clip of another sequence counts as not found. The result
// points into video_clips and is invalid once that list changes; callers here copy what they need
// from it straight away.
const core::VideoClip* find_video_clip(const core::Project& project, std::string_view clip_id) {
  const core::Sequence* sequence = tools::active_sequence(project);
  if (!sequence) return nullptr;
  for (const auto& c : sequence->video_clips)
    if (c.id.value == clip_id) return &c;
  return nullptr;
}

// Moves source_in by the distance of t from the clip's timeline start. With source_in 5 and
// timeline_start 10, t = 12 gives 7, while t = 2 gives -3 and is raised to 0, so a time well
// before the clip never asks for a negative position.
double clip_source_time(const core::VideoClip& clip, double t) {
  return std::max(0.0, clip.source_in + (t - clip.timeline_start));
}

std::optional<fs::path> clip_media_path(const core::Project& project, std::string_view clip_id) {
  const core::VideoClip* clip = find_video_clip(project, clip_id);
  if (!clip) return std::nullopt;
  const core::MediaItem* media = media_of(project, *clip);
  if (!media) return std::nullopt;
  return media->path;
}

// Matching is exact and case-sensitive. Whatever is not listed, "16:9", "Portrait" and an empty
// text included, becomes Landscape instead of an error.
providers::VeoAspectRatio outpaint_aspect_ratio(std::string_view text) {
  using R = providers::VeoAspectRatio;
  if (text == "9:16" || text == "portrait") return R::Portrait;
  if (text == "1:1" || text == "square") return R::Square;
  if (text == "4:3") return R::Classic;
  return R::Landscape;
}

std::optional<ClipFrameWork> AssistantArea::clip_frame_work(
    const AssistantEditor& editor, const assistant::editor::handler_args::ExtractClipFrame& args,
    std::string& failure) const {
  if (args.bare) {
    failure = "Missing arguments";
    return std::nullopt;
  }
  if (!args.clip_id || !args.time) {
    failure = "Missing clip_id or time";
    return std::nullopt;
  }
  const core::VideoClip* clip = find_video_clip(editor.session.project(), *args.clip_id);
  // The lookup is skipped for a missing clip, so the single null check below covers both a missing
  // clip and missing media.
  const core::MediaItem* media = clip ? media_of(editor.session.project(), *clip) : nullptr;
  if (!media) {
    failure = fmt::format("Clip not found: {}", *args.clip_id);
    return std::nullopt;
  }
  // Holds copies only, so the work stays usable if the project changes before it runs. It carries
  // two times: the source time picks the frame, and the requested time goes back in the answer.
  return ClipFrameWork{media->path, clip_source_time(*clip, *args.time), *args.time};
}

// Needs nothing from the editor or the project, since clip_frame_work has already settled the file
// and the time. A decoding error becomes a failed response that carries the decoder's message.
tools::ToolResponse run_clip_frame(const ClipFrameWork& work) {
  auto frame = codec::extract_frame_at_time(work.media, work.source_time);
  if (!frame) return action_failed(fmt::format("Failed to extract frame: {}", frame.error().message));
  return action_succeeded(tools::results::FrameData{png_base64(frame->data, frame->width, frame->height), frame->width,
                                                    frame->height, work.time});
}

// Joins the two halves, planning against the project and then decoding, in one blocking call.
tools::ToolResponse AssistantArea::extract_clip_frame(const AssistantEditor& editor,
                                                      const assistant::editor::handler_args::ExtractClipFrame& args) {
  std::string failure;
  auto work = clip_frame_work(editor, args, failure);
  if (!work) return action_failed(std::move(failure));
  return run_clip_frame(*work);
}

std::optional<ClipVideoWork> AssistantArea::clip_video_work(
    const AssistantEditor& editor, const assistant::editor::handler_args::ClipVideoBase64& args,
    std::string& failure) const {
  auto path = named_clip_media(editor.session.project(), args.bare, args.clip_id, failure);
  if (!path) return std::nullopt;
  // The path is a local copy, so it can be moved into the work without touching the project.
  return ClipVideoWork{std::move(*path)};
}

tools::ToolResponse run_clip_video(const ClipVideoWork& work) {
  // Read whole and sent inside one message: a long recording would not fit either.
  auto bytes = read_whole(work.media, kMaxClipVideoBytes);
  if (!bytes) return action_failed(fmt::format("Failed to read video file: {}", bytes.error()));
  // Base64 writes four characters for every three bytes, so 30 MiB of video becomes 40 MiB of
  // text, held in memory beside the raw bytes. The size in the answer is that of the file, not of
  // the encoded text.
  std::string encoded = base::base64_encode(*bytes);
  log()->info("[AI] Read video file: {} ({} bytes)", work.media.string(), bytes->size());
  return action_succeeded(tools::results::VideoData{std::move(encoded), base::utf8::from_lossy(work.media.native()),
                                                    static_cast<std::uint64_t>(bytes->size())});
}

tools::ToolResponse AssistantArea::get_clip_video_base64(const AssistantEditor& editor,
                                                         const assistant::editor::handler_args::ClipVideoBase64& args) {
  std::string failure;
  auto work = clip_video_work(editor, args, failure);
  if (!work) return action_failed(std::move(failure));
  return run_clip_video(*work);
}

// Gathers what the outpaint run needs from the project, the settings and the environment up front,
// so that the run itself does not have to read the project. Of these inputs, only an unnamed or
// unknown clip makes it fail.
std::optional<OutpaintWork> AssistantArea::outpaint_work(const AssistantEditor& editor,
                                                         const assistant::editor::handler_args::OutpaintClip& args,
                                                         std::string& failure) const {
  const auto path = named_clip_media(editor.session.project(), args.bare, args.clip_id, failure);
  if (!path) return std::nullopt;
  fs::path folder;
  // A project with a path gets the result in its own "generated" folder; one without a path has no
  // such place, so the temporary folder is used.
  if (editor.session.project().path) {
    folder = *editor.session.project().path / "generated";  // made when the video is there to save
  } else {
    folder = platform::temp_dir().value_or(fs::temp_directory_path());
  }
  std::string cloud_project = veo_run.settings.default_project;
  // The environment variable is consulted only when the settings name no project. If it is not set
  // either, the name stays empty and is passed on like that.
  if (cloud_project.empty())
    if (const char* env = std::getenv("GOOGLE_CLOUD_PROJECT"); env) cloud_project = env;
  return OutpaintWork{*path, std::move(folder), std::move(cloud_project), args.prompt, args.target_aspect_ratio};
}

// Takes the outcome by value so that the failure message can be moved out. Failed has to be
// handled first, because std::get throws when the variant does not hold Saved.
tools::ToolResponse outpaint_response(MediaJobOutcome outcome, const std::string& prompt) {
  if (auto* failed = std::get_if<media_job_event::Failed>(&outcome)) return action_failed(std::move(failed->message));
  const auto& saved = std::get<media_job_event::Saved>(outcome);
  return action_succeeded(
      tools::results::VideoGenerated{base::utf8::from_lossy(saved.path.native()), 0.0, prompt, std::nullopt});
}

tools::ToolResponse AssistantArea::outpaint_clip(const AssistantEditor& editor,
                                                 const assistant::editor::handler_args::OutpaintClip& args) {
  std::string failure;
  auto work = outpaint_work(editor, args, failure);
  // A request that names no usable clip ends here, before any outpainting begins.
  if (!work) return action_failed(std::move(failure));
  // The window's own route runs this on a media job; only the answered route waits for it here.
  return outpaint_response(run_outpaint(*work, veo_run), args.prompt);
}

}  // namespace ve::app
