/*
 * Checks how a Brain is built from a proxy address and a token, and what it holds before the first
 * message. Brain::create either refuses the config with an exact error text or returns a value
 * whose tools, messages, clients and cancel flag the tests then read directly. The later tests
 * need no Brain: they cover the static helpers that wrap an editor call and parse a language, the
 * enumeration tables, and the sleeper that records waits. Most tests that create a Brain share one
 * constant config, so its address and token recur in the expected values.
 */
#include "ve/assistant/orchestrator/brain.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <sstream>

#include "log_capture.hpp"
#include "ve/assistant/providers/sleeper.hpp"
#include "ve/base/log.hpp"
#include "ve/json/codec.hpp"
#include "ve/json/writer.hpp"

using namespace ve::assistant::orchestrator;
using namespace ve::assistant::providers;
using ve::assistant::testing::CapturedLog;
using ve::json::Value;

namespace {

// The two trailing slashes are deliberate: the client test expects the address to be kept
// unchanged. The token contains the word SECRET so that a search of the log can tell whether it
// leaked.
const BrainConfig config{"https://proxy.example.test//", "jwt-SECRET-TOKEN"};

// Expects a tool definition shaped as function.name. Neither lookup is checked, so a definition
// without those keys would dereference a null result here.
std::string name_of(const Value& d) { return d.find("function")->find("name")->as_string(); }

// Gives the serialized text of a value so that tests can compare key order and escapes exactly.
// The writer appends to the local string and is finished before that string is returned.
std::string write(const Value& v) {
  std::string out;
  ve::json::Writer w(out);
  w.value(v);
  w.finish();
  return out;
}

}  // namespace

TEST(Brain, RefusesAnIncompleteOrCleartextProxy) {
  struct Case {
    BrainConfig config;
    std::string error;  // empty: accepted
  };
  // One message serves three cases: both settings absent, only the address present, and only the
  // token present.
  const std::string missing(missing_proxy_config_message);
  // Plain http is accepted only for a loopback host, and the host must match as a whole. A name
  // that merely begins with the loopback address or with localhost is refused, and so is a
  // loopback address placed before an @, because that part is user information and the real host
  // follows it. The scheme is compared without regard to case, and an address with no scheme is
  // refused too.
  const Case cases[] = {
      {{std::nullopt, std::nullopt}, missing},
      {{"https://p", std::nullopt}, missing},
      {{std::nullopt, "t"}, missing},
      {{"http://proxy.example", "t"}, "AI proxy base address must use https: http://proxy.example"},
      {{"http://127.0.0.1.evil.example/", "t"}, "AI proxy base address must use https: http://127.0.0.1.evil.example/"},
      {{"http://127.0.0.1@evil.example", "t"}, "AI proxy base address must use https: http://127.0.0.1@evil.example"},
      {{"http://localhost.evil.example", "t"}, "AI proxy base address must use https: http://localhost.evil.example"},
      {{"proxy.example", "t"}, "AI proxy base address must use https: proxy.example"},
      {{"ftp://proxy.example", "t"}, "AI proxy base address must use https: ftp://proxy.example"},
      {{"https://proxy.example", "t"}, ""},
      {{"HTTPS://proxy.example", "t"}, ""},
      {{"http://127.0.0.1:8123", "t"}, ""},
      {{"http://localhost/", "t"}, ""},
      {{"http://[::1]:9000", "t"}, ""},
  };
  for (const auto& c : cases) {
    auto b = Brain::create(c.config);
    if (c.error.empty()) {
      // The address can be dereferenced here because every accepted case supplies one.
      EXPECT_TRUE(b) << *c.config.proxy_base_url << ": " << b.error();
    } else {
      // Stops the test on an unexpected success, since the next line reads an error that would not
      // exist.
      ASSERT_FALSE(b) << c.error;
      EXPECT_EQ(b.error(), c.error);
    }
  }
  EXPECT_EQ(missing, "AI proxy config (proxy_base_url + auth_jwt) is required; built without `direct-keys`");
}

