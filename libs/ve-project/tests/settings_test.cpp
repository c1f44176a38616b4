/*
 * Checks that user settings, sign-in tokens and relay settings survive saving and loading, and
 * that failed writes leave the previous file in place. Fixture tests write settings.json into a
 * private folder, call load or save, then look at the returned value, the file's bytes, the fake
 * credential store and the captured log. Load goes through steps that the tests take apart: it
 * parses the text, then either moves tokens found in the file to the store and rewrites the file,
 * or fetches them from the store and signs out if none are usable. The store must therefore be set
 * up before load is called.
 */
#include "ve/project/settings.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "settings_fixture.hpp"
#include "ve/json/debug.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ve::project;
using namespace ve::project::testing_support;

// Writes past a few bytes fail (EFBIG) while one lives: a disk that takes no
// more, for a write whose temporary name is fresh each time.
class FileSizeLimit {
 public:
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. The signal is ignored
  // before the limit is lowered, so that a write fails with an error code instead.
  FileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Starts from the saved limits and lowers only the soft one; a lowered hard limit could not be
    // raised again without privileges.
    rlimit small = saved_;
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // Undoes the constructor in reverse: the limit is lifted while the signal is still ignored, so
  // no write in between can end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }

 private:
  // The limit and the signal handler belong to the whole process, so both are kept here to be put
  // back for the tests that follow.
  rlimit saved_{};
  void (*handler_)(int) = nullptr;
};
using Kind = ProjectError::Kind;

// The exact text of a default save, layout included. The member order matters beyond looks: it is
// also the order in which the array form of the settings is read.
constexpr const char* kDefaultText = R"({
  "theme": "dark",
  "auto_save": true,
  "auto_save_interval": 0,
  "default_resolution": [
    1920,
    1080
  ],
  "default_frame_rate": 24.0,
  "recent_project_limit": 20,
  "default_project_path": null,
  "last_project_path": null,
  "window_geometry": null,
  "keyboard_shortcuts": {},
  "ui_scale": 1.0,
  "show_welcome_screen": true,
  "hardware_acceleration": true,
  "proxy_settings": {
    "auto_generate": false,
    "size_threshold_mb": 500,
    "resolution": [
      1280,
      720
    ],
    "codec": "h264"
  },
  "cache_settings": {
    "max_size_gb": 50,
    "custom_path": null,
    "max_age_days": 30
  },
  "timeline_settings": {
    "track_height": "normal",
    "show_waveforms": true,
    "show_thumbnails": true
  },
  "ai_settings": {
    "default_video_model": "veo31_fast",
    "default_image_aspect": "16:9",
    "default_music_seconds": 30
  },
  "auth": null
})";

// An older file: the tokens still inside "auth".
constexpr const char* kOldFileWithTokens = R"({
  "theme": "light",
  "auth": {
    "access_token": "acc-SECRET-1",
    "refresh_token": "ref-SECRET-2",
    "user": {"clerk_id": "user_1", "email": "ann@example.com", "name": "Ann", "avatar_url": null, "plan": "pro"},
    "expires_at": 1700000000
  }
})";

// Gives only what a signed-in user must have. Name, avatar and plan are left to their defaults,
// and with no tokens here load has to ask the store.
constexpr const char* kSignedInNoTokens =
    R"({"auth": {"user": {"clerk_id": "user_1", "email": "ann@example.com"}, "expires_at": 1700000000}})";

// Equal to the user inside kOldFileWithTokens, where avatar_url is null and so stays unset here;
// change the two together.
UserProfile ann() {
  UserProfile p;
  p.clerk_id = "user_1";
  p.email = "ann@example.com";
  p.name = "Ann";
  p.plan = "pro";
  return p;
}

class Settings : public SettingsFolder {};

