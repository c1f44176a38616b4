#pragma once
// What the inspectors' steppers step to and how their rows read out values.
// Stepping computes in single precision and rounds halves away from zero.
#include <string>

namespace ve::app {

struct StepperValues {
  float minus = 0.0f;  // the value − sets
  float plus = 0.0f;   // the value + sets
  bool minus_disabled = false;
  bool plus_disabled = false;
  bool operator==(const StepperValues&) const = default;
};

StepperValues speed_stepper(float speed);       // 0.25 … 4 in quarters
StepperValues rotation_stepper(float degrees);  // −180 … 180 in fives
StepperValues fade_stepper(float seconds);      // 0 … 10 in quarters
StepperValues text_size_stepper(float size);    // 8 … 200 in twos
StepperValues frame_rate_stepper(float fps);    // 1 … 240 by ones

std::string speed_text(double speed);      // "1.25×"
std::string rotation_text(float degrees);  // "10°"
std::string fade_text(double seconds);     // "0.25s"
std::string text_size_text(float size);    // "48 px"
std::string frame_rate_text(double fps);   // "30 fps"

// Readouts beside the sliders.
std::string percent_readout(float v);         // 1.0 → "100%"
std::string signed_2_readout(float v);        // "+0.50"
std::string multiplier_readout(float v);      // "2.00×"
std::string brightness_readout(float v);      // −0.25 → "-25"
std::string hue_readout(float v);             // 0.5 → "+90°"
std::string decimal_2_readout(float v);       // "1.50"
std::string signed_percent_readout(float v);  // 0.5 → "+50%"
std::string pixels_1_readout(float v);        // "2.0 px"

}  // namespace ve::app
