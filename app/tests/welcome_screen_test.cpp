// The welcome screen driven frame by frame in a headless toolkit context: its
// dialogs, its card menu, the card pictures from a real thumbnail cache, and
// Home's way back with the saved timeline view.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "app_test_support.hpp"
#include "editor_state.hpp"
#include "ui/welcome_screen.hpp"
#include "ui/welcome_thumbnails.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
namespace tc = project::thumbnail_cache;
using testing::HeadlessEditor;

// Slots in ImGui's KeysDown array. The Screen constructor maps ImGui's Enter and Escape to them,
// so key() must be given these same numbers for the widgets to see those keys.
constexpr int kEnterKey = 40;
constexpr int kEscapeKey = 41;

// A screen in a 1400 × 900 window. Dialog boxes are centred: New Project and
// Edit Project at (500, 310), Join Session at (500, 340), the delete
// confirmation at (530, 370). The first card's name row starts at (313, 233.75).
class Screen {
 public:
  // The io settings can be made here because ed, the first member, is already built when the body
  // runs, and GetIO needs a current ImGui context.
  explicit Screen(const std::string& tag) : ed(tag) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    io.KeyMap[ImGuiKey_Escape] = kEscapeKey;
    screen.new_project_location = (ed.home() / "Films").string();
  }

  // The card workers are detached: each test lets its own finish before the
  // process may end under them.
  ~Screen() {
    // Waits at most 2000 rounds of 5 ms, about ten seconds plus drawing time, so a worker that
    // never answers delays the end of a test but cannot hang it. Frames go on being drawn
    // meanwhile, so the screen can take in results.
    for (int i = 0; i < 2000 && !screen.pending_thumbnails.empty(); ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An empty pending set does not prove that a detached thread has returned, and there is no
    // handle to join, so this pause gives the last ones time to run out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Runs one whole ImGui frame. Input must be put in the io before the call, since NewFrame is
  // what reads it. The host window sits at the origin and fills the 1400 × 900 area, so the
  // coordinates given to click() are those of the drawn screen.
  std::optional<WelcomeAction> frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1400, 900));
    ImGui::Begin(
        "##welcome", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
    // The context is built anew for each frame but works on this fixture's own list: a rename or
    // delete done by the screen shows up in `recent`, where the tests look for it.
    WelcomeContext ctx{recent, &textures, ed.dialogs.get(), ed.repaint};
    auto action = screen.show(Rect{0, 0, 1400, 900}, ctx);
    ImGui::End();
    ImGui::Render();
    // click() and key() run several frames and drop what frame() returns, so actions are also
    // collected here. Tests can then check both what was asked for and that nothing was asked for
    // twice.
    if (action) actions.push_back(*action);
    return action;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Takes three frames: hover, press, release. ImGui decides what is hovered from the pointer of
  // the current frame, and an ordinary button fires on release, so an action may come only with
  // the last frame. The pointer stays where it was afterwards.
  void click(float x, float y, int button = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame();
    io.MouseDown[button] = true;
    frame();
    io.MouseDown[button] = false;
    frame();
  }
  // The frame with the key up again is needed so that a second call with the same key counts as a
  // new press and not as one held down.
  void key(int index) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[index] = true;
    frame();
    io.KeysDown[index] = false;
    frame();
  }
  // The characters go to whichever text field is active in the next frame. Without one they are
  // lost, so tests first run a few frames after opening a dialog to let its field take the
  // keyboard.
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame();
  }
  // Makes a folder that counts as a project for deletion, because it holds a project.loro. The
  // content "x" is no readable snapshot, so such a folder yields no card picture; save_project()
  // writes a real one.
  fs::path project_folder(const std::string& name) {
    const fs::path f = ed.home() / "Films" / name;
    fs::create_directories(f);
    std::ofstream(f / "project.loro") << "x";
    return f;
  }
  // Entries keep the order in which they are added, and the tests rely on the first one being the
  // first card. `exists` is set by hand because nothing here looks at the disk; a test wanting a
  // missing project clears it afterwards.
  void add_recent(const std::string& name, const fs::path& path) {
    project::RecentProject p;
    p.name = name;
    p.path = path;
    p.exists = true;
    recent.projects.push_back(p);
  }

  // Must stay the first member: textures is built from ed.textures, and members are destroyed in
  // reverse order, so the screen and the texture cache go before the editor they lean on.
  HeadlessEditor ed;
  TextureCache textures{ed.textures};
  project::RecentProjects recent;
  WelcomeScreen screen;
  std::vector<WelcomeAction> actions;
};

