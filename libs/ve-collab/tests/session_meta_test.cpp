/*
 * Checks how a collaboration session's record is saved to a JSON file in a folder and loaded
 * again, while the host's secret key goes to the credential store instead of the file. Save, load
 * and remove are given only the folder: the file lies in it, the store item is named by
 * key_account of it, and the store is the one last installed for the process. So a test must
 * install its store before the first of these calls. The fixture does that with a memory store and
 * a fresh folder, and the tests then compare the file's text, the stored item and the loaded
 * record. The last case repeats the round trip against a real Secret Service and installs its
 * stores itself.
 */
#include "ve/collab/session_meta.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ve/base/atomic_file.hpp"
#include "ve/platform/credentials.hpp"

namespace ve::collab {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Sixty-four hex digits, the length host_key() accepts. Its last eight, "ccddeeff", are what the
// tests search files for, so a key left behind under another member name is found too.
constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Gives each test an empty folder and an empty memory store, so no record or key passes from one
// test to the next.
class SessionRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = platform::make_memory_store();
    // The record's calls take no store argument; they reach this one through the process-wide
    // setting. The fixture keeps its own pointer to look at the items directly.
    platform::set_credential_store(store_);
    // The process id keeps test processes running at once apart, and the test's name keeps tests
    // of one process apart.
    dir_ = fs::temp_directory_path() / ("ve-collab-meta-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of the same name, since process ids are reused.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // the file closed before a test loads it.
  void write(const std::string& text) { std::ofstream(dir_ / kSessionFileName, std::ios::binary) << text; }
  std::string file_text() { return *base::read_text_file(dir_ / kSessionFileName); }
  // The dereference takes off only the outer result of the lookup; the optional inside stays and
  // is empty when the store has no item for this folder.
  std::optional<std::string> stored() { return *store_->get("com.quillaro.app", CollabSessionMeta::key_account(dir_)); }

  std::shared_ptr<platform::CredentialStore> store_;
  fs::path dir_;
};

// Counts from the Unix epoch: at(1'700'000'001, 120'000'000) is 2023-11-14T22:13:21.120Z.
base::UtcTime at(std::int64_t seconds, std::int64_t nanos = 0) {
  return base::UtcTime{std::chrono::seconds(seconds)} + nanoseconds(nanos);
}

// Times are written with 0, 3, 6 or 9 fraction digits, the shortest that loses nothing:
// 120'000'000 ns gives .120, 250'000 ns gives .000250, and 1'500 ns, not a whole number of
// microseconds, needs .000001500.
TEST_F(SessionRecord, SaveWritesThePrettyLayoutAndFractionRule) {
  CollabSessionMeta m;
  m.role = "host";
  m.session_code = "ABCD-EF";
  m.created_at = at(1'700'000'000);
  m.last_active_at = at(1'700'000'001, 120'000'000);
  m.sync_mode = SyncMode::Live;
  m.host_secret_key_hex = kKey;
  ASSERT_TRUE(m.save(dir_).has_value());
  // Comparing the whole text fixes the member order, the two-space indent and the missing final
  // newline, and shows that the key is not in the file.
  EXPECT_EQ(file_text(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"role\": \"host\",\n"
            "  \"session_code\": \"ABCD-EF\",\n"
            "  \"created_at\": \"2023-11-14T22:13:20Z\",\n"
            "  \"last_active_at\": \"2023-11-14T22:13:21.120Z\",\n"
            "  \"sync_mode\": \"Live\"\n"
            "}");
  EXPECT_EQ(stored(), std::string(kKey));

  // 6 and 9 fraction digits; no sync mode and no key: the item is removed.
  m.created_at = at(0, 1'500);
  m.last_active_at = at(0, 7);
  // An unset mode is left out rather than written as null, which makes last_active_at the final
  // member; the expected text below therefore ends in a closing brace with no comma before it.
  m.sync_mode.reset();
  m.host_secret_key_hex.reset();
  ASSERT_TRUE(m.save(dir_).has_value());
  EXPECT_NE(file_text().find("\"created_at\": \"1970-01-01T00:00:00.000001500Z\""), std::string::npos);
  EXPECT_NE(file_text().find("\"last_active_at\": \"1970-01-01T00:00:00.000000007Z\"\n}"), std::string::npos);
  EXPECT_EQ(stored(), std::nullopt);

  m.created_at = at(0, 250'000);
  ASSERT_TRUE(m.save(dir_).has_value());
  EXPECT_NE(file_text().find("\"created_at\": \"1970-01-01T00:00:00.000250Z\""), std::string::npos);

  // Equality covers the nanosecond times as well, so nothing was rounded on the way through the
  // file.
  auto back = CollabSessionMeta::load(dir_);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, m);
}

// The record's session code holds the session's secret: other users of the
// machine must not read it, also where an older record was readable.
TEST_F(SessionRecord, TheRecordIsReadableByItsOwnerOnly) {
  const auto path = dir_ / "collab_session.json";
  { std::ofstream(path) << "{}"; }
  // Set explicitly because the umask may already have taken the group and other bits from the new
  // file, and the check below would then prove nothing.
  fs::permissions(path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  CollabSessionMeta m;
  m.role = "joiner";
  m.session_code = "UABC-DEFG";
  m.created_at = at(1'700'000'000);
  m.last_active_at = at(1'700'000'000);
  ASSERT_TRUE(m.save(dir_).has_value());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Any other entry would be a helper file that the save did not clear away.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename(), "collab_session.json") << "left behind: " << entry.path();
  EXPECT_TRUE(CollabSessionMeta::load(dir_).has_value());
}

// One file text and whether it must load; mode is compared only for texts that load.
struct FileCase {
  const char* what;
  const char* text;
  bool loads;
  std::optional<SyncMode> mode = std::nullopt;
};

TEST_F(SessionRecord, LoadsOrRefusesFiles) {
  // Both an object and a bare array are read. The array needs six elements, may carry the mode as
  // a seventh, and is refused with five or eight. Mode names are case-sensitive, while the role
  // "Host" loads. 4294967296 is 2^32, one more than an unsigned 32-bit version can hold.
  const FileCase cases[] = {
      {"object form", R"({"version":1,"role":"host","session_code":"X","created_at":"2024-01-01T00:00:00Z",
         "last_active_at":"2024-01-01T00:00:00Z","sync_mode":"Branch"})",
       true, SyncMode::Branch},
      {"no version, any order", R"({"last_active_at":"2024-01-01T00:00:00Z","role":"joiner","session_code":"",
         "created_at":"2024-01-01T00:00:00Z"})",
       true},
      {"unknown keys skipped", R"({"role":"Host","session_code":"X","future":{"a":[1,2]},
         "created_at":"2024-01-01T00:00:00Z","last_active_at":"2024-01-01T00:00:00Z"})",
       true},
      {"null sync mode", R"({"role":"host","session_code":"X","created_at":"2024-01-01T00:00:00Z",
         "last_active_at":"2024-01-01T00:00:00Z","sync_mode":null})",
       true},
      {"enum object form", R"({"role":"host","session_code":"X","created_at":"2024-01-01T00:00:00Z",
         "last_active_at":"2024-01-01T00:00:00Z","sync_mode":{"Live":null}})",
       true, SyncMode::Live},
      {"array of six", R"([1,"host","X",null,"2024-01-01T00:00:00Z","2024-01-01T00:00:00Z"])", true},
      {"array of seven", R"([1,"host","X",null,"2024-01-01T00:00:00Z","2024-01-01T00:00:00Z","Live"])", true,
       SyncMode::Live},
      {"white space around",
       " \t\r\n{\"role\":\"host\",\"session_code\":\"X\",\"created_at\":\"2024-01-01T00:00:00Z\","
       "\"last_active_at\":\"2024-01-01T00:00:00Z\"}\n ",
       true},
      {"array of five", R"([1,"host","X",null,"2024-01-01T00:00:00Z"])", false},
      {"array of eight", R"([1,"host","X",null,"2024-01-01T00:00:00Z","2024-01-01T00:00:00Z","Live",1])", false},
      {"lower-case mode", R"({"role":"host","session_code":"X","created_at":"2024-01-01T00:00:00Z",
         "last_active_at":"2024-01-01T00:00:00Z","sync_mode":"branch"})",
       false},
      {"duplicate key", R"({"role":"host","role":"joiner","session_code":"X","created_at":"2024-01-01T00:00:00Z",
         "last_active_at":"2024-01-01T00:00:00Z"})",
       false},
      {"missing role", R"({"session_code":"X","created_at":"2024-01-01T00:00:00Z",
         "last_active_at":"2024-01-01T00:00:00Z"})",
       false},
      {"trailing text", R"({"role":"host","session_code":"X","created_at":"2024-01-01T00:00:00Z",
         "last_active_at":"2024-01-01T00:00:00Z"} x)",
       false},
      {"negative version", R"({"version":-1,"role":"host","session_code":"X","created_at":"2024-01-01T00:00:00Z",
         "last_active_at":"2024-01-01T00:00:00Z"})",
       false},
      {"version over 32 bits", R"({"version":4294967296,"role":"host","session_code":"X",
         "created_at":"2024-01-01T00:00:00Z","last_active_at":"2024-01-01T00:00:00Z"})",
       false},
      {"not a date", R"({"role":"host","session_code":"X","created_at":"yesterday",
         "last_active_at":"2024-01-01T00:00:00Z"})",
       false},
      {"a number", "1", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text);
    auto m = CollabSessionMeta::load(dir_);
    ASSERT_EQ(m.has_value(), c.loads);
    if (!m) continue;
    // Holds also for the texts that give no version: a missing one reads as 1.
    EXPECT_EQ(m->version, 1u);
    EXPECT_EQ(m->sync_mode, c.mode);
  }
  // A missing file is reported as a failed load, as an empty one is.
  fs::remove(dir_ / kSessionFileName);
  EXPECT_FALSE(CollabSessionMeta::load(dir_).has_value());
}

