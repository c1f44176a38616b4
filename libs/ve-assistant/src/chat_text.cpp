/*
 * Prepares text for the chat panel: titles and time labels for the history list, Markdown blocks
 * and inline segments for messages, and readable wording for failed requests. A message is taken
 * apart in two stages. MarkdownWalker sorts lines into blocks and keeps its state between calls,
 * since a code block spans several lines; inline_segments_into then splits one line into plain,
 * code, bold and italic pieces. After the last line, finish has to be called to get a code block
 * whose fence was not closed.
 */
#include "ve/assistant/chat_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "ve/base/utf8.hpp"

namespace ve::assistant {

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Counts characters, not bytes, so a cut does not fall inside a UTF-8 sequence. A byte that starts
// no readable sequence counts as one character, which keeps the loop moving forward.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n)
    at += base::utf8::sequence_length_at(text, at).value_or(1);
  return text.substr(0, at);
}

// The two limits have different units: whole_below is in bytes and keep is in characters. With 40
// and 37, a 39-byte ASCII title is returned whole, and one of 40 bytes becomes its first 37
// characters and three dots.
std::string cut_title(std::string_view title, std::size_t whole_below, std::size_t keep) {
  if (title.size() < whole_below) return std::string(title);
  std::string out(first_chars(title, keep));
  out += "...";
  return out;
}

std::string relative_time_label(std::uint64_t updated_at, std::uint64_t now) {
  // A time in the future, as from clocks that disagree, counts as zero seconds ago. The plain
  // subtraction would wrap to a huge unsigned number. The divisions round down: 7300 seconds is "2
  // hours ago" and 90000 is "Yesterday".
  const std::uint64_t d = updated_at > now ? 0 : now - updated_at;
  if (d < 60) return "Just now";
  if (d < 3600) return fmt::format("{} minutes ago", d / 60);
  if (d < 86400) return fmt::format("{} hours ago", d / 3600);
  if (d < 172800) return "Yesterday";
  return fmt::format("{} days ago", d / 86400);
}

std::vector<HistoryRow> history_rows(const ChatHistory& history, std::string_view search) {
  std::vector<HistoryRow> rows;
  // The needle is lowered once and compared with each lowered title. An empty search matches
  // everything, yet the active conversation is still left out.
  const std::string needle = search.empty() ? std::string() : unicode_lower(search);
  for (const auto& c : history.conversations) {
    const bool active = history.active_conversation_id && *history.active_conversation_id == c.id;
    if (active) continue;
    if (!needle.empty() && unicode_lower(c.title).find(needle) == std::string::npos) continue;
    rows.push_back({c.id, c.title, active, c.updated_at});
  }
  // Newest first; the stable sort keeps conversations with equal times in the order of the
  // history.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const HistoryRow& a, const HistoryRow& b) { return a.updated_at > b.updated_at; });
  return rows;
}

// ---------------------------------------------------------------- Markdown

