// The strict reader: every key that is not optional must be there with exactly
// the kind the writer stores; the first fault ends the read.

#include <fmt/format.h>

#include "loro_serde_internal.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project::loro_serde {

using detail::fail;
using detail::narrow;

namespace {

// Fills `out` from the entry under `key`, or reports the field's fault.
template <class T>
DocResult<T> read_value(const crdt::Map& map, std::string_view key, std::string_view kind_text) {
    auto entry = map.get(key);
    if (!entry) return fail("missing key {}", key);
    const auto* value = std::get_if<crdt::Value>(&*entry);
    if (!value) return fail("{}: not a value", key);
    auto* typed = std::get_if<T>(value);
    if (!typed) return fail("{}: {}", key, kind_text);
    return std::move(*typed);
}

template <class C>
DocResult<C> read_container(const crdt::Map& map, std::string_view key, std::string_view missing,
                            std::string_view wrong_kind) {
    auto entry = map.get(key);
    if (!entry) return fail("{} {}", missing, key);
    const auto* container = std::get_if<crdt::Container>(&*entry);
    if (!container) return fail("{}: not a container", key);
    const auto* typed = std::get_if<C>(container);
    if (!typed) return fail("{}: {}", key, wrong_kind);
    return *typed;
}

template <core::DescribedEnum E>
DocResult<E> parse_enum(std::string_view text, std::string_view message_prefix) {
    if (auto v = core::enum_from_json_name<E>(text)) return *v;
    return fail("{}{}", message_prefix, text);
}

template <core::DescribedEnum E>
DocResult<E> read_enum(const crdt::Map& map, std::string_view key, std::string_view message_prefix) {
    auto text = read_string(map, key);
    if (!text) return std::unexpected(text.error());
    return parse_enum<E>(*text, message_prefix);
}

DocResult<core::TrackKind> parse_track_kind(std::string_view text) {
    if (text == "video") return core::TrackKind::Video;
    if (text == "audio") return core::TrackKind::Audio;
    return fail("unknown track kind {}", text);
}

DocResult<float> read_narrowed(const crdt::Map& map, std::string_view key) {
    auto v = read_double(map, key);
    if (!v) return std::unexpected(v.error());
    return narrow(*v);
}

// The maps of a list or movable list as records; `kind` ("list", "mlist") names the
// list in the messages.
template <class Record, class ListT>
DocResult<std::vector<Record>> read_maps_as(const ListT& list, std::string_view kind) {
    std::vector<Record> out;
    const std::size_t n = list.len();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto entry = list.get(i);
        if (!entry) return fail("missing list item {}", i);
        const auto* container = std::get_if<crdt::Container>(&*entry);
        if (!container) return fail("{}[{}] not container", kind, i);
        const auto* map = std::get_if<crdt::Map>(container);
        if (!map) return fail("{}[{}] not map", kind, i);
        auto record = read_from_loro<Record>(*map);
        if (!record) return std::unexpected(record.error());
        out.push_back(std::move(*record));
    }
    return out;
}

template <class Record>
DocResult<std::vector<Record>> read_record_list(const crdt::List& list) {
    return read_maps_as<Record>(list, "list");
}

template <class Record>
DocResult<std::vector<Record>> read_record_list_key(const crdt::Map& map, std::string_view key) {
    auto list = read_sub_list(map, key);
    if (!list) return std::unexpected(list.error());
    return read_record_list<Record>(*list);
}

template <class Record>
DocResult<std::vector<Record>> read_record_movable_list(const crdt::MovableList& list) {
    return read_maps_as<Record>(list, "mlist");
}

template <class Record>
DocResult<std::vector<Record>> read_clip_list(const crdt::Map& map, std::string_view key) {
    auto list = read_sub_movable_list(map, key);
    if (!list) return std::unexpected(list.error());
    return read_record_movable_list<Record>(*list);
}

