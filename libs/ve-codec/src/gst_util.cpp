/*
 * Puts the GStreamer C API behind owning pointers and std::expected, so that callers handle values
 * and errors instead of manual references and GError. ensure_gstreamer belongs before a pipeline
 * is built: it waits for a set-up under way, initialises the library if need be and loads the
 * decoding plugins behind one process-wide once-flag. A path goes through canonical_path and then
 * file_uri to become a URI. The remaining helpers read caps, carry weak references into signal
 * callbacks and turn states, link results and raw bytes into message text.
 */
#include "gst_util.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "ve/base/handover.hpp"
#include "ve/base/utf8.hpp"
#include "ve/codec/gst_setup.hpp"
#include "ve/core/timeline.hpp"

namespace ve::codec::detail {

namespace {
// Two threads that load one plugin for the first time at once can deadlock (one
// inside the plugin's init waiting for GLib's type lock, the other waiting for
// that plugin), and a streaming thread stuck that way never lets its pipeline
// go to NULL. So every plugin a pipeline of ours can plug is loaded once, on
// one thread, before the first pipeline: the elements we make ourselves (the
// preview's among them), and whatever decodebin may pick for a file, which is
// any decoder, demuxer or parser it would try and any type finder. Absent ones
// are skipped.
constexpr const char* kOwnPlugins[] = {"coreelements",
                                       "typefindfunctions",
                                       "playback",
                                       "app",
                                       "videoconvertscale",
                                       "videoconvert",
                                       "videoscale",
                                       "audioconvert",
                                       "audioresample",
                                       "opus",
                                       "ogg",
                                       "nle",
                                       "encoding",
                                       "videotestsrc",
                                       "audiotestsrc",
                                       "volume",
                                       "audiomixer",
                                       "compositor",
                                       "videorate",
                                       "videocrop",
                                       "videobox",
                                       "alpha",
                                       "imagefreeze",
                                       "audiorate",
                                       "videofilter",
                                       "gaudieffects",
                                       "geometrictransform",
                                       "isomp4",
                                       "matroska",
                                       "videoparsersbad",
                                       "audioparsers",
                                       "libav"};

// The load hands back a reference of its own, which is dropped at once; the plugin stays loaded
// without it. A name the registry does not know gives null and is passed over.
void load_plugin(const char* name) {
  if (GstPlugin* plugin = gst_plugin_load_by_name(name)) gst_object_unref(plugin);
}

// Takes ownership of the list. Many features can come from one plugin, so the names are gathered
// in a set first and each plugin is loaded once.
void load_plugins_of(GList* features) {
  std::set<std::string> plugins;
  for (GList* f = features; f; f = f->next)
    if (const char* plugin = gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(f->data))) plugins.insert(plugin);
  // Frees the list and its references to the features. The set holds copies of the names, so they
  // stay valid for the loop below.
  gst_plugin_feature_list_free(features);
  for (const auto& name : plugins) load_plugin(name.c_str());
}
}  // namespace

void load_decoding_plugins() {
  static std::once_flag once;
  // Callers that arrive during the first load block here until it has ended, so none of them goes
  // on to build a pipeline while plugins are still loading.
  std::call_once(once, [] {
    for (const char* name : kOwnPlugins) load_plugin(name);
    // Factories ranked below MARGINAL are left out of this list.
    load_plugins_of(gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_DEMUXER | GST_ELEMENT_FACTORY_TYPE_PARSER,
        GST_RANK_MARGINAL));
    load_plugins_of(gst_type_find_factory_get_list());
  });
}

std::expected<void, Error> ensure_gstreamer() {
  // A set-up under way loads plugins and GES; a pipeline built beside it could
  // wait on the plugin lock it holds, or find the registry half read.
  if (auto setup = wait_for_gstreamer_setup(); !setup) return std::unexpected(Error(setup.error()));
  GError* raw = nullptr;
  // When a set-up has already run this returns at once with success. When none was ever started,
  // the wait above returns without waiting and the library is initialised here.
  if (!gst_init_check(nullptr, nullptr, &raw)) {
    GErrorPtr err(raw);
    return std::unexpected(Error(err ? err->message : "gst_init_check failed"));
  }
  load_decoding_plugins();
  return {};
}

std::expected<ObjectPtr<GstElement>, Error> make_element(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) return std::unexpected(Error(fmt::format("Failed to create element from factory \"{}\"", factory)));
  // A new element carries a floating reference. Sinking it makes it an ordinary one that the smart
  // pointer may drop; left floating, it would be taken over by the first bin, and the pointer
  // would later release the bin's reference.
  return ObjectPtr<GstElement>(GST_ELEMENT(gst_object_ref_sink(e)));
}

