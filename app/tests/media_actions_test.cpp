// The assistant's media actions on a headless editor: generated media saved,
// probed and placed (downloads from a loopback server), clips replaced,
// frames decoded by GStreamer from ffmpeg-made clips, clip files handed out,
// outpainting against a loopback Veo over TLS, and transcript answers from
// real transcript-cache files.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <functional>
#include <semaphore>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "app.hpp"
#include "app_test_support.hpp"
#include "assistant/generated_media.hpp"
#include "assistant/masks.hpp"
#include "assistant/media_job.hpp"
#include "chat_model.hpp"
#include "media_fixtures.hpp"
#include "small_disk_support.hpp"
#include "test_server.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/base/encoding.hpp"
#include "ve/codec/gst_engine.hpp"
#include "ve/json/json.hpp"
#include "ve/platform/folders.hpp"
#include "ve/project/transcript_cache.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
namespace cache = project::transcript_cache;
using assistant::testing::Reply;
using assistant::testing::TestCertificate;
using assistant::testing::TestServer;
using namespace std::chrono_literals;

// For text the tests write themselves or have already received as JSON; the result is unwrapped
// without a check.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// The header list is replaced as a whole, so Location is the one header set here. The target may
// be a path on the same server or a full address with another scheme.
Reply redirect(std::string location) {
  Reply r = Reply::text(302, "");
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// A file that cannot be opened reads as an empty string. Comparing two files this way therefore
// proves something only when one of them is known to have content.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string file_base64(const fs::path& p) { return base::base64_encode(base::as_bytes(read_text(p))); }

// The error code overload makes a missing folder look like an empty one, so tests that care about
// the difference also check fs::exists. The order of the entries is whatever the file system
// gives.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
  return out;
}

// Returns a reference into the response, or to a static string when there is no error, so it is
// valid as long as the response lives. For a temporary response that is the end of the full
// expression, which is enough inside an EXPECT.
const std::string& error_of(const tools::ToolResponse& r) {
  static const std::string none = "<no error>";
  return r.error ? *r.error : none;
}

// A headless editor whose project has a real folder on disk. The tests drive the actions through
// run() and then look at the three places an action can change: the response, the project's pool
// and sequence, and the "generated" folder.
struct MediaActions : ::testing::Test {
  testing::HeadlessEditor editor{"ve_media_actions"};
  App* app = nullptr;
  fs::path folder;

  void SetUp() override {
    app = &editor.create_without_preview_engine();
    folder = editor.root() / "project";
    // The project folder is made here, but "generated" inside it is not, so its presence later
    // shows that an action got as far as saving.
    fs::create_directories(folder);
    app->session.mutable_project().path = folder;
  }
  core::Sequence& seq() { return app->session.mutable_project().sequences[0]; }
  fs::path generated() const { return folder / "generated"; }

  // Adds the item without probing or even opening the file. Tests use this to have a pool entry
  // whose file does not exist.
  std::string add_media(const fs::path& file, double duration) {
    auto item = core::MediaItem::create(file);
    item.duration = duration;
    return app->session.mutable_project().add_media(item).value;
  }
  // Adds a clip at normal speed on track 0 with a known id. The media id is not checked, so a clip
  // can point to media the pool lacks. The reference is good until the next clip is added to the
  // same vector.
  core::VideoClip& add_video(const std::string& id, const std::string& media, double start, double duration,
                             double source_in = 0.0) {
    auto c = core::VideoClip::create(core::Id(media), 0, start, duration);
    c.id = core::Id(id);
    c.source_in = source_in;
    c.source_out = source_in + duration;
    seq().video_clips.push_back(c);
    return seq().video_clips.back();
  }
  // Audio clips live in their own vector, so adding one leaves references to video clips valid.
  // The source range stays as AudioClip::create made it.
  core::AudioClip& add_audio(const std::string& id, const std::string& media, std::uint64_t track, double start,
                             double duration) {
    auto c = core::AudioClip::create(core::Id(media), track, start, duration);
    c.id = core::Id(id);
    seq().audio_clips.push_back(c);
    return seq().audio_clips.back();
  }
  // Calls media_action directly, without the step that unwraps a nested "arguments" object. No
  // arguments are passed on as a null pointer, which differs from an empty object. A name that
  // media_action does not handle gives no outcome; that is recorded as a failure and an empty
  // outcome is returned so the test can go on.
  MediaActionOutcome run(std::string_view name, const std::optional<std::string>& args) {
    std::optional<json::Value> value;
    if (args) value = parse(*args);
    // The pointer refers to the local value, which outlives the call.
    auto out = app->assistant.media_action(app->assistant_editor(), name, value ? &*value : nullptr);
    EXPECT_TRUE(out.has_value()) << name;
    return out.value_or(MediaActionOutcome{});
  }
};

// ---------------------------------------------------------------- file names and downloads

TEST(GeneratedMediaNames, ExtensionsComeFromTheMediaTypeOrTheUrlsLastSegment) {
  EXPECT_EQ(extension_for_media_type("audio"), "wav");
  EXPECT_EQ(extension_for_media_type("image"), "png");
  // The match is by exact case, so "Audio" is an unknown type and gets the default, mp4.
  EXPECT_EQ(extension_for_media_type("Audio"), "mp4");
  EXPECT_EQ(extension_for_media_type("video"), "mp4");

  struct Case {
    std::string url;
    std::optional<std::string> ext;
  };
  const Case cases[] = {
      {"https://cdn.example/out/clip.webm?sig=abc", "webm"},
      {"https://cdn.example/out/clip.MP4", "MP4"},
      {"https://media.example.com", std::nullopt},         // a host name is no file name
      {"https://media.example.com/render", std::nullopt},  // nor a path without "."
      {"https://a.example/v1.2/download", std::nullopt},   // a "." in an earlier segment
      {"https://a.example/x.quicktime", std::nullopt},     // longer than 5
      {"https://a.example/x.mp_4", std::nullopt},          // not letters and digits
      {"https://a.example/x.", std::nullopt},
      {"https://a.example/get?name=song.mp3", std::nullopt},  // the query is not the path
      {"https://a.example/x.png#frag", "png"},
  };
  // The extension is returned as written in the address: "MP4" is not changed to lower case.
  for (const auto& c : cases) EXPECT_EQ(url_extension(c.url), c.ext) << c.url;
}

