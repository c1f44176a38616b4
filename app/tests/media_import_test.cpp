// The editor's side of importing: registration, the probe road and the pool loader.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app_test_support.hpp"
#include "media_fixtures.hpp"
#include "ve/codec/gst_setup.hpp"
#include "ve/codec/media_workers.hpp"
#include "ve/codec/probe.hpp"

namespace ve::app {
namespace {

using namespace std::chrono_literals;

TEST(MediaImport, RegisteringAgainReleasesTheOldTexturesAndStartsByStreams) {
  testing::HeadlessEditor editor("media-import");
  App& app = editor.create_without_preview_engine();
  auto video = codec::probe_media_file(codec::test::video_only_mp4());
  ASSERT_TRUE(video);
  const std::string key = video->id.str();
  const std::string old = filmstrip_texture(key, 0);
  ASSERT_TRUE(app.textures().upload(old, RgbaImage{1, 1, {0, 0, 0, 255}}));
  app.media.timeline_thumbnails[key] = {std::pair{0.0, old}};

  const auto id = app.register_imported_media(video->path, *video, std::nullopt);
  EXPECT_EQ(id.str(), key);
  EXPECT_FALSE(app.media.timeline_thumbnails.contains(key));
  EXPECT_TRUE(editor.textures->live.empty());
  EXPECT_EQ(app.media.waveform_cache.at(key), std::vector<float>{});  // silent video: no waveform job

  // The video's filmstrip arrives; a silent video sends no peaks.
  auto strip = app.media.thumb_result_rx.recv_timeout(60s);
  ASSERT_TRUE(std::holds_alternative<codec::FilmstripMessage>(strip));
  EXPECT_EQ(std::get<codec::FilmstripMessage>(strip).media_id, key);
  // Without a preview engine the item gets its single-file player too.
  auto player = app.preview.engine_ready_rx.recv_timeout(60s);
  ASSERT_TRUE(std::holds_alternative<codec::EngineReady>(player));
  EXPECT_EQ(std::get<codec::EngineReady>(player).media_id, key);
  // The strip is stored after it was sent; let the worker finish before the editor goes.
  const auto hash = project::thumbnail_cache::media_content_hash(video->path, {}, {}, {});
  ASSERT_TRUE(hash);
  for (int i = 0; i < 600 && !codec::worker_thumbnail_store()->has_thumbnails(hash->hash); ++i)
    std::this_thread::sleep_for(10ms);

  auto sound = codec::probe_media_file(codec::test::silence_5s_wav());
  ASSERT_TRUE(sound);
  app.register_imported_media(sound->path, *sound, std::vector<float>{0.5f, 0.25f});
  EXPECT_EQ(app.media.waveform_cache.at(sound->id.str()), (std::vector<float>{0.5f, 0.25f}));
  // Every job the import started has run and sent what it had.
  ASSERT_TRUE(codec::WorkerPool::media().wait_idle(60s));
  EXPECT_TRUE(std::holds_alternative<base::RecvError>(app.media.waveform_rx.try_recv()));  // supplied peaks: no job
}

TEST(MediaImport, QueuedFilesComeBackAsOutcomes) {
  testing::HeadlessEditor editor("media-queue");
  App& app = editor.create();
  app.queue_media_import(codec::test::hd_4s_mp4());
  app.queue_media_import("/nonexistent/clip.mp4");
  EXPECT_EQ(app.media.pending_imports, 2u);
  int probed = 0, failed = 0;
  for (int i = 0; i < 2; ++i) {
    auto r = app.media.probe_result_rx.recv_timeout(60s);
    auto* o = std::get_if<codec::ProbeOutcome>(&r);
    ASSERT_TRUE(o);
    if (auto* f = std::get_if<codec::ProbeOutcome::Failed>(&o->value)) {
      ++failed;
      EXPECT_TRUE(f->error.starts_with("Could not canonicalize path: ")) << f->error;
    } else {
      ++probed;
    }
  }
  EXPECT_EQ(probed, 1);
  EXPECT_EQ(failed, 1);
}

TEST(MediaImport, AFullyLoadedItemIsSkippedWithOneLine) {
  testing::HeadlessEditor editor("media-load");
  App& app = editor.create();
  auto item = codec::probe_media_file(codec::test::video_only_mp4());
  ASSERT_TRUE(item);
  const std::string key = app.session.mutable_project().add_media(*item).str();
  app.session.mutable_project().add_media(core::MediaItem::create("/gone.wav"));  // no streams: nothing to start
  ASSERT_TRUE(app.textures().upload(filmstrip_texture(key, 0), RgbaImage{1, 1, {0, 0, 0, 255}}));
  ASSERT_TRUE(app.textures().upload(media_picture_texture(key), RgbaImage{1, 1, {0, 0, 0, 255}}));
  app.media.timeline_thumbnails[key] = {std::pair{0.0, filmstrip_texture(key, 0)}};
  app.media.media_thumbnails[key] = media_picture_texture(key);
  app.media.waveform_cache[key] = {};
  app.media.waveform_cache["left-the-pool"] = {1.0f};

  ::testing::internal::CaptureStdout();
  app.load_media_thumbnails();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Memory cache HIT for " + key + " - fully cached, skipping\n");
  EXPECT_FALSE(app.media.waveform_cache.contains("left-the-pool"));
}

// Holds GStreamer's set-up at its end until released; released at the latest
// when it goes, so that a failed check cannot leave the engine's thread waiting.
class HeldSetup {
 public:
  HeldSetup() {
    codec::start_gstreamer_setup(false, [held = go_.get_future().share()](const auto&) { held.wait(); });
  }
  ~HeldSetup() { release(); }
  void release() {
    if (!released_) go_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> go_;
  bool released_ = false;
};

// The editor opens its window while GStreamer still sets itself up: a file
// imported at once is probed when the set-up ends, and the preview engine
// started meanwhile comes up too.
TEST(MediaImport, AFileImportedWhileGStreamerSetsItselfUpIsProbedWhenTheSetUpEnds) {
  const auto clip = codec::test::hd_4s_mp4();
  testing::HeadlessEditor editor("media-early");
  HeldSetup setup;
  ASSERT_TRUE(codec::gstreamer_setup_running()) << "no earlier set-up in this process";
  editor.app = App::create(editor.services());
  App& app = *editor.app;
  ASSERT_NE(app.preview.ges_engine(), nullptr);
  app.queue_media_import(clip);
  EXPECT_TRUE(codec::gstreamer_setup_running());
  setup.release();

  auto r = app.media.probe_result_rx.recv_timeout(60s);
  auto* outcome = std::get_if<codec::ProbeOutcome>(&r);
  ASSERT_TRUE(outcome);
  auto* probed = std::get_if<codec::ProbeOutcome::Probed>(&outcome->value);
  ASSERT_TRUE(probed) << std::get<codec::ProbeOutcome::Failed>(outcome->value).error;
  EXPECT_FALSE(codec::gstreamer_setup_running());
  EXPECT_EQ(probed->path, clip);
  EXPECT_NEAR(probed->item.duration, 4.0, 0.1);
  ASSERT_FALSE(probed->item.video_streams.empty());
  EXPECT_EQ(probed->item.video_streams[0].width, 1920u);

  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!app.preview.ges_engine()->ready->load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(app.preview.ges_engine()->ready->load());
}

}  // namespace
}  // namespace ve::app
