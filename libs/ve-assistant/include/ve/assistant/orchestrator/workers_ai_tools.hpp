#pragma once
// The words the Workers AI tools accept, mapped to the model runner's choices.
// Words are compared byte for byte; an unknown word takes the table's default.
//
//   cf_video_model("veo3") == CfVideoModel::Veo3, cf_video_model("Veo3") == CfVideoModel::Veo31
#include <cstdint>
#include <string_view>

#include "ve/json/value.hpp"

namespace ve::assistant::providers {
enum class CfImageModel;
enum class CfVideoModel;
enum class CfSpeechModel;
enum class CfAspectRatio;
enum class CfEmotion;
}  // namespace ve::assistant::providers

namespace ve::assistant::orchestrator {

providers::CfVideoModel cf_video_model(std::string_view word);
providers::CfImageModel cf_image_model(std::string_view word);
providers::CfSpeechModel cf_speech_model(std::string_view word);
providers::CfEmotion cf_emotion(std::string_view word);
providers::CfAspectRatio cf_aspect(std::string_view word);
// "duration_seconds" when it is a non-negative integer (held in 32 bits by saturating), else 5.
std::uint32_t cf_video_duration(const json::Value& arguments);

}  // namespace ve::assistant::orchestrator
