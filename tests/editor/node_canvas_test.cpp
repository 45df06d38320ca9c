/*
 * Drives the node canvas in a headless ImGui window with simulated mouse, wheel and keys, and
 * checks what it selects, moves, links and reports. frame() submits the fixture's nodes and links
 * and appends the canvas's answers to started, created and destroyed; body() hands that frame to
 * the UI driver. Canvas tests call placeNodes() before they aim, since the points they click are
 * worked out from rects and pins of an earlier frame. Some tests loop over cases and replace the
 * context or clear the gathered lists between them. The last test handles the record pool
 * directly, without a window.
 */
#include "editor/node_canvas.h"
#include "headless_ui.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
struct TestNode
{
    int32_t id;
    ImVec2 position;
    int32_t input, output; // pin ids
};

struct TestLink
{
    int32_t output, input;
};

// A host window holding one canvas with a few nodes; what the canvas reports is gathered over the frames.
struct CanvasTest : testing::Test
{
    void SetUp() override
    {
        canvasContextCreate();
        canvasContext->linkDetachModifier = CanvasModifier::Ctrl;
    }
    void TearDown() override { canvasContextDestroy(); }

    // Submits one whole frame. Nodes go in before the links that name their pins, and the
    // questions about links come after canvasEndEditor() but before the window ends.
    void frame()
    {
        ImGui::SetNextWindowPos(hostPosition);
        ImGui::SetNextWindowSize(ImVec2(900, 600));
        // Begin() takes the padding in force when it is called, so zero padding is pushed around
        // that call alone and popped before the contents are laid out.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
        ImGui::PopStyleVar();
        canvasBeginEditor();
        for (const TestNode& node : nodes)
        {
            canvasBeginNode(node.id);
            ImGui::TextUnformatted(("node " + std::to_string(node.id)).c_str());
            canvasEndNodeTitleBar();
            canvasBeginPin(node.input, CanvasPinInput, CanvasPinCircle);
            ImGui::TextUnformatted("input");
            canvasEndPin();
            canvasBeginPin(node.output, CanvasPinOutput, CanvasPinCircle);
            ImGui::TextUnformatted("output pin");
            canvasEndPin();
            canvasEndNode();
        }
        for (const TestLink& link : links)
            canvasLink(canvasLinkId(link.input, link.output), link.output, link.input);
        if (miniMap)
            canvasMiniMap(ImVec2(600, 20), ImVec2(700, 120));
        canvasEndEditor();
        int32_t start = 0, end = 0;
        CanvasLinkId link = 0;
        if (canvasIsLinkStarted(&start))
            started.push_back(start);
        if (canvasIsLinkCreated(&start, &end))
            created.push_back({start, end});
        if (canvasIsLinkDestroyed(&link))
            destroyed.push_back(link);
        ImGui::End();
    }
    // The callable captures this, so it reads the current nodes, links and miniMap each time it
    // runs and must not outlive the fixture.
    std::function<void()> body()
    {
        return [this] { frame(); };
    }
    // The first frame makes the nodes known to the canvas, then each gets its position, and two
    // more frames refresh the rects and pin positions that the helpers below read.
    void placeNodes()
    {
        ui.runFrames(1, body());
        for (const TestNode& node : nodes)
            canvasSetNodePosition(node.id, node.position);
        ui.runFrames(2, body());
    }

