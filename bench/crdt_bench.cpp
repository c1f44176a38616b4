// CRDT document speed and size against the project's compact JSON.
//
// The project model and its document mapping live elsewhere; these benchmarks build a
// project-shaped document directly (a sequence with tracks and 2,000 clip maps of about
// 25 fields each, media pool, markers, groups, laid out as the document layout puts a
// project) and the same structure as a JSON value, so both sides carry the same data.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "ve/crdt/document.hpp"

namespace {

using ve::crdt::Bytes;
using ve::crdt::Document;
using ve::crdt::List;
using ve::crdt::Map;
using ve::crdt::MovableList;
using ve::crdt::Value;
using json = nlohmann::json;

// Clips alternate between video and audio, so there are 1,000 of each, and the audio clips hold
// 32,000 waveform peaks together.
constexpr int kClips = 2000;
constexpr int kMedia = 200;
constexpr int kWaveformPeaks = 32;

// Each x and y becomes a random hex digit while the dashes and the 4 stay, so every id has 36
// characters.
std::string uuid(std::mt19937_64& rng) {
  static const char* hex = "0123456789abcdef";
  std::string s = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  for (char& c : s) {
    if (c == 'x' || c == 'y') c = hex[rng() % 16];
  }
  return s;
}

// Gives 0 to 999.999 in steps of 0.001: a draw of 1234567 leaves 234567 and returns 234.567.
double frac(std::mt19937_64& rng) { return static_cast<double>(rng() % 1000000) / 1000.0; }

// Writes the same project into a document map and a JSON object.
struct Sink {
  Map doc;
  json& js;
  void str(const char* k, const std::string& v) {
    (void)doc.insert(k, v);
    js[k] = v;
  }
  void f64(const char* k, double v) {
    (void)doc.insert(k, v);
    js[k] = v;
  }
  void i64(const char* k, std::int64_t v) {
    (void)doc.insert(k, v);
    js[k] = v;
  }
  void boolean(const char* k, bool v) {
    (void)doc.insert(k, v);
    js[k] = v;
  }
  Sink map(const char* k) {
    // Setting the key to an empty object first gives the returned Sink a value to refer to.
    // nlohmann-json keeps object members in a node-based map, so that reference survives later
    // keys added beside it. Array elements have no such guarantee, which is why they are filled as
    // local values and appended afterwards.
    js[k] = json::object();
    return Sink{*doc.insert_map(k), js[k]};
  }
};

void write_transform(Sink s, std::mt19937_64& rng) {
  for (const char* k : {"scale_x", "scale_y", "position_x", "position_y", "rotation", "opacity", "crop_left",
                        "crop_right", "crop_top", "crop_bottom"}) {
    // The round trip through float gives the digits that a widened float has, which lengthens the
    // JSON text: 0.1f, for instance, widens to 0.10000000149011612.
    s.f64(k, static_cast<double>(static_cast<float>(frac(rng))));
  }
}

// Values come from one shared generator, so the order of these calls decides the data. Adding,
// removing or moving a draw changes everything generated after it, and with it the measured sizes.
void write_clip_common(Sink& s, std::mt19937_64& rng, const std::string& media) {
  s.str("id", uuid(rng));
  s.str("media_id", media);
  s.i64("track_index", static_cast<std::int64_t>(rng() % 4));
  for (const char* k : {"timeline_start", "timeline_duration", "source_in", "source_out"}) s.f64(k, frac(rng));
}

void write_effects(Sink& s, std::mt19937_64& rng) {
  List effects = *s.doc.insert_list("effects");
  s.js["effects"] = json::array();
  // The document side is attached first and filled in place, whereas the JSON side is filled as a
  // local and appended at the end.
  auto e = effects.insert_map(0);
  json je = json::object();
  Sink es{*e, je};
  es.str("id", uuid(rng));
  es.boolean("enabled", true);
  Sink et = es.map("effect_type");
  et.str("kind", "blur");
  Sink params = es.map("params");
  params.f64("radius", frac(rng));
  // push_back stores a copy, so it has to come after the last field is written; fields set on je
  // later would be missing from the JSON.
  s.js["effects"].push_back(je);
}

void write_keyframes(Sink& s, std::mt19937_64& rng) {
  List tracks = *s.doc.insert_list("keyframes");
  s.js["keyframes"] = json::array();
  // Two levels of locals: each keyframe is finished before it is appended to the track, and the
  // track before it is appended to the clip.
  json jt = json::object();
  Sink ts{*tracks.insert_map(0), jt};
  ts.str("property", "opacity");
  List kfs = *ts.doc.insert_list("keyframes");
  jt["keyframes"] = json::array();
  for (std::size_t i = 0; i < 2; ++i) {
    json jk = json::object();
    Sink ks{*kfs.insert_map(i), jk};
    ks.f64("time", frac(rng));
    ks.f64("value", frac(rng));
    ks.str("interpolation", "linear");
    jt["keyframes"].push_back(jk);
  }
  s.js["keyframes"].push_back(jt);
}

// The snapshot and the text are taken once from doc and js, so neither source may change after the
// build or the pairs stop matching.
struct Project {
  Document doc;
  json js;
  Bytes snapshot;
  std::string text;
  std::vector<Map> clip_maps;
};

// Built on the first call, which the benchmarks below make outside their timed code, and then
// shared. The object is never deleted, so no destructor runs at exit. A benchmark that edits must
// work on a fork of doc, since the others reuse it.
Project& project() {
  static Project* p = [] {
    auto* pr = new Project();
    // The fixed seed produces the same project in every run, so sizes and times can be compared
    // between runs.
    std::mt19937_64 rng(42);
    pr->js = json::object();
    Sink root{pr->doc.get_map("project"), pr->js};
    root.str("id", uuid(rng));
    root.str("name", "Benchmark project");
    root.i64("active_sequence_index", 0);

    std::vector<std::string> media_ids;
    Sink pool = root.map("media_pool");
    for (int i = 0; i < kMedia; ++i) {
      const std::string id = uuid(rng);
      media_ids.push_back(id);
      // The id serves both as the key in the pool and as the item's own id field.
      Sink m = pool.map(id.c_str());
      m.str("id", id);
      m.str("path", "/home/user/Videos/footage/clip_" + std::to_string(i) + ".mov");
      m.str("name", "clip_" + std::to_string(i) + ".mov");
      m.f64("duration", frac(rng));
      m.str("cached_content_hash", std::string(64, 'a'));
      m.i64("cached_file_size", static_cast<std::int64_t>(rng() % 1000000000));
      List vs = *m.doc.insert_list("video_streams");
      json jv = json::object();
      Sink v{*vs.insert_map(0), jv};
      v.i64("index", 0);
      v.i64("width", 1920);
      v.i64("height", 1080);
      v.f64("frame_rate", 29.97);
      v.str("codec", "h264");
      // Appended only now that jv holds all five fields, because the array keeps a copy.
      m.js["video_streams"] = json::array({jv});
      (void)m.doc.insert_list("audio_streams");
      m.js["audio_streams"] = json::array();
    }

    List seqs = *root.doc.insert_list("sequences");
    root.js["sequences"] = json::array();
    // Holds the sequence until it is complete; it joins the root's array near the end of the
    // build, and the seq Sink refers to it until then.
    json js = json::object();
    Sink seq{*seqs.insert_map(0), js};
    seq.str("id", uuid(rng));
    seq.str("name", "Main");
    seq.f64("frame_rate", 29.97);
    seq.i64("resolution_w", 1920);
    seq.i64("resolution_h", 1080);
    for (const char* key : {"video_tracks", "audio_tracks"}) {
      List tracks = *seq.doc.insert_list(key);
      js[key] = json::array();
      // Four tracks of each kind match the track_index of 0 to 3 that clips draw.
      for (std::size_t t = 0; t < 4; ++t) {
        json jt = json::object();
        Sink ts{*tracks.insert_map(t), jt};
        ts.str("id", uuid(rng));
        // The first letter of the list's key tells the kind: video_tracks gives video,
        // audio_tracks gives audio.
        ts.str("kind", key[0] == 'v' ? "video" : "audio");
        ts.str("name", "Track " + std::to_string(t));
        ts.boolean("is_muted", false);
        ts.boolean("is_locked", false);
        ts.f64("height", static_cast<double>(60.0f));
        js[key].push_back(jt);
      }
    }
    MovableList video = *seq.doc.insert_movable_list("video_clips");
    MovableList audio = *seq.doc.insert_movable_list("audio_clips");
    (void)seq.doc.insert_movable_list("text_clips");
    js["video_clips"] = json::array();
    js["audio_clips"] = json::array();
    js["text_clips"] = json::array();
    for (int i = 0; i < kClips; ++i) {
      json jc = json::object();
      // With 200 items, i % 200 keeps the parity of i. Video clips therefore use only the
      // even-numbered media and audio clips the odd ones, ten clips to an item.
      const std::string& media = media_ids[static_cast<std::size_t>(i) % media_ids.size()];
      if (i % 2 == 0) {
        Sink c{*video.insert_map(video.len()), jc};
        write_clip_common(c, rng, media);
        c.f64("speed", 1.0);
        c.f64("source_duration", frac(rng));
        c.str("linked_audio_id", uuid(rng));
        write_transform(c.map("transform"), rng);
        Sink f = c.map("filters");
        for (const char* k : {"brightness", "contrast", "saturation", "hue", "grayscale", "blur"}) f.f64(k, 0.0);
        write_keyframes(c, rng);
        write_effects(c, rng);
        js["video_clips"].push_back(jc);
        pr->clip_maps.push_back(c.doc);
      } else {
        Sink c{*audio.insert_map(audio.len()), jc};
        write_clip_common(c, rng, media);
        // Widened from float as in write_transform: 0.8f becomes 0.800000011920929.
        c.f64("volume", static_cast<double>(0.8f));
        c.f64("pan", 0.0);
        c.boolean("is_muted", false);
        c.str("linked_video_id", uuid(rng));
        c.f64("source_duration", frac(rng));
        c.f64("fade_in", 0.0);
        c.f64("fade_out", 0.5);
        List wave = *c.doc.insert_list("waveform");
        jc["waveform"] = json::array();
        for (std::size_t k = 0; k < kWaveformPeaks; ++k) {
          // Drawn once and stored in a variable so that both sides get the same peak; a second
          // draw would differ. The division brings frac's range down to between 0 and 1.
          const double peak = static_cast<double>(static_cast<float>(frac(rng) / 1000.0));
          (void)wave.insert(k, peak);
          jc["waveform"].push_back(peak);
        }
        write_keyframes(c, rng);
        write_effects(c, rng);
        js["audio_clips"].push_back(jc);
        pr->clip_maps.push_back(c.doc);
      }
    }
    for (const char* key : {"markers", "groups"}) {
      (void)seq.doc.insert_list(key);
      js[key] = json::array();
    }
    root.js["sequences"].push_back(js);
    // The order matters: the whole project is committed as one change before the snapshot is
    // exported, and the text is dumped only after the sequence has joined the root object.
    pr->doc.commit();
    pr->snapshot = pr->doc.export_snapshot();
    pr->text = pr->js.dump();
    return pr;
  }();
  return *p;
}

// Called after the timed loops, so that reading the sizes adds nothing to the results.
void report_sizes(benchmark::State& state) {
  state.counters["snapshot_bytes"] = static_cast<double>(project().snapshot.size());
  state.counters["json_bytes"] = static_cast<double>(project().text.size());
}

void BM_Project2000_SnapshotExport(benchmark::State& state) {
  Project& p = project();
  for (auto _ : state) benchmark::DoNotOptimize(p.doc.export_snapshot());
  report_sizes(state);
}
BENCHMARK(BM_Project2000_SnapshotExport)->Unit(benchmark::kMillisecond);

// The program's own file: the checksummed state taken as it stands.
void BM_Project2000_SnapshotImport(benchmark::State& state) {
  Project& p = project();
  for (auto _ : state) {
    auto doc = Document::from_bytes(p.snapshot, {}, ve::crdt::Trust::own_file);
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    benchmark::DoNotOptimize(doc);
  }
  report_sizes(state);
}
BENCHMARK(BM_Project2000_SnapshotImport)->Unit(benchmark::kMillisecond);

// A peer's snapshot: the state rebuilt from the history.
void BM_Project2000_SnapshotImportUntrusted(benchmark::State& state) {
  Project& p = project();
  for (auto _ : state) {
    // Same bytes and options as the import above; only the trust level differs, so the gap between
    // the two times is the cost of rebuilding.
    auto doc = Document::from_bytes(p.snapshot, {}, ve::crdt::Trust::untrusted);
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    benchmark::DoNotOptimize(doc);
  }
  report_sizes(state);
}
BENCHMARK(BM_Project2000_SnapshotImportUntrusted)->Unit(benchmark::kMillisecond);

void BM_Project2000_JsonWrite(benchmark::State& state) {
  Project& p = project();
  for (auto _ : state) benchmark::DoNotOptimize(p.js.dump());
  report_sizes(state);
}
BENCHMARK(BM_Project2000_JsonWrite)->Unit(benchmark::kMillisecond);

void BM_Project2000_JsonRead(benchmark::State& state) {
  Project& p = project();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(p.text));
  report_sizes(state);
}
BENCHMARK(BM_Project2000_JsonRead)->Unit(benchmark::kMillisecond);

