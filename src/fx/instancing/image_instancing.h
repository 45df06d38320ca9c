#pragma once
#include "fx/instancing/gpu_generator.h"
#include "graph/gpu_block.h"

struct TextureHandle;

// A grid of instances over a rectangle in one plane, coloured, scaled, turned, displaced and masked by up to
// five images.
class instancingimagefx : public GpuGenerator<instancingimagefx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr uint32_t kInitialInstances = 32;
    static constexpr const char* kProgramFile = "shaders/instancing/image_instancing.comp";
    static constexpr Renderer::Pass kPass = Renderer::Geometry;
    using GpuGenerator::GpuGenerator;

    void OnDeclared() override;
    Matrix ItemMatrix() const;
    ImageGrid Grid() const;
    // The parameter block in the layout of the generator's program: the rows, the grid, and each image's remap
    // with the orientation flag of the texture found for it (none: 0).
    GpuBlock Params(TextureHandle* const (&bound)[ImageSlotCount]) const;
    void Generate(Camera* camera, const Matrix& itemMatrix);
    void PushPreview(Camera* camera);

    Cvar scaleImage, rotationImage, colorImage, displacementImage, maskImage, dimensions, replicas;
};

// Stands in for a missing rotation or displacement image: one black texel, made by the first image
// generator and kept for the run.
TextureHandle* imageInstancingDummyBlack();