TEST(GeneratedMediaNames, StemsStayOnePlainNameInTheFolder) {
  const fs::path dir = "/p/generated";
  // The slashes become underscores and the dots stay, so a stem that looks like a path turns into
  // one file name. The number is the time stamp appended after the stem.
  EXPECT_EQ(generated_file_path(dir, "a/b/../../c", 7, "mp4").value(), dir / "a_b_.._.._c_7.mp4");
  // With the stamp and extension attached, ".." is an ordinary name and no longer points to the
  // parent folder.
  EXPECT_EQ(generated_file_path(dir, "..", 7, "png").value(), dir / ".._7.png");
  // The length is given because a plain literal would end at the NUL and never show the case.
  auto nul = generated_file_path(dir, std::string_view("a\0b", 3), 7, "mp4");
  ASSERT_FALSE(nul.has_value());
  EXPECT_NE(nul.error().find("NUL"), std::string::npos);

  // Times before 1970 become 0 instead of wrapping around in the unsigned result.
  EXPECT_EQ(unix_millis(std::chrono::system_clock::time_point(-5s)), 0u);
  // 3 s and 250,999 µs are 3250.999 ms; the fraction is cut off, not rounded up.
  EXPECT_EQ(unix_millis(std::chrono::system_clock::time_point(std::chrono::seconds(3) + 250'999us)), 3250u);
}

TEST(GeneratedMediaDownload, OnlyHttpAndHttpsWithinTheLimits) {
  TestServer server;
  server.on("GET", "/ok.bin", Reply::text(200, "0123456789"));
  server.on("GET", "/hop", redirect("/ok.bin"));
  server.on("GET", "/to-file", redirect("file:///etc/passwd"));
  server.on("GET", "/to-ftp", redirect("ftp://127.0.0.1/x"));
  server.on("GET", "/missing", Reply::text(404, "nope"));
  // 40 bytes in pieces of 4, one each 100 ms, take about a second, twice the 500 ms limit used for
  // this path below.
  Reply slow = Reply::text(200, std::string(40, 'x'));
  slow.drip_chunk = 4;
  slow.drip_interval = 100ms;
  server.on("GET", "/slow", slow);
  Reply silent = Reply::text(200, "late");
  // Even the response head comes later than the 500 ms limit, so this case fails before there is a
  // body to read.
  silent.head_delay = 1500ms;
  server.on("GET", "/silent", silent);
  const std::string base = server.base_url();

  EXPECT_EQ(base::as_text(fetch_url(base + "/ok.bin").value()), "0123456789");
  EXPECT_EQ(base::as_text(fetch_url(base + "/hop").value()), "0123456789");  // redirects are followed

  struct Case {
    std::string url;
    DownloadLimits limits;
    std::string prefix;
  };
  const DownloadLimits standard;
  // The prefix tells in which stage a download failed: "URL fetch failed" until a usable response
  // head is there, "Failed to read URL body" after it. The body of /ok.bin has 10 bytes, so a
  // maximum of 9 is passed by a single byte.
  const Case cases[] = {
      {base + "/missing", standard, "URL fetch failed: HTTP 404 Not Found"},
      {base + "/to-file", standard, "URL fetch failed: "},
      {base + "/to-ftp", standard, "URL fetch failed: "},
      {"file:///etc/passwd", standard, "URL fetch failed: "},
      {"ftp://127.0.0.1/x", standard, "URL fetch failed: "},
      // The head arrived; the body is too slow or too long.
      {base + "/slow", {500ms, standard.max_body_bytes, std::nullopt}, "Failed to read URL body: "},
      {base + "/ok.bin", {standard.timeout, 9, std::nullopt}, "Failed to read URL body: "},
      // Nothing arrived within the time limit.
      {base + "/silent", {500ms, standard.max_body_bytes, std::nullopt}, "URL fetch failed: "},
  };
  for (const auto& c : cases) {
    auto got = fetch_url(c.url, c.limits);
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << c.url << ": " << got.error();
  }
  // The loop compares prefixes; here the text must end after the status, without the server's
  // body.
  EXPECT_EQ(fetch_url(base + "/missing").error(), "URL fetch failed: HTTP 404 Not Found");
  // The refused redirects were never followed anywhere.
  for (const auto& r : server.requests()) EXPECT_NE(r.path(), "/etc/passwd");
  EXPECT_EQ(DownloadLimits{}.timeout, 30s);
  EXPECT_EQ(DownloadLimits{}.max_body_bytes, 2ull * 1024 * 1024 * 1024);
}

// A download that starts on https never goes on over plain http, where
// anyone on the way could change the file; the other hops are followed.
// A download is written into its file as it arrives: whole, it has its
// final name and nothing beside it; cut, refused, stopped or met by a full
// disk, it leaves nothing in the folder, and no folder when no body began.
TEST(GeneratedMediaDownload, TheBodyGoesStraightToItsFileAndAFailedOneLeavesNothing) {
  // Three million bytes are enough to be stopped after the first million and to overflow the small
  // disk, which holds one million.
  const std::string body(3'000'000, 'b');
  TestServer server;
  server.on("GET", "/big.bin", Reply::text(200, body));
  Reply cut = Reply::text(200, body);
  // The connection ends after 1.5 million bytes, half of what was announced.
  cut.cut_after = body.size() / 2;
  server.on("GET", "/cut", cut);
  server.on("GET", "/missing", Reply::text(404, "gone"));
  const fs::path root = fs::path(::testing::TempDir()) / "ve-download-to-folder";
  // Removes what an earlier run may have left, so the checks on folder contents start from
  // nothing. It has to come before the small disk is mounted below the same root.
  fs::remove_all(root);
  testing::SmallDisk small(root / "small", 1'000'000);
  // Returning false from the progress callback asks the download to stop; this one does so once a
  // million bytes have arrived.
  const auto stop_after_a_megabyte = [](std::uint64_t bytes, std::optional<std::uint64_t>) {
    return bytes < 1'000'000;
  };

  struct Case {
    std::string path;
    fs::path folder;
    std::function<bool(std::uint64_t, std::optional<std::uint64_t>)> progress;
    std::string error;  // empty: the download lands
    bool folder_made;
  };
  std::vector<Case> cases = {
      {"/big.bin", root / "whole", {}, "", true},
      {"/cut", root / "cut", {}, "Failed to read URL body: ", true},
      {"/big.bin", root / "stopped", stop_after_a_megabyte, "URL fetch stopped", true},
      {"/missing", root / "missing", {}, "URL fetch failed: HTTP 404 Not Found", false},
  };
  // Mounting may not be possible on the machine running the tests. The case is then left out with
  // a message, and the others still run.
  if (small.mounted())
    cases.push_back({"/big.bin", small.path() / "generated", {}, "Failed to save file: No space left on device", true});
  else
    std::cerr << "the full-disk case is left out: no tmpfs: " << small.why_not() << "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.filename().string());
    auto got = download_to_folder(server.base_url() + c.path, c.folder, "clip", "bin", {}, c.progress);
    // The folder is made when a body begins to arrive: a 404 leaves no folder, while a transfer
    // that breaks off leaves an empty one.
    EXPECT_EQ(fs::exists(c.folder), c.folder_made);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << *got.error().response.error;
      EXPECT_EQ(got->path.parent_path(), c.folder);
      EXPECT_TRUE(got->path.filename().string().starts_with("clip_")) << got->path;
      EXPECT_EQ(got->path.extension(), ".bin");
      EXPECT_EQ(got->bytes, body.size());
      EXPECT_EQ(read_text(got->path), body);
      // The finished file must be alone in the folder, so a partial file under another name would
      // show up here.
      EXPECT_EQ(files_in(c.folder), std::vector<fs::path>{got->path});
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().response.error->starts_with(c.error)) << *got.error().response.error;
    EXPECT_TRUE(files_in(c.folder).empty());
  }
}

TEST(GeneratedMediaDownload, ARedirectFromHttpsToHttpIsRefused) {
  auto cert = TestCertificate::make(std::filesystem::path(::testing::TempDir()) / "ve-generated-media-tls");
  ASSERT_TRUE(cert) << cert.error();
  TestServer tls(*cert);
  TestServer plain;
  ASSERT_TRUE(tls.base_url().starts_with("https://127.0.0.1:"));
  // Both servers offer the same three paths, so the cases can combine either starting scheme with
  // either target.
  for (TestServer* s : {&tls, &plain}) {
    s->on("GET", "/file.mp4", Reply::text(200, "generated bytes"));
    s->on("GET", "/to-http", redirect(plain.base_url() + "/file.mp4"));
    s->on("GET", "/to-https", redirect(tls.base_url() + "/file.mp4"));
  }
  DownloadLimits trusting;
  // The test certificate is signed by no known authority, so the download has to be told to accept
  // it.
  trusting.ca_file = cert->cert;
  // Of the four ways to hop between the schemes, one is refused: from https to http. Moving from
  // http up to https is followed, as are hops that keep the scheme.
  const struct {
    std::string url;
    std::optional<std::string> error;  // none: fetched
  } cases[] = {
      {tls.base_url() + "/file.mp4", std::nullopt},
      {tls.base_url() + "/to-https", std::nullopt},
      {plain.base_url() + "/to-http", std::nullopt},
      {plain.base_url() + "/to-https", std::nullopt},
      {tls.base_url() + "/to-http",
       "URL fetch failed: the server redirected (302 Found) from https to an address that is not https; the redirect "
       "is refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Taken anew for each case because earlier cases have already sent requests to the plain
    // server.
    const auto plain_before = plain.request_count();
    auto got = fetch_url(c.url, trusting);
    if (!c.error) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(base::as_text(*got), "generated bytes");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), *c.error);
    EXPECT_EQ(plain.request_count(), plain_before) << "the plain server is never asked";
  }
  // Without the test's CA the https server is not trusted at all.
  EXPECT_FALSE(fetch_url(tls.base_url() + "/file.mp4").has_value());
}

// ---------------------------------------------------------------- import_generated_media

TEST_F(MediaActions, ImportFromBase64SavesProbesAddsAndPlaces) {
  const std::string film = file_base64(codec::test::video_only_mp4());
  testing::LogLines logs("ve_app");
  // Together with a second reading after the action, this brackets the time stamp in the file
  // name.
  const auto before = unix_millis();
  auto out =
      run("import_generated_media", R"({"arguments":{"ignored":1},"content_base64":")" + film +
                                        R"(","filename":"shots/cat","add_to_timeline":true,"timeline_position":2.5})");
  ASSERT_TRUE(out.response.success) << error_of(out.response);
  EXPECT_FALSE(out.skip_preview_rebuild);
  // The action answers with the id of the new pool entry, and the test follows that id to the
  // saved file.
  const auto& id = std::get<tools::results::MediaId>(*out.response.result).media_id;
  ASSERT_EQ(app->session.project().media_pool.count(id.value), 1u);
  const fs::path saved = app->session.project().media_pool.at(id.value).path;
  EXPECT_EQ(saved.parent_path(), generated());
  const std::string name = saved.filename().string();
  // The slash in "shots/cat" has become an underscore, and no media type was given, so the
  // extension is the default mp4.
  ASSERT_TRUE(name.starts_with("shots_cat_") && name.ends_with(".mp4")) << name;
  // "shots_cat_" has 10 characters and ".mp4" has 4, so the digits between them are size - 14
  // long.
  const auto millis = std::stoull(name.substr(10, name.size() - 14));
  EXPECT_GE(millis, before);
  EXPECT_LE(millis, unix_millis());
  EXPECT_EQ(read_text(saved), read_text(codec::test::video_only_mp4()));
  ASSERT_EQ(seq().video_clips.size(), 1u);
  EXPECT_EQ(seq().video_clips[0].media_id, id);
  EXPECT_DOUBLE_EQ(seq().video_clips[0].timeline_start, 2.5);
  const auto lines = logs.lines();
  // Looks for a whole line anywhere in the log, so other messages between the expected ones do no
  // harm.
  const auto logged = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  const auto size = fs::file_size(saved);
  EXPECT_TRUE(logged(fmt::format("info [AI] Saved generated media to: \"{}\" ({} bytes)", saved.string(), size)));
  EXPECT_TRUE(logged(fmt::format("info [AI] Imported generated media: {} -> {}", saved.string(), id.value)));
  EXPECT_TRUE(logged("info [AI] Added generated media to timeline at 2.5"));
}

