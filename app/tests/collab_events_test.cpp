// The editor's side of a collaboration session on plain events: the status
// and peer bookkeeping, pushed snapshots, relinking received media, peers'
// version-control messages on a real repository, and what reaches the
// session thread's command channel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app_test_support.hpp"
#include "panel_ui_support.hpp"
#include "ui/collab_tab.hpp"
#include "ve/collab/commands.hpp"
#include "ve/collab/session_document.hpp"
#include "ve/collab/session_meta.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessEditor;
using testing::LogLines;
namespace ev = collab::event;

// Wants the whole line to match, level word included, as in "info Peer created PR: ...". A changed
// count or file name inside a message therefore fails the test.
bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  for (const auto& l : lines)
    if (l == want) return true;
  return false;
}
// For log lines that end in a reason worded elsewhere, such as a decoder's error: only the fixed
// start is compared.
bool has_prefix(const std::vector<std::string>& lines, const std::string& want) {
  for (const auto& l : lines)
    if (l.starts_with(want)) return true;
  return false;
}

// The stream is a temporary, closed at the end of its statement, so the text is on disk before a
// test links the file or has its size logged.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The path need not name an existing file. Tests pass paths such as "/host/a.mp4" to stand for
// media that lie on another machine.
core::MediaItem media_at(const fs::path& path) {
  core::MediaItem item = core::MediaItem::create(path);
  item.duration = 5.0;
  return item;
}

// One editor per test, driven from the test's own thread: send() queues events, drain() lets the
// app take them in, and the tests then read the app's fields directly.
class Collab : public ::testing::Test {
 protected:
  // The environment is set before the app is created, so the app starts with this test's folders.
  // named() relies on the same TMPDIR when it works out where links must appear.
  void SetUp() override {
    // The private temporary folder of this test, for the linked media.
    testing::use_folder_environment({{"HOME", ed.home().string()},
                                     {"XDG_CONFIG_HOME", (ed.home() / ".config").string()},
                                     {"TMPDIR", (ed.root() / "tmp").string()}});
    fs::create_directories(ed.root() / "tmp");
    // The app belongs to `ed`; this pointer is borrowed and is valid for as long as the fixture
    // lives.
    app = &ed.create_without_preview_engine();
  }

  // A project folder with a repository, opened in the editor.
  void open_folder() {
    // An ASSERT in a helper leaves only the helper. If the folder cannot be created, the calling
    // test goes on without a project handle.
    folder = ed.root() / "P";
    auto handle = project::ProjectHandle::create(folder, "P");
    ASSERT_TRUE(handle) << handle.error().to_string();
    app->session.project_handle = std::move(*handle);
    app->session.mutable_project() = core::Project::create("P");
    // The project is made from a name alone, so its folder is set by hand. Later checks compare
    // the path with `folder` to see that a push leaves it in place.
    app->session.mutable_project().path = folder;
  }

  // Queues only: no app state changes until drain() or a frame runs. That lets a test put several
  // events in line before the first is handled.
  void send(collab::CollabEvent e) { (void)app->collab.collab_event_sender().send(std::move(e)); }
  // Every event sent so far taken in. A pushed project is merged on a
  // thread of its own and lands in a later call, the events after it then.
  void drain() {
    // One call may stop at a pushed project whose merge has just begun. While `pushed_merge_rx`
    // holds a value the merge is still out, so the loop polls until it has landed. A merge that
    // did not finish would hang the test here rather than fail it.
    app->handle_collab_event();
    while (app->collab.pushed_merge_rx) {
      std::this_thread::yield();
      app->handle_collab_event();
    }
  }

  // The folder where links to received media are expected, below the test's own TMPDIR and with
  // the effective user id in its name. It is computed here independently of the app, so a change
  // of layout there shows up as a failure.
  fs::path named() const { return ed.root() / "tmp" / ("quillaro-" + std::to_string(geteuid())) / "ve-collab-named"; }

  HeadlessEditor ed{"ve_collab_events"};
  App* app = nullptr;
  fs::path folder;
};

const std::string kPeerA(64, 'a');
const std::string kPeerB(64, 'b');

