#include "ve/crdt/document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "state.hpp"
#include "utf8.hpp"
#include "ve/platform/entropy.hpp"

namespace ve::crdt {

using detail::DocCore;
using detail::kNil;
using detail::make_error;
using detail::Op;
using detail::OpValue;

std::string_view to_string(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::map: return "map";
    case ContainerKind::list: return "list";
    case ContainerKind::movable_list: return "movable list";
    case ContainerKind::text: return "text";
  }
  return "unknown";
}

bool same_value(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (const double* x = std::get_if<double>(&a)) {
    const double y = std::get<double>(b);
    return std::memcmp(x, &y, sizeof y) == 0;
  }
  return a == b;
}

std::string to_debug_string(const Value& value) {
  struct V {
    std::string operator()(Null) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(std::int64_t i) const { return fmt::format("{}i", i); }
    std::string operator()(const std::string& s) const { return fmt::format("\"{}\"", s); }
    std::string operator()(const Bytes& b) const { return fmt::format("bytes[{}]", b.size()); }
  };
  return std::visit(V{}, value);
}

std::string ContainerId::to_string() const {
  if (is_root) return fmt::format("root {} {}", crdt::to_string(kind), name);
  return fmt::format("{} {:016x}@{}", crdt::to_string(kind), op.peer, op.counter);
}

