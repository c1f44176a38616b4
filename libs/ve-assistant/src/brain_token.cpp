/*
 * Replaces a brain's provider clients with ones built for a new token, leaving its messages,
 * tools, plan and cancel flag as they were.
 */
#include "ve/assistant/orchestrator/brain.hpp"

namespace ve::assistant::orchestrator {

std::expected<void, std::string> Brain::set_auth_token(const std::string& token) {
  // The proxy base is taken from the current kimi client. Nothing is assigned until create
  // succeeds, so a refused token leaves the old clients in place.
  auto fresh = Brain::create({.proxy_base_url = kimi.proxy_base_url, .auth_jwt = token});
  if (!fresh) return std::unexpected(fresh.error());
  kimi = std::move(fresh->kimi);
  gemini_video = std::move(fresh->gemini_video);
  deepgram = std::move(fresh->deepgram);
  elevenlabs = std::move(fresh->elevenlabs);
  sarvam = std::move(fresh->sarvam);
  roboflow = std::move(fresh->roboflow);
  veo = std::move(fresh->veo);
  lyria = std::move(fresh->lyria);
  chirp = std::move(fresh->chirp);
  gemini_tts = std::move(fresh->gemini_tts);
  video_intelligence = std::move(fresh->video_intelligence);
  nano_banana = std::move(fresh->nano_banana);
  imagen = std::move(fresh->imagen);
  cloudflare = std::move(fresh->cloudflare);
  return {};
}

}  // namespace ve::assistant::orchestrator