// Each case sets a starting status, plays its events and compares the resulting session fields.
// The last case also leaves its peer behind for the path checks after the loop, so a case added at
// the end must leave kPeerA listed first.
TEST_F(Collab, StatusAndPeersFollowTheEvents) {
  struct Case {
    const char* name;
    CollabStatus before;
    std::vector<collab::CollabEvent> events;
    CollabStatus after;
    std::vector<std::string> peer_ids;
    bool host;
    std::optional<std::string> code;
    // Defaults to no error, so only the cases that expect a message have to give one.
    std::optional<std::string> error = std::nullopt;
  };
  const Case cases[] = {
      {"started",
       CollabStatus::Starting,
       {ev::SessionStarted{"CODE-1", "ab12..ef34"}},
       CollabStatus::Hosting,
       {},
       true,
       "CODE-1"},
      {"first peer",
       CollabStatus::Starting,
       {ev::SessionStarted{"C", "id"}, ev::PeerConnected{kPeerA, false}},
       CollabStatus::Connected,
       {kPeerA},
       true,
       "C"},
      {"joined",
       CollabStatus::Connecting,
       {ev::JoinedSession{"me"}, ev::PeerConnected{kPeerA, true}},
       CollabStatus::Connected,
       {kPeerA},
       false,
       std::nullopt},
      {"offline keeps its status but lists the peer",
       CollabStatus::Offline,
       {ev::PeerConnected{kPeerA, false}},
       CollabStatus::Offline,
       {kPeerA},
       false,
       std::nullopt},
      {"duplicates are two entries, one leave removes both",
       CollabStatus::Starting,
       {ev::SessionStarted{"C", "id"}, ev::PeerConnected{kPeerA, false}, ev::PeerConnected{kPeerB, false},
        ev::PeerConnected{kPeerA, false}, ev::PeerDisconnected{kPeerA}},
       CollabStatus::Connected,
       {kPeerB},
       true,
       "C"},
      {"ended",
       CollabStatus::Starting,
       {ev::SessionStarted{"C", "id"}, ev::PeerConnected{kPeerA, false}, ev::SessionEnded{}},
       CollabStatus::Offline,
       {},
       true,
       std::nullopt},
      {"a joiner whose host goes is no longer connected, and is told",
       CollabStatus::Connecting,
       {ev::JoinedSession{"me"}, ev::PeerConnected{kPeerA, true}, ev::PeerDisconnected{kPeerA}},
       CollabStatus::Offline,
       {},
       false,
       std::nullopt,
       "The connection to the host was lost."},
      {"a host whose last joiner goes stays in its session",
       CollabStatus::Starting,
       {ev::SessionStarted{"C", "id"}, ev::PeerConnected{kPeerA, false}, ev::PeerDisconnected{kPeerA}},
       CollabStatus::Connected,
       {},
       true,
       "C"},
      {"an error keeps code and peers",
       CollabStatus::Starting,
       {ev::SessionStarted{"C", "id"}, ev::PeerConnected{kPeerA, false}, ev::Error{"boom"}},
       CollabStatus::Offline,
       {kPeerA},
       true,
       "C",
       "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one app, so whatever the previous one left is cleared first. Without this,
    // the peer left by "first peer" would be counted again in "joined".
    app->collab.collab_status = c.before;
    app->collab.collab_peers.clear();
    app->collab.collab_session_code.reset();
    app->collab.collab_is_host = false;
    app->collab.collab_error.reset();
    // A fresh channel per case, whose receiving end stays in scope while the events are handled.
    // The app holds a sender, as in a running session, and the check at the end of the loop can
    // see whether it was let go.
    auto [tx, rx] = base::Channel<collab::CollabCommand>::bounded(4);
    app->collab.collab_cmd_tx = tx;
    for (const auto& e : c.events) send(e);
    drain();
    EXPECT_EQ(app->collab.collab_status, c.after);
    // Order and repeats count in this comparison. In the duplicates case the list grows to A, B,
    // A, and the one leave of A takes out both entries, so exactly B remains.
    std::vector<std::string> ids;
    for (const auto& p : app->collab.collab_peers) ids.push_back(p.id);
    EXPECT_EQ(ids, c.peer_ids);
    EXPECT_EQ(app->collab.collab_is_host, c.host);
    EXPECT_EQ(app->collab.collab_session_code, c.code);
    EXPECT_EQ(app->collab.collab_error, c.error);
    // Only cases that move into Offline are checked. The case that begins Offline ended no
    // session, so its channel is left out of account.
    if (c.after == CollabStatus::Offline && c.before != CollabStatus::Offline)
      EXPECT_FALSE(app->collab.collab_cmd_tx) << "a finished session's channel is let go";
  }
  // The list still holds kPeerA from the error case, which keeps its peers. The checks below would
  // read from an empty list otherwise.
  ASSERT_FALSE(app->collab.collab_peers.empty());
  EXPECT_EQ(app->collab.collab_peers.front(), (CollabPeerEntry{kPeerA, "now", std::nullopt, false, true}));
  // The peer's line then says how it is reached; a path for no listed peer changes nothing.
  send(ev::PeerPath{kPeerA, true});
  drain();
  EXPECT_EQ(app->collab.collab_peers.front().status_text, "relay");
  // A later path report replaces the text of the earlier one: the same entry goes from "relay" to
  // "direct".
  send(ev::PeerPath{kPeerA, false});
  drain();
  EXPECT_EQ(app->collab.collab_peers.front().status_text, "direct");
  // A copy of the whole list, so a change to any compared field of any entry, or an added entry,
  // would be noticed, not just a new status text.
  const auto before = app->collab.collab_peers;
  send(ev::PeerPath{std::string(64, 'f'), true});
  drain();
  EXPECT_EQ(app->collab.collab_peers, before);
}

// Follows one joiner's record through a session: saved beforehand, read and touched when the
// session is joined, deleted when it ends.
TEST_F(Collab, TheSavedRecordIsReadOnStartTouchedOnJoinAndRemovedAtTheEnd) {
  open_folder();
  collab::CollabSessionMeta meta;
  meta.role = "joiner";
  meta.session_code = "X";
  // Nothing in the test sets the app's branch mode itself, so finding it on after the join shows
  // that it came from this file.
  meta.sync_mode = collab::SyncMode::Branch;
  ASSERT_TRUE(meta.save(folder));
  send(ev::JoinedSession{"me"});
  drain();
  EXPECT_TRUE(app->collab.collab_branch_mode);
  auto touched = collab::CollabSessionMeta::load(folder);
  ASSERT_TRUE(touched);
  // Strictly later, so writing the record back with its old time would not pass.
  EXPECT_GT(touched->last_active_at, meta.last_active_at);
  send(ev::SessionEnded{});
  drain();
  EXPECT_FALSE(fs::exists(folder / "collab_session.json"));
  EXPECT_TRUE(app->collab.collab_branch_mode) << "kept after the end";
}

// The blocks run in order on one app and build on one another. The first two must leave the
// project alone, the host block puts the pushed one in its place, and the joiner blocks start from
// that result.
TEST_F(Collab, PushedSnapshots) {
  open_folder();
  // This file really exists, unlike the "/joiner/..." paths below, so the host has a local copy to
  // return to.
  const fs::path own = ed.root() / "own" / "beach.mp4";
  write_file(own, "own");
  const core::Id media = app->session.mutable_project().add_media(media_at(own));
  (void)media;

  // What a joiner sends: its own copies' paths, and one file the host lacks.
  core::Project theirs = app->session.project();
  theirs.name = "Theirs";
  theirs.path = "/elsewhere";
  // The pushed project is a copy of the host's, so the item keeps its id and its file name; only
  // the folder in front differs. The file name is what leads back to the host's own file.
  for (auto& [id, item] : theirs.media_pool) item.path = "/joiner/named/beach.mp4";
  theirs.add_media(media_at("/joiner/named/extra.mp4"));
  // These same bytes are pushed in four of the blocks. Only the branch, the role and the linked
  // media known to the app make the outcome differ.
  const auto bytes = project::loro_serde::project_to_snapshot_bytes(theirs).value();

  {
    SCOPED_TRACE("off main");
    // A pushed project is taken in only on "main". The branch is put back at the end of the block,
    // or every later push would be ignored too.
    app->session.current_branch = "feature";
    const core::Project before = app->session.project();
    LogLines log("ve_app");
    send(ev::SnapshotPushed{bytes});
    drain();
    EXPECT_EQ(app->session.project(), before);
    EXPECT_TRUE(
        has_line(log.lines(),
                 fmt::format("info [branch] ignoring pushed snapshot ({} bytes); on branch 'feature'", bytes.size())));
    app->session.current_branch = "main";
  }
  {
    SCOPED_TRACE("undecodable");
    const core::Project before = app->session.project();
    LogLines log("ve_app");
    // Three bytes that are no snapshot. The error is logged and the project must equal the copy
    // taken before, so a failed decode leaves nothing half applied.
    send(ev::SnapshotPushed{{1, 2, 3}});
    drain();
    EXPECT_EQ(app->session.project(), before);
    EXPECT_TRUE(has_prefix(log.lines(), "error Failed to apply host's project snapshot: "));
  }
  {
    SCOPED_TRACE("host: paths back by file name");
    app->collab.collab_is_host = true;
    LogLines log("ve_app");
    send(ev::SnapshotPushed{bytes});
    drain();
    EXPECT_EQ(app->session.project().name, "Theirs");
    EXPECT_EQ(app->session.project().path, folder) << "the folder stays";
    // Filed by file name because the pool is keyed by id, and the id of "extra.mp4" is not kept by
    // this test.
    std::map<std::string, fs::path> paths;
    for (const auto& [id, item] : app->session.mutable_project().media_pool)
      paths[item.path.filename().string()] = item.path;
    // "beach.mp4" arrives as "/joiner/named/beach.mp4" and goes back to the host's own file.
    // "extra.mp4" has no counterpart here and keeps the pushed path, which gives the log line its
    // one remapped and one missing.
    EXPECT_EQ(paths["beach.mp4"], own);
    EXPECT_EQ(paths["extra.mp4"], "/joiner/named/extra.mp4");
    EXPECT_TRUE(has_line(log.lines(), "info [snapshot-push/host] remapped 1 path(s); 1 missing"));
    // The baseline moves along with the project, so what was pushed does not count as a local
    // change against the old one.
    ASSERT_TRUE(app->session.committed_baseline());
    EXPECT_EQ(app->session.committed_baseline()->name, "Theirs");
    // A path that names nothing here is never offered to peers.
    for (const auto& [id, item] : app->session.project().media_pool)
      EXPECT_EQ(app->collab.collab_missing_media.contains(id), item.path != own) << item.path;
  }
  {
    SCOPED_TRACE("joiner before any media arrived: replaced, nothing saved");
    app->collab.collab_is_host = false;
    // Any file saved earlier is removed, so finding none after the push means that this push did
    // not write one.
    fs::remove(folder / "project.loro");
    send(ev::SnapshotPushed{bytes});
    drain();
    EXPECT_EQ(app->session.project().name, "Theirs");
    EXPECT_FALSE(fs::exists(folder / "project.loro"));
  }
  {
    SCOPED_TRACE("joiner with linked media: remapped and saved");
    // Local paths by file name, as they stand after media were received. "beach.mp4" is found here
    // and "extra.mp4" is not, hence one remapped and one missing. That the map has an entry is
    // also what sets this block apart from the one before, where nothing was saved.
    app->collab.collab_blob_paths = {{"beach.mp4", "/linked/beach.mp4"}};
    LogLines log("ve_app");
    send(ev::SnapshotPushed{bytes});
    drain();
    EXPECT_TRUE(has_line(log.lines(), "info [snapshot-push] remapped 1 path(s); 1 missing local blob"));
    app->session.wait_for_saves();  // written off the UI thread
    EXPECT_TRUE(fs::exists(folder / "project.loro"));
    // Reading the file back shows that it holds a complete project, not merely that something was
    // created.
    auto saved = project::loro_serde::load_from_loro_file(folder / "project.loro");
    ASSERT_TRUE(saved);
  }
  {
    SCOPED_TRACE("an update built on changes this editor let pass: the whole project is asked for");
    // `mine` first merges what the peer ships, so both documents share a history. Only then can an
    // update refer to a change that `mine` lacks.
    auto peer = *collab::SessionDocument::from_project(theirs);
    auto mine = std::make_shared<collab::SessionDocument>();
    ASSERT_TRUE(mine->merge(*peer->ship(theirs)));
    auto edited = theirs;
    edited.name = "Missed";
    ASSERT_TRUE(peer->apply(edited));
    // The version is taken after the "Missed" edit, so the changes since then carry only "Built on
    // it". That update rests on an edit `mine` has not seen and cannot be applied alone.
    const auto missed = peer->version();
    edited.name = "Built on it";
    ASSERT_TRUE(peer->apply(edited));
    app->collab.collab_document = mine;
    auto [tx, rx] = base::Channel<collab::CollabCommand>::unbounded();
    app->collab.collab_cmd_tx = tx;
    const core::Project before = app->session.project();
    send(ev::SnapshotPushed{peer->changes_since(missed).bytes});
    drain();
    // The incomplete update must change nothing visible. Its one effect is the request for the
    // whole project, which the next lines take from the channel.
    EXPECT_EQ(app->session.project(), before);
    auto asked = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<collab::CollabCommand>(asked));
    EXPECT_TRUE(std::holds_alternative<collab::command::FetchProject>(std::get<collab::CollabCommand>(asked)));
    // The whole project brings it back; nothing more is asked for.
    send(ev::SnapshotPushed{peer->whole()->bytes});
    drain();
    EXPECT_EQ(app->session.project().name, "Built on it");
    // The earlier request was already taken out, so an empty channel means that the whole project
    // filled the gap without a second request.
    EXPECT_TRUE(std::holds_alternative<base::RecvError>(rx.try_recv()));
  }
}