TEST(Brain, CreateBuildsTheLaunchState) {
  // The capture has to exist before create runs, because the line about the tool surface is logged
  // during creation.
  CapturedLog log;
  auto made = Brain::create(config);
  ASSERT_TRUE(made) << made.error();
  const Brain& b = *made;

  // A failed count ends the test before front() and back() are used, which would be undefined on
  // an empty list. Adding or removing a tool means changing this number and the one in the log
  // line below.
  ASSERT_EQ(b.tools.size(), 84u);
  EXPECT_EQ(name_of(b.tools.front()), "set_plan");
  EXPECT_EQ(name_of(b.tools.back()), "understand_video");
  const std::string logged = log.str();
  EXPECT_NE(logged.find("AI tool surface: 84 tools enabled for launch"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;

  ASSERT_EQ(b.messages.size(), 1u);
  const auto& system = b.messages[0];
  EXPECT_EQ(system,
            (ConversationMessage{"system", std::string(system_prompt()), std::nullopt, std::nullopt, std::nullopt}));
  const std::string& prompt = *system.content;
  // This counts bytes, not characters: the em dash in the first sentence takes three bytes in
  // UTF-8. Together with the newline count and the ban on carriage returns it catches edits and
  // changed line endings in the prompt text.
  EXPECT_EQ(prompt.size(), 6163u);
  EXPECT_TRUE(prompt.starts_with("You are the Video Intelligence Brain — an AI assistant powering Quillaro.\n"));
  EXPECT_TRUE(prompt.ends_with("don't burn a third attempt."));
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 122);
  EXPECT_EQ(prompt.find('\r'), std::string::npos);

  EXPECT_TRUE(b.pending_tool_calls.empty());
  EXPECT_TRUE(b.action_results.empty());
  EXPECT_FALSE(b.pending_step_description);
  EXPECT_FALSE(b.plan);
  // The flag is held through a pointer, so it must be known to be set before it is loaded.
  ASSERT_TRUE(b.cancel_flag);
  EXPECT_FALSE(b.cancel_flag->load());
  EXPECT_FALSE(b.event_sink);
  EXPECT_EQ(b.tool_iterations, 0u);
}

TEST(Brain, ClientsCarryTheProxyAndTheirOwnValues) {
  auto made = Brain::create(config);
  ASSERT_TRUE(made);
  const Brain& b = *made;
  const std::string base = "https://proxy.example.test//";  // stored as given; trimmed when addresses are formed
  const std::string jwt = "jwt-SECRET-TOKEN";
  const ProxyConfig proxy{base, jwt};

  // The direct credentials are empty strings because requests go through the proxy, which is given
  // the address and the token instead.
  EXPECT_EQ(b.kimi.account_id, "");
  EXPECT_EQ(b.kimi.api_token, "");
  EXPECT_EQ(b.kimi.model, "@cf/moonshotai/kimi-k2.6");
  EXPECT_EQ(b.kimi.proxy_base_url, base);
  EXPECT_EQ(b.kimi.auth_jwt, jwt);
  EXPECT_EQ(b.gemini_video.api_key, "");
  EXPECT_EQ(b.gemini_video.proxy, proxy);
  for (auto* c : {&b.deepgram->proxy_base_url, &b.elevenlabs->proxy_base_url, &b.sarvam->proxy_base_url})
    EXPECT_EQ(*c, base);
  EXPECT_EQ(b.deepgram->auth_jwt, jwt);
  EXPECT_EQ(b.elevenlabs->api_key, "");
  EXPECT_EQ(b.sarvam->auth_jwt, jwt);
  EXPECT_FALSE(b.roboflow);

  // These clients are optional, so their presence is asserted together before the lines below
  // dereference them.
  ASSERT_TRUE(b.veo && b.lyria && b.chirp && b.gemini_tts && b.video_intelligence && b.nano_banana && b.imagen);
  EXPECT_EQ(b.veo->location, "us-central1");
  // An absent key and an empty key are different states. Here there is no value at all, while
  // chirp, gemini_tts and nano_banana below hold an empty string.
  EXPECT_FALSE(b.veo->api_key);
  EXPECT_EQ(b.veo->project_id, "__PROJECT__");
  EXPECT_EQ(b.veo->proxy, proxy);
  EXPECT_FALSE(b.veo->use_service_account);
  EXPECT_EQ(b.lyria->project_id, "__PROJECT__");
  EXPECT_FALSE(b.lyria->use_service_account);
  EXPECT_EQ(b.chirp->api_key, "");
  EXPECT_EQ(b.chirp->location, "us-central1");
  EXPECT_EQ(b.chirp->project_id, "__PROJECT__");
  EXPECT_EQ(b.gemini_tts->api_key, "");
  EXPECT_EQ(b.gemini_tts->location, "us-central1");
  EXPECT_FALSE(b.gemini_tts->project_id);
  EXPECT_EQ(b.video_intelligence->location, "us-central1");
  EXPECT_FALSE(b.video_intelligence->project_id);
  EXPECT_FALSE(b.video_intelligence->api_key);
  // The exception among the clients whose flag is checked: veo, lyria and imagen have it off.
  EXPECT_TRUE(b.video_intelligence->use_service_account);
  EXPECT_EQ(b.nano_banana->api_key, "");
  EXPECT_FALSE(b.nano_banana->project_id);
  EXPECT_EQ(b.imagen->location, "us-central1");
  EXPECT_FALSE(b.imagen->project_id);
  EXPECT_FALSE(b.imagen->use_service_account);
  for (const auto* p : {&b.lyria->proxy, &b.chirp->proxy, &b.gemini_tts->proxy, &b.video_intelligence->proxy,
                        &b.nano_banana->proxy, &b.imagen->proxy})
    EXPECT_EQ(*p, proxy);
  EXPECT_EQ(b.cloudflare.account_id, "");
  EXPECT_EQ(b.cloudflare.api_token, "");
  EXPECT_EQ(b.cloudflare.gateway_id, "default");
  EXPECT_EQ(b.cloudflare.proxy_base_url, base);
  EXPECT_EQ(b.cloudflare.auth_jwt, jwt);

  // Every client has its own HTTP client.
  const std::vector<HttpClient> https = {
      b.kimi.http,         b.gemini_video.http, b.deepgram->http, b.elevenlabs->http, b.sarvam->http,
      b.veo->http,         b.lyria->http,       b.chirp->http,    b.gemini_tts->http, b.video_intelligence->http,
      b.nano_banana->http, b.imagen->http,      b.cloudflare.http};
  // Starting j at i + 1 compares each pair once and no client with itself: 13 clients give 78
  // comparisons.
  for (std::size_t i = 0; i < https.size(); ++i)
    for (std::size_t j = i + 1; j < https.size(); ++j) EXPECT_FALSE(https[i] == https[j]) << i << " " << j;
}

TEST(Brain, TwoBrainsShareNoClientAndNoFlag) {
  auto a = Brain::create(config);
  auto b = Brain::create(config);
  ASSERT_TRUE(a && b);
  // Compares the pointers, not the values. Two flags that are both false would still be equal by
  // value, so the store below confirms that cancelling one Brain leaves the other running.
  EXPECT_NE(a->cancel_flag, b->cancel_flag);
  a->cancel_flag->store(true);
  EXPECT_FALSE(b->cancel_flag->load());
  EXPECT_FALSE(a->kimi.http == b->kimi.http);
  EXPECT_FALSE(a->veo->http == b->veo->http);
  EXPECT_FALSE(a->cloudflare.http == b->cloudflare.http);
  EXPECT_EQ(a->tools, b->tools);
}

TEST(Brain, ToolEditorActionHandsTheCallOver) {
  auto empty = Brain::tool_editor_action("apply_masks_to_all_text_clips", Value::make_object());
  // Empty arguments are still written as an object rather than left out.
  EXPECT_EQ(write(empty), R"({"action":"apply_masks_to_all_text_clips","arguments":{},"execute_in":"editor"})");
  auto args = ve::json::parse(R"({"time":5,"clip_id":"c/1","nested":{"b":[1.5,null],"a":"é"}})");
  ASSERT_TRUE(args);
  auto action = Brain::tool_editor_action("split_clip", *args);
  // Keys come out sorted at both levels: time, clip_id, nested turns into clip_id, nested, time,
  // and b, a turns into a, b. Array order is kept.
  EXPECT_EQ(
      write(action),
      R"({"action":"split_clip","arguments":{"clip_id":"c/1","nested":{"a":"é","b":[1.5,null]},"time":5},"execute_in":"editor"})");
  // Arguments that are not an object are passed on as they are, without being wrapped or refused.
  auto odd = Brain::tool_editor_action("play", Value::make_array({Value::make_u64(1)}));
  EXPECT_EQ(write(odd), R"({"action":"play","arguments":[1],"execute_in":"editor"})");
}

TEST(Brain, IndianLanguagesByCodeOrNameInAnyCase) {
  struct Case {
    std::string_view in;
    std::optional<IndianLanguage> out;
  };
  // Input must equal a code or a name once lower-cased. Nothing is trimmed, so a leading space
  // fails, and a region suffix such as in hi-IN is not cut off. The dotted capital İ lower-cases
  // to an i followed by a combining dot, so that spelling does not match hindi. A stray byte that
  // is not valid UTF-8 is refused as well.
  const Case cases[] = {
      {"HI", IndianLanguage::Hindi},
      {"Tamil", IndianLanguage::Tamil},
      {"ODIA", IndianLanguage::Odia},
      {"te", IndianLanguage::Telugu},
      {"KanNada", IndianLanguage::Kannada},
      {"ml", IndianLanguage::Malayalam},
      {"bengali", IndianLanguage::Bengali},
      {"MR", IndianLanguage::Marathi},
      {"Gujarati", IndianLanguage::Gujarati},
      {"pa", IndianLanguage::Punjabi},
      {"En", IndianLanguage::English},
      {"ENGLISH", IndianLanguage::English},
      {"oriya", std::nullopt},
      {" hindi", std::nullopt},
      {"hi-IN", std::nullopt},
      {"", std::nullopt},
      {"HİNDİ", std::nullopt},
      {"Hindi\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = Brain::parse_indian_language(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      // The error repeats the input byte for byte, so an empty input leaves nothing after the
      // colon and space.
      EXPECT_EQ(r.error(), "Unknown language: " + std::string(c.in));
    }
  }
  // Full Unicode lower-casing, not ASCII only: the Kelvin sign folds to "k".
  EXPECT_EQ(Brain::parse_indian_language("\u212An"), IndianLanguage::Kannada);
}

TEST(Brain, EnumerationTablesKeepTheirIndexes) {
  const char* codes[] = {"hi", "ta", "te", "kn", "ml", "bn", "mr", "gu", "pa", "or", "en"};
  const char* names[] = {"hindi",   "tamil",    "telugu",  "kannada", "malayalam", "bengali",
                         "marathi", "gujarati", "punjabi", "odia",    "english"};
  // The cast ties the order of the enumerators to the order of the table: index 9 must be or and
  // odia, index 10 en and english. Inserting a language in the middle shifts the ones after it and
  // fails here.
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(info(static_cast<IndianLanguage>(i)).code, codes[i]);
    EXPECT_EQ(info(static_cast<IndianLanguage>(i)).name, names[i]);
  }
  EXPECT_EQ(info(PlanStepStatus::pending).json, "pending");
  EXPECT_EQ(info(PlanStepStatus::in_progress).json, "in_progress");
  EXPECT_EQ(info(PlanStepStatus::completed).json, "completed");
}

TEST(Sleeper, RecordingSleeperReturnsAtOnceAndKeepsTheWaits) {
  using namespace std::chrono_literals;
  // Ownership is shared with the sleeper, so the test can still read the list after handing it
  // over.
  auto waits = std::make_shared<std::vector<std::chrono::milliseconds>>();
  Sleeper s = Sleeper::recording(waits);
  const auto start = std::chrono::steady_clock::now();
  s.sleep_for(5s);
  s.sleep_for(5s);
  s.sleep_for(1500ms);
  // The three waits add up to 11.5 seconds, so finishing within one second shows that none of them
  // was really slept.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(*waits, (std::vector<std::chrono::milliseconds>{5s, 5s, 1500ms}));
  const auto t0 = std::chrono::steady_clock::now();
  // The real sleeper is the counterpart and must actually block. Only a lower bound is checked,
  // since a loaded machine may wake the thread later.
  Sleeper::real().sleep_for(20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
}
