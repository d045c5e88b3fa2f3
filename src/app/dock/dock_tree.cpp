/*
 * Keeps binary split trees whose leaves hold windows as tabs, and edits, lays out, saves and
 * reloads them. Two maps share the state: nodes holds the nodes by id and windowNode gives the
 * leaf of a docked window, so an edit has to change both together. Docking undocks first, which
 * may delete an emptied leaf and fold its sibling into the parent, so ids and pointers need
 * looking up again afterwards. When loading, parseLine takes nodes before their tabs, and repair
 * has to follow, because parseLine does not check the links between nodes.
 */
#include "dock/dock_tree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace tolm::dock {

Node* Tree::find(NodeId id) {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
}

const Node* Tree::find(NodeId id) const {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
}

NodeId Tree::newId() {
    // Ids of our own, kept clear of the few small ids callers pass for their dock spaces.
    NodeId id = 0x10000;
    // The map is sorted, so the last key is the highest id: with 1 and 0x10000 in use the result
    // is 0x10001. If the highest id is the largest uint32_t, adding 1 wraps to 0 and the search
    // starts again from 0x10000.
    if (!nodes.empty()) id = std::max<NodeId>(id, nodes.rbegin()->first + 1);
    while (nodes.count(id)) ++id;
    return id;
}

void Tree::addDockSpace(NodeId id) {
    // Removing first also clears the old node's windows from windowNode and its subtree from
    // nodes.
    removeNode(id);
    Node n;
    n.id = id;
    n.dockSpace = true;
    n.central = true;
    nodes[id] = n;
}

void Tree::removeNode(NodeId id) {
    Node* n = find(id);
    if (!n) return;
    NodeId c0 = n->child[0], c1 = n->child[1], parent = n->parent;
    for (const std::string& w : n->windows) windowNode.erase(w);
    // The node goes before its children do, so their find(parent) fails and the collapse below
    // runs only for the node the caller named.
    nodes.erase(id);
    if (c0) removeNode(c0);
    if (c1) removeNode(c1);
    if (Node* p = find(parent)) {
        // A parent cannot keep one child: the remaining child takes its place.
        for (NodeId& c : p->child)
            if (c == id) c = 0;
        NodeId rest = p->child[0] ? p->child[0] : p->child[1];
        if (rest) {
            Node moved = nodes[rest];
            nodes.erase(rest);
            NodeId pid = p->id, pparent = p->parent;
            bool pDockSpace = p->dockSpace;
            *p = moved;
            // The parent keeps its own id, parent link and dock space flag, so links from above
            // stay valid; the id that vanishes is the surviving child's. That child's own children
            // and windows are then pointed at pid.
            p->id = pid;
            p->parent = pparent;
            p->dockSpace = pDockSpace;
            for (NodeId c : p->child)
                if (Node* cn = find(c)) cn->parent = pid;
            for (const std::string& w : p->windows) windowNode[w] = pid;
        } else {
            p->axis = -1;
        }
    }
}

// The split node keeps its id and place and becomes the parent of two new nodes. For Dir::Right
// with ratio 0.25 the new side is child[1], and the stored ratio, which is child[0]'s share,
// becomes 0.75.
NodeId Tree::split(NodeId id, Dir dir, float ratio, NodeId* atDir, NodeId* opposite) {
    Node* n = find(id);
    if (!n || dir == Dir::None) return 0;
    ratio = std::clamp(ratio, 0.01f, 0.99f);
    NodeId a = newId();
    // Stored before the next newId call, which would otherwise hand out the same id again.
    nodes[a] = Node{};
    NodeId b = newId();
    nodes[b] = Node{};
    n = find(id);  // the map may have moved nothing, but stay safe
    Node& inherit = nodes[b];
    Node& fresh = nodes[a];
    inherit.id = b;
    fresh.id = a;
    inherit.parent = fresh.parent = id;
    // The inheritor takes everything the node held.
    inherit.axis = n->axis;
    inherit.ratio = n->ratio;
    inherit.child[0] = n->child[0];
    inherit.child[1] = n->child[1];
    inherit.windows = std::move(n->windows);
    inherit.selected = std::move(n->selected);
    inherit.central = n->central;
    for (NodeId c : inherit.child)
        if (Node* cn = find(c)) cn->parent = b;
    for (const std::string& w : inherit.windows) windowNode[w] = b;
    n->windows.clear();
    n->selected.clear();
    n->central = false;
    n->axis = (dir == Dir::Left || dir == Dir::Right) ? 0 : 1;
    bool first = (dir == Dir::Left || dir == Dir::Up);
    n->child[0] = first ? a : b;
    n->child[1] = first ? b : a;
    n->ratio = first ? ratio : 1.0f - ratio;
    if (atDir) *atDir = a;
    if (opposite) *opposite = b;
    return a;
}