// Pins the numbers as well as the names, so that reordering the enumerators or adding one in the
// middle fails here.
TEST(SettingsEnums, IndexesAndNames) {
  EXPECT_EQ(static_cast<int>(Theme::Light), 0);
  EXPECT_EQ(static_cast<int>(Theme::Dark), 1);
  EXPECT_EQ(static_cast<int>(Theme::System), 2);
  EXPECT_EQ(ve::json::json_name(Theme::Light), "light");
  EXPECT_EQ(ve::json::json_name(Theme::Dark), "dark");
  EXPECT_EQ(ve::json::json_name(Theme::System), "system");
  EXPECT_EQ(static_cast<int>(TrackHeight::Compact), 0);
  EXPECT_EQ(static_cast<int>(TrackHeight::Normal), 1);
  EXPECT_EQ(static_cast<int>(TrackHeight::Tall), 2);
  EXPECT_EQ(ve::json::json_name(TrackHeight::Compact), "compact");
  EXPECT_EQ(ve::json::json_name(TrackHeight::Normal), "normal");
  EXPECT_EQ(ve::json::json_name(TrackHeight::Tall), "tall");
  // The debug name keeps the enumerator's capital letter, while the JSON name is lower case.
  EXPECT_EQ(ve::json::debug_name(Theme::System), "System");
}

TEST_F(Settings, DefaultsSaveToTheExactText) {
  ASSERT_TRUE(UserSettings{}.save());
  EXPECT_EQ(read_file("settings.json"), kDefaultText);
  // A finished save leaves no temporary file next to the settings.
  EXPECT_EQ(config_files(), std::vector<std::string>{"settings.json"});
  auto back = UserSettings::load();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, UserSettings{});
}

TEST_F(Settings, NoFileGivesTheDefaultsAndCreatesNothing) {
  auto s = UserSettings::load();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, UserSettings{});
  // Taking the defaults must not create the configuration folder.
  EXPECT_FALSE(fs::exists(config_dir()));
}