// Streams of a media item: a map per element, the messages naming the kind.
template <class Record>
DocResult<std::vector<Record>> read_streams(const crdt::Map& map, std::string_view key, std::string_view what) {
    auto list = read_sub_list(map, key);
    if (!list) return std::unexpected(list.error());
    std::vector<Record> out;
    const std::size_t n = list->len();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto entry = list->get(i);
        if (!entry) return fail("missing {} {}", what, i);
        const auto* container = std::get_if<crdt::Container>(&*entry);
        if (!container) return fail("{} not container", what);
        const auto* m = std::get_if<crdt::Map>(container);
        if (!m) return fail("{} not map", what);
        auto record = read_from_loro<Record>(*m);
        if (!record) return std::unexpected(record.error());
        out.push_back(std::move(*record));
    }
    return out;
}

DocResult<core::PolygonList> read_polygons(const crdt::Map& map) {
    auto list = read_sub_list(map, "polygons");
    if (!list) return std::unexpected(list.error());
    core::PolygonList out;
    const std::size_t n = list->len();
    out.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
        auto entry = list->get(j);
        if (!entry) return fail("poly {} missing", j);
        const auto* container = std::get_if<crdt::Container>(&*entry);
        if (!container) return fail("poly {} not container", j);
        const auto* coords = std::get_if<crdt::List>(container);
        if (!coords) return fail("poly {} not list", j);
        const std::size_t len = coords->len();
        core::Polygon polygon;
        polygon.reserve(len / 2);
        for (std::size_t i = 0; i + 1 < len; i += 2) {
            auto x = coords->get(i);
            if (!x) return fail("poly x");
            auto y = coords->get(i + 1);
            if (!y) return fail("poly y");
            const auto* xv = std::get_if<crdt::Value>(&*x);
            if (!xv) return fail("poly x not value");
            const auto* xd = std::get_if<double>(xv);
            if (!xd) return fail("poly x not double");
            const auto* yv = std::get_if<crdt::Value>(&*y);
            if (!yv) return fail("poly y not value");
            const auto* yd = std::get_if<double>(yv);
            if (!yd) return fail("poly y not double");
            polygon.emplace_back(narrow(*xd), narrow(*yd));
        }
        out.push_back(std::move(polygon));
    }
    return out;
}

// A video clip's mask, as the writer lays it out.
DocResult<core::VideoMask> read_video_mask(const crdt::Map& map) {
    core::VideoMask mask;
    auto object_class = read_string(map, "object_class");
    if (!object_class) return std::unexpected(object_class.error());
    mask.object_class = std::move(*object_class);
    auto selection = read_string(map, "selection");
    if (!selection) return std::unexpected(selection.error());
    mask.selection = std::move(*selection);
    auto list = read_sub_list(map, "keyframes");
    if (!list) return std::unexpected(list.error());
    const std::size_t n = list->len();
    mask.keyframes.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        auto entry = list->get(k);
        if (!entry) return fail("missing list item {}", k);
        const auto* container = std::get_if<crdt::Container>(&*entry);
        if (!container) return fail("list[{}] not container", k);
        const auto* m = std::get_if<crdt::Map>(container);
        if (!m) return fail("list[{}] not map", k);
        auto time = read_double(*m, "time");
        if (!time) return std::unexpected(time.error());
        auto polygons = read_polygons(*m);
        if (!polygons) return std::unexpected(polygons.error());
        mask.keyframes.emplace_back(*time, std::move(*polygons));
    }
    return mask;
}

std::optional<core::Id> read_opt_id(const crdt::Map& map, std::string_view key) {
    auto text = read_opt_string(map, key);
    if (!text) return std::nullopt;
    return core::Id(std::move(*text));
}

#define VE_LORO_READ(target, expr)                                   \
    do {                                                             \
        auto ve_loro_v_ = (expr);                                    \
        if (!ve_loro_v_) return std::unexpected(std::move(ve_loro_v_.error())); \
        target = std::move(*ve_loro_v_);                             \
    } while (0)

#define VE_LORO_READ_ID(target, map, key) VE_LORO_READ((target).value, read_string(map, key))

// ---------------------------------------------------------------- records

