// The full writer: a fresh document from a project, every key written once.

#include <fmt/format.h>

#include "loro_serde_internal.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project::loro_serde {

using detail::fail;
using detail::widen;

// ---------------------------------------------------------------- primitives

DocResult<void> insert_string(crdt::Map& map, std::string_view key, std::string_view value) {
    if (auto r = map.insert(key, std::string(value)); !r) return fail("insert string {}: {}", key, r.error().message);
    return {};
}

DocResult<void> insert_f64(crdt::Map& map, std::string_view key, double value) {
    if (auto r = map.insert(key, value); !r) return fail("insert f64 {}: {}", key, r.error().message);
    return {};
}

DocResult<void> insert_i64(crdt::Map& map, std::string_view key, std::int64_t value) {
    if (auto r = map.insert(key, value); !r) return fail("insert i64 {}: {}", key, r.error().message);
    return {};
}

DocResult<void> insert_bool(crdt::Map& map, std::string_view key, bool value) {
    if (auto r = map.insert(key, value); !r) return fail("insert bool {}: {}", key, r.error().message);
    return {};
}

DocResult<crdt::Map> insert_sub_map(crdt::Map& map, std::string_view key) {
    auto r = map.insert_map(key);
    if (!r) return fail("insert sub-map {}: {}", key, r.error().message);
    return std::move(*r);
}

DocResult<crdt::List> insert_sub_list(crdt::Map& map, std::string_view key) {
    auto r = map.insert_list(key);
    if (!r) return fail("insert sub-list {}: {}", key, r.error().message);
    return std::move(*r);
}

DocResult<crdt::MovableList> insert_sub_movable_list(crdt::Map& map, std::string_view key) {
    auto r = map.insert_movable_list(key);
    if (!r) return fail("insert sub-movable-list {}: {}", key, r.error().message);
    return std::move(*r);
}

DocResult<void> insert_id_list(crdt::Map& map, std::string_view key, std::span<const core::Id> ids) {
    auto list = insert_sub_list(map, key);
    if (!list) return std::unexpected(list.error());
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (auto r = list->insert(i, ids[i].value); !r) return fail("{}[{}]: {}", key, i, r.error().message);
    return {};
}

DocResult<void> insert_keep_ranges(crdt::Map& map, std::span<const core::KeepRange> ranges) {
    if (ranges.empty()) return {};
    auto list = insert_sub_list(map, "keep_ranges");
    if (!list) return std::unexpected(list.error());
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        if (auto r = list->insert(2 * k, ranges[k].first); !r) return fail("keep_ranges[{}]: {}", 2 * k, r.error().message);
        if (auto r = list->insert(2 * k + 1, ranges[k].second); !r)
            return fail("keep_ranges[{}]: {}", 2 * k + 1, r.error().message);
    }
    return {};
}

namespace {

DocResult<void> insert_opt_string(crdt::Map& map, std::string_view key, const std::optional<std::string>& value) {
    if (!value) return {};
    return insert_string(map, key, *value);
}

DocResult<void> insert_opt_id(crdt::Map& map, std::string_view key, const std::optional<core::Id>& value) {
    if (!value) return {};
    return insert_string(map, key, value->value);
}

// A list (or movable list) of records, element i a new map filled by record i's
// writer. `what` names the element in the insert failure ("v-clip 3: …").
template <class ListT, class Record>
DocResult<void> write_records(ListT& list, const std::vector<Record>& records, std::string_view what) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto m = list.insert_map(i);
        if (!m) return fail("{} {}: {}", what, i, m.error().message);
        VE_LORO_TRY(write_to_loro(records[i], *m));
    }
    return {};
}

template <class Record>
DocResult<void> write_record_list(crdt::Map& map, std::string_view key, const std::vector<Record>& records,
                                  std::string_view what) {
    auto list = insert_sub_list(map, key);
    if (!list) return std::unexpected(list.error());
    return write_records(*list, records, what);
}

