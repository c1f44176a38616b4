#pragma once
// Starting the timeline preview engine for the editor.
#include <memory>
#include <optional>

#include "ve/audio/engine.hpp"
#include "ve/codec/ges_engine.hpp"

namespace ve::app {

// The name of the mixer track the preview's sound plays through.
inline constexpr const char* kPreviewAudioTrack = "ges-preview";

// The preview engine, its sound fed into the mixer's "ges-preview" track (or
// thrown away in step with the clock when there is no sound output); absent
// when its thread could not start.
std::optional<codec::GesTimelineEngine> start_preview_engine(std::shared_ptr<audio::AudioMixer> mixer);

}  // namespace ve::app