TEST_F(Settings, TolerantReading) {
  struct Case {
    const char* text;
    std::function<void(UserSettings&)> expect;  // changes to the defaults
  };
  // Each case states only how the result differs from the defaults, and the whole value is
  // compared, so a member that changes unasked is caught as well.
  const Case cases[] = {
      {"{}", [](UserSettings&) {}},
      {" \t\r\n{ }\n\n ", [](UserSettings&) {}},
      {R"(["system", false])",
       [](UserSettings& s) {
         // In the array form the first position is theme and the second auto_save; members past
         // the end keep their defaults.
         s.theme = Theme::System;
         s.auto_save = false;
       }},
      {R"({"theme": {"light": null}})", [](UserSettings& s) { s.theme = Theme::Light; }},
      {R"({"zzz": {"a": [1, {"b": null}]}, "yyy": [[], "x"], "theme": "light"})",
       [](UserSettings& s) { s.theme = Theme::Light; }},
      {R"({"proxy_settings": {"codec": "prores"}})", [](UserSettings& s) { s.proxy_settings.codec = "prores"; }},
      {R"({"proxy_settings": {"resolution": [640, 360]}})",
       [](UserSettings& s) {
         // A nested object is merged over the defaults: naming only the resolution leaves codec
         // and threshold as they were.
         s.proxy_settings.resolution = {640, 360};
       }},
      {R"({"timeline_settings": {}})", [](UserSettings&) {}},
      {R"({"timeline_settings": ["tall"]})",
       [](UserSettings& s) { s.timeline_settings.track_height = TrackHeight::Tall; }},
      {R"({"ai_settings": {"default_image_aspect": "9:16"}})",
       [](UserSettings& s) { s.ai_settings.default_image_aspect = "9:16"; }},
      {R"({"cache_settings": {"custom_path": null}})", [](UserSettings&) {}},
      {R"({"cache_settings": [7, "/big/disk"]})",
       [](UserSettings& s) {
         s.cache_settings.max_size_gb = 7;
         s.cache_settings.custom_path = "/big/disk";
       }},
      {R"({"default_project_path": null, "last_project_path": "/home/ann/Film"})",
       [](UserSettings& s) { s.last_project_path = "/home/ann/Film"; }},
      {R"({"window_geometry": [10, -20, 800, 600]})",
       [](UserSettings& s) {
         s.window_geometry = WindowGeometry{10, -20, 800, 600};
       }},
      {R"({"keyboard_shortcuts": {"undo": "Ctrl+U", "redo": "Ctrl+R", "undo": "Ctrl+Y"}})",
       [](UserSettings& s) {
         // In this map a repeated key is allowed and the last value wins, so "undo" ends as
         // Ctrl+Y. A repeated member of the settings themselves is an error instead.
         s.keyboard_shortcuts = {{"undo", "Ctrl+Y"}, {"redo", "Ctrl+R"}};
       }},
      {R"({"ui_scale": 2, "default_frame_rate": 30})",
       [](UserSettings& s) {
         // Whole numbers are accepted where a floating-point member is expected.
         s.ui_scale = 2.0f;
         s.default_frame_rate = 30.0;
       }},
      // Loaded as they are: nothing is clamped.
      {R"({"recent_project_limit": 0, "ui_scale": 0.0, "ai_settings": {"default_video_model": ""}})",
       [](UserSettings& s) {
         // A limit of 0 stays 0 here, whereas loading the recent-projects list turns its own limit
         // of 0 into 20.
         s.recent_project_limit = 0;
         s.ui_scale = 0.0f;
         s.ai_settings.default_video_model = "";
       }},
      {R"({"recent_project_limit": 18446744073709551615, "proxy_settings": {"size_threshold_mb": 18446744073709551615}})",
       [](UserSettings& s) {
         // This is 2^64 - 1. Passing it through a double would round it up to 2^64, so the reader
         // has to keep it as an integer.
         s.recent_project_limit = UINT64_MAX;
         s.proxy_settings.size_threshold_mb = UINT64_MAX;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file("settings.json", c.text);
    UserSettings expected;
    c.expect(expected);
    auto s = UserSettings::load();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, expected);
  }
}

TEST_F(Settings, IllFormedFilesAreInvalidFormatWithPlace) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The columns are part of the contract. A scalar of the wrong type is reported at its last
  // character, but a wrong sequence just before its bracket: for keyboard_shortcuts the bracket is
  // column 24 and the error says 23. A missing field points at the closing brace of its own
  // object, a tuple that is too short at its closing bracket. The last text has 19 values for 18
  // members, and column 98 is where the surplus one stands.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {R"({"theme": "dark", "theme": "light"})", "duplicate field `theme` at line 1 column 25"},
      {R"({"theme": "Light"})",
       "unknown variant `Light`, expected one of `light`, `dark`, `system` at line 1 column 17"},
      {R"({"auto_save": null})", "invalid type: null, expected a boolean at line 1 column 18"},
      {R"({"ui_scale": "big"})", "invalid type: string \"big\", expected f32 at line 1 column 18"},
      {R"({"auto_save_interval": 1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 26"},
      {R"({"ai_settings": {"default_music_seconds": -1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 44"},
      {R"({"window_geometry": [10, 20, 800]})", "invalid length 3, expected a tuple of size 4 at line 1 column 33"},
      {R"({"default_resolution": [1920]})", "invalid length 1, expected a tuple of size 2 at line 1 column 29"},
      {R"({"proxy_settings": null})", "invalid type: null, expected struct ProxySettings at line 1 column 23"},
      {R"({"timeline_settings": 5})",
       "invalid type: integer `5`, expected struct TimelineSettings at line 1 column 23"},
      {R"({"keyboard_shortcuts": []})", "invalid type: sequence, expected a map at line 1 column 23"},
      {R"({"keyboard_shortcuts": {"undo": 5}})", "invalid type: integer `5`, expected a string at line 1 column 33"},
      {R"({"default_project_path": 7})", "invalid type: integer `7`, expected path string at line 1 column 26"},
      {R"({"timeline_settings": ["tall", true, true, true]})", "trailing characters at line 1 column 44"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {R"({"auth": {"expires_at": 1}})", "missing field `user` at line 1 column 26"},
      {R"({"auth": {"user": {"clerk_id": "c", "email": "e"}}})", "missing field `expires_at` at line 1 column 50"},
      {R"({"auth": {"user": {"clerk_id": "c"}, "expires_at": 1}})", "missing field `email` at line 1 column 35"},
      {"[\"dark\", true, 0, [1, 2], 24.0, 20, null, null, null, {}, 1.0, true, true, {}, {}, {}, {}, null, 1]",
       "trailing characters at line 1 column 98"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file("settings.json", c.text);
    auto s = UserSettings::load();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), Kind::InvalidFormat);
    EXPECT_EQ(s.error().text(), c.error);
  }
}

