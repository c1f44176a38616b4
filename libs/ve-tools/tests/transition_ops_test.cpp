// Transitions on video clip edges and fades on audio clip edges.

#include "ve/tools/transition_ops.hpp"

#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;

// Runs the transition operations against clips made by the edit fixture and checks both the stored
// clip state and the error texts. A video edge holds an optional transition with type, duration,
// direction and easing, while an audio edge holds only a fade length in seconds, where 0.0 means
// no fade. Each request picks the clip by id and clip type, and the tests read the result back
// through V or A.
class EditTransitions : public EditTest {};

TEST_F(EditTransitions, VideoEdgesHoldTransitionsAndAudioEdgesFades) {
  const core::Id v = video(0.0, 4.0);
  const core::Id a = audio(0.0, 4.0);
  ASSERT_TRUE(transition_ops::add_transition(ctx, {.clip_id = v,
                                                   .clip_type = ClipType::Video,
                                                   .edge = TransitionEdge::Start,
                                                   .transition_type = ToolTransitionType::Custom,
                                                   .duration = 0.75}));
  // Direction and easing are not part of the request, so this pins Left and Linear as the values
  // filled in, along with Custom becoming CrossDissolve.
  EXPECT_EQ(V(v).transition_in, (core::Transition{core::TransitionType::CrossDissolve, 0.75,
                                                  core::TransitionDirection::Left, core::Easing::Linear}));
  EXPECT_FALSE(V(v).transition_out);
  ASSERT_TRUE(transition_ops::add_transition(ctx, {.clip_id = a,
                                                   .clip_type = ClipType::Audio,
                                                   .edge = TransitionEdge::Start,
                                                   .transition_type = ToolTransitionType::Iris,
                                                   .duration = 0.5}));
  // An audio edge has nowhere to keep a type, so Iris leaves no trace and only the 0.5 arrives.
  EXPECT_EQ(A(a).fade_in, 0.5);
  EXPECT_EQ(A(a).fade_out, 0.0);

  ASSERT_TRUE(transition_ops::set_transition_duration(
      ctx, {.clip_id = v, .clip_type = ClipType::Video, .edge = TransitionEdge::Start, .duration = 2.0}));
  // The new duration replaces the old 0.75 rather than adding to it.
  EXPECT_EQ(V(v).transition_in->duration, 2.0);
  ASSERT_TRUE(transition_ops::remove_transition(
      ctx, {.clip_id = v, .clip_type = ClipType::Video, .edge = TransitionEdge::Start}));
  EXPECT_FALSE(V(v).transition_in);
  ASSERT_TRUE(transition_ops::remove_transition(
      ctx, {.clip_id = a, .clip_type = ClipType::Audio, .edge = TransitionEdge::Start}));
  EXPECT_EQ(A(a).fade_in, 0.0);
}

TEST_F(EditTransitions, TypesMapByNameAndCustomIsACrossDissolve) {
  // Stops one short of the count because Custom, expected to be the last enumerator, has no model
  // type of the same name; it is checked after the loop.
  for (std::size_t i = 0; i + 1 < core::enum_count<ToolTransitionType>; ++i) {
    const auto tool = *core::enum_from_index<ToolTransitionType>(i);
    EXPECT_EQ(core::json_name(model_transition_type(tool)), core::json_name(tool));
  }
  EXPECT_EQ(model_transition_type(ToolTransitionType::Custom), core::TransitionType::CrossDissolve);
}

TEST_F(EditTransitions, DurationNeedsAVideoTransitionButNotAnAudioFade) {
  const core::Id v = video(0.0, 4.0);
  const core::Id a = audio(0.0, 4.0);
  EXPECT_EQ(transition_ops::set_transition_duration(
                ctx, {.clip_id = v, .clip_type = ClipType::Video, .edge = TransitionEdge::End, .duration = 1.0})
                .error(),
            "No transition at end edge");
  EXPECT_EQ(transition_ops::set_transition_duration(
                ctx, {.clip_id = v, .clip_type = ClipType::Video, .edge = TransitionEdge::Start, .duration = 1.0})
                .error(),
            "No transition at start edge");
  // A fade is a plain number, so setting its duration works without an earlier add_transition,
  // unlike on the video edges above.
  ASSERT_TRUE(transition_ops::set_transition_duration(
      ctx, {.clip_id = a, .clip_type = ClipType::Audio, .edge = TransitionEdge::End, .duration = 1.5}));
  EXPECT_EQ(A(a).fade_out, 1.5);
}

TEST_F(EditTransitions, MissingClipsAreNamed) {
  EXPECT_EQ(transition_ops::remove_transition(ctx, {.clip_id = core::Id("abc"), .clip_type = ClipType::Video}).error(),
            "Video clip not found: abc");
  EXPECT_EQ(transition_ops::add_transition(ctx, {.clip_id = core::Id("abc"), .clip_type = ClipType::Audio}).error(),
            "Audio clip not found: abc");
  const core::Id v = video(0.0, 1.0);
  // The clip exists here, so the error comes from the duration and not from the lookup.
  EXPECT_EQ(
      transition_ops::add_transition(ctx, {.clip_id = v, .clip_type = ClipType::Video, .duration = INFINITY}).error(),
      "The edit would store a number that is not finite; nothing was changed");
  // The request named no edge, so both must still be empty after the refusal.
  EXPECT_FALSE(V(v).transition_in || V(v).transition_out);
}

}  // namespace
}  // namespace ve::tools