TEST(WelcomeDialogs, NewProjectCreatesUnderTheTrimmedName) {
  Screen s("welcome_new");
  s.frames(2);
  s.click(140, 70);  // "New Project"
  ASSERT_EQ(s.screen.dialog, WelcomeDialog::NewProject);
  EXPECT_EQ(s.screen.new_project_name, "Untitled");
  s.frames(2);
  EXPECT_TRUE(ImGui::GetIO().WantTextInput) << "the name field has the keyboard at once";

  s.key(kEscapeKey);
  EXPECT_EQ(s.screen.dialog, WelcomeDialog::NewProject) << "Escape does not close New Project";
  s.click(750, 550);  // "Cancel"
  EXPECT_EQ(s.screen.dialog, WelcomeDialog::None) << "Cancel closes the dialog while its name field has the keyboard";
  s.click(140, 70);
  ASSERT_EQ(s.screen.dialog, WelcomeDialog::NewProject);

  // Written straight into the screen's state with the dialog open. Four spaces trim to an empty
  // name, so Create has to do nothing and leave the dialog up.
  s.screen.new_project_name = "    ";
  s.click(836, 550);  // "Create"
  EXPECT_TRUE(s.actions.empty()) << "a name of spaces cannot be created";
  EXPECT_EQ(s.screen.dialog, WelcomeDialog::NewProject);

  // Opening the dialog resets the name, which is why the spaces left behind by the last step are
  // gone and "Untitled" is back.
  s.click(750, 550);  // "Cancel", then the dialog anew
  s.click(140, 70);
  ASSERT_EQ(s.screen.new_project_name, "Untitled");
  s.frames(2);
  s.type("  Reel  ");
  EXPECT_EQ(s.screen.new_project_name, "  Reel  ") << "typing replaces the focused \"Untitled\"";
  s.click(836, 550);
  ASSERT_EQ(s.actions.size(), 1u);
  // The folder is the location joined with the trimmed name: "  Reel  " under <home>/Films gives
  // <home>/Films/Reel. The field itself keeps the spaces as typed; only the action carries the
  // trimmed form.
  const WelcomeAction expected{WelcomeAction::CreateProject{"Reel", s.ed.home() / "Films" / "Reel", {}}};
  EXPECT_EQ(s.actions[0], expected);
  EXPECT_EQ(s.screen.dialog, WelcomeDialog::None);
  EXPECT_EQ(s.screen.new_project_location, (s.ed.home() / "Films").string()) << "the location is kept";
}

TEST(WelcomeDialogs, CreateWaitsForALocationAndBrowseSetsIt) {
  Screen s("welcome_browse");
  s.screen.new_project_location.clear();  // no home folder was known
  s.frames(1);
  s.click(140, 70);
  // Set after the click, since opening the dialog would put "Untitled" back.
  s.screen.new_project_name = "Reel";
  s.click(836, 550);
  EXPECT_TRUE(s.actions.empty()) << "no folder to create in yet";

  const fs::path chosen = s.ed.home() / "Elsewhere";
  fs::create_directories(chosen);
  // The answer has to be queued before the click, because the panel is asked for and answered
  // within the frames that click() runs.
  s.ed.dialogs->answer(chosen);
  // The box's corner plus an offset into the button: (500 + 306 + 35, 310 + 152 + 16) is (841,
  // 478).
  s.click(500 + 306 + 35, 310 + 152 + 16);  // "Browse"
  ASSERT_EQ(s.ed.dialogs->panels().size(), 1u);
  EXPECT_EQ(s.ed.dialogs->panels()[0].kind, platform::PanelKind::Folder);
  EXPECT_EQ(s.screen.new_project_location, chosen.string());
  s.click(836, 550);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(std::get<WelcomeAction::CreateProject>(s.actions[0].value).folder, chosen / "Reel");

  s.click(140, 70);
  // A box centred in 1400 × 900 with its corner at (500, 310) ends at (900, 590), so (1200, 800)
  // is well outside it.
  s.click(1200, 800);  // on the backdrop, outside the box
  EXPECT_EQ(s.screen.dialog, WelcomeDialog::None) << "a click beside the box closes New Project";
  EXPECT_EQ(s.actions.size(), 1u);
}

