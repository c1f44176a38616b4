// The side panel's pure pieces: label cutting, comparing stored versions,
// ages, the Versions tab's view data, the diff view's rows and the tab bar.
#include <gtest/gtest.h>

#include <set>

#include "ui/diff_view.hpp"
#include "ui/side_panel.hpp"
#include "collab/version_compare.hpp"
#include "ui/versions_panel.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/codec.hpp"

namespace ve::app {
namespace {

using core::diff::Change;

// Every character 10 wide; "…" is one character.
float fixed_advance(std::string_view s) {
  float n = 0;
  // A UTF-8 continuation byte has the form 10xxxxxx and adds nothing, so the two bytes of é or the
  // four of 😀 advance the width by 10 once.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n += 10.0f;
  return n;
}

// The ellipsis is the floor of the result: "a" in a width of 5 still gives "…", although that is
// 10 wide itself. Callers therefore can't count on the result fitting when the width is below that
// of the ellipsis.
TEST(TruncateToWidth, CutsBetweenCharactersAndKeepsTheLongestFittingPrefix) {
  struct Case {
    std::string text;
    float width;
    std::string expected;
  } cases[] = {
      {"abc", 30, "abc"},                                                        // fits exactly
      {"abc", 100, "abc"},                                                       // fits loosely
      {"a", 5, "\xE2\x80\xA6"},                                                  // one character that does not fit
      {"abcdef", 8, "\xE2\x80\xA6"},                                             // narrower than the ellipsis
      {"abcdef", 10, "\xE2\x80\xA6"},                                            // exactly the ellipsis
      {"abcdefgh", 45, "abc\xE2\x80\xA6"},                                       // 3 × 10 + 10 ≤ 45 < 4 × 10 + 10
      {"abcdefgh", 50, "abcd\xE2\x80\xA6"},                                      // the bound is inclusive
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 35, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},  // é é …
      {"\xF0\x9F\x98\x80xyz", 25, "\xF0\x9F\x98\x80\xE2\x80\xA6"},               // 😀 …
  };
  for (const auto& c : cases) {
    const std::string got = truncate_to_width(c.text, fixed_advance, c.width);
    EXPECT_EQ(got, c.expected) << c.text << " in " << c.width;
    // A cut inside a multi-byte character would leave a broken sequence, so validity is asserted
    // apart from the expected text and names that failure directly.
    EXPECT_TRUE(base::utf8::is_valid(got)) << c.text;
  }
}

// A text that does not parse is reported without stopping the test, and a default value stands in
// so that the caller can go on comparing. A fatal ASSERT can't be used here because the function
// returns a value.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Flattens each change to sign, path, a space, then old|new, in the order received, so comparing
// the lists also checks their order. A removal reads "-b 1|" and an addition "+d |1"; a change at
// the root has an empty path and reads "~ 1|...".
std::vector<std::string> summary(const std::vector<ValueChange>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) {
    const char sign = c.kind == ValueChangeKind::Added ? '+' : c.kind == ValueChangeKind::Removed ? '-' : '~';
    out.push_back(std::string(1, sign) + c.path + " " + c.old_text + "|" + c.new_text);
  }
  return out;
}

