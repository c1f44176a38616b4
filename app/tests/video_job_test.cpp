// Generated videos: the "veo-generate" thread against a TLS stand-in of the
// Vertex AI long-running operation (with a loopback token endpoint for the
// credentials), and the App's job from the assistant's action to the resumed turn.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "app_test_support.hpp"
#include "chat_model.hpp"
#include "media_fixtures.hpp"
#include "test_server.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/json/codec.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using assistant::testing::ChatModel;
using assistant::testing::Reply;
using assistant::testing::TestCertificate;
using assistant::testing::TestServer;
namespace orch = assistant::orchestrator;

// The three path constants are built in this order because the next two append to this one; within
// one source file, globals are initialised in order of definition.
const std::string models = "/v1/projects/proj/locations/us-central1/publishers/google/models/veo-2.0-generate-001";
const std::string start_path = models + ":predictLongRunning";
const std::string poll_path = models + ":fetchPredictOperation";
// curl resolves every name under "localhost" to the loopback address itself.
const std::string vertex_name = "us-central1-aiplatform.localhost";

// Encodes a whole file as the text that the service's "bytesBase64Encoded" member carries, so a
// test can hand a real fixture video to the worker inside a JSON reply.
std::string video_base64(const fs::path& file) {
  auto bytes = base::read_file(file).value();
  return base::base64_encode(bytes);
}

// Google as the video thread meets it: application-default credentials whose
// token endpoint is on loopback, and Vertex AI over TLS.
class GoogleStandIn {
 public:
  // The order matters: the certificate has to exist before the TLS server takes it, and the token
  // server, a member, is already up, so its address can go into the credentials file. The
  // environment variable then points the worker at that file. The start reply names the operation;
  // each test adds the poll reply itself.
  explicit GoogleStandIn(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    cert_ = TestCertificate::make(dir_ / "tls", {vertex_name}).value();
    vertex_ = std::make_unique<TestServer>(cert_);
    token_.on("POST", "/token", Reply::json(200, R"({"access_token":"ya29.test","expires_in":3600})"));
    const fs::path creds = dir_ / "adc.json";
    // The doubled braces are fmt's escape for literal ones; the single pair takes the token
    // server's address. The temporary stream closes at the end of this statement, so the file is
    // complete before anything reads it.
    std::ofstream(creds) << fmt::format(
        R"({{"type":"authorized_user","client_id":"c","client_secret":"s","refresh_token":"r","token_uri":"{}/token"}})",
        token_.base_url());
    // The old value is copied into a string before setenv, since the pointer from getenv may not
    // stay valid once the variable changes.
    const char* old = std::getenv("GOOGLE_APPLICATION_CREDENTIALS");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("GOOGLE_APPLICATION_CREDENTIALS", creds.c_str(), 1);
    vertex_->on("POST", start_path, Reply::json(200, R"({"name":"ops/1"})"));
  }
  // The environment belongs to the whole process, so later tests would otherwise inherit a path to
  // a deleted file. A variable that was unset before is removed again, not set to an empty text.
  ~GoogleStandIn() {
    if (saved_)
      ::setenv("GOOGLE_APPLICATION_CREDENTIALS", saved_->c_str(), 1);
    else
      ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
  }

  // The finished operation's "response" member.
  void finish_with(const std::string& response) {
    // The response is spliced in as raw JSON, so it must be one complete value; the added brace
    // closes the operation object around it.
    vertex_->on("POST", poll_path, Reply::json(200, R"({"name":"ops/1","done":true,"response":)" + response + "}"));
  }
  // `not_done` unfinished polls first.
  void finish_after(std::size_t not_done, const std::string& response) {
    // The first `not_done` polls get "done":false and the one after them gets the finished
    // operation: with 2, the third poll ends the job.
    vertex_->poll("POST", poll_path, not_done, Reply::json(200, R"({"name":"ops/1","done":false})"),
                  Reply::json(200, R"({"name":"ops/1","done":true,"response":)" + response + "}"));
  }
  // Builds the settings that keep the worker on this machine. The sleeper records the waits
  // instead of sitting through them, so a job that polls several times still ends quickly.
  VideoService service() const {
    VideoService s;
    s.cloud_project = "proj";
    s.run.sleeper = assistant::providers::Sleeper::recording(waits_);
    // The host leaves out the region: the certificate is made for the name with "us-central1-" in
    // front. The port is the one the server got at construction.
    s.run.settings.vertex_host = fmt::format("aiplatform.localhost:{}", vertex_->port());
    s.run.settings.http.ca_file = cert_.cert;
    s.run.settings.metadata_address = fmt::format("http://127.0.0.1:{}", assistant::testing::closed_port());
    return s;
  }
  std::vector<assistant::testing::RecordedRequest> vertex_requests() const { return vertex_->requests(); }
  // The latest start request's body.
  std::string start_body() const {
    std::string body;
    for (const auto& r : vertex_->requests())
      if (r.path() == start_path) body = r.body;
    return body;
  }

