// The incremental update: every key is read before it is written and only
// what differs is written, so the history records just the edits since the
// last update and an unchanged project issues no operation. Records in lists
// are matched by position, map entries by key.

#include <fmt/format.h>

#include <algorithm>

#include "loro_serde_internal.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project::loro_serde {

using detail::fail;
using detail::widen;

namespace {

// Exact equality in the document's kinds; numbers as doubles, so NaN never
// equals and 0.0 equals -0.0.
bool same_stored(const crdt::Value& stored, const crdt::Value& wanted) {
    if (stored.index() != wanted.index()) return false;
    if (const auto* d = std::get_if<double>(&stored)) return *d == std::get<double>(wanted);
    return stored == wanted;
}

bool holds_same(const crdt::Map& map, std::string_view key, const crdt::Value& wanted) {
    auto entry = map.get(key);
    if (!entry) return false;
    const auto* value = std::get_if<crdt::Value>(&*entry);
    return value && same_stored(*value, wanted);
}

template <class C>
DocResult<C> container_or_create(crdt::Map& map, std::string_view key, std::string_view what,
                                 crdt::Result<C> (crdt::Map::*make)(std::string_view)) {
    if (auto entry = map.get(key)) {
        if (auto* container = std::get_if<crdt::Container>(&*entry))
            if (auto* typed = std::get_if<C>(container)) return *typed;
    }
    auto made = (map.*make)(key);
    if (!made) return fail("{} {}: {}", what, key, made.error().message);
    return std::move(*made);
}

DocResult<void> write_opt_id(crdt::Map& map, std::string_view key, const std::optional<core::Id>& id) {
    if (id) return write_opt_string(map, key, std::string_view(id->value));
    return write_opt_string(map, key, std::nullopt);
}

DocResult<void> write_opt_text(crdt::Map& map, std::string_view key, const std::optional<std::string>& text) {
    if (text) return write_opt_string(map, key, std::string_view(*text));
    return write_opt_string(map, key, std::nullopt);
}

// An optional integer: none deletes the key only when it holds an integer.
DocResult<void> write_opt_i64(crdt::Map& map, std::string_view key, std::optional<std::int64_t> value) {
    if (value) return write_i64_if_changed(map, key, *value);
    if (!read_opt_i64(map, key)) return {};
    if (auto r = map.remove(key); !r) return fail("delete {}: {}", key, r.error().message);
    return {};
}

// The words of one kind of list in the update's messages.
struct ListTexts {
    std::string_view trim;      // "{trim}: {}"
    std::string_view missing;   // "{missing} {}"
    std::string_view element;   // "{element}[{}] not container", "{element}[{}] not map"
    std::string_view new_item;  // "{new_item} {}: {}"
};
constexpr ListTexts kRecordList{"trim list", "missing list item", "list", "new list item"};
constexpr ListTexts kClipList{"trim mlist", "missing mlist item", "mlist", "new mlist item"};

template <class ListT>
DocResult<void> trim_to(ListT& list, std::size_t n, std::string_view what) {
    while (list.len() > n)
        if (auto r = list.remove(list.len() - 1, 1); !r) return fail("{}: {}", what, r.error().message);
    return {};
}

// The map at element i, or a new one appended when the list is that short.
template <class ListT>
DocResult<crdt::Map> element_map(ListT& list, std::size_t i, const ListTexts& texts) {
    if (i < list.len()) {
        auto entry = list.get(i);
        if (!entry) return fail("{} {}", texts.missing, i);
        const auto* container = std::get_if<crdt::Container>(&*entry);
        if (!container) return fail("{}[{}] not container", texts.element, i);
        const auto* map = std::get_if<crdt::Map>(container);
        if (!map) return fail("{}[{}] not map", texts.element, i);
        return *map;
    }
    auto made = list.insert_map(i);
    if (!made) return fail("{} {}: {}", texts.new_item, i, made.error().message);
    return std::move(*made);
}

// Brings `list` to one map per record, record i written into element i by
// `write` before record i + 1 is looked at. With `applied`, the records the
// list was last brought to (nothing changed since), a record equal to the
// applied one at its position would write nothing and is passed over unread.
template <class ListT, class Record, class Write>
DocResult<void> sync_list(ListT& list, const std::vector<Record>& records, const ListTexts& texts, Write&& write,
                          const std::vector<Record>* applied = nullptr) {
    VE_LORO_TRY(trim_to(list, records.size(), texts.trim));
    const std::size_t len = applied ? list.len() : 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record* before = applied && i < applied->size() && i < len ? &(*applied)[i] : nullptr;
        if (before && *before == records[i]) continue;
        auto map = element_map(list, i, texts);
        if (!map) return std::unexpected(map.error());
        VE_LORO_TRY(write(*map, records[i], before));
    }
    return {};
}