DocResult<core::MediaItem> read_media_item(const crdt::Map& map) {
    core::MediaItem v;
    VE_LORO_READ_ID(v.id, map, "id");
    std::string path;
    VE_LORO_READ(path, read_string(map, "path"));
    v.path = std::filesystem::path(std::move(path));
    VE_LORO_READ(v.name, read_string(map, "name"));
    VE_LORO_READ(v.duration, read_double(map, "duration"));
    v.content_description = read_opt_string(map, "content_description");
    v.cached_content_hash = read_opt_string(map, "cached_content_hash");
    if (auto size = read_opt_i64(map, "cached_file_size")) v.cached_file_size = static_cast<std::uint64_t>(*size);
    if (auto text = read_opt_string(map, "cached_file_mtime_ns")) v.cached_file_mtime_ns = parse_i128(*text);
    VE_LORO_READ(v.video_streams, (read_streams<core::VideoStreamInfo>(map, "video_streams", "v-stream")));
    VE_LORO_READ(v.audio_streams, (read_streams<core::AudioStreamInfo>(map, "audio_streams", "a-stream")));
    return v;
}

DocResult<core::Project> read_project(const crdt::Map& map) {
    core::Project v;
    VE_LORO_READ_ID(v.id, map, "id");
    VE_LORO_READ(v.name, read_string(map, "name"));
    std::int64_t active = 0;
    VE_LORO_READ(active, read_integer(map, "active_sequence_index"));
    v.active_sequence_index = static_cast<std::uint64_t>(active);
    auto pool = read_sub_map(map, "media_pool");
    if (!pool) return std::unexpected(pool.error());
    for (auto& key : map_keys(*pool)) {
        auto item_map = read_sub_map(*pool, key);
        if (!item_map) return std::unexpected(item_map.error());
        auto item = read_media_item(*item_map);
        if (!item) return std::unexpected(item.error());
        v.media_pool.insert_or_assign(std::move(key), std::move(*item));
    }
    auto list = read_sub_list(map, "sequences");
    if (!list) return std::unexpected(list.error());
    const std::size_t n = list->len();
    v.sequences.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto entry = list->get(i);
        if (!entry) return fail("missing sequence at {}", i);
        const auto* container = std::get_if<crdt::Container>(&*entry);
        if (!container) return fail("seq[{}] not container", i);
        const auto* m = std::get_if<crdt::Map>(container);
        if (!m) return fail("seq[{}] not map", i);
        auto seq = read_from_loro<core::Sequence>(*m);
        if (!seq) return std::unexpected(seq.error());
        v.sequences.push_back(std::move(*seq));
    }
    return v;
}

DocResult<core::Sequence> read_sequence(const crdt::Map& map) {
    core::Sequence v;
    VE_LORO_READ_ID(v.id, map, "id");
    VE_LORO_READ(v.name, read_string(map, "name"));
    VE_LORO_READ(v.frame_rate, read_double(map, "frame_rate"));
    std::int64_t w = 0;
    std::int64_t h = 0;
    VE_LORO_READ(w, read_integer(map, "resolution_w"));
    VE_LORO_READ(h, read_integer(map, "resolution_h"));
    v.resolution = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    VE_LORO_READ(v.video_tracks, read_record_list_key<core::Track>(map, "video_tracks"));
    VE_LORO_READ(v.audio_tracks, read_record_list_key<core::Track>(map, "audio_tracks"));
    VE_LORO_READ(v.video_clips, read_clip_list<core::VideoClip>(map, "video_clips"));
    VE_LORO_READ(v.audio_clips, read_clip_list<core::AudioClip>(map, "audio_clips"));
    VE_LORO_READ(v.text_clips, read_clip_list<core::TextClip>(map, "text_clips"));
    VE_LORO_READ(v.markers, read_record_list_key<core::Marker>(map, "markers"));
    VE_LORO_READ(v.groups, read_record_list_key<core::ClipGroup>(map, "groups"));
    return v;
}

DocResult<core::Track> read_track(const crdt::Map& map) {
    core::Track v;
    VE_LORO_READ_ID(v.id, map, "id");
    std::string kind;
    VE_LORO_READ(kind, read_string(map, "kind"));
    VE_LORO_READ(v.kind, parse_track_kind(kind));
    VE_LORO_READ(v.name, read_string(map, "name"));
    VE_LORO_READ(v.is_muted, read_bool(map, "is_muted"));
    VE_LORO_READ(v.is_locked, read_bool(map, "is_locked"));
    VE_LORO_READ(v.height, read_narrowed(map, "height"));
    return v;
}