 private:
  fs::path dir_;
  TestCertificate cert_;
  // Held by pointer because the server needs the certificate, which is made in the constructor's
  // body.
  std::unique_ptr<TestServer> vertex_;
  TestServer token_;
  // Empty means the variable was not set at all, which the destructor treats differently from an
  // empty value.
  std::optional<std::string> saved_;
  // Shared with the sleeper of each service handed out, which lets the const service() pass on a
  // writable list.
  std::shared_ptr<std::vector<std::chrono::milliseconds>> waits_ =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
};

// Runs the worker function without the App around it, so a test sees the bare event that the job
// sends back.
struct Worker : ::testing::Test {
  // Process id and counter keep parallel test processes and successive tests apart. It must be
  // declared before `google`, whose initialiser uses it.
  fs::path dir = fs::temp_directory_path() / fmt::format("ve_video_job_{}_{}", ::getpid(), counter++);
  GoogleStandIn google{dir / "google"};
  void SetUp() override { fs::create_directories(dir / "out"); }
  void TearDown() override { fs::remove_all(dir); }

  // Calls the thread's function on the test's own thread, so once it returns the event must
  // already be in the channel and try_recv needs no waiting. Each job has to send one event and
  // ask for one repaint, on failure as well as on success.
  VideoJobEvent run(std::optional<std::string> aspect = std::nullopt, bool exclusive = false) {
    auto [tx, rx] = base::Channel<VideoJobEvent>::unbounded();
    int repaints = 0;
    // The members are given by position: reply channel, prompt, folder, file stem, display name,
    // aspect, repaint callback, seconds, exclusive flag and service. The 6 comes back as
    // "durationSeconds":6 in the request body.
    video_generation_thread(VideoJobRequest{std::move(tx), "a fox", dir / "out", "a-fox-abc123", "A fox", aspect,
                                            [&] { ++repaints; }, 6, exclusive, google.service()});
    EXPECT_EQ(repaints, 1);
    auto got = rx.try_recv();
    EXPECT_TRUE(std::holds_alternative<VideoJobEvent>(got));
    EXPECT_TRUE(std::holds_alternative<base::RecvError>(rx.try_recv())) << "exactly one event";
    return std::get<VideoJobEvent>(std::move(got));
  }
  // Gives a placeholder for other events, so a comparison with an expected message fails with a
  // readable text instead of an exception.
  std::string failure(const VideoJobEvent& e) {
    auto* f = std::get_if<video_job_event::Failed>(&e);
    return f ? f->message : "(not a failure)";
  }
  std::size_t files_out() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()));
  }
  static inline int counter = 0;
};

