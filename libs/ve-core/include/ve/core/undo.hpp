#pragma once
// The editor's undo history: whole-sequence JSON snapshots of the active
// sequence, taken before each edit, with the redo stack that undo fills.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ve/core/project.hpp"

namespace ve::core {

// SipHash-1-3 (one compression round, three finalisation rounds) of `message`
// under the 128-bit key (k0, k1), both halves read as little-endian words.
std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::string_view message) noexcept;

struct UndoEntry {
  std::string state;        // the sequence as Sequence::serialize writes it
  std::string description;  // the caller's label; kept, never shown
  // The sequence the snapshot was taken from: restoring it over another
  // sequence would replace that sequence's content.
  Id sequence_id;

  bool operator==(const UndoEntry&) const = default;
};

// What undo or redo did to the project.
enum class UndoOutcome {
  Nothing,       // no active sequence or an empty stack: nothing changed
  Restored,      // the active sequence was replaced by the snapshot
  Unreadable,    // the snapshot could not be read back (logged); it is lost
  WrongSequence  // the snapshot belongs to another sequence (logged); dropped
};

struct UndoSystem {
  static constexpr std::size_t max_entries = 100;

  std::deque<UndoEntry> undo_stack;   // oldest at the front
  std::vector<UndoEntry> redo_stack;  // newest last
  std::uint64_t last_state_hash = 0;  // of the state last recorded or restored
  bool is_restoring = false;          // save_state does nothing while set

  // Records the active sequence before an edit; callers call it first and
  // change the model afterwards. A state equal to the last one recorded or
  // restored is not recorded again and leaves the redo stack alone.
  // Returns whether it was recorded.
  bool save_state(const Project& project, std::string_view label);
  // Records `state`, sequence `sequence_id` as Sequence::serialize wrote
  // it, as the state before an edit that is known to have changed that
  // sequence, after an undo too. The redo stack goes either way; a state
  // the newest entry already holds is not recorded twice. Returns whether
  // an entry was added.
  bool record_before_change(std::string_view state, std::string_view label, const Id& sequence_id);

  // Puts back the newest undo snapshot, setting the current state aside as
  // "Current" on the redo stack. Only the active sequence changes.
  UndoOutcome undo(Project& project);
  // Puts back the newest redo snapshot, keeping the current state as
  // "Before redo" on the undo stack.
  UndoOutcome redo(Project& project);

  // Back to the state of a new editor: both stacks empty, hash 0.
  void clear();

 private:
  void push(std::string_view state, std::uint64_t hash, std::string_view label, const Id& sequence_id);

  // The buffer of the last dropped snapshot, reused by the next recorded
  // one: a full history then takes no new memory per edit.
  std::string spare_;
  // Where save_state writes the state before it knows whether to keep it.
  std::string scratch_;

 public:
  // SipHash-1-3 under the zero key of the text's bytes followed by one 0xFF
  // byte. Stable across runs and machines; compared in memory only.
  static std::uint64_t hash_string(std::string_view text) noexcept;
};

}  // namespace ve::core
