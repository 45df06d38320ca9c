#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

struct ImGuiContext;

enum CanvasColor : int32_t
{
    CanvasColorNodeBackground,
    CanvasColorNodeBackgroundHovered,
    CanvasColorNodeBackgroundSelected,
    CanvasColorNodeOutline,
    CanvasColorTitleBar,
    CanvasColorTitleBarHovered,
    CanvasColorTitleBarSelected,
    CanvasColorLink,
    CanvasColorLinkHovered,
    CanvasColorLinkSelected,
    CanvasColorPin,
    CanvasColorPinHovered,
    CanvasColorBoxSelector,
    CanvasColorBoxSelectorOutline,
    CanvasColorGridBackground,
    CanvasColorGridLine,
    CanvasColorMiniMapBackground,
    CanvasColorMiniMapBackgroundHovered,
    CanvasColorMiniMapOutline,
    CanvasColorMiniMapOutlineHovered,
    CanvasColorMiniMapNodeBackground,
    CanvasColorMiniMapNodeBackgroundHovered,
    CanvasColorMiniMapNodeBackgroundSelected,
    CanvasColorMiniMapNodeOutline,
    CanvasColorMiniMapLink,
    CanvasColorMiniMapLinkSelected,
    CanvasColorCount,
};

enum CanvasPinKind : int32_t
{
    CanvasPinInput = 1,
    CanvasPinOutput = 2,
};

enum CanvasPinShape : int32_t
{
    CanvasPinCircle = 0,
    CanvasPinCircleFilled = 1,
    CanvasPinTriangle = 2,
    CanvasPinTriangleFilled = 3,
    CanvasPinQuad = 4,
    CanvasPinQuadFilled = 5,
};

enum CanvasScope : int32_t
{
    CanvasScopeNone = 1,
    CanvasScopeEditor = 2,
    CanvasScopeNode = 4,
    CanvasScopeAttribute = 8,
};

enum class CanvasInteraction : int32_t
{
    Node = 0,
    Link = 1,
    LinkCreation = 2,
    Panning = 3,
    BoxSelection = 4,
    MiniMapPanning = 5,
    MiniMapSnapping = 6,
    MiniMapZooming = 7,
    None = 8,
};

// Link ids hold both full pin ids, so that no two links share an id however large the pin ids grow.
using CanvasLinkId = int64_t;
inline CanvasLinkId canvasLinkId(int32_t inputPin, int32_t outputPin)
{
    return CanvasLinkId((uint64_t(uint32_t(outputPin)) << 32) | uint32_t(inputPin));
}
inline int32_t canvasLinkInput(CanvasLinkId id) { return int32_t(uint32_t(uint64_t(id))); }
inline int32_t canvasLinkOutput(CanvasLinkId id) { return int32_t(uint32_t(uint64_t(id) >> 32)); }

struct CanvasStyle
{
    float gridSpacing = 32.0f;
    float nodeCornerRounding = 4.0f;
    ImVec2 nodePadding = ImVec2(8.0f, 8.0f);
    float linkThickness = 3.0f;
    float linkSegmentsPerLength = 0.02f;
    float linkHoverDistance = 10.0f;
    float pinCircleRadius = 4.0f;
    float pinQuadSide = 7.0f;
    float pinTriangleSide = 9.5f;
    float pinLineThickness = 1.0f;
    float pinHoverRadius = 10.0f;
    float pinOffset = 0.0f;
    int32_t flags = 5; // bit 0 node outlines, bit 2 grid lines
};

// Records of one kind, found by object id; a record not looked up during a frame is released at the next
// canvasBeginEditor and its slot is reused, contents and all, by the next new id.
template <typename T, typename Id = int32_t> struct CanvasPool
{
    std::vector<T> records;
    std::vector<bool> inUse;
    std::vector<int32_t> freeList;
    std::vector<std::pair<Id, int32_t>> idMap; // sorted by id; -1 marks a released id

    int32_t find(Id id) const;
    int32_t findOrCreate(Id id);
    void releaseUnused();
};

struct CanvasNode
{
    int32_t id = 0;
    ImVec2 origin = ImVec2(100.0f, 100.0f); // grid units
    ImRect titleBarContentRect;
    ImRect rect;
    ImU32 background = 0, backgroundHovered = 0, backgroundSelected = 0, outline = 0;
    ImU32 titleBar = 0, titleBarHovered = 0, titleBarSelected = 0;
    float cornerRounding = 0.0f;
    ImVec2 padding;
    std::vector<int32_t> pinIndices;
    bool draggable = true;
};

struct CanvasPin
{
    int32_t id = 0;
    int32_t parentNode = -1;
    ImRect attributeRect;
    int32_t kind = CanvasPinInput;
    int32_t shape = CanvasPinCircleFilled;
    ImVec2 position;
    ImU32 color = 0, hovered = 0;
};

struct CanvasLink
{
    CanvasLinkId id = 0;
    int32_t startPin = -1; // the output
    int32_t endPin = -1;   // the input
    ImU32 base = 0, hovered = 0, selected = 0;
};

struct CanvasEditor
{
    CanvasPool<CanvasNode> nodes;
    CanvasPool<CanvasPin> pins;
    CanvasPool<CanvasLink, CanvasLinkId> links;
    float zoom = 1.0f;
    ImVec2 panning = ImVec2(0.0f, 0.0f);
    std::vector<int32_t> selectedNodes;
    std::vector<int32_t> selectedLinks;
    CanvasInteraction interaction = CanvasInteraction::None;
    struct
    {
        int32_t startPin = -1;
        int32_t endPin = -1;
    } linkCreation;
    ImVec2 boxStart, boxEnd;
    std::vector<int32_t> drawOrder; // node records as drawn last frame: a later one lies over an earlier one
};