DocResult<core::VideoClip> read_video_clip(const crdt::Map& map) {
    core::VideoClip v;
    VE_LORO_READ_ID(v.id, map, "id");
    VE_LORO_READ_ID(v.media_id, map, "media_id");
    std::int64_t track = 0;
    VE_LORO_READ(track, read_integer(map, "track_index"));
    v.track_index = static_cast<std::uint64_t>(track);
    VE_LORO_READ(v.timeline_start, read_double(map, "timeline_start"));
    VE_LORO_READ(v.timeline_duration, read_double(map, "timeline_duration"));
    VE_LORO_READ(v.source_in, read_double(map, "source_in"));
    VE_LORO_READ(v.source_out, read_double(map, "source_out"));
    VE_LORO_READ(v.speed, read_double(map, "speed"));
    VE_LORO_READ(v.source_duration, read_double(map, "source_duration"));
    v.linked_audio_id = read_opt_id(map, "linked_audio_id");
    v.group_id = read_opt_id(map, "group_id");
    {
        auto m = read_sub_map(map, "transform");
        if (!m) return std::unexpected(m.error());
        VE_LORO_READ(v.transform, read_from_loro<core::Transform>(*m));
    }
    if (auto m = read_opt_sub_map(map, "filters"))
        VE_LORO_READ(v.filters, read_from_loro<core::ClipFilters>(*m));
    else
        v.filters = core::ClipFilters::neutral();
    if (auto m = read_opt_sub_map(map, "transition_in")) VE_LORO_READ(v.transition_in, read_from_loro<core::Transition>(*m));
    if (auto m = read_opt_sub_map(map, "transition_out"))
        VE_LORO_READ(v.transition_out, read_from_loro<core::Transition>(*m));
    VE_LORO_READ(v.keyframes, read_record_list_key<core::KeyframeTrack>(map, "keyframes"));
    VE_LORO_READ(v.effects, read_record_list_key<core::Effect>(map, "effects"));
    v.keep_ranges = read_keep_ranges(map);
    if (auto m = read_opt_sub_map(map, "mask")) VE_LORO_READ(v.mask, read_video_mask(*m));
    return v;
}

DocResult<core::AudioClip> read_audio_clip(const crdt::Map& map) {
    core::AudioClip v;
    {
        auto list = read_sub_list(map, "waveform");
        if (!list) return std::unexpected(list.error());
        const std::size_t n = list->len();
        v.waveform.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            auto entry = list->get(k);
            if (!entry) return fail("waveform[{}] missing", k);
            const auto* value = std::get_if<crdt::Value>(&*entry);
            if (!value) return fail("waveform[{}] not value", k);
            const auto* d = std::get_if<double>(value);
            if (!d) return fail("waveform[{}] not double", k);
            v.waveform.push_back(narrow(*d));
        }
    }
    VE_LORO_READ_ID(v.id, map, "id");
    VE_LORO_READ_ID(v.media_id, map, "media_id");
    std::int64_t track = 0;
    VE_LORO_READ(track, read_integer(map, "track_index"));
    v.track_index = static_cast<std::uint64_t>(track);
    VE_LORO_READ(v.timeline_start, read_double(map, "timeline_start"));
    VE_LORO_READ(v.timeline_duration, read_double(map, "timeline_duration"));
    VE_LORO_READ(v.source_in, read_double(map, "source_in"));
    VE_LORO_READ(v.source_out, read_double(map, "source_out"));
    VE_LORO_READ(v.volume, read_narrowed(map, "volume"));
    VE_LORO_READ(v.pan, read_narrowed(map, "pan"));
    VE_LORO_READ(v.is_muted, read_bool(map, "is_muted"));
    v.linked_video_id = read_opt_id(map, "linked_video_id");
    VE_LORO_READ(v.source_duration, read_double(map, "source_duration"));
    VE_LORO_READ(v.fade_in, read_double(map, "fade_in"));
    VE_LORO_READ(v.fade_out, read_double(map, "fade_out"));
    VE_LORO_READ(v.keyframes, read_record_list_key<core::KeyframeTrack>(map, "keyframes"));
    VE_LORO_READ(v.effects, read_record_list_key<core::Effect>(map, "effects"));
    v.group_id = read_opt_id(map, "group_id");
    v.keep_ranges = read_keep_ranges(map);
    return v;
}

