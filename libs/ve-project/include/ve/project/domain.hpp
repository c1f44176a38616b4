#pragma once
// Domain-split records: before a whole-project commit the project is split by
// domain (timelines, clip transforms, audio mix, effects, text clips, media
// pool) into six flat lists of small records, each stored as one archived
// record in the object store. Nothing reads them back; their bytes, which
// decide their ids, are laid out as below (offsets within each record).
//
//   TimelineSequence 72/8: id 0, name 8, frame_rate 16, width 24, height 28,
//                          video_clips 32, audio_clips 40, video_tracks 48,
//                          audio_tracks 56, markers 64
//   ClipEntry        64/8: id 0, media_id 8, track_index 16 (u32), start 24,
//                          duration 32, source_in 40, source_out 48, speed 56
//   TrackEntry       20/4: id 0, name 8, is_muted 16, is_locked 17
//   MarkerEntry      32/8: id 0, time 8, name 16, color 24 (u8)
//   TransformEntry   48/4: clip_id 0, ten f32 from 8
//   AudioEntry       40/8: clip_id 0, volume 8, pan 12, is_muted 16,
//                          fade_in 24, fade_out 32
//   EffectsEntry     48/4: clip_id 0, transition_in 8 (optional text),
//                          transition_out 20, effects 32, keyframes 40
//   TextEntry        80/8: id 0, track_index 8 (u32), start 16, duration 24,
//                          text 32, font 40, font_size 48, color 52,
//                          position_x 60, position_y 64, opacity 68, bold 72,
//                          italic 73
//   MediaPoolEntry   32/8: id 0, name 8, duration 16, path 24

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ve/base/encoding.hpp"
#include "ve/core/project.hpp"
#include "ve/project/archive.hpp"
#include "ve/project/error.hpp"
#include "ve/project/storage.hpp"

namespace ve::project::domain {

struct ClipEntry {
  std::string id;
  std::string media_id;
  std::uint32_t track_index = 0;
  double timeline_start = 0;
  double timeline_duration = 0;
  double source_in = 0;
  double source_out = 0;
  double speed = 1.0;  // always 1 for audio clips
  friend bool operator==(const ClipEntry&, const ClipEntry&) = default;
};

struct TrackEntry {
  std::string id;
  std::string name;
  bool is_muted = false;
  bool is_locked = false;
  friend bool operator==(const TrackEntry&, const TrackEntry&) = default;
};

struct MarkerEntry {
  std::string id;
  double time = 0;
  std::string name;
  std::uint8_t color = 0;  // the marker colour's position: blue 0 … white 8
  friend bool operator==(const MarkerEntry&, const MarkerEntry&) = default;
};

struct TimelineSequence {
  std::string id;
  std::string name;
  double frame_rate = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<ClipEntry> video_clips;
  std::vector<ClipEntry> audio_clips;
  std::vector<TrackEntry> video_tracks;
  std::vector<TrackEntry> audio_tracks;
  std::vector<MarkerEntry> markers;
  friend bool operator==(const TimelineSequence&, const TimelineSequence&) = default;
};

struct TransformEntry {
  std::string clip_id;
  std::array<float, 10> values{};  // scale_x … crop_bottom, in field order
  friend bool operator==(const TransformEntry&, const TransformEntry&) = default;
};

struct AudioEntry {
  std::string clip_id;
  float volume = 0;
  float pan = 0;
  bool is_muted = false;
  double fade_in = 0;
  double fade_out = 0;
  friend bool operator==(const AudioEntry&, const AudioEntry&) = default;
};

struct EffectsEntry {
  std::string clip_id;
  std::optional<std::string> transition_in;  // compact JSON of the transition
  std::optional<std::string> transition_out;
  std::string effects;    // compact JSON of the effect list
  std::string keyframes;  // compact JSON of the keyframe tracks
  friend bool operator==(const EffectsEntry&, const EffectsEntry&) = default;
};

struct TextEntry {
  std::string id;
  std::uint32_t track_index = 0;
  double timeline_start = 0;
  double timeline_duration = 0;
  std::string text;
  std::string font;
  float font_size = 0;
  std::string color;
  float position_x = 0;
  float position_y = 0;
  float opacity = 0;
  bool bold = false;
  bool italic = false;
  friend bool operator==(const TextEntry&, const TextEntry&) = default;
};

struct MediaPoolEntry {
  std::string id;
  std::string name;
  double duration = 0;
  std::string path;  // UTF-8, invalid sequences as U+FFFD
  friend bool operator==(const MediaPoolEntry&, const MediaPoolEntry&) = default;
};

struct DomainSplit {
  std::vector<TimelineSequence> timelines;
  std::vector<TransformEntry> transforms;
  std::vector<AudioEntry> audio;
  std::vector<EffectsEntry> effects;
  std::vector<TextEntry> texts;
  std::vector<MediaPoolEntry> media;
  friend bool operator==(const DomainSplit&, const DomainSplit&) = default;
};

// SerializationError when a JSON part of a record cannot be written (a text
// that is not UTF-8).
Result<DomainSplit> split_project(const core::Project& project);

// One archived record whose root is the list: the entries' out-of-line parts,
// padding, the entries, padding to 4 and the 8-byte root sequence.
using Encoded = std::expected<base::Bytes, archive::EncodeError>;
Encoded encode(std::span<const TimelineSequence> list);
Encoded encode(std::span<const TransformEntry> list);
Encoded encode(std::span<const AudioEntry> list);
Encoded encode(std::span<const EffectsEntry> list);
Encoded encode(std::span<const TextEntry> list);
Encoded encode(std::span<const MediaPoolEntry> list);

// Encodes the six lists (SerializationError before anything is stored when a
// text is too long) and stores them in list order; returns their ids.
Result<std::array<ObjectId, 6>> store_domains(const std::filesystem::path& objects, const DomainSplit& split);

}  // namespace ve::project::domain