template <class Record>
DocResult<void> write_clip_list(crdt::Map& map, std::string_view key, const std::vector<Record>& records,
                                std::string_view what) {
    auto list = insert_sub_movable_list(map, key);
    if (!list) return std::unexpected(list.error());
    return write_records(*list, records, what);
}

// Every float field of a record of floats, under its field name.
template <class Record>
DocResult<void> write_float_fields(const Record& record, crdt::Map& map) {
    DocResult<void> out;
    core::any_field(record, [&](const auto& f, const float& v) {
        out = insert_f64(map, f.name, widen(v));
        return !out;
    });
    return out;
}

DocResult<void> write_polygons(crdt::Map& map, const core::PolygonList& polygons) {
    auto list = insert_sub_list(map, "polygons");
    if (!list) return std::unexpected(list.error());
    for (std::size_t j = 0; j < polygons.size(); ++j) {
        auto poly = list->insert_list(j);
        if (!poly) return fail("poly {}: {}", j, poly.error().message);
        const auto& points = polygons[j];
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (auto r = poly->insert(2 * i, widen(points[i].first)); !r)
                return fail("poly[{}].x[{}]: {}", j, i, r.error().message);
            if (auto r = poly->insert(2 * i + 1, widen(points[i].second)); !r)
                return fail("poly[{}].y[{}]: {}", j, i, r.error().message);
        }
    }
    return {};
}

// A video clip's mask: "object_class", "selection" and "keyframes", a list of
// maps with "time" and "polygons" (flattened as for text masks).
DocResult<void> write_video_mask(const core::VideoMask& mask, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "object_class", mask.object_class));
    VE_LORO_TRY(insert_string(map, "selection", mask.selection));
    auto list = insert_sub_list(map, "keyframes");
    if (!list) return std::unexpected(list.error());
    for (std::size_t k = 0; k < mask.keyframes.size(); ++k) {
        auto m = list->insert_map(k);
        if (!m) return fail("mask kf {}: {}", k, m.error().message);
        VE_LORO_TRY(insert_f64(*m, "time", mask.keyframes[k].first));
        VE_LORO_TRY(write_polygons(*m, mask.keyframes[k].second));
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------- records

DocResult<void> write_to_loro(const core::Project& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "id", v.id.value));
    VE_LORO_TRY(insert_string(map, "name", v.name));
    VE_LORO_TRY(insert_i64(map, "active_sequence_index", detail::as_i64(v.active_sequence_index)));
    auto pool = insert_sub_map(map, "media_pool");
    if (!pool) return std::unexpected(pool.error());
    for (const auto& [key, item] : v.media_pool) {
        auto m = insert_sub_map(*pool, key);
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(write_to_loro(item, *m));
    }
    return write_record_list(map, "sequences", v.sequences, "insert seq");
}

DocResult<void> write_to_loro(const core::MediaItem& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "id", v.id.value));
    VE_LORO_TRY(insert_string(map, "path", detail::path_text(v.path)));
    VE_LORO_TRY(insert_string(map, "name", v.name));
    VE_LORO_TRY(insert_f64(map, "duration", v.duration));
    VE_LORO_TRY(insert_opt_string(map, "content_description", v.content_description));
    VE_LORO_TRY(insert_opt_string(map, "cached_content_hash", v.cached_content_hash));
    if (v.cached_file_size) VE_LORO_TRY(insert_i64(map, "cached_file_size", detail::as_i64(*v.cached_file_size)));
    if (v.cached_file_mtime_ns)
        VE_LORO_TRY(insert_string(map, "cached_file_mtime_ns", i128_to_string(*v.cached_file_mtime_ns)));
    VE_LORO_TRY(write_record_list(map, "video_streams", v.video_streams, "video stream"));
    return write_record_list(map, "audio_streams", v.audio_streams, "audio stream");
}

DocResult<void> write_to_loro(const core::VideoStreamInfo& v, crdt::Map& map) {
    VE_LORO_TRY(insert_i64(map, "index", detail::as_i64(v.index)));
    VE_LORO_TRY(insert_i64(map, "width", v.width));
    VE_LORO_TRY(insert_i64(map, "height", v.height));
    VE_LORO_TRY(insert_f64(map, "frame_rate", v.frame_rate));
    return insert_string(map, "codec", v.codec);
}

