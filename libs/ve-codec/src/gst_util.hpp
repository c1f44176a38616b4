#pragma once
// Internal helpers over the GStreamer C API: owning pointers, a pipeline owner
// that always drops to NULL before releasing, element creation, state names,
// URIs and the quoted text forms used in messages.
#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ve/codec/error.hpp"

namespace ve::codec::detail {

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) gst_object_unref(p);
  }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct MiniObjectUnref {
  void operator()(void* p) const {
    if (p) gst_mini_object_unref(GST_MINI_OBJECT_CAST(p));
  }
};
template <typename T>
using MiniPtr = std::unique_ptr<T, MiniObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Owns one reference to a pipeline. Whatever path releases it, the pipeline is
// set to NULL first so no streaming thread outlives the owner.
class PipelineOwner {
 public:
  PipelineOwner() = default;
  explicit PipelineOwner(GstElement* owned_ref) : p_(owned_ref) {}
  PipelineOwner(const PipelineOwner&) = delete;
  PipelineOwner& operator=(const PipelineOwner&) = delete;
  PipelineOwner(PipelineOwner&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PipelineOwner& operator=(PipelineOwner&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~PipelineOwner() { reset(); }

  GstElement* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Sets the pipeline to NULL; false when GStreamer refused the change.
  bool set_null() const { return p_ && gst_element_set_state(p_, GST_STATE_NULL) != GST_STATE_CHANGE_FAILURE; }
  void reset() {
    if (p_) {
      gst_element_set_state(p_, GST_STATE_NULL);
      gst_object_unref(p_);
      p_ = nullptr;
    }
  }

 private:
  GstElement* p_ = nullptr;
};

// gst_init_check, once a set-up under way has ended; idempotent and cheap once
// the library is up. The error is GStreamer's own message.
std::expected<void, Error> ensure_gstreamer();
// Loads the decoding pipelines' plugins once (see gst_util.cpp); after gst_init.
void load_decoding_plugins();

// Creates an element and takes ownership of its floating reference.
// The error names the factory.
std::expected<ObjectPtr<GstElement>, Error> make_element(const char* factory);

// Adds an owned element to a bin; the bin takes its own reference.
bool bin_add(GstBin* bin, GstElement* e);

// "VoidPending", "Null", "Ready", "Paused", "Playing".
const char* state_name(GstState s);

// Canonical absolute path, symbolic links resolved; the OS error otherwise.
std::expected<std::filesystem::path, Error> canonical_path(const std::filesystem::path& p);

// file:// URI with every reserved byte escaped, so "#", "?" and "%" in a name
// reach the file they name.
std::expected<std::string, Error> file_uri(const std::filesystem::path& canonical);

// Debug-style quoting of a text: double quotes, backslash escapes, \u{..} for
// control characters and \xNN for bytes that are not UTF-8.
std::string debug_quoted(std::string_view text);

// `Some("name")` for a path with a final component, `None` otherwise.
std::string debug_file_name(const std::filesystem::path& p);

// The path as UTF-8, invalid sequences replaced by U+FFFD.
std::string lossy_path_text(const std::filesystem::path& p);

// Name of the first structure of the caps, or nullopt when they hold none.
std::optional<std::string> caps_structure_name(const GstCaps* caps);

// The pad's current caps, else the caps it can produce.
MiniPtr<GstCaps> pad_caps(GstPad* pad);

// Weak reference helpers for signal handlers: a heap GWeakRef cleared when the
// signal is disconnected. Made for a handler that GStreamer runs on its
// streaming threads, handed over like any callback's data: the handler takes
// it with ve::base::HandedOver.
GWeakRef* new_weak_ref(gpointer object);
void free_weak_ref(gpointer data, GClosure*);

// Text of a pad link result as the messages write it ("Refused", "Noformat", ...).
const char* link_result_name(GstPadLinkReturn r);

// Seconds since a steady-clock instant.
double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace ve::codec::detail
