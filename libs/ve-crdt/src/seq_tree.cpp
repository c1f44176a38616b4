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

  note_run(stamp.peer, stamp.counter, x, 1);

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

void SeqTree::note_run(PeerId peer, Counter counter, std::uint32_t node, std::uint32_t len) {
  std::vector<Run>* found = runs_of(peer);
  if (!found) {
    runs_.emplace_back(peer, std::vector<Run>{});
    if (!run_index_.empty()) {
      run_index_.emplace(peer, static_cast<std::uint32_t>(runs_.size() - 1));
    } else if (runs_.size() > 8) {
      for (std::uint32_t i = 0; i < runs_.size(); ++i) run_index_.emplace(runs_[i].first, i);
    }
    found = &runs_.back().second;
  }
  auto& runs = *found;
  if (!runs.empty() && runs.back().start + runs.back().len == counter && runs.back().base + runs.back().len == node) {
    runs.back().len += len;
  } else {
    runs.push_back(Run{counter, len, node});
  }
}

void SeqTree::set_left(std::uint32_t n, std::uint32_t child) {
  nodes_[n].left = child;
  if (child != kNil) nodes_[child].parent = n;
}

void SeqTree::set_right(std::uint32_t n, std::uint32_t child) {
  nodes_[n].right = child;
  if (child != kNil) nodes_[child].parent = n;
}

std::pair<std::uint32_t, std::uint32_t> SeqTree::split(std::uint32_t t, std::uint32_t k) {
  if (t == kNil) return {kNil, kNil};
  const std::uint32_t ls = size_of(nodes_[t].left);
  if (k <= ls) {
    const auto [a, b] = split(nodes_[t].left, k);
    set_left(t, b);
    recompute(t);
    nodes_[t].parent = kNil;
    return {a, t};
  }
  const auto [a, b] = split(nodes_[t].right, k - ls - 1);
  set_right(t, a);
  recompute(t);
  nodes_[t].parent = kNil;
  return {t, b};
}

std::uint32_t SeqTree::merge(std::uint32_t a, std::uint32_t b) {
  if (a == kNil) return b;
  if (b == kNil) return a;
  if (nodes_[a].prio >= nodes_[b].prio) {
    set_right(a, merge(nodes_[a].right, b));
    recompute(a);
    return a;
  }
  set_left(b, merge(a, nodes_[b].left));
  recompute(b);
  return b;
}

std::uint32_t SeqTree::add_run(std::uint32_t pred, const Stamp& first, std::uint32_t n, bool visible) {
  if (n == 1) return add_after(pred, first, visible);
  const std::uint32_t x0 = node_count();
  nodes_.resize(nodes_.size() + n);
  stamps_.resize(stamps_.size() + n);
  for (std::uint32_t k = 0; k < n; ++k) {
    Node& node = nodes_[x0 + k];
    node.prio = next_prio();
    node.visible = visible;
    stamps_[x0 + k] = Stamp{first.lamport + k, first.peer, first.counter + k};
  }
  note_run(first.peer, first.counter, x0, n);

  // The new nodes as a treap of their own: a Cartesian tree over their priorities, built
  // left to right with the stack of its right spine. A node leaves the spine once all its
  // descendants are known, which is when its counts can be taken.
  std::vector<std::uint32_t> spine;
  for (std::uint32_t x = x0; x < x0 + n; ++x) {
    std::uint32_t last = kNil;
    while (!spine.empty() && nodes_[spine.back()].prio < nodes_[x].prio) {
      last = spine.back();
      spine.pop_back();
      recompute(last);
    }
    set_left(x, last);
    if (!spine.empty()) set_right(spine.back(), x);
    spine.push_back(x);
  }
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) recompute(*it);
  const std::uint32_t sub = spine.front();
  nodes_[sub].parent = kNil;

  if (root_ == kNil) {
    root_ = sub;
    return x0;
  }
  // Nodes up to and including `pred`, deleted ones counted.
  std::uint32_t before = 0;
  if (pred != kNil) {
    before = size_of(nodes_[pred].left) + 1;
    for (std::uint32_t m = pred; nodes_[m].parent != kNil; m = nodes_[m].parent) {
      const std::uint32_t p = nodes_[m].parent;
      if (nodes_[p].right == m) before += size_of(nodes_[p].left) + 1;
    }
  }
  const auto [left, right] = split(root_, before);
  root_ = merge(merge(left, sub), right);
  nodes_[root_].parent = kNil;
  return x0;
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
