/*
 * Keeps a fixed table of hand-placed instances, edits it from the node's buttons and turns its
 * live part into instance matrices and colours. The slots and the Instances value together are the
 * state: the first Instances slots are live, and the editor shows just those branches. A press of
 * Add or Remove changes both at once, and configuration brings the visible branches back in line
 * with the loaded count. Generate then reads the live slots in order, asks for a gizmo for each
 * and hands the result to the shared core.
 */
#include "fx/instancing/manual_instancing.h"

#include "renderer/gizmo_request_list.h"

#include <algorithm>
#include <fmt/format.h>

namespace
{
using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Int(&instancingmanualfx::instances, "Instances", 1),
    Button(&instancingmanualfx::addButton, "Add"),
};

// Colour is left alone on purpose: add() keeps the colour a slot already had, while remove()
// resets the spare's colour itself.
void resetTransform(ManualInstanceSlots::Slot& slot)
{
    slot.position.value = {0, 0, 0, 0};
    slot.rotation.value = {0, 0, 0, 0};
    slot.scale.value = {1, 1, 1, 0};
}
} // namespace

const ComponentDescriptor instancingmanualfx::descriptor = describeComponent<instancingmanualfx>(
    {ComponentType::InstancingManual, "InstancingManual", ComponentKind::Instancing, "Instancing: Manual"}, kCvars,
    kPlacerPins);
static const ComponentRegistration registration{&instancingmanualfx::descriptor};

void ManualInstanceSlots::declare(CvarTreeNode* parent, EngineComponent* owner)
{
    for (int32_t k = 0; k < kSlots; ++k)
    {
        Slot& slot = slots[size_t(k)];
        // The push must be matched by the pop at the end of the loop body, or the next slot would
        // nest inside this one.
        slot.branch = CvarTreePushBranch(fmt::format("Instance {0}", k), CvarRegisterMode::Node, parent);
        slot.branch->owner = owner;
        CvarTreeRegisterVec3(&slot.position, "Position", {0, 0, 0});
        CvarTreeRegisterVec3(&slot.rotation, "Rotation", {0, 0, 0});
        CvarTreeRegisterVec3(&slot.scale, "Scale", {1, 1, 1});
        CvarTreeRegisterColor(&slot.color, "Color", {1, 1, 1, 1});
        CvarTreeRegisterButton(&slot.remove, "Remove");
        CvarTreePopBranch();
    }
    // One visible slot agrees with the default of Instances, which is 1.
    show(1);
}

// Touches visibility only, so a hidden slot keeps its values. A slot has no branch until declare()
// has run, hence the null test.
void ManualInstanceSlots::show(int32_t n)
{
    for (int32_t k = 0; k < kSlots; ++k)
        if (CvarTreeNode* branch = slots[size_t(k)].branch)
            branch->visible = k < n ? 1 : 0;
}

// The count before the press is also the index of the slot that becomes live. With Instances at 5
// it becomes 6 and slot 5 is reset; at 127 it stays 127 and no slot is reset; at -3 it becomes 0,
// again without a reset.
void ManualInstanceSlots::add(Cvar& instances)
{
    const int32_t p = instances.asInt();
    const int32_t n = std::clamp(p, -1, kMaxLive - 1) + 1;
    instances.value.x = float(std::max(n, 0));
    show(instances.asInt());
    if (p >= 0 && p < kMaxLive)
        resetTransform(slots[size_t(p)]);
}

bool ManualInstanceSlots::remove(const Cvar* pressed, Cvar& instances)
{
    const auto found =
        std::find_if(slots.begin(), slots.end(), [pressed](const Slot& slot) { return &slot.remove == pressed; });
    if (found == slots.end())
        return false;
    // Only values move; the cvars and branches stay with their slot. Removing slot 3 of 5 copies 4
    // into 3, and so on up to the spare, and leaves a count of 4.
    for (auto slot = found; slot + 1 != slots.end(); ++slot)
        for (auto member : {&Slot::position, &Slot::rotation, &Slot::scale, &Slot::color})
            ((*slot).*member).value = ((*(slot + 1)).*member).value;
    // The spare must hold defaults, because the next removal copies it into slot 126.
    Slot& spare = slots.back();
    resetTransform(spare);
    spare.color.value = {1, 1, 1, 1};
    instances.value.x = float(std::clamp(instances.asInt() - 1, 0, kMaxLive));
    show(instances.asInt());
    return true;
}

int32_t manualLiveCount(const Cvar& instances)
{
    return std::clamp(instances.asInt(), 0, ManualInstanceSlots::kMaxLive);
}

void instancingmanualfx::OnDeclared()
{
    CpuPlacer::OnDeclared();
    slots.declare(GetCvarBranch(), this);
}

bool instancingmanualfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale)
{
    // Transformable, but every gizmo acts on one instance.
    *position = *rotation = *scale = nullptr;
    return true;
}

bool instancingmanualfx::GetInstanceTransformVariables(int32_t instance, Cvar** position, Cvar** rotation, Cvar** scale)
{
    if (instance < 0 || instance >= ManualInstanceSlots::kSlots)
        return false;
    ManualInstanceSlots::Slot& slot = slots.slots[size_t(instance)];
    *position = &slot.position;
    *rotation = &slot.rotation;
    *scale = &slot.scale;
    return true;
}

void instancingmanualfx::PostConfigure()
{
    // The configured Instances may differ from the single slot shown at declaration.
    CpuPlacer::PostConfigure();
    slots.show(manualLiveCount(instances));
}

void instancingmanualfx::VariableResourceModified(Cvar* cvar)
{
    if (cvar == &addButton)
        slots.add(instances);
    else
        slots.remove(cvar, instances);
}

Matrix instancingmanualfx::ItemMatrix() const
{
    Matrix identity;
    mat4Identity(&identity);
    return identity;
}

void instancingmanualfx::Generate(Camera* camera, const Matrix& itemMatrix)
{
    const int32_t count = manualLiveCount(instances);
    const Matrix identity = ItemMatrix();
    placement.begin(uint64_t(count));
    for (int32_t i = 0; i < count; ++i)
    {
        const ManualInstanceSlots::Slot& slot = slots.slots[size_t(i)];
        // The request can be null, so the label is set only when one comes back.
        if (GizmoRequest* request = renderPushTransformGizmo(this, i, camera, identity, itemMatrix, kNoGizmoBounds, 0))
            request->label = fmt::format("{0} : {1}", name, i);
        placement.put(mat4TranslateRotateScale(slot.position.asVec3(), slot.rotation.asVec3(), slot.scale.asVec3()),
                      slot.color.value, uint32_t(i));
    }
    // The core has to hold this placement before its modifiers run on it.
    core.store(*this, placement);
    core.runModifiers(*this);
}
