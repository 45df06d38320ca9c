#pragma once
#include "fx/scene/camera_controller.h"
#include "graph/component_descriptor.h"
#include "graph/render_item.h"
#include "renderer/scene_stages.h"
#include "scene/camera.h"

#include <array>
#include <memory>
#include <string>

struct BlockLayoutInfo;
struct DeferredRendererState;
class GpuBlock;
struct Material;
struct RaytracePartition;
struct Scene;
class Light;
struct ImageResource;
struct TextureResource;

// The root of a scene: it collects the linked cameras and lights, selects and jitters the frame's camera
// and puts the frame's fixed stages around the other components' render items.
class sceneplayerfx : public DeclaredComponent<sceneplayerfx>, private SceneStageWork
{
  public:
    static const ComponentDescriptor descriptor;

    // A player of a new scene with one default camera.
    static EngineComponent* Create(const std::string& name);
    // The scene holds at least one camera; the first becomes the default camera. The player owns the scene and
    // that camera from then on.
    static sceneplayerfx* CreateWithScene(const std::string& name, Scene* scene);
    static void LoadPrograms();
    ~sceneplayerfx() override;

    void OnDeclared() override;
    void Invalidate(int32_t inputPinId) override;
    void Refresh(int32_t inputPinId) override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void CollectRenderSteps(RenderList* list, std::vector<RenderStep>* steps) override;
    void OnInputChanged(int32_t inputPinId) override;
    bool IsOnDemand() override;

    // floor("camera_idx") clamped to the camera list; the default camera takes "fov", "near" and "far".
    void SelectCamera();

    int32_t pickPosition[2] = {0, 0};
    int32_t pickedSurface = -1;
    EngineComponent* pickedComponent = nullptr;
    bool showGizmos = false;
    Material* wireframeMaterial = nullptr;
    Scene* scene = nullptr;
    Camera* defaultCamera = nullptr;
    EngineComponent* voxelizer = nullptr;
    EngineComponent* raytracer = nullptr;

    Cvar debugString;
    Cvar cameraIdx;
    Cvar fov;
    Cvar nearPlane;
    Cvar farPlane;
    Cvar envmap;
    Cvar envmapIntensity;
    Cvar shadowSplit;
    Cvar screenSpaceReflections;
    Cvar ssrDepthThickness;
    Cvar screenSpaceAmbientOcclusion;
    Cvar rtStrength;
    // "Volumetric Fog"
    Cvar fogEnabled;
    Cvar fogStrength;
    // "Background"
    Cvar backgroundType;
    // "TAA"
    Cvar newFrameBlendFactor;
    Cvar cameraJitterRange;
    Cvar jitterSequenceIndex;
    Cvar setupForScreenshots;
    // "Transparencies"
    Cvar blendMode;

    std::unique_ptr<CameraController> controller;
    ImageResource* outputImage = nullptr;
    TextureResource* outputDepth = nullptr;
    TextureResource* outputTags = nullptr;
    TextureResource* outputColor = nullptr;
    TextureResource* outputNormal = nullptr;

  private:
    sceneplayerfx(const std::string& name, Scene* scene);
    void findSceneSystems();
    void BeginFrame();
    RaytracePartition* voxelPartition() const;

    void StageRenderBegin(Camera* camera) override;
    void FinalizeShadowmaps(Camera*) override;
    void StageGeometryPartition(Camera*) override;
    void StageVoxelization(Camera*) override;
    void FetchMaterialForPosition(Camera*) override;
    void StageDownscaleShadowmaps(Camera*) override;
    void StageVolumetricFog(Camera*) override;
    void StageVoxelLighting(Camera*) override;
    void RenderAmbientOcclusion(Camera*) override;
    void RenderBackground(Camera*) override;
    void StageVoxelizationDebug(Camera*) override;
    void StageLighting(Camera*) override;
    void StageWireframe(Camera*) override;
    void StageComposite(Camera*) override;
    void StageShadowmapCleanup(Camera*) override;

    SceneStageItems stages{this, this};
    // Where the frame's lights were placed when its steps were collected.
    struct PlacedLight
    {
        Light* light;
        Matrix world;
        Matrix view;
    };
    std::vector<PlacedLight> placedLights;
    // Its own targets, made when the player is not the layer's first: two players never draw into one picture.
    DeferredRendererState* ownTargets = nullptr;
    StepScene stepScene{this, nullptr};
    // What a priming run changed in its own targets, put back after it: the frame that follows draws as if it had not.
    struct
    {
        bool saved = false;
        int32_t side = 0;
        bool historyValid = false;
        Camera camera;
    } beforePriming;
    // An owned copy of the frame camera that the output image record points at.
    std::unique_ptr<Camera> outputCamera;
};

inline constexpr const char* kPickingBlock = "FetchMaterialParamsBuffer";
// The picking pass's block: the pixel asked for, and the result it fills (-1 until it meets a surface).
GpuBlock pickingBlock(const BlockLayoutInfo* layout, int32_t x, int32_t y);
// The result of a picking block read back, `block` holding the layout's bytes; -1 without one.
int32_t pickingResult(const BlockLayoutInfo* layout, const uint8_t* block);

// The scene player created, configured or processed last; null when there is none.
extern sceneplayerfx* currentScenePlayer;
// Selects and jitters the frame camera of every scene player of the layer; nothing without a current one.
void updateSceneplayerCamera();
// Makes the player whose steps run the current one, and the one before it again after them (owner null).
void enterScenePlayerSteps(EngineComponent* owner);
// A new image record, owned by the current registry (by the caller when there is none) and inserted under its
// name unless the name is taken.
ImageResource* registryAddImageToCurrent(const std::string& name);