TEST_F(Settings, UnreadableFileIsAReadError) {
  // The byte 0xFF is not UTF-8, and this counts as failing to read the file, not as bad JSON, so
  // the kind differs from the cases above.
  write_file("settings.json", "{\"theme\": \"d\xff\"}");
  auto s = UserSettings::load();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), Kind::ReadError);

  fs::remove(file("settings.json"));
  // A folder under the file's name exists but cannot be read. It must give an error and not be
  // mistaken for a missing file, which would yield the defaults.
  fs::create_directories(file("settings.json"));
  s = UserSettings::load();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), Kind::ReadError);
}

TEST_F(Settings, EverythingChangedRoundTrips) {
  UserSettings s;
  s.theme = Theme::System;
  s.auto_save = false;
  s.auto_save_interval = 90;
  s.default_resolution = {3840, 2160};
  // This value has no exact binary form, so the written digits must be enough to restore the very
  // same double.
  s.default_frame_rate = 29.97;
  s.recent_project_limit = 5;
  s.default_project_path = "/home/ann/Films";
  s.last_project_path = "/home/ann/Films/Trip \"2024\"";
  s.window_geometry = WindowGeometry{-5, 40, 1400, 900};
  s.keyboard_shortcuts = {{"undo", "Ctrl+U"}, {"zoom_in", "Cmd+Shift+="}};
  s.ui_scale = 1.25f;
  s.show_welcome_screen = false;
  s.hardware_acceleration = false;
  s.proxy_settings = {true, 100, {960, 540}, "prores"};
  s.cache_settings = {10, "/mnt/cache", 7};
  s.timeline_settings = {TrackHeight::Compact, false, false};
  s.ai_settings = {"other_model", "1:1", 12};
  // Goes through set_auth so that the tokens reach the store. Assigning auth directly would leave
  // the store empty, and the load below would come back signed out.
  s.set_auth(AuthState{"acc", "ref", ann(), 1700000000});
  ASSERT_TRUE(s.save());
  auto back = UserSettings::load();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST_F(Settings, SavingAPathThatIsNotUtf8WritesNothing) {
  // Puts a good file in place first, to show that the refused save neither replaces nor damages
  // it.
  ASSERT_TRUE(UserSettings{}.save());
  UserSettings s;
  // The path can be held in memory, and the error appears only when it has to become JSON text,
  // which happens before anything is written.
  s.last_project_path = fs::path("/home/ann/bad\xff");
  auto saved = s.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), Kind::SerializationError);
  EXPECT_EQ(saved.error().text(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file("settings.json"), kDefaultText);
  EXPECT_EQ(config_files(), std::vector<std::string>{"settings.json"});
}

TEST_F(Settings, AFailedWriteLeavesThePreviousFile) {
  ASSERT_TRUE(UserSettings{}.save());
  UserSettings s;
  s.theme = Theme::Light;
  // The lambda keeps the limit alive just for the save; it is lifted again before the checks run.
  auto saved = [&] {
    FileSizeLimit full;
    return s.save();
  }();
  ASSERT_FALSE(saved);
  // A failed write is reported under the same kind as a failed read.
  EXPECT_EQ(saved.error().kind(), Kind::ReadError);
  EXPECT_EQ(read_file("settings.json"), kDefaultText);
}

