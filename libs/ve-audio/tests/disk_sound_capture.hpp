#pragma once
// What SDL's disk audio driver writes, kept across the sound device's closes
// and reopens. The driver truncates its file at every open, so it is pointed
// at a pipe (`pipe()`, for SDL_DISKAUDIOFILE) that this reads into `file()`:
// every opened device's sound follows the one before. A device may begin
// with a buffer of silence the mixer never made (SDL writes it when its
// thread runs before the device is unpaused), so a reader that needs the
// mixer's frame numbers takes them from the end of the last device's sound.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ve::audio::testing {

class DiskSoundCapture {
 public:
  explicit DiskSoundCapture(std::filesystem::path file) : file_(std::move(file)), pipe_(file_.string() + ".pipe") {
    std::error_code ec;
    std::filesystem::remove(pipe_, ec);
    std::ofstream(file_, std::ios::binary | std::ios::trunc);
    if (mkfifo(pipe_.c_str(), 0600) != 0) return;
    // Read and write: a writer opening it never waits for a reader, and the
    // writers' closes are no end of the stream.
    fd_ = ::open(pipe_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    out_ = std::fopen(file_.c_str(), "ab");
    reader_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) drain();
      }
    });
  }
  DiskSoundCapture(const DiskSoundCapture&) = delete;
  DiskSoundCapture& operator=(const DiskSoundCapture&) = delete;
  ~DiskSoundCapture() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) {
      drain();
      ::close(fd_);
    }
    if (out_) std::fclose(out_);
    std::error_code ec;
    std::filesystem::remove(pipe_, ec);
  }

  bool ok() const { return fd_ >= 0 && out_ != nullptr; }
  // Where the driver writes.
  const std::filesystem::path& pipe() const { return pipe_; }
  // Everything written to the pipe so far.
  std::string bytes() {
    drain();
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::uintmax_t size() {
    drain();
    std::error_code ec;
    const auto n = std::filesystem::file_size(file_, ec);
    return ec ? 0 : n;
  }
  // The samples (32-bit floats) written so far, from byte `from` on.
  std::vector<float> samples(std::uintmax_t from = 0) {
    const std::string raw = bytes();
    std::vector<float> out;
    if (from >= raw.size()) return out;
    out.resize((raw.size() - from) / sizeof(float));
    std::memcpy(out.data(), raw.data() + from, out.size() * sizeof(float));
    return out;
  }

 private:
  void drain() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || !out_) return;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        std::fwrite(buf, 1, static_cast<std::size_t>(n), out_);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // empty for now (EAGAIN)
    }
    std::fflush(out_);
  }

  std::filesystem::path file_;
  std::filesystem::path pipe_;
  int fd_ = -1;
  std::FILE* out_ = nullptr;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace ve::audio::testing