DocResult<void> write_to_loro(const core::AudioStreamInfo& v, crdt::Map& map) {
    VE_LORO_TRY(insert_i64(map, "index", detail::as_i64(v.index)));
    VE_LORO_TRY(insert_i64(map, "channels", v.channels));
    VE_LORO_TRY(insert_i64(map, "sample_rate", v.sample_rate));
    return insert_string(map, "codec", v.codec);
}

DocResult<void> write_to_loro(const core::Sequence& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "id", v.id.value));
    VE_LORO_TRY(insert_string(map, "name", v.name));
    VE_LORO_TRY(insert_f64(map, "frame_rate", v.frame_rate));
    VE_LORO_TRY(insert_i64(map, "resolution_w", v.resolution.first));
    VE_LORO_TRY(insert_i64(map, "resolution_h", v.resolution.second));
    VE_LORO_TRY(write_record_list(map, "video_tracks", v.video_tracks, "v-track"));
    VE_LORO_TRY(write_record_list(map, "audio_tracks", v.audio_tracks, "a-track"));
    VE_LORO_TRY(write_clip_list(map, "video_clips", v.video_clips, "v-clip"));
    VE_LORO_TRY(write_clip_list(map, "audio_clips", v.audio_clips, "a-clip"));
    VE_LORO_TRY(write_clip_list(map, "text_clips", v.text_clips, "t-clip"));
    VE_LORO_TRY(write_record_list(map, "markers", v.markers, "marker"));
    return write_record_list(map, "groups", v.groups, "group");
}

DocResult<void> write_to_loro(const core::Track& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "id", v.id.value));
    VE_LORO_TRY(insert_string(map, "kind", detail::doc_name(v.kind)));
    VE_LORO_TRY(insert_string(map, "name", v.name));
    VE_LORO_TRY(insert_bool(map, "is_muted", v.is_muted));
    VE_LORO_TRY(insert_bool(map, "is_locked", v.is_locked));
    return insert_f64(map, "height", widen(v.height));
}

DocResult<void> write_to_loro(const core::VideoClip& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "id", v.id.value));
    VE_LORO_TRY(insert_string(map, "media_id", v.media_id.value));
    VE_LORO_TRY(insert_i64(map, "track_index", detail::as_i64(v.track_index)));
    VE_LORO_TRY(insert_f64(map, "timeline_start", v.timeline_start));
    VE_LORO_TRY(insert_f64(map, "timeline_duration", v.timeline_duration));
    VE_LORO_TRY(insert_f64(map, "source_in", v.source_in));
    VE_LORO_TRY(insert_f64(map, "source_out", v.source_out));
    VE_LORO_TRY(insert_f64(map, "speed", v.speed));
    VE_LORO_TRY(insert_f64(map, "source_duration", v.source_duration));
    VE_LORO_TRY(insert_opt_id(map, "linked_audio_id", v.linked_audio_id));
    VE_LORO_TRY(insert_opt_id(map, "group_id", v.group_id));
    {
        auto m = insert_sub_map(map, "transform");
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(write_to_loro(v.transform, *m));
    }
    {
        auto m = insert_sub_map(map, "filters");
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(write_to_loro(v.filters, *m));
    }
    for (auto [key, transition] : {std::pair{"transition_in", &v.transition_in}, std::pair{"transition_out", &v.transition_out}}) {
        if (!*transition) continue;
        auto m = insert_sub_map(map, key);
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(write_to_loro(**transition, *m));
    }
    VE_LORO_TRY(write_record_list(map, "keyframes", v.keyframes, "kf-track"));
    VE_LORO_TRY(write_record_list(map, "effects", v.effects, "effect"));
    VE_LORO_TRY(insert_keep_ranges(map, v.keep_ranges));
    if (v.mask) {
        auto m = insert_sub_map(map, "mask");
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(write_video_mask(*v.mask, *m));
    }
    return {};
}