TEST_F(Settings, ProfileDefaultsAndTheAuthMember) {
  EXPECT_EQ(settings::default_plan(), "free");
  // Without an item in the store, load would drop auth and leave no profile to check.
  store_->item = R"({"access_token":"a","refresh_token":"r"})";
  write_file("settings.json", kSignedInNoTokens);
  auto s = UserSettings::load();
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->auth);
  EXPECT_EQ(s->auth->user.plan, "free");
  EXPECT_FALSE(s->auth->user.name);
  EXPECT_FALSE(s->auth->user.avatar_url);
  ASSERT_TRUE(s->save());
  const std::string text = read_file("settings.json");
  // The auth member comes last in the file, so comparing the tail covers it whole. It also shows
  // that neither token is written and that absent names appear as null.
  const std::string auth_member = R"(  "auth": {
    "user": {
      "clerk_id": "user_1",
      "email": "ann@example.com",
      "name": null,
      "avatar_url": null,
      "plan": "free"
    },
    "expires_at": 1700000000
  }
})";
  // Guards the subtraction below: for a shorter text the unsigned result would wrap around and
  // substr would throw.
  ASSERT_GE(text.size(), auth_member.size());
  EXPECT_EQ(text.substr(text.size() - auth_member.size()), auth_member);
}

TEST_F(Settings, OldTokensMoveToTheStore) {
  write_file("settings.json", kOldFileWithTokens);
  LogCapture log("ve_project::settings");
  auto s = UserSettings::load();
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->auth);
  // The loaded value keeps the tokens in memory even though load has just taken them out of the
  // file.
  EXPECT_EQ(s->auth->access_token, "acc-SECRET-1");
  EXPECT_EQ(s->auth->refresh_token, "ref-SECRET-2");
  EXPECT_EQ(s->auth->user, ann());
  EXPECT_EQ(store_->service, "com.quillaro.app");
  EXPECT_EQ(store_->account, "auth-tokens");
  // The item is compact JSON with the access token first, compared as exact text.
  EXPECT_EQ(store_->item, R"({"access_token":"acc-SECRET-1","refresh_token":"ref-SECRET-2"})");
  EXPECT_TRUE(log.lines().empty());

  // Rewritten without them, everything else kept.
  const std::string text = read_file("settings.json");
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  // The keys have to be gone too, not just their values.
  EXPECT_EQ(text.find("_token"), std::string::npos);
  auto again = UserSettings::from_json_str(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->theme, Theme::Light);
  ASSERT_TRUE(again->auth);
  EXPECT_EQ(again->auth->user, ann());
  EXPECT_EQ(again->auth->expires_at, 1700000000);

  // The next start reads them back from the store.
  auto next = UserSettings::load();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, *s);
  // The second load finds no tokens in the file, so it reads the store and does not write to it
  // again.
  EXPECT_EQ(store_->writes, 1);
}

TEST_F(Settings, RefusedMigrationLeavesTheFileByteForByte) {
  write_file("settings.json", kOldFileWithTokens);
  // With the store refusing, the file is the only lasting copy of the tokens. Rewriting it without
  // them would sign the user out at the next start.
  store_->refuse_writes = true;
  LogCapture log("ve_project::settings");
  auto s = UserSettings::load();
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->auth);
  EXPECT_EQ(s->auth->access_token, "acc-SECRET-1");
  EXPECT_EQ(s->auth->refresh_token, "ref-SECRET-2");
  EXPECT_EQ(read_file("settings.json"), kOldFileWithTokens);
  EXPECT_FALSE(store_->item);
  // Exactly one warning, which gives the store's reason and none of the tokens.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "warning Failed to migrate auth tokens to keychain: write refused by the test store"});
}

TEST_F(Settings, AFailedResaveAfterMigrationFailsTheLoad) {
  write_file("settings.json", kOldFileWithTokens);
  // The store accepts the tokens here, and it is the rewrite of the file that fails. Load must
  // pass that error on instead of returning settings while the tokens are still in the file;
  // reading is not affected by the size limit.
  auto s = [&] {
    FileSizeLimit full;
    return UserSettings::load();
  }();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), Kind::ReadError);
  EXPECT_EQ(read_file("settings.json"), kOldFileWithTokens);
}

