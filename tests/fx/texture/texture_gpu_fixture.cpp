/*
 * Gives texture tests a current project to build components in, and ways to look at the textures
 * they render. SetUpAt brings up the base GPU test first, then the paths, the frame, the project
 * and the deferred state; TearDown undoes this with the base class last. Texel readback goes from
 * texture to GPU-only buffer to staging buffer to CPU memory, all recorded in one context.
 */
#include "texture_gpu_fixture.h"

#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture_pool.h"
#include "renderer/deferred_state.h"

#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_files.h"
#include "engine/api/resource_binding.h"
#include "engine/api/texture_transfer.h"
#include "shaders/shader_compiler.h"
#include "shaders/shader_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

Picture readTexels(const TextureHandle* texture)
{
    // Compiled on the first call and reused by later ones, so the shader is built once per
    // process.
    static ShaderProgram* program = nullptr;
    if (!program)
        program = shaderProgramFromCompute(shaderBuildGenericFromString("test:read_texels", R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
uniform sampler2D sSource;
layout(std430) buffer TexelsBuffer { vec4 texels[]; };
void main()
{
    ivec2 size = textureSize(sSource, 0);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x < size.x && p.y < size.y)
        texels[p.y * size.x + p.x] = texelFetch(sSource, p, 0);
}
)",
                                                                        ShaderStageCompute, {}));
    // One vec4 takes 16 bytes in std430, the same as the four floats of a Texel, so the final
    // memcpy needs no conversion. A 64x32 texture gives 2048 texels and 32768 bytes.
    const uint32_t count = uint32_t(texture->width * texture->height);
    GpuBufferHandle* buffer = gpubufferCreateGPUOnly("test:texels", count * 16);
    GpuBufferHandle* staging = gpubufferCreateStaging("test:texels:staging", count * 16);
    RenderContext context;
    EXPECT_TRUE(BeginRenderCompute(context, program));
    BindTextures(context, {{"sSource", textureBindingMip0(texture, 4)}});
    BindBuffers(context, {{"TexelsBuffer", BufferRange{buffer, count * 16, 0}}});
    // Rounds up to whole 8x8 groups: 64x32 runs 8x4 groups, while a width of 65 runs 9. The bounds
    // test in the shader drops the excess invocations, which would otherwise write into the next
    // row or past the end.
    Dispatch(context, uint32_t(texture->width + 7) / 8, uint32_t(texture->height + 7) / 8, 1);
    // The copy below reads what the shader wrote, so the barrier has to sit between them.
    BarrierBoundResources(context);
    gpubufferCopyRange(context, buffer, count * 16, staging);
    EndRenderFlush(context);
    Picture texels(count);
    memcpy(texels.data(), gpubufferLookup(staging->id).mapped, count * 16);
    gpubufferRelease(buffer);
    gpubufferRelease(staging);
    return texels;
}

void keepPicture(const TextureHandle* texture, const std::string& name)
{
    const char* folder = std::getenv("QV_POST_PICTURES");
    if (!folder)
        return;
    // Four bytes per pixel, so 64x32 needs 8192.
    std::vector<uint8_t> pixels(size_t(texture->width * texture->height * 4));
    if (txtReadPixels(texture, pixels.data()))
        saveScreenshotPng(std::string(folder) + "/" + name + ".png", pixels.data(), texture->width, texture->height);
}

void TextureComponentGpuTest::SetUpAt(int32_t width, int32_t height)
{
    GpuTest::SetUp();
    logSetConsoleEcho(std::getenv("QV_ECHO") != nullptr);
    startupOptions.shaderTmp = gpuTestShaderCache();
    dataSetBasePath(QV_TEST_ASSET_DIR);
    GFXAPI::GetDeviceContext().beginNextFrame();
    renderSize = {width, height};
    registryInstallFactory();
    project = projectCreate("texture");
    projectList = {project};
    projectMakeCurrent(project);
    deferredInit();
    currentDeferredState = nullptr;
}

void deleteTestProject(Project* project)
{
    // The components go with the project current, as in the editor: they take their records out of its registry.
    projectMakeCurrent(project);
    for (EngineComponent* component : project->components)
        delete component;
    project->components.clear();
    projectReset();
    delete project;
}

void TextureComponentGpuTest::TearDown()
{
    // Components go before the cached textures, and both before the base class teardown.
    deleteTestProject(project);
    cachedTextureReleaseAll();
    currentDeferredState = nullptr;
    GpuTest::TearDown();
}