// The merge of a pushed project runs off the UI thread and gives what the
// merge on it gave: the project and the baseline equal a twin document's
// merge of the same bytes, push after push. While it runs, nothing is
// shipped and the events after it wait: media relinked right after a push
// stay relinked.
TEST_F(Collab, APushedProjectIsMergedOffTheFrameAndLandsAsTheMergeOnItDid) {
  open_folder();
  core::Project theirs = core::Project::create("Theirs");
  const std::string media = theirs.add_media(media_at("/host/beach.mp4")).str();
  for (int i = 0; i < 200; ++i)
    theirs.sequences.front().video_clips.push_back(core::VideoClip::create(core::Id(media), 0, i * 2.0, 2.0));
  auto peer = *collab::SessionDocument::from_project(theirs);
  // The first push is what ship() gives for the complete project; the later ones are only
  // differences. Both documents on the receiving side start empty and depend on getting this one
  // first.
  const auto first = *peer->ship(theirs);
  // The yardstick: a document outside the app that merges the same bytes in the same order, on
  // this thread.
  auto twin = std::make_shared<collab::SessionDocument>();
  app->collab.collab_document = std::make_shared<collab::SessionDocument>();
  auto [tx, rx] = base::Channel<collab::CollabCommand>::unbounded();
  app->collab.collab_cmd_tx = tx;
  app->session.collab_dirty = true;

  std::vector<std::vector<std::uint8_t>> pushes{first};
  for (int i = 0; i < 4; ++i) {
    // The four rounds move clips 0, 40, 80 and 120 by half a unit each, and the third also renames
    // the project. Together with the first push that makes five.
    auto& clip = theirs.sequences.front().video_clips[static_cast<std::size_t>(i * 40)];
    clip.timeline_start += 0.5;
    if (i == 2) theirs.name = "Renamed";
    // Taken before the edit is applied, so the push holds just this round's change. Each push
    // builds on the one before it, so they must be merged in this order.
    const auto since = peer->version();
    ASSERT_TRUE(peer->apply(theirs));
    pushes.push_back(peer->changes_since(since).bytes);
  }
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    SCOPED_TRACE(i);
    auto expected = twin->merge(pushes[i]);
    ASSERT_TRUE(expected) << expected.error().to_string();
    // The twin knows nothing of the local folder, while the app keeps its own. Without this line
    // the comparison would fail on the path alone.
    expected->path = folder;
    send(ev::SnapshotPushed{pushes[i]});
    drain();
    EXPECT_EQ(app->session.project(), *expected);
    ASSERT_TRUE(app->session.committed_baseline());
    EXPECT_EQ(*app->session.committed_baseline(), *expected);
  }
  EXPECT_EQ(app->session.project().name, "Renamed");

  // A push, then the media's file linked: the link is made once the merge
  // has landed, not undone by it. Nothing is shipped in between.
  const fs::path blob = ed.root() / "blobs" / "beach";
  // The received file is called "beach", without an extension. The link has to take its name from
  // the media item, "beach.mp4".
  write_file(blob, "beach");
  theirs.sequences.front().video_clips.back().timeline_start += 1.0;
  const auto since = peer->version();
  ASSERT_TRUE(peer->apply(theirs));
  send(ev::SnapshotPushed{peer->changes_since(since).bytes});
  // Sent before the push is handled, so it stands in line behind a merge that has yet to run.
  // Linking too early would be undone when the merged project replaces the old one.
  send(ev::BlobsAvailable{{{"beach.mp4", blob.string()}}});
  bool shipped_mid_merge = false;
  // Whole frames are run instead of drain(), because shipping is checked in the frame and that is
  // what must stay quiet during the merge.
  for (;;) {
    ed.advance(1h);  // the frame's shipping check is always due
    ed.frame();
    // Read after the frame and paired with what that frame shipped. Once the merge has landed
    // shipping is allowed again, so a command found in the last round does not count.
    const bool merging = app->collab.pushed_merge_rx.has_value();
    const bool shipped = std::holds_alternative<collab::CollabCommand>(rx.try_recv());
    shipped_mid_merge = shipped_mid_merge || (merging && shipped);
    if (!merging) break;
    std::this_thread::yield();
  }
  EXPECT_FALSE(shipped_mid_merge);
  EXPECT_EQ(app->session.project().sequences.front().video_clips.back().timeline_start,
            theirs.sequences.front().video_clips.back().timeline_start);
  // The pushed project carries "/host/beach.mp4" for this item. Finding the link's path instead
  // shows that linking came after the landing.
  EXPECT_EQ(app->session.project().media_pool.at(media).path, named() / "beach.mp4");
}

