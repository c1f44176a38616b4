/*
 * Exercises how a project manifest goes to disk and comes back. Each case works on values in
 * memory or in a fresh temporary folder: a manifest is built with a fixed creation time, written
 * as pretty JSON, and read back through the text reader or the file loader. The cases pin the
 * exact text, the file name derived from the project name, the defaults for absent keys, and the
 * kind and wording of errors. Several expectations are byte for byte, so a change in field order,
 * indentation or message text shows up here.
 */
#include "ve/project/manifest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "test_support.hpp"
#include "ve/json/codec.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ve::project;
using namespace ve::project::testing_support;
using Kind = ProjectError::Kind;

// The text must be valid RFC 3339, because the parse result is dereferenced at once.
ve::base::UtcTime at(std::string_view text) { return *ve::base::parse_rfc3339(text); }

// The exact bytes of a fresh manifest: two-space indentation, fields in a fixed order, empty lists
// on one line, the whole frame rate written as 24.0, and no newline after the last brace.
const char* const kNewManifest =
    "{\n"
    "  \"quillaro_version\": \"1.0.0\",\n"
    "  \"name\": \"My Film\",\n"
    "  \"description\": \"\",\n"
    "  \"created\": \"2024-05-06T07:08:09.123Z\",\n"
    "  \"modified\": \"2024-05-06T07:08:09.123Z\",\n"
    "  \"resolution\": [\n"
    "    1920,\n"
    "    1080\n"
    "  ],\n"
    "  \"frame_rate\": 24.0,\n"
    "  \"current_branch\": \"main\",\n"
    "  \"media_paths\": [],\n"
    "  \"settings\": {\n"
    "    \"audio_sample_rate\": 0,\n"
    "    \"auto_save\": null,\n"
    "    \"generate_proxies\": false,\n"
    "    \"proxy_resolution\": null\n"
    "  },\n"
    "  \"tags\": [],\n"
    "  \"custom\": null\n"
    "}";

TEST(Manifest, NewManifestFileText) {
  TempDir dir;
  auto m = ProjectManifest::create("My Film", at("2024-05-06T07:08:09.123Z"));
  ASSERT_TRUE(m.save(dir.path()));
  // The full listing is compared, so a temporary file left behind by the save would fail here too.
  EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"My Film.quillaro"});
  EXPECT_EQ(read_text(dir / "My Film.quillaro"), kNewManifest);
  auto back = ProjectManifest::load(dir.path());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(back->settings.audio_sample_rate, 0u);
}

// The fraction is written in groups of three digits, with as many groups as the value needs: none
// for whole seconds, .500 for half a second, .000250 for 250 microseconds and nine digits for 7
// nanoseconds. An offset is folded into UTC, so 09:08:09+02:00 comes out as 07:08:09Z.
TEST(Manifest, TimesKeepOnlyTheFractionDigitsTheyNeed) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2024-05-06T07:08:09Z", "2024-05-06T07:08:09Z"},
      {"2024-05-06T07:08:09.500Z", "2024-05-06T07:08:09.500Z"},
      {"2024-05-06T07:08:09.000250Z", "2024-05-06T07:08:09.000250Z"},
      {"2024-05-06T07:08:09.000000007Z", "2024-05-06T07:08:09.000000007Z"},
      {"2024-05-06T09:08:09+02:00", "2024-05-06T07:08:09Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto m = ProjectManifest::create("x", at(c.in));
    auto text = m.to_json_pretty();
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(std::string("\"created\": \"") + c.out + "\""), std::string::npos) << *text;
    EXPECT_EQ(ProjectManifest::from_json_str(*text)->created, at(c.in));
  }
}

