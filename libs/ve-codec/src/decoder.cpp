/*
 * Pulls small RGBA still pictures out of a media file with GStreamer and forwards waveform
 * requests to their own extractor. A thumbnail request is turned into a list of times, then served
 * either by one pipeline that is seeked from time to time or, for longer lists, by worker threads
 * with a pipeline each. If that yields no real picture, a fresh pipeline is built for each time
 * instead. Each pipeline follows the same order: build, set to PAUSED, wait for preroll, seek,
 * pull the prerolled sample, copy it into a DecodedFrame. Times that fail are filled with grey
 * placeholders, and a result with nothing but placeholders is turned into an error or an empty
 * list.
 */
#include <gst/video/video.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <system_error>
#include <cstdio>
#include <optional>
#include <thread>

#include "decoder_internal.hpp"

namespace ve::codec {

using namespace detail;

// Stands in for a picture that could not be decoded, so a list of thumbnails keeps its place for
// that time. The is_placeholder flag is what tells it from a real dark grey frame, and
// parallel_path counts real frames by it.
DecodedFrame DecodedFrame::placeholder(double time, std::uint32_t width, std::uint32_t height) {
  DecodedFrame f;
  // One factor is widened before multiplying, since a 32-bit product would wrap: 65536 by 65536
  // would come out as 0 pixels.
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  f.data.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    f.data[i * 4 + 0] = 40;
    f.data[i * 4 + 1] = 40;
    f.data[i * 4 + 2] = 40;
    f.data[i * 4 + 3] = 255;
  }
  f.timestamp = time;
  f.frame_number = 0;
  f.width = width;
  f.height = height;
  f.is_placeholder = true;
  return f;
}

// Called on a frame that lives on, this copies the pixels and leaves the frame intact. The
// overload below, chosen for temporaries and for std::move(frame), moves them out instead, so that
// frame's data must not be relied on afterwards.
VideoFrame DecodedFrame::to_video_frame() const& { return VideoFrame{data, timestamp, width, height}; }
VideoFrame DecodedFrame::to_video_frame() && { return VideoFrame{std::move(data), timestamp, width, height}; }

// GStreamer initialisation is the only failure reported here. Nothing in this function looks at
// the path, so a file that is missing or cannot be decoded shows up later, when something is
// extracted from it.
std::expected<MediaDecoder, Error> MediaDecoder::open(std::filesystem::path path, ve::core::MediaItem media) {
  if (auto ok = ensure_gstreamer(); !ok) return std::unexpected(Error::with_context("GStreamer init", ok.error()));
  return MediaDecoder(std::move(path), std::move(media));
}

// There is no error channel: an empty list means that the count was zero, the duration was not
// positive, or no real frame could be decoded.
std::vector<DecodedFrame> MediaDecoder::extract_thumbnails(std::size_t count, std::uint32_t width,
                                                           std::uint32_t height) const {
  return extract_thumbnails_for(path_, media_.duration, count, width, height);
}

Waveform MediaDecoder::extract_waveform(std::uint32_t samples_per_peak) const {
  return extract_waveform_for(path_, media_.duration, samples_per_peak);
}

// Spreads the times evenly with both ends included, then keeps them at least 0.1 s short of the
// end. For 10 s and 5 thumbnails this gives 0, 2.5, 5, 7.5 and 9.9, the last pulled back from 10.
std::vector<double> thumbnail_times(double duration, std::size_t count) {
  std::vector<double> times;
  times.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A single thumbnail is taken a tenth of the way in, at 1 s of 10. That case also has to be
    // split off because count - 1 would be a division by zero.
    double t = count == 1 ? duration * 0.1 : duration * static_cast<double>(i) / static_cast<double>(count - 1);
    t = std::min(t, duration - 0.1);
    // This clamp must come after the other one: for a clip of 0.05 s the upper limit is itself
    // negative, -0.05, and the time has to end up at 0.
    t = std::max(t, 0.0);
    times.push_back(t);
  }
  return times;
}

