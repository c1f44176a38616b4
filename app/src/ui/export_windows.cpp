// The export window, the export progress window, the export's message box,
// the small notice window that tells the user what went wrong, and the close
// prompt.
#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "ui/export_windows.hpp"

#include "ui/close_prompt_layout.hpp"
#include "ui/hit_area.hpp"
#include "ve/base/log.hpp"
#include "visuals.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

// Looks the palette up again at each use, so nothing in this file keeps a colour from one frame to
// the next.
const ExportColours& colours() { return palette().exports; }

// These widths depend on each other: a label of 80 and a control of 260 take 340 of the window's
// 360, which leaves 20 for the padding on both sides. Widen one and the others have to follow.
constexpr float kExportWidth = 360.0f;
constexpr float kLabelWidth = 80.0f;
constexpr float kComboWidth = 260.0f;
// ImGui finds a popup by this whole string, so the open check, the open call and the begin call
// must all use the same one.
constexpr const char* kExportPopup = "Export Project##export_window";

// Text at a size in points, relative to the window's font.
void scaled_text(float size, Color32 colour, const char* text) {
  // The scale is a factor on the font's own size, so a font of 20 and a wanted size of 10 give
  // 0.5. It belongs to the window, not to this one text, so it must go back to 1 or everything
  // drawn afterwards is scaled too.
  ImGui::SetWindowFontScale(size / ImGui::GetFont()->FontSize);
  ImGui::TextColored(colour.to_vec4(), "%s", text);
  ImGui::SetWindowFontScale(1.0f);
}

// Puts a label at the left of a row and leaves the cursor beside it for the control. The Dummy
// reserves the label's space in the layout, while the text itself goes straight to the draw list,
// so it can be centred: in a row of 32 with a text height of 16 it starts 8 down.
void row_label(const char* label, float height) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kLabelWidth, height));
  const float text_h = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + (height - text_h) * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
                                      label);
  // Zero spacing makes the control start exactly at the end of the label column, so the controls
  // of all rows line up.
  ImGui::SameLine(0.0f, 0.0f);
}

// A drop-down over one choice list; returns whether its list is open.
template <class T, std::size_t N>
bool choice_row(const char* label, const char* id, const std::array<tools::ExportChoice<T>, N>& list,
                std::size_t& choice) {
  row_label(label, 32.0f);
  ImGui::SetNextItemWidth(kComboWidth);
  // An index past the end of the list is shown as the first entry, but the stored choice keeps its
  // value until the user picks one.
  const std::size_t shown = choice < N ? choice : 0;
  const std::string preview(list[shown].label);
  bool open = false;
  if (ImGui::BeginCombo(id, preview.c_str())) {
    // Stays true in the frame in which an entry is picked, as the list was still drawn then. The
    // export window uses the result to decide whether Escape may close it.
    open = true;
    for (std::size_t i = 0; i < N; ++i) {
      const std::string entry(list[i].label);
      if (ImGui::Selectable(entry.c_str(), i == shown)) choice = i;
    }
    ImGui::EndCombo();
  }
  return open;
}

// Edits the value through a signed copy, because DragInt works on int; both limits must therefore
// fit an int. The value is written back only when the user changes it, so a stored number outside
// the limits stays as it is until then. The speed is the change per pixel dragged: at 100, ten
// pixels add 1000 kbps.
void bitrate_row(const char* id, std::uint32_t& value, float speed, std::uint32_t lo, std::uint32_t hi) {
  row_label("Bitrate", 28.0f);
  ImGui::SetNextItemWidth(kComboWidth);
  int v = static_cast<int>(value);
  if (ImGui::DragInt(id, &v, speed, static_cast<int>(lo), static_cast<int>(hi), "%d kbps",
                     ImGuiSliderFlags_AlwaysClamp)) {
    // Clamped before the cast, since a negative int would turn into a huge unsigned bitrate.
    value = static_cast<std::uint32_t>(std::clamp(v, static_cast<int>(lo), static_cast<int>(hi)));
  }
}