DocResult<void> apply_record(crdt::Map& map, const core::MediaItem& v);
DocResult<void> apply_record(crdt::Map& map, const core::VideoStreamInfo& v);
DocResult<void> apply_record(crdt::Map& map, const core::AudioStreamInfo& v);
DocResult<void> apply_record(crdt::Map& map, const core::Sequence& v, const core::Sequence* applied);
DocResult<void> apply_record(crdt::Map& map, const core::Track& v);
DocResult<void> apply_record(crdt::Map& map, const core::VideoClip& v);
DocResult<void> apply_record(crdt::Map& map, const core::AudioClip& v);
DocResult<void> apply_record(crdt::Map& map, const core::TextClip& v);
DocResult<void> apply_record(crdt::Map& map, const core::Marker& v);
DocResult<void> apply_record(crdt::Map& map, const core::ClipGroup& v);
DocResult<void> apply_record(crdt::Map& map, const core::KeyframeTrack& v);
DocResult<void> apply_record(crdt::Map& map, const core::Keyframe& v);
DocResult<void> apply_record(crdt::Map& map, const core::Effect& v);

// Only a sequence makes use of its applied state: it is where a one-clip edit
// sits among thousands of unchanged clips.
constexpr auto kApply = [](crdt::Map& map, const auto& record, const auto* applied) {
    using R = std::remove_cvref_t<decltype(record)>;
    if constexpr (std::is_same_v<R, core::Sequence>)
        return apply_record(map, record, applied);
    else
        return apply_record(map, record);
};

// A record list under `key`: taken (or made) as a plain list and synced.
template <class Record>
DocResult<void> sync_record_list(crdt::Map& map, std::string_view key, const std::vector<Record>& records,
                                 const std::vector<Record>* applied = nullptr) {
    auto list = sub_list_or_create(map, key);
    if (!list) return std::unexpected(list.error());
    return sync_list(*list, records, kRecordList, kApply, applied);
}

template <class Record>
DocResult<void> sync_clip_list(crdt::Map& map, std::string_view key, const std::vector<Record>& records,
                               const std::vector<Record>* applied = nullptr) {
    auto list = sub_movable_list_or_create(map, key);
    if (!list) return std::unexpected(list.error());
    return sync_list(*list, records, kClipList, kApply, applied);
}

// Every float field of a record of floats, under its field name.
template <class Record>
DocResult<void> apply_float_fields(crdt::Map& map, const Record& record) {
    DocResult<void> out;
    core::any_field(record, [&](const auto& f, const float& v) {
        out = write_f64_if_changed(map, f.name, widen(v));
        return !out;
    });
    return out;
}

// Polygon coordinates are floats, keep ranges doubles; both are stored as doubles.
inline double widen_pair(float v) noexcept { return widen(v); }
inline double widen_pair(double v) noexcept { return v; }

// Element i set to a number, with the three texts of the list's kind.
struct NumberTexts {
    std::string_view del;
    std::string_view ins;
    std::string_view append;
};

// `len` is the list's length, kept up to date here: long number lists are
// walked element by element, and asking the list each time costs a lookup.
DocResult<void> write_number(crdt::List& list, std::size_t i, double value, const NumberTexts& texts,
                             std::size_t& len) {
    if (i < len) {
        if (auto entry = list.get(i)) {
            if (const auto* stored = std::get_if<crdt::Value>(&*entry)) {
                if (const auto* d = std::get_if<double>(stored)) {
                    if (*d == value) return {};
                    if (auto r = list.remove(i, 1); !r) return fail("{}: {}", texts.del, r.error().message);
                    if (auto r = list.insert(i, value); !r) return fail("{}: {}", texts.ins, r.error().message);
                    return {};
                }
            }
        }
    }
    if (auto r = list.insert(std::min(i, len), value); !r) return fail("{}: {}", texts.append, r.error().message);
    ++len;
    return {};
}