namespace {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view trim(std::string_view s) {
  s = trim_start(s);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

namespace detail {

// Returns true when out holds a finished block. An opening fence and the lines inside it return
// false and only change the walker's state; the closing fence then delivers the gathered code.
// Inside a fence no other Markdown is recognised, and a line that starts with three backticks ends
// it whatever follows them.
bool MarkdownWalker::line(std::string_view line, MarkdownBlock& out) {
  const std::string_view t = trim_start(line);
  if (t.starts_with("```")) {
    if (!open) {
      open = true;
      language = trim(t.substr(3));
      code.clear();
      return false;
    }
    open = false;
    out = MarkdownBlock{MarkdownKind::code, {}, {}, language, std::move(code), true};
    code.clear();
    return true;
  }
  if (open) {
    code.append(line);
    code.push_back('\n');
    return false;
  }
  // The caller's block may still hold fields of an earlier line, so those that set() does not
  // write are cleared here.
  out.code.clear();
  out.number = {};
  out.language = {};
  out.closed = true;
  auto set = [&](MarkdownKind kind, std::string_view text) {
    out.kind = kind;
    out.text = text;
    return true;
  };
  const std::size_t n = t.size();
  if (n == 3 && (t == "---" || t == "***" || t == "___")) return set(MarkdownKind::rule, {});
  if (t.starts_with("### ")) return set(MarkdownKind::heading3, t.substr(4));
  if (t.starts_with("## ")) return set(MarkdownKind::heading2, t.substr(3));
  if (t.starts_with("# ")) return set(MarkdownKind::heading1, t.substr(2));
  if (t.starts_with("- ") || t.starts_with("* ")) return set(MarkdownKind::bullet, t.substr(2));
  // Takes one to three digits before ". ": "12. Cut" gives number "12" and text "Cut", while
  // "2024. Cut" stays a paragraph. The upper bound on dot also keeps the iterator range below
  // inside the line.
  if (const std::size_t dot = t.find(". ");
      dot >= 1 && dot <= 3 && dot != std::string_view::npos &&
      std::all_of(t.begin(), t.begin() + dot, [](char c) { return c >= '0' && c <= '9'; })) {
    out.number = t.substr(0, dot);
    return set(MarkdownKind::numbered, t.substr(dot + 2));
  }
  if (t.starts_with("> ")) return set(MarkdownKind::quote, t.substr(2));
  // A paragraph gets the untrimmed line and so keeps its indentation. A line of spaces alone has n
  // at zero and is blank.
  if (n > 0) return set(MarkdownKind::paragraph, line);
  return set(MarkdownKind::blank, {});
}

// Delivers a block whose fence is still open, marked as not closed. An open fence without any
// lines yields nothing.
bool MarkdownWalker::finish(MarkdownBlock& out) {
  if (!open || code.empty()) return false;
  open = false;
  out = MarkdownBlock{MarkdownKind::code, {}, {}, {}, std::move(code), false};
  code.clear();
  return true;
}

}  // namespace detail

std::vector<MarkdownBlock> parse_chat_markdown(std::string_view text) {
  std::vector<MarkdownBlock> out;
  for_each_markdown_block(text, [&](const MarkdownBlock& b) { out.push_back(b); });
  return out;
}

// plain_from is the start of the plain text not yet emitted; flush emits it up to the next marker.
// "a **b** c" gives plain "a ", bold "b" and plain " c". The text between markers is not scanned
// again, so styles do not nest.
void inline_segments_into(std::string_view line, std::vector<InlineSegment>& out) {
  out.clear();
  std::size_t plain_from = 0;
  auto flush = [&](std::size_t upto) {
    if (upto > plain_from) out.push_back({line.substr(plain_from, upto - plain_from), SegmentKind::plain});
  };
  auto push = [&](std::size_t from, std::size_t len, SegmentKind kind) {
    if (len > 0) out.push_back({line.substr(from, len), kind});
  };
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    const char c = line[i];
    if (c == '`') {
      flush(i);
      // An unclosed backtick turns the rest of the line into code, unlike an unclosed asterisk,
      // which stays literal. An empty pair vanishes, since push skips empty pieces.
      const std::size_t close = line.find('`', i + 1);
      const std::size_t end = close == std::string_view::npos ? n : close;
      push(i + 1, end - (i + 1), SegmentKind::code);
      i = close == std::string_view::npos ? n : close + 1;
      plain_from = i;
      continue;
    }
    // The double asterisk is tested first; the single case below would otherwise take its first
    // half as the start of italics.
    if (c == '*' && i + 1 < n && line[i + 1] == '*') {
      const std::size_t close = line.find("**", i + 2);
      if (close == std::string_view::npos) {
        // Unclosed: the rest stays as written.
        i = n;
        break;
      }
      flush(i);
      push(i + 2, close - (i + 2), SegmentKind::bold);
      i = close + 2;
      plain_from = i;
      continue;
    }
    if (c == '*') {
      // An asterisk before a space or at the end of the line is literal, so "2 * 3" stays as it
      // is.
      if (i + 1 == n || line[i + 1] == ' ') {
        ++i;
        continue;
      }
      const std::size_t close = line.find('*', i + 1);
      if (close == std::string_view::npos) {
        i = n;
        break;
      }
      flush(i);
      push(i + 1, close - (i + 1), SegmentKind::italic);
      i = close + 1;
      plain_from = i;
      continue;
    }
    ++i;
  }
  flush(n);
}

std::vector<InlineSegment> inline_segments(std::string_view line) {
  std::vector<InlineSegment> out;
  inline_segments_into(line, out);
  return out;
}

// ---------------------------------------------------------------- errors

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

}  // namespace

// The first match wins, so the order matters. "504 Gateway Timeout" also contains "timeout" and
// has to meet the gateway test first; likewise "connection timed out" is reported as a timeout,
// not as a network fault. The parts are searched anywhere in the lowered text and must be written
// in lower case.
std::string friendly_ai_error(std::string_view error) {
  const std::string e = ascii_lower(error);
  auto any = [&](std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return has(e, p); });
  };
  if (any({"500", "internal server error"}))
    return "The AI service hit a temporary server error. Try again in a moment.";
  if (any({"502", "bad gateway", "503", "service unavailable", "504", "gateway timeout"}))
    return "The AI service is unreachable right now. Try again in a few seconds.";
  if (has(e, "429") || (has(e, "rate") && has(e, "limit")))
    return "You're being rate-limited. Wait a few seconds and try again.";
  if (any({"401", "403", "unauthorized", "forbidden"}))
    return "Your session expired — refreshing it now. Resend your message in a moment, or sign in again.";
  if (any({"timed out", "timeout", "timed-out"})) return "The AI service didn't respond in time. Try again.";
  if (any({"connection", "dns", "network"})) return "Couldn't reach the AI service. Check your internet connection.";
  return "Something went wrong talking to the AI. Try again.";
}

// Narrower than the session case above: 403 and "forbidden" do not count as an expired session
// here.
bool is_expired_session_error(std::string_view error) {
  const std::string e = ascii_lower(error);
  return has(e, "401") || has(e, "unauthorized") || has(e, "invalid or expired token");
}

}  // namespace ve::assistant
