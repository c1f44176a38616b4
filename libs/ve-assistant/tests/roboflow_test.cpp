/*
 * Exercises the segmentation client against a local server and, separately, the functions that
 * read its replies. The fixture sets the API base through an environment variable, builds a
 * client, and the tests compare the request sent and the detections or error text returned.
 * segment_url decodes strictly into RoboflowDetection values. The RoboflowReaders tests work on
 * raw JSON without a server and show a more lenient reading, where wrong types become defaults or
 * are skipped.
 */
#include "ve/assistant/providers/roboflow.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_server.hpp"
#include "ve/json/json.hpp"

using namespace ve::assistant::providers;
using namespace ve::assistant::providers::roboflow;
using namespace ve::assistant::testing;
using namespace std::chrono_literals;

namespace {

// The workspace "my team" appears percent-encoded, and /api is the prefix that client_for adds to
// the server's address.
constexpr const char* workflow_path = "/api/my%20team/workflows/general-segmentation-api";

// The API base setting pointed at the stand-in for the length of one test.
class Roboflow : public ::testing::Test {
 protected:
  // The last argument allows overwriting, so a test can change the address halfway.
  void point_at(const std::string& base) { ::setenv("QUILLARO_ROBOFLOW_API_URL", base.c_str(), 1); }
  // The environment belongs to the whole process; a value left behind would break the test that
  // expects the default base.
  void TearDown() override { ::unsetenv("QUILLARO_ROBOFLOW_API_URL"); }

  // The address must be set before the first request. The two-second limits stop a stuck exchange
  // from holding up the run.
  RoboflowClient client_for(const TestServer& server) {
    point_at(server.base_url() + "/api");
    HttpOptions o;
    o.connect_timeout = 2s;
    o.stall_timeout = 2s;
    return RoboflowClient{"rf-key", "my team", std::string(default_roboflow_workflow), HttpClient(o)};
  }
};

// A parse failure is recorded but does not stop the test; the caller goes on with a default Value.
ve::json::Value parsed(std::string_view text) {
  auto v = ve::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : ve::json::Value();
}

// Builds an expected detection; fields not given keep their defaults, which is also how absent or
// null reply fields are read.
RoboflowDetection detection(std::string cls, float x = 0, std::vector<std::pair<float, float>> points = {}) {
  RoboflowDetection d;
  d.class_name = std::move(cls);
  d.x = x;
  d.points = std::move(points);
  return d;
}

}  // namespace

TEST_F(Roboflow, SegmentUrlPostsTheKeyAndImageToTheWorkflow) {
  TestServer server;
  // The reply carries class_id, which has no place in the detection and is ignored.
  server.on("POST", workflow_path, Reply::json(200, R"({"outputs":[{"predictions":[
      {"class":"person","confidence":0.93,"x":320,"y":240.5,"width":100,"height":200,"detection_id":"d1",
       "points":[{"x":1,"y":2},{"x":3.5,"y":4}],"class_id":0}]}]})"));
  auto found = client_for(server).segment_url("https://img.example/frame.png");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front(), (RoboflowDetection{320, 240.5f, 100, 200, 0.93f, "person", "d1", {{1, 2}, {3.5f, 4}}}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, workflow_path);
  EXPECT_EQ(seen[0].body,
            R"({"api_key":"rf-key","inputs":{"image":{"type":"url","value":"https://img.example/frame.png"}}})");
  EXPECT_EQ(seen[0].header_count("Content-Type"), 1u);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The key travels in the body, so no Authorization header is expected.
  EXPECT_EQ(seen[0].header_count("Authorization"), 0u);
}

