#pragma once
// Where the close prompt ("Quit Without Saving?") draws its four buttons: a
// fixed window in the middle of the screen, so that a hand on the keyboard
// and a test's pointer find them in one place.
namespace ve::app {

inline constexpr float kClosePromptWidth = 580.0f;
inline constexpr float kClosePromptHeight = 200.0f;
// The row of buttons, from the window's top left corner.
inline constexpr float kClosePromptButtonsX = 16.0f;
inline constexpr float kClosePromptButtonsY = 150.0f;
inline constexpr float kClosePromptButtonHeight = 30.0f;
inline constexpr float kClosePromptGap = 8.0f;
inline constexpr float kCloseRetryWidth = 90.0f;
inline constexpr float kCloseElsewhereWidth = 150.0f;
inline constexpr float kCloseQuitWidth = 170.0f;
inline constexpr float kCloseCancelWidth = 100.0f;

// The centre of button `index` (0 Retry, 1 Save Elsewhere…, 2 Quit Without
// Saving, 3 Cancel) on a screen of `width` × `height` points.
struct PromptPoint {
  float x = 0.0f;
  float y = 0.0f;
};
constexpr PromptPoint close_prompt_button_centre(int index, float width, float height) {
  const float widths[] = {kCloseRetryWidth, kCloseElsewhereWidth, kCloseQuitWidth, kCloseCancelWidth};
  float x = (width - kClosePromptWidth) * 0.5f + kClosePromptButtonsX;
  for (int i = 0; i < index; ++i) x += widths[i] + kClosePromptGap;
  return {x + widths[index] * 0.5f,
          (height - kClosePromptHeight) * 0.5f + kClosePromptButtonsY + kClosePromptButtonHeight * 0.5f};
}

}  // namespace ve::app
