#pragma once
// Streaming JSON writer into one growing byte buffer.
//
// Compact form: no whitespace at all. Pretty form: every member and array
// element on a line of its own, one indentation unit (chosen by the caller)
// per level, ": " after keys, "[]" and "{}" for empty containers. Separators
// are placed by the writer itself; callers only open, close, name and write.
//
// The text is appended to the caller's string; it is complete once finish()
// has run or the writer is gone (the writer works on the string's storage
// directly and trims it to the text written at the end).
//
// Writing fails when a text (a string, a key, a path) is not UTF-8, which no
// reader could take back: the writer then keeps the first error and the caller
// discards the text.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "ve/json/error.hpp"
#include "ve/json/format.hpp"

namespace ve::json {

class Value;

class Writer {
 public:
  // Compact.
  explicit Writer(std::string& out) : out_(out) { open(); }
  // Pretty, with this indentation unit ("  ", "    ", "\t").
  Writer(std::string& out, std::string_view indent) : out_(out), indent_(indent), pretty_(true) { open(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { finish(); }

  bool pretty() const noexcept { return pretty_; }
  // Trims the caller's string to the text written so far.
  void finish() {
    if (pos_ != nullptr) {
      out_.resize(static_cast<std::size_t>(pos_ - out_.data()));
      pos_ = end_ = nullptr;
    }
  }
  // The whole string so far, text before the writer included.
  std::string_view text() const noexcept {
    return pos_ != nullptr ? std::string_view(out_.data(), static_cast<std::size_t>(pos_ - out_.data()))
                           : std::string_view(out_);
  }

  void null() {
    before_value();
    put("null", 4);
    need_comma_ = true;
  }
  void boolean(bool v) {
    before_value();
    if (v)
      put("true", 4);
    else
      put("false", 5);
    need_comma_ = true;
  }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void u128(unsigned __int128 v);
  void i128(__int128 v);
  // Shortest round-trip text at the value's own width; null when not finite.
  void f64(double v) {
    before_value();
    room(number_text_max);
    pos_ = write_f64(pos_, v);
    need_comma_ = true;
  }
  void f32(float v) {
    before_value();
    room(number_text_max);
    pos_ = write_f32(pos_, v);
    need_comma_ = true;
  }
  void string(std::string_view s) {
    before_value();
    put_string(s);
    need_comma_ = true;
  }
  // A value that is already JSON text, put in as it is.
  void raw(std::string_view json) {
    before_value();
    put(json.data(), json.size());
    need_comma_ = true;
  }
  void value(const Value& v);

  void begin_array() {
    before_value();
    put('[');
    ++depth_;
    need_comma_ = false;
  }
  void end_array() {
    --depth_;
    if (pretty_ && need_comma_) newline();
    put(']');
    need_comma_ = true;
  }
  void begin_object() {
    before_value();
    put('{');
    ++depth_;
    need_comma_ = false;
  }
  void end_object() {
    --depth_;
    if (pretty_ && need_comma_) newline();
    put('}');
    need_comma_ = true;
  }
  // The next member's key; its value follows with the next write.
  void key(std::string_view k) {
    if (pretty_) {
      if (need_comma_) put(',');
      newline();
      put_string(k);
      put(": ", 2);
    } else {
      if (need_comma_) put(',');
      put_string(k);
      put(':');
    }
    after_key_ = true;
  }

  // Keeps the first failure; the text written is then not to be used.
  void fail(Error e) {
    if (!error_) error_ = std::move(e);
  }
  bool failed() const noexcept { return error_.has_value(); }
  const std::optional<Error>& error() const noexcept { return error_; }

 private:
  void open();
  void grow(std::size_t n);
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) grow(n);
  }
  void put(char c) {
    room(1);
    *pos_++ = c;
  }
  void put(const char* s, std::size_t n) {
    room(n);
    std::memcpy(pos_, s, n);
    pos_ += n;
  }
  void put_string(std::string_view s);
  void not_utf8(std::string_view s);
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (need_comma_) put(',');
    if (pretty_) newline();
  }
  void newline();

  std::string& out_;
  char* pos_ = nullptr;
  char* end_ = nullptr;
  std::string_view indent_;
  std::size_t depth_ = 0;
  bool pretty_ = false;
  bool need_comma_ = false;
  bool after_key_ = false;
  std::optional<Error> error_;
};

}  // namespace ve::json
