// The chat panel: the header with its history popup and model picker, the
// conversation view and the prompt box.
//
// Sections, in file order:
//   glyphs and small drawing helpers       icons, measured text, soft shadows
//   wrapped, per-run coloured text         line breaking, labels, the chat's markdown
//   prompt box and button                  the field, Send/Stop, the thinking and job rows,
//                                          the message list and the conversation view
//   header, history popup, picker          icon buttons, search, the history list, model cards
//   chat_panel_ui                          the panel, top to bottom
#include "ui/chat_panel.hpp"
#include "ui/hit_area.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fonts.hpp"
#include "preferences.hpp"
#include "ui/texture_cache.hpp"
#include "ui/widgets.hpp"
#include "ve/assistant/chat_text.hpp"
#include "ve/assistant/preferences.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/writer.hpp"

namespace ve::app {

namespace {

const ChatColours& colours() { return palette().chat; }

using assistant::InlineSegment;
using assistant::MarkdownBlock;
using assistant::MarkdownKind;
using assistant::SegmentKind;

// Icon glyphs of the icon font, UTF-8.
constexpr const char* kGlyphHistory = "\uE1A0";
constexpr const char* kGlyphNewChat = "\uE3D4";
constexpr const char* kGlyphSearch = "\uE30C";
constexpr const char* kGlyphDelete = "\uE4A6";
constexpr const char* kGlyphClose = "\uE4F6";
constexpr const char* kGlyphCheck = "\uE182";
constexpr const char* kGlyphSignIn = "\uE07E";
constexpr const char* kGlyphModels = "\uE740";

// Monospace, italic and icons fall back to the proportional font, and that one to ImGui's current
// font, so callers can use the result without a check.
ImFont* proportional() { return installed_fonts().proportional ? installed_fonts().proportional : ImGui::GetFont(); }
ImFont* monospace() { return installed_fonts().monospace ? installed_fonts().monospace : proportional(); }
ImFont* italic() { return installed_fonts().italic ? installed_fonts().italic : proportional(); }
ImFont* icons() { return installed_fonts().phosphor ? installed_fonts().phosphor : proportional(); }

// A glyph centred on `centre`.
void glyph_at(ImDrawList* dl, const char* glyph, float size, ImVec2 centre, Color32 colour) {
  draw_text(dl, icons(), size, centre, ImVec2(0.5f, 0.5f), colour, glyph);
}

// A soft shadow under a rounded rectangle: rings that fade out over the blur.
void draw_shadow(ImDrawList* dl, ImVec2 a, ImVec2 b, float rounding, ImVec2 offset, float blur, float spread,
                 Color32 colour) {
  // The rings are filled shapes drawn from the largest inwards, so they overlap and the shadow
  // grows denser towards the rectangle.
  constexpr int kSteps = 8;
  for (int i = kSteps; i >= 1; --i) {
    const float t = static_cast<float>(i) / kSteps;
    const float grow = spread + blur * t * 0.5f;
    // The outermost ring has t = 1 and so alpha 0, and is skipped. With colour.a 128, the ring at
    // i = 4 has t = 0.5 and gets 128 * 0.5 * 2 / 8 = 16.
    const auto alpha = static_cast<std::uint8_t>(colour.a * (1.0f - t) * 2.0f / kSteps);
    if (alpha == 0) continue;
    dl->AddRectFilled(ImVec2(a.x + offset.x - grow, a.y + offset.y - grow),
                      ImVec2(b.x + offset.x + grow, b.y + offset.y + grow),
                      Color32::unmultiplied(colour.r, colour.g, colour.b, alpha).to_u32(), rounding + grow);
  }
}

// ---------------------------------------------------------------- wrapped, per-run coloured text

struct Run {
  // Only a view: the characters have to stay alive until wrapped_runs has returned.
  std::string_view text;
  ImFont* font;
  float size;
  Color32 colour;
  std::optional<Color32> background;
};

// Lays the runs out at `width`, breaking at spaces and line feeds (a word
// wider than a row is broken between characters), and draws them as one
// item; rows are `line_height` tall. Returns nothing drawn for no runs.
void wrapped_runs(const Run* runs, std::size_t count, float width, float line_height) {
  if (count == 0) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float clip_top = dl->GetClipRectMin().y, clip_bottom = dl->GetClipRectMax().y;
  width = std::max(width, 1.0f);
  float x = 0.0f, y = 0.0f, widest = 0.0f;
  // Rows outside the clip rectangle are still measured, just not drawn, so the item's height and
  // the scroll range do not depend on the scroll position.
  auto visible = [&] { return origin.y + y + line_height >= clip_top && origin.y + y <= clip_bottom; };
  auto new_row = [&] {
    widest = std::max(widest, x);
    x = 0.0f;
    y += line_height;
  };
  for (std::size_t r = 0; r < count; ++r) {
    const Run& run = runs[r];
    // Centres each run in the row by its own size, so that mixed sizes line up: in a row of 22,
    // text of 14 starts 4 down and code of 12.5 starts 4.75 down.
    const float dy = (line_height - run.size) * 0.5f;
    std::string_view rest = run.text;
    // Each pass removes a line feed, a word with its spaces, or a piece of an overlong word, so
    // the loop ends. The position carries over from run to run, which lets differently styled runs
    // share a row.
    while (!rest.empty()) {
      if (rest.front() == '\n') {
        new_row();
        rest.remove_prefix(1);
        continue;
      }
      // One word with the spaces after it.
      std::size_t end = 0;
      while (end < rest.size() && rest[end] != ' ' && rest[end] != '\n') ++end;
      std::size_t with_space = end;
      while (with_space < rest.size() && rest[with_space] == ' ') ++with_space;
      std::string_view word = rest.substr(0, end);
      float w = text_size(word, run.size, run.font).x;
      // The word is measured without its trailing spaces, so these may hang over the edge instead
      // of forcing a break. The test for x > 0 avoids an empty row before a word that is wider
      // than any row. The start of a run also counts as a place to break, even without a space
      // before it.
      if (x > 0.0f && x + w > width) new_row();
      // A word this wide has either been moved to a new row just now or already stood at the start
      // of one, so x is 0 and the cut gets the full width.
      if (w > width) {
        // Break the word where the row ends.
        const char* cut = run.font->CalcWordWrapPositionA(run.size / run.font->FontSize, word.data(),
                                                          word.data() + word.size(), width - x);
        // When not even one character fits, the cut is the word's start and nothing would be
        // removed from the text. Taking one whole UTF-8 sequence keeps the loop going without
        // splitting a character; a byte that starts no valid sequence is taken alone.
        if (cut == word.data())
          cut = word.data() + std::max<std::size_t>(1, base::utf8::sequence_length_at(word, 0).value_or(1));
        word = std::string_view(word.data(), static_cast<std::size_t>(cut - word.data()));
        w = text_size(word, run.size, run.font).x;
        // Only the piece is consumed. What is left of the word comes round as the next word and
        // moves to a new row if it does not fit behind the piece.
        with_space = word.size();
      }
      const std::string_view drawn = rest.substr(0, with_space);
      // The advance includes the spaces, while the text and its background are drawn for the word
      // alone. A code run of several words therefore shows one patch per word.
      const float full = text_size(drawn, run.size, run.font).x;
      if (visible()) {
        const ImVec2 at(origin.x + x, origin.y + y + dy);
        if (run.background)
          dl->AddRectFilled(ImVec2(at.x - 1.0f, origin.y + y + 1.0f),
                            ImVec2(at.x + w + 1.0f, origin.y + y + line_height - 1.0f), run.background->to_u32(), 3.0f);
        text_at(dl, at, run.size, run.colour, word, run.font);
      }
      x += full;
      rest.remove_prefix(with_space);
    }
  }
  // The last row does not pass through new_row, so its width is counted here and its height is
  // added below. With rows of 22, "a\nb" ends with y = 22 and an item 44 tall.
  widest = std::max(widest, x);
  // Trailing spaces can push the widest row past the limit, so the item's width is capped.
  ImGui::Dummy(ImVec2(std::min(widest, width), y + line_height));
}

void wrapped_text(std::string_view text, ImFont* font, float size, Color32 colour, float line_height) {
  const Run run{text, font, size, colour, std::nullopt};
  wrapped_runs(&run, 1, ImGui::GetContentRegionAvail().x, line_height);
}

// ImGui's item spacing comes on top of h, as it does for any item.
void gap(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

}  // namespace

void render_inline(std::string_view line, Color32 colour) {
  // Kept between calls so that drawing every frame reuses their storage. The runs refer to the
  // text of the segments, which are not refilled until wrapped_runs is done.
  thread_local std::vector<InlineSegment> segments;
  thread_local std::vector<Run> runs;
  assistant::inline_segments_into(line, segments);
  if (segments.empty()) return;
  runs.clear();
  for (const auto& s : segments) {
    switch (s.kind) {
      // Bold text uses the same face, size and colour as plain text, so the two look alike here.
      case SegmentKind::plain:
      case SegmentKind::bold: runs.push_back({s.text, proportional(), 14.0f, colour, std::nullopt}); break;
      case SegmentKind::italic: runs.push_back({s.text, italic(), 14.0f, colour, std::nullopt}); break;
      // Code keeps its own colours whatever colour the caller passes, also in quotes and in
      // greyed, cancelled answers.
      case SegmentKind::code:
        runs.push_back({s.text, monospace(), 12.5f, colours().code_text, colours().code_fill});
        break;
    }
  }
  wrapped_runs(runs.data(), runs.size(), ImGui::GetContentRegionAvail().x, 22.0f);
}

void render_chat_markdown(std::string_view text, Color32 base) {
  // This overload of PushID hashes the characters up to a terminating null, so the text behind the
  // view has to be null-terminated.
  ImGui::PushID(text.data());
  assistant::for_each_markdown_block(text, [&](const MarkdownBlock& b) {
    switch (b.kind) {
      case MarkdownKind::rule: {
        gap(10.0f);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        // The line itself is only painted, so this item reserves its space and gives the
        // visibility test below something to refer to. The position was read before it, which puts
        // the line on the item.
        gap(1.0f);
        if (ImGui::IsItemVisible())
          ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + 0.5f), ImVec2(at.x + w, at.y + 0.5f),
                                              colours().line.to_u32(), 1.0f);
        gap(10.0f);
        break;
      }
      // Headings of all three levels are drawn as a single run, so inline marks inside them get no
      // styling of their own.
      case MarkdownKind::heading3:
        gap(6.0f);
        wrapped_text(b.text, proportional(), 14.0f, base, 20.0f);
        gap(4.0f);
        break;
      case MarkdownKind::heading2:
        gap(8.0f);
        wrapped_text(b.text, proportional(), 15.0f, base, 21.0f);
        gap(4.0f);
        break;
      case MarkdownKind::heading1:
        gap(10.0f);
        wrapped_text(b.text, proportional(), 16.0f, base, 22.0f);
        gap(6.0f);
        break;
      case MarkdownKind::bullet:
      case MarkdownKind::numbered: {
        const bool bullet = b.kind == MarkdownKind::bullet;
        // Read before the marker moves the cursor, so that the item's column can be worked out
        // from the full width.
        const float avail = ImGui::GetContentRegionAvail().x;
        ImGui::Dummy(ImVec2(2.0f, 1.0f));
        ImGui::SameLine(0.0f, 0.0f);
        const float top = ImGui::GetCursorPosY();
        // The marker is pushed down to sit level with text that is centred in a row 22 tall. The
        // cursor goes back to the row's top before the text is drawn.
        ImGui::SetCursorPosY(top + 3.0f);
        if (bullet) {
          label("\u2022", 14.0f, colours().muted_label, proportional());
        } else {
          std::string number(b.number);
          number += '.';
          label(number, 14.0f, colours().muted_label, monospace());
        }
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::SetCursorPosY(top);
        // The item text wraps inside its own column.
        const float column = std::max(avail - (bullet ? 18.0f : 24.0f), 1.0f);
        ImGui::BeginGroup();
        thread_local std::vector<InlineSegment> segments;
        thread_local std::vector<Run> runs;
        // Maps segments to runs as render_inline does. That function wraps at the full available
        // width, whereas the text here has to stay in the narrower column beside the marker.
        assistant::inline_segments_into(b.text, segments);
        runs.clear();
        for (const auto& seg : segments) {
          if (seg.kind == SegmentKind::code)
            runs.push_back({seg.text, monospace(), 12.5f, colours().code_text, colours().code_fill});
          else
            runs.push_back(
                {seg.text, seg.kind == SegmentKind::italic ? italic() : proportional(), 14.0f, base, std::nullopt});
        }
        // An item without text still takes up one row, so the next block does not run into its
        // marker.
        if (runs.empty())
          ImGui::Dummy(ImVec2(1.0f, 22.0f));
        else
          wrapped_runs(runs.data(), runs.size(), column, 22.0f);
        ImGui::EndGroup();
        gap(2.0f);
        break;
      }
      case MarkdownKind::quote:
        gap(4.0f);
        ImGui::PushID("chat_quote");
        ImGui::Indent();
        {
          const ImVec2 top = ImGui::GetCursorScreenPos();
          render_inline(b.text, colours().quote_text);
          // The quote's text is drawn as one item, so the bottom of the last item is the bottom of
          // its last row, however many rows it wrapped into.
          const float bottom = ImGui::GetItemRectMax().y;
          // The guide line stands in the middle of the indent: with an indent of 20 it is 10 left
          // of the text.
          const float guide_x = top.x - ImGui::GetStyle().IndentSpacing * 0.5f;
          if (ImGui::IsRectVisible(ImVec2(guide_x, top.y), ImVec2(guide_x + 1.0f, bottom)))
            ImGui::GetWindowDrawList()->AddLine(ImVec2(guide_x, top.y), ImVec2(guide_x, bottom),
                                                ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
        }
        ImGui::Unindent();
        ImGui::PopID();
        gap(4.0f);
        break;
      case MarkdownKind::paragraph:
        render_inline(b.text, base);
        gap(2.0f);
        break;
      case MarkdownKind::blank: gap(8.0f); break;
      case MarkdownKind::code: {
        if (b.closed) gap(4.0f);
        begin_box({colours().code_fill, colours().code_border, 8.0f, 12.0f, 12.0f, 10.0f, 10.0f});
        // The language caption is drawn only once the block is closed; until then the box holds
        // just the code.
        if (b.closed && !b.language.empty()) {
          label(b.language, 10.0f, colours().grey_text, monospace());
          gap(4.0f);
        }
        label(b.code, 12.5f, colours().code_text, monospace());
        end_box();
        if (b.closed) gap(6.0f);
        break;
      }
    }
  });
  ImGui::PopID();
}

namespace {

// ---------------------------------------------------------------- prompt box and button

struct PromptFieldState {
  // Lets the callback reach the panel. The struct can live on the stack of prompt_row because
  // ImGui runs the callback inside the InputTextMultiline call.
  const ChatPanelAreas* panel;
  bool enter = false;  // a plain Enter, kept out of the text
};

int prompt_callback(ImGuiInputTextCallbackData* data) {
  auto* st = static_cast<PromptFieldState*>(data->UserData);
  std::string& buf = st->panel->assistant.chat_input;
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    // Resizing may move the string's storage, so Buf has to be pointed at the new address before
    // ImGui goes on writing. The string keeps room for the terminator beyond its size.
    buf.resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = buf.data();
    return 0;
  }
  if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
    // Returning 1 drops the character: a plain Enter is noted in the state and adds no line feed,
    // while Shift+Enter passes through and starts a new line.
    if (data->EventChar == '\n' && !ImGui::GetIO().KeyShift) {
      st->enter = true;
      return 1;
    }
    return 0;
  }
  // An active field edits ImGui's own copy of the text, so emptying the string from outside would
  // not show. The request is carried out on that copy, and the flag is dropped so that it happens
  // once.
  if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && st->panel->assistant.chat_input_clear) {
    data->DeleteChars(0, data->BufTextLen);
    st->panel->assistant.chat_input_clear = false;
  }
  return 0;
}

