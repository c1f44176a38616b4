/*
 * Compares the BLAKE3 functions with the external b3sum tool, for empty input and one mebibyte of
 * repeatable pseudo-random bytes. The same data goes through the one-shot function and the
 * incremental hasher, and both must give the tool's digest. A second test hashes on two threads at
 * once and compares the results.
 */
#include "ve/base/blake3.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace ve::base;
namespace fs = std::filesystem;

namespace {
// Returns the digest without its trailing newline, or an empty string if the pipe cannot be
// opened. If the tool is absent, nothing reaches the pipe's output, and the caller's check for 64
// characters stops the test.
std::string b3sum_of(const fs::path& file) {
  std::string cmd = "b3sum --no-names '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[128] = {};
  std::string out;
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}
}  // namespace

TEST(Blake3, MatchesB3sumForEmptyAndOneMebibyte) {
  auto dir = fs::temp_directory_path() / ("ve-b3-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Bytes mib(1 << 20);
  // The standard fixes the output of mt19937, so a constant seed gives the same bytes on each run.
  std::mt19937 rng(42);
  for (auto& b : mib) b = static_cast<std::uint8_t>(rng());
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {{"empty", {}}, {"mib", mib}};
  for (const auto& c : cases) {
    auto file = dir / c.name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(c.data.data()), c.data.size());
    const std::string expected = b3sum_of(file);
    ASSERT_EQ(expected.size(), 64u) << "b3sum must be installed";
    EXPECT_EQ(blake3_hex(c.data), expected) << c.name;

    // Incremental hashing over uneven pieces gives the same digest.
    Blake3Hasher h;
    // Piece sizes run 1, 4, 13, 40, 121 and so on, so the cuts fall at uneven positions inside the
    // hasher's blocks. Empty data skips the loop, which tests finalizing with no update at all.
    std::size_t pos = 0, step = 1;
    while (pos < c.data.size()) {
      std::size_t n = std::min(step, c.data.size() - pos);
      h.update(ByteView(c.data).subspan(pos, n));
      pos += n;
      step = step * 3 + 1;
    }
    EXPECT_EQ(digest_hex(h.finalize()), expected) << c.name;
  }
  EXPECT_EQ(blake3_hex({}), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  fs::remove_all(dir);
}

// Each test runs in a process of its own, so these are the process's first
// hashes: on two threads at once they must neither race (the sanitizer build
// reports it) nor differ.
TEST(Blake3, TheFirstHashesOnTwoThreadsAgree) {
  Bytes data(4096);
  // The cast keeps the low eight bits, so the pattern repeats every 256 bytes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  // Each thread writes only its own string, and both are read after the joins, so the test adds no
  // race of its own.
  std::string one, two;
  std::thread a([&] { one = blake3_hex(data); });
  std::thread b([&] { two = digest_hex(Blake3Hasher().update(data).finalize()); });
  a.join();
  b.join();
  EXPECT_EQ(one, two);
  EXPECT_EQ(one, blake3_hex(data));
}