DocResult<core::TextClip> read_text_clip(const crdt::Map& map) {
    core::TextClip v;
    {
        auto entry = map.get("text");
        if (!entry) return fail("missing text");
        const auto* container = std::get_if<crdt::Container>(&*entry);
        if (!container) return fail("text not container");
        const auto* text = std::get_if<crdt::Text>(container);
        if (!text) return fail("text not text-container");
        v.text = text->to_string();
    }
    if (auto m = read_opt_sub_map(map, "mask")) VE_LORO_READ(v.mask, read_from_loro<core::TextMask>(*m));
    VE_LORO_READ_ID(v.id, map, "id");
    std::int64_t track = 0;
    VE_LORO_READ(track, read_integer(map, "track_index"));
    v.track_index = static_cast<std::uint64_t>(track);
    VE_LORO_READ(v.timeline_start, read_double(map, "timeline_start"));
    VE_LORO_READ(v.timeline_duration, read_double(map, "timeline_duration"));
    VE_LORO_READ(v.font, read_string(map, "font"));
    VE_LORO_READ(v.font_size, read_narrowed(map, "font_size"));
    VE_LORO_READ(v.color, read_string(map, "color"));
    v.background_color = read_opt_string(map, "background_color");
    std::string align;
    VE_LORO_READ(align, read_string(map, "align"));
    VE_LORO_READ(v.align, parse_text_align(align));
    std::string valign;
    VE_LORO_READ(valign, read_string(map, "vertical_align"));
    VE_LORO_READ(v.vertical_align, parse_vertical_align(valign));
    VE_LORO_READ(v.position_x, read_narrowed(map, "position_x"));
    VE_LORO_READ(v.position_y, read_narrowed(map, "position_y"));
    VE_LORO_READ(v.opacity, read_narrowed(map, "opacity"));
    VE_LORO_READ(v.bold, read_bool(map, "bold"));
    VE_LORO_READ(v.italic, read_bool(map, "italic"));
    v.stroke_color = read_opt_string(map, "stroke_color");
    VE_LORO_READ(v.stroke_width, read_narrowed(map, "stroke_width"));
    VE_LORO_READ(v.shadow, read_bool(map, "shadow"));
    return v;
}

DocResult<core::TextMask> read_text_mask(const crdt::Map& map) {
    core::TextMask v;
    VE_LORO_READ(v.polygons, read_polygons(map));
    VE_LORO_READ(v.inverted, read_bool(map, "inverted"));
    VE_LORO_READ(v.feather, read_narrowed(map, "feather"));
    VE_LORO_READ(v.object_class, read_string(map, "object_class"));
    VE_LORO_READ(v.auto_track, read_bool(map, "auto_track"));
    return v;
}

DocResult<core::ClipGroup> read_group(const crdt::Map& map) {
    core::ClipGroup v;
    VE_LORO_READ_ID(v.id, map, "id");
    VE_LORO_READ(v.name, read_string(map, "name"));
    VE_LORO_READ(v.video_clip_ids, read_id_list(map, "video_clip_ids"));
    VE_LORO_READ(v.audio_clip_ids, read_id_list(map, "audio_clip_ids"));
    VE_LORO_READ(v.text_clip_ids, read_id_list(map, "text_clip_ids"));
    return v;
}

DocResult<core::Marker> read_marker(const crdt::Map& map) {
    core::Marker v;
    VE_LORO_READ_ID(v.id, map, "id");
    VE_LORO_READ(v.time, read_double(map, "time"));
    VE_LORO_READ(v.name, read_string(map, "name"));
    VE_LORO_READ(v.color, read_enum<core::MarkerColor>(map, "color", "unknown marker color "));
    v.comment = read_opt_string(map, "comment");
    return v;
}