// 100,000 single-field edits, each committed as its own change, on the project's clips.
void BM_SingleFieldUpdates100k(benchmark::State& state) {
  constexpr int kUpdates = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    // A new fork for each pass, made with the clock stopped. Without it the shared document would
    // be altered and its history would grow by 100,000 changes a pass.
    Document doc = project().doc.fork();
    // The handles are looked up through the fork so that the edits land there and not in the
    // shared document. Each std::get names the expected kind and throws if the layout built in
    // project() no longer has it.
    List seqs = std::get<List>(std::get<ve::crdt::Container>(*doc.get_map("project").get("sequences")));
    Map seq = std::get<Map>(std::get<ve::crdt::Container>(*seqs.get(0)));
    MovableList clips = std::get<MovableList>(std::get<ve::crdt::Container>(*seq.get("video_clips")));
    std::vector<Map> maps;
    for (std::size_t i = 0; i < clips.len(); ++i) {
      maps.push_back(std::get<Map>(std::get<ve::crdt::Container>(*clips.get(i))));
    }
    state.ResumeTiming();
    // The edits go round the 1,000 video clips, so each is written 100 times: clip 0 by i = 0,
    // 1000, 2000 and so on. Committing inside the loop is what makes each edit a change of its
    // own.
    for (int i = 0; i < kUpdates; ++i) {
      (void)maps[static_cast<std::size_t>(i) % maps.size()].insert("timeline_start", static_cast<double>(i));
      doc.commit();
    }
    benchmark::DoNotOptimize(doc.version_vector());
  }
  state.SetItemsProcessed(state.iterations() * kUpdates);
}
BENCHMARK(BM_SingleFieldUpdates100k)->Unit(benchmark::kMillisecond);