// In the byte-order case the old keys are visited as Z, a, b, c: Z and c are equal and leave no
// entry, a changed and b is gone. Only then come the keys found in the new object alone, A before
// d, since capitals sort before small letters.
TEST(DiffJsonValues, WalksKeysInByteOrderAndIndexesArrays) {
  struct Case {
    const char* name;
    const char* old_text;
    const char* new_text;
    std::vector<std::string> expected;
  } cases[] = {
      {"identical", R"({"a":[1,{"b":null}]})", R"({"a":[1,{"b":null}]})", {}},
      {"old keys in byte order with removals among them, then additions",
       R"({"c":1,"b":1,"a":1,"Z":1})",
       R"({"a":2,"d":1,"c":1,"Z":1,"A":true})",
       {"~a 1|2", "-b 1|", "+A |true", "+d |1"}},
      {"array elements", R"({"x":[1,2]})", R"({"x":[1,3,4]})", {"~x[1] 2|3", "+x[2] |4"}},
      {"top-level array", "[0,1,2,3]", "[0,1,2]", {"-[3] 3|"}},
      {"nested paths", R"({"s":[{"v":[{"t":1}]}]})", R"({"s":[{"v":[{"t":2}]}]})", {"~s[0].v[0].t 1|2"}},
      {"integer and float are different values", R"({"n":1})", R"({"n":1.0})", {"~n 1|1.0"}},
      {"a change of type", R"({"n":{"a":1}})", R"({"n":[1]})", {R"(~n {"a":1}|[1])"}},
      {"root replaced", "1", R"("x")", {R"(~ 1|"x")"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(diff_json_values("", parse(c.old_text), parse(c.new_text))), c.expected) << c.name;
  }
}

TEST(ValueText, CutsLongTextsOnACharacterBoundary) {
  // A quote, "a", then two-byte characters: byte 117 falls inside one.
  std::string s = "a";
  for (int i = 0; i < 100; ++i) s += "\xC3\xA9";
  const std::string text = value_text(json::Value::make_string(s));
  // The limit is 120 bytes including the three dots, which leaves 117 for the text. The two-byte
  // characters start at even offsets, so the one at bytes 116 and 117 would be split, and the cut
  // falls back to 116.
  EXPECT_EQ(text.size(), 116u + 3u);
  EXPECT_TRUE(text.ends_with("..."));
  EXPECT_TRUE(base::utf8::is_valid(text));
  EXPECT_EQ(text.substr(0, 2), "\"a");

  const std::string ascii(200, 'x');
  const std::string cut = value_text(json::Value::make_string(ascii));
  // With one-byte characters nothing has to fall back: the opening quote and 116 letters make 117
  // bytes, and the dots bring it to 120. The closing quote is lost in a cut text.
  EXPECT_EQ(cut, "\"" + std::string(116, 'x') + "...");
  EXPECT_EQ(value_text(json::Value::make_string(std::string(118, 'y'))), "\"" + std::string(118, 'y') + "\"")
      << "120 bytes are kept whole";
}

// A project with a video clip and its linked audio clip, and a text clip.
struct Linked {
  core::Project project = core::Project::create("A");
  // The clips' ids as text. Copying a Linked keeps them, so a diff between a copy and its source
  // sees the same clips and the tests can map an id back to its clip.
  std::string video, audio;
  Linked() {
    auto& seq = project.sequences.front();
    core::MediaItem item = core::MediaItem::create("/media/clip.mp4");
    item.duration = 10.0;
    const core::Id media = project.add_media(item);
    auto v = core::VideoClip::create(media, 0, 0.0, 4.0);
    auto a = core::AudioClip::create(media, 0, 0.0, 4.0);
    // Each clip names the other. Both links have to be set before the push_back calls below, which
    // copy the clips into the sequence; a later change to v or a would not reach the project.
    v.linked_audio_id = a.id;
    a.linked_video_id = v.id;
    video = v.id.str();
    audio = a.id.str();
    seq.video_clips.push_back(v);
    seq.audio_clips.push_back(a);
  }
  // Looks the clip up on every call instead of keeping a pointer, so a copied Linked edits its own
  // project and not the one it was copied from.
  core::VideoClip& v() { return project.sequences.front().video_clips.front(); }
  core::AudioClip& a() { return project.sequences.front().audio_clips.front(); }
  std::string json() const { return *project.to_json(); }
};

// Picks the ids of either the moved or the trimmed clips, in the order of the changes; other kinds
// are skipped. The id is dereferenced only once the alternative is known to be one of these two.
std::vector<std::string> clip_ids_of(const std::vector<Change>& changes, bool moved) {
  std::vector<std::string> out;
  for (const auto& c : changes) {
    if (moved && std::holds_alternative<core::diff::ClipMoved>(c)) out.push_back(core::diff::clip_id(c)->str());
    if (!moved && std::holds_alternative<core::diff::ClipTrimmed>(c)) out.push_back(core::diff::clip_id(c)->str());
  }
  return out;
}

TEST(CompareVersions, ReadsBothSidesAsJsonAndAsProjects) {
  Linked before;
  Linked after = before;
  after.project.name = "B";
  const std::string a = before.json(), b = after.json();
  const VersionComparison renamed = compare_versions(base::as_bytes(a), base::as_bytes(b), "old", "new");
  EXPECT_EQ(summary(renamed.value_changes), (std::vector<std::string>{R"(~name "A"|"B")"}));
  EXPECT_TRUE(renamed.old_project && renamed.new_project);
  EXPECT_TRUE(renamed.clip_changes.empty());
  EXPECT_EQ(renamed.old_label, "old");
  EXPECT_EQ(renamed.new_label, "new");

  // A side that does not parse counts as null, so the whole document shows as one change at the
  // root, whose path is empty. Without a project on that side there is nothing to compare clip by
  // clip.
  const VersionComparison broken =
      compare_versions(base::as_bytes(std::string_view("not json")), base::as_bytes(b), "o", "n");
  ASSERT_EQ(broken.value_changes.size(), 1u);
  EXPECT_EQ(broken.value_changes[0].path, "");
  EXPECT_EQ(broken.value_changes[0].kind, ValueChangeKind::Changed);
  EXPECT_EQ(broken.value_changes[0].old_text, "null");
  EXPECT_TRUE(broken.clip_changes.empty());
  EXPECT_FALSE(broken.old_project);

  // Both sides count as null here, and two equal values give no change.
  const VersionComparison both_broken =
      compare_versions(base::as_bytes(std::string_view("{")), base::as_bytes(std::string_view("[")), "o", "n");
  EXPECT_TRUE(both_broken.value_changes.empty());

  // Valid JSON that is no project still gets its value changes; only the clip comparison stays
  // empty.
  const VersionComparison not_projects = compare_versions(base::as_bytes(std::string_view(R"({"a":1})")),
                                                          base::as_bytes(std::string_view(R"({"a":2})")), "o", "n");
  EXPECT_EQ(not_projects.value_changes.size(), 1u);
  EXPECT_TRUE(not_projects.clip_changes.empty());
}

// When both halves of a pair moved, or both were trimmed, the video's entry stands for the two. An
// audio clip that moved alone keeps its entry, and so does one whose video was trimmed instead,
// because a move and a trim are not the same change.
TEST(CollapseLinkedClipChanges, KeepsOneEntryPerLinkedPairThatMovedOrTrimmedTogether) {
  Linked base_project;
  struct Case {
    const char* name;
    std::function<void(Linked&)> edit;
    std::vector<std::string> moved;  // "v" / "a"
    std::vector<std::string> trimmed;
  } cases[] = {
      {"both moved", [](Linked& l) { l.v().timeline_start = l.a().timeline_start = 2.0; }, {"v"}, {}},
      {"audio moved alone", [](Linked& l) { l.a().timeline_start = 2.0; }, {"a"}, {}},
      {"both trimmed",
       [](Linked& l) {
         l.v().timeline_duration = 3.0;
         l.a().timeline_duration = 3.0;
       },
       {},
       {"v"}},
      {"audio moved while its video was trimmed",
       [](Linked& l) {
         l.v().timeline_duration = 3.0;
         l.a().timeline_start = 2.0;
       },
       {"a"},
       {"v"}},
  };
  for (const auto& c : cases) {
    Linked edited = base_project;
    c.edit(edited);
    const auto collapsed =
        collapse_linked_clip_changes(core::diff::diff(base_project.project, edited.project), edited.project.sequences);
    auto names = [&](std::vector<std::string> ids) {
      // An id that belongs to neither clip is left as it is, so a failure shows it.
      for (auto& id : ids) id = id == base_project.video ? "v" : id == base_project.audio ? "a" : id;
      return ids;
    };
    EXPECT_EQ(names(clip_ids_of(collapsed, true)), c.moved) << c.name;
    EXPECT_EQ(names(clip_ids_of(collapsed, false)), c.trimmed) << c.name;
  }
}

TEST(Ages, CommitsAndPullRequests) {
  // The expected dates are UTC ones: 8 days back is 6 November and 40 days back 5 October. At
  // 22:13 a zone two hours ahead of UTC would already be on the next day.
  const std::int64_t now = 1'700'000'000;  // Tue 14 Nov 2023 22:13:20 UTC
  struct Case {
    std::int64_t elapsed;
    const char* commit;
  } commit_cases[] = {
      {0, "just now"},       {59, "just now"},      {-30, "just now"},      {61, "1m ago"},
      {3599, "59m ago"},     {3600, "1h ago"},      {86399, "23h ago"},     {3 * 86400, "3d ago"},
      {6 * 86400, "6d ago"}, {8 * 86400, "Nov 06"}, {40 * 86400, "Oct 05"},
  };
  // A negative elapsed time is a commit stamped later than now, as with clocks that disagree, and
  // reads "just now" instead of a negative age.
  for (const auto& c : commit_cases) EXPECT_EQ(format_commit_age(now, now - c.elapsed), c.commit) << c.elapsed;

  struct PrCase {
    std::int64_t elapsed;
    const char* text;
  } pr_cases[] = {{30, "0m ago"}, {-5, "0m ago"}, {61, "1m ago"}, {7200, "2h ago"}, {40 * 86400, "40d ago"}};
  // Unlike commits, pull requests have no "just now" and never turn into a date here: under a
  // minute, or below zero, is "0m ago", and 40 days stay "40d ago".
  for (const auto& c : pr_cases) EXPECT_EQ(format_pull_request_age(c.elapsed), c.text) << c.elapsed;
}

CommitRow row(std::string id, std::string message = "m") {
  // substr stops at the end of a shorter string, so the test id "c3" is its own short id.
  return {id, id.substr(0, 7), std::move(message), "me", "just now"};
}

TEST(VersionsView, PendingChangesUnpushedRowsAndTheLocalPushedEntry) {
  using namespace core::diff;
  const std::vector<Change> changes{ClipMoved{core::Id("m")}, VideoClipAdded{core::Id("add")},
                                    VideoClipRemoved{core::Id("rem")}, MediaAdded{"x"}};
  std::string signs;
  // The first character of a change's text is its sign. The input's signs are ~ + - +, and sorting
  // puts additions first, then removals, then the rest.
  for (const auto& c : sort_pending_changes(changes)) signs += to_string(c).front();
  EXPECT_EQ(signs, "++-~");

  const PendingRowText tilde = pending_row_text("~ Moved clip x ");
  EXPECT_EQ(tilde.sign, '~');
  EXPECT_EQ(tilde.text, "Moved clip x");
  // The whole run of leading signs is dropped from the text, not just the first one. A text that
  // starts with an unknown sign, as below, is shown as a change with '~'.
  EXPECT_EQ(pending_row_text("+-~ a").text, "a");
  EXPECT_EQ(pending_row_text("- b").sign, '-');
  EXPECT_EQ(pending_row_text("? c").sign, '~');

  const std::vector<CommitRow> commits{row("c3"), row("c2"), row("c1")};
  // On main itself nothing counts as unpushed. On another branch the rows known to main are left
  // out and the others keep their newest-first order.
  EXPECT_TRUE(unpushed_commits(commits, "main", {}).empty());
  EXPECT_EQ(unpushed_commits(commits, "feature", {}).size(), 3u) << "main without a head";
  const auto some = unpushed_commits(commits, "feature", {"c1"});
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[0].id, "c3");
  EXPECT_EQ(some[1].id, "c2");

  std::map<std::string, std::string> heads{{"same", "h1"}, {"moved", "h2"}, {"gone", "h3"}};
  // An entry survives only while its branch still points at the recorded head: "same" does,
  // "moved" is now at h9 instead of h2, and "gone" has no head at all.
  prune_pending_pushed_heads(heads, [](const std::string& b) -> std::optional<std::string> {
    if (b == "same") return "h1";
    if (b == "moved") return "h9";
    return std::nullopt;
  });
  EXPECT_EQ(heads, (std::map<std::string, std::string>{{"same", "h1"}}));

  const PullRequestRow pushed = local_pushed_row("feature", commits, std::nullopt);
  EXPECT_EQ(pushed.id, "__local_pushed::feature");
  EXPECT_EQ(pushed.title, "m");
  EXPECT_EQ(pushed.author, "you");
  EXPECT_EQ(pushed.target_branch, "main");
  EXPECT_EQ(status_card_text(pushed), "Pushed \xC2\xB7 sent to host");
  EXPECT_EQ(local_pushed_row("f", {}, std::string("ann")).title, "Update from f");
  EXPECT_EQ(local_pushed_row("f", {}, std::string("ann")).author, "ann");
}

