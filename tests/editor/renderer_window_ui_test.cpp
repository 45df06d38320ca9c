#include "core/clock.h"
#include "editor/gizmo_requests.h"
#include "editor/renderer_window.h"
#include "editor/window_layout.h"
#include "engine/api/grd_texture.h"
#include "graph/graph_test_support.h"
#include "headless_ui.h"
#include "scene/camera.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace
{
constexpr float kNoBounds[6] = {};

vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A Null component with position keys at 100 (origin) and 300 (up 5), selected, seen by a camera above and in
// front of the origin that looks at it. The image is full HD but never created: the window lays it out and
// draws the gizmos, and nothing needs a device.
struct RendererWindowTest : GraphTest
{
    void SetUp() override
    {
        GraphTest::SetUp();
        sequenceReset();
        keyframeReset();
        uiClearRequests();
        projectList = {project.get()};
        rendererWindowState = &state;
        texture.width = 1920;
        texture.height = 1080;
        auto* image = registryAdopt(currentRegistry, new ImageResource("Scene Output Color Depth"));
        image->color = &texture;
        registryInsert(image->name, image);

        camera.fov = 60.0f;
        camera.aspect = 16.0f / 9.0f;
        entSetupTransformation(&camera);
        const vec3 eye = {0.0f, 4.0f, -10.0f};
        const vec3 forward = {0.0f, -eye.y / std::sqrt(116.0f), -eye.z / std::sqrt(116.0f)};
        const vec3 right = cross({0, 1, 0}, forward);
        const vec3 up = cross(forward, right);
        const vec3 rows[3] = {right, up, forward};
        mat4Identity(&camera.view);
        for (int r = 0; r < 3; ++r)
        {
            camera.view.m[4 * r] = rows[r].x;
            camera.view.m[4 * r + 1] = rows[r].y;
            camera.view.m[4 * r + 2] = rows[r].z;
            camera.view.m[4 * r + 3] = -dot(rows[r], eye);
        }

        object = create("Null", "object");
        object->selected = true;
        Cvar *rotation = nullptr, *scale = nullptr;
        object->GetTransformVariables(&position, &rotation, &scale);
        keyframeSet(position, 100, {0, 0, 0, 0});
        keyframeSet(position, 300, {0, 5, 0, 0});
    }
    void TearDown() override
    {
        rendererWindowState = nullptr;
        uiClearRequests();
        projectList.clear();
        auto_keyframe_enabled = false;
        engineClock.paused = 0;
        sequenceReset();
        keyframeReset();
    }

    // One editor frame: the component asks for its gizmo, the window draws it over the whole screen.
    std::function<void()> frame()
    {
        return [this]
        {
            uiClearRequests();
            Matrix identity;
            mat4Identity(&identity);
            uiPushActiveTransformationForComponent(object, &camera, identity, identity, kNoBounds, 0);
            ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(1280, 720), ImGuiCond_Always);
            uiDrawRendererWindow();
        };
    }

    vec4 clip(vec3 p) const
    {
        const float in[4] = {p.x, p.y, p.z, 1.0f};
        float v[4], c[4];
        for (int r = 0; r < 4; ++r)
            v[r] = camera.view.m[4 * r] * in[0] + camera.view.m[4 * r + 1] * in[1] + camera.view.m[4 * r + 2] * in[2] +
                   camera.view.m[4 * r + 3];
        for (int r = 0; r < 4; ++r)
            c[r] = camera.projection.m[4 * r] * v[0] + camera.projection.m[4 * r + 1] * v[1] +
                   camera.projection.m[4 * r + 2] * v[2] + camera.projection.m[4 * r + 3] * v[3];
        return {c[0], c[1], c[2], c[3]};
    }

    ImVec2 screen(vec3 p) const
    {
        const vec4 c = clip(p);
        const float* rect = state.imageRect;
        return ImVec2(rect[0] + rect[2] * (c.x / c.w * 0.5f + 0.5f), rect[1] + rect[3] * (0.5f - c.y / c.w * 0.5f));
    }

    // Drags the x handle of the gizmo drawn at p 60 pixels to the right, three quarters along the handle.
    void dragXHandle(vec3 p, bool shift)
    {
        ui.runFrames(2, frame());
        ASSERT_GT(state.imageRect[2], 0.0f);
        const float handle = 0.2f * clip(p).w / camera.projection.m[0];
        const ImVec2 from = screen({p.x + 0.75f * handle, p.y, p.z});
        if (shift)
            ui.pressKey(GLFW_KEY_LEFT_SHIFT);
        ui.drag(from, ImVec2(from.x + 60.0f, from.y), 0, frame());
        if (shift)
            ui.releaseKey(GLFW_KEY_LEFT_SHIFT);
    }

    std::map<int32_t, vec3> keys() const
    {
        std::map<int32_t, vec3> out;
        for (const Keyframe& key : keyframeFindTrack(position)->keys)
            out[key.frame] = {key.value.x, key.value.y, key.value.z};
        return out;
    }

    HeadlessUi ui{ImVec2(1280, 720)};
    RendererWindowState state;
    TextureHandle texture;
    Camera camera;
    EngineComponent* object = nullptr;
    Cvar* position = nullptr;
};