constexpr float kPromptFontSize = 13.0f;
constexpr float kPromptLineHeight = 17.0f;

// The field and the button; true when a plain Enter was pressed in the field.
bool prompt_row(const ChatPanelAreas& panel, bool& send_clicked) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // The 30 taken off hold the button, 22 wide, and a space of 8 before it.
  const float field_w = std::max(avail - 30.0f, 40.0f);
  // One line plus one for each line feed. A single line gives a field 21 tall and two give 38;
  // three would give 55 and are held at 54, from where the field scrolls.
  std::size_t lines = 1;
  for (char c : panel.assistant.chat_input) lines += c == '\n';
  const float field_h = std::min(static_cast<float>(lines) * kPromptLineHeight + 4.0f, 54.0f);

  const ImVec2 field_at = ImGui::GetCursorScreenPos();
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Color32::transparent().to_u32());
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, Color32::transparent().to_u32());
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 2.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 4.0f);
  // The field is told that it may use the string's capacity and the terminator behind it, so some
  // capacity is set aside before the first character is typed.
  if (panel.assistant.chat_input.capacity() < 16) panel.assistant.chat_input.reserve(16);
  PromptFieldState st{&panel};
  // An inactive field reads the string itself, so a clear request has no more to do once the
  // string is empty. Left set, it would wipe the text as soon as the field became active again.
  // The GetID call must run in the same ID scope as the field below, or the two ids would not
  // match.
  if (!panel.assistant.chat_input_clear || panel.assistant.chat_input.empty()) {
    // An emptied buffer reaches an inactive field directly.
    if (ImGui::GetActiveID() != ImGui::GetID("##chat_prompt")) panel.assistant.chat_input_clear = false;
  }
  ImGui::InputTextMultiline(
      "##chat_prompt", panel.assistant.chat_input.data(), panel.assistant.chat_input.capacity() + 1,
      ImVec2(field_w, field_h),
      ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackAlways,
      prompt_callback, &st);
  // Refers to the last item, so it has to be read before anything else is drawn.
  const bool focused = ImGui::IsItemActive();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  if (panel.assistant.chat_input.empty() || panel.assistant.chat_input[0] == '\0') {
    const char* hint = panel.editor.signed_in() ? "Ask anything..." : "Sign in to use AI...";
    text_at(ImGui::GetWindowDrawList(), ImVec2(field_at.x + 1.0f, field_at.y + 2.0f), kPromptFontSize,
            colours().grey_text, hint, proportional());
  }
  // Makes size() agree with the null-terminated text that the field left in the buffer, for the
  // code that reads the string later.
  panel.assistant.chat_input.resize(std::strlen(panel.assistant.chat_input.c_str()));

  ImGui::SameLine(0.0f, 0.0f);
  const float right = field_at.x + avail;
  ImGui::SetCursorScreenPos(ImVec2(right - 22.0f, field_at.y + (field_h - 22.0f) * 0.5f));
  if (chat_send_button(panel)) send_clicked = true;
  // The button moved the cursor, so it goes back to the left edge below the field. The empty item
  // makes that position count towards the size of the surrounding box.
  ImGui::SetCursorScreenPos(ImVec2(field_at.x, field_at.y + field_h));
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  return focused && st.enter;
}

}  // namespace

