// The strict reader: round trips, and one case per fault or lenient fallback,
// each made by changing one thing in a document the writer produced.

#include <gtest/gtest.h>

#include <functional>

#include "loro_fixture.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project {
namespace {

using namespace testing_support;
using loro_serde::project_from_doc;

// Starts each case from a document the full writer made, so the case's own change is the one thing
// that can alter the outcome of the read.
crdt::Document doc_of(const core::Project& p) {
  auto doc = loro_serde::project_to_doc(p);
  EXPECT_TRUE(doc) << doc.error().message;
  return std::move(*doc);
}

// Places in the rich project's document.
crdt::Map root(crdt::Document& d) { return d.get_map("project"); }
// The returned map is a handle into the document: a write through it changes the document, even
// though the helpers below take it by value.
crdt::Map seq(crdt::Document& d) { return child_at<crdt::Map>(child<crdt::List>(root(d), "sequences"), 0); }
// The list type in the path must match the stored one: clips lie in movable lists, whereas
// sequences, tracks, effects and markers lie in plain lists.
crdt::Map vclip(crdt::Document& d) { return child_at<crdt::Map>(child<crdt::MovableList>(seq(d), "video_clips"), 0); }
crdt::Map aclip(crdt::Document& d) { return child_at<crdt::Map>(child<crdt::MovableList>(seq(d), "audio_clips"), 0); }
crdt::Map tclip(crdt::Document& d) { return child_at<crdt::Map>(child<crdt::MovableList>(seq(d), "text_clips"), 0); }
crdt::Map vtrack(crdt::Document& d) { return child_at<crdt::Map>(child<crdt::List>(seq(d), "video_tracks"), 0); }
crdt::Map pool(crdt::Document& d) { return child<crdt::Map>(root(d), "media_pool"); }
crdt::Map media(crdt::Document& d) { return child<crdt::Map>(pool(d), "media-v"); }
// In the rich project, effect 0 is the one with parameters such as "passes", and effect 1 is the
// custom one.
crdt::Map effect(crdt::Document& d, std::size_t i) {
  return child_at<crdt::Map>(child<crdt::List>(vclip(d), "effects"), i);
}
// Two levels share the name "keyframes": the clip's list of animated properties, and inside each
// of these the list of its single keyframes.
crdt::Map keyframe(crdt::Document& d) {
  auto track = child_at<crdt::Map>(child<crdt::List>(vclip(d), "keyframes"), 0);
  return child_at<crdt::Map>(child<crdt::List>(track, "keyframes"), 0);
}

// A write under an existing key replaces what is there, a container included. That is how cases
// turn a map such as "transform" into a plain number.
void set(crdt::Map m, std::string_view key, crdt::Value v) { ASSERT_TRUE(m.insert(key, std::move(v))); }
void del(crdt::Map m, std::string_view key) { ASSERT_TRUE(m.remove(key)); }
// Replaces `key` with a list holding these values.
void list_of(crdt::Map m, std::string_view key, std::vector<crdt::Value> items) {
  // Inserting a list under a key that is in use puts an empty one in its place, so the result
  // holds these items alone.
  auto list = m.insert_list(key);
  ASSERT_TRUE(list);
  for (const auto& v : items) ASSERT_TRUE(list->insert(list->len(), v));
}

// One fault in an otherwise valid document. The message is compared as a whole, so a changed
// wording in the reader breaks the case as much as a changed check does.
struct FaultCase {
  const char* name;
  std::function<void(crdt::Document&)> change;
  const char* message;
};

TEST(LoroReader, RoundTripKeepsEverythingButThePath) {
  const core::Project original = rich_project();
  // Goes through the bytes, not just through a document, so the export and import of the snapshot
  // are part of the round trip.
  auto bytes = loro_serde::project_to_snapshot_bytes(original);
  ASSERT_TRUE(bytes) << bytes.error().message;
  auto back = loro_serde::project_from_snapshot_bytes(*bytes);
  ASSERT_TRUE(back) << back.error().message;
  // The comparison is with the stored form, since the project's path is not kept in the document.
  EXPECT_EQ(*back, as_stored(original));
  // Exact equality is right for these floats: widening a float to a double and narrowing it back
  // gives the same float.
  EXPECT_EQ(back->sequences[0].audio_clips[0].volume, 0.8f);
  EXPECT_EQ(back->sequences[0].video_tracks[0].height, 0.1f);
}

TEST(LoroReader, FaultsEndTheReadWithOneMessage) {
  // The messages show how the reader names a place: by key for a value in a map, and by a label
  // with an index for an element of a list. Cases with two faults pin the order of the checks, as
  // just the first fault found is reported.
  const std::vector<FaultCase> cases = {
      {"root without id", [](auto& d) { del(root(d), "id"); }, "missing key id"},
      {"root id an integer", [](auto& d) { set(root(d), "id", std::int64_t{5}); }, "id: not a string"},
      {"name a container", [](auto& d) { ASSERT_TRUE(root(d).insert_map("name")); }, "name: not a value"},
      {"integer frame rate", [](auto& d) { set(seq(d), "frame_rate", std::int64_t{24}); }, "frame_rate: not a double"},
      {"double track index", [](auto& d) { set(vclip(d), "track_index", 1.0); }, "track_index: not an i64"},
      {"null is no boolean", [](auto& d) { set(vtrack(d), "is_muted", crdt::Null{}); }, "is_muted: not a bool"},
      {"plain list of clips", [](auto& d) { ASSERT_TRUE(seq(d).insert_list("video_clips")); },
       "video_clips: not a movable list"},
      {"movable list of markers", [](auto& d) { ASSERT_TRUE(seq(d).insert_movable_list("markers")); },
       "markers: not a list"},
      {"no markers", [](auto& d) { del(seq(d), "markers"); }, "missing sub-list markers"},
      {"no transform", [](auto& d) { del(vclip(d), "transform"); }, "missing sub-map transform"},
      {"transform a value", [](auto& d) { set(vclip(d), "transform", 1.0); }, "transform: not a container"},
      {"transform a list", [](auto& d) { ASSERT_TRUE(vclip(d).insert_list("transform")); }, "transform: not a map"},
      {"no clip list", [](auto& d) { del(seq(d), "audio_clips"); }, "missing sub-movable-list audio_clips"},
      {"kind checked before the name",
       [](auto& d) {
         set(vtrack(d), "kind", std::string("Video"));
         // The track now has two faults. The expected message speaks of the kind, so the kind has
         // to be checked before the name is looked up.
         del(vtrack(d), "name");
       },
       "unknown track kind Video"},
      {"keyframe without interpolation", [](auto& d) { del(keyframe(d), "interpolation"); },
       "missing key interpolation"},
      {"unknown interpolation", [](auto& d) { set(keyframe(d), "interpolation", std::string("smooth")); },
       "unknown interpolation smooth"},
      {"filters without blur", [](auto& d) { del(child<crdt::Map>(vclip(d), "filters"), "blur"); }, "missing key blur"},
      {"unknown easing",
       [](auto& d) { set(child<crdt::Map>(vclip(d), "transition_in"), "easing", std::string("ease")); },
       "unknown easing ease"},
      {"unknown direction",
       [](auto& d) { set(child<crdt::Map>(vclip(d), "transition_in"), "direction", std::string("north")); },
       "unknown direction north"},
      {"unknown marker color",
       [](auto& d) { set(child_at<crdt::Map>(child<crdt::List>(seq(d), "markers"), 0), "color", std::string("Cyan")); },
       "unknown marker color Cyan"},
      {"unknown text align", [](auto& d) { set(tclip(d), "align", std::string("justify")); },
       "unknown text align: justify"},
      {"unknown vertical align", [](auto& d) { set(tclip(d), "vertical_align", std::string("center")); },
       "unknown vertical align: center"},
      {"unknown effect kind",
       [](auto& d) { set(child<crdt::Map>(effect(d, 0), "effect_type"), "kind", std::string("Blur")); },
       "unknown effect kind Blur"},
      {"unknown property",
       [](auto& d) {
         set(child_at<crdt::Map>(child<crdt::List>(vclip(d), "keyframes"), 0), "property", std::string("alpha"));
       },
       "unknown animatable property alpha"},
      {"unknown transition type",
       [](auto& d) { set(child<crdt::Map>(vclip(d), "transition_in"), "transition_type", std::string("spin")); },
       "unknown transition type spin"},
      {"polygon x an integer",
       [](auto& d) {
         // The new polygon goes in at 0, ahead of the existing ones, so the reader meets it first.
         // Its numbers lie flat in x, y order; the integer 1 is refused as an x even though it
         // could be converted.
         auto polys = child<crdt::List>(child<crdt::Map>(tclip(d), "mask"), "polygons");
         auto poly = polys.insert_list(0);
         ASSERT_TRUE(poly);
         ASSERT_TRUE(poly->push(std::int64_t{1}));
         ASSERT_TRUE(poly->push(0.5));
       },
       "poly x not double"},
      {"polygon y a container",
       [](auto& d) {
         // Here x is valid and y is a container, so the reader has to get past the first half of
         // the pair before it fails.
         auto polys = child<crdt::List>(child<crdt::Map>(tclip(d), "mask"), "polygons");
         auto poly = polys.insert_list(0);
         ASSERT_TRUE(poly);
         ASSERT_TRUE(poly->push(0.5));
         ASSERT_TRUE(poly->insert_map(1));
       },
       "poly y not value"},
      {"polygon a value",
       [](auto& d) { ASSERT_TRUE(child<crdt::List>(child<crdt::Map>(tclip(d), "mask"), "polygons").insert(0, 1.0)); },
       "poly 0 not container"},
      {"polygon a map",
       [](auto& d) { ASSERT_TRUE(child<crdt::List>(child<crdt::Map>(tclip(d), "mask"), "polygons").insert_map(1)); },
       "poly 1 not list"},
      {"integer waveform peak",
       [](auto& d) {
         // The 0.5 at index 0 is accepted and the integer 0 at index 1 is not, so the message must
         // carry the index 1.
         list_of(aclip(d), "waveform", {0.5, std::int64_t{0}});
       },
       "waveform[1] not double"},
      {"waveform peak a container", [](auto& d) { ASSERT_TRUE(child<crdt::List>(aclip(d), "waveform").insert_map(0)); },
       "waveform[0] not value"},
      {"media entry a string", [](auto& d) { set(pool(d), "media-v", std::string("x")); }, "media-v: not a container"},
      {"media entry a list", [](auto& d) { ASSERT_TRUE(pool(d).insert_list("media-v")); }, "media-v: not a map"},
      {"null parameter", [](auto& d) { set(child<crdt::Map>(effect(d, 0), "params"), "radius", crdt::Null{}); },
       "param radius unhandled value type"},
      {"bytes parameter",
       [](auto& d) {
         set(child<crdt::Map>(effect(d, 0), "params"), "radius", crdt::Bytes{1, 2});
       },
       "param radius unhandled value type"},
      {"container parameter",
       [](auto& d) { ASSERT_TRUE(child<crdt::Map>(effect(d, 0), "params").insert_map("radius")); },
       "param radius not value"},
      {"text a string", [](auto& d) { set(tclip(d), "text", std::string("hi")); }, "text not container"},
      {"text a map", [](auto& d) { ASSERT_TRUE(tclip(d).insert_map("text")); }, "text not text-container"},
      {"no text", [](auto& d) { del(tclip(d), "text"); }, "missing text"},
      {"sequence a value", [](auto& d) { ASSERT_TRUE(child<crdt::List>(root(d), "sequences").insert(0, 1.0)); },
       "seq[0] not container"},
      {"sequence a list", [](auto& d) { ASSERT_TRUE(child<crdt::List>(root(d), "sequences").insert_list(1)); },
       "seq[1] not map"},
      {"track a value", [](auto& d) { ASSERT_TRUE(child<crdt::List>(seq(d), "video_tracks").push(true)); },
       "list[1] not container"},
      {"clip a list", [](auto& d) { ASSERT_TRUE(child<crdt::MovableList>(seq(d), "text_clips").insert_list(0)); },
       "mlist[0] not map"},
      {"stream a value", [](auto& d) { ASSERT_TRUE(child<crdt::List>(media(d), "audio_streams").insert(0, 1.0)); },
       "a-stream not container"},
      {"stream a list", [](auto& d) { ASSERT_TRUE(child<crdt::List>(media(d), "video_streams").insert_list(0)); },
       "v-stream not map"},
      {"group id an integer",
       [](auto& d) {
         // The list is replaced by one string and one integer. The string passes, so the fault is
         // reported at index 1.
         auto group = child_at<crdt::Map>(child<crdt::List>(seq(d), "groups"), 0);
         list_of(group, "audio_clip_ids", {std::string("a"), std::int64_t{2}});
       },
       "audio_clip_ids[1] not string"},
      {"group id a container",
       [](auto& d) {
         // Adds a map in front of the existing ids, which tells the case of a container from that
         // of a value of the wrong type: the message ends in "not value", not in "not string".
         auto group = child_at<crdt::Map>(child<crdt::List>(seq(d), "groups"), 0);
         ASSERT_TRUE(child<crdt::List>(group, "video_clip_ids").insert_map(0));
       },
       "video_clip_ids[0] not value"},
      {"video mask without selection", [](auto& d) { del(child<crdt::Map>(vclip(d), "mask"), "selection"); },
       "missing key selection"},
      {"audio waveform checked first",
       [](auto& d) {
         // Both keys are missing and the message names the waveform, so an audio clip's waveform
         // is read before its id.
         del(aclip(d), "id");
         del(aclip(d), "waveform");
       },
       "missing sub-list waveform"},
  };
  const core::Project base = rich_project();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document for each case, since the change damages it for good.
    auto doc = doc_of(base);
    c.change(doc);
    // The change has not been committed at this point, so the reader must also see pending writes.
    auto read = project_from_doc(doc);
    // Has to be fatal: the next line asks for the error, which exists just when the read failed.
    ASSERT_FALSE(read) << "read succeeded";
    EXPECT_EQ(read.error().message, c.message);
  }
}

