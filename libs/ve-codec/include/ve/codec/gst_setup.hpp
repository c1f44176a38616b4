#pragma once
#include <expected>
#include <functional>
#include <string>

namespace ve::codec {

// Initialises GStreamer once per process and, when hardware acceleration is
// allowed, raises the VideoToolbox decoder/encoder factories to PRIMARY+256 so
// automatic element selection prefers them. Only the first call does any work;
// later calls wait for it to end and return success whatever their argument,
// also after a failed first call. The status lines go straight to stdout/stderr.
std::expected<void, std::string> init_gstreamer(bool hardware_acceleration);

// The same set-up on a thread of its own, so that a window can open while
// GStreamer reads its registry (seconds on a first run). Returns at once.
// Every media path (probes, decoders, players, the timeline engine) waits for
// it before it first touches GStreamer, so nothing loads a plugin while the
// set-up does. `on_end` runs on the set-up's thread with its outcome, before
// the waiters go on. Only the first call of this or init_gstreamer counts.
using SetupEnded = std::function<void(const std::expected<void, std::string>&)>;
void start_gstreamer_setup(bool hardware_acceleration, SetupEnded on_end = {});

// Waits for a set-up that was started and gives its outcome; success at once
// when none was (the caller then set GStreamer up itself, or the media code
// does it on first use).
std::expected<void, std::string> wait_for_gstreamer_setup();

// True while a started set-up has not ended yet.
bool gstreamer_setup_running();

// For the end of the process, once no pipeline is left: the streaming threads
// GStreamer's pools keep parked for reuse are let go instead of lingering for
// their idle time, and the timeline engines' file discovery threads end.
// Returns once the discovery threads have ended; the pools' threads end
// within a second.
void release_idle_gstreamer_threads();

}  // namespace ve::codec