bool Tree::dockWindow(const std::string& name, NodeId leaf) {
    Node* n = find(leaf);
    if (!n || !n->isLeaf() || name.empty()) return false;
    // Already here, so only the front tab changes. Undocking would lose the tab's position and
    // could delete the leaf if this were its only window.
    if (nodeOf(name) == leaf) {
        n->selected = name;
        return true;
    }
    undockWindow(name);
    n = find(leaf);
    if (!n) return false;
    n->windows.push_back(name);
    n->selected = name;
    windowNode[name] = leaf;
    return true;
}

bool Tree::dockWindowBeside(const std::string& name, NodeId node, Dir dir, float ratio) {
    // Checked before undocking, so an unknown target leaves the window where it is.
    if (!find(node)) return false;
    // Taking the window out first may collapse nodes; a collapse keeps the surviving ids of
    // the parent, so re-check the target.
    undockWindow(name);
    if (!find(node)) return false;
    NodeId a = split(node, dir, ratio);
    return a && dockWindow(name, a);
}

void Tree::undockWindow(const std::string& name) {
    auto it = windowNode.find(name);
    if (it == windowNode.end()) return;
    NodeId leaf = it->second;
    windowNode.erase(it);
    Node* n = find(leaf);
    if (!n) return;
    n->windows.erase(std::remove(n->windows.begin(), n->windows.end(), name), n->windows.end());
    if (n->selected == name) n->selected = n->windows.empty() ? std::string() : n->windows.front();
    // Central leaves and dock space roots stay even when empty, so there is still a place to dock
    // into. removeNode ends the life of n, so it comes last.
    if (n->windows.empty() && !n->central && !n->dockSpace && n->parent) removeNode(leaf);
}

NodeId Tree::nodeOf(const std::string& name) const {
    auto it = windowNode.find(name);
    return it == windowNode.end() ? 0 : it->second;
}

NodeId Tree::rootOf(NodeId id) const {
    const Node* n = find(id);
    int guard = 0;
    // The counter ends the walk if damaged links make the parents form a loop.
    while (n && n->parent && guard++ < 1000) {
        const Node* p = find(n->parent);
        if (!p) break;
        n = p;
    }
    return n ? n->id : 0;
}

NodeId Tree::centralOf(NodeId root) const {
    for (NodeId l : leaves(root))
        if (const Node* n = find(l); n && n->central) return l;
    return 0;
}

std::vector<NodeId> Tree::leaves(NodeId root) const {
    std::vector<NodeId> out;
    std::vector<NodeId> stack{root};
    while (!stack.empty() && out.size() < 10000) {
        NodeId id = stack.back();
        stack.pop_back();
        const Node* n = find(id);
        if (!n) continue;
        if (n->isLeaf()) {
            out.push_back(id);
        } else {
            // child[1] goes on the stack first so that child[0] comes off first, which gives left
            // to right and top to bottom order.
            stack.push_back(n->child[1]);
            stack.push_back(n->child[0]);
        }
    }
    return out;
}

