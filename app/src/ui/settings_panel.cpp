// The settings page: its sidebar of categories and each category's cards.
//
// Sections, in file order:
//   cards of each category      account, general, project, relay, editor, timeline, AI
//   sidebar and page looks      the category list, the toolkit colours the page pushes
//   arithmetic and texts        the steppers' values, cache sizes, shortcut names,
//                               worked out without a window
//   the page                    the window, its header and close cross, keyboard
//                               shortcuts, the clear-cache dialog
#include "ui/settings_panel.hpp"
#include "ui/hit_area.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "ui/widgets.hpp"
#include "ve/base/utf8.hpp"
#include "ve/collab/relay_settings.hpp"
#include "ve/platform/file_dialogs.hpp"
#include "ve/project/shortcuts.hpp"

namespace ve::app {

using project::UserSettings;

namespace {

// One sidebar row. The row's position in kCategories is the numeric value of its SettingsCategory:
// sidebar casts the index to the enum and settings_category_name indexes with the enum.
struct CategoryRow {
  std::string_view name;
  // Code point in the icon font; sidebar turns it into UTF-8 with utf8_of before drawing.
  std::uint32_t icon;
};
// The order must stay that of the SettingsCategory enumerators. Moving a row without moving its
// enumerator would show one category's name above another's cards.
constexpr std::array<CategoryRow, kSettingsCategoryCount> kCategories{{
    {"General", 0xE270},
    {"Project", 0xE230},
    {"Editor", 0xE434},
    {"Timeline", 0xE792},
    {"AI", 0xE6A2},
    {"Shortcuts", 0xE2F0},
    {"Cache", 0xE2A0},
}};

// Width in pixels that the cards lay out in. settings_window_ui forces it on the scrolling child,
// which is itself 540 wide.
constexpr float kBodyWidth = 440.0f;

// Heading, 8 pixels, the card, 24 pixels.
void section(std::string_view heading, const std::function<void()>& rows) {
  section_heading(heading);
  space(8.0f);
  settings_card(rows);
  space(24.0f);
}

// Raises Save when the switch reports a change and otherwise leaves the action alone, so a request
// made by an earlier row in the same frame survives.
void toggle_row(const char* id, std::string_view label_text, std::string_view description, bool& value,
                SettingsAction& action) {
  setting_row(label_text, description, ImVec2(44.0f, 26.0f), [&] {
    if (toggle_switch(id, value, kSettingsSwitchSize)) action = SettingsAction::Save;
  });
}

// Does its arithmetic in 64 bits whatever the setting's own type is, then casts back, so the
// stepper's min and max have to fit in T. The text is made before the click is handled, because
// its width sizes the control; a changed value therefore reads out from the next frame on.
template <class T>
void int_stepper_row(const char* id, std::string_view label_text, std::string_view description, const IntStepper& s,
                     T& value, SettingsAction& action) {
  const StepperView v = s.view(value);
  setting_row(label_text, description, stepper_size(v.text), [&] {
    if (const int click = stepper_control(id, v.text, v.minus_disabled, v.plus_disabled)) {
      // The click code goes straight to IntStepper::after, where 1 steps down and 2 steps up.
      value = static_cast<T>(s.after(value, click));
      action = SettingsAction::Save;
    }
  });
}

// The texts and the caller's list of values are parallel arrays: the combo deals in indices, and
// the store callback translates the chosen index back into a setting. Save is raised after the
// store, when the setting already holds the new value.
template <class T, std::size_t N>
void combo_row(const char* id, std::string_view label_text, std::string_view description, float width,
               const std::array<const char*, N>& texts, std::optional<std::size_t> selected,
               const std::function<void(std::size_t)>& store, SettingsAction& action) {
  setting_row(label_text, description, ImVec2(width, combo_height()), [&] {
    if (auto chosen = settings_combo(id, width, texts, selected)) {
      store(*chosen);
      action = SettingsAction::Save;
    }
  });
}

// Like combo_row, this works in indices and leaves the translation to the store callback. The
// width has to be settled before setting_row is called, since that call takes the control's size
// up front.
void selector_row(const char* id, std::string_view label_text, std::string_view description, float max_width,
                  const std::array<Segment, 3>& segments, std::optional<std::size_t> selected,
                  const std::function<void(std::size_t)>& store, SettingsAction& action) {
  // The label block keeps its room; the selector takes what is left up to its maximum.
  const float label_w = std::max(text_size(label_text, 13.0f).x, text_size(description, 11.0f).x);
  // This look carries the maximum and is used for measuring; the control is then drawn with a
  // second look holding the resulting width. With 300 pixels available and a label block 100 wide,
  // 300 - 100 - 8 leaves 192 for a selector that may take up to 220.
  const SegmentedLook track{SegmentedLook::Kind::Track, max_width};
  const float width = segmented_width(segments, track, ImGui::GetContentRegionAvail().x - label_w - 8.0f);
  setting_row(label_text, description, ImVec2(width, 28.0f), [&] {
    if (auto chosen = segmented_control(id, segments, selected, SegmentedLook{SegmentedLook::Kind::Track, width})) {
      store(*chosen);
      action = SettingsAction::Save;
    }
  });
}

// Lays out its row by hand at absolute screen positions: the avatar circle on the left, two lines
// of text beside it and one button on the right, all centred on a height of 40. Whether s.auth is
// set decides the texts and which button, and so which action, is offered.
void account_card(SettingsAction& action, const UserSettings& s) {
  settings_card([&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = 40.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircleFilled(ImVec2(at.x + 20.0f, at.y + 20.0f), 20.0f, palette().settings.avatar_fill.to_u32());
    const std::string avatar = avatar_text(s.auth);
    draw_text(dl, proportional_font(), 16.0f, ImVec2(at.x + 20.0f, at.y + 20.0f), ImVec2(0.5f, 0.5f),
              palette().kit.text, avatar);

    std::string title = "Sign In";
    std::string subtitle = "Sign in to get started with all features";
    if (s.auth) {
      const auto& user = s.auth->user;
      // A user without a name gets the email address as the title, and the same address again as
      // the subtitle.
      title = user.name ? *user.name : user.email;
      subtitle = user.email;
    }
    // The two lines are centred as one block: heights of 17 and 15 leave 8 of the 40 pixels, so
    // the title starts 4 below the top.
    const ImVec2 t = text_size(title, 14.0f);
    const ImVec2 u = text_size(subtitle, 12.0f);
    const float top = at.y + (height - t.y - u.y) * 0.5f;
    text_at(ImGui::GetWindowDrawList(), ImVec2(at.x + 52.0f, top), 14.0f, palette().kit.text, title);
    text_at(ImGui::GetWindowDrawList(), ImVec2(at.x + 52.0f, top + t.y), 12.0f, palette().kit.muted_text, subtitle);

    if (!s.auth) {
      const FilledButton b{"Sign In",           12.0f,        palette().settings.on_light_text,
                           palette().kit.text,  std::nullopt, 6.0f,
                           ImVec2(72.0f, 30.0f)};
      const ImVec2 size = filled_button_size(b);
      ImGui::SetCursorScreenPos(ImVec2(at.x + width - size.x, at.y + (height - size.y) * 0.5f));
      if (filled_button("account_sign_in", b)) action = SettingsAction::SignIn;
    } else {
      const ImVec2 size = pointer_button_size("Sign Out");
      ImGui::SetCursorScreenPos(ImVec2(at.x + width - size.x, at.y + (height - size.y) * 0.5f));
      if (pointer_button("Sign Out")) action = SettingsAction::SignOut;
    }
    // The button moved the cursor to the right edge. Going back to the row's corner and placing a
    // full-size Dummy makes the layout advance by the whole row, whatever was drawn inside it.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, height));
  });
  space(24.0f);
}

void general_body(SettingsAction& action, UserSettings& s) {
  account_card(action, s);
  section("Preferences", [&] {
    // Parallel to the segments below: segment i stores themes[i], so both lists have to change
    // together.
    constexpr std::array<project::Theme, 3> themes{project::Theme::Dark, project::Theme::Light, project::Theme::System};
    const std::array<Segment, 3> segments{Segment{"Dark"}, Segment{"Light", true, "Coming soon"},
                                          Segment{"System", true, "Coming soon"}};
    // A disabled segment never shows as chosen, even when the file names it.
    std::optional<std::size_t> selected = index_of(themes, s.theme);
    selector_row(
        "theme_selector", "Theme", "Choose your preferred color scheme", 220.0f, segments, selected,
        [&](std::size_t i) { s.theme = themes[i]; }, action);
    separator();
    toggle_row("general_auto_save", "Auto-save", "Automatically save your project", s.auto_save, action);
  });
  section("Layout", [&] {
    // Worked out before the row because the text decides the control's size. UI scale has its own
    // pair of functions, as IntStepper handles whole numbers only.
    const StepperView v = ui_scale_view(s.ui_scale);
    setting_row("UI Scale", "Adjust interface size", stepper_size(v.text), [&] {
      if (const int click = stepper_control("ui_scale", v.text, v.minus_disabled, v.plus_disabled)) {
        s.ui_scale = ui_scale_after(s.ui_scale, click);
        action = SettingsAction::Save;
      }
    });
    separator();
    toggle_row("welcome_screen", "Welcome Screen", "Show on startup", s.show_welcome_screen, action);
  });
}

void project_body(SettingsAction& action, UserSettings& s) {
  section("Default Project Settings", [&] {
    // Entry i here belongs to entry i of size_texts; the combo shows the text and stores the
    // resolution.
    constexpr std::array<project::Resolution, 4> sizes{project::Resolution{3840, 2160}, project::Resolution{2560, 1440},
                                                       project::Resolution{1920, 1080}, project::Resolution{1280, 720}};
    // Each literal is split after the multiplication sign because a hex escape swallows all hex
    // digits that follow it: without the break, \x97 and 2160 would be read as a single escape.
    constexpr std::array<const char*, 4> size_texts{
        "3840\xC3\x97"
        "2160 (4K)",
        "2560\xC3\x97"
        "1440 (2K)",
        "1920\xC3\x97"
        "1080 (HD)",
        "1280\xC3\x97"
        "720 (720p)"};
    combo_row<project::Resolution>(
        "##resolution_combo", "Resolution", "Default resolution for new projects", 180.0f, size_texts,
        index_of(sizes, s.default_resolution), [&](std::size_t i) { s.default_resolution = sizes[i]; }, action);
    separator();
    constexpr std::array<double, 4> rates{24.0, 25.0, 30.0, 60.0};
    constexpr std::array<const char*, 4> rate_texts{"24 fps", "25 fps", "30 fps", "60 fps"};
    // The stored rate is rounded just for the lookup, so a saved 29.97 is matched as 30 fps. The
    // setting itself keeps 29.97 until an entry is picked.
    combo_row<double>(
        "##fps_combo", "Frame Rate", "Default frame rate for new projects", 120.0f, rate_texts,
        index_of(rates, std::round(s.default_frame_rate)), [&](std::size_t i) { s.default_frame_rate = rates[i]; },
        action);
  });
  section("Auto-save", [&] {
    // Edits the same field as the Auto-save switch under General, so flipping either one changes
    // both.
    toggle_row("project_auto_save", "Enable Auto-save", "Automatically save your project", s.auto_save, action);
    // Read after the switch: turning it off hides the interval in the same frame.
    if (s.auto_save) {
      separator();
      int_stepper_row("save_interval", "Save Interval", "Time between auto-saves", kSaveIntervalStepper,
                      s.auto_save_interval, action);
    }
  });
}

// Lets ImGui edit the string in its own storage. The size handed over is the capacity plus one for
// the terminating zero, and the string's address goes along as user data so that the resize
// callback can reach it when the text changes length.
void relay_text_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0) {
  ImGui::SetNextItemWidth(220.0f);
  if (text.capacity() < 16) text.reserve(16);
  ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, flags | ImGuiInputTextFlags_CallbackResize,
                           grow_string_buffer, &text);
}

