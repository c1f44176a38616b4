/*
 * Runs segment_image, find_object and get_primary_object by name through a ToolBench whose HTTP
 * server answers from replies registered with on(). A test registers the reply for the workflow
 * path first, then calls the tool with raw JSON arguments, and reads t.last() where the outgoing
 * request matters too. The helpers build both sides of one object: prediction and reply write the
 * service's JSON, object_form writes what the tool makes of it. Results are mostly compared as
 * whole strings, so key order and number format are part of what is pinned down.
 */
#include <gtest/gtest.h>

#include "tool_bodies_support.hpp"

namespace ve::assistant::testing {
namespace {

const std::string workflow = "/ws/workflows/seg";

// std::to_string prints six decimals, so a width of 4 goes out as 4.000000 and must come back as
// 4.0. The class and id are pasted in without JSON escaping, so callers must not pass quotes or
// backslashes. Confidence is text so that a literal such as 1e39 reaches the reader unchanged.
std::string prediction(std::string cls, double w, double h, std::string id, std::string confidence = "0.9") {
  return R"({"class":")" + cls + R"(","confidence":)" + confidence + R"(,"x":10,"y":20.5,"width":)" +
         std::to_string(w) + R"(,"height":)" + std::to_string(h) +
         R"(,"points":[{"x":1,"y":2},{"x":3.5,"y":4}],"detection_id":")" + id + R"("})";
}
// An empty list still gives a well-formed reply with "predictions":[], which is how the tests
// express "nothing detected".
std::string reply(std::vector<std::string> predictions) {
  std::string out = R"({"outputs":[{"predictions":[)";
  for (std::size_t i = 0; i < predictions.size(); ++i) out += (i ? "," : "") + predictions[i];
  return out + "]}]}";
}
// The position and mask points repeat the constants in prediction, so the two helpers have to
// change together. The default confidence is 0.9 after a trip through single precision, printed as
// a double: 0.8999999761581421. Keys come out in alphabetical order, which puts height before
// width although the parameters run the other way.
std::string object_form(std::string cls, std::string w, std::string h, std::string id,
                        std::string confidence = "0.8999999761581421") {
  return R"({"bbox":{"height":)" + h + R"(,"width":)" + w + R"(,"x":10.0,"y":20.5},"class":")" + cls +
         R"(","confidence":)" + confidence + R"(,"detection_id":")" + id +
         R"(","mask_points":[{"x":1.0,"y":2.0},{"x":3.5,"y":4.0}]})";
}

