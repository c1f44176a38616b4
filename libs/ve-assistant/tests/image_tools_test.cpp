/*
 * Runs the image tools by name through a ToolBench, with canned service replies in place of the
 * real image models. Each call turns JSON arguments into a request on one of three routes, and the
 * service's reply into a JSON result or an error. The tests compare these as text, so key order
 * and number format count as part of the expected output.
 */
#include <gtest/gtest.h>

#include "tool_bodies_support.hpp"

namespace ve::assistant::testing {
namespace {

// The three routes split the tools: free-text edits go to the first, edits with a mask or
// background mode to the second, and generation from a prompt to the third. A request to the wrong
// one would miss the canned reply.
const std::string nano = "/v1/p/google/v1beta/models/gemini-2.5-flash-preview-image:generateContent";
const std::string capability = "/v1/p/google/v1beta/models/imagen-3.0-capability-001:predict";
const std::string generation = "/v1/p/google/v1beta/models/imagen-3.0-generate-001:predict";

// Builds the next_action text that ends a successful result; the tools differ here just in the
// suggested file name, which has no extension.
std::string hint(std::string file) {
  return "Call import_generated_media with content_base64=image_base64, media_type='image', filename='" + file +
         "' to add this to the timeline";
}

TEST(NanoBananaTools, InstructionsAndTheDefaultMimeType) {
  struct Case {
    std::string tool;
    std::string args;
    std::string instruction;
    std::string file;
  };
  // The blur tool uses its fixed sentence and ignores a supplied instruction. The object
  // description is inserted untouched, with its outer spaces and capitals, hence the doubled
  // spaces in the expected text.
  const Case cases[] = {
      {"edit_image_natural", R"({"image_base64":"iVBORw==","instruction":"make it night"})",
       "Edit this image: make it night", "edited_image"},
      {"blur_background", R"({"image_base64":"iVBORw==","instruction":"ignored"})",
       "Edit this image: Blur the background while keeping the subject sharp", "blurred_background"},
      {"remove_from_image", R"({"image_base64":"iVBORw==","object_description":"  Red Car "})",
       "Edit this image: Remove the   Red Car  from the image", "object_removed"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    // The reply puts a text part before the image, so the tool has to look past the first part. It
    // also leaves out the MIME type, which the result then gives as image/png.
    t.server().on(
        "POST", nano,
        Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"done"},{"inlineData":{"data":"UE5H"}}]}}]})"));
    // The byte count is that of the decoded image, not of the text: four base64 characters without
    // padding give 3 bytes.
    EXPECT_EQ(t.call(c.tool, c.args),
              R"({"bytes":3,"image_base64":"UE5H","mime_type":"image/png","next_action":")" + hint(c.file) + R"("})");
    EXPECT_NE(t.last().body.find(R"({"text":")" + c.instruction + R"("})"), std::string::npos) << t.last().body;
  }
}

TEST(ImagenEdits, SettingsOfTheThreeEdits) {
  struct Case {
    std::string tool;
    std::string args;
    std::string body;
    std::string file;
  };
  // Insert sends the caller's prompt with 35 steps. Remove replaces it with a fixed sentence and
  // uses 20 steps. Background replacement needs no mask from the caller: it asks the service for a
  // background mask and otherwise uses the insert settings.
  const Case cases[] = {
      {"imagen_inpaint_insert", R"({"image_base64":"aW1n","mask_base64":"bWFzaw==","prompt":"a hat"})",
       R"({"instances":[{"prompt":"a hat","image":{"bytesBase64Encoded":"aW1n"},"mask":{"bytesBase64Encoded":"bWFzaw=="}}],)"
       R"("parameters":{"sampleCount":1,"editMode":"inpainting-insert","editSteps":35}})",
       "inpainted_insert"},
      {"imagen_inpaint_remove", R"({"image_base64":"aW1n","mask_base64":"bWFzaw==","prompt":"keep me"})",
       R"({"instances":[{"prompt":"Remove the masked area and fill naturally","image":{"bytesBase64Encoded":"aW1n"},)"
       R"("mask":{"bytesBase64Encoded":"bWFzaw=="}}],"parameters":{"sampleCount":1,"editMode":"inpainting-remove","editSteps":20}})",
       "inpainted_remove"},
      {"imagen_replace_background", R"({"image_base64":"aW1n","new_background":"a beach"})",
       R"({"instances":[{"prompt":"a beach","image":{"bytesBase64Encoded":"aW1n"},"mask":{"maskMode":"background",)"
       R"("dilation":0.01}}],"parameters":{"sampleCount":1,"editMode":"inpainting-insert","editSteps":35}})",
       "edited_background"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    // This reply names its type, and the result must carry image/jpeg through instead of the PNG
    // default.
    t.server().on("POST", capability,
                  Reply::json(200, R"({"predictions":[{"bytesBase64Encoded":"SlBH","mimeType":"image/jpeg"}]})"));
    EXPECT_EQ(t.call(c.tool, c.args),
              R"({"bytes":3,"image_base64":"SlBH","mime_type":"image/jpeg","next_action":")" + hint(c.file) + R"("})");
    EXPECT_EQ(t.last().body, c.body) << c.tool;
  }
}

TEST(ImagenGenerate, AspectMappingAndNegativePrompt) {
  struct Case {
    // Spliced into the argument object right after the prompt, so a non-empty value has to begin
    // with a comma.
    std::string extra;
    std::string parameters;
  };
  // 3:2 is passed on, while 21:9 becomes 1:1. A ratio that is not a string counts as absent and
  // sends no key at all, but an empty negative prompt is still sent.
  const Case cases[] = {
      {"", R"({"sampleCount":1,"personGeneration":"allow_adult"})"},
      {R"(,"aspect_ratio":"3:2")", R"({"sampleCount":1,"aspectRatio":"3:2","personGeneration":"allow_adult"})"},
      {R"(,"aspect_ratio":"21:9")", R"({"sampleCount":1,"aspectRatio":"1:1","personGeneration":"allow_adult"})"},
      {R"(,"aspect_ratio":1.5)", R"({"sampleCount":1,"personGeneration":"allow_adult"})"},
      {R"(,"negative_prompt":"")", R"({"sampleCount":1,"negativePrompt":"","personGeneration":"allow_adult"})"},
  };
  for (const auto& c : cases) {
    ToolBench t;
    t.server().on("POST", generation, Reply::json(200, R"({"predictions":[{"bytesBase64Encoded":"UE5H"}]})"));
    EXPECT_EQ(t.call("imagen_generate", R"({"prompt":"a fox")" + c.extra + "}"),
              R"({"bytes":3,"image_base64":"UE5H","mime_type":"image/png","next_action":")" + hint("generated_image") +
                  R"("})");
    EXPECT_EQ(t.last().body, R"({"instances":[{"prompt":"a fox"}],"parameters":)" + c.parameters + "}") << c.extra;
  }
}