// Stores what the fields hold: the file for the URL and user name, the
// credential store for the secret. An emptied URL forgets the relay.
void save_relay(RelayFields& f) {
  // Checked before anything is written: a rejected URL leaves both the settings file and the
  // credential store as they were.
  if (auto why = collab::check_relay_url(f.url)) {
    f.message = "Not a relay URL: " + *why;
    f.failed = true;
    return;
  }
  project::CollabSettings settings{
      f.url, f.username, f.shared_secret ? project::RelayAuthMode::SharedSecret : project::RelayAuthMode::Password};
  // The file is written before the credential. If storing the credential then fails, the new URL
  // and user name are already saved, while the typed secret stays in its field for another try.
  if (auto st = settings.save(); !st) {
    f.message = "Could not save the relay: " + st.error().to_string();
    f.failed = true;
    return;
  }
  // An empty secret field beside a URL means unchanged, so the stored credential is not
  // overwritten. An empty URL goes this way too, but passes an empty string, whatever was typed as
  // the secret.
  if (f.url.empty() || !f.credential.empty()) {
    if (auto st = project::settings::store_relay_credential(f.url.empty() ? std::string() : f.credential); !st) {
      f.message = "Could not store the password: " + st.error();
      f.failed = true;
      return;
    }
    // From the next frame the row reads "Stored in the keyring" and, with the typed text cleared
    // below, the field shows its "(unchanged)" hint.
    f.credential_stored = !f.url.empty();
    f.credential.clear();
  }
  f.message = f.url.empty() ? "No relay: sessions reach peers directly only." : "Relay saved; new sessions use it.";
  f.failed = false;
}