// The same 100,000 changes arriving at another replica as one batch of updates.
void BM_ImportUpdates100k(benchmark::State& state) {
  constexpr int kUpdates = 100000;
  Document source = project().doc.fork();
  // Taken before the edits, so the export below covers only the 100,000 changes and not the
  // project they build on.
  const ve::crdt::VersionVector base = source.version_vector();
  Map m = source.get_map("project");
  // Every change overwrites the same key, so the batch is a long run of writes to one field,
  // ending with "name 99999".
  for (int i = 0; i < kUpdates; ++i) {
    (void)m.insert("name", std::string("name ") + std::to_string(i));
    source.commit();
  }
  const Bytes updates = source.export_updates(base);
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass needs a target that has the base state and none of the updates; a reused one would
    // already hold them after the first import. The fork is made untimed, but destroying it at the
    // end of the pass is timed.
    Document target = project().doc.fork();
    state.ResumeTiming();
    auto r = target.import(updates);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kUpdates);
  state.counters["update_bytes"] = static_cast<double>(updates.size());
}
BENCHMARK(BM_ImportUpdates100k)->Unit(benchmark::kMillisecond);

struct Waveform {
  // Must stay declared before list, whose initialiser uses it: members are initialised in
  // declaration order.
  Document doc;
  List list = doc.get_list("waveform");
  std::vector<std::size_t> probes;
};

