// The full writer: which keys a document holds, with which kinds of values.

#include <gtest/gtest.h>

#include <cmath>

#include "loro_fixture.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project {
namespace {

using namespace testing_support;
using loro_serde::project_to_doc;

// EXPECT_TRUE is used because ASSERT_* needs a function that returns void. The error text is
// evaluated only when the check fails.
crdt::Document doc_of(const core::Project& p) {
  auto doc = project_to_doc(p);
  EXPECT_TRUE(doc) << doc.error().message;
  return std::move(*doc);
}

// Needs a document with at least one sequence, since index 0 is read without a check.
crdt::Map first_sequence(crdt::Document& doc) {
  return child_at<crdt::Map>(child<crdt::List>(doc.get_map("project"), "sequences"), 0);
}

TEST(LoroWriter, EmptyProjectHasExactlyTheRootKeys) {
  core::Project p = core::Project::create("Empty");
  // Project::create already adds a sequence, which the waveform test below relies on, so it has to
  // be removed to see an empty list.
  p.sequences.clear();
  auto doc = doc_of(p);
  crdt::Map root = doc.get_map("project");
  // The comparison is exact and ordered: keys come back sorted, so a new root key must be added
  // here at its alphabetical place.
  EXPECT_EQ(root.keys(), (std::vector<std::string>{"active_sequence_index", "id", "media_pool", "name", "sequences"}));
  EXPECT_EQ(child<crdt::Map>(root, "media_pool").size(), 0u);
  EXPECT_EQ(child<crdt::List>(root, "sequences").len(), 0u);
  EXPECT_EQ(std::get<std::string>(value_of(root, "name")), "Empty");
  // The index is written as 0 even though there is no sequence for it to point at.
  EXPECT_EQ(std::get<std::int64_t>(value_of(root, "active_sequence_index")), 0);
  // One change of one new peer, committed.
  EXPECT_FALSE(doc.has_pending_changes());
  EXPECT_EQ(doc.change_count(), 1u);
  EXPECT_EQ(doc.version_vector().size(), 1u);
}

TEST(LoroWriter, EveryRecordWithItsKeys) {
  auto doc = doc_of(rich_project());
  crdt::Map root = doc.get_map("project");
  // The root map has no path of its own, while entries of the media pool do store theirs.
  EXPECT_FALSE(root.contains("path"));

  crdt::Map seq = first_sequence(doc);
  EXPECT_EQ(seq.keys(),
            (std::vector<std::string>{"audio_clips", "audio_tracks", "frame_rate", "groups", "id", "markers", "name",
                                      "resolution_h", "resolution_w", "text_clips", "video_clips", "video_tracks"}));
  EXPECT_EQ(std::get<std::int64_t>(value_of(seq, "resolution_w")), 3840);
  EXPECT_EQ(std::get<std::int64_t>(value_of(seq, "resolution_h")), 2160);
  // The clip lists are movable lists, the others plain lists.
  child<crdt::MovableList>(seq, "video_clips");
  child<crdt::MovableList>(seq, "audio_clips");
  child<crdt::MovableList>(seq, "text_clips");
  child<crdt::List>(seq, "markers");

  crdt::Map audio_track = child_at<crdt::Map>(child<crdt::List>(seq, "audio_tracks"), 0);
  EXPECT_EQ(std::get<std::string>(value_of(audio_track, "kind")), "audio");
  crdt::Map video_track = child_at<crdt::Map>(child<crdt::List>(seq, "video_tracks"), 0);
  // This is the float 0.1f widened to double. Floats are stored with their exact value, so a
  // comparison with the literal 0.1 would fail.
  EXPECT_EQ(std::get<double>(value_of(video_track, "height")), 0.10000000149011612);

  auto clips = child<crdt::MovableList>(seq, "video_clips");
  crdt::Map v1 = child_at<crdt::Map>(clips, 0);
  crdt::Map v2 = child_at<crdt::Map>(clips, 1);
  // Ranges are stored flat, two numbers each: these four values are the ranges 1.0 to 2.5 and 4.0
  // to 6.0.
  EXPECT_EQ(doubles(child<crdt::List>(v1, "keep_ranges")), (std::vector<double>{1.0, 2.5, 4.0, 6.0}));
  // The second clip covers the opposite case: a field without a value is a missing key, not a null
  // or an empty container.
  EXPECT_FALSE(v2.contains("keep_ranges"));
  EXPECT_TRUE(v1.contains("transition_in"));
  EXPECT_FALSE(v1.contains("transition_out"));
  EXPECT_FALSE(v2.contains("transition_in"));
  EXPECT_FALSE(v2.contains("linked_audio_id"));
  EXPECT_FALSE(v2.contains("group_id"));
  EXPECT_FALSE(v2.contains("mask"));
  EXPECT_EQ(child<crdt::Map>(v1, "transform").size(), 10u);
  EXPECT_EQ(std::get<double>(value_of(child<crdt::Map>(v1, "filters"), "saturation")), static_cast<double>(1.3f));
  crdt::Map mask = child<crdt::Map>(v1, "mask");
  EXPECT_EQ(std::get<std::string>(value_of(mask, "selection")), "center");
  crdt::Map mask_kf = child_at<crdt::Map>(child<crdt::List>(mask, "keyframes"), 0);
  // A polygon is one flat list of numbers, here six, not a list of point records.
  EXPECT_EQ(doubles(child_at<crdt::List>(child<crdt::List>(mask_kf, "polygons"), 0)).size(), 6u);

  auto effects = child<crdt::List>(v1, "effects");
  crdt::Map blur_type = child<crdt::Map>(child_at<crdt::Map>(effects, 0), "effect_type");
  EXPECT_EQ(std::get<std::string>(value_of(blur_type, "kind")), "blur");
  // The filter key belongs to the custom kind only; built-in kinds such as blur are told apart by
  // kind alone.
  EXPECT_FALSE(blur_type.contains("filter"));
  crdt::Map custom_type = child<crdt::Map>(child_at<crdt::Map>(effects, 1), "effect_type");
  EXPECT_EQ(std::get<std::string>(value_of(custom_type, "kind")), "custom");
  EXPECT_EQ(std::get<std::string>(value_of(custom_type, "filter")), "my_look");
  crdt::Map params = child<crdt::Map>(child_at<crdt::Map>(effects, 0), "params");
  // std::get throws when the variant holds another type, so these lines check the stored type
  // along with the value: 3 must come back as an integer and true as a bool.
  EXPECT_EQ(std::get<double>(value_of(params, "radius")), 2.5);
  EXPECT_EQ(std::get<std::int64_t>(value_of(params, "passes")), 3);
  EXPECT_EQ(std::get<bool>(value_of(params, "soft")), true);
  EXPECT_EQ(std::get<std::string>(value_of(params, "mode")), "box");

  crdt::Map a1 = child_at<crdt::Map>(child<crdt::MovableList>(seq, "audio_clips"), 0);
  EXPECT_EQ(std::get<double>(value_of(a1, "volume")), 0.800000011920929);
  // Narrowing the stored double gives back exactly 0.8f, so volume loses nothing on the way
  // through the document.
  EXPECT_EQ(static_cast<float>(std::get<double>(value_of(a1, "volume"))), 0.8f);

  auto texts = child<crdt::MovableList>(seq, "text_clips");
  crdt::Map t1 = child_at<crdt::Map>(texts, 0);
  // The content is a Text container, not a plain string value, and must carry characters of two
  // and four UTF-8 bytes unharmed.
  EXPECT_EQ(child<crdt::Text>(t1, "text").to_string(), "Hello, wörld 👋");
  EXPECT_EQ(std::get<std::string>(value_of(t1, "align")), "right");
  EXPECT_EQ(std::get<std::string>(value_of(t1, "vertical_align")), "bottom");
  crdt::Map tmask = child<crdt::Map>(t1, "mask");
  auto polys = child<crdt::List>(tmask, "polygons");
  // Stops the test here if the count is wrong, because both entries are indexed next.
  ASSERT_EQ(polys.len(), 2u);
  EXPECT_EQ(doubles(child_at<crdt::List>(polys, 0)), (std::vector<double>{0.1f, 0.2f, 0.7f, 0.8f}));
  // An empty polygon keeps its place as an empty list; dropping it would shift the indexes of
  // those after it.
  EXPECT_EQ(child_at<crdt::List>(polys, 1).len(), 0u);
  crdt::Map t2 = child_at<crdt::Map>(texts, 1);
  // Empty text still gets its container, unlike the optional fields below, whose keys are left
  // out.
  EXPECT_EQ(child<crdt::Text>(t2, "text").to_string(), "");
  EXPECT_FALSE(t2.contains("mask"));
  EXPECT_FALSE(t2.contains("background_color"));

  auto markers = child<crdt::List>(seq, "markers");
  EXPECT_EQ(std::get<std::string>(value_of(child_at<crdt::Map>(markers, 0), "color")), "cyan");
  EXPECT_FALSE(child_at<crdt::Map>(markers, 1).contains("comment"));

  crdt::Map group = child_at<crdt::Map>(child<crdt::List>(seq, "groups"), 0);
  // Id lists of a group are written even when empty, in contrast to keep_ranges on a clip.
  EXPECT_EQ(child<crdt::List>(group, "text_clip_ids").len(), 0u);
  EXPECT_EQ(child<crdt::List>(group, "video_clip_ids").len(), 1u);

  crdt::Map media = child<crdt::Map>(child<crdt::Map>(root, "media_pool"), "media-v");
  // The value is a 128-bit integer stored as decimal text: about -1.7e21 is far outside the int64
  // range, which ends near 9.2e18. The file size fits and stays an integer.
  EXPECT_EQ(std::get<std::string>(value_of(media, "cached_file_mtime_ns")), "-1700000000123456789000");
  EXPECT_EQ(std::get<std::int64_t>(value_of(media, "cached_file_size")), 123456789);
  crdt::Map music = child<crdt::Map>(child<crdt::Map>(root, "media_pool"), "media-a");
  for (const char* key : {"content_description", "cached_content_hash", "cached_file_size", "cached_file_mtime_ns"})
    EXPECT_FALSE(music.contains(key)) << key;
}

TEST(LoroWriter, EmptyWaveformIsAnEmptyList) {
  core::Project p = core::Project::create("W");
  p.sequences[0].audio_clips.push_back(core::AudioClip::create(core::Id("m"), 0, 0, 1));
  auto doc = doc_of(p);
  crdt::Map clip = child_at<crdt::Map>(child<crdt::MovableList>(first_sequence(doc), "audio_clips"), 0);
  // An empty waveform and empty keep ranges are treated differently: the first is an empty list,
  // the second has no key at all.
  EXPECT_EQ(child<crdt::List>(clip, "waveform").len(), 0u);
  EXPECT_FALSE(clip.contains("keep_ranges"));
}

TEST(LoroWriter, PathThatIsNotUtf8GetsReplacementCharacters) {
  core::Project p = core::Project::create("P");
  // Neither byte is valid here: E9 opens a three-byte sequence that FF cannot continue, and FF
  // never occurs in UTF-8. Each becomes its own U+FFFD, the bytes EF BF BD, so two bad bytes give
  // two replacement characters.
  core::MediaItem item = core::MediaItem::create(std::string("/media/caf\xE9\xFF.mov"));
  // A fixed id, because the media pool is keyed by it and the lookup below uses "m".
  item.id = core::Id("m");
  p.add_media(item);
  auto doc = doc_of(p);
  crdt::Map media = child<crdt::Map>(child<crdt::Map>(doc.get_map("project"), "media_pool"), "m");
  EXPECT_EQ(std::get<std::string>(value_of(media, "path")), "/media/caf\xEF\xBF\xBD\xEF\xBF\xBD.mov");
}

TEST(LoroWriter, TwoDocumentsOfOneProjectHaveUnrelatedHistories) {
  const core::Project p = rich_project();
  auto a = doc_of(p);
  auto b = doc_of(p);
  // Each write uses a new peer, so equal contents do not mean a shared history.
  EXPECT_NE(a.peer_id(), b.peer_id());
  EXPECT_EQ(a.deep_value(), b.deep_value());
}

TEST(LoroTextForms, I128DecimalText) {
  // The shift is done unsigned because 2^127 does not fit the signed type; subtracting 1 brings it
  // back into range. The minimum is then built as -max - 1, since its positive counterpart cannot
  // be represented.
  const __int128 max = static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1);
  const __int128 min = -max - 1;
  struct Case {
    __int128 value;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{0, "0"},
                                         {-5, "-5"},
                                         {1234567890123, "1234567890123"},
                                         {max, "170141183460469231731687303715884105727"},
                                         {min, "-170141183460469231731687303715884105728"}}) {
    EXPECT_EQ(loro_serde::i128_to_string(c.value), c.text);
    // The minimum is the hard case: its magnitude is one more than max, so building the positive
    // number first and negating it would overflow.
    EXPECT_EQ(loro_serde::parse_i128(c.text), c.value) << c.text;
  }
  EXPECT_EQ(loro_serde::parse_i128("+12"), 12);
  // The whole text must be a number in range: no digits, stray spaces, trailing letters, hex, and
  // the values one past either end all give nullopt.
  for (const char* bad : {"", "+", "-", "12a", " 1", "1 ", "170141183460469231731687303715884105728",
                          "-170141183460469231731687303715884105729", "0x10"})
    EXPECT_EQ(loro_serde::parse_i128(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace ve::project
