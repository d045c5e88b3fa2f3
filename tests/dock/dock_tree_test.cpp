/*
 * Exercises the dock tree on its own, without drawing anything: splits, docking, layout, and
 * saving as text. Most tests start from the same two-leaf tree, change it through its methods,
 * then look nodes up again by id or window name. Node 1 is the dock space and stays the root
 * throughout, while the nodes below it come and go. Reading a saved tree takes two stages:
 * parseLine for each line, then one repair once all of them are in.
 */
#include <gtest/gtest.h>

#include "dock/dock_tree.h"

using namespace tolm::dock;

namespace {
// The default arrangement: 0.55 of the width on the right for the views, panels on the left.
Tree defaultTree(NodeId* left, NodeId* right) {
    Tree t;
    t.addDockSpace(1);
    // The first output is the node on the side named by the direction, here the right one with
    // 0.55 of the width; the second is what remains.
    t.split(1, Dir::Right, 0.55f, right, left);
    for (const char* w : {"Open", "View 3D", "Layers"}) t.dockWindow(w, *left);
    t.dockWindow("Spectator 3D", *right);
    return t;
}
}  // namespace

TEST(DockTree, SplitGivesTheRatioToTheSideAtDirAndCentralToTheOther) {
    NodeId left = 0, right = 0;
    Tree t = defaultTree(&left, &right);
    const Node* root = t.find(1);
    ASSERT_TRUE(root && !root->isLeaf());
    EXPECT_EQ(root->axis, 0);
    EXPECT_EQ(root->child[0], left);
    EXPECT_EQ(root->child[1], right);
    // The ratio is stored for child[0], the left side, so asking for 0.55 on the right leaves 1 -
    // 0.55 = 0.45 here.
    EXPECT_NEAR(root->ratio, 0.45f, 1e-6);
    EXPECT_EQ(t.centralOf(1), left);
    EXPECT_FALSE(t.find(right)->central);

    // The separator takes 3 of the 1003 units, so the two leaves share 1000 and the right one
    // starts 3 past the left one's end.
    t.layout(1, Rect{0, 20, 1003, 780}, 3);
    const Node* l = t.find(left);
    const Node* r = t.find(right);
    EXPECT_FLOAT_EQ(l->rect.x, 0);
    EXPECT_FLOAT_EQ(l->rect.w + 3 + r->rect.w, 1003);
    EXPECT_FLOAT_EQ(r->rect.x, l->rect.w + 3);
    EXPECT_FLOAT_EQ(r->rect.h, 780);
    EXPECT_EQ(t.leafAt(1, 900, 400), right);
    EXPECT_EQ(t.leafAt(1, 10, 400), left);
    EXPECT_EQ(t.leafAt(1, l->rect.w + 1, 400), 0u);  // the separator
}

TEST(DockTree, SplittingASplitNodeKeepsItsChildrenTogether) {
    NodeId left = 0, right = 0;
    Tree t = defaultTree(&left, &right);
    NodeId bottom = 0, rest = 0;
    // Node 1 is already split, so its two children move under a new node, returned in rest, and id
    // 1 remains the root above both halves.
    t.split(1, Dir::Down, 0.3f, &bottom, &rest);
    const Node* r = t.find(rest);
    ASSERT_TRUE(r && !r->isLeaf());
    EXPECT_EQ(t.find(left)->parent, rest);
    EXPECT_EQ(t.find(right)->parent, rest);
    EXPECT_EQ(t.rootOf(left), 1u);
    EXPECT_EQ(t.centralOf(1), left);
    EXPECT_EQ(t.leaves(1).size(), 3u);
}

