// The dock tree: dock spaces split into nodes, leaf nodes holding windows as tabs. Pure data
// and geometry; the Dear ImGui side (drawing tabs, splitters, drop targets) lives in gui/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolm::dock {

using NodeId = uint32_t;

enum class Dir { None = -1, Left = 0, Right = 1, Up = 2, Down = 3 };

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

struct Node {
    NodeId id = 0;
    NodeId parent = 0;
    NodeId child[2] = {0, 0};
    int axis = -1;       // -1 leaf; 0 children side by side (left, right); 1 stacked (top, bottom)
    float ratio = 0.5f;  // share of child[0] in the split
    bool central = false;
    bool dockSpace = false;  // root of a dock space
    std::vector<std::string> windows;  // tabs in order
    std::string selected;              // the front tab
    Rect rect;                         // laid out once a frame
    bool isLeaf() const { return axis < 0; }
};

struct Tree {
    std::map<NodeId, Node> nodes;
    std::map<std::string, NodeId> windowNode;  // docked windows and their leaf

    Node* find(NodeId id);
    const Node* find(NodeId id) const;
    // A fresh dock space: one central leaf. Replaces any node of that id.
    void addDockSpace(NodeId id);
    // Removes a node and everything below it; its windows become floating.
    void removeNode(NodeId id);
    // Splits a node in two: the side at dir gets `ratio` of the size and starts empty; the other
    // side inherits what the node held (windows, central flag, or its children). Returns the id
    // of the side at dir; both ids go to the out pointers when given.
    NodeId split(NodeId id, Dir dir, float ratio, NodeId* atDir = nullptr, NodeId* opposite = nullptr);
    // Docks a window as a tab of a leaf (moving it from where it was) and brings it to the front.
    bool dockWindow(const std::string& name, NodeId leaf);
    // Splits a node at dir and docks the window into the new side.
    bool dockWindowBeside(const std::string& name, NodeId node, Dir dir, float ratio);
    // Takes a window out of its node; an emptied leaf that is not central disappears and its
    // sibling takes the parent's place.
    void undockWindow(const std::string& name);
    bool isDocked(const std::string& name) const { return windowNode.count(name) != 0; }
    NodeId nodeOf(const std::string& name) const;
    NodeId rootOf(NodeId id) const;
    // The central leaf under a root (0 when there is none).
    NodeId centralOf(NodeId root) const;
    // Leaves under a node, in tree order.
    std::vector<NodeId> leaves(NodeId root) const;
    // Gives every node under root its rectangle; `gap` pixels separate split children.
    void layout(NodeId root, const Rect& r, float gap);
    // The leaf under root whose rectangle contains the point (0 when none).
    NodeId leafAt(NodeId root, float x, float y) const;
    // Renames a window wherever it is docked.
    bool renameWindow(const std::string& from, const std::string& to);

    // Text form kept in the ini file, one entry a line.
    std::string serialize() const;
    // Reads one line of that form; false for a line it does not know (ignored).
    bool parseLine(const std::string& line);
    // Drops nodes whose parent or children are missing and windows of missing leaves, so a
    // damaged ini never leaves a broken tree.
    void repair();

    NodeId newId();
};

}  // namespace tolm::dock