struct AutoKeyCase
{
    const char* name;
    int32_t currentFrame;
    uint32_t draggedFrame; // the gizmo grabbed: the full one at the current frame or a keyed one
    bool autoKey, paused, shift;
    std::set<int32_t> moved; // keys that end up shifted along x by the drag; empty when nothing is keyed
    bool holds = false;      // unkeyed, the variable keeps the dragged value while the timeline stands still
};

TEST_F(RendererWindowTest, DraggingAnXHandleKeysTheFrameOnlyWhenAutoKeyingWhilePaused)
{
    const AutoKeyCase cases[] = {
        {"keyed current frame", 100, 100, true, true, false, {100}},
        {"Shift moves every key", 100, 100, true, true, true, {100, 300}},
        {"another keyed frame with Shift", 200, 300, true, true, true, {100, 300}},
        {"unkeyed current frame gets a key", 200, 200, true, true, true, {200}},
        {"auto keyframes off", 100, 100, false, true, false, {}, true},
        {"clock running", 100, 100, true, false, false, {}, true},
        {"a key's gizmo without auto keyframes", 200, 300, false, true, false, {}},
    };
    for (const AutoKeyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        keyframeReset();
        keyframeSet(position, 100, {0, 0, 0, 0});
        keyframeSet(position, 300, {0, 5, 0, 0});
        const std::map<int32_t, vec3> before = keys();
        const vec4 at = evaluateKeyframes(position, float(c.draggedFrame));
        const vec3 grabbed = {at.x, at.y, at.z};
        sequenceGet()->frame_current = c.currentFrame;
        auto_keyframe_enabled = c.autoKey;
        engineClock.paused = c.paused ? 1 : 0;
        // Stale: every drag step writes the value evaluated at the current frame.
        position->value = {9, 9, 9, 0};

        dragXHandle(grabbed, c.shift);

        const std::map<int32_t, vec3> after = keys();
        const float dx = c.moved.empty() ? 0.0f : after.at(int32_t(c.draggedFrame)).x - grabbed.x;
        if (!c.moved.empty())
        {
            EXPECT_GT(dx, 0.1f);
        }
        std::set<int32_t> frames = {100, 300};
        frames.insert(c.moved.begin(), c.moved.end());
        ASSERT_EQ(after.size(), frames.size());
        for (const int32_t frame : frames)
        {
            const vec3 old = frame == int32_t(c.draggedFrame) ? grabbed : before.at(frame);
            const float shift = c.moved.count(frame) ? dx : 0.0f;
            EXPECT_NEAR(after.at(frame).x, old.x + shift, 1e-4f) << frame;
            EXPECT_NEAR(after.at(frame).y, old.y, 1e-4f) << frame;
            EXPECT_NEAR(after.at(frame).z, old.z, 1e-4f) << frame;
        }
        const vec4 current = evaluateKeyframes(position, float(c.currentFrame));
        EXPECT_EQ(keyframeEditHeld(position), c.holds);
        if (c.holds)
        {
            EXPECT_GT(position->value.x, current.x + 0.1f);
            // The gizmo stands where the object was left, and a second drag goes on from there.
            const vec3 held = {position->value.x, position->value.y, position->value.z};
            dragXHandle(held, false);
            EXPECT_GT(position->value.x, held.x + 0.1f);
            EXPECT_NEAR(position->value.y, held.y, 1e-4f);
        }
        else
            EXPECT_NEAR(position->value.x, current.x, 1e-4f);
        EXPECT_NEAR(position->value.y, current.y, 1e-4f);
        EXPECT_NEAR(position->value.z, current.z, 1e-4f);
    }
}