constexpr NumberTexts kNumberList{"list del", "list ins", "list ins"};

// Elements 2k and 2k + 1 set to each pair, after trimming to twice the pairs.
template <class Pairs>
DocResult<void> sync_pairs(crdt::List& list, const Pairs& pairs, std::string_view trim_text) {
    VE_LORO_TRY(trim_to(list, 2 * pairs.size(), trim_text));
    std::size_t len = list.len();
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        VE_LORO_TRY(write_number(list, 2 * k, widen_pair(pairs[k].first), kNumberList, len));
        VE_LORO_TRY(write_number(list, 2 * k + 1, widen_pair(pairs[k].second), kNumberList, len));
    }
    return {};
}

DocResult<void> sync_polygons(crdt::Map& map, const core::PolygonList& polygons) {
    auto list = sub_list_or_create(map, "polygons");
    if (!list) return std::unexpected(list.error());
    VE_LORO_TRY(trim_to(*list, polygons.size(), "trim polys"));
    for (std::size_t j = 0; j < polygons.size(); ++j) {
        std::optional<crdt::List> poly;
        if (j < list->len()) {
            auto entry = list->get(j);
            if (!entry) return fail("missing poly {}", j);
            const auto* container = std::get_if<crdt::Container>(&*entry);
            if (!container) return fail("poly not container");
            const auto* l = std::get_if<crdt::List>(container);
            if (!l) return fail("poly not list");
            poly = *l;
        } else {
            auto made = list->insert_list(j);
            if (!made) return fail("new poly {}: {}", j, made.error().message);
            poly = std::move(*made);
        }
        VE_LORO_TRY(sync_pairs(*poly, polygons[j], "trim poly pts"));
    }
    return {};
}

DocResult<void> sync_text(crdt::Map& map, std::string_view key, std::string_view text) {
    std::optional<crdt::Text> container;
    if (auto entry = map.get(key)) {
        const auto* c = std::get_if<crdt::Container>(&*entry);
        if (!c) return fail("text not container");
        const auto* t = std::get_if<crdt::Text>(c);
        if (!t) return fail("text not text-container");
        container = *t;
    } else {
        auto made = map.insert_text(key);
        if (!made) return fail("create text: {}", made.error().message);
        container = std::move(*made);
    }
    if (container->to_string() == text) return {};
    if (const std::size_t old = container->len(); old > 0)
        if (auto r = container->remove(0, old); !r) return fail("clear text: {}", r.error().message);
    if (auto r = container->insert(0, text); !r) return fail("write text: {}", r.error().message);
    return {};
}

DocResult<void> sync_waveform(crdt::Map& map, const std::vector<float>& peaks) {
    auto list = sub_list_or_create(map, "waveform");
    if (!list) return std::unexpected(list.error());
    VE_LORO_TRY(trim_to(*list, peaks.size(), "trim waveform"));
    constexpr NumberTexts texts{"waveform replace del", "waveform replace ins", "waveform append"};
    std::size_t len = list->len();
    for (std::size_t k = 0; k < peaks.size(); ++k) VE_LORO_TRY(write_number(*list, k, widen(peaks[k]), texts, len));
    return {};
}

// Keep ranges like the full writer: the key left out when there are none.
DocResult<void> sync_keep_ranges(crdt::Map& map, const std::vector<core::KeepRange>& ranges) {
    if (ranges.empty()) {
        if (!map.contains("keep_ranges")) return {};
        if (auto r = map.remove("keep_ranges"); !r) return fail("delete {}: {}", "keep_ranges", r.error().message);
        return {};
    }
    auto list = sub_list_or_create(map, "keep_ranges");
    if (!list) return std::unexpected(list.error());
    return sync_pairs(*list, ranges, "trim list");
}

