// Random projects written, read back by all three readers and written again.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "json_random.hpp"
#include "ve/core/json.hpp"

namespace ve::core {
namespace {

// The list bound runs 0, 1, 2, 3, 4 and starts over, so every fifth project has an empty pool and
// no sequences.
TEST(JsonPropertyTest, RandomProjectsReadBackEqualByEveryReaderAndWriteTheSameBytes) {
  testing::RandomProjects random(20240601);
  for (int round = 0; round < 300; ++round) {
    const Project p = random.project(round % 5);
    const auto text = p.to_json();
    ASSERT_TRUE(text) << text.error();
    ASSERT_EQ(p.to_json().value(), *text) << "written twice";

    const auto from_text = Project::from_json_str(*text);
    const auto from_bytes =
        Project::from_json_slice(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    // nlohmann sorts object keys and holds numbers as 64-bit integers or doubles, so this reader
    // gets its keys in another order than the text has them.
    const auto from_value = Project::from_json_value(nlohmann::json::parse(*text));
    int reader = 0;
    for (const auto* r : {&from_text, &from_bytes, &from_value}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", reader " << reader++ << ": " << *text);
      ASSERT_TRUE(*r) << r->error();
      ASSERT_EQ(**r, p);
      // The text is compared as well because -0.0 == 0.0 holds: a lost sign could pass the line
      // above and show here.
      ASSERT_EQ(r->value().to_json().value(), *text);
    }
  }
}

TEST(JsonPropertyTest, RandomSequencesThroughTheUndoSnapshotForm) {
  testing::RandomProjects random(7);
  for (int round = 0; round < 200; ++round) {
    // Bounds 0 to 5. The snapshot goes through serialize and from_json instead of the project's
    // entry points.
    const Sequence s = random.sequence(round % 6);
    std::string snapshot;
    s.serialize(snapshot);
    const auto back = Sequence::from_json(snapshot);
    ASSERT_TRUE(back) << back.error() << "\n" << snapshot;
    ASSERT_EQ(*back, s);
    std::string again;
    back->serialize(again);
    ASSERT_EQ(again, snapshot);
  }
}

}  // namespace
}  // namespace ve::core