// What was edited here and not yet shipped when a peer's push came is kept:
// the push is merged with it, not put in its place.
TEST_F(Collab, AnEditNotShippedYetOutlivesAPush) {
  open_folder();
  core::Project theirs = core::Project::create("Theirs");
  const std::string media = theirs.add_media(media_at("/host/beach.mp4")).str();
  for (int i = 0; i < 20; ++i)
    theirs.sequences.front().video_clips.push_back(core::VideoClip::create(core::Id(media), 0, i * 2.0, 2.0));
  auto peer = *collab::SessionDocument::from_project(theirs);
  app->collab.collab_document = std::make_shared<collab::SessionDocument>();
  send(ev::SnapshotPushed{*peer->ship(theirs)});
  drain();
  // Stops the test if the first push did not arrive whole, since the code below indexes clips 3
  // and 10.
  ASSERT_EQ(app->session.project().sequences.front().video_clips.size(), 20u);

  // Both edits are made after the first push and without a frame in between, so they are in the
  // project but have not been shipped when the second push comes.
  app->session.edit("Move", [](core::Project& p) { p.sequences.front().video_clips[3].timeline_start = 100.0; },
                    {.save = ProjectSession::EditOptions::Save::None});
  app->session.edit("Rename", [](core::Project& p) { p.name = "Mine"; },
                    {.save = ProjectSession::EditOptions::Save::None});
  theirs.sequences.front().video_clips[10].timeline_start = 200.0;
  // The second push then holds the move of clip 10 and nothing else. It says nothing about clip 3
  // or the name, so the local values have no rival and must survive the merge.
  const auto since = peer->version();
  ASSERT_TRUE(peer->apply(theirs));
  send(ev::SnapshotPushed{peer->changes_since(since).bytes});
  drain();
  const auto& clips = app->session.project().sequences.front().video_clips;
  EXPECT_EQ(clips[3].timeline_start, 100.0) << "this editor's move";
  EXPECT_EQ(clips[10].timeline_start, 200.0) << "the peer's move";
  EXPECT_EQ(app->session.project().name, "Mine");
  EXPECT_EQ(app->session.project().path, folder);
}

