/*
 * Pins the exact wording of project errors in their display and debug forms. One table builds an
 * error of each kind through its factory and compares kind, to_string, fmt output and
 * debug_string. The other tests cover what a table of plain messages can't show: escaping, the
 * position of a JSON failure, and an I/O error that brings its own text. The tests share no state
 * and may run in any order.
 */
#include "ve/project/error.hpp"

#include <gtest/gtest.h>

namespace {
using ve::project::IoError;
using ve::project::ProjectError;
using Kind = ProjectError::Kind;

TEST(ProjectErrorText, EveryKindRendersItsFixedMessage) {
  struct Case {
    ProjectError error;
    Kind kind;
    const char* display;
    const char* debug;
  };
  // The read error row takes its number and words from the platform's error code:
  // no_such_file_or_directory is 2 on Linux, with the C library's English text. The first row also
  // shows that a non-ASCII letter such as é stays as it is in the debug form.
  const Case cases[] = {
      {ProjectError::not_found("/home/ann/Film Ideas/é.quillaro"), Kind::NotFound,
       "Project not found: /home/ann/Film Ideas/é.quillaro", "NotFound(\"/home/ann/Film Ideas/é.quillaro\")"},
      {ProjectError::read_error(std::make_error_code(std::errc::no_such_file_or_directory)), Kind::ReadError,
       "Failed to read project: No such file or directory",
       "ReadError(Io { code: 2, message: \"No such file or directory\" })"},
      {ProjectError::serialization("bad"), Kind::SerializationError, "Serialization error: bad",
       "SerializationError(\"bad\")"},
      {ProjectError::invalid_format("Invalid hex"), Kind::InvalidFormat, "Invalid project format: Invalid hex",
       "InvalidFormat(\"Invalid hex\")"},
      {ProjectError::version_control("Cannot delete the current branch"), Kind::VersionControlError,
       "Version control error: Cannot delete the current branch",
       "VersionControlError(\"Cannot delete the current branch\")"},
      {ProjectError::branch_not_found("feature"), Kind::BranchNotFound, "Branch not found: feature",
       "BranchNotFound(\"feature\")"},
      {ProjectError::commit_not_found("No commits on branch 'main'"), Kind::CommitNotFound,
       "Commit not found: No commits on branch 'main'", "CommitNotFound(\"No commits on branch 'main'\")"},
      {ProjectError::merge_conflict("x"), Kind::MergeConflict, "Merge conflict: x", "MergeConflict(\"x\")"},
      {ProjectError::json("missing field `name` at line 1 column 2"), Kind::JsonError,
       "JSON error: missing field `name` at line 1 column 2", "JsonError(\"missing field `name` at line 1 column 2\")"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its display text, since the checks below are shared by all rows.
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
  // Pins the numbering at both ends: nine kinds run from 0 to 8, so one inserted ahead of
  // JsonError would move it unless the values are written out.
  EXPECT_EQ(static_cast<int>(Kind::NotFound), 0);
  EXPECT_EQ(static_cast<int>(Kind::JsonError), 8);
}

TEST(ProjectErrorText, DebugFormKeepsQuotesAndControlCharactersVisible) {
  EXPECT_EQ(ProjectError::branch_not_found("a\"b\\c\nd\x01").debug_string(),
            "BranchNotFound(\"a\\\"b\\\\c\\nd\\u{1}\")");
}

TEST(ProjectErrorText, JsonFailureKeepsItsPlace) {
  auto placed = ve::json::Error::missing_field("name");
  placed.set_position(3, 14);
  EXPECT_EQ(ProjectError::json(placed).to_string(), "JSON error: missing field `name` at line 3 column 14");
  EXPECT_EQ(ProjectError::json(ve::json::Error::custom("path contains invalid UTF-8 characters")).to_string(),
            "JSON error: path contains invalid UTF-8 characters");
}

// An IoError can pair a code with a text of its own. The text wins over the code's standard
// wording in to_string, and the code stays readable through io().
TEST(ProjectErrorText, ReadErrorKeepsAnOwnMessage) {
  auto e =
      ProjectError::read_error(IoError::custom(std::errc::illegal_byte_sequence, "stream did not contain valid UTF-8"));
  EXPECT_EQ(e.to_string(), "Failed to read project: stream did not contain valid UTF-8");
  EXPECT_EQ(e.io().code, std::make_error_code(std::errc::illegal_byte_sequence));
}

}  // namespace
