/*
 * Checks five video analysis tools end to end, from the tool's JSON arguments to the JSON text it
 * answers with. One table gives each tool its feature name, a sample service reply and the
 * expected summary, and most tests loop over that table. Each round uses a new ToolBench, which
 * supplies the server, the Brain and the call. The scripted replies are already finished, so a
 * successful call needs a single request.
 */
#include <gtest/gtest.h>

#include "tool_bodies_support.hpp"

namespace ve::assistant::testing {
namespace {

const std::string annotate = "/v1/p/gcloud/videointelligence.googleapis.com/v1/videos:annotate";

// Wraps one annotation record in an operation that is already done. The argument must be a
// complete JSON object, since it becomes an element of annotationResults.
std::string finished(std::string results) {
  return R"({"name":"op/1","done":true,"response":{"annotationResults":[)" + results + "]}}";
}

struct Case {
  std::string tool;
  // The service's name for the one feature this tool asks for.
  std::string feature;
  // The record in the service's own form, with offsets such as "2.5s" and camelCase keys.
  std::string annotation;
  std::string result;
  // The answer when the record holds no annotations at all: a zero count and an empty list.
  std::string empty;
};

// The answers have their keys in alphabetical order and times as numbers of seconds. Confidences
// and box edges pass through single precision, so 0.9 comes back as 0.8999999761581421. An object
// without an entity gets an empty description, a null entity_id and zero times. The three tracks
// of one logo become three appearances under a single confidence. For people, each track counts as
// one person, so one annotation with two tracks gives person_count 2, and a pose without a box
// gets a box of zeros.
const Case cases[] = {
    {"detect_shots", "SHOT_CHANGE_DETECTION",
     R"({"shotAnnotations":[{"startTimeOffset":"0s","endTimeOffset":"2.5s"},{"startTimeOffset":"2.5s","endTimeOffset":"4s"}]})",
     R"({"shot_count":2,"shots":[{"duration":2.5,"end_time":2.5,"start_time":0.0},{"duration":1.5,"end_time":4.0,"start_time":2.5}]})",
     R"({"shot_count":0,"shots":[]})"},
    {"track_objects", "OBJECT_TRACKING",
     R"({"objectAnnotations":[{"entity":{"entityId":"/m/01","description":"cup"},"confidence":0.9,"segment":{"startTimeOffset":"1s",)"
     R"("endTimeOffset":"2s"},"frames":[{"normalizedBoundingBox":{"left":0.25,"top":0.5,"right":0.75,"bottom":1},"timeOffset":"1.5s"}]},)"
     R"({"confidence":0.5,"frames":[]}]})",
     R"({"object_count":2,"objects":[{"confidence":0.8999999761581421,"description":"cup","end_time":2.0,"entity_id":"/m/01",)"
     R"("positions":[{"bbox":{"bottom":1.0,"left":0.25,"right":0.75,"top":0.5},"time":1.5}],"start_time":1.0},)"
     R"({"confidence":0.5,"description":"","end_time":0.0,"entity_id":null,"positions":[],"start_time":0.0}]})",
     R"({"object_count":0,"objects":[]})"},
    {"detect_logos", "LOGO_RECOGNITION",
     R"({"logoRecognitionAnnotations":[{"entity":{"description":"Acme"},"tracks":[{"segment":{"startTimeOffset":"0s","endTimeOffset":"1s"},)"
     R"("confidence":0.75},{"segment":{"startTimeOffset":"3s","endTimeOffset":"4s"},"confidence":0.5},)"
     R"({"segment":{"startTimeOffset":"6s","endTimeOffset":"7s"},"confidence":0.25}]}]})",
     R"({"logo_count":1,"logos":[{"appearances":[{"end_time":1.0,"start_time":0.0},{"end_time":4.0,"start_time":3.0},)"
     R"({"end_time":7.0,"start_time":6.0}],"confidence":0.75,"entity_id":null,"name":"Acme"}]})",
     R"({"logo_count":0,"logos":[]})"},
    {"extract_video_text", "TEXT_DETECTION",
     R"({"textAnnotations":[{"text":"SALE","segments":[{"segment":{"startTimeOffset":"1s","endTimeOffset":"3s"},"confidence":0.9}]}]})",
     R"({"text_count":1,"texts":[{"confidence":0.8999999761581421,"end_time":3.0,"start_time":1.0,"text":"SALE"}]})",
     R"({"text_count":0,"texts":[]})"},
    {"detect_people_poses", "PERSON_DETECTION",
     R"({"personDetectionAnnotations":[{"tracks":[{"segment":{"startTimeOffset":"0s","endTimeOffset":"2s"},"timestampedObjects":[)"
     R"({"normalizedBoundingBox":{"left":0.1,"top":0.2,"right":0.3,"bottom":0.4},"timeOffset":"0.5s","landmarks":[)"
     R"({"name":"nose","point":{"x":0.5,"y":0.25},"confidence":0.9}]},{"timeOffset":"1s"}]},)"
     R"({"segment":{"startTimeOffset":"3s","endTimeOffset":"4s"},"timestampedObjects":[]}]}]})",
     R"({"people":[{"end_time":2.0,"poses":[{"bounding_box":{"bottom":0.4000000059604645,"left":0.10000000149011612,)"
     R"("right":0.30000001192092896,"top":0.20000000298023224},"landmarks":[{"confidence":0.8999999761581421,"name":"nose",)"
     R"("x":0.5,"y":0.25}],"time":0.5},{"bounding_box":{"bottom":0.0,"left":0.0,"right":0.0,"top":0.0},"landmarks":[],"time":1.0}],)"
     R"("start_time":0.0},{"end_time":4.0,"poses":[],"start_time":3.0}],"person_count":2})",
     R"({"people":[],"person_count":0})"},
};

TEST(VideoAnalysisTools, OneFeatureEachAndTheSummary) {
  for (const auto& c : cases) {
    // A new bench for each tool keeps the request count of one case out of the next.
    ToolBench t;
    t.server().on("POST", annotate, Reply::json(200, finished(c.annotation)));
    EXPECT_EQ(t.call(c.tool, R"({"video_base64":"AAAAGGZ0eXA="})"), c.result) << c.tool;
    const auto r = t.last();
    // The closing bracket right after the feature proves that it is the only one sent. The match
    // stops there because some features add settings after the list.
    EXPECT_TRUE(r.body.starts_with(R"({"inputContent":"AAAAGGZ0eXA=","features":[")" + c.feature + R"("])")) << r.body;
    EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(tool_token));
    // The start reply is finished, so no poll may follow.
    EXPECT_EQ(t.server().request_count(), 1u);
  }
}

TEST(VideoAnalysisTools, EmptyAnnotationsGiveZeroCounts) {
  for (const auto& c : cases) {
    ToolBench t;
    // One record without any fields is a valid result, so the tools answer with zero counts and
    // not with an error.
    t.server().on("POST", annotate, Reply::json(200, finished("{}")));
    EXPECT_EQ(t.call(c.tool, R"({"video_base64":"YQ=="})"), c.empty) << c.tool;
  }
}

TEST(VideoAnalysisTools, NumbersBeyondSinglePrecisionAreNull) {
  ToolBench t;
  // 1e39 is a valid JSON number, but the largest single-precision value is about 3.4e38. The
  // confidence becomes null, while the text and times beside it are kept.
  t.server().on("POST", annotate,
                Reply::json(200, finished(R"({"textAnnotations":[{"text":"SALE","segments":[{"segment":)"
                                          R"({"startTimeOffset":"1s","endTimeOffset":"3s"},"confidence":1e39}]}]})")));
  EXPECT_EQ(t.call("extract_video_text", R"({"video_base64":"YQ=="})"),
            R"({"text_count":1,"texts":[{"confidence":null,"end_time":3.0,"start_time":1.0,"text":"SALE"}]})");
}

TEST(VideoAnalysisTools, ArgumentAndServiceFailures) {
  for (const auto& c : cases) {
    ToolBench t;
    // A null and a number are both reported as missing; the argument has to be a string.
    EXPECT_EQ(t.call(c.tool, R"({"video_base64":null})"), error_json("Missing video_base64"));
    EXPECT_EQ(t.call(c.tool, R"({"video_base64":12})"), error_json("Missing video_base64"));
    // The minus sign is character 45 and stands at offset 2 counting from zero. It belongs to the
    // URL form of base64, which the tool does not accept.
    EXPECT_EQ(t.call(c.tool, R"({"video_base64":"AA-A"})"),
              error_json("Failed to decode video: Invalid symbol 45, offset 2."));
    // The three calls above failed on their arguments, before anything was sent.
    EXPECT_EQ(t.server().request_count(), 0u);
    t.server().on("POST", annotate, Reply::json(403, "denied"));
    EXPECT_EQ(t.call(c.tool, R"({"video_base64":"YQ=="})"),
              error_json("Video Intelligence API error 403 Forbidden: denied"));
    // This goes last because each later call on the bench would fail the same way. The empty
    // arguments also lack a video, which shows that the missing client is reported first.
    t.brain().video_intelligence.reset();
    EXPECT_EQ(t.call(c.tool, "{}"), error_json("Video Intelligence not configured"));
  }
}

}  // namespace
}  // namespace ve::assistant::testing
