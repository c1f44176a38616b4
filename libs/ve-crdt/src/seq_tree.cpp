/*
 * Keeps the elements of a sequence in document order, deleted ones included, and finds them by id
 * or by visible position. Elements are nodes numbered as they are added; a treap over those
 * numbers holds the document order, with counts of all and of visible nodes per subtree. After
 * assign the content sits in flat runs instead, and the first edit turns these into a tree through
 * unflatten. placement yields the predecessor that add_after and add_run take. While `ordered_`
 * holds, node numbers and document order agree and walks skip the tree.
 */
#include "seq_tree.hpp"

#include <algorithm>

namespace ve::crdt::detail {

std::uint32_t SeqTree::next_prio() {
  // xorshift64*: tree shape only affects speed, never the order of elements.
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  // The state must start nonzero, since zero would stay zero and give every node the same
  // priority.
  return static_cast<std::uint32_t>((rng_ * 0x2545F4914F6CDD1Dull) >> 32);
}

void SeqTree::recompute(std::uint32_t n) {
  Node& node = nodes_[n];
  node.size = 1 + size_of(node.left) + size_of(node.right);
  node.vis = (node.visible ? 1u : 0u) + vis_of(node.left) + vis_of(node.right);
}

// Needs a parent above `x`. The subtree `b` lies between the two nodes in document order, so
// moving it across leaves the order unchanged.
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
  // The old parent is now the child, so it is counted first. Nodes further up keep their counts,
  // as the subtree holds the same nodes.
  recompute(p);
  recompute(x);
}

std::uint32_t SeqTree::add_after(std::uint32_t pred, const Stamp& stamp, bool visible) {
  unflatten();
  const auto x = static_cast<std::uint32_t>(nodes_.size());
  // Node numbers match document order only while each node lands right behind the newest: with
  // nodes 0 to 4, adding after 4 keeps this, adding after 2 ends it.
  ordered_ = ordered_ && (x == 0 || pred + 1 == x);
  Node node;
  node.prio = next_prio();
  node.visible = visible;
  node.vis = visible ? 1 : 0;
  nodes_.push_back(node);
  stamps_.push_back(stamp);

  note_run(stamp, x, 1);

  if (root_ == kNil) {
    root_ = x;
    return x;
  }
  // The place directly after `pred` is free either as its right child or as the left child of the
  // leftmost node in its right subtree.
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
  // Has to come before the rotations: they recompute counts from below, and adding one afterwards
  // would count the new node twice.
  for (std::uint32_t a = parent; a != kNil; a = nodes_[a].parent) {
    ++nodes_[a].size;
    if (visible) ++nodes_[a].vis;
  }
  while (nodes_[x].parent != kNil && nodes_[x].prio > nodes_[nodes_[x].parent].prio) {
    rotate_up(x);
  }
  return x;
}