namespace detail {

Container DocCore::handle(const std::shared_ptr<DocCore>& self, std::uint32_t index) {
  switch (state.containers[index].kind) {
    case ContainerKind::map: return map_handle(self, index);
    case ContainerKind::list: return list_handle(self, index);
    case ContainerKind::movable_list: return movable_handle(self, index);
    case ContainerKind::text: return text_handle(self, index);
  }
  return map_handle(self, index);
}

namespace {

void merge_span(std::vector<IdSpan>& spans, IdSpan s) {
  if (!spans.empty()) {
    IdSpan& last = spans.back();
    if (last.peer == s.peer && last.counter + last.len == s.counter) {
      last.len += s.len;
      return;
    }
    if (last.peer == s.peer && s.counter + s.len == last.counter) {
      last.counter = s.counter;
      last.len += s.len;
      return;
    }
  }
  spans.push_back(s);
}

// Folds a new local operation into the previous one where replaying the folded form gives
// the same result and the same ids: typing runs, appends, consecutive deletions.
bool fold_into(Op& back, Op& op, Counter op_counter, PeerId peer) {
  if (back.container != op.container) return false;
  const OpId last{peer, op_counter - 1};
  if (auto* b = std::get_if<InsertOp>(&back.body)) {
    auto* o = std::get_if<InsertOp>(&op.body);
    if (!o || o->origin != last) return false;
    for (auto& v : o->values) b->values.push_back(std::move(v));
    return true;
  }
  if (auto* b = std::get_if<TextInsertOp>(&back.body)) {
    auto* o = std::get_if<TextInsertOp>(&op.body);
    if (!o || o->origin != last) return false;
    b->text += o->text;
    b->chars += o->chars;
    return true;
  }
  if (auto* b = std::get_if<DeleteOp>(&back.body)) {
    auto* o = std::get_if<DeleteOp>(&op.body);
    if (!o) return false;
    for (const auto& s : o->spans) merge_span(b->spans, s);
    b->total += o->total;
    return true;
  }
  return false;
}

}  // namespace

void advance_frontier(std::unordered_map<PeerId, Counter>& frontier, const Change& c) {
  for (const OpId& d : c.deps) {
    auto it = frontier.find(d.peer);
    if (it != frontier.end() && it->second <= d.counter) frontier.erase(it);
  }
  frontier[c.peer] = c.end() - 1;
}

std::vector<OpId> DocState::frontier_ids() const {
  std::vector<OpId> ids;
  ids.reserve(frontier.size());
  for (const auto& [peer, counter] : frontier) ids.push_back(OpId{peer, counter});
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<OpId> DocCore::local(Op op) {
  const Counter len = op.len();
  if (len == 0) return std::unexpected(make_error(ErrorKind::invalid_argument, "empty operation"));
  const bool fresh = !pending;
  if (fresh) {
    Change c;
    c.peer = state.peer;
    c.start = state.vv.get(state.peer);
    c.lamport = state.next_lamport;
    c.deps = state.frontier_ids();
    pending = std::move(c);
  }
  const std::uint64_t counter = std::uint64_t{pending->start} + pending->len;
  const std::uint64_t lamport = std::uint64_t{pending->lamport} + pending->len;
  constexpr std::uint64_t kMax = std::numeric_limits<Counter>::max();
  if (counter + len > kMax || lamport + len > kMax) {
    if (fresh) pending.reset();
    return std::unexpected(make_error(ErrorKind::limit_exceeded, "operation counter space exhausted"));
  }
  const OpId id{state.peer, static_cast<Counter>(counter)};
  Budget unlimited;
  if (auto r = apply_op(state, op, id, static_cast<Lamport>(lamport), unlimited); !r) {
    if (fresh) pending.reset();
    return std::unexpected(r.error());
  }
  if (pending->ops.empty() || !fold_into(pending->ops.back(), op, id.counter, state.peer)) {
    pending->ops.push_back(std::move(op));
  }
  pending->len += len;
  state.next_lamport = std::max<Lamport>(state.next_lamport, static_cast<Lamport>(lamport + len));
  return id;
}

void DocCore::commit() {
  if (!pending) return;
  load_history();
  Change c = std::move(*pending);
  pending.reset();
  state.vv.set(c.peer, c.end());
  advance_frontier(state.frontier, c);
  history.append(std::move(c));
}

namespace {

OpId node_id(const ContainerState& c, std::uint32_t node) {
  const Stamp& s = c.sq().seq.stamp(node);
  return OpId{s.peer, s.counter};
}

// Ids of `count` visible elements from `index` on; for a movable list the element ids.
std::vector<IdSpan> visible_spans(const ContainerState& c, std::size_t index, std::size_t count) {
  std::vector<IdSpan> spans;
  std::uint32_t n = c.sq().seq.select_visible(static_cast<std::uint32_t>(index));
  for (std::size_t taken = 0; taken < count && n != kNil; n = c.sq().seq.next(n)) {
    if (!c.sq().seq.visible(n)) continue;
    const std::uint32_t home = c.kind == ContainerKind::movable_list ? c.sq().elems[c.sq().slot_elem[n]].home : n;
    const OpId id = node_id(c, home);
    merge_span(spans, IdSpan{id.peer, id.counter, 1});
    ++taken;
  }
  return spans;
}

Error out_of_bounds(std::size_t index, std::size_t len) {
  return make_error(ErrorKind::out_of_bounds, fmt::format("index {} out of range (length {})", index, len));
}

}  // namespace

}  // namespace detail

using detail::ContainerState;
using detail::DeleteOp;
using detail::InsertOp;
using detail::MapSetOp;
using detail::MoveOp;
using detail::SetOp;
using detail::StoredValue;
using detail::TextInsertOp;

namespace {

const ContainerState& cstate(const std::shared_ptr<DocCore>& core, std::uint32_t index) {
  return core->state.containers[index];
}

Entry entry_of(const std::shared_ptr<DocCore>& core, const StoredValue& v) {
  if (v.child != kNil) return Entry{core->handle(core, v.child)};
  return Entry{v.value};
}

OpValue scalar(Value v) { return OpValue{OpValue::Tag::value, std::move(v), ContainerKind::map}; }
OpValue new_container(ContainerKind kind) { return OpValue{OpValue::Tag::container, Value{}, kind}; }

template <class H>
H child_handle(const std::shared_ptr<DocCore>& core, OpId id) {
  const std::uint32_t index = core->state.by_op.find(id);
  return std::get<H>(core->handle(core, index));
}

std::optional<OpId> origin_at(const ContainerState& c, std::size_t index) {
  if (index == 0) return std::nullopt;
  return detail::node_id(c, c.sq().seq.select_visible(static_cast<std::uint32_t>(index - 1)));
}

Result<OpId> seq_insert(const std::shared_ptr<DocCore>& core, std::uint32_t ci, std::size_t index,
                        std::vector<OpValue> values) {
  const ContainerState& c = cstate(core, ci);
  const std::size_t len = c.sq().seq.visible_count();
  if (index > len) return std::unexpected(detail::out_of_bounds(index, len));
  if (values.size() > std::numeric_limits<Counter>::max()) {
    return std::unexpected(make_error(ErrorKind::limit_exceeded, "too many values in one insert"));
  }
  return core->local(Op{ci, InsertOp{origin_at(c, index), std::move(values)}});
}

Result<void> seq_remove(const std::shared_ptr<DocCore>& core, std::uint32_t ci, std::size_t index, std::size_t count) {
  const ContainerState& c = cstate(core, ci);
  const std::size_t len = c.sq().seq.visible_count();
  if (index > len) return std::unexpected(detail::out_of_bounds(index, len));
  if (count > len - index) return std::unexpected(detail::out_of_bounds(index + count, len));
  if (count == 0) return {};
  DeleteOp op;
  op.spans = detail::visible_spans(c, index, count);
  op.total = static_cast<Counter>(count);
  auto r = core->local(Op{ci, std::move(op)});
  if (!r) return std::unexpected(r.error());
  return {};
}

std::optional<Entry> seq_get(const std::shared_ptr<DocCore>& core, std::uint32_t ci, std::size_t index) {
  const ContainerState& c = cstate(core, ci);
  if (index >= c.sq().seq.visible_count()) return std::nullopt;
  const std::uint32_t node = c.sq().seq.select_visible(static_cast<std::uint32_t>(index));
  if (c.kind == ContainerKind::movable_list) return entry_of(core, c.sq().elems[c.sq().slot_elem[node]].v);
  return entry_of(core, c.sq().list_values.get(node));
}

}  // namespace

// ---- ContainerHandle --------------------------------------------------------------------

ContainerId ContainerHandle::id() const {
  const ContainerState& c = cstate(core_, index_);
  ContainerId id;
  id.kind = c.kind;
  id.is_root = c.is_root;
  if (c.is_root) {
    id.name = core_->state.keys[c.root_name];
  } else {
    id.op = c.id;
  }
  return id;
}

ContainerKind ContainerHandle::kind() const { return cstate(core_, index_).kind; }

// ---- Map --------------------------------------------------------------------------------

std::optional<Entry> Map::get(std::string_view key) const {
  const auto k = core_->state.find_key(key);
  if (!k) return std::nullopt;
  const ContainerState& c = cstate(core_, index_);
  const auto* e = c.map.find(*k);
  if (!e || !e->live) return std::nullopt;
  return entry_of(core_, e->v);
}

bool Map::contains(std::string_view key) const {
  const auto k = core_->state.find_key(key);
  if (!k) return false;
  const ContainerState& c = cstate(core_, index_);
  const auto* e = c.map.find(*k);
  return e && e->live;
}

std::vector<std::string> Map::keys() const {
  std::vector<std::string> out;
  const ContainerState& c = cstate(core_, index_);
  out.reserve(c.map_live);
  for (const auto& [k, e] : c.map.items()) {
    if (e.live) out.push_back(core_->state.keys[k]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t Map::size() const { return cstate(core_, index_).map_live; }

Result<void> Map::insert(std::string_view key, Value value) {
  auto r = core_->local(Op{index_, MapSetOp{core_->state.intern(key), scalar(std::move(value))}});
  if (!r) return std::unexpected(r.error());
  return {};
}

namespace {
Result<OpId> map_insert_container(const std::shared_ptr<DocCore>& core, std::uint32_t ci, std::string_view key,
                                  ContainerKind kind) {
  return core->local(Op{ci, MapSetOp{core->state.intern(key), new_container(kind)}});
}
}  // namespace

Result<Map> Map::insert_map(std::string_view key) {
  auto r = map_insert_container(core_, index_, key, ContainerKind::map);
  if (!r) return std::unexpected(r.error());
  return child_handle<Map>(core_, *r);
}
Result<List> Map::insert_list(std::string_view key) {
  auto r = map_insert_container(core_, index_, key, ContainerKind::list);
  if (!r) return std::unexpected(r.error());
  return child_handle<List>(core_, *r);
}
Result<MovableList> Map::insert_movable_list(std::string_view key) {
  auto r = map_insert_container(core_, index_, key, ContainerKind::movable_list);
  if (!r) return std::unexpected(r.error());
  return child_handle<MovableList>(core_, *r);
}
Result<Text> Map::insert_text(std::string_view key) {
  auto r = map_insert_container(core_, index_, key, ContainerKind::text);
  if (!r) return std::unexpected(r.error());
  return child_handle<Text>(core_, *r);
}

Result<void> Map::remove(std::string_view key) {
  if (!contains(key)) return {};
  OpValue tomb{OpValue::Tag::tombstone, Value{}, ContainerKind::map};
  auto r = core_->local(Op{index_, MapSetOp{core_->state.intern(key), std::move(tomb)}});
  if (!r) return std::unexpected(r.error());
  return {};
}

// ---- List and MovableList ---------------------------------------------------------------

namespace {

template <class H>
Result<H> insert_child(const std::shared_ptr<DocCore>& core, std::uint32_t ci, std::size_t index, ContainerKind kind) {
  std::vector<OpValue> values;
  values.push_back(new_container(kind));
  auto r = seq_insert(core, ci, index, std::move(values));
  if (!r) return std::unexpected(r.error());
  return child_handle<H>(core, *r);
}

Result<void> insert_values(const std::shared_ptr<DocCore>& core, std::uint32_t ci, std::size_t index,
                           std::span<const Value> values) {
  if (values.empty()) {
    const std::size_t len = cstate(core, ci).sq().seq.visible_count();
    if (index > len) return std::unexpected(detail::out_of_bounds(index, len));
    return {};
  }
  std::vector<OpValue> ops;
  ops.reserve(values.size());
  for (const auto& v : values) ops.push_back(scalar(v));
  auto r = seq_insert(core, ci, index, std::move(ops));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

std::size_t List::len() const { return cstate(core_, index_).sq().seq.visible_count(); }
std::optional<Entry> List::get(std::size_t index) const { return seq_get(core_, index_, index); }
Result<void> List::insert(std::size_t index, Value value) {
  return insert_values(core_, index_, index, std::span<const Value>(&value, 1));
}
Result<void> List::insert_many(std::size_t index, std::span<const Value> values) {
  return insert_values(core_, index_, index, values);
}
Result<Map> List::insert_map(std::size_t index) { return insert_child<Map>(core_, index_, index, ContainerKind::map); }
Result<List> List::insert_list(std::size_t index) {
  return insert_child<List>(core_, index_, index, ContainerKind::list);
}
Result<MovableList> List::insert_movable_list(std::size_t index) {
  return insert_child<MovableList>(core_, index_, index, ContainerKind::movable_list);
}
Result<Text> List::insert_text(std::size_t index) {
  return insert_child<Text>(core_, index_, index, ContainerKind::text);
}
Result<void> List::remove(std::size_t index, std::size_t count) { return seq_remove(core_, index_, index, count); }

std::size_t MovableList::len() const { return cstate(core_, index_).sq().seq.visible_count(); }
std::optional<Entry> MovableList::get(std::size_t index) const { return seq_get(core_, index_, index); }
Result<void> MovableList::insert(std::size_t index, Value value) {
  return insert_values(core_, index_, index, std::span<const Value>(&value, 1));
}
Result<void> MovableList::insert_many(std::size_t index, std::span<const Value> values) {
  return insert_values(core_, index_, index, values);
}
Result<Map> MovableList::insert_map(std::size_t index) {
  return insert_child<Map>(core_, index_, index, ContainerKind::map);
}
Result<List> MovableList::insert_list(std::size_t index) {
  return insert_child<List>(core_, index_, index, ContainerKind::list);
}
Result<MovableList> MovableList::insert_movable_list(std::size_t index) {
  return insert_child<MovableList>(core_, index_, index, ContainerKind::movable_list);
}
Result<Text> MovableList::insert_text(std::size_t index) {
  return insert_child<Text>(core_, index_, index, ContainerKind::text);
}
Result<void> MovableList::remove(std::size_t index, std::size_t count) {
  return seq_remove(core_, index_, index, count);
}

Result<void> MovableList::move(std::size_t from, std::size_t to) {
  const ContainerState& c = cstate(core_, index_);
  const std::size_t len = c.sq().seq.visible_count();
  if (from >= len) return std::unexpected(detail::out_of_bounds(from, len));
  if (to >= len) return std::unexpected(detail::out_of_bounds(to, len));
  if (from == to) return {};
  const std::uint32_t slot = c.sq().seq.select_visible(static_cast<std::uint32_t>(from));
  const OpId elem = detail::node_id(c, c.sq().elems[c.sq().slot_elem[slot]].home);
  // The element lands after what will precede it once it has left its old place.
  std::optional<OpId> origin;
  if (to > 0) {
    const std::size_t before = to - 1 < from ? to - 1 : to;
    origin = detail::node_id(c, c.sq().seq.select_visible(static_cast<std::uint32_t>(before)));
  }
  auto r = core_->local(Op{index_, MoveOp{elem, origin}});
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> MovableList::set(std::size_t index, Value value) {
  const ContainerState& c = cstate(core_, index_);
  const std::size_t len = c.sq().seq.visible_count();
  if (index >= len) return std::unexpected(detail::out_of_bounds(index, len));
  const std::uint32_t slot = c.sq().seq.select_visible(static_cast<std::uint32_t>(index));
  const OpId elem = detail::node_id(c, c.sq().elems[c.sq().slot_elem[slot]].home);
  auto r = core_->local(Op{index_, SetOp{elem, std::move(value)}});
  if (!r) return std::unexpected(r.error());
  return {};
}

// ---- Text -------------------------------------------------------------------------------

std::size_t Text::len() const { return cstate(core_, index_).sq().seq.visible_count(); }

std::string Text::to_string() const {
  const ContainerState& c = cstate(core_, index_);
  std::string out;
  for (std::uint32_t n = c.sq().seq.first(); n != kNil; n = c.sq().seq.next(n)) {
    if (c.sq().seq.visible(n)) detail::append_utf8(out, c.sq().chars[n]);
  }
  return out;
}

Result<void> Text::insert(std::size_t pos, std::string_view utf8) {
  const ContainerState& c = cstate(core_, index_);
  const std::size_t len = c.sq().seq.visible_count();
  if (pos > len) return std::unexpected(detail::out_of_bounds(pos, len));
  std::uint32_t count = 0;
  if (utf8.size() > std::numeric_limits<std::uint32_t>::max() || !detail::decode_utf8(utf8, nullptr, &count)) {
    return std::unexpected(make_error(ErrorKind::invalid_argument, "text is not valid UTF-8"));
  }
  if (count == 0) return {};
  auto r = core_->local(Op{index_, TextInsertOp{origin_at(c, pos), std::string(utf8), count}});
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> Text::remove(std::size_t pos, std::size_t count) { return seq_remove(core_, index_, pos, count); }

// ---- DeepValue --------------------------------------------------------------------------

bool DeepValue::operator==(const DeepValue& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::value: return same_value(value, o.value);
    case Kind::text: return text == o.text;
    case Kind::map:
      if (entries.size() != o.entries.size()) return false;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first != o.entries[i].first || !(entries[i].second == o.entries[i].second)) return false;
      }
      return true;
    case Kind::list:
    case Kind::movable_list:
      if (items.size() != o.items.size()) return false;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!(items[i] == o.items[i])) return false;
      }
      return true;
  }
  return false;
}

std::string DeepValue::to_string() const {
  switch (kind) {
    case Kind::value: return to_debug_string(value);
    case Kind::text: return fmt::format("text\"{}\"", text);
    case Kind::map: {
      std::string out = "{";
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("{}: {}", entries[i].first, entries[i].second.to_string());
      }
      return out + "}";
    }
    case Kind::list:
    case Kind::movable_list: {
      std::string out = kind == Kind::list ? "[" : "m[";
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i].to_string();
      }
      return out + "]";
    }
  }
  return {};
}

