/*
 * Keeps one paused pipeline open for a file and takes single pictures from it at requested times.
 * open builds the pipeline, waits for its first preroll within a limit set by the file's size and
 * hands it to the session. frame_at then seeks and pulls the frame the pipeline prerolls at the
 * new place. The pipeline is never set to playing, so every picture comes from a preroll.
 */
#include "ve/codec/thumbnail_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "decoder_internal.hpp"

namespace ve::codec {

using namespace detail;

// Completed only here, which is why the moves and the destructor are defaulted in this file:
// unique_ptr needs the whole type to delete it.
struct ThumbnailSession::Pipeline {
  ThumbnailPipeline p;
};

ThumbnailSession::ThumbnailSession(std::unique_ptr<Pipeline> p, std::uint32_t width, std::uint32_t height)
    : pipeline_(std::move(p)), width_(width), height_(height) {}
ThumbnailSession::ThumbnailSession(ThumbnailSession&&) noexcept = default;
ThumbnailSession& ThumbnailSession::operator=(ThumbnailSession&&) noexcept = default;
ThumbnailSession::~ThumbnailSession() = default;  // PipelineOwner sets NULL before unref

std::chrono::milliseconds preroll_limit(std::uintmax_t file_bytes) {
  // The reading time is capped before it is added to the floor, so a huge size cannot overflow the
  // sum; the last min then caps the sum itself. A size of 0 leaves just the floor.
  const std::uintmax_t reading_ms = file_bytes / (kPrerollReadBytesPerSecond / 1000);
  const auto limit =
      kPrerollFloor + std::chrono::milliseconds(std::min<std::uintmax_t>(reading_ms, kPrerollCeiling.count()));
  return std::min(limit, kPrerollCeiling);
}

namespace {

// Waits for the pipeline's preroll, or its first error, up to `limit`. A file
// that does not decode reports an error at once; one that never prerolls
// costs no more than its length allows.
std::expected<void, Error> wait_preroll(GstElement* pipeline, std::chrono::milliseconds limit) {
  ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline));
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    GstState current = GST_STATE_VOID_PENDING;
    // A zero timeout only asks for the state. The waiting is done on the bus below, where an error
    // message can end it early.
    const GstStateChangeReturn r = gst_element_get_state(pipeline, &current, nullptr, 0);
    if (r == GST_STATE_CHANGE_FAILURE)
      return std::unexpected(Error(fmt::format("session preroll failed (state={})", state_name(current))));
    // The state can read PAUSED while a change is still pending, so ASYNC has to be ruled out too.
    if (r != GST_STATE_CHANGE_ASYNC && current == GST_STATE_PAUSED) return {};
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::unexpected(Error(fmt::format("session preroll failed (state={})", state_name(current))));
    MiniPtr<GstMessage> msg(
        gst_bus_timed_pop_filtered(bus.get(), static_cast<GstClockTime>(left.count()),
                                   static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE)));
    // ASYNC_DONE or an expired wait only starts another round, where the state and the time left
    // decide.
    if (msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
      GError* raw = nullptr;
      gst_message_parse_error(msg.get(), &raw, nullptr);
      GErrorPtr err(raw);
      return std::unexpected(Error(fmt::format("session preroll failed (state={}): {}", state_name(current),
                                               err && err->message ? err->message : "error")));
    }
  }
}

}  // namespace

std::expected<ThumbnailSession, Error> ThumbnailSession::open(const std::filesystem::path& path, std::uint32_t width,
                                                              std::uint32_t height) {
  if (auto ok = ensure_gstreamer(); !ok) return std::unexpected(ok.error());
  auto built = build_thumbnail_pipeline(path, width, height);
  if (!built) return std::unexpected(built.error());
  GstElement* pipeline = built->pipeline.get();
  // A pipeline normally answers ASYNC here and finishes in wait_preroll; only an immediate refusal
  // is handled at this point.
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(Error::with_context("session: set Paused", Error("Element failed to change its state")));
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (auto prerolled = wait_preroll(pipeline, preroll_limit(ec ? 0 : bytes)); !prerolled) {
    built->pipeline.set_null();
    return std::unexpected(prerolled.error());
  }
  // The pipeline's ownership moves into the session, so every return before this one releases it
  // through built.
  return ThumbnailSession(std::make_unique<Pipeline>(Pipeline{std::move(*built)}), width, height);
}

std::expected<DecodedFrame, Error> ThumbnailSession::frame_at(double time) {
  const double t = std::max(time, 0.0);
  GstElement* pipeline = pipeline_->p.pipeline.get();
  if (!seek_key_unit(pipeline, t)) return std::unexpected(Error::with_context("session seek", Error("Failed to seek")));
  // A flushing seek makes a paused sink preroll again, and that sample is the picture wanted. Null
  // covers the end of the stream as well as 15 s without one.
  MiniPtr<GstSample> sample(gst_app_sink_try_pull_preroll(GST_APP_SINK(pipeline_->p.appsink.get()), 15 * GST_SECOND));
  if (!sample) return std::unexpected(Error(fmt::format("session pull_preroll timeout at {:.2f}s", t)));
  auto frame = sample_to_frame(sample.get(), width_, height_);
  if (!frame) return std::unexpected(frame.error());
  apply_timestamp_rule(*frame, t);
  return frame;
}

}  // namespace ve::codec