bool bin_add(GstBin* bin, GstElement* e) { return gst_bin_add(bin, e) == TRUE; }

const char* state_name(GstState s) {
  switch (s) {
    case GST_STATE_VOID_PENDING: return "VoidPending";
    case GST_STATE_NULL: return "Null";
    case GST_STATE_READY: return "Ready";
    case GST_STATE_PAUSED: return "Paused";
    case GST_STATE_PLAYING: return "Playing";
  }
  // Reached only for a value outside the enumeration, since the switch returns for the five
  // states.
  return "Unknown";
}

namespace {
// Gives the system's text and its number, as in "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}
}  // namespace

std::expected<std::filesystem::path, Error> canonical_path(const std::filesystem::path& p) {
  // The system calls take C strings and would stop at an embedded NUL, so "a.mp4", NUL, "x" would
  // resolve to the file "a.mp4". Such names are refused first.
  const std::string& native = p.native();
  if (native.find('\0') != std::string::npos)
    return std::unexpected(Error("file name contained an unexpected NUL byte"));
  std::error_code ec;
  // The error_code overload reports failure instead of throwing. Every component must exist, so a
  // missing file ends as an error here.
  auto c = std::filesystem::canonical(p, ec);
  if (ec) return std::unexpected(Error(os_error_text(ec)));
  return c;
}

std::expected<std::string, Error> file_uri(const std::filesystem::path& canonical) {
  GError* raw = nullptr;
  GCharPtr uri(gst_filename_to_uri(canonical.c_str(), &raw));
  GErrorPtr err(raw);
  if (!uri)
    return std::unexpected(Error(fmt::format("Could not build a URI for {}: {}", debug_quoted(canonical.native()),
                                             err ? err->message : "unknown error")));
  return std::string(uri.get());
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // No length means that no valid UTF-8 sequence starts at this byte. Just one byte is written
    // as hex and skipped, so a valid character right behind it is still found: FF followed by "a"
    // gives \xFF and then a.
    auto len = ve::base::utf8::sequence_length_at(text, i);
    if (!len) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    // A multi-byte character is copied whole; the escapes below deal with single ASCII bytes only.
    if (*len > 1) {
      out.append(text.substr(i, *len));
      i += *len;
      continue;
    }
    char c = text[i++];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
          out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_file_name(const std::filesystem::path& p) {
  const std::string name = ve::core::media_name_from_path(p);
  if (name.empty()) return "None";
  return "Some(" + debug_quoted(name) + ")";
}

std::string lossy_path_text(const std::filesystem::path& p) { return ve::base::utf8::from_lossy(p.native()); }

std::optional<std::string> caps_structure_name(const GstCaps* caps) {
  // Caps that are "any" have no structures either, so they end here like empty ones.
  if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  if (!s) return std::nullopt;
  // The name belongs to the caps, so it is copied to outlive them.
  return std::string(gst_structure_get_name(s));
}

MiniPtr<GstCaps> pad_caps(GstPad* pad) {
  // Null until the pad has negotiated. Both this call and the query return a new reference, which
  // the returned pointer releases. Queried caps need not be fixed to one format.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  return MiniPtr<GstCaps>(caps);
}

// The weak reference does not keep the object alive, so a handler holding it cannot prolong the
// object's life. It must be released through free_weak_ref.
GWeakRef* new_weak_ref(gpointer object) {
  auto* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, object);
  ve::base::hand_over(ref);
  return ref;
}

// Has the signature of a closure notify, so GLib can call it when the handler goes away.
void free_weak_ref(gpointer data, GClosure*) {
  ve::base::take_over(data);
  auto* ref = static_cast<GWeakRef*>(data);
  // The object knows the address of this weak reference; clearing unregisters it, and must come
  // before the memory is freed.
  g_weak_ref_clear(ref);
  g_free(ref);
}

const char* link_result_name(GstPadLinkReturn r) {
  switch (r) {
    case GST_PAD_LINK_OK: return "Ok";
    case GST_PAD_LINK_WRONG_HIERARCHY: return "WrongHierarchy";
    case GST_PAD_LINK_WAS_LINKED: return "WasLinked";
    case GST_PAD_LINK_WRONG_DIRECTION: return "WrongDirection";
    case GST_PAD_LINK_NOFORMAT: return "Noformat";
    case GST_PAD_LINK_NOSCHED: return "Nosched";
    case GST_PAD_LINK_REFUSED: return "Refused";
  }
  return "Refused";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ve::codec::detail
