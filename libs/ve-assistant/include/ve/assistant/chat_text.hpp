#pragma once
// The chat panel's texts that need no drawing: ages of conversations, cut
// titles, the rows of the history popup, the line-based Markdown subset of the
// assistant's replies with its inline runs, and the user-facing error texts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/chat_history.hpp"

namespace ve::assistant {

// Unicode lower-casing in the root locale.
std::string unicode_lower(std::string_view text);

// The first `count` characters (UTF-8 scalars) of `text`; a broken sequence
// counts as one character per byte.
std::string_view first_chars(std::string_view text, std::size_t count);
// The whole text when it is shorter than `whole_below` bytes, else its first
// `keep` characters followed by "...".
std::string cut_title(std::string_view title, std::size_t whole_below, std::size_t keep);
// The header bar's title (whole below 29 bytes, else 25 characters).
inline std::string header_title_cut(std::string_view title) { return cut_title(title, 29, 25); }
// A history row's title (whole below 39 bytes, else 35 characters).
inline std::string history_row_cut(std::string_view title) { return cut_title(title, 39, 35); }

// How long ago a conversation was updated, for the history popup's groups.
std::string relative_time_label(std::uint64_t updated_at, std::uint64_t now);

struct HistoryRow {
  std::string id;
  std::string title;
  bool active = false;
  std::uint64_t updated_at = 0;
};
// Every conversation except the active one, newest first (ties keep their
// order), kept when its lower-cased title contains the lower-cased search.
std::vector<HistoryRow> history_rows(const ChatHistory& history, std::string_view search);

// ---- replies
enum class MarkdownKind { rule, heading3, heading2, heading1, bullet, numbered, quote, paragraph, blank, code };

struct MarkdownBlock {
  MarkdownKind kind = MarkdownKind::blank;
  std::string_view text;    // the line's text to draw (into the parsed input)
  std::string_view number;  // numbered items: the digits as written
  std::string_view language;
  std::string code;  // code blocks: every line with its line feed
  // A closed block is framed with its language label and the spaces around
  // it; a block left open at the end of the text is drawn bare.
  bool closed = true;
};
// The reply's lines as blocks, in order; views into `text`.
std::vector<MarkdownBlock> parse_chat_markdown(std::string_view text);
// Calls `visit` for each block in order without keeping them; the block's views
// are into `text` and its code text is valid only during the call.
template <class Visit>
void for_each_markdown_block(std::string_view text, Visit&& visit);

enum class SegmentKind { plain, bold, italic, code };
struct InlineSegment {
  std::string_view text;
  SegmentKind kind = SegmentKind::plain;
  bool operator==(const InlineSegment&) const = default;
};
// The non-empty runs of one line, views into it.
std::vector<InlineSegment> inline_segments(std::string_view line);
// The same runs appended to `out` (cleared first), for callers that reuse a buffer.
void inline_segments_into(std::string_view line, std::vector<InlineSegment>& out);

// One of seven fixed messages for a failed turn's error text (ASCII
// lower-casing; the first matching row of the table wins).
std::string friendly_ai_error(std::string_view error);
// Whether a turn's error says that the access token was refused.
bool is_expired_session_error(std::string_view error);

// ---- implementation of the template
namespace detail {
struct MarkdownWalker {
  bool open = false;
  std::string_view language;
  std::string code;
  // Feeds one line; returns true with `out` filled when it yields a block.
  bool line(std::string_view line, MarkdownBlock& out);
  // The block left open at the end, if any is to be drawn.
  bool finish(MarkdownBlock& out);
};
}  // namespace detail

template <class Visit>
void for_each_markdown_block(std::string_view text, Visit&& visit) {
  detail::MarkdownWalker walker;
  MarkdownBlock block;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (walker.line(line, block)) visit(block);
    if (last) break;
    start = end + 1;
  }
  if (walker.finish(block)) visit(block);
}

}  // namespace ve::assistant
