#pragma once
// What the "transcribe-job" thread reports to the editor: progress, then
// exactly one of done, failed or cancelled.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ve/core/types.hpp"
#include "ve/core/timeline.hpp"
#include "ve/project/transcript_cache.hpp"

namespace ve::app {

namespace transcribe_job_msg {
struct Progress {
  std::string stage;
  float fraction = 0.0f;  // 0 … 1
};
struct Done {
  std::vector<core::KeepRange> keep_ranges;         // source seconds to keep; empty without a transcript
  std::optional<std::filesystem::path> audio_path;  // absent when the transcript came from the cache
  std::optional<project::transcript_cache::DetailedTranscript> transcript;  // absent when not signed in
  std::optional<std::string> summary;
  std::uint64_t audio_bytes = 0;
  double elapsed_secs = 0.0;
};
struct Failed {
  std::string error;
};
struct Cancelled {};
}  // namespace transcribe_job_msg

using TranscribeJobMsg = std::variant<transcribe_job_msg::Progress, transcribe_job_msg::Done,
                                      transcribe_job_msg::Failed, transcribe_job_msg::Cancelled>;

// The clip a clean-up job was started for and its media: the plan belongs to
// that clip even when the selection moves while the job runs.
struct CleanupJobTarget {
  core::Id clip_id;
  core::Id media_id;
};

}  // namespace ve::app

#include <atomic>
#include <memory>

#include "ve/base/channel.hpp"

namespace ve::app {

// What one clean-up job works with, moved into its thread.
struct TranscribeJobInputs {
  base::Sender<TranscribeJobMsg> tx;
  std::filesystem::path media_path;
  double duration = 0.0;                    // the media item's, in seconds
  std::optional<std::string> access_token;  // absent when signed out
  std::filesystem::path audio_dir;          // where the speech audio goes
  std::shared_ptr<std::atomic<bool>> cancel;
};

// The body of the "transcribe-job" thread: the cached transcript of the
// media file, or its speech audio transcribed through the AI proxy, planned
// into keep ranges. Reports only by message; messages nobody receives are
// dropped and the job carries on.
void transcribe_job_thread(TranscribeJobInputs in);

// The speech-audio folder: the user's caches folder, "quillaro", "audio"
// (the temporary folder in place of the caches folder when there is none).
std::filesystem::path speech_audio_folder();

}  // namespace ve::app