TEST_F(Settings, TokenStepReadsTheStoreOrSignsOut) {
  struct Case {
    const char* name;
    const char* file;
    std::optional<std::string> item;
    bool fail_reads;
    std::optional<std::pair<std::string, std::string>> tokens;  // none: signed out
  };
  // The file still holds "old-ref", but the case using it expects "kc-acc" with "kc-ref": tokens
  // are replaced as a pair, never one from each place.
  const char* empty_access =
      R"({"auth": {"access_token": "", "refresh_token": "old-ref", "user": {"clerk_id": "user_1", "email": "ann@example.com"}, "expires_at": 1700000000}})";
  const std::string good = R"({"access_token":"kc-acc","refresh_token":"kc-ref"})";
  // An item counts as usable if it parses and has both tokens; key order, spacing and extra keys
  // do not matter. Anything less, or a store that cannot be read, ends signed out.
  const Case cases[] = {
      {"tokens from the store", kSignedInNoTokens, good, false, std::pair{"kc-acc", "kc-ref"}},
      {"one empty token: the store replaces both", empty_access, good, false, std::pair{"kc-acc", "kc-ref"}},
      {"store in the other key order", kSignedInNoTokens, R"( { "refresh_token" : "r", "access_token" : "a" } )", false,
       std::pair{"a", "r"}},
      {"no item", kSignedInNoTokens, std::nullopt, false, std::nullopt},
      {"item without refresh_token", kSignedInNoTokens, R"({"access_token":"a"})", false, std::nullopt},
      {"item that is not JSON", kSignedInNoTokens, "a:r", false, std::nullopt},
      {"item with a third key", kSignedInNoTokens, R"({"access_token":"a","refresh_token":"r","x":1})", false,
       std::pair{"a", "r"}},
      {"store cannot be read", kSignedInNoTokens, good, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("settings.json", c.file);
    // The store is shared by all cases, so both its item and its failure switch are set anew each
    // time.
    store_->item = c.item;
    store_->fail_reads = c.fail_reads;
    auto s = UserSettings::load();
    // Lost tokens are no load error: the settings still arrive, only without auth.
    ASSERT_TRUE(s) << s.error();
    if (c.tokens) {
      ASSERT_TRUE(s->auth);
      EXPECT_EQ(s->auth->access_token, c.tokens->first);
      EXPECT_EQ(s->auth->refresh_token, c.tokens->second);
      EXPECT_EQ(s->auth->user.email, "ann@example.com");
    } else {
      EXPECT_FALSE(s->auth);
    }
    // The token step reads; it never rewrites the file.
    EXPECT_EQ(read_file("settings.json"), c.file);
    // Never reset in the loop, so this covers all cases so far.
    EXPECT_EQ(store_->writes, 0);
  }
}

TEST_F(Settings, SetAuthStoresTheTokensAndSaveLeavesThemOut) {
  UserSettings s;
  // The tokens go to the store at once, before any save. The quotes inside the second one check
  // that the item's text is escaped.
  s.set_auth(AuthState{"acc-SECRET-1", "ref-\"SECRET\"-2", ann(), 1700000000});
  EXPECT_EQ(store_->item, R"({"access_token":"acc-SECRET-1","refresh_token":"ref-\"SECRET\"-2"})");
  ASSERT_TRUE(s.save());
  const std::string text = read_file("settings.json");
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  // The expiry is no secret and stays in the file with the profile.
  EXPECT_NE(text.find("\"expires_at\": 1700000000"), std::string::npos);

  // A store that refuses: the tokens live in memory only, with a warning.
  store_->refuse_writes = true;
  LogCapture log("ve_project::settings");
  s.set_auth(AuthState{"acc-3", "ref-4", ann(), 1800000000});
  ASSERT_TRUE(s.auth);
  EXPECT_EQ(s.auth->access_token, "acc-3");
  EXPECT_EQ(s.auth->expires_at, 1800000000);
  // The refusal is reported by this one line in the log, and set_auth itself carries on.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "warning Failed to store auth tokens in keychain: write refused by the test store"});
}

TEST_F(Settings, ClearAuthDeletesTheItem) {
  UserSettings s;
  s.set_auth(AuthState{"a", "r", ann(), 1});
  {
    // The inner block ends this capture before the second one below begins.
    LogCapture log("ve_project::settings");
    s.clear_auth();
    EXPECT_FALSE(s.auth);
    EXPECT_FALSE(store_->item);
    // Clearing again: no item is no failure.
    s.clear_auth();
    EXPECT_TRUE(log.lines().empty());
  }
  s.set_auth(AuthState{"a", "r", ann(), 1});
  // When the removal fails the user is still signed out in memory, and the item left behind is
  // only mentioned in the log.
  store_->fail_removes = true;
  LogCapture log("ve_project::settings");
  s.clear_auth();
  EXPECT_FALSE(s.auth);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "warning Failed to delete auth tokens from keychain: removal refused by the test store"});
}