namespace {

DeepValue deep_of(const detail::DocState& st, std::uint32_t ci);

DeepValue deep_stored(const detail::DocState& st, const StoredValue& v) {
  if (v.child != kNil) return deep_of(st, v.child);
  DeepValue d;
  d.value = v.value;
  return d;
}

// Recursion depth is bounded by kMaxNestingDepth.
DeepValue deep_of(const detail::DocState& st, std::uint32_t ci) {
  const ContainerState& c = st.containers[ci];
  DeepValue d;
  switch (c.kind) {
    case ContainerKind::map:
      d.kind = DeepValue::Kind::map;
      for (const auto& [k, e] : c.map.items()) {
        if (e.live) d.entries.emplace_back(st.keys[k], deep_stored(st, e.v));
      }
      std::sort(d.entries.begin(), d.entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      break;
    case ContainerKind::list:
    case ContainerKind::movable_list:
      d.kind = c.kind == ContainerKind::list ? DeepValue::Kind::list : DeepValue::Kind::movable_list;
      d.items.reserve(c.sq().seq.visible_count());
      for (std::uint32_t n = c.sq().seq.first(); n != kNil; n = c.sq().seq.next(n)) {
        if (!c.sq().seq.visible(n)) continue;
        d.items.push_back(deep_stored(
            st, c.kind == ContainerKind::list ? c.sq().list_values.get(n) : c.sq().elems[c.sq().slot_elem[n]].v));
      }
      break;
    case ContainerKind::text:
      d.kind = DeepValue::Kind::text;
      for (std::uint32_t n = c.sq().seq.first(); n != kNil; n = c.sq().seq.next(n)) {
        if (c.sq().seq.visible(n)) detail::append_utf8(d.text, c.sq().chars[n]);
      }
      break;
  }
  return d;
}

bool deep_empty(const DeepValue& d) {
  switch (d.kind) {
    case DeepValue::Kind::map: return d.entries.empty();
    case DeepValue::Kind::text: return d.text.empty();
    case DeepValue::Kind::list:
    case DeepValue::Kind::movable_list: return d.items.empty();
    case DeepValue::Kind::value: return false;
  }
  return false;
}

PeerId random_peer() {
  std::uint64_t v = 0;
  ve::platform::fill_random(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&v), sizeof v));
  return v;
}

}  // namespace