// Characters outside the kept set are dropped, not replaced, and spaces are trimmed from the ends
// of what remains: "Trip 🎬🎥!" first loses the emoji and the mark, then the trailing space, and
// gives "Trip". Letters and digits count in any of the scripts tried here. When nothing remains,
// the name falls back to "project".
TEST(Manifest, SafeFileNameKeepsLettersDigitsSpacesHyphensAndUnderscores) {
  struct Case {
    std::string name;
    std::string file;
  };
  const Case cases[] = {
      {"My_Film - 2024", "My_Film - 2024"},
      {"Trailer: Final", "Trailer Final"},
      {"a/b.c\\d", "abcd"},
      {"  spaced out  ", "spaced out"},
      {"Café Ölmühle", "Café Ölmühle"},
      {"Фильм 2", "Фильм 2"},
      {"映画の予告編", "映画の予告編"},
      {"عدد ٣", "عدد ٣"},        // Arabic-Indic digit
      {"Part Ⅻ ²", "Part Ⅻ ²"},  // letter number, other number
      {"Trip 🎬🎥!", "Trip"},
      {"tab\there", "tabhere"},
      {"...", "project"},
      {"", "project"},
      {"  ", "project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manifest::safe_file_name(c.name), c.file);
  }
  EXPECT_EQ(manifest::file_path("/p", "Trailer: Final"), fs::path("/p/Trailer Final.quillaro"));
}

TEST(Manifest, SaveKeepsTheNameAndLeavesOtherManifestsAlone) {
  TempDir dir;
  write_text(dir / "Other.quillaro", "other");
  // The file name loses the slash, the colon and the outer spaces and becomes "FilmCut 2", while
  // the name stored inside the manifest keeps its exact spelling, as the last check on it shows.
  auto m = ProjectManifest::create("  Film/Cut: 2  ", at("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(m.save(dir.path()));
  EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"FilmCut 2.quillaro", "Other.quillaro"}));
  EXPECT_EQ(read_text(dir / "Other.quillaro"), "other");
  auto back = ProjectManifest::load(dir / "FilmCut 2.quillaro");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "  Film/Cut: 2  ");

  // A name with nothing to keep: beside the history folder, never over it.
  fs::create_directories(dir / ".quillaro");
  auto bare = ProjectManifest::create("?!", at("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(bare.save(dir.path()));
  EXPECT_TRUE(fs::is_regular_file(dir / "project.quillaro"));
  EXPECT_TRUE(fs::is_directory(dir / ".quillaro"));
}

TEST(Manifest, SaveFailureIsAReadError) {
  TempDir dir;
  auto m = ProjectManifest::create("Film", at("2024-01-01T00:00:00Z"));
  auto missing = m.save(dir / "no such folder");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::ReadError);
  fs::create_directories(dir / "Film.quillaro");
  // A folder with a file in it now holds the manifest's name, so the save cannot put its own file
  // there. It must report that and leave no Film.tmp beside the folder.
  write_text(dir / "Film.quillaro" / "inside", "x");
  EXPECT_EQ(m.save(dir.path()).error().kind(), Kind::ReadError);
  EXPECT_FALSE(fs::exists(dir / "Film.tmp"));
}

TEST(Manifest, MissingKeysTakeTheirDefaults) {
  const std::string head = R"({"quillaro_version":"1.0.0","name":"N","created":"2024-01-01T00:00:00Z",)"
                           R"("modified":"2024-01-02T00:00:00+01:00","resolution":[1280,720],"frame_rate":30)";
  auto bare = ProjectManifest::from_json_str(head + "}");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->description, "");
  EXPECT_EQ(bare->current_branch, "main");
  // The sample rate has two defaults. With no "settings" key the whole struct is default-built and
  // the rate is 0; with a "settings" object that lacks the rate, the reader fills in 48000.
  EXPECT_EQ(bare->settings, ProjectSettings{});
  EXPECT_EQ(bare->settings.audio_sample_rate, 0u);
  EXPECT_TRUE(bare->custom.is_null());
  // Midnight on 2 January at +01:00 is 23:00 on 1 January in UTC.
  EXPECT_EQ(bare->modified, at("2024-01-01T23:00:00Z"));
  EXPECT_EQ(bare->frame_rate, 30.0);

  auto empty_settings = ProjectManifest::from_json_str(head + R"(,"settings":{}})");
  ASSERT_TRUE(empty_settings);
  EXPECT_EQ(empty_settings->settings.audio_sample_rate, 48000u);

  auto only_auto_save = ProjectManifest::from_json_str(head + R"(,"settings":{"auto_save":true,"x":[1]}})");
  ASSERT_TRUE(only_auto_save);
  // The unknown key "x" is skipped without an error, and the rate that was left out becomes 48000
  // as for an empty object.
  EXPECT_EQ(only_auto_save->settings, (ProjectSettings{48000, true, false, std::nullopt}));

  auto array_settings = ProjectManifest::from_json_str(head + R"(,"settings":[44100, null, true, [640, 360]]})");
  ASSERT_TRUE(array_settings) << array_settings.error();
  EXPECT_EQ(array_settings->settings, (ProjectSettings{44100, std::nullopt, true, Resolution{640, 360}}));
  auto short_settings = ProjectSettings::from_json_str("[96000]");
  ASSERT_TRUE(short_settings);
  // A settings array is read by position and may stop early: here just the rate is given, and the
  // other three fields take their defaults.
  EXPECT_EQ(*short_settings, (ProjectSettings{96000, std::nullopt, false, std::nullopt}));

  // The array form of the manifest may end anywhere after the frame rate.
  auto array = ProjectManifest::from_json_str(
      R"(["1.0.0", "N", "d", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", [1, 2], 25.0, "cut"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->current_branch, "cut");
  EXPECT_EQ(array->resolution, (Resolution{1, 2}));
  EXPECT_TRUE(array->tags.empty());
}