// Edits a RelayFields buffer that lives across frames, not UserSettings. That is why no
// SettingsAction is passed in: nothing typed here takes effect until Save Relay runs save_relay,
// which does its own writing.
void relay_section(RelayFields& f) {
  if (!f.loaded) {
    // Set before the attempt, so a failed load is not repeated on each frame and cannot overwrite
    // what the user types afterwards.
    f.loaded = true;
    if (auto saved = project::CollabSettings::load()) {
      f.url = saved->relay_url;
      f.username = saved->relay_username;
      f.shared_secret = saved->relay_auth == project::RelayAuthMode::SharedSecret;
    } else {
      f.message = "Relay settings not read: " + saved.error().to_string();
      f.failed = true;
    }
    // Just the fact that a credential exists is kept. The secret itself is not copied into the
    // field, which starts out with the "(unchanged)" hint instead.
    f.credential_stored = !project::settings::load_relay_credential().empty();
  }
  section("Collaboration Relay", [&] {
    setting_row("Relay URL", "TURN server for peers behind NAT", ImVec2(220.0f, 24.0f),
                [&] { relay_text_field("##relay_url", "turn:relay.example.org:3478", f.url); });
    separator();
    setting_row("User Name", "", ImVec2(220.0f, 24.0f), [&] { relay_text_field("##relay_user", "", f.username); });
    separator();
    // Index 1 stands for the shared secret, both in the selection passed in and in the comparison
    // on the way out, so the order of these two texts matters.
    static constexpr std::array<const char*, 2> kAuth{"Password", "Shared secret"};
    setting_row("Credential", "Shared secret: the server's use-auth-secret", ImVec2(150.0f, combo_height()), [&] {
      if (auto chosen = settings_combo("##relay_auth_combo", 150.0f, kAuth, f.shared_secret ? 1 : 0))
        f.shared_secret = *chosen == 1;
    });
    separator();
    // One field serves both modes: switching the mode changes the label, while f.credential keeps
    // what has been typed.
    setting_row(f.shared_secret ? "Shared Secret" : "Password", f.credential_stored ? "Stored in the keyring" : "",
                ImVec2(220.0f, 24.0f), [&] {
                  relay_text_field("##relay_secret", f.credential_stored ? "(unchanged)" : "", f.credential,
                                   ImGuiInputTextFlags_Password);
                });
    separator();
    setting_row("", f.message.value_or(""), pointer_button_size("Save Relay"), [&] {
      if (pointer_button("Save Relay")) save_relay(f);
    });
    // A failure appears twice, as the row's muted description and again below it in the
    // destructive colour; a success message stays in the description.
    if (f.message && f.failed) {
      space(4.0f);
      label(*f.message, 11.0f, palette().settings.destructive);
    }
  });
}

// Besides the user settings this needs the folder picker from the page's input and the relay
// fields from the page's state. Its first two sections report changes through action; the relay
// section saves on its own.
void editor_body(SettingsAction& action, UserSettings& s, const SettingsPageInput& input, RelayFields& relay) {
  section("Performance", [&] {
    toggle_row("hardware_acceleration", "Hardware Acceleration", "Use GPU for decoding \xC2\xB7 Restart to apply",
               s.hardware_acceleration, action);
  });
  section("Paths", [&] {
    const std::string path_text = project_path_text(s.default_project_path);
    setting_row("Default Project Location", path_text, pointer_button_size("Browse"), [&] {
      // The button comes first in the condition so that it is drawn even without a dialogs object;
      // a click then does nothing. When the picker returns no folder, the old path stays and no
      // save is requested.
      if (pointer_button("Browse") && input.dialogs) {
        platform::FilePanel panel;
        panel.kind = platform::PanelKind::Folder;
        // Modal on purpose: the page waits for the picker.
        if (auto chosen = input.dialogs->run(panel)) {
          s.default_project_path = *chosen;
          action = SettingsAction::Save;
        }
      }
    });
    separator();
    int_stepper_row("recent_limit", "Recent Projects Limit", "Maximum recent projects to show", kRecentLimitStepper,
                    s.recent_project_limit, action);
  });
  relay_section(relay);
}