// Returns true only for a click that should send the prompt. Signing in and stopping are carried
// out here and return false, so the caller does not submit anything for them.
bool chat_send_button(const ChatPanelAreas& panel) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = invisible_button("##chat_send", ImVec2(22.0f, 22.0f));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c(at.x + 11.0f, at.y + 11.0f);
  if (!panel.editor.signed_in()) {
    dl->AddCircleFilled(c, 11.0f, (hovered ? colours().sign_in_hovered : colours().send_button).to_u32(), 32);
    glyph_at(dl, kGlyphSignIn, 13.0f, c, colours().on_button);
    // Without a sender the click does nothing, and the result of the send is dropped on purpose.
    if (clicked && panel.editor.auth_command_tx) (void)panel.editor.auth_command_tx->send(auth_command::StartLogin{});
    return false;
  }
  dl->AddCircleFilled(c, 11.0f, (hovered ? colours().send_hovered : colours().send_button).to_u32(), 32);
  const Color32 black = colours().on_button;
  // Stop whenever the assistant is working, a running video job included.
  const bool stop = panel.assistant.pending_chat_prompt || panel.assistant.brain_result_rx ||
                    panel.assistant.assistant_busy() || panel.assistant.assistant_action_running();
  if (!stop) {
    dl->AddLine(ImVec2(c.x, c.y + 5.0f), ImVec2(c.x, c.y - 5.0f), black, 2.0f);
    dl->AddLine(ImVec2(c.x - 4.0f, c.y - 1.0f), ImVec2(c.x, c.y - 5.0f), black, 2.0f);
    dl->AddLine(ImVec2(c.x + 4.0f, c.y - 1.0f), ImVec2(c.x, c.y - 5.0f), black, 2.0f);
    return clicked;
  }
  dl->AddRectFilled(ImVec2(c.x - 5.0f, c.y - 5.0f), ImVec2(c.x + 5.0f, c.y + 5.0f), black, 2.0f);
  if (clicked) panel.assistant.cancel_assistant_work();
  return false;
}