DocResult<void> apply_transition(crdt::Map& map, const core::Transition& v) {
    VE_LORO_TRY(write_string_if_changed(map, "transition_type", detail::doc_name(v.transition_type)));
    VE_LORO_TRY(write_f64_if_changed(map, "duration", v.duration));
    VE_LORO_TRY(write_string_if_changed(map, "direction", detail::doc_name(v.direction)));
    return write_string_if_changed(map, "easing", detail::doc_name(v.easing));
}

DocResult<void> apply_opt_transition(crdt::Map& map, std::string_view key, const std::optional<core::Transition>& v) {
    auto m = write_opt_sub_map(map, key, v.has_value());
    if (!m) return std::unexpected(m.error());
    if (*m) return apply_transition(**m, *v);
    return {};
}

DocResult<void> apply_video_mask(crdt::Map& map, const core::VideoMask& v) {
    VE_LORO_TRY(write_string_if_changed(map, "object_class", v.object_class));
    VE_LORO_TRY(write_string_if_changed(map, "selection", v.selection));
    auto list = sub_list_or_create(map, "keyframes");
    if (!list) return std::unexpected(list.error());
    return sync_list(*list, v.keyframes, kRecordList, [](crdt::Map& m, const core::MaskKeyframe& kf, const auto*) -> DocResult<void> {
        VE_LORO_TRY(write_f64_if_changed(m, "time", kf.first));
        return sync_polygons(m, kf.second);
    });
}

DocResult<void> apply_text_mask(crdt::Map& map, const core::TextMask& v) {
    VE_LORO_TRY(write_bool_if_changed(map, "inverted", v.inverted));
    VE_LORO_TRY(write_f64_if_changed(map, "feather", widen(v.feather)));
    VE_LORO_TRY(write_string_if_changed(map, "object_class", v.object_class));
    VE_LORO_TRY(write_bool_if_changed(map, "auto_track", v.auto_track));
    return sync_polygons(map, v.polygons);
}

DocResult<void> apply_params(crdt::Map& map, const std::map<std::string, core::EffectParamValue>& params) {
    auto m = sub_map_or_create(map, "params");
    if (!m) return std::unexpected(m.error());
    for (const auto& key : map_keys(*m)) {
        if (params.contains(key)) continue;
        if (auto r = m->remove(key); !r) return fail("delete param {}: {}", key, r.error().message);
    }
    for (const auto& [name, param] : params) {
        crdt::Value value = std::visit([](const auto& x) { return crdt::Value(x); }, param);
        if (holds_same(*m, name, value)) continue;
        if (auto r = m->insert(name, std::move(value)); !r) return fail("param {}: {}", name, r.error().message);
    }
    return {};
}

DocResult<void> apply_record(crdt::Map& map, const core::MediaItem& v) {
    VE_LORO_TRY(write_string_if_changed(map, "id", v.id.value));
    VE_LORO_TRY(write_string_if_changed(map, "path", detail::path_text(v.path)));
    VE_LORO_TRY(write_string_if_changed(map, "name", v.name));
    VE_LORO_TRY(write_f64_if_changed(map, "duration", v.duration));
    VE_LORO_TRY(write_opt_text(map, "content_description", v.content_description));
    VE_LORO_TRY(write_opt_text(map, "cached_content_hash", v.cached_content_hash));
    std::optional<std::int64_t> size;
    if (v.cached_file_size) size = detail::as_i64(*v.cached_file_size);
    VE_LORO_TRY(write_opt_i64(map, "cached_file_size", size));
    std::optional<std::string> mtime;
    if (v.cached_file_mtime_ns) mtime = i128_to_string(*v.cached_file_mtime_ns);
    VE_LORO_TRY(write_opt_text(map, "cached_file_mtime_ns", mtime));
    VE_LORO_TRY(sync_record_list(map, "video_streams", v.video_streams));
    return sync_record_list(map, "audio_streams", v.audio_streams);
}