TEST(WelcomeDialogs, OpenProjectAsksForAManifestAndACancelDoesNothing) {
  Screen s("welcome_open");
  s.frames(1);
  // An empty optional stands for a cancelled panel. The panel is still recorded, which is why two
  // are counted at the end although only one led to an action.
  s.ed.dialogs->answer(std::nullopt);
  s.click(140, 118);  // "Open Project"
  EXPECT_TRUE(s.actions.empty());
  const fs::path manifest = s.ed.home() / "Films" / "Reel" / "Reel.quillaro";
  s.ed.dialogs->answer(manifest);
  s.click(140, 118);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], (WelcomeAction{WelcomeAction::OpenProjectFile{manifest}}));
  const auto panels = s.ed.dialogs->panels();
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[0].kind, platform::PanelKind::Open);
  EXPECT_EQ(panels[0].filters, (std::vector<platform::FileFilter>{{"Project", {"quillaro"}}}));
}

TEST(WelcomeDialogs, JoinSendsTheTrimmedCodeOnEnter) {
  Screen s("welcome_join");
  s.frames(1);
  s.click(140, 166);  // "Join Session"
  ASSERT_EQ(s.screen.dialog, WelcomeDialog::JoinSession);
  s.frames(2);
  s.key(kEnterKey);
  EXPECT_TRUE(s.actions.empty()) << "Enter on an empty code does nothing";
  EXPECT_EQ(s.screen.dialog, WelcomeDialog::JoinSession);

  // No click is needed first: the refused Enter must leave the field with the keyboard, or this
  // text would go nowhere.
  s.type("  ABCD-1234  ");
  s.key(kEnterKey);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], (WelcomeAction{WelcomeAction::JoinSession{"ABCD-1234"}}));
  EXPECT_EQ(s.screen.dialog, WelcomeDialog::None);
  EXPECT_TRUE(s.screen.join_code.empty());

  // The second way out. Escape must drop the typed code just as a successful join does, so that
  // the next opening starts empty, and it must not send anything.
  s.click(140, 166);
  s.frames(2);
  s.type("WXYZ");
  s.key(kEscapeKey);
  // Escape in the field first reverts and leaves it; the dialog closes on it too.
  if (s.screen.dialog != WelcomeDialog::None) s.key(kEscapeKey);
  EXPECT_EQ(s.screen.dialog, WelcomeDialog::None) << "Escape closes Join Session";
  EXPECT_EQ(s.actions.size(), 1u);
  EXPECT_TRUE(s.screen.join_code.empty());
}

TEST(WelcomeDialogs, EditProjectRenamesTheFirstMatchingEntryAndSavesTheList) {
  Screen s("welcome_edit");
  const fs::path folder = s.project_folder("Reel");
  s.add_recent("Reel", folder);
  // Both entries share one path, so a rename that looks entries up by path could hit either or
  // both. Only the first may change.
  s.add_recent("Reel copy", folder);  // the same folder listed twice
  s.frames(1);
  // A double click on the card's name.
  ImGuiIO& io = ImGui::GetIO();
  // The double click is made by hand: the pointer is placed once, then two press and release pairs
  // follow in successive frames, close enough in time and place for ImGui to join them. The point
  // lies 17 right of and about 11 below the name row's corner.
  io.MousePos = ImVec2(330, 245);
  s.frame();
  for (int i = 0; i < 2; ++i) {
    io.MouseDown[0] = true;
    s.frame();
    io.MouseDown[0] = false;
    s.frame();
  }
  ASSERT_TRUE(s.screen.info_edit);
  EXPECT_EQ(s.screen.info_edit->path, folder);
  EXPECT_EQ(s.screen.info_edit_name, "Reel");
  EXPECT_EQ(s.screen.info_edit_location, folder.string());

  // The same spot closes New Project, but here a stray click must not throw away an edit.
  s.click(1200, 800);
  EXPECT_TRUE(s.screen.info_edit) << "a click beside Edit Project leaves it open";

  s.screen.info_edit_name = "   ";
  s.click(836, 550);
  EXPECT_TRUE(s.screen.info_edit) << "a name of spaces cannot be saved";
  EXPECT_EQ(s.recent.projects[0].name, "Reel");

  s.screen.info_edit_name = "  Final Cut  ";
  s.click(836, 550);  // "Save"
  EXPECT_FALSE(s.screen.info_edit);
  EXPECT_EQ(s.recent.projects[0].name, "Final Cut");
  EXPECT_EQ(s.recent.projects[1].name, "Reel copy");
  // Reads the list back from disk, since the checks above only prove the change in memory. Both
  // entries must still be there: saving does not merge the duplicates.
  auto saved = project::RecentProjects::load();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->projects.size(), 2u);
  EXPECT_EQ(saved->projects[0].name, "Final Cut");
}