DocResult<core::Effect> read_effect(const crdt::Map& map) {
    core::Effect v;
    {
        auto type_map = read_sub_map(map, "effect_type");
        if (!type_map) return std::unexpected(type_map.error());
        std::string kind;
        VE_LORO_READ(kind, read_string(*type_map, "kind"));
        if (kind == "custom") {
            v.effect_type = core::effect::Custom{read_opt_string(*type_map, "filter").value_or("")};
        } else if (auto plain = core::plain_effect_type(std::string_view(kind))) {
            v.effect_type = *plain;
        } else {
            return fail("unknown effect kind {}", kind);
        }
    }
    {
        auto params = read_sub_map(map, "params");
        if (!params) return std::unexpected(params.error());
        for (auto& name : map_keys(*params)) {
            auto entry = params->get(name);
            if (!entry) return fail("missing param {}", name);
            const auto* value = std::get_if<crdt::Value>(&*entry);
            if (!value) return fail("param {} not value", name);
            core::EffectParamValue param;
            if (const auto* b = std::get_if<bool>(value))
                param = *b;
            else if (const auto* i = std::get_if<std::int64_t>(value))
                param = *i;
            else if (const auto* d = std::get_if<double>(value))
                param = *d;
            else if (const auto* s = std::get_if<std::string>(value))
                param = *s;
            else
                return fail("param {} unhandled value type", name);
            v.params.insert_or_assign(std::move(name), std::move(param));
        }
    }
    VE_LORO_READ_ID(v.id, map, "id");
    VE_LORO_READ(v.enabled, read_bool(map, "enabled"));
    return v;
}

DocResult<core::KeyframeTrack> read_keyframe_track(const crdt::Map& map) {
    core::KeyframeTrack v;
    VE_LORO_READ(v.property, read_enum<core::KeyframeProperty>(map, "property", "unknown animatable property "));
    VE_LORO_READ(v.keyframes, read_record_list_key<core::Keyframe>(map, "keyframes"));
    return v;
}

DocResult<core::Keyframe> read_keyframe(const crdt::Map& map) {
    core::Keyframe v;
    VE_LORO_READ(v.time, read_double(map, "time"));
    VE_LORO_READ(v.value, read_double(map, "value"));
    VE_LORO_READ(v.interpolation, read_enum<core::Interpolation>(map, "interpolation", "unknown interpolation "));
    return v;
}

DocResult<core::Transition> read_transition(const crdt::Map& map) {
    core::Transition v;
    VE_LORO_READ(v.transition_type,
                 read_enum<core::TransitionType>(map, "transition_type", "unknown transition type "));
    VE_LORO_READ(v.duration, read_double(map, "duration"));
    VE_LORO_READ(v.direction, read_enum<core::TransitionDirection>(map, "direction", "unknown direction "));
    VE_LORO_READ(v.easing, read_enum<core::Easing>(map, "easing", "unknown easing "));
    return v;
}

template <class Record>
DocResult<Record> read_float_fields(const crdt::Map& map) {
    Record v;
    DocResult<void> out;
    core::any_field(v, [&](const auto& f, float& field) {
        auto d = read_double(map, f.name);
        if (!d) {
            out = std::unexpected(d.error());
            return true;
        }
        field = narrow(*d);
        return false;
    });
    if (!out) return std::unexpected(out.error());
    return v;
}

DocResult<core::VideoStreamInfo> read_video_stream(const crdt::Map& map) {
    core::VideoStreamInfo v;
    std::int64_t n = 0;
    VE_LORO_READ(n, read_integer(map, "index"));
    v.index = static_cast<std::uint64_t>(n);
    VE_LORO_READ(n, read_integer(map, "width"));
    v.width = static_cast<std::uint32_t>(n);
    VE_LORO_READ(n, read_integer(map, "height"));
    v.height = static_cast<std::uint32_t>(n);
    VE_LORO_READ(v.frame_rate, read_double(map, "frame_rate"));
    VE_LORO_READ(v.codec, read_string(map, "codec"));
    return v;
}

