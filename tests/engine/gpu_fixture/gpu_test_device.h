#pragma once
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// One headless lavapipe device per test process, made by the first test that needs it, with the Khronos
// validation layer on. A validation error fails the test that is running.
class GpuTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // What a test makes on the device, freed when the test ends (last made, first freed).
    template <class T, class Release> T* owned(T* made, Release release)
    {
        if (made)
            releases.push_back([made, release] { release(made); });
        return made;
    }
    TextureHandle* owned(TextureHandle* made) { return owned(made, txtDestroy); }
    GpuBufferHandle* owned(GpuBufferHandle* made) { return owned(made, gpubufferRelease); }
    GFXAPI::Framebuffer* owned(GFXAPI::Framebuffer* made) { return owned(made, fbDestroy); }

  private:
    std::vector<std::function<void()>> releases;
};

// Validation errors reported since the process started.
int gpuValidationErrors();

// The process's anonymous executable mappings: the code the driver has compiled. lavapipe adds to them each time
// it compiles a program, so a count that grows over frames that change only uniform data shows a program that it
// compiles again, and keeps, frame after frame.
int driverCodeMappings();
// Runs frame(0) and frame(1), which compile what they draw, then frame(2) to frame(5): the driver code those
// four added.
int driverCodeOfLaterFrames(const std::function<void(int)>& frame);

struct VulkanValidation;
// The validation hook of the test device, for tests that start Vulkan through a window instead.
VulkanValidation gpuTestValidation();

// The shader cache every GPU test of this build folder shares (entries are keyed by their text); it is
// emptied whenever the shader system is rebuilt.
std::string gpuTestShaderCache();
