/*
 * Turns the cache index and waveforms into byte buffers whose fixed-size root sits at the very
 * end, and reads them back. The index is stored as an open-addressing hash table: place_entries
 * gives each key a bucket, then encode_cache_index writes texts, slots in reverse bucket order,
 * control bytes and finally the root. decode_cache_index starts from that root, checks the control
 * and slot ranges before reading them, and rebuilds the map by scanning control bytes, with no
 * probing. Disk access happens just in load_cache_index, which replaces an undecodable index with
 * a fresh one.
 */
#include "ve/project/thumbnail_cache_archive.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <system_error>

#include "ve/base/atomic_file.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/project/archive.hpp"

namespace ve::project::thumbnail_cache {

namespace {

constexpr std::uint64_t kFxMultiplier = 0x517cc1b727220a95ULL;
// Marks a free bucket. Occupied buckets hold seven hash bits, 0 to 0x7F, so the high bit alone
// tells the two apart.
constexpr std::uint8_t kEmptyControl = 0xFF;
constexpr std::size_t kGroupWidth = 16;
// Fills the offset field of an index without entries; the decoder returns before following it.
constexpr std::int32_t kEmptyMapOffset = 1;
constexpr std::uint32_t kFreshIndexVersion = 1;

// Field positions inside a slot.
constexpr std::size_t kSlotKey = 0;
// These positions must match the order in which encode_cache_index writes a slot, because the
// decoder reads the fields by position.
constexpr std::size_t kSlotHash = 8;
constexpr std::size_t kSlotPath = 40;
constexpr std::size_t kSlotFrameCount = 48;
constexpr std::size_t kSlotHasThumbnails = 52;
constexpr std::size_t kSlotUpdatedAt = 56;

constexpr const char* kLogTarget = "ve_project::thumbnail_cache";

// Assembles the word byte by byte, least significant first, so the hash doesn't depend on the
// host's byte order or on the alignment of the text.
std::uint64_t le_word(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// The probe positions are taken modulo this power of two.
std::size_t probe_mask(std::size_t control_size) noexcept { return std::bit_ceil(control_size) - 1; }

// Rounds up to a multiple of the group width, so 20 buckets give 32 probe positions. Widening to
// size_t before the addition keeps a capacity near the 32-bit limit from wrapping.
std::size_t probe_capacity(std::uint32_t c) noexcept { return (std::size_t{c} + kGroupWidth - 1) & ~(kGroupWidth - 1); }

// Places every key in the table: bucket → key, or nullptr.
std::vector<const std::pair<const std::string, CacheEntry>*> place_entries(const CacheIndex& index, std::uint32_t c,
                                                                           std::vector<std::uint8_t>& control) {
  std::vector<const std::pair<const std::string, CacheEntry>*> buckets(c, nullptr);
  control.assign(c, kEmptyControl);
  // With c = 20 the control size is 47, the mask 63 and cap 32. The mask can therefore yield
  // positions past cap, which the probe loop below has to skip.
  const std::size_t mask = probe_mask(index_control_size(c));
  const std::size_t cap = probe_capacity(c);
  for (const auto& item : index.entries) {
    const std::uint64_t h = fx_hash_text(item.first);
    std::size_t pos = static_cast<std::size_t>(h % c);
    std::size_t stride = 0;
    // The control bytes repeat with period c, so the group read at `pos`
    // shows buckets (pos + k) mod c. There is always a free bucket (n < c),
    // and the probe visits every group before coming back.
    for (;;) {
      // The value c stands for "no free bucket in this group", since real buckets run from 0 to c
      // - 1.
      std::size_t found = c;
      for (std::size_t k = 0; k < kGroupWidth; ++k) {
        const std::size_t b = (pos + k) % c;
        if (buckets[b] == nullptr) {
          found = b;
          break;
        }
      }
      if (found != c) {
        buckets[found] = &item;
        // The top seven bits of the 64-bit hash always stay below 0x80 and can't be mistaken for
        // kEmptyControl.
        control[found] = static_cast<std::uint8_t>(h >> 57);
        break;
      }
      // The stride grows by 16 on each step. With c = 20 and a full group at position 5, the next
      // position is 21, whose group covers buckets 1 to 16.
      do {
        stride += kGroupWidth;
        pos = (pos + stride) & mask;
      } while (pos >= cap);
    }
  }
  return buckets;
}

ProjectError encode_error(const archive::EncodeError& e) {
  return ProjectError::serialization(std::string(e.message()));
}

// An archived text field inside the file: inline bytes up to the first 0xFF,
// or an out-of-line text of at least 9 bytes; valid UTF-8 either way.
std::expected<std::string_view, std::string> read_text(base::ByteView buf, std::size_t field) {
  const auto* bytes = reinterpret_cast<const char*>(buf.data());
  const std::uint8_t first = buf[field];
  std::string_view text;
  // Valid UTF-8 never starts with a byte of the form 10xxxxxx, which leaves that pattern free to
  // mark an out-of-line text. A first byte of 0xFF falls on the inline side and gives an empty
  // text.
  if ((first & 0xC0) != 0x80) {
    std::size_t n = 0;
    while (n < archive::kInlineStringCapacity && buf[field + n] != 0xFF) ++n;
    text = std::string_view(bytes + field, n);
  } else {
    const auto word = archive::load<std::uint32_t>(buf, field);
    // The marker occupies bits 6 and 7, so the length is split around it. For the word 0x1A4 the
    // low six bits give 36 and the bits from 8 upwards give 1, hence 36 + 64 = 100 bytes.
    const std::uint64_t n = (word & 0x3Fu) | (static_cast<std::uint64_t>(word >> 8) << 6);
    if (n <= archive::kInlineStringCapacity) return std::unexpected(std::string("out-of-line text is too short"));
    // The stored offset is signed and counts from the start of the field itself. Adding in 64 bits
    // keeps a hostile or damaged value from wrapping before the range test.
    const std::int64_t target = static_cast<std::int64_t>(field) + archive::load<std::int32_t>(buf, field + 4);
    if (target < 0 || static_cast<std::uint64_t>(target) > buf.size() ||
        n > buf.size() - static_cast<std::uint64_t>(target))
      return std::unexpected(std::string("text lies outside the file"));
    text = std::string_view(bytes + target, static_cast<std::size_t>(n));
  }
  if (!base::utf8::is_valid(text)) return std::unexpected(std::string("text is not valid UTF-8"));
  return text;
}

}  // namespace

// Consumes the text in words of 8 bytes, then at most one each of 4, 2 and 1, and ends with a 0xFF
// word. A 15-byte text thus takes five rounds (8, 4, 2, 1, terminator), and an empty text still
// takes one. Changing the split changes the bucket and control byte of stored keys.
std::uint64_t fx_hash_text(std::string_view text) noexcept {
  std::uint64_t h = 0;
  auto add = [&h](std::uint64_t word) { h = (std::rotl(h, 5) ^ word) * kFxMultiplier; };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) add(le_word(p, 8));
  if (n >= 4) {
    add(le_word(p, 4));
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    add(le_word(p, 2));
    p += 2;
    n -= 2;
  }
  if (n >= 1) add(p[0]);
  add(0xFF);
  return h;
}

// Aims at a load of at most 7/8 but always leaves one free bucket, which ends the probe in
// place_entries. One entry gets max(1, 2) = 2 buckets, 14 entries get max(16, 15) = 16. A result
// of 0 means either no entries or a capacity beyond 32 bits, so callers must handle n == 0 first.
std::uint32_t index_capacity(std::size_t n) noexcept {
  if (n == 0) return 0;
  const std::uint64_t c = std::max<std::uint64_t>(std::uint64_t{n} * 8 / 7, std::uint64_t{n} + 1);
  return c > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(c);
}

// The extra 15 bytes let a full group be read from the last probe position: c = 2 gives 16 + 15 =
// 31 bytes.
std::size_t index_control_size(std::uint32_t c) noexcept {
  if (c == 0) return 0;
  return probe_capacity(c) + kGroupWidth - 1;
}

Result<base::Bytes> encode_cache_index(const CacheIndex& index) {
  archive::Writer w;
  const std::size_t n = index.entries.size();
  if (n == 0) {
    w.put_u32(index.version);
    w.put_i32(kEmptyMapOffset);
    w.put_u32(0);
    w.put_u32(0);
    return std::move(w).take();
  }
  const std::uint32_t c = index_capacity(n);
  // Entries exist at this point, so 0 can only mean that the capacity doesn't fit. Going on would
  // also divide by zero when the hash is reduced modulo c.
  if (c == 0) return std::unexpected(encode_error({archive::EncodeError::Kind::OffsetOutOfRange}));

  std::vector<std::uint8_t> control;
  const auto buckets = place_entries(index, c, control);

  // Texts that are not UTF-8 are written in their lossy form, so that what
  // the store writes always validates.
  std::vector<std::string> repaired;
  // valid_text returns views into these strings, so the vector must not reallocate while they are
  // in use. Each entry can add at most two strings, its key and its path.
  repaired.reserve(2 * n);
  auto valid_text = [&repaired](const std::string& s) -> std::string_view {
    if (base::utf8::is_valid(s)) return s;
    repaired.push_back(base::utf8::from_lossy(s));
    return repaired.back();
  };

  struct Texts {
    archive::StringPart key, path;
  };
  // Texts go to the writer in a pass of their own, before the first slot, because the slots must
  // form one unbroken run that ends where the control bytes begin.
  std::vector<Texts> texts(c);
  for (std::uint32_t b = 0; b < c; ++b) {
    if (buckets[b] == nullptr) continue;
    auto key = w.string_text(valid_text(buckets[b]->first));
    if (!key) return std::unexpected(encode_error(key.error()));
    auto path = w.string_text(valid_text(buckets[b]->second.path));
    if (!path) return std::unexpected(encode_error(path.error()));
    texts[b] = {*key, *path};
  }
  w.pad_to(8);
  // Slots run from the last bucket down to bucket 0, so bucket b starts b + 1 slots before the
  // control bytes. Free buckets are written as zeros to keep that arithmetic valid.
  for (std::uint32_t i = c; i-- > 0;) {
    const auto* item = buckets[i];
    if (item == nullptr) {
      w.zeros(index_slot_size);
      continue;
    }
    const CacheEntry& e = item->second;
    if (auto st = w.put_string(texts[i].key); !st) return std::unexpected(encode_error(st.error()));
    w.put_bytes(e.hash);
    if (auto st = w.put_string(texts[i].path); !st) return std::unexpected(encode_error(st.error()));
    w.put_u32(e.frame_count);
    w.put_bool(e.has_thumbnails);
    w.put_i64(e.updated_at);
  }
  const std::size_t control_start = w.position();
  const std::size_t control_size = index_control_size(c);
  // Repeats the c control bytes until the control size is filled, so a group read past the last
  // bucket wraps round to the first. The decoder rejects a file without this repetition.
  for (std::size_t j = 0; j < control_size; ++j) w.put_u8(control[j % c]);
  w.pad_to(4);
  // The offset is relative to its own field, 4 bytes into the root. With control bytes at 128 and
  // the root at 160 it is 128 - 164 = -36. It is always negative here, so only the lower limit
  // needs a test.
  const std::int64_t offset = static_cast<std::int64_t>(control_start) - static_cast<std::int64_t>(w.position() + 4);
  if (offset < std::numeric_limits<std::int32_t>::min())
    return std::unexpected(encode_error({archive::EncodeError::Kind::OffsetOutOfRange}));
  w.put_u32(index.version);
  w.put_i32(static_cast<std::int32_t>(offset));
  w.put_u32(static_cast<std::uint32_t>(n));
  w.put_u32(c);
  return std::move(w).take();
}

// Returns a reason text instead of a partial index when a check fails. The order matters: each
// range is proved to lie in the buffer before a loop reads it.
std::expected<CacheIndex, std::string> decode_cache_index(base::ByteView buf) {
  using archive::load;
  auto invalid = [](const char* why) { return std::unexpected(std::string(why)); };
  if (buf.size() < index_root_size) return invalid("index is shorter than its root");
  if (buf.size() % 4 != 0) return invalid("index root is not 4-byte aligned");
  const std::size_t root = buf.size() - index_root_size;
  CacheIndex index;
  index.version = load<std::uint32_t>(buf, root);
  const std::int32_t offset = load<std::int32_t>(buf, root + 4);
  const std::uint32_t n = load<std::uint32_t>(buf, root + 8);
  const std::uint32_t c = load<std::uint32_t>(buf, root + 12);
  if (n == 0 && c == 0) return index;
  // At least one bucket must be free, as the encoder guarantees. This also rules out c == 0 for
  // the code below.
  if (n >= c) return invalid("index holds more entries than its capacity allows");

  const std::uint64_t control_size = index_control_size(c);
  const std::int64_t control_start = static_cast<std::int64_t>(root) + 4 + offset;
  if (control_start < 0 || static_cast<std::uint64_t>(control_start) > root ||
      control_size > root - static_cast<std::uint64_t>(control_start))
    return invalid("index control bytes lie outside the file");
  // Bounds c by the real file size, so the loops over buckets can't run past the buffer.
  const std::uint64_t slots_size = std::uint64_t{c} * index_slot_size;
  if (static_cast<std::uint64_t>(control_start) < slots_size) return invalid("index slots lie outside the file");
  const std::uint64_t slots_start = static_cast<std::uint64_t>(control_start) - slots_size;
  if (slots_start % 8 != 0) return invalid("index slots are not 8-byte aligned");

  const std::uint8_t* control = buf.data() + control_start;
  for (std::uint64_t j = c; j < control_size; ++j)
    if (control[j] != control[j - c]) return invalid("index control bytes do not repeat");
  // Counting occupied buckets ties the entry count in the root to the table, so neither can be
  // damaged alone without being noticed.
  std::uint64_t occupied = 0;
  for (std::uint32_t b = 0; b < c; ++b) {
    if (control[b] < 0x80)
      ++occupied;
    else if (control[b] != kEmptyControl)
      return invalid("index holds an unknown control byte");
  }
  if (occupied != n) return invalid("index entry count does not match its control bytes");

  for (std::uint32_t b = 0; b < c; ++b) {
    if (control[b] >= 0x80) continue;
    // Mirrors the reversed slot order of the encoder: with c = 4, bucket 3 is the first slot and
    // bucket 0 the last.
    const std::size_t slot = static_cast<std::size_t>(slots_start + std::uint64_t{c - 1 - b} * index_slot_size);
    auto key = read_text(buf, slot + kSlotKey);
    if (!key) return std::unexpected(std::move(key).error());
    auto path = read_text(buf, slot + kSlotPath);
    if (!path) return std::unexpected(std::move(path).error());
    const std::uint8_t flag = buf[slot + kSlotHasThumbnails];
    if (flag > 1) return invalid("index entry flag is neither 0 nor 1");
    CacheEntry entry;
    std::copy_n(buf.begin() + static_cast<std::ptrdiff_t>(slot + kSlotHash), entry.hash.size(), entry.hash.begin());
    entry.path = std::string(*path);
    entry.frame_count = load<std::uint32_t>(buf, slot + kSlotFrameCount);
    entry.has_thumbnails = flag == 1;
    entry.updated_at = load<std::int64_t>(buf, slot + kSlotUpdatedAt);
    // If two slots carry the same key, the one in the higher bucket wins.
    index.entries.insert_or_assign(std::string(*key), std::move(entry));
  }
  return index;
}

// A missing file, or one whose presence can't be tested, gives an empty index. A file that exists
// but can't be read is an error, while one that reads but doesn't decode is logged and replaced by
// an empty index in memory.
Result<CacheIndex> load_cache_index(const fs::path& cache_root) {
  const fs::path path = cache_root / "index.bin";
  std::error_code ec;
  const bool present = fs::exists(path, ec);
  if (ec || !present) return CacheIndex{kFreshIndexVersion, {}};
  auto bytes = base::read_file(path);
  if (!bytes) return std::unexpected(ProjectError::read_error(bytes.error()));
  auto log = base::logger(kLogTarget);
  auto index = decode_cache_index(*bytes);
  if (!index) {
    log->warn("Failed to load cache index, creating new: {}", index.error());
    return CacheIndex{kFreshIndexVersion, {}};
  }
  log->info("Loaded cache index with {} entries", index->entries.size());
  return std::move(*index);
}

// Peaks come first and therefore start at position 0, which is what the sequence refers to. The
// root follows on an 8-byte boundary: rate at 0, version at 4, sequence at 8, duration at 16.
Result<base::Bytes> encode_waveform(const CachedWaveform& waveform) {
  archive::Writer w;
  for (float peak : waveform.peaks) w.put_f32(peak);
  w.pad_to(8);
  w.put_u32(waveform.peaks_per_second);
  w.put_u32(waveform.version);
  if (auto st = w.put_sequence({0, waveform.peaks.size()}); !st) return std::unexpected(encode_error(st.error()));
  w.put_f64(waveform.duration);
  return std::move(w).take();
}

std::expected<CachedWaveform, std::string> decode_waveform(base::ByteView buf) {
  auto v = archive::Validator::open(buf, waveform_root_size, 8);
  if (!v) return std::unexpected(std::string(v.error().message()));
  const std::size_t root = v->root();
  // The element count is used for the reservation and the loop only after the validator has
  // accepted the sequence.
  auto peaks = v->begin_sequence(root + 8, sizeof(float), alignof(float));
  if (!peaks) return std::unexpected(std::string(peaks.error().message()));
  CachedWaveform out;
  out.peaks_per_second = archive::load<std::uint32_t>(buf, root);
  out.version = archive::load<std::uint32_t>(buf, root + 4);
  out.duration = archive::load_f64(buf, root + 16);
  out.peaks.reserve(peaks->count);
  for (std::size_t i = 0; i < peaks->count; ++i) out.peaks.push_back(archive::load_f32(buf, peaks->element(i)));
  v->end_sequence(*peaks);
  return out;
}

}  // namespace ve::project::thumbnail_cache
