#pragma once
// The bodies of the brain's own tools, one group per service family. The
// executor's table calls the two-argument forms; the Veo tools also take the
// run that decides how their long operations wait, so tests need not sleep.
//
//   ToolOutcome r = tools::speak_indian(brain, json::parse(R"({"text":"namaste"})").value());
#include "ve/assistant/orchestrator/records.hpp"
#include "ve/json/value.hpp"

namespace ve::assistant::providers::veo {
struct VeoRun;
}

namespace ve::assistant::orchestrator {
struct Brain;
}

namespace ve::assistant::orchestrator::tools {

using Args = json::Value;

// Speech, translation and transcription.
ToolOutcome transcribe_audio(const Brain& b, const Args& args);
ToolOutcome generate_speech(const Brain& b, const Args& args);
ToolOutcome translate_text(const Brain& b, const Args& args);
ToolOutcome transcribe_indian(const Brain& b, const Args& args);
ToolOutcome speak_indian(const Brain& b, const Args& args);
ToolOutcome transliterate(const Brain& b, const Args& args);

// Segmentation.
ToolOutcome segment_image(const Brain& b, const Args& args);
ToolOutcome find_object(const Brain& b, const Args& args);
ToolOutcome get_primary_object(const Brain& b, const Args& args);

// Video and music generation.
ToolOutcome video_inpaint(const Brain& b, const Args& args);
ToolOutcome video_inpaint(const Brain& b, const Args& args, const providers::veo::VeoRun& run);
ToolOutcome video_outpaint(const Brain& b, const Args& args);
ToolOutcome video_outpaint(const Brain& b, const Args& args, const providers::veo::VeoRun& run);
ToolOutcome generate_music_from_image(const Brain& b, const Args& args);

// Voices and dialogue.
ToolOutcome clone_voice(const Brain& b, const Args& args);
ToolOutcome speak_with_cloned_voice(const Brain& b, const Args& args);
ToolOutcome generate_dialogue(const Brain& b, const Args& args);
ToolOutcome speak_with_style(const Brain& b, const Args& args);

// Video analysis.
ToolOutcome detect_shots(const Brain& b, const Args& args);
ToolOutcome track_objects(const Brain& b, const Args& args);
ToolOutcome detect_logos(const Brain& b, const Args& args);
ToolOutcome extract_video_text(const Brain& b, const Args& args);
ToolOutcome detect_people_poses(const Brain& b, const Args& args);

// Image editing and generation.
ToolOutcome edit_image_natural(const Brain& b, const Args& args);
ToolOutcome blur_background(const Brain& b, const Args& args);
ToolOutcome remove_from_image(const Brain& b, const Args& args);
ToolOutcome imagen_inpaint_insert(const Brain& b, const Args& args);
ToolOutcome imagen_inpaint_remove(const Brain& b, const Args& args);
ToolOutcome imagen_replace_background(const Brain& b, const Args& args);
ToolOutcome imagen_generate(const Brain& b, const Args& args);

// Workers AI.
ToolOutcome cf_generate_video(const Brain& b, const Args& args);
ToolOutcome cf_generate_image(const Brain& b, const Args& args);
ToolOutcome cf_text_to_speech(const Brain& b, const Args& args);
ToolOutcome cf_generate_music(const Brain& b, const Args& args);

}  // namespace ve::assistant::orchestrator::tools