TEST_F(Roboflow, RepliesBecomeDetectionsOrErrors) {
  struct Case {
    std::string body;
    std::vector<RoboflowDetection> found;
    std::string error;  // empty: `found`
  };
  const std::string p = R"({"class":"p"})";
  // A non-empty outputs list is used even when it holds no predictions, and the top-level list
  // counts only when outputs is empty, null or absent. Predictions of several outputs are joined
  // in order: a, b, then c. Null fields read as defaults, but a point without y, a number given as
  // text or a repeated key fails the whole reply.
  const std::vector<Case> cases = {
      {R"({"outputs":[],"predictions":[)" + p + "]}", {detection("p")}, ""},
      {R"({"outputs":[{"predictions":[]}],"predictions":[)" + p + "]}", {}, ""},
      {R"({"outputs":[{"predictions":[{"class":"a"},{"class":"b"}]},{"predictions":[{"class":"c"}]}]})",
       {detection("a"), detection("b"), detection("c")},
       ""},
      {R"({"outputs":[{}],"predictions":[)" + p + "]}", {}, ""},
      {R"({"predictions":[{}]})", {RoboflowDetection{}}, ""},
      {R"({"predictions":[{"class":null,"x":null,"points":null,"detection_id":null}]})", {RoboflowDetection{}}, ""},
      {R"({"outputs":null,"predictions":[{"x":7,"points":[{"x":1,"y":-2}]}]})", {detection("", 7, {{1, -2}})}, ""},
      {"{}", {}, ""},
      {R"({"predictions":[{"points":[{"x":3}]}]})", {}, "Failed to parse response: missing field `y`"},
      {R"({"predictions":[{"x":"3"}]})", {}, "Failed to parse response: invalid type: string \"3\", expected f32"},
      {R"({"predictions":[{"class":"a","class":"b"}]})", {}, "Failed to parse response: duplicate field `class`"},
      {R"({"outputs":{}})", {}, "Failed to parse response: invalid type"},
      {"<html>", {}, "Failed to parse response: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A new server for each row, so a reply set for one row cannot answer another.
    TestServer server;
    server.on("POST", workflow_path, Reply::json(200, c.body));
    auto r = client_for(server).segment_url("u");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.found);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
}

TEST_F(Roboflow, FailedExchangesGiveTheirTexts) {
  TestServer server;
  Reply unreadable = Reply::text(503, std::string(200, 'x'));
  // The body breaks off after 20 of its 200 bytes. The status is still reported, but the part read
  // is not shown, so the error ends after the colon.
  unreadable.cut_after = 20;
  // The replies are used up one per request, in this order, so the order of the three calls below
  // matters.
  server.on("POST", workflow_path,
            std::vector<Reply>{unreadable, Reply::text(404, "no such workflow"), Reply::dropped()});
  auto c = client_for(server);
  auto busy = c.segment_url("u");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Roboflow API error 503 Service Unavailable: ");
  auto missing = c.segment_url("u");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Roboflow API error 404 Not Found: no such workflow");
  auto dropped = c.segment_url("u");
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("Request failed: connection failed before any reply arrived"))
      << dropped.error();

  // The existing client sees the new address, so the setting is read at each call and not stored
  // when the client is built.
  point_at("http://segment.example/");  // the key would cross the network in the clear
  auto refused = c.segment_url("u");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Request failed: Roboflow API base address must use https: http://segment.example/");
  // Three calls gave three requests: failures are not retried, and the refused address caused no
  // request here.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(Roboflow, SettingsAndAddresses) {
  // Relies on the variable being unset when the test starts.
  EXPECT_EQ(api_base(), std::string(default_roboflow_api_base));
  point_at("https://rf.internal/v2");
  // A missing final slash is added, because workflow_url appends its parts straight after the
  // base.
  EXPECT_EQ(api_base(), "https://rf.internal/v2/");
  // Each name is escaped as a single path part. The slashes in "ws/../x" become %2F, so they
  // cannot add path levels, and '?' becomes %3F, so it cannot begin a query.
  EXPECT_EQ(workflow_url("https://b/", "ws/../x", "a b?c"), "https://b/ws%2F..%2Fx/workflows/a%20b%3Fc");
  // Unlike segment_url, this request names the wanted classes and sends the picture itself as
  // base64.
  EXPECT_EQ(ve::json::to_string(editor_request("k", "person", "iVBO")).value(),
            R"({"api_key":"k","inputs":{"classes":["person"],"image":{"type":"base64","value":"iVBO"}}})");
}

