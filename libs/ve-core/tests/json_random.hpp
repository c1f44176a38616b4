// Random projects for the JSON property and fuzz tests: every record and
// enumeration value, texts with escapes and non-ASCII letters, floats of every
// magnitude at both widths, integers over their whole range. Floats are
// finite (the stored form has no number for the others) and effect
// parameters are never Integer (which reads back as Number), so a written
// project reads back equal.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"

namespace ve::core::testing {

// All draws come from one engine, so adding, removing or moving a draw changes the values that
// follow it for the same seed. Builders for larger records call those for smaller ones and pass
// `scale` on unchanged. Id::create() takes nothing from this engine, so the seed does not fix the
// ids made there.
class RandomProjects {
 public:
  explicit RandomProjects(std::uint64_t seed) : rng_(seed) {}

  // `scale` bounds the lengths of the lists.
  Project project(int scale = 3) {
    Project p;
    p.id = id();
    p.name = text();
    if (coin()) p.path = std::filesystem::path("/" + text() + "/p");
    // The length is drawn once, in the loop's initialiser. Were upto() in the condition, it would
    // be drawn again on each pass, and the draws in the body would be interleaved with it.
    for (int i = 0, n = upto(scale); i < n; ++i) {
      MediaItem m = media_item(scale);
      // The key is a copy taken before the item is moved into the map. One key in five is free
      // text unrelated to the id, since the pool keeps keys as written. Such texts can be empty or
      // repeat, and insert_or_assign then replaces the earlier item, so the pool may end with
      // fewer than n entries.
      const std::string key = coin(0.8) ? m.id.value : text();
      p.media_pool.insert_or_assign(key, std::move(m));
    }
    for (int i = 0, n = upto(scale); i < n; ++i) p.sequences.push_back(sequence(scale));
    // Not tied to the number of sequences, so the index may point past the list; it has to survive
    // a round trip all the same.
    p.active_sequence_index = coin(0.7) ? upto(3) : u64();
    return p;
  }

  Sequence sequence(int scale) {
    Sequence s;
    s.id = id();
    s.name = text();
    s.frame_rate = f64();
    s.resolution = {u32(), u32()};
    for (int i = 0, n = upto(scale); i < n; ++i) s.video_tracks.push_back(track(TrackKind::Video));
    for (int i = 0, n = upto(scale); i < n; ++i) s.audio_tracks.push_back(track(TrackKind::Audio));
    for (int i = 0, n = upto(scale); i < n; ++i) s.video_clips.push_back(video_clip(scale));
    for (int i = 0, n = upto(scale); i < n; ++i) s.audio_clips.push_back(audio_clip(scale));
    for (int i = 0, n = upto(scale); i < n; ++i) s.text_clips.push_back(text_clip(scale));
    for (int i = 0, n = upto(scale); i < n; ++i) s.markers.push_back(marker());
    for (int i = 0, n = upto(scale); i < n; ++i) s.groups.push_back(group(scale));
    return s;
  }

  // The modification time is a random 64-bit pattern taken as signed or as unsigned, which covers
  // -2^63 to 2^64 - 1. Wider values would fail in the parsed-value reader, which gets them as
  // floats.
  MediaItem media_item(int scale) {
    MediaItem m;
    m.id = id();
    m.path = "/media/" + text() + ".mp4";
    m.name = text();
    m.duration = f64();
    for (int i = 0, n = upto(scale); i < n; ++i) m.video_streams.push_back({u64(), u32(), u32(), f64(), text()});
    // The cast in the body keeps the low 16 bits of a draw, so channel counts cover 0 to 65535.
    for (int i = 0, n = upto(scale); i < n; ++i)
      m.audio_streams.push_back({u64(), static_cast<std::uint16_t>(rng_()), u32(), text()});
    if (coin()) m.content_description = text();
    if (coin()) m.cached_content_hash = text();
    if (coin()) m.cached_file_size = u64();
    // Within what a parsed value holds as an integer.
    if (coin())
      m.cached_file_mtime_ns =
          coin() ? static_cast<__int128>(static_cast<std::int64_t>(rng_())) : static_cast<__int128>(rng_());
    return m;
  }

  Track track(TrackKind kind) {
    // One track in ten draws its kind afresh from both, so about one in twenty sits in the list of
    // the other kind. Readers do not compare the two.
    return Track{id(), coin(0.9) ? kind : pick<TrackKind>(2), text(), coin(), coin(), f32()};
  }