TEST_F(MediaActions, ImportFromUrlTakesTheUrlsExtensionAndPrefersBase64) {
  TestServer server;
  Reply webm = Reply::text(200, read_text(codec::test::vp9_opus_webm()));
  webm.content_type = "video/webm";
  server.on("GET", "/out/clip.webm", webm);
  server.on("GET", "/missing", Reply::text(404, "gone"));

  auto fetched = run("import_generated_media",
                     R"({"url":")" + server.base_url() + R"(/out/clip.webm?sig=abc","media_type":"image"})");
  ASSERT_TRUE(fetched.response.success) << error_of(fetched.response);
  const auto& id = std::get<tools::results::MediaId>(*fetched.response.result).media_id;
  const auto& item = app->session.project().media_pool.at(id.value);
  // The address ends in .webm, and that wins over the media type "image" sent with it. The query
  // after the name is ignored.
  EXPECT_EQ(item.path.extension(), ".webm");
  EXPECT_TRUE(item.path.filename().string().starts_with("generated_media_"));
  // The duration in the pool is probed from the saved file, not taken from the request.
  EXPECT_NEAR(item.duration, 2.0, 0.1);
  EXPECT_TRUE(seq().video_clips.empty());  // not placed unless asked

  Reply png = Reply::text(200, read_text(codec::test::still_png()));
  png.content_type = "image/png";
  // This path has no extension, so the media type has to supply one: "image" gives .png below.
  server.on("GET", "/render", png);
  auto image = run("import_generated_media", R"({"url":")" + server.base_url() + R"(/render","media_type":"image"})");
  ASSERT_TRUE(image.response.success) << error_of(image.response);
  const auto& image_id = std::get<tools::results::MediaId>(*image.response.result).media_id;
  EXPECT_EQ(app->session.project().media_pool.at(image_id.value).path.extension(), ".png");

  auto missing = run("import_generated_media", R"({"url":")" + server.base_url() + R"(/missing"})");
  EXPECT_EQ(error_of(missing.response), "URL fetch failed: HTTP 404 Not Found");
  EXPECT_FALSE(missing.skip_preview_rebuild);

  // When both sources are given, the count must not change: the base64 content is used and the
  // address is not contacted.
  const std::size_t requests = server.request_count();
  auto both = run("import_generated_media", R"({"content_base64":")" + file_base64(codec::test::still_png()) +
                                                R"(","url":")" + server.base_url() + R"(/out/clip.webm"})");
  ASSERT_TRUE(both.response.success) << error_of(both.response);
  EXPECT_EQ(server.request_count(), requests);
  const auto& both_id = std::get<tools::results::MediaId>(*both.response.result).media_id;
  EXPECT_EQ(app->session.project().media_pool.at(both_id.value).path.extension(),
            ".mp4");  // the media type's, not the URL's
  // The .webm, the .png and the base64 content saved as .mp4. The 404 between them left nothing
  // behind.
  EXPECT_EQ(files_in(generated()).size(), 3u);
}

TEST_F(MediaActions, ImportFailuresSayWhyAndOnlyFolderAndWriteFailuresSkipTheRebuild) {
  struct Case {
    std::optional<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, "Missing arguments"},
      {R"({})", "Missing content_base64 or url"},
      {R"({"content_base64":7,"url":null})", "Missing content_base64 or url"},
      {R"({"content_base64":"aGk"})", "Failed to decode base64: Invalid padding"},  // padding required
      {R"({"content_base64":"aGl="})", "Failed to decode base64: "},                // trailing bits that do not fit
      {R"({"url":"file:///etc/hostname"})", "URL fetch failed: "},
  };
  // These all fail while the content is still being obtained, before anything touches the disk.
  // That is why "generated" does not exist after the loop.
  for (const auto& c : cases) {
    auto out = run("import_generated_media", c.args);
    EXPECT_FALSE(out.response.success);
    EXPECT_TRUE(error_of(out.response).starts_with(c.error)) << error_of(out.response);
    EXPECT_FALSE(out.skip_preview_rebuild);
  }
  EXPECT_FALSE(fs::exists(generated()));

  // Bytes that are no media: the file stays, nothing joins the pool.
  auto junk = run("import_generated_media", R"({"content_base64":"aGVsbG8h","filename":"junk"})");
  // The content decodes and is saved first, and is probed only then, so this failure comes with a
  // file on disk.
  EXPECT_TRUE(error_of(junk.response).starts_with("Failed to probe generated file: ")) << error_of(junk.response);
  EXPECT_EQ(files_in(generated()).size(), 1u);
  EXPECT_TRUE(app->session.project().media_pool.empty());

  // A stem with a NUL byte cannot name a file.
  auto nul = run("import_generated_media", R"({"content_base64":"aGVsbG8h","filename":"a\u0000b"})");
  EXPECT_EQ(error_of(nul.response), "Failed to save file: the file name holds a NUL byte");
  // The failures to name the file and to make the folder are the ones that ask for no preview
  // rebuild; the failed probe above is not checked for this.
  EXPECT_TRUE(nul.skip_preview_rebuild);
  // Still the junk file from the step before; nothing was added under a shortened name.
  EXPECT_EQ(files_in(generated()).size(), 1u);

  // A project folder that is a file: the folder cannot be made.
  const fs::path plain = editor.root() / "plain-file";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // path is used.
  std::ofstream(plain) << "x";
  app->session.mutable_project().path = plain;
  auto blocked = run("import_generated_media", R"({"content_base64":"aGVsbG8h"})");
  EXPECT_TRUE(error_of(blocked.response).starts_with("Failed to create generated folder: "))
      << error_of(blocked.response);
  EXPECT_TRUE(blocked.skip_preview_rebuild);

  // Names that are not media actions are left to the caller.
  EXPECT_FALSE(app->assistant.media_action(app->assistant_editor(), "play", nullptr).has_value());
  // Action names are matched by exact case, so the capital letter makes this an unknown name.
  EXPECT_FALSE(app->assistant.media_action(app->assistant_editor(), "Outpaint_clip", nullptr).has_value());
}

// ---------------------------------------------------------------- replace_clip_with_media

// ---------------------------------------------------------------- downloads as media jobs

// The window's route: a pending import from an address runs on a media job
// while the frames go on, its bytes shown, its outcome placed and answered.
struct MediaJobs : MediaActions {
  // Leaves the action where the frame loop picks it up, as if the chat had asked for it. Nothing
  // runs until the next editor.frame().
  void pend(std::string name, const std::string& args) {
    app->editor_open = true;  // the frame's assistant steps run on the editor screen
    app->assistant.pending_editor_action =
        assistant::orchestrator::PendingEditorAction{std::move(name), "call-1", parse(args), std::nullopt};
  }
  // Frames until `done` holds; false after `limit`.
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      editor.frame();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // Both must be gone: the job itself and the action that started it, which is still pending while
  // the job's outcome has not been answered.
  bool job_over() { return !app->assistant.media_job && !app->assistant.pending_editor_action; }
};

TEST(JobProgressText, BytesAndVeoStages) {
  using S = assistant::providers::veo::VeoProgress::Stage;
  struct Case {
    JobProgress progress;
    std::string text;
    std::optional<float> fraction;
  };
  // Megabytes are counted as 1,000,000 bytes, so 12,500,000 of 200,000,000 reads "12.5 of 200.0
  // MB" and gives 12.5 / 200 = 0.0625. For Veo the fraction is the poll over the maximum, 3 / 60 =
  // 0.05. An unknown total or a total of 0 gives no fraction, which also avoids a division by
  // zero.
  const Case cases[] = {
      {{"Downloading generated media", 12'500'000, 200'000'000, std::nullopt},
       "Downloading generated media: 12.5 of 200.0 MB",
       0.0625f},
      {{"Downloading generated media", 3'000'000, std::nullopt, std::nullopt},
       "Downloading generated media: 3.0 MB",
       std::nullopt},
      {{"Downloading generated media", 0, 0, std::nullopt}, "Downloading generated media: 0.0 of 0.0 MB", std::nullopt},
      {{"Extracting clip frame", 0, std::nullopt, std::nullopt}, "Extracting clip frame", std::nullopt},
      {{"Outpainting clip", 0, std::nullopt, assistant::providers::veo::VeoProgress{S::Starting, 0, 60}},
       "Outpainting clip: starting Veo",
       0.0f},
      {{"Generating video", 0, std::nullopt, assistant::providers::veo::VeoProgress{S::Waiting, 3, 60}},
       "Generating video: waiting for Veo (poll 3 of 60)",
       0.05f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_progress_text(c.progress), c.text);
    EXPECT_EQ(job_progress_fraction(c.progress).has_value(), c.fraction.has_value()) << c.text;
    // The line above has already compared whether a fraction is there; the values are compared
    // only when both sides have one.
    if (c.fraction && job_progress_fraction(c.progress))
      EXPECT_NEAR(*job_progress_fraction(c.progress), *c.fraction, 1e-4) << c.text;
  }
}

TEST_F(MediaJobs, ADownloadShowsItsBytesWhileFramesGoOnThenItsFileLandsOnTheTimeline) {
  const std::string body = read_text(codec::test::vp9_opus_webm());
  TestServer server;
  Reply slow = Reply::text(200, body);
  slow.content_type = "video/webm";
  // A sixth of the body rounded up gives at most six pieces. At 100 ms each the download spans
  // many frames, so its progress can be seen while it is under way.
  slow.drip_chunk = body.size() / 6 + 1;
  slow.drip_interval = 100ms;
  server.on("GET", "/out/clip.webm", slow);
  app->assistant.push_pending_chat_message("bring the clip in");  // the chat's row draws the job's progress
  pend("import_generated_media",
       R"({"url":")" + server.base_url() + R"(/out/clip.webm","add_to_timeline":true,"timeline_position":1.5})");

  editor.frame();
  // After a single frame the job must exist, which shows that the frame did not wait for the
  // transfer.
  ASSERT_TRUE(app->assistant.media_job) << "the frame returned with the download running";
  std::vector<JobProgress> seen;
  ASSERT_TRUE(frames_until([&] {
    // The progress is copied at each frame because the job, and its progress with it, disappears
    // when the download is done.
    if (app->assistant.media_job) seen.push_back(app->assistant.media_job->progress);
    return job_over();
  }));
  // At least one frame must have seen a true middle state, with the total known from the response;
  // seeing just 0 and the full size would not do.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const JobProgress& p) {
    return p.bytes > 0 && p.bytes < body.size() && p.total == body.size();
  })) << "no part of the download reached the frame";
  // The byte count may stay the same between frames but must not go back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.bytes < b.bytes; }));

  const auto files = files_in(generated());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".webm");
  EXPECT_EQ(read_text(files[0]), body);
  ASSERT_EQ(seq().video_clips.size(), 1u);
  EXPECT_DOUBLE_EQ(seq().video_clips[0].timeline_start, 1.5);
  // The clip, the pool entry and the file in the folder must all be the same media.
  EXPECT_EQ(app->session.project().media_pool.at(seq().video_clips[0].media_id.value).path, files[0]);
  EXPECT_FALSE(app->notice) << *app->notice;
  // One undo entry for the placed media, as the frame's own import makes.
  EXPECT_EQ(app->session.undo(), core::UndoOutcome::Restored);
  EXPECT_TRUE(seq().video_clips.empty());
}