TEST(SegmentImage, UrlWinsOverBase64AndOnlyStringsCount) {
  struct Case {
    std::string args;
    std::string image;
  };
  // In the second case image_url is a number, so it is passed over and the base64 text is used.
  // That text is not valid base64 and still arrives unchanged, because the tool forwards it
  // without decoding.
  const Case cases[] = {
      {R"({"image_url":"https://img.example/a.png","image_base64":"iVBO"})",
       R"({"type":"url","value":"https://img.example/a.png"})"},
      {R"({"image_url":5,"image_base64":"not even base64!"})", R"({"type":"base64","value":"not even base64!"})"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", workflow, Reply::json(200, reply({prediction("car", 4, 5, "d1")})));
    EXPECT_EQ(t.call("segment_image", c.args),
              R"({"object_count":1,"objects":[)" + object_form("car", "4.0", "5.0", "d1") + "]}");
    EXPECT_EQ(t.last().body, R"({"api_key":"rf-key","inputs":{"image":)" + c.image + "}}");
  }
  ToolBench t;
  t.server().on("POST", workflow, Reply::json(200, reply({})));
  EXPECT_EQ(t.call("segment_image", R"({"image_url":"u"})"), R"({"object_count":0,"objects":[]})");
  // Beyond single precision: written as null, the rest of the object as usual.
  t.server().on("POST", workflow, Reply::json(200, reply({prediction("car", 4, 5, "d1", "1e39")})));
  // The largest float is about 3.4e38, so 1e39 has no finite single-precision value. The object is
  // still counted and keeps its other fields.
  EXPECT_EQ(t.call("segment_image", R"({"image_url":"u"})"),
            R"({"object_count":1,"objects":[)" + object_form("car", "4.0", "5.0", "d1", "null") + "]}");
  // A null URL and an object for the base64 are both present but not strings, which gives the same
  // error as leaving them out.
  EXPECT_EQ(t.call("segment_image", R"({"image_url":null,"image_base64":{}})"),
            error_json("Missing image_url or image_base64"));
}

TEST(FindObject, UnicodeLowerCasedSubstringMatching) {
  struct Case {
    std::string wanted;
    std::string result;
  };
  const std::string car = object_form("Car", "4.0", "5.0", "a");
  const std::string race = object_form("race car", "4.0", "5.0", "b");
  const std::string strasse = object_form("ÖL-TANK", "4.0", "5.0", "c");
  // "CAR" lower-cases to "car", found in both "Car" and "race car". The empty string is a
  // substring of every class, so all three objects return. "öl" finds "ÖL-TANK" only if Ö is
  // lower-cased too, which an ASCII-only conversion would miss. The searched_class field echoes
  // the argument as typed, not its lower-cased form.
  const Case cases[] = {
      {"CAR", R"({"object_count":2,"objects":[)" + car + "," + race + R"(],"searched_class":"CAR"})"},
      {"", R"({"object_count":3,"objects":[)" + car + "," + race + "," + strasse + R"(],"searched_class":""})"},
      {"öl", R"({"object_count":1,"objects":[)" + strasse + R"(],"searched_class":"öl"})"},
      {"truck", R"({"object_count":0,"objects":[],"searched_class":"truck"})"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", workflow,
                  Reply::json(200, reply({prediction("Car", 4, 5, "a"), prediction("race car", 4, 5, "b"),
                                          prediction("ÖL-TANK", 4, 5, "c")})));
    EXPECT_EQ(t.call("find_object", R"({"image_url":"u","object_class":")" + c.wanted + R"("})"), c.result) << c.wanted;
    EXPECT_EQ(t.last().body, R"({"api_key":"rf-key","inputs":{"image":{"type":"url","value":"u"}}})");
  }
}

TEST(GetPrimaryObject, LargestAreaWithTiesToTheLater) {
  struct Case {
    std::vector<std::string> predictions;
    std::string result;
  };
  // The first case is a tie, 2 x 8 = 16 against 4 x 4 = 16, and the later one wins. The second,
  // 100 against 9, has the larger object first, so simply taking the last entry would fail. No
  // predictions is a normal answer with found false, not an error.
  const Case cases[] = {
      {{prediction("a", 2, 8, "first"), prediction("b", 4, 4, "second"), prediction("c", 1, 1, "small")},
       R"({"found":true,"object":)" + object_form("b", "4.0", "4.0", "second") + "}"},
      {{prediction("a", 10, 10, "big"), prediction("b", 3, 3, "small")},
       R"({"found":true,"object":)" + object_form("a", "10.0", "10.0", "big") + "}"},
      {{}, R"({"found":false,"object":null})"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", workflow, Reply::json(200, reply(c.predictions)));
    EXPECT_EQ(t.call("get_primary_object", R"({"image_url":"u"})"), c.result);
  }
}

TEST(SegmentationTools, MissingArgumentsAndServiceFailures) {
  ToolBench t;
  EXPECT_EQ(t.call("find_object", "{}"), error_json("Missing image_url"));
  EXPECT_EQ(t.call("find_object", R"({"image_url":"u"})"), error_json("Missing object_class"));
  EXPECT_EQ(t.call("get_primary_object", R"({"image_base64":"YQ=="})"), error_json("Missing image_url"));
  // The three calls above fail on their arguments alone, so this count must be read before the
  // first reply is registered and used.
  EXPECT_EQ(t.server().request_count(), 0u);
  t.server().on("POST", workflow, Reply::json(403, "forbidden"));
  EXPECT_EQ(t.call("segment_image", R"({"image_url":"u"})"), error_json("Roboflow API error 403 Forbidden: forbidden"));
  t.server().on("POST", workflow, Reply::dropped());
  EXPECT_TRUE(t.call("get_primary_object", R"({"image_url":"u"})").starts_with(R"({"error":"Request failed: )"));

  // The brain as shipped has no segmentation client.
  t.brain().roboflow.reset();
  // The arguments satisfy all three tools, so the absent client is the only thing left that can
  // produce this error.
  for (std::string tool : {"segment_image", "find_object", "get_primary_object"})
    EXPECT_EQ(t.call(tool, R"({"image_url":"u","object_class":"x"})"), error_json("Roboflow SAM not configured"));
}

}  // namespace
}  // namespace ve::assistant::testing