// The offset is subtracted to get UTC: 02:00 at +02:00 is 00:00Z, and 00:00:00.5 at -00:30 is
// 00:30:00.500Z.
TEST_F(SessionRecord, OffsetTimesReadAsUtcAndWriteBackWithZ) {
  write(R"({"role":"host","session_code":"X","created_at":"2024-01-01T02:00:00+02:00",
            "last_active_at":"2024-01-01T00:00:00.5-00:30"})");
  auto m = CollabSessionMeta::load(dir_);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(base::format_rfc3339_auto(m->created_at), "2024-01-01T00:00:00Z");
  EXPECT_EQ(base::format_rfc3339_auto(m->last_active_at), "2024-01-01T00:30:00.500Z");
}

// Loading is what moves the key: it puts it in the store and rewrites the file without it, so a
// load can change the folder.
TEST_F(SessionRecord, LegacyKeyMovesIntoTheStoreAndLeavesTheFile) {
  write(std::string(R"({"role":"host","session_code":"X","host_secret_key_hex":")") + kKey +
        R"(","created_at":"2024-01-01T00:00:00Z","last_active_at":"2024-01-01T00:00:00Z"})");
  auto m = CollabSessionMeta::load(dir_);
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->host_key().has_value());
  EXPECT_EQ(stored(), std::string(kKey));
  EXPECT_EQ(file_text().find("host_secret_key_hex"), std::string::npos);
  EXPECT_EQ(file_text().find("ccddeeff"), std::string::npos);
  // The store alone now carries it.
  auto again = CollabSessionMeta::load(dir_);
  ASSERT_TRUE(again.has_value());
  // The file no longer has the key, so this value can only come from the store.
  EXPECT_EQ(again->host_secret_key_hex, std::string(kKey));
}