TEST_F(MediaJobs, AFailedOrDroppedDownloadIsShownAndLeavesNothing) {
  const std::string body = read_text(codec::test::vp9_opus_webm());
  TestServer server;
  server.on("GET", "/missing", Reply::text(404, "gone"));
  server.on("GET", "/dropped", Reply::dropped());
  Reply cut = Reply::text(200, body);
  cut.cut_after = body.size() / 2;
  server.on("GET", "/cut", cut);
  server.on("GET", "/junk", Reply::text(200, "not a video"));
  // The texts shown to the user join what the job was doing with the error of the action itself,
  // so each stage of failure keeps its own wording.
  struct Case {
    std::string path;
    std::string shown;
    bool file_kept;  // saved, then refused by the probe
  };
  const Case cases[] = {
      {"/missing", "Downloading generated media failed: URL fetch failed: HTTP 404 Not Found", false},
      {"/dropped", "Downloading generated media failed: URL fetch failed: ", false},
      {"/cut", "Downloading generated media failed: Failed to read URL body: ", false},
      {"/junk", "Downloading generated media failed: Failed to probe generated file: ", true},
  };
  for (const auto& c : cases) {
    // The cases share one editor, so the last notice and any kept file are removed first;
    // otherwise a case could pass on what the one before it left.
    app->notice.reset();
    fs::remove_all(generated());
    pend("import_generated_media", R"({"url":")" + server.base_url() + c.path + R"(","add_to_timeline":true})");
    ASSERT_TRUE(frames_until([&] { return job_over(); })) << c.path;
    ASSERT_TRUE(app->notice) << c.path;
    EXPECT_TRUE(app->notice->starts_with(c.shown)) << *app->notice;
    // Just the junk case keeps its file: it arrived whole and was refused by the probe, while the
    // others never had a complete body.
    EXPECT_EQ(files_in(generated()).size(), c.file_kept ? 1u : 0u) << c.path;
    EXPECT_TRUE(app->session.project().media_pool.empty()) << c.path;
    EXPECT_TRUE(seq().video_clips.empty()) << c.path;
  }
}

// 4,000 pieces of 1 KB, one each 10 ms: 40 s of download that a stop must not wait out.
Reply endless_drip() {
  Reply r = Reply::text(200, std::string(4'000'000, 'z'));
  r.drip_chunk = 1000;
  r.drip_interval = 10ms;
  return r;
}

// The window's route decodes a clip's frame and reads a clip's file on the
// media job, and the turn is told that it got them.
TEST_F(MediaJobs, AClipsFrameAndFileAreMadeOffTheFrameAndToldToTheTurn) {
  const fs::path film = codec::test::hd_4s_mp4();
  // The clip starts at 10 s with source_in 1 s, so the timeline time 11.5 asked for below means
  // source second 2.5.
  add_video("v", add_media(film, 4.0), 10.0, 3.0, 1.0);
  const fs::path small = editor.root() / "small.mp4";
  std::ofstream(small, std::ios::binary) << "the clip's own bytes, whole";
  add_video("small", add_media(small, 1.0), 0.0, 1.0);
  const fs::path large = editor.root() / "large.mp4";
  std::ofstream(large, std::ios::binary).put('x');
  fs::resize_file(large, 64ull << 20);  // sparse: read and encoded, no disk used
  add_video("large", add_media(large, 1.0), 0.0, 1.0);

  // A file of 64 MiB takes far longer than the frame: the frame returns with it under way.
  pend("get_clip_video_base64", R"({"clip_id":"large"})");
  editor.frame();
  ASSERT_TRUE(app->assistant.media_job) << "the frame returned with the file read";
  EXPECT_EQ(app->assistant.media_job->progress.what, "Reading clip video");
  ASSERT_TRUE(frames_until([&] { return job_over(); }));

  // Both actions go through a whole chat turn: the scripted model asks for the action, the job
  // runs it, and the model's second request must carry the result.
  for (const auto& [action, args] :
       {std::pair<std::string, std::string>{"extract_clip_frame", R"({"clip_id":"v","time":11.5})"},
        {"get_clip_video_base64", R"({"clip_id":"small"})"}}) {
    SCOPED_TRACE(action);
    assistant::testing::ChatModel model;
    model.script({assistant::testing::ChatModel::calls(std::nullopt, {{action, args}}),
                  assistant::testing::ChatModel::answer("Done.")});
    // The brain is moved into the app, while the model object stays here and goes on recording the
    // request bodies.
    app->assistant.brain = std::move(*model.brain);
    app->assistant.push_pending_chat_message("look at the clip");
    app->assistant.pending_chat_prompt = "look at the clip";
    ASSERT_TRUE(frames_until([&] {
      // The turn is over when the brain is in place, no answer is awaited, the prompt has been
      // taken and the media job is finished. Any one of these alone can hold in the middle of a
      // turn.
      return app->assistant.brain && !app->assistant.brain_result_rx && !app->assistant.pending_chat_prompt &&
             job_over();
    }));
    const auto bodies = model.bodies();
    // The first request carries the user's message, the second follows the tool call; a third
    // would mean the turn went on after "Done.".
    ASSERT_EQ(bodies.size(), 2u);
    // The last message is copied out, since the parsed document is a temporary that ends with this
    // statement.
    const auto tool = parse(bodies[1]).find("messages")->as_array().back();
    EXPECT_EQ(tool.find("tool_call_id")->as_string(), "c1");
    // The tool message's content is a string that itself holds JSON, so it is parsed a second
    // time.
    const auto answer = parse(tool.find("content")->as_string());
    EXPECT_EQ(answer.find("action")->as_string(), action);
    EXPECT_TRUE(answer.find("success")->as_bool()) << tool.find("content")->as_string().substr(0, 400);
    EXPECT_FALSE(app->notice);
  }
}

TEST_F(MediaJobs, CancelAndClosingTheEditorMidDownloadStopItsThread) {
  TestServer server;
  server.on("GET", "/slow.bin", endless_drip());
  const auto started_download = [&] {
    // Waiting for the first bytes makes sure the transfer is really running when it is stopped,
    // not just queued.
    return frames_until([&] { return app->assistant.media_job && app->assistant.media_job->progress.bytes > 0; });
  };

  // The chat's Stop: the job goes at once and its thread ends without finishing the transfer.
  pend("import_generated_media", R"({"url":")" + server.base_url() + R"(/slow.bin"})");
  ASSERT_TRUE(started_download());
  app->assistant.cancel_assistant_work();
  EXPECT_FALSE(app->assistant.media_job);
  const auto until = std::chrono::steady_clock::now() + 20s;
  // The job is dropped at once, but its thread ends a little later, so it gets time. The 20 s are
  // half of the 40 s the whole body would take: a thread that waited for the transfer would still
  // be running.
  while (app->assistant.job_threads.running() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(app->assistant.job_threads.running(), 0u);
  // The partly written file must be gone once the thread has ended.
  EXPECT_TRUE(files_in(generated()).empty());

  // Closing the window: the App's end stops the download and joins its thread
  // long before the server would have sent the whole body.
  pend("import_generated_media", R"({"url":")" + server.base_url() + R"(/slow.bin"})");
  ASSERT_TRUE(started_download());
  const auto closing = std::chrono::steady_clock::now();
  // From here on `app` points to a destroyed object. The check below is still fine because
  // generated() uses the stored folder path and not the app.
  editor.app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 20s) << "the close waited for the download";
  EXPECT_TRUE(files_in(generated()).empty());
}

// Starts each test with one 10 s media item and a video and audio clip that are linked to each
// other and share a group, so a replacement has three kinds of references to keep right: both
// links and the group's id lists.
struct Replacement : MediaActions {
  std::string old_media;
  void SetUp() override {
    MediaActions::SetUp();
    old_media = add_media(codec::test::intra_10s_mp4(), 10.0);
    add_pair();
  }
  // A linked video and audio clip, grouped.
  void add_pair() {
    seq().video_clips.clear();
    seq().audio_clips.clear();
    seq().groups.clear();
    // The two references point into different vectors, so adding the audio clip does not
    // invalidate the video one.
    auto& v = add_video("video-clip-1", old_media, 4.0, 6.0);
    auto& a = add_audio("audio-clip-1", old_media, 2, 4.0, 6.0);
    v.linked_audio_id = a.id;
    a.linked_video_id = v.id;
    auto group = core::ClipGroup::create("pair");
    group.video_clip_ids = {v.id};
    group.audio_clip_ids = {a.id};
    // A clip names its group and the group lists its clips; both sides are filled in because the
    // replacement has to update both.
    v.group_id = a.group_id = group.id;
    seq().groups.push_back(group);
  }
  const core::ClipGroup& group() { return seq().groups.at(0); }
};