namespace detail {

namespace {

// Prints the decoders and parsers that playbin picks, which shows how a file is being decoded.
// Matching is by substring, so avdec_h264 and h264parse are printed, and so is decodebin. The
// signal can fire on a streaming thread, and with parallel workers several pipelines can be
// printing at once.
void on_deep_element_added(GstBin*, GstBin*, GstElement* element, gpointer) {
  GstElementFactory* factory = gst_element_get_factory(element);
  const char* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
  std::string shown = name ? name : "?";
  std::string lower = shown;
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("dec") != std::string::npos || lower.find("parse") != std::string::npos) {
    // The line is put together first and written with one call, so that output from other threads
    // does not land in the middle of it.
    std::string line = "Pipeline element added: " + shown + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
}

Error state_change_error(const char* context) {
  return Error::with_context(context, Error("Element failed to change its state"));
}

}  // namespace

std::uint64_t seconds_to_ns(double seconds) {
  // Written as a negated comparison so that NaN also takes this exit; seconds <= 0.0 would let it
  // through to the cast.
  if (!(seconds > 0.0)) return 0;
  const double ns = seconds * 1'000'000'000.0;
  // As a double this constant rounds up to 2^64, so whatever passes the test fits in 64 bits.
  // Converting a larger double to an integer would be undefined behaviour.
  if (ns >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ns);
}

// Builds playbin with a video sink of our own: convert and scale, then a capsfilter, then an
// appsink, wrapped in a bin. No state is set here; the caller moves the pipeline to PAUSED, waits
// for preroll and then pulls from the returned appsink. Failures return early and leave the owner
// objects to release what was made so far.
std::expected<ThumbnailPipeline, Error> build_thumbnail_pipeline(const std::filesystem::path& path, std::uint32_t width,
                                                                 std::uint32_t height) {
  auto canonical = canonical_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  auto uri = file_uri(*canonical);
  if (!uri) return std::unexpected(uri.error());

  // playbin before playbin3: this pipeline sits prerolled in PAUSED and is
  // seeked again and again. In playbin3 a file with sound keeps an audio slot
  // in decodebin3 even when only video is wanted, and a hung run shows that
  // slot's streaming thread stuck inside decodebin3 pushing an event into the
  // picture's full queue while the flushing seek waits for that thread's
  // stream lock. playbin's decodebin leaves the unwanted stream unlinked.
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  if (!playbin) playbin = gst_element_factory_make("playbin3", nullptr);
  if (!playbin)
    return std::unexpected(
        Error::with_context("make playbin", Error("Failed to create element from factory \"playbin\"")));
  ThumbnailPipeline out;
  // A new element carries a floating reference. Sinking it gives PipelineOwner a real one to hold,
  // and from here on an early return gives the pipeline up through that owner.
  out.pipeline = PipelineOwner(GST_ELEMENT(gst_object_ref_sink(playbin)));

  g_object_set(playbin, "uri", uri->c_str(), nullptr);
  // Connected before the caller starts the pipeline, as playbin adds its decoding elements only
  // once it changes state.
  if (GST_IS_BIN(playbin)) g_signal_connect(playbin, "deep-element-added", G_CALLBACK(on_deep_element_added), nullptr);
  // This replaces playbin's default flags rather than adding to them, so audio and subtitles are
  // switched off.
  gst_util_set_object_arg(G_OBJECT(playbin), "flags", "video");
  // Unless it has a sound sink of its own, playbin tries every audio output
  // on the machine (PulseAudio, JACK, OpenAL, OSS: each opened, on the
  // demuxer's streaming thread) for a file with sound, though none is used.
  if (GstElement* quiet = gst_element_factory_make("fakesink", nullptr)) {
    g_object_set(quiet, "sync", FALSE, nullptr);
    g_object_set(playbin, "audio-sink", quiet, nullptr);
  }

  // Not every installation has videoconvertscale, so its absence is no error here; the branch
  // further down then builds the same step from videoconvert and videoscale. Both paths set the
  // same scaling method, which keeps the pictures alike. The method is passed as text because
  // gst_util_set_object_arg parses it into the property's enum type.
  auto convertscale = make_element("videoconvertscale");
  if (convertscale) gst_util_set_object_arg(G_OBJECT(convertscale->get()), "method", "0");

  // These caps fix the output to RGBA at exactly the requested size. sample_to_frame depends on
  // that: it counts four bytes to a pixel and labels the frame with the requested width and
  // height.
  MiniPtr<GstCaps> caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT,
                                            static_cast<gint>(width), "height", G_TYPE_INT, static_cast<gint>(height),
                                            nullptr));
  auto capsfilter = make_element("capsfilter");
  if (!capsfilter) return std::unexpected(Error::with_context("make capsfilter", capsfilter.error()));
  g_object_set(capsfilter->get(), "caps", caps.get(), nullptr);

  auto sink = make_element("appsink");
  if (!sink) return std::unexpected(Error::with_context("make appsink", sink.error()));
  // With sync off, a frame is handed over as soon as it is decoded instead of waiting for its time
  // on the clock. Holding one buffer and dropping the older one keeps the sink from blocking the
  // streaming thread behind frames nobody pulls.
  g_object_set(sink->get(), "sync", FALSE, "max-buffers", static_cast<guint>(1), "drop", TRUE, nullptr);
  // Samples are pulled by the caller, so the new-sample signals are not needed, and end of stream
  // must not wait for a consumer to empty the queue.
  g_object_set(sink->get(), "emit-signals", FALSE, "wait-on-eos", FALSE, nullptr);

  // The bin is owned here as well as by playbin later on, so that a failure before the hand-over
  // still frees it with its contents.
  ObjectPtr<GstElement> bin(GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr))));
  GstPad* target = nullptr;  // owned reference
  if (convertscale) {
    // The elements go into the bin before they are linked, because GStreamer refuses to link
    // elements that do not share a parent.
    if (!bin_add(GST_BIN(bin.get()), convertscale->get()) || !bin_add(GST_BIN(bin.get()), capsfilter->get()) ||
        !bin_add(GST_BIN(bin.get()), sink->get()))
      return std::unexpected(Error::with_context("add to video bin", Error("Failed to add elements")));
    if (!gst_element_link_many(convertscale->get(), capsfilter->get(), sink->get(), nullptr))
      return std::unexpected(Error::with_context("link videoconvertscale chain", Error("Failed to link elements")));
    target = gst_element_get_static_pad(convertscale->get(), "sink");
    if (!target) return std::unexpected(Error("videoconvertscale has no sink pad"));
  } else {
    auto convert = make_element("videoconvert");
    if (!convert) return std::unexpected(Error::with_context("make videoconvert", convert.error()));
    auto scale = make_element("videoscale");
    if (!scale) return std::unexpected(Error::with_context("make videoscale", scale.error()));
    gst_util_set_object_arg(G_OBJECT(scale->get()), "method", "0");
    if (!bin_add(GST_BIN(bin.get()), convert->get()) || !bin_add(GST_BIN(bin.get()), scale->get()) ||
        !bin_add(GST_BIN(bin.get()), capsfilter->get()) || !bin_add(GST_BIN(bin.get()), sink->get()))
      return std::unexpected(Error::with_context("add to video bin", Error("Failed to add elements")));
    if (!gst_element_link_many(convert->get(), scale->get(), capsfilter->get(), sink->get(), nullptr))
      return std::unexpected(Error::with_context("link legacy convert+scale chain", Error("Failed to link elements")));
    target = gst_element_get_static_pad(convert->get(), "sink");
    if (!target) return std::unexpected(Error("videoconvert has no sink pad"));
  }
  // Getting a static pad returns a reference of our own, which this owner drops on leaving the
  // function. The ghost pad made from it below keeps what it needs itself.
  ObjectPtr<GstPad> target_owner(target);

  // Elements outside a bin cannot link to a pad inside it, so the first element's input is exposed
  // on the bin's edge. It is named "sink" because that is the pad playbin links to on a video
  // sink.
  GstPad* ghost = gst_ghost_pad_new("sink", target);
  if (!ghost) return std::unexpected(Error::with_context("make ghost pad", Error("Failed to create ghost pad")));
  ObjectPtr<GstPad> ghost_owner(GST_PAD(gst_object_ref_sink(ghost)));
  if (!gst_pad_set_active(ghost, TRUE)) return std::unexpected(Error("Failed to activate pad"));
  if (!gst_element_add_pad(bin.get(), ghost)) return std::unexpected(Error("Failed to add pad"));

  g_object_set(playbin, "video-sink", bin.get(), nullptr);
  if (!GST_IS_PIPELINE(playbin)) return std::unexpected(Error("playbin is not a Pipeline"));

  // The caller gets its own handle to the appsink, since it sits two levels deep inside playbin
  // and would otherwise have to be searched for.
  out.appsink = std::move(*sink);
  return out;
}