// An aspect is matched by its exact text: the three words become ratios, "16:9" and "4:3" go
// through as they are, and anything else leaves the member out rather than failing the job. So
// "Landscape" with a capital is dropped although "landscape" gives 16:9.
TEST_F(Worker, OnlyTheExactAspectTextsReachTheService) {
  google.finish_with(R"({"videos":[{"gcsUri":"gs://b/v.mp4"}]})");
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"16:9", R"(,"aspectRatio":"16:9")"},
      {"landscape", R"(,"aspectRatio":"16:9")"},
      {"portrait", R"(,"aspectRatio":"9:16")"},
      {"square", R"(,"aspectRatio":"1:1")"},
      {"4:3", R"(,"aspectRatio":"4:3")"},
      {"3:4", ""},
      {"16x9", ""},
      {"Landscape", ""},
      {std::nullopt, ""},
  };
  for (const auto& [aspect, member] : cases) {
    (void)run(aspect);
    // Comparing the whole body also fixes the member order and rules out extra members. For
    // "portrait" the text ends in "durationSeconds":6,"aspectRatio":"9:16"}}.
    EXPECT_EQ(google.start_body(),
              R"({"instances":[{"prompt":"a fox"}],"parameters":{"sampleCount":1,"durationSeconds":6)" + member + "}}")
        << aspect.value_or("(none)");
  }
}

// The steps share one output folder and build on each other: the count of 0 files holds only
// before the third answer is saved, and the exclusive run needs the file that the third one leaves
// behind.
TEST_F(Worker, OutcomesOfTheServiceAnswer) {
  // Only a storage location: the video is not fetched and no file is written.
  google.finish_with(R"({"videos":[{"gcsUri":"gs://b/v.mp4"}]})");
  auto remote = run();
  ASSERT_TRUE(std::holds_alternative<video_job_event::RemoteVideo>(remote)) << failure(remote);
  EXPECT_EQ(std::get<video_job_event::RemoteVideo>(remote).gcs_uri, "gs://b/v.mp4");
  EXPECT_EQ(files_out(), 0u);

  // A prediction without any data is reported by the job in its own words, without the "Video
  // generation failed" prefix that an empty "videos" list gets.
  google.finish_with(R"({"predictions":[{}]})");
  EXPECT_EQ(failure(run()), "No video data returned");

  // The data decodes and is saved, but it is no video. Saving comes before probing, so the failure
  // is the probe's and the file is already in the folder.
  google.finish_with(R"({"videos":[{"bytesBase64Encoded":"bm90IGEgdmlkZW8="}]})");
  const std::string probe = failure(run());
  EXPECT_TRUE(probe.starts_with("Failed to probe generated video: ")) << probe;
  EXPECT_EQ(base::read_text_file(dir / "out" / "a-fox-abc123.mp4").value(), "not a video") << "the file stays";

  // In a folder others can reach, an existing name is never written through.
  const std::string exclusive = failure(run(std::nullopt, true));
  // The same stem gives the same path as in the run before. With the exclusive flag that is a save
  // error; without it the job would go on to the probe.
  EXPECT_TRUE(exclusive.starts_with("Failed to save generated video: ")) << exclusive;
  EXPECT_EQ(base::read_text_file(dir / "out" / "a-fox-abc123.mp4").value(), "not a video");
}

// The full way of a good answer: the base64 text is decoded, written under the stem with ".mp4"
// added, and probed for duration and streams. The display name replaces the file name as the
// media's name.
TEST_F(Worker, ASavedVideoIsProbedAndNamed) {
  google.finish_with(R"({"videos":[{"bytesBase64Encoded":")" + video_base64(codec::test::video_only_mp4()) + "\"}]}");
  auto ready = run();
  ASSERT_TRUE(std::holds_alternative<video_job_event::Ready>(ready)) << failure(ready);
  const auto& r = std::get<video_job_event::Ready>(ready);
  EXPECT_EQ(r.path, dir / "out" / "a-fox-abc123.mp4");
  EXPECT_EQ(r.media.name, "A fox");
  EXPECT_EQ(r.display_name, "A fox");
  // The tolerance leaves room for what the container reports as the length of the 2 s fixture.
  EXPECT_NEAR(r.media.duration, 2.0, 0.2);
  ASSERT_EQ(r.media.video_streams.size(), 1u);
  // The start request and the polls alike must carry the token that the loopback token endpoint
  // gave out.
  for (const auto& req : google.vertex_requests()) EXPECT_EQ(req.header("Authorization"), "Bearer ya29.test");
}

