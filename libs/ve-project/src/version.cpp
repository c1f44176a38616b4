/*
 * Keeps a project's branch history in its ".quillaro" folder: objects found by id, one ref file
 * per branch holding its head commit's id in hex, and a HEAD file naming the current branch.
 * commit() stores the state, then the record that names it, then moves the ref, so each step
 * refers only to what is already stored. log(), reachable_commits() and checkout() start from a
 * ref and read commits from there. commit() and checkout() hold a file lock that keeps other
 * processes' changes out. Branch names are checked before they are used in ref paths.
 */
#include "ve/project/version.hpp"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "fs_util.hpp"
#include "version_internal.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/platform/folders.hpp"

namespace ve::project::detail {

// The same failure with the file it came from in front of its text, so that
// whoever shows it can say which file to look at.
ProjectError naming_file(const ProjectError& error, const std::filesystem::path& file) {
  using Kind = ProjectError::Kind;
  // A path may hold bytes that are not UTF-8, so it is converted before it joins the message.
  const std::string where = base::utf8::from_lossy(file.native()) + ": ";
  switch (error.kind()) {
    case Kind::NotFound: return error;
    case Kind::ReadError: return ProjectError::read_error(IoError{error.io().code, where + error.io().message});
    case Kind::SerializationError: return ProjectError::serialization(where + error.text());
    case Kind::InvalidFormat: return ProjectError::invalid_format(where + error.text());
    case Kind::VersionControlError: return ProjectError::version_control(where + error.text());
    case Kind::BranchNotFound: return ProjectError::branch_not_found(where + error.text());
    case Kind::CommitNotFound: return ProjectError::commit_not_found(where + error.text());
    case Kind::MergeConflict: return ProjectError::merge_conflict(where + error.text());
    case Kind::JsonError: return ProjectError::json(where + error.text());
  }
  // The switch has no default, so a compiler with switch warnings on can point out a kind added
  // later without a case.
  return error;
}

}  // namespace ve::project::detail