// The relay's URL and user name are settings of their own file; its password
// or shared secret is a credential and goes to the store only.
TEST_F(Settings, TheRelayHasItsFileAndItsCredentialLivesInTheStoreOnly) {
  // With no file, loading gives the defaults and creates nothing.
  EXPECT_EQ(CollabSettings::load(), CollabSettings{});
  EXPECT_TRUE(config_files().empty());
  const CollabSettings relay{"turn:relay.example.org:3478", "ann", RelayAuthMode::SharedSecret};
  ASSERT_TRUE(relay.save());
  ASSERT_TRUE(settings::store_relay_credential("relay-SECRET-7"));
  // The service is the same as for the sign-in tokens but the account differs, which keeps the two
  // items apart in the store.
  EXPECT_EQ(store_->account, "collab-relay");
  EXPECT_EQ(store_->service, "com.quillaro.app");
  EXPECT_EQ(read_file("collab_relay.json"), R"({
  "relay_url": "turn:relay.example.org:3478",
  "relay_username": "ann",
  "relay_auth": "shared_secret"
})");
  // The relay file holds no trace of the credential, so this comparison covers just the address,
  // the name and the kind of authentication.
  EXPECT_EQ(CollabSettings::load(), relay);
  EXPECT_EQ(settings::load_relay_credential(), "relay-SECRET-7");
  // The editor's own settings file is untouched by it.
  ASSERT_TRUE(UserSettings{}.save());
  EXPECT_EQ(read_file("settings.json"), kDefaultText);
  // An emptied field removes the item; a refusing store says so.
  ASSERT_TRUE(settings::store_relay_credential(""));
  EXPECT_FALSE(store_->item);
  EXPECT_EQ(settings::load_relay_credential(), "");
  store_->refuse_writes = true;
  EXPECT_FALSE(settings::store_relay_credential("x"));
  write_file("collab_relay.json", R"({"relay_auth": "kerberos"})");
  // An unknown kind of authentication is an error and does not quietly fall back to a default.
  EXPECT_FALSE(CollabSettings::load());
}

TEST(SettingsRedaction, TokensNeverPrint) {
  UserSettings s;
  // Set directly rather than through set_auth, which would write to the credential store; this
  // test has no fixture to replace it.
  s.auth = AuthState{"acc-SECRET-1", "ref-SECRET-2", ann(), 5};
  const StoredTokens tokens{"acc-SECRET-1", "ref-SECRET-2"};
  // Covers each way of printing: the auth state and the tokens alone, and the whole settings both
  // as a stream and through fmt.
  std::ostringstream os;
  os << *s.auth << '\n' << tokens << '\n' << s << '\n' << fmt::format("{}", ve::json::debug(s));
  const std::string text = os.str();
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("access_token: <redacted>, refresh_token: <redacted>"), std::string::npos) << text;
  // The profile and the expiry still show, so the tokens are hidden by replacing them, not by
  // leaving auth out.
  EXPECT_NE(text.find("ann@example.com"), std::string::npos);
  EXPECT_NE(text.find("expires_at: 5"), std::string::npos);
  EXPECT_EQ(ve::json::debug_string(AuthState{}).find("<redacted>"), std::string::npos);
  // Only the secret's own text carries them.
  EXPECT_EQ(*ve::json::to_string(tokens), R"({"access_token":"acc-SECRET-1","refresh_token":"ref-SECRET-2"})");
}

