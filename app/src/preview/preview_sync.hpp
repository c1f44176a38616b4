#pragma once
// Starting the timeline preview engine for the editor.
#include <cstdint>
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

// Where the preview's current run of sound (since the last seek, rebuild or
// restart) has its time 0 on the mixer's output clock, in nanoseconds; -1
// until the run's first block has arrived.
std::int64_t preview_sound_base_ns();

}  // namespace ve::app
