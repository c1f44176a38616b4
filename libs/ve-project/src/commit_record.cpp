/*
 * Converts a commit to and from its archived bytes: the long texts first, then one fixed-size root
 * at the end. encode places message and author before the root begins, and decode reads them back
 * in that same order because the validator only moves forward. The k constants are byte offsets
 * within the root and must match the order and padding of the writes in encode.
 */
#include "ve/project/commit_record.hpp"

#include <algorithm>

namespace ve::project::commit_record {

namespace {
constexpr std::size_t kParent = 0;
// The parent takes a tag byte and 32 id bytes, so the state starts at 33 and ends at 65; three
// padding bytes bring the message to 68. Its field ends at 76, and the 8-byte timestamp moves up
// to 80.
constexpr std::size_t kState = 33;
constexpr std::size_t kMessage = 68;
constexpr std::size_t kTimestamp = 80;
constexpr std::size_t kAuthor = 88;
constexpr std::size_t kMergeParent = 96;

void put_optional_id(archive::Writer& w, const std::optional<ObjectId>& id) {
  if (id) {
    w.put_option_tag(true, 1);
    w.put_bytes(*id);
  } else {
    // An absent id keeps the room of a present one, so the fields after it stay at their fixed
    // offsets.
    w.put_absent(32, 1);
  }
}

std::expected<std::optional<ObjectId>, archive::InvalidArchive> read_optional_id(archive::Validator& v,
                                                                                 std::size_t field) {
  auto present = v.option_tag(field);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::nullopt;
  ObjectId id;
  // The id starts right after the tag byte. No bounds test is needed here, as open has already
  // made sure that the whole root lies in the buffer.
  std::copy_n(v.buffer().begin() + static_cast<std::ptrdiff_t>(field + 1), id.size(), id.begin());
  return id;
}
}  // namespace

std::expected<base::Bytes, archive::EncodeError> encode(const version::Commit& commit) {
  archive::Writer w;
  auto message = w.string_text(commit.message);
  if (!message) return std::unexpected(message.error());
  auto author = w.string_text(commit.author);
  if (!author) return std::unexpected(author.error());

  w.begin_record(kRootAlignment);
  put_optional_id(w, commit.parent);
  w.put_bytes(commit.state);
  if (auto ok = w.put_string(*message); !ok) return std::unexpected(ok.error());
  w.put_i64(commit.timestamp);
  if (auto ok = w.put_string(*author); !ok) return std::unexpected(ok.error());
  put_optional_id(w, commit.merge_parent);
  w.end_record(kRootAlignment);
  return std::move(w).take();
}

std::expected<version::Commit, archive::InvalidArchive> decode(base::ByteView bytes) {
  // Fails when the buffer is shorter than the root, which the direct copies and loads below rely
  // on.
  auto v = archive::Validator::open(bytes, kRootSize, kRootAlignment);
  if (!v) return std::unexpected(v.error());
  const std::size_t root = v->root();
  version::Commit commit;

  auto parent = read_optional_id(*v, root + kParent);
  if (!parent) return std::unexpected(parent.error());
  commit.parent = *parent;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(root + kState), commit.state.size(), commit.state.begin());
  auto message = v->string(root + kMessage);
  if (!message) return std::unexpected(message.error());
  commit.message = std::string(*message);
  commit.timestamp = archive::load<std::int64_t>(bytes, root + kTimestamp);
  auto author = v->string(root + kAuthor);
  if (!author) return std::unexpected(author.error());
  commit.author = std::string(*author);
  auto merge_parent = read_optional_id(*v, root + kMergeParent);
  if (!merge_parent) return std::unexpected(merge_parent.error());
  commit.merge_parent = *merge_parent;
  return commit;
}

}  // namespace ve::project::commit_record