TEST(RoboflowReaders, LookupsFindThePredictionLists) {
  struct Case {
    std::string reply;
    std::optional<std::string> object_mask, text_clips, sampler;  // the list found, compact
  };
  // Three lookups with different reach. The object mask lookup takes a list directly under the
  // first output's predictions or nested one deeper, then falls back to the top-level list. The
  // text clip lookup has no such fallback but also accepts prompt_results. The sampler takes only
  // the nested list, and not an empty one. An empty list counts as found for the first two, so in
  // the eighth row the second output with b is not reached.
  const std::vector<Case> cases = {
      {R"({"outputs":[{"predictions":{"count":1,"predictions":[{"q":1}]}}]})", R"([{"q":1}])", R"([{"q":1}])",
       R"([{"q":1}])"},
      {R"({"outputs":[{"foo":1}],"predictions":[{"q":1}]})", R"([{"q":1}])", std::nullopt, std::nullopt},
      {R"({"outputs":[{"predictions":[{"a":1}]}]})", R"([{"a":1}])", R"([{"a":1}])", std::nullopt},
      {R"({"outputs":[{"predictions":{"prompt_results":[{"r":1}]}}],"predictions":[{"q":1}]})", R"([{"q":1}])",
       R"([{"r":1}])", std::nullopt},
      {R"({"outputs":[{"predictions":{"predictions":[]}}]})", "[]", "[]", std::nullopt},
      {R"({"outputs":[{"predictions":{"predictions":{}}}],"predictions":[{"q":1}]})", R"([{"q":1}])", std::nullopt,
       std::nullopt},
      {R"({"outputs":[],"predictions":[{"q":1}]})", R"([{"q":1}])", std::nullopt, std::nullopt},
      {R"({"outputs":[{"predictions":[]},{"predictions":[{"b":2}]}]})", "[]", "[]", std::nullopt},
      {R"({"predictions":{"predictions":[1]}})", std::nullopt, std::nullopt, std::nullopt},
      {R"([1,2])", std::nullopt, std::nullopt, std::nullopt},
  };
  // Keeps "no list" (nullopt) apart from "an empty list" ("[]"), a difference the table depends
  // on.
  auto shown = [](const ve::json::Value::Array* a) -> std::optional<std::string> {
    if (!a) return std::nullopt;
    return ve::json::to_string(ve::json::Value(*a)).value();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto reply = parsed(c.reply);
    EXPECT_EQ(shown(object_mask_predictions(reply)), c.object_mask);
    EXPECT_EQ(shown(text_clip_mask_predictions(reply)), c.text_clips);
    EXPECT_EQ(shown(sampler_predictions(reply)), c.sampler);
  }
  // A reply that is itself an array is accepted as the list.
  EXPECT_EQ(shown(find_prediction_array(parsed(R"([{"x":1}])"))), R"([{"x":1}])");
  EXPECT_EQ(shown(find_output_predictions(parsed(R"({"predictions":5})"))), std::nullopt);
}

