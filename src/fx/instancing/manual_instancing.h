#pragma once
#include "fx/instancing/instancing_generator.h"
#include "graph/cvar.h"

#include <array>

// The 128 instance slots of a manual placer, each a branch "Instance {0}" of Position, Rotation, Scale,
// Color and Remove. At most 127 are live; the last one is the spare that a removal frees.
class ManualInstanceSlots
{
  public:
    static constexpr int32_t kSlots = 128;
    static constexpr int32_t kMaxLive = 127;

    struct Slot
    {
        Cvar position, rotation, scale, color, remove;
        CvarTreeNode* branch = nullptr;
    };

    // Makes the slot branches under the parent, owned by the component; only slot 0 is shown.
    void declare(CvarTreeNode* parent, EngineComponent* owner);
    // Slot k is visible exactly when k < n.
    void show(int32_t n);
    // One more live slot; the slot shown gets the identity transform and keeps its colour.
    void add(Cvar& instances);
    // The slot whose Remove was pressed leaves: the later slots move down by one. False when the cvar is no
    // slot's Remove.
    bool remove(const Cvar* pressed, Cvar& instances);

    std::array<Slot, kSlots> slots;
};

// The Instances value used: an integer clamped to 0..127.
int32_t manualLiveCount(const Cvar& instances);

// Places up to 127 instances by hand, each with its own transform and colour, and asks the editor for a gizmo
// per live instance.
class instancingmanualfx : public CpuPlacer<instancingmanualfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr uint32_t kInitialInstances = 64;
    static constexpr bool kGeometryPassTask = true;
    using CpuPlacer::CpuPlacer;

    void OnDeclared() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    bool GetInstanceTransformVariables(int32_t instance, Cvar** position, Cvar** rotation, Cvar** scale) override;
    void PostConfigure() override;
    void VariableResourceModified(Cvar* cvar) override;

    Matrix ItemMatrix() const;
    void Generate(Camera* camera, const Matrix& itemMatrix);

    Cvar instances, addButton;
    ManualInstanceSlots slots;
};