void Tree::layout(NodeId root, const Rect& r, float gap) {
    std::vector<std::pair<NodeId, Rect>> stack{{root, r}};
    int guard = 0;
    while (!stack.empty() && guard++ < 100000) {
        auto [id, rect] = stack.back();
        stack.pop_back();
        Node* n = find(id);
        if (!n) continue;
        n->rect = rect;
        if (n->isLeaf()) continue;
        Rect a = rect, b = rect;
        if (n->axis == 0) {
            float avail = std::max(0.0f, rect.w - gap);
            // The first child is rounded down to whole pixels and the second takes the rest. With
            // x 0, w 1000, gap 4 and ratio 0.25, a gets 249, b starts at 253 and gets 747.
            a.w = std::floor(avail * n->ratio);
            b.x = rect.x + a.w + gap;
            b.w = std::max(0.0f, rect.w - a.w - gap);
        } else {
            float avail = std::max(0.0f, rect.h - gap);
            a.h = std::floor(avail * n->ratio);
            b.y = rect.y + a.h + gap;
            b.h = std::max(0.0f, rect.h - a.h - gap);
        }
        stack.push_back({n->child[0], a});
        stack.push_back({n->child[1], b});
    }
}

// Works on the rectangles the last layout call stored. They leave out their right and bottom
// edges, so leaves that touch don't both match, and a point in the gap gives 0.
NodeId Tree::leafAt(NodeId root, float x, float y) const {
    for (NodeId l : leaves(root))
        if (const Node* n = find(l); n && n->rect.contains(x, y)) return l;
    return 0;
}

bool Tree::renameWindow(const std::string& from, const std::string& to) {
    auto it = windowNode.find(from);
    // windowNode holds one leaf per name, so a name already docked is refused; taking it would
    // overwrite the other window's entry.
    if (it == windowNode.end() || from == to || windowNode.count(to)) return false;
    NodeId leaf = it->second;
    windowNode.erase(it);
    windowNode[to] = leaf;
    if (Node* n = find(leaf)) {
        for (std::string& w : n->windows)
            if (w == from) w = to;
        if (n->selected == from) n->selected = to;
    }
    return true;
}

std::string Tree::serialize() const {
    std::string out;
    char buf[256];
    // A node's line comes before its tabs, since parseLine refuses a tab whose node it has not
    // met.
    for (const auto& [id, n] : nodes) {
        std::snprintf(buf, sizeof buf, "Node=%u,%u,%u,%u,%d,%.4f,%d,%d\n", n.id, n.parent, n.child[0], n.child[1],
                      n.axis, static_cast<double>(n.ratio), n.central ? 1 : 0, n.dockSpace ? 1 : 0);
        out += buf;
        for (const std::string& w : n.windows) {
            std::snprintf(buf, sizeof buf, "%s=%u,", w == n.selected ? "Front" : "Tab", n.id);
            out += buf;
            // The name is appended outside buf, so the buffer does not limit its length, and it
            // comes last, so it may contain commas.
            out += w;
            out += '\n';
        }
    }
    return out;
}

namespace {
// Reads comma-separated numbers; false when any field is malformed.
bool readFields(const std::string& s, double* out, int count) {
    const char* p = s.c_str();
    const char* end = p + s.size();
    for (int i = 0; i < count; ++i) {
        auto r = std::from_chars(p, end, out[i]);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
        if (i + 1 < count) {
            if (p >= end || *p != ',') return false;
            ++p;
        }
    }
    return true;
}
}  // namespace

bool Tree::parseLine(const std::string& line) {
    auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::string key = line.substr(0, eq), val = line.substr(eq + 1);
    if (key == "Node") {
        double f[8];
        if (!readFields(val, f, 8)) return false;
        // -1 has to pass because a leaf's axis is written that way; the upper bound is the largest
        // NodeId. The negated test also refuses NaN, which fails both comparisons.
        for (double v : f)
            if (!(v >= -1.0 && v <= 4294967295.0)) return false;
        Node n;
        n.id = static_cast<NodeId>(f[0]);
        n.parent = static_cast<NodeId>(f[1]);
        n.child[0] = static_cast<NodeId>(f[2]);
        n.child[1] = static_cast<NodeId>(f[3]);
        n.axis = f[4] == 0 ? 0 : f[4] == 1 ? 1 : -1;
        n.ratio = std::clamp(static_cast<float>(f[5]), 0.01f, 0.99f);
        n.central = f[6] != 0;
        n.dockSpace = f[7] != 0;
        if (n.id == 0) return false;
        nodes[n.id] = n;
        return true;
    }
    if (key == "Tab" || key == "Front") {
        auto comma = val.find(',');
        if (comma == std::string::npos) return false;
        double id;
        if (!readFields(val.substr(0, comma), &id, 1) || !(id > 0 && id <= 4294967295.0)) return false;
        std::string name = val.substr(comma + 1);
        Node* n = find(static_cast<NodeId>(id));
        // A second entry for the same window is refused, so the first one wins.
        if (!n || name.empty() || windowNode.count(name)) return false;
        n->windows.push_back(name);
        if (key == "Front") n->selected = name;
        windowNode[name] = n->id;
        return true;
    }
    return false;
}