DocResult<void> write_to_loro(const core::AudioClip& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "id", v.id.value));
    VE_LORO_TRY(insert_string(map, "media_id", v.media_id.value));
    VE_LORO_TRY(insert_i64(map, "track_index", detail::as_i64(v.track_index)));
    VE_LORO_TRY(insert_f64(map, "timeline_start", v.timeline_start));
    VE_LORO_TRY(insert_f64(map, "timeline_duration", v.timeline_duration));
    VE_LORO_TRY(insert_f64(map, "source_in", v.source_in));
    VE_LORO_TRY(insert_f64(map, "source_out", v.source_out));
    VE_LORO_TRY(insert_f64(map, "volume", widen(v.volume)));
    VE_LORO_TRY(insert_f64(map, "pan", widen(v.pan)));
    VE_LORO_TRY(insert_bool(map, "is_muted", v.is_muted));
    VE_LORO_TRY(insert_opt_id(map, "linked_video_id", v.linked_video_id));
    VE_LORO_TRY(insert_f64(map, "source_duration", v.source_duration));
    VE_LORO_TRY(insert_f64(map, "fade_in", v.fade_in));
    VE_LORO_TRY(insert_f64(map, "fade_out", v.fade_out));
    VE_LORO_TRY(insert_opt_id(map, "group_id", v.group_id));
    {
        auto list = insert_sub_list(map, "waveform");
        if (!list) return std::unexpected(list.error());
        for (std::size_t k = 0; k < v.waveform.size(); ++k)
            if (auto r = list->insert(k, widen(v.waveform[k])); !r) return fail("waveform[{}]: {}", k, r.error().message);
    }
    VE_LORO_TRY(write_record_list(map, "keyframes", v.keyframes, "a-kf-track"));
    VE_LORO_TRY(write_record_list(map, "effects", v.effects, "a-effect"));
    return insert_keep_ranges(map, v.keep_ranges);
}

DocResult<void> write_to_loro(const core::TextClip& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "id", v.id.value));
    VE_LORO_TRY(insert_i64(map, "track_index", detail::as_i64(v.track_index)));
    VE_LORO_TRY(insert_f64(map, "timeline_start", v.timeline_start));
    VE_LORO_TRY(insert_f64(map, "timeline_duration", v.timeline_duration));
    {
        auto text = map.insert_text("text");
        if (!text) return fail("insert text container: {}", text.error().message);
        if (auto r = text->insert(0, v.text); !r) return fail("write text: {}", r.error().message);
    }
    VE_LORO_TRY(insert_string(map, "font", v.font));
    VE_LORO_TRY(insert_f64(map, "font_size", widen(v.font_size)));
    VE_LORO_TRY(insert_string(map, "color", v.color));
    VE_LORO_TRY(insert_opt_string(map, "background_color", v.background_color));
    VE_LORO_TRY(insert_string(map, "align", detail::doc_name(v.align)));
    VE_LORO_TRY(insert_string(map, "vertical_align", detail::doc_name(v.vertical_align)));
    VE_LORO_TRY(insert_f64(map, "position_x", widen(v.position_x)));
    VE_LORO_TRY(insert_f64(map, "position_y", widen(v.position_y)));
    VE_LORO_TRY(insert_f64(map, "opacity", widen(v.opacity)));
    VE_LORO_TRY(insert_bool(map, "bold", v.bold));
    VE_LORO_TRY(insert_bool(map, "italic", v.italic));
    VE_LORO_TRY(insert_opt_string(map, "stroke_color", v.stroke_color));
    VE_LORO_TRY(insert_f64(map, "stroke_width", widen(v.stroke_width)));
    VE_LORO_TRY(insert_bool(map, "shadow", v.shadow));
    if (v.mask) {
        auto m = insert_sub_map(map, "mask");
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(write_to_loro(*v.mask, *m));
    }
    return {};
}