TEST(RoboflowReaders, PredictionFieldsAndClassMatch) {
  const auto p = parsed(R"({"class":"Salesperson","x":12,"width":3.5,"height":"tall"})");
  EXPECT_EQ(prediction_class(p), "Salesperson");
  // A class that is not text reads as empty, and a missing or non-numeric number reads as 0
  // instead of failing.
  EXPECT_EQ(prediction_class(parsed(R"({"class":7})")), "");
  EXPECT_EQ(prediction_number(p, "x"), 12.0);
  EXPECT_EQ(prediction_number(p, "width"), 3.5);
  EXPECT_EQ(prediction_number(p, "height"), 0.0);
  EXPECT_EQ(prediction_number(p, "y"), 0.0);

  struct Case {
    std::string_view cls, requested;
    bool match;
  };
  // The detected class must contain the requested text, ignoring case, and not the other way
  // round: "person" does not match "persons". An empty request matches everything. Case folding
  // goes beyond ASCII, as the accented and Greek rows show. The literals are split after \x89 and
  // \xA9 because a following C or c would be read as another hex digit.
  for (const auto& c :
       std::vector<Case>{{"Person", "person", true},
                         {"salesperson", "PERSON", true},
                         {"car", "", true},
                         {"", "", true},
                         {"", "car", false},
                         {"person", "persons", false},
                         {"\xC3\x89"
                          "COLE",
                          "\xC3\xA9"
                          "cole",
                          true},                                                                     // ÉCOLE / école
                         {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86", true}}) {  // ΣΟΦΑ / σοφ
    EXPECT_EQ(class_matches(c.cls, c.requested), c.match) << c.cls << " / " << c.requested;
  }
}

TEST(RoboflowReaders, PolygonPointsAreNormalisedAndJunkIsSkipped) {
  using Points = std::vector<std::pair<float, float>>;
  // Coordinates are divided by the frame size: 960/1920 and 540/1080 both give 0.5. The bare 7 and
  // the point with a text x are dropped without an error.
  EXPECT_EQ(collect_polygon_points(parsed(R"([{"x":960,"y":540},7,{"x":"a","y":1}])"), 1920, 1080),
            (Points{{0.5f, 0.5f}}));
  // Points on the edges give exactly 0 and 1, the order is kept and the extra z is ignored. The
  // point without x is skipped, not filled with 0.
  EXPECT_EQ(collect_polygon_points(
                parsed(R"([{"x":0,"y":1080},{"x":1920.0,"y":0},{"x":480,"y":270,"z":1},{"y":5},null])"), 1920, 1080),
            (Points{{0, 1}, {1, 0}, {0.25f, 0.25f}}));
  EXPECT_TRUE(collect_polygon_points(parsed(R"({"x":1,"y":1})"), 10, 10).empty());
}

TEST(RoboflowReaders, StructureLinesShowTheReplyShape) {
  const std::string t100(100, 'a');
  // One character over the limit: a string of 100 is printed in full, one of 101 only by its
  // length.
  const std::string t101(101, 'b');
  const auto reply =
      parsed(R"({"outputs":[{"predictions":{"image":{"width":1920},"predictions":[{"points":[{"x":1,"y":2}]}]}}],)"
             R"("zeta":null,"long":")" +
             t101 + R"(","Short":")" + t100 +
             R"(","flag":true,"empty":[],)"
             R"("quote":"a\"b"})");
  // Lines follow sorted keys, with capitals first, whatever the order in the reply. Objects get no
  // line of their own, only their members do. An array that is an object's member shows its
  // length, and then only its first element is followed.
  EXPECT_EQ(sam_structure_lines(reply, "root"),
            (std::vector<std::string>{
                "[SAM structure] root.Short = \"" + t100 + "\"",
                "[SAM structure] root.empty = Array(len=0)",
                "[SAM structure] root.flag = true",
                "[SAM structure] root.long = String(len=101)",
                "[SAM structure] root.outputs = Array(len=1)",
                "[SAM structure] root.outputs[0].predictions.image.width = 1920",
                "[SAM structure] root.outputs[0].predictions.predictions = Array(len=1)",
                "[SAM structure] root.outputs[0].predictions.predictions[0].points = Array(len=1)",
                "[SAM structure] root.outputs[0].predictions.predictions[0].points[0].x = 1",
                "[SAM structure] root.outputs[0].predictions.predictions[0].points[0].y = 2",
                "[SAM structure] root.quote = \"a\\\"b\"",
                "[SAM structure] root.zeta = null",
            }));
  // An array at the root is printed whole instead of being walked.
  EXPECT_EQ(sam_structure_lines(parsed(R"([1,{"a":2}])"), "root"),
            (std::vector<std::string>{R"([SAM structure] root = [1,{"a":2}])"}));
  EXPECT_EQ(
      sam_structure_lines(parsed(R"({"list":[[1,2],3]})"), "root"),
      (std::vector<std::string>{"[SAM structure] root.list = Array(len=2)", "[SAM structure] root.list[0] = [1,2]"}));
}
