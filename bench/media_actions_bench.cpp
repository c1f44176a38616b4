// The limits of the assistant's media actions, each beside the work it saves:
// - the transcript answer of a two-hour, two-speaker transcript, capped at
//   40,000 bytes, beside the same text written whole;
// - "get_clip_video_base64" on 1 and 16 MiB files beside the refusal of a
//   file above 200 MiB (nothing read);
// - a loopback download of 32 MiB beside one whose declared length is above
//   the body limit (refused at the reply head; the real limit is 2 GiB, here
//   scaled to 1 MiB so the refused body need not exist).
#include <benchmark/benchmark.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "assistant/generated_media.hpp"
#include "test_server.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/json/json.hpp"

namespace {

namespace fs = std::filesystem;
namespace cache = ve::project::transcript_cache;

// 2.5 words a second for two hours; the speaker changes every 20 words.
std::vector<cache::TranscriptWord> two_hour_transcript() {
  std::vector<cache::TranscriptWord> words;
  const int n = 2 * 3600 * 5 / 2;
  for (int i = 0; i < n; ++i) {
    cache::TranscriptWord w;
    w.text = (i % 7 == 0) ? "transcription" : "word";
    w.start = i * 0.4;
    w.end = w.start + 0.3;
    w.speaker = static_cast<std::uint32_t>((i / 20) % 2);
    words.push_back(w);
  }
  return words;
}

void BM_TranscriptAnswerCapped(benchmark::State& state) {
  const auto words = two_hour_transcript();
  const std::size_t cap = state.range(0) ? ve::app::kTranscriptTextCap : std::numeric_limits<std::size_t>::max();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = ve::app::transcript_text(words, cap);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["words"] = static_cast<double>(words.size());
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.SetLabel(state.range(0) ? "capped at 40,000 bytes" : "whole text");
}
BENCHMARK(BM_TranscriptAnswerCapped)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

struct ClipFiles {
  ve::app::testing::HeadlessEditor editor{"bench_media_actions"};
  ve::app::App* app = nullptr;
  ClipFiles() {
    app = &editor.create_without_preview_engine();
    add("small", 1u << 20, false);
    add("medium", 16u << 20, false);
    add("huge", ve::app::kMaxClipVideoBytes + 1, true);
  }
  void add(const std::string& id, std::uint64_t size, bool sparse) {
    const fs::path path = editor.root() / (id + ".mp4");
    {
      std::ofstream out(path, std::ios::binary);
      if (!sparse) out << std::string(size, 'v');
    }
    if (sparse) fs::resize_file(path, size);
    auto item = ve::core::MediaItem::create(path);
    const auto media = app->session.mutable_project().add_media(item);
    auto clip = ve::core::VideoClip::create(media, 0, 0.0, 1.0);
    clip.id = ve::core::Id(id);
    app->session.mutable_project().sequences[0].video_clips.push_back(clip);
  }
};

void BM_ClipVideoBase64(benchmark::State& state) {
  static ClipFiles files;
  const char* id = state.range(0) == 0 ? "small" : state.range(0) == 1 ? "medium" : "huge";
  const ve::assistant::editor::handler_args::ClipVideoBase64 args{.clip_id = id};
  std::uint64_t bytes = 0;
  bool ok = false;
  for (auto _ : state) {
    auto r = files.app->assistant.get_clip_video_base64(files.app->assistant_editor(), args);
    ok = r.success;
    if (ok) bytes = std::get<ve::tools::results::VideoData>(*r.result).bytes;
    benchmark::DoNotOptimize(r);
  }
  if (ok) state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.SetLabel(ok ? "read and encoded" : "refused above 200 MiB");
}
BENCHMARK(BM_ClipVideoBase64)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DownloadBodyLimit(benchmark::State& state) {
  using ve::assistant::testing::Reply;
  static ve::assistant::testing::TestServer server;
  static bool routed = false;
  if (!routed) {
    server.on("GET", "/media.bin", Reply::text(200, std::string(32u << 20, 'm')));
    routed = true;
  }
  ve::app::DownloadLimits limits;
  if (state.range(0) == 0) limits.max_body_bytes = 1u << 20;
  const std::string url = server.base_url() + "/media.bin";
  bool ok = false;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto got = ve::app::fetch_url(url, limits);
    ok = got.has_value();
    if (ok) bytes = got->size();
    benchmark::DoNotOptimize(got);
  }
  if (ok) state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.SetLabel(ok ? "32 MiB downloaded" : "refused at the head (limit below the declared length)");
}
BENCHMARK(BM_DownloadBodyLimit)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