TEST(SettingsExpiry, ArithmeticSaturates) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(AuthState::expiry_after(1000, 3600), 4600);
  // The sum would pass the largest 64-bit value, and signed overflow is undefined in C++, so the
  // result stops at the maximum; the next line is the same at the lower end.
  EXPECT_EQ(AuthState::expiry_after(max - 10, 3600), max);
  EXPECT_EQ(AuthState::expiry_after(min + 10, -3600), min);
  // The two extremes add up to exactly -1, so nothing may be clamped here.
  EXPECT_EQ(AuthState::expiry_after(max, min), -1);

  struct Case {
    std::int64_t expires_at, now, margin;
    bool within;
  };
  // The margin is inclusive: 10000 - 300 = 9700, so 9699 is still outside and 9700 is within. For
  // {max, max, -300} the threshold lies 300 beyond the largest value and now cannot have reached
  // it; clamping that threshold to max would wrongly answer true.
  const Case cases[] = {
      {10000, 9699, 300, false}, {10000, 9700, 300, true}, {10000, 20000, 300, true},
      {min, 0, 300, true},  // long expired; expires_at - 300 must not wrap to the far future
      {max, 0, 300, false},      {max, max, -300, false},  {0, min, min, false},
  };
  for (const auto& c : cases) {
    AuthState a;
    a.expires_at = c.expires_at;
    EXPECT_EQ(a.expires_within(c.now, c.margin), c.within) << c.expires_at << " " << c.now << " " << c.margin;
  }
}

// Runs inside a private session bus with an unlocked keyring (ctest's
// Settings.TokensInPrivateKeyring).
class SettingsKeyring : public SettingsFolder {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp at once, before any folder or store has been replaced.
    if (!std::getenv("VE_PRIVATE_KEYRING"))
      GTEST_SKIP() << "runs only inside the private keyring session (ctest -R Settings.TokensInPrivateKeyring)";
    // Has to come first, because it installs the fake store, which the real one then replaces; the
    // configuration folder stays the private one.
    SettingsFolder::SetUp();
    auto store = ve::platform::make_secret_service_store();
    if (!store) GTEST_SKIP() << "no Secret Service could start in the private session: " << store.error();
    ve::platform::set_credential_store(*store);
    secret_service_ = *store;
  }
  // Kept so that the test can look into the service directly, apart from what load reports.
  std::shared_ptr<ve::platform::CredentialStore> secret_service_;
};

TEST_F(SettingsKeyring, TokensLiveInTheSecretService) {
  // Clears what an earlier run may have left, which could otherwise pass for a successful
  // migration. It also requires that removing an item that is not there succeeds.
  ASSERT_TRUE(secret_service_->remove("com.quillaro.app", "auth-tokens"));
  write_file("settings.json", kOldFileWithTokens);
  auto migrated = UserSettings::load();
  ASSERT_TRUE(migrated) << migrated.error();
  // The outer result tells whether the call worked, the inner optional whether there is an item.
  EXPECT_EQ(secret_service_->get("com.quillaro.app", "auth-tokens")->value_or(""),
            R"({"access_token":"acc-SECRET-1","refresh_token":"ref-SECRET-2"})");
  EXPECT_EQ(read_file("settings.json").find("SECRET"), std::string::npos);

  // The file has lost its tokens by now, so the ones found here can only come from the service.
  auto next = UserSettings::load();
  ASSERT_TRUE(next) << next.error();
  ASSERT_TRUE(next->auth);
  EXPECT_EQ(next->auth->access_token, "acc-SECRET-1");
  EXPECT_EQ(next->auth->refresh_token, "ref-SECRET-2");

  // Replaces the item under the same service and account without a save.
  next->set_auth(AuthState{"acc-new", "ref-new", ann(), 1800000000});
  EXPECT_EQ(secret_service_->get("com.quillaro.app", "auth-tokens")->value_or(""),
            R"({"access_token":"acc-new","refresh_token":"ref-new"})");

  next->clear_auth();
  // clear_auth empties the memory and the service; the file loses its profile only with this save.
  ASSERT_TRUE(next->save());
  EXPECT_FALSE(secret_service_->get("com.quillaro.app", "auth-tokens")->has_value());
  auto signed_out = UserSettings::load();
  ASSERT_TRUE(signed_out) << signed_out.error();
  EXPECT_FALSE(signed_out->auth);
}

}  // namespace
