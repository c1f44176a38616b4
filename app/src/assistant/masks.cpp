// The segmentation mask tools of the assistant: an object's outline over the
// preview (followed through the clip by a background sampler) and outlines
// on text clips so titles can sit behind an object. They run on the UI thread
// and wait for every request and child program.
#include "assistant/masks.hpp"
#include "app_log.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "assistant/assistant_area.hpp"
#include "frame_png.hpp"
#include "preview/preview_area.hpp"
#include "program_runner.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/assistant/editor/masks.hpp"
#include "ve/assistant/providers/http_client.hpp"
#include "ve/assistant/providers/roboflow.hpp"
#include "ve/base/encoding.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/debug.hpp"
#include "ve/json/json.hpp"

namespace ve::app {

namespace fs = std::filesystem;
namespace editor = assistant::editor;
namespace roboflow = assistant::providers::roboflow;
using assistant::providers::HttpClient;
using assistant::providers::HttpRequest;

namespace {

// `error` is kept only for a failure; text passed along with `ok` true is dropped.
tools::ToolResponse answer(bool ok, std::string error = {}) {
  tools::ToolResponse r;
  r.success = ok;
  if (!ok) r.error = std::move(error);
  return r;
}

// Logs `line` at error level and fails with it.
tools::ToolResponse fail_error(std::string line) {
  // The line goes in as an argument, not as the format string, because it can hold a server's
  // reply or a program's output, and braces in those would otherwise be read as placeholders. It
  // is logged before the move empties it.
  log()->error("{}", line);
  return answer(false, std::move(line));
}
// Same as `fail_error` at warning level, for outcomes such as a missing argument or an object not
// found in the frame. The caller gets the very line that was logged, prefix included.
tools::ToolResponse fail_warn(std::string line) {
  log()->warn("{}", line);
  return answer(false, std::move(line));
}

// Turns the editor's result into the type the overlay holds. When no bounds can be computed the
// overlay simply has none; this is not an error.
std::optional<MaskBounds> to_bounds(const core::PolygonList& polygons) {
  const auto r = editor::compute_mask_bounds(polygons);
  if (!r) return std::nullopt;
  return MaskBounds{r->min_x, r->min_y, r->width, r->height};
}

// A variable that is set but empty counts as unset, so `NAME=` in the environment still gives the
// fallback.
std::string env_or(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// A key that can go anywhere in a request unaltered: visible ASCII only.
std::optional<std::string> roboflow_key() {
  // Unset and unusable both come back as no key, and the tools report the two with the same
  // message.
  const char* v = std::getenv("ROBOFLOW_API_KEY");
  if (v == nullptr || !assistant::providers::is_header_safe_credential(v)) return std::nullopt;
  return std::string(v);
}

// The environment is read on every call, so a changed workspace or workflow takes effect with the
// next tool call. An error from the base address is passed on as text for the caller to put behind
// its own prefix.
std::expected<std::string, std::string> roboflow_url() {
  auto base = roboflow::api_base();
  if (!base) return std::unexpected(base.error());
  return roboflow::workflow_url(*base, env_or("ROBOFLOW_WORKSPACE", assistant::providers::default_roboflow_workspace),
                                env_or("ROBOFLOW_WORKFLOW", assistant::providers::default_roboflow_workflow));
}

// The key goes to the builder of the JSON body, while `post_segmentation` is given no key at all.
// Treat the returned string as holding the secret and keep it out of the log.
std::string request_body(const std::string& key, std::string_view object_class, const std::string& image_base64) {
  return json::debug_string(roboflow::editor_request(key, object_class, image_base64));
}

// Failures come in two layers that callers must check in turn: an `HttpError` when no reply
// arrived, and a reply whose `ok()` is false when the server refused. The tools call this on the
// UI thread, so the 30 second limit also bounds how long one request can hold the interface.
std::expected<assistant::providers::HttpResponse, assistant::providers::HttpError> post_segmentation(
    const HttpClient& http, const std::string& url, std::string body) {
  return http.send(
      HttpRequest::post(url).bytes(std::move(body), "application/json").time_limit(std::chrono::seconds(30)));
}

// A media file ffmpeg and ffprobe may read: an existing regular file, named
// absolutely and through the file protocol so it cannot pass for an option,
// a URL or a device.
std::optional<std::string> media_input(const fs::path& path) {
  // The `error_code` overloads keep a missing or unreadable path from throwing; it becomes an
  // empty result instead. A clip named `-i.mp4` in `/work` is passed on as `file:/work/-i.mp4`,
  // which no longer starts with a dash.
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  if (ec || !fs::is_regular_file(abs, ec)) return std::nullopt;
  return "file:" + abs.string();
}

// The first matching video clip under the playhead, both ends included.
core::VideoClip* clip_at(core::Project& project, double t) {
  // With both ends included, two clips that touch both match at the seam: for clips 0 to 5 and 5
  // to 10, a playhead at 5 gives whichever stands first in the list. The pointer goes into
  // `video_clips` and is good only until that list is changed.
  core::Sequence* seq = tools::active_sequence(project);
  if (seq == nullptr) return nullptr;
  for (auto& c : seq->video_clips)
    if (c.timeline_start <= t && t <= c.timeline_start + c.timeline_duration) return &c;
  return nullptr;
}

// `width` and `height` are the measure used to turn predictions into polygons, and the defaults
// stand when ffprobe could not be run. `bytes` is the size of the PNG before base64, which makes
// it about a third larger.
struct ExtractedFrame {
  std::string base64;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::size_t bytes = 0;
};

// The video frame at `source` of `path`, into a fresh private file removed
// afterwards. The error is the line to log, after the tool's prefix.
std::expected<ExtractedFrame, std::string> extract_frame(const fs::path& path, double source, bool detailed_errors) {
  const auto input = media_input(path);
  if (!input)
    return std::unexpected(detailed_errors ? "ffmpeg command failed: not an existing regular file"
                                           : "ffmpeg command error");
  // The name is reserved only after the input has passed, so a missing media file leaves nothing
  // behind to remove.
  const auto out = private_temp_file("ve_mask_frame_", ".png");
  if (!out)
    return std::unexpected(detailed_errors ? "ffmpeg command failed: no private temporary folder"
                                           : "ffmpeg command error");
  std::error_code ec;
  // Each return after this point has to run `cleanup` first, or the picture stays in the temporary
  // folder. A removal that fails goes into `ec` and is ignored, since the frame itself may still
  // be good.
  const auto cleanup = [&] { fs::remove(*out, ec); };
  // `-ss` stands before `-i`, so ffmpeg seeks in the input rather than decoding and discarding all
  // that comes before the frame. `-y` lets it write over an output file that already exists
  // instead of asking.
  const auto ran = run_program(
      "ffmpeg", {"-y", "-ss", fmt::format("{}", source), "-i", *input, "-vframes", "1", "-f", "image2", out->string()});
  if (!ran) {
    cleanup();
    return std::unexpected(detailed_errors ? fmt::format("ffmpeg command failed: {}", ran.error())
                                           : std::string("ffmpeg command error"));
  }
  // Here the program did run and its own output explains the failure. That output need not be
  // valid UTF-8, so it is repaired before it goes into a log line and an answer.
  if (!ran->succeeded()) {
    cleanup();
    return std::unexpected(fmt::format("ffmpeg failed: {}", base::utf8::from_lossy(ran->err)));
  }
  std::ifstream in(*out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cleanup();
  // These checks follow the cleanup so that a failed read removes the file as well. An empty file
  // counts as a failure, because ffmpeg can end without an error and still have written no frame,
  // for instance when the time lies past the end of the video.
  if (!in.is_open() || in.bad() || bytes.empty())
    return std::unexpected(detailed_errors ? "failed to read extracted frame" : "failed to read frame file");
  ExtractedFrame f;
  f.base64 = base::base64_encode(base::as_bytes(bytes));
  f.bytes = bytes.size();
  // The size is asked of the media file, not of the extracted picture. A probe that cannot be
  // started is no reason to fail: the frame is already in hand and the default size is used.
  if (auto probe = run_program("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=width,height", "-of", "csv=p=0", *input})) {
    std::tie(f.width, f.height) = editor::frame_size_from_ffprobe(probe->out);
  }
  return f;
}

// The preview overlay of a text mask: no clip range, no keyframes.
MaskOverlay text_mask_overlay(core::PolygonList polygons, std::string object_class) {
  MaskOverlay overlay;
  // The bounds have to be taken before the next line moves the polygons away; the other way round
  // they would be computed from an emptied list.
  overlay.bounds = to_bounds(polygons);
  overlay.polygons = std::move(polygons);
  overlay.object_class = std::move(object_class);
  return overlay;
}

// The tools that set text masks all build them here, so their masks differ only in polygons,
// feather and class.
core::TextMask text_mask(core::PolygonList polygons, float feather, std::string object_class) {
  core::TextMask m;
  m.polygons = std::move(polygons);
  m.inverted = false;
  m.feather = feather;
  m.object_class = std::move(object_class);
  m.auto_track = false;
  return m;
}

}  // namespace

std::string png_base64(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  return base::base64_encode(encode_png(rgba, static_cast<int>(width), static_cast<int>(height)));
}

// Worker body for `mask_object`. It owns its arguments and touches neither the project nor the
// overlay; its result travels through `tx` alone and is merged by `take_mask_result` on the other
// side. Frames are encoded and sent one after another, so with the 30 second limit ten frames can
// keep it busy for about five minutes.
void mask_object_thread(base::Sender<std::vector<core::MaskKeyframe>> tx, std::vector<SampledFrame> frames,
                        std::string key, std::string object_class, std::string url) {
  const HttpClient http;
  std::vector<core::MaskKeyframe> keyframes;
  for (const auto& frame : frames) {
    auto reply = post_segmentation(http, url,
                                   request_body(key, object_class, png_base64(frame.rgba, frame.width, frame.height)));
    // A frame that fails at any step is skipped without stopping the rest, so the result can hold
    // fewer keyframes than there were frames, or none.
    if (!reply || !reply->ok()) continue;
    const auto body = json::parse(reply->text());
    if (!body) continue;
    const json::Value::Array* predictions = roboflow::sampler_predictions(*body);
    if (predictions == nullptr) continue;
    const std::vector<editor::MaskCandidate> candidates =
        editor::mask_candidates(*predictions, object_class, frame.width, frame.height);
    // The largest candidate wins, and the strict comparison keeps the earlier one on a tie: areas
    // 400, 900 and 900 give the second. The pointer refers into `candidates`, which is const and
    // lives to the end of the round.
    const editor::MaskCandidate* best = nullptr;
    for (const auto& c : candidates)
      if (best == nullptr || c.area > best->area) best = &c;
    if (best == nullptr) continue;
    keyframes.emplace_back(frame.time, core::PolygonList{best->polygon});
    log()->info("[AI Tool] mask_object: bg keyframe at {:.1f}s OK", frame.time);
  }
  // The count is logged first because the send moves the keyframes away. One message is sent even
  // when the list is empty, which lets the receiving side finish. A failed send is ignored: the
  // receiver is gone, so nobody wants the result.
  log()->info("[AI Tool] mask_object: background sampling done, {} keyframes", keyframes.size());
  (void)tx.send(std::move(keyframes));
}

// Works in two stages. The frame on the preview is segmented while the caller waits, giving an
// outline that is shown and stored at once. If a clip lies under the playhead, frames from its
// whole range are then grabbed here and segmented on a worker thread, whose keyframes
// `take_mask_result` adds later.
tools::ToolResponse AssistantArea::mask_object(const AssistantEditor& editor,
                                               const editor::handler_args::MaskObject& args) {
  log()->info("[AI Tool] mask_object: segmenting object for preview overlay");
  const std::string& object_class = args.object_class;
  const std::string& selection = args.selection;
  if (const auto t = args.time) {
    log()->info("[AI Tool] mask_object: seeking to {:.2f}s before masking", *t);
    editor.preview.seek_to(*t);
    // Waits up to 200 ms for the frame at the new position. If none arrives, the tool goes on with
    // the frame the preview already held, and fails below only when there is none at all.
    if (auto frame = editor.preview.player->frame_after_seek(*t, std::chrono::milliseconds(200))) {
      log()->info("[AI Tool] mask_object: grabbed fresh frame after seek: {}x{}", frame->width, frame->height);
      editor.preview.last_preview_frame = std::move(frame);
    }
  }
  log()->info("[AI Tool] mask_object: class='{}', selection='{}'", object_class, selection);
  if (!editor.preview.last_preview_frame)
    return fail_error("[AI Tool] mask_object: no frame data available - seek to a position with video first");
  // A reference, not a copy: it is still read when the predictions are scaled after the request,
  // so `last_preview_frame` must not be replaced or cleared before then.
  const codec::DecodedFrame& frame = *editor.preview.last_preview_frame;
  log()->info("[AI Tool] mask_object: frame data {}x{}, {} bytes, playhead at {:.2f}s", frame.width, frame.height,
              frame.data.size(), editor.preview.playhead);
  const std::string image = png_base64(frame.data, frame.width, frame.height);

  const auto key = roboflow_key();
  if (!key) return fail_error("[AI Tool] mask_object: ROBOFLOW_API_KEY not set");
  const auto url = roboflow_url();
  if (!url) return fail_error(fmt::format("[AI Tool] mask_object: request failed: {}", url.error()));
  const HttpClient http;
  log()->info("[AI Tool] mask_object: calling Roboflow SAM API for '{}'...", object_class);
  auto reply = post_segmentation(http, *url, request_body(*key, object_class, image));
  if (!reply) return fail_error(fmt::format("[AI Tool] mask_object: request failed: {}", reply.error().message));
  if (!reply->ok()) {
    const std::string text = reply->text();
    // The reply is cut to 500 bytes because this text goes both to the log and back as the tool's
    // answer.
    return fail_error(fmt::format("[AI Tool] mask_object: Roboflow API error {}: {}", reply->status,
                                  base::utf8::truncate_to_bytes(text, 500)));
  }
  const auto body = json::parse(reply->text());
  if (!body) return answer(false, "mask_object: the segmentation reply is not JSON");
  roboflow::log_sam_structure(*body, "root");
  // `object_mask_predictions`, `sampler_predictions` and `text_clip_mask_predictions` are separate
  // lookups in the same kind of reply. When the workflow's output changes shape, check all of
  // them.
  const json::Value::Array* predictions = roboflow::object_mask_predictions(*body);
  if (predictions == nullptr) {
    auto r =
        fail_warn("[AI Tool] mask_object: no predictions array found - workflow may need a predictions output block");
    // Shows what the workflow did return, to help set it up. Only the sorted key names of each
    // output are logged, not the values. The failure was built before this, so its warning comes
    // first in the log.
    if (const json::Value* outputs = body->is_object() ? body->find("outputs") : nullptr;
        outputs && outputs->is_array())
      for (std::size_t i = 0; i < outputs->as_array().size(); ++i) {
        const json::Value& o = outputs->as_array()[i];
        if (!o.is_object()) continue;
        std::vector<std::string> keys;
        for (const auto& m : o.as_object()) keys.push_back(m.key);
        std::sort(keys.begin(), keys.end());
        log()->info("[AI Tool] mask_object: outputs[{}] keys = {}", i, json::debug(keys));
      }
    return r;
  }
  log()->info("[AI Tool] mask_object: {} predictions found", predictions->size());
  // The logged area is that of the bounding box, and the centre is a share of the frame width: x =
  // 480 in a frame 1920 wide shows as 0.25.
  for (const auto& p : *predictions)
    log()->info("[AI Tool] mask_object: pred class='{}' area={:.0f} center_x={:.2f}", roboflow::prediction_class(p),
                roboflow::prediction_number(p, "width") * roboflow::prediction_number(p, "height"),
                roboflow::prediction_number(p, "x") / frame.width);
  const auto candidates = editor::mask_candidates(*predictions, object_class, frame.width, frame.height);
  log()->info("[AI Tool] mask_object: {} candidates, applying selection='{}'", candidates.size(), selection);
  core::PolygonList polygons = editor::select_mask_polygons(candidates, selection);
  log()->info("[AI Tool] mask_object: found {} polygons for '{}'", polygons.size(), object_class);
  // Every failure returns by here, before the project, the overlay or the receiver is written. A
  // failed call therefore leaves the earlier mask in place, though a seek it made is not undone.
  if (polygons.empty()) return fail_warn(fmt::format("[AI Tool] mask_object: no '{}' found in frame", object_class));

  // `clip` points into the live project and is written to near the end, so nothing in between may
  // add or remove video clips.
  core::VideoClip* clip = clip_at(editor.session.mutable_project(), editor.preview.playhead);
  std::optional<std::pair<double, double>> range;
  if (clip) range = std::pair{clip->timeline_start, clip->timeline_start + clip->timeline_duration};
  log()->info("[AI Tool] mask_object: clip time_range = {}", json::debug(range));

  // Without a clip under the playhead the overlay gets no range, id or keyframes. The outline is
  // then only shown: no sampling is started and nothing is stored in the project.
  MaskOverlay overlay;
  if (range) overlay.anchor_time = range->first, overlay.end_time = range->second;
  overlay.polygons = polygons;
  overlay.object_class = object_class;
  overlay.bounds = to_bounds(polygons);
  if (clip) overlay.clip_id = clip->id.value;

  if (range) {
    log()->info("[AI Tool] mask_object: grabbing frames for background keyframe sampling {:.1f}s - {:.1f}s",
                range->first, range->second);
    std::vector<SampledFrame> frames;
    {
      const core::Sequence* seq = tools::active_sequence(std::as_const(editor.session.project()));
      // The tolerance for a sampled frame is one frame of the sequence, with 30 per second assumed
      // when the rate is missing or not positive, which also avoids a division by zero. At 25 per
      // second it is 0.04 s: for a wanted time of 2.00 a frame stamped 2.03 is used and one
      // stamped 2.05 is left out.
      const double frame_duration = 1.0 / (seq && seq->frame_rate > 0.0 ? seq->frame_rate : 30.0);
      const auto times = editor::mask_sample_times(range->first, range->second, editor.preview.playhead);
      const auto sampled =
          editor.preview.player->sample_frames(times, editor.preview.playhead, std::chrono::milliseconds(100));
      for (const auto& [t, got] : sampled) {
        // The buffer answers with its nearest frame even when the seek has not
        // landed yet; an outline from another moment would be a wrong keyframe.
        if (!got || std::fabs(got->timestamp - t) > frame_duration) continue;
        // The frame is filed under the time that was asked for, not its own stamp, so the
        // keyframes fall on the planned times. The two differ by one frame at most.
        frames.push_back({got->data, t, got->width, got->height});
      }
    }
    log()->info("[AI Tool] mask_object: grabbed {} frames, sending to background for SAM", frames.size());
    // The outline already found serves as the first keyframe, so the clip has a usable mask even
    // if the worker returns nothing.
    overlay.keyframes.emplace_back(editor.preview.playhead, polygons);
    auto [tx, rx] = base::Channel<std::vector<core::MaskKeyframe>>::unbounded();
    // The worker goes on after this call has returned, so it captures everything by value and
    // nothing from `editor` or `args` by reference. The lambda is `mutable` because it moves its
    // captures on into the thread function.
    base::spawn_named("mask-sampler", [tx = std::move(tx), frames = std::move(frames), key = *key, object_class,
                                       url = *url]() mutable {
      mask_object_thread(std::move(tx), std::move(frames), std::move(key), std::move(object_class), std::move(url));
    });
    // Storing the new receiver drops that of an earlier run, so keyframes an older worker still
    // sends cannot end up in this overlay.
    mask_result_rx = std::move(rx);
  }
  if (clip) {
    core::VideoMask mask;
    mask.object_class = object_class;
    mask.selection = selection;
    // Copied before the overlay is moved below. At this point it holds just the keyframe at the
    // playhead; `take_mask_result` later replaces the list, and does so only if the clip still has
    // a mask.
    mask.keyframes = overlay.keyframes;
    clip->mask = std::move(mask);
    log()->info("[AI Tool] mask_object: saved mask to video clip '{}'", clip->id.value);
  }
  mask_overlay = std::move(overlay);
  log()->info("[AI Tool] mask_object: mask overlay applied to preview");
  return answer(true);
}

// ---- text masks

namespace {

// Segments one extracted or encoded frame; the error is the line to log
// after the tool's prefix, empty for a reply that is not JSON.
std::expected<json::Value, std::string> segment(const HttpClient& http, const std::string& url, const std::string& key,
                                                std::string_view object_class, const std::string& image) {
  auto reply = post_segmentation(http, url, request_body(key, object_class, image));
  if (!reply) return std::unexpected(fmt::format("request failed: {}", reply.error().message));
  if (!reply->ok()) return std::unexpected(fmt::format("Roboflow API error: {}", reply->status_text()));
  auto body = json::parse(reply->text());
  // The empty error is a signal, not an omission: callers test for it and answer with a message of
  // their own, without logging.
  if (!body) return std::unexpected(std::string());
  return std::move(*body);
}

}  // namespace

// Masks a text clip already on the timeline, using the video frame at the moment the text starts.
// That frame is read from the media file, so neither the playhead nor the preview matters. The
// clip is changed only once polygons have been found.
tools::ToolResponse AssistantArea::set_text_mask(const AssistantEditor& editor,
                                                 const editor::handler_args::SetTextMask& args) {
  log()->info("[AI Tool] set_text_mask: applying mask to existing text clip");
  if (args.bare) return answer(false, "set_text_mask: missing required argument");
  const auto& clip_id = args.clip_id;
  if (!clip_id) return fail_warn("[AI Tool] set_text_mask: missing clip_id parameter");
  const std::string& object_class = args.object_class;
  const float feather = args.feather;
  log()->info("[AI Tool] set_text_mask: clip_id={}, object_class={}", *clip_id, object_class);
  const core::Sequence* seq = tools::active_sequence(std::as_const(editor.session.project()));
  const core::TextClip* text = seq ? editor::find_text_clip_by_id(seq->text_clips, *clip_id) : nullptr;
  if (text == nullptr) return fail_warn(fmt::format("[AI Tool] set_text_mask: clip_id {} not found", *clip_id));
  log()->info("[AI Tool] set_text_mask: text clip '{}' starts at {:.2f}s", *clip_id, text->timeline_start);
  // Translates the timeline position into a file and a time within that file, which is what ffmpeg
  // needs to seek.
  const auto source = editor::video_source_at_time(editor.session.project(), seq->video_clips, text->timeline_start);
  if (!source)
    return fail_error(
        fmt::format("[AI Tool] set_text_mask: no video clip found at text position {:.2f}s", text->timeline_start));
  std::optional<std::string> file_name;
  // Only the file name is logged, not its folder. File names need not be valid UTF-8, so it is
  // repaired first.
  if (source->path.has_filename()) file_name = base::utf8::from_lossy(source->path.filename().native());
  log()->info("[AI Tool] set_text_mask: extracting frame from {} at {:.2f}s", json::debug(file_name),
              source->source_time);
  const auto frame = extract_frame(source->path, source->source_time, true);
  if (!frame) return fail_error("[AI Tool] set_text_mask: " + frame.error());
  log()->info("[AI Tool] set_text_mask: frame extracted, {}x{}", frame->width, frame->height);
  const auto key = roboflow_key();
  if (!key) return fail_error("[AI Tool] set_text_mask: ROBOFLOW_API_KEY not set");
  const auto url = roboflow_url();
  if (!url) return fail_error("[AI Tool] set_text_mask: request failed: " + url.error());
  log()->info("[AI Tool] set_text_mask: calling Roboflow SAM API...");
  const auto reply = segment(HttpClient(), *url, *key, object_class, frame->base64);
  if (!reply) {
    if (reply.error().empty()) return answer(false, "set_text_mask: the segmentation reply is not JSON");
    return fail_error("[AI Tool] set_text_mask: " + reply.error());
  }
  log()->info("[AI Tool] set_text_mask: SAM response received");
  // A reply without a predictions array and one without a matching class both leave this empty,
  // and both end in the same warning below.
  core::PolygonList polygons;
  if (const auto* preds = roboflow::object_mask_predictions(*reply))
    polygons = editor::matching_polygons(*preds, object_class, frame->width, frame->height);
  log()->info("[AI Tool] set_text_mask: found {} mask polygons", polygons.size());
  if (polygons.empty()) return fail_warn(fmt::format("[AI Tool] set_text_mask: no {} found in frame", object_class));
  // The lookups so far went through the const project; the clip is found again by id in the
  // mutable one only when there is something to write.
  core::Sequence* live = tools::active_sequence(editor.session.mutable_project());
  for (auto& c : live->text_clips)
    if (c.id.value == *clip_id) {
      c.mask = text_mask(polygons, feather, object_class);
      log()->info("[AI Tool] set_text_mask: mask applied to clip '{}'", c.text);
      // The clip got a copy and the overlay takes the original, so the `break` is needed: a
      // further round would store an emptied list.
      mask_overlay = text_mask_overlay(std::move(polygons), object_class);
      break;
    }
  return answer(true);
}

tools::ToolResponse AssistantArea::clear_text_mask(const AssistantEditor& editor,
                                                   const editor::handler_args::ClearTextMask& args) {
  const auto& clip_id = args.clip_id;
  if (!clip_id) return answer(false, "clear_text_mask: missing required argument");
  log()->info("[AI Tool] clear_text_mask: clip_id={}", *clip_id);
  if (core::Sequence* seq = tools::active_sequence(editor.session.mutable_project()))
    for (auto& c : seq->text_clips)
      if (c.id.value == *clip_id) {
        // Clearing a clip that has no mask does nothing and still counts as success; only an
        // unknown id or a missing sequence fails.
        c.mask.reset();
        log()->info("[AI Tool] clear_text_mask: mask removed");
        return answer(true);
      }
  return answer(false, fmt::format("clear_text_mask: clip_id {} not found", *clip_id));
}

// Creates a new text clip, masked with the object's outline in the frame the preview holds now. No
// seek is made: `timeline_start` only places the clip. A failed request adds no text, whereas an
// object that is not found adds the text without a mask.
tools::ToolResponse AssistantArea::add_text_behind_object(const AssistantEditor& editor,
                                                          const editor::handler_args::AddTextBehindObject& args) {
  log()->info("[AI Tool] add_text_behind_object: starting segmentation");
  if (args.bare) return answer(false, "add_text_behind_object: missing required argument");
  const std::string& text = args.text;
  const std::string& object_class = args.object_class;
  const auto track = args.track_index;
  const double start = args.timeline_start.value_or(editor.preview.playhead);
  const double duration = args.duration;
  const double font_size = args.font_size;
  const std::string& color = args.color;
  const float feather = args.feather;
  log()->info("[AI Tool] add_text_behind_object: text='{}', object='{}', at {:.2f}s", text, object_class, start);
  if (!editor.preview.last_preview_frame)
    return fail_error(
        "[AI Tool] add_text_behind_object: no frame data available - seek to a position with video first");
  const codec::DecodedFrame& frame = *editor.preview.last_preview_frame;
  const std::string image = png_base64(frame.data, frame.width, frame.height);
  const auto key = roboflow_key();
  if (!key) return fail_error("[AI Tool] add_text_behind_object: ROBOFLOW_API_KEY not set");
  const auto url = roboflow_url();
  if (!url) return fail_error("[AI Tool] add_text_behind_object: request failed: " + url.error());
  log()->info("[AI Tool] add_text_behind_object: calling Roboflow SAM API...");
  const auto reply = segment(HttpClient(), *url, *key, object_class, image);
  if (!reply) {
    if (reply.error().empty()) return answer(false, "add_text_behind_object: the segmentation reply is not JSON");
    return fail_error("[AI Tool] add_text_behind_object: " + reply.error());
  }
  log()->info("[AI Tool] add_text_behind_object: SAM response received");
  core::PolygonList polygons;
  if (const auto* preds = roboflow::object_mask_predictions(*reply))
    polygons = editor::matching_polygons(*preds, object_class, frame.width, frame.height);
  log()->info("[AI Tool] add_text_behind_object: found {} mask polygons", polygons.size());
  // Fetched only after the request has succeeded, so the failures above never ask for the mutable
  // project.
  core::Sequence* seq = tools::active_sequence(editor.session.mutable_project());
  if (seq == nullptr) return answer(false, "No active sequence");
  auto clip = core::TextClip::create(track, text, start, duration);
  clip.font_size = static_cast<float>(font_size);
  clip.color = color;
  clip.bold = true;
  // Unlike in `set_text_mask`, no match is not a failure here, since the text was asked for as
  // well. It is logged as a warning and the answer is still a success.
  if (!polygons.empty()) {
    clip.mask = text_mask(polygons, feather, object_class);
    log()->info("[AI Tool] add_text_behind_object: text clip created with mask");
    mask_overlay = text_mask_overlay(std::move(polygons), object_class);
  } else {
    log()->warn("[AI Tool] add_text_behind_object: no {} found, adding text without mask", object_class);
  }
  // Comes last because the clip is moved in complete. Growing the list can relocate its elements,
  // so pointers to text clips taken earlier must not be used afterwards.
  seq->text_clips.push_back(std::move(clip));
  return answer(true);
}

// Handles the text clips one by one, each with its own frame and its own request, while the caller
// waits; five clips can take up to 150 seconds in requests alone. A missing key or address stops
// the whole run, but a problem with one clip is logged and the next is tried.
tools::ToolResponse AssistantArea::apply_masks_to_all_text_clips(
    const AssistantEditor& editor, const editor::handler_args::ApplyMasksToAllTextClips& args) {
  log()->info("[AI Tool] apply_masks_to_all_text_clips: applying masks to all text clips");
  const std::string& object_class = args.object_class;
  const float feather = args.feather;
  // The clips are noted by id, text and start before the loop, so it does not walk the live list
  // that it also writes to.
  std::vector<editor::TextClipRef> refs;
  if (const core::Sequence* seq = tools::active_sequence(std::as_const(editor.session.project())))
    refs = editor::collect_text_clip_refs(*seq);
  log()->info("[AI Tool] apply_masks_to_all_text_clips: found {} text clips", refs.size());
  const auto key = roboflow_key();
  if (!key) return fail_error("[AI Tool] apply_masks_to_all_text_clips: ROBOFLOW_API_KEY not set");
  const auto url = roboflow_url();
  if (!url) return fail_error("[AI Tool] apply_masks: API request failed: " + url.error());
  const HttpClient http;
  for (const auto& ref : refs) {
    log()->info("[AI Tool] apply_masks_to_all_text_clips: processing '{}' at {:.2f}s", ref.text, ref.timeline_start);
    // Fetched anew in every round, as the round before may have written through the mutable
    // project.
    const core::Sequence* seq = tools::active_sequence(std::as_const(editor.session.project()));
    if (seq == nullptr) {
      log()->warn("[AI Tool] apply_masks_to_all_text_clips: no active sequence");
      continue;
    }
    const auto source = editor::video_source_at_time(editor.session.project(), seq->video_clips, ref.timeline_start);
    if (!source) {
      // Lists where video does exist, so the log shows why this text had none: a clip starting at
      // 2.5 and lasting 4 appears as `2.5..6.5`.
      std::vector<std::string> ranges;
      for (const auto& v : seq->video_clips)
        ranges.push_back(fmt::format("{}..{}", v.timeline_start, v.timeline_start + v.timeline_duration));
      log()->warn("[AI Tool] apply_masks_to_all_text_clips: no video at {:.2f}s. Video clips: {}", ref.timeline_start,
                  json::debug(ranges));
      continue;
    }
    std::optional<std::string> file_name;
    if (source->path.has_filename()) file_name = base::utf8::from_lossy(source->path.filename().native());
    log()->info("[AI Tool] apply_masks_to_all_text_clips: extracting frame from {} at {:.2f}s", json::debug(file_name),
                source->source_time);
    // With `false` the errors are the short ones, without the cause given by the system or the
    // program runner; what ffmpeg itself printed is still included.
    const auto frame = extract_frame(source->path, source->source_time, false);
    if (!frame) {
      log()->error("[AI Tool] apply_masks: {}", frame.error());
      continue;
    }
    log()->info("[AI Tool] apply_masks: frame extracted, {} bytes", frame->bytes);
    log()->info("[AI Tool] apply_masks: calling Roboflow API ({}x{})", frame->width, frame->height);
    auto reply = post_segmentation(http, *url, request_body(*key, object_class, frame->base64));
    if (!reply) {
      log()->error("[AI Tool] apply_masks: API request failed: {}", reply.error().message);
      continue;
    }
    log()->info("[AI Tool] apply_masks: API response status: {}", reply->status_text());
    if (!reply->ok()) {
      log()->error("[AI Tool] apply_masks: API returned status {}. Body: {}", reply->status_text(), reply->text());
      continue;
    }
    const auto body = json::parse(reply->text());
    if (!body) {
      log()->error("[AI Tool] apply_masks: JSON parse error: {}", body.error().to_string());
      continue;
    }
    // The optional tells two cases apart in the log: a reply that is not an object has no list,
    // and an empty object has an empty one.
    std::optional<std::vector<std::string>> keys;
    if (body->is_object()) {
      keys.emplace();
      for (const auto& m : body->as_object()) keys->push_back(m.key);
    }
    log()->info("[AI Tool] apply_masks: API response keys: {}", json::debug(keys));
    const json::Value::Array* preds = roboflow::text_clip_mask_predictions(*body);
    log()->info("[AI Tool] apply_masks: predictions array found: {}, count: {}", preds != nullptr,
                preds ? preds->size() : 0);
    core::PolygonList polygons;
    if (preds) {
      log()->info("[AI Tool] apply_masks: {} predictions to process", preds->size());
      for (const auto& p : *preds)
        log()->info("[AI Tool] apply_masks: prediction class='{}' (looking for '{}')", roboflow::prediction_class(p),
                    object_class);
      polygons = editor::matching_polygons(*preds, object_class, frame->width, frame->height);
    }
    log()->info("[AI Tool] apply_masks: total {} polygons found", polygons.size());
    if (polygons.empty()) {
      log()->warn("[AI Tool] apply_masks_to_all_text_clips: no {} found for '{}'", object_class, ref.text);
      continue;
    }
    if (core::Sequence* live = tools::active_sequence(editor.session.mutable_project()))
      for (auto& c : live->text_clips)
        if (c.id.value == ref.id) {
          c.mask = text_mask(polygons, feather, object_class);
          log()->info("[AI Tool] apply_masks_to_all_text_clips: ✅ mask applied to '{}'", ref.text);
          // Both the clip and the overlay get copies. The overlay is replaced for each masked
          // clip, so after the loop it shows the outline of the last one that succeeded.
          mask_overlay = text_mask_overlay(polygons, object_class);
          break;
        }
  }
  // Success means the run was completed, not that every clip was masked; clips that were skipped
  // appear only in the log.
  return answer(true);
}

// The mask worker's keyframes join the overlay's and become the outline of
// the clip the overlay is for (or the one starting at its anchor).
void AssistantArea::take_mask_result(const AssistantEditor& editor) {
  // Meant to be called again and again: it never blocks, and returns at once while no sampling is
  // pending.
  if (!mask_result_rx) return;
  auto r = mask_result_rx->try_recv();
  auto* received = std::get_if<std::vector<core::MaskKeyframe>>(&r);
  if (!received) return;  // nothing yet, or a worker gone without a result
  // The worker sends a single message, so the receiver has done its work once that arrives. It is
  // dropped even when the overlay has gone meanwhile, and the keyframes are then discarded.
  mask_result_rx.reset();
  if (!mask_overlay) return;

  auto& keyframes = mask_overlay->keyframes;
  const std::size_t before = keyframes.size();
  keyframes.insert(keyframes.end(), received->begin(), received->end());
  // The overlay's own keyframes stand first before sorting, and a stable sort keeps them ahead of
  // sampled ones with the same time. With 5.0 in the overlay and 4.0, 5.0 and 8.0 received, the
  // result is 4.0, the overlay's 5.0, the worker's 5.0, then 8.0.
  std::stable_sort(keyframes.begin(), keyframes.end(),
                   [](const core::MaskKeyframe& a, const core::MaskKeyframe& b) { return a.first < b.first; });
  log()->info("[AI Tool] mask_object: merged keyframes, total {} (was {})", keyframes.size(), before);

  core::Sequence* sequence = editor.session.mutable_project().active_sequence();
  if (!sequence) return;
  core::VideoClip* target = nullptr;
  // An id settles the matter: if that clip has been deleted there is no target, and the search by
  // start time is not tried in its place.
  if (mask_overlay->clip_id) {
    target = sequence->find_video_clip(*mask_overlay->clip_id);
  } else if (mask_overlay->anchor_time) {
    const double anchor = *mask_overlay->anchor_time;
    for (auto& clip : sequence->video_clips) {
      // Allows half a second either way, both ends included: an anchor of 4.0 accepts a clip
      // starting from 3.5 to 4.5. The first match in list order is taken, not the nearest.
      if (anchor - 0.5 <= clip.timeline_start && clip.timeline_start <= anchor + 0.5) {
        target = &clip;
        break;
      }
    }
  }
  // If the clip's mask was removed while the worker ran, it is not brought back; the merged
  // keyframes then stay in the overlay alone.
  if (!target || !target->mask) return;
  // Replaces the clip's whole list. Nothing is lost from `mask_object`, because its first keyframe
  // was in the overlay too and is part of the merged list.
  target->mask->keyframes = keyframes;
  log()->info("[AI Tool] mask_object: updated clip mask with {} keyframes", keyframes.size());
}

}  // namespace ve::app