// Copies the pixels out, so the frame outlives the sample. The size recorded is the one passed in,
// not the one in the caps, which is right only for samples from a pipeline built with that same
// width and height.
std::expected<DecodedFrame, Error> sample_to_frame(GstSample* sample, std::uint32_t width, std::uint32_t height) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer) return std::unexpected(Error("sample has no buffer"));
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!caps) return std::unexpected(Error("sample has no caps"));
  GstVideoInfo info;
  gst_video_info_init(&info);
  if (!gst_video_info_from_caps(&info, caps))
    return std::unexpected(Error::with_context("VideoInfo from caps", Error("Failed to create VideoInfo from caps")));

  DecodedFrame frame;
  // A buffer without a timestamp counts as time 0, which apply_timestamp_rule can then replace
  // with the requested time.
  frame.timestamp = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<double>(GST_BUFFER_PTS(buffer)) / 1e9 : 0.0;

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::unexpected(Error("map_readable failed"));
  // Rows may be padded in memory, but DecodedFrame holds them packed. At a width of 160 a row is
  // 640 bytes; with an equal stride the buffer is taken in one piece, with a larger one only the
  // first 640 bytes of each stride are kept.
  const std::size_t row = static_cast<std::size_t>(GST_VIDEO_INFO_WIDTH(&info)) * 4;
  const gint stride_raw = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  const std::size_t stride = stride_raw > 0 ? static_cast<std::size_t>(stride_raw) : row;
  if (stride == row) {
    frame.data.assign(map.data, map.data + map.size);
  } else {
    const auto rows = static_cast<std::size_t>(GST_VIDEO_INFO_HEIGHT(&info));
    frame.data.reserve(row * rows);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t start = r * stride;
      // A row that would reach past the mapped memory is left out rather than read.
      if (start + row > map.size) continue;
      frame.data.insert(frame.data.end(), map.data + start, map.data + start + row);
    }
  }
  gst_buffer_unmap(buffer, &map);

  // Derived from the timestamp at a nominal 24 frames a second, not from the file's real frame
  // rate: 2.5 s gives 60.
  frame.frame_number = static_cast<std::uint64_t>(frame.timestamp * 24.0);
  frame.width = width;
  frame.height = height;
  frame.is_placeholder = false;
  return frame;
}

