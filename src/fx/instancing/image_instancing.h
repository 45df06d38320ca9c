#pragma once
#include "fx/instancing/gpu_generator.h"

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
    // The record from the cvars, each image block's orientation flag from the texture bound for it.
    ImageInstancingRecord Record(TextureHandle* const (&bound)[ImageSlotCount]) const;
    void Generate(Camera* camera, const Matrix& itemMatrix);
    void PushPreview(Camera* camera);

    Cvar plane, scaleImage, scaleSampling, rotationImage, rotationSampling, alignRotationToImage, colorImage,
        colorSampling, colorFactor, displacementImage, displacementSampling, maskImage, gridPattern, dimensions,
        baseScale, scaleFactor, baseRotation, rotationFactor, displacementFactor, replicas;
};

// Stands in for a missing rotation or displacement image: one black texel, made by the first image
// generator and kept for the run.
TextureHandle* imageInstancingDummyBlack();