DocResult<core::AudioStreamInfo> read_audio_stream(const crdt::Map& map) {
    core::AudioStreamInfo v;
    std::int64_t n = 0;
    VE_LORO_READ(n, read_integer(map, "index"));
    v.index = static_cast<std::uint64_t>(n);
    VE_LORO_READ(n, read_integer(map, "channels"));
    v.channels = static_cast<std::uint16_t>(n);
    VE_LORO_READ(n, read_integer(map, "sample_rate"));
    v.sample_rate = static_cast<std::uint32_t>(n);
    VE_LORO_READ(v.codec, read_string(map, "codec"));
    return v;
}

#undef VE_LORO_READ_ID
#undef VE_LORO_READ

}  // namespace

// ---------------------------------------------------------------- primitives

DocResult<double> read_double(const crdt::Map& map, std::string_view key) {
    return read_value<double>(map, key, "not a double");
}
DocResult<std::int64_t> read_integer(const crdt::Map& map, std::string_view key) {
    return read_value<std::int64_t>(map, key, "not an i64");
}
DocResult<std::string> read_string(const crdt::Map& map, std::string_view key) {
    return read_value<std::string>(map, key, "not a string");
}
DocResult<bool> read_bool(const crdt::Map& map, std::string_view key) {
    return read_value<bool>(map, key, "not a bool");
}

std::optional<std::string> read_opt_string(const crdt::Map& map, std::string_view key) {
    auto entry = map.get(key);
    if (!entry) return std::nullopt;
    auto* value = std::get_if<crdt::Value>(&*entry);
    if (!value) return std::nullopt;
    auto* text = std::get_if<std::string>(value);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<std::int64_t> read_opt_i64(const crdt::Map& map, std::string_view key) {
    auto entry = map.get(key);
    if (!entry) return std::nullopt;
    const auto* value = std::get_if<crdt::Value>(&*entry);
    if (!value) return std::nullopt;
    const auto* i = std::get_if<std::int64_t>(value);
    if (!i) return std::nullopt;
    return *i;
}

DocResult<crdt::Map> read_sub_map(const crdt::Map& map, std::string_view key) {
    return read_container<crdt::Map>(map, key, "missing sub-map", "not a map");
}
DocResult<crdt::List> read_sub_list(const crdt::Map& map, std::string_view key) {
    return read_container<crdt::List>(map, key, "missing sub-list", "not a list");
}
DocResult<crdt::MovableList> read_sub_movable_list(const crdt::Map& map, std::string_view key) {
    return read_container<crdt::MovableList>(map, key, "missing sub-movable-list", "not a movable list");
}

std::optional<crdt::Map> read_opt_sub_map(const crdt::Map& map, std::string_view key) {
    auto entry = map.get(key);
    if (!entry) return std::nullopt;
    const auto* container = std::get_if<crdt::Container>(&*entry);
    if (!container) return std::nullopt;
    const auto* m = std::get_if<crdt::Map>(container);
    if (!m) return std::nullopt;
    return *m;
}

DocResult<std::vector<core::Id>> read_id_list(const crdt::Map& map, std::string_view key) {
    auto list = read_sub_list(map, key);
    if (!list) return std::unexpected(list.error());
    std::vector<core::Id> out;
    const std::size_t n = list->len();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto entry = list->get(i);
        if (!entry) return fail("{}[{}] missing", key, i);
        auto* value = std::get_if<crdt::Value>(&*entry);
        if (!value) return fail("{}[{}] not value", key, i);
        auto* text = std::get_if<std::string>(value);
        if (!text) return fail("{}[{}] not string", key, i);
        out.emplace_back(std::move(*text));
    }
    return out;
}

std::vector<core::KeepRange> read_keep_ranges(const crdt::Map& map) {
    std::vector<core::KeepRange> out;
    auto list = read_sub_list(map, "keep_ranges");
    if (!list) return out;
    std::vector<double> numbers;
    const std::size_t n = list->len();
    numbers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto entry = list->get(i);
        if (!entry) continue;
        const auto* value = std::get_if<crdt::Value>(&*entry);
        if (!value) continue;
        if (const auto* d = std::get_if<double>(value)) numbers.push_back(*d);
    }
    out.reserve(numbers.size() / 2);
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) out.emplace_back(numbers[i], numbers[i + 1]);
    return out;
}

