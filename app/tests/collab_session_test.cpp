// Two editors in one process, each with its own project folder, hosting and
// joining a real session over loopback: the Collab tab's requests start the
// threads, and the editors' own event handling does the rest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "app_test_support.hpp"
#include "ve/collab/session_meta.hpp"
#include "ve/collab/ticket.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/tools/executor.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessEditor;

const bool kLoopback = [] { return ::setenv("VE_COLLAB_LOOPBACK", "1", 1) == 0; }();

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The project as peers must agree on it: media paths are each editor's own.
core::Project shared_part(core::Project p) {
  p.path.reset();
  for (auto& [id, item] : p.media_pool) item.path.clear();
  return p;
}

// One editing tool call on a random clip, as the assistant or a shortcut makes it.
void random_tool_call(App& app, std::mt19937& rng) {
  const auto& clips = app.session.project().sequences.front().video_clips;
  if (clips.empty()) return;
  const core::VideoClip& clip = clips[rng() % clips.size()];
  tools::Tool tool{tools::AddMarkerParams{static_cast<double>(rng() % 100), "m", std::nullopt, std::nullopt}};
  switch (rng() % 4) {
    case 0:
      tool = tools::Tool{tools::MoveClipParams{clip.id, tools::ClipType::Video, static_cast<double>(rng() % 600) / 10.0,
                                               std::nullopt, false}};
      break;
    case 1:
      if (clips.size() < 12) {
        tool = tools::Tool{tools::SplitClipParams{clip.id, tools::ClipType::Video,
                                                  clip.timeline_start + clip.timeline_duration / 2.0}};
      }
      break;
    case 2: tool = tools::Tool{tools::SetOpacityParams{clip.id, static_cast<double>(rng() % 100) / 100.0}}; break;
    default: break;
  }
  tools::PlaybackState playback{app.preview.playhead, app.preview.is_playing};
  tools::ToolContext ctx{app.session.mutable_project(), playback, app.tool_state};
  (void)tools::executor::execute_tool(ctx, tools::ToolCall{"", std::move(tool)});
}

class TwoEditors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kLoopback);
    a = &ed.create_without_preview_engine();
    b_owner = App::create(ed.services());
    b_owner->preview.use_single_file_players();
    b = b_owner.get();
    open(*a, ed.root() / "A", "Host project");
    open(*b, ed.root() / "B", "Joiner");
  }
  void TearDown() override {
    for (App* app : {a, b})
      if (app && app->collab.collab_cmd_tx) app->apply_collab_action(CollabRequest{CollabRequest::EndSession{}});
    b_owner.reset();
  }

  static void open(App& app, const fs::path& folder, const std::string& name) {
    auto handle = project::ProjectHandle::create(folder, name);
    ASSERT_TRUE(handle) << handle.error().to_string();
    app.session.project_handle = std::move(*handle);
    app.session.mutable_project() = core::Project::create(name);
    app.session.mutable_project().path = folder;
  }

  // Both editors apply their events until `done` holds (at most `limit`).
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      a->handle_collab_event();
      b->handle_collab_event();
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The host offers its project and then its media only after it reports the
  // start, and a joiner asks for them once, when it joins: one that came
  // before would go without. A line for each media file, registered or not,
  // ends the offer, so the joins here wait for those.
  void start_hosting() {
    testing::LogLines log("ve_app");
    auto offered = [&] {
      std::size_t n = 0;
      for (const auto& line : log.lines())
        n += line.starts_with("info Collab: registered media ") ||
             line.starts_with("warning Collab: failed to register media ");
      return n;
    };
    a->apply_collab_action(CollabRequest{CollabRequest::StartSession{}});
    EXPECT_EQ(a->collab.collab_status, CollabStatus::Starting);
    const std::size_t media = a->session.project().media_pool.size();
    ASSERT_TRUE(pump_until([&] { return a->collab.collab_status == CollabStatus::Hosting && offered() == media; }));
  }

  static void ship(App& app) {
    ASSERT_TRUE(app.collab.collab_cmd_tx);
    // As the frame's rule: nothing goes out while a pushed project is merged.
    if (app.collab.pushed_merge_rx) return;
    (void)app.collab.collab_cmd_tx->send(collab::command::ShipProject{app.session.project()});
  }

  HeadlessEditor ed{"ve_collab_session"};
  App* a = nullptr;
  App* b = nullptr;
  std::unique_ptr<App> b_owner;
};