TEST_F(Worker, TheOperationsStagesArriveOnTheProgressChannelAndAStopEndsItsWait) {
  using S = assistant::providers::veo::VeoProgress::Stage;
  // Adds the stop flag and the progress channel, which run() leaves at their defaults, to an
  // otherwise equal request.
  const auto request = [&](base::Sender<VideoJobEvent> reply, base::Sender<JobProgress> progress,
                           std::shared_ptr<JobStop> stop, VideoService service) {
    VideoJobRequest r{std::move(reply), "a fox", dir / "out", "a-fox-abc123", "A fox",
                      std::nullopt,     [] {},   6,           false,          std::move(service)};
    r.stop = std::move(stop);
    r.progress = std::move(progress);
    return r;
  };
  google.finish_after(2, R"({"videos":[{"gcsUri":"gs://b/v.mp4"}]})");
  {
    auto [tx, rx] = base::Channel<VideoJobEvent>::unbounded();
    auto [ptx, prx] = base::Channel<JobProgress>::unbounded();
    video_generation_thread(request(std::move(tx), std::move(ptx), std::make_shared<JobStop>(), google.service()));
    std::vector<std::optional<assistant::providers::veo::VeoProgress>> stages;
    // The job has already returned, so all its messages are queued and the first failed receive
    // ends the loop.
    for (auto p = prx.try_recv(); std::holds_alternative<JobProgress>(p); p = prx.try_recv()) {
      EXPECT_EQ(std::get<JobProgress>(p).what, "Generating video");
      stages.push_back(std::get<JobProgress>(p).veo);
    }
    // One message at the start and one for each unfinished poll, numbered 1 and 2 out of at most
    // 60. The third poll finds the operation done and reports no further wait.
    EXPECT_EQ(stages, (std::vector<std::optional<assistant::providers::veo::VeoProgress>>{
                          {{S::Starting, 0, 60}}, {{S::Waiting, 1, 60}}, {{S::Waiting, 2, 60}}}));
    auto got = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<VideoJobEvent>(got));
    EXPECT_TRUE(std::holds_alternative<video_job_event::RemoteVideo>(std::get<VideoJobEvent>(got)));
  }

  // The real 5 s between polls, stopped once the operation started: the
  // thread ends within the first wait instead of polling on.
  google.finish_after(1000, R"({"videos":[]})");
  // A copy of the service with only the sleeper swapped, so the stop has to interrupt a wait that
  // really takes time.
  VideoService real = google.service();
  real.run.sleeper = assistant::providers::Sleeper::real();
  auto [tx, rx] = base::Channel<VideoJobEvent>::unbounded();
  auto [ptx, prx] = base::Channel<JobProgress>::unbounded();
  auto stop = std::make_shared<JobStop>();
  // A non-mutable lambda sees its captures as const, and a const request could not be moved from.
  // Through the shared pointer the request itself stays movable.
  std::thread worker([r = std::make_shared<VideoJobRequest>(request(std::move(tx), std::move(ptx), stop, real))] {
    video_generation_thread(std::move(*r));
  });
  // The first progress message proves that the job is running, so the stop cannot come before it
  // has begun.
  auto first = prx.recv_timeout(20s);
  ASSERT_TRUE(std::holds_alternative<JobProgress>(first));
  stop->request();
  auto got = rx.recv_timeout(20s);  // polling on would take 60 waits of 5 s
  // Joined before the next ASSERT, which may leave the function: destroying a thread that is still
  // joinable ends the process.
  worker.join();
  ASSERT_TRUE(std::holds_alternative<VideoJobEvent>(got)) << "the stop was not heard";
  EXPECT_EQ(failure(std::get<VideoJobEvent>(got)), "Video generation failed: Video generation stopped");
  // The server keeps its requests from both runs. The first run made 2 unfinished polls and 1
  // finished one, so a total of 3 means that the second made none.
  std::size_t polls = 0;
  for (const auto& r : google.vertex_requests()) polls += r.path() == poll_path;
  EXPECT_EQ(polls, 3u) << "the stopped job polled again";  // the three of the first run
}

