/*
 * Turns a VcsMessage into a compact byte string and back. Encoding writes the index of the
 * variant's alternative, then visits the value so that overload resolution picks the put_fields
 * for its type. Decoding reads the index and get_message reads the same fields in the same order.
 * The bytes carry no field names or tags, so a put_fields overload, its case in get_message and
 * the order of the alternatives must change together.
 */
#include "ve/collab/vcs_message.hpp"

#include <algorithm>

namespace ve::collab {
namespace {

using compact::Decoded;
using compact::Reader;
using compact::Writer;

void put(Writer& w, const std::string& s) { w.text(s); }
void put(Writer& w, const Bytes& b) { w.bytes(b); }
// The count goes first because get_list reads it to know how many elements follow.
void put(Writer& w, const std::vector<Bytes>& list) {
  w.varint(list.size());
  for (const auto& b : list) w.bytes(b);
}

void put_fields(Writer& w, const BranchList& m) {
  w.varint(m.branches.size());
  for (const auto& e : m.branches) {
    w.text(e.name);
    w.bytes(e.data);
  }
}
void put_fields(Writer& w, const PushBranch& m) {
  // The comma operator runs its operands left to right, so the fields reach the writer in the
  // order written here.
  put(w, m.branch), put(w, m.peer), put(w, m.items_a), put(w, m.items_b), put(w, m.data);
}
void put_fields(Writer& w, const CreatePullRequest& m) {
  put(w, m.source_branch), put(w, m.target_branch), put(w, m.title), put(w, m.author);
}
void put_fields(Writer& w, const PullRequestUpdate& m) { put(w, m.id), put(w, m.status); }
void put_fields(Writer& w, const ProjectState& m) { put(w, m.state); }
void put_fields(Writer& w, const SubmitPeerEdit& m) { put(w, m.from), put(w, m.message), put(w, m.snapshot); }

// Every element takes at least one byte, so a declared count is capped by what is
// left; the reservation is further capped so a huge count never takes memory ahead
// of the data.
constexpr std::size_t kMaxReserve = 1 << 20;

// kMaxReserve counts bytes, not elements: for a 64-byte element it allows 1048576 / 64 = 16384, so
// a declared count of a million reserves at most that and the vector grows from there.
std::size_t reservation(std::uint64_t count, std::size_t remaining, std::size_t element_size) {
  auto n = std::min<std::uint64_t>(count, remaining);
  return static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxReserve / element_size));
}

template <class T, class F>
Decoded<std::vector<T>> get_list(Reader& r, F&& element) {
  auto n = r.count();
  if (!n) return std::unexpected(n.error());
  std::vector<T> out;
  out.reserve(reservation(*n, r.remaining(), sizeof(T)));
  // Runs to the declared count, not the reserved one; the first element that fails to read ends
  // the loop and the partial list is dropped.
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto e = element(r);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

// The return leaves the innermost function or lambda, which must itself return a Decoded. In the
// BranchList case the inner uses leave only the element lambda, and get_list then hands the error
// on.
#define VE_TRY(dst, expr)                        \
  do {                                           \
    auto v_ = (expr);                            \
    if (!v_) return std::unexpected(v_.error()); \
    dst = std::move(*v_);                        \
  } while (0)

Decoded<VcsMessage> get_message(Reader& r, std::uint64_t index) {
  switch (index) {
    case 0: {
      BranchList m;
      VE_TRY(m.branches, get_list<BranchEntry>(r, [](Reader& rr) -> Decoded<BranchEntry> {
               BranchEntry e;
               VE_TRY(e.name, rr.text());
               VE_TRY(e.data, rr.bytes());
               return e;
             }));
      return VcsMessage{m};
    }
    case 1: {
      PushBranch m;
      auto bytes = [](Reader& rr) { return rr.bytes(); };
      VE_TRY(m.branch, r.text());
      VE_TRY(m.peer, r.text());
      VE_TRY(m.items_a, get_list<Bytes>(r, bytes));
      VE_TRY(m.items_b, get_list<Bytes>(r, bytes));
      VE_TRY(m.data, r.bytes());
      return VcsMessage{m};
    }
    case 2: {
      CreatePullRequest m;
      VE_TRY(m.source_branch, r.text());
      VE_TRY(m.target_branch, r.text());
      VE_TRY(m.title, r.text());
      VE_TRY(m.author, r.text());
      return VcsMessage{m};
    }
    case 3: {
      PullRequestUpdate m;
      VE_TRY(m.id, r.text());
      VE_TRY(m.status, r.text());
      return VcsMessage{m};
    }
    case 4: {
      ProjectState m;
      VE_TRY(m.state, r.bytes());
      return VcsMessage{m};
    }
    case 5: {
      SubmitPeerEdit m;
      VE_TRY(m.from, r.text());
      VE_TRY(m.message, r.text());
      VE_TRY(m.snapshot, r.bytes());
      return VcsMessage{m};
    }
  }
  // An index above 5, such as 9, matches no case and ends here.
  return std::unexpected(compact::DecodeError::BadVariant);
}

#undef VE_TRY

}  // namespace

// ProjectState holding 1, 2, 3 becomes the five bytes 4, 3, 1, 2, 3: index, length, data.
Bytes VcsMessage::encode() const {
  Writer w;
  w.varint(value.index());
  std::visit([&](const auto& m) { put_fields(w, m); }, value);
  return w.take();
}

compact::Decoded<VcsMessage> VcsMessage::decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  auto index = r.varint(5, UINT32_MAX);
  if (!index) return std::unexpected(index.error());
  return get_message(r, *index);
}

// The table follows the order of the variant's alternatives, so a new alternative needs its entry
// at the same position.
const char* VcsMessage::name() const {
  static constexpr const char* kNames[] = {"BranchList",        "PushBranch",   "CreatePullRequest",
                                           "PullRequestUpdate", "ProjectState", "SubmitPeerEdit"};
  return kNames[value.index()];
}

}  // namespace ve::collab
