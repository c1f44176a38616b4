// Media that an AI provider generated for the model: saved under the
// project's "generated" folder, probed, put in the pool and placed, or put in
// the place of an existing clip.
#include "assistant/generated_media.hpp"
#include "app_log.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "assistant/assistant_area.hpp"
#include "assistant/media_job.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/assistant/providers/http_client.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/codec/probe.hpp"
#include "ve/json/debug.hpp"
#include "ve/tools/context.hpp"

namespace ve::app {

namespace fs = std::filesystem;
namespace editor = assistant::editor;

namespace {

// The true flag makes the caller skip its preview rebuild. It goes with failures to make the
// folder or to name or write the file, while decoding, network and probe failures use
// action_failed directly and leave the flag false.
MediaActionOutcome early_failure(std::string text) { return {action_failed(std::move(text)), true}; }

// Compares plain ranges, so the result does not depend on the locale and a negative char from a
// non-ASCII byte is simply false; std::isalnum must not be given such a value.
bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A POSIX path is raw bytes and need not be UTF-8, so it goes through from_lossy before it is
// quoted for a log line or an error text.
std::string path_debug(const fs::path& p) { return json::debug_string(base::utf8::from_lossy(p.native())); }

// Creates the folder with its parents (0777 less the umask).
std::expected<void, std::string> create_folder(const fs::path& folder) {
  // The error_code overloads report through ec instead of throwing. A folder that already exists
  // is no error, so repeated saves can call this freely.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  // Confirms that what stands at the path is a folder. If the check itself fails, the answer is
  // also "not a directory", because ec is not read again.
  if (!fs::is_directory(folder, ec)) return std::unexpected(std::make_error_code(std::errc::not_a_directory).message());
  return {};
}

// Creates or truncates the file and writes every byte.
std::expected<void, std::string> write_file(const fs::path& path, base::ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(errno_text());
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Pushes the buffered bytes out while the stream can still be tested. Left to the destructor, a
  // write error such as a full disk would go unnoticed.
  out.flush();
  if (!out) return std::unexpected(errno_text());
  return {};
}

// Serves both clip kinds, which share these field names. The first match wins, and the placement
// is built as a value, so replace_clip_with_media can go on using it after it has erased the clip.
template <class Clip>
std::optional<ClipPlacement> placement_in(const std::vector<Clip>& clips, std::string_view clip_id) {
  for (const auto& c : clips)
    if (c.id.value == clip_id) return ClipPlacement{c.track_index, c.timeline_start, c.timeline_duration};
  return std::nullopt;
}

// The first `n` characters (JSON text is UTF-8).
std::string first_chars(std::string_view s, std::size_t n) {
  // Steps by whole UTF-8 sequences, so a cut never splits a character: eight characters of which
  // one takes two bytes give nine bytes. Where no sequence length is found, one byte counts as one
  // character, which keeps the loop moving. A shorter text comes back whole.
  std::size_t i = 0;
  for (std::size_t taken = 0; i < s.size() && taken < n; ++taken) i += base::utf8::sequence_length_at(s, i).value_or(1);
  return std::string(s.substr(0, i));
}

// Removes all occurrences, and does nothing when the id is not in the list.
void drop_id(std::vector<core::Id>& ids, const core::Id& id) { std::erase(ids, id); }

}  // namespace

// Call this straight after the failing call, since a later library or system call may overwrite
// errno. Zero is turned into EIO so that a failure is not described as a success.
std::string errno_text() { return std::error_code(errno ? errno : EIO, std::generic_category()).message(); }

// The choice rests on the declared type alone and the bytes are not looked at; the probe that
// follows the save is what examines the file.
std::string_view extension_for_media_type(std::string_view media_type) {
  if (media_type == "audio") return "wav";
  if (media_type == "image") return "png";
  return "mp4";
}

std::optional<std::string> url_extension(std::string_view url) {
  // The query and fragment go first, since they may hold dots and slashes of their own.
  // "/v1/clip.mp4?sig=a.b/c" becomes "/v1/clip.mp4", its last segment is "clip.mp4" and the result
  // is "mp4".
  url = url.substr(0, url.find_first_of("?#"));
  // Only the path's last segment names a file; a bare host ("a.example.com") does not.
  const auto scheme = url.find("://");
  // Starts the search past "://", because the slashes of the scheme would otherwise count as the
  // start of the path and the end of the host name would pass for an extension.
  const auto path_start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (path_start == std::string_view::npos) return std::nullopt;
  std::string_view segment = url.substr(path_start);
  segment = segment.substr(segment.rfind('/') + 1);
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = segment.substr(dot + 1);
  // This text is put into a file name as it stands, so separators and other punctuation must not
  // get through. "clip." has an empty extension and is refused, "a.tar.gz" gives "gz", and the
  // letter case is kept.
  if (ext.empty() || ext.size() > 5 || !std::all_of(ext.begin(), ext.end(), ascii_alnum)) return std::nullopt;
  return std::string(ext);
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  // A negative count would wrap to a huge number in the unsigned cast below.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::expected<fs::path, std::string> generated_file_path(const fs::path& folder, std::string_view stem,
                                                         std::uint64_t millis, std::string_view extension) {
  // System calls read a path up to its first NUL, so a name holding one would be cut short on disk
  // and differ from the path kept in the project.
  if (stem.find('\0') != std::string_view::npos) return std::unexpected("the file name holds a NUL byte");
  std::string name(stem);
  std::replace(name.begin(), name.end(), '/', '_');
  // The stamp keeps saves made at different milliseconds apart. Stem "a/b" with 1700 and "mp4"
  // gives "a_b_1700.mp4", and an empty stem still gives "_1700.mp4".
  name += fmt::format("_{}.{}", millis, extension);
  fs::path path = folder / name;
  // Slashes were replaced in the stem but not in the extension. One in the extension would add a
  // path level, so the parent would no longer equal the folder and the name is refused.
  if (path.parent_path() != folder || name == "." || name == "..")
    return std::unexpected(
        fmt::format("the file name {} does not stay inside {}", json::debug_string(name), path_debug(folder)));
  return path;
}

fs::path generated_media_folder(const std::optional<fs::path>& project_folder) {
  return (project_folder ? *project_folder : fs::path(".")) / "generated";
}

namespace {

// One client per download: a generated file is fetched once.
std::expected<assistant::providers::HttpResponse, std::string> fetch(
    assistant::providers::HttpRequest request, const DownloadLimits& limits,
    const std::function<bool(std::uint64_t, std::optional<std::uint64_t>)>& progress) {
  assistant::providers::HttpOptions options;
  options.ca_file = limits.ca_file;
  const assistant::providers::HttpClient http(options);
  request.time_limit(limits.timeout).redirects_followed().body_limit(limits.max_body_bytes);
  // An empty std::function is not installed, since calling it would throw.
  if (progress) request.on_progress(progress);
  auto reply = http.send(request);
  if (!reply) {
    const auto& e = reply.error();
    if (e.stopped) return std::unexpected(std::string("URL fetch stopped"));
    // Once a success head arrived, what failed was reading its body.
    if (e.head_received && e.status && *e.status >= 200 && *e.status <= 299)
      return std::unexpected(fmt::format("Failed to read URL body: {}", e.message));
    return std::unexpected(fmt::format("URL fetch failed: {}", e.message));
  }
  // A reply with a failing status still counts as received, so it is turned into an error here;
  // callers get a response only when ok() holds.
  if (!reply->ok()) return std::unexpected(fmt::format("URL fetch failed: HTTP {}", reply->status_text()));
  return std::move(*reply);
}

// The file a download is written into until it is whole: a hidden name
// beside the final one, removed unless `keep` renames it.
class PartFile {
 public:
  PartFile() = default;
  // The object owns a descriptor and a temporary file. A copy would close the same descriptor
  // twice and unlink the same name twice.
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    // Covers each stage: nothing opened, a transfer broken off, or a failed keep. After a
    // successful keep, fd_ is -1 and temp_ is empty, so the saved file is left alone.
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  bool is_open() const { return fd_ >= 0; }