// Works in stages: link checks repeated until nothing changes or 100 rounds pass, then a sweep
// from the dock spaces, then the window entries, then the selected tabs. The later stages rely on
// the earlier ones having settled which nodes exist and which are leaves.
void Tree::repair() {
    bool changed = true;
    int guard = 0;
    while (changed && guard++ < 100) {
        changed = false;
        for (auto it = nodes.begin(); it != nodes.end(); ++it) {
            Node& n = it->second;
            bool badParent = n.parent && (!find(n.parent) || (find(n.parent)->child[0] != n.id &&
                                                              find(n.parent)->child[1] != n.id));
            bool badChildren = !n.isLeaf() && (!find(n.child[0]) || !find(n.child[1]) ||
                                               n.child[0] == n.child[1] || n.child[0] == n.id ||
                                               n.child[1] == n.id);
            if (badParent || (!n.parent && !n.dockSpace)) {
                for (const std::string& w : n.windows) windowNode.erase(w);
                nodes.erase(it);
                changed = true;
                // Erasing ends the iterator, and n with it, so the scan starts over in a new
                // round.
                break;
            }
            // Turning the node into a leaf cuts its children loose; a later round finds that their
            // parent no longer lists them and drops them.
            if (badChildren) {
                n.axis = -1;
                n.child[0] = n.child[1] = 0;
                changed = true;
            }
            if (n.isLeaf() && (n.child[0] || n.child[1])) {
                n.child[0] = n.child[1] = 0;
                changed = true;
            }
        }
    }
    // Every split node's children are distinct, present and point back; drop orphans below
    // leaves (they were cut off by the fixes above).
    std::set<NodeId> reachable;
    // Links can agree with each other and still hang from nothing: two nodes that are each other's
    // parent and child can pass the checks above, yet no dock space leads to them.
    for (const auto& [id, n] : nodes)
        if (n.dockSpace && !n.parent) {
            std::vector<NodeId> st{id};
            while (!st.empty()) {
                NodeId c = st.back();
                st.pop_back();
                // A node already seen is not opened again, which ends the walk on a loop.
                if (!reachable.insert(c).second) continue;
                const Node* cn = find(c);
                if (cn && !cn->isLeaf()) {
                    st.push_back(cn->child[0]);
                    st.push_back(cn->child[1]);
                }
            }
        }
    for (auto it = nodes.begin(); it != nodes.end();) {
        if (!reachable.count(it->first)) {
            for (const std::string& w : it->second.windows) windowNode.erase(w);
            it = nodes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = windowNode.begin(); it != windowNode.end();) {
        const Node* n = find(it->second);
        // An entry stays only if its leaf lists the window too, which keeps windowNode and the tab
        // lists in step.
        bool ok = n && n->isLeaf() && std::count(n->windows.begin(), n->windows.end(), it->first);
        it = ok ? std::next(it) : windowNode.erase(it);
    }
    for (auto& [id, n] : nodes) {
        if (!n.isLeaf()) {
            n.windows.clear();
            continue;
        }
        if (!n.selected.empty() && !std::count(n.windows.begin(), n.windows.end(), n.selected)) n.selected.clear();
        if (n.selected.empty() && !n.windows.empty()) n.selected = n.windows.front();
    }
}

}  // namespace tolm::dock
