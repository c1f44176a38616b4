#pragma once
// Streaming JSON writer into one growing byte buffer.
//
// Compact form: no whitespace at all. Pretty form: every member and array
// element on a line of its own, one indentation unit (chosen by the caller)
// per level, ": " after keys, "[]" and "{}" for empty containers. Separators
// are placed by the writer itself; callers only open, close, name and write.
//
// Writing fails in one case only (a path that is not UTF-8): the writer then
// keeps the first error and the caller discards the text.

#include <cstdint>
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
    explicit Writer(std::string& out) noexcept : out_(out) {}
    // Pretty, with this indentation unit ("  ", "    ", "\t").
    Writer(std::string& out, std::string_view indent) noexcept : out_(out), indent_(indent), pretty_(true) {}

    bool pretty() const noexcept { return pretty_; }
    std::string& buffer() noexcept { return out_; }

    void null() {
        before_value();
        out_.append("null", 4);
        need_comma_ = true;
    }
    void boolean(bool v) {
        before_value();
        if (v)
            out_.append("true", 4);
        else
            out_.append("false", 5);
        need_comma_ = true;
    }
    void u64(std::uint64_t v) {
        before_value();
        append_u64(out_, v);
        need_comma_ = true;
    }
    void i64(std::int64_t v) {
        before_value();
        append_i64(out_, v);
        need_comma_ = true;
    }
    void u128(unsigned __int128 v) {
        before_value();
        append_u128(out_, v);
        need_comma_ = true;
    }
    void i128(__int128 v) {
        before_value();
        append_i128(out_, v);
        need_comma_ = true;
    }
    // Shortest round-trip text at the value's own width; null when not finite.
    void f64(double v) {
        before_value();
        char buf[number_text_max];
        out_.append(buf, static_cast<std::size_t>(write_f64(buf, v) - buf));
        need_comma_ = true;
    }
    void f32(float v) {
        before_value();
        char buf[number_text_max];
        out_.append(buf, static_cast<std::size_t>(write_f32(buf, v) - buf));
        need_comma_ = true;
    }
    void string(std::string_view s) {
        before_value();
        append_json_string(out_, s);
        need_comma_ = true;
    }
    // A value that is already JSON text, put in as it is.
    void raw(std::string_view json) {
        before_value();
        out_.append(json);
        need_comma_ = true;
    }
    void value(const Value& v);

    void begin_array() {
        before_value();
        out_ += '[';
        ++depth_;
        need_comma_ = false;
    }
    void end_array() {
        --depth_;
        if (pretty_ && need_comma_) newline();
        out_ += ']';
        need_comma_ = true;
    }
    void begin_object() {
        before_value();
        out_ += '{';
        ++depth_;
        need_comma_ = false;
    }
    void end_object() {
        --depth_;
        if (pretty_ && need_comma_) newline();
        out_ += '}';
        need_comma_ = true;
    }
    // The next member's key; its value follows with the next write.
    void key(std::string_view k) {
        if (pretty_) {
            out_ += need_comma_ ? ",\n" : "\n";
            indent();
            append_json_string(out_, k);
            out_.append(": ", 2);
        } else {
            if (need_comma_) out_ += ',';
            append_json_string(out_, k);
            out_ += ':';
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
    void before_value() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (depth_ == 0) return;
        if (pretty_) {
            out_ += need_comma_ ? ",\n" : "\n";
            indent();
        } else if (need_comma_) {
            out_ += ',';
        }
    }
    void newline() {
        out_ += '\n';
        indent();
    }
    void indent() {
        for (std::size_t i = 0; i < depth_; ++i) out_.append(indent_);
    }

    std::string& out_;
    std::string_view indent_;
    std::size_t depth_ = 0;
    bool pretty_ = false;
    bool need_comma_ = false;
    bool after_key_ = false;
    std::optional<Error> error_;
};

}  // namespace ve::json