Waveform& waveform() {
  static Waveform* w = [] {
    auto* wf = new Waveform();
    // Each insert goes to the current end of the list. The value 180000 is repeated in the probes
    // and in the whole-list item count, so all three must change together.
    for (std::size_t i = 0; i < 180000; ++i) (void)wf->list.insert(i, static_cast<double>(i) * 0.001);
    wf->doc.commit();
    std::mt19937 rng(1);
    // Positions are drawn ahead so that the random generator is not part of the timed reads.
    for (int i = 0; i < 4096; ++i) wf->probes.push_back(rng() % 180000);
    return wf;
  }();
  return *w;
}

void BM_IndexedReads180k_Random(benchmark::State& state) {
  Waveform& w = waveform();
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the counter over the 4,096 probes, so read 4,096 uses probe 0 again. It works
    // only while the number of probes is a power of two and the mask is one less.
    benchmark::DoNotOptimize(w.list.get(w.probes[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexedReads180k_Random);

void BM_IndexedReads180k_WholeList(benchmark::State& state) {
  Waveform& w = waveform();
  for (auto _ : state) {
    double sum = 0;
    // The list was filled with doubles, which std::get<double> relies on; it throws for a value of
    // another type. The sum gives each read a use, so the loop cannot be dropped.
    for (std::size_t i = 0; i < w.list.len(); ++i) sum += std::get<double>(std::get<Value>(*w.list.get(i)));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 180000);
}
BENCHMARK(BM_IndexedReads180k_WholeList)->Unit(benchmark::kMillisecond);

}  // namespace
