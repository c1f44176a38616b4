/*
 * Pins the byte form of VcsMessage in both directions and the errors its decoder reports. Small
 * helpers assemble the expected bytes by hand, and tables of cases feed them to the tests. A
 * message is a varint variant index followed by its fields in order; texts, byte strings and lists
 * start with a varint length or count.
 */
#include "ve/collab/vcs_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ve::collab {
namespace {

// Takes ints so that hex values and character literals mix in one list without narrowing errors;
// the cast keeps the low eight bits.
Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}
Bytes cat(Bytes a, const Bytes& tail) {
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}
// Adds no length prefix, so callers put it in front: b({3, 4}) is variant 3 and the length of
// "pr-1".
Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct WireCase {
  const char* what;
  VcsMessage message;
  Bytes wire;
};

TEST(VcsMessageWire, EncodesEachVariantToItsBytesAndBack) {
  // 200 does not fit in seven bits, so its length takes two bytes, low group first: 72 with the
  // continuation bit is C8, then 01 for 128.
  const std::string two_hundred(200, 'x');
  const WireCase cases[] = {
      {"pull request update",
       {PullRequestUpdate{"pr-1", "merged"}},
       cat(cat(b({3, 4}), str("pr-1")), cat(b({6}), str("merged")))},
      {"200-byte length is C8 01", {ProjectState{Bytes(200, 0xAB)}}, cat(b({4, 0xC8, 0x01}), Bytes(200, 0xAB))},
      {"empty branch list", {BranchList{}}, b({0, 0})},
      {"branch list", {BranchList{{{"main", b({1, 2})}}}}, cat(cat(b({0, 1, 4}), str("main")), b({2, 1, 2}))},
      {"push branch", {PushBranch{"b", "p", {b({9})}, {}, b({})}}, b({1, 1, 'b', 1, 'p', 1, 1, 9, 0, 0})},
      {"create pull request",
       {CreatePullRequest{"feat", "main", "T", "ann"}},
       cat(cat(b({2, 4}), str("feat")), cat(cat(b({4}), str("main")), b({1, 'T', 3, 'a', 'n', 'n'})))},
      {"submit peer edit, binary snapshot",
       {SubmitPeerEdit{"ann", "fix", b({0xFF, 0x00, 0xC3})}},
       b({5, 3, 'a', 'n', 'n', 3, 'f', 'i', 'x', 3, 0xFF, 0x00, 0xC3})},
      {"200-byte title",
       {CreatePullRequest{"", "", two_hundred, ""}},
       cat(cat(b({2, 0, 0, 0xC8, 0x01}), str(two_hundred)), b({0}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.message.encode(), c.wire);
    // Decodes the handwritten bytes, not encode()'s output, so a mistake shared by both directions
    // still shows.
    auto back = VcsMessage::decode(c.wire);
    // Must precede the dereference below; a failure here ends the whole test, leaving later cases
    // unrun.
    ASSERT_TRUE(back.has_value()) << compact::message(back.error());
    EXPECT_EQ(*back, c.message);
  }
}

TEST(VcsMessageWire, TrailingBytesAreIgnored) {
  auto wire = cat(VcsMessage{PullRequestUpdate{"a", "closed"}}.encode(), b({0xDE, 0xAD}));
  auto back = VcsMessage::decode(wire);
  ASSERT_TRUE(back.has_value());
  // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(*back, (VcsMessage{PullRequestUpdate{"a", "closed"}}));
  EXPECT_STREQ(back->name(), "PullRequestUpdate");
}

struct BadCase {
  const char* what;
  Bytes wire;
  compact::DecodeError error;
};

TEST(VcsMessageWire, RefusesMalformedMessages) {
  // The varint limits follow from seven bits per byte: a 32-bit index has four bits left for its
  // fifth byte, a 64-bit length one bit for its tenth. Index 6 is the first past the variants
  // encoded above.
  const BadCase cases[] = {
      {"empty payload", {}, compact::DecodeError::UnexpectedEnd},
      {"variant index 6", b({6}), compact::DecodeError::BadVariant},
      {"variant index 127", b({0x7F}), compact::DecodeError::BadVariant},
      {"index fifth byte above 15", b({0x80, 0x80, 0x80, 0x80, 0x10}), compact::DecodeError::BadVarint},
      {"index longer than five bytes", b({0x83, 0x80, 0x80, 0x80, 0x80, 0x00}), compact::DecodeError::BadVarint},
      {"length tenth byte above 1", b({4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}),
       compact::DecodeError::BadVarint},
      {"length past the data", b({4, 5, 1, 2}), compact::DecodeError::UnexpectedEnd},
      {"truncated after a field", b({3, 1, 'a'}), compact::DecodeError::UnexpectedEnd},
      {"invalid UTF-8 in a text", b({3, 2, 0xC3, 0x28, 0}), compact::DecodeError::BadUtf8},
      {"lone continuation byte", b({2, 1, 0x80, 0, 0, 0}), compact::DecodeError::BadUtf8},
      // A count of 2^60 list elements with no data behind it: refused, not reserved.
      {"huge list count", b({1, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10}),
       compact::DecodeError::UnexpectedEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = VcsMessage::decode(c.wire);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error) << compact::message(r.error());
  }
}

}  // namespace
}  // namespace ve::collab