TEST(ImageTools, ArgumentsBeforeDecodingAndServiceErrors) {
  struct Case {
    std::string tool;
    std::string args;
    std::string error;
  };
  // Missing arguments are reported before anything is decoded: the bad mask "!!" yields "Missing
  // prompt" until a prompt is given, and then the decoding error, where 33 is the code of "!". A
  // value of the wrong type, such as the number 5, counts as missing.
  const Case cases[] = {
      {"edit_image_natural", R"({"instruction":"x"})", "Missing image_base64"},
      {"edit_image_natural", R"({"image_base64":"YQ=="})", "Missing instruction"},
      {"remove_from_image", R"({"image_base64":"YQ==","object_description":5})", "Missing object_description"},
      {"blur_background", R"({"image_base64":"Y"})", "Failed to decode image: Invalid input length: 1"},
      {"imagen_inpaint_insert", R"({"image_base64":"YQ==","mask_base64":"!!"})", "Missing prompt"},
      {"imagen_inpaint_insert", R"({"image_base64":"YQ==","mask_base64":"!!","prompt":"p"})",
       "Failed to decode mask: Invalid symbol 33, offset 0."},
      {"imagen_inpaint_remove", R"({"image_base64":"YQ=="})", "Missing mask_base64"},
      {"imagen_replace_background", R"({"image_base64":"YQ=="})", "Missing new_background"},
      {"imagen_generate", R"({"aspect_ratio":"1:1"})", "Missing prompt"},
  };
  ToolBench t;
  for (const auto& c : cases) EXPECT_EQ(t.call(c.tool, c.args), error_json(c.error)) << c.args;
  // These failures are found locally, so a bad call costs no request to the service.
  EXPECT_EQ(t.server().request_count(), 0u);

  // A successful status without an image is still an error, whether the list is empty or, as
  // below, holds just text.
  t.server().on("POST", generation, Reply::json(200, R"({"predictions":[]})"));
  EXPECT_EQ(t.call("imagen_generate", R"({"prompt":"p"})"), error_json("No image generated"));
  t.server().on("POST", nano, Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"no"}]}}]})"));
  EXPECT_EQ(t.call("blur_background", R"({"image_base64":"YQ=="})"), error_json("No image data in response"));

  // With the clients removed, empty arguments give the configuration error instead of a
  // missing-argument one, so that check comes first.
  t.brain().nano_banana.reset();
  t.brain().imagen.reset();
  for (std::string tool : {"edit_image_natural", "blur_background", "remove_from_image"})
    EXPECT_EQ(t.call(tool, "{}"), error_json("Nano Banana not configured"));
  for (std::string tool :
       {"imagen_inpaint_insert", "imagen_inpaint_remove", "imagen_replace_background", "imagen_generate"})
    EXPECT_EQ(t.call(tool, "{}"), error_json("Imagen not configured"));
}

}  // namespace
}  // namespace ve::assistant::testing