TEST_F(Replacement, AnAudioClipReplacedByAnImageBecomesAVideoClipWithoutADanglingLink) {
  auto out = run("replace_clip_with_media", R"({"clip_id":"audio-clip-1","clip_type":"audio","media_type":"image",)"
                                            R"("content_base64":")" +
                                                file_base64(codec::test::still_png()) + "\"}");
  ASSERT_TRUE(out.response.success) << error_of(out.response);
  const core::Id new_id = std::get<tools::results::ClipId>(*out.response.result).clip_id;
  // An image cannot be an audio clip, so the clip changes lists: it leaves the audio clips and a
  // video clip takes its time and track.
  EXPECT_TRUE(seq().audio_clips.empty());
  ASSERT_EQ(seq().video_clips.size(), 2u);
  const auto& added = seq().video_clips.back();  // appended, not put at the old place in the list
  EXPECT_EQ(added.id, new_id);
  // The track number is carried over from the audio clip.
  EXPECT_EQ(added.track_index, 2u);
  EXPECT_DOUBLE_EQ(added.timeline_start, 4.0);
  EXPECT_DOUBLE_EQ(added.timeline_duration, 6.0);
  EXPECT_FALSE(added.linked_audio_id.has_value());
  EXPECT_FALSE(seq().video_clips[0].linked_audio_id.has_value());  // the partner no longer names the removed clip
  // The group follows the change of kind: the id leaves the audio list, and the new one joins the
  // video list.
  EXPECT_TRUE(group().audio_clip_ids.empty());
  EXPECT_EQ(group().video_clip_ids, (std::vector<core::Id>{core::Id("video-clip-1"), new_id}));
  EXPECT_EQ(added.group_id, group().id);
  const fs::path saved = app->session.project().media_pool.at(added.media_id.value).path;
  // The file name holds the first 8 characters of the replaced clip's id, "audio-cl".
  EXPECT_TRUE(saved.filename().string().starts_with("replaced_audio-cl_")) << saved;
  EXPECT_EQ(saved.extension(), ".png");
}

TEST_F(Replacement, SameKindReplacementsRepointThePartnerAndKeepDurationFalseTakesTheMedias) {
  struct Case {
    std::string args;
    bool video;
    double duration;
  };
  // The first case turns keep_duration off and gets the 2 s of the new film. The second leaves it
  // out, so the clip keeps its 6 s although the sound file lasts 5.
  const Case cases[] = {
      {R"({"clip_id":"video-clip-1","keep_duration":false,"content_base64":")" +
           file_base64(codec::test::video_only_mp4()) + "\"}",
       true, 2.0},
      {R"({"clip_id":"audio-clip-1","clip_type":"audio","media_type":"audio","content_base64":")" +
           file_base64(codec::test::silence_5s_wav()) + "\"}",
       false, 6.0},
  };
  for (const auto& c : cases) {
    // Rebuilt for each case, since the replacement before it has given one clip of the pair a new
    // id.
    add_pair();
    auto out = run("replace_clip_with_media", c.args);
    ASSERT_TRUE(out.response.success) << error_of(out.response);
    const core::Id new_id = std::get<tools::results::ClipId>(*out.response.result).clip_id;
    ASSERT_EQ(seq().video_clips.size(), 1u);
    ASSERT_EQ(seq().audio_clips.size(), 1u);
    auto& v = seq().video_clips[0];
    auto& a = seq().audio_clips[0];
    EXPECT_EQ(c.video ? v.id : a.id, new_id);
    // The replaced clip has a new id, so its partner's link must have been changed to it, while
    // the new clip still names the partner.
    EXPECT_EQ(v.linked_audio_id, a.id);
    EXPECT_EQ(a.linked_video_id, v.id);
    EXPECT_NEAR(c.video ? v.timeline_duration : a.timeline_duration, c.duration, 0.1);
    const auto& ids = c.video ? group().video_clip_ids : group().audio_clip_ids;
    EXPECT_EQ(ids, std::vector<core::Id>{new_id});
  }
}

TEST_F(Replacement, FailuresLeaveTheClipsAndAfterTheImportTheNewMedia) {
  const std::string png = file_base64(codec::test::still_png());
  struct Case {
    std::optional<std::string> args;
    std::string error;
    std::size_t pool_after;
  };
  // The pool counts build on each other, so the order of the cases matters. It starts with the
  // fixture's one item; failures up to the probe add nothing, but the clip is looked up after the
  // import, so each of the last two cases leaves one more item behind. The 33 in the base64 error
  // is the character code of "!".
  const Case cases[] = {
      {std::nullopt, "Missing arguments", 1},
      {R"({"clip_id":"video-clip-1"})", "Missing clip_id or content_base64", 1},
      {R"({"content_base64":")" + png + "\"}", "Missing clip_id or content_base64", 1},
      {R"({"clip_id":"video-clip-1","content_base64":"!!!!"})", "Failed to decode base64: Invalid symbol 33, offset 0.",
       1},
      {R"({"clip_id":"video-clip-1","content_base64":"aGVsbG8h"})", "Failed to probe replacement media: ", 1},
      // "Video" is not "video": the audio clips are searched.
      {R"({"clip_id":"video-clip-1","clip_type":"Video","content_base64":")" + png + "\"}",
       "Clip not found: video-clip-1", 2},
      {R"({"clip_id":"nope","content_base64":")" + png + "\"}", "Clip not found: nope", 3},
  };
  for (const auto& c : cases) {
    auto out = run("replace_clip_with_media", c.args);
    EXPECT_TRUE(error_of(out.response).starts_with(c.error)) << error_of(out.response);
    EXPECT_EQ(app->session.project().media_pool.size(), c.pool_after) << c.error;
  }
  EXPECT_EQ(seq().video_clips.size(), 1u);
  EXPECT_EQ(seq().audio_clips.size(), 1u);
  // The clips and the link between them must have come through all the failures unchanged.
  EXPECT_EQ(seq().video_clips[0].linked_audio_id, core::Id("audio-clip-1"));
}

// ---------------------------------------------------------------- frames and clip files

TEST(ClipFrames, SourceTimeNeverFallsBelowZero) {
  auto clip = core::VideoClip::create(core::Id("m"), 0, 10.0, 5.0);
  clip.source_in = 1.0;
  // Source time is source_in plus the distance from the clip's start: 1.0 + (11.5 - 10.0) = 2.5.
  EXPECT_DOUBLE_EQ(clip_source_time(clip, 11.5), 2.5);
  EXPECT_DOUBLE_EQ(clip_source_time(clip, 10.5), 1.5);
  // Half a second before the clip still lies inside the source, so 0.5 is returned although that
  // is before source_in.
  EXPECT_DOUBLE_EQ(clip_source_time(clip, 9.5), 0.5);
  // 1.0 + (2.0 - 10.0) would be -7, which is raised to 0.
  EXPECT_DOUBLE_EQ(clip_source_time(clip, 2.0), 0.0);
}

TEST_F(MediaActions, ExtractClipFrameDecodesTheClipsSourceAsPng) {
  const fs::path film = codec::test::hd_4s_mp4();
  const std::string media = add_media(film, 4.0);
  add_video("v", media, 10.0, 3.0, 1.0);
  add_audio("a", media, 0, 10.0, 3.0);
  // Decodes the film directly and encodes it the same way, giving the exact text the action should
  // return for a source time.
  const auto expected = [&](double source) {
    auto f = codec::extract_frame_at_time(film, source).value();
    return png_base64(f.data, f.width, f.height);
  };

  auto out = run("extract_clip_frame", R"({"clip_id":"v","time":11.5})");
  ASSERT_TRUE(out.response.success) << error_of(out.response);
  const auto& frame = std::get<tools::results::FrameData>(*out.response.result);
  // The answer repeats the timeline time that was asked for, not the source time 2.5 that was
  // decoded.
  EXPECT_DOUBLE_EQ(frame.time, 11.5);
  auto png = base::base64_decode_strict(frame.frame_base64).value();
  int w = 0, h = 0, n = 0;
  // The final 4 asks for RGBA output whatever the file holds. The pixels are not compared, so they
  // are freed at once and just the size is kept.
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
  ASSERT_NE(pixels, nullptr);
  stbi_image_free(pixels);
  EXPECT_EQ(std::pair(w, h), std::pair(1920, 1080));
  EXPECT_EQ(std::pair(frame.width, frame.height), std::pair(1920u, 1080u));
  EXPECT_EQ(frame.frame_base64, expected(2.5));

  // Before the clip's start the source is sampled at 0 s, not at its in point.
  auto early = run("extract_clip_frame", R"({"clip_id":"v","time":2})");
  ASSERT_TRUE(early.response.success) << error_of(early.response);
  const auto& early_frame = std::get<tools::results::FrameData>(*early.response.result);
  // Guards the next check: if the film looked the same at 0 s and 1 s, a frame taken at the in
  // point would pass unnoticed.
  ASSERT_NE(expected(0.0), expected(1.0));
  EXPECT_EQ(early_frame.frame_base64, expected(0.0));

  // Two different gaps: this clip names media the pool does not have and is reported as not found,
  // while the next one has a pool entry whose file is missing and fails in the decoder.
  add_video("orphan", "no-such-media", 0.0, 1.0);
  add_video("gone", add_media(editor.root() / "deleted.mp4", 1.0), 0.0, 1.0);
  struct Case {
    std::optional<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, "Missing arguments"},
      {R"({"clip_id":"v","time":"3"})", "Missing clip_id or time"},
      {R"({"time":3})", "Missing clip_id or time"},
      {R"({"clip_id":"a","time":10})", "Clip not found: a"},  // audio clips are not searched
      {R"({"clip_id":"orphan","time":0})", "Clip not found: orphan"},
      {R"({"clip_id":"gone","time":0})", "Failed to extract frame: "},
  };
  for (const auto& c : cases) {
    auto r = run("extract_clip_frame", c.args);
    EXPECT_FALSE(r.response.success);
    EXPECT_TRUE(error_of(r.response).starts_with(c.error)) << error_of(r.response);
  }
}