// Runs are appended unsorted, so a peer's ids must arrive in counter order or be sorted
// afterwards, as in index_runs. Up to 8 peers are searched in a row; the ninth builds an index of
// them all.
void SeqTree::note_run(const Stamp& first, std::uint32_t node, std::uint32_t len) {
  const PeerId peer = first.peer;
  const Counter counter = first.counter;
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
  // Counter, node and time all have to carry on: a run of 3 from counter 10, node 40 and time 100
  // grows only for 13, 43 and 103.
  if (!runs.empty() && runs.back().start + runs.back().len == counter && runs.back().base + runs.back().len == node &&
      runs.back().lamport + runs.back().len == first.lamport) {
    runs.back().len += len;
  } else {
    runs.push_back(Run{counter, len, node, first.lamport});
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

// Cuts the first `k` nodes, deleted ones included, off `t` and returns both roots without parents.
// With 3 nodes on the left, k = 3 puts `t` into the second part; k = 5 keeps it in the first with
// 5 - 3 - 1 = 1 node from its right.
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

// Everything in `a` must come before everything in `b`. The higher priority goes on top and a tie
// goes to `a`, as in build, where an equal earlier node stays above.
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

// Builds one subtree and splices it in, instead of making `n` single insertions. `n` must not be
// 0, as build needs at least one node.
std::uint32_t SeqTree::add_run(std::uint32_t pred, const Stamp& first, std::uint32_t n, bool visible) {
  if (n == 1) return add_after(pred, first, visible);
  unflatten();
  const std::uint32_t x0 = node_count();
  ordered_ = ordered_ && (x0 == 0 || pred + 1 == x0);
  nodes_.resize(nodes_.size() + n);
  stamps_.resize(stamps_.size() + n);
  for (std::uint32_t k = 0; k < n; ++k) {
    Node& node = nodes_[x0 + k];
    node.prio = next_prio();
    node.visible = visible;
    stamps_[x0 + k] = Stamp{first.lamport + k, first.peer, first.counter + k};
  }
  note_run(first, x0, n);
  const std::uint32_t sub = build(x0, n);
  if (root_ == kNil) {
    root_ = sub;
    return x0;
  }
  // Nodes up to and including `pred`, deleted ones counted.
  std::uint32_t before = 0;
  // Each step up out of a right child adds the parent and its left subtree. If `pred` has 2 nodes
  // on its left and hangs right of a node with 4 on its left, that gives 3 + 5 = 8.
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

std::uint32_t SeqTree::build(std::uint32_t x0, std::uint32_t n) {
  // A Cartesian tree over the priorities, built left to right with the stack of its right
  // spine. A node leaves the spine once all its descendants are known, which is when its
  // counts can be taken.
  std::vector<std::uint32_t> spine;
  for (std::uint32_t x = x0; x < x0 + n; ++x) {
    std::uint32_t last = kNil;
    // The last node popped heads x's left subtree. With priorities 5, 2, 7 the 2 hangs right of
    // the 5, then both are popped and the 5 goes left of the 7.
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
  return sub;
}

// Fills an empty tree. `visible`, if given, has one byte per node over all runs together and
// overrides the runs' own flags. A repeated id gives false and an empty tree.
bool SeqTree::assign(std::span<const RunSpec> runs, const std::uint8_t* visible) {
  std::uint32_t x = 0, vis = 0;
  auto add = [&](const Stamp& first, std::uint32_t len, bool v) {
    runs_flat_.push_back(FlatRun{first, len, x, vis, v});
    x += len;
    if (v) vis += len;
  };
  runs_flat_.reserve(runs.size());
  for (const RunSpec& run : runs) {
    if (run.len == 0) continue;
    if (!visible) {
      add(run.first, run.len, run.visible);
      continue;
    }
    // Per-node visibility cuts the run where it changes.
    for (std::uint32_t k = 0; k < run.len;) {
      // A run of 5 with bytes 1, 1, 0, 0, 1 becomes three, starting 0, 2 and 4 into its counters.
      // add moves `x` along, so it is the node at offset `k`.
      const bool v = visible[x] != 0;
      std::uint32_t j = k + 1;
      while (j < run.len && (visible[x + (j - k)] != 0) == v) ++j;
      add(Stamp{run.first.lamport + k, run.first.peer, run.first.counter + k}, j - k, v);
      k = j;
    }
  }
  flat_ = x > 0;
  flat_nodes_ = x;
  flat_visible_ = vis;
  bool unique = true;
  // With few runs `runs_` stays empty, which find takes as the sign to scan the flat runs.
  if (runs_flat_.size() > kFlatScan) {
    unique = index_runs();
  } else {
    // Few runs are searched one by one; they only need to be apart.
    for (std::size_t i = 0; i < runs_flat_.size() && unique; ++i) {
      for (std::size_t j = i + 1; j < runs_flat_.size() && unique; ++j) {
        const Stamp& a = runs_flat_[i].first;
        const Stamp& b = runs_flat_[j].first;
        unique = a.peer != b.peer || std::uint64_t{a.counter} + runs_flat_[i].len <= b.counter ||
                 std::uint64_t{b.counter} + runs_flat_[j].len <= a.counter;
      }
    }
  }
  if (!unique) {
    *this = SeqTree{};
    return false;
  }
  if (!flat_) runs_flat_.clear();
  return true;
}

// Runs cut apart by visibility join again in note_run. Returns false if two runs of a peer
// overlap.
bool SeqTree::index_runs() {
  for (const FlatRun& r : runs_flat_) note_run(r.first, r.node0, r.len);
  // Lookups by id bisect each peer's runs, so they must come in counter order.
  bool unique = true;
  for (auto& [peer, list] : runs_) {
    std::sort(list.begin(), list.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < list.size() && unique; ++i) {
      unique = std::uint64_t{list[i - 1].start} + list[i - 1].len <= list[i].start;
    }
  }
  return unique;
}

// Takes the last run starting at or before `node`, which must be in range: with starts 0, 4 and 9,
// node 6 gives run 1.
std::uint32_t SeqTree::flat_run(std::uint32_t node) const {
  auto it = std::upper_bound(runs_flat_.begin(), runs_flat_.end(), node,
                             [](std::uint32_t n, const FlatRun& r) { return n < r.node0; });
  return static_cast<std::uint32_t>(it - runs_flat_.begin()) - 1;
}

// Node numbers stay as they were in the flat form, so those handed out earlier still hold. The id
// index is built while the flat runs exist.
void SeqTree::unflatten() {
  if (!flat_) return;
  if (runs_.empty()) index_runs();
  nodes_.resize(flat_nodes_);
  stamps_.resize(flat_nodes_);
  for (const FlatRun& r : runs_flat_) {
    for (std::uint32_t k = 0; k < r.len; ++k) {
      Node& node = nodes_[r.node0 + k];
      node.prio = next_prio();
      node.visible = r.visible;
      stamps_[r.node0 + k] = Stamp{r.first.lamport + k, r.first.peer, r.first.counter + k};
    }
  }
  flat_ = false;
  runs_flat_ = {};
  root_ = build(0, flat_nodes_);
}

std::vector<SeqTree::Run>* SeqTree::runs_of(PeerId peer) {
  return const_cast<std::vector<Run>*>(static_cast<const SeqTree*>(this)->runs_of(peer));
}

const std::vector<SeqTree::Run>* SeqTree::runs_of(PeerId peer) const {
  if (!run_index_.empty()) {
    const std::uint32_t i = run_index_.find(peer);
    return i == kNil ? nullptr : &runs_[i].second;
  }
  for (const auto& [p, runs] : runs_) {
    if (p == peer) return &runs;
  }
  return nullptr;
}

std::uint32_t SeqTree::find(OpId id) const {
  if (flat_ && runs_.empty()) {
    for (const FlatRun& r : runs_flat_) {
      if (r.first.peer == id.peer && id.counter - r.first.counter < r.len && id.counter >= r.first.counter) {
        return r.node0 + (id.counter - r.first.counter);
      }
    }
    return kNil;
  }
  const std::vector<Run>* found = runs_of(id.peer);
  if (!found) return kNil;
  const auto& runs = *found;
  auto r =
      std::upper_bound(runs.begin(), runs.end(), id.counter, [](Counter c, const Run& run) { return c < run.start; });
  if (r == runs.begin()) return kNil;
  --r;
  // The run found may end before the id. With runs covering 0 to 4 and 10 to 12, counter 7 lands
  // on the first, past its length of 5.
  if (id.counter - r->start >= r->len) return kNil;
  return r->base + (id.counter - r->start);
}

std::uint32_t SeqTree::select_visible(std::uint32_t index) const {
  if (flat_) {
    if (index >= flat_visible_) return kNil;
    // The last run with fewer visible nodes before it than `index` + 1 is a visible one.
    auto it = std::upper_bound(runs_flat_.begin(), runs_flat_.end(), index,
                               [](std::uint32_t i, const FlatRun& r) { return i < r.vis0; });
    // Of runs with the same `vis0` the last is taken, and that skips deleted ones: after 3 visible
    // and 2 deleted nodes, index 3 lands on the run at node 5.
    const FlatRun& r = *(it - 1);
    return r.node0 + (index - r.vis0);
  }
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

// Counts the visible nodes before `n`, whether or not `n` itself is visible.
std::uint32_t SeqTree::visible_rank(std::uint32_t n) const {
  if (flat_) {
    const FlatRun& r = runs_flat_[flat_run(n)];
    return r.vis0 + (r.visible ? n - r.node0 : 0);
  }
  std::uint32_t rank = vis_of(nodes_[n].left);
  while (nodes_[n].parent != kNil) {
    const std::uint32_t p = nodes_[n].parent;
    if (nodes_[p].right == n) rank += vis_of(nodes_[p].left) + (nodes_[p].visible ? 1 : 0);
    n = p;
  }
  return rank;
}

void SeqTree::in_order(std::vector<std::uint32_t>& out) const {
  out.clear();
  out.reserve(node_count());
  if (ordered_) {
    for (std::uint32_t n = 0; n < node_count(); ++n) out.push_back(n);
    return;
  }
  // Treaps stay shallow, but their depth is not bounded by anything but chance: no
  // recursion.
  std::vector<std::uint32_t> stack;
  std::uint32_t n = root_;
  while (n != kNil || !stack.empty()) {
    while (n != kNil) {
      stack.push_back(n);
      n = nodes_[n].left;
    }
    n = stack.back();
    stack.pop_back();
    out.push_back(n);
    n = nodes_[n].right;
  }
}

// `order` must be what in_order gives, and is read only on the last path. Without `by_visibility`
// deleted elements join their neighbours and the runs are marked visible.
void SeqTree::doc_runs(const std::vector<std::uint32_t>& order, bool by_visibility, std::vector<RunSpec>& out) const {
  out.clear();
  const auto extend = [&](const Stamp& s, std::uint32_t len, bool vis) {
    if (!out.empty()) {
      RunSpec& last = out.back();
      const Stamp& f = last.first;
      if (f.peer == s.peer && std::uint64_t{f.counter} + last.len == s.counter &&
          std::uint64_t{f.lamport} + last.len == s.lamport && (!by_visibility || last.visible == vis)) {
        last.len += len;
        return;
      }
    }
    out.push_back(RunSpec{s, len, by_visibility ? vis : true});
  };
  if (flat_) {
    for (const FlatRun& r : runs_flat_) extend(r.first, r.len, r.visible);
    return;
  }
  if (ordered_ && (!by_visibility || visible_count() == node_count())) {
    // Nodes in document order, all alike in visibility: the id runs, by node, are the
    // document's runs, and no node needs reading.
    std::vector<std::pair<const Run*, PeerId>> by_base;
    for (const auto& [peer, list] : runs_) {
      for (const Run& r : list) by_base.emplace_back(&r, peer);
    }
    std::sort(by_base.begin(), by_base.end(),
              [](const auto& a, const auto& b) { return a.first->base < b.first->base; });
    for (const auto& [r, peer] : by_base) extend(Stamp{r->lamport, peer, r->start}, r->len, true);
    return;
  }
  for (std::uint32_t n : order) extend(stamps_[n], 1, nodes_[n].visible);
}

std::uint32_t SeqTree::first() const {
  if (ordered_) return node_count() > 0 ? 0 : kNil;
  std::uint32_t n = root_;
  if (n == kNil) return kNil;
  while (nodes_[n].left != kNil) n = nodes_[n].left;
  return n;
}

// Without a right subtree, the successor is the parent of the first left child met on the way up;
// the last node climbs to the root and gets kNil.
std::uint32_t SeqTree::next(std::uint32_t n) const {
  if (ordered_) return n + 1 < node_count() ? n + 1 : kNil;
  if (nodes_[n].right != kNil) {
    n = nodes_[n].right;
    while (nodes_[n].left != kNil) n = nodes_[n].left;
    return n;
  }
  while (nodes_[n].parent != kNil && nodes_[nodes_[n].parent].right == n) n = nodes_[n].parent;
  return nodes_[n].parent;
}

void SeqTree::set_visible(std::uint32_t n, bool visible) {
  // An unchanged flag returns before unflatten and the count updates, so the flat form survives
  // and no count shifts twice.
  if (this->visible(n) == visible) return;
  unflatten();
  nodes_[n].visible = visible;
  for (std::uint32_t a = n; a != kNil; a = nodes_[a].parent) {
    if (visible) {
      ++nodes_[a].vis;
    } else {
      --nodes_[a].vis;
    }
  }
}

// Skips elements behind the origin while their stamp is greater: with 9, 7 and 4 there, a new 6
// goes after the 7. The caller's `steps_left` is drawn down, and nullopt means it ran out; a place
// that needs no skipping is found even at 0.
std::optional<std::uint32_t> SeqTree::placement(std::uint32_t origin, const Stamp& stamp,
                                                std::uint64_t& steps_left) const {
  std::uint32_t pred = origin;
  std::uint32_t cur = origin == kNil ? first() : next(origin);
  while (cur != kNil && this->stamp(cur) > stamp) {
    if (steps_left == 0) return std::nullopt;
    --steps_left;
    pred = cur;
    cur = next(cur);
  }
  return pred;
}

}  // namespace ve::crdt::detail
