#pragma once
#include <gst/gst.h>

namespace ve::codec::detail {

// A new floating element: one or two channels of F32LE or S16LE samples,
// packed or planar, in; packed S16LE mono at the same rate out.
GstElement* make_mono_mix();

}  // namespace ve::codec::detail

namespace ve::codec::detail {

// A new floating element: packed S16LE mono in; at a whole number of kHz out
// at 1 kHz through the stock resampler's default filter, sample for sample
// what that resampler gives; at other rates passed through as they are.
GstElement* make_decimate_to_1khz();

}  // namespace ve::codec::detail

#include <filesystem>

namespace ve::codec::detail {

// A new floating source element reading `path` with random access, as the
// stock file source does, in pieces of a quarter of a megabyte.
GstElement* make_chunked_file_src(const std::filesystem::path& path);

}  // namespace ve::codec::detail