TEST(WelcomeDialogs, CardMenuDeleteRemovesTheFolderTheEntryAndThePicture) {
  Screen s("welcome_delete");
  const fs::path keep = s.project_folder("Keep");
  const fs::path doomed = s.project_folder("Doomed");
  // A second file beside the snapshot, so that the test shows the whole folder going and not just
  // project.loro.
  std::ofstream(doomed / "clip.mp4") << "media";
  s.add_recent("Doomed", doomed);
  s.add_recent("Keep", keep);
  // The folder's snapshot is unreadable, so no worker would ever supply a picture. One is uploaded
  // and registered by hand to give the delete something to free.
  const std::string picture = project_card_texture(doomed.string());
  ASSERT_TRUE(s.textures.upload(picture, RgbaImage{1, 1, {1, 2, 3, 4}}));
  s.screen.card_textures[doomed.string()] = picture;
  s.frames(1);

  s.click(313 + 210, 233.75f + 12);  // the first card's menu button
  ASSERT_EQ(s.screen.card_menu_for, doomed.string());
  // One row of 34 down and then 17, half a row, into the second: the point is (448, 317.75).
  s.click(313 + 50 + 5 + 80, 233.75f + 28 + 5 + 34 + 17);  // "Delete"
  ASSERT_TRUE(s.screen.pending_delete);
  EXPECT_FALSE(s.screen.card_menu_for) << "a row closes the menu";
  s.key(kEscapeKey);
  EXPECT_FALSE(s.screen.pending_delete) << "Escape keeps the project";
  EXPECT_TRUE(fs::exists(doomed));

  s.click(313 + 210, 233.75f + 12);
  s.click(313 + 50 + 5 + 80, 233.75f + 28 + 5 + 34 + 17);
  // The confirmation's corner is (530, 370), so this is (810, 494).
  s.click(530 + 240 + 40, 370 + 108 + 16);  // "Delete" in the confirmation
  EXPECT_FALSE(s.screen.pending_delete);
  EXPECT_FALSE(fs::exists(doomed));
  EXPECT_TRUE(fs::exists(keep / "project.loro"));
  ASSERT_EQ(s.recent.projects.size(), 1u);
  EXPECT_EQ(s.recent.projects[0].path, keep);
  EXPECT_FALSE(s.screen.card_textures.contains(doomed.string()));
  EXPECT_TRUE(s.ed.textures->live.empty()) << "the picture's texture is freed";
  auto saved = project::RecentProjects::load();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->projects.size(), 1u);
}

TEST(WelcomeDialogs, ARefusedDeleteIsLoggedAndTheCardStillGoes) {
  Screen s("welcome_refuse");
  const fs::path plain = s.ed.home() / "Films" / "Plain";
  fs::create_directories(plain);
  std::ofstream(plain / "notes.txt") << "mine";
  s.add_recent("Plain", plain);
  testing::LogLines log("ve_app");
  // Sets the state the card menu would leave, path first and name second, and so goes straight to
  // the confirmation.
  s.screen.pending_delete = std::pair{plain.string(), std::string("Plain")};
  s.frames(1);
  s.click(530 + 240 + 40, 370 + 108 + 16);
  // The folder holds notes.txt but no project file, so the removal is refused and the user's file
  // survives. The card is dropped all the same.
  EXPECT_TRUE(fs::exists(plain / "notes.txt")) << "a folder without a project is never removed";
  EXPECT_TRUE(s.recent.projects.empty());
  bool logged = false;
  for (const auto& l : log.lines()) logged |= l.starts_with("warning Failed to delete project folder: ");
  EXPECT_TRUE(logged);
}