// Without keys the gizmo writes the variable itself; with no image there is nothing to drag.
TEST_F(RendererWindowTest, AnUnkeyedComponentTakesTheDragAndAMissingImageTakesNone)
{
    keyframeReset();
    position->value = {0, 0, 0, 0};
    dragXHandle({0, 0, 0}, false);
    EXPECT_GT(position->value.x, 0.1f);
    EXPECT_NEAR(position->value.y, 0.0f, 1e-4f);
    EXPECT_NEAR(position->value.z, 0.0f, 1e-4f);
    EXPECT_FALSE(keyframeFindTrack(position) && !keyframeFindTrack(position)->keys.empty());

    texture.width = 0; // a record whose image is not there
    const vec4 moved = position->value;
    ui.drag(ImVec2(640, 400), ImVec2(700, 400), 0, frame());
    EXPECT_EQ(state.imageRect[2], 0.0f);
    EXPECT_EQ(position->value.x, moved.x);
}

// In its tile at 1280 x 720 the Renderer's tool row wraps inside the window, the picture keeps its room below it,
// and a click reaches each switch.
TEST_F(RendererWindowTest, AtTheSmallestWindowAClickReachesEverySwitchOfTheToolRow)
{
    const ImVec2 display(1280, 720), work(1280, 701);
    ImVec2 size;
    for (const WindowTile& tile : uiWindowTiles(display))
        if (std::string(tile.name) == "Renderer")
            size = ImVec2((tile.right - tile.left) * work.x, (tile.bottom - tile.top) * work.y);
    ASSERT_GT(size.x, 0.0f);
    const auto draw = [&]
    {
        ImGui::SetNextWindowPos(ImVec2(0, 19), ImGuiCond_Always);
        ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        uiDrawRendererWindow();
    };
    ui.runFrames(3, draw);
    const ImGuiWindow* window = ImGui::FindWindowByName("Renderer");
    ASSERT_NE(window, nullptr);
    EXPECT_LE(window->DC.CursorMaxPos.x, window->WorkRect.Max.x) << "the tool row runs past the window's edge";
    EXPECT_GT(state.imageRect[3], size.y / 2) << "the picture";

    // Where each switch takes the mouse: a sweep along the tool row's lines, above the picture.
    struct Switch
    {
        const char* label;
        bool* flag;
        std::optional<ImVec2> at;
    } switches[] = {{"Transform World Space", &state.transformWorldSpace, {}},
                    {"Grid", &state.grid, {}},
                    {"Gizmos", &state.gizmos, {}},
                    {"Zoom", &state.zoom, {}}};
    const float pitch = ImGui::GetFrameHeightWithSpacing();
    for (float y = window->DC.CursorStartPos.y + pitch / 2; y < state.imageRect[1]; y += pitch)
        for (float x = window->Pos.x + 4; x < window->Pos.x + size.x; x += 6)
        {
            ui.moveMouse(ImVec2(x, y));
            ui.runFrames(1, draw);
            for (Switch& s : switches)
                if (!s.at && ui.context()->HoveredId == ImHashStr(s.label, 0, window->ID))
                    s.at = ImVec2(x, y);
        }
    for (Switch& s : switches)
    {
        SCOPED_TRACE(s.label);
        ASSERT_TRUE(s.at.has_value()) << "out of reach";
        const bool before = *s.flag;
        ui.click(*s.at, 0, draw);
        EXPECT_NE(*s.flag, before);
    }
}
} // namespace