// A timestamp of practically zero is taken as missing when a later time was asked for, and the
// requested time is used. Any other timestamp stays, even where the decoded frame lies some way
// from the request.
void apply_timestamp_rule(DecodedFrame& frame, double requested) {
  if (frame.timestamp <= 0.0001 && requested > 0.0001) frame.timestamp = requested;
}

// True means only that the pipeline accepted the seek. The picture arrives afterwards on a
// streaming thread, so a caller has to wait for it with pull_preroll.
bool seek_key_unit(GstElement* pipeline, double time) {
  return gst_element_seek_simple(pipeline, GST_FORMAT_TIME, kThumbnailSeekFlags,
                                 static_cast<gint64>(seconds_to_ns(time))) == TRUE;
}

namespace {

// Waits for the frame a paused pipeline holds ready. The result is null on timeout and also at end
// of stream, so callers cannot tell the two apart.
MiniPtr<GstSample> pull_preroll(GstElement* appsink, std::uint64_t seconds) {
  return MiniPtr<GstSample>(gst_app_sink_try_pull_preroll(GST_APP_SINK(appsink), seconds * GST_SECOND));
}

// Waits for the PAUSED preroll; the state reached when it did not get there.
std::optional<GstState> wait_paused(GstElement* pipeline, std::uint64_t seconds) {
  GstState current = GST_STATE_VOID_PENDING;
  GstState pending = GST_STATE_VOID_PENDING;
  GstStateChangeReturn r = gst_element_get_state(pipeline, &current, &pending, seconds * GST_SECOND);
  // The result reads the other way round from a success flag: an empty optional means PAUSED was
  // reached. A timeout is not reported as FAILURE by gst_element_get_state, which is why the state
  // itself is checked as well.
  if (r == GST_STATE_CHANGE_FAILURE || current != GST_STATE_PAUSED) return current;
  return std::nullopt;
}

// Serves all times from one pipeline, so the cost of opening the file and prerolling is paid once.
// A failed time costs only its own slot, which gets a placeholder; the result therefore has one
// frame per time, in order. Failure to start, or no real frame at all, is an error, which sends
// the caller to its fallback.
std::expected<std::vector<DecodedFrame>, Error> sequential_path(const std::filesystem::path& path, double duration,
                                                                const std::vector<double>& times, std::uint32_t width,
                                                                std::uint32_t height) {
  if (auto ok = ensure_gstreamer(); !ok) return std::unexpected(ok.error());
  auto built = build_thumbnail_pipeline(path, width, height);
  if (!built) return std::unexpected(built.error());
  const auto start = std::chrono::steady_clock::now();
  GstElement* pipeline = built->pipeline.get();

  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(state_change_error("Set pipeline to Paused"));
  // Preroll has to finish before the first seek, since until then the pipeline may not be able to
  // carry one out.
  if (auto state = wait_paused(pipeline, 120)) {
    built->pipeline.set_null();
    return std::unexpected(Error(fmt::format("Pipeline preroll failed or timed out (state={}, elapsed {:.1f}s)",
                                             state_name(*state), seconds_since(start))));
  }
  const std::size_t count = times.size();
  spdlog::info("Thumbnail pipeline prerolled in {:.2f}s for duration={:.1f}s count={}", seconds_since(start), duration,
               count);

  std::vector<DecodedFrame> frames;
  frames.reserve(count);
  std::size_t real = 0;
  double total = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = times[i];
    const auto iter_start = std::chrono::steady_clock::now();
    if (!seek_key_unit(pipeline, t)) {
      spdlog::warn("seek_simple failed at {:.2f}s: {}", t, "Failed to seek");
      frames.push_back(DecodedFrame::placeholder(t, width, height));
      continue;
    }
    auto sample = pull_preroll(built->appsink.get(), 30);
    if (!sample) {
      spdlog::warn("pull_preroll timed out at {:.2f}s (seek {}/{}, iter={:.2f}s)", t, i + 1, count,
                   seconds_since(iter_start));
      frames.push_back(DecodedFrame::placeholder(t, width, height));
    } else if (auto frame = sample_to_frame(sample.get(), width, height); !frame) {
      spdlog::warn("Thumbnail decode failed at {:.2f}s: {}", t, frame.error().message);
      frames.push_back(DecodedFrame::placeholder(t, width, height));
    } else {
      apply_timestamp_rule(*frame, t);
      frames.push_back(std::move(*frame));
      ++real;
    }
    total += seconds_since(iter_start);
  }
  spdlog::info("Extracted {} thumbs ({} real, {} placeholders) in {:.2f}s (avg {:.2f}s/frame)", count, real,
               count - real, total, total / static_cast<double>(std::max<std::size_t>(count, 1)));
  built->pipeline.set_null();
  // Placeholders alone must not pass for success, or the caller would never try its fallback.
  if (real == 0)
    return std::unexpected(
        Error(fmt::format("all {} thumbnail seeks produced placeholders (no real frames decoded)", count)));
  return frames;
}