void timeline_body(SettingsAction& action, UserSettings& s) {
  section("Display", [&] {
    // Parallel to the three segments below, Compact, Normal, Tall: the chosen index picks the
    // value to store.
    constexpr std::array<project::TrackHeight, 3> heights{project::TrackHeight::Compact, project::TrackHeight::Normal,
                                                          project::TrackHeight::Tall};
    selector_row(
        "track_height", "Track Height", "How tall tracks render in the timeline", 220.0f,
        {Segment{"Compact"}, Segment{"Normal"}, Segment{"Tall"}}, index_of(heights, s.timeline_settings.track_height),
        [&](std::size_t i) { s.timeline_settings.track_height = heights[i]; }, action);
    separator();
    toggle_row("show_waveforms", "Show Waveforms", "Draw audio waveforms inside audio clips",
               s.timeline_settings.show_waveforms, action);
    separator();
    toggle_row("show_thumbnails", "Show Thumbnails", "Draw video thumbnails inside video clips",
               s.timeline_settings.show_thumbnails, action);
  });
}

// Spells out the layout that section() would give, because the hint paragraph has to sit between
// the heading and the card.
void ai_body(SettingsAction& action, UserSettings& s) {
  section_heading("Generation Defaults");
  space(8.0f);
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const char* hint =
      "These are hints. The assistant picks its own values when the request is specific (e.g. you say \"make it "
      "portrait\"). They kick in for vague asks like \"generate a 5-second clip of a dog\".";
  ImFont* font = proportional_font();
  // Measured with the same font, size and wrap width as the AddText call below. Drawing through
  // the draw list does not move the cursor, so the Dummy reserves the measured height; if the two
  // calls differed, the card would overlap the hint or leave a gap.
  const ImVec2 sz = font->CalcTextSizeA(11.0f, FLT_MAX, width, hint);
  ImGui::GetWindowDrawList()->AddText(font, 11.0f, at, palette().kit.muted_text.to_u32(), hint, nullptr, width);
  ImGui::Dummy(ImVec2(width, sz.y));
  space(8.0f);
  settings_card([&] {
    // These identifiers are what is stored; model_texts holds their display names in the same
    // order. Renaming an identifier would leave already saved settings without a match in the
    // list.
    const std::array<std::string, 4> models{"veo31_fast", "veo31", "veo3_fast", "veo3"};
    constexpr std::array<const char*, 4> model_texts{"Veo 3.1 Fast (recommended)", "Veo 3.1", "Veo 3 Fast", "Veo 3"};
    combo_row<std::string>(
        "##default_veo_combo", "Default Video Model", "Veo model used when not specified", 220.0f, model_texts,
        index_of(models, s.ai_settings.default_video_model),
        [&](std::size_t i) { s.ai_settings.default_video_model = models[i]; }, action);
    separator();
    const std::array<std::string, 3> aspects{"16:9", "9:16", "1:1"};
    selector_row(
        "image_aspect", "Default Image Aspect", "Aspect ratio for generated images", 180.0f,
        {Segment{"16:9"}, Segment{"9:16"}, Segment{"1:1"}}, index_of(aspects, s.ai_settings.default_image_aspect),
        [&](std::size_t i) { s.ai_settings.default_image_aspect = aspects[i]; }, action);
    separator();
    int_stepper_row("music_seconds", "Default Music Duration", "Seconds of music generated when not specified",
                    kMusicSecondsStepper, s.ai_settings.default_music_seconds, action);
  });
  space(24.0f);
}

// Draws the category list and applies clicks straight to state.category. Each row is an invisible
// button with its background, icon and name painted over it through the draw list, so the button
// alone takes part in the layout and in hit testing.
void sidebar(SettingsPageState& state) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  space(20.0f);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 16.0f, ImGui::GetCursorScreenPos().y));
  label("Settings", 13.0f, palette().settings.sidebar_text);
  space(16.0f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Taken once before the loop, so a click moves the highlight on the next frame, whereas the
  // header and body follow in the same one because settings_window_ui reads the category after
  // this returns.
  const SettingsCategory shown = settings_category_shown(state.category);
  for (std::size_t i = 0; i < kCategories.size(); ++i) {
    if (i > 0) space(2.0f);
    const ImVec2 a(origin.x + 8.0f, ImGui::GetCursorScreenPos().y);
    ImGui::SetCursorScreenPos(a);
    // All rows use the button name "category"; the pushed index keeps their ImGui IDs apart.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = invisible_button("category", ImVec2(156.0f, 30.0f));
    ImGui::PopID();
    // Refers to the item submitted last, so it has to be asked before any other widget is placed.
    const bool hovered = ImGui::IsItemHovered();
    const bool selected = static_cast<std::size_t>(shown) == i;
    const ImVec2 z(a.x + 156.0f, a.y + 30.0f);
    if (selected)
      dl->AddRectFilled(a, z, palette().kit.track_border.to_u32(), 6.0f);
    else if (hovered)
      dl->AddRectFilled(a, z, palette().kit.card_separator.to_u32(), 6.0f);
    // Without an icon font the row still works; its name is drawn at the same offset of 32 and the
    // icon's place stays blank.
    if (ImFont* icons = icon_font()) {
      draw_text(dl, icons, 14.0f, ImVec2(a.x + 10.0f, a.y + 15.0f), ImVec2(0.0f, 0.5f),
                selected ? palette().kit.text : palette().kit.muted_text, utf8_of(kCategories[i].icon));
    }
    draw_text(dl, proportional_font(), 13.0f, ImVec2(a.x + 32.0f, a.y + 15.0f), ImVec2(0.0f, 0.5f),
              selected ? palette().kit.text : palette().settings.sidebar_text, kCategories[i].name);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (clicked) {
      state.category = static_cast<SettingsCategory>(i);
      // Ends a pending key capture, so that a key pressed later is not bound to a shortcut row no
      // longer in view. Clicking the category already shown ends it too.
      state.capturing_action.reset();
      // The cache is measured again each time its category is entered.
      if (state.category != SettingsCategory::Cache) state.measured_category = kSettingsCategoryCount;
    }
  }
}