// ---- card pictures ----------------------------------------------------------

struct CacheFixture {
  explicit CacheFixture(const fs::path& root) : root(root) {
    auto opened = tc::ThumbnailStore::open(root / "cache");
    // The store stays empty if the cache cannot be opened, and store_frame() dereferences it
    // unchecked, so a test must assert `store` first.
    if (opened) store.emplace(std::move(*opened));
  }
  // Stores one frame of w × h for `hash`.
  void store_frame(const tc::ContentHash& hash, std::uint32_t w = 160, std::uint32_t h = 90) {
    // The size_t comes first so that the whole product is computed in that type and not in 32
    // bits. For the default 160 × 90 it is 57,600 bytes, four for each pixel.
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 200);
    // A failed ASSERT leaves only this helper, not the test that called it, which then goes on
    // without the frame.
    ASSERT_TRUE(store->store_thumbnails(hash, std::vector<tc::VideoFrame>{{px, 0.0, w, h}}, w, h, 1.0));
  }
  fs::path root;
  std::optional<tc::ThumbnailStore> store;
};

// The path need not exist. With a hash the picture is looked up by that hash; with nullopt the key
// has to be worked out from the file itself.
core::MediaItem video_item(const fs::path& path, std::optional<std::string> hash) {
  core::MediaItem item = core::MediaItem::create(path);
  item.video_streams.push_back(core::VideoStreamInfo{0, 160, 90, 30.0, "h264"});
  item.cached_content_hash = std::move(hash);
  return item;
}

fs::path save_project(const fs::path& folder, std::vector<core::MediaItem> media) {
  fs::create_directories(folder);
  core::Project p = core::Project::create("P");
  for (auto& m : media) p.add_media(std::move(m));
  // EXPECT and not ASSERT, because gtest's ASSERT macros can only be used in functions that return
  // void.
  EXPECT_TRUE(project::loro_serde::save_to_loro_file(p, folder / "project.loro"));
  return folder;
}