namespace {

// The framed input box; returns whether Enter was pressed in the field.
bool input_frame(const ChatPanelAreas& panel, bool& send_clicked) {
  // The frame's height is known only once it has been drawn. It is stored for chat_panel_ui, which
  // reserves the space from it on the next frame, so a prompt that gains a line gets its extra
  // room one frame later.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  begin_box({colours().input_fill, colours().line, 12.0f, 12.0f, 12.0f, 7.0f, 7.0f});
  const bool enter = prompt_row(panel, send_clicked);
  end_box();
  panel.assistant.chat_input_frame_height = ImGui::GetItemRectMax().y - top.y;
  return enter;
}

void thinking_row() {
  const float top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(top + 1.0f);
  label("\u25CC", 12.0f, colours().grey_text, monospace());
  ImGui::SameLine(0.0f, 6.0f);
  ImGui::SetCursorPosY(top);
  label("Thinking\u2026", 13.0f, colours().grey_text, italic());
}

// A long job's progress under the thinking line: the bytes of a download, the stage of a Veo operation.
void job_progress_row(const ChatPanelAreas& panel) {
  const JobProgress* p = nullptr;
  // A media job goes before a video job, and a video job that has no progress yet shows nothing.
  if (panel.assistant.media_job)
    p = &panel.assistant.media_job->progress;
  else if (panel.assistant.video_job && panel.assistant.video_job->progress)
    p = &*panel.assistant.video_job->progress;
  if (!p) return;
  gap(4.0f);
  label(job_progress_text(*p), 12.0f, colours().grey_text, proportional());
  // Without a fraction only the text is shown, because a bar would have no length to draw.
  if (const auto fraction = job_progress_fraction(*p)) {
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, colours().progress_bar.to_u32());
    ImGui::ProgressBar(*fraction, ImVec2(-1.0f, 4.0f), "");
    ImGui::PopStyleColor();
  }
}

}  // namespace

void draw_chat_messages(const ChatPanelAreas& panel, float width) {
  (void)width;
  // A copy: a retry appends to the live list while this one is drawn.
  const std::vector<assistant::ChatDisplayMessage> entries = panel.assistant.chat_turns;
  const bool busy = panel.assistant.assistant_busy();
  // Set by a click inside the loop and acted on after it, when all turns are drawn. It holds its
  // own copy of the prompt.
  std::optional<std::string> retry;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    ImGui::PushID(static_cast<int>(i));
    if (!e.prompt.empty()) {
      begin_box({colours().prompt_fill, Color32::transparent(), 10.0f, 12.0f, 12.0f, 10.0f, 10.0f});
      wrapped_text(e.prompt, proportional(), 13.5f, colours().text, 19.0f);
      end_box();
      gap(12.0f);
    }
    // Only the last turn can be the one being worked on. This test comes before the error and
    // response branches, and an earlier turn that has neither of them shows just its prompt.
    if (i + 1 == entries.size() && !e.response && busy) {
      thinking_row();
      job_progress_row(panel);
      // Asks for another frame while waiting, so that the progress can move on without any input
      // from the user.
      if (panel.editor.repaint) panel.editor.repaint->request_repaint();
    } else if (e.error) {
      begin_box({colours().error_fill, colours().error_border, 8.0f, 12.0f, 12.0f, 10.0f, 10.0f});
      wrapped_text(*e.error, proportional(), 13.0f, colours().error_text, 18.0f);
      end_box();
      gap(8.0f);
      const char* text = "\u21BB Retry this prompt";
      const ImVec2 s = text_size(text, 11.5f, proportional());
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // The link is only painted text over an invisible button, so the button gets the measured
      // size of that text.
      if (invisible_button("##retry", s) && !e.prompt.empty()) retry = e.prompt;
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      text_at(ImGui::GetWindowDrawList(), at, 11.5f, colours().muted_label, text, proportional());
    } else if (e.response) {
      if (!e.cancelled) {
        render_chat_markdown(*e.response, colours().text);
      } else {
        render_chat_markdown(*e.response, colours().grey_text);
        gap(6.0f);
        label("cancelled", 11.0f, colours().cancelled_text, proportional());
      }
    }
    gap(18.0f);
    ImGui::PopID();
  }
  if (retry) panel.assistant.retry_chat_prompt(panel.editor, *retry);
}