// Dear ImGui's looks for the page's own plain widgets (its text buttons and
// the combo boxes' arrows): a white stroke on interaction, no growth.
void push_page_looks() {
  // Zero item spacing means that ImGui adds nothing between widgets, so the distances passed to
  // space() are the real ones. Three style variables and five colours are pushed here, and
  // pop_page_looks counts on exactly those numbers.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Button, Color32::transparent().to_vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette().kit.card_separator.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette().kit.track_border.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, palette().kit.track_border.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, palette().kit.text.to_vec4());
}
void pop_page_looks() {
  // The counts mirror push_page_looks. After adding a push there, raise the matching count here,
  // or the style leaks into whatever is drawn next.
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(3);
}

// Created on the first call and kept for the life of the process, so callers must not free it. It
// is null when the system has no C.UTF-8 locale, which avatar_text checks for.
locale_t utf8_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

// Goes through settings_category_shown so that an out-of-range value cannot index past the table.
std::string_view settings_category_name(SettingsCategory c) {
  return kCategories[static_cast<std::size_t>(settings_category_shown(c))].name;
}

// A value at or beyond the category count falls back to Cache. The sidebar, the header and the
// body all ask this function, so they agree on what is shown even for a stray value.
SettingsCategory settings_category_shown(SettingsCategory c) {
  return static_cast<std::uint8_t>(c) >= kSettingsCategoryCount ? SettingsCategory::Cache : c;
}

// ---- arithmetic and texts

StepperView IntStepper::view(std::uint64_t v) const { return {fmt::format("{}{}", v, suffix), v <= min, v >= max}; }

// Unsigned values would wrap below zero, so a step larger than the value counts as reaching 0 and
// is then lifted to min: with step 5 and min 1, a value of 3 steps down to 1. There is no snapping
// to a grid, and a click code other than 1 or 2 returns the value unchanged.
std::uint64_t IntStepper::after(std::uint64_t v, int click) const {
  if (click == 1) return std::max(v >= step ? v - step : 0, min);
  if (click == 2) return std::min(v + step, max);
  return v;
}

// The limits are compared with a margin of 0.001 because multiples of 0.05 are not exact in float:
// a scale that should be 0.75 may land a hair above it, and minus must still be disabled.
StepperView ui_scale_view(float v) {
  return {fmt::format("{}%", static_cast<long long>(std::round(100.0f * v))), v <= 0.751f, v >= 1.499f};
}

// Steps by 0.05, then snaps to a multiple of it: from 1.02, plus gives 1.07 / 0.05 = 21.4, rounded
// to 21, so 1.05. Snapping each time keeps float errors from adding up over many clicks. Results
// stay within 0.75 and 1.5.
float ui_scale_after(float v, int click) {
  if (click == 1) return std::max(std::round((v - 0.05f) / 0.05f) * 0.05f, 0.75f);
  if (click == 2) return std::min(std::round((v + 0.05f) / 0.05f) * 0.05f, 1.5f);
  return v;
}

// Units are powers of 1024, with fewer decimals for smaller units: 5242880 bytes read "5.0 MB".
// The unit is chosen before rounding, so one byte short of a megabyte reads "1024 KB".
std::string cache_size_text(std::uint64_t n) {
  constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
  if (n >= gib) return fmt::format("{:.2f} GB", static_cast<double>(n) / static_cast<double>(gib));
  if (n >= mib) return fmt::format("{:.1f} MB", static_cast<double>(n) / static_cast<double>(mib));
  if (n >= kib) return fmt::format("{:.0f} KB", static_cast<double>(n) / static_cast<double>(kib));
  return fmt::format("{} B", n);
}

// A limit of 0 yields 0 instead of a division by zero, and a cache over its limit stops at 100.
// The factor is 1024 cubed, matching cache_size_text: 512 MB of 2 GB is 25.
double cache_percent(std::uint64_t bytes, std::uint64_t max_size_gb) {
  if (max_size_gb == 0) return 0.0;
  const double limit = static_cast<double>(max_size_gb) * 1073741824.0;
  return std::min(static_cast<double>(bytes) / limit * 100.0, 100.0);
}

// The size is the real one even when the percentage is capped: 3 GB in a cache limited to 2 reads
// "3.00 GB of 2 GB (100%)".
std::string cache_usage_text(std::uint64_t bytes, std::uint64_t max_size_gb) {
  return fmt::format("{} of {} GB ({:.0f}%)", cache_size_text(bytes), max_size_gb, cache_percent(bytes, max_size_gb));
}

std::string project_path_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return "Not set";
  const std::string text = base::utf8::from_lossy(path->native());
  // Lengths are in bytes, not characters. Texts of up to 35 bytes are shown whole, which is also
  // the longest a shortened one can be: three dots and 32 bytes.
  if (text.size() < 36) return text;
  // Keeps the end of the path, where the folder's own name is. The loop moves the cut forward over
  // UTF-8 continuation bytes, so the kept part never starts in the middle of a character and may
  // be slightly shorter than 32 bytes.
  std::size_t cut = text.size() - 32;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  return "..." + text.substr(cut);
}

// Gives "?" when signed out, "U" when there is no text to take a letter from, and otherwise the
// first character of the name, or of the email if no name is set, in upper case. Any failure on
// the way to upper case falls back to the character as written.
std::string avatar_text(const std::optional<project::AuthState>& auth) {
  if (!auth) return "?";
  const std::string& source = auth->user.name ? *auth->user.name : auth->user.email;
  if (source.empty()) return "U";
  // The first character, whole: its UTF-8 length from the lead byte.
  const auto lead = static_cast<unsigned char>(source[0]);
  // The leading bits of the first byte tell the length: 0xC3, which begins "é", shifted right by 5
  // is 6, so two bytes. A byte that cannot start a character counts as one.
  const std::size_t len = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 1;
  // The minimum guards against a text that ends before its first character is complete.
  const std::string first = source.substr(0, std::min(len, source.size()));
  std::mbstate_t st{};
  wchar_t wc = 0;
  locale_t loc = utf8_ctype();
  if (!loc) return first;
  // mbrtowc and wcrtomb follow the thread's current locale, so it is switched for the conversion
  // and restored below. Keep early returns out of this stretch, or the thread would be left in the
  // wrong locale.
  locale_t old = uselocale(loc);
  std::string out = first;
  // Success means that the whole character was consumed. The error results of mbrtowc are huge
  // values that cannot equal a length of 1 to 4, so malformed bytes leave out as it was.
  if (std::mbrtowc(&wc, first.data(), first.size(), &st) == first.size()) {
    const wchar_t up = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(wc), loc));
    char buf[MB_LEN_MAX];
    std::mbstate_t st2{};
    const std::size_t n = std::wcrtomb(buf, up, &st2);
    if (n != static_cast<std::size_t>(-1)) out.assign(buf, n);
  }
  uselocale(old);
  return out;
}