TEST_F(MediaActions, GetClipVideoBase64HandsOutTheWholeFileUpTo200MiB) {
  const fs::path small = editor.root() / "abc.mp4";
  std::ofstream(small, std::ios::binary) << "abc";
  add_video("small", add_media(small, 1.0), 0.0, 1.0);
  const fs::path big = editor.root() / "big.mp4";
  std::ofstream(big, std::ios::binary).put('x');
  // One byte over the limit. The file is extended rather than written, so its size is real but it
  // takes almost no space.
  fs::resize_file(big, kMaxClipVideoBytes + 1);  // sparse: no disk used
  add_video("big", add_media(big, 1.0), 0.0, 1.0);
  const fs::path exact = editor.root() / "exact.mp4";
  std::ofstream(exact, std::ios::binary).put('x');
  fs::resize_file(exact, kMaxClipVideoBytes);
  add_video("exact", add_media(exact, 1.0), 0.0, 1.0);
  add_video("missing", add_media(editor.root() / "missing.mp4", 1.0), 0.0, 1.0);
  // The audio clip refers to media that exists, so the "Clip not found" expected for it below
  // comes from the search being limited to video clips.
  add_audio("a", app->session.project().media_pool.begin()->first, 0, 0.0, 1.0);

  testing::LogLines logs("ve_app");
  auto out = run("get_clip_video_base64", R"({"clip_id":"small"})");
  ASSERT_TRUE(out.response.success) << error_of(out.response);
  const auto& data = std::get<tools::results::VideoData>(*out.response.result);
  EXPECT_EQ(data.bytes, 3u);
  // The base64 text of the three bytes "abc".
  EXPECT_EQ(data.video_base64, "YWJj");
  EXPECT_EQ(data.path, small.string());
  EXPECT_EQ(logs.lines().back(), fmt::format("info [AI] Read video file: {} (3 bytes)", small.string()));

  auto at_limit = run("get_clip_video_base64", R"({"clip_id":"exact"})");
  ASSERT_TRUE(at_limit.response.success) << error_of(at_limit.response);
  // The limit itself is still allowed; the refusal starts at one byte more.
  EXPECT_EQ(std::get<tools::results::VideoData>(*at_limit.response.result).bytes, kMaxClipVideoBytes);

  struct Case {
    std::optional<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, "Missing arguments"},
      {R"({"clip_id":5})", "Missing clip_id"},
      {R"({"clip_id":"a"})", "Clip not found: a"},
      {R"({"clip_id":"big"})", "Failed to read video file: the file is 209715201 bytes, above the 200 MiB"},
      {R"({"clip_id":"missing"})", "Failed to read video file: "},
  };
  for (const auto& c : cases) {
    auto r = run("get_clip_video_base64", c.args);
    EXPECT_FALSE(r.response.success);
    EXPECT_TRUE(error_of(r.response).starts_with(c.error)) << error_of(r.response);
  }
}

// ---------------------------------------------------------------- outpainting

TEST(Outpainting, AspectRatiosMatchExactly) {
  using R = assistant::providers::VeoAspectRatio;
  const std::pair<std::string, R> cases[] = {
      {"16:9", R::Landscape},     {"9:16", R::Portrait}, {"portrait", R::Portrait},
      {"1:1", R::Square},         {"square", R::Square}, {"4:3", R::Classic},
      {"PORTRAIT", R::Landscape}, {"3:4", R::Landscape}, {"", R::Landscape},
  };
  // Names are compared by exact case, and everything not in the list, the empty string included,
  // becomes landscape. So "PORTRAIT" does not mean portrait.
  for (const auto& [text, ratio] : cases) EXPECT_EQ(outpaint_aspect_ratio(text), ratio) << text;
}

TEST_F(MediaActions, OutpaintWithoutGoogleCredentialsFailsAndWritesNothing) {
  ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
  add_video("v", add_media(codec::test::video_only_mp4(), 2.0), 0.0, 2.0);
  auto out = run("outpaint_clip", R"({"clip_id":"v"})");
  EXPECT_TRUE(error_of(out.response).starts_with("Auth failed: ")) << error_of(out.response);
  // The default metadata address is neither https nor loopback: it is never asked.
  EXPECT_NE(error_of(out.response).find("neither https nor loopback"), std::string::npos);
  // The credentials are needed before there is any result to store, so no folder has been made.
  EXPECT_FALSE(fs::exists(generated()));

  struct Case {
    std::optional<std::string> args;
    std::string error;
  };
  add_video("gone", add_media(editor.root() / "missing.mp4", 1.0), 0.0, 1.0);
  const Case cases[] = {
      {std::nullopt, "Missing arguments"},
      {R"({"prompt":"wide"})", "Missing clip_id"},
      {R"({"clip_id":"nope"})", "Clip not found: nope"},
      {R"({"clip_id":"gone"})", "Failed to read video: "},
  };
  // The credentials are still missing here, yet these cases report their own errors. So the
  // arguments, the clip and the file are checked before any sign-in is tried.
  for (const auto& c : cases) {
    auto r = run("outpaint_clip", c.args);
    EXPECT_TRUE(error_of(r.response).starts_with(c.error)) << error_of(r.response);
  }
}

// Runs a program; true when it exits with 0.
bool run_program(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Escapes line breaks and quotes, which is enough for the PEM key it is used on: lines of base64
// with dashed headers. Backslashes and other control characters pass through as they are.
std::string json_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '"')
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

// Veo on Vertex AI as a loopback TLS server named "us-central1-veo.localhost"
// (curl keeps every ".localhost" name on the loopback), with a service-account
// key whose token address is a plain loopback server.
struct VeoOutpaint : MediaActions {
  // Optional because the server needs the certificate, which SetUp has to create first.
  std::optional<TestServer> vertex;
  TestServer token;
  fs::path credentials;
  // Shared with the Sleeper, which adds each wait it is asked for; the test reads the list at the
  // end.
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  const std::string model_path =
      "/v1/projects/proj-1/locations/us-central1/publishers/google/models/veo-2.0-generate-001";

