// The card pictures: one short-lived worker per project reads its project
// file and the cached frame, the screen uploads what comes back.
#include "ui/welcome_thumbnails.hpp"
#include "app_log.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "ve/base/atomic_file.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"
#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {

namespace fs = std::filesystem;
namespace tc = project::thumbnail_cache;

namespace {

// Bounds each side, so the byte count in card_picture_ok tops out at 4096 × 4096 × 4 = 67,108,864
// and the sides fit the int fields of the uploaded image.
constexpr std::uint32_t kMaxPictureSide = 4096;

// A file over the cap is refused before it is read, and said so: the card
// then has no picture.
std::optional<base::Bytes> read_capped(const fs::path& file, std::size_t cap) {
  auto bytes = base::read_file(file, cap);
  if (!bytes && bytes.error() == std::errc::file_too_large)
    log()->warn("{} is larger than the {} bytes a project file is read to for its card picture; not read",
                file.string(), cap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<core::Project> from_snapshot(const fs::path& file) {
  // The import takes no more than this either.
  auto bytes = read_capped(file, project::loro_serde::import_limits().max_bytes);
  if (!bytes) return std::nullopt;
  // A snapshot that does not import is treated like a missing one: the caller sees no project and
  // the card gets no picture.
  auto project = project::loro_serde::project_from_snapshot_bytes(*bytes);
  if (!project) return std::nullopt;
  return std::move(*project);
}

// An old single-file project: an object whose "project" member is the project.
std::optional<core::Project> from_legacy_json(const fs::path& file) {
  auto bytes = read_capped(file, kMaxLegacyProjectBytes);
  if (!bytes) return std::nullopt;
  // The last argument turns parse exceptions off, so broken text comes back as a discarded value,
  // which the next line tests before it looks for the member.
  nlohmann::json value = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (value.is_discarded() || !value.is_object() || !value.contains("project")) return std::nullopt;
  try {
    auto project = core::Project::from_json_value(std::move(value["project"]));
    if (!project) return std::nullopt;
    return std::move(*project);
  } catch (const std::exception&) {
    // A std::exception thrown while the project is built counts as no project, so malformed
    // content ends here and not in the worker's own handler.
    return std::nullopt;
  }
}

// In a folder, project.loro wins over project.json. The checks use the error_code forms, so a path
// that cannot be examined counts as "not a directory" and is judged by its extension instead of
// throwing.
std::optional<core::Project> read_project(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    if (fs::exists(path / "project.loro", ec)) return from_snapshot(path / "project.loro");
    return from_legacy_json(path / "project.json");
  }
  if (path.extension() == ".loro") return from_snapshot(path);
  return from_legacy_json(path);
}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> card_thumbnail_key(const fs::path& media) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(media, ec);
  if (ec) return std::nullopt;
  const fs::file_time_type modified = fs::last_write_time(media, ec);
  if (ec) return std::nullopt;
  // file_clock's epoch differs between platforms; to_sys moves the time to the Unix epoch before
  // it goes into the key.
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(modified).time_since_epoch());
  // A negative count would wrap to a huge unsigned number, so times before the epoch become 0.
  const unsigned __int128 mtime_ns = since_epoch.count() < 0 ? 0 : static_cast<unsigned __int128>(since_epoch.count());
  return tc::compute_content_hash(media, static_cast<std::uint64_t>(size), mtime_ns);
}

bool card_picture_ok(const CardPicture& picture) {
  if (picture.width == 0 || picture.height == 0) return false;
  if (picture.width > kMaxPictureSide || picture.height > kMaxPictureSide) return false;
  // The first factor is widened to size_t, so the product is not worked out in 32 bits.
  return picture.rgba.size() == std::size_t{picture.width} * picture.height * 4;
}