// ---- Document ---------------------------------------------------------------------------

Document::Document() : core_(std::make_shared<DocCore>()) {
  core_->state.peer = random_peer();
  core_->state.rng = core_->state.peer ^ 0xD1B54A32D192ED03ull;
}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Result<Document> Document::from_bytes(std::span<const std::uint8_t> bytes, const ImportLimits& limits, Trust trust) {
  Document doc;
  auto r = doc.import(bytes, limits, trust);
  if (!r) return std::unexpected(r.error());
  return doc;
}

PeerId Document::peer_id() const { return core_->state.peer; }

Map Document::get_map(std::string_view name) {
  return DocCore::map_handle(core_, core_->state.root(name, ContainerKind::map));
}
List Document::get_list(std::string_view name) {
  return DocCore::list_handle(core_, core_->state.root(name, ContainerKind::list));
}
MovableList Document::get_movable_list(std::string_view name) {
  return DocCore::movable_handle(core_, core_->state.root(name, ContainerKind::movable_list));
}
Text Document::get_text(std::string_view name) {
  return DocCore::text_handle(core_, core_->state.root(name, ContainerKind::text));
}

void Document::commit() { core_->commit(); }
bool Document::has_pending_changes() const { return core_->pending.has_value(); }
VersionVector Document::version_vector() const { return core_->state.vv; }
std::vector<OpId> Document::frontiers() const { return core_->state.frontier_ids(); }
std::size_t Document::change_count() const { return core_->history.lazy_count + core_->history.changes.size(); }