// Splits the times into two contiguous halves and gives each its own thread and pipeline, so that
// no pipeline is shared. A worker that throws loses its whole half: those times are missing from
// the result, not filled in, and the list is then shorter than asked for.
std::expected<std::vector<DecodedFrame>, Error> parallel_path(const std::filesystem::path& path,
                                                              const std::vector<double>& times, std::uint32_t width,
                                                              std::uint32_t height) {
  const std::size_t count = times.size();
  std::vector<WorkItem> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) items.emplace_back(i, times[i]);
  // Rounds up, so there are never more than two chunks: 17 times become 9 and 8.
  const std::size_t chunk = (count + 1) / 2;
  std::vector<std::vector<WorkItem>> chunks;
  for (std::size_t i = 0; i < count; i += chunk)
    chunks.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                        items.begin() + static_cast<std::ptrdiff_t>(std::min(count, i + chunk)));

  const auto start = std::chrono::steady_clock::now();
  using Result = std::optional<std::vector<std::pair<std::size_t, DecodedFrame>>>;
  // Sized before any thread starts and not resized afterwards. Each worker writes only its own
  // element, which is why no lock is needed.
  std::vector<Result> results(chunks.size());
  std::vector<std::thread> threads;
  auto run = [&](std::size_t k) {
    // An exception leaving a thread's function would end the process, so it is turned into an
    // empty result here.
    try {
      results[k] = thumbnail_worker(path, chunks[k], width, height);
    } catch (...) {
      results[k] = std::nullopt;
    }
  };
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    try {
      threads.emplace_back(run, k);
    } catch (const std::system_error&) {
      // No thread to be had: this chunk runs on the calling thread instead.
      run(k);
    }
  }
  // The threads use path, chunks and results by reference, so they all have to finish before those
  // are read or go out of scope.
  for (auto& t : threads) t.join();

  std::vector<std::pair<std::size_t, DecodedFrame>> pairs;
  for (auto& r : results) {
    if (!r) {
      spdlog::warn("A thumbnail worker thread panicked; results may be incomplete");
      continue;
    }
    for (auto& p : *r) pairs.push_back(std::move(p));
  }
  // Puts the frames back in the order of the requested times by the index each carries.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto real = static_cast<std::size_t>(
      std::count_if(pairs.begin(), pairs.end(), [](const auto& p) { return !p.second.is_placeholder; }));
  std::fputs(fmt::format("Parallel thumb extract: {} workers, {} thumbs ({} real) in {:.2f}s\n", 2, pairs.size(), real,
                         seconds_since(start))
                 .c_str(),
             stdout);
  std::fflush(stdout);
  if (real == 0)
    return std::unexpected(Error(fmt::format("all {} parallel-thumbnail seeks produced placeholders", count)));
  std::vector<DecodedFrame> frames;
  frames.reserve(pairs.size());
  for (auto& p : pairs) frames.push_back(std::move(p.second));
  return frames;
}

}  // namespace

