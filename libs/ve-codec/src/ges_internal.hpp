#pragma once
// What the "ges-engine" thread owns and does, reachable from tests so a test can
// drive the real timeline on its own thread and read the clips back.
#include <ges/ges.h>
#include <gst/gst.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gst_util.hpp"
#include "ve/codec/ges_engine.hpp"

namespace ve::codec::detail {

// Size the timeline composites at; 1920 × 1080 until the first canvas size
// arrives, shared by every engine of the process.
std::pair<std::uint32_t, std::uint32_t> canvas_size();
void set_canvas_size_value(std::uint32_t width, std::uint32_t height);

// The preview's pictures are handed over this early while playing, and one
// later than this past its own time is dropped.
inline constexpr std::uint64_t kPictureMarginNs = 50'000'000;
inline constexpr std::uint64_t kPictureLatenessNs = 20'000'000;
// A seek past the timeline's end lands this far before it, on its last picture.
inline constexpr std::uint64_t kLastPictureNs = 50'000'000;
// Where a seek to `ns` lands on a timeline `duration_ns` long (0: empty).
std::uint64_t seek_within_timeline(std::uint64_t ns, std::uint64_t duration_ns);

struct GesEngine {
  ObjectPtr<GESTimeline> timeline;
  PipelineOwner pipeline;
  ObjectPtr<GstElement> preview_caps;  // the capsfilter that sets the picture size
  ObjectPtr<GstElement> video_queue;   // the sink bin's queue: its look-ahead follows the transport
  ObjectPtr<GstElement> video_sink;    // the pictures' appsink: its latency says when the first sound is heard
  ObjectPtr<GstElement> audio_queue;   // the sound sink bin's queue: its thread hands the sound over
  std::map<std::string, ObjectPtr<GESClip>> clip_map;
  std::map<std::uint32_t, ObjectPtr<GESLayer>> layer_map;
  // Clips taken off the timeline, kept alive until a commit made after their
  // removal has been taken in. Until then a composition can still hold a
  // removed clip's source and run its decoder, whose callbacks reach into the
  // clip's GES objects: freed at once, they crashed the engine now and then
  // (a rebuild's Clear right before the compositions' next update).
  std::vector<ObjectPtr<GESClip>> removed_clips;
  GesSharedState shared;
  std::function<void()> on_audio_flush;
  std::function<void()> on_audio_restart;
  // Clips were added, changed or removed since the timeline was last committed.
  bool uncommitted = false;
  // The last flushing seek, until its flush has reached both sink bins. The
  // compositions run a seek later on threads of their own; Play waits for it.
  struct SeekWatch {
    std::mutex mutex;
    std::condition_variable cv;
    std::uint32_t seqnum = 0;  // 0: none awaited
    unsigned flushed = 0;      // the sink bins (1 video, 2 sound) its flush has reached
  };
  std::shared_ptr<SeekWatch> seek_watch = std::make_shared<SeekWatch>();

  GesEngine() = default;
  GesEngine(const GesEngine&) = delete;
  GesEngine& operator=(const GesEngine&) = delete;
  ~GesEngine();  // pipeline to NULL, then clips, layers and timeline released
  void release();
};

// Start-up steps 1–8: GStreamer and GES, timeline, sinks, READY, `ready` set.
std::expected<std::unique_ptr<GesEngine>, Error> start_engine(GesSharedState shared, const GesAudioOutput& audio);

enum class Flow { Continue, Stop };
// One command of a batch; Stop after Shutdown (the pipeline is then NULL).
Flow execute_command(GesEngine& engine, GesCommand command);
// The end of a pass: position into `position_ns` (unless `with_position` is
// false: a paused pass without commands cannot have moved), then every
// waiting bus message.
void poll_pipeline(GesEngine& engine, bool with_position = true);
// The sink bin's video queue holds 2 s (60 pictures) of look-ahead while
// playing and a single picture otherwise, so a paused preview stops decoding
// once its picture is shown instead of compositing 2 s ahead after every seek.
void set_video_lookahead(GesEngine& engine, bool playing);

// What a discovery of a batch's files did.
struct Discovery {
  std::size_t files = 0;       // files GES did not know yet
  std::size_t unreadable = 0;  // of those, the ones that could not be read
  std::size_t threads = 0;     // threads they were discovered on
};
// Ends the threads files are discovered on, once the discoveries asked for
// have run; a later discovery makes them again.
void stop_discovery_threads();
// Threads files are discovered on at once: a few, at most half the cores.
std::size_t discovery_thread_limit();
// From now on, the video decoders of every discoverer in the process decode
// on one thread.
void decode_discovered_pictures_on_one_thread();
// Discovers the files among `uris` that GES does not know yet, together on
// up to discovery_thread_limit() threads, into GES's cache of discovered
// assets, so the clips made from them afterwards need no discovery of their
// own. A file that cannot be read stays unknown: only its own clip fails.
Discovery discover_new_files(const std::vector<std::string>& uris);
// The files the batch's AddClips name, discovered as above.
Discovery discover_batch_files(const std::vector<GesCommand>& batch);

std::expected<void, Error> add_clip_to_timeline(GesEngine& engine, const GesClipSpec& spec);
void apply_transform(GESClip* clip, const GesClipTransform& transform);
void apply_rotation(GESClip* clip, float degrees);
void apply_clip_filters(GESClip* clip, const ve::core::ClipFilters& filters);
void commit_and_refresh(GesEngine& engine);
// A flushing seek to `ns` that Play will wait for; false when the pipeline refused it.
bool flushing_seek(GesEngine& engine, GstSeekFlags flags, std::uint64_t ns);

// The pixel geometry of a transform on a W × H canvas.
struct ClipGeometry {
  std::int32_t posx, posy, width, height;
  double alpha;
};
ClipGeometry clip_geometry(const GesClipTransform& t, std::uint32_t canvas_width, std::uint32_t canvas_height);

// A preview sample as a packed RGBA frame; nothing when it holds no raw video.
std::optional<DecodedFrame> ges_sample_to_frame(GstSample* sample);

// The media URI of a spec's path.
std::string clip_uri(const std::string& path);

}  // namespace ve::codec::detail