std::vector<std::string> map_keys(const crdt::Map& map) { return map.keys(); }

DocResult<core::TextAlign> parse_text_align(std::string_view text) {
    return parse_enum<core::TextAlign>(text, "unknown text align: ");
}
DocResult<core::VerticalAlign> parse_vertical_align(std::string_view text) {
    return parse_enum<core::VerticalAlign>(text, "unknown vertical align: ");
}

// ---------------------------------------------------------------- dispatch

template <class T>
    requires is_loro_record<T>
DocResult<T> read_from_loro(const crdt::Map& map) {
    using namespace core;
    if constexpr (std::is_same_v<T, Project>) return read_project(map);
    else if constexpr (std::is_same_v<T, Sequence>) return read_sequence(map);
    else if constexpr (std::is_same_v<T, Track>) return read_track(map);
    else if constexpr (std::is_same_v<T, VideoClip>) return read_video_clip(map);
    else if constexpr (std::is_same_v<T, AudioClip>) return read_audio_clip(map);
    else if constexpr (std::is_same_v<T, TextClip>) return read_text_clip(map);
    else if constexpr (std::is_same_v<T, TextMask>) return read_text_mask(map);
    else if constexpr (std::is_same_v<T, ClipGroup>) return read_group(map);
    else if constexpr (std::is_same_v<T, Effect>) return read_effect(map);
    else if constexpr (std::is_same_v<T, Marker>) return read_marker(map);
    else if constexpr (std::is_same_v<T, Keyframe>) return read_keyframe(map);
    else if constexpr (std::is_same_v<T, KeyframeTrack>) return read_keyframe_track(map);
    else if constexpr (std::is_same_v<T, Transition>) return read_transition(map);
    else if constexpr (std::is_same_v<T, Transform>) return read_float_fields<Transform>(map);
    else if constexpr (std::is_same_v<T, ClipFilters>) return read_float_fields<ClipFilters>(map);
    else if constexpr (std::is_same_v<T, MediaItem>) return read_media_item(map);
    else if constexpr (std::is_same_v<T, VideoStreamInfo>) return read_video_stream(map);
    else return read_audio_stream(map);
}

template DocResult<core::Project> read_from_loro<core::Project>(const crdt::Map&);
template DocResult<core::Sequence> read_from_loro<core::Sequence>(const crdt::Map&);
template DocResult<core::Track> read_from_loro<core::Track>(const crdt::Map&);
template DocResult<core::VideoClip> read_from_loro<core::VideoClip>(const crdt::Map&);
template DocResult<core::AudioClip> read_from_loro<core::AudioClip>(const crdt::Map&);
template DocResult<core::TextClip> read_from_loro<core::TextClip>(const crdt::Map&);
template DocResult<core::TextMask> read_from_loro<core::TextMask>(const crdt::Map&);
template DocResult<core::ClipGroup> read_from_loro<core::ClipGroup>(const crdt::Map&);
template DocResult<core::Effect> read_from_loro<core::Effect>(const crdt::Map&);
template DocResult<core::Marker> read_from_loro<core::Marker>(const crdt::Map&);
template DocResult<core::Keyframe> read_from_loro<core::Keyframe>(const crdt::Map&);
template DocResult<core::KeyframeTrack> read_from_loro<core::KeyframeTrack>(const crdt::Map&);
template DocResult<core::Transition> read_from_loro<core::Transition>(const crdt::Map&);
template DocResult<core::Transform> read_from_loro<core::Transform>(const crdt::Map&);
template DocResult<core::ClipFilters> read_from_loro<core::ClipFilters>(const crdt::Map&);
template DocResult<core::MediaItem> read_from_loro<core::MediaItem>(const crdt::Map&);
template DocResult<core::VideoStreamInfo> read_from_loro<core::VideoStreamInfo>(const crdt::Map&);
template DocResult<core::AudioStreamInfo> read_from_loro<core::AudioStreamInfo>(const crdt::Map&);

DocResult<core::Project> project_from_doc(crdt::Document& doc) {
    return read_from_loro<core::Project>(doc.get_map(kRootMap));
}

}  // namespace ve::project::loro_serde
