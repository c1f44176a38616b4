// A look at the preview from outside the process, for the window tests and
// benchmarks: on request (SIGUSR1 when QUILLARO_PREVIEW_REPORT names a file)
// the next frame writes the "video_frame" texture as the GPU holds it and a
// few lines on the playback state.
#include <atomic>
#include <cstdio>
#include <fstream>

#include "preview/preview_area.hpp"
#include "ui/texture_cache.hpp"

namespace ve::app {

std::atomic<bool>& preview_report_requested() {
  static std::atomic<bool> requested{false};
  return requested;
}

void PreviewArea::write_preview_report_if_asked() {
  if (!links_.preview_report || !preview_report_requested().exchange(false)) return;
  const std::filesystem::path& path = *links_.preview_report;
  static std::uint64_t sequence = 0;
  ++sequence;
  std::optional<RgbaImage> image;
  if (textures()) image = textures()->read_back(kVideoFrameTexture);
  if (image) {
    std::ofstream(path.string() + ".rgba", std::ios::binary)
        .write(reinterpret_cast<const char*>(image->rgba.data()), static_cast<std::streamsize>(image->rgba.size()));
  }
  // One line per new frame the UI thread took: steady-clock nanoseconds, the
  // frame's timeline time, the playhead it was taken for ("nan" unknown).
  {
    const std::filesystem::path frames_tmp = path.string() + ".frames.tmp";
    {
      std::ofstream frames(frames_tmp);
      frames.precision(6);
      frames << std::fixed;
      for (const auto& a : preview_frame_times_.latest())
        frames << a.wall_ns << " " << a.frame_time << " " << a.playhead << "\n";
    }
    std::error_code ec;
    std::filesystem::rename(frames_tmp, path.string() + ".frames", ec);
  }
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp);
    out << "sequence " << sequence << "\n";
    out << "playing " << (is_playing ? 1 : 0) << "\n";
    out.precision(6);
    out << std::fixed << "playhead " << playhead << "\n";
    player->report_position(out);
    out << "frames_shown " << preview_frames_shown << "\n";
    player->report_frames(out, preview_frames_passed_over);
    if (audio_engine) {
      const auto lost = audio_engine->mixer->underruns();
      out << "audio_underruns " << lost.underruns << "\n";
      out << "audio_missing_ms " << 1e3 * static_cast<double>(lost.missing_frames) / audio_engine->mixer->sample_rate
          << "\n";
    }
    if (image) out << "texture " << image->width << " " << image->height << "\n";
    if (last_preview_frame) out << "frame_time " << last_preview_frame->timestamp << "\n";
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
}

}  // namespace ve::app