TEST_F(TwoEditors, HostJoinShareAndConverge) {
  const fs::path clips = ed.root() / "clips";
  write_file(clips / "one.mp4", std::string(40000, 'x'));
  write_file(clips / "two.mp4", std::string(30000, 'y'));
  for (const char* n : {"one.mp4", "two.mp4"}) {
    core::MediaItem item = core::MediaItem::create(clips / n);
    item.duration = 10.0;
    const core::Id id = a->session.mutable_project().add_media(item);
    a->session.mutable_project().sequences.front().video_clips.push_back(core::VideoClip::create(id, 0, 0.0, 4.0));
  }

  ASSERT_NO_FATAL_FAILURE(start_hosting());
  ASSERT_TRUE(a->collab.collab_session_code);
  EXPECT_TRUE(a->collab.collab_is_host);
  auto record = collab::CollabSessionMeta::load(ed.root() / "A");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->role, "host");
  EXPECT_EQ(record->session_code, *a->collab.collab_session_code);

  b->apply_collab_action(CollabRequest{CollabRequest::Join{" " + *a->collab.collab_session_code + " "}});
  EXPECT_EQ(b->collab.collab_status, CollabStatus::Connecting);
  ASSERT_TRUE(pump_until([&] {
    return b->collab.collab_status == CollabStatus::Connected && a->collab.collab_peers.size() == 1 &&
           b->collab.collab_blob_paths.size() == 2 && b->session.project().media_pool.size() == 2;
  }));
  EXPECT_EQ(a->collab.collab_status, CollabStatus::Connected);
  ASSERT_EQ(b->collab.collab_peers.size(), 1u);
  EXPECT_TRUE(b->collab.collab_peers[0].is_host);
  EXPECT_FALSE(b->collab.collab_is_host);
  // The joiner's media point at its own links, with the host's bytes.
  for (const auto& [id, item] : b->session.project().media_pool) {
    const auto& theirs = a->session.project().media_pool.at(id);
    std::ifstream x(item.path, std::ios::binary), y(theirs.path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(x), {}), std::string(std::istreambuf_iterator<char>(y), {}));
    EXPECT_NE(item.path, theirs.path);
  }
  EXPECT_EQ(shared_part(a->session.project()), shared_part(b->session.project()));

  // Both edit at once, each shipping as it goes; neither loses the other's
  // work. A third editor joins half-way through.
  auto c_owner = App::create(ed.services());
  c_owner->preview.use_single_file_players();
  App* c = c_owner.get();
  open(*c, ed.root() / "C", "Third");
  std::vector<App*> editors{a, b};
  std::mt19937 rng(7);
  // 200 tool calls each, shipped every few calls as the frame's rule would.
  for (int round = 0; round < 200; ++round) {
    if (round == 100) {
      c->apply_collab_action(CollabRequest{CollabRequest::Join{*a->collab.collab_session_code}});
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < until && c->session.project().media_pool.size() != 2) {
        c->handle_collab_event();
        pump_until([] { return false; }, 20ms);
      }
      ASSERT_EQ(c->session.project().media_pool.size(), 2u);
      editors.push_back(c);
    }
    for (App* app : editors) {
      app->handle_collab_event();
      random_tool_call(*app, rng);
      if (round % 5 == 4) ship(*app);
    }
    if (round % 5 == 4) pump_until([] { return false; }, 30ms);
  }
  ASSERT_TRUE(a->collab.collab_document && b->collab.collab_document && c->collab.collab_document);
  // Shipping is the session threads' work, on their own time: the projects
  // can agree while a shipment still changes a document, and a peer's
  // document catches up only once it has come through. Settled is when the
  // projects and the documents all agree.
  auto settled = [&] {
    for (App* app : editors) ship(*app);
    if (!(shared_part(a->session.project()) == shared_part(b->session.project()) &&
          shared_part(a->session.project()) == shared_part(c->session.project())))
      return false;
    const crdt::DeepValue host = a->collab.collab_document->deep_value();
    return host == b->collab.collab_document->deep_value() && host == c->collab.collab_document->deep_value();
  };
  bool agreed = false;
  for (int i = 0; i < 60 && !agreed; ++i) {
    pump_until([] { return false; }, 250ms);
    c->handle_collab_event();
    agreed = settled();
  }
  EXPECT_TRUE(agreed) << "the projects and the documents never all agreed";
  EXPECT_GT(a->session.project().sequences.front().markers.size(), 0u);
  EXPECT_GT(a->session.project().sequences.front().video_clips.size(), 2u) << "the splits took";
  c->apply_collab_action(CollabRequest{CollabRequest::EndSession{}});

  b->apply_collab_action(CollabRequest{CollabRequest::EndSession{}});
  EXPECT_EQ(b->collab.collab_status, CollabStatus::Offline);
  EXPECT_FALSE(b->collab.collab_cmd_tx);
  // Both joiners have left: the host's list, and the count the tab shows, follow.
  EXPECT_TRUE(pump_until([&] { return a->collab.collab_peers.empty(); }));
  EXPECT_EQ(a->collab.collab_status, CollabStatus::Connected);
}

