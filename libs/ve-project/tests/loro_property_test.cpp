// Random projects through the three ways into a document: the full writer,
// the update of an empty document and the update of a document that holds an
// older random project. Each document reads back as the project.

#include <gtest/gtest.h>

#include "json_random.hpp"
#include "loro_fixture.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project {
namespace {

using namespace testing_support;

core::Project read_back(crdt::Document& doc) {
  auto p = loro_serde::project_from_doc(doc);
  EXPECT_TRUE(p) << p.error().message;
  return p ? *p : core::Project{};
}

TEST(LoroProperty, WriterAndUpdatesGiveDocumentsThatReadBackAsTheProject) {
  core::testing::RandomProjects random(20251215);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const core::Project older = random.project(round % 5);
    const core::Project project = random.project(round % 5);
    const core::Project stored = as_stored(project);

    auto written = loro_serde::project_to_doc(project);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(read_back(*written), stored) << "full writer";

    crdt::Document fresh;
    ASSERT_TRUE(loro_serde::apply_project_to_doc(fresh, project));
    fresh.commit();
    EXPECT_EQ(read_back(fresh), stored) << "update of an empty document";
    EXPECT_EQ(fresh.deep_value(), written->deep_value()) << "the same keys and values as the full writer";

    // From the older project, once without and once with the state the
    // document was brought to.
    auto updated = loro_serde::project_to_doc(older);
    ASSERT_TRUE(updated) << updated.error().message;
    ASSERT_TRUE(loro_serde::apply_project_to_doc(*updated, project));
    updated->commit();
    EXPECT_EQ(read_back(*updated), stored) << "update of the older project";

    crdt::Document hinted;
    ASSERT_TRUE(loro_serde::apply_project_to_doc(hinted, older));
    hinted.commit();
    ASSERT_TRUE(loro_serde::apply_project_to_doc(hinted, project, &older));
    hinted.commit();
    EXPECT_EQ(read_back(hinted), stored) << "update told the older project";

    // Brought up to date, a document takes no further operation.
    ASSERT_TRUE(loro_serde::apply_project_to_doc(*updated, project));
    EXPECT_FALSE(updated->has_pending_changes());
  }
}

}  // namespace
}  // namespace ve::project
