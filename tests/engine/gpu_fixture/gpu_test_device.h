#pragma once
#include <gtest/gtest.h>

#include <string>

// One headless lavapipe device per test process, made by the first test that needs it, with the Khronos
// validation layer on. A validation error fails the test that is running.
class GpuTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
};

// Validation errors reported since the process started.
int gpuValidationErrors();

struct VulkanValidation;
// The validation hook of the test device, for tests that start Vulkan through a window instead.
VulkanValidation gpuTestValidation();

// The shader cache every GPU test of this build folder shares (entries are keyed by their text); it is
// emptied whenever the shader system is rebuilt.
std::string gpuTestShaderCache();