// Four equal segments; a click on one sets the choice.
void audio_codec_selector(std::size_t& choice) {
  row_label("Codec", 32.0f);
  const float width = std::min(ImGui::GetContentRegionAvail().x, kComboWidth);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = 28.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, ImVec2(at.x + width, at.y + height), colours().segment_bar.to_u32(), 14.0f);
  const auto& list = tools::audio_codec_choices;
  // With the full width of 260 and four entries each segment is 65 wide; in a narrower window the
  // segments shrink together.
  const float seg = width / static_cast<float>(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string label(list[i].label);
    const ImVec2 a(at.x + seg * static_cast<float>(i), at.y);
    const ImVec2 b(a.x + seg, at.y + height);
    // Each button moves the cursor to a new line, so every segment sets its own place first.
    ImGui::SetCursorScreenPos(a);
    // All segments use the same "##seg" label; the pushed index keeps their ids apart, without
    // which ImGui would take them for one item.
    ImGui::PushID(fmt::format("seg_selector{}{}", i, label).c_str());
    const bool clicked = invisible_button("##seg", ImVec2(seg, height));
    // Asks about the last item submitted, so it has to come right after the button.
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    // The fill is drawn before the text so that the text lies on top of it. Inset by 2 on each
    // side, it is 24 high, and its radius of 12 gives it round ends like those of the bar, which
    // is 28 high with a radius of 14.
    const bool selected = choice == i;
    if (selected) {
      dl->AddRectFilled(ImVec2(a.x + 2, a.y + 2), ImVec2(b.x - 2, b.y - 2), colours().segment_on.to_u32(), 12.0f);
    } else if (hovered) {
      dl->AddRectFilled(ImVec2(a.x + 2, a.y + 2), ImVec2(b.x - 2, b.y - 2), colours().segment_hover, 12.0f);
    }
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    dl->AddText(ImVec2(a.x + (seg - size.x) * 0.5f, a.y + (height - size.y) * 0.5f),
                selected ? colours().segment_text.to_u32() : colours().grey_text.to_u32(), label.c_str());
    // Set after this segment has been drawn, so the highlight appears on the new choice in the
    // next frame. An index outside the list highlights no segment.
    if (clicked && !selected) choice = i;
  }
  // The cursor was moved by hand for each segment. This puts it under the bar, and the empty item
  // ends the row so that the next one starts at the left edge again.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height));
  ImGui::Dummy(ImVec2(width, 0.0f));
}

}  // namespace

// Adds a text to the notice, or starts one when there is none. "A" and then "B" give "A", a blank
// line and "B"; a second "A" changes nothing, because a text already contained in the notice is
// left out. That keeps a failure repeated over and over from growing the window.
void show_notice(std::optional<std::string>& notice, std::string text) {
  // Two failures in one moment are both read: the second goes below the first.
  if (!notice || notice->empty()) {
    notice = std::move(text);
  } else if (notice->find(text) == std::string::npos) {
    notice = *notice + "\n\n" + text;
  }
}

// The reason is set between a colon and a full stop, so it should be a phrase without its own
// closing punctuation.
std::string save_failure_text(const ProjectSession::SaveFailure& failure) {
  return fmt::format(
      "Quillaro could not save \"{}\": {}.\nYour changes are kept in the editor, not on disk. "
      "Make room and press Retry (auto-save tries again too), or save the project elsewhere.",
      failure.file.string(), failure.reason);
}