DocResult<void> apply_record(crdt::Map& map, const core::VideoStreamInfo& v) {
    VE_LORO_TRY(write_i64_if_changed(map, "index", detail::as_i64(v.index)));
    VE_LORO_TRY(write_i64_if_changed(map, "width", v.width));
    VE_LORO_TRY(write_i64_if_changed(map, "height", v.height));
    VE_LORO_TRY(write_f64_if_changed(map, "frame_rate", v.frame_rate));
    return write_string_if_changed(map, "codec", v.codec);
}

DocResult<void> apply_record(crdt::Map& map, const core::AudioStreamInfo& v) {
    VE_LORO_TRY(write_i64_if_changed(map, "index", detail::as_i64(v.index)));
    VE_LORO_TRY(write_i64_if_changed(map, "channels", v.channels));
    VE_LORO_TRY(write_i64_if_changed(map, "sample_rate", v.sample_rate));
    return write_string_if_changed(map, "codec", v.codec);
}

DocResult<void> apply_record(crdt::Map& map, const core::Sequence& v, const core::Sequence* applied) {
    VE_LORO_TRY(write_string_if_changed(map, "id", v.id.value));
    VE_LORO_TRY(write_string_if_changed(map, "name", v.name));
    VE_LORO_TRY(write_f64_if_changed(map, "frame_rate", v.frame_rate));
    VE_LORO_TRY(write_i64_if_changed(map, "resolution_w", v.resolution.first));
    VE_LORO_TRY(write_i64_if_changed(map, "resolution_h", v.resolution.second));
    auto was = [&](auto member) { return applied ? &(applied->*member) : nullptr; };
    VE_LORO_TRY(sync_record_list(map, "video_tracks", v.video_tracks, was(&core::Sequence::video_tracks)));
    VE_LORO_TRY(sync_record_list(map, "audio_tracks", v.audio_tracks, was(&core::Sequence::audio_tracks)));
    VE_LORO_TRY(sync_clip_list(map, "video_clips", v.video_clips, was(&core::Sequence::video_clips)));
    VE_LORO_TRY(sync_clip_list(map, "audio_clips", v.audio_clips, was(&core::Sequence::audio_clips)));
    VE_LORO_TRY(sync_clip_list(map, "text_clips", v.text_clips, was(&core::Sequence::text_clips)));
    VE_LORO_TRY(sync_record_list(map, "markers", v.markers, was(&core::Sequence::markers)));
    return sync_record_list(map, "groups", v.groups, was(&core::Sequence::groups));
}

DocResult<void> apply_record(crdt::Map& map, const core::Track& v) {
    VE_LORO_TRY(write_string_if_changed(map, "id", v.id.value));
    VE_LORO_TRY(write_string_if_changed(map, "kind", detail::doc_name(v.kind)));
    VE_LORO_TRY(write_string_if_changed(map, "name", v.name));
    VE_LORO_TRY(write_bool_if_changed(map, "is_muted", v.is_muted));
    VE_LORO_TRY(write_bool_if_changed(map, "is_locked", v.is_locked));
    return write_f64_if_changed(map, "height", widen(v.height));
}

DocResult<void> apply_record(crdt::Map& map, const core::VideoClip& v) {
    VE_LORO_TRY(write_string_if_changed(map, "id", v.id.value));
    VE_LORO_TRY(write_string_if_changed(map, "media_id", v.media_id.value));
    VE_LORO_TRY(write_i64_if_changed(map, "track_index", detail::as_i64(v.track_index)));
    VE_LORO_TRY(write_f64_if_changed(map, "timeline_start", v.timeline_start));
    VE_LORO_TRY(write_f64_if_changed(map, "timeline_duration", v.timeline_duration));
    VE_LORO_TRY(write_f64_if_changed(map, "source_in", v.source_in));
    VE_LORO_TRY(write_f64_if_changed(map, "source_out", v.source_out));
    VE_LORO_TRY(write_f64_if_changed(map, "speed", v.speed));
    VE_LORO_TRY(write_f64_if_changed(map, "source_duration", v.source_duration));
    VE_LORO_TRY(write_opt_id(map, "linked_audio_id", v.linked_audio_id));
    VE_LORO_TRY(write_opt_id(map, "group_id", v.group_id));
    {
        auto m = sub_map_or_create(map, "transform");
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(apply_float_fields(*m, v.transform));
    }
    VE_LORO_TRY(apply_opt_transition(map, "transition_in", v.transition_in));
    VE_LORO_TRY(apply_opt_transition(map, "transition_out", v.transition_out));
    VE_LORO_TRY(sync_record_list(map, "keyframes", v.keyframes));
    VE_LORO_TRY(sync_record_list(map, "effects", v.effects));
    // Colour filters, clean-up edits and the mask: the full writer stores them
    // and the reader reads them, so a mirror commit or a merge must carry them too.
    {
        auto m = sub_map_or_create(map, "filters");
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(apply_float_fields(*m, v.filters));
    }
    VE_LORO_TRY(sync_keep_ranges(map, v.keep_ranges));
    auto mask = write_opt_sub_map(map, "mask", v.mask.has_value());
    if (!mask) return std::unexpected(mask.error());
    if (*mask) return apply_video_mask(**mask, *v.mask);
    return {};
}

