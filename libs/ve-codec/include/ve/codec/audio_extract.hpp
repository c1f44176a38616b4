#pragma once
// Speech audio for transcription: the first audio stream of a media file as
// mono 16 kHz Opus (24 kbit/s) in Ogg.
#include <cstdint>
#include <expected>
#include <filesystem>

#include "ve/codec/error.hpp"

namespace ve::codec {

// Runs one pipeline to the end of the stream. Creates the output's folder when
// missing; a failed call may leave a partial file behind.
std::expected<void, Error> extract_audio_for_stt(const std::filesystem::path& input,
                                                 const std::filesystem::path& output, double duration);

// Longest silence on the bus an extraction waits through: floor(D × 0.5) + 120 s,
// kept within 120 … 3,600 (a negative duration counts as 0).
std::uint64_t stt_timeout_seconds(double duration);

}  // namespace ve::codec