DocResult<void> write_to_loro(const core::TextMask& v, crdt::Map& map) {
    VE_LORO_TRY(insert_bool(map, "inverted", v.inverted));
    VE_LORO_TRY(insert_f64(map, "feather", widen(v.feather)));
    VE_LORO_TRY(insert_string(map, "object_class", v.object_class));
    VE_LORO_TRY(insert_bool(map, "auto_track", v.auto_track));
    return write_polygons(map, v.polygons);
}

DocResult<void> write_to_loro(const core::ClipGroup& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "id", v.id.value));
    VE_LORO_TRY(insert_string(map, "name", v.name));
    VE_LORO_TRY(insert_id_list(map, "video_clip_ids", v.video_clip_ids));
    VE_LORO_TRY(insert_id_list(map, "audio_clip_ids", v.audio_clip_ids));
    return insert_id_list(map, "text_clip_ids", v.text_clip_ids);
}

DocResult<void> write_to_loro(const core::Marker& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "id", v.id.value));
    VE_LORO_TRY(insert_f64(map, "time", v.time));
    VE_LORO_TRY(insert_string(map, "name", v.name));
    VE_LORO_TRY(insert_string(map, "color", detail::doc_name(v.color)));
    return insert_opt_string(map, "comment", v.comment);
}

DocResult<void> write_to_loro(const core::Effect& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "id", v.id.value));
    VE_LORO_TRY(insert_bool(map, "enabled", v.enabled));
    {
        auto m = insert_sub_map(map, "effect_type");
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(insert_string(*m, "kind", core::json_name(v.effect_type)));
        if (const auto* custom = std::get_if<core::effect::Custom>(&v.effect_type))
            VE_LORO_TRY(insert_string(*m, "filter", custom->name));
    }
    auto params = insert_sub_map(map, "params");
    if (!params) return std::unexpected(params.error());
    for (const auto& [name, value] : v.params) {
        crdt::Value stored = std::visit([](const auto& x) { return crdt::Value(x); }, value);
        if (auto r = params->insert(name, std::move(stored)); !r) return fail("param {}: {}", name, r.error().message);
    }
    return {};
}

DocResult<void> write_to_loro(const core::KeyframeTrack& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "property", detail::doc_name(v.property)));
    return write_record_list(map, "keyframes", v.keyframes, "kf");
}

DocResult<void> write_to_loro(const core::Keyframe& v, crdt::Map& map) {
    VE_LORO_TRY(insert_f64(map, "time", v.time));
    VE_LORO_TRY(insert_f64(map, "value", v.value));
    return insert_string(map, "interpolation", detail::doc_name(v.interpolation));
}

DocResult<void> write_to_loro(const core::Transition& v, crdt::Map& map) {
    VE_LORO_TRY(insert_string(map, "transition_type", detail::doc_name(v.transition_type)));
    VE_LORO_TRY(insert_f64(map, "duration", v.duration));
    VE_LORO_TRY(insert_string(map, "direction", detail::doc_name(v.direction)));
    return insert_string(map, "easing", detail::doc_name(v.easing));
}

DocResult<void> write_to_loro(const core::Transform& v, crdt::Map& map) { return write_float_fields(v, map); }

DocResult<void> write_to_loro(const core::ClipFilters& v, crdt::Map& map) { return write_float_fields(v, map); }

// ---------------------------------------------------------------- documents

DocResult<crdt::Document> project_to_doc(const core::Project& project) {
    crdt::Document doc;
    crdt::Map root = doc.get_map(kRootMap);
    VE_LORO_TRY(write_to_loro(project, root));
    doc.commit();
    return doc;
}

// ---------------------------------------------------------------- text forms

std::string i128_to_string(__int128 value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    // Work on the magnitude as unsigned so that the smallest value has one too.
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
    std::string digits;
    while (magnitude != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    if (negative) digits.push_back('-');
    return {digits.rbegin(), digits.rend()};
}

std::optional<__int128> parse_i128(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // The largest magnitude: 2^127 for negative values, 2^127 - 1 otherwise.
    const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 127) - (negative ? 0 : 1);
    unsigned __int128 magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) return static_cast<__int128>(-magnitude);
    return static_cast<__int128>(magnitude);
}

}  // namespace ve::project::loro_serde