  void SetUp() override {
    MediaActions::SetUp();
    const fs::path dir = editor.root() / "tls";
    fs::create_directories(dir);
    const TestCertificate cert{dir / "cert.pem", dir / "key.pem"};
    // The certificate must name us-central1-veo.localhost because that is the host the client
    // checks it against.
    ASSERT_TRUE(run_program(
        fmt::format("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=veo "
                    "-keyout '{}' -out '{}' -addext subjectAltName=DNS:us-central1-veo.localhost,IP:127.0.0.1",
                    cert.key.string(), cert.cert.string())));
    // A throwaway RSA key for the service account, apart from the TLS key above.
    ASSERT_TRUE(run_program(fmt::format("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '{}'",
                                        (dir / "sa.pem").string())));
    vertex.emplace(cert);
    token.on("POST", "/token", Reply::json(200, R"({"access_token":"tok","expires_in":3599,"token_type":"Bearer"})"));
    credentials = dir / "sa.json";
    // The key goes into a JSON string, so its line breaks have to be escaped. The temporary stream
    // closes at the end of the statement, and the file is complete before the variable points to
    // it.
    std::ofstream(credentials) << fmt::format(
        R"({{"type":"service_account","client_email":"robot@proj-1.iam.gserviceaccount.com","private_key_id":"k1",)"
        R"("private_key":"{}","token_uri":"{}/token"}})",
        json_escaped(read_text(dir / "sa.pem")), token.base_url());
    ::setenv("GOOGLE_APPLICATION_CREDENTIALS", credentials.c_str(), 1);
    // The region is put in front by the code under test, which turns this into
    // us-central1-veo.localhost. The port is known only now that the server is running.
    app->assistant.veo_run.settings.vertex_host = fmt::format("veo.localhost:{}", vertex->port());
    app->assistant.veo_run.settings.default_project = "proj-1";
    app->assistant.veo_run.settings.http.ca_file = cert.cert;
    app->assistant.veo_run.sleeper = assistant::providers::Sleeper::recording(waits);
    add_video("v", add_media(codec::test::video_only_mp4(), 2.0), 0.0, 2.0);
  }
  // The variable belongs to the whole process and would otherwise reach later tests.
  void TearDown() override { ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS"); }

  // Files in "generated" that an outpainting made, picked by the start of their names. A missing
  // folder counts as no files.
  std::vector<fs::path> outputs() {
    std::vector<fs::path> out;
    for (const auto& p : files_in(generated()))
      if (p.filename().string().starts_with("veo_outpaint_")) out.push_back(p);
    return out;
  }
};

TEST_F(VeoOutpaint, SavesTheOperationsVideoUnderAFreshName) {
  vertex->on("POST", model_path + ":predictLongRunning", Reply::json(200, R"({"name":"ops/7"})"));
  vertex->poll("POST", model_path + ":fetchPredictOperation", 2, Reply::json(200, R"({"name":"ops/7","done":false})"),
               Reply::json(200, R"({"done":true,"response":{"videos":[{"bytesBase64Encoded":"d2lkZXI="}]}})"));
  struct Case {
    std::string args;
    std::string aspect;
    std::string prompt;
  };
  // "PORTRAIT" and "3:4" are not known names and are sent as 16:9. A missing prompt is replaced by
  // the default text.
  const Case cases[] = {
      {R"({"clip_id":"v"})", "16:9", "extend the scene naturally"},
      {R"({"clip_id":"v","target_aspect_ratio":"PORTRAIT","prompt":"more sky"})", "16:9", "more sky"},
      {R"({"clip_id":"v","target_aspect_ratio":"3:4"})", "16:9", "extend the scene naturally"},
      {R"({"arguments":{"clip_id":"v","target_aspect_ratio":"portrait"}})", "9:16", "extend the scene naturally"},
      {R"({"clip_id":"v","target_aspect_ratio":"square"})", "1:1", "extend the scene naturally"},
  };
  std::set<fs::path> seen;
  for (const auto& c : cases) {
    // The server keeps the requests of all cases, so this count is the index of the first request
    // of the current one.
    const std::size_t before = vertex->request_count();
    // The front door unwraps "arguments"; here the handler gets the inner object as it would.
    const json::Value outer = parse(c.args);
    // The outer value stays alive in its own variable because the unwrapped object is a pointer to
    // it or into it.
    auto out = app->assistant
                   .media_action(app->assistant_editor(), "outpaint_clip", assistant::editor::unwrap_arguments(&outer))
                   .value();
    ASSERT_TRUE(out.response.success) << error_of(out.response);
    const auto& made = std::get<tools::results::VideoGenerated>(*out.response.result);
    EXPECT_EQ(made.prompt, c.prompt);
    EXPECT_EQ(made.duration_seconds, 0.0);
    EXPECT_FALSE(made.media_id.has_value());
    const fs::path path = made.path;
    EXPECT_EQ(path.parent_path(), generated());
    const std::string name = path.filename().string();
    // A version-4 identifier in text form has 36 characters, dashes included.
    ASSERT_EQ(name.size(), std::string("veo_outpaint_.mp4").size() + 36) << name;
    // "veo_outpaint_" has 13 characters, and the version digit sits at index 14 of the identifier,
    // after 8 digits, a dash, 4 digits and another dash.
    EXPECT_EQ(name[13 + 14], '4');  // a version-4 identifier
    EXPECT_EQ(read_text(path), "wider");
    // insert() reports false for a path already seen, so two runs that shared a name would fail
    // here.
    EXPECT_TRUE(seen.insert(path).second);

    const auto requests = vertex->requests();
    const auto& start = requests.at(before);
    EXPECT_EQ(start.path(), model_path + ":predictLongRunning");
    // The token is the one handed out by the token server, which shows that the key file was used.
    EXPECT_EQ(start.header("Authorization"), "Bearer tok");
    const auto body = parse(start.body);
    const auto& instance = body.find("instances")->as_array().at(0);
    EXPECT_EQ(instance.find("targetAspectRatio")->as_string(), c.aspect);
    EXPECT_EQ(instance.find("prompt")->as_string(), c.prompt);
    EXPECT_EQ(base::as_text(
                  base::base64_decode_strict(instance.find("video")->find("bytesBase64Encoded")->as_string()).value()),
              read_text(codec::test::video_only_mp4()));
    // Directly after the start request comes the first poll; nothing else was asked in between.
    EXPECT_EQ(requests.at(before + 1).path(), model_path + ":fetchPredictOperation");
  }
  // The one item is the clip's own source from SetUp.
  EXPECT_TRUE(app->session.project().media_pool.size() == 1);  // nothing imported

  // Without a project folder the file goes to the private temporary folder.
  app->session.mutable_project().path.reset();
  auto loose = run("outpaint_clip", R"({"clip_id":"v"})");
  ASSERT_TRUE(loose.response.success) << error_of(loose.response);
  const fs::path loose_path = std::get<tools::results::VideoGenerated>(*loose.response.result).path;
  EXPECT_EQ(loose_path.parent_path(), platform::temp_dir().value());
  EXPECT_EQ(read_text(loose_path), "wider");
  // This file lies outside the editor's test folder, so the test has to remove it itself.
  fs::remove(loose_path);
  EXPECT_FALSE(waits->empty());
  // Every wait asked for across all the runs is the same 5 s; the pause does not grow from poll to
  // poll.
  for (auto w : *waits) EXPECT_EQ(w, 5s);
}

TEST_F(VeoOutpaint, ProviderFailuresAndEmptyOperationsWriteNoFile) {
  struct Case {
    Reply start;
    Reply poll;
    std::string error;
  };
  // One case for each stage: the start is refused, the operation ends with an error, and the
  // operation ends well but holds no video. The last has a message of its own, without the
  // "Outpainting failed" prefix.
  const Case cases[] = {
      {Reply::json(503, "busy"), Reply::json(200, "{}"),
       "Outpainting failed: Veo API error 503 Service Unavailable: busy"},
      {Reply::json(200, R"({"name":"ops/1"})"), Reply::json(200, R"({"done":true,"error":{"message":"bad video"}})"),
       "Outpainting failed: "},
      {Reply::json(200, R"({"name":"ops/1"})"), Reply::json(200, R"({"done":true,"response":{"predictions":[{}]}})"),
       "No video data returned"},
  };
  for (const auto& c : cases) {
    // Registered again for each case, so the new reply takes the place of the one before.
    vertex->on("POST", model_path + ":predictLongRunning", c.start);
    vertex->on("POST", model_path + ":fetchPredictOperation", c.poll);
    auto out = run("outpaint_clip", R"({"clip_id":"v"})");
    EXPECT_TRUE(error_of(out.response).starts_with(c.error)) << error_of(out.response);
    EXPECT_TRUE(outputs().empty());
  }

  // A project folder that is a file: "generated" cannot be made, so the write fails.
  vertex->on("POST", model_path + ":predictLongRunning", Reply::json(200, R"({"name":"ops/1"})"));
  vertex->on("POST", model_path + ":fetchPredictOperation",
             Reply::json(200, R"({"done":true,"response":{"videos":[{"bytesBase64Encoded":"d2lkZXI="}]}})"));
  const fs::path plain = editor.root() / "plain-file";
  std::ofstream(plain) << "x";
  app->session.mutable_project().path = plain;
  auto blocked = run("outpaint_clip", R"({"clip_id":"v"})");
  EXPECT_TRUE(error_of(blocked.response).starts_with("Failed to save: ")) << error_of(blocked.response);
}

// As a media job, the operation's stage reaches the frame between polls, the
// file is saved off the UI thread, and a failure is shown.
TEST_F(VeoOutpaint, AsAJobItsStagesReachTheFrameAndAFailureIsShown) {
  vertex->on("POST", model_path + ":predictLongRunning", Reply::json(200, R"({"name":"ops/7"})"));
  vertex->poll("POST", model_path + ":fetchPredictOperation", 1, Reply::json(200, R"({"name":"ops/7","done":false})"),
               Reply::json(200, R"({"done":true,"response":{"videos":[{"bytesBase64Encoded":"d2lkZXI="}]}})"));
  // Each wait between polls lasts until the test lets it pass.
  auto passes = std::make_shared<std::counting_semaphore<>>(0);
  // The job's thread blocks here instead of sleeping, so each stage stays visible until the test
  // releases one pass and cannot be missed between two frames.
  app->assistant.veo_run.sleeper =
      assistant::providers::Sleeper([passes](std::chrono::milliseconds) { passes->acquire(); });
  struct Release {
    std::shared_ptr<std::counting_semaphore<>> s;
    ~Release() { s->release(100); }  // never leaves the thread waiting when a check fails
  } release{passes};
  const auto frames_until = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      editor.frame();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  };
  // Gives a readable text even when no job exists, so a failed wait can print what was last on
  // show.
  const auto shown = [&] {
    return app->assistant.media_job ? job_progress_text(app->assistant.media_job->progress) : std::string("(no job)");
  };
  app->editor_open = true;
  app->assistant.pending_editor_action = assistant::orchestrator::PendingEditorAction{
      "outpaint_clip", "call-1", parse(R"({"clip_id":"v"})"), std::nullopt};

  // The operation has been started or is being started, and the thread cannot get past its first
  // wait until the release below.
  ASSERT_TRUE(frames_until([&] { return shown() == "Outpainting clip: starting Veo"; })) << shown();
  passes->release();
  // The first poll has said "not done" and the thread is held at the second wait, so no file may
  // exist yet.
  ASSERT_TRUE(frames_until([&] { return shown() == "Outpainting clip: waiting for Veo (poll 1 of 60)"; })) << shown();
  EXPECT_TRUE(outputs().empty());
  // Lets the second poll happen, which returns the finished video.
  passes->release();
  ASSERT_TRUE(frames_until([&] { return !app->assistant.media_job && !app->assistant.pending_editor_action; }));
  ASSERT_EQ(outputs().size(), 1u);
  EXPECT_EQ(read_text(outputs()[0]), "wider");
  EXPECT_FALSE(app->notice) << *app->notice;

  vertex->on("POST", model_path + ":predictLongRunning", Reply::json(503, "busy"));
  app->assistant.pending_editor_action = assistant::orchestrator::PendingEditorAction{
      "outpaint_clip", "call-2", parse(R"({"clip_id":"v"})"), std::nullopt};
  // No pass is needed here: the start request itself is refused, so the job ends before any wait.
  ASSERT_TRUE(frames_until([&] { return !app->assistant.media_job && !app->assistant.pending_editor_action; }));
  ASSERT_TRUE(app->notice);
  EXPECT_EQ(*app->notice, "Outpainting clip failed: Outpainting failed: Veo API error 503 Service Unavailable: busy");
  // Still the file of the first run; the failed one added none.
  EXPECT_EQ(outputs().size(), 1u);
}