// Reports no errors of its own: each item yields one pair, with a placeholder where anything
// failed, so the caller can tell a failure only from the flag in the frames.
std::vector<std::pair<std::size_t, DecodedFrame>> thumbnail_worker(const std::filesystem::path& path,
                                                                   const std::vector<WorkItem>& items,
                                                                   std::uint32_t width, std::uint32_t height) {
  std::vector<std::pair<std::size_t, DecodedFrame>> out;
  out.reserve(items.size());
  // Used only before the first frame has been added; called later, it would add the items a second
  // time.
  auto all_placeholders = [&] {
    for (const auto& [index, t] : items) out.emplace_back(index, DecodedFrame::placeholder(t, width, height));
    return out;
  };
  if (!ensure_gstreamer()) return all_placeholders();
  auto built = build_thumbnail_pipeline(path, width, height);
  if (!built) {
    spdlog::warn("Worker pipeline build failed: {}", built.error().message);
    return all_placeholders();
  }
  GstElement* pipeline = built->pipeline.get();
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    built->pipeline.set_null();
    return all_placeholders();
  }
  // A value here means that PAUSED was not reached.
  if (wait_paused(pipeline, 120)) {
    built->pipeline.set_null();
    return all_placeholders();
  }
  for (const auto& [index, t] : items) {
    std::optional<DecodedFrame> got;
    if (seek_key_unit(pipeline, t)) {
      if (auto sample = pull_preroll(built->appsink.get(), 30)) {
        if (auto frame = sample_to_frame(sample.get(), width, height)) {
          apply_timestamp_rule(*frame, t);
          got = std::move(*frame);
        }
      }
    }
    out.emplace_back(index, got ? std::move(*got) : DecodedFrame::placeholder(t, width, height));
  }
  built->pipeline.set_null();
  return out;
}

