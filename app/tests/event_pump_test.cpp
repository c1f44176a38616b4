// The event pump with hand-made messages on the App's real channels, and the
// real workers and players where the edge needs them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "app_test_support.hpp"
#include "event_pump.hpp"
#include "media_fixtures.hpp"
#include "ve/codec/probe.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessEditor;
using testing::LogLines;
namespace msg = transcribe_job_msg;

// True when some line contains the text as a substring, so callers can pass just the stable part
// of a message and leave out prefixes and varying tails.
bool contains_line(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}
// Counts lines, not occurrences: a line holding the text twice adds one. Tests use it where a
// message must appear an exact number of times, such as one autosave for two changed hashes.
std::size_t count_lines(const std::vector<std::string>& lines, std::string_view text) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// An RGBA frame at `t` seconds. With `bytes` left at 0 the buffer gets its full size, 160 × 90 × 4
// = 57,600; another value makes a frame whose data disagrees with its stated size. The width is
// widened to size_t before multiplying, so the product isn't computed in 32 bits.
codec::VideoFrame thumb(double t, std::uint32_t w = 160, std::uint32_t h = 90, std::size_t bytes = 0) {
  return codec::VideoFrame{std::vector<std::uint8_t>(bytes ? bytes : std::size_t{w} * h * 4, 7), t, w, h};
}

// A preview frame with `value` in every byte, so the first byte read back from the texture tells
// which frame is on screen. A non-zero `bytes` overrides the length and gives a malformed frame,
// as in `thumb`.
std::shared_ptr<const codec::DecodedFrame> decoded(double t, std::uint32_t w, std::uint32_t h, std::uint8_t value,
                                                   std::size_t bytes = 0) {
  auto f = std::make_shared<codec::DecodedFrame>();
  f->data.assign(bytes ? bytes : std::size_t{w} * h * 4, value);
  f->timestamp = t;
  f->width = w;
  f->height = h;
  return f;
}

// Looks the active sequence up on each call. Tests call it again after an undo or a pump instead
// of relying on an older reference, and `at` throws if the active index is out of range.
core::Sequence& sequence_of(App& app) {
  return app.session.mutable_project().sequences.at(app.session.project().active_sequence_index);
}

// Appends a clip at source speed and returns the element inside the vector, not the local copy. A
// later call may reallocate that vector, so a caller that adds another clip must first copy what
// it needs, such as the id. `source_out` is set for speed 1 and doesn't follow a `speed` assigned
// afterwards.
core::VideoClip& add_video(App& app, const core::Id& media, double start, double duration, double source_in = 0.0) {
  auto clip = core::VideoClip::create(media, 0, start, duration);
  clip.source_in = source_in;
  clip.source_out = source_in + duration;
  sequence_of(app).video_clips.push_back(clip);
  return sequence_of(app).video_clips.back();
}

// ---------------------------------------------------------------- rules

TEST(PumpRules, ImageSizesNamesSpansAndProgress) {
  EXPECT_EQ(rgba_byte_count(1920, 1080), 8'294'400u);
  // A zero side has no byte count at all, rather than a count of 0. That is why the 0 × 0 image
  // with 0 bytes below doesn't match either, although the two numbers would agree.
  EXPECT_EQ(rgba_byte_count(0, 1080), std::nullopt);
  // The product of the two sides alone, 2^64 − 2^33 + 1, still fits in 64 bits; the factor of four
  // for RGBA is what overflows. A check after the first multiplication only would miss this case.
  EXPECT_EQ(rgba_byte_count(0xFFFFFFFFu, 0xFFFFFFFFu), std::nullopt);  // does not fit: never whole
  EXPECT_FALSE(rgba_bytes_match(1920, 1080, 8'294'399));
  EXPECT_FALSE(rgba_bytes_match(0, 0, 0));

  struct Name {
    const char* path;
    const char* shown;
  };
  // The last path component is shown when it names something. For "/media/up/.." that component is
  // "..", and for "/media/dir/" it is empty, so both fall back to the whole path.
  for (const auto& c : {Name{"/media/clip one.mp4", "clip one.mp4"}, Name{"/media/up/..", "/media/up/.."},
                        Name{"/media/dir/", "/media/dir/"}, Name{"notes.txt", "notes.txt"}}) {
    EXPECT_EQ(import_display_name(c.path), c.shown) << c.path;
  }

  // Cut to 10–70: {0, 12} loses its start and {65, 80} its end, {20, 30} passes unchanged, and
  // {71, 90} and {5, 9} lie wholly outside and vanish. The kept spans stay in their given order.
  const std::vector<core::KeepRange> spans{{0, 12}, {20, 30}, {65, 80}, {71, 90}, {5, 9}};
  EXPECT_EQ(clip_spans(spans, 10, 70), (std::vector<core::KeepRange>{{10, 12}, {20, 30}, {65, 70}}));

  EXPECT_EQ(cleanup_progress_text("Transcribing", 0.5f), "Transcribing… 50%");
  EXPECT_EQ(cleanup_progress_text("Planning", 1.0f), "Planning… 100%");
}

// ---------------------------------------------------------------- imports

TEST(PumpImports, EveryResultOfAFrameIsAppliedAndTheCadenceRunsWhileImportsArePending) {
  HeadlessEditor editor("pump-imports");
  App& app = editor.create_without_preview_engine();
  // Two more than the ten results sent below, so the count is still 2 once they have all been
  // applied and the cadence has a reason to go on.
  app.media.pending_imports = 12;
  // The channel holds 8; the probe threads behind them wait until the pump
  // has taken some.
  std::atomic<int> sent{0};
  // The thread holds its own copy of the sender but only a reference to `sent`, so it must be
  // joined before this test returns.
  std::thread sender([tx = app.media.probe_result_tx, &sent] {
    for (int i = 0; i < 10; ++i) {
      auto item = core::MediaItem::create(fmt::format("/media/file{}.mp4", i));  // no streams: no workers
      tx.send(codec::ProbeOutcome{codec::ProbeOutcome::Probed{item, fmt::format("/media/file{}.mp4", i), {}}});
      // Counted after `send` returns, so `sent` is the number of results the channel has accepted.
      // It stays at 8 while the ninth send is blocked.
      sent.fetch_add(1);
    }
  });
  // Eight sends fill the channel; the ninth waits for the pump.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       sent.load() < 8 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(sent.load(), 8) << "the channel holds eight results";
  const auto before = editor.repaint->immediate_requests();
  app.pump_events(*editor.repaint);
  // At least 8 rather than exactly 8: the sender wakes as soon as the pump frees a place, and its
  // last two results may or may not arrive while this frame is still draining.
  EXPECT_GE(app.session.project().media_pool.size(), 8u) << "everything waiting is taken in one frame";
  // Can't hang: the pump has taken at least eight results, so there is room for the remaining two.
  // Whatever arrived too late for the first pump is taken by the next one, and only then is the
  // pool size exact.
  sender.join();
  app.pump_events(*editor.repaint);
  EXPECT_EQ(app.session.project().media_pool.size(), 10u);
  // One immediate repaint per applied result, summed over both pumps, so the total doesn't depend
  // on how the ten were split between them.
  EXPECT_EQ(editor.repaint->immediate_requests() - before, 10u);
  EXPECT_EQ(app.media.pending_imports, 2u);

  // Two imports still out: the pump keeps a frame 16 ms away.
  (void)editor.repaint->take_due(std::chrono::steady_clock::now() + 1s);
  // The `take_due` before this, asked for a moment one second ahead, clears the repaints already
  // requested. What is due afterwards was therefore requested by this pump alone.
  app.pump_events(*editor.repaint);
  const auto due = editor.repaint->time_until_due(std::chrono::steady_clock::now());
  ASSERT_TRUE(due.has_value());
  EXPECT_LE(*due, 16ms);
  EXPECT_GT(*due, 0ms);

  // More results than were counted: the count stops at 0 and the cadence ends.
  for (int i = 0; i < 3; ++i)
    app.media.probe_result_tx.send(
        codec::ProbeOutcome{codec::ProbeOutcome::Failed{"/media/up/..", "Not a media file"}});
  // Three failures against a count of 2 take it to 1, to 0 and then leave it at 0. Wrapping below
  // zero would keep the 16 ms cadence running with nothing left to wait for.
  app.pump_events(*editor.repaint);
  EXPECT_EQ(app.media.pending_imports, 0u);
  // The failed path ends in "..", so the reply shows it whole, by the same naming rule that
  // `import_display_name` is tested for above.
  EXPECT_EQ(app.assistant.assistant_reply_text, "Couldn't import /media/up/..: Not a media file");
  (void)editor.repaint->take_due(std::chrono::steady_clock::now() + 1s);
  app.pump_events(*editor.repaint);
  EXPECT_EQ(editor.repaint->deadline(), std::nullopt);
}