TEST_F(Collab, ReceivedMediaAreLinkedByTheirFileNames) {
  open_folder();
  const fs::path blobs = ed.root() / "blobs";
  write_file(blobs / "d1", "first clip");
  write_file(blobs / "d2", "second clip");
  fs::create_directories(blobs / "dir");  // a folder takes no hard link: the symbolic link follows
  // A reference into the live project, read again after the events. It shows the app's changes
  // only because linking edits the items where they are; a push that replaces the project would
  // call for a fresh look.
  auto& pool = app->session.mutable_project().media_pool;
  // The first two items share the file name "a.mp4" but come from different folders, so one
  // received file has to serve both. The last item has no received file at all.
  const std::string a = app->session.mutable_project().add_media(media_at("/host/a.mp4")).str();
  const std::string twin = app->session.mutable_project().add_media(media_at("/other/a.mp4")).str();
  const std::string b = app->session.mutable_project().add_media(media_at("/host/b.mp4")).str();
  const std::string d = app->session.mutable_project().add_media(media_at("/host/d")).str();
  const std::string gone = app->session.mutable_project().add_media(media_at("/host/none.mp4")).str();
  // A stale link of another file stands where b's link goes.
  write_file(named() / "b.mp4", "stale");

  LogLines log("ve_app");
  send(ev::BlobsAvailable{
      {{"a.mp4", (blobs / "d1").string()}, {"b.mp4", (blobs / "d2").string()}, {"d", (blobs / "dir").string()}}});
  drain();
  EXPECT_EQ(pool[a].path, named() / "a.mp4");
  EXPECT_EQ(pool[twin].path, named() / "a.mp4") << "one link for both";
  EXPECT_EQ(pool[b].path, named() / "b.mp4");
  EXPECT_EQ(pool[d].path, named() / "d");
  EXPECT_EQ(pool[gone].path, "/host/none.mp4");
  EXPECT_TRUE(fs::equivalent(named() / "a.mp4", blobs / "d1"));
  EXPECT_TRUE(fs::equivalent(named() / "b.mp4", blobs / "d2")) << "the stale file was replaced";
  EXPECT_TRUE(fs::is_symlink(named() / "d"));
  struct stat st {};
  ASSERT_EQ(::stat(named().c_str(), &st), 0);
  // The folder is open to its owner only, whatever the umask of the process running the test.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Media and blobs are counted apart: both "a.mp4" items, "b.mp4" and "d" make four remapped,
  // "none.mp4" is the one missing, and the event brought three blobs.
  EXPECT_TRUE(has_line(log.lines(), "info BlobsAvailable: remapped 4 media path(s); 1 missing; 3 blob(s) total"));
  EXPECT_TRUE(has_line(log.lines(), "warning BlobsAvailable: no local blob for media 'none.mp4' (id=" + gone + ")"));
  // Size 10 is the length of "first clip". The size is taken through the link, so it also shows
  // that the link leads to the right content.
  EXPECT_TRUE(has_line(log.lines(), fmt::format("info [collab-joiner] media {} -> {} (exists=true, size=10)", a,
                                                (named() / "a.mp4").string())));
  // The map keeps the link's path, not the blob's. Later pushes use it to point media with the
  // same file name at the link.
  EXPECT_EQ(app->collab.collab_blob_paths.at("a.mp4"), (named() / "a.mp4").string());
  app->session.wait_for_saves();
  EXPECT_TRUE(fs::exists(folder / "project.loro"));
  EXPECT_TRUE(app->collab.collab_missing_media.contains(gone));
  EXPECT_FALSE(app->collab.collab_missing_media.contains(a));

  // Again: the links stand, nothing is repointed.
  LogLines again("ve_app");
  // This event brings "a.mp4" alone. Both items of that name already point at the link, so none is
  // remapped, and the other three count as missing although two of them were linked by the first
  // event: the count looks at the current event only.
  send(ev::BlobsAvailable{{{"a.mp4", (blobs / "d1").string()}}});
  drain();
  EXPECT_EQ(pool[a].path, named() / "a.mp4");
  EXPECT_TRUE(has_line(again.lines(), "info BlobsAvailable: remapped 0 media path(s); 3 missing; 1 blob(s) total"));
}

// The tab drawn alone in a 400-pixel panel, clicked with the pointer.
class CollabTab : public Collab {
 protected:
  // Draws one complete frame with the given pointer state and returns what the tab asked for, if
  // anything. The input is set before NewFrame because ImGui takes it in there.
  std::optional<CollabRequest> frame(float x, float y, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    std::optional<CollabRequest> request;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 800));
    // Without padding, positions count from the panel's corner, which the fixed click positions
    // rely on. The value is read when the window begins, so it can be popped right after.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    collab_tab_ui(app->collab, request);
    ImGui::End();
    ImGui::Render();
    return request;
  }
  // Three frames: the pointer arrives, the button goes down, the button comes up. ImGui needs to
  // see the hover before the press, and the request is read from the release frame; those of the
  // first two are dropped.
  std::optional<CollabRequest> click(float x, float y) {
    frame(x, y, false);
    frame(x, y, true);
    return frame(x, y, false);
  }
  // Characters go to the field that has the focus, so a click on the field must come first. They
  // are taken in by the frame drawn here, with the pointer resting on the field and its button up.
  void type(const std::string& text) {
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    frame(100, 205, false);
  }
  // Where the offline body puts its controls in this panel.
  static constexpr float kStartY = 165, kJoinY = 205, kCancelY = 235, kJoinButtonX = 360;
};

