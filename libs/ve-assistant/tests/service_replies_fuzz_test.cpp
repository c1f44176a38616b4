// Random and mutated service replies through every reply reader of the chat
// model, Workers AI, Deepgram, Roboflow and Video Intelligence: each must end in a value or an
// error text, never a crash, a hang or an out-of-bounds read (run it under the
// sanitizer build).

#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include <random>
#include <string>
#include <vector>

#include "ve/assistant/providers/cloudflare_ai.hpp"
#include "ve/assistant/providers/deepgram.hpp"
#include "ve/assistant/providers/kimi.hpp"
#include "ve/assistant/providers/roboflow.hpp"
#include "ve/assistant/providers/video_intelligence.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/json.hpp"

using namespace ve::assistant::providers;

namespace {

// Pieces that steer mutations onto the readers' own keys and edge values.
const char* const pieces[] = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "null",
    "true",
    "-1",
    "1.5e40",
    "1e400",
    "4294967296",
    "-0",
    "\\ud800",
    "\\u00e9",
    "\xff",
    "\xc3",
    "\xe2\x80",
    "\"choices\"",
    "\"message\"",
    "\"tool_calls\"",
    "\"arguments\"",
    "\"result\"",
    "\"image\"",
    "\"images\"",
    "\"errors\"",
    "\"results\"",
    "\"channels\"",
    "\"alternatives\"",
    "\"words\"",
    "\"speaker\"",
    "\"outputs\"",
    "\"predictions\"",
    "\"points\"",
    "\"x\"",
    "\"y\"",
    "\"class\"",
    "[[[[[[[[",
    "]]]]]]]]",
    "{\"a\":{\"b\":{\"c\":",
};

// Applies one to four random edits, each at its own position: overwrite a byte, insert a piece,
// erase a run, repeat a run, cut off the tail, or flip one bit. All choices come from rng, so the
// same generator state gives the same document again.
std::string mutate(std::string doc, std::mt19937_64& rng) {
  for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
    // The position may equal the size, so an insert can also append; for 5 bytes it ranges from 0
    // to 5. That is why the two cases that index a byte test at first.
    const std::size_t at = doc.empty() ? 0 : rng() % (doc.size() + 1);
    // Since at never exceeds the size, the subtraction cannot wrap. The run is at most 31 bytes
    // and is clipped to what is left: with 10 bytes and at = 8 it is at most 2.
    const std::size_t n = std::min<std::size_t>(doc.size() - at, rng() % 32);
    switch (rng() % 6) {
      case 0:
        if (at < doc.size()) doc[at] = static_cast<char>(rng());
        break;
      case 1: doc.insert(at, pieces[rng() % std::size(pieces)]); break;
      case 2: doc.erase(at, n); break;
      case 3: doc.insert(at, doc.substr(at, n)); break;  // repeated keys and longer arrays
      // Imitates a reply that breaks off early. A position of 0 empties the document, so the edits
      // that follow must cope with an empty string.
      case 4: doc.resize(at); break;
      default:
        if (at < doc.size()) doc[at] ^= static_cast<char>(1u << (rng() % 8));
    }
  }
  return doc;
}

// Gives 0 to 63 arbitrary bytes, so NULs, invalid UTF-8 and the empty document are all possible.
std::string noise(std::mt19937_64& rng) {
  std::string s(rng() % 64, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The seeds cover three shapes: an ordinary tool call whose arguments are JSON inside a string, an
// error whose code is an object instead of a number or text, and a positional form made of nested
// arrays without keys.
const std::vector<std::string> chat_seeds = {
    R"({"choices":[{"message":{"role":"assistant","content":"hi","reasoning_content":"r","tool_calls":[{"id":"c1","type":"function","function":{"name":"split_clip","arguments":"{\"at\":1}"}}]},"finish_reason":"tool_calls"}]})",
    R"({"error":{"message":"quota","code":{"k":[1,2]}}})",
    R"([[[["assistant","x",null,[["c2","function",["n","{}"]]]],"stop"]],null])",
};
// Beside the usual result object there is a reply with its value at the top level, one that is an
// array, a null where a list is expected, and an errors list of mixed types.
const std::vector<std::string> workers_seeds = {
    R"({"result":{"image":"abc","images":["b","c"]},"success":true,"errors":[1,"x",{}]})",
    R"({"result":{"video":"https://v","task_id":"t","status":"done"}})",
    R"({"audio":"https://a.mp3"})",
    R"([{"image":"abc","images":null},false,[]])",
};
// The second word has no speaker while the first has one, so the optional field is met both ways
// even before mutation.
const std::vector<std::string> deepgram_seeds = {
    R"({"metadata":{},"results":{"channels":[{"alternatives":[{"transcript":"Um, hi","words":[{"word":"Um,","start":0,"end":0.5,"confidence":1,"speaker":0},{"word":"hi","start":0.5,"end":1.25,"confidence":0.9}],"paragraphs":{"paragraphs":[{"sentences":[{"text":"Um, hi","start":0,"end":1.25}],"speaker":0}]}}]}]}})",
};
// The first seed nests its predictions inside an object next to the image size and has a second
// list at the top level; the other has empty outputs. Together they give the different prediction
// lookups something to find.
const std::vector<std::string> roboflow_seeds = {
    R"({"outputs":[{"predictions":{"image":{"width":4,"height":4},"predictions":[{"class":"person","confidence":0.9,"x":2,"y":2,"width":2,"height":2,"points":[{"x":1,"y":1},{"x":3,"y":1},{"x":2,"y":3}],"detection_id":"d"}]}}],"predictions":[{"class":"car"}]})",
    R"({"outputs":[],"predictions":[{"points":[{"x":1,"y":2}]},{}]})",
};

