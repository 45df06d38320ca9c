/*
 * Lets GPU tests run the program's own shader assets and look at the texels that come out. The
 * fixture redirects the asset path once the render setup is done, and readTexels copies one mip of
 * one layer into a buffer with a small compute shader, then reads that buffer back as floats.
 */
#pragma once
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "gpu_test_helpers.h"
#include "render_test_support.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

// The device plus the program's own shader assets, compiled into a temporary cache.
class AssetShaderTest : public RenderTest
{
  protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        // Set after the base SetUp, so that this path is the last one set.
        dataSetBasePath((std::string(QV_ASSETS_DIR) + "/").c_str());
    }
};

// The texels of one mip of one array layer (or cube face) of an Rgba8 or Rgba16F texture, read through a
// storage view, so that any texture with storage use can be inspected; waits for the GPU.
inline std::vector<std::array<float, 4>> readTexels(TextureHandle* texture, uint32_t mip, uint32_t layer)
{
    // One reader per storage format, built on first use and kept for later calls, since the format
    // is written into the shader source. Types other than Rgba16F take the rgba8 reader.
    static ShaderProgram* programs[2] = {};
    const bool half = texture->type == Rgba16F;
    ShaderProgram*& program = programs[half ? 1 : 0];
    if (!program)
    {
        const std::string source = std::string("layout(local_size_x = 1) in;\n") + "layout(" +
                                   (half ? "rgba16f" : "rgba8") +
                                   ") readonly uniform image2D readSource;\n"
                                   "buffer ReadTexels { vec4 texels[]; };\n"
                                   "void main() {\n"
                                   "    ivec2 size = imageSize(readSource);\n"
                                   "    for (int y = 0; y < size.y; y++)\n"
                                   "        for (int x = 0; x < size.x; x++)\n"
                                   "            texels[y * size.x + x] = imageLoad(readSource, ivec2(x, y));\n"
                                   "}\n";
        program = shaderProgramFromCompute(
            shaderBuildGenericFromString(half ? "read_rgba16f" : "read_rgba8", source, ShaderStageCompute, {}));
    }
    // Each mip halves the size but stops at 1: an 8 x 2 texture at mip 2 is 2 x 1.
    const uint32_t width = std::max(uint32_t(texture->width) >> mip, 1u);
    const uint32_t height = std::max(uint32_t(texture->height) >> mip, 1u);
    // Four floats, 16 bytes, per texel, the layout of both vec4 and the returned arrays, so the
    // bytes are copied without conversion.
    GpuBufferHandle* output = gpubufferCreateGPUOnly("test:texels", uint64_t(width) * height * 16);
    TextureBinding view = textureBindingMip(texture, int32_t(mip));
    view.flags |= BindingHasLayer;
    view.layer = int32_t(layer);
    {
        RenderContext ctx;
        BeginRenderCompute(ctx, program);
        BindTextures(ctx, {{"readSource", view}});
        BindBuffers(ctx, {{"ReadTexels", {output, uint32_t(output->size), 0}}});
        // A single invocation is enough because the shader loops over the texels itself; texel (x,
        // y) ends up at y * width + x.
        Dispatch(ctx, 1, 1, 1);
        BarrierBoundResources(ctx);
        EndRender(ctx);
    }
    const std::vector<uint8_t> bytes = readBack(output, output->size);
    gpubufferRelease(output);
    std::vector<std::array<float, 4>> texels(size_t(width) * height);
    memcpy(texels.data(), bytes.data(), bytes.size());
    return texels;
}
