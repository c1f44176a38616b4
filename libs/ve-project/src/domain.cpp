// Domain-split records: the split and the archived bytes of its six lists.

#include "ve/project/domain.hpp"

#include "ve/base/utf8.hpp"
#include "ve/core/json.hpp"

namespace ve::project::domain {

namespace {

using archive::EncodeError;
using archive::SequencePart;
using archive::StringPart;
using archive::Writer;

template <class T>
using Enc = std::expected<T, EncodeError>;

// Evaluates the expression once and returns its error from the enclosing function. The do-while
// makes it a single statement, so it can be the body of a loop without braces.
#define VE_DOMAIN_TRY(expr)                                                                      \
  do {                                                                                           \
    if (auto ve_domain_r_ = (expr); !ve_domain_r_) return std::unexpected(ve_domain_r_.error()); \
  } while (0)

// Leaves the value in a constant called name, or returns the error. It expands to several
// statements and declares name_r as well, so it needs a scope of its own and cannot be the body of
// an unbraced if.
#define VE_DOMAIN_PART(name, expr)                         \
  auto name##_r = (expr);                                  \
  if (!name##_r) return std::unexpected(name##_r.error()); \
  const auto name = *name##_r

// The alignment of each record.
template <class T>
constexpr std::size_t kAlign = 8;
// The three entries with alignment 4 hold only strings, flags and f32 values. Giving one of them
// an 8-byte field means removing its specialization, so that the default of 8 applies.
template <>
constexpr std::size_t kAlign<TrackEntry> = 4;
template <>
constexpr std::size_t kAlign<TransformEntry> = 4;
template <>
constexpr std::size_t kAlign<EffectsEntry> = 4;

// Declared ahead because a timeline's parts are themselves lists, while the definition needs every
// parts_of and write_record below.
template <class T>
Enc<SequencePart> write_list(Writer& w, std::span<const T> list);

// ---- parts and records, one pair per entry type

struct ClipParts {
  StringPart id, media_id;
};
// First half of the pair: appends the texts too long for their fields and remembers where they
// went. The order of these calls is the order of the bytes, and so the order in which a reader
// must claim them. The parts refer to the entry's texts, so the entry must outlive them.
Enc<ClipParts> parts_of(Writer& w, const ClipEntry& e) {
  VE_DOMAIN_PART(id, w.string_text(e.id));
  VE_DOMAIN_PART(media_id, w.string_text(e.media_id));
  return ClipParts{id, media_id};
}
// Second half of the pair: writes only the fixed-size fields, with the order of the puts as the
// layout. Nothing here may append out-of-line data, which would break the equal spacing of the
// records.
Enc<void> write_record(Writer& w, const ClipEntry& e, const ClipParts& p) {
  VE_DOMAIN_TRY(w.put_string(p.id));
  VE_DOMAIN_TRY(w.put_string(p.media_id));
  w.put_u32(e.track_index);
  w.put_f64(e.timeline_start);
  w.put_f64(e.timeline_duration);
  w.put_f64(e.source_in);
  w.put_f64(e.source_out);
  w.put_f64(e.speed);
  return {};
}

struct NamedParts {
  StringPart id, name;
};
Enc<NamedParts> parts_of(Writer& w, const TrackEntry& e) {
  VE_DOMAIN_PART(id, w.string_text(e.id));
  VE_DOMAIN_PART(name, w.string_text(e.name));
  return NamedParts{id, name};
}
Enc<void> write_record(Writer& w, const TrackEntry& e, const NamedParts& p) {
  VE_DOMAIN_TRY(w.put_string(p.id));
  VE_DOMAIN_TRY(w.put_string(p.name));
  w.put_bool(e.is_muted);
  w.put_bool(e.is_locked);
  return {};
}

Enc<NamedParts> parts_of(Writer& w, const MarkerEntry& e) {
  VE_DOMAIN_PART(id, w.string_text(e.id));
  VE_DOMAIN_PART(name, w.string_text(e.name));
  return NamedParts{id, name};
}
// The name's field comes after the time, but its text still follows the id's, so parts are claimed
// in the order id, name.
Enc<void> write_record(Writer& w, const MarkerEntry& e, const NamedParts& p) {
  VE_DOMAIN_TRY(w.put_string(p.id));
  w.put_f64(e.time);
  VE_DOMAIN_TRY(w.put_string(p.name));
  w.put_u8(e.color);
  return {};
}

struct TimelineParts {
  StringPart id, name;
  SequencePart video_clips, audio_clips, video_tracks, audio_tracks, markers;
};
// Each write_list call finishes one whole list, with its texts and its records, before the next
// begins. All five therefore lie ahead of the timeline record, which only holds their positions
// and counts.
Enc<TimelineParts> parts_of(Writer& w, const TimelineSequence& e) {
  VE_DOMAIN_PART(id, w.string_text(e.id));
  VE_DOMAIN_PART(name, w.string_text(e.name));
  VE_DOMAIN_PART(video_clips, write_list<ClipEntry>(w, e.video_clips));
  VE_DOMAIN_PART(audio_clips, write_list<ClipEntry>(w, e.audio_clips));
  VE_DOMAIN_PART(video_tracks, write_list<TrackEntry>(w, e.video_tracks));
  VE_DOMAIN_PART(audio_tracks, write_list<TrackEntry>(w, e.audio_tracks));
  VE_DOMAIN_PART(markers, write_list<MarkerEntry>(w, e.markers));
  return TimelineParts{id, name, video_clips, audio_clips, video_tracks, audio_tracks, markers};
}
Enc<void> write_record(Writer& w, const TimelineSequence& e, const TimelineParts& p) {
  VE_DOMAIN_TRY(w.put_string(p.id));
  VE_DOMAIN_TRY(w.put_string(p.name));
  w.put_f64(e.frame_rate);
  w.put_u32(e.width);
  w.put_u32(e.height);
  // Same order as in parts_of; swapping two lists here alone would make a reader claim them out of
  // order.
  for (const auto* seq : {&p.video_clips, &p.audio_clips, &p.video_tracks, &p.audio_tracks, &p.markers})
    VE_DOMAIN_TRY(w.put_sequence(*seq));
  return {};
}

struct ClipIdParts {
  StringPart clip_id;
};
Enc<ClipIdParts> parts_of(Writer& w, const TransformEntry& e) {
  VE_DOMAIN_PART(clip_id, w.string_text(e.clip_id));
  return ClipIdParts{clip_id};
}
Enc<void> write_record(Writer& w, const TransformEntry& e, const ClipIdParts& p) {
  VE_DOMAIN_TRY(w.put_string(p.clip_id));
  // No count is stored, so the number of values is part of the format.
  for (float v : e.values) w.put_f32(v);
  return {};
}

Enc<ClipIdParts> parts_of(Writer& w, const AudioEntry& e) {
  VE_DOMAIN_PART(clip_id, w.string_text(e.clip_id));
  return ClipIdParts{clip_id};
}
Enc<void> write_record(Writer& w, const AudioEntry& e, const ClipIdParts& p) {
  VE_DOMAIN_TRY(w.put_string(p.clip_id));
  w.put_f32(e.volume);
  w.put_f32(e.pan);
  w.put_bool(e.is_muted);
  w.put_f64(e.fade_in);
  w.put_f64(e.fade_out);
  return {};
}

struct EffectsParts {
  StringPart clip_id;
  std::optional<StringPart> transition_in, transition_out;
  StringPart effects, keyframes;
};
// An absent text appends nothing and is passed on as an empty optional; an empty but present text
// still yields a part, so the two stay distinct.
Enc<std::optional<StringPart>> optional_text(Writer& w, const std::optional<std::string>& text) {
  if (!text) return std::optional<StringPart>();
  VE_DOMAIN_PART(part, w.string_text(*text));
  return std::optional<StringPart>(part);
}
Enc<EffectsParts> parts_of(Writer& w, const EffectsEntry& e) {
  VE_DOMAIN_PART(clip_id, w.string_text(e.clip_id));
  VE_DOMAIN_PART(transition_in, optional_text(w, e.transition_in));
  VE_DOMAIN_PART(transition_out, optional_text(w, e.transition_out));
  VE_DOMAIN_PART(effects, w.string_text(e.effects));
  VE_DOMAIN_PART(keyframes, w.string_text(e.keyframes));
  return EffectsParts{clip_id, transition_in, transition_out, effects, keyframes};
}
// Both cases take the same room, a tag padded to the string's alignment and then a string field,
// which keeps the size of the record fixed.
Enc<void> put_optional_string(Writer& w, const std::optional<StringPart>& part) {
  if (!part) {
    w.put_absent(archive::kStringSize, archive::kStringAlignment);
    return {};
  }
  w.put_option_tag(true, archive::kStringAlignment);
  return w.put_string(*part);
}
// The entry is unnamed because the record consists of texts alone, and the parts already carry
// them.
Enc<void> write_record(Writer& w, const EffectsEntry&, const EffectsParts& p) {
  VE_DOMAIN_TRY(w.put_string(p.clip_id));
  VE_DOMAIN_TRY(put_optional_string(w, p.transition_in));
  VE_DOMAIN_TRY(put_optional_string(w, p.transition_out));
  VE_DOMAIN_TRY(w.put_string(p.effects));
  VE_DOMAIN_TRY(w.put_string(p.keyframes));
  return {};
}

struct TextParts {
  StringPart id, text, font, color;
};
Enc<TextParts> parts_of(Writer& w, const TextEntry& e) {
  VE_DOMAIN_PART(id, w.string_text(e.id));
  VE_DOMAIN_PART(text, w.string_text(e.text));
  VE_DOMAIN_PART(font, w.string_text(e.font));
  VE_DOMAIN_PART(color, w.string_text(e.color));
  return TextParts{id, text, font, color};
}
// The four texts sit between numbers here, yet keep the relative order id, text, font, color from
// parts_of.
Enc<void> write_record(Writer& w, const TextEntry& e, const TextParts& p) {
  VE_DOMAIN_TRY(w.put_string(p.id));
  w.put_u32(e.track_index);
  w.put_f64(e.timeline_start);
  w.put_f64(e.timeline_duration);
  VE_DOMAIN_TRY(w.put_string(p.text));
  VE_DOMAIN_TRY(w.put_string(p.font));
  w.put_f32(e.font_size);
  VE_DOMAIN_TRY(w.put_string(p.color));
  w.put_f32(e.position_x);
  w.put_f32(e.position_y);
  w.put_f32(e.opacity);
  w.put_bool(e.bold);
  w.put_bool(e.italic);
  return {};
}

struct MediaParts {
  StringPart id, name, path;
};
Enc<MediaParts> parts_of(Writer& w, const MediaPoolEntry& e) {
  VE_DOMAIN_PART(id, w.string_text(e.id));
  VE_DOMAIN_PART(name, w.string_text(e.name));
  VE_DOMAIN_PART(path, w.string_text(e.path));
  return MediaParts{id, name, path};
}
Enc<void> write_record(Writer& w, const MediaPoolEntry& e, const MediaParts& p) {
  VE_DOMAIN_TRY(w.put_string(p.id));
  VE_DOMAIN_TRY(w.put_string(p.name));
  w.put_f64(e.duration);
  VE_DOMAIN_TRY(w.put_string(p.path));
  return {};
}

// Every entry's out-of-line parts in order, padding, then the entries.
template <class T>
Enc<SequencePart> write_list(Writer& w, std::span<const T> list) {
  using Parts = typename decltype(parts_of(w, std::declval<const T&>()))::value_type;
  // Kept between the two passes: the records must follow one another at a fixed stride, so all
  // out-of-line data of all entries has to be written before the first record.
  std::vector<Parts> parts;
  parts.reserve(list.size());
  for (const T& entry : list) {
    auto p = parts_of(w, entry);
    if (!p) return std::unexpected(p.error());
    parts.push_back(std::move(*p));
  }
  // Taken after the parts, so it is the position of the first record. For an empty list it is
  // simply the padded end of the buffer, with a count of 0.
  const std::size_t start = w.begin_elements(kAlign<T>);
  for (std::size_t i = 0; i < list.size(); ++i) {
    w.begin_record(kAlign<T>);
    VE_DOMAIN_TRY(write_record(w, list[i], parts[i]));
    // Pads the record's tail, so that the next one starts aligned and the stride stays the same.
    w.end_record(kAlign<T>);
  }
  return SequencePart{start, list.size()};
}

// The root is one sequence field, an offset and a count, and must be the last thing written
// because a reader looks for it at the end of the buffer. An empty list gives the root alone.
template <class T>
Encoded encode_root(std::span<const T> list) {
  Writer w;
  auto seq = write_list<T>(w, list);
  if (!seq) return std::unexpected(seq.error());
  w.pad_to(archive::kSequenceAlignment);
  VE_DOMAIN_TRY(w.put_sequence(*seq));
  return std::move(w).take();
}

// Shared by video and audio clips. The track index is narrowed to the 32 bits that the record
// holds.
ClipEntry clip_entry(const core::Id& id, const core::Id& media_id, std::uint64_t track, double start, double duration,
                     double in, double out, double speed) {
  return {id.value, media_id.value, static_cast<std::uint32_t>(track), start, duration, in, out, speed};
}

#undef VE_DOMAIN_PART
#undef VE_DOMAIN_TRY

}  // namespace

// Flattens the project into six lists. Timelines keep their sequence's clips, tracks and markers,
// while transforms, effects, audio settings and texts of all sequences go into common lists.
// Transforms, effects and audio settings are tied back to their clips by clip id alone. The first
// text that fails to serialize ends the split with an error.
Result<DomainSplit> split_project(const core::Project& project) {
  DomainSplit out;
  // The JSON parts of a record: a text that is not UTF-8 would be unreadable there.
  auto json_part = [](const ve::json::Status& st) -> Result<void> {
    if (!st) return std::unexpected(ProjectError::serialization(st.error().to_string()));
    return {};
  };
  for (const core::Sequence& seq : project.sequences) {
    TimelineSequence t;
    t.id = seq.id.value;
    t.name = seq.name;
    t.frame_rate = seq.frame_rate;
    t.width = seq.resolution.first;
    t.height = seq.resolution.second;
    for (const core::VideoClip& c : seq.video_clips) {
      t.video_clips.push_back(clip_entry(c.id, c.media_id, c.track_index, c.timeline_start, c.timeline_duration,
                                         c.source_in, c.source_out, c.speed));
      TransformEntry tr{c.id.value, {}};
      std::size_t k = 0;
      // Stores the transform's fields by position, so their order is part of the format. Each must
      // be a float, and there may be no more of them than tr.values has places.
      core::for_each_field(c.transform, [&](const auto&, const float& v) { tr.values[k++] = v; });
      out.transforms.push_back(std::move(tr));
      EffectsEntry fx;
      fx.clip_id = c.id.value;
      // The braces are evaluated from left to right, and all four calls have run before the first
      // status is tested. emplace makes the target text only for a transition that exists, so a
      // missing one stays absent and its default Status counts as success.
      for (auto st :
           {c.transition_in ? c.transition_in->serialize(fx.transition_in.emplace()) : ve::json::Status{},
            c.transition_out ? c.transition_out->serialize(fx.transition_out.emplace()) : ve::json::Status{},
            core::serialize_effects(c.effects, fx.effects), core::serialize_keyframe_tracks(c.keyframes, fx.keyframes)})
        if (auto ok = json_part(st); !ok) return std::unexpected(ok.error());
      out.effects.push_back(std::move(fx));
    }
    for (const core::AudioClip& c : seq.audio_clips) {
      // The record has a speed field for each clip; audio clips fill it with 1.0.
      t.audio_clips.push_back(clip_entry(c.id, c.media_id, c.track_index, c.timeline_start, c.timeline_duration,
                                         c.source_in, c.source_out, 1.0));
      out.audio.push_back({c.id.value, c.volume, c.pan, c.is_muted, c.fade_in, c.fade_out});
    }
    // Text clips go only into the common list; the timeline record has no place for them.
    for (const core::TextClip& c : seq.text_clips)
      out.texts.push_back({c.id.value, static_cast<std::uint32_t>(c.track_index), c.timeline_start, c.timeline_duration,
                           c.text, c.font, c.font_size, c.color, c.position_x, c.position_y, c.opacity, c.bold,
                           c.italic});
    for (const auto* tracks : {&seq.video_tracks, &seq.audio_tracks}) {
      // The address tells which of the two lists is being copied, as both hold the same type.
      auto& entries = tracks == &seq.video_tracks ? t.video_tracks : t.audio_tracks;
      for (const core::Track& tr : *tracks) entries.push_back({tr.id.value, tr.name, tr.is_muted, tr.is_locked});
    }
    // The colour is stored as its index in one byte, so reordering the enumeration would change
    // the meaning of stored markers.
    for (const core::Marker& m : seq.markers)
      t.markers.push_back({m.id.value, m.time, m.name, static_cast<std::uint8_t>(core::enum_index(m.color))});
    out.timelines.push_back(std::move(t));
  }
  // The map's key is dropped, since the entry carries the item's own id, and the list follows the
  // map's order. A path that is not UTF-8 is converted with loss, so its stored text may no longer
  // name the file.
  for (const auto& [key, item] : project.media_pool)
    out.media.push_back({item.id.value, item.name, item.duration, base::utf8::from_lossy(item.path.native())});
  return out;
}

// In each overload the span's element type selects the alignment and the parts_of and write_record
// pair.
Encoded encode(std::span<const TimelineSequence> list) { return encode_root(list); }
Encoded encode(std::span<const TransformEntry> list) { return encode_root(list); }
Encoded encode(std::span<const AudioEntry> list) { return encode_root(list); }
Encoded encode(std::span<const EffectsEntry> list) { return encode_root(list); }
Encoded encode(std::span<const TextEntry> list) { return encode_root(list); }
Encoded encode(std::span<const MediaPoolEntry> list) { return encode_root(list); }

// Returns the ids in a fixed order that callers rely on by index: timelines 0, transforms 1, audio
// 2, effects 3, texts 4, media 5.
Result<std::array<ObjectId, 6>> store_domains(const std::filesystem::path& objects, const DomainSplit& split) {
  std::array<Encoded, 6> encoded = {encode(std::span(split.timelines)), encode(std::span(split.transforms)),
                                    encode(std::span(split.audio)),     encode(std::span(split.effects)),
                                    encode(std::span(split.texts)),     encode(std::span(split.media))};
  // All six are checked before the first write, so a list that cannot be encoded stores nothing.
  for (const auto& e : encoded)
    if (!e) return std::unexpected(ProjectError::serialization(std::string(e.error().message())));
  std::array<ObjectId, 6> ids{};
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    auto id = storage::write_object(objects, *encoded[i]);
    // Lists written before a failure stay in the store, but their ids are not returned.
    if (!id) return std::unexpected(id.error());
    ids[i] = *id;
  }
  return ids;
}

}  // namespace ve::project::domain