namespace {

// The body below the header: messages and the input frame, or the empty
// state. Returns whether Enter was pressed in the prompt field.
bool conversation_view_ui(const ChatPanelAreas& panel, float width, float height, float reserve, bool& send_clicked) {
  bool enter = false;
  ImGui::BeginGroup();
  if (!panel.assistant.chat_turns.empty()) {
    push_floating_scrollbar(colours().scrollbar_grab, colours().scrollbar_grab_hovered,
                            colours().scrollbar_grab_active);
    const float list_h = std::max(height - reserve, 0.0f);
    ImGui::BeginChild("##chat_messages", ImVec2(width, list_h), false, ImGuiWindowFlags_NoBackground);
    // Follows new content while scrolled to the end.
    const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
    draw_chat_messages(panel, width - 10.0f);
    // at_end was read before the turns were drawn, so it tells where the user was before any new
    // content. A growing answer keeps the view at the bottom, while someone who has scrolled up
    // stays where they are.
    if (at_end) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    pop_floating_scrollbar();
    ImGui::PushItemWidth(width);
    // BeginChild takes a height of 0 as "use the space that is left", hence the minimum of 1.
    ImGui::BeginChild("##chat_input_area", ImVec2(width, std::max(reserve, 1.0f)), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    enter = input_frame(panel, send_clicked);
    ImGui::EndChild();
    ImGui::PopItemWidth();
  } else {
    // Places the question and the prompt box near the middle, with 30 taken off for the question
    // above the box. A height of 600 and a reserve of 60 give 270 - 30 = 240.
    const float offset = std::max((height - reserve) * 0.5f - 30.0f, 0.0f);
    // Snaps the offset to steps of 1/32, so that tiny changes in the measured height do not move
    // the text: 240.01 becomes 240.
    gap(std::round(offset * 32.0f) / 32.0f);
    const char* question = "What can I help you with?";
    const ImVec2 s = text_size(question, 16.0f, proportional());
    const float x0 = ImGui::GetCursorPosX();
    ImGui::SetCursorPosX(x0 + std::max((width - s.x) * 0.5f, 0.0f));
    label(question, 16.0f, colours().grey_text, proportional());
    ImGui::SetCursorPosX(x0);
    gap(20.0f);
    // The same child id as in the other layout gives the prompt field the same ImGui id. It
    // therefore remains the same field when the first message switches from this layout to the
    // list.
    ImGui::BeginChild("##chat_input_area", ImVec2(width, std::max(reserve, 1.0f)), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    enter = input_frame(panel, send_clicked);
    ImGui::EndChild();
  }
  ImGui::EndGroup();
  return enter;
}

// ---------------------------------------------------------------- header, history popup, picker

bool icon_button(const char* id, const char* glyph, const char* tooltip) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = invisible_button(id, ImVec2(26.0f, 26.0f));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (hovered) {
    dl->AddRectFilled(at, ImVec2(at.x + 26.0f, at.y + 26.0f), colours().icon_hover, 4.0f);
    ImGui::SetTooltip("%s", tooltip);
  }
  glyph_at(dl, glyph, 16.0f, ImVec2(at.x + 13.0f, at.y + 13.0f), hovered ? colours().text : colours().icon);
  return clicked;
}

// The right and bottom edges do not belong to the rectangle, so two rectangles that touch do not
// both claim a point.
bool in_rect(ImVec2 p, ImVec2 a, ImVec2 b) { return p.x >= a.x && p.x < b.x && p.y >= a.y && p.y < b.y; }

std::uint64_t unix_seconds_now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// A one-line field over `text`, focused whenever no other item is in use.
// Taking the focus back while a press is held on a row or a card would make
// the field the active item under the press, and its release would then click
// nothing: only a click shorter than one frame would reach the row.
void search_field(const char* id, std::string& text, const char* hint, float width, float height, float hint_size) {
  // The call applies to the next item, so it has to stand before the InputText. An active id of 0
  // means that no item is in use.
  if (ImGui::GetActiveID() == 0) ImGui::SetKeyboardFocusHere();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Color32::transparent().to_u32());
  // The vertical padding brings the field to the wanted height: 22 with a font of 14 gives 4 above
  // and 4 below.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, std::max((height - ImGui::GetFontSize()) * 0.5f, 0.0f)));
  ImGui::SetNextItemWidth(width);
  if (text.capacity() < 16) text.reserve(16);
  ImGui::InputText(id, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize, grow_string_buffer, &text);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  // Cuts the string to the text that the field left in it, which the hint test below and the
  // caller's search depend on.
  text.resize(std::strlen(text.c_str()));
  if (text.empty()) {
    const ImVec2 s = text_size(hint, hint_size, proportional());
    text_at(ImGui::GetWindowDrawList(), ImVec2(at.x + 2.0f, at.y + (height - s.y) * 0.5f), hint_size,
            colours().grey_text, hint, proportional());
  }
}

// Opens an undecorated window for a popup to paint itself in; the caller has to close it with
// ImGui::End. The two style values are popped right after Begin, which has taken them over by
// then, so they do not reach child windows.
void open_layer(const char* id, ImVec2 pos, ImVec2 size) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::PopStyleVar(2);
  // Repeated on every frame, so the layer opened last lies on top. That is why the picker opens
  // its backdrop before its own window.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}

// Wishes gathered while the header and the popup are drawn. chat_panel_ui carries them out
// afterwards, so the history does not change while its rows are being drawn.
struct Requests {
  bool new_chat = false;
  std::optional<std::string> open, remove;
};

void history_popup(const ChatPanelAreas& panel, ImVec2 header_min, ImVec2 header_max, Requests& req) {
  // The window is larger than the visible frame by this much on each side, or it would clip the
  // shadow. The largest ring drawn, at t = 0.875, grows by 4 + 8.75 = 12.75 and is shifted down by
  // 6, so it needs 18.75.
  constexpr float kShadow = 26.0f;
  const float content_w = std::max(header_max.x - header_min.x - 4.0f, 200.0f);
  const ImVec2 frame_min(header_min.x - 8.0f, header_max.y + 6.0f);
  const ImVec2 frame_max(frame_min.x + content_w + 8.0f, frame_min.y + 350.0f + 12.0f);
  open_layer("##chat_history_popup", ImVec2(frame_min.x - kShadow, frame_min.y - kShadow),
             ImVec2(frame_max.x - frame_min.x + 2 * kShadow, frame_max.y - frame_min.y + 2 * kShadow));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  draw_shadow(dl, frame_min, frame_max, 8.0f, ImVec2(0.0f, 6.0f), 20.0f, 4.0f, colours().popup_shadow);
  dl->AddRectFilled(frame_min, frame_max, colours().input_fill.to_u32(), 8.0f);
  dl->AddRect(ImVec2(frame_min.x + 0.5f, frame_min.y + 0.5f), ImVec2(frame_max.x - 0.5f, frame_max.y - 0.5f),
              colours().line.to_u32(), 8.0f, 0, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(frame_min.x + 4.0f, frame_min.y + 6.0f));
  ImGui::BeginChild("##chat_history_content", ImVec2(content_w, 350.0f), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  // Search row.
  {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    glyph_at(ImGui::GetWindowDrawList(), kGlyphSearch, 13.0f, ImVec2(row.x + 10.0f + 7.0f, row.y + 11.0f),
             colours().grey_text);
    ImGui::SetCursorScreenPos(ImVec2(row.x + 10.0f + 14.0f + 6.0f, row.y));
    const float remaining = content_w - (10.0f + 14.0f + 6.0f);
    search_field("##chat_search", panel.assistant.chat_search_query, "Search chat...", remaining - 10.0f, 22.0f, 12.0f);
  }
  gap(4.0f);
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + content_w, at.y), colours().line.to_u32(), 0.5f);
  }
  gap(4.0f);
  // Filtered anew on each frame, so the list follows the query as it is typed.
  const auto rows = assistant::history_rows(panel.assistant.chat_history, panel.assistant.chat_search_query);
  if (rows.empty()) {
    gap(20.0f);
    const char* none = "No past chats";
    const ImVec2 s = text_size(none, 11.0f, proportional());
    ImGui::SetCursorPosX(std::max((content_w - s.x) * 0.5f, 0.0f));
    label(none, 11.0f, colours().grey_text, proportional());
    gap(20.0f);
  } else {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("##chat_history_rows", ImVec2(content_w, std::min(270.0f, ImGui::GetContentRegionAvail().y)),
                      false, ImGuiWindowFlags_NoBackground);
    // Read once for the whole list, so that two rows of the same age cannot end up under different
    // headings.
    const std::uint64_t now = unix_seconds_now();
    std::string previous;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& r = rows[i];
      std::string group = assistant::relative_time_label(r.updated_at, now);
      // A heading is drawn wherever the label differs from that of the row before. Labels A, A, B
      // give two headings, but A, B, A would give three, so rows of one group have to be next to
      // each other.
      if (i == 0 || group != previous) {
        if (i != 0) gap(4.0f);
        ImGui::SetCursorPosX(10.0f);
        label(group, 10.0f, colours().grey_text, proportional());
        gap(2.0f);
        previous = std::move(group);
      }
      ImGui::PushID(static_cast<int>(i));
      const ImVec2 a = ImGui::GetCursorScreenPos();
      const float w = ImGui::GetContentRegionAvail().x;
      const ImVec2 b(a.x + w, a.y + 32.0f);
      // One button covers the whole row, the delete icon included. Where the pointer is when the
      // click arrives decides between opening and deleting.
      const bool clicked = invisible_button("##row", ImVec2(w, 32.0f));
      const bool hovered = ImGui::IsItemHovered();
      ImDrawList* rdl = ImGui::GetWindowDrawList();
      const ImVec2 del_c(b.x - 18.0f, a.y + 16.0f);
      const ImVec2 del_a(del_c.x - 13.0f, del_c.y - 13.0f), del_b(del_c.x + 13.0f, del_c.y + 13.0f);
      const bool over_delete =
          in_rect(ImGui::GetIO().MousePos, del_a, del_b) && ImGui::IsMouseHoveringRect(del_a, del_b, true);
      if (hovered) {
        rdl->AddRectFilled(a, b, colours().row_hovered.to_u32(), 4.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        glyph_at(rdl, kGlyphDelete, 14.0f, del_c, colours().text);
      }
      const std::string title = assistant::history_row_cut(r.title);
      const ImVec2 ts = text_size(title, 12.5f, proportional());
      // The title is clipped where the delete area begins, so a long one does not run under the
      // icon.
      rdl->PushClipRect(a, ImVec2(del_a.x, b.y), true);
      text_at(rdl, ImVec2(a.x + 10.0f, a.y + (32.0f - ts.y) * 0.5f), 12.5f, colours().text, title, proportional());
      rdl->PopClipRect();
      if (clicked) {
        if (over_delete)
          req.remove = r.id;
        else
          req.open = r.id;
      }
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
  }
  ImGui::EndChild();
  ImGui::End();

  // A click outside the popup and the header closes it.
  const ImGuiIO& io = ImGui::GetIO();
  bool released = false;
  for (int b = 0; b < 3; ++b) released = released || ImGui::IsMouseReleased(b);
  if (released) {
    const ImVec2 p = io.MousePos;
    // Reaches a little beyond the drawn frame: the frame ends 368 below the header and this area
    // 386 below it, so a click just under the popup does not close it.
    const bool in_popup = in_rect(p, ImVec2(header_min.x - 8.0f, header_max.y + 6.0f),
                                  ImVec2(header_max.x + 4.0f, header_max.y + 386.0f));
    // The header is exempt because the click that opens the popup ends there and would close it
    // again at once.
    if (!in_popup && !in_rect(p, header_min, header_max)) {
      panel.assistant.show_chat_history = false;
      // The model picker searches with the same string, so the query is emptied when the popup
      // closes and does not filter the models later.
      panel.assistant.chat_search_query.clear();
    }
  }
}

