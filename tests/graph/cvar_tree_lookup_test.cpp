/*
 * Builds small cvar trees by hand and checks path lookup, the order of tree walks, and pruning.
 * Tests mark cvars by writing fields such as uuid or dangling directly, call one tree function,
 * and compare the result with node or cvar pointers or with a comma-separated string of names.
 * Those strings depend on registration order and on the order of children, so changing the shape
 * of SampleTree changes expectations in several tests. Trees are local to each test, and the tree
 * functions get their starting node as an argument.
 */
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"

#include "cvar_test_support.h"

namespace
{
constexpr CvarRegisterMode kNode = CvarRegisterMode::Node;

// comp { A, B; a { C; b { D } }; a2 { E } }
struct SampleTree
{
    // Branches come first because each push needs its parent: b hangs from a, so a must exist
    // already. The cvars are registered by address, so the tree points into this object and must
    // not outlive it.
    SampleTree()
    {
        a = CvarTreePushBranch("a", kNode, &comp);
        b = CvarTreePushBranch("b", kNode, a);
        a2 = CvarTreePushBranch("a2", kNode, &comp);
        CvarTreeRegisterFloat(&A, "A", 0, 0, 1, kNode, &comp);
        CvarTreeRegisterResource(&B, "B", "noise", 15, kNode, &comp);
        CvarTreeRegisterFloat(&C, "C", 0, 0, 1, kNode, a);
        CvarTreeRegisterResource(&D, "D", "", 14, kNode, b);
        CvarTreeRegisterFloat(&E, "E", 0, 0, 1, kNode, a2);
    }
    CvarTreeNode comp{"comp", nullptr};
    // Non-owning shortcuts: each branch belongs to a unique_ptr in its parent's children, so a
    // pointer here is good only while that branch stays in the tree.
    CvarTreeNode *a, *b, *a2;
    Cvar A, B, C, D, E;
};
} // namespace

TEST_F(CvarTest, NodePathsAndPathLookup)
{
    SampleTree tree;
    EXPECT_EQ(CvarTreeNodePath(&tree.comp), "");
    EXPECT_EQ(CvarTreeNodePath(tree.a), "a");
    EXPECT_EQ(CvarTreeNodePath(tree.b), "a/b");

    // Lookup expects the root's own name first, while CvarTreeNodePath leaves it out. A node path
    // therefore needs "comp/" put in front before it can be looked up, as the last check here
    // does.
    EXPECT_EQ(CvarTreeFindByPath("comp", &tree.comp), &tree.comp);
    EXPECT_EQ(CvarTreeFindByPath("comp/a/b", &tree.comp), tree.b);
    EXPECT_EQ(CvarTreeFindByPath("comp/" + CvarTreeNodePath(tree.b), &tree.comp), tree.b);

    struct Miss
    {
        const char* path;
        const char* warning;
    };
    // Each row fails at a different point: no path at all, a first name that is not the root's, an
    // unknown child, and a trailing slash. The last shows that "comp/a/" does not fall back to a,
    // since the empty name after the slash matches no child.
    const Miss misses[] = {
        {"", "[CvarTreeFindByPath : 1083]\"Empty path encountered\""},
        {"a/b", "[CvarTreeFindByPath : 1092]\"Root node <comp> for path <a/b> not matching\\n\""},
        {"comp/a/x", "[CvarTreeFindByPath : 1111]\"Path <comp/a/x> could not be resolved to tree node\""},
        {"comp/a/", "[CvarTreeFindByPath : 1111]\"Path <comp/a/> could not be resolved to tree node\""},
    };
    for (const Miss& miss : misses)
    {
        EXPECT_EQ(CvarTreeFindByPath(miss.path, &tree.comp), nullptr) << miss.path;
        EXPECT_EQ(logCount(miss.warning), 1u) << miss.path;
    }
}

TEST_F(CvarTest, PathLookupTakesTheFirstSiblingAndSplitsAtMost128Names)
{
    CvarTreeNode top("r", nullptr);
    CvarTreeNode* first = CvarTreePushBranch("x", kNode, &top);
    // Added straight to children to get two siblings with the same name; only the order in the
    // list tells them apart.
    top.children.push_back(std::make_unique<CvarTreeNode>("x", &top));
    EXPECT_EQ(CvarTreeFindByPath("r/x", &top), first);

    // 126 branches "x" below r, then one named "x/x/x": the 128th name keeps the rest of the path.
    CvarTreeNode* node = first;
    // Starting at 1 counts first as the initial branch, so 125 pushes bring the chain to 126.
    for (int i = 1; i < 126; ++i)
        node = CvarTreePushBranch("x", kNode, node);
    CvarTreeNode* last = CvarTreePushBranch("x/x/x", kNode, node);
    std::string path = "r";
    // 129 names follow r: 126 for the chain and 3 for the branch whose name itself contains
    // slashes. That is 130 names in all; splitting every one would look for a plain "x" below the
    // chain's end and find nothing.
    for (int i = 0; i < 129; ++i)
        path += "/x";
    EXPECT_EQ(CvarTreeFindByPath(path, &top), last);

    // A path of 2,047 characters resolves like any other.
    CvarTreeNode* longBranch = CvarTreePushBranch(std::string(2045, 'n'), kNode, &top);
    const std::string longPath = "r/" + std::string(2045, 'n');
    ASSERT_EQ(longPath.size(), 2047u);
    EXPECT_EQ(CvarTreeFindByPath(longPath, &top), longBranch);
}

