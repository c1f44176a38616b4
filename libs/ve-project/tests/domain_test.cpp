// Domain-split records: what the split keeps and the exact bytes of each list.

#include <gtest/gtest.h>

#include "loro_fixture.hpp"
#include "test_support.hpp"
#include "ve/core/json.hpp"
#include "ve/project/archive.hpp"
#include "ve/project/domain.hpp"

namespace ve::project {
namespace {

using namespace testing_support;
using archive::load;

// The root sequence at the end of a buffer: where its elements start and how
// many there are. The elements must fill the space up to the root exactly,
// which pins the record size.
struct Root {
  std::size_t first = 0;
  std::size_t count = 0;
};
// The offset is signed and counts from the root field, the last 8 bytes, so it is negative when
// elements exist. Records whose size is a multiple of 8 are expected on an 8-byte boundary, others
// on a 4-byte one.
Root root_of(const base::Bytes& b, std::size_t element_size) {
  EXPECT_GE(b.size(), 8u);
  const std::size_t field = b.size() - 8;
  Root r{static_cast<std::size_t>(static_cast<std::int64_t>(field) + load<std::int32_t>(b, field)),
         load<std::uint32_t>(b, field + 4)};
  EXPECT_EQ(field - r.first, r.count * element_size) << "record size";
  EXPECT_EQ(r.first % (element_size % 8 == 0 ? 8 : 4), 0u);
  return r;
}

// Only for fields known to be inline. Reading ends at the first 0xFF, a byte that UTF-8 never
// contains, or after eight bytes.
std::string inline_text(const base::Bytes& b, std::size_t pos) {
  std::string out;
  for (std::size_t i = 0; i < 8 && b[pos + i] != 0xFF; ++i) out.push_back(static_cast<char>(b[pos + i]));
  return out;
}

// The expectation does not stop the test, so a failed encoding gives an empty buffer instead of
// being dereferenced.
base::Bytes bytes(const domain::Encoded& e) {
  EXPECT_TRUE(e);
  return e ? *e : base::Bytes{};
}

// Ids are fixed rather than generated, so two calls give equal projects, and they are short enough
// to stay inline. The other values differ from field to field where possible, so that a swapped
// field shows up in the byte tests.
core::Project small_project() {
  core::Project p = core::Project::create("Small");
  core::Sequence& s = p.sequences[0];
  s.id = core::Id("s1");
  s.name = "Main";
  s.video_tracks[0].id = core::Id("v1");
  s.audio_tracks[0].id = core::Id("a1");
  s.audio_tracks[0].is_locked = true;
  core::VideoClip v = core::VideoClip::create(core::Id("m1"), 2, 1.5, 4.0);
  v.id = core::Id("c1");
  v.speed = 2.0;
  v.transform.opacity = 0.5f;
  v.transform.crop_bottom = 0.25f;
  v.transition_out =
      core::Transition{core::TransitionType::Fade, 0.5, core::TransitionDirection::Left, core::Easing::Linear};
  s.video_clips.push_back(v);
  core::AudioClip a = core::AudioClip::create(core::Id("m2"), 0, 0.0, 3.0);
  a.id = core::Id("c2");
  a.volume = 0.8f;
  a.pan = -0.5f;
  a.is_muted = true;
  a.fade_in = 0.1;
  a.fade_out = 0.2;
  s.audio_clips.push_back(a);
  // 25 bytes, so this text has to go out of line.
  core::TextClip t = core::TextClip::create(7, "A title longer than eight", 2.0, 1.0);
  t.id = core::Id("t1");
  t.bold = true;
  s.text_clips.push_back(t);
  core::Marker m = core::Marker::create("Cue", 3.25);
  m.id = core::Id("k1");
  m.color = core::MarkerColor::Cyan;
  // MarkerEntry has only id, time, name and colour, so this must not reach the split.
  m.comment = "never stored";
  s.markers.push_back(m);
  // The lone byte 0xE9 is not valid UTF-8. The split has to replace it with U+FFFD, three bytes,
  // because stored texts must be valid.
  core::MediaItem item = core::MediaItem::create(std::string("/m/caf\xE9.mov"));
  item.id = core::Id("m1");
  item.duration = 9.5;
  p.add_media(item);
  return p;
}

TEST(DomainSplit, KeepsWhatEachDomainHolds) {
  const auto split = *domain::split_project(small_project());
  ASSERT_EQ(split.timelines.size(), 1u);
  const auto& t = split.timelines[0];
  EXPECT_EQ(t.video_clips[0], (domain::ClipEntry{"c1", "m1", 2, 1.5, 4.0, 0.0, 4.0, 2.0}));
  // small_project sets no speed for the audio clip; the entry still carries one, since video and
  // audio clips share one record type.
  EXPECT_EQ(t.audio_clips[0].speed, 1.0);
  EXPECT_EQ(t.audio_tracks[0], (domain::TrackEntry{"a1", "A1", false, true}));
  EXPECT_EQ(t.markers[0], (domain::MarkerEntry{"k1", 3.25, "Cue", 5}));
  // The ten values follow an 8-byte id, so index i is stored at 8 + 4 × i: opacity, index 5, at 28
  // and crop_bottom, index 9, at 44.
  EXPECT_EQ(split.transforms[0].values[5], 0.5f);
  EXPECT_EQ(split.transforms[0].values[9], 0.25f);
  EXPECT_EQ(split.audio[0], (domain::AudioEntry{"c2", 0.8f, -0.5f, true, 0.1, 0.2}));
  const auto& fx = split.effects[0];
  EXPECT_FALSE(fx.transition_in);
  std::string transition;
  // The effects domain keeps a transition as its serialized text, so the expected value comes from
  // the transition's own serializer.
  small_project().sequences[0].video_clips[0].transition_out->serialize(transition);
  EXPECT_EQ(fx.transition_out, transition);
  EXPECT_EQ(fx.effects, "[]");
  EXPECT_EQ(fx.keyframes, "[]");
  EXPECT_EQ(split.texts[0].track_index, 7u);
  EXPECT_EQ(split.media[0], (domain::MediaPoolEntry{"m1", "caf\xEF\xBF\xBD.mov", 9.5, "/m/caf\xEF\xBF\xBD.mov"}));
}

TEST(DomainSplit, TimelineBytes) {
  const auto split = *domain::split_project(small_project());
  const base::Bytes b = bytes(domain::encode(std::span(split.timelines)));
  // Two 8-byte strings, a double, two 4-byte numbers and five 8-byte list fields make 72 bytes.
  const Root root = root_of(b, 72);
  ASSERT_EQ(root.count, 1u);
  const std::size_t r = root.first;
  EXPECT_EQ(inline_text(b, r + 0), "s1");
  EXPECT_EQ(inline_text(b, r + 8), "Main");
  EXPECT_EQ(archive::load_f64(b, r + 16), 24.0);
  EXPECT_EQ(load<std::uint32_t>(b, r + 24), 1920u);
  EXPECT_EQ(load<std::uint32_t>(b, r + 28), 1080u);

  // Each list field points at its entries, written before the record.
  auto list = [&](std::size_t field) {
    // An offset counts from its own list field, not from the start of the record, so the field's
    // absolute position is needed first.
    const std::size_t at = r + field;
    return Root{static_cast<std::size_t>(static_cast<std::int64_t>(at) + load<std::int32_t>(b, at)),
                load<std::uint32_t>(b, at + 4)};
  };
  const Root clips = list(32);
  ASSERT_EQ(clips.count, 1u);
  EXPECT_EQ(clips.first % 8, 0u);
  EXPECT_EQ(inline_text(b, clips.first), "c1");
  EXPECT_EQ(inline_text(b, clips.first + 8), "m1");
  EXPECT_EQ(load<std::uint32_t>(b, clips.first + 16), 2u);
  // Filler that brings the doubles from 24 onwards to an 8-byte boundary.
  EXPECT_EQ(load<std::uint32_t>(b, clips.first + 20), 0u);
  EXPECT_EQ(archive::load_f64(b, clips.first + 24), 1.5);
  EXPECT_EQ(archive::load_f64(b, clips.first + 56), 2.0);
  const Root audio = list(40);
  EXPECT_EQ(archive::load_f64(b, audio.first + 56), 1.0);
  // Lists are written in field order without a gap here: the video tracks end where the audio
  // tracks begin.
  EXPECT_EQ(list(48).first + 20, list(56).first) << "one 20-byte track entry, then the audio track's";
  const Root tracks = list(56);
  EXPECT_EQ(inline_text(b, tracks.first + 8), "A1");
  EXPECT_EQ(b[tracks.first + 16], 0);
  // The second flag is the lock, which small_project sets; the first one stays 0.
  EXPECT_EQ(b[tracks.first + 17], 1);
  const Root markers = list(64);
  EXPECT_EQ(archive::load_f64(b, markers.first + 8), 3.25);
  EXPECT_EQ(inline_text(b, markers.first + 16), "Cue");
  EXPECT_EQ(b[markers.first + 24], 5);
  // Padding has to be zero: objects are named by a hash of their bytes, so stray values would give
  // equal data different ids.
  for (std::size_t i = 25; i < 32; ++i) EXPECT_EQ(b[markers.first + i], 0);
  EXPECT_EQ(markers.first + 32, r) << "the record follows its last list";

  // The validator walks it in placement order.
  auto v = archive::Validator::open(b, 8, 4);
  ASSERT_TRUE(v);
  auto seqs = v->begin_sequence(v->root(), 72, 8);
  ASSERT_TRUE(seqs);
  const std::size_t e = seqs->element(0);
  ASSERT_TRUE(v->string(e));
  ASSERT_TRUE(v->string(e + 8));
  // The calls follow the order in which the lists were written: both clip lists, both track lists,
  // then the markers. Each inner sequence is ended before the next begins, and the outer one is
  // ended last.
  for (std::size_t field : {32u, 40u}) {
    auto inner = v->begin_sequence(e + field, 64, 8);
    ASSERT_TRUE(inner) << field;
    v->end_sequence(*inner);
  }
  for (std::size_t field : {48u, 56u}) {
    auto inner = v->begin_sequence(e + field, 20, 4);
    ASSERT_TRUE(inner) << field;
    v->end_sequence(*inner);
  }
  auto inner = v->begin_sequence(e + 64, 32, 8);
  ASSERT_TRUE(inner);
  v->end_sequence(*inner);
  v->end_sequence(*seqs);
}

TEST(DomainSplit, EntryBytes) {
  const auto split = *domain::split_project(small_project());

  const base::Bytes tr = bytes(domain::encode(std::span(split.transforms)));
  const Root t = root_of(tr, 48);
  EXPECT_EQ(archive::load_f32(tr, t.first + 8), 1.0f);    // scale_x
  EXPECT_EQ(archive::load_f32(tr, t.first + 28), 0.5f);   // opacity
  EXPECT_EQ(archive::load_f32(tr, t.first + 44), 0.25f);  // crop_bottom

  const base::Bytes au = bytes(domain::encode(std::span(split.audio)));
  const Root a = root_of(au, 40);
  EXPECT_EQ(archive::load_f32(au, a.first + 8), 0.8f);
  EXPECT_EQ(archive::load_f32(au, a.first + 12), -0.5f);
  EXPECT_EQ(au[a.first + 16], 1);
  // Seven zeros after the one-byte mute flag put the fade times at 24 and 32.
  for (std::size_t i = 17; i < 24; ++i) EXPECT_EQ(au[a.first + i], 0);
  EXPECT_EQ(archive::load_f64(au, a.first + 24), 0.1);
  EXPECT_EQ(archive::load_f64(au, a.first + 32), 0.2);

  const base::Bytes fx = bytes(domain::encode(std::span(split.effects)));
  const Root f = root_of(fx, 48);
  EXPECT_EQ(fx[f.first + 8], 0) << "no incoming transition";
  // An absent transition keeps its full space, zeroed: 3 bytes of padding after the tag at 8 and
  // an 8-byte string field, so the next tag is always at 20.
  for (std::size_t i = 9; i < 20; ++i) EXPECT_EQ(fx[f.first + i], 0);
  EXPECT_EQ(fx[f.first + 20], 1) << "an outgoing one";
  const std::size_t out_field = f.first + 24;
  const auto len = load<std::uint32_t>(fx, out_field);
  // The low six bits come from the first byte and the rest from the second byte up. A length of
  // 100 is stored as A4 01: 0x24 is 36, plus 1 × 64.
  const std::size_t n = (len & 0x3F) | ((len >> 8) << 6);
  // The top bits 10 mark an out-of-line text. No UTF-8 text can start with such a byte, so it
  // cannot be mistaken for inline text.
  ASSERT_EQ(len & 0xC0, 0x80u);
  // The negative offset wraps when converted to an unsigned size, and the addition wraps back to
  // the right position.
  const std::size_t text_at = out_field + static_cast<std::size_t>(load<std::int32_t>(fx, out_field + 4));
  EXPECT_EQ(std::string(fx.begin() + text_at, fx.begin() + text_at + n), *split.effects[0].transition_out);
  EXPECT_EQ(inline_text(fx, f.first + 32), "[]");
  EXPECT_EQ(inline_text(fx, f.first + 40), "[]");

  const base::Bytes tx = bytes(domain::encode(std::span(split.texts)));
  const Root x = root_of(tx, 80);
  EXPECT_EQ(load<std::uint32_t>(tx, x.first + 8), 7u);
  EXPECT_EQ(archive::load_f64(tx, x.first + 16), 2.0);
  EXPECT_EQ(archive::load_f64(tx, x.first + 24), 1.0);
  EXPECT_EQ(tx[x.first + 32], 0x80 | 25) << "the text is out of line";
  EXPECT_EQ(inline_text(tx, x.first + 40), "Arial");
  EXPECT_EQ(archive::load_f32(tx, x.first + 48), 48.0f);
  // Seven characters fit inline, with one fill byte after them.
  EXPECT_EQ(inline_text(tx, x.first + 52), "#FFFFFF");
  EXPECT_EQ(archive::load_f32(tx, x.first + 68), 1.0f);
  EXPECT_EQ(tx[x.first + 72], 1);
  EXPECT_EQ(tx[x.first + 73], 0);
  // The text comes first in the buffer, unaligned.
  EXPECT_EQ(std::string(tx.begin(), tx.begin() + 25), "A title longer than eight");

  const base::Bytes md = bytes(domain::encode(std::span(split.media)));
  const Root m = root_of(md, 32);
  EXPECT_EQ(archive::load_f64(md, m.first + 16), 9.5);
  // 3 + 3 + 4 bytes: the replacement character alone takes three, which pushes the name over the
  // inline limit of eight.
  EXPECT_EQ(md[m.first + 8], 0x80 | 10) << "caf\\uFFFD.mov takes ten bytes";
}

TEST(DomainSplit, EmptyListsAreEightZeroBytesStoredOnce) {
  TempDir dir;
  core::Project p = core::Project::create("Empty");
  // A default sequence replaces the created one, which brings tracks of its own, so that the track
  // lists are empty too.
  p.sequences[0] = core::Sequence{};
  p.sequences[0].id = core::Id("s");
  const auto split = *domain::split_project(p);
  EXPECT_TRUE(split.timelines[0].video_tracks.empty());
  EXPECT_EQ(bytes(domain::encode(std::span(split.audio))), base::Bytes(8, 0));
  auto ids = domain::store_domains(dir / "objects", split);
  ASSERT_TRUE(ids) << ids.error();
  // Index 0 is the timelines. The other five lists are empty and encode to the same eight zero
  // bytes, so they share one id and one file; with the timelines that makes two files.
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ((*ids)[i], (*ids)[1]);
  EXPECT_NE((*ids)[0], (*ids)[1]);
  EXPECT_EQ(files_below(dir / "objects").size(), 2u);
  auto stored = storage::read_object(dir / "objects", (*ids)[0]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, bytes(domain::encode(std::span(split.timelines))));
}

TEST(DomainSplit, SameProjectSameBytes) {
  const core::Project p = rich_project();
  auto a = *domain::split_project(p);
  // Splits the same object a second time, so any order or value that varied between runs of the
  // split would show as a difference.
  auto b = *domain::split_project(p);
  EXPECT_EQ(a, b);
  EXPECT_EQ(bytes(domain::encode(std::span(a.timelines))), bytes(domain::encode(std::span(b.timelines))));
}

}  // namespace
}  // namespace ve::project