void model_card(const ChatPanelAreas& panel, const assistant::ModelChoice& m, assistant::ModelKind kind, float w,
                bool& chosen) {
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + w, a.y + 160.0f);
  // The model's id doubles as the button's ImGui id, which is read up to a terminating null. It
  // has to be null-terminated and different for each card in the window.
  const bool clicked = invisible_button(m.id.data(), ImVec2(w, 160.0f));
  const bool hovered = ImGui::IsItemHovered();
  const GenerationChoices current{panel.assistant.selected_video_model, panel.assistant.selected_image_model,
                                  panel.assistant.selected_tts_model, panel.assistant.selected_music_model};
  // A choice is stored and compared by the model's name, not its id, so renaming a model in the
  // catalogue would leave an earlier choice without a highlighted card.
  const bool selected = assistant::chosen_model(current, kind) == m.name;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (selected) {
    dl->AddRectFilled(a, b, colours().row_hovered.to_u32(), 12.0f);
    dl->AddRect(a, b, colours().card_selected_border.to_u32(), 12.0f, 0, 1.5f);
    const ImVec2 badge(a.x + 16.0f, a.y + 16.0f);
    dl->AddCircleFilled(badge, 10.0f, colours().check_badge.to_u32(), 24);
    glyph_at(dl, kGlyphCheck, 12.0f, badge, colours().text);
  } else {
    dl->AddRectFilled(a, b, (hovered ? colours().card_hovered : colours().card_fill).to_u32(), 12.0f);
    dl->AddRect(a, b, colours().card_border.to_u32(), 12.0f, 0, 1.0f);
  }
  const ImVec2 lc(a.x + w * 0.5f, a.y + 52.0f);
  const ImVec2 la(lc.x - 24.0f, lc.y - 24.0f), lb(lc.x + 24.0f, lc.y + 24.0f);
  const TextureHandle* logo = nullptr;
  // The logo can be missing in two ways: no path is known for the key, or the cache returns no
  // texture. Either way a tile with the vendor's first letter takes its place.
  if (auto it = panel.assistant.model_logos.find(std::string(m.logo_key)); it != panel.assistant.model_logos.end())
    logo = panel.textures.get(it->second);
  if (logo) {
    dl->AddImage(logo->imgui_id(), la, lb);
  } else {
    dl->AddRectFilled(la, lb, colours().line.to_u32(), 8.0f);
    std::string letter = m.vendor.empty() ? std::string("?") : std::string(assistant::first_chars(m.vendor, 1));
    const ImVec2 s = text_size(letter, 18.0f, proportional());
    text_at(dl, ImVec2(lc.x - s.x * 0.5f, lc.y - s.y * 0.5f), 18.0f, colours().text, letter, proportional());
  }
  // y is the middle of the text line, counted from the card's top, so texts of different sizes can
  // be placed without knowing their heights.
  auto centred = [&](std::string_view text, float size, float y, Color32 colour) {
    const ImVec2 s = text_size(text, size, proportional());
    text_at(dl, ImVec2(a.x + (w - s.x) * 0.5f, a.y + y - s.y * 0.5f), size, colour, text, proportional());
  };
  centred(m.vendor, 11.0f, 96.0f, colours().grey_text);
  centred(m.name, 14.0f, 118.0f, colours().text);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (clicked) {
    std::string* field = nullptr;
    switch (kind) {
      case assistant::ModelKind::video: field = &panel.assistant.selected_video_model; break;
      case assistant::ModelKind::image: field = &panel.assistant.selected_image_model; break;
      case assistant::ModelKind::speech: field = &panel.assistant.selected_tts_model; break;
      case assistant::ModelKind::music: field = &panel.assistant.selected_music_model; break;
    }
    *field = std::string(m.name);
    // Only ever set here, so the one flag tells the picker after the loop that a card was clicked.
    chosen = true;
  }
}