Bytes Document::export_snapshot() {
  core_->commit();
  return core_->export_changes(VersionVector{}, true);
}

Bytes Document::export_updates(const VersionVector& since) {
  core_->commit();
  return core_->export_changes(since, false);
}

Result<ImportStatus> Document::import(std::span<const std::uint8_t> bytes, const ImportLimits& limits, Trust trust) {
  return core_->import(bytes, limits, trust);
}

Result<ImportStatus> Document::import(std::span<const std::uint8_t> bytes, const ImportLimits& limits, Trust trust,
                                      const std::function<bool()>& accept) {
  return core_->import(bytes, limits, trust, &accept);
}

Document Document::fork() {
  core_->commit();
  Document copy;
  const PeerId peer = copy.core_->state.peer;
  *copy.core_ = *core_;
  copy.core_->state.peer = peer;
  copy.core_->state.log = detail::ChangeLog{};
  return copy;
}

// ---- changes ----------------------------------------------------------------------------

void Document::track_changes() {
  detail::ChangeLog& log = core_->state.log;
  log = detail::ChangeLog{};
  log.on = true;
  log.first_new = static_cast<std::uint32_t>(core_->state.containers.size());
  log.written.assign(log.first_new, 0);
}

void Document::stop_tracking_changes() { core_->state.log = detail::ChangeLog{}; }