// Translates an SDL key code into the key name used in shortcut texts; the views returned point at
// string literals and stay valid. Keys not listed, among them Ctrl, Alt and Shift themselves, give
// nothing, which is what lets a capture wait while a modifier is held.
std::optional<std::string_view> recorded_key_name(SDL_Keycode sym) {
  // SDL reports letter keys by their lower-case code even with Shift down, and the codes are
  // consecutive: SDLK_c - SDLK_a is 2, the index of "C".
  if (sym >= SDLK_a && sym <= SDLK_z) {
    static constexpr std::string_view letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                                   "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    return letters[sym - SDLK_a];
  }
  if (sym >= SDLK_0 && sym <= SDLK_9) {
    static constexpr std::string_view digits[] = {"Num0", "Num1", "Num2", "Num3", "Num4",
                                                  "Num5", "Num6", "Num7", "Num8", "Num9"};
    return digits[sym - SDLK_0];
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F12) {
    static constexpr std::string_view f[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
    return f[sym - SDLK_F1];
  }
  // A range of its own because SDL's codes for F13 to F24 do not follow on from F12.
  if (sym >= SDLK_F13 && sym <= SDLK_F24) {
    static constexpr std::string_view f[] = {"F13", "F14", "F15", "F16", "F17", "F18",
                                             "F19", "F20", "F21", "F22", "F23", "F24"};
    return f[sym - SDLK_F13];
  }
  // Pairs one key code with its name. Several codes may share a name, as Return and the keypad's
  // Enter do, and the table is searched from the top, which is cheap enough for single key
  // presses.
  struct Named {
    SDL_Keycode sym;
    std::string_view name;
  };
  // Printable keys arrive as the character they type, so the shifted
  // characters of some layouts ('{', '|') are keys of their own.
  static constexpr Named named[] = {
      {SDLK_DOWN, "ArrowDown"},
      {SDLK_LEFT, "ArrowLeft"},
      {SDLK_RIGHT, "ArrowRight"},
      {SDLK_UP, "ArrowUp"},
      {SDLK_ESCAPE, "Escape"},
      {SDLK_TAB, "Tab"},
      {SDLK_BACKSPACE, "Backspace"},
      {SDLK_RETURN, "Enter"},
      {SDLK_KP_ENTER, "Enter"},
      {SDLK_SPACE, "Space"},
      {SDLK_INSERT, "Insert"},
      {SDLK_DELETE, "Delete"},
      {SDLK_HOME, "Home"},
      {SDLK_END, "End"},
      {SDLK_PAGEUP, "PageUp"},
      {SDLK_PAGEDOWN, "PageDown"},
      {SDLK_COPY, "Copy"},
      {SDLK_CUT, "Cut"},
      {SDLK_PASTE, "Paste"},
      {SDLK_COLON, "Colon"},
      {SDLK_COMMA, "Comma"},
      {SDLK_BACKSLASH, "Backslash"},
      {SDLK_SLASH, "Slash"},
      {'|', "Pipe"},
      {SDLK_QUESTION, "Questionmark"},
      {SDLK_EXCLAIM, "Exclamationmark"},
      {SDLK_LEFTBRACKET, "OpenBracket"},
      {SDLK_RIGHTBRACKET, "CloseBracket"},
      {'{', "OpenCurlyBracket"},
      {'}', "CloseCurlyBracket"},
      {SDLK_BACKQUOTE, "Backtick"},
      {SDLK_MINUS, "Minus"},
      {SDLK_PERIOD, "Period"},
      {SDLK_PLUS, "Plus"},
      {SDLK_EQUALS, "Equals"},
      {SDLK_SEMICOLON, "Semicolon"},
      {SDLK_QUOTE, "Quote"},
  };
  for (const Named& n : named)
    if (n.sym == sym) return n.name;
  return std::nullopt;
}

// Builds the text that is stored as a binding. The modifiers are written in a fixed order, so a
// combination has one spelling however it was pressed: Shift, then Ctrl, then S gives
// "Cmd+Shift+S". Left and right modifiers count alike, and others, such as Caps Lock, are ignored.
std::optional<std::string> recorded_binding(const SDL_KeyboardEvent& key) {
  const auto name = recorded_key_name(key.keysym.sym);
  if (!name) return std::nullopt;
  const auto mod = static_cast<SDL_Keymod>(key.keysym.mod);
  std::string text;
  // Ctrl is the command modifier here: it is written once, as "Cmd+".
  if (mod & KMOD_CTRL) text += "Cmd+";
  if (mod & KMOD_ALT) text += "Alt+";
  if (mod & KMOD_SHIFT) text += "Shift+";
  text += *name;
  return text;
}

// Goes through one frame's events and returns the last key press that has a name; presses without
// one do not erase an earlier result.
std::optional<std::string> scan_binding(std::span<const SDL_Event> events) {
  std::optional<std::string> captured;
  for (const SDL_Event& e : events) {
    if (e.type != SDL_KEYDOWN) continue;
    // Stops the scan with or without modifiers, so Escape cannot be bound here although
    // recorded_key_name knows it. A binding found earlier in the same frame is still returned.
    if (e.key.keysym.sym == SDLK_ESCAPE) break;
    if (auto text = recorded_binding(e.key)) captured = std::move(text);
  }
  return captured;
}

// ---- the page

void settings_window_ui(SettingsPageState& state, SettingsAction& action, UserSettings& settings,
                        const SettingsPageInput& input) {
  // Paired with pop_page_looks at the end, so this function must not return early. The page is a
  // fixed 720 by 520: a sidebar of 180 and a content area of 540, with a header of 60 above a body
  // of 460.
  push_page_looks();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();

  // The sidebar, its left corners rounded like the window's.
  dl->AddRectFilled(origin, ImVec2(origin.x + 180.0f, origin.y + 520.0f), palette().settings.sidebar_fill.to_u32(),
                    12.0f, ImDrawFlags_RoundCornersLeft);
  ImGui::BeginGroup();
  sidebar(state);
  ImGui::EndGroup();

  // The content area: the header strip, then the scrolling body.
  const ImVec2 content(origin.x + 180.0f, origin.y);
  // Read after sidebar() has run, so a category clicked in this frame already has its title and
  // cards drawn.
  const SettingsCategory shown = settings_category_shown(state.category);
  draw_text(dl, proportional_font(), 20.0f, ImVec2(content.x + 28.0f, content.y + 30.0f), ImVec2(0.0f, 0.5f),
            palette().kit.text, settings_category_name(shown));
  // The centre of the cross, 28 in from the right edge. Its hit area is the 24 by 24 square around
  // that point.
  const ImVec2 cross(content.x + 540.0f - 28.0f, content.y + 30.0f);
  ImGui::SetCursorScreenPos(ImVec2(cross.x - 12.0f, cross.y - 12.0f));
  // Remembered here and turned into an action after the body has drawn, so Close takes the place
  // of an action the body set in the same frame.
  const bool close = invisible_button("settings_close", ImVec2(24.0f, 24.0f));
  const bool cross_hovered = ImGui::IsItemHovered();
  if (cross_hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  draw_text(dl, proportional_font(), 14.0f, cross, ImVec2(0.5f, 0.5f),
            cross_hovered ? palette().kit.text : palette().kit.muted_text, "\xE2\x9C\x95");

  ImGui::SetCursorScreenPos(ImVec2(content.x, content.y + 60.0f));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Color32::transparent().to_vec4());
  if (ImGui::BeginChild("settings_content", ImVec2(540.0f, 460.0f), false)) {
    space(8.0f);
    ImGui::PushID("settings_content_indent");
    ImGui::Indent();
    const float left = ImGui::GetCursorScreenPos().x;
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Rows ask ImGui how much width is left, so both rectangles that answer are narrowed to
    // kBodyWidth from the indented left edge while the body is drawn. They belong to the child
    // window, hence the old values are put back afterwards.
    const float old_work = w->WorkRect.Max.x, old_content = w->ContentRegionRect.Max.x;
    w->WorkRect.Max.x = w->ContentRegionRect.Max.x = left + kBodyWidth;
    settings_category_body(state, action, settings, input);
    w->WorkRect.Max.x = old_work;
    w->ContentRegionRect.Max.x = old_content;
    space(28.0f);
    ImGui::Unindent();
    ImGui::PopID();
  }
  // ImGui requires EndChild even when BeginChild returned false, so it stands outside the if.
  ImGui::EndChild();
  ImGui::PopStyleColor();

  if (close) action = SettingsAction::Close;
  pop_page_looks();
}

// Calls the one body that belongs to the category shown. Adding a category needs a case here as
// well as a row in kCategories and an enumerator.
void settings_category_body(SettingsPageState& state, SettingsAction& action, UserSettings& settings,
                            const SettingsPageInput& input) {
  switch (settings_category_shown(state.category)) {
    case SettingsCategory::General: general_body(action, settings); break;
    case SettingsCategory::Project: project_body(action, settings); break;
    case SettingsCategory::Editor: editor_body(action, settings, input, state.relay); break;
    case SettingsCategory::Timeline: timeline_body(action, settings); break;
    case SettingsCategory::AI: ai_body(action, settings); break;
    case SettingsCategory::Shortcuts: shortcuts_body(state, action, settings, input); break;
    case SettingsCategory::Cache: cache_body(state, action, settings, input); break;
  }
}

// Lists the shortcuts group by group and runs the capture of a new binding. A click on a row's
// button makes it the capturing row, which on later frames looks for a key press in input.events.
// Clicks and captures are collected while drawing and applied after the loops, so all rows of a
// frame see the same state.
void shortcuts_body(SettingsPageState& state, SettingsAction& action, UserSettings& settings,
                    const SettingsPageInput& input) {
  bool button_clicked = false;
  std::optional<std::string> requested;
  std::optional<std::pair<std::string, std::string>> captured;

  const auto groups = project::settings::shortcut_listing(settings.keyboard_shortcuts);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    section_heading(groups[g].category);
    space(8.0f);
    settings_card(
        [&] {
          for (std::size_t i = 0; i < groups[g].entries.size(); ++i) {
            const auto& entry = groups[g].entries[i];
            if (i > 0) space(4.0f);
            // An empty capturing_action compares unequal to each entry, so with no capture running
            // no row is in capture state.
            const bool capturing = state.capturing_action == entry.action;
            const std::string text = capturing                ? "Press key..."
                                     : entry.key_text.empty() ? "Click to set"
                                                              : entry.key_text;
            const FilledButton b{text.c_str(),
                                 11.0f,
                                 palette().kit.muted_text,
                                 Color32::transparent(),
                                 capturing ? palette().kit.text : palette().kit.border,
                                 4.0f,
                                 ImVec2(90.0f, 24.0f)};
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float width = ImGui::GetContentRegionAvail().x;
            const float height = 32.0f;
            const ImVec2 name = text_size(entry.display_name, 13.0f);
            text_at(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (height - name.y) * 0.5f), 13.0f,
                    palette().kit.text, entry.display_name);
            const ImVec2 size = filled_button_size(b);
            ImGui::SetCursorScreenPos(ImVec2(at.x + width - size.x, at.y + (height - size.y) * 0.5f));
            // The buttons share the name "binding"; the action's name makes each ID unique across
            // all groups.
            ImGui::PushID(entry.action.c_str());
            const bool clicked = filled_button("binding", b);
            ImGui::PopID();
            if (clicked) {
              // Noted for the check after the loops, which would otherwise take this click for one
              // outside the buttons and cancel the capture it starts.
              button_clicked = true;
              if (!capturing) requested = entry.action;
            }
            if (capturing) {
              // Just the capturing row reads the keys. As a request takes effect after the loops,
              // keys from the frame of the click itself are not taken for a binding.
              if (auto binding = scan_binding(input.events)) captured.emplace(entry.action, std::move(*binding));
            }
            ImGui::SetCursorScreenPos(at);
            ImGui::Dummy(ImVec2(width, height));
          }
        },
        12.0f);
    if (g + 1 < groups.size()) space(16.0f);
  }

  // Requests go first and captures second: if both happen in one frame, the captured key is stored
  // and the reset also drops the new request.
  if (requested) state.capturing_action = requested;
  if (captured) {
    // Inserts an entry for the action or replaces the one it had. Other actions using the same
    // keys are left alone.
    settings.keyboard_shortcuts[captured->first] = captured->second;
    state.capturing_action.reset();
    action = SettingsAction::Save;
  }
  const ImGuiIO& io = ImGui::GetIO();
  const bool any_click = io.MouseClicked[0] || io.MouseClicked[1] || io.MouseClicked[2];
  // A press of the left, right or middle button that no binding button reported as its click ends
  // the capture without changing a binding.
  if (any_click && !button_clicked) state.capturing_action.reset();

  space(16.0f);
  if (pointer_button("Reset to Defaults")) {
    // The map feeds shortcut_listing, so with it emptied the listing is built without user entries
    // from the next frame on.
    settings.keyboard_shortcuts.clear();
    state.capturing_action.reset();
    action = SettingsAction::Save;
  }
}

