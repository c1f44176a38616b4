#pragma once
// The per-user folders of the settings files and of the cache.

#include <atomic>
#include <filesystem>
#include <optional>

namespace ve::project {

// Where "settings.json" and "recent_projects.json" live: the user's
// configuration folder followed by "quillaro", or "./quillaro" (relative to the
// working folder) when there is no home folder. Not created here.
std::filesystem::path config_dir();

// The root of the thumbnail and waveform cache: the custom cache folder exactly
// as it was set, else the user's cache folder followed by "quillaro", else the
// relative ".cache/quillaro". Not created here.
std::filesystem::path cache_dir();

// Fixes the custom cache folder for the rest of the process. Only the first
// call has an effect; later calls (and a racing second call) change nothing.
void set_custom_cache_dir(std::filesystem::path path);

// The custom cache folder, when one was set.
std::optional<std::filesystem::path> custom_cache_dir();

// A value that can be stored once and is then read without a lock. Filling it
// publishes the value to every thread that later sees it set.
template <typename T>
class SetOnce {
 public:
  SetOnce() = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;
  // A process-wide cell is never destroyed (see cache_dir), so readers on
  // detached threads may keep the pointer.
  ~SetOnce() { delete cell_.load(std::memory_order_acquire); }

  // True when this call stored the value.
  bool set(T value) {
    if (cell_.load(std::memory_order_acquire) != nullptr) return false;
    auto* fresh = new T(std::move(value));
    const T* expected = nullptr;
    if (cell_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
      return true;
    delete fresh;
    return false;
  }

  const T* get() const noexcept { return cell_.load(std::memory_order_acquire); }

 private:
  std::atomic<const T*> cell_{nullptr};
};

}  // namespace ve::project
