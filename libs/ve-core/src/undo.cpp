#include "ve/core/undo.hpp"

#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

#include <spdlog/spdlog.h>

#include "ve/base/log.hpp"

namespace ve::core {

namespace {

// SipHash with one compression and three finalisation rounds, fed in pieces.
class SipHash13 {
 public:
  SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(const unsigned char* data, std::size_t size) noexcept {
    length_ += size;
    if (tail_size_ > 0) {
      while (tail_size_ < 8 && size > 0) {
        tail_ |= std::uint64_t{*data++} << (8 * tail_size_++);
        --size;
      }
      if (tail_size_ < 8) return;
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
    for (; size >= 8; data += 8, size -= 8) compress(load_le(data));
    for (std::size_t i = 0; i < size; ++i) tail_ |= std::uint64_t{data[i]} << (8 * i);
    tail_size_ = size;
  }

  std::uint64_t finish() noexcept {
    const std::uint64_t last = tail_ | (length_ << 56);
    compress(last);
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t load_le(const unsigned char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
  }

  void compress(std::uint64_t m) noexcept {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  void round() noexcept {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t tail_size_ = 0;
  std::uint64_t length_ = 0;  // only its low byte enters the hash
};

const unsigned char* bytes_of(std::string_view s) noexcept { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::string_view message) noexcept {
  SipHash13 h(k0, k1);
  h.write(bytes_of(message), message.size());
  return h.finish();
}

std::uint64_t UndoSystem::hash_string(std::string_view text) noexcept {
  // The trailing 0xFF keeps a text apart from any text it is a prefix of
  // once several are hashed in one stream; it is part of the hash's definition.
  static constexpr unsigned char terminator = 0xff;
  SipHash13 h(0, 0);
  h.write(bytes_of(text), text.size());
  h.write(&terminator, 1);
  return h.finish();
}

}  // namespace ve::core

// ---- the history

namespace ve::core {

namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_core::undo"); }

std::string snapshot(const Sequence& sequence) {
  std::string json;
  sequence.serialize(json);
  return json;
}

}  // namespace

bool UndoSystem::save_state(const Project& project, std::string_view label) {
  const Sequence* sequence = project.active_sequence();
  if (sequence == nullptr || is_restoring) return false;
  // Writing a sequence cannot fail (it holds no path), so the serialise
  // error path of the history has nothing to report here.
  // The text is written into one buffer kept for this, which stays in the
  // cache from edit to edit, and only a recorded state is copied out into
  // memory the history keeps; writing straight into a history buffer
  // (cold after a hundred others) cost several times the copy.
  scratch_.clear();
  sequence->serialize(scratch_);
  const std::uint64_t h = hash_string(scratch_);
  if (h == last_state_hash) return false;
  push(scratch_, h, label, sequence->id);
  return true;
}

bool UndoSystem::record_before_change(std::string_view state, std::string_view label, const Id& sequence_id) {
  if (is_restoring) return false;
  redo_stack.clear();
  const std::uint64_t h = hash_string(state);
  if (!undo_stack.empty() && undo_stack.back().sequence_id == sequence_id && undo_stack.back().state == state) {
    last_state_hash = h;
    return false;
  }
  push(state, h, label, sequence_id);
  return true;
}

void UndoSystem::push(std::string_view state, std::uint64_t hash, std::string_view label, const Id& sequence_id) {
  // A spare that is too small would grow to twice its size; a new string
  // takes just what the text needs.
  std::string json = spare_.capacity() >= state.size() ? std::move(spare_) : std::string();
  spare_ = std::string();
  json.assign(state);
  redo_stack.clear();
  undo_stack.push_back(UndoEntry{std::move(json), std::string(label), sequence_id});
  while (undo_stack.size() > max_entries) {
    spare_ = std::move(undo_stack.front().state);
    undo_stack.pop_front();
  }
  last_state_hash = hash;
}

namespace {

// One step of undo or redo: `from` gives the entry, `to` receives the
// current state under `current_label`.
template <typename From, typename To>
UndoOutcome restore(UndoSystem& history, Project& project, From& from, To& to, std::string_view current_label,
                    bool rehash_current, std::string_view what) {
  Sequence* sequence = project.active_sequence();
  if (sequence == nullptr || from.empty()) return UndoOutcome::Nothing;
  if (from.back().sequence_id != sequence->id) {
    log()->warn("Dropped the {} snapshot of sequence {}: the active sequence is {}", what,
                from.back().sequence_id.value, sequence->id.value);
    from.pop_back();
    return UndoOutcome::WrongSequence;
  }
  history.is_restoring = true;
  std::string current = snapshot(*sequence);
  if (rehash_current) history.last_state_hash = UndoSystem::hash_string(current);
  to.push_back(UndoEntry{std::move(current), std::string(current_label), sequence->id});
  UndoEntry entry = std::move(from.back());
  from.pop_back();
  auto read = Sequence::from_json(entry.state);
  history.is_restoring = false;
  if (!read) {
    log()->error("Failed to deserialize {} state: {}", what, read.error().to_string());
    return UndoOutcome::Unreadable;
  }
  history.last_state_hash = UndoSystem::hash_string(entry.state);
  *sequence = std::move(*read);
  return UndoOutcome::Restored;
}

}  // namespace

UndoOutcome UndoSystem::undo(Project& project) {
  return restore(*this, project, undo_stack, redo_stack, "Current", true, "undo");
}

UndoOutcome UndoSystem::redo(Project& project) {
  return restore(*this, project, redo_stack, undo_stack, "Before redo", false, "redo");
}

void UndoSystem::clear() { *this = UndoSystem{}; }

}  // namespace ve::core