// Shows up to two parts in one window: the session's save failure on top and the general notice
// below. Only the notice can be dismissed here; the save failure is read from the session and
// never cleared by this function.
void draw_notice_window(std::optional<std::string>& notice, ProjectSession& session, bool editor_open,
                        const std::function<void()>& save_elsewhere) {
  if (!notice && !session.save_failure) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot centres the window horizontally and hangs it 60 below the top edge. The position is
  // set in every frame, so it stays centred while the window's size follows its text.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + 60.0f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.0f));
  // Auto-resize works within these limits: a short text still gets a width of 320, and a text
  // taller than 400 scrolls.
  ImGui::SetNextWindowSizeConstraints(ImVec2(320.0f, 0.0f), ImVec2(560.0f, 400.0f));
  if (ImGui::Begin(
          "Notice##notice", nullptr,
          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::PushTextWrapPos(540.0f);
    if (session.save_failure) {
      // Stays until a save succeeds: there is nothing to dismiss while the work is not on disk.
      ImGui::TextColored(colours().failure_text.to_vec4(), "Your project is not saved");
      ImGui::TextUnformatted(save_failure_text(*session.save_failure).c_str());
      ImGui::Spacing();
      // Off the UI thread; the notice stays until the outcome says the save worked.
      if (ImGui::Button("Retry##save_failure", ImVec2(80.0f, 0.0f)))
        (void)session.queue_project_save(ProjectSaver::Kind::Retry);
      if (editor_open) {
        ImGui::SameLine();
        if (ImGui::Button("Save Elsewhere\xE2\x80\xA6##save_failure")) save_elsewhere();
      }
      if (notice) ImGui::Separator();
    }
    if (notice) {
      ImGui::TextUnformatted(notice->c_str());
      ImGui::Spacing();
      // The reset comes after the text has been drawn from the notice; nothing below reads it
      // again in this frame.
      if (ImGui::Button("OK", ImVec2(80.0f, 0.0f))) notice.reset();
    }
    ImGui::PopTextWrapPos();
  }
  // Runs between Begin and End, since it acts on the current window, and in every frame, so the
  // notice rises again above windows that were raised in the meantime. Unlike a popup's EndPopup,
  // End is due even when Begin returned false.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::End();
}

// Keeps the modal in step with the caller's flag: it opens while the flag is set and closes once
// the flag is cleared, here or elsewhere. The answers are passed on through the callbacks; this
// function itself only clears the flag, on Cancel or Escape.
void draw_close_prompt(bool& close_prompt_open, const ProjectSession& session, std::span<const SDL_Event> frame_events,
                       bool panel_open, const ClosePromptAnswers& answers) {
  constexpr const char* kPrompt = "Quit Without Saving?##close_prompt";
  const bool shown = ImGui::IsPopupOpen(kPrompt);
  // A cleared flag is not enough to leave early: a popup that is still open must be entered once
  // more, because it can be closed only between its begin and end calls.
  if (!close_prompt_open && !shown) return;
  if (!shown) ImGui::OpenPopup(kPrompt);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(kClosePromptWidth, kClosePromptHeight), ImGuiCond_Always);
  if (!ImGui::BeginPopupModal(kPrompt, nullptr,
                              ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings))
    return;
  if (!close_prompt_open) {
    // Answered elsewhere (a save that worked): an open modal would hold the editor's input.
    ImGui::CloseCurrentPopup();
    // This early way out also has to end the popup that was begun above.
    ImGui::EndPopup();
    return;
  }
  ImGui::PushTextWrapPos(kClosePromptWidth - 16.0f);
  // The flag can be set without a recorded failure, so there is a general sentence for that case.
  const std::string text = session.save_failure
                               ? fmt::format("The project could not be saved to \"{}\": {}.",
                                             session.save_failure->file.string(), session.save_failure->reason)
                               : std::string("The project could not be saved.");
  ImGui::TextUnformatted(text.c_str());
  ImGui::Spacing();
  ImGui::TextUnformatted("If you quit now, the changes since its last save are lost.");
  ImGui::PopTextWrapPos();

  // Escape is taken from this frame's SDL events, and one key press among them is enough.
  bool cancel = std::any_of(frame_events.begin(), frame_events.end(), [](const SDL_Event& e) {
    return e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE;
  });
  // A fixed place for the buttons, so that the length of the failure text above does not move
  // them.
  ImGui::SetCursorPos(ImVec2(kClosePromptButtonsX, kClosePromptButtonsY));
  // The button comes first in the condition, so it is still drawn while a panel is open and only
  // its click is ignored. The other answers and Escape follow the same rule.
  if (ImGui::Button("Retry##close_prompt", ImVec2(kCloseRetryWidth, kClosePromptButtonHeight)) && !panel_open)
    answers.retry();
  ImGui::SameLine(0.0f, kClosePromptGap);
  if (ImGui::Button("Save Elsewhere\xE2\x80\xA6##close_prompt",
                    ImVec2(kCloseElsewhereWidth, kClosePromptButtonHeight)) &&
      !panel_open)
    answers.save_elsewhere();
  ImGui::SameLine(0.0f, kClosePromptGap);
  if (ImGui::Button("Quit Without Saving##close_prompt", ImVec2(kCloseQuitWidth, kClosePromptButtonHeight)) &&
      !panel_open)
    answers.quit_without_saving();
  ImGui::SameLine(0.0f, kClosePromptGap);
  if (ImGui::Button("Cancel##close_prompt", ImVec2(kCloseCancelWidth, kClosePromptButtonHeight))) cancel = true;
  if (cancel && !panel_open) close_prompt_open = false;
  // Checked after all the answers, so a callback that clears the flag closes the popup in the same
  // frame as Cancel does.
  if (!close_prompt_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Edits the export settings in place and reports which controls were used in this frame. It starts
// no export itself: the caller acts on the result. Closing, cancelling and exporting all shut the
// window.
ExportWindowControls draw_export_window(ExportArea& exports, bool escape) {
  ExportWindowControls used;
  if (!exports.show_export_window) return used;
  if (!ImGui::IsPopupOpen(kExportPopup)) ImGui::OpenPopup(kExportPopup);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(kExportWidth, 0.0f));
  // The dimming is drawn when the frame is rendered, with the style as it is then.
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = colours().backdrop.to_vec4();
  // Pushed outside the popup's block and popped after it, so the pair matches even when the popup
  // is not drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 10.0f));
  bool list_open = false;
  bool closed = false;
  if (ImGui::BeginPopupModal(kExportPopup, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
    scaled_text(16.0f, colours().title, "Export Project");
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 20.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, Color32::transparent().to_u32());
    ImGui::SetWindowFontScale(14.0f / ImGui::GetFont()->FontSize);
    if (ImGui::SmallButton("\xE2\x9C\x95##export_close")) used.close = true;
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();

    ImGui::Dummy(ImVec2(0.0f, 6.0f - 10.0f));
    scaled_text(10.0f, colours().caption, "VIDEO");
    // The |= operator evaluates its right side every time. A short-circuiting || would stop
    // drawing the rows below an open list.
    list_open |=
        choice_row("Codec", "##exp_codec", tools::video_codec_choices, exports.export_settings.video_codec_choice);
    list_open |=
        choice_row("Resolution", "##exp_res", tools::resolution_choices, exports.export_settings.resolution_choice);
    list_open |=
        choice_row("Frame Rate", "##exp_fps", tools::frame_rate_choices, exports.export_settings.frame_rate_choice);
    bitrate_row("##exp_vbr", exports.export_settings.video_bitrate_kbps, 100.0f, tools::min_video_bitrate_kbps,
                tools::max_video_bitrate_kbps);

    ImGui::Dummy(ImVec2(0.0f, 8.0f - 10.0f));
    scaled_text(10.0f, colours().caption, "AUDIO");
    audio_codec_selector(exports.export_settings.audio_codec_choice);
    bitrate_row("##exp_abr", exports.export_settings.audio_bitrate_kbps, 8.0f, tools::min_audio_bitrate_kbps,
                tools::max_audio_bitrate_kbps);

    ImGui::Dummy(ImVec2(0.0f, 16.0f - 10.0f));
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Places the pair from the right edge: with that edge at 352, Cancel runs from 209 to 274 and,
    // after a gap of 8, Export from 282 to 352.
    ImGui::SetCursorPosX(right - 70.0f - 8.0f - 65.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, colours().cancel_button.to_u32());
    if (ImGui::Button("Cancel", ImVec2(65.0f, 28.0f))) used.cancel = true;
    ImGui::PopStyleColor();
    ImGui::SameLine(0.0f, 8.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, colours().export_button.to_u32());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colours().export_button_hovered.to_u32());
    ImGui::PushStyleColor(ImGuiCol_Text, colours().export_button_text.to_u32());
    if (ImGui::Button("Export", ImVec2(70.0f, 28.0f))) used.export_clicked = true;
    // Takes back the three colours pushed for Export; Cancel's single colour is already gone.
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();

    // A primary click on the dimmed backdrop closes the window too, also
    // while a list is open. The modal keeps the pointer from every window
    // behind it, so over the backdrop no window is hovered; over this panel
    // or one of its open lists (which may reach past the panel) one is.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::GetCurrentContext()->HoveredWindow == nullptr)
      used.close = true;
    // Escape belongs to an open drop-down list first.
    if (escape && !list_open) used.close = true;

    closed = used.close || used.cancel || used.export_clicked;
    if (closed) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar();
  // Without this the next call would find the flag set and the popup closed, and open it again.
  if (closed) exports.show_export_window = false;
  return used;
}

// Shows the running job or, once there is none, the last failure; a job hides an older failure.
// Returns true only in the frame in which Cancel is clicked, and stopping the job is left to the
// caller.
bool draw_export_progress_window(ExportArea& exports) {
  if (!exports.export_job && !exports.export_failure) return false;
  // Applies only on first use, so a size the user drags is kept.
  ImGui::SetNextWindowSize(ImVec2(400.0f, 180.0f), ImGuiCond_FirstUseEver);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colours().progress_fill.to_vec4());
  // The gaps between the rows are the window's own spaces, so that its
  // content fits the default size.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 2.0f));
  bool cancel = false;
  if (ImGui::Begin("Exporting Video", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (exports.export_job) {
      // The texts change only with the job's events, and each event asks for
      // a frame: nothing here keeps the loop running on its own.
      const tools::ExportProgressView view =
          tools::export_progress_view(*exports.export_job, std::chrono::steady_clock::now());
      ImGui::Dummy(ImVec2(0.0f, 15.0f));
      ImGui::TextColored(colours().grey_text.to_vec4(), "File:");
      ImGui::SameLine();
      ImGui::TextUnformatted(view.file.c_str());
      ImGui::Dummy(ImVec2(0.0f, 10.0f));
      ImGui::ProgressBar(view.bar, ImVec2(-1.0f, 0.0f));
      ImGui::Dummy(ImVec2(0.0f, 10.0f));
      ImGui::TextColored(colours().grey_text.to_vec4(), "%s", view.frames.c_str());
      if (view.fps) {
        // Right-aligned by measuring the text: with the edge at 392 and a text 60 wide it starts
        // at 332. The remaining time below is placed the same way.
        ImGui::SameLine(right - ImGui::CalcTextSize(view.fps->c_str()).x);
        ImGui::TextColored(colours().grey_text.to_vec4(), "%s", view.fps->c_str());
      }
      ImGui::TextColored(colours().grey_text.to_vec4(), "%s", view.elapsed.c_str());
      if (view.eta) {
        ImGui::SameLine(right - ImGui::CalcTextSize(view.eta->c_str()).x);
        ImGui::TextColored(colours().grey_text.to_vec4(), "%s", view.eta->c_str());
      }
      ImGui::Dummy(ImVec2(0.0f, 15.0f));
      ImGui::SetCursorPosX(right - 70.0f);
      cancel = ImGui::Button("Cancel##export_progress", ImVec2(70.0f, 0.0f));
    } else {
      // The job has ended; what ffmpeg said stays in view until closed.
      ImGui::Dummy(ImVec2(0.0f, 15.0f));
      ImGui::TextColored(colours().grey_text.to_vec4(), "File:");
      ImGui::SameLine();
      ImGui::TextUnformatted(exports.export_failure->display_name.c_str());
      ImGui::Dummy(ImVec2(0.0f, 10.0f));
      // A wrap position of 0 means the edge of the content area, so long messages follow the
      // window when it is resized.
      ImGui::PushTextWrapPos(0.0f);
      // Passed as an argument to "%s", because a percent sign in the message would otherwise be
      // read as a format.
      ImGui::TextColored(colours().failure_text.to_vec4(), "%s", exports.export_failure->text.c_str());
      ImGui::PopTextWrapPos();
      ImGui::Dummy(ImVec2(0.0f, 15.0f));
      ImGui::SetCursorPosX(right - 70.0f);
      if (ImGui::Button("Close##export_failure", ImVec2(70.0f, 0.0f))) exports.export_failure.reset();
    }
  }
  // Above the editor's panels, which are drawn later in the frame.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return cancel;
}

// Shows the stored message as a modal until OK is clicked. The record decides whether the box
// exists: as long as it is there, the popup is opened again whenever it is found closed.
void draw_export_message_box(ExportArea& exports) {
  if (!exports.export_message_box) return;
  // The title is part of the id, so a message with another title is another popup. The local
  // string also stays valid after the record is reset below.
  const std::string id = exports.export_message_box->title + "##export_message_box";
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(320.0f, 0.0f), ImVec2(560.0f, 400.0f));
  if (ImGui::BeginPopupModal(
          id.c_str(), nullptr,
          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::PushTextWrapPos(540.0f);
    ImGui::TextUnformatted(exports.export_message_box->text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button("OK##export_message_box", ImVec2(80.0f, 0.0f))) {
      // Both steps are needed: the popup would return in the next frame if the record stayed. The
      // reset comes last, when the text has already been drawn.
      ImGui::CloseCurrentPopup();
      exports.export_message_box.reset();
    }
    ImGui::EndPopup();
  }
}

}  // namespace ve::app
