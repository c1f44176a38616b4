#include "ve/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "utf8.hpp"
#include "ve/json/value.hpp"

namespace ve::json {

// The writer keeps the caller's string at its full size while it writes and
// fills it through a pointer; finish() cuts it back to the text.
void Writer::open() {
  const std::size_t len = out_.size();
  out_.resize(std::max(out_.capacity(), len + 256));
  pos_ = out_.data() + len;
  end_ = out_.data() + out_.size();
}

void Writer::grow(std::size_t n) {
  const auto used = static_cast<std::size_t>(pos_ - out_.data());
  out_.resize(std::max(out_.size() * 2, used + n));
  pos_ = out_.data() + used;
  end_ = out_.data() + out_.size();
}

void Writer::newline() {
  room(1 + depth_ * indent_.size());
  *pos_++ = '\n';
  for (std::size_t i = 0; i < depth_; ++i) {
    std::memcpy(pos_, indent_.data(), indent_.size());
    pos_ += indent_.size();
  }
}

void Writer::u64(std::uint64_t v) {
  before_value();
  room(24);
  pos_ = std::to_chars(pos_, end_, v).ptr;
  need_comma_ = true;
}

void Writer::i64(std::int64_t v) {
  before_value();
  room(24);
  pos_ = std::to_chars(pos_, end_, v).ptr;
  need_comma_ = true;
}

void Writer::u128(unsigned __int128 v) {
  before_value();
  char buf[48];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  put(p, static_cast<std::size_t>(buf + sizeof buf - p));
  need_comma_ = true;
}

void Writer::i128(__int128 v) {
  if (v >= 0) {
    u128(static_cast<unsigned __int128>(v));
    return;
  }
  before_value();
  put('-');
  // The sign is out; what follows is the magnitude, written as a value
  // would be but without a separator in front.
  after_key_ = true;
  u128(static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v));
}

void Writer::put_string(std::string_view s) {
  // 0: copied as it is; 'u': \u00xx; otherwise the letter after the backslash.
  static constexpr auto escapes = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
  }();
  static constexpr char hex[] = "0123456789abcdef";
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;

  put('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    // Room for the worst case of one chunk: every byte a \u00xx escape.
    const char* stop = p + std::min<std::size_t>(static_cast<std::size_t>(end - p), 4096);
    room(static_cast<std::size_t>(stop - p) * 6);
    char* o = pos_;
    while (p < stop) {
      while (stop - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        // Bytes below 0x20, quotes, backslashes and anything past ASCII,
        // which must be checked as UTF-8.
        const std::uint64_t special = ((w - ones * 0x20) & ~w & highs) | ((quote - ones) & ~quote & highs) |
                                      ((backslash - ones) & ~backslash & highs) | (w & highs);
        if (special != 0) break;
        std::memcpy(o, p, 8);
        o += 8;
        p += 8;
      }
      if (p == stop) break;
      if (static_cast<unsigned char>(*p) >= 0x80) {
        // A sequence may run past this chunk's end; `end` bounds the check.
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        std::size_t n = detail::utf8_sequence(u, reinterpret_cast<const unsigned char*>(end));
        if (n == 0) {
          if (!error_) not_utf8(s);
          n = 1;  // the text is refused; copying on keeps the writer simple
        }
        // Room was reserved at six bytes for each byte left before `stop`, so
        // even a sequence that runs past it fits.
        std::memcpy(o, p, n);
        o += n;
        p += n;
        continue;
      }
      const auto c = static_cast<unsigned char>(*p++);
      const char esc = escapes[c];
      if (esc == 0) {
        *o++ = static_cast<char>(c);
      } else if (esc == 'u') {
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        std::memcpy(o, u, 6);
        o += 6;
      } else {
        o[0] = '\\';
        o[1] = esc;
        o += 2;
      }
    }
    pos_ = o;
  }
  put('"');
}

void Writer::not_utf8(std::string_view s) {
  std::string shown;
  append_debug_string(shown, s.substr(0, 64));
  if (s.size() > 64) shown += "…";
  fail(Error::custom("text is not valid UTF-8: " + shown));
}

void Writer::value(const Value& root) {
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Value* v = &root;
  for (;;) {
    if (v != nullptr) {
      switch (v->kind()) {
        case Value::Kind::null: null(); break;
        case Value::Kind::boolean: boolean(v->as_bool()); break;
        case Value::Kind::u64: u64(v->as_u64()); break;
        case Value::Kind::i64: i64(v->as_i64()); break;
        case Value::Kind::f64: f64(v->as_f64()); break;
        case Value::Kind::string: string(v->as_string()); break;
        case Value::Kind::array:
          begin_array();
          stack.push_back({v, 0});
          break;
        case Value::Kind::object:
          begin_object();
          stack.push_back({v, 0});
          break;
      }
      v = nullptr;
    }
    if (stack.empty()) return;
    Frame& f = stack.back();
    if (f.container->is_array()) {
      const auto& a = f.container->as_array();
      if (f.next < a.size()) {
        v = &a[f.next++];
      } else {
        end_array();
        stack.pop_back();
      }
    } else {
      const auto& o = f.container->as_object();
      if (f.next < o.size()) {
        key(o[f.next].key);
        v = &o[f.next++].value;
      } else {
        end_object();
        stack.pop_back();
      }
    }
  }
}

}  // namespace ve::json
