/*
 * Checks the timeline edit commands of the App (split at a time, delete the selection, add media)
 * without a preview engine. Tests put clips straight into the first sequence, past the commands,
 * so the setup leaves no undo entry and no preview rebuild behind. They then call a command and
 * judge it by the clips it leaves, the newest undo label, the rebuild counter, the selection, the
 * log and the text on stdout. Where a test loops over cases on one App, it resets or re-reads the
 * state that the former case changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app.hpp"
#include "app_test_support.hpp"
#include "ve/base/channel.hpp"

namespace ve::app {
namespace {

using core::AudioClip;
using core::VideoClip;

// An editor whose project holds one film with sound ("Beach") and one song.
struct EditCommands : ::testing::Test {
  testing::HeadlessEditor editor{"ve_app_edits"};
  // Points at the App that the editor member hands out, so it is usable only after SetUp and only
  // while editor lives.
  App* app = nullptr;
  std::string film_id;
  std::string song_id;

  // GoogleTest builds a new fixture for each test, so clips, undo entries and caches don't carry
  // over from one test to the next.
  void SetUp() override {
    app = &editor.create_without_preview_engine();
    film_id = testing::add_beach_film(*app);
    auto song = core::MediaItem::create("/media/song.wav");
    song.duration = 30.0;
    // The song has an audio stream and no video stream, so adding it must give an audio clip with
    // no linked video.
    song.audio_streams.push_back({0, 2, 44100, "pcm"});
    song_id = app->session.mutable_project().add_media(song).value;
  }

  // Looks the sequence up at each call, so that a check after a command or an undo reads the
  // project as it is then.
  core::Sequence& seq() { return app->session.mutable_project().sequences[0]; }

  // Appends a clip without checking that the ranges agree: the caller keeps source_out - source_in
  // equal to duration * speed, e.g. 4 s at speed 2 needs 8 s of source. The returned reference
  // points into the vector, so another add_video or a split may invalidate it; copy the id first
  // if it is needed later.
  VideoClip& add_video(double start, double duration, double source_in, double source_out, double speed = 1.0) {
    auto c = VideoClip::create(core::Id(film_id), 0, start, duration);
    c.source_in = source_in;
    c.source_out = source_out;
    c.speed = speed;
    seq().video_clips.push_back(c);
    return seq().video_clips.back();
  }
  // Links the two by id in both directions, as the commands expect of a pair. Only audio_clips
  // grows here, so the caller's video reference stays valid.
  AudioClip& link_audio(VideoClip& video, double start, double duration, double source_in, double source_out) {
    auto a = AudioClip::create(core::Id(film_id), 0, start, duration);
    a.source_in = source_in;
    a.source_out = source_out;
    a.linked_video_id = video.id;
    video.linked_audio_id = a.id;
    seq().audio_clips.push_back(a);
    return seq().audio_clips.back();
  }
  // The newest undo entry is at the back; an empty stack gives an empty string instead of reading
  // past it.
  std::string last_label() const {
    return app->session.undo_system.undo_stack.empty() ? "" : app->session.undo_system.undo_stack.back().description;
  }
};

// The clip runs from 2 to 6 s, so a cut at 3 s falls 1 s into it. At speed 2 that second uses up 2
// s of source: the left half takes source 0 to 2, the right half 2 to 8 over its 3 s. The left
// half keeps the id and the right one gets a new id and the selection.
TEST_F(EditCommands, SplitAtSpeedTwoCutsTheSourceWhereTheHalvesMeet) {
  const auto id = add_video(2.0, 4.0, 0.0, 8.0, 2.0).id;
  app->selected_clip_id = id.value;
  app->split_clip_at_playhead(3.0);

  ASSERT_EQ(seq().video_clips.size(), 2u);
  const auto& left = seq().video_clips[0];
  const auto& right = seq().video_clips[1];
  EXPECT_EQ(left.id, id);
  EXPECT_DOUBLE_EQ(left.timeline_start, 2.0);
  EXPECT_DOUBLE_EQ(left.timeline_duration, 1.0);
  EXPECT_DOUBLE_EQ(left.source_in, 0.0);
  EXPECT_DOUBLE_EQ(left.source_out, 2.0);
  EXPECT_NE(right.id, id);
  EXPECT_DOUBLE_EQ(right.timeline_start, 3.0);
  EXPECT_DOUBLE_EQ(right.timeline_duration, 3.0);
  EXPECT_DOUBLE_EQ(right.source_in, 2.0);
  EXPECT_DOUBLE_EQ(right.source_out, 8.0);
  EXPECT_EQ(app->selected_clip_id, right.id.value);
  EXPECT_EQ(last_label(), "Split 'Beach' at 3.0s");
  EXPECT_EQ(app->preview.preview_rebuilds, 1u);

  // One undo puts the whole clip back.
  app->session.undo();
  ASSERT_EQ(seq().video_clips.size(), 1u);
  EXPECT_DOUBLE_EQ(seq().video_clips[0].timeline_duration, 4.0);
}

TEST_F(EditCommands, SplitNearOrOutsideAnEdgeChangesNothing) {
  struct Case {
    double t;
    bool splits;
  };
  // The clip covers 2 to 6 s. Cuts 0.5 ms from either edge are refused and cuts 2 ms from it are
  // made, so the smallest allowed half lies between those two lengths; 1.0 and 7.0 miss the clip
  // altogether.
  const Case cases[] = {{2.0005, false}, {2.002, true}, {5.9995, false}, {5.998, true}, {1.0, false}, {7.0, false}};
  for (const auto& c : cases) {
    seq().video_clips.clear();
    const auto id = add_video(2.0, 4.0, 0.0, 4.0).id;
    app->selected_clip_id = id.value;
    app->split_clip_at_playhead(c.t);
    EXPECT_EQ(seq().video_clips.size(), c.splits ? 2u : 1u) << c.t;
    // The selection moves to the right half only when there is one; a refused split must leave it
    // where it was.
    EXPECT_EQ(app->selected_clip_id == id.value, !c.splits) << c.t;
  }
}

TEST_F(EditCommands, SplitWithoutAVideoClipSelectedOnlyRecordsItsLabel) {
  auto& video = add_video(0.0, 4.0, 0.0, 4.0);
  auto& audio = link_audio(video, 0.0, 4.0, 0.0, 4.0);
  app->selected_clip_id = audio.id.value;
  // A copy, not a reference: auto drops the one seq() returns, so the later comparison sees the
  // state before the call.
  const auto before = seq();
  app->split_clip_at_playhead(2.0);
  EXPECT_EQ(seq(), before);
  // An audio clip is selected, so no video clip gives its name and the label is the general one.
  // The entry is pushed although the sequence stays the same.
  EXPECT_EQ(last_label(), "Split clip at 2.0s");
  EXPECT_EQ(app->preview.preview_rebuilds, 0u);

  // No selection: no snapshot at all.
  app->session.undo_system.clear();
  app->selected_clip_id.reset();
  app->split_clip_at_playhead(2.0);
  EXPECT_TRUE(app->session.undo_system.undo_stack.empty());
}

// The linked audio is cut where t falls on it: at the video's offset when
// the two are aligned, at its own offset when not, and not at all when t
// lies outside it.
TEST_F(EditCommands, SplitCutsTheLinkedAudioAtItsOwnOffset) {
  struct Case {
    const char* name;
    double audio_start, audio_duration, audio_source_in;
    bool cut;
    double left_duration, left_source_out, right_duration, right_source_in;
  };
  // The split is at 3 s throughout. The second row's audio runs from 1 to 4 s, so it is cut 2 s
  // in: 2 s stay left, 1 s goes right, and the source is cut at 0 + 2. The third starts at 2.5 s
  // and is cut 0.5 s in. The last ends at 2.5 s, before the cut, so it must stay whole; its two
  // right-hand values are not read.
  const Case cases[] = {
      {"aligned", 2.0, 4.0, 1.0, true, 1.0, 2.0, 3.0, 2.0},
      {"starts earlier, shorter", 1.0, 3.0, 0.0, true, 2.0, 2.0, 1.0, 2.0},
      {"starts later", 2.5, 4.0, 0.0, true, 0.5, 0.5, 3.5, 0.5},
      {"ends before t", 0.0, 2.5, 0.0, false, 2.5, 10.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    seq().video_clips.clear();
    seq().audio_clips.clear();
    auto& video = add_video(2.0, 4.0, 0.0, 4.0);
    // The source end of 10 fits none of the durations on purpose of the checks: it must pass
    // unchanged to the right half, or stay on an uncut clip. The id is copied because the split
    // may move the audio clips in memory.
    const auto audio_id = link_audio(video, c.audio_start, c.audio_duration, c.audio_source_in, 10.0).id;
    app->selected_clip_id = video.id.value;
    app->split_clip_at_playhead(3.0);

    ASSERT_EQ(seq().video_clips.size(), 2u) << c.name;
    const auto& left_video = seq().video_clips[0];
    const auto& right_video = seq().video_clips[1];
    EXPECT_EQ(left_video.linked_audio_id, audio_id) << c.name;
    const auto& left_audio = seq().audio_clips[0];
    EXPECT_EQ(left_audio.id, audio_id) << c.name;
    EXPECT_EQ(left_audio.linked_video_id, left_video.id) << c.name;
    EXPECT_DOUBLE_EQ(left_audio.timeline_duration, c.left_duration) << c.name;
    EXPECT_DOUBLE_EQ(left_audio.source_out, c.left_source_out) << c.name;
    if (!c.cut) {
      EXPECT_EQ(seq().audio_clips.size(), 1u) << c.name;
      // With no second audio clip, the right video must have no link at all, not one to the audio
      // that belongs to the left half.
      EXPECT_FALSE(right_video.linked_audio_id) << c.name;
      continue;
    }
    ASSERT_EQ(seq().audio_clips.size(), 2u) << c.name;
    const auto& right_audio = seq().audio_clips[1];
    EXPECT_DOUBLE_EQ(right_audio.timeline_start, 3.0) << c.name;
    EXPECT_DOUBLE_EQ(right_audio.timeline_duration, c.right_duration) << c.name;
    EXPECT_DOUBLE_EQ(right_audio.source_in, c.right_source_in) << c.name;
    EXPECT_DOUBLE_EQ(right_audio.source_out, 10.0) << c.name;
    EXPECT_EQ(right_audio.linked_video_id, right_video.id) << c.name;
    // The new halves must name each other; a link left over from the copied clip would tie the
    // right half to the left pair.
    EXPECT_EQ(right_video.linked_audio_id, right_audio.id) << c.name;
  }
}

TEST_F(EditCommands, DeletingAClipTakesItsLinkedPartnerAlong) {
  for (const bool select_audio : {false, true}) {
    seq().video_clips.clear();
    seq().audio_clips.clear();
    auto& video = add_video(0.0, 4.0, 0.0, 4.0);
    const auto audio_id = link_audio(video, 0.0, 4.0, 0.0, 4.0).id;
    // Copied before the next add_video, which may move the video clips and leave the reference
    // dangling.
    const auto video_id = video.id;
    const auto other = add_video(5.0, 1.0, 0.0, 1.0).id;
    app->selected_clip_id = select_audio ? audio_id.value : video_id.value;
    ASSERT_TRUE(app->textures().upload(kVideoFrameTexture, RgbaImage{1, 1, {0, 0, 0, 255}}));
    app->session.pending_save_project = false;
    // The counter keeps growing over both passes, so the check below is on the difference.
    const auto rebuilds = app->preview.preview_rebuilds;

    ::testing::internal::CaptureStdout();
    app->delete_selection();
    // The capture ends before the first ASSERT, which would otherwise leave the test with stdout
    // still redirected.
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(seq().video_clips.size(), 1u);
    EXPECT_EQ(seq().video_clips[0].id, other);
    EXPECT_TRUE(seq().audio_clips.empty());
    EXPECT_FALSE(app->selected_clip_id);
    EXPECT_TRUE(app->session.pending_save_project);
    EXPECT_EQ(app->preview.preview_rebuilds, rebuilds + 1);
    EXPECT_EQ(last_label(), "Delete 'Beach'");
    EXPECT_NE(out.find("effect=None\n"), std::string::npos) << out;
    // Deleting the video drops the preview's frame; deleting its audio does not.
    EXPECT_EQ(app->preview.preview_texture() != nullptr, select_audio);
    // The pass that selects the audio keeps its frame, so it is released here.
    app->textures().release_all();
  }
}

TEST_F(EditCommands, DeletingTextOrAStaleSelection) {
  seq().text_clips.push_back(core::TextClip::create(0, "Hello", 0.0, 2.0));
  add_video(0.0, 4.0, 0.0, 4.0);
  app->selected_clip_id = seq().text_clips[0].id.value;
  testing::LogLines log("ve_app");
  app->delete_selection();
  EXPECT_TRUE(seq().text_clips.empty());
  EXPECT_EQ(seq().video_clips.size(), 1u);
  EXPECT_FALSE(app->selected_clip_id);
  EXPECT_TRUE(app->session.pending_save_project);
  EXPECT_EQ(app->preview.preview_rebuilds, 0u);  // text is not drawn by the preview engine
  // A text clip has no media item to name, so the label is the general one.
  EXPECT_EQ(last_label(), "Delete clip");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info Deleted text clip"});

  // A selection that names no clip: a snapshot, nothing removed, and a
  // playhead past the last video clip goes back to the start.
  for (const double playhead : {3.0, 6.0}) {
    app->session.pending_save_project = false;
    app->selected_clip_id = "gone";
    app->preview.playhead = playhead;
    app->session.undo_system.clear();
    app->delete_selection();
    EXPECT_EQ(app->session.undo_system.undo_stack.size(), 1u);
    EXPECT_EQ(seq().video_clips.size(), 1u);
    EXPECT_FALSE(app->session.pending_save_project);
    EXPECT_EQ(app->selected_clip_id, "gone");
    // The one video clip ends at 4 s: a playhead at 3 stays, one at 6 goes to 0.
    EXPECT_EQ(app->preview.playhead, playhead > 4.0 ? 0.0 : playhead);
  }
}

TEST_F(EditCommands, DeletingAnItemKeepsTheClipSelectedAndPrintsItsTrace) {
  auto& clip = add_video(0.0, 4.0, 0.0, 4.0);
  clip.effects.push_back(core::Effect::create(core::effect::Blur{}));
  clip.effects.push_back(core::Effect::create(core::effect::Custom{"Warm"}));
  // Only the duration is set below; the type, direction and easing in the expected trace are the
  // defaults of Transition.
  clip.transition_in = core::Transition{};
  clip.transition_in->duration = 0.5;
  const std::string id = clip.id.value;

  struct Case {
    ClipItemSelection item;
    std::string label;
    std::vector<std::string> printed;
    std::vector<std::string> logged;
  };
  const std::string head = "delete_selected_clip: clip=" + id + ", effect=";
  // The cases run in this order on the same clip. With two effects, index 5 is out of range: the
  // trace is printed, but nothing is removed or logged. Index 1 then removes the custom effect and
  // leaves the blur. The clip has no transition out, yet that deletion still prints its steps and
  // logs its line.
  const Case cases[] = {
      {{ClipItemSelection::Effect{5}},
       "Delete effect",
       {head + "Some(Effect(5))", "Deleting effect/transition: Effect(5)"},
       {}},
      {{ClipItemSelection::Effect{1}},
       "Delete effect",
       {head + "Some(Effect(1))", "Deleting effect/transition: Effect(1)"},
       {"info Deleted effect 'Custom(\"Warm\")' from clip"}},
      {{ClipItemSelection::TransitionIn{}},
       "Delete transition in",
       {head + "Some(TransitionIn)", "Deleting effect/transition: TransitionIn",
        "Looking for clip " + id + " in 1 video clips",
        "Found clip, transition_in was: Some(Transition { transition_type: CrossDissolve, duration: 0.5, direction: "
        "Left, "
        "easing: Linear })",
        "Set transition_in to None"},
       {"info Deleted transition_in from clip"}},
      {{ClipItemSelection::TransitionOut{}},
       "Delete transition out",
       {head + "Some(TransitionOut)", "Deleting effect/transition: TransitionOut",
        "Looking for clip " + id + " in 1 video clips", "Found clip, transition_out was: None",
        "Set transition_out to None"},
       {"info Deleted transition_out from clip"}},
  };
  for (const auto& c : cases) {
    app->selected_clip_id = id;
    app->selected_clip_item = c.item;
    // A new collector for each case, so that the comparison sees that case's lines alone.
    testing::LogLines log("ve_app");
    ::testing::internal::CaptureStdout();
    app->delete_selection();
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::string expected;
    for (const auto& line : c.printed) expected += line + "\n";
    // The whole output is compared, so an extra, missing or reordered line fails the case.
    EXPECT_EQ(out, expected);
    EXPECT_EQ(log.lines(), c.logged) << c.label;
    EXPECT_EQ(last_label(), c.label);
    EXPECT_EQ(app->selected_clip_id, id);
    EXPECT_FALSE(app->selected_clip_item);
    EXPECT_FALSE(app->session.pending_save_project);
  }
  const auto& after = seq().video_clips[0];
  ASSERT_EQ(after.effects.size(), 1u);
  EXPECT_EQ(after.effects[0].effect_type, core::EffectType{core::effect::Blur{}});
  EXPECT_FALSE(after.transition_in);

  // A transition of a clip that is gone.
  app->selected_clip_id = "gone";
  app->selected_clip_item = ClipItemSelection{ClipItemSelection::TransitionOut{}};
  ::testing::internal::CaptureStdout();
  app->delete_selection();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Looking for clip gone in 1 video clips\nClip not found!\n"), std::string::npos) << out;

  // Nothing selected.
  app->selected_clip_id.reset();
  ::testing::internal::CaptureStdout();
  app->delete_selection();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "No clip selected, returning\n");
}

// The film is 8 s long, so the drops at 3.0 and 3.2 s overlap and need separate tracks, while the
// one at 3.05 s is only 0.05 s from the first and is skipped.
TEST_F(EditCommands, AddingMediaPlacesLinkedClipsOnFreeTracks) {
  testing::LogLines log("ve_app");
  app->add_media_to_timeline_at(film_id, 3.0);
  ASSERT_EQ(seq().video_clips.size(), 1u);
  ASSERT_EQ(seq().audio_clips.size(), 1u);
  const auto first_video = seq().video_clips[0].id;
  EXPECT_EQ(seq().video_clips[0].track_index, 0u);
  EXPECT_DOUBLE_EQ(seq().video_clips[0].timeline_duration, 8.0);
  EXPECT_EQ(seq().video_clips[0].linked_audio_id, seq().audio_clips[0].id);
  EXPECT_EQ(seq().audio_clips[0].linked_video_id, first_video);
  EXPECT_EQ(last_label(), "Add 'Beach'");
  EXPECT_TRUE(app->session.collab_dirty);
  EXPECT_EQ(app->preview.preview_rebuilds, 1u);

  // The same item again within 0.1 s is one drop seen twice.
  app->add_media_to_timeline_at(film_id, 3.05);
  EXPECT_EQ(seq().video_clips.size(), 1u);
  EXPECT_EQ(app->session.undo_system.undo_stack.size(), 1u);
  EXPECT_EQ(log.lines().back(), "warning add_media_to_timeline_at: skipping duplicate insert of " + film_id +
                                    " at 3.050s (already on timeline within 0.10s)");

  // 0.2 s on it is a second clip, on a new top track above the first.
  app->media.waveform_cache[film_id] = {0.1f, 0.5f, 0.2f};
  app->add_media_to_timeline_at(film_id, 3.2);
  ASSERT_EQ(seq().video_clips.size(), 2u);
  ASSERT_EQ(seq().video_tracks.size(), 2u);
  ASSERT_EQ(seq().audio_tracks.size(), 2u);
  EXPECT_EQ(seq().video_clips[0].id, first_video);
  // A track inserted at the top takes index 0 and pushes the others down, so the first clip's
  // index must go from 0 to 1 for it to stay on its own track. The audio below follows the same
  // rule.
  EXPECT_EQ(seq().video_clips[0].track_index, 1u);
  EXPECT_EQ(seq().video_clips[1].track_index, 0u);
  EXPECT_EQ(seq().audio_clips[0].track_index, 1u);
  EXPECT_EQ(seq().audio_clips[1].track_index, 0u);
  EXPECT_EQ(seq().audio_clips[1].waveform, (std::vector<float>{0.1f, 0.5f, 0.2f}));
  EXPECT_EQ(seq().audio_clips[1].linked_video_id, seq().video_clips[1].id);
  // Taken once, so that the begin and end given to each search belong to the same vector.
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info No waveform found for " + film_id + " (available: [])"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info Found waveform for " + film_id + " (3 peaks)"), lines.end());
}

TEST_F(EditCommands, AddingAudioOnlyOrUnknownMedia) {
  // The top track is taken, the lower one is free: the free one is used.
  seq().insert_audio_track_at_top();
  // This clip is at 50 to 51 s, far from the 30 s song placed at 0. The song still goes to the
  // lower track: a clip anywhere on a track is enough to make it taken.
  seq().audio_clips.push_back(AudioClip::create(core::Id(song_id), 0, 50.0, 1.0));
  app->media.waveform_cache[song_id] = {0.3f};
  app->add_media_to_timeline_at(song_id, -2.0);
  EXPECT_TRUE(seq().video_clips.empty());
  ASSERT_EQ(seq().audio_clips.size(), 2u);
  EXPECT_EQ(seq().audio_clips[1].track_index, 1u);
  // The start asked for was -2; it is clamped to 0.
  EXPECT_EQ(seq().audio_clips[1].timeline_start, 0.0);
  EXPECT_EQ(seq().audio_clips[1].waveform, std::vector<float>{0.3f});
  EXPECT_FALSE(seq().audio_clips[1].linked_video_id);

  app->session.undo_system.clear();
  app->session.collab_dirty = false;
  // A copy of the whole project, so that a change anywhere in it would show, not only one in the
  // clips.
  const auto before = app->session.project();
  app->add_media_to_timeline_at("no-such-item", 1.0);
  EXPECT_EQ(app->session.project(), before);
  EXPECT_TRUE(app->session.undo_system.undo_stack.empty());
  EXPECT_FALSE(app->session.collab_dirty);
}

TEST_F(EditCommands, AddingMediaOffersTheFileToARunningSession) {
  // The App gets the sending end, as it would have in a running session, and the test keeps the
  // receiving end to read what was sent.
  auto [tx, rx] = base::Channel<CollabCommand>::unbounded();
  app->collab.collab_cmd_tx = std::move(tx);
  app->add_media_to_timeline_at(film_id, 0.0);
  // This doesn't wait, so the command must already be in the channel when the add returns.
  auto got = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<CollabCommand>(got));
  const auto* add = std::get_if<collab::command::AddMedia>(&std::get<CollabCommand>(got));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->path, "/media/beach.mp4");
}

TEST_F(EditCommands, TheMediaTabsPlaceRequestAddsAtTheStart) {
  app->editor_open = true;
  // The request is only stored here; the frame below carries it out.
  app->media.media_pool_request = MediaPoolRequest{MediaPoolRequest::Place{film_id}};
  editor.frame();
  // The request must be gone after the frame that served it, or a later frame would act on it
  // again.
  EXPECT_FALSE(app->media.media_pool_request);
  ASSERT_EQ(seq().video_clips.size(), 1u);
  EXPECT_EQ(seq().video_clips[0].timeline_start, 0.0);
}

}  // namespace
}  // namespace ve::app