// Some offsets are odd on purpose: "1e400s" is beyond the range of a double, "nan" lacks the unit,
// and "+2ss" has a sign and a doubled unit. The third seed is the positional array form, the last
// an error with nested details.
const std::vector<std::string> video_intelligence_seeds = {
    R"({"name":"operations/1","done":true,"response":{"annotationResults":[{"shotAnnotations":[{"startTimeOffset":"1.5s","endTimeOffset":"4s"}],"objectAnnotations":[{"entity":{"entityId":"/m/1","description":"car"},"confidence":0.5,"frames":[{"normalizedBoundingBox":{"left":0.1,"top":0.2,"right":0.3,"bottom":0.4},"timeOffset":"1e400s"}],"segment":{"startTimeOffset":"0s","endTimeOffset":"nan"}}],"logoRecognitionAnnotations":[{"entity":{},"tracks":[{"segment":{},"confidence":1,"timestampedObjects":[{"timeOffset":"1s"}]}]}],"explicitAnnotation":{"frames":[{"timeOffset":"+2ss","pornographyLikelihood":"LIKELY"}]}}]}})",
    R"({"done":true,"response":{"annotationResults":[{"textAnnotations":[{"text":"EXIT","segments":[{"segment":{"startTimeOffset":"1s"},"confidence":0.9,"frames":[{"rotatedBoundingBox":{"vertices":[{"x":1,"y":2}]},"timeOffset":"1s"}]}]}],"personDetectionAnnotations":[{"tracks":[{"segment":{},"timestampedObjects":[{"normalizedBoundingBox":{},"timeOffset":"1s","landmarks":[{"name":"nose","point":{"x":0.5,"y":0.5},"confidence":0.9}]}]}]}],"segmentLabelAnnotations":[{"entity":{"description":"dog"},"categoryEntities":[{"description":"animal"}],"segments":[{"segment":{"endTimeOffset":"2s"},"confidence":0.3}]}]}]}})",
    R"(["operations/2",true,[[[[["1s","2s"]],null,null,null,null,null,[[["1s",null]]]]]],null])",
    R"({"error":{"code":13,"message":"internal","details":[{"a":[1,{}]}]}})",
};

// Builds a document for each round and hands it to check. When i is 7, 15 and so on the document
// is pure noise, otherwise it is a mutated random seed. When i is divisible by 3 it is mutated
// once more, so it can carry up to eight edits. The traces print the seed and the document with a
// failure, which is what is needed to repeat it.
template <class Check>
void feed(const std::vector<std::string>& seeds, std::uint64_t seed, Check check) {
  SCOPED_TRACE(ve::testing::fuzz::describe(seed));
  std::mt19937_64 rng(ve::testing::fuzz::seed(seed));
  for (ve::testing::fuzz::Rounds rounds(20000); rounds.next();) {
    const auto i = rounds.done() - 1;
    std::string doc = i % 8 == 7 ? noise(rng) : mutate(seeds[rng() % seeds.size()], rng);
    if (i % 3 == 0) doc = mutate(std::move(doc), rng);
    SCOPED_TRACE(doc);
    check(doc);
    // An ASSERT inside check only leaves the lambda, so the loop has to look for failures itself.
    // Stopping at the first keeps the output to one document.
    if (::testing::Test::HasFailure()) return;
  }
}

// A failed read must explain itself: an empty error text counts as a failure of the reader.
template <class T>
void value_or_text(const std::expected<T, std::string>& r) {
  if (!r) {
    EXPECT_FALSE(r.error().empty());
  }
}

}  // namespace

TEST(ServiceRepliesFuzz, ChatReplies) {
  feed(chat_seeds, 1, [](const std::string& doc) { value_or_text(read_chat_response(doc)); });
}