DocResult<void> apply_record(crdt::Map& map, const core::AudioClip& v) {
    VE_LORO_TRY(write_string_if_changed(map, "id", v.id.value));
    VE_LORO_TRY(write_string_if_changed(map, "media_id", v.media_id.value));
    VE_LORO_TRY(write_i64_if_changed(map, "track_index", detail::as_i64(v.track_index)));
    VE_LORO_TRY(write_f64_if_changed(map, "timeline_start", v.timeline_start));
    VE_LORO_TRY(write_f64_if_changed(map, "timeline_duration", v.timeline_duration));
    VE_LORO_TRY(write_f64_if_changed(map, "source_in", v.source_in));
    VE_LORO_TRY(write_f64_if_changed(map, "source_out", v.source_out));
    VE_LORO_TRY(write_f64_if_changed(map, "volume", widen(v.volume)));
    VE_LORO_TRY(write_f64_if_changed(map, "pan", widen(v.pan)));
    VE_LORO_TRY(write_bool_if_changed(map, "is_muted", v.is_muted));
    VE_LORO_TRY(write_opt_id(map, "linked_video_id", v.linked_video_id));
    VE_LORO_TRY(write_f64_if_changed(map, "source_duration", v.source_duration));
    VE_LORO_TRY(write_f64_if_changed(map, "fade_in", v.fade_in));
    VE_LORO_TRY(write_f64_if_changed(map, "fade_out", v.fade_out));
    VE_LORO_TRY(write_opt_id(map, "group_id", v.group_id));
    VE_LORO_TRY(sync_waveform(map, v.waveform));
    VE_LORO_TRY(sync_record_list(map, "keyframes", v.keyframes));
    VE_LORO_TRY(sync_record_list(map, "effects", v.effects));
    return sync_keep_ranges(map, v.keep_ranges);
}

DocResult<void> apply_record(crdt::Map& map, const core::TextClip& v) {
    VE_LORO_TRY(write_string_if_changed(map, "id", v.id.value));
    VE_LORO_TRY(write_i64_if_changed(map, "track_index", detail::as_i64(v.track_index)));
    VE_LORO_TRY(write_f64_if_changed(map, "timeline_start", v.timeline_start));
    VE_LORO_TRY(write_f64_if_changed(map, "timeline_duration", v.timeline_duration));
    VE_LORO_TRY(sync_text(map, "text", v.text));
    VE_LORO_TRY(write_string_if_changed(map, "font", v.font));
    VE_LORO_TRY(write_f64_if_changed(map, "font_size", widen(v.font_size)));
    VE_LORO_TRY(write_string_if_changed(map, "color", v.color));
    VE_LORO_TRY(write_opt_text(map, "background_color", v.background_color));
    VE_LORO_TRY(write_string_if_changed(map, "align", detail::doc_name(v.align)));
    VE_LORO_TRY(write_string_if_changed(map, "vertical_align", detail::doc_name(v.vertical_align)));
    VE_LORO_TRY(write_f64_if_changed(map, "position_x", widen(v.position_x)));
    VE_LORO_TRY(write_f64_if_changed(map, "position_y", widen(v.position_y)));
    VE_LORO_TRY(write_f64_if_changed(map, "opacity", widen(v.opacity)));
    VE_LORO_TRY(write_bool_if_changed(map, "bold", v.bold));
    VE_LORO_TRY(write_bool_if_changed(map, "italic", v.italic));
    VE_LORO_TRY(write_opt_text(map, "stroke_color", v.stroke_color));
    VE_LORO_TRY(write_f64_if_changed(map, "stroke_width", widen(v.stroke_width)));
    VE_LORO_TRY(write_bool_if_changed(map, "shadow", v.shadow));
    auto mask = write_opt_sub_map(map, "mask", v.mask.has_value());
    if (!mask) return std::unexpected(mask.error());
    if (*mask) return apply_text_mask(**mask, *v.mask);
    return {};
}

