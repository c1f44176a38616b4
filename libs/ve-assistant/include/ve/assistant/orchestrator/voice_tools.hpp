#pragma once
// The readers and prompt texts of the voice tools.
//
//   auto speakers = parse_speaker_definitions(args.find("speakers")->as_array());   // never fails
//   std::string prompt = dialogue_prompt(speakers, parse_dialogue_lines(lines));
#include <string>
#include <string_view>
#include <vector>

#include "ve/json/value.hpp"

namespace ve::assistant::providers {
enum class ChirpLanguage;
}

namespace ve::assistant::orchestrator {

// One "speakers" entry; a field that is not a string, or an entry that is not an object, takes the default.
struct SpeakerDefinition {
  std::string id = "speaker";
  std::string voice = "Aoede";
  std::string style = "natural";
  friend bool operator==(const SpeakerDefinition&, const SpeakerDefinition&) = default;
};
struct DialogueLine {
  std::string speaker_id = "speaker";
  std::string text;
  friend bool operator==(const DialogueLine&, const DialogueLine&) = default;
};

// A full code ("de-DE") or a short one ("de"), exactly; anything else is English.
providers::ChirpLanguage parse_chirp_language(std::string_view text);
// One of the eight prebuilt voice names, exactly; anything else is "Aoede".
std::string_view parse_gemini_voice(std::string_view text);

std::vector<SpeakerDefinition> parse_speaker_definitions(const json::Value::Array& speakers);
std::vector<DialogueLine> parse_dialogue_lines(const json::Value::Array& lines);

std::string dialogue_prompt(const std::vector<SpeakerDefinition>& speakers, const std::vector<DialogueLine>& lines);
// "Say the following text {style}:\n\n{text}", or without a style "Say the following text:\n\n{text}".
std::string style_prompt(std::string_view text, const std::string* style);

}  // namespace ve::assistant::orchestrator
