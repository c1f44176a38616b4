#pragma once
// Multi-producer, single-consumer channels between threads.
//
//   auto [tx, rx] = ve::base::Channel<Msg>::bounded(8);
//   std::thread([tx = std::move(tx)] { tx.send(Msg{}); }).detach();
//   if (auto m = rx.recv()) ...
//
// Senders are copyable and counted; when the last one is gone the receiver sees
// "disconnected" once the queue is drained. When the receiver is gone every send
// fails and hands the value back.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace ve::base {

enum class RecvError { Empty, Disconnected, Timeout };

template <typename T>
class Sender;
template <typename T>
class Receiver;

template <typename T>
class Channel {
 public:
  static std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity);
  static std::pair<Sender<T>, Receiver<T>> unbounded();

 private:
  friend class Sender<T>;
  friend class Receiver<T>;
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> queue_;
  std::size_t capacity_;  // 0 = unbounded
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
  std::shared_ptr<const std::function<void()>> notify_;

  // Tells a receiver that waits on more than this channel; outside the lock.
  static void tell(std::shared_ptr<const std::function<void()>> fn) {
    if (fn) (*fn)();
  }
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : ch_(other.ch_) { attach(); }
  Sender(Sender&& other) noexcept : ch_(std::move(other.ch_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      detach();
      ch_ = other.ch_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      ch_ = std::move(other.ch_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // Blocks while a bounded channel is full. Fails (returning the value) once
  // the receiver is gone.
  std::optional<T> send(T value) const {
    if (!ch_) return std::optional<T>(std::move(value));
    std::unique_lock lock(ch_->mutex_);
    ch_->not_full_.wait(
        lock, [&] { return !ch_->receiver_alive_ || ch_->capacity_ == 0 || ch_->queue_.size() < ch_->capacity_; });
    if (!ch_->receiver_alive_) return std::optional<T>(std::move(value));
    ch_->queue_.push_back(std::move(value));
    auto notify = ch_->notify_;
    lock.unlock();
    ch_->not_empty_.notify_one();
    Channel<T>::tell(std::move(notify));
    return std::nullopt;
  }

  // Never blocks: fails when the channel is full or the receiver is gone.
  std::optional<T> try_send(T value) const {
    if (!ch_) return std::optional<T>(std::move(value));
    std::unique_lock lock(ch_->mutex_);
    if (!ch_->receiver_alive_ || (ch_->capacity_ != 0 && ch_->queue_.size() >= ch_->capacity_))
      return std::optional<T>(std::move(value));
    ch_->queue_.push_back(std::move(value));
    auto notify = ch_->notify_;
    lock.unlock();
    ch_->not_empty_.notify_one();
    Channel<T>::tell(std::move(notify));
    return std::nullopt;
  }

  bool is_connected() const {
    if (!ch_) return false;
    std::lock_guard lock(ch_->mutex_);
    return ch_->receiver_alive_;
  }
  explicit operator bool() const { return ch_ != nullptr; }

 private:
  friend class Channel<T>;
  explicit Sender(std::shared_ptr<Channel<T>> ch) : ch_(std::move(ch)) { attach(); }
  void attach() {
    if (!ch_) return;
    std::lock_guard lock(ch_->mutex_);
    ++ch_->senders_;
  }
  void detach() {
    if (!ch_) return;
    bool last;
    std::shared_ptr<const std::function<void()>> notify;
    {
      std::lock_guard lock(ch_->mutex_);
      last = --ch_->senders_ == 0;
      if (last) notify = ch_->notify_;
    }
    if (last) {
      ch_->not_empty_.notify_all();
      Channel<T>::tell(std::move(notify));
    }
    ch_.reset();
  }
  std::shared_ptr<Channel<T>> ch_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : ch_(std::move(other.ch_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      ch_ = std::move(other.ch_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // A value, Empty, or Disconnected when the queue is drained and every sender is gone.
  std::variant<T, RecvError> try_recv() const {
    if (!ch_) return RecvError::Disconnected;
    std::lock_guard lock(ch_->mutex_);
    return pop_locked();
  }

  // Blocks until a value arrives; nullopt once every sender is gone.
  std::optional<T> recv() const {
    if (!ch_) return std::nullopt;
    std::unique_lock lock(ch_->mutex_);
    ch_->not_empty_.wait(lock, [&] { return !ch_->queue_.empty() || ch_->senders_ == 0; });
    auto r = pop_locked();
    lock.unlock();
    if (auto* v = std::get_if<T>(&r)) return std::optional<T>(std::move(*v));
    return std::nullopt;
  }

  std::variant<T, RecvError> recv_timeout(std::chrono::milliseconds timeout) const {
    if (!ch_) return RecvError::Disconnected;
    std::unique_lock lock(ch_->mutex_);
    bool ready = ch_->not_empty_.wait_for(lock, timeout, [&] { return !ch_->queue_.empty() || ch_->senders_ == 0; });
    if (!ready) return RecvError::Timeout;
    return pop_locked();
  }

  // For a receiver that waits on more than this channel: called after every
  // value sent and once the last sender has gone, on the sender's thread,
  // outside the channel's lock. A call already under way may still run after
  // the hook is replaced.
  void set_notify(std::function<void()> fn) const {
    if (!ch_) return;
    std::lock_guard lock(ch_->mutex_);
    ch_->notify_ = fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr;
  }

  // Drops the receiving end: blocked and later senders fail.
  void close() {
    if (!ch_) return;
    {
      std::lock_guard lock(ch_->mutex_);
      ch_->receiver_alive_ = false;
      ch_->queue_.clear();
    }
    ch_->not_full_.notify_all();
    ch_.reset();
  }
  explicit operator bool() const { return ch_ != nullptr; }

 private:
  friend class Channel<T>;
  explicit Receiver(std::shared_ptr<Channel<T>> ch) : ch_(std::move(ch)) {}
  std::variant<T, RecvError> pop_locked() const {
    if (ch_->queue_.empty()) return ch_->senders_ == 0 ? RecvError::Disconnected : RecvError::Empty;
    std::variant<T, RecvError> v(std::in_place_index<0>, std::move(ch_->queue_.front()));
    ch_->queue_.pop_front();
    ch_->not_full_.notify_one();
    return v;
  }
  std::shared_ptr<Channel<T>> ch_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> Channel<T>::bounded(std::size_t capacity) {
  std::shared_ptr<Channel<T>> ch(new Channel<T>(capacity == 0 ? 1 : capacity));
  return {Sender<T>(ch), Receiver<T>(ch)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> Channel<T>::unbounded() {
  std::shared_ptr<Channel<T>> ch(new Channel<T>(0));
  return {Sender<T>(ch), Receiver<T>(ch)};
}

}  // namespace ve::base