TEST_F(CollabTab, OfflineStartAndTheJoinBox) {
  EXPECT_EQ(click(200, kStartY), (CollabRequest{CollabRequest::StartSession{}}));
  // Opening the box is a matter for the tab alone: it sets a flag and asks nothing of the app.
  EXPECT_EQ(click(200, kJoinY), std::nullopt);
  ASSERT_TRUE(app->collab.collab_show_join_input);

  // Blank codes do nothing and the box stays.
  click(100, kJoinY);
  type("   ");
  // The blank text is refused without being cleared, so the user can go on typing where they were.
  EXPECT_EQ(click(kJoinButtonX, kJoinY), std::nullopt);
  EXPECT_TRUE(app->collab.collab_show_join_input);
  EXPECT_EQ(app->collab.collab_join_code, "   ");

  // Cancel closes the box and forgets the text.
  click(200, kCancelY);
  EXPECT_FALSE(app->collab.collab_show_join_input);
  EXPECT_TRUE(app->collab.collab_join_code.empty());

  // A code goes as typed, blanks included.
  click(200, kJoinY);
  click(100, kJoinY);
  type(" ABCD-EFGH ");
  // The tab checks for blanks but does not trim, so the request carries the spaces on both sides.
  // Sending it closes the box and empties the text.
  EXPECT_EQ(click(kJoinButtonX, kJoinY), (CollabRequest{CollabRequest::Join{" ABCD-EFGH "}}));
  EXPECT_FALSE(app->collab.collab_show_join_input);
  EXPECT_TRUE(app->collab.collab_join_code.empty());

  // Enter on the field submits too.
  ImGuiIO& io = ImGui::GetIO();
  // Maps ImGui's Enter to slot 2 of KeysDown, so setting that slot is pressing the key. It is held
  // for one frame and let go again, and the request must come from that very frame.
  io.KeyMap[ImGuiKey_Enter] = 2;
  click(200, kJoinY);
  click(100, kJoinY);
  type("WXYZ");
  io.KeysDown[2] = true;
  auto entered = frame(100, kJoinY, false);
  io.KeysDown[2] = false;
  EXPECT_EQ(entered, (CollabRequest{CollabRequest::Join{"WXYZ"}}));
}

TEST_F(CollabTab, HostingShowsTheCodeAndCopiesIt) {
  app->collab.collab_status = CollabStatus::Hosting;
  app->collab.collab_session_code = "AAAA-BBBB-CCCC";
  // The position lies on the copy button beside the code. The tab only reports the request and
  // starts its timer at 2; putting the text on the clipboard is left to whoever handles the
  // request.
  EXPECT_EQ(click(372, 78), (CollabRequest{CollabRequest::CopyCode{}}));
  EXPECT_FLOAT_EQ(app->collab.collab_copied_timer, 2.0f);
  // Without a code the peers come first: the same place is no button.
  app->collab.collab_session_code.reset();
  EXPECT_EQ(click(372, 78), std::nullopt);
  // One takes the singular, larger counts the plural, and zero gives an empty string, which means
  // no notice.
  EXPECT_EQ(pending_pr_notice(1), "\U0001F4EC 1 pending pull request");
  EXPECT_EQ(pending_pr_notice(3), "\U0001F4EC 3 pending pull requests");
  EXPECT_EQ(pending_pr_notice(0), "");
}

TEST_F(CollabTab, EndSessionSitsBelowThePeers) {
  app->collab.collab_status = CollabStatus::Connected;
  // Header 38, margin 10, line and space 11, peers heading 20, two rows of 28, 16 of space.
  app->collab.collab_peers = {CollabPeerEntry{kPeerA, "now", std::nullopt, true, true},
                              CollabPeerEntry{kPeerB, "now", std::string("Ann"), false, false}};
  // The parts before the last add up to 151, the top edge of the button; the final 14 reaches
  // inside it, so the click lands at 165.
  const float end_y = 38 + 10 + 11 + 20 + 56 + 16 + 14;
  EXPECT_EQ(click(200, end_y), (CollabRequest{CollabRequest::EndSession{}}));
  // A joiner never sees the pull-request notice, so the button stays put.
  app->collab.collab_pending_prs = 2;
  EXPECT_EQ(click(200, end_y), (CollabRequest{CollabRequest::EndSession{}}));
  // Two requests are pending already, so the change of role alone brings up the notice. The button
  // moves down and the old position no longer hits it.
  app->collab.collab_is_host = true;
  EXPECT_EQ(click(200, end_y), std::nullopt) << "the notice pushes the button down";
}

