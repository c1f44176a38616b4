#pragma once
// Version-control messages exchanged between peers, one per stream, in the
// compact binary encoding: the variant index, then the variant's fields in order.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ve/collab/compact.hpp"

namespace ve::collab {

using Bytes = std::vector<std::uint8_t>;

struct BranchEntry {
  std::string name;
  Bytes data;
  bool operator==(const BranchEntry&) const = default;
};

struct BranchList {
  std::vector<BranchEntry> branches;
  bool operator==(const BranchList&) const = default;
};

struct PushBranch {
  std::string branch;
  std::string peer;
  std::vector<Bytes> items_a;
  std::vector<Bytes> items_b;
  Bytes data;
  bool operator==(const PushBranch&) const = default;
};

struct CreatePullRequest {
  std::string source_branch;
  std::string target_branch;
  std::string title;
  std::string author;
  bool operator==(const CreatePullRequest&) const = default;
};

struct PullRequestUpdate {
  std::string id;
  std::string status;  // "approved", "merged" or "closed"
  bool operator==(const PullRequestUpdate&) const = default;
};

struct ProjectState {
  Bytes state;
  bool operator==(const ProjectState&) const = default;
};

struct SubmitPeerEdit {
  std::string from;
  std::string message;
  Bytes snapshot;
  bool operator==(const SubmitPeerEdit&) const = default;
};

// Alternatives are in wire-index order: the index of the alternative is the
// variant index on the wire.
struct VcsMessage {
  std::variant<BranchList, PushBranch, CreatePullRequest, PullRequestUpdate, ProjectState, SubmitPeerEdit> value;

  Bytes encode() const;
  // Bytes after the message are ignored.
  static compact::Decoded<VcsMessage> decode(std::span<const std::uint8_t> bytes);
  // The variant's name, as logs print it.
  const char* name() const;

  bool operator==(const VcsMessage&) const = default;
};

}  // namespace ve::collab