  VideoClip video_clip(int scale) {
    VideoClip c;
    c.id = id();
    c.media_id = id();
    c.track_index = coin(0.8) ? upto(4) : u64();
    c.timeline_start = f64();
    c.timeline_duration = f64();
    c.source_in = f64();
    c.source_out = f64();
    c.speed = f64();
    c.source_duration = f64();
    if (coin()) c.linked_audio_id = id();
    c.transform = {f32(), f32(), f32(), f32(), f32(), f32(), f32(), f32(), f32(), f32()};
    if (coin()) c.transition_in = transition();
    if (coin()) c.transition_out = transition();
    for (int i = 0, n = upto(scale); i < n; ++i) c.keyframes.push_back(keyframe_track(scale));
    for (int i = 0, n = upto(scale); i < n; ++i) c.effects.push_back(effect(scale));
    c.filters = {f32(), f32(), f32(), f32(), f32(), f32()};
    if (coin()) c.group_id = id();
    if (coin()) {
      // Half of the masks carry the selection a reader supplies when the key is absent, the others
      // free text. The keyframes start empty and are filled below.
      VideoMask m{text(), coin() ? std::string("largest") : text(), {}};
      for (int i = 0, n = upto(scale); i < n; ++i) m.keyframes.emplace_back(f64(), polygons(scale));
      c.mask = std::move(m);
    }
    for (int i = 0, n = upto(scale); i < n; ++i) c.keep_ranges.emplace_back(f64(), f64());
    return c;
  }

  AudioClip audio_clip(int scale) {
    AudioClip c;
    c.id = id();
    c.media_id = id();
    c.track_index = upto(4);
    c.timeline_start = f64();
    c.timeline_duration = f64();
    c.source_in = f64();
    c.source_out = f64();
    c.volume = f32();
    c.pan = f32();
    c.is_muted = coin();
    if (coin()) c.linked_video_id = id();
    // Four times the usual bound: with a scale of 3 the waveform has 0 to 12 samples.
    for (int i = 0, n = upto(scale * 4); i < n; ++i) c.waveform.push_back(f32());
    c.source_duration = f64();
    c.fade_in = f64();
    c.fade_out = f64();
    for (int i = 0, n = upto(scale); i < n; ++i) c.keyframes.push_back(keyframe_track(scale));
    for (int i = 0, n = upto(scale); i < n; ++i) c.effects.push_back(effect(scale));
    if (coin()) c.group_id = id();
    for (int i = 0, n = upto(scale); i < n; ++i) c.keep_ranges.emplace_back(f64(), f64());
    return c;
  }

  TextClip text_clip(int scale) {
    TextClip c;
    c.id = id();
    c.track_index = u64();
    c.timeline_start = f64();
    c.timeline_duration = f64();
    c.text = text();
    c.font = text();
    c.font_size = f32();
    c.color = text();
    if (coin()) c.background_color = text();
    c.align = pick<TextAlign>(3);
    c.vertical_align = pick<VerticalAlign>(3);
    c.position_x = f32();
    c.position_y = f32();
    c.opacity = f32();
    c.bold = coin();
    c.italic = coin();
    if (coin()) c.stroke_color = text();
    c.stroke_width = f32();
    c.shadow = coin();
    // The last member stays empty: the stored mask has five keys and none for it, so a value put
    // there would not come back.
    if (coin()) c.mask = TextMask{polygons(scale), coin(), f32(), text(), coin(), {}};
    return c;
  }

  Marker marker() {
    Marker m{id(), f64(), text(), pick<MarkerColor>(9), std::nullopt};
    if (coin()) m.comment = text();
    return m;
  }

  ClipGroup group(int scale) {
    ClipGroup g{id(), text(), {}, {}, {}};
    // The pointers let one loop fill the three lists in turn, each with a length of its own.
    for (auto* list : {&g.video_clip_ids, &g.audio_clip_ids, &g.text_clip_ids})
      for (int i = 0, n = upto(scale); i < n; ++i) list->push_back(id());
    return g;
  }

  // The counts passed to pick are the numbers of names these enumerations have in the stored form:
  // seven types, four directions, four easings. A new enumerator needs its count raised here, or
  // it is not drawn.
  Transition transition() { return {pick<TransitionType>(7), f64(), pick<TransitionDirection>(4), pick<Easing>(4)}; }

  KeyframeTrack keyframe_track(int scale) {
    KeyframeTrack t{pick<KeyframeProperty>(8), {}};
    for (int i = 0, n = upto(scale); i < n; ++i) t.keyframes.push_back({f64(), f64(), pick<Interpolation>(6)});
    return t;
  }

  Effect effect(int scale) {
    Effect e;
    e.id = id();
    // The index covers the plain kinds and the custom one. Custom is split off first because it
    // carries a name, while a plain kind follows from its index alone.
    const std::size_t kind = rng_() % effect_type_count;
    if (kind == custom_effect_index)
      e.effect_type = effect::Custom{text()};
    else
      e.effect_type = *plain_effect_type(kind);
    e.enabled = coin();
    for (int i = 0, n = upto(scale); i < n; ++i) {
      // Names are free text and may repeat within one effect; the later value then replaces the
      // earlier, even one of another type, so the map can hold fewer than n entries.
      switch (rng_() % 3) {
        case 0: e.params[text()] = f64(); break;
        case 1: e.params[text()] = coin(); break;
        default: e.params[text()] = text(); break;
      }
    }
    return e;
  }