// Shows the measured size against the limit, the two limits and the clear button. Nothing is
// deleted here: the button raises a flag, clear_cache_dialog asks, and its action carries the
// request out of the page.
void cache_body(SettingsPageState& state, SettingsAction& action, UserSettings& settings,
                const SettingsPageInput& input) {
  constexpr auto kCache = static_cast<std::uint8_t>(SettingsCategory::Cache);
  // Measures once per visit instead of on each frame. The sidebar resets the marker when another
  // category is clicked, so coming back measures again; while the page stays here, the number
  // stands still.
  if (state.measured_category != kCache) {
    // Without a cache object the usage reads as zero.
    state.cache_size_bytes = input.cache ? input.cache->current_size_bytes() : 0;
    state.measured_category = kCache;
  }
  auto& cache = settings.cache_settings;
  section("Current Usage", [&] {
    setting_row("Disk used by thumbnails", cache_usage_text(state.cache_size_bytes.value_or(0), cache.max_size_gb),
                ImVec2(0, 0), nullptr);
  });
  section("Cache Settings", [&] {
    int_stepper_row("cache_size", "Maximum Cache Size", "Limit disk space used by cache", kCacheSizeStepper,
                    cache.max_size_gb, action);
    separator();
    int_stepper_row("cache_age", "Auto-clear After", "Remove cache entries older than", kCacheAgeStepper,
                    cache.max_age_days, action);
  });
  section("Danger Zone", [&] {
    const FilledButton b{"Clear",      12.0f, palette().kit.text,  palette().settings.destructive,
                         std::nullopt, 6.0f,  ImVec2(72.0f, 30.0f)};
    setting_row("Clear Cache", "Delete all cached files to free up disk space", filled_button_size(b), [&] {
      // The button is first in the condition so that it is drawn even when no flag was supplied.
      if (filled_button("clear_cache", b) && input.confirm_clear_cache) *input.confirm_clear_cache = true;
    });
  });
}

