#pragma once
#include "core/math.h"
#include "core/timestep.h"
#include "graph/component_registry.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class EngineComponent;
struct RenderList;
struct Resource;

// A component's world transform in the layer being drawn; itemMatrix is valid until the layer returns.
struct SceneHierarchyEntry
{
    Matrix world;
    Matrix* itemMatrix = nullptr;
};

struct RenderStepLabel
{
    EngineComponent* owner;
    std::string label;
};

extern std::unordered_map<EngineComponent*, SceneHierarchyEntry> sceneHierarchy;
extern EngineComponent* activeRaytracer;
extern std::vector<RenderStepLabel> renderStepLabels;

// One surface of a ray tracer's partition, as read back from the GPU.
struct PartitionSurface
{
    std::string name;
    int32_t faceEnd = 0;
    int32_t vertexEnd = 0;
    int32_t boundsMin[3] = {};
    int32_t boundsMax[3] = {};
    uint8_t raytraced = 0;
    uint8_t voxelized = 0;
};
// The surfaces of the active ray tracer's partition; none without a ray tracer.
std::vector<PartitionSurface> activeRaytracerPartition();

// The scene nodes' part of a layer: before its components are evaluated, and after the scene hierarchy is
// resolved (the frame camera); installed by the scene nodes at start-up.
struct LayerSceneHooks
{
    void (*beginLayer)() = nullptr;
    void (*updateCamera)() = nullptr;
};
void layerSceneSetHooks(const LayerSceneHooks& hooks);

// Begins the current deferred state's frame and clears its targets; true when the destination was pushed.
bool deferredBeginAndClearFrame();
// Renders the current project as one layer into the current deferred state.
void renderLayerScene(const Timestep& t);
// Renders the layer once for what its components make for later frames (capture maps, instances, factor blocks,
// generated textures, the voxel grid), at the moment `t` without time passing, and leaves the deferred state's
// side and cameras, its history, and the scratch pool's borrowings as they were.
void primeLayerScene(const Timestep& t);
void updateSceneHierarchy(RenderList& list);
// The first component of the current project that lists the component's "entity" output among its children.
EngineComponent* sceneHierarchyParent(const EngineComponent* component);
// The world matrix of a component in the layer being drawn; null when it has none.
const Matrix* sceneHierarchyWorld(const EngineComponent* component);
void process_engine_component_for_scene_hierarchy(EngineComponent* component, std::set<EngineComponent*>& visited);
std::vector<EngineComponent*> componentsOfType(ComponentType type);
Resource* findOutputValueById(int32_t pinId);
