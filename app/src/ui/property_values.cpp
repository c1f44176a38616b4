/*
 * Pure arithmetic and formatting with no shared state: each stepper function turns a current value
 * into the two values its buttons would set and the two disabled flags, and the text functions
 * turn a number into what a row displays. Four steppers take one step, round to the nearest
 * multiple of it and clamp the end they move towards. frame_rate_stepper steps by one without
 * rounding.
 */
#include "ui/property_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ve::app {

// std::round rounds halves away from zero, in float for float arguments.
StepperValues speed_stepper(float s) {
  // Stepping before rounding lets an off-grid value move and snap at once: 1.1 gives 0.75 for
  // minus (3.4 rounds to 3) and 1.25 for plus (5.4 rounds to 5).
  return {std::max(std::round((s - 0.25f) * 4.0f) / 4.0f, 0.25f), std::min(std::round((s + 0.25f) * 4.0f) / 4.0f, 4.0f),
          s <= 0.375f, s >= 3.875f};
}

StepperValues rotation_stepper(float r) {
  // A side is disabled within half a step of its limit: 177.5 already counts as 180.
  return {std::max(std::round((r - 5.0f) / 5.0f) * 5.0f, -180.0f),
          std::min(std::round((r + 5.0f) / 5.0f) * 5.0f, 180.0f), r <= -177.5f, r >= 177.5f};
}

StepperValues fade_stepper(float v) {
  return {std::max(std::round((v - 0.25f) * 4.0f) / 4.0f, 0.0f), std::min(std::round((v + 0.25f) * 4.0f) / 4.0f, 10.0f),
          v <= 0.125f, v >= 9.875f};
}

StepperValues text_size_stepper(float s) {
  return {std::max(std::round((s - 2.0f) / 2.0f) * 2.0f, 8.0f), std::min(std::round((s + 2.0f) / 2.0f) * 2.0f, 200.0f),
          s <= 9.0f, s >= 199.0f};
}

StepperValues frame_rate_stepper(float f) {
  // Fractions survive, so 29.97 steps to 28.97 or 30.97.
  return {std::max(f - 1.0f, 1.0f), std::min(f + 1.0f, 240.0f), f <= 1.0f, f >= 240.0f};
}

std::string speed_text(double speed) { return fmt::format("{:.2f}×", speed); }
// The integer cast keeps -0.4 from reading as "-0°".
std::string rotation_text(float degrees) { return fmt::format("{}°", static_cast<long>(std::round(degrees))); }
std::string fade_text(double seconds) { return fmt::format("{:.2f}s", seconds); }
std::string text_size_text(float size) { return fmt::format("{} px", static_cast<long>(std::round(size))); }
std::string frame_rate_text(double fps) { return fmt::format("{} fps", static_cast<long long>(std::round(fps))); }

std::string percent_readout(float v) { return fmt::format("{:.0f}%", v * 100.0f); }
std::string signed_2_readout(float v) { return fmt::format("{:+.2f}", v); }
std::string multiplier_readout(float v) { return fmt::format("{:.2f}×", v); }
std::string brightness_readout(float v) { return fmt::format("{:+.0f}", v * 100.0f); }
std::string hue_readout(float v) { return fmt::format("{:+.0f}°", v * 180.0f); }
std::string decimal_2_readout(float v) { return fmt::format("{:.2f}", v); }
std::string signed_percent_readout(float v) { return fmt::format("{:+.0f}%", v * 100.0f); }
std::string pixels_1_readout(float v) { return fmt::format("{:.1f} px", v); }

}  // namespace ve::app