TEST(PeerNames, BranchNamesAndThePlainNameGuard) {
  // Letters, digits, "_" and "-" are kept, including letters outside ASCII, and other characters
  // are dropped, so "a_b-c/../d" gives "a_b-cd". The twenty letters are cut to sixteen. One
  // literal is split before "42" because a hex escape would otherwise swallow the digits.
  const std::pair<std::string, std::string> branches[] = {
      {"ab12..ef34", "peer-ab12ef34"},
      {"\xC3\x89t\xC3\xA9 42!",
       "peer-\xC3\x89t\xC3\xA9"
       "42"},
      {"abcdefghijklmnopqrst", "peer-abcdefghijklmnop"},
      {". ,;!", "peer-"},
      {"a_b-c/../d", "peer-a_b-cd"},
      {std::string("x\0y", 3), "peer-xy"},
  };
  for (const auto& [from, want] : branches) EXPECT_EQ(peer_branch_name(from), want) << from;
  // Refused are the empty name, the two dot names, both kinds of slash, a NUL, a line break and
  // bytes that are not UTF-8. The NUL case gives its length, since a plain literal would end at
  // "a".
  const std::pair<std::string, bool> names[] = {
      {"feature", true}, {"pr-1-x", true}, {"\xC3\x89t\xC3\xA9", true},
      {"", false},       {".", false},     {"..", false},
      {"a/b", false},    {"a\\b", false},  {std::string("a\0b", 3), false},
      {"a\nb", false},   {"\xFF", false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(is_plain_peer_name(name), ok) << name;
}

// The fixture for version-control messages: a host with a repository on disk that has no commit
// yet.
class HostFlow : public Collab {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because open_folder() writes into the app it creates.
    Collab::SetUp();
    open_folder();
    app->collab.collab_is_host = true;
  }
  // The name given here is the mark by which a test can later find this snapshot in a commit.
  collab::Bytes peer_snapshot(const std::string& name) {
    core::Project p = core::Project::create(name);
    return project::loro_serde::project_to_snapshot_bytes(p).value();
  }
  // The message is encoded first, as it would arrive from a peer, so the app's decoding is part of
  // what is tested.
  void receive(collab::VcsMessage m) {
    send(ev::VcsReceived{m.encode()});
    drain();
  }
  project::VersionControl& vcs() { return app->session.project_handle->vcs; }
};

// Follows one submission all the way: a commit on main to fork from, a branch for the peer, a
// commit of its snapshot there, and a pull request into main. The open project and the current
// branch must come out as they were.
TEST_F(HostFlow, ASubmittedEditBecomesABranchACommitAndAPullRequest) {
  // Confirms the starting point, because only a main without a commit makes the app commit the
  // host's state first.
  ASSERT_FALSE(vcs().head_commit_id_for_branch("main")) << "no commit yet";
  const core::Project shown = app->session.project();
  LogLines log("ve_app");
  receive(collab::VcsMessage{collab::SubmitPeerEdit{"ab12..ef34", "Trim", peer_snapshot("Peer work")}});
  EXPECT_TRUE(
      has_line(log.lines(), "info [branch-mode/host] auto-committed host state on 'main' so peer branch can fork"));
  EXPECT_TRUE(vcs().head_commit_id_for_branch("main"));
  auto branches = vcs().list_branches().value();
  EXPECT_NE(std::find(branches.begin(), branches.end(), "peer-ab12ef34"), branches.end());
  EXPECT_EQ(vcs().current_branch(), "main") << "back where it was";
  auto prs = vcs().list_pull_requests().value();
  ASSERT_EQ(prs.size(), 1u);
  auto pr = vcs().get_pull_request(prs[0].id).value();
  EXPECT_EQ(pr.source_branch, "peer-ab12ef34");
  EXPECT_EQ(pr.target_branch, "main");
  EXPECT_EQ(pr.title, "Trim");
  EXPECT_EQ(app->collab.collab_pending_prs, 1u);
  EXPECT_EQ(app->session.project(), shown) << "the open project is not touched";
  // Kept for later: the second submission must move the branch on to another commit.
  auto head = vcs().head_commit_id_for_branch("peer-ab12ef34").value();
  auto state = vcs().state_at_commit(head).value();
  // The commit's state is searched as raw bytes for the project name, which shows that it is the
  // peer's snapshot that was committed and not the host's project.
  EXPECT_NE(std::string(state.begin(), state.end()).find("Peer work"), std::string::npos);

  // A second submission reuses the branch and opens another pull request.
  receive(collab::VcsMessage{collab::SubmitPeerEdit{"ab12..ef34", "Again", peer_snapshot("More")}});
  EXPECT_EQ(vcs().list_pull_requests()->size(), 2u);
  EXPECT_EQ(app->collab.collab_pending_prs, 2u);
  // The same branch with a new head, so the second snapshot was added on top and not dropped as a
  // repeat.
  EXPECT_NE(vcs().head_commit_id_for_branch("peer-ab12ef34").value(), head);
  EXPECT_EQ(vcs().current_branch(), "main");

  // A snapshot that does not decode is dropped.
  LogLines bad("ve_app");
  // The peer label "x" would make a usable branch name, so the refusal comes from the bytes. The
  // pending count stays at two.
  receive(collab::VcsMessage{collab::SubmitPeerEdit{"x", "Bad", {9, 9, 9}}});
  EXPECT_TRUE(has_prefix(bad.lines(), "error [branch-mode/host] could not decode peer snapshot from x: "));
  EXPECT_EQ(app->collab.collab_pending_prs, 2u);
}

TEST_F(HostFlow, PeersCannotDecideOrNameFilesOutsideTheRepository) {
  // A branch needs a commit to fork from, so one is made before "feature" is created.
  ASSERT_TRUE(app->session.project_handle->commit_project("first", app->session.project()));
  ASSERT_TRUE(app->session.project_handle->create_branch("feature"));
  auto pr = vcs().create_pull_request("feature", "main", "Mine");
  ASSERT_TRUE(pr) << pr.error().to_string();
  struct Case {
    const char* name;
    // The role of this editor, and so the sender's by contrast: true means that the message comes
    // from a joiner, false that it comes from the host.
    bool host;
    collab::VcsMessage message;
    project::PullRequestStatus after;
  };
  // All cases act on the same pull request, so their order matters: three must leave it open, and
  // the one that closes it has to stay last.
  const Case cases[] = {
      {"a joiner cannot close the host's request", true,
       collab::VcsMessage{collab::PullRequestUpdate{pr->id, "closed"}}, project::PullRequestStatus::Open},
      {"a joiner cannot approve", true, collab::VcsMessage{collab::PullRequestUpdate{pr->id, "approved"}},
       project::PullRequestStatus::Open},
      {"capital letters are no status", false, collab::VcsMessage{collab::PullRequestUpdate{pr->id, "Closed"}},
       project::PullRequestStatus::Open},
      {"the host closes on a joiner", false, collab::VcsMessage{collab::PullRequestUpdate{pr->id, "closed"}},
       project::PullRequestStatus::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->collab.collab_is_host = c.host;
    receive(c.message);
    EXPECT_EQ(vcs().get_pull_request(pr->id)->status, c.after);
  }
  // Names that would leave the pull-request or branch folders change no file.
  const auto before = vcs().list_pull_requests()->size();
  // Run in the joiner's role, where "closed" is honoured for a real request. The refusal can then
  // only come from the id itself.
  for (const std::string id : {"../../x", "..", "a/b"}) {
    LogLines log("ve_app");
    app->collab.collab_is_host = false;
    receive(collab::VcsMessage{collab::PullRequestUpdate{id, "closed"}});
    // The update is reported in the log like any other, and the warning comes in addition when it
    // is not carried out.
    EXPECT_TRUE(has_line(log.lines(), "info Peer updated PR " + id + ": closed"));
    EXPECT_TRUE(has_prefix(log.lines(), "warning Ignored a peer's pull-request update"));
  }
  // The source branch name is checked the same way. The valid request after it adds exactly one,
  // so creation works in this role and it was the name that was refused.
  receive(collab::VcsMessage{collab::CreatePullRequest{"../evil", "main", "t", "a"}});
  EXPECT_EQ(vcs().list_pull_requests()->size(), before);
  receive(collab::VcsMessage{collab::CreatePullRequest{"feature", "main", "Theirs", "ann"}});
  EXPECT_EQ(vcs().list_pull_requests()->size(), before + 1);
}

TEST_F(Collab, WithoutAFolderMessagesAreOnlyLogged) {
  LogLines log("ve_app");
  // With no project handle there is no repository to write to, so a well-formed message leaves
  // just its log line.
  send(ev::VcsReceived{collab::VcsMessage{collab::CreatePullRequest{"f", "main", "T", "ann"}}.encode()});
  send(ev::VcsReceived{{0xFF, 0xFF}});
  drain();
  EXPECT_TRUE(has_line(log.lines(), "info Peer created PR: T (f \xE2\x86\x92 main) by ann"));
  EXPECT_EQ(log.lines().size(), 1u) << "undecodable bytes are dropped silently";
}

TEST_F(Collab, BroadcastVcsLogsWhatBecameOfTheMessage) {
  const collab::VcsMessage m{collab::PushBranch{"feature", "ann", {}, {}, {}}};
  // Encoded once here to learn the byte count that the log line has to name.
  const std::size_t size = m.encode().size();
  const std::string queued = fmt::format("info [broadcast_vcs] queueing PushBranch ({} bytes)", size);
  {
    LogLines log("ve_app");
    app->collab.broadcast_vcs(m);
    // Without a channel the "queueing" line is absent, so the check for a session comes before it.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "warning [broadcast_vcs] no active collab session \xE2\x80\x94 message not sent"});
  }
  // Room for one. The first message takes the place and the second finds it full, yet both log the
  // "queueing" line, because it is written before the attempt and does not say that the message
  // was accepted.
  auto [tx, rx] = base::Channel<collab::CollabCommand>::bounded(1);
  app->collab.collab_cmd_tx = tx;
  {
    LogLines log("ve_app");
    app->collab.broadcast_vcs(m);
    app->collab.broadcast_vcs(m);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               queued, queued, "warning Failed to queue VCS broadcast: sending on a full channel"}));
  }
  // The first message was not read, so the channel was full when it was closed. The warning must
  // now name the closing as the reason.
  rx.close();
  {
    LogLines log("ve_app");
    app->collab.broadcast_vcs(m);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{queued, "warning Failed to queue VCS broadcast: sending on a closed channel"}));
  }
}