std::vector<DecodedFrame> extract_thumbnails_for(const std::filesystem::path& path, double duration, std::size_t count,
                                                 std::uint32_t width, std::uint32_t height) {
  // The negated comparison also turns away a NaN duration.
  if (count == 0 || !(duration > 0.0)) return {};
  const auto times = thumbnail_times(duration, count);

  auto fast =
      count <= 16 ? sequential_path(path, duration, times, width, height) : parallel_path(path, times, width, height);
  if (fast) {
    if (!fast->empty()) return std::move(*fast);
    spdlog::warn("Parallel thumbnail extraction returned 0 frames; falling back");
  } else {
    spdlog::warn("Parallel thumbnail extraction failed ({}); falling back to per-frame pipelines",
                 fast.error().message);
  }

  // The fallback builds and prerolls a pipeline for every single time. That is slow, but a
  // pipeline that got stuck on one time cannot spoil the next.
  std::vector<DecodedFrame> frames;
  frames.reserve(count);
  std::size_t real = 0;
  for (double t : times) {
    auto frame = extract_single_thumbnail(path, width, height, t);
    if (!frame) {
      spdlog::warn("Failed to extract thumbnail at {:.2f}s: {}", t, frame.error().message);
      frames.push_back(DecodedFrame::placeholder(t, width, height));
    } else {
      frames.push_back(std::move(*frame));
      ++real;
    }
  }
  // An empty list, unlike a list of placeholders, keeps the caller from storing grey pictures as
  // if they were the file's thumbnails.
  if (real == 0) {
    spdlog::warn(
        "Both fast and fallback thumbnail paths produced only placeholders for {}; returning empty so nothing gets "
        "cached.",
        debug_file_name(path));
    return {};
  }
  return frames;
}

}  // namespace detail

// Builds a pipeline for one picture and shuts it down again. Unlike the list functions it never
// returns a placeholder: the caller gets a decoded frame or an error.
std::expected<DecodedFrame, Error> extract_single_thumbnail(const std::filesystem::path& path, std::uint32_t width,
                                                            std::uint32_t height, double time) {
  if (auto ok = ensure_gstreamer(); !ok) return std::unexpected(ok.error());
  auto built = build_thumbnail_pipeline(path, width, height);
  if (!built) return std::unexpected(built.error());
  const auto start = std::chrono::steady_clock::now();
  GstElement* pipeline = built->pipeline.get();

  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(state_change_error("Set pipeline to Paused"));
  if (auto state = wait_paused(pipeline, 120)) {
    built->pipeline.set_null();
    return std::unexpected(Error(fmt::format("Preroll failed/timed out for {} (state={}, elapsed {:.1f}s)",
                                             debug_file_name(path), state_name(*state), seconds_since(start))));
  }
  spdlog::info("Single-frame preroll done in {:.2f}s for {}", seconds_since(start), debug_file_name(path));

  // Up to 0.1 s the frame already prerolled from the start is close enough, and the seek is
  // skipped. A refused seek is only logged, and the prerolled frame is pulled all the same.
  if (time > 0.1 && !seek_key_unit(pipeline, time))
    spdlog::warn("seek_simple to {:.2f}s failed: {}", time, "Failed to seek");

  auto sample = pull_preroll(built->appsink.get(), 30);
  if (!sample) return std::unexpected(Error(fmt::format("pull_preroll timed out at {:.2f}s", time)));
  auto frame = sample_to_frame(sample.get(), width, height);
  if (!frame) return std::unexpected(frame.error());
  apply_timestamp_rule(*frame, time);
  built->pipeline.set_null();
  spdlog::info("Thumbnail: requested={:.2f}s, got PTS={:.2f}s", time, frame->timestamp);
  return frame;
}

}  // namespace ve::codec