std::optional<CardPicture> find_card_picture(const fs::path& path, const tc::ThumbnailStore& store) {
  const auto project = read_project(path);
  if (!project) return std::nullopt;

  // The first item with both a video stream and a stored hash wins and ends the loop. Failing
  // that, the first item with a video stream is kept.
  const core::MediaItem* chosen = nullptr;
  for (const auto& [id, item] : project->media_pool) {
    if (item.video_streams.empty()) continue;
    if (item.cached_content_hash) {
      chosen = &item;
      break;
    }
    if (!chosen) chosen = &item;
  }
  if (!chosen) return std::nullopt;

  std::optional<tc::ContentHash> key;
  // 64 hex digits spell a 32-byte hash. A stored hash of another length falls through to the
  // metadata key, while 64 characters that do not decode end the search.
  if (chosen->cached_content_hash && chosen->cached_content_hash->size() == 64) {
    key = tc::hex_to_hash(*chosen->cached_content_hash);
    if (!key) return std::nullopt;
  } else {
    key = card_thumbnail_key(chosen->path);
    if (!key) return std::nullopt;
  }

  // Sizes are tried in this order, and a failed or empty lookup moves on to the next one. The
  // first frame found decides: if its dimensions and bytes disagree, there is no picture.
  for (const auto size : {tc::ThumbnailSize::Panel, tc::ThumbnailSize::Preview, tc::ThumbnailSize::Timeline}) {
    auto found = store.get_thumbnail(*key, 0, size);
    if (!found || !*found) continue;
    CardPicture picture{(*found)->width, (*found)->height, std::move((*found)->pixels)};
    if (!card_picture_ok(picture)) return std::nullopt;
    return picture;
  }
  return std::nullopt;
}

// Runs on a worker thread. It sends a message even when nothing was found or a std::exception was
// caught, because receive_thumbnails clears the pending mark only on a message; without one the
// path would be skipped by later requests.
void welcome_thumbnail_thread(std::string path, base::Sender<WelcomeThumbnail> tx,
                              std::shared_ptr<RepaintScheduler> repaint) {
  std::optional<CardPicture> picture;
  try {
    if (const tc::ThumbnailStore* store = tc::shared_thumbnail_store()) picture = find_card_picture(path, *store);
  } catch (const std::exception& e) {
    log()->warn("[welcome] thumbnail for {} failed: {}", path, e.what());
  }
  (void)tx.send(WelcomeThumbnail{std::move(path), std::move(picture)});
  // Asked for after the send, so the frame it brings about can find the message waiting.
  if (repaint) repaint->request_repaint();
}

void WelcomeScreen::request_thumbnails(WelcomeContext& ctx) {
  thumbnails_requested = true;
  for (const auto& entry : ctx.recent.projects) {
    if (!entry.exists) continue;
    const std::string path = entry.path.string();
    // A path that already has a texture, a running worker or a recorded failure is left alone, so
    // repeated calls start no second worker for it.
    if (card_textures.contains(path) || pending_thumbnails.contains(path) || no_thumbnail.contains(path)) continue;
    if (!thumb_tx_) return;
    // Marked before the spawn; if the spawn throws, the handler swaps the mark for a failure
    // entry.
    pending_thumbnails.insert(path);
    try {
      thumb_workers_.spawn("welcome-thumb-" + path, [path, tx = *thumb_tx_, repaint = ctx.repaint]() mutable {
        welcome_thumbnail_thread(std::move(path), std::move(tx), std::move(repaint));
      });
    } catch (const std::exception& e) {
      log()->error("[welcome] failed to spawn thumbnail worker for {}: {}", path, e.what());
      pending_thumbnails.erase(path);
      no_thumbnail.insert(path);
    }
  }
}

void WelcomeScreen::receive_thumbnails(WelcomeContext& ctx) {
  if (!thumb_rx_) return;
  // Takes what is waiting without blocking and stops at the first result that is not a message.
  for (;;) {
    auto got = thumb_rx_->try_recv();
    auto* message = std::get_if<WelcomeThumbnail>(&got);
    if (!message) break;
    pending_thumbnails.erase(message->path);
    std::string name = project_card_texture(message->path);
    bool uploaded = false;
    if (message->picture && card_picture_ok(*message->picture) && ctx.textures) {
      RgbaImage image{static_cast<int>(message->picture->width), static_cast<int>(message->picture->height),
                      std::move(message->picture->rgba)};
      uploaded = ctx.textures->upload(name, image) != nullptr;
    }
    // No picture, a bad picture, no texture cache and a failed upload all end up here, and the
    // path is not tried again until forget_missing_thumbnails.
    if (!uploaded) {
      no_thumbnail.insert(message->path);
      continue;
    }
    card_textures[message->path] = std::move(name);
  }
}

void WelcomeScreen::forget_missing_thumbnails() {
  // Only failures are forgotten. Loaded textures and pending workers stay listed, so the next
  // request retries just the cards without a picture.
  thumbnails_requested = false;
  no_thumbnail.clear();
}

void WelcomeScreen::drop_thumbnail(const std::string& path, TextureCache* textures) {
  auto it = card_textures.find(path);
  if (it == card_textures.end()) return;
  // Released before the erase, because the texture's name lives in the map entry.
  if (textures) textures->release(it->second);
  card_textures.erase(it);
}

}  // namespace ve::app
