// The App's side of the media area: the sound output and the media workers
// start and end with the window, and imports and the pool's pictures are the
// media area's work on the open project and the preview's players.
#include "app.hpp"
#include "app_log.hpp"
#include "ve/base/log.hpp"

namespace ve::app {

void App::start_media_services() {
  if (auto engine = audio::AudioEngine::create()) {
    preview.audio_engine = std::move(*engine);
  } else {
    media_log()->warn("Audio engine init failed: {}", engine.error());
  }
  media.start_workers(services_.repaint);
  std::tie(preview.engine_ready_tx, preview.engine_ready_rx) = base::Channel<codec::EngineReady>::bounded(8);
}

void App::stop_media_services() {
  // The engine sets its pipeline to NULL and its thread is joined.
  preview.stop_player();
  // An import worker waiting to hand over a player finds the channel closed
  // before the pool is waited for.
  preview.engine_ready_rx = {};
  media.stop_workers();
}

core::Id App::register_imported_media(const std::filesystem::path& path, core::MediaItem item,
                                      std::optional<std::vector<float>> waveform) {
  return media.register_imported_media(session.mutable_project(), preview.media_player_sender(), textures_.get(),
                                       services_.repaint, path, std::move(item), std::move(waveform));
}

void App::queue_media_import(const std::filesystem::path& path) {
  if (auto refused = media.queue_media_import(path, services_.repaint)) show_notice(std::move(*refused));
}

void App::load_media_thumbnails() {
  media.load_media_thumbnails(session.project(), textures_.get(), services_.repaint);
}

}  // namespace ve::app