    // Host screen positions of what the canvas drew last frame.
    ImVec2 toScreen(ImVec2 canvas) const
    {
        // Panning is left out, so a grid position passed in matches the drawn one while panning is
        // zero. At zoom 2 the point (100, 100) lies 200 pixels right of and below the origin.
        const float zoom = canvasGetZoom();
        return ImVec2(canvasContext->hostOrigin.x + canvas.x * zoom, canvasContext->hostOrigin.y + canvas.y * zoom);
    }
    ImVec2 pinScreen(int32_t id) const
    {
        // The index is used unchecked, so the id must belong to a pin the canvas has already seen.
        const CanvasEditor& e = *canvasEditorGetCurrent();
        return toScreen(e.pins.records[size_t(e.pins.find(id))].position);
    }
    const ImRect& nodeRect(int32_t id) const
    {
        const CanvasEditor& e = *canvasEditorGetCurrent();
        return e.nodes.records[size_t(e.nodes.find(id))].rect;
    }
    // Inside the node, below its pins' labels and away from its pins.
    ImVec2 nodeScreen(int32_t id) const
    {
        const ImRect& rect = nodeRect(id);
        return toScreen(ImVec2(rect.GetCenter().x, rect.Min.y + 4));
    }
    ImVec2 linkMiddleScreen(const TestLink& link, float t = 0.5f) const
    {
        // Evaluates the cubic Bezier at t, counted from the output pin. At t = 0.5 the four points
        // weigh 1/8, 3/8, 3/8 and 1/8; at 0.9 the input end alone weighs 0.729.
        const CanvasEditor& e = *canvasEditorGetCurrent();
        const CanvasBezier curve =
            canvasLinkBezier(e.pins.records[size_t(e.pins.find(link.output))].position,
                             e.pins.records[size_t(e.pins.find(link.input))].position, CanvasPinOutput, 0.02f);
        const float u = 1 - t;
        return toScreen(ImVec2(
            u * u * u * curve.p0.x + 3 * u * u * t * curve.p1.x + 3 * u * t * t * curve.p2.x + t * t * t * curve.p3.x,
            u * u * u * curve.p0.y + 3 * u * u * t * curve.p1.y + 3 * u * t * t * curve.p2.y + t * t * t * curve.p3.y));
    }
    std::vector<int32_t> selectedNodes() const
    {
        std::vector<int32_t> ids = canvasGetSelectedNodes();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    void holdModifier(int key, bool down)
    {
        // Key 0 stands for no modifier, so a case table can run every row through the same calls.
        if (key == 0)
            return;
        if (down)
            ui.pressKey(key);
        else
            ui.releaseKey(key);
    }

    HeadlessUi ui;
    ImVec2 hostPosition = ImVec2(40, 30);
    std::vector<TestNode> nodes = {{1, ImVec2(40, 60), 11, 12}, {2, ImVec2(400, 240), 21, 22}};
    std::vector<TestLink> links = {{12, 21}};
    bool miniMap = false;
    std::vector<int32_t> started;
    std::vector<std::pair<int32_t, int32_t>> created;
    std::vector<CanvasLinkId> destroyed;
};

enum class Target
{
    Node2,
    OutputPin1,
    Link,
    LinkNearInput,
    Empty,
};

// Each case starts from a new context with node 1 selected, clicks one target with or without a
// modifier, and compares the selection and the reported events with its row.
TEST_F(CanvasTest, ClicksOnPinsNodesAndLinks)
{
    struct Case
    {
        const char* name;
        Target target;
        int modifier;
        std::vector<int32_t> selectedAfter; // node 1 is selected before the click
        size_t linksSelected;
        std::vector<int32_t> started;
        size_t destroyed;
    };
    const Case cases[] = {
        {"node replaces the selection", Target::Node2, 0, {2}, 0, {}, 0},
        {"node with Shift adds to it", Target::Node2, GLFW_KEY_LEFT_SHIFT, {1, 2}, 0, {}, 0},
        {"node with Ctrl replaces it", Target::Node2, GLFW_KEY_LEFT_CONTROL, {2}, 0, {}, 0},
        {"pin starts a link", Target::OutputPin1, 0, {1}, 0, {12}, 0},
        {"pin with Shift starts a link", Target::OutputPin1, GLFW_KEY_LEFT_SHIFT, {1}, 0, {12}, 0},
        {"link selects only the link", Target::Link, 0, {}, 1, {}, 0},
        {"link with Shift selects only the link", Target::Link, GLFW_KEY_LEFT_SHIFT, {}, 1, {}, 0},
        {"link with Ctrl detaches its nearer end", Target::LinkNearInput, GLFW_KEY_LEFT_CONTROL, {1}, 0, {12}, 1},
        {"empty canvas clears the selection", Target::Empty, 0, {}, 0, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The context is replaced per case but the fixture is not, so the lists filled by frame()
        // are emptied by hand.
        canvasContextDestroy();
        SetUp();
        started.clear();
        destroyed.clear();
        placeNodes();
        canvasSelectNode(1);
        ImVec2 at;
        // Targets become points only here, because pin and link positions are known only after
        // placeNodes().
        switch (c.target)
        {
        case Target::Node2:
            at = nodeScreen(2);
            break;
        case Target::OutputPin1:
            at = pinScreen(12);
            break;
        case Target::Link:
            at = linkMiddleScreen(links[0]);
            break;
        case Target::LinkNearInput:
            // Nine tenths along the curve is close to input 21, so that end comes loose and the
            // link in hand starts from output 12.
            at = linkMiddleScreen(links[0], 0.9f);
            break;
        case Target::Empty:
            at = toScreen(ImVec2(300, 500));
            break;
        }
        holdModifier(c.modifier, true);
        ui.click(at, 0, body());
        holdModifier(c.modifier, false);
        ui.runFrames(1, body());
        EXPECT_EQ(selectedNodes(), c.selectedAfter);
        EXPECT_EQ(canvasGetSelectedLinks().size(), c.linksSelected);
        EXPECT_EQ(started, c.started);
        ASSERT_EQ(destroyed.size(), c.destroyed);
        if (c.destroyed)
        {
            EXPECT_EQ(destroyed[0], canvasLinkId(21, 12));
        }
        EXPECT_EQ(canvasClickInteraction(), CanvasInteraction::None);
    }
}

// Created links are reported but not added to links, so every case runs against the same single
// link from 12 to 21.
TEST_F(CanvasTest, LinksBetweenUnfitPinsAreNeverReported)
{
    nodes.push_back({3, ImVec2(400, 40), 31, 32});
    struct Case
    {
        const char* name;
        int32_t from, to;
        bool created;
    };
    const Case cases[] = {
        {"output to another node's input", 12, 31, true},
        {"input to another node's output", 31, 12, true},
        {"within one node", 12, 11, false},
        {"input to input", 11, 31, false},
        {"output to output", 12, 32, false},
        {"onto the link that exists", 12, 21, false},
        {"onto empty canvas", 12, -1, false},
    };
    placeNodes();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        created.clear();
        const ImVec2 to = c.to < 0 ? toScreen(ImVec2(250, 450)) : pinScreen(c.to);
        ui.drag(pinScreen(c.from), to, 0, body());
        if (c.created)
        {
            ASSERT_EQ(created.size(), 1u);
            // The pair keeps the direction of the drag: pulling from input 31 to output 12 gives
            // (31, 12), not the output first.
            EXPECT_EQ(created[0], std::make_pair(c.from, c.to));
        }
        else
            EXPECT_TRUE(created.empty());
    }
}

// Each drag spans a box of 30 by 30 pixels. The first two surround the curve's middle, away from
// both pins; the third lies to the right of and above it, off the curve.
TEST_F(CanvasTest, BoxSelectionTakesALinkWhoseEndsLieOutside)
{
    placeNodes();
    const ImVec2 middle = linkMiddleScreen(links[0]);
    struct Case
    {
        ImVec2 from, to;
        size_t links;
    };
    const Case cases[] = {
        {ImVec2(middle.x - 15, middle.y - 15), ImVec2(middle.x + 15, middle.y + 15), 1},
        {ImVec2(middle.x + 15, middle.y + 15), ImVec2(middle.x - 15, middle.y - 15), 1}, // drawn backwards
        {ImVec2(middle.x + 60, middle.y - 80), ImVec2(middle.x + 90, middle.y - 50), 0},
    };
    for (const Case& c : cases)
    {
        canvasSelectNode(1);
        ui.drag(c.from, c.to, 0, body());
        EXPECT_TRUE(selectedNodes().empty());
        EXPECT_EQ(canvasGetSelectedLinks().size(), c.links);
    }
}

TEST_F(CanvasTest, ZoomMapsDrawingAndInputBothWays)
{
    for (const float zoom : {2.0f, 0.5f})
    {
        SCOPED_TRACE(zoom);
        canvasContextDestroy();
        SetUp();
        nodes = {{1, ImVec2(100, 100), 11, 12}};
        links.clear();
        canvasSetZoom(zoom);
        // With square corners the background has a vertex exactly at the node's corner, which the
        // search below looks for. It is set after SetUp(), which makes a new context, and before
        // the node is drawn.
        canvasContext->style.nodeCornerRounding = 0.0f;
        placeNodes();

        // The node's background corner is drawn at origin + grid x zoom.
        const ImVec2 corner(canvasContext->hostOrigin.x + 100 * zoom, canvasContext->hostOrigin.y + 100 * zoom);
        bool found = false;
        const ImDrawData* drawn = ui.drawData();
        for (int list = 0; list < drawn->CmdListsCount; ++list)
            for (const ImDrawVert& vertex : drawn->CmdLists[list]->VtxBuffer)
                found |= std::abs(vertex.pos.x - corner.x) < 0.01f && std::abs(vertex.pos.y - corner.y) < 0.01f &&
                         vertex.col == canvasContext->colors[CanvasColorNodeBackground];
        EXPECT_TRUE(found);

        // A click where the node is drawn selects it; the same canvas point taken unscaled misses it.
        const ImVec2 centre = nodeRect(1).GetCenter();
        // At zoom 2 the node starts 200 pixels from the origin, beyond this point; at zoom 0.5 its
        // right edge is at 50 plus half its width, short of the point's 100 plus half.
        ui.click(ImVec2(canvasContext->hostOrigin.x + centre.x, canvasContext->hostOrigin.y + centre.y), 0, body());
        EXPECT_TRUE(selectedNodes().empty());
        ui.click(toScreen(centre), 0, body());
        EXPECT_EQ(selectedNodes(), std::vector<int32_t>{1});

        // Dragging by 40 screen pixels moves the node by 40 / zoom grid units.
        const ImVec2 from = toScreen(centre);
        ui.drag(from, ImVec2(from.x + 40, from.y), 0, body());
        // The 40 pixels give 20 units at zoom 2 and 80 at zoom 0.5.
        EXPECT_NEAR(canvasGetNodePosition(1).x, 100 + 40 / zoom, 0.01f);
        EXPECT_NEAR(canvasGetNodePosition(1).y, 100, 0.01f);

        // A slow frame can bring the last move and the release together; the move still counts.
        const ImVec2 moved = toScreen(nodeRect(1).GetCenter());
        ui.moveMouse(moved);
        ui.runFrames(1, body());
        ui.pressButton(0);
        ui.runFrames(1, body());
        ui.moveMouse(ImVec2(moved.x, moved.y + 20));
        ui.releaseButton(0);
        ui.runFrames(2, body());
        EXPECT_NEAR(canvasGetNodePosition(1).y, 100 + 20 / zoom, 0.01f);
    }
}

// At one frame a second a move and the quick click right after it arrive in one frame: the press is where the
// move ended, so what the click takes moves only by the travel while its button is held.
TEST_F(CanvasTest, OnlyTheTravelWhileTheButtonIsHeldMovesAtOneFramePerSecond)
{
    struct Case
    {
        const char* name;
        int button;
        bool onNode;
        // In screen pixels; it is compared directly with grid units below, which needs zoom 1.
        float heldTravel;
    };
    const Case cases[] = {
        {"a quick click on a node", 0, true, 0.0f},
        {"a node dragged", 0, true, 30.0f},
        {"a quick middle click on the canvas", 2, false, 0.0f},
        {"the canvas panned", 2, false, 30.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        canvasContextDestroy();
        SetUp();
        ui.setFrameSeconds(1.0);
        placeNodes();
        const ImVec2 start = toScreen(ImVec2(300, 500));
        const ImVec2 target = c.onNode ? nodeScreen(2) : toScreen(ImVec2(250, 420));
        ui.moveMouse(start);
        ui.runFrames(1, body());
        // The waits add up to 0.46 seconds, or 0.66 with held travel, so the gesture is shorter
        // than a single one-second frame.
        ui.wait(0.2);
        ui.moveMouse(ImVec2((start.x + target.x) / 2, (start.y + target.y) / 2));
        ui.wait(0.2);
        ui.moveMouse(target);
        ui.pressButton(c.button);
        if (c.heldTravel > 0.0f)
        {
            ui.wait(0.2);
            ui.moveMouse(ImVec2(target.x + c.heldTravel, target.y));
        }
        ui.wait(0.06);
        ui.releaseButton(c.button);
        // Dear ImGui can spread queued events over several frames, so the extra frames let press,
        // move and release all take effect.
        ui.runFrames(4, body());
        const float nodeTravel = c.onNode ? c.heldTravel : 0.0f;
        EXPECT_EQ(canvasGetNodePosition(2).x, nodes[1].position.x + nodeTravel);
        EXPECT_EQ(canvasGetNodePosition(2).y, nodes[1].position.y);
        // Panning shifts the view and leaves grid positions alone, so the held travel shows up
        // either in the node or in the pan, not in both.
        EXPECT_EQ(canvasGetPanning().x, c.onNode ? 0.0f : c.heldTravel);
        EXPECT_EQ(canvasGetPanning().y, 0.0f);
        EXPECT_EQ(selectedNodes(), c.onNode ? std::vector<int32_t>{2} : std::vector<int32_t>{});
    }
}

// Where nodes overlap, the one drawn later lies on top: a click there selects it, even over a pin of the node
// beneath, and a drag moves it alone.
TEST_F(CanvasTest, TheNodeDrawnOnTopTakesTheClick)
{
    nodes = {{1, ImVec2(100, 100), 11, 12}, {2, ImVec2(130, 110), 21, 22}};
    links.clear();
    ui.setFrameSeconds(1.0);
    placeNodes();
    const ImVec2 title(nodeRect(2).Min.x + 20, nodeRect(2).Min.y + 6);
    const CanvasEditor& e = *canvasEditorGetCurrent();
    const ImVec2 hiddenPin = e.pins.records[size_t(e.pins.find(12))].position;
    // Both points must lie where the nodes overlap; if a change of label sizes moved them out, the
    // clicks below would prove nothing.
    ASSERT_TRUE(nodeRect(1).Contains(title));
    ASSERT_TRUE(nodeRect(2).Contains(hiddenPin));
    for (const ImVec2 at : {title, hiddenPin})
    {
        canvasClearSelection();
        ui.moveMouse(toScreen(ImVec2(300, 400)));
        ui.runFrames(1, body());
        ui.moveMouse(toScreen(at));
        ui.pressButton(0);
        ui.wait(0.06);
        ui.releaseButton(0);
        ui.runFrames(3, body());
        EXPECT_EQ(selectedNodes(), std::vector<int32_t>{2});
        // The hidden pin belongs to node 1 beneath, so pressing there must not start a link. The
        // list is not cleared between rounds, so the second check covers both.
        EXPECT_TRUE(started.empty());
        int32_t hovered = 0;
        EXPECT_TRUE(canvasIsNodeHovered(&hovered));
        EXPECT_EQ(hovered, 2);
    }

    ui.drag(toScreen(title), toScreen(ImVec2(title.x + 40, title.y + 20)), 0, body());
    EXPECT_EQ(selectedNodes(), std::vector<int32_t>{2});
    EXPECT_EQ(canvasGetNodePosition(2).x, 170.0f);
    EXPECT_EQ(canvasGetNodePosition(2).y, 130.0f);
    EXPECT_EQ(canvasGetNodePosition(1).x, 100.0f);
    EXPECT_EQ(canvasGetNodePosition(1).y, 100.0f);
}

// Each row starts from the scale the previous one left. The values fit a factor of 1 + wheel / 10
// and a first scale of 0.1: 0.1 x 1.1 = 0.11, then 0.11 x 11 = 1.21 held at 1, then 1 x 0.5 = 0.5,
// then 0 held at 0.05.
TEST_F(CanvasTest, MiniMapZoomStaysWithinItsLimits)
{
    miniMap = true;
    placeNodes();
    struct Case
    {
        float wheel, scale;
    };
    const Case cases[] = {{1.0f, 0.11f}, {100.0f, 1.0f}, {-5.0f, 0.5f}, {-10.0f, 0.05f}, {-1.0f, 0.05f}, {0.0f, 0.05f}};
    const ImVec2 inside = toScreen(ImVec2(690, 30));
    ui.moveMouse(inside);
    ui.runFrames(1, body());
    for (const Case& c : cases)
    {
        ui.pressButton(0);
        ui.scrollWheel(c.wheel);
        ui.runFrames(1, body());
        ui.releaseButton(0);
        ui.runFrames(1, body());
        EXPECT_NEAR(canvasContext->miniMapScale, c.scale, 1e-4f) << c.wheel;
    }
}

TEST_F(CanvasTest, ANodeThatIsNoLongerSubmittedLeavesTheSelection)
{
    placeNodes();
    canvasSelectNode(2);
    nodes = {nodes[0]};
    links.clear();
    ui.runFrames(2, body());
    nodes.push_back({3, ImVec2(400, 240), 31, 32}); // takes the released record of node 2
    ui.runFrames(1, body());
    // Were the selection still tied to the reused record, node 3 would come up selected without a
    // click.
    EXPECT_TRUE(selectedNodes().empty());
}

// Walks records through use, release and reuse. A record counts as used when findOrCreate()
// returns it, and releaseUnused() frees those not used since its last call.
TEST(CanvasPoolTest, ReleasedRecordsAreReusedWithTheirContents)
{
    CanvasPool<CanvasNode> pool;
    for (int32_t id : {1, 2, 3})
        pool.records[size_t(pool.findOrCreate(id))].origin = ImVec2(float(id), float(id));
    pool.releaseUnused(); // a frame boundary: all three were used
    // Looking an id up with find() does not count as use: record 1 is released below all the same.
    const int32_t second = pool.find(2);
    pool.findOrCreate(1);
    pool.findOrCreate(3);
    pool.releaseUnused(); // 2 was not submitted
    EXPECT_EQ(pool.find(2), -1);
    EXPECT_EQ(pool.find(1), 0);

    const int32_t fourth = pool.findOrCreate(4);
    EXPECT_EQ(fourth, second);
    EXPECT_EQ(pool.records[size_t(fourth)].id, 4);
    EXPECT_EQ(pool.records[size_t(fourth)].origin.x, 2.0f); // the previous occupant's origin
    // No free record is left, so the pool grows: records 0 to 2 hold ids 1, 4 and 3, and id 2 gets
    // index 3 with a new record's default origin.
    const int32_t again = pool.findOrCreate(2);
    EXPECT_EQ(again, 3);
    EXPECT_EQ(pool.records[size_t(again)].origin.x, 100.0f);
    // This call frees ids 1 and 3, last used before the previous release; the next one frees 4 and
    // 2 and must not add 1 and 3 again.
    pool.releaseUnused();
    pool.releaseUnused(); // nothing used since: every record is free exactly once
    EXPECT_EQ(pool.freeList.size(), 4u);
}
} // namespace