DocResult<void> apply_record(crdt::Map& map, const core::Marker& v) {
    VE_LORO_TRY(write_string_if_changed(map, "id", v.id.value));
    VE_LORO_TRY(write_f64_if_changed(map, "time", v.time));
    VE_LORO_TRY(write_string_if_changed(map, "name", v.name));
    VE_LORO_TRY(write_string_if_changed(map, "color", detail::doc_name(v.color)));
    return write_opt_text(map, "comment", v.comment);
}

DocResult<void> apply_record(crdt::Map& map, const core::ClipGroup& v) {
    VE_LORO_TRY(write_string_if_changed(map, "id", v.id.value));
    VE_LORO_TRY(write_string_if_changed(map, "name", v.name));
    VE_LORO_TRY(sync_id_list(map, "video_clip_ids", v.video_clip_ids));
    VE_LORO_TRY(sync_id_list(map, "audio_clip_ids", v.audio_clip_ids));
    return sync_id_list(map, "text_clip_ids", v.text_clip_ids);
}

DocResult<void> apply_record(crdt::Map& map, const core::KeyframeTrack& v) {
    VE_LORO_TRY(write_string_if_changed(map, "property", detail::doc_name(v.property)));
    return sync_record_list(map, "keyframes", v.keyframes);
}

DocResult<void> apply_record(crdt::Map& map, const core::Keyframe& v) {
    VE_LORO_TRY(write_f64_if_changed(map, "time", v.time));
    VE_LORO_TRY(write_f64_if_changed(map, "value", v.value));
    return write_string_if_changed(map, "interpolation", detail::doc_name(v.interpolation));
}

DocResult<void> apply_record(crdt::Map& map, const core::Effect& v) {
    VE_LORO_TRY(write_string_if_changed(map, "id", v.id.value));
    VE_LORO_TRY(write_bool_if_changed(map, "enabled", v.enabled));
    {
        auto m = sub_map_or_create(map, "effect_type");
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(write_string_if_changed(*m, "kind", core::json_name(v.effect_type)));
        std::optional<std::string_view> filter;
        if (const auto* custom = std::get_if<core::effect::Custom>(&v.effect_type)) filter = custom->name;
        VE_LORO_TRY(write_opt_string(*m, "filter", filter));
    }
    return apply_params(map, v.params);
}

}  // namespace

// ---------------------------------------------------------------- primitives

DocResult<void> write_string_if_changed(crdt::Map& map, std::string_view key, std::string_view value) {
    if (auto entry = map.get(key)) {
        if (const auto* stored = std::get_if<crdt::Value>(&*entry))
            if (const auto* text = std::get_if<std::string>(stored); text && *text == value) return {};
    }
    return insert_string(map, key, value);
}

DocResult<void> write_i64_if_changed(crdt::Map& map, std::string_view key, std::int64_t value) {
    if (holds_same(map, key, crdt::Value(value))) return {};
    return insert_i64(map, key, value);
}

DocResult<void> write_f64_if_changed(crdt::Map& map, std::string_view key, double value) {
    if (holds_same(map, key, crdt::Value(value))) return {};
    return insert_f64(map, key, value);
}

DocResult<void> write_bool_if_changed(crdt::Map& map, std::string_view key, bool value) {
    if (holds_same(map, key, crdt::Value(value))) return {};
    return insert_bool(map, key, value);
}

