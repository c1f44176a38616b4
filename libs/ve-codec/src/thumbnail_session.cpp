#include "ve/codec/thumbnail_session.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "decoder_internal.hpp"

namespace ve::codec {

using namespace detail;

struct ThumbnailSession::Pipeline {
  ThumbnailPipeline p;
};

ThumbnailSession::ThumbnailSession(std::unique_ptr<Pipeline> p, std::uint32_t width, std::uint32_t height)
    : pipeline_(std::move(p)), width_(width), height_(height) {}
ThumbnailSession::ThumbnailSession(ThumbnailSession&&) noexcept = default;
ThumbnailSession& ThumbnailSession::operator=(ThumbnailSession&&) noexcept = default;
ThumbnailSession::~ThumbnailSession() = default;  // PipelineOwner sets NULL before unref

std::expected<ThumbnailSession, Error> ThumbnailSession::open(const std::filesystem::path& path, std::uint32_t width,
                                                              std::uint32_t height) {
  if (auto ok = ensure_gstreamer(); !ok) return std::unexpected(ok.error());
  auto built = build_thumbnail_pipeline(path, width, height);
  if (!built) return std::unexpected(built.error());
  GstElement* pipeline = built->pipeline.get();
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(Error::with_context("session: set Paused", Error("Element failed to change its state")));
  GstState current = GST_STATE_VOID_PENDING;
  GstStateChangeReturn r = gst_element_get_state(pipeline, &current, nullptr, 60 * GST_SECOND);
  if (r == GST_STATE_CHANGE_FAILURE || current != GST_STATE_PAUSED) {
    built->pipeline.set_null();
    return std::unexpected(Error(fmt::format("session preroll failed (state={})", state_name(current))));
  }
  return ThumbnailSession(std::make_unique<Pipeline>(Pipeline{std::move(*built)}), width, height);
}

std::expected<DecodedFrame, Error> ThumbnailSession::frame_at(double time) {
  const double t = std::max(time, 0.0);
  GstElement* pipeline = pipeline_->p.pipeline.get();
  if (!seek_key_unit(pipeline, t)) return std::unexpected(Error::with_context("session seek", Error("Failed to seek")));
  MiniPtr<GstSample> sample(gst_app_sink_try_pull_preroll(GST_APP_SINK(pipeline_->p.appsink.get()), 15 * GST_SECOND));
  if (!sample) return std::unexpected(Error(fmt::format("session pull_preroll timeout at {:.2f}s", t)));
  auto frame = sample_to_frame(sample.get(), width_, height_);
  if (!frame) return std::unexpected(frame.error());
  apply_timestamp_rule(*frame, t);
  return frame;
}

}  // namespace ve::codec