TEST_F(Collab, AFullCommandChannelKeepsTheProjectMarkedForTheNextCheck) {
  // The single place is filled with a Stop that nobody reads, so the first shipment is bound to
  // fail.
  auto [tx, rx] = base::Channel<collab::CollabCommand>::bounded(1);
  app->collab.collab_cmd_tx = tx;
  app->editor_open = true;
  (void)tx.try_send(collab::command::Stop{});  // the thread is behind
  app->session.collab_dirty = true;
  ed.frame();
  // The copy is sent from the saver's thread; the frame after it learns that
  // the send failed.
  app->session.saver_.release_live();
  ed.frame();
  // The mark is set again after the failure, and no time of sending is recorded. Otherwise the
  // change would stay unsent until the next edit.
  EXPECT_TRUE(app->session.collab_dirty);
  EXPECT_FALSE(app->collab.last_snapshot_sent);
  (void)rx.try_recv();
  // Lets enough time pass for the next shipping check. The Stop has been read by now, so this
  // attempt finds room.
  ed.advance(250ms);
  ed.frame();
  app->session.saver_.release_live();
  EXPECT_FALSE(app->session.collab_dirty);
  auto got = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<collab::CollabCommand>(got));
  // No session document is set here, so a copy of the project is shipped. With a document the
  // command is ShipDocument, as the next test shows.
  EXPECT_TRUE(std::holds_alternative<collab::command::ShipProject>(std::get<collab::CollabCommand>(got)));
}

// With a session document the frame hands over no copy: the document takes
// in the change where the project is, off the UI thread, before the project
// may change again, and the session thread is told to send what changed.
TEST_F(Collab, AShipmentBringsTheDocumentUpToDateWithoutACopy) {
  auto [tx, rx] = base::Channel<collab::CollabCommand>::unbounded();
  app->collab.collab_cmd_tx = tx;
  app->editor_open = true;
  app->session.mutable_project().add_media(core::MediaItem::create("/media/a.mp4"));
  auto document = collab::SessionDocument::from_project(app->session.project());
  ASSERT_TRUE(document);
  app->collab.collab_document = *document;
  // The document already matches the project at this version, so whatever moves it later is the
  // rename.
  const auto known = (*document)->version();
  app->session.edit("Rename", [](core::Project& p) { p.name = "Shipped"; },
                    {.save = ProjectSession::EditOptions::Save::None});
  ed.frame();
  // The next change waits for the document's update.
  app->session.mutable_project().name = "After";
  // No waiting is needed: the write above returned only once the update was done, and the command
  // is expected to be queued by then.
  auto got = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<collab::CollabCommand>(got));
  const auto* shipped = std::get_if<collab::command::ShipDocument>(&std::get<collab::CollabCommand>(got));
  ASSERT_TRUE(shipped);
  EXPECT_FALSE(shipped->failure);
  EXPECT_NE((*document)->version(), known);
  // Decodes the document's own bytes, so the name is read from what peers would get and not from
  // the open project, which is called "After" by now.
  auto back = project::loro_serde::project_from_snapshot_bytes((*document)->whole()->bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "Shipped");
  EXPECT_FALSE(app->session.collab_dirty);
  EXPECT_EQ(app->session.saver_.copies_taken_by_owner(), 0u) << "no copy on the UI thread";
}

}  // namespace
}  // namespace ve::app