TEST(DockTree, DockingMovesAWindowAndUndockingCollapsesEmptyNodes) {
    NodeId left = 0, right = 0;
    Tree t = defaultTree(&left, &right);
    EXPECT_EQ(t.find(left)->selected, "Layers");  // the last docked is in front
    // Docking a window that is docked elsewhere moves it, with no undocking first. Its old node
    // must then put another of its tabs in front.
    t.dockWindow("Layers", right);
    EXPECT_EQ(t.nodeOf("Layers"), right);
    EXPECT_EQ(t.find(left)->windows.size(), 2u);
    EXPECT_EQ(t.find(left)->selected, "Open");

    // Beside the right node: a new leaf below it.
    ASSERT_TRUE(t.dockWindowBeside("Section", right, Dir::Down, 0.5f));
    NodeId sec = t.nodeOf("Section");
    EXPECT_EQ(t.leaves(1).size(), 3u);
    EXPECT_EQ(t.find(t.find(sec)->parent)->axis, 1);

    // The emptied leaf goes and its sibling takes the parent's place.
    t.undockWindow("Section");
    EXPECT_FALSE(t.isDocked("Section"));
    EXPECT_EQ(t.leaves(1).size(), 2u);
    // The node is looked up through the root, not through the saved right id, because the collapse
    // may leave these windows under another id.
    EXPECT_EQ(t.nodeOf("Spectator 3D"), t.find(1)->child[1]);
    EXPECT_EQ(t.nodeOf("Layers"), t.find(1)->child[1]);

    // The central node stays even when empty.
    for (const char* w : {"Open", "View 3D"}) t.undockWindow(w);
    EXPECT_NE(t.centralOf(1), 0u);
    EXPECT_EQ(t.leaves(1).size(), 2u);
}

TEST(DockTree, TextRoundTripAndRename) {
    NodeId left = 0, right = 0;
    Tree t = defaultTree(&left, &right);
    // 0.3125 is 5/16, exact in binary and short in decimal, so writing it as text need not round
    // it.
    t.find(1)->ratio = 0.3125f;
    std::string text = t.serialize();
    Tree back;
    size_t start = 0;
    while (start < text.size()) {
        // Each line must end in a newline, the last one too: otherwise find returns npos, end + 1
        // wraps to 0 and the loop starts over.
        size_t end = text.find('\n', start);
        back.parseLine(text.substr(start, end - start));
        start = end + 1;
    }
    back.repair();
    EXPECT_EQ(back.serialize(), text);
    EXPECT_EQ(back.find(left)->selected, "Layers");
    EXPECT_NEAR(back.find(1)->ratio, 0.3125f, 1e-4);

    EXPECT_TRUE(back.renameWindow("View 3D", "View 3D (old)"));
    EXPECT_EQ(back.nodeOf("View 3D (old)"), left);
    EXPECT_FALSE(back.isDocked("View 3D"));
    EXPECT_FALSE(back.renameWindow("missing", "x"));
}

TEST(DockTree, DamagedTextNeverLeavesABrokenTree) {
    // The first numbers of a Node line are its id, its parent and its two children, 0 meaning
    // none. Node 1 names child 5 before the line for 5 is read, so links can only be judged after
    // the last line. 4294967296 is 2^32, one more than 32 bits can hold.
    const char* lines[] = {
        "Node=1,0,5,6,0,0.5,0,1",        // children 5 and 6: 6 is missing
        "Node=5,1,0,0,-1,0.5,1,0",
        "Node=7,9,0,0,-1,0.5,0,0",       // parent missing
        "Node=8,8,8,8,0,0.5,0,0",        // its own parent and children
        "Node=abc",                      // malformed
        "Node=4294967296,0,0,0,-1,0.5,0,1",
        "Tab=5,Open",
        "Tab=5,Open",                    // twice: kept once
        "Front=7,Layers",                // node that goes away
        "Front=99,Gone",
        "Unknown=1",
    };
    Tree t;
    for (const char* l : lines) t.parseLine(l);
    t.repair();
    // The broken split became a leaf; nothing points anywhere it should not.
    for (const auto& [id, n] : t.nodes) {
        if (!n.isLeaf()) {
            ASSERT_TRUE(t.find(n.child[0]) && t.find(n.child[1]));
        }
        if (n.parent) {
            ASSERT_TRUE(t.find(n.parent));
        }
    }
    // Layers was named only by node 7, which goes away for want of a parent, and Gone only by node
    // 99, which no line defines.
    EXPECT_FALSE(t.isDocked("Layers"));
    EXPECT_FALSE(t.isDocked("Gone"));
    for (const auto& [w, id] : t.windowNode) EXPECT_TRUE(t.find(id) && t.find(id)->isLeaf());
}