// Runs real probes from `queue_media_import` through to the pump, unlike the test above, which
// sends finished results by hand. The results may come back in any order, so only totals and the
// one failure's text are checked.
TEST(PumpImports, OfThreeFilesTheOneThatIsNotMediaIsReportedByName) {
  HeadlessEditor editor("pump-three");
  App& app = editor.create();
  codec::test::ScratchDir dir("pump-three");
  const auto notes = dir / "notes.txt";
  std::ofstream(notes) << "not a video";
  LogLines lines("ve_app");
  for (const auto& p : {codec::test::video_only_mp4(), codec::test::silence_5s_wav(), notes}) app.queue_media_import(p);
  // The limit turns a result that never arrives into a failed check on `pending_imports` instead
  // of an endless loop.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (app.media.pending_imports > 0 && std::chrono::steady_clock::now() < until) {
    app.pump_events(*editor.repaint);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(app.media.pending_imports, 0u);
  EXPECT_EQ(app.session.project().media_pool.size(), 2u);
  // Only the start is compared, as the rest is the probe's own error text. The reply names the
  // file alone, while the log line checked next carries its full path.
  EXPECT_TRUE(app.assistant.assistant_reply_text.starts_with("Couldn't import notes.txt: "))
      << app.assistant.assistant_reply_text;
  EXPECT_TRUE(contains_line(lines.lines(), "Import failed for \"" + notes.string() + "\": "));
  EXPECT_EQ(count_lines(lines.lines(), "Processing probed media: "), 2u);
}

TEST(PumpImports, ASecondPlayerForAMediaReplacesAndStopsTheFirst) {
  HeadlessEditor editor("pump-players");
  App& app = editor.create_without_preview_engine();
  auto first = codec::GstPlaybackEngine::start(codec::test::video_only_mp4());
  auto second = codec::GstPlaybackEngine::start(codec::test::video_only_mp4());
  ASSERT_TRUE(first && second);
  // A weak reference taken before the player is moved into the message. It doesn't keep the buffer
  // alive, so it expires when the last owner lets go, and that is how the test sees the first
  // player end.
  std::weak_ptr<codec::GstFrameBuffer> first_buffer = first->frame_buffer;
  const auto second_buffer = second->frame_buffer;
  app.preview.engine_ready_tx.send(codec::EngineReady{"m", std::move(*first)});
  app.pump_events(*editor.repaint);
  // The installed player must still own its buffer here. Without this check the expiry at the end
  // could just mean that the first player was never kept.
  ASSERT_FALSE(first_buffer.expired());
  app.preview.engine_ready_tx.send(codec::EngineReady{"m", std::move(*second)});
  app.pump_events(*editor.repaint);
  ASSERT_EQ(app.preview.file_player()->playback_engines.size(), 1u);
  EXPECT_EQ(app.preview.file_player()->playback_engines.at("m").frame_buffer, second_buffer);
  EXPECT_TRUE(first_buffer.expired()) << "the first player and its pipeline are gone";
}

// ---------------------------------------------------------------- images, hashes, waveforms

struct PumpMedia : ::testing::Test {
  HeadlessEditor editor{"pump-media"};
  App* app = nullptr;
  void SetUp() override { app = &editor.create_without_preview_engine(); }
  // The texture names of one media in the order the timeline holds them. The lookup uses `[]`, so
  // asking about a media without thumbnails adds an empty entry for it.
  std::vector<std::string> texture_names(const std::string& media) {
    std::vector<std::string> out;
    for (const auto& [t, name] : app->media.timeline_thumbnails[media]) out.push_back(name);
    return out;
  }
};

// A message with a single frame is treated as the answer to a request. 12.34 s falls in tenth 123,
// and requests up to 50 tenths to either side, 73 to 173, count as answered; 72 and 174 are 51
// away and stay, as does the same tenth of another media.
TEST_F(PumpMedia, AnOnDemandFrameIsNamedByTenthsClearsNearbyRequestsAndJoinsTheCache) {
  auto item = codec::probe_media_file(codec::test::video_only_mp4());
  ASSERT_TRUE(item);
  const std::string key = app->session.mutable_project().add_media(*item).str();
  for (std::uint32_t b : {72u, 73u, 123u, 173u, 174u}) app->media.requested_thumbnails.insert({key, b});
  app->media.requested_thumbnails.insert({"other", 123});

  app->media.thumb_result_tx.send(codec::FilmstripMessage{key, {thumb(12.34)}});
  app->pump_events(*editor.repaint);
  EXPECT_EQ(texture_names(key), std::vector<std::string>{"thumb_" + key + "_123"});
  EXPECT_EQ(app->media.requested_thumbnails,
            (std::set<codec::PendingThumbnailKey>{{key, 72}, {key, 174}, {"other", 123}}));

  // The cache is keyed by the content of the file, so this test needs a real file behind the media
  // item; a made-up path would give no hash to look the frame up by.
  const auto hash = project::thumbnail_cache::media_content_hash(item->path, {}, {}, {});
  ASSERT_TRUE(hash);
  auto cached = codec::worker_thumbnail_store()->get_timeline_thumbnails(hash->hash);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(
      std::any_of(cached->begin(), cached->end(), [](const auto& e) { return std::abs(e.first - 12.34) < 1e-6; }));
}