// Both failures name the step they come from. An empty "videos" list counts as a finished
// operation without data, and is told apart from a prediction that lacks it.
TEST_F(Worker, ServiceAndCredentialFailuresNameTheStep) {
  google.finish_with(R"({"videos":[]})");
  const std::string empty = failure(run());
  EXPECT_EQ(empty, "Video generation failed: Operation completed but no video data found");

  ::setenv("GOOGLE_APPLICATION_CREDENTIALS", (dir / "missing.json").c_str(), 1);
  const std::string auth = failure(run());
  EXPECT_TRUE(auth.starts_with("Service account auth failed: Failed to create auth provider: ")) << auth;
}

}  // namespace
}  // namespace ve::app

namespace ve::app {
namespace {

// The assistant asks for a video in a real turn: the chat model stand-in
// answers with the tool call, the job runs against the Google stand-in, and
// the turn resumes with the job's result.
struct VideoTurn : ::testing::Test {
  testing::HeadlessEditor ed{"ve_app_video"};
  GoogleStandIn google{ed.root() / "google"};
  ChatModel model;

  void SetUp() override {
    auto services = ed.services();
    services.video_service = google.service();
    ed.app = App::create(std::move(services));
    // GStreamer finishes starting on the engine's thread first: plugin loading
    // on two threads at once can stall the job's probe.
    const auto until = std::chrono::steady_clock::now() + 20s;
    // Without an engine there is nothing to wait for, and an engine that never gets ready holds
    // the test up for 20 s at most.
    while (ed.app->preview.ges_engine() && !ed.app->preview.ges_engine()->ready->load() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    ed.app->preview.use_single_file_players();
    ed.app->editor_open = true;
    ed.app->session.mutable_project().path = ed.root() / "project";
    fs::create_directories(*ed.app->session.project().path);
  }
  App& app() { return *ed.app; }

  // Sends a prompt whose reply asks for a video with these arguments.
  void ask_for_video(const std::string& arguments, const std::string& final_reply = "Here is your fox.") {
    // Two replies for one turn: the first asks for the tool, the second comes after the tool's
    // result has been sent back.
    model.script({ChatModel::calls(std::nullopt, {{"generate_video", arguments}}), ChatModel::answer(final_reply)});
    // The brain moves out of the model into the assistant, so a ChatModel serves one turn here;
    // tests with several turns make a new one each time. The model object still lists the request
    // bodies.
    app().assistant.brain = std::move(*model.brain);
    app().assistant.push_pending_chat_message("make a fox");
    app().assistant.pending_chat_prompt = "make a fox";
  }
  // Drives the App frame by frame on the test's thread, as its own loop would. At least one frame
  // runs before the condition is looked at, and the short sleep leaves time to the worker threads.
  // Gives false when the limit passes.
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      ed.frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // A turn moves between the chat request, the video job and the pending action, so it is over
  // only when none of them is left and the brain is back. The same holds before a turn has begun,
  // which is why callers often also wait for a count of requests or a response.
  bool turn_over() {
    return app().assistant.brain && !app().assistant.brain_result_rx && !app().assistant.video_job &&
           !app().assistant.pending_editor_action;
  }
  // The tool message the resumed turn sent to the chat model.
  json::Value tool_answer() {
    // The last request is the one that resumed the turn. Its final message carries the result as
    // JSON text inside a string, so it is parsed a second time.
    const auto bodies = model.bodies();
    EXPECT_GE(bodies.size(), 2u);
    const auto body = json::parse(bodies.back()).value();
    const auto& last = body.find("messages")->as_array().back();
    EXPECT_EQ(last.find("role")->as_string(), "tool");
    return json::parse(last.find("content")->as_string()).value();
  }
  // With the error code a folder that does not exist gives an empty list instead of an exception.
  std::vector<fs::path> generated_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    return out;
  }
};

TEST_F(VideoTurn, TheVideoIsSavedPlacedAtThePlayheadAndTheTurnGoesOn) {
  google.finish_with(R"({"videos":[{"bytesBase64Encoded":")" + video_base64(codec::test::video_only_mp4()) + "\"}]}");
  // A playhead away from 0 tells a clip placed there from one put at the start of the timeline.
  app().preview.playhead = 1.5;
  ask_for_video(R"({"prompt":"a red fox in snow","name":"Red Fox!","duration_seconds":7.5})");
  ASSERT_TRUE(frames_until(
      [&] { return turn_over() && !model.bodies().empty() && app().assistant.chat_turns.back().response; }));