namespace ve::project::version {

namespace {

constexpr std::string_view kHeadPrefix = "ref: refs/heads/";
constexpr const char* kDefaultBranch = "main";

// Takes the whole name and an index because some control characters span two bytes. The bytes C2
// 85 are caught at the C2, while C2 A0, a no-break space, passes.
bool is_control(std::string_view name, std::size_t i) {
  auto c = static_cast<unsigned char>(name[i]);
  if (c < 0x20 || c == 0x7F) return true;
  // U+0080 to U+009F in UTF-8.
  if (c == 0xC2 && i + 1 < name.size()) {
    auto next = static_cast<unsigned char>(name[i + 1]);
    return next >= 0x80 && next <= 0x9F;
  }
  return false;
}

// Names become paths below a fixed folder, so absolute names and "." or ".." components are
// refused. Only whole components count: "a..b" and "feature/colour" pass.
bool is_safe_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] == '\\' || is_control(name, i)) return false;
  std::size_t start = 0;
  // Goes through the name one component at a time. For "a/../b" it sees "a" first, then start is 2
  // and the component is "..", which refuses the name.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::size_t end = slash == std::string_view::npos ? name.size() : slash;
    std::string_view component = name.substr(start, end - start);
    if (component == "." || component == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

// The real clock, in whole seconds since 1970, and the login name. The VersionControl constructor
// takes from here whatever its caller left unset.
Environment system_environment() {
  Environment env;
  env.now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  env.author_name = [] { return author_name(); };
  return env;
}

// The name goes into commit records, so one that is empty or not valid UTF-8 is replaced by
// "unknown".
std::string author_name() {
  std::string name = platform::login_name();
  if (name.empty() || !base::utf8::is_valid(name)) return "unknown";
  return name;
}

// The limit is 9223372036 seconds, the most whose nanosecond count still fits in 64 bits. A stored
// timestamp beyond it in either direction gives a default UtcTime instead of overflowing.
base::UtcTime utc_from_seconds(std::int64_t seconds) noexcept {
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (seconds > limit || seconds < -limit) return base::UtcTime{};
  return base::UtcTime{std::chrono::seconds(seconds)};
}

Result<void> check_branch_name(std::string_view name) {
  if (is_safe_name(name)) return {};
  return std::unexpected(ProjectError::version_control(fmt::format("Invalid branch name: {}", name)));
}

Result<void> check_pull_request_id(std::string_view id) {
  if (is_safe_name(id)) return {};
  return std::unexpected(ProjectError::version_control(fmt::format("Invalid pull request id: {}", id)));
}

// An object that cannot be read keeps its own error, while one that is read but does not decode
// becomes a serialization error. Neither gets a file name here; commit() and log() add it with
// naming_file().
Result<Commit> read_commit(const std::filesystem::path& objects, const ObjectId& id) {
  auto bytes = storage::read_object(objects, id);
  if (!bytes) return std::unexpected(bytes.error());
  auto commit = commit_record::decode(*bytes);
  if (!commit) return std::unexpected(ProjectError::serialization(std::string(commit.error().message())));
  return std::move(*commit);
}

// Points a branch at a commit by replacing its ref file with the id in hex. The name is checked
// before it is joined to the path, whichever caller it came from.
Result<void> write_ref(const std::filesystem::path& refs, std::string_view branch, const ObjectId& id) {
  if (auto ok = check_branch_name(branch); !ok) return ok;
  std::string hex = storage::hash_to_hex(id);
  const std::filesystem::path target = refs / "heads" / std::string(branch);
  // The name is checked: no component leaves "heads", so the folders made
  // for "feature/colour" all lie inside it.
  if (branch.find('/') != std::string_view::npos)
    if (auto made = detail::create_directories(target.parent_path()); !made) return made;
  // The temporary lies outside "heads", where no branch can be named after it.
  return detail::write_replacing(target, detail::unique_temporary(refs, ".ref.tmp-"), base::as_bytes(hex), true);
}

// ---------------------------------------------------------------- the lock

struct HistoryLockState {
  std::filesystem::path path;
  // Open only while the lock is held, otherwise -1.
  int fd = -1;
  // How many HistoryLock handles share this state. The file lock is taken when it goes from 0 to 1
  // and dropped when it returns to 0.
  int depth = 0;
};

// Lets go of its own hold before taking over the other's. The moved-from handle is left without
// state, so its destructor does not lower the depth a second time.
HistoryLock& HistoryLock::operator=(HistoryLock&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

HistoryLock::~HistoryLock() { release(); }

// May run more than once on a handle, since the state is reset at the end. With two nested handles
// the first release takes the depth from 2 to 1 and keeps the file lock, and the second closes the
// descriptor.
void HistoryLock::release() noexcept {
  if (!state_) return;
  if (--state_->depth == 0 && state_->fd >= 0) {
    ::close(state_->fd);  // closing the only descriptor lets go of the lock
    state_->fd = -1;
  }
  state_.reset();
}

// Takes the history's lock, or deepens it when this object already holds it. The depth is needed
// because flock() belongs to the open descriptor: a second open() of the same file would wait for
// the first one, even within one process. The depth is a plain int, so calls sharing it must not
// run at the same time.
Result<HistoryLock> VersionControl::lock() const {
  if (lock_->depth > 0) {
    ++lock_->depth;
    return HistoryLock(lock_);
  }
  // The file stays on disk after release, because the lock lies on the descriptor and not on the
  // file's existence. O_CLOEXEC stops a program started meanwhile from inheriting the descriptor
  // and keeping the lock alive.
  const int fd = ::open(lock_->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(ProjectError::read_error(IoError::last()));
  // A steady clock, so setting the system time neither shortens nor stretches the wait. The
  // deadline is looked at after an attempt, so even a wait of zero tries once.
  const auto deadline = std::chrono::steady_clock::now() + env_.lock_wait;
  for (;;) {
    // Non-blocking and repeated every 10 ms, because a blocking flock() has no timeout.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int code = errno;
    if (code == EINTR) continue;
    if (code != EWOULDBLOCK) {
      // Taken before close(), which may change errno.
      IoError error = IoError::last();
      ::close(fd);
      return std::unexpected(ProjectError::read_error(std::move(error)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return std::unexpected(ProjectError::version_control(fmt::format(
          "The history in {} is being changed by another process; try again once it has finished", root_.string())));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  lock_->fd = fd;
  lock_->depth = 1;
  return HistoryLock(lock_);
}

// objects_ and refs_ are built from root_, so root_ has to be declared before them in the class.
VersionControl::VersionControl(std::filesystem::path root, std::string branch, Environment env)
    : root_(std::move(root)),
      objects_(root_ / "objects"),
      refs_(root_ / "refs"),
      current_branch_(std::move(branch)),
      env_(std::move(env)),
      lock_(std::make_shared<HistoryLockState>()) {
  lock_->path = root_ / "lock";
  auto system = system_environment();
  // Filled in only where the caller gave nothing, so a caller can supply its own clock or author.
  if (!env_.now) env_.now = system.now;
  if (!env_.author_name) env_.author_name = system.author_name;
}

// HEAD is written last, once the folders exist. On a new history it names a branch without a ref
// file, which the first commit creates.
Result<VersionControl> VersionControl::init(const std::filesystem::path& project_dir, Environment env) {
  auto root = project_dir / ".quillaro";
  for (const char* sub : {"objects", "refs/heads", "refs/tags"})
    if (auto made = detail::create_directories(root / sub); !made) return std::unexpected(made.error());
  VersionControl vc(root, kDefaultBranch, std::move(env));
  if (auto head = vc.write_head(kDefaultBranch); !head) return std::unexpected(head.error());
  return vc;
}

// A missing folder or an unreadable HEAD is an error, but a HEAD that reads and names no usable
// branch is not: the history opens on the default branch and head_notice_ keeps the reason.
Result<VersionControl> VersionControl::open(const std::filesystem::path& project_dir, Environment env) {
  auto root = project_dir / ".quillaro";
  if (!detail::exists(root)) return std::unexpected(ProjectError::not_found(root));
  auto head = detail::read_utf8(root / "HEAD");
  if (!head) return std::unexpected(head.error());
  std::string branch;
  // "ref: refs/heads/feature/x" gives "feature/x". Without the prefix the branch stays empty,
  // which is_safe_name() refuses, so both cases end in the fallback below.
  if (std::string_view(*head).starts_with(kHeadPrefix))
    branch = std::string(detail::trim(std::string_view(*head).substr(kHeadPrefix.size())));
  std::optional<std::string> notice;
  if (!is_safe_name(branch)) {
    // Callers rely on a history that opens; the user is told where it opened.
    notice = fmt::format("HEAD of {} does not name a branch (it holds \"{}\"); opened on branch '{}'", root.string(),
                         *head, kDefaultBranch);
    detail::vcs_log()->warn("{}", *notice);
    branch = kDefaultBranch;
  }
  VersionControl vc(root, std::move(branch), std::move(env));
  vc.head_notice_ = std::move(notice);
  return vc;
}

std::filesystem::path VersionControl::head_ref_path(std::string_view branch) const {
  return refs_ / "heads" / std::string(branch);
}

// Does not check the name: checkout() has done so, and init() passes the default branch.
Result<void> VersionControl::write_head(std::string_view branch) const {
  std::string text = std::string(kHeadPrefix) + std::string(branch);
  return detail::write_replacing(root_ / "HEAD", detail::unique_temporary(root_, "HEAD.tmp-"), base::as_bytes(text),
                                 true);
}

// Expects a checked name and an existing ref file; both callers see to that first.
Result<ObjectId> VersionControl::read_ref_file(std::string_view branch) const {
  auto text = detail::read_utf8(head_ref_path(branch));
  if (!text) return std::unexpected(text.error());
  return storage::hex_to_hash(detail::trim(*text));
}

// A missing ref file gives CommitNotFound, and log() relies on that kind to tell an empty branch
// from one that cannot be read.
Result<ObjectId> VersionControl::head_commit_id_for_branch(std::string_view branch) const {
  if (auto ok = check_branch_name(branch); !ok) return std::unexpected(ok.error());
  if (!detail::exists(head_ref_path(branch)))
    return std::unexpected(ProjectError::commit_not_found(fmt::format("No commits on branch '{}'", branch)));
  return read_ref_file(branch);
}

// Flushed like the state, because the ref written next will name this record.
Result<ObjectId> VersionControl::store_commit(const Commit& commit) const {
  auto encoded = commit_record::encode(commit);
  if (!encoded) return std::unexpected(ProjectError::serialization(std::string(encoded.error().message())));
  return storage::write_object(objects_, *encoded, storage::Durability::Flushed);
}

Result<ObjectId> VersionControl::commit(std::string_view message, base::ByteView state) {
  if (auto ok = check_branch_name(current_branch_); !ok) return std::unexpected(ok.error());
  // Taken before the head is read. Otherwise another process could commit between that read and
  // write_ref(), and its commit would drop out of the branch.
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  // Only a branch without ref file starts a new line of history; a ref that
  // is there but unreadable must not be silently replaced by a root commit.
  std::optional<ObjectId> parent;
  if (detail::exists(head_ref_path(current_branch_))) {
    auto head = read_ref_file(current_branch_);
    if (!head) return std::unexpected(head.error());
    // A commit on a parent that does not read would hide the damage
    // behind a history that looks whole from its head.
    if (auto record = read_commit(objects_, *head); !record)
      return std::unexpected(detail::naming_file(record.error(), storage::object_path(objects_, *head)));
    parent = *head;
  }
  // On the device before the record that names it.
  auto state_id = storage::write_object(objects_, state, storage::Durability::Flushed);
  if (!state_id) return std::unexpected(state_id.error());

  Commit record;
  record.parent = parent;
  record.state = *state_id;
  record.message = std::string(message);
  record.timestamp = env_.now();
  record.author = env_.author_name();
  auto id = store_commit(record);
  if (!id) return id;
  // The commit takes effect here. A failure in an earlier step leaves the branch at its old head,
  // with at most some stored objects that no ref leads to.
  if (auto ok = write_ref(refs_, current_branch_, *id); !ok) return std::unexpected(ok.error());
  detail::vcs_log()->info("Created commit {} on branch '{}'", detail::short_id(*id), current_branch_);
  return id;
}

// Lists the current branch from newest to oldest, following parent only: a merge is marked, but
// commits reached just through merge_parent are not listed. One unreadable commit fails the whole
// call, so a shortened list is not taken for the full history.
Result<std::vector<CommitInfo>> VersionControl::log() const {
  std::vector<CommitInfo> entries;
  auto head = head_commit_id_for_branch(current_branch_);
  if (!head) {
    // Only a branch without ref file has no commits; a ref that does not
    // read is a history that could not be read.
    if (head.error().kind() == ProjectError::Kind::CommitNotFound) return entries;
    return std::unexpected(detail::naming_file(head.error(), head_ref_path(current_branch_)));
  }
  std::optional<ObjectId> next = *head;
  while (next) {
    auto commit = read_commit(objects_, *next);
    if (!commit) return std::unexpected(detail::naming_file(commit.error(), storage::object_path(objects_, *next)));
    CommitInfo info;
    info.id = *next;
    info.message = std::move(commit->message);
    info.author = std::move(commit->author);
    info.timestamp = utc_from_seconds(commit->timestamp);
    info.parent = commit->parent;
    info.is_merge = commit->merge_parent.has_value();
    entries.push_back(std::move(info));
    next = commit->parent;
  }
  return entries;
}

Result<base::Bytes> VersionControl::state_at_commit(const ObjectId& id) const {
  auto commit = read_commit(objects_, id);
  if (!commit) return std::unexpected(commit.error());
  return storage::read_object(objects_, commit->state);
}

Result<base::Bytes> VersionControl::checkout(std::string_view branch) {
  if (auto ok = check_branch_name(branch); !ok) return std::unexpected(ok.error());
  // Tested here first, since head_commit_id_for_branch() would call the same situation
  // CommitNotFound.
  if (!detail::exists(head_ref_path(branch)))
    return std::unexpected(ProjectError::branch_not_found(std::string(branch)));
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  // The branch becomes current only once its state has been read, so a
  // failed checkout leaves the history where it was.
  auto head = head_commit_id_for_branch(branch);
  if (!head) return std::unexpected(head.error());
  auto state = state_at_commit(*head);
  if (!state) return state;
  // HEAD is written before current_branch_ changes, so if the write fails the object stays on its
  // old branch.
  if (auto ok = write_head(branch); !ok) return std::unexpected(ok.error());
  current_branch_ = std::string(branch);
  return state;
}

// Collects the head and its ancestors through both parents, with its own stack so that a long
// history does not deepen the call stack. A branch whose head cannot be read gives an empty set.
std::set<ObjectId> VersionControl::reachable_commits(std::string_view branch) const {
  std::set<ObjectId> visited;
  auto head = head_commit_id_for_branch(branch);
  if (!head) return visited;
  std::vector<ObjectId> stack{*head};
  while (!stack.empty()) {
    ObjectId id = stack.back();
    stack.pop_back();
    // An id can be on the stack twice. If a merge has parents A and B, and B's parent is A, then B
    // is popped first and pushes A again before the first A was visited.
    if (visited.contains(id)) continue;
    visited.insert(id);
    auto commit = read_commit(objects_, id);
    // An unreadable commit stays in the set, but the walk cannot go past it to its parents.
    if (!commit) continue;
    if (commit->parent && !visited.contains(*commit->parent)) stack.push_back(*commit->parent);
    if (commit->merge_parent && !visited.contains(*commit->merge_parent)) stack.push_back(*commit->merge_parent);
  }
  return visited;
}

}  // namespace ve::project::version