DocResult<void> write_opt_string(crdt::Map& map, std::string_view key, const std::optional<std::string_view>& value) {
    if (value) return write_string_if_changed(map, key, *value);
    if (!read_opt_string(map, key)) return {};
    if (auto r = map.remove(key); !r) return fail("delete {}: {}", key, r.error().message);
    return {};
}

DocResult<std::optional<crdt::Map>> write_opt_sub_map(crdt::Map& map, std::string_view key, bool present) {
    if (present) {
        auto m = sub_map_or_create(map, key);
        if (!m) return std::unexpected(m.error());
        return std::optional<crdt::Map>(std::move(*m));
    }
    if (map.contains(key))
        if (auto r = map.remove(key); !r) return fail("delete sub-map {}: {}", key, r.error().message);
    return std::optional<crdt::Map>();
}

DocResult<crdt::Map> sub_map_or_create(crdt::Map& map, std::string_view key) {
    return container_or_create<crdt::Map>(map, key, "insert sub-map", &crdt::Map::insert_map);
}

DocResult<crdt::List> sub_list_or_create(crdt::Map& map, std::string_view key) {
    return container_or_create<crdt::List>(map, key, "insert sub-list", &crdt::Map::insert_list);
}

DocResult<crdt::MovableList> sub_movable_list_or_create(crdt::Map& map, std::string_view key) {
    return container_or_create<crdt::MovableList>(map, key, "insert sub-movable-list", &crdt::Map::insert_movable_list);
}

DocResult<void> sync_id_list(crdt::Map& map, std::string_view key, std::span<const core::Id> ids) {
    auto list = sub_list_or_create(map, key);
    if (!list) return std::unexpected(list.error());
    VE_LORO_TRY(trim_to(*list, ids.size(), "trim id list"));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& text = ids[i].value;
        const std::string* stored = nullptr;
        std::optional<crdt::Entry> entry;
        if (i < list->len()) entry = list->get(i);
        if (entry)
            if (const auto* v = std::get_if<crdt::Value>(&*entry)) stored = std::get_if<std::string>(v);
        if (stored && *stored == text) continue;
        if (stored) {
            if (auto r = list->remove(i, 1); !r) return fail("id list del: {}", r.error().message);
            if (auto r = list->insert(i, text); !r) return fail("id list ins: {}", r.error().message);
            continue;
        }
        if (auto r = list->insert(std::min(i, list->len()), text); !r)
            return fail("id list append: {}", r.error().message);
    }
    return {};
}

DocResult<void> write_list_f64(crdt::List& list, std::size_t index, double value) {
    std::size_t len = list.len();
    return write_number(list, index, value, kNumberList, len);
}

// ---------------------------------------------------------------- the update

DocResult<void> apply_project_to_doc(crdt::Document& doc, const core::Project& project) {
    return apply_project_to_doc(doc, project, nullptr);
}

DocResult<void> apply_project_to_doc(crdt::Document& doc, const core::Project& project, const core::Project* applied) {
    crdt::Map root = doc.get_map(kRootMap);
    VE_LORO_TRY(write_string_if_changed(root, "id", project.id.value));
    VE_LORO_TRY(write_string_if_changed(root, "name", project.name));
    VE_LORO_TRY(write_i64_if_changed(root, "active_sequence_index", detail::as_i64(project.active_sequence_index)));

    auto pool = sub_map_or_create(root, "media_pool");
    if (!pool) return std::unexpected(pool.error());
    for (const auto& key : map_keys(*pool)) {
        if (project.media_pool.contains(key)) continue;
        if (auto r = pool->remove(key); !r) return fail("delete media {}: {}", key, r.error().message);
    }
    for (const auto& [key, item] : project.media_pool) {
        if (applied) {
            const auto before = applied->media_pool.find(key);
            if (before != applied->media_pool.end() && before->second == item) continue;
        }
        auto m = sub_map_or_create(*pool, key);
        if (!m) return std::unexpected(m.error());
        VE_LORO_TRY(apply_record(*m, item));
    }

    return sync_record_list(root, "sequences", project.sequences, applied ? &applied->sequences : nullptr);
}

}  // namespace ve::project::loro_serde