  const auto files = generated_files(*app().session.project().path / "generated");
  ASSERT_EQ(files.size(), 1u);
  const std::string file = files[0].filename().string();
  // "red-fox-" has 8 characters and ".mp4" has 4, so a length of 18 leaves 6 for the part in
  // between. The name is lower-cased, its space becomes a dash and the "!" is dropped, while the
  // media pool keeps it as written.
  EXPECT_TRUE(file.starts_with("red-fox-") && file.ends_with(".mp4") && file.size() == 18) << file;
  ASSERT_EQ(app().session.project().media_pool.size(), 1u);
  const auto& [id, item] = *app().session.project().media_pool.begin();
  EXPECT_EQ(item.name, "Red Fox!");
  EXPECT_EQ(item.path, files[0]);
  const auto& seq = app().session.project().sequences[app().session.project().active_sequence_index];
  std::vector<double> starts;
  for (const auto& clip : seq.video_clips) starts.push_back(clip.timeline_start);
  // One clip in all, starting at 1.5; a second copy would make the list longer.
  EXPECT_EQ(starts, std::vector<double>{1.5});
  app().session.wait_for_saves();  // written off the UI thread
  EXPECT_TRUE(fs::exists(*app().session.project().path / "project.loro")) << "saved after the action";

  const auto answer = tool_answer();
  EXPECT_EQ(answer.find("action")->as_string(), "generate_video");
  EXPECT_TRUE(answer.find("success")->as_bool());
  const auto& data = *answer.find("result")->find("data");
  EXPECT_EQ(answer.find("result")->find("type")->as_string(), "VideoGenerated");
  // A duration that is not a whole number is not rounded: the job falls back to 5 seconds.
  EXPECT_EQ(data.find("duration_seconds")->to_f64(), 5.0) << "7.5 is not an integer";
  EXPECT_EQ(data.find("prompt")->as_string(), "a red fox in snow");
  EXPECT_EQ(data.find("media_id")->as_string(), id);
  EXPECT_EQ(data.find("path")->as_string(), files[0].string());

  EXPECT_EQ(app().assistant.chat_turns.back().response, "Here is your fox.");
  EXPECT_FALSE(app().assistant.assistant_step_text);
}

// The flag goes into the arguments as raw JSON. The text "false" in quotes is not a boolean, so
// the default applies and the clip is placed; the media pool gets the video in both cases.
TEST_F(VideoTurn, OnlyABooleanFalseKeepsTheVideoOffTheTimeline) {
  google.finish_with(R"({"videos":[{"bytesBase64Encoded":")" + video_base64(codec::test::video_only_mp4()) + "\"}]}");
  const std::pair<std::string, std::size_t> cases[] = {{"false", 0u}, {"\"false\"", 1u}};
  for (const auto& [flag, clips] : cases) {
    ChatModel again;
    again.script(
        {ChatModel::calls(std::nullopt, {{"generate_video", R"({"prompt":"fox","add_to_timeline":)" + flag + "}"}}),
         ChatModel::answer("ok")});
    // A fresh project for each case keeps the expected counts independent of the case before. It
    // has no folder yet, so the path is set again.
    app().session.mutable_project() = core::Project::create("p");
    app().session.mutable_project().path = ed.root() / "project";
    app().assistant.brain = std::move(*again.brain);
    app().assistant.push_pending_chat_message("fox");
    app().assistant.pending_chat_prompt = "fox";
    // Two requests mean that the tool's result has gone back to the model, by which time the video
    // has been imported.
    ASSERT_TRUE(frames_until([&] { return turn_over() && again.bodies().size() == 2; })) << flag;
    EXPECT_EQ(app().session.project().media_pool.size(), 1u) << flag;
    EXPECT_EQ(app().session.project().sequences[app().session.project().active_sequence_index].video_clips.size(),
              clips)
        << flag;
  }
}