// ---------------------------------------------------------------- transcript answers

cache::TranscriptWord word(std::string text, double start, std::optional<std::uint32_t> speaker = std::nullopt) {
  cache::TranscriptWord w;
  w.text = std::move(text);
  w.start = start;
  w.end = start + 0.3;
  w.speaker = speaker;
  return w;
}

TEST(TranscriptText, LinesBySpeakerAndEightSecondsWithMinutesBeyondAnHour) {
  struct Case {
    std::vector<cache::TranscriptWord> words;
    std::string text;
  };
  // A new line begins when the speaker changes or 8 s have passed since the line began: 7.9 still
  // joins the line from 0.0, 8.1 does not. Minutes are not turned into hours, so 3725.4 s is 62 ×
  // 60 + 5, "62:05". Space at the end of a line is trimmed, space at its start is kept, and times
  // below zero are shown as 0.
  const Case cases[] = {
      {{}, ""},
      {{word("so", 0.0), word("we", 3.0), word("begin", 7.9), word("now", 8.1)}, "[00:00] so we begin\n[00:08] now\n"},
      {{word("a", 1, 0), word("b", 1.5, 1), word("c", 2, 0)}, "[00:01] S0: a\n[00:01] S1: b\n[00:02] S0: c\n"},
      {{word("x", 4, 2), word("y", 5, 2), word("z", 6)}, "[00:04] S2: x y\n[00:06] z\n"},
      {{word("late", 3725.4)}, "[62:05] late\n"},
      {{word(" padded  ", 0.5), word("\tend\t", 1)}, "[00:00]  padded   \tend\n"},
      {{word("early", -2.0)}, "[00:00] early\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript_text(c.words), c.text);
  // 4500.9 s is 75 × 60 + 0.9; the part of a second is dropped.
  EXPECT_EQ(format_transcript_line(4500.9, 12, "hi"), "[75:00] S12: hi\n");
}

TEST(TranscriptText, TheLineThatCrossesTheCapStaysWholeThenTheNoteEndsIt) {
  std::vector<cache::TranscriptWord> words;
  // The words are 10 s apart, more than the 8 s a line may span, so each gets a line of its own.
  for (int i = 0; i < 100; ++i) words.push_back(word(std::string(1000, 'a' + i % 26), 10.0 * i));
  const std::string text = transcript_text(words);
  const std::string note = "…(transcript truncated)\n";
  ASSERT_TRUE(text.ends_with(note));
  const std::string body = text.substr(0, text.size() - note.size());
  EXPECT_GE(body.size(), kTranscriptTextCap);
  // The search starts before the final line break, so it finds the end of the line before the
  // last; one further is where the last line begins.
  const std::size_t last_line = body.rfind('\n', body.size() - 2) + 1;
  // The last line began below the cap and ended at or above it. It is kept whole, which means the
  // text may exceed the cap by up to one line.
  EXPECT_LT(last_line, kTranscriptTextCap);
  EXPECT_EQ(body.size() - last_line, 1009u);  // "[mm:ss] " + 1000 + "\n": whole
  // 40 lines of 1009 bytes are 40,360 bytes; 39 of them, 39,351, were still below the cap.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 40);
  // The last line is written whatever the text has reached.
  words.resize(40);
  // The same 40 lines, but now none is left out, so there is nothing to note although the cap is
  // passed.
  EXPECT_FALSE(transcript_text(words).ends_with(note));
}

struct TranscriptAnswers : MediaActions {
  std::string media;
  void SetUp() override {
    MediaActions::SetUp();
    media = add_media(codec::test::intra_10s_mp4(), 10.0);
  }
  void TearDown() override {
    // A test may leave a transcription running in the background; the flag tells it to stop.
    if (app->assistant.cleanup_cancel) app->assistant.cleanup_cancel->store(true);
  }
  void cache_transcript(std::vector<cache::TranscriptWord> words) {
    cache::DetailedTranscript t;
    t.words = std::move(words);
    // The transcript is stored under the fingerprint of the media file, not under a clip or a
    // project, so clips made from the same file share it.
    ASSERT_TRUE(cache::save(cache::fingerprint(codec::test::intra_10s_mp4()).value(), t).has_value());
  }
  // A token in the settings is all that counts as signed in here.
  void sign_in() {
    project::AuthState auth;
    auth.access_token = "token";
    app->settings.auth = auth;
  }
};

TEST_F(TranscriptAnswers, AnswerWithTheChosenClipsTranscript) {
  add_video("first", media, 0.0, 5.0);
  add_video("second", media, 5.0, 5.0, 5.0);
  // The second word lies at 12 s, past the clip and even past the 10 s of the media. It is still
  // expected below, so the answer holds the cached transcript unfiltered.
  cache_transcript({word("hello", 0.5, 1), word("there", 12.0, 1)});
  const std::string expected_text = "[00:00] S1: hello\n[00:12] S1: there\n";
  struct Case {
    std::string name;
    std::optional<std::string> args;
    std::string clip;
  };
  // Four action names lead to the same answer. The first case also shows that a nested "arguments"
  // object is unwrapped on this route, unlike in a direct media_action call.
  const Case cases[] = {
      {"understand_video", R"({"arguments":{"clip_id":"second"}})", "second"},
      {"analyze_media", R"({"clip_id":"second"})", "second"},
      {"detect_scenes", std::nullopt, "first"},
      {"search_video_moments", R"({"clip_id":"nope"})", "first"},  // an unknown id falls back to the first clip
      {"understand_video", R"({"clip_id":7})", "first"},
  };
  for (const auto& c : cases) {
    std::optional<json::Value> args;
    if (c.args) args = parse(*c.args);
    auto out = app->assistant.execute_brain_action_with_result(app->assistant_editor(), c.name, args);
    ASSERT_TRUE(out.success) << error_of(out);
    const auto& answer = std::get<tools::results::VideoUnderstanding>(*out.result);
    EXPECT_EQ(answer.clip_id.value, c.clip) << c.name;
    // The length of the media, not the 5 s of the clip.
    EXPECT_EQ(answer.duration_secs, 10.0);
    EXPECT_TRUE(answer.analysis.starts_with("Transcript of the clip. Timestamps [mm:ss] are SECONDS into the clip."));
    EXPECT_TRUE(answer.analysis.ends_with("Do NOT call understand_video again.\n\n" + expected_text))
        << answer.analysis;
  }
  // The cache had the answer, so no transcription was started.
  EXPECT_FALSE(app->assistant.cleanup_event_rx.has_value());
}

TEST_F(TranscriptAnswers, WithoutATranscriptSignedOutUsersAreAskedToSignInAndOthersWait) {
  const std::string not_ready =
      "Transcript not ready yet — extracting audio and transcribing now (off-thread, ~30s). Tell the user it's "
      "preparing and to ask again in a few seconds.";
  // No clip, or a clip whose media is not in the pool: nothing to transcribe.
  EXPECT_EQ(error_of(app->assistant.execute_brain_action_with_result(app->assistant_editor(), "understand_video",
                                                                     std::nullopt)),
            "No video clip found to analyze.");
  add_video("orphan", "missing-media", 0.0, 1.0);
  EXPECT_EQ(error_of(app->assistant.execute_brain_action_with_result(app->assistant_editor(), "understand_video",
                                                                     std::nullopt)),
            "No video clip found to analyze.");
  // Being signed in changes nothing when there is no media to transcribe, so the answer is the
  // same as before.
  sign_in();
  EXPECT_EQ(error_of(app->assistant.execute_brain_action_with_result(app->assistant_editor(), "understand_video",
                                                                     std::nullopt)),
            "No video clip found to analyze.");
  EXPECT_FALSE(app->assistant.cleanup_event_rx.has_value());
  // The orphan has to go, or it would still be the first clip and hide the one added next.
  seq().video_clips.clear();
  add_video("c", media, 0.0, 5.0);

  app->settings.auth.reset();
  const auto signed_out =
      app->assistant.execute_brain_action_with_result(app->assistant_editor(), "analyze_media", std::nullopt);
  EXPECT_FALSE(signed_out.success);
  // The clip is fine now, but there is no transcript and nobody is signed in, so no job may be
  // started either.
  EXPECT_TRUE(error_of(signed_out).starts_with("Analysis needs the user signed in")) << error_of(signed_out);
  EXPECT_FALSE(app->assistant.cleanup_event_rx.has_value());

  sign_in();
  EXPECT_EQ(
      error_of(app->assistant.execute_brain_action_with_result(app->assistant_editor(), "analyze_media", std::nullopt)),
      not_ready);
  EXPECT_TRUE(app->assistant.cleanup_event_rx.has_value());  // the transcription job runs
  // The job is there just to fill the cache; it must not go on to change the timeline when it
  // ends.
  EXPECT_FALSE(app->assistant.cleanup_auto_apply);
  // A job already running gives the same answer.
  EXPECT_EQ(
      error_of(app->assistant.execute_brain_action_with_result(app->assistant_editor(), "analyze_media", std::nullopt)),
      not_ready);

  // Once the transcript is cached the same question is answered.
  cache_transcript({word("ready", 1.0)});
  auto answered =
      app->assistant.execute_brain_action_with_result(app->assistant_editor(), "analyze_media", std::nullopt);
  ASSERT_TRUE(answered.success) << error_of(answered);
  EXPECT_TRUE(std::get<tools::results::VideoUnderstanding>(*answered.result).analysis.ends_with("[00:01] ready\n"));
}

}  // namespace
}  // namespace ve::app