void model_picker_ui(const ChatPanelAreas& panel) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Backdrop.
  open_layer("##model_picker_backdrop", vp->Pos, vp->Size);
  // The backdrop is a window of its own and not just a rectangle, so the pointer is over this
  // layer and does not reach the controls below it.
  ImGui::GetWindowDrawList()->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y),
                                            colours().picker_backdrop);
  ImGui::End();

  // Leaves room for the shadow as in the history popup. Here the largest ring grows by 4 + 10.5 =
  // 14.5 and is shifted down by 8, so it needs 22.5.
  constexpr float kShadow = 30.0f;
  const ImVec2 centre(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f);
  const ImVec2 fa(centre.x - 310.0f, centre.y - 270.0f);
  const ImVec2 fb(fa.x + 16.0f + 620.0f, fa.y + 14.0f + 540.0f + 14.0f);
  open_layer("##model_picker", ImVec2(fa.x - kShadow, fa.y - kShadow),
             ImVec2(fb.x - fa.x + 2 * kShadow, fb.y - fa.y + 2 * kShadow));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  draw_shadow(dl, fa, fb, 12.0f, ImVec2(0.0f, 8.0f), 24.0f, 4.0f, colours().picker_shadow);
  dl->AddRectFilled(fa, fb, colours().input_fill.to_u32(), 12.0f);
  dl->AddRect(ImVec2(fa.x + 0.5f, fa.y + 0.5f), ImVec2(fb.x - 0.5f, fb.y - 0.5f), colours().line.to_u32(), 12.0f, 0,
              1.0f);
  ImGui::SetCursorScreenPos(ImVec2(fa.x + 16.0f, fa.y + 14.0f));
  ImGui::BeginChild("##model_picker_content", ImVec2(620.0f, 540.0f), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  bool close = false, chosen = false;
  {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    glyph_at(ImGui::GetWindowDrawList(), kGlyphSearch, 16.0f, ImVec2(row.x + 6.0f + 8.0f, row.y + 14.0f),
             colours().grey_text);
    ImGui::SetCursorScreenPos(ImVec2(row.x + 6.0f + 16.0f + 6.0f, row.y));
    // What is left after the icon and its margins, here 592. The field gives up another 50 and
    // ends at 570, while the close button covers 580 to 600.
    const float remaining = 620.0f - (6.0f + 16.0f + 6.0f);
    search_field("##model_search", panel.assistant.chat_search_query, "Search for a model...", remaining - 50.0f, 28.0f,
                 14.0f);
    const ImVec2 close_c(row.x + 620.0f - 16.0f - 8.0f - 6.0f, row.y + 14.0f);
    ImGui::SetCursorScreenPos(ImVec2(close_c.x - 10.0f, close_c.y - 10.0f));
    if (invisible_button("##model_picker_close", ImVec2(20.0f, 20.0f))) close = true;
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    glyph_at(ImGui::GetWindowDrawList(), kGlyphClose, 16.0f, close_c, colours().grey_text);
    // The close button left the cursor at its own place, so it is moved to the left edge below the
    // search row.
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 28.0f));
  }
  gap(6.0f);
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + 620.0f, at.y), colours().line.to_u32(), 0.5f);
  }
  gap(6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 8.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 20.0f);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, Color32::transparent().to_u32());
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, Color32::premultiplied(88, 88, 88, 25).to_u32());
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, Color32::premultiplied(122, 122, 122, 50).to_u32());
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, Color32::premultiplied(143, 143, 143, 70).to_u32());
  ImGui::BeginChild("##model_picker_cards", ImVec2(620.0f, 480.0f), false, ImGuiWindowFlags_NoBackground);
  // Lowered once for all categories instead of once per model.
  const std::string lowered = assistant::unicode_lower(panel.assistant.chat_search_query);
  // Three cards with two gaps of 10 between them, and 16 kept free at the right edge: 584 / 3, or
  // about 194.7 each.
  const float card_w = (620.0f - 16.0f - 20.0f) / 3.0f;
  const GenerationChoices current{panel.assistant.selected_video_model, panel.assistant.selected_image_model,
                                  panel.assistant.selected_tts_model, panel.assistant.selected_music_model};
  for (const auto& cat : assistant::MODEL_CATALOGUE) {
    const auto models = assistant::matching_models(cat, lowered);
    // A category without a match loses its heading as well.
    if (models.empty()) continue;
    gap(6.0f - 8.0f);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    ImDrawList* cdl = ImGui::GetWindowDrawList();
    // The temporary string lives until the end of this statement, which is long enough for the
    // call that reads it.
    glyph_at(cdl, std::string(cat.icon).c_str(), 14.0f, ImVec2(row.x + 4.0f + 7.0f, row.y + 8.0f), colours().grey_text);
    text_at(cdl, ImVec2(row.x + 4.0f + 14.0f + 6.0f, row.y + 1.0f), 12.0f, colours().muted_label, cat.title,
            proportional());
    const std::string selected = "Selected:  " + assistant::chosen_model(current, cat.kind);
    const ImVec2 ss = text_size(selected, 11.0f, proportional());
    text_at(cdl, ImVec2(row.x + 620.0f - 16.0f - ss.x, row.y + 2.0f), 11.0f, colours().grey_text, selected,
            proportional());
    ImGui::Dummy(ImVec2(1.0f, 16.0f));
    gap(6.0f - 8.0f);
    for (std::size_t i = 0; i < models.size(); ++i) {
      // Starts a new row at indices 0, 3 and 6 and puts the other cards beside the one before.
      if (i % 3 != 0) ImGui::SameLine(0.0f, 10.0f);
      model_card(panel, *models[i], cat.kind, card_w, chosen);
    }
    gap(4.0f - 8.0f);
  }
  ImGui::EndChild();
  // The counts have to match the four colours and three style values pushed before the card list.
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
  ImGui::EndChild();
  ImGui::End();

  if (chosen) {
    // Writes the complete set, including the aspect ratio, duration and audio setting that the
    // picker does not show. Choosing a card saves but leaves the picker open, so several kinds can
    // be set in one visit.
    assistant::save_preferences(
        preferences_path(), GenerationChoices{panel.assistant.selected_video_model,
                                              panel.assistant.selected_image_model, panel.assistant.selected_tts_model,
                                              panel.assistant.selected_music_model, panel.assistant.gen_aspect_ratio,
                                              panel.assistant.gen_duration, panel.assistant.gen_audio_on});
  }
  // Looks for a new press, unlike the history popup, which looks for a release. The release that
  // ends the click on the header's button therefore does not close the picker.
  bool pressed_outside = false;
  for (int b = 0; b < 3; ++b)
    if (ImGui::IsMouseClicked(b) && !in_rect(ImGui::GetIO().MousePos, fa, fb)) pressed_outside = true;
  if (close || pressed_outside || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    panel.assistant.show_model_picker = false;
    panel.assistant.chat_search_query.clear();
  }
}

}  // namespace