TEST(VersionsView, BranchSectionPushTitleAndLabels) {
  VersionsTabView v;
  v.branches = {"feature", "main"};
  v.current_branch = "feature";
  EXPECT_EQ(branch_section(v).kind, BranchSection::Kind::None) << "nothing unpushed, no pull request";
  // The checks from here on build on the same view, so their order matters. A message of spaces
  // counts as blank, and the title tries only the newest unpushed and the newest history row:
  // "older" is not used.
  v.commits = {row("c2", "  "), row("c1", "older")};
  v.unpushed = {row("c2", "  ")};
  EXPECT_EQ(branch_section(v).kind, BranchSection::Kind::ReadyToPush);
  EXPECT_EQ(push_title(v), "Update from feature") << "the newest unpushed and history rows are blank";
  v.commits = {row("c3", "newest"), row("c2", "  ")};
  EXPECT_EQ(push_title(v), "newest");
  v.unpushed = {row("c2", "fix")};
  EXPECT_EQ(push_title(v), "fix");

  PullRequestRow other{"pr-1", "t", "other", "main", "a", "open", "0m ago", 0, false};
  PullRequestRow mine{"pr-2", "t", "feature", "main", "a", "approved", "0m ago", 2, false};
  v.pull_requests = {other, mine};
  // The unpushed row set above is still there, so this also shows that a branch's own pull request
  // takes precedence over the ready-to-push section. The section's row is the index into
  // pull_requests.
  const auto section = branch_section(v);
  EXPECT_EQ(section.kind, BranchSection::Kind::StatusCard);
  EXPECT_EQ(section.row, 1u);

  v.current_branch = "main";
  EXPECT_EQ(branch_section(v).kind, BranchSection::Kind::PullRequestList);
  v.joiner = true;
  EXPECT_EQ(branch_section(v).kind, BranchSection::Kind::None);
  v.joiner = false;
  // With no main to push to, the list is shown even though feature has a pull request of its own.
  v.branches = {"feature"};
  v.current_branch = "feature";
  EXPECT_EQ(branch_section(v).kind, BranchSection::Kind::PullRequestList) << "no branch named main";

  struct Status {
    std::string status;
    std::uint64_t ahead;
    const char* text;
  } statuses[] = {
      {"open", 0, "Pushed \xC2\xB7 awaiting review"},           {"open", 1, "Pushed 1 commit \xC2\xB7 awaiting review"},
      {"open", 2, "Pushed 2 commits \xC2\xB7 awaiting review"}, {"approved", 0, "Pushed \xC2\xB7 approved"},
      {"approved", 3, "Pushed 3 commits \xC2\xB7 approved"},
  };
  for (const auto& s : statuses) {
    PullRequestRow r = mine;
    r.status = s.status;
    r.commits_ahead = s.ahead;
    EXPECT_EQ(status_card_text(r), s.text);
  }
  EXPECT_EQ(ready_to_push_label(1), "Ready to push (1 commit)");
  EXPECT_EQ(ready_to_push_label(3), "Ready to push (3 commits)");
  EXPECT_EQ(push_button_label(1), "Push 1 commit to main");
  EXPECT_EQ(push_button_label(3), "Push 3 commits to main");
}

