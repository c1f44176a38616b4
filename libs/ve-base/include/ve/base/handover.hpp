#pragma once

// Hand-overs between threads that another library orders for us.
//
// GStreamer runs our callbacks, probes and element functions on threads of
// its own and keeps them apart from the thread that built, seeks or stops the
// pipeline with its pad, stream and object locks, its bus and GLib's thread
// pools. Those are correct, but GLib builds its locks on futexes, where the
// thread sanitizer (its interceptors see pthread's locks only) cannot follow
// them, so under it every such hand-over of our own data looks unsynchronised.
// These calls state the ordering the library gives at the point we rely on it,
// keyed by the data handed over; outside a sanitizer build they are nothing.
// They add no ordering of their own: a hand-over the library does not order
// stays a fault, whatever the sanitizer then says.

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace ve::base {

// This thread's writes to `key`'s data so far are seen by whichever thread the
// library next runs on it.
inline void hand_over(const void* key) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(key));
#else
  (void)key;
#endif
}

// This thread sees every write made to `key`'s data before the last
// hand_over of it.
inline void take_over(const void* key) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(key));
#else
  (void)key;
#endif
}

// A callback's or element function's whole run on data the library hands
// between threads: it takes the data over on entry and hands it over on exit.
class HandedOver {
 public:
  explicit HandedOver(const void* key) : key_(key) { take_over(key_); }
  ~HandedOver() { hand_over(key_); }
  HandedOver(const HandedOver&) = delete;
  HandedOver& operator=(const HandedOver&) = delete;

 private:
  const void* key_;
};

// A callback's data, made for the library to hand to its threads, and the
// matching free for the library to call once it is done with it.
template <class T, class... Args>
T* new_handed(Args&&... args) {
  auto* data = new T(std::forward<Args>(args)...);
  hand_over(data);
  return data;
}
template <class T>
void delete_handed(void* data) {
  take_over(data);
  delete static_cast<T*>(data);
}

}  // namespace ve::base