TEST_F(CvarTest, WalksFollowTheWalkOrder)
{
    SampleTree tree;
    // C and E share a uuid although they sit in sibling branches, so the result shows which branch
    // is searched first.
    tree.C.uuid = 7;
    tree.E.uuid = 7;
    tree.D.uuid = 9;
    EXPECT_EQ(CvarTreeFindByUuid(7, &tree.comp), &tree.C) << "an earlier child's subtree first";
    tree.B.uuid = 7;
    EXPECT_EQ(CvarTreeFindByUuid(7, &tree.comp), &tree.B) << "a node's cvars before its children's";
    EXPECT_EQ(CvarTreeFindByUuid(9, &tree.comp), &tree.D);
    EXPECT_EQ(CvarTreeFindByUuid(8, &tree.comp), nullptr);

    // CvarType::None acts as no filter here, so this string is the full walk order: A,B from comp,
    // C from a, D from b, then E from a2.
    EXPECT_EQ(names(CvarTreeCollectByType(&tree.comp, CvarType::None)), "A,B,C,D,E");
    EXPECT_EQ(names(CvarTreeCollectByType(&tree.comp, CvarType::Resource)), "B,D");
    EXPECT_EQ(names(CvarTreeCollectByType(tree.a2, CvarType::Resource)), "");

    std::vector<Cvar*> visited;
    // The walk stops at the first true result, so D and E are never visited.
    EXPECT_TRUE(CvarTreeAnyOf(&tree.comp,
                              [&](Cvar* cvar)
                              {
                                  visited.push_back(cvar);
                                  return cvar == &tree.C;
                              }));
    EXPECT_EQ(names(visited), "A,B,C");
    CvarTreeNode empty("empty", nullptr);
    // The predicate would accept anything, but with no cvar to call it on the answer is false.
    EXPECT_FALSE(CvarTreeAnyOf(&empty, [](Cvar*) { return true; }));

    CvarTreeNode* holder = nullptr;
    EXPECT_TRUE(CvarTreeAnyOf(&tree.comp,
                              [&](CvarTreeNode* node, Cvar* cvar)
                              {
                                  // Overwritten on each visit, so it ends as the node of the cvar
                                  // that stopped the walk. Without the stop at D, the later visit
                                  // to E would leave a2 here.
                                  holder = node;
                                  return cvar == &tree.D;
                              }));
    EXPECT_EQ(holder, tree.b);
}

TEST_F(CvarTest, PruneDetachesDanglingCvarsAndEmptyBranches)
{
    SampleTree tree;
    tree.A.dangling = 1;
    tree.C.dangling = 1;
    tree.D.dangling = 1;
    // A nested branch with a live cvar, below a branch that also keeps E, checks that pruning
    // leaves healthy subtrees alone.
    CvarTreeNode* untouched = CvarTreePushBranch("untouched", kNode, tree.a2);
    Cvar kept;
    CvarTreeRegisterFloat(&kept, "kept", 0, 0, 1, kNode, untouched);

    // With C and D detached, b is empty and then a is too, so both go. tree.a and tree.b must not
    // be used after this call.
    CvarTreePrune(&tree.comp);
    EXPECT_EQ(names(tree.comp.variables), "B");
    ASSERT_EQ(tree.comp.children.size(), 1u) << "a branch whose descendants held only dangling cvars goes";
    EXPECT_EQ(tree.comp.children[0].get(), tree.a2);
    EXPECT_EQ(names(CvarTreeCollectByType(&tree.comp, CvarType::None)), "B,E,kept");

    CvarTreeNode lonely("lonely", nullptr);
    Cvar ghost;
    CvarTreeRegisterFloat(&ghost, "ghost", 0, 0, 1, kNode, &lonely);
    ghost.dangling = 1;
    EngineComponent holder(ComponentType::ValueManual, "holder");
    CvarTreeNode* held = CvarTreePushBranch("held", kNode, &lonely);
    // held has no cvars or children, so the owner pointer is all that sets it apart from an empty
    // branch that pruning removes.
    held->owner = &holder;
    CvarTreePrune(&lonely);
    EXPECT_TRUE(lonely.variables.empty()) << "the node passed in stays, even when empty";
    ASSERT_EQ(lonely.children.size(), 1u) << "so does a branch its owner holds";
    EXPECT_EQ(lonely.children[0].get(), held);
}
