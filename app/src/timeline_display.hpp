#pragma once
// The timeline display settings as the timeline's drawing code reads them.
// Written once per frame by the App on the UI thread, read on the same thread.

namespace ve::app {

struct TimelineDisplay {
  float track_height_scale = 1.0f;
  bool show_waveforms = true;
  bool show_thumbnails = true;
};

inline TimelineDisplay& timeline_display() {
  static TimelineDisplay display;
  return display;
}

}  // namespace ve::app
