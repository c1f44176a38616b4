// Where the assistant's export tools may write, and what they may read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "export_internal.hpp"
#include "export_support.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {
namespace {

using ::testing::HasSubstr;
namespace t = ve::tools::test;
namespace fs = std::filesystem;

// Exercises the output check and the input checks against real folders, since symlinks, ".." and
// file types can only be judged on disk. The first test sends a table of paths through
// check_tool_output_path and compares the refusal text, then drops the project folder and tries
// again. The second calls check_tool_input_paths directly, then secure_tool_inputs, which rewrites
// the file names in an ffmpeg argument list in place.
TEST(ExportToolOutputPath, RefusesOptionsUrlsAndProjectFiles) {
  t::TempDir dir;
  const fs::path project_dir = dir / "My Project";
  fs::create_directories(project_dir / ".quillaro" / "objects");
  std::ofstream(project_dir / "project.loro") << "state";
  // Both links have harmless names, so refusing them shows that the check follows a path to where
  // it leads: innocent.mp4 to project.loro, and history/HEAD into .quillaro.
  fs::create_symlink(project_dir / "project.loro", dir / "innocent.mp4");
  fs::create_symlink(project_dir / ".quillaro", dir / "history");
  core::Project p = t::make_project();
  p.path = project_dir;

  struct Case {
    std::string path;
    const char* why;  // empty: allowed
  };
  // The NUL case passes its length, 12, because a string built from the bare literal would stop at
  // the zero byte. project.loro.mp4 is allowed, so a protected name has to match whole, and
  // committed.loro is refused although no such file was created.
  const Case cases[] = {
      {(dir / "out.mp4").string(), ""},
      {(project_dir / "renders" / "out.mp4").string(), ""},
      {(project_dir / "project.loro.mp4").string(), ""},
      {"", "output path is empty"},
      {"out.mp4", "must be absolute"},
      {"-f", "starts with \"-\""},
      {"-/x.mp4", "starts with \"-\""},
      {"http://example.com/x.mp4", "not URLs"},
      {"file:/tmp/x.mp4", "not URLs"},
      {"concat:/a|/b", "not URLs"},
      {std::string("/tmp/a\0b.mp4", 12), "NUL"},
      {(project_dir / ".quillaro").string(), "\".quillaro\" folder"},
      {(project_dir / ".quillaro" / "objects" / "ab").string(), "\".quillaro\" folder"},
      {(project_dir / "renders" / ".." / ".quillaro" / "HEAD").string(), "\".quillaro\" folder"},
      {(dir / "history" / "HEAD").string(), "\".quillaro\" folder"},
      {(project_dir / "project.loro").string(), "overwrite the project's \"project.loro\""},
      {(project_dir / "committed.loro").string(), "overwrite the project's \"committed.loro\""},
      {(dir / "innocent.mp4").string(), "overwrite the project's \"project.loro\""},
  };
  for (const auto& c : cases) {
    const auto r = check_tool_output_path(p, c.path);
    if (std::string_view(c.why).empty())
      EXPECT_TRUE(r) << c.path << ": " << r.error();
    else
      EXPECT_THAT(r.error(), HasSubstr(c.why)) << c.path;
  }

  // Without a project folder only the path's own form is checked.
  p.path.reset();
  EXPECT_TRUE(check_tool_output_path(p, (project_dir / "project.loro").string()));
}

TEST(ExportToolInputPaths, OnlyExistingRegularFilesAsAbsolutePaths) {
  t::TempDir dir;
  std::ofstream(dir / "a.mp4") << "x";
  fs::create_directories(dir / "folder");
  EXPECT_TRUE(check_tool_input_paths(std::vector<std::string>{(dir / "a.mp4").string()}));
  EXPECT_THAT(check_tool_input_paths(std::vector<std::string>{(dir / "folder").string()}).error(),
              HasSubstr("not a regular file"));
  EXPECT_THAT(check_tool_input_paths(std::vector<std::string>{"http://example.com/a.mp4"}).error(),
              HasSubstr("not a regular file"));

  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  // /out.png is where the result goes, not an input, so it need not exist for the call to succeed.
  std::vector<std::string> args{"-y", "-i", "a.mp4", "-c:v", "png", "/out.png"};
  ASSERT_TRUE(detail::secure_tool_inputs(args));
  // Index 2 is the value after -i. The expected side is made canonical because the temporary
  // folder may itself be reached through a symlink.
  EXPECT_EQ(args[2], (fs::canonical(dir.path()) / "a.mp4").string());
  std::vector<std::string> missing{"-i", "b.mp4"};
  EXPECT_FALSE(detail::secure_tool_inputs(missing));
  fs::current_path(cwd);
}

}  // namespace
}  // namespace ve::tools::export_ops