TEST(ServiceRepliesFuzz, WorkersAiReplies) {
  feed(workers_seeds, 2, [](const std::string& doc) {
    // Being generic, the lambda serves all three response types. A failed ASSERT leaves only this
    // lambda, so the remaining types are still tried on the same text.
    auto check = [](const auto& r) {
      if (r) return;
      ASSERT_TRUE(r.error().starts_with("CloudflareAI parse response failed: ")) << r.error();
      // The 7 is the length of the marker "\nBody: ", line break and trailing space included, so
      // body holds just the quoted reply. Its length is limited to keep a huge reply from filling
      // the error text.
      const std::string body = r.error().substr(r.error().find("\nBody: ") + 7);
      EXPECT_LE(body.size(), 500u);
    };
    const std::string text = ve::base::utf8::from_lossy(doc);  // as the client reads a reply
    check(cloudflare_ai::read_run_reply<ImageResponse>(text));
    check(cloudflare_ai::read_run_reply<VideoResponse>(text));
    check(cloudflare_ai::read_run_reply<AudioResponse>(text));
  });
}

TEST(ServiceRepliesFuzz, DeepgramReplies) {
  const std::vector<std::string> charsets = {"",
                                             "; charset=utf-8",
                                             "; charset=ISO-8859-1",
                                             "; charset=UTF-16LE",
                                             "; charset=\"SHIFT_JIS\"",
                                             "; charset=no-such"};
  // Kept outside the lambda so that it advances from one document to the next: documents 0 to 5
  // take the six content types in turn and document 6 starts over with no charset.
  std::size_t n = 0;
  feed(deepgram_seeds, 3, [&](const std::string& doc) {
    const std::string text =
        deepgram::decode_reply_text(ve::base::as_bytes(doc), "application/json" + charsets[n++ % charsets.size()]);
    auto r = DeepgramClient::parse_words(text);
    value_or_text(r);
    if (r) {
      // The flag stored on a word must agree with the public test applied to the same text,
      // whatever the mutation did to that word.
      for (const auto& w : r->words) EXPECT_EQ(w.is_filler, deepgram::is_filler(w.text));
    }
    // The result is dropped; the call is there to run the function on raw bytes that were never
    // decoded.
    deepgram::is_filler(doc);
  });
}

TEST(ServiceRepliesFuzz, RoboflowReplies) {
  feed(roboflow_seeds, 4, [](const std::string& doc) {
    value_or_text(roboflow::read_response(doc));
    auto v = ve::json::parse(doc);
    // The lookups below need a parsed value. Documents that are not JSON have already been through
    // read_response, so nothing is lost by leaving here.
    if (!v) return;
    // Each lookup may return null when the document does not have its shape, hence the check
    // before the list is walked.
    for (auto* list : {roboflow::object_mask_predictions(*v), roboflow::text_clip_mask_predictions(*v),
                       roboflow::sampler_predictions(*v)}) {
      if (!list) continue;
      for (const auto& p : *list) {
        // Both calls are made before p is known to be an object, so they must accept entries such
        // as numbers or null. Only the direct use of find below needs the is_object test.
        roboflow::class_matches(roboflow::prediction_class(p), "Person");
        roboflow::prediction_number(p, "width");
        const ve::json::Value* points = p.is_object() ? p.find("points") : nullptr;
        if (points && points->is_array()) {
          // Points may be dropped on the way, but the polygon can never have more points than the
          // array it came from.
          EXPECT_LE(roboflow::collect_polygon_points(*points, 1920, 1080).size(), points->as_array().size());
        }
      }
    }
    for (const auto& line : roboflow::sam_structure_lines(*v, "root"))
      ASSERT_TRUE(line.starts_with("[SAM structure] root"));
  });
}

TEST(ServiceRepliesFuzz, VideoIntelligenceReplies) {
  namespace vi = ve::assistant::providers::video_intelligence;
  feed(video_intelligence_seeds, 5, [](const std::string& doc) {
    auto r = ve::json::from_str<vi::OperationResponse>(doc);
    if (!r) {
      EXPECT_FALSE(r.error().to_string().empty());
      return;
    }
    // Noted before the move below, after which r->response is no longer a reliable witness.
    const bool has_response = r->response.has_value();
    auto analysis = vi::parse_results(std::move(r->response));
    // An analysis comes out exactly when a response went in: none is invented for a pending or
    // failed operation, and none is lost for a finished one.
    ASSERT_EQ(analysis.has_value(), has_response);
    if (!analysis) return;
    for (const auto& s : analysis->shots) EXPECT_EQ(s.duration, s.end_time - s.start_time);
    // Only the response was moved out, so the name is still intact here.
    if (r->name) vi::valid_operation_name(*r->name);
  });
}