// Calls the action directly, without a chat request before it, so the model needs just the one
// answer for the resumed turn. A missing prompt and one that is not a string are treated alike.
TEST_F(VideoTurn, WithoutAPromptTheTurnResumesAtOnce) {
  for (const std::string args : {R"({"name":"x"})", R"({"prompt":5})"}) {
    ChatModel again;
    again.script({ChatModel::answer("ok")});
    app().assistant.brain = std::move(*again.brain);
    app().assistant.start_video_generation(app().assistant_editor(),
                                           {"generate_video", "call-7", json::parse(args).value(), std::nullopt});
    EXPECT_FALSE(app().assistant.video_job) << args;
    EXPECT_FALSE(app().assistant.brain) << "out on the resume";
    ASSERT_TRUE(frames_until([&] { return turn_over(); })) << args;
    const auto body = json::parse(again.bodies().at(0)).value();
    const auto& last = body.find("messages")->as_array().back();
    // The result must name the call it answers, since the chat model pairs the two by this id.
    EXPECT_EQ(last.find("tool_call_id")->as_string(), "call-7");
    const auto answer = json::parse(last.find("content")->as_string()).value();
    EXPECT_EQ(answer.find("error")->as_string(), "Missing prompt");
    EXPECT_FALSE(answer.find("success")->as_bool());
    EXPECT_TRUE(answer.find("result")->is_null());
  }
  // The arguments are checked before anything is sent, so the service saw no request.
  EXPECT_TRUE(google.vertex_requests().empty());
}

TEST_F(VideoTurn, WithoutAProjectFolderTheVideoGoesToThePrivateTemporaryFolder) {
  const fs::path tmp = ed.root() / "tmp";
  fs::create_directories(tmp);
  // Gives the folder lookup its own HOME and TMPDIR, so the test does not write into the user's
  // real folders.
  testing::use_folder_environment({{"HOME", ed.home().string()}, {"TMPDIR", tmp.string()}});
  google.finish_with(R"({"videos":[{"bytesBase64Encoded":")" + video_base64(codec::test::video_only_mp4()) + "\"}]}");
  app().session.mutable_project().path.reset();
  // Collecting starts before the prompt is sent, so the warning given while the job is set up is
  // not missed.
  testing::LogLines logs("ve_app");
  ask_for_video(R"({"prompt":"fox"})");
  ASSERT_TRUE(frames_until([&] { return turn_over() && model.bodies().size() == 2; }));

  const fs::path folder = tmp / fmt::format("quillaro-{}", ::geteuid());
  const auto files = generated_files(folder);
  ASSERT_EQ(files.size(), 1u);
  // Without a name the file is called after the prompt.
  EXPECT_TRUE(files[0].filename().string().starts_with("fox-"));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. 0700 lets the owner alone list or
  // enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(app().session.project().media_pool.size(), 1u);
  const auto lines = logs.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("warning [AI] No project folder") && l.ends_with("outside any project");
  }));
}

TEST_F(VideoTurn, AJobThatEndsWithoutAnswerFailsTheAction) {
  ChatModel again;
  again.script({ChatModel::answer("ok")});
  app().assistant.brain = std::move(*again.brain);
  // The pair is a temporary, so its sender is destroyed at the end of this statement and the
  // receiver finds a closed channel, as after a worker that died without sending.
  auto rx = base::Channel<VideoJobEvent>::unbounded().second;  // its sender is gone already
  app().assistant.video_job =
      VideoJob{std::move(rx), {"generate_video", "call-9", json::Value(), std::nullopt}, "fox", 5.0, true};
  app().assistant.assistant_step_text = "Generating video (5s): fox";
  ASSERT_TRUE(frames_until([&] { return turn_over(); }));
  // The step text has to go on this path too, or the chat would go on showing a job that no longer
  // exists.
  EXPECT_FALSE(app().assistant.assistant_step_text);
  const auto body = json::parse(again.bodies().at(0)).value();
  const auto answer = json::parse(body.find("messages")->as_array().back().find("content")->as_string()).value();
  EXPECT_EQ(answer.find("error")->as_string(), "generate_video worker disconnected");
}

}  // namespace
}  // namespace ve::app