TEST(DiffViewRows, SpansFallBackAndTheRangeIsNeverEmpty) {
  using namespace core::diff;
  VersionComparison cmp;
  cmp.clip_changes = {VideoClipAdded{core::Id("a"), 1, 2.0, 3.0},
                      VideoClipRemoved{core::Id("r"), 0, 1.0},
                      TextClipAdded{core::Id("t"), 2, 4.0},
                      ClipMoved{core::Id("m"), 0, 1, 1.0, 5.0},
                      ClipTrimmed{core::Id("k"), 2.0, 1.0},
                      VolumeChanged{core::Id("v"), 1.0f, 0.5f},
                      MediaAdded{"x"}};
  // No project is set yet, so lengths come from the change itself, as in 2.0 + 3.0 = 5.0 for the
  // added clip, or fall back to 1 s. A trim carries no place and is drawn from 0 on track 0.
  const auto rows = clip_change_rows(cmp);
  ASSERT_EQ(rows.size(), 5u) << "volume and media changes make no rows";
  EXPECT_EQ(rows[0], (ClipChangeRow{"+ Added", std::nullopt, VersionSpan{1, 2.0, 5.0}, "a"}));
  EXPECT_EQ(rows[1], (ClipChangeRow{"- Removed", VersionSpan{0, 1.0, 2.0}, std::nullopt, "r"}))
      << "1 s without a project";
  EXPECT_EQ(rows[2], (ClipChangeRow{"+ Added text", std::nullopt, VersionSpan{2, 4.0, 5.0}, "t"}));
  EXPECT_EQ(rows[3], (ClipChangeRow{"~ Moved", VersionSpan{0, 1.0, 2.0}, VersionSpan{1, 5.0, 6.0}, "m"}));
  EXPECT_EQ(rows[4], (ClipChangeRow{"~ Trimmed", VersionSpan{0, 0.0, 2.0}, VersionSpan{0, 0.0, 1.0}, "k"}));

  // Durations and places come from the projects when the clip is there.
  Linked l;
  l.v().timeline_start = 3.0;
  l.v().timeline_duration = 2.5;
  cmp.clip_changes = {ClipTrimmed{core::Id(l.video), 2.0, 2.5}, VideoClipRemoved{core::Id(l.video), 0, 3.0}};
  // The projects are copied after the edits to the clip, so both hold it at 3.0 for 2.5 s. The
  // removed clip now ends at 5.5 instead of after the 1 s fallback.
  cmp.old_project = l.project;
  cmp.new_project = l.project;
  const auto found = clip_change_rows(cmp);
  EXPECT_EQ(found[0].after, (VersionSpan{0, 3.0, 5.5}));
  EXPECT_EQ(found[1].before, (VersionSpan{0, 3.0, 5.5}));

  // The rows reach from 0.0 to 6.0, and 5% of that length, 0.3, is added at either end. A range of
  // no length is first taken as 1 s, so the point below gets 0.05 on both sides.
  const TimeRange range = clip_view_range(rows);
  EXPECT_DOUBLE_EQ(range.start, 0.0 - 0.3);
  EXPECT_DOUBLE_EQ(range.length, 6.0 + 0.6);
  const TimeRange point =
      clip_view_range({ClipChangeRow{"x", VersionSpan{0, 2.0, 2.0}, VersionSpan{0, 2.0, 2.0}, "x"}});
  EXPECT_DOUBLE_EQ(point.start, 2.0 - 0.05);
  EXPECT_DOUBLE_EQ(point.length, 1.1);

  const TimeRange view{0.0, 10.0};
  // The bar's area starts 50 in and is 58 narrower than the row: 158 leaves 100 for the view's 10
  // s, so 0 to 5 s covers 50 to 100.
  const auto wide = time_bar_extent(0, 158, VersionSpan{0, 0.0, 5.0}, view);  // w = 100
  ASSERT_TRUE(wide);
  EXPECT_FLOAT_EQ(wide->x0, 50.0f);
  EXPECT_FLOAT_EQ(wide->x1, 100.0f);
  // A span that ends before it starts, or one too short to see (0.01 s would be 0.1 wide), is
  // drawn 4 wide.
  const auto backwards = time_bar_extent(0, 158, VersionSpan{0, 5.0, 1.0}, view);
  EXPECT_FLOAT_EQ(backwards->x1 - backwards->x0, 4.0f);
  const auto tiny = time_bar_extent(0, 158, VersionSpan{0, 5.0, 5.01}, view);
  EXPECT_FLOAT_EQ(tiny->x1 - tiny->x0, 4.0f);
  EXPECT_TRUE(time_bar_extent(0, 88, VersionSpan{0, 0.0, 1.0}, view)) << "w = 30";
  EXPECT_FALSE(time_bar_extent(0, 87.9f, VersionSpan{0, 0.0, 1.0}, view)) << "under 88 wide: frame and label only";

  EXPECT_EQ(change_count_text(0), "0 changes");
  EXPECT_EQ(change_count_text(1), "1 change");
  EXPECT_EQ(change_count_text(2), "2 changes");
}

