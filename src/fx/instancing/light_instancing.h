#pragma once
#include "fx/instancing/gpu_generator.h"
#include "graph/gpu_block.h"

struct GpuBufferHandle;
struct TextureHandle;
class shadowmapcapturefx;

// Scatters "replicas" instances over the surfaces that a shadow-map capture's light sees, where a mask is set.
// Every slot below the count is live: the program writes each one, a placed instance or a zero-scale one. The
// "im" chain is accepted but not applied.
class instancinglightfx : public DeclaredComponent<instancinglightfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static constexpr const char* kProgramFile = "shaders/instancing/light_instancing.comp";
    using DeclaredComponent::DeclaredComponent;
    ~instancinglightfx() override;

    void OnDeclared() override;
    void OnInputChanged(int32_t inputPinId) override;
    void Process(RenderList* list, Timestep timestep) override;

    // The capture linked to "fx_ent"; null when nothing or another type is linked.
    shadowmapcapturefx* Source();
    // The texture linked to "txt mask", when the linked record holds one.
    TextureHandle* LinkedMask();
    // The program's parameter block: the rows, the bounded replica count, the capture light's matrices and the
    // last directional window.
    GpuBlock Params(const Matrix& projection, const Matrix& captureWorld) const;
    void Generate();

    Cvar replicas;
    GpuGeneratorCore core;
    // Written only while the capture light is directional; a spot light leaves the last one.
    Matrix directionalWindow{};
    GpuBufferHandle* paramsBuffer = nullptr;
    shadowmapcapturefx* source = nullptr; // of the frame being rendered

    // The program all light instancers share, built by the first and kept for the run; null while its file
    // yields no stage.
    static ShaderProgram* sharedProgram;
};