enum class CanvasModifier : int32_t
{
    None,
    Ctrl,
    Shift,
    Alt,
};

using CanvasMiniMapHoverCallback = void (*)(int32_t nodeId, void* userData);

struct CanvasContext
{
    CanvasEditor* defaultEditor = nullptr;
    CanvasEditor* editor = nullptr;
    ImGuiContext* privateUi = nullptr;
    ImGuiContext* hostUi = nullptr;
    ImDrawList* drawList = nullptr;
    ImVec2 hostOrigin;     // screen position of the canvas' top-left corner in the host
    ImVec2 windowPosition; // of the private canvas window, in canvas units
    ImRect canvasRect;
    ImRect miniMapRect; // kept after drawing for the next frame's hit tests
    bool miniMapRequested = false;
    ImVec2 miniMapSnapOffset;
    float miniMapScale = 0.1f;
    CanvasMiniMapHoverCallback miniMapHover = nullptr;
    void* miniMapUserData = nullptr;
    int32_t scope = CanvasScopeNone;
    bool emulateThreeButtonMouse = false;
    CanvasModifier emulationModifier = CanvasModifier::Alt;
    CanvasModifier linkDetachModifier = CanvasModifier::None;
    CanvasStyle style;
    ImU32 colors[CanvasColorCount] = {};
    std::vector<std::pair<int32_t, ImU32>> colorStack;
    int32_t currentNode = INT_MAX;
    int32_t currentPin = INT_MAX;
    int32_t currentPinId = INT_MAX;
    int32_t hoveredNode = -1;
    int32_t topNode = -1;      // the node drawn last under the mouse, which alone takes it
    bool topNodeDrawn = false; // this frame, so that pins drawn after it are not under it
    int32_t hoveredLink = -1;
    int32_t hoveredPin = -1;
    int32_t deletedLink = -1;
    int32_t uiFlags = 0; // bit 0 link started, bit 1 link dropped, bit 2 link created
    int32_t activePin = -1;
    struct
    {
        bool leftClicked = false;
        bool leftReleased = false;
        bool middleClicked = false;
        bool leftDragging = false;
        bool middleDragging = false;
        float wheel = 0.0f;
    } mouse;
    bool editorHovered = false;
    CanvasInteraction frameStartInteraction = CanvasInteraction::None;
};

extern CanvasContext* canvasContext;

// Makes the context with its private UI context on the current UI context's font atlas.
void canvasContextCreate();
void canvasContextDestroy();

CanvasEditor* canvasEditorCreate();
void canvasEditorSetCurrent(CanvasEditor* editor);
CanvasEditor* canvasEditorGetCurrent();

void canvasBeginEditor();
void canvasEndEditor();

void canvasBeginNode(int32_t id);
void canvasEndNodeTitleBar();
void canvasEndNode();
void canvasBeginPin(int32_t id, CanvasPinKind kind, CanvasPinShape shape);
void canvasEndPin();
void canvasLink(CanvasLinkId id, int32_t outputPin, int32_t inputPin);

void canvasPushColor(CanvasColor index, ImU32 color);
void canvasPopColor(int count = 1);

void canvasSelectNode(int32_t id);
void canvasDeselectNode(int32_t id);
void canvasClearSelection();
std::vector<int32_t> canvasGetSelectedNodes();
int32_t canvasSelectedNodeCount();
std::vector<CanvasLinkId> canvasGetSelectedLinks();
void canvasMoveToNode(int32_t id);
// Grid units: canvas units without the panning.
ImVec2 canvasGetNodePosition(int32_t id);
void canvasSetNodePosition(int32_t id, ImVec2 position);
ImVec2 canvasGetPanning();
void canvasSetPanning(ImVec2 panning);
float canvasGetZoom();
void canvasSetZoom(float zoom);
// Changes the zoom keeping the canvas point under the host point where it is on screen.
void canvasZoomAbout(float zoom, ImVec2 hostPoint);
// The node's width as drawn last frame.
float canvasGetNodeWidth(int32_t id);
// The node as drawn last, in canvas units; zero before its first drawing.
ImVec2 canvasGetNodeSize(int32_t id);
int32_t canvasNodeIndex(int32_t id);
int32_t canvasPinIndex(int32_t id);
int32_t canvasLinkIndex(CanvasLinkId id);

// Each frame before canvasEndEditor, in canvas units.
void canvasMiniMap(ImVec2 min, ImVec2 max, CanvasMiniMapHoverCallback hover = nullptr, void* userData = nullptr);

// Queries after canvasEndEditor.
bool canvasIsLinkStarted(int32_t* startPin);
bool canvasIsLinkDropped();
bool canvasIsLinkCreated(int32_t* startPin, int32_t* endPin);
bool canvasIsLinkDestroyed(CanvasLinkId* id);
bool canvasIsNodeHovered(int32_t* id);
bool canvasIsEditorHovered();
CanvasInteraction canvasClickInteraction();

// Appends a list drawn in canvas units to the host list, scaled by zoom and placed at origin; the indices
// are kept and every command addresses its vertices through its own vertex offset.
void canvasAppendZoomedDrawList(ImDrawList* host, const ImDrawList* list, ImVec2 origin, float zoom);

// Bezier geometry of a link, in canvas units.
struct CanvasBezier
{
    ImVec2 p0, p1, p2, p3;
    int32_t segments;
};
CanvasBezier canvasLinkBezier(ImVec2 start, ImVec2 end, CanvasPinKind startKind, float segmentsPerLength);
ImVec2 canvasClosestPointOnBezier(const CanvasBezier& curve, ImVec2 point);
bool canvasRectIntersectsBezier(const ImRect& rect, const CanvasBezier& curve);
bool canvasRectIntersectsSegment(const ImRect& rect, ImVec2 a, ImVec2 b);
