#pragma once
#include <expected>
#include <string>

namespace ve::codec {

// Initialises GStreamer once per process and, when hardware acceleration is
// allowed, raises the VideoToolbox decoder/encoder factories to PRIMARY+256 so
// automatic element selection prefers them. Only the first call does any work;
// later calls return success at once whatever their argument, also after a
// failed first call. The status lines go straight to stdout/stderr.
std::expected<void, std::string> init_gstreamer(bool hardware_acceleration);

// For the end of the process, once no pipeline is left: the streaming threads
// GStreamer's pools keep parked for reuse are let go instead of lingering for
// their idle time. Returns at once; the threads end within a second.
void release_idle_gstreamer_threads();

}  // namespace ve::codec