  // Makes the folder, names the file and opens the temporary one; the
  // failure is the action's text.
  std::optional<std::string> open(const fs::path& folder, std::string_view stem, std::string_view extension) {
    if (auto made = create_folder(folder); !made)
      return fmt::format("Failed to create generated folder: {}", made.error());
    // The final name is settled before the temporary file is made, so a refused stem leaves no
    // stray file. Its time stamp is therefore that of the opening, not of the end of the transfer.
    auto named = generated_file_path(folder, stem, unix_millis(), extension);
    if (!named) return fmt::format("Failed to save file: {}", named.error());
    path_ = std::move(*named);
    // The temporary file sits in the destination folder so that the later rename stays on one file
    // system. mkostemp writes the chosen name over the X characters, hence the mutable string, and
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    std::string pattern = (folder / ".download-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fmt::format("Failed to save file: {}", errno_text());
    // The members are set only once the file exists; before that the destructor must find nothing
    // to close or unlink.
    fd_ = fd;
    temp_ = std::move(pattern);
    return std::nullopt;
  }
  bool write(base::ByteView piece) {
    // write may take less than it was given: if 4,096 of 10,000 bytes go out, the loop continues
    // with the remaining 5,904. An interrupted call is repeated, and a result of 0 counts as
    // failure so the loop cannot spin forever.
    while (!piece.empty()) {
      const ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      piece = piece.subspan(static_cast<std::size_t>(n));
      bytes_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }
  // Closes the file and gives it its name; the failure is the action's text.
  std::optional<std::string> keep() {
    // The file was made 0600; a saved download is read like any other
    // generated file. (The umask cannot be read without changing it for
    // every thread.)
    const bool closed = ::fchmod(fd_, 0644) == 0 && ::close(std::exchange(fd_, -1)) == 0;
    // When fchmod fails, close is skipped and the destructor closes the descriptor. Otherwise fd_
    // is already -1, even if close reports an error, so the number is not closed again. The rename
    // comes last, so the final name appears only with a whole file behind it.
    if (!closed || ::rename(temp_.c_str(), path_.c_str()) != 0)
      return fmt::format("Failed to save file: {}", errno_text());
    // Disarms the destructor's unlink, as the temporary name no longer belongs to this object.
    temp_.clear();
    return std::nullopt;
  }
  const fs::path& path() const { return path_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  // -1 means no open descriptor, and an empty temp_ means no temporary file to remove.
  int fd_ = -1;
  std::string temp_;
  fs::path path_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

std::expected<base::Bytes, std::string> fetch_url(
    const std::string& url, const DownloadLimits& limits,
    const std::function<bool(std::uint64_t, std::optional<std::uint64_t>)>& progress) {
  // Holds the whole body in memory, up to limits.max_body_bytes; download_to_folder writes to disk
  // piece by piece instead.
  auto reply = fetch(assistant::providers::HttpRequest::get(url), limits, progress);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(reply->body);
}

std::expected<DownloadedFile, MediaActionOutcome> download_to_folder(
    const std::string& url, const fs::path& folder, std::string_view stem, std::string_view extension,
    const DownloadLimits& limits, const std::function<bool(std::uint64_t, std::optional<std::uint64_t>)>& progress) {
  PartFile file;
  std::optional<std::string> failed;  // the folder's or the file's, which ends the transfer
  auto request = assistant::providers::HttpRequest::get(url);
  request.body_to([&](base::ByteView piece) {
    // Opening waits for the first piece, so a request that fails before its body creates neither
    // folder nor file. The callback holds references to file and failed, which outlive the fetch
    // call below.
    if (!file.is_open() && (failed = file.open(folder, stem, extension))) return false;
    if (file.write(piece)) return true;
    failed = fmt::format("Failed to save file: {}", errno_text());
    return false;
  });
  auto reply = fetch(std::move(request), limits, progress);
  // Tested before the reply, because returning false from the callback also ends the transfer with
  // an error, and that text would hide the real cause. Disk failures set the skip flag; the
  // network failure on the next line does not.
  if (failed) return std::unexpected(early_failure(std::move(*failed)));
  if (!reply) return std::unexpected(MediaActionOutcome{action_failed(std::move(reply.error()))});
  // An empty body still makes its file.
  if (!file.is_open() && (failed = file.open(folder, stem, extension)))
    return std::unexpected(early_failure(std::move(*failed)));
  // Must succeed before the path is handed out: until the rename, nothing from this download
  // stands under that path.
  if ((failed = file.keep())) return std::unexpected(early_failure(std::move(*failed)));
  return DownloadedFile{file.path(), file.bytes()};
}

std::optional<ClipPlacement> find_video_clip_placement(const core::Sequence& sequence, std::string_view clip_id) {
  return placement_in(sequence.video_clips, clip_id);
}
std::optional<ClipPlacement> find_audio_clip_placement(const core::Sequence& sequence, std::string_view clip_id) {
  return placement_in(sequence.audio_clips, clip_id);
}

std::optional<MediaActionOutcome> AssistantArea::media_action(const AssistantEditor& editor, std::string_view name,
                                                              const json::Value* effective_args) {
  editor::ActionPlan plan =
      editor::plan_unwrapped_action(name, effective_args, editor.session.project(), editor::Route::Answered);
  auto* tool = std::get_if<editor::EditorTool>(&plan.step);
  // An empty optional tells the caller that this is not a media action and that nothing was run.
  // Plans whose step is not an editor tool end here, and other tool kinds end in the default case
  // below.
  if (tool == nullptr) return std::nullopt;
  using Kind = editor::EditorToolKind;
  switch (tool->kind()) {
    case Kind::ImportGeneratedMedia:
    case Kind::ReplaceClipWithMedia:
    case Kind::ExtractClipFrame:
    case Kind::ClipVideoBase64:
    case Kind::OutpaintClip: return run_action_plan(editor, plan, name);
    default: return std::nullopt;
  }
}

MediaActionOutcome AssistantArea::import_generated_media(
    const AssistantEditor& editor, const assistant::editor::handler_args::ImportGeneratedMedia& args) {
  if (args.bare) return {action_failed("Missing arguments")};
  const auto& content = args.content_base64;
  const auto& url = args.url;
  const std::string& stem = args.filename;
  const std::string& media_type = args.media_type;
  const bool add_to_timeline = args.add_to_timeline;
  const double position = args.timeline_position;
  if (!content && !url) return {action_failed("Missing content_base64 or url")};

  base::Bytes bytes;
  std::optional<std::string> extension;
  if (content) {
    // Decoding comes before the folder is touched, so malformed base64 leaves nothing on disk.
    // Inline content also wins when a url is given as well.
    auto decoded = base::base64_decode_strict(*content);
    if (!decoded) return {action_failed(fmt::format("Failed to decode base64: {}", decoded.error()))};
    bytes = std::move(*decoded);
  }
  const fs::path folder = generated_media_folder(editor.session.project().path);
  if (!content) {
    // The window's own route runs this on a media job (media_job.cpp); only
    // the answered route waits for it here.
    log()->info("[AI] Fetching generated media from URL: {}", *url);
    // The extension in the URL outranks the media type: a path ending in "clip.mov" is saved as
    // "mov" even for "audio", and "wav" is used only if the URL names none.
    extension = url_extension(*url);
    DownloadWork work{
        *url, folder, stem, extension ? *extension : std::string(extension_for_media_type(media_type)), {}};
    return finish_generated_import(editor, run_download(work), add_to_timeline, position);
  }
  return finish_generated_import(
      editor,
      [&]() -> MediaJobOutcome {
        // The result is recast as a job outcome so that both sources end in
        // finish_generated_import. Dereferencing the error text relies on save_generated_media
        // building its failures with action_failed.
        auto saved = save_generated_media(folder, stem, extension_for_media_type(media_type), bytes);
        if (!saved) return media_job_event::Failed{*saved.error().response.error, saved.error().skip_preview_rebuild};
        return media_job_event::Saved{std::move(saved->path), std::move(saved->media)};
      }(),
      add_to_timeline, position);
}

std::expected<SavedGeneratedMedia, MediaActionOutcome> save_generated_media(const fs::path& folder,
                                                                            std::string_view stem,
                                                                            std::string_view extension,
                                                                            base::ByteView bytes) {
  if (auto made = create_folder(folder); !made)
    return std::unexpected(early_failure(fmt::format("Failed to create generated folder: {}", made.error())));
  auto path = generated_file_path(folder, stem, unix_millis(), extension);
  if (!path) return std::unexpected(early_failure(fmt::format("Failed to save file: {}", path.error())));
  if (auto written = write_file(*path, bytes); !written)
    return std::unexpected(early_failure(fmt::format("Failed to save file: {}", written.error())));
  log()->info("[AI] Saved generated media to: {} ({} bytes)", path_debug(*path), bytes.size());
  return probe_generated_media(std::move(*path));
}

std::expected<SavedGeneratedMedia, MediaActionOutcome> probe_generated_media(fs::path path) {
  auto probed = codec::probe_media_file(path);
  if (!probed)
    return std::unexpected(
        MediaActionOutcome{action_failed(fmt::format("Failed to probe generated file: {}", probed.error().message))});
  return SavedGeneratedMedia{std::move(path), std::move(*probed)};
}

MediaActionOutcome AssistantArea::finish_generated_import(const AssistantEditor& editor, MediaJobOutcome outcome,
                                                          bool add_to_timeline, double position) {
  if (auto* failed = std::get_if<media_job_event::Failed>(&outcome))
    return {action_failed(std::move(failed->message)), failed->skip_preview_rebuild};
  auto& saved = std::get<media_job_event::Saved>(outcome);
  const fs::path* path = &saved.path;
  // Checked before the dereference below, so an outcome without probe data becomes an ordinary
  // failure.
  if (!saved.media) return {action_failed("Failed to probe generated file: no media")};
  const core::Id media_id = editor.register_imported_media(*path, std::move(*saved.media), std::nullopt);
  log()->info("[AI] Imported generated media: {} -> {}", path->string(), media_id.value);

  if (add_to_timeline) {
    // Placement refers to the media by its id, so registration in the pool has to come first.
    editor.add_media_to_timeline_at(media_id.value, position);
    log()->info("[AI] Added generated media to timeline at {}", position);
  }
  return {action_succeeded(tools::results::MediaId{media_id})};
}

MediaActionOutcome AssistantArea::replace_clip_with_media(
    const AssistantEditor& editor, const assistant::editor::handler_args::ReplaceClipWithMedia& args) {
  if (args.bare) return {action_failed("Missing arguments")};
  const auto& clip_id = args.clip_id;
  const auto& content = args.content_base64;
  const bool video_kind = args.video_clip;
  const std::string& media_type = args.media_type;
  const bool keep_duration = args.keep_duration;
  if (!clip_id || !content) return {action_failed("Missing clip_id or content_base64")};

  auto bytes = base::base64_decode_strict(*content);
  if (!bytes) return {action_failed(fmt::format("Failed to decode base64: {}", bytes.error()))};

  const fs::path folder = generated_media_folder(editor.session.project().path);
  if (auto made = create_folder(folder); !made)
    return early_failure(fmt::format("Failed to create generated folder: {}", made.error()));
  // The id comes from the caller and may hold anything; generated_file_path then replaces slashes
  // and refuses NUL bytes. Clip "1a2b3c4d-55" with type "audio" at 1700 gives
  // "replaced_1a2b3c4d_1700.wav".
  const std::string short_id = first_chars(*clip_id, 8);
  auto path = generated_file_path(folder, "replaced_" + short_id, unix_millis(), extension_for_media_type(media_type));
  if (!path) return early_failure(fmt::format("Failed to save file: {}", path.error()));
  if (auto written = write_file(*path, *bytes); !written)
    return early_failure(fmt::format("Failed to save file: {}", written.error()));
  log()->info("[AI] Saved replacement media to: {}", path_debug(*path));

  auto probed = codec::probe_media_file(*path);
  if (!probed) return {action_failed(fmt::format("Failed to probe replacement media: {}", probed.error().message))};
  // Read now, because the next statement moves the probe result away.
  const double media_duration = probed->duration;
  const core::Id media_id = editor.register_imported_media(*path, std::move(*probed), std::nullopt);

  // Looked up after the registration, so that no pointer into the project is held across a call
  // that changes it.
  core::Sequence* sequence = tools::active_sequence(editor.session.mutable_project());
  std::optional<ClipPlacement> old;
  if (sequence)
    old = video_kind ? find_video_clip_placement(*sequence, *clip_id) : find_audio_clip_placement(*sequence, *clip_id);
  if (!old) return {action_failed(fmt::format("Clip not found: {}", *clip_id))};

  const core::Id old_id(*clip_id);
  // The links must be gathered before the erase below removes the clip that holds them. If several
  // clips share the id, the first link and the first group found are kept, though all of those
  // clips are erased.
  std::optional<core::Id> partner;
  std::optional<core::Id> group;
  if (video_kind) {
    for (const auto& c : sequence->video_clips)
      if (c.id == old_id) {
        if (!partner) partner = c.linked_audio_id;
        if (!group) group = c.group_id;
      }
    std::erase_if(sequence->video_clips, [&](const core::VideoClip& c) { return c.id == old_id; });
  } else {
    for (const auto& c : sequence->audio_clips)
      if (c.id == old_id) {
        if (!partner) partner = c.linked_video_id;
        if (!group) group = c.group_id;
      }
    std::erase_if(sequence->audio_clips, [&](const core::AudioClip& c) { return c.id == old_id; });
  }

  // For an old clip of 4 s and new media of 6.5 s the result is 4 s with keep_duration and 6.5 s
  // without. The start stays the same, and other clips are not moved here.
  const double duration = keep_duration ? old->timeline_duration : media_duration;
  // A replaced video clip stays a video clip whatever the media type says. An audio clip turns
  // into a video clip when the media type is "video" or "image".
  const bool new_is_video = video_kind || media_type == "video" || media_type == "image";
  core::Id new_id;
  // A partner keeps its link only to a clip of the other kind; a group lists
  // the new clip where it listed the old one.
  if (new_is_video) {
    auto clip = core::VideoClip::create(media_id, old->track_index, old->timeline_start, duration);
    // The id is taken before the clip is moved into the sequence; the links, the groups and the
    // answer all need it.
    new_id = clip.id;
    clip.group_id = group;
    if (video_kind) clip.linked_audio_id = partner;
    sequence->video_clips.push_back(std::move(clip));
    log()->info("[AI] Replaced video clip {} with new clip {}", *clip_id, new_id.value);
  } else {
    auto clip = core::AudioClip::create(media_id, old->track_index, old->timeline_start, duration);
    new_id = clip.id;
    clip.group_id = group;
    // This branch is reached only when the old clip was audio, so partner holds a video clip's id.
    clip.linked_video_id = partner;
    sequence->audio_clips.push_back(std::move(clip));
    log()->info("[AI] Replaced audio clip {} with new clip {}", *clip_id, new_id.value);
  }
  // False only when an audio clip was replaced by a video clip. Its former partner is itself
  // video, so links to the old id are then cleared instead of redirected.
  const bool link_kept = new_is_video == video_kind;
  // Other clips may still name the erased id. Both lists are walked so that no link is left
  // pointing at a clip that is gone.
  for (auto& c : sequence->audio_clips)
    if (c.linked_video_id == old_id) c.linked_video_id = link_kept ? std::optional(new_id) : std::nullopt;
  for (auto& c : sequence->video_clips)
    if (c.linked_audio_id == old_id) c.linked_audio_id = link_kept ? std::optional(new_id) : std::nullopt;
  for (auto& g : sequence->groups) {
    // Membership has to be noted before the ids are dropped, since afterwards nothing shows that
    // the group held the old clip.
    const bool listed = std::find(g.video_clip_ids.begin(), g.video_clip_ids.end(), old_id) != g.video_clip_ids.end() ||
                        std::find(g.audio_clip_ids.begin(), g.audio_clip_ids.end(), old_id) != g.audio_clip_ids.end();
    drop_id(g.video_clip_ids, old_id);
    drop_id(g.audio_clip_ids, old_id);
    // The new id goes to the end of the list for its own kind, so a clip that turned from audio to
    // video changes lists. Groups that did not name the old clip gain nothing.
    if (listed) (new_is_video ? g.video_clip_ids : g.audio_clip_ids).push_back(new_id);
  }
  return {action_succeeded(tools::results::ClipId{new_id})};
}

}  // namespace ve::app
