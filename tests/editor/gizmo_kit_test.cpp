/*
 * Drives the gizmo library through a headless ImGui window with a simulated mouse and checks what
 * a drag does to a model matrix. The camera supplies the view and projection matrices and also
 * projects world points to pixels, which tells the tests where to put the mouse. A parameterized
 * test finds one handle by moving along a line, drags it and compares the matrix with a copy taken
 * before. Two more tests cover two gizmos at the same place and a move that comes with the
 * release. Each frame calls BeginFrame, SetRect, SetID and Manipulate, in that order.
 */
#include "headless_ui.h"
#include "platform/gizmo_kit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using Vec3 = std::array<float, 3>;
// The window, the gizmo rectangle and Camera::screen must agree on this size, or the computed
// pixels miss the handles.
constexpr float kWidth = 640.0f, kHeight = 360.0f;

// Gives a + b * t, so t = -1 subtracts and a zero first argument turns it into a plain scaling.
Vec3 add(Vec3 a, Vec3 b, float t) { return {a[0] + b[0] * t, a[1] + b[1] * t, a[2] + b[2] * t}; }
float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The input must not be the zero vector, whose length would be divided by.
Vec3 normalize(Vec3 a) { return add({0, 0, 0}, a, 1.0f / std::sqrt(dot(a, a))); }
Vec3 cross(Vec3 a, Vec3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
// Matrices are 16 floats stored column after column: columns 0 to 2 are the axes, column 3 the
// position.
Vec3 column(const float* m, int c) { return {m[c * 4], m[c * 4 + 1], m[c * 4 + 2]}; }

// A camera up and to the side of the origin, so every axis and ring shows on screen.
struct Camera
{
    float view[16] = {};
    float projection[16] = {};

    Camera()
    {
        Vec3 eye = {4, 3, 6};
        // The camera looks down its negative z, so the direction from the origin to the eye is its
        // back axis and the origin lies in the middle of the screen. The last cross product joins
        // two perpendicular unit vectors and needs no normalizing.
        Vec3 back = normalize(eye), right = normalize(cross({0, 1, 0}, back)), up = cross(back, right);
        for (int i = 0; i < 3; ++i)
        {
            // The camera axes are written as rows: the transpose of a rotation is its inverse,
            // which turns world into camera coordinates.
            view[i * 4 + 0] = right[i];
            view[i * 4 + 1] = up[i];
            view[i * 4 + 2] = back[i];
        }
        // Moves the eye to the origin, expressed along the camera's own axes.
        view[12] = -dot(right, eye), view[13] = -dot(up, eye), view[14] = -dot(back, eye), view[15] = 1;
        // The half angle is 0.5 radians, so the vertical field of view is 1 radian.
        float f = 1.0f / std::tan(0.5f), nearZ = 0.1f, farZ = 100.0f;
        // The x scale shrinks by 360/640 to keep pixels square; the -1 copies the distance in
        // front of the camera into clip w for the perspective divide.
        projection[0] = f * kHeight / kWidth, projection[5] = f, projection[11] = -1;
        projection[10] = (farZ + nearZ) / (nearZ - farZ), projection[14] = 2 * farZ * nearZ / (nearZ - farZ);
    }

    // Projects a world point to a pixel, with y flipped because screen rows count downwards. The
    // world origin lands on (320, 180). The point must lie in front of the camera, since the
    // result is divided by clip w.
    ImVec2 screen(Vec3 p) const
    {
        float clip[4] = {};
        for (int r = 0; r < 4; ++r)
        {
            float v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = view[k + 0] * p[0] + view[k + 4] * p[1] + view[k + 8] * p[2] + view[k + 12];
            for (int k = 0; k < 4; ++k)
                clip[r] += projection[k * 4 + r] * v[k];
        }
        return ImVec2((clip[0] / clip[3] * 0.5f + 0.5f) * kWidth, (0.5f - clip[1] / clip[3] * 0.5f) * kHeight);
    }
};

// A model turned 30 degrees about y and moved off the origin, so local and world axes differ.
void startModel(float* m)
{
    float c = std::cos(0.5236f), s = std::sin(0.5236f);
    // Each group of four is a column. The three axes have length 1, which the scale and rotation
    // checks rely on.
    const float model[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0.3f, 0.2f, -0.1f, 1};
    std::memcpy(m, model, sizeof(model));
}

// One handle to drag and what should come of it. The operation is what Manipulate is asked to
// show, the handle the single part of it that must report the hover, and the axis an index from 0
// to 2 into the axes of the given mode.
struct Case
{
    uint32_t handle;
    gizmo::Operation operation;
    gizmo::Kind kind;
    int axis;
    gizmo::Mode mode;
};

class GizmoKitDrag : public ::testing::TestWithParam<Case>
{
};

TEST_P(GizmoKitDrag, MovesOnlyAlongTheDraggedAxis)
{
    const Case c = GetParam();
    HeadlessUi ui(ImVec2(kWidth, kHeight));
    Camera camera;
    float model[16];
    startModel(model);
    // Manipulate writes into the model in place, so the checks need this copy.
    float start[16];
    std::memcpy(start, model, sizeof(model));
    Vec3 origin = column(start, 3);
    Vec3 axes[3];
    for (int i = 0; i < 3; ++i)
        axes[i] = c.mode == gizmo::Mode::World ? Vec3{float(i == 0), float(i == 1), float(i == 2)}
                                               : normalize(column(start, i));
    const Vec3& axis = axes[c.axis];

    // These gather over all frames with |=, because a change may show in only some of them; the
    // kind is likewise stored only on a frame that changed something.
    bool changed = false, using_ = false;
    gizmo::Kind kind = gizmo::Kind::None;
    auto body = [&]
    {
        gizmo::BeginFrame();
        gizmo::SetRect(0, 0, kWidth, kHeight);
        gizmo::SetID(7);
        gizmo::Result r = gizmo::Manipulate(camera.view, camera.projection, c.operation, c.mode, model);
        changed |= r.changed;
        if (r.changed)
            kind = r.kind;
        using_ |= gizmo::IsUsing();
    };

    // Find the handle: walk out from the origin along the axis (or, for a ring, between the other two axes).
    Vec3 walk =
        c.kind == gizmo::Kind::Rotate ? normalize(add(axes[(c.axis + 1) % 3], axes[(c.axis + 2) % 3], 1.0f)) : axis;
    std::vector<ImVec2> over;
    // Stops at the first miss after a hit, so the list holds one unbroken stretch of the handle;
    // the limit of 3 units ends the search when nothing is hit.
    for (float t = 0.02f; t < 3.0f && (over.empty() || gizmo::HoveredOperation() == c.handle); t += 0.01f)
    {
        ImVec2 p = camera.screen(add(origin, walk, t));
        ui.moveMouse(p);
        ui.runFrames(1, body);
        if (gizmo::HoveredOperation() == c.handle)
            over.push_back(p);
    }
    ASSERT_FALSE(over.empty()) << "handle not found";
    // The middle of the stretch keeps the press away from the handle's ends.
    ImVec2 grab = over[over.size() / 2];

    ImVec2 originScreen = camera.screen(origin), tip = camera.screen(add(origin, axis, 1.0f));
    ImVec2 along(tip.x - originScreen.x, tip.y - originScreen.y);
    // A quarter turn of the line from the origin to the grab point gives the direction round the
    // ring.
    if (c.kind == gizmo::Kind::Rotate) // drag round the ring
        along = ImVec2(-(grab.y - originScreen.y), grab.x - originScreen.x);
    float len = std::sqrt(along.x * along.x + along.y * along.y);
    // The drag is 40 pixels long whatever the axis measures on screen.
    ImVec2 to(grab.x + along.x / len * 40.0f, grab.y + along.y / len * 40.0f);
    ui.drag(grab, to, 0, body);
    ui.runFrames(1, body);

    EXPECT_TRUE(changed);
    EXPECT_TRUE(using_);
    EXPECT_FALSE(gizmo::IsUsing()) << "the release ends the drag";
    EXPECT_EQ(kind, c.kind);
    constexpr float eps = 1e-4f;
    Vec3 moved = add(column(model, 3), origin, -1.0f);
    if (c.kind == gizmo::Kind::Translate)
    {
        // The lower bound fails a drag that had no effect; the direction along the axis is not
        // checked.
        EXPECT_GT(std::fabs(dot(moved, axis)), 0.05f);
        // Taking out the part along the axis leaves the sideways error.
        Vec3 off = add(moved, axis, -dot(moved, axis));
        EXPECT_LT(std::sqrt(dot(off, off)), eps) << "moved off the axis";
    }
    else
        EXPECT_LT(std::sqrt(dot(moved, moved)), eps) << "only translate moves the origin";
    for (int col = 0; col < 3; ++col)
    {
        Vec3 before = column(start, col), after = column(model, col);
        if (c.kind == gizmo::Kind::Rotate)
        {
            // A turn about the axis keeps each column's length and its share along the axis.
            EXPECT_NEAR(dot(after, axis), dot(before, axis), eps);
            EXPECT_NEAR(dot(after, after), dot(before, before), eps);
        }
        else if (c.kind == gizmo::Kind::Scale && col == c.axis)
            EXPECT_GT(std::fabs(std::sqrt(dot(after, after)) - 1.0f), 0.05f);
        else
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(after[k], before[k], eps) << "column " << col;
    }
    if (c.kind == gizmo::Kind::Rotate)
    {
        // Both columns have length 1. Where the column stands square to the axis, their dot
        // product is the cosine of the turn, and below 0.999 means more than about 2.6 degrees.
        Vec3 other = column(model, (c.axis + 1) % 3);
        EXPECT_LT(dot(other, column(start, (c.axis + 1) % 3)), 1.0f - 1e-3f) << "did not turn";
    }
}

using gizmo::Kind;
using gizmo::Mode;
// Translate and rotate about y run in World mode only: the model is turned about y, so its local y
// points the same way.
INSTANTIATE_TEST_SUITE_P(Handles, GizmoKitDrag,
                         ::testing::Values(Case{gizmo::TranslateX, gizmo::Translate, Kind::Translate, 0, Mode::World},
                                           Case{gizmo::TranslateY, gizmo::Translate, Kind::Translate, 1, Mode::World},
                                           Case{gizmo::TranslateZ, gizmo::Translate, Kind::Translate, 2, Mode::World},
                                           Case{gizmo::TranslateX, gizmo::Translate, Kind::Translate, 0, Mode::Local},
                                           Case{gizmo::TranslateZ, gizmo::Translate, Kind::Translate, 2, Mode::Local},
                                           Case{gizmo::RotateX, gizmo::Rotate, Kind::Rotate, 0, Mode::World},
                                           Case{gizmo::RotateY, gizmo::Rotate, Kind::Rotate, 1, Mode::World},
                                           Case{gizmo::RotateZ, gizmo::Rotate, Kind::Rotate, 2, Mode::World},
                                           Case{gizmo::RotateX, gizmo::Rotate, Kind::Rotate, 0, Mode::Local},
                                           Case{gizmo::ScaleX, gizmo::Scale, Kind::Scale, 0, Mode::Local},
                                           Case{gizmo::ScaleY, gizmo::Scale, Kind::Scale, 1, Mode::Local},
                                           Case{gizmo::ScaleZ, gizmo::Scale, Kind::Scale, 2, Mode::Local}));

// Two models start with the same matrix and are drawn under different ids, so the press lands on
// both gizmos at once and the one drawn first must keep the drag.
TEST(GizmoKit, DragStaysWithTheGizmoThatStartedIt)
{
    HeadlessUi ui(ImVec2(kWidth, kHeight));
    Camera camera;
    float first[16], second[16];
    startModel(first);
    startModel(second);
    // Both models start equal, so this copy serves to check the first one too.
    const float secondStart[16] = {second[0],  second[1],  second[2],  second[3], second[4],  second[5],
                                   second[6],  second[7],  second[8],  second[9], second[10], second[11],
                                   second[12], second[13], second[14], second[15]};
    auto body = [&]
    {
        gizmo::BeginFrame();
        gizmo::SetRect(0, 0, kWidth, kHeight);
        gizmo::SetID(1);
        gizmo::Manipulate(camera.view, camera.projection, gizmo::Translate, Mode::World, first);
        // The same place on screen: only the gizmo that took the press follows the mouse.
        gizmo::SetID(2);
        gizmo::Manipulate(camera.view, camera.projection, gizmo::Translate, Mode::World, second);
    };
    Vec3 origin = column(first, 3);
    ImVec2 from = camera.screen(add(origin, {1, 0, 0}, 0.6f)), tip = camera.screen(add(origin, {1, 0, 0}, 1.2f));
    ui.drag(from, tip, 0, body);
    EXPECT_NE(first[12], secondStart[12]);
    // A bytewise comparison also catches a matrix that was rewritten with rounding errors.
    EXPECT_EQ(0, std::memcmp(second, secondStart, sizeof(second)));
}

// A slow frame can bring the last move and the release together; the move still counts and the drag ends.
TEST(GizmoKit, AMoveThatArrivesWithTheReleaseCounts)
{
    HeadlessUi ui(ImVec2(kWidth, kHeight));
    Camera camera;
    float model[16];
    startModel(model);
    const float startX = model[12];
    auto body = [&]
    {
        gizmo::BeginFrame();
        gizmo::SetRect(0, 0, kWidth, kHeight);
        gizmo::SetID(3);
        gizmo::Manipulate(camera.view, camera.projection, gizmo::Translate, Mode::World, model);
    };
    const Vec3 origin = column(model, 3);
    const ImVec2 from = camera.screen(add(origin, {1, 0, 0}, 0.6f)), to = camera.screen(add(origin, {1, 0, 0}, 1.2f));
    // The hover and the press each get a frame of their own, so the drag is running before the
    // late move arrives.
    ui.moveMouse(from);
    ui.runFrames(1, body);
    ui.pressButton(0);
    ui.runFrames(1, body);
    EXPECT_TRUE(gizmo::IsUsing());
    // Move and release are both queued before a single frame runs.
    ui.moveMouse(to);
    ui.releaseButton(0);
    ui.runFrames(1, body);
    // The mouse goes from 0.6 to 1.2 along x, about 0.6 units of travel; half of that is enough to
    // show that the move counted.
    EXPECT_GT(model[12] - startX, 0.3f);
    ui.runFrames(1, body);
    EXPECT_FALSE(gizmo::IsUsing());
}
} // namespace