// Draws the question and its two buttons. Both answers end the dialog by clearing
// confirm_clear_cache; Clear Cache also sets the action, while Cancel leaves it untouched.
void clear_cache_dialog(SettingsPageState& state, SettingsAction& action, bool& confirm_clear_cache) {
  push_page_looks();
  label("Clear cache?", 16.0f, palette().kit.text);
  space(8.0f);
  const char* body =
      "This deletes every cached thumbnail and waveform. Next time you open a clip, scrubbing will be slower until "
      "the cache rebuilds. This can't be undone.";
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImFont* font = proportional_font();
  // As in ai_body, the text is measured and drawn with the same font, size and wrap width, and the
  // Dummy below reserves the height.
  const ImVec2 sz = font->CalcTextSizeA(12.0f, FLT_MAX, width, body);
  ImGui::GetWindowDrawList()->AddText(font, 12.0f, at, palette().settings.sidebar_text.to_u32(), body, nullptr, width);
  ImGui::Dummy(ImVec2(width, sz.y));
  space(20.0f);
  const FilledButton clear{"Clear Cache", 12.0f, palette().kit.text,   palette().settings.destructive,
                           std::nullopt,  6.0f,  ImVec2(110.0f, 32.0f)};
  const FilledButton cancel{"Cancel",
                            12.0f,
                            palette().settings.sidebar_text,
                            Color32::transparent(),
                            palette().kit.border,
                            6.0f,
                            ImVec2(80.0f, 32.0f)};
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const ImVec2 cs = filled_button_size(clear), ks = filled_button_size(cancel);
  ImGui::SetCursorScreenPos(ImVec2(row.x + width - cs.x, row.y));
  if (filled_button("confirm_clear", clear)) {
    confirm_clear_cache = false;
    // Shown at once as empty; measured_category is left alone, so the cache is not measured again
    // until its category is next entered.
    state.cache_size_bytes = 0;
    action = SettingsAction::ClearCache;
  }
  // Placed from the right edge inwards with a gap of 8: in a width of 300 with buttons of 110 and
  // 80, Clear Cache starts at 190 and Cancel at 102.
  ImGui::SetCursorScreenPos(ImVec2(row.x + width - cs.x - 8.0f - ks.x, row.y));
  if (filled_button("confirm_cancel", cancel)) confirm_clear_cache = false;
  ImGui::SetCursorScreenPos(row);
  ImGui::Dummy(ImVec2(width, std::max(cs.y, ks.y)));
  pop_page_looks();
}

}  // namespace ve::app
