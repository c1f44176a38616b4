#pragma once
#include <gst/gst.h>

namespace ve::codec::detail {

// A new floating element: one or two channels of F32LE or S16LE samples,
// packed or planar, in; packed S16LE mono at the same rate out.
GstElement* make_mono_mix();

}  // namespace ve::codec::detail