// A clip whose file does not decode: its tiles get their answer, and are
// asked for again once the back-off is over, not in every frame meanwhile.
TEST_F(PumpMedia, AFrameThatDoesNotDecodeIsAnsweredAndAskedForAgainAfterItsBackOff) {
  // Written inside a scope of its own so that the stream is closed, and its bytes are on disk,
  // before a worker opens the file.
  const fs::path broken = editor.root() / "broken.mp4";
  { std::ofstream(broken) << std::string(2048, 'x'); }
  auto item = core::MediaItem::create(broken);
  // The item is built without probing, which this file would not survive, so its duration is set
  // by hand to match the 4 s clip that gives the timeline tiles to ask for.
  item.duration = 4.0;
  const std::string media = app->session.mutable_project().add_media(item).str();
  add_video(*app, core::Id(media), 0.0, 4.0);
  app->editor_open = true;
  app->settings.timeline_settings.show_thumbnails = true;

  // The highest failure count among this media's tiles. Together with `pending() == 0` it tells
  // that a round is over: a failure was recorded and no request is still out.
  auto failures = [&] {
    std::uint32_t most = 0;
    for (const auto& [key, retry] : app->media.thumbnail_retries)
      if (key.first == media) most = std::max(most, retry.failures);
    return most;
  };
  // Requests still waiting for an answer, for this media only.
  auto pending = [&] {
    return std::count_if(app->media.requested_thumbnails.begin(), app->media.requested_thumbnails.end(),
                         [&](const auto& key) { return key.first == media; });
  };
  // Frames until `done`, with the clock standing still.
  auto frames_until = [&](const std::function<bool()>& done) {
    // Up to 3000 rounds of 10 ms, about 30 s of real time for the worker. The editor's own clock
    // isn't advanced here, so the back-off can't run out while the loop waits.
    for (int i = 0; i < 3000 && !done(); ++i) {
      editor.frame();
      std::this_thread::sleep_for(10ms);
    }
    return done();
  };
  ::testing::internal::CaptureStdout();
  editor.frame();
  ASSERT_GT(pending(), 0) << "the timeline asked for its tiles";
  ASSERT_TRUE(frames_until([&] { return failures() == 1 && pending() == 0; }));
  // Several frames at the same editor time: each draws the same missing tiles, and a request made
  // in spite of the running back-off would show up as pending.
  for (int i = 0; i < 5; ++i) editor.frame();
  EXPECT_EQ(pending(), 0) << "not asked again while its wait lasts";

  // Moves the editor's clock by exactly the first back-off, so the next frame is the earliest one
  // allowed to ask again. The second failure then proves that the request really went out to a
  // worker and came back.
  editor.advance(codec::kFirstThumbnailRetry);
  editor.frame();
  EXPECT_GT(pending(), 0) << "asked again once the wait is over";
  EXPECT_TRUE(frames_until([&] { return failures() == 2 && pending() == 0; }));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(app->media.timeline_thumbnails[media].empty());
}