// Draws the panel in one pass and carries out requests between the steps. The header's buttons and
// the history popup come first, then a new, opened or deleted conversation is dealt with, so the
// body below already works with the result. Submitting comes after the body, because the button
// and the prompt field are drawn there, and the picker comes last to lie over everything else.
void chat_panel_ui(const ChatPanelAreas& panel) {
  // 1. The header title.
  std::string title = "New Chat";
  // The default title stays when no conversation is active or when the active id is not in the
  // list.
  if (panel.assistant.chat_history.active_conversation_id)
    for (const auto& c : panel.assistant.chat_history.conversations)
      if (c.id == *panel.assistant.chat_history.active_conversation_id) {
        title = c.title;
        break;
      }

  // 2. The header bar.
  Requests req;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
  const ImVec2 panel_min = ImGui::GetCursorScreenPos();
  const float panel_w = ImGui::GetContentRegionAvail().x;
  const ImVec2 header_min = panel_min;
  const ImVec2 header_max(panel_min.x + panel_w, panel_min.y + 32.0f);
  {
    const std::string shown = assistant::header_title_cut(title);
    const ImVec2 ts = text_size(shown, 12.5f, proportional());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(header_min, ImVec2(header_max.x - 3 * 28.0f, header_max.y), true);
    text_at(dl, ImVec2(header_min.x + 8.0f, header_min.y + (32.0f - ts.y) * 0.5f), 12.5f, colours().text, shown,
            proportional());
    dl->PopClipRect();
    // The buttons are placed from right to left. Each is 26 wide with 2 between them, so their
    // left edges lie 34, 62 and 90 before the header's right edge.
    float x = header_max.x - 8.0f - 26.0f;
    ImGui::SetCursorScreenPos(ImVec2(x, header_min.y + 3.0f));
    if (icon_button("##chat_history_button", kGlyphHistory, "Chat history"))
      panel.assistant.show_chat_history = !panel.assistant.show_chat_history;
    x -= 2.0f + 26.0f;
    ImGui::SetCursorScreenPos(ImVec2(x, header_min.y + 3.0f));
    if (icon_button("##chat_new_button", kGlyphNewChat, "New chat")) req.new_chat = true;
    x -= 2.0f + 26.0f;
    ImGui::SetCursorScreenPos(ImVec2(x, header_min.y + 3.0f));
    if (icon_button("##chat_models_button", kGlyphModels, "Generation models"))
      panel.assistant.show_model_picker = true;
    // Placing the buttons moved the cursor, so it is put back to the left edge below the header.
    ImGui::SetCursorScreenPos(ImVec2(panel_min.x, header_max.y));
  }
  ImGui::PopStyleVar();

  // 3. New chat, or the history popup.
  if (req.new_chat) {
    // Starting a new chat skips the popup for this frame, so no open or delete request can arrive
    // together with it.
    panel.assistant.start_new_chat();
  } else if (panel.assistant.show_chat_history) {
    history_popup(panel, header_min, header_max, req);
  }
  // 4. Open, then delete.
  if (req.open) {
    // An id becomes active only if it is found in the list. Otherwise the active conversation
    // stays, and the display is rebuilt from its messages.
    auto& h = panel.assistant.chat_history;
    for (const auto& c : h.conversations)
      if (c.id == *req.open) {
        h.active_conversation_id = c.id;
        break;
      }
    // Stays empty when there is no active conversation.
    std::vector<assistant::ChatMessage> messages;
    if (const auto* active = h.active_conversation()) messages = active->messages;
    panel.assistant.rebuild_chat_display(messages);
    panel.assistant.show_chat_history = false;
    panel.assistant.chat_search_query.clear();
  }
  if (req.remove) {
    auto& h = panel.assistant.chat_history;
    std::erase_if(h.conversations, [&](const assistant::ChatConversation& c) { return c.id == *req.remove; });
    // The active id must not go on naming a conversation that is gone, so the first remaining one
    // takes over. With none left the id is reset, since front() may not be called on an empty
    // list.
    if (h.active_conversation_id && *h.active_conversation_id == *req.remove) {
      if (h.conversations.empty())
        h.active_conversation_id.reset();
      else
        h.active_conversation_id = h.conversations.front().id;
    }
  }

  // 5. The line under the header.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(header_min.x, header_max.y - 0.5f),
                                      ImVec2(header_max.x, header_max.y - 0.5f), colours().line.to_u32(), 1.0f);

  // 6. The conversation view.
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::SetCursorScreenPos(ImVec2(panel_min.x + 12.0f, header_max.y + 12.0f));
  // Uses the height that input_frame measured on the previous frame. A stored 68 reserves 80, a
  // stored 35 gives 47 and is raised to 48, and a tall prompt is held at 132 so that it does not
  // crowd out the messages.
  const float reserve = std::clamp(panel.assistant.chat_input_frame_height + 12.0f, 48.0f, 132.0f);
  bool send_clicked = false;
  // The click and the Enter key are reported separately but lead to one submission, even when both
  // happen in the same frame.
  const bool enter = conversation_view_ui(panel, avail.x - 24.0f, avail.y - 20.0f, reserve, send_clicked);

  // 7. Submission.
  if (send_clicked || enter) panel.assistant.submit_chat_prompt(panel.editor);

  // 8. The model picker.
  if (panel.assistant.show_model_picker) model_picker_ui(panel);
}

}  // namespace ve::app