// A record in the shared temporary folder is no project's: a key written in it
// is dropped from the file and never used, and nothing reaches the store.
TEST_F(SessionRecord, LegacyKeyInTheTemporaryFolderIsDroppedUnused) {
  const char* saved = std::getenv("TMPDIR");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string keep = saved ? saved : "";
  const fs::path tmp = dir_ / "tmp";
  // Must exist before TMPDIR names it: temp_directory_path fails on a path that is not a
  // directory.
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ASSERT_EQ(fs::temp_directory_path().lexically_normal(), tmp.lexically_normal());
  const std::string record = std::string(R"({"role":"host","session_code":"X","host_secret_key_hex":")") + kKey +
                             R"(","created_at":"2024-01-01T00:00:00Z","last_active_at":"2024-01-01T00:00:00Z"})";
  std::ofstream(tmp / kSessionFileName, std::ios::binary) << record;
  // The same folder named another way is still the temporary folder.
  auto m = CollabSessionMeta::load(tmp / "." / "");
  // Put back before the assertions, since a failed ASSERT leaves the test at once and later tests
  // would then run with the changed TMPDIR.
  if (saved)
    ::setenv("TMPDIR", keep.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->session_code, "X");
  EXPECT_FALSE(m->host_secret_key_hex.has_value());
  EXPECT_EQ(*store_->get("com.quillaro.app", CollabSessionMeta::key_account(tmp)), std::nullopt);
  const auto text = *base::read_text_file(tmp / kSessionFileName);
  EXPECT_EQ(text.find("host_secret_key_hex"), std::string::npos);
  EXPECT_EQ(text.find("ccddeeff"), std::string::npos);
}

