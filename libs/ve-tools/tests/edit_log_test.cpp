// The informational lines the editing operations write, under their module's
// target.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <functional>

#include "edit_fixture.hpp"
#include "ve/base/log.hpp"
#include "ve/tools/audio_ops.hpp"
#include "ve/tools/clip_ops.hpp"
#include "ve/tools/effect_ops.hpp"
#include "ve/tools/keyframe_ops.hpp"
#include "ve/tools/marker_ops.hpp"
#include "ve/tools/text_ops.hpp"
#include "ve/tools/transition_ops.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;

// Collects the message text of every line a module logs while it lives.
class LogCapture {
 public:
  // Relies on the member order: logger_ is declared before level_, so it is already set when its
  // level is read. The level kept here is the one the destructor puts back.
  explicit LogCapture(std::string target) : logger_(base::logger(target)), level_(logger_->level()) {
    // The pattern is the bare message and the line ending is empty, so a captured line can be
    // compared with the expected text as it is, with no time, level or newline to strip.
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
    logger_->sinks().push_back(sink_);
    // Info lines would be dropped if the logger stood at a higher level, so the result must not
    // depend on how logging was set up before.
    logger_->set_level(spdlog::level::info);
  }
  // Takes the sink out by pointer equality, so other sinks on the logger stay. Left in place, it
  // would be kept alive by the logger's own shared_ptr and go on collecting after the capture is
  // gone.
  ~LogCapture() {
    logger_->set_level(level_);
    std::erase(logger_->sinks(), sink_);
  }
  // Gives the lines oldest first. The ring keeps 64 messages and drops the oldest beyond that,
  // which is ample for the single line a case expects.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

class EditLog : public EditTest {};

// The cases share one project and run in table order, and some need an earlier one: the paste
// needs the copy, and setting the blur radius needs the effect added just before. Adding, moving
// or removing a case can change the counts in later lines.
TEST_F(EditLog, EachOperationWritesItsLine) {
  const core::Id v = video(0.0, 4.0);
  const core::Id a = audio(3.0, 2.0);
  const core::Id t = text(0.0, 1.0);
  struct Case {
    std::string target;
    std::function<void()> run;
    std::string line;
  };
  // The clips get their ids when they are created, so expected lines that mention a clip are put
  // together from these strings.
  const std::string vid = v.value;
  const std::string aid = a.value;
  const std::string tid = t.value;
  // The numbers follow from the clips above. The audio insert at 0.5 pushes one clip, the one at
  // 3.0; the gap at 100.0 lies behind everything and moves none; ungrouping an id that names no
  // group still logs, with a count of 0. Times are printed with two decimals, so 1.234 reads 1.23.
  const std::vector<Case> cases = {
      {"ve_tools::clip_ops",
       [&] {
         (void)clip_ops::insert_clip(ctx, {.media_id = media_id,
                                           .timeline_start = 0.5,
                                           .clip_type = ClipType::Audio,
                                           .source_out = 4.0,
                                           .ripple_all_tracks = false});
       },
       "Inserted clip at 0.50s (duration 4.00s), pushed 1 clips forward"},
      {"ve_tools::clip_ops", [&] { (void)clip_ops::create_gap(ctx, {.time = 100.0, .duration = 1.5}); },
       "Created 1.50s gap at 100.00s, moved 0 clips"},
      {"ve_tools::clip_ops",
       [&] { (void)clip_ops::copy_clips(ctx, {.clip_ids = {v}, .clip_types = {ClipType::Video}}); },
       "Copied 1 clips to clipboard"},
      {"ve_tools::clip_ops", [&] { (void)clip_ops::paste_clips(ctx, {.timeline_start = 10.0}); },
       "Pasted 1 clips from clipboard at 10.00s"},
      {"ve_tools::clip_ops",
       [&] { (void)clip_ops::group_clips(ctx, {.clip_ids = {v}, .clip_types = {ClipType::Video}}); },
       "Created group 'Group' with 1 clips"},
      {"ve_tools::clip_ops", [&] { (void)clip_ops::ungroup_clips(ctx, {.group_id = core::Id("g1")}); },
       "Ungrouped 0 clips from group g1"},
      {"ve_tools::effect_ops",
       [&] { (void)effect_ops::add_effect(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "Blur"}); },
       "Added effect 'Blur' to clip " + vid + " (Video)"},
      {"ve_tools::effect_ops",
       [&] {
         (void)effect_ops::set_effect_param(ctx, {.clip_id = v,
                                                  .clip_type = ClipType::Video,
                                                  .effect_name = "blur",
                                                  .param_name = "radius",
                                                  .value = json::Value::make_u64(3)});
       },
       "Set effect 'blur' param 'radius' on clip " + vid + " to 3"},
      {"ve_tools::effect_ops", [&] { (void)effect_ops::list_effects(); },
       "Available effects: blur, sharpen, color_correct, brightness, contrast, saturation, hue_shift, vignette, "
       "chromatic_aberration, noise, grain, glow, lut, equalizer, compressor, noise_reduction, reverb, delay"},
      {"ve_tools::keyframe_ops",
       [&] {
         (void)keyframe_ops::add_keyframe(ctx, {.clip_id = v,
                                                .clip_type = ClipType::Video,
                                                .property = ToolKeyframeProperty::Scale,
                                                .time = 1.234,
                                                .value = 0.5});
       },
       "Added keyframe on clip " + vid + " property scale at 1.23s value 0.50"},
      {"ve_tools::marker_ops",
       [&] { (void)marker_ops::add_marker(ctx, {.time = 2.0, .name = "Beat", .color = ToolMarkerColor::Cyan}); },
       "Added marker 'Beat' at 2.00s with color cyan"},
      {"ve_tools::transition_ops",
       [&] {
         (void)transition_ops::add_transition(ctx, {.clip_id = v,
                                                    .clip_type = ClipType::Video,
                                                    .edge = TransitionEdge::End,
                                                    .transition_type = ToolTransitionType::Wipe,
                                                    .duration = 0.5});
       },
       "Added Wipe transition (out) to clip " + vid + " for 0.50s"},
      {"ve_tools::transition_ops",
       [&] {
         (void)transition_ops::set_transition_duration(
             ctx, {.clip_id = a, .clip_type = ClipType::Audio, .edge = TransitionEdge::Start, .duration = 1.0});
       },
       "Set fade-in duration on audio clip " + aid + " to 1.00s"},
      {"ve_tools::text_ops",
       [&] { (void)text_ops::add_text(ctx, {.track_index = 2, .timeline_start = 1.0, .duration = 3.0, .text = "Hi"}); },
       "Added text 'Hi' at track 2 position 1.00s for 3.00s"},
      {"ve_tools::text_ops",
       [&] { (void)text_ops::style_text(ctx, {.clip_id = t, .font = "Serif", .font_size = 30.0}); },
       "Styled text clip " + tid + " - font: Serif, size: 30, color: none"},
      {"ve_tools::audio_ops",
       [&] { (void)audio_ops::audio_fade_in(ctx, {.clip_id = a, .duration = 0.25, .curve = "linear"}); },
       "Set fade in on clip " + aid + " for 0.25s with curve linear"},
      {"ve_tools::audio_ops",
       [&] {
         // Looked up when the case runs, not when the table is built, because the audio insert in
         // the first case can move the elements of the clip list.
         A(a).waveform = {0.5f};
         (void)audio_ops::normalize_audio(ctx, {.clip_id = a});
       },
       "Normalizing audio clip " + aid + " to -3.0 dB"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, made before the call and gone at the end of the iteration, so
    // no line carries over to the next case even when the target is the same.
    const LogCapture capture(c.target);
    c.run();
    // Demands exactly one line. The cases drop the tools' return values, so a refused call shows
    // up here as a missing or different line.
    EXPECT_THAT(capture.lines(), ::testing::ElementsAre(c.line));
  }
}

}  // namespace
}  // namespace ve::tools