TEST(CardPictures, FoundOnlyThroughAVideoAndAUsableKey) {
  HeadlessEditor ed("card_pictures");
  CacheFixture cache(ed.root());
  ASSERT_TRUE(cache.store);
  const tc::ContentHash stored = tc::compute_content_hash("/media/a.mp4", 1, 1);
  cache.store_frame(stored);
  const fs::path clip = ed.root() / "clip.mp4";
  std::ofstream(clip) << "not really a video";
  // The key covers the file's size and time, so it is taken after the clip is written, and the
  // clip must not be touched again before the cases below have run.
  cache.store_frame(*card_thumbnail_key(clip));

  const std::string stored_hex = tc::hash_to_hex(stored);
  core::MediaItem audio = core::MediaItem::create("/media/song.wav");
  audio.cached_content_hash = stored_hex;
  std::string upper = stored_hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  core::Project legacy = core::Project::create("Old");
  legacy.add_media(video_item("/media/a.mp4", stored_hex));
  const std::string legacy_text = *legacy.to_json();

  struct Case {
    const char* what;
    std::function<fs::path(const fs::path&)> make;
    bool picture;
  };
  // Each row gets a path where nothing exists yet, builds its project there and returns the path
  // to ask for, which for one row is the snapshot file and not the folder. `picture` says whether
  // a lookup must succeed.
  const Case cases[] = {
      {"a video with its stored hash",
       [&](const fs::path& f) { return save_project(f, {video_item("/media/a.mp4", stored_hex)}); }, true},
      {"the stored hash in capitals",
       [&](const fs::path& f) { return save_project(f, {video_item("/media/a.mp4", upper)}); }, true},
      {"no hash: the file's own key",
       [&](const fs::path& f) { return save_project(f, {video_item(clip, std::nullopt)}); }, true},
      {"a snapshot file named directly",
       [&](const fs::path& f) { return save_project(f, {video_item("/m/a.mp4", stored_hex)}) / "project.loro"; }, true},
      {"only audio", [&](const fs::path& f) { return save_project(f, {audio}); }, false},
      {"no media", [&](const fs::path& f) { return save_project(f, {}); }, false},
      {"64 characters that are not hex, the file present",
       [&](const fs::path& f) { return save_project(f, {video_item(clip, std::string(64, 'z'))}); }, false},
      {"no hash and no file",
       [&](const fs::path& f) { return save_project(f, {video_item(f / "gone.mp4", std::nullopt)}); }, false},
      {"a hash not in the cache",
       [&](const fs::path& f) { return save_project(f, {video_item("/m/b.mp4", std::string(64, 'a'))}); }, false},
      {"legacy project.json with a project member",
       [&](const fs::path& f) {
         fs::create_directories(f);
         std::ofstream(f / "project.json") << "{\"project\":" << legacy_text << "}";
         return f;
       },
       true},
      {"legacy project.json over the read cap",
       [&](const fs::path& f) {
         fs::create_directories(f);
         // The trailing spaces alone are as long as the cap, so the file exceeds it whatever the
         // project's length. It is still valid JSON, equal to the row above, so only its size can
         // be the reason for refusal.
         std::ofstream(f / "project.json")
             << "{\"project\":" << legacy_text << "}" << std::string(kMaxLegacyProjectBytes, ' ');
         return f;
       },
       false},
      {"legacy project.json that is the project itself",
       [&](const fs::path& f) {
         fs::create_directories(f);
         std::ofstream(f / "project.json") << legacy_text;
         return f;
       },
       false},
      {"a damaged snapshot",
       [&](const fs::path& f) {
         fs::create_directories(f);
         std::ofstream(f / "project.loro") << "garbage";
         return f;
       },
       false},
      {"a folder that is not there", [&](const fs::path& f) { return f; }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new folder for each row, so that no row finds files left by an earlier one.
    const fs::path path = c.make(ed.root() / ("p" + std::to_string(n++)));
    const auto picture = find_card_picture(path, *cache.store);
    EXPECT_EQ(picture.has_value(), c.picture) << c.what;
    if (picture) {
      EXPECT_TRUE(card_picture_ok(*picture)) << c.what;
      // The stored frame was 160 wide, so 120 shows that a scaled thumbnail was chosen.
      EXPECT_EQ(picture->width, 120u) << c.what << ": the panel size comes first";
    }
  }
}

TEST(CardPictures, PicturesThatDoNotFitTheirSizeAreRefused) {
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
    bool ok;
  };
  // The byte count must be exactly w × h × 4: 2 × 2 needs 16, and 15 or 17 fail. No side may be 0
  // or above 4096, so 4097 × 1 is refused even though its 16,388 bytes match.
  const Case cases[] = {{2, 2, 16, true},       {2, 2, 15, false},       {2, 2, 17, false},      {0, 2, 0, false},
                        {4096, 1, 16384, true}, {4097, 1, 16388, false}, {1, 4097, 16388, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(card_picture_ok(CardPicture{c.w, c.h, std::vector<std::uint8_t>(c.bytes)}), c.ok)
        << c.w << "x" << c.h << " with " << c.bytes << " bytes";
  }
}

// Asks the b3sum program for the digest, so the expected value does not come from the code under
// test. If the program cannot be run the result is empty, and the comparison fails instead of
// being skipped.
std::string b3sum_of(const fs::path& file) {
  const std::string cmd = "b3sum --no-names '" + file.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[128] = {};
  const std::size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  std::string out(buf, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(CardPictures, KeyIsTheHashOfPathSizeAndTime) {
  HeadlessEditor ed("card_key");
  // A name with a two-byte UTF-8 character shows that the path enters the hash as its raw bytes.
  const fs::path media = ed.root() / "caf\xC3\xA9.mp4";
  std::ofstream(media) << "12345";
  struct Case {
    const char* what;
    std::chrono::nanoseconds since_epoch;
    unsigned __int128 written;
  };
  const Case cases[] = {
      {"a time after 1970", std::chrono::nanoseconds(1'700'000'000'123'456'789LL), 1'700'000'000'123'456'789ULL},
      {"a time before 1970 counts as zero", std::chrono::seconds(-86400), 0},
  };
  for (const auto& c : cases) {
    fs::last_write_time(
        media, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(c.since_epoch)));
    std::string bytes = media.string();
    const std::uint64_t size = 5;
    // The size as eight bytes, lowest first: 5 becomes 05 followed by seven zero bytes. The time
    // follows in the same order but takes sixteen bytes, which are all zero for a time before
    // 1970.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(c.written >> (8 * i))));
    // A file of its own, since writing to the media file would change the size and time being
    // hashed.
    const fs::path hand_built = ed.root() / "key-bytes";
    std::ofstream(hand_built, std::ios::binary) << bytes;
    const auto key = card_thumbnail_key(media);
    ASSERT_TRUE(key) << c.what;
    EXPECT_EQ(tc::hash_to_hex(*key), b3sum_of(hand_built)) << c.what;
  }
  EXPECT_FALSE(card_thumbnail_key(ed.root() / "missing.mp4"));
}

TEST(CardPictures, TheScreenAsksOnceAndAgainOnlyAfterHome) {
  Screen s("card_requests");
  const tc::ThumbnailStore* shared = tc::shared_thumbnail_store();
  ASSERT_NE(shared, nullptr);
  const tc::ContentHash hash = tc::compute_content_hash("/media/v.mp4", 7, 7);
  {
    // The frame goes into the shared store because the screen is handed no store in its context.
    std::vector<std::uint8_t> px(160 * 90 * 4, 90);
    ASSERT_TRUE(shared->store_thumbnails(hash, std::vector<tc::VideoFrame>{{px, 0.0, 160, 90}}, 160, 90, 1.0));
  }
  const fs::path with_picture =
      save_project(s.ed.home() / "Films" / "Pic", {video_item("/media/v.mp4", tc::hash_to_hex(hash))});
  const fs::path sound_only = save_project(s.ed.home() / "Films" / "Sound", {core::MediaItem::create("/m/s.wav")});
  s.add_recent("Pic", with_picture);
  s.add_recent("Sound", sound_only);
  s.add_recent("Gone", s.ed.home() / "Films" / "Gone");
  // A project marked as missing must not be asked about at all, so it is absent from the pending
  // set below and never reaches no_thumbnail.
  s.recent.projects.back().exists = false;

  auto settle = [&] {
    for (int i = 0; i < 2000 && !s.screen.pending_thumbnails.empty(); ++i) {
      s.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    s.frame();
  };
  s.frame();
  EXPECT_EQ(s.screen.pending_thumbnails, (std::set<std::string>{with_picture.string(), sound_only.string()}));
  settle();
  EXPECT_TRUE(s.screen.pending_thumbnails.empty()) << "every worker answers";
  ASSERT_TRUE(s.screen.card_textures.contains(with_picture.string()));
  EXPECT_EQ(s.screen.card_textures[with_picture.string()], "project_thumb_" + with_picture.string());
  EXPECT_TRUE(s.textures.contains("project_thumb_" + with_picture.string()));
  EXPECT_EQ(s.screen.no_thumbnail, (std::set<std::string>{sound_only.string()}));

  // Clearing this flag alone starts another round of requests, but "Pic" is held back by its
  // texture and "Sound" by its place in no_thumbnail.
  s.screen.thumbnails_requested = false;  // a later showing without Home
  s.frame();
  EXPECT_TRUE(s.screen.pending_thumbnails.empty()) << "a project without a picture is not asked again";

  s.screen.forget_missing_thumbnails();  // what Home does
  s.frame();
  EXPECT_EQ(s.screen.pending_thumbnails, (std::set<std::string>{sound_only.string()}))
      << "every card without a texture is asked again, the others keep theirs";
  settle();
  // Two rounds have run, and still one texture is live: "Pic" was not uploaded again and "Sound"
  // got none.
  EXPECT_EQ(s.ed.textures->live.size(), 1u);
}

// ---- Home -------------------------------------------------------------------

TEST(TopBarHome, WritesTheViewLeavesAndReopeningRestoresIt) {
  HeadlessEditor ed("home");
  App& app = ed.create();
  const fs::path folder = ed.home() / "Videos" / "Projects" / "Reel";
  // Stands in for the screen's own result; the next frame acts on it, creates the project and
  // opens the editor.
  app.welcome_action = WelcomeAction{WelcomeAction::CreateProject{"Reel", folder, {}}};
  ed.frame();
  ASSERT_TRUE(app.editor_open);
  // Values that float and double both hold exactly, so the saved state can be compared with plain
  // equality later.
  app.timeline_zoom = 50.0;
  app.timeline_scroll = 12.5;
  app.timeline_scroll_y = 3.0;
  app.view().welcome.no_thumbnail.insert("/somewhere");
  app.view().welcome.thumbnails_requested = true;
  // Without this wait the first save could still write the file after it is removed below, and its
  // presence at the end would no longer prove that leaving for Home saved the project.
  app.session.wait_for_saves();  // the new project's first save
  fs::remove(folder / "project.loro");
  app.go_home();
  EXPECT_FALSE(app.editor_open);
  app.session.wait_for_saves();
  EXPECT_FALSE(app.view().welcome.thumbnails_requested);
  EXPECT_TRUE(app.view().welcome.no_thumbnail.empty());
  const auto view = read_saved_editor_state(folder);
  ASSERT_TRUE(view);
  EXPECT_EQ(*view, (SavedEditorState{50.0f, 12.5, 3.0f}));
  EXPECT_TRUE(fs::exists(folder / "project.loro"));

  ed.frame();  // the welcome screen
  // Moved away from the saved 50, so that finding 50 after reopening can only come from the saved
  // view.
  app.timeline_zoom = 100.0;
  testing::LogLines log("ve_app");
  app.welcome_action = WelcomeAction{WelcomeAction::OpenRecent{folder}};
  ed.frame();
  ASSERT_TRUE(app.editor_open);
  EXPECT_DOUBLE_EQ(app.timeline_zoom, 50.0);
  EXPECT_DOUBLE_EQ(app.timeline_scroll, 12.5);
  bool logged = false;
  for (const auto& l : log.lines()) logged |= l == "info Restored editor state: zoom=50, scroll=12.5";
  EXPECT_TRUE(logged);
}

TEST(TopBarHome, AProjectThatCannotBeSavedIsReportedAndTheUserStillLeaves) {
  HeadlessEditor ed("home_fail");
  App& app = ed.create();
  const fs::path folder = ed.home() / "Videos" / "Projects" / "Reel";
  app.welcome_action = WelcomeAction{WelcomeAction::CreateProject{"Reel", folder, {}}};
  ed.frame();
  ASSERT_TRUE(app.editor_open);
  app.session.wait_for_saves();
  fs::remove(folder / "project.loro");
  // A directory with something in it now stands where the snapshot belongs. A file cannot replace
  // it, so the save must fail, while the rest of the folder stays writable for the view.
  fs::create_directories(folder / "project.loro" / "in-the-way");
  testing::LogLines log("ve_app");
  app.go_home();
  EXPECT_FALSE(app.editor_open);
  app.session.wait_for_saves();
  ed.frame();  // reports the save that ended, on the welcome screen
  ASSERT_TRUE(app.session.save_failure) << "the notice and the top bar read it";
  EXPECT_EQ(app.session.save_failure->file, folder / "project.loro");
  bool logged = false;
  for (const auto& l : log.lines()) logged |= l.starts_with("error Failed to save project: ");
  EXPECT_TRUE(logged);
  EXPECT_TRUE(fs::exists(folder / "editor_state.json")) << "the view is still written";
}

TEST(TopBarHome, AProjectWithoutAFolderLeavesWithoutWriting) {
  HeadlessEditor ed("home_nofolder");
  App& app = ed.create();
  // Opened by hand and not through a create action, which leaves the session's project without a
  // path.
  app.editor_open = true;
  ASSERT_FALSE(app.session.project().path);
  app.go_home();
  EXPECT_FALSE(app.editor_open);
  EXPECT_FALSE(fs::exists(ed.home() / "Videos"));
}

}  // namespace
}  // namespace ve::app