TEST_F(PumpMedia, ABatchIsAnnouncedNotCachedAndAMalformedFrameIsSkippedAlone) {
  auto item = codec::probe_media_file(codec::test::intra_10s_mp4());
  ASSERT_TRUE(item);
  const std::string key = app->session.mutable_project().add_media(*item).str();
  LogLines lines("ve_app");
  // The middle frame is one byte short of the 57,600 that 160 × 90 RGBA needs. Its neighbours are
  // whole and must still get through.
  app->media.thumb_result_tx.send(codec::FilmstripMessage{key, {thumb(1.5), thumb(2.5, 160, 90, 57'599), thumb(3.5)}});
  ::testing::internal::CaptureStdout();
  app->pump_events(*editor.repaint);
  // The announced number is the size of the message, so it includes the malformed frame that is
  // skipped afterwards; only tenths 15 and 35 get a texture.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Received 3 timeline thumbnails for " + key + "\n");
  EXPECT_EQ(texture_names(key), (std::vector<std::string>{"thumb_" + key + "_15", "thumb_" + key + "_35"}));
  EXPECT_TRUE(
      contains_line(lines.lines(), "warning skipping malformed frame: 160x90 but 57599 bytes (expected 57600)"));

  const auto hash = project::thumbnail_cache::media_content_hash(item->path, {}, {}, {});
  ASSERT_TRUE(hash);
  auto cached = codec::worker_thumbnail_store()->get_timeline_thumbnails(hash->hash);
  // An absent cache entry is fine too. If there is one for this file, it must not hold the batch's
  // frame at 1.5 s.
  if (cached)
    for (const auto& [t, image] : *cached) EXPECT_NE(t, 1.5) << "a batch is not written to the cache";

  // Of two frames of one tenth of a second the later arrival is drawn, and the earlier one's texture goes.
  app->media.thumb_result_tx.send(codec::FilmstripMessage{"loose", {thumb(5.0)}});
  app->pump_events(*editor.repaint);
  // 5.0 and 5.02 both fall in tenth 50 and so share a texture name. The old id is copied out
  // before the second frame arrives; a new id with an unchanged number of live textures means that
  // the old one was released and not leaked.
  const auto textures_before = editor.textures->live.size();
  const auto first_id = app->textures().get("thumb_loose_50")->id;
  app->media.thumb_result_tx.send(codec::FilmstripMessage{"loose", {thumb(5.02)}});
  app->media.thumb_result_tx.send(codec::FilmstripMessage{"loose", {}});  // nothing, not even a repaint
  app->pump_events(*editor.repaint);
  ASSERT_EQ(app->media.timeline_thumbnails["loose"].size(), 1u);
  EXPECT_DOUBLE_EQ(app->media.timeline_thumbnails["loose"].front().first, 5.02);
  EXPECT_NE(app->textures().get("thumb_loose_50")->id, first_id);
  EXPECT_EQ(editor.textures->live.size(), textures_before);
}

TEST_F(PumpMedia, HashesSaveOnceAFrameAndOnlyWhenChangedAndComeAfterTheThumbnails) {
  codec::test::ScratchDir folder("pump-hash");
  // Auto-save needs a project folder to write to. Without one, the missing file checked below
  // would prove nothing about the hash.
  app->session.mutable_project().path = folder.path();
  app->settings.auto_save = true;
  auto item = codec::probe_media_file(codec::test::video_only_mp4());
  ASSERT_TRUE(item);
  const auto real = project::thumbnail_cache::media_content_hash(item->path, {}, {}, {});
  ASSERT_TRUE(real);
  // The item starts out with its true hash, size and modification time already recorded, so the
  // first fingerprint message below brings nothing new.
  item->cached_content_hash = real->hash_text;
  item->cached_file_size = real->size;
  item->cached_file_mtime_ns = static_cast<__int128>(real->mtime_ns);
  const std::string a = app->session.mutable_project().add_media(*item).str();
  // The same file under a second id, so that two items can change in one frame.
  auto other = *item;
  other.id = core::Id::create();
  const std::string b = app->session.mutable_project().add_media(other).str();

  LogLines lines("ve_app");
  app->media.fingerprint_tx.send(codec::ContentHashMessage{a, real->hash_text, real->size, real->mtime_ns});
  app->pump_events(*editor.repaint);
  // Saves are written off the UI thread, so the file's absence means something only after waiting
  // for them.
  app->session.wait_for_saves();
  EXPECT_FALSE(fs::exists(folder / "project.loro")) << "an unchanged hash saves nothing";

  // A hash claiming the same file state under another value, in the same
  // frame as a frame for the item: the frame is cached under the real hash.
  const std::string fake(64, 'f');
  app->media.fingerprint_tx.send(codec::ContentHashMessage{a, fake, real->size, real->mtime_ns});
  app->media.fingerprint_tx.send(codec::ContentHashMessage{b, fake, real->size + 1, real->mtime_ns});
  // Sent last but handled before the hashes. Were the fake hash stored first, with size and time
  // still matching the file, the frame would be filed under it and the lookup by the real hash
  // below would not find it.
  app->media.thumb_result_tx.send(codec::FilmstripMessage{a, {thumb(0.7)}});
  app->pump_events(*editor.repaint);
  app->session.wait_for_saves();  // the auto-save writes off the UI thread
  // Two items changed in this frame, the hash of one and the hash and size of the other, yet the
  // project is saved once.
  EXPECT_EQ(count_lines(lines.lines(), "Autosave OK -> "), 1u);
  EXPECT_TRUE(fs::exists(folder / "project.loro"));
  EXPECT_EQ(app->session.project().get_media(core::Id(a))->cached_content_hash, fake);
  EXPECT_EQ(app->session.project().get_media(core::Id(b))->cached_file_size, real->size + 1);
  auto cached = codec::worker_thumbnail_store()->get_timeline_thumbnails(real->hash);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(
      std::any_of(cached->begin(), cached->end(), [](const auto& e) { return std::abs(e.first - 0.7) < 1e-6; }));
}

TEST_F(PumpMedia, AWaveformReachesEveryClipOfItsMediaAndTheCache) {
  const core::Id media("m-sound");
  auto& seq = sequence_of(*app);
  for (int i = 0; i < 2; ++i) seq.audio_clips.push_back(core::AudioClip::create(media, 0, i * 10.0, 5.0));
  seq.audio_clips.push_back(core::AudioClip::create(core::Id("other"), 0, 30.0, 5.0));
  LogLines lines("ve_app");
  app->media.waveform_tx.send(codec::WaveformMessage{"m-sound", {0.1f, 0.9f}});
  app->media.waveform_tx.send(codec::WaveformMessage{"unused", {0.5f}});
  const auto before = editor.repaint->immediate_requests();
  app->pump_events(*editor.repaint);
  // One repaint per message, including the one for "unused", which matches no clip.
  EXPECT_EQ(editor.repaint->immediate_requests() - before, 2u);
  EXPECT_EQ(seq.audio_clips[0].waveform, (std::vector<float>{0.1f, 0.9f}));
  EXPECT_EQ(seq.audio_clips[1].waveform, (std::vector<float>{0.1f, 0.9f}));
  EXPECT_TRUE(seq.audio_clips[2].waveform.empty());
  EXPECT_EQ(count_lines(lines.lines(), "Updated waveform for audio clip "), 2u);
  EXPECT_TRUE(contains_line(lines.lines(), "Received waveform for m-sound (2 peaks)"));
  EXPECT_TRUE(contains_line(lines.lines(), "No audio clips found for media_id unused (total clips: 3)"));
  EXPECT_EQ(app->media.waveform_cache.at("m-sound"), (std::vector<float>{0.1f, 0.9f}));

  // Media-pool pictures: one texture per item, the old one released; a bad one skipped.
  app->media.media_thumb_tx.send(codec::MediaThumbnailMessage{"m", std::vector<std::uint8_t>(120 * 90 * 4), 120, 90});
  // The same id again, to replace the picture just sent. The third message has 10 bytes where 120
  // × 90 RGBA needs 43,200, so of three messages one live texture remains.
  app->media.media_thumb_tx.send(codec::MediaThumbnailMessage{"m", std::vector<std::uint8_t>(120 * 90 * 4), 120, 90});
  app->media.media_thumb_tx.send(codec::MediaThumbnailMessage{"n", std::vector<std::uint8_t>(10), 120, 90});
  app->pump_events(*editor.repaint);
  EXPECT_EQ(app->media.media_thumbnails.size(), 1u);
  EXPECT_EQ(editor.textures->live.size(), 1u);
  EXPECT_EQ(editor.textures->live.front().handle.name, "media_thumb_m");
  EXPECT_TRUE(contains_line(lines.lines(), "skipping malformed media thumb: 120x90 10 bytes"));
}

// ---------------------------------------------------------------- clean-up job

struct PumpCleanup : ::testing::Test {
  HeadlessEditor editor{"pump-cleanup"};
  App* app = nullptr;
  // The job's end of the channel, held by the fixture so that a test can play the job, including
  // its sudden death by dropping this sender.
  base::Sender<TranscribeJobMsg> tx;
  void SetUp() override {
    app = &editor.create_without_preview_engine();
    new_job();
  }
  // What the job's starter sets up.
  void new_job() {
    // A new channel for each job: the pump lets go of the receiver when a job ends, so the old
    // pair can't be used again. Since this also resets the target, a test must set
    // `cleanup_target` after calling it.
    auto [s, r] = base::Channel<TranscribeJobMsg>::unbounded();
    tx = std::move(s);
    app->assistant.cleanup_event_rx = std::move(r);
    app->assistant.cleanup_auto_apply = true;
    app->assistant.cleanup_finished = false;
    app->assistant.cleanup_target.reset();
  }
  // Kept spans in source seconds, on purpose wider than the clips in these tests so that they have
  // to be cut to fit. The final 2.5 is the running time that the log line reports.
  msg::Done plan() { return msg::Done{{{0, 12}, {20, 30}, {65, 80}}, {}, {}, {}, 0, 2.5}; }
};

TEST_F(PumpCleanup, ThePlanBecomesKeepRangesOfTheJobsClipAndOneUndoRestoresIt) {
  struct Case {
    double speed;
    double duration;
    const char* log;
    const char* status;
  };
  // The clip plays source 10 to 70, of which 2 + 10 + 5 = 17 s are kept: 17 s on the timeline at
  // speed 1, 8.5 s at speed 2. The second row's texts stop early because 30 − 8.5 = 21.5 and 8.5
  // would tie the test to how halves are rounded.
  const Case cases[] = {
      {1.0, 17.0, "3 kept ranges → clip 60s → 17s", "✅ Cleaned up — trimmed 43s of dead air & fillers (now 17s)."},
      {2.0, 8.5, "3 kept ranges → clip 30s → ", "✅ Cleaned up — trimmed 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    new_job();
    const core::Id media("media-1");
    auto& seq = sequence_of(*app);
    seq.video_clips.clear();
    seq.audio_clips.clear();
    add_video(*app, core::Id("decoy"), 0, 5);  // the first clip, which the job was not started for
    auto& clip = add_video(*app, media, 100, 60, 10);
    clip.speed = c.speed;
    auto audio = core::AudioClip::create(media, 0, 100, 50);
    // A narrower source range than the video's, 15 to 65, so the same plan gives other spans here:
    // {0, 12} ends before it, {20, 30} fits, and {65, 80} shrinks to nothing at its edge.
    audio.source_in = 15;
    audio.source_out = 65;
    clip.linked_audio_id = audio.id;
    seq.audio_clips.push_back(audio);
    // A copy of the whole sequence, video and audio, for the comparison after the undo. A single
    // undo has to bring back both clips, so the clean-up must be one entry on the undo stack.
    const auto before = seq;
    app->assistant.cleanup_target = CleanupJobTarget{clip.id, media};

    LogLines lines("ve_app");
    tx.send(msg::Progress{"Transcribing", 0.5f});
    app->pump_events(*editor.repaint);
    EXPECT_EQ(app->assistant.cleanup_status, "Transcribing… 50%");
    tx.send(plan());
    app->pump_events(*editor.repaint);

    const auto& cleaned = sequence_of(*app).video_clips[1];
    EXPECT_EQ(cleaned.keep_ranges, (std::vector<core::KeepRange>{{10, 12}, {20, 30}, {65, 70}}));
    EXPECT_DOUBLE_EQ(cleaned.timeline_duration, c.duration);
    EXPECT_TRUE(sequence_of(*app).video_clips[0].keep_ranges.empty());
    const auto& a = sequence_of(*app).audio_clips[0];
    EXPECT_EQ(a.keep_ranges, (std::vector<core::KeepRange>{{20, 30}}));  // (65, 65) is empty and dropped
    // 10 s in both cases: the audio clip has a speed of its own, and the video clip's speed 2
    // doesn't shorten it.
    EXPECT_DOUBLE_EQ(a.timeline_duration, 10.0);
    EXPECT_TRUE(contains_line(lines.lines(), c.log));
    EXPECT_TRUE(contains_line(lines.lines(), "[transcribe] done in 2.5s: 0 words, 3 keep-spans (auto_apply=true)"));
    ASSERT_TRUE(app->assistant.cleanup_status);
    EXPECT_TRUE(app->assistant.cleanup_status->starts_with(c.status)) << *app->assistant.cleanup_status;
    EXPECT_FALSE(app->assistant.cleanup_event_rx.has_value()) << "the job ended with Done";
    EXPECT_FALSE(app->assistant.cleanup_auto_apply);
    EXPECT_TRUE(app->session.collab_dirty);

    app->session.undo();
    EXPECT_EQ(sequence_of(*app), before);
  }
}

TEST_F(PumpCleanup, AGoneTargetAJobWithoutTargetAndJobsThatEndBadly) {
  auto& seq = sequence_of(*app);
  auto& first = add_video(*app, core::Id("m1"), 0, 60, 10);
  // Copied before the next clip is added, since growing the vector may leave `first` dangling.
  const core::Id first_id = first.id;
  auto& second = add_video(*app, core::Id("m2"), 60, 60, 10);
  const core::Id second_id = second.id;

  // The clip the job was for was deleted meanwhile: nothing changes, with a warning.
  app->assistant.cleanup_target = CleanupJobTarget{core::Id("deleted"), core::Id("m1")};
  LogLines lines("ve_app");
  tx.send(plan());
  app->pump_events(*editor.repaint);
  EXPECT_TRUE(
      contains_line(lines.lines(), "[cleanup] apply: clip deleted is no longer on the timeline — plan not applied"));
  EXPECT_TRUE(seq.video_clips[0].keep_ranges.empty());
  EXPECT_TRUE(app->session.undo_system.undo_stack.empty());

  // Without a target: the selected clip, else the first.
  for (auto selected : {std::optional<std::string>(second_id.str()), std::optional<std::string>()}) {
    new_job();
    app->selected_clip_id = selected;
    tx.send(plan());
    app->pump_events(*editor.repaint);
    const auto& cleaned = sequence_of(*app).video_clips[selected ? 1 : 0];
    EXPECT_EQ(cleaned.id, selected ? second_id : first_id);
    EXPECT_EQ(cleaned.keep_ranges.size(), 3u);
    // Both clips are cleared so that the next round can't pass on ranges left over from this one.
    sequence_of(*app).video_clips[0].keep_ranges.clear();
    sequence_of(*app).video_clips[1].keep_ranges.clear();
  }

  // Spans outside the clip, an empty plan, no auto-apply.
  new_job();
  // Both clips play source 10 to 70, so nothing of 200–300 is left after cutting. This is reported
  // differently from the plan that is empty to begin with, tested next.
  tx.send(msg::Done{{{200, 300}}, {}, {}, {}, 0, 1.0});
  app->pump_events(*editor.repaint);
  EXPECT_TRUE(contains_line(lines.lines(), "[cleanup] apply: plan spans fall outside the clip — nothing to apply"));
  new_job();
  tx.send(msg::Done{{}, {}, {}, {}, 0, 1.0});
  app->pump_events(*editor.repaint);
  EXPECT_EQ(app->assistant.cleanup_status, "Couldn't build a cleanup plan — sign in so the audio can be transcribed.");
  new_job();
  // Set after `new_job`, which turns it on. The finished plan must then leave the clips as they
  // are.
  app->assistant.cleanup_auto_apply = false;
  tx.send(plan());
  app->pump_events(*editor.repaint);
  EXPECT_TRUE(sequence_of(*app).video_clips[0].keep_ranges.empty());

  // Failed says so in the status; Cancelled too; a job gone without a last word ends in the same frame.
  new_job();
  tx.send(msg::Progress{"Extracting audio", 0.25f});
  tx.send(msg::Failed{"no speech"});
  // Both messages are read in one frame and in order, so the status shows the failure and not the
  // progress sent before it.
  app->pump_events(*editor.repaint);
  EXPECT_EQ(app->assistant.cleanup_status, "Cleanup failed: no speech");
  EXPECT_TRUE(contains_line(lines.lines(), "[transcribe] failed: no speech"));
  EXPECT_FALSE(app->assistant.cleanup_event_rx);
  new_job();
  tx.send(msg::Cancelled{});
  app->pump_events(*editor.repaint);
  EXPECT_EQ(app->assistant.cleanup_status, "Cleanup cancelled.");
  new_job();
  app->assistant.cleanup_finished = false;
  tx.send(msg::Progress{"Transcribing", 0.5f});
  // Assigning an empty sender drops the only one left and closes the channel. The progress message
  // queued before that is still delivered, and only then does the pump see the closed channel,
  // mark the job finished and let go of the receiver.
  tx = base::Sender<TranscribeJobMsg>();  // the job's thread died
  app->pump_events(*editor.repaint);
  EXPECT_EQ(app->assistant.cleanup_status, "Transcribing… 50%");
  EXPECT_TRUE(app->assistant.cleanup_finished);
  EXPECT_FALSE(app->assistant.cleanup_event_rx.has_value());
}

// ---------------------------------------------------------------- masks

core::MaskKeyframe kf(double t, float x) { return {t, {{{x, x}}}}; }

TEST(PumpMasks, KeyframesMergeInTimeOrderIntoTheOverlayAndTheOverlaysClip) {
  HeadlessEditor editor("pump-masks");
  App& app = editor.create_without_preview_engine();
  auto& near = add_video(app, core::Id("m"), 10.4, 5);
  near.mask = core::VideoMask{};
  // Taken as a copy because adding the second clip may move the first.
  const core::Id near_id = near.id;
  auto& target = add_video(app, core::Id("m"), 30, 5);
  target.mask = core::VideoMask{};
  const core::Id target_id = target.id;

  // The receiver goes to the app as the mask job's result channel, while the test keeps the sender
  // and plays the job.
  auto [tx, rx] = base::Channel<std::vector<core::MaskKeyframe>>::unbounded();
  app.assistant.mask_result_rx = std::move(rx);
  app.assistant.mask_overlay = MaskOverlay{};
  app.assistant.mask_overlay->anchor_time = 10.0;  // near the first clip, but the overlay names its clip
  app.assistant.mask_overlay->clip_id = target_id.str();
  // One keyframe is there already, at a time that also occurs in the message below. Keyframes of
  // the same time are told apart by their point.
  app.assistant.mask_overlay->keyframes = {kf(2.0, 0.5f)};

  LogLines lines("ve_app");
  app.pump_events(*editor.repaint);  // nothing yet: the receiver stays
  ASSERT_TRUE(app.assistant.mask_result_rx);
  // Sent out of time order on purpose. The second message must go unread: the pump drops the
  // receiver after the first, so no keyframe at 9.0 may turn up.
  tx.send({kf(3.0, 0.3f), kf(0.0, 0.0f), kf(2.0, 0.9f), kf(1.0, 0.1f)});
  tx.send({kf(9.0, 0.9f)});
  app.pump_events(*editor.repaint);
  EXPECT_FALSE(app.assistant.mask_result_rx) << "one message per job";
  // Sorted by time with nothing dropped: both keyframes at 2.0 stay, the existing one (0.5) before
  // the new one (0.9). That makes 1 + 4 = 5, the total in the log.
  const std::vector<core::MaskKeyframe> merged{kf(0.0, 0.0f), kf(1.0, 0.1f), kf(2.0, 0.5f), kf(2.0, 0.9f),
                                               kf(3.0, 0.3f)};
  EXPECT_EQ(app.assistant.mask_overlay->keyframes, merged);
  EXPECT_TRUE(contains_line(lines.lines(), "[AI Tool] mask_object: merged keyframes, total 5 (was 1)"));
  EXPECT_TRUE(contains_line(lines.lines(), "[AI Tool] mask_object: updated clip mask with 5 keyframes"));
  const auto& seq = sequence_of(app);
  EXPECT_EQ(seq.video_clips[1].mask->keyframes, merged);
  // The first clip starts 0.4 s from the anchor and would be found by time, but a clip id in the
  // overlay takes precedence over the search.
  EXPECT_TRUE(seq.video_clips[0].mask->keyframes.empty());

  // An overlay without a clip id finds its clip by start within 0.5 s of the anchor.
  struct Case {
    double start;
    bool updated;
  };
  // With the anchor at 10.0 the starts are 0.4 s and 0.6 s away, one on each side of the limit.
  // The other clip, at 30, is out of reach in both cases.
  for (const auto& c : {Case{10.4, true}, Case{10.6, false}}) {
    SCOPED_TRACE(c.start);
    sequence_of(app).video_clips[0].timeline_start = c.start;
    sequence_of(app).video_clips[0].mask = core::VideoMask{};
    auto [tx2, rx2] = base::Channel<std::vector<core::MaskKeyframe>>::unbounded();
    app.assistant.mask_result_rx = std::move(rx2);
    app.assistant.mask_overlay = MaskOverlay{};
    app.assistant.mask_overlay->anchor_time = 10.0;
    tx2.send({kf(1.0, 0.1f)});
    app.pump_events(*editor.repaint);
    EXPECT_EQ(sequence_of(app).video_clips[0].mask->keyframes.size(), c.updated ? 1u : 0u);
  }
  (void)near_id;
}

// ---------------------------------------------------------------- playback without the preview engine

struct FallbackPlayback : ::testing::Test {
  HeadlessEditor editor{"pump-fallback"};
  App* app = nullptr;
  void SetUp() override {
    app = &editor.create_without_preview_engine();
    // `SetUp` is also called by hand for each case of a loop, so clips from the case before must
    // go.
    sequence_of(*app).video_clips.clear();
  }
  // Starts a real pipeline for `file` and installs it under the media id that clips refer to,
  // replacing a player already there. The reference points into the app's map, so it ends when
  // that entry is replaced or the map is cleared.
  codec::GstPlaybackEngine& player(const std::string& key, const fs::path& file) {
    auto p = codec::GstPlaybackEngine::start(file);
    EXPECT_TRUE(p.has_value());
    return app->preview.file_player()->playback_engines.insert_or_assign(key, std::move(*p)).first->second;
  }
  // Sets the playback state directly, without the start-up that `start_playback` does. `last_tick`
  // is the editor's current time, so the next pump counts only the time a test adds with
  // `advance`.
  void play_from(double t) {
    app->preview.playhead = t;
    app->preview.is_playing = true;
    app->preview.last_tick = editor.now;
  }
};

TEST_F(FallbackPlayback, CrossingACutPausesTheOldPlayerAndStartsTheNew) {
  struct Case {
    const char* name;
    double b_source_in;
    bool a_again_soon;  // A's file has another clip starting within a second
    bool seeked;
  };
  // B's player stands at 0. A target of 1.0 is too far off and needs a seek, while 0.05 is near
  // enough to start without one. In the last row A's file is needed again at 2.5, half a second
  // after the cut, so its player keeps running.
  const Case cases[] = {
      {"far off", 1.0, false, true}, {"close enough", 0.05, false, false}, {"A soon again", 1.0, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto& a = player("a", codec::test::intra_10s_mp4());
    auto& b = player("b", codec::test::video_only_mp4());
    add_video(*app, core::Id("a"), 0, 2);
    add_video(*app, core::Id("b"), 2, 1.5, c.b_source_in);
    if (c.a_again_soon) add_video(*app, core::Id("a"), 2.5, 2, 5);
    a.play();
    // The playhead has just left A; B's player stands at its start.
    play_from(2.0);
    LogLines lines("ve_app");
    app->pump_events(*editor.repaint);
    EXPECT_EQ(a.playing->load(), c.a_again_soon);
    EXPECT_TRUE(b.playing->load());
    // The target is set to B's source position even when the player starts without a seek.
    EXPECT_DOUBLE_EQ(b.target_time->load(), c.b_source_in);
    EXPECT_TRUE(contains_line(
        lines.lines(), fmt::format("Video resuming: is_playing=false, current_pos=0.000, target={:.3f}, needs_seek={}",
                                   c.b_source_in, c.seeked)));
    a.pause();
    b.pause();
  }
}

TEST_F(FallbackPlayback, TheClockHonoursSpeedFallsBackToWallTimeAndStopsAtTheEnd) {
  // No player: wall time moves the playhead.
  add_video(*app, core::Id("none"), 0, 3);
  play_from(0.5);
  editor.advance(250ms);
  // 0.5 + 0.25 = 0.75: with no player for the clip's media, the time since `last_tick` is all
  // there is to go by.
  app->pump_events(*editor.repaint);
  EXPECT_NEAR(app->preview.playhead, 0.75, 1e-9);

  // A player at source 0 under a clip at speed 2 from source 0.4: the playhead
  // is where that source time plays, 0.2 s before the clip's start, held to the clip.
  auto& p = player("p", codec::test::intra_10s_mp4());
  auto& clip = add_video(*app, core::Id("p"), 10, 4, 0.4);
  clip.speed = 2.0;
  play_from(10.5);
  app->pump_events(*editor.repaint);
  EXPECT_DOUBLE_EQ(app->preview.playhead, 10.0);
  p.pause();
  // Source 1.4 lies 1.0 s past the clip's source start; at speed 2 that is 0.5 s of timeline, so
  // the playhead belongs at 10 + 0.5 = 10.5. The player is paused so that its place doesn't drift
  // while the loop waits for the seek.
  p.seek(1.4);
  // The clock reads the player's place: once the seek has landed there.
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(5ms))
    if (const auto at = p.position(); at && std::abs(*at - 1.4) < 0.02) break;
  play_from(10.5);
  app->pump_events(*editor.repaint);
  EXPECT_NEAR(app->preview.playhead, 10.5, 0.05);
  EXPECT_NEAR(p.target_time->load(), 1.4, 0.1);
  p.pause();

  // Past the last clip's end: back to 0 and paused.
  play_from(14.0);
  editor.advance(100ms);
  // With the players gone, wall time drives the playhead from 14.0 to 14.1, past the last clip's
  // end at 10 + 4 = 14. This also ends `p`, which must not be used from here on.
  app->preview.file_player()->playback_engines.clear();
  app->pump_events(*editor.repaint);
  EXPECT_EQ(app->preview.playhead, 0.0);
  EXPECT_FALSE(app->preview.is_playing);
  EXPECT_EQ(app->preview.paused_at, 0.0);
}

TEST_F(FallbackPlayback, ADeletedAudioClipsDecoderStopsInTheNextFrame) {
  ASSERT_TRUE(app->preview.audio_engine) << "SDL_AUDIODRIVER=dummy gives a sound output";
  const auto media = app->session.mutable_project().add_media(*codec::probe_media_file(codec::test::silence_5s_wav()));
  auto& seq = sequence_of(*app);
  seq.audio_clips.push_back(core::AudioClip::create(media, 0, 0, 5));
  // Two clips of one media at the same place: decoders are kept per clip id, so each has its own
  // and deleting one clip must leave the other's running.
  seq.audio_clips.push_back(core::AudioClip::create(media, 0, 0, 5));
  // Copied before the erase, which shifts the second clip into this slot.
  const std::string gone = seq.audio_clips[0].id.str();
  play_from(1.0);
  LogLines lines("ve_app");
  app->pump_events(*editor.repaint);  // both late-start
  EXPECT_EQ(app->preview.file_player()->audio_decoders.size(), 2u);
  EXPECT_EQ(count_lines(lines.lines(), "Late-starting audio track '"), 2u);
  seq.audio_clips.erase(seq.audio_clips.begin());
  // Still at t = 1.000, inside the deleted clip's old span. The decoder stops because its clip is
  // no longer in the sequence, not because the playhead has left it.
  app->pump_events(*editor.repaint);
  EXPECT_EQ(app->preview.file_player()->audio_decoders.size(), 1u);
  EXPECT_FALSE(app->preview.file_player()->audio_decoders.contains(gone));
  EXPECT_TRUE(contains_line(lines.lines(), "Stopping audio decoder for clip " + gone + " (clip ended at t=1.000s)"));
  app->preview.is_playing = false;
  // Decoders run on while they are in this map, so it is emptied before the editor is taken down.
  app->preview.file_player()->audio_decoders.clear();
}

// ---------------------------------------------------------------- the preview engine's frames

struct EnginePreview : ::testing::Test {
  HeadlessEditor editor{"pump-engine"};
  App* app = nullptr;
  // What the engine would be told to do arrives here and isn't carried out. The tests play the
  // engine: they set its atomics and fill its frame buffer themselves.
  base::Receiver<codec::GesCommand> commands;
  void SetUp() override {
    app = &editor.create();
    auto [tx, rx] = base::Channel<codec::GesCommand>::unbounded();
    app->preview.use_engine(codec::GesTimelineEngine::over_channel(std::move(tx)));
    app->preview.ges_engine()->ready->store(true);
    commands = std::move(rx);
    // Clips at 0–2 and 3–5, which leaves a gap from 2 to 3 and an end of the timeline at 5.
    add_video(*app, core::Id("m"), 0, 2);
    add_video(*app, core::Id("m"), 3, 2);
  }
  // Live textures under the preview's name. More than one would mean that a frame was uploaded
  // without releasing the one before.
  std::size_t preview_textures() const {
    return std::count_if(editor.textures->live.begin(), editor.textures->live.end(),
                         [](const auto& e) { return e.handle.name == "video_frame"; });
  }
};

TEST_F(EnginePreview, FramesGoIntoOneTextureMalformedOnesAreRejectedAndAGapDropsIt) {
  auto& buffer = *app->preview.ges_engine()->frame_buffer;
  buffer.replace_all(decoded(0.5, 64, 36, 10));
  app->preview.playhead = 0.5;
  app->pump_events(*editor.repaint);
  ASSERT_TRUE(app->preview.preview_texture());
  EXPECT_EQ(app->preview.preview_texture()->name, "video_frame");

  buffer.replace_all(decoded(0.5, 64, 36, 20));
  app->pump_events(*editor.repaint);
  EXPECT_EQ(preview_textures(), 1u);
  // The first frame created the texture, and this one, of the same 64 × 36, was written into it,
  // so just one replacement is counted.
  EXPECT_EQ(editor.textures->replacements, 1u) << "same size: pixels replaced in place";
  EXPECT_EQ(app->textures().read_back(kVideoFrameTexture)->rgba.front(), 20);

  LogLines lines("ve_app");
  buffer.replace_all(decoded(0.5, 1920, 1080, 30, 8'294'399));
  app->pump_events(*editor.repaint);
  EXPECT_TRUE(contains_line(
      lines.lines(), "warning skipping malformed preview frame: 1920x1080 but 8294399 bytes (expected 8294400)"));
  EXPECT_EQ(app->textures().read_back(kVideoFrameTexture)->rgba.front(), 20) << "the previous picture stays";

  // No clip covers 2.5, so the last picture must not linger there: the texture is released and the
  // remembered frame is forgotten along with it.
  app->preview.playhead = 2.5;  // between the clips
  app->pump_events(*editor.repaint);
  EXPECT_FALSE(app->preview.preview_texture());
  EXPECT_FALSE(app->preview.last_preview_frame);
  EXPECT_EQ(preview_textures(), 0u);

  // The playhead follows the engine while it plays.
  app->preview.playhead = 3.5;
  app->preview.is_playing = true;
  app->preview.ges_engine()->position_ns->store(3'600'000'000u);
  buffer.replace_all(decoded(3.5, 64, 36, 40));
  app->pump_events(*editor.repaint);
  // The playhead takes the engine's position, 3.6 s, and not the 3.5 s stamped on the picture.
  EXPECT_DOUBLE_EQ(app->preview.playhead, 3.6);
  EXPECT_EQ(app->textures().read_back(kVideoFrameTexture)->rgba.front(), 40);
  // Between the engine's looks at a running pipeline the playhead runs on
  // from the last one (here one long past: carried the whole limit).
  auto* engine = app->preview.ges_engine();
  engine->playing->store(true);
  engine->playing_position->set(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    (std::chrono::steady_clock::now() - std::chrono::hours(1)).time_since_epoch())
                                    .count(),
                                3'600'000'000u);
  app->pump_events(*editor.repaint);
  EXPECT_DOUBLE_EQ(app->preview.playhead, 3.6 + static_cast<double>(codec::GesPlayingPosition::kMaxCarryNs) / 1e9);
  // Position and flag are both reset, so the engine no longer counts as playing when the fixture
  // is torn down.
  engine->playing_position->clear();
  engine->playing->store(false);
  app->preview.is_playing = false;
}

// A seek while playing: the engine prerolls the picture where it lands,
// then, running again, hands that picture over once more, played, and the
// ones after it, each ahead of its time. The preview keeps the preroll on
// screen and the playhead at the seek's place until the sound gets there,
// then shows each picture as the sound reaches it.
TEST_F(EnginePreview, APlayedPictureWaitsOnScreenUntilTheSoundReachesIt) {
  auto* engine = app->preview.ges_engine();
  auto& buffer = *engine->frame_buffer;
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t carry = codec::GesPlayingPosition::kMaxCarryNs;
  const std::int64_t an_hour_ago = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       (std::chrono::steady_clock::now() - std::chrono::hours(1)).time_since_epoch())
                                       .count();
  app->preview.playhead = 1.0;
  app->preview.is_playing = true;
  engine->playing->store(true);
  engine->position_ns->store(kSecond);
  // Values 10, 20 and 30 mark the preroll, the same picture handed over again as played, and the
  // one after it. The first two share the time 1.0, so only their pixels can tell which is shown.
  buffer.replace_all(decoded(1.0, 64, 36, 10));
  buffer.append(decoded(1.0, 64, 36, 20));
  buffer.append(decoded(1.0 + 1.0 / 30.0, 64, 36, 30));
  struct Step {
    const char* name;
    bool running;
    // Unset: looked at now. An hour ago is before the clock's start on a
    // machine up for less than that, so no negative value can stand for now.
    std::optional<std::int64_t> looked_ns;
    std::int64_t position_ns;
    std::int64_t heard_in_ns;
    std::uint8_t shown;
    double playhead;
  };
  // The steps run in this order on one engine and one buffer, as each builds on what the step
  // before left on screen. In the last two the position is set back by the carry limit and carried
  // forward by the same amount, so the sound lands exactly on 1.0 and then on 1.0 + 1/30, whatever
  // the machine's speed.
  const Step steps[] = {
      {"still prerolling", false, 0, 0, 0, 10, 1.0},
      // A look made now whose sound is an hour away.
      {"running, its first sound to come", true, std::nullopt, kSecond, 3600 * kSecond, 10, 1.0},
      // A look an hour old is carried the whole limit on from its sound.
      {"the sound at the seek's place", true, an_hour_ago, kSecond - carry, 0, 20, 1.0},
      {"the sound a frame on", true, an_hour_ago, kSecond + kSecond / 30 - carry, 0, 30, 1.0 + 1.0 / 30.0},
  };
  for (const auto& s : steps) {
    // For a look made now, the clock is read just before the pump, so next to nothing is carried
    // on from it.
    const std::int64_t looked =
        s.looked_ns
            ? *s.looked_ns
            : std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    if (s.running)
      engine->playing_position->set(looked, static_cast<std::uint64_t>(s.position_ns), s.heard_in_ns);
    else
      engine->playing_position->clear();
    app->pump_events(*editor.repaint);
    ASSERT_TRUE(app->preview.preview_texture()) << s.name;
    EXPECT_EQ(app->textures().read_back(kVideoFrameTexture)->rgba.front(), s.shown) << s.name;
    // The tolerance is needed in the last step: `kSecond / 30` is cut to whole nanoseconds, a
    // third of a nanosecond short of the 1/30 s expected.
    EXPECT_NEAR(app->preview.playhead, s.playhead, 1e-9) << s.name;
  }
  engine->playing_position->clear();
  engine->playing->store(false);
  app->preview.is_playing = false;
}

TEST_F(EnginePreview, EndOfStreamRewindsOnceAndTheNextPlayStartsFromZero) {
  app->preview.playhead = 4.9;
  app->preview.start_playback();
  // A position just before the end at 5 s. The end-of-stream flag must win over it, or the
  // playhead would be set to 4.95 instead of 0.
  app->preview.ges_engine()->position_ns->store(4'950'000'000u);
  app->preview.ges_engine()->eos_reached->store(true);
  LogLines lines("ve_app");
  app->pump_events(*editor.repaint);
  EXPECT_FALSE(app->preview.is_playing);
  EXPECT_EQ(app->preview.playhead, 0.0);
  // No pause position is left behind, so the next start goes by the playhead, which is 0.
  EXPECT_FALSE(app->preview.paused_at);
  EXPECT_FALSE(app->preview.last_tick);
  // A second frame after the end must not rewind or log again, hence the count of exactly one
  // below.
  app->pump_events(*editor.repaint);
  EXPECT_EQ(app->preview.playhead, 0.0);
  EXPECT_EQ(count_lines(lines.lines(), "GES reached end-of-stream — stopping and rewinding"), 1u);

  // Empties the channel of commands from the first start and the rewind, so that the next one read
  // comes from the new start.
  for (auto r = commands.try_recv(); std::holds_alternative<codec::GesCommand>(r); r = commands.try_recv()) {
  }
  app->preview.start_playback();
  auto first = commands.try_recv();
  ASSERT_TRUE(std::holds_alternative<codec::GesCommand>(first));
  // Null when the first command is of another kind. The seek has to come first, or playback would
  // go on from where the stream ended.
  const auto* seek = std::get_if<codec::ges_command::Seek>(&std::get<codec::GesCommand>(first));
  ASSERT_TRUE(seek) << "a fresh start seeks first";
  EXPECT_EQ(seek->seconds, 0.0);
  app->preview.pause_playback();
}

}  // namespace
}  // namespace ve::app