// A change the reader tolerates. The read must succeed, and `check` then looks at the value that
// took the place of the odd one.
struct LenientCase {
  const char* name;
  std::function<void(crdt::Document&)> change;
  std::function<void(const core::Project&)> check;
};

TEST(LoroReader, LenientKeysFallBackSilently) {
  // Several cases pin how stored numbers are narrowed. A width of 2^32 + 1 keeps its low 32 bits
  // and becomes 1; 65538 channels keep 16 bits, 65538 - 65536 = 2; a size of -1 becomes the
  // largest unsigned 64-bit value. The mtime is decimal text for a signed 128-bit number: the
  // out-of-range text is 2^127, one more than the largest that fits, and gives no value.
  const std::vector<LenientCase> cases = {
      {"no filters", [](auto& d) { del(vclip(d), "filters"); },
       [](const core::Project& p) { EXPECT_EQ(p.sequences[0].video_clips[0].filters, core::ClipFilters::neutral()); }},
      {"filters a string", [](auto& d) { set(vclip(d), "filters", std::string("warm")); },
       [](const core::Project& p) { EXPECT_EQ(p.sequences[0].video_clips[0].filters, core::ClipFilters::neutral()); }},
      {"no transition", [](auto& d) { del(vclip(d), "transition_in"); },
       [](const core::Project& p) { EXPECT_FALSE(p.sequences[0].video_clips[0].transition_in); }},
      {"keep ranges with a string",
       [](auto& d) {
         // Ranges lie flat as start, end, start, end. The string is dropped before the numbers are
         // paired, which leaves 1, 2, 3: one range from 1 to 2, and a 3 without a partner that is
         // dropped too.
         list_of(vclip(d), "keep_ranges", {1.0, 2.0, std::string("x"), 3.0});
       },
       [](const core::Project& p) {
         EXPECT_EQ(p.sequences[0].video_clips[0].keep_ranges, (std::vector<core::KeepRange>{{1.0, 2.0}}));
       }},
      {"keep ranges with an integer",
       [](auto& d) {
         // An integer is not converted but dropped like any other kind. What remains is 1, 3, 4,
         // so the numbers close up across the gap: the range runs from 1 to 3 and the 4 is left
         // over.
         list_of(vclip(d), "keep_ranges", {1.0, std::int64_t{2}, 3.0, 4.0});
       },
       [](const core::Project& p) {
         EXPECT_EQ(p.sequences[0].video_clips[0].keep_ranges, (std::vector<core::KeepRange>{{1.0, 3.0}}));
       }},
      {"keep ranges a map", [](auto& d) { ASSERT_TRUE(aclip(d).insert_map("keep_ranges")); },
       [](const core::Project& p) { EXPECT_TRUE(p.sequences[0].audio_clips[0].keep_ranges.empty()); }},
      {"odd polygon list",
       [](auto& d) {
         // Two short polygons go in ahead of the existing ones. Three numbers give one point, with
         // 0.3 left over; a single number gives no point at all. An odd count is tolerated, unlike
         // a coordinate of the wrong kind, which ends the read.
         auto polys = child<crdt::List>(child<crdt::Map>(tclip(d), "mask"), "polygons");
         auto a = polys.insert_list(0);
         ASSERT_TRUE(a);
         for (double x : {0.1, 0.2, 0.3}) ASSERT_TRUE(a->push(x));
         auto b = polys.insert_list(1);
         ASSERT_TRUE(b);
         ASSERT_TRUE(b->push(0.5));
       },
       [](const core::Project& p) {
         const auto& polys = p.sequences[0].text_clips[0].mask->polygons;
         // Checked first because the next lines index both polygons. The second one has no points
         // but still has to appear in the list.
         ASSERT_GE(polys.size(), 2u);
         EXPECT_EQ(polys[0], (core::Polygon{{0.1f, 0.2f}}));
         EXPECT_TRUE(polys[1].empty());
       }},
      {"mtime with a plus", [](auto& d) { set(media(d), "cached_file_mtime_ns", std::string("+12")); },
       [](const core::Project& p) { EXPECT_EQ(p.media_pool.at("media-v").cached_file_mtime_ns, __int128{12}); }},
      {"mtime negative", [](auto& d) { set(media(d), "cached_file_mtime_ns", std::string("-5")); },
       [](const core::Project& p) { EXPECT_EQ(p.media_pool.at("media-v").cached_file_mtime_ns, __int128{-5}); }},
      {"mtime not digits", [](auto& d) { set(media(d), "cached_file_mtime_ns", std::string("12a")); },
       [](const core::Project& p) { EXPECT_FALSE(p.media_pool.at("media-v").cached_file_mtime_ns); }},
      {"mtime out of range",
       [](auto& d) { set(media(d), "cached_file_mtime_ns", std::string("170141183460469231731687303715884105728")); },
       [](const core::Project& p) { EXPECT_FALSE(p.media_pool.at("media-v").cached_file_mtime_ns); }},
      {"mtime an integer", [](auto& d) { set(media(d), "cached_file_mtime_ns", std::int64_t{7}); },
       [](const core::Project& p) { EXPECT_FALSE(p.media_pool.at("media-v").cached_file_mtime_ns); }},
      {"size a double", [](auto& d) { set(media(d), "cached_file_size", 10.0); },
       [](const core::Project& p) { EXPECT_FALSE(p.media_pool.at("media-v").cached_file_size); }},
      {"size negative keeps its bits", [](auto& d) { set(media(d), "cached_file_size", std::int64_t{-1}); },
       [](const core::Project& p) { EXPECT_EQ(p.media_pool.at("media-v").cached_file_size, UINT64_MAX); }},
      {"pooled under its key", [](auto& d) { set(media(d), "id", std::string("other")); },
       [](const core::Project& p) {
         // The pool is keyed by the map key in the document, not by the id stored inside the
         // entry, so the two can differ after a read.
         ASSERT_TRUE(p.media_pool.contains("media-v"));
         EXPECT_EQ(p.media_pool.at("media-v").id.value, "other");
       }},
      {"integer parameter stays an integer", [](auto&) {},
       [](const core::Project& p) {
         // The document is left as written. The parameter must come back as the integer
         // alternative; a reader that turned numbers into doubles would give 3.0, which is a
         // different value here.
         EXPECT_EQ(p.sequences[0].video_clips[0].effects[0].params.at("passes"),
                   core::EffectParamValue(std::int64_t{3}));
       }},
      {"custom effect without filter", [](auto& d) { del(child<crdt::Map>(effect(d, 1), "effect_type"), "filter"); },
       [](const core::Project& p) {
         // A missing "filter" does not end the read, and the effect stays a custom one instead of
         // being dropped.
         EXPECT_EQ(p.sequences[0].video_clips[0].effects[1].effect_type, core::EffectType(core::effect::Custom{""}));
       }},
      {"text mask a list", [](auto& d) { ASSERT_TRUE(tclip(d).insert_list("mask")); },
       [](const core::Project& p) { EXPECT_FALSE(p.sequences[0].text_clips[0].mask); }},
      {"video mask a value", [](auto& d) { set(vclip(d), "mask", 1.0); },
       [](const core::Project& p) { EXPECT_FALSE(p.sequences[0].video_clips[0].mask); }},
      {"index not checked", [](auto& d) { set(root(d), "active_sequence_index", std::int64_t{7}); },
       [](const core::Project& p) { EXPECT_EQ(p.active_sequence_index, 7u); }},
      {"width keeps its low 32 bits",
       [](auto& d) { set(seq(d), "resolution_w", std::int64_t{(std::int64_t{1} << 32) + 1}); },
       [](const core::Project& p) { EXPECT_EQ(p.sequences[0].resolution.first, 1u); }},
      {"channels keep their low 16 bits",
       [](auto& d) {
         set(child_at<crdt::Map>(child<crdt::List>(media(d), "audio_streams"), 0), "channels", std::int64_t{65538});
       },
       [](const core::Project& p) { EXPECT_EQ(p.media_pool.at("media-v").audio_streams[0].channels, 2u); }},
      {"any id text", [](auto& d) { set(seq(d), "id", std::string("not a uuid")); },
       [](const core::Project& p) { EXPECT_EQ(p.sequences[0].id.value, "not a uuid"); }},
      {"optional id of another kind", [](auto& d) { set(vclip(d), "group_id", std::int64_t{3}); },
       [](const core::Project& p) { EXPECT_FALSE(p.sequences[0].video_clips[0].group_id); }},
      {"path key on the root", [](auto& d) { set(root(d), "path", std::string("/x")); },
       [](const core::Project& p) { EXPECT_FALSE(p.path); }},
      {"unknown keys ignored", [](auto& d) { set(vclip(d), "future_field", true); },
       [](const core::Project& p) { EXPECT_EQ(p.sequences[0].video_clips.size(), 2u); }},
  };
  const core::Project base = rich_project();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = doc_of(base);
    c.change(doc);
    auto read = project_from_doc(doc);
    // Fatal, because `check` is given the project itself and there is none after a failed read.
    ASSERT_TRUE(read) << read.error().message;
    c.check(*read);
  }
}

TEST(LoroReader, ReadingChangesNothing) {
  auto doc = doc_of(rich_project());
  set(vclip(doc), "speed", std::string("fast"));
  // The fault is committed before the version is noted, so whatever is pending or counted
  // afterwards could come from the reader alone.
  doc.commit();
  const auto before = doc.version_vector();
  // A read that fails partway is used, to show that leaving early does not leave writes behind
  // either.
  EXPECT_FALSE(project_from_doc(doc));
  EXPECT_TRUE(project_from_doc(doc).error().message == "speed: not a double");
  // A reader that created missing containers while looking for them would show up here as pending
  // operations.
  EXPECT_FALSE(doc.has_pending_changes());
  EXPECT_EQ(doc.version_vector(), before);
}

TEST(LoroReader, DocumentWithoutProjectFails) {
  crdt::Document empty;
  auto read = project_from_doc(empty);
  ASSERT_FALSE(read);
  // The "project" map of an empty document is seen as a map without keys, so the message is the
  // one for a root that lost its id, not a separate one for a missing project.
  EXPECT_EQ(read.error().message, "missing key id");
}

}  // namespace
}  // namespace ve::project
