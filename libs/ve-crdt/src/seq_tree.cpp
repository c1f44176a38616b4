#include "seq_tree.hpp"

#include <algorithm>

namespace ve::crdt::detail {

std::uint32_t SeqTree::next_prio() {
  // xorshift64*: tree shape only affects speed, never the order of elements.
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  return static_cast<std::uint32_t>((rng_ * 0x2545F4914F6CDD1Dull) >> 32);
}

void SeqTree::recompute(std::uint32_t n) {
  Node& node = nodes_[n];
  node.size = 1 + size_of(node.left) + size_of(node.right);
  node.vis = (node.visible ? 1u : 0u) + vis_of(node.left) + vis_of(node.right);
}

void SeqTree::rotate_up(std::uint32_t x) {
  const std::uint32_t p = nodes_[x].parent;
  const std::uint32_t g = nodes_[p].parent;
  if (nodes_[p].left == x) {
    const std::uint32_t b = nodes_[x].right;
    nodes_[p].left = b;
    if (b != kNil) nodes_[b].parent = p;
    nodes_[x].right = p;
  } else {
    const std::uint32_t b = nodes_[x].left;
    nodes_[p].right = b;
    if (b != kNil) nodes_[b].parent = p;
    nodes_[x].left = p;
  }
  nodes_[p].parent = x;
  nodes_[x].parent = g;
  if (g == kNil) {
    root_ = x;
  } else if (nodes_[g].left == p) {
    nodes_[g].left = x;
  } else {
    nodes_[g].right = x;
  }
  recompute(p);
  recompute(x);
}

std::uint32_t SeqTree::add_after(std::uint32_t pred, const Stamp& stamp, bool visible) {
  const auto x = static_cast<std::uint32_t>(nodes_.size());
  Node node;
  node.prio = next_prio();
  node.visible = visible;
  node.vis = visible ? 1 : 0;
  nodes_.push_back(node);
  stamps_.push_back(stamp);

  std::vector<Run>* found = runs_of(stamp.peer);
  if (!found) {
    runs_.emplace_back(stamp.peer, std::vector<Run>{});
    if (!run_index_.empty()) {
      run_index_.emplace(stamp.peer, static_cast<std::uint32_t>(runs_.size() - 1));
    } else if (runs_.size() > 8) {
      for (std::uint32_t i = 0; i < runs_.size(); ++i) run_index_.emplace(runs_[i].first, i);
    }
    found = &runs_.back().second;
  }
  auto& runs = *found;
  if (!runs.empty() && runs.back().start + runs.back().len == stamp.counter &&
      runs.back().base + runs.back().len == x) {
    ++runs.back().len;
  } else {
    runs.push_back(Run{stamp.counter, 1, x});
  }

  if (root_ == kNil) {
    root_ = x;
    return x;
  }
  std::uint32_t parent;
  bool as_left;
  if (pred == kNil) {
    parent = root_;
    while (nodes_[parent].left != kNil) parent = nodes_[parent].left;
    as_left = true;
  } else if (nodes_[pred].right == kNil) {
    parent = pred;
    as_left = false;
  } else {
    parent = nodes_[pred].right;
    while (nodes_[parent].left != kNil) parent = nodes_[parent].left;
    as_left = true;
  }
  (as_left ? nodes_[parent].left : nodes_[parent].right) = x;
  nodes_[x].parent = parent;
  for (std::uint32_t a = parent; a != kNil; a = nodes_[a].parent) {
    ++nodes_[a].size;
    if (visible) ++nodes_[a].vis;
  }
  while (nodes_[x].parent != kNil && nodes_[x].prio > nodes_[nodes_[x].parent].prio) {
    rotate_up(x);
  }
  return x;
}

std::vector<SeqTree::Run>* SeqTree::runs_of(PeerId peer) {
  return const_cast<std::vector<Run>*>(static_cast<const SeqTree*>(this)->runs_of(peer));
}

const std::vector<SeqTree::Run>* SeqTree::runs_of(PeerId peer) const {
  if (!run_index_.empty()) {
    auto it = run_index_.find(peer);
    return it == run_index_.end() ? nullptr : &runs_[it->second].second;
  }
  for (const auto& [p, runs] : runs_) {
    if (p == peer) return &runs;
  }
  return nullptr;
}

std::uint32_t SeqTree::find(OpId id) const {
  const std::vector<Run>* found = runs_of(id.peer);
  if (!found) return kNil;
  const auto& runs = *found;
  auto r = std::upper_bound(runs.begin(), runs.end(), id.counter,
                            [](Counter c, const Run& run) { return c < run.start; });
  if (r == runs.begin()) return kNil;
  --r;
  if (id.counter - r->start >= r->len) return kNil;
  return r->base + (id.counter - r->start);
}

std::uint32_t SeqTree::select_visible(std::uint32_t index) const {
  std::uint32_t n = root_;
  while (n != kNil) {
    const Node& node = nodes_[n];
    const std::uint32_t lv = vis_of(node.left);
    if (index < lv) {
      n = node.left;
    } else if (node.visible && index == lv) {
      return n;
    } else {
      index -= lv + (node.visible ? 1 : 0);
      n = node.right;
    }
  }
  return kNil;
}

std::uint32_t SeqTree::visible_rank(std::uint32_t n) const {
  std::uint32_t rank = vis_of(nodes_[n].left);
  while (nodes_[n].parent != kNil) {
    const std::uint32_t p = nodes_[n].parent;
    if (nodes_[p].right == n) rank += vis_of(nodes_[p].left) + (nodes_[p].visible ? 1 : 0);
    n = p;
  }
  return rank;
}

std::uint32_t SeqTree::first() const {
  std::uint32_t n = root_;
  if (n == kNil) return kNil;
  while (nodes_[n].left != kNil) n = nodes_[n].left;
  return n;
}

std::uint32_t SeqTree::next(std::uint32_t n) const {
  if (nodes_[n].right != kNil) {
    n = nodes_[n].right;
    while (nodes_[n].left != kNil) n = nodes_[n].left;
    return n;
  }
  while (nodes_[n].parent != kNil && nodes_[nodes_[n].parent].right == n) n = nodes_[n].parent;
  return nodes_[n].parent;
}

void SeqTree::set_visible(std::uint32_t n, bool visible) {
  if (nodes_[n].visible == visible) return;
  nodes_[n].visible = visible;
  for (std::uint32_t a = n; a != kNil; a = nodes_[a].parent) {
    if (visible) {
      ++nodes_[a].vis;
    } else {
      --nodes_[a].vis;
    }
  }
}

std::optional<std::uint32_t> SeqTree::placement(std::uint32_t origin, const Stamp& stamp,
                                                std::uint64_t& steps_left) const {
  std::uint32_t pred = origin;
  std::uint32_t cur = origin == kNil ? first() : next(origin);
  while (cur != kNil && stamps_[cur] > stamp) {
    if (steps_left == 0) return std::nullopt;
    --steps_left;
    pred = cur;
    cur = next(cur);
  }
  return pred;
}

}  // namespace ve::crdt::detail