TEST_F(TwoEditors, AJoinerKilledWithoutClosingRejoinsFromItsRecordAndCatchesUp) {
  core::MediaItem item = core::MediaItem::create(ed.root() / "none.mp4");
  item.duration = 3.0;
  const core::Id media = a->session.mutable_project().add_media(item);
  a->session.mutable_project().sequences.front().video_clips.push_back(core::VideoClip::create(media, 0, 0.0, 3.0));
  ASSERT_NO_FATAL_FAILURE(start_hosting());
  const std::string code = *a->collab.collab_session_code;
  b->apply_collab_action(CollabRequest{CollabRequest::Join{code}});
  ASSERT_TRUE(pump_until([&] { return b->session.project().sequences.front().video_clips.size() == 1; }));

  // Gone without a word to the host: its record stays.
  b_owner.reset();
  b = nullptr;
  a->session.mutable_project().sequences.front().video_clips.front().timeline_start = 7.5;
  ship(*a);

  b_owner = App::create(ed.services());
  b_owner->preview.use_single_file_players();
  b = b_owner.get();
  ASSERT_TRUE(b->open_project_folder(ed.root() / "B"));
  EXPECT_EQ(b->collab.collab_status, CollabStatus::Connecting);
  ASSERT_TRUE(pump_until([&] {
    const auto& clips = b->session.project().sequences.front().video_clips;
    return b->collab.collab_status == CollabStatus::Connected && clips.size() == 1 &&
           clips.front().timeline_start == 7.5;
  }));
  EXPECT_EQ(collab::CollabSessionMeta::load(ed.root() / "B")->session_code, code);
}

TEST_F(TwoEditors, ABadCodeEndsTheJoinWithAnError) {
  b->apply_collab_action(CollabRequest{CollabRequest::Join{"!!!!"}});
  ASSERT_TRUE(pump_until([&] { return b->collab.collab_status == CollabStatus::Offline; }));
  EXPECT_FALSE(b->collab.collab_cmd_tx);
  auto record = collab::CollabSessionMeta::load(ed.root() / "B");
  ASSERT_TRUE(record) << "the record stays";
  EXPECT_EQ(record->role, "joiner");
  EXPECT_EQ(record->session_code, "!!!!");
}

// Why a join failed is shown in the Collab tab, and goes with the next join.
TEST_F(TwoEditors, AFailedJoinSaysWhyUntilTheNextJoin) {
  a->apply_collab_action(CollabRequest{CollabRequest::StartSession{}});
  ASSERT_TRUE(pump_until([&] { return a->collab.collab_status == CollabStatus::Hosting; }));
  const std::string code = *a->collab.collab_session_code;
  const auto real = *collab::SessionTicket::from_code(code);
  const auto bytes = real.to_bytes();
  // The same host in the unversioned form, and a code made without the secret.
  const std::string outdated =
      collab::ticket::crockford_encode(std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end() - 32));
  auto forged = real;
  forged.project_id = "guess";
  forged.created_at = 0;
  forged.secret = collab::ticket::new_secret();
  const struct {
    std::string code;
    std::string shown;
  } cases[] = {
      {"!!!!", "Invalid session code: Invalid base32 encoding"},
      {outdated, "This session code is from an older version; ask the host for a new one"},
      {*forged.to_code(),
       "Connection failed: The host refused this session code. The session may have ended; ask the host for a new "
       "code."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    b->apply_collab_action(CollabRequest{CollabRequest::Join{c.code}});
    EXPECT_EQ(b->collab.collab_error, std::nullopt);
    ASSERT_TRUE(pump_until([&] { return b->collab.collab_status == CollabStatus::Offline; }));
    EXPECT_EQ(b->collab.collab_error, c.shown);
  }
  EXPECT_TRUE(a->collab.collab_peers.empty());
  b->apply_collab_action(CollabRequest{CollabRequest::Join{code}});
  EXPECT_EQ(b->collab.collab_error, std::nullopt);
  ASSERT_TRUE(pump_until(
      [&] { return b->collab.collab_status == CollabStatus::Connected && a->collab.collab_peers.size() == 1; }));
}

TEST_F(TwoEditors, EndingOrCopyingWithoutASession) {
  testing::LogLines log("ve_app");
  b->collab.collab_status = CollabStatus::Connected;
  b->collab.collab_peers.push_back(CollabPeerEntry{"x", "now", std::nullopt, false, true});
  b->apply_collab_action(CollabRequest{CollabRequest::CopyCode{}});
  b->apply_collab_action(CollabRequest{CollabRequest::EndSession{}});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info Ending collaboration session"});
  EXPECT_EQ(b->collab.collab_status, CollabStatus::Offline);
  EXPECT_TRUE(b->collab.collab_peers.empty());
  b->collab.collab_session_code = "AAAA-BBBB";
  b->apply_collab_action(CollabRequest{CollabRequest::CopyCode{}});
  EXPECT_STREQ(ImGui::GetClipboardText(), "AAAA-BBBB");
}

}  // namespace
}  // namespace ve::app
