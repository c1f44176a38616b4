// Damaged settings, recent-projects and credential texts must be rejected
// cleanly or read into values that write back and read again the same; run
// under AddressSanitizer and UBSan.

#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include <cmath>
#include <random>
#include <string>

#include "ve/project/recent_projects.hpp"
#include "ve/project/settings.hpp"

namespace {
using namespace ve::project;

// Mixes the forms the reader accepts, such as objects and arrays for structs, a variant written as
// an object, an escaped character and an unknown key, so that small edits reach many parsing
// branches.
const char* const kSettingsSeed = R"({
  "theme": {"system": null},
  "auto_save": false,
  "auto_save_interval": 30,
  "default_resolution": [1280, 720],
  "default_frame_rate": 29.97,
  "recent_project_limit": 12,
  "default_project_path": "/home/ann/Films",
  "last_project_path": null,
  "window_geometry": [-10, 20, 1400, 900],
  "keyboard_shortcuts": {"undo": "Ctrl+U", "redo": "Cmd+Shift+Y"},
  "ui_scale": 1.5,
  "proxy_settings": [true, 100, [960, 540], "prores"],
  "cache_settings": {"max_size_gb": 5, "custom_path": "/mnt/c\u00e9", "max_age_days": 3},
  "timeline_settings": ["tall"],
  "ai_settings": {"default_music_seconds": 12},
  "auth": {"access_token": "a", "refresh_token": "r",
           "user": {"clerk_id": "u", "email": "e@x", "name": null, "plan": "pro"}, "expires_at": -5},
  "extra": [1, {"deep": [true, null, "x"]}]
})";

const char* const kRecentSeed = R"({"projects": [
  {"path": "/p/one", "name": "One", "last_opened": "2024-05-06T07:08:09.123+02:00",
   "thumbnail_path": null, "resolution": [1920, 1080], "frame_rate": 24},
  ["/p/two", "Two", "2024-01-01T00:00:00Z"]
], "limit": 3})";

const char* const kTokensSeed = R"({"access_token":"acc\"\\x","refresh_token":"r\u00e9f"})";

// Works on its own copy and applies one to four random edits: replace, insert or delete bytes, cut
// the tail, or repeat a piece of the text elsewhere.
std::string mutate(std::string s, std::mt19937_64& rng) {
  // Holds JSON punctuation, digits and letters of the literals. The last three bytes are picked
  // singly, so they usually break the UTF-8.
  static const std::string alphabet = "{}[]\":,0123456789-+.eE \n\\tfnulrsa\xc3\xa9\xff";
  const int edits = 1 + static_cast<int>(rng() % 4);
  // Stops once the text is empty, because the modulo by its size would divide by zero; a cut at
  // position 0 gets there.
  for (int i = 0; i < edits && !s.empty(); ++i) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 5) {
      case 0: s[at] = alphabet[rng() % alphabet.size()]; break;
      case 1: s.insert(s.begin() + static_cast<long>(at), alphabet[rng() % alphabet.size()]); break;
      case 2: s.erase(at, 1 + rng() % 8); break;
      case 3: s.resize(at); break;
      // Copying up to 15 bytes of the text into itself can produce repeated keys and nested
      // fragments.
      default: s.insert(at, s.substr(rng() % s.size(), rng() % 16)); break;
    }
  }
  return s;
}

TEST(SettingsFuzz, DamagedTextsFailCleanlyOrRoundTrip) {
  SCOPED_TRACE(ve::testing::fuzz::describe(20240506));
  // One generator feeds all three mutations of a round, so an added or reordered call changes
  // every later text for the same seed.
  std::mt19937_64 rng(ve::testing::fuzz::seed(20240506));
  int accepted = 0;
  for (ve::testing::fuzz::Rounds i_rounds(3000); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    const std::string settings_text = mutate(kSettingsSeed, rng);
    if (auto s = UserSettings::from_json_str(settings_text)) {
      ++accepted;
      auto text = s->to_json_pretty();
      ASSERT_TRUE(text) << settings_text;
      auto again = UserSettings::from_json_str(*text);
      // Extra digits can push a number beyond what its type holds, and JSON cannot express
      // infinity, so the second read is only demanded for finite values.
      if (std::isfinite(s->ui_scale) && std::isfinite(s->default_frame_rate)) {
        ASSERT_TRUE(again) << *text;
        // The tokens are never written.
        if (s->auth) s->auth->access_token = s->auth->refresh_token = "";
        EXPECT_EQ(*again, *s) << settings_text;
      }
    } else {
      // Every rejection must say where in the text it happened.
      EXPECT_TRUE(s.error().has_position()) << s.error().to_string();
    }

    const std::string recent_text = mutate(kRecentSeed, rng);
    if (auto r = RecentProjects::from_json_str(recent_text)) {
      auto text = r->to_json_pretty();
      ASSERT_TRUE(text) << recent_text;
      // Only a second successful parse is asked for, without comparing values: a frame rate that
      // is not finite, for one, is written as null and reads back as absent.
      ASSERT_TRUE(RecentProjects::from_json_str(*text)) << *text;
    }

    const std::string tokens_text = mutate(kTokensSeed, rng);
    if (auto t = ve::json::from_str<StoredTokens>(tokens_text)) {
      auto text = ve::json::to_string(*t);
      ASSERT_TRUE(text);
      // Unlike the settings above, this text is the one that carries the tokens, so they must come
      // back in full.
      EXPECT_EQ(ve::json::from_str<StoredTokens>(*text), *t);
    }
  }
  // The mutations leave some texts readable, so the round trip is exercised.
  EXPECT_GT(accepted, 50);
}

TEST(SettingsFuzz, DeepNestingInSkippedKeysIsBounded) {
  // These brackets are never closed, so the text must end in an ordinary error and not in an
  // exhausted stack.
  const std::string deep(100000, '[');
  // An unknown key's value is skipped without recursion, however deep.
  auto s = UserSettings::from_json_str("{\"x\": " + deep);
  EXPECT_FALSE(s);
  // The same kind of nesting, properly closed, is valid and must be accepted: depth alone is no
  // reason to reject a skipped value.
  auto r = UserSettings::from_json_str("{\"x\": " + std::string(20000, '[') + std::string(20000, ']') + "}");
  EXPECT_TRUE(r) << r.error().to_string();
}

}  // namespace
