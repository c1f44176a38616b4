/*
 * Checks the list of changes between two projects and the text line each change prints. Most tests
 * build the same small project, edit a copy, run diff::diff on the pair and compare the printed
 * lines, so wording and order are tested together. Clips, tracks, effects, markers and media are
 * matched by id, sequences by position. The last two tests skip the comparison and check number
 * formatting and the wording of changes built by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ve/core/diff.hpp"
#include "ve/core/project.hpp"

namespace ve::core {
namespace {

Id id(const char* text) { return Id::from_str(text); }

// Keeps the order of the changes, so comparing the result with a list also fails when the right
// lines come in the wrong order.
std::vector<std::string> lines(const std::vector<diff::Change>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(diff::to_string(c));
  return out;
}

// A small project: two video clips, one audio clip, one text clip, a marker,
// one media item; every id is fixed so tests can name them.
Project base_project() {
  Project p = Project::create("P");
  Sequence& s = p.sequences[0];
  // Ids are overwritten so that two separate calls of base_project() match element by element.
  // With differing ids, the same track or clip would show up as one added and one removed.
  s.video_tracks[0].id = id("vt1");
  s.audio_tracks[0].id = id("at1");

  // The arguments after the media id are track index, timeline start and duration, so v1 covers
  // 1.0s to 4.0s on the first track. Track indexes count from zero but print from one: index 0
  // appears as V1 or \"track 1\".
  VideoClip v1 = VideoClip::create(id("media"), 0, 1.0, 3.0);
  v1.id = id("v1");
  VideoClip v2 = VideoClip::create(id("media"), 0, 10.0, 2.0);
  v2.id = id("v2");
  // Only v2 has a transition and an effect. Cases that change or remove one use clip 1, while
  // cases that need a clip without a transition use clip 0.
  v2.transition_out = Transition{TransitionType::Wipe, 0.5, TransitionDirection::Left, Easing::Linear};
  Effect blur = Effect::create(effect::Blur{});
  blur.id = id("e-blur");
  v2.effects.push_back(blur);
  s.video_clips = {v1, v2};

  AudioClip a1 = AudioClip::create(id("media"), 0, 0.0, 5.0);
  a1.id = id("a1");
  s.audio_clips = {a1};

  TextClip t1 = TextClip::create(2, "Hello", 3.0, 2.0);
  t1.id = id("t1");
  s.text_clips = {t1};

  Marker m1 = Marker::create("Intro", 1.5);
  m1.id = id("m1");
  s.markers = {m1};

  // The expected lines name this item clip.mov, the last part of its path.
  MediaItem item = MediaItem::create("/m/clip.mov");
  item.id = id("media");
  p.add_media(item);
  return p;
}

// The reference points into the clip vector, so it must not be kept across a push_back or a
// removal. The edits below call this again for each access.
VideoClip& vclip(Project& p, std::size_t i) { return p.sequences[0].video_clips[i]; }
AudioClip& aclip(Project& p) { return p.sequences[0].audio_clips[0]; }

// One row of the edit table: the edit runs on a copy of the base project, and expected lists the
// resulting lines.
struct EditCase {
  const char* what;
  std::function<void(Project&)> edit;
  std::vector<std::string> expected;  // in order

  // googletest finds this by argument-dependent lookup and prints the description when a case
  // fails. Without it, the parameter would be shown as raw bytes.
  friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.what; }
};

// googletest accepts only letters, digits and underscores in a parameter name and requires names
// to be unique. \"start within tolerance\" becomes start_within_tolerance, so two descriptions
// that differ only in punctuation would collide. The cast is needed because isalnum is undefined
// for negative char values.
std::string case_name(const ::testing::TestParamInfo<EditCase>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

class DiffEditTest : public ::testing::TestWithParam<EditCase> {};

// The new project starts as a copy, so ids agree and the edit is the only difference between the
// two sides.
TEST_P(DiffEditTest, ReportsExactlyTheseLines) {
  const Project old_project = base_project();
  Project new_project = old_project;
  GetParam().edit(new_project);
  EXPECT_EQ(lines(diff::diff(old_project, new_project)), GetParam().expected);
}

const EditCase edit_cases[] = {
    {"nothing", [](Project&) {}, {}},
    {"fields that are not compared",
     [](Project& p) {
       // All these edits are made at once and must give no line. Note how fine the split is:
       // crop_left is ignored while scale_x is reported, and a transition's type counts but not
       // its duration, direction or easing. A field that diff starts to compare has to leave this
       // list.
       p.name = "Renamed";
       p.path = "/projects/p";
       Sequence& s = p.sequences[0];
       s.name = "Other";
       s.frame_rate = 30.0;
       s.resolution = {1280, 720};
       vclip(p, 0).filters.brightness = 0.7f;
       vclip(p, 0).transform.crop_left = 0.3f;
       vclip(p, 0).source_in = 4.0;
       vclip(p, 0).keep_ranges = {{0, 1}};
       vclip(p, 0).group_id = id("g");
       vclip(p, 1).transition_out->duration = 2.0;
       vclip(p, 1).transition_out->direction = TransitionDirection::Up;
       vclip(p, 1).transition_out->easing = Easing::EaseIn;
       vclip(p, 1).effects[0].enabled = false;
       vclip(p, 1).effects[0].params["radius"] = 3.0;
       aclip(p).fade_in = 1.0;
       aclip(p).waveform = {0.5f};
       s.text_clips[0].timeline_start = 9.0;
       s.text_clips[0].font = "Mono";
       s.markers[0].color = MarkerColor::Red;
       s.markers[0].name = "Renamed";
       s.markers[0].time = 9.0;
       s.video_tracks[0].name = "Main";
       s.video_tracks[0].is_muted = true;
       s.groups.push_back(ClipGroup::create("G"));
       p.media_pool.begin()->second.name = "other.mov";
     },
     {}},
    {"moved and lengthened",
     [](Project& p) {
       // Track and start share one line, while the duration gets its own.
       vclip(p, 0).track_index = 1;
       vclip(p, 0).timeline_start = 2.5;
       vclip(p, 0).timeline_duration = 4.0;
     },
     {"~ Moved clip: track 1 @ 1.0s \u2192 track 2 @ 2.5s", "~ Trimmed clip: 3.0s \u2192 4.0s"}},
    {"start within tolerance", [](Project& p) { vclip(p, 0).timeline_start += 0.0005; }, {}},
    {"start beyond tolerance",
     [](Project& p) { vclip(p, 0).timeline_start += 0.002; },
     {"~ Moved clip: track 1 @ 1.0s \u2192 track 1 @ 1.0s"}},
    {"start becomes NaN",
     [](Project& p) { vclip(p, 0).timeline_start = std::numeric_limits<double>::quiet_NaN(); },
     {}},
    {"speed", [](Project& p) { vclip(p, 0).speed = 1.5; }, {"~ Speed changed: 1.00x \u2192 1.50x"}},
    {"transform in field order",
     [](Project& p) {
       // Set in a different order from the expected lines, which shows that the output follows the
       // order of the fields and not of the edits.
       vclip(p, 0).transform.opacity = 0.5f;
       vclip(p, 0).transform.scale_x = 1.25f;
       vclip(p, 0).transform.rotation = -90.0f;
     },
     {"~ Transform scale_x: 1.00 \u2192 1.25", "~ Transform rotation: 0.00 \u2192 -90.00",
      "~ Transform opacity: 1.00 \u2192 0.50"}},
    {"transform within f32 tolerance", [](Project& p) { vclip(p, 0).transform.position_x = 0.0009f; }, {}},
    {"fade added at the start",
     [](Project& p) {
       vclip(p, 0).transition_in = Transition{TransitionType::Fade, 1.0, TransitionDirection::Left, Easing::Linear};
     },
     {"~ Transition in: none \u2192 Fade"}},
    {"wipe removed at the end",
     [](Project& p) { vclip(p, 1).transition_out.reset(); },
     {"~ Transition out: Wipe \u2192 none"}},
    {"transition type changed",
     [](Project& p) { vclip(p, 1).transition_out->transition_type = TransitionType::CrossDissolve; },
     {"~ Transition out: Wipe \u2192 CrossDissolve"}},
    {"effects added and removed",
     [](Project& p) {
       // The new effect has its own id, so it is reported as added and the blur as removed,
       // additions first. The next case keeps the id and changes the kind, which gives no line.
       vclip(p, 1).effects.clear();
       Effect glitch = Effect::create(effect::Custom{"glitch"});
       vclip(p, 1).effects.push_back(glitch);
     },
     {"+ Added effect: Custom(\"glitch\")", "- Removed effect: Blur"}},
    {"effect kind changed under the same id",
     [](Project& p) { vclip(p, 1).effects[0].effect_type = effect::Lut{}; },
     {}},
    {"volume", [](Project& p) { aclip(p).volume = 0.5f; }, {"~ Volume: 100% \u2192 50%"}},
    {"volume multiplied in single precision",
     [](Project& p) { aclip(p).volume = 0.015f; },
     {"~ Volume: 100% \u2192 2%"}},
    {"pan tie goes to even", [](Project& p) { aclip(p).pan = -0.25f; }, {"~ Pan: 0.0 \u2192 -0.2"}},
    {"mute", [](Project& p) { aclip(p).is_muted = true; }, {"~ Muted"}},
    {"audio moved and trimmed",
     [](Project& p) {
       // Changes every compared audio property to fix the order of the lines within one clip.
       aclip(p).timeline_start = 1.0;
       aclip(p).timeline_duration = 2.0;
       aclip(p).volume = 2.0f;
       aclip(p).pan = 1.0f;
       aclip(p).is_muted = true;
     },
     {"~ Moved clip: track 1 @ 0.0s \u2192 track 1 @ 1.0s", "~ Trimmed clip: 5.0s \u2192 2.0s",
      "~ Volume: 100% \u2192 200%", "~ Pan: 0.0 \u2192 1.0", "~ Muted"}},
    {"video clip added",
     [](Project& p) {
       VideoClip c = VideoClip::create(id("media"), 0, 12.34, 5.0);
       p.sequences[0].video_clips.push_back(c);
     },
     {"+ Added video clip on V1 at 12.3s (5.0s)"}},
    {"video clip removed",
     [](Project& p) { p.sequences[0].remove_video_clip(id("v2")); },
     {"- Removed video clip from V1 at 10.0s"}},
    {"audio clip added and removed",
     [](Project& p) {
       // A changed id makes this a different clip, so the track change is not reported as a move.
       // Index 3 prints as A4.
       p.sequences[0].audio_clips[0].id = id("a2");
       p.sequences[0].audio_clips[0].track_index = 3;
     },
     {"+ Added audio clip on A4 at 0.0s (5.0s)", "- Removed audio clip from A1 at 0.0s"}},
    {"text clip removed",
     [](Project& p) { p.sequences[0].text_clips.clear(); },
     {"- Removed text clip from V3 at 3.0s"}},
    {"text clip added",
     [](Project& p) { p.sequences[0].text_clips.push_back(TextClip::create(0, "Title", 0.25, 1.0)); },
     {"+ Added text clip on V1 at 0.2s"}},
    {"text lengthened past 20 bytes",
     [](Project& p) { p.sequences[0].text_clips[0].text = "abcdefghijklmnopqrstuvwxyz0123"; },
     {"~ Text: \"Hello\" \u2192 \"abcdefghijklmnopqrst...\""}},
    {"cut moves back to a character boundary",
     [](Project& p) { p.sequences[0].text_clips[0].text = "0123456789012345678\u00e9tail"; },
     {"~ Text: \"Hello\" \u2192 \"0123456789012345678...\""}},
    {"text of exactly 20 bytes prints whole",
     [](Project& p) { p.sequences[0].text_clips[0].text = "01234567890123456789"; },
     {"~ Text: \"Hello\" \u2192 \"01234567890123456789\""}},
    {"video track added",
     [](Project& p) {
       Track t = Track::video(1);
       t.name = "Overlay";
       p.sequences[0].video_tracks.push_back(t);
     },
     {"+ Added Video track: Overlay"}},
    {"audio track replaced",
     [](Project& p) { p.sequences[0].audio_tracks[0] = Track::audio(0); },
     {"+ Added Audio track: A1", "- Removed Audio track: A1"}},
    {"marker removed", [](Project& p) { p.sequences[0].markers.clear(); }, {"- Removed marker \"Intro\" at 1.5s"}},
    {"marker added",
     [](Project& p) { p.sequences[0].markers.push_back(Marker::create("Out", 20.04)); },
     {"+ Added marker \"Out\" at 20.0s"}},
    {"media added", [](Project& p) { p.add_media(MediaItem::create("/m/new.wav")); }, {"+ Added media: new.wav"}},
    {"media removed", [](Project& p) { p.media_pool.clear(); }, {"- Removed media: clip.mov"}},
    {"largest track index is printed without wrapping",
     [](Project& p) { vclip(p, 0).track_index = std::numeric_limits<std::uint64_t>::max(); },
     {"~ Moved clip: track 1 @ 1.0s \u2192 track 18446744073709551616 @ 1.0s"}},
};

INSTANTIATE_TEST_SUITE_P(Edits, DiffEditTest, ::testing::ValuesIn(edit_cases), case_name);

// The base project is the new side here, so the line names the state after the change.
TEST(DiffTest, UnmuteReportsTheNewState) {
  Project old_project = base_project();
  aclip(old_project).is_muted = true;
  const Project new_project = base_project();
  EXPECT_EQ(lines(diff::diff(old_project, new_project)), std::vector<std::string>{"~ Unmuted"});
}

// The changes of one step may come in any order; the steps themselves may not.
TEST(DiffTest, StepsComeInOrder) {
  const Project old_project = base_project();
  Project p = old_project;
  Sequence& s = p.sequences[0];
  // Step order: video added, video removed, video changes, audio ..., text ..., tracks, markers; then media.
  p.add_media(MediaItem::create("/m/x.wav"));
  // The edits run roughly backwards through the step order, so a diff that followed the order of
  // editing would fail.
  s.markers.clear();
  s.video_tracks.push_back(Track::video(1));
  s.text_clips[0].text = "Bye";
  aclip(p).volume = 0.0f;
  vclip(p, 0).speed = 2.0;
  s.remove_video_clip(id("v2"));
  s.video_clips.push_back(VideoClip::create(id("media"), 0, 0.0, 1.0));
  s.video_clips.push_back(VideoClip::create(id("media"), 1, 0.0, 1.0));

  const auto changes = diff::diff(old_project, p);
  std::vector<std::size_t> kinds;
  for (const auto& c : changes) kinds.push_back(c.index());
  // These are positions in the Change variant: two video clips added, one removed, then speed,
  // volume, text, track added, marker removed and media added. Text is 22 but comes before track
  // 16, so the numbers do not follow the step order. Inserting an alternative into the variant
  // shifts them, and this list must then be updated.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 0, 1, 8, 10, 22, 16, 19, 20}));
  std::vector<std::string> added{diff::to_string(changes[0]), diff::to_string(changes[1])};
  // Both additions belong to one step and may come in either order, so they are sorted before
  // comparing.
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, (std::vector<std::string>{"+ Added video clip on V1 at 0.0s (1.0s)",
                                             "+ Added video clip on V2 at 0.0s (1.0s)"}));
}

TEST(DiffTest, LaterElementStandsForADuplicateId) {
  const Project old_project = base_project();
  Project p = old_project;
  // A second clip with v1's id, moved: only it takes part and it is matched.
  VideoClip twin = vclip(p, 0);
  // Had the first clip with this id been compared, nothing would have changed; had both taken
  // part, an extra line would appear.
  twin.timeline_start = 7.0;
  p.sequences[0].video_clips.push_back(twin);
  EXPECT_EQ(lines(diff::diff(old_project, p)),
            std::vector<std::string>{"~ Moved clip: track 1 @ 1.0s \u2192 track 1 @ 7.0s"});
  // Reversed: the old project holds the duplicate, the later one is compared.
  EXPECT_EQ(lines(diff::diff(p, old_project)),
            std::vector<std::string>{"~ Moved clip: track 1 @ 7.0s \u2192 track 1 @ 1.0s"});
}

TEST(DiffTest, SequenceOnOneSideReportsOnlyItsClipsInListOrder) {
  const Project old_project = base_project();
  Project p = old_project;
  Sequence extra = Sequence::create("Second");
  // The later start goes in first, so the expected lines show list order and not timeline order.
  for (double start : {5.0, 1.0}) extra.video_clips.push_back(VideoClip::create(id("media"), 0, start, 1.0));
  extra.audio_clips.push_back(AudioClip::create(id("media"), 1, 2.0, 3.0));
  // Text clips and markers of an unmatched sequence give no line, and neither does the sequence
  // itself.
  extra.text_clips.push_back(TextClip::create(0, "ignored", 0, 1));
  extra.markers.push_back(Marker::create("ignored", 0));
  p.sequences.push_back(extra);

  const std::vector<std::string> added = {"+ Added video clip on V1 at 5.0s (1.0s)",
                                          "+ Added video clip on V1 at 1.0s (1.0s)",
                                          "+ Added audio clip on A2 at 2.0s (3.0s)"};
  EXPECT_EQ(lines(diff::diff(old_project, p)), added);
  const std::vector<std::string> removed = {"- Removed video clip from V1 at 5.0s",
                                            "- Removed video clip from V1 at 1.0s",
                                            "- Removed audio clip from A2 at 2.0s"};
  EXPECT_EQ(lines(diff::diff(p, old_project)), removed);
}

// Since only the position counts, a new sequence id is no change. It also means that swapping two
// sequences compares each with the other's content.
TEST(DiffTest, SequencesAreMatchedByPosition) {
  const Project old_project = base_project();
  Project p = old_project;
  p.sequences[0].id = id("another");
  EXPECT_TRUE(diff::diff(old_project, p).empty());
}

TEST(DiffTest, ClipIdOfAChange) {
  const Project old_project = base_project();
  Project p = old_project;
  vclip(p, 0).timeline_duration = 9.0;
  p.add_media(MediaItem::create("/m/y.wav"));
  const auto changes = diff::diff(old_project, p);
  // Stops the test here on a wrong count, because the lines below index into the list.
  ASSERT_EQ(changes.size(), 2u);
  ASSERT_NE(diff::clip_id(changes[0]), nullptr);
  EXPECT_EQ(*diff::clip_id(changes[0]), id("v1"));
  // Adding media concerns no clip, so there is no id to point to. Callers have to check for null
  // before using the result.
  EXPECT_EQ(diff::clip_id(changes[1]), nullptr);
  EXPECT_EQ(fmt::format("{}", changes[0]), "~ Trimmed clip: 3.0s \u2192 9.0s");
}

TEST(DiffTest, FixedPointNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  // Rounding works on the exact binary value, and true ties go to the even digit: 0.25 gives 0.2
  // and 0.75 gives 0.8. 0.05 is stored slightly above its decimal value and rounds up to 0.1,
  // while 1.005 is stored slightly below and gives 1.00. A negative value that rounds to zero
  // keeps its sign, but NaN prints without one.
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {12.34, 1, "12.3"},
      {5.0, 1, "5.0"},
      {-0.25, 1, "-0.2"},
      {0.25, 1, "0.2"},
      {0.75, 1, "0.8"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {-0.0, 1, "-0.0"},
      {-0.04, 1, "-0.0"},
      {0.05, 1, "0.1"},
      {1.005, 2, "1.00"},
      {1e21, 1, "1000000000000000000000.0"},
      {std::numeric_limits<double>::quiet_NaN(), 1, "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
      {inf, 1, "inf"},
      {-inf, 0, "-inf"},
      {static_cast<double>(-0.25f), 1, "-0.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(diff::format_fixed(c.value, c.decimals), c.text) << c.value;
  // The largest double has 309 digits before the point; the point and two decimals add 3.
  EXPECT_EQ(diff::format_fixed(std::numeric_limits<double>::max(), 2).size(), 309u + 3u);
}

TEST(DiffTest, EveryChangeHasItsLine) {
  const Id c = id("c");
  const std::vector<std::pair<diff::Change, std::string>> cases = {
      {diff::VideoClipRemoved{c, 1, 2.0}, "- Removed video clip from V2 at 2.0s"},
      {diff::AudioClipAdded{c, 0, 1.06, 2.0}, "+ Added audio clip on A1 at 1.1s (2.0s)"},
      {diff::AudioClipRemoved{c, 0, 1.0}, "- Removed audio clip from A1 at 1.0s"},
      {diff::TextClipAdded{c, 4, 1.0}, "+ Added text clip on V5 at 1.0s"},
      {diff::TransitionChanged{c, "in", "Zoom", std::nullopt}, "~ Transition in: Zoom \u2192 none"},
      {diff::EffectRemoved{c, "ColorCorrect"}, "- Removed effect: ColorCorrect"},
      {diff::TrackRemoved{TrackKind::Video, "V2"}, "- Removed Video track: V2"},
      {diff::TrackAdded{TrackKind::Audio, "A2"}, "+ Added Audio track: A2"},
      {diff::MarkerAdded{std::numeric_limits<double>::infinity(), "x"}, "+ Added marker \"x\" at infs"},
      {diff::PanChanged{c, 0.05f, -1.0f}, "~ Pan: 0.1 \u2192 -1.0"},
      {diff::TextChanged{c, "", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
       "~ Text: \"\" \u2192 \"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9...\""},
      {diff::TextChanged{c, std::string(25, '\x80'), "x"},
       "~ Text: \"" + std::string(17, '\x80') + "...\" \u2192 \"x\""},
  };
  for (const auto& [change, line] : cases) EXPECT_EQ(diff::to_string(change), line);
}

}  // namespace
}  // namespace ve::core
