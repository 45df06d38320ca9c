/*
 * Brings up one Vulkan device for the whole test process, turns validation errors into failures of
 * the running test and counts the driver's compiled code. The first SetUp calls vulkanInit with
 * the hook from gpuTestValidation, and later tests find deviceReady set and reuse the device.
 * TearDown runs the releases queued by owned() in reverse, so an object goes before those it was
 * built on.
 */
#include "gpu_test_device.h"

#include "engine/api/grd_context.h"
#include "engine/api/vulkan_init.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
int validationErrors = 0;
bool deviceReady = false;

VKAPI_ATTR VkBool32 VKAPI_CALL onValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
    {
        validationErrors++;
        ADD_FAILURE() << "Vulkan validation error: " << data->pMessage;
    }
    else
        fprintf(stderr, "Vulkan validation warning: %s\n", data->pMessage);
    // VK_FALSE lets the Vulkan call that raised the message go on.
    return VK_FALSE;
}
} // namespace

int gpuValidationErrors() { return validationErrors; }

int driverCodeMappings()
{
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
    {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        fields >> range >> permissions >> offset >> device >> inode >> path;
        // An anonymous mapping's line ends after the inode, which leaves path empty; the third
        // permission letter is x in "r-xp".
        if (permissions.size() > 2 && permissions[2] == 'x' && path.empty())
            ++count;
    }
    return count;
}

int driverCodeOfLaterFrames(const std::function<void(int)>& frame)
{
    // The driver compiles on its queue thread while the work runs: each count waits for the work before it.
    const auto settled = []
    {
        vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
        return driverCodeMappings();
    };
    frame(0);
    frame(1);
    // Counted after the wait, or late compiles of frames 0 and 1 would be charged to the later
    // ones.
    const int before = settled();
    for (int i = 2; i < 6; ++i)
        frame(i);
    return settled() - before;
}

VulkanValidation gpuTestValidation()
{
    // Set before vulkanInit, because the Vulkan loader takes its driver from this variable.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    VulkanValidation validation;
    validation.callback = onValidationMessage;
    return validation;
}

void GpuTest::SetUp()
{
    if (deviceReady)
        return;
    const VulkanValidation validation = gpuTestValidation();
    vulkanInit({}, &validation);
    deviceReady = true;
}

void GpuTest::TearDown()
{
    for (auto release = releases.rbegin(); release != releases.rend(); ++release)
        (*release)();
    releases.clear();
    // Work still in flight is validated before the test ends.
    if (vulkanGlobals.device)
        vkDeviceWaitIdle(vulkanGlobals.device->device);
}

std::string gpuTestShaderCache() { return QV_TEST_SHADER_CACHE; }