// Columns count from 1 and point at the last character read when the error is found. The second
// "name" key ends at column 18, so the duplicate is reported there; a missing field is known at
// the closing brace, column 107; an array that is too short is known at its closing bracket. A
// null message means that the failure alone is checked.
TEST(Manifest, ReaderErrors) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"quillaro_version":"1.0.0","name":"N","modified":"2024-01-01T00:00:00Z","resolution":[1,1],)"
       R"("frame_rate":1})",
       "missing field `created` at line 1 column 107"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"(["1.0.0", "N", "", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", [1, 2]])",
       "invalid length 6, expected struct ProjectManifest with 12 elements at line 1 column 74"},
      {R"({"settings": 5})", "invalid type: integer `5`, expected struct ProjectSettings at line 1 column 14"},
      {R"({"settings": {"audio_sample_rate": -1}})", "invalid value: integer `-1`, expected u32 at line 1 column 37"},
      {R"({"settings": {"auto_save": 1}})", "invalid type: integer `1`, expected a boolean at line 1 column 28"},
      {R"({"resolution": [1920]})", "invalid length 1, expected a tuple of size 2 at line 1 column 21"},
      {R"({"created": "yesterday"})", nullptr},
      {R"(["1", "N", "", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", [1, 2], 1] x)",
       "trailing characters at line 1 column 75"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = ProjectManifest::from_json_str(c.text);
    ASSERT_FALSE(m);
    if (c.message) {
      EXPECT_EQ(m.error().to_string(), c.message);
    }
  }
}

TEST(Manifest, AFileOverTheCapIsRefusedBeforeItIsRead) {
  TempDir dir;
  ASSERT_TRUE(ProjectManifest::create("Film", at("2024-01-01T00:00:00Z")).save(dir.path()));
  const fs::path file = dir / "Film.quillaro";
  // At the cap the file is read (and is no manifest); one byte over, it is not read at all.
  fs::resize_file(file, manifest::kMaxBytes);
  auto at_cap = ProjectManifest::load(dir.path());
  ASSERT_FALSE(at_cap);
  EXPECT_EQ(at_cap.error().kind(), Kind::InvalidFormat);
  fs::resize_file(file, manifest::kMaxBytes + 1);
  auto over = ProjectManifest::load(dir.path());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), Kind::ReadError);
  EXPECT_EQ(
      over.error().to_string(),
      fmt::format("Failed to read project: {} is larger than the 16777216 bytes a manifest takes", file.string()));
}

TEST(Manifest, CustomValueIsKeptWithItsKeysInByteOrder) {
  auto m = ProjectManifest::create("x", at("2024-01-01T00:00:00Z"));
  auto parsed = ve::json::parse(R"({"b": 1, "a": {"z": [true, 1.5, -2], "y": null}, "B": "é"})");
  ASSERT_TRUE(parsed);
  m.custom = *parsed;
  auto text = m.to_json_pretty();
  ASSERT_TRUE(text);
  const std::string expected_custom =
      "  \"custom\": {\n"
      "    \"B\": \"é\",\n"
      "    \"a\": {\n"
      "      \"y\": null,\n"
      "      \"z\": [\n"
      "        true,\n"
      "        1.5,\n"
      "        -2\n"
      "      ]\n"
      "    },\n"
      "    \"b\": 1\n"
      "  }\n"
      "}";
  // The custom value is the last field, so the tail of the text is compared. Without this size
  // check the unsigned subtraction below could wrap around. "B" sorts before "a" because upper
  // case letters have lower byte values.
  ASSERT_GE(text->size(), expected_custom.size());
  EXPECT_EQ(text->substr(text->size() - expected_custom.size()), expected_custom);

  // Reading keeps one entry per key, the last one, in key order.
  auto back = ProjectManifest::from_json_str(R"(["1", "n", "", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z",)"
                                             R"( [1, 1], 1, "main", [], {}, [], {"k": 1, "c": 2, "k": 3}])");
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(back->custom.is_object());
  const auto& members = back->custom.as_object();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].key, "c");
  EXPECT_EQ(members[1].key, "k");
  EXPECT_EQ(members[1].value.as_u64(), 3u);
}

TEST(Manifest, LoadChoosesTheFile) {
  TempDir dir;
  auto m = ProjectManifest::create("Film", at("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(m.save(dir.path()));
  EXPECT_EQ(ProjectManifest::load(dir.path())->name, "Film");
  EXPECT_EQ(ProjectManifest::load(dir / "Film.quillaro")->name, "Film");

  TempDir empty;
  fs::create_directories(empty / ".quillaro" / "objects");  // the history folder is not a manifest
  write_text(empty / "notes.txt", "x");
  auto none = ProjectManifest::load(empty.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), Kind::NotFound);
  EXPECT_EQ(none.error().to_string(), "Project not found: " + empty.path().string());

  // A manifest file name is taken as such without looking at the disk.
  auto missing = ProjectManifest::load(empty / "Gone.quillaro");
  // The extension decides the error kind: an absent path ending in .quillaro is a failed read,
  // while an absent path without it is a project that was not found.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::ReadError);
  EXPECT_EQ(ProjectManifest::load(empty / "nothing here").error().kind(), Kind::NotFound);

  write_text(empty / "Bad.quillaro", "{\"name\": 1}");
  auto bad = ProjectManifest::load(empty / "Bad.quillaro");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "Invalid project format: invalid type: integer `1`, expected a string at line 1 column 10");
  // A lone 0xFF byte is not valid UTF-8, so this counts as a failed read and not as bad JSON.
  write_text(empty / "Bad.quillaro", "{\"name\": \"\xFF\"}");
  EXPECT_EQ(ProjectManifest::load(empty / "Bad.quillaro").error().kind(), Kind::ReadError);
}

}  // namespace