// Either letter case will do, but the length must be exact and no space is skipped: 62 digits, 66
// digits, a "g" or a leading space each give no key.
TEST_F(SessionRecord, KeyTextMustBeSixtyFourHexDigits) {
  const std::pair<std::string, bool> cases[] = {
      {kKey, true},
      {"00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", true},
      {std::string(kKey).substr(2), false},
      {std::string(kKey) + "00", false},
      {std::string(kKey).replace(10, 1, "g"), false},
      {std::string(kKey).replace(0, 1, " "), false},
  };
  for (const auto& [text, usable] : cases) {
    CollabSessionMeta m;
    m.host_secret_key_hex = text;
    EXPECT_EQ(m.host_key().has_value(), usable) << text;
  }
  // An unusable stored key gives a record without a usable key.
  ASSERT_TRUE(store_->set("com.quillaro.app", CollabSessionMeta::key_account(dir_), "zz").has_value());
  write(
      R"({"role":"host","session_code":"X","created_at":"2024-01-01T00:00:00Z","last_active_at":"2024-01-01T00:00:00Z"})");
  auto m = CollabSessionMeta::load(dir_);
  // The load itself succeeds; a bad key costs the record only its key, not its role or code.
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(m->host_key().has_value());
}

TEST_F(SessionRecord, RemoveDropsFileAndKey) {
  CollabSessionMeta m;
  m.role = "host";
  m.host_secret_key_hex = kKey;
  ASSERT_TRUE(m.save(dir_).has_value());
  CollabSessionMeta::remove(dir_);
  EXPECT_FALSE(fs::exists(dir_ / kSessionFileName));
  EXPECT_EQ(stored(), std::nullopt);
  CollabSessionMeta::remove(dir_);  // twice: nothing to do, no failure
}

// A joiner record written where a host record was (both land in the temporary
// folder when no project is open) leaves the host's key in the store; a host
// record without a key still clears it.
TEST_F(SessionRecord, JoinerRecordKeepsTheHostKey) {
  CollabSessionMeta host;
  host.role = "host";
  host.host_secret_key_hex = kKey;
  ASSERT_TRUE(host.save(dir_).has_value());
  CollabSessionMeta joiner;
  joiner.role = "joiner";
  joiner.session_code = "ABCD";
  ASSERT_TRUE(joiner.save(dir_).has_value());
  EXPECT_EQ(stored(), std::string(kKey));
  // The file was replaced by the joiner's record; only the store item outlived it.
  EXPECT_EQ(CollabSessionMeta::load(dir_)->role, "joiner");
  // This save carries no key, just like the joiner's, so it is the host role that makes it clear
  // the item.
  host.host_secret_key_hex.reset();
  ASSERT_TRUE(host.save(dir_).has_value());
  EXPECT_EQ(stored(), std::nullopt);
}

// Against a real, private Secret Service: ctest starts this case inside its own
// D-Bus session with an unlocked throw-away keyring.
TEST(SessionRecordKeyring, HostKeyRoundTripsThroughTheSecretService) {
  // Skipped without the variable, so that an ordinary run does not write to the user's own
  // keyring.
  if (!std::getenv("VE_PRIVATE_KEYRING")) GTEST_SKIP() << "needs the private keyring session";
  auto store = platform::make_secret_service_store();
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE((*store)->persistent());
  platform::set_credential_store(*store);
  const fs::path dir = fs::temp_directory_path() / ("ve-collab-keyring-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  CollabSessionMeta m;
  m.role = "host";
  m.session_code = "ABCD-EF";
  m.host_secret_key_hex = kKey;
  ASSERT_TRUE(m.save(dir).has_value());
  EXPECT_EQ(*(*store)->get("com.quillaro.app", CollabSessionMeta::key_account(dir)), std::string(kKey));
  EXPECT_EQ(base::read_text_file(dir / kSessionFileName)->find("ccddeeff"), std::string::npos);

  // A second store object asks the service again rather than a cache.
  auto fresh = platform::make_secret_service_store();
  ASSERT_TRUE(fresh);
  // The load below goes through whichever store is installed, so the new one must be set first.
  platform::set_credential_store(*fresh);
  auto back = CollabSessionMeta::load(dir);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->host_secret_key_hex, std::string(kKey));

  CollabSessionMeta::remove(dir);
  EXPECT_EQ(*(*fresh)->get("com.quillaro.app", CollabSessionMeta::key_account(dir)), std::nullopt);
  // The setting outlives this test; clearing it keeps later code in the process from reaching the
  // keyring.
  platform::set_credential_store(nullptr);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ve::collab