TEST(SidePanelTabs, WidthNeverBelow48AndTheStripIsHitByTab) {
  struct Case {
    float strip;
    float width;
  } cases[] = {{390, 75.6f}, {612, 120}, {252, 48}, {200, 48}, {100, 48}};
  // The strip loses 6 at each end and is shared by five tabs: (390 - 12) / 5 = 75.6. For 200 that
  // would be 37.6, so the minimum of 48 applies.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(side_panel_tab_width(c.strip), c.width) << c.strip;
  EXPECT_EQ(side_panel_tab_at(390, 5), std::nullopt);
  EXPECT_EQ(side_panel_tab_at(390, 6), 0u);
  EXPECT_EQ(side_panel_tab_at(390, 6 + 75.6f * 1.5f), 1u);
  EXPECT_EQ(side_panel_tab_at(390, 6 + 75.6f * 4.9f), 4u);
  // The last tab ends at 6 + 5 × 75.6 = 384, so 386 hits nothing.
  EXPECT_EQ(side_panel_tab_at(390, 386), std::nullopt);
  // Tabs held at 48 run on to 246 and are hit there too: 222 lies in the fifth, although the strip
  // is only 100 wide.
  EXPECT_EQ(side_panel_tab_at(100, 6 + 48 * 4.5f), 4u) << "past a narrow strip's edge";
}

}  // namespace
}  // namespace ve::app