ChangeSet Document::changes() const {
  const detail::DocState& st = core_->state;
  const detail::ChangeLog& log = st.log;
  ChangeSet out;
  out.core_ = core_;
  out.everything_ = !log.on || log.everything;
  if (out.everything_) return out;
  const auto n = static_cast<std::uint32_t>(st.containers.size());
  out.marks_.assign(n, ChangeSet::clean);
  // Every container above a changed one leads to it; each is marked once.
  auto mark_up = [&](std::uint32_t i) {
    out.marks_[i] = ChangeSet::written;
    for (std::uint32_t p = st.containers[i].parent; p != kNil && p < n && out.marks_[p] == ChangeSet::clean;
         p = st.containers[p].parent) {
      out.marks_[p] = ChangeSet::below;
    }
  };
  for (const std::uint32_t i : log.written_list)
    if (i < n) mark_up(i);
  for (std::uint32_t i = log.first_new; i < n; ++i) mark_up(i);
  out.children_before_ = log.children_before;
  return out;
}

ChangeSet::Mark ChangeSet::mark_of(const ContainerHandle& container) const {
  if (everything_ || detail::DocCore::core_of(container) != core_) return written;
  const std::uint32_t i = detail::DocCore::index_of(container);
  return i < marks_.size() ? static_cast<Mark>(marks_[i]) : written;
}