  PolygonList polygons(int scale) {
    PolygonList list;
    for (int i = 0, n = upto(scale); i < n; ++i) {
      Polygon poly;
      // The bound is two above the scale, so at scale 3 a polygon has 0 to 5 points. Polygons with
      // no, one or two points are wanted too, as no reader asks for a minimum.
      for (int j = 0, m = upto(scale + 2); j < m; ++j) poly.emplace_back(f32(), f32());
      list.push_back(std::move(poly));
    }
    return list;
  }

  // ---- values

  bool coin(double p = 0.5) { return std::bernoulli_distribution(p)(rng_); }
  // Both ends are included: upto(3) is rng_() % 4, so 0 to 3. Zero or less returns 0 without a
  // draw; without that check, n = -1 would divide by zero.
  int upto(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<std::uint64_t>(n + 1)); }
  // Half of the draws span all 64 bits and half stay below 1000, because a uniform draw would
  // hardly give a short number.
  std::uint64_t u64() { return coin() ? rng_() : rng_() % 1000; }
  std::uint32_t u32() { return static_cast<std::uint32_t>(coin() ? rng_() : rng_() % 5000); }

  // Expects enumerators numbered from 0 without gaps and `count` equal to how many there are. A
  // larger count would produce values that have no name to write.
  template <class E>
  E pick(std::size_t count) {
    return static_cast<E>(rng_() % count);
  }

  // Three ids in ten are free text, possibly empty, since ids are read unchecked.
  Id id() { return Id(coin(0.7) ? Id::create().value : text()); }

  // Valid UTF-8 with the characters the writer escapes and some it does not.
  std::string text() {
    // Each multi-byte character is a piece of its own, so any joining of pieces stays valid UTF-8.
    // Pieces are appended as C strings, so U+0000 cannot be among them. Brackets, commas, digits
    // and `null` test that the inside of a string is not taken for structure.
    static constexpr const char* pieces[] = {"a",
                                             "Clip",
                                             " ",
                                             "\"",
                                             "\\",
                                             "/",
                                             "\n",
                                             "\t",
                                             "\r",
                                             "\b",
                                             "\f",
                                             "\x01",
                                             "\x1f",
                                             "\x7f",
                                             "\xc3\xa9",
                                             "\xe2\x82\xac",
                                             "\xf0\x9f\x8e\xac",
                                             "0",
                                             "1.5",
                                             "{",
                                             "]",
                                             "null",
                                             ":",
                                             ","};
    std::string s;
    for (int i = 0, n = upto(6); i < n; ++i) s += pieces[rng_() % std::size(pieces)];
    return s;
  }

  double f64() {
    // Among these are negative zero, the smallest subnormal, the largest finite and the smallest
    // normal double, which a uniform draw would practically not hit.
    static constexpr double special[] = {0.0,
                                         -0.0,
                                         1.0,
                                         0.1,
                                         24.0,
                                         1e15,
                                         1e16,
                                         1e-5,
                                         1e-6,
                                         1e-7,
                                         2.5e20,
                                         -1920.5,
                                         5e-324,
                                         1.7976931348623157e308,
                                         2.2250738585072014e-308};
    switch (rng_() % 4) {
      case 0: return special[rng_() % std::size(special)];
      case 1: return std::uniform_real_distribution<double>(-1000, 1000)(rng_);
      // Whole numbers from -100000 to 99999. The remainder becomes signed before the subtraction;
      // unsigned, 0 - 100000 would wrap to a huge positive value.
      case 2: return static_cast<double>(static_cast<std::int64_t>(rng_() % 200000) - 100000);
      default: {
        for (;;) {
          // Random bits spread the values over all exponents. One pattern in 2048 has the exponent
          // of infinity or NaN and is drawn again.
          const double d = std::bit_cast<double>(rng_());
          if (std::isfinite(d)) return d;
        }
      }
    }
  }

  float f32() {
    static constexpr float special[] = {0.0f,  -0.0f, 1.0f,  0.1f,  0.8f,   -0.25f,        80.0f,
                                        1e12f, 1e13f, 1e-6f, 1e-7f, 1e-45f, 3.4028235e38f, 1.17549435e-38f};
    switch (rng_() % 4) {
      case 0: return special[rng_() % std::size(special)];
      case 1: return std::uniform_real_distribution<float>(-10, 10)(rng_);
      case 2: return static_cast<float>(static_cast<int>(rng_() % 2000) - 1000);
      default: {
        for (;;) {
          // The low 32 bits of a draw. The exponent has 8 bits here, so about one pattern in 256
          // is not finite and is drawn again.
          const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
          if (std::isfinite(f)) return f;
        }
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace ve::core::testing