bool ChangeSet::reaches(const ContainerHandle& container) const { return mark_of(container) != clean; }
bool ChangeSet::wrote(const ContainerHandle& container) const { return mark_of(container) == written; }

std::vector<std::optional<std::size_t>> ChangeSet::positions_before(const List& list) const { return positions(list); }
std::vector<std::optional<std::size_t>> ChangeSet::positions_before(const MovableList& list) const {
  return positions(list);
}

std::vector<std::size_t> ChangeSet::reached_positions(const List& list) const { return reached_in(list); }
std::vector<std::size_t> ChangeSet::reached_positions(const MovableList& list) const { return reached_in(list); }

std::vector<std::size_t> ChangeSet::reached_in(const ContainerHandle& list) const {
  const auto& core = detail::DocCore::core_of(list);
  const std::vector<std::uint32_t> now =
      detail::element_children(core->state.containers[detail::DocCore::index_of(list)]);
  std::vector<std::size_t> out;
  const bool all = everything_ || core != core_;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (all || now[i] == kNil || now[i] >= marks_.size() || marks_[now[i]] != clean) out.push_back(i);
  }
  return out;
}

std::vector<std::optional<std::size_t>> ChangeSet::positions(const ContainerHandle& list) const {
  const auto& core = detail::DocCore::core_of(list);
  const std::uint32_t index = detail::DocCore::index_of(list);
  const std::vector<std::uint32_t> now = detail::element_children(core->state.containers[index]);
  std::vector<std::optional<std::size_t>> out(now.size());
  if (everything_ || core != core_) return out;
  const Mark m = mark_of(list);
  if (m != written) {
    for (std::size_t i = 0; i < now.size(); ++i)
      if (now[i] != kNil) out[i] = i;
    return out;
  }
  auto before = children_before_.find(index);
  if (before == children_before_.end()) return out;  // made since
  std::unordered_map<std::uint32_t, std::size_t> at;
  at.reserve(before->second.size());
  for (std::size_t i = 0; i < before->second.size(); ++i)
    if (before->second[i] != kNil) at.emplace(before->second[i], i);
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i] == kNil) continue;
    if (auto it = at.find(now[i]); it != at.end()) out[i] = it->second;
  }
  return out;
}

DeepValue Document::deep_value() const {
  const auto& st = core_->state;
  std::vector<std::pair<std::pair<std::string, ContainerKind>, std::uint32_t>> roots;
  for (const auto& [key, index] : st.roots) roots.push_back({{st.keys[key.first], key.second}, index});
  std::sort(roots.begin(), roots.end());
  DeepValue d;
  d.kind = DeepValue::Kind::map;
  for (const auto& [key, index] : roots) {
    DeepValue v = deep_of(st, index);
    if (!deep_empty(v)) d.entries.emplace_back(key.first, std::move(v));
  }
  return d;
}

// ---- VersionVector ----------------------------------------------------------------------

Counter VersionVector::get(PeerId peer) const {
  auto it = ends_.find(peer);
  return it == ends_.end() ? 0 : it->second;
}

void VersionVector::set(PeerId peer, Counter end) {
  if (end == 0) {
    ends_.erase(peer);
  } else {
    ends_[peer] = end;
  }
}

std::partial_ordering VersionVector::compare(const VersionVector& other) const {
  bool less = false, greater = false;
  for (const auto& [peer, end] : ends_) {
    const Counter o = other.get(peer);
    if (end > o) greater = true;
    if (end < o) less = true;
  }
  for (const auto& [peer, end] : other.ends_) {
    if (get(peer) < end) less = true;
  }
  if (less && greater) return std::partial_ordering::unordered;
  if (less) return std::partial_ordering::less;
  if (greater) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

}  // namespace ve::crdt
