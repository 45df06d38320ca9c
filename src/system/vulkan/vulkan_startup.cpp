/*
 * Brings Vulkan up in one pass: it creates the instance, picks a GPU, makes the logical device
 * with the optional features that GPU reports, then fetches a queue and builds a descriptor pool
 * and a memory allocator. The steps hand their results on through vulkanGlobals, so each relies on
 * what earlier ones stored there, and vulkanStartDevice fixes their order. When there is no usable
 * driver, GPU or device, the run ends with a message on what to install; later failures go through
 * vkCheckAbort instead. The choice of GPU is a separate function over plain name and type lists,
 * so it needs no Vulkan handles.
 */
#include "system/vulkan/vulkan_startup.h"

#include "core/exit_codes.h"
#include "core/log.h"
#include "core/startup_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Filled in step by step during start-up: the instance first, then physicalDevice, device, the
// capability flags, the queue, and last the descriptor pool and allocator. A member read before
// its step has run does not yet hold a usable value.
VulkanGlobals vulkanGlobals;

// Vulkan gives errors negative values and non-error statuses positive ones. VK_INCOMPLETE (5) is
// therefore printed and the run goes on, while VK_ERROR_OUT_OF_HOST_MEMORY (-1) is printed and
// aborts.
void vkCheckAbort(VkResult result)
{
    if (result == VK_SUCCESS)
        return;
    fprintf(stderr, "[vulkan] Error: VkResult = %d\n", result);
    if (result < 0)
        abort();
}

// Unlike vkCheckAbort, it returns for negative results too, so the code after the call must cope
// with the failure.
void vkCheckTrap(VkResult result)
{
    // A negative result here is a programming error; report it and carry on.
    if (result != VK_SUCCESS)
        fprintf(stderr, "[vulkan] Error: VkResult = %d\n", result);
}

// Returns an index into the lists, which must run in parallel: entry i of both describes the same
// GPU. A name containing the pattern wins, then the first discrete GPU, then index 0. With types
// {integrated, discrete} and no pattern the result is 1; with {integrated, integrated} it is 0.
// Empty lists also give 0, so a caller must make sure there is a GPU before indexing with it.
size_t vulkanChooseGpu(const std::vector<std::string>& names, const std::vector<VkPhysicalDeviceType>& types,
                       const std::string* pattern)
{
    printf("GPU List (use -gpu_name 'pattern' to override. pattern is case sensitive)\n");
    for (size_t i = 0; i < names.size(); i++)
        printf("GPU:%zu %s\n", i, names[i].c_str());

    // -1 means nothing chosen yet; the type is signed so that this cannot collide with a real
    // index.
    int64_t chosen = -1;
    if (pattern)
    {
        // The loop does not stop at a match, so when several names contain the pattern the last
        // one is used and an override line is printed for each.
        for (size_t i = 0; i < names.size(); i++)
        {
            if (names[i].find(*pattern) != std::string::npos)
            {
                printf("GPU Override to %s\n", names[i].c_str());
                chosen = int64_t(i);
            }
        }
    }
    // Recorded before the discrete search below, which may also set chosen; the message about an
    // unmatched pattern needs to tell the two apart.
    const bool overridden = chosen >= 0;
    // The chosen < 0 condition skips this search after an override and ends it at the first
    // discrete GPU.
    for (size_t i = 0; chosen < 0 && i < types.size(); i++)
    {
        if (types[i] == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)
            chosen = int64_t(i);
    }
    // With neither a match nor a discrete GPU, the first GPU in the list is used.
    const size_t used = chosen < 0 ? 0 : size_t(chosen);
    if (pattern && !overridden && used < names.size())
        printf("No GPU name contains '%s': running on %s\n", pattern->c_str(), names[used].c_str());
    if (chosen >= 0)
        printf("Running on:%s\n", names[used].c_str());
    return used;
}

namespace
{
// Ends the run with one line saying what is missing and what to install.
[[noreturn]] void noUsableDevice(const std::string& what, VkResult result)
{
    std::string line = "Could not create Vulkan device: " + what + " (" + vkResultName(result) +
                       "). Install a Vulkan 1.3 driver, e.g. Mesa's lavapipe: apt-get install mesa-vulkan-drivers "
                       "(scripts/setup installs it, see README.md)";
    // A driver list from the environment replaces the installed drivers.
    for (const char* variable : {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"})
        if (const char* value = getenv(variable))
            line += std::string("; ") + variable + " limits the drivers to <" + value + ">";
    vkFatalExit(line, kExitNoVulkanDevice);
}

bool hasInstanceExtension(const std::vector<VkExtensionProperties>& available, const char* name)
{
    for (const VkExtensionProperties& e : available)
        if (strcmp(e.extensionName, name) == 0)
            return true;
    return false;
}

// Creates vulkanGlobals.instance and, when validation is given, the debug messenger. It also sets
// vulkanGlobals.debugUtils, which tells whether the debug-utils extension was enabled. Null
// validation means no layer and no messenger.
void createInstance(const std::vector<const char*>& requiredExtensions, const VulkanValidation* validation)
{
    uint32_t count = 0;
    // The first call only gets the number of extensions, the second fills the array sized from it.
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());

    // Copied so that names can be added without changing the caller's list.
    std::vector<const char*> extensions = requiredExtensions;
    extensions.push_back(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME);
    // The device always enables the swapchain extension, which needs the surface extension even without window.
    const bool listed = std::any_of(extensions.begin(), extensions.end(),
                                    [](const char* e) { return strcmp(e, VK_KHR_SURFACE_EXTENSION_NAME) == 0; });
    // Added only when the caller has not already named it, to keep it from appearing twice, and
    // only when offered, since asking for an absent extension makes instance creation fail.
    if (!listed && hasInstanceExtension(available, VK_KHR_SURFACE_EXTENSION_NAME))
        extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    std::vector<const char*> layers;
    vulkanGlobals.debugUtils = hasInstanceExtension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    if (validation)
    {
        layers.push_back("VK_LAYER_KHRONOS_validation");
        vulkanGlobals.debugUtils = true; // the layer provides it
    }
    if (vulkanGlobals.debugUtils)
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

    auto app = vkInit<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "Pellucine";
    app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    app.pEngineName = "DastrelEngine";
    app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    app.apiVersion = VK_API_VERSION_1_3;

    // Used twice: chained into instance creation, where it reports problems in vkCreateInstance
    // itself before a messenger can exist, and again below to create the lasting messenger.
    auto messengerInfo =
        vkInit<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    if (validation)
    {
        messengerInfo.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        messengerInfo.pfnUserCallback = validation->callback;
        messengerInfo.pUserData = validation->userData;
    }

    // Hazards between commands are errors like any other misuse.
    const VkValidationFeatureEnableEXT enabledChecks[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    auto features = vkInit<VkValidationFeaturesEXT>(VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT);
    // The chain runs from the instance info to the validation features to the messenger info. All
    // three are locals that must stay alive until vkCreateInstance returns.
    features.pNext = &messengerInfo;
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enabledChecks;

    auto info = vkInit<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    // Without validation nothing is chained, so the unfilled messenger info and the features
    // record never reach Vulkan.
    info.pNext = validation ? &features : nullptr;
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = uint32_t(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    info.enabledLayerCount = uint32_t(layers.size());
    info.ppEnabledLayerNames = layers.data();
    const VkResult created = vkCreateInstance(&info, nullptr, &vulkanGlobals.instance);
    // The loader gives this result when it finds no usable driver, so it gets its own wording;
    // other failures share the general message below.
    if (created == VK_ERROR_INCOMPATIBLE_DRIVER)
        noUsableDevice("no Vulkan driver was found", created);
    if (created != VK_SUCCESS)
        noUsableDevice("the Vulkan instance cannot be created", created);

    if (validation)
    {
        // An extension function has to be looked up through the instance, so this can only come
        // after vkCreateInstance has succeeded.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(vulkanGlobals.instance, "vkCreateDebugUtilsMessengerEXT"));
        vkCheckAbort(create(vulkanGlobals.instance, &messengerInfo, nullptr, &vulkanGlobals.messenger));
    }
}

// Needs the instance, and stores the chosen handle in vulkanGlobals.physicalDevice, which the
// VulkanDevice constructor reads.
void chooseGpu()
{
    uint32_t count = 0;
    const VkResult listed = vkEnumeratePhysicalDevices(vulkanGlobals.instance, &count, nullptr);
    // A successful call that lists zero GPUs has no error code of its own, so
    // VK_ERROR_INITIALIZATION_FAILED stands in and the message does not name a success. Leaving
    // here on zero also makes the fallback index 0 valid below.
    if (listed != VK_SUCCESS || count == 0)
        noUsableDevice("no GPU", listed == VK_SUCCESS ? VK_ERROR_INITIALIZATION_FAILED : listed);
    std::vector<VkPhysicalDevice> gpus(count);
    vkCheckAbort(vkEnumeratePhysicalDevices(vulkanGlobals.instance, &count, gpus.data()));

    std::vector<std::string> names;
    std::vector<VkPhysicalDeviceType> types;
    // Names and types are appended together in the order of gpus, so the index chosen from them is
    // also the index of the handle.
    for (VkPhysicalDevice gpu : gpus)
    {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(gpu, &properties);
        names.emplace_back(properties.deviceName);
        types.push_back(properties.deviceType);
    }
    const std::optional<std::string>& pattern = startupOptions.gpuName;
    // The pattern is passed as a pointer into the option's string, or as null when no GPU name was
    // given.
    vulkanGlobals.physicalDevice = gpus[vulkanChooseGpu(names, types, pattern ? &*pattern : nullptr)];
}

// Every optional feature is requested only when the GPU reports it.
#define QV_WANT(target, supported, member) target.member = supported.member

// Works in three stages: query what the GPU supports, build a second chain that requests only the
// wanted part of it, then create the device with matching extensions. The flags stored at the end
// record the outcome for createAllocator and other users of vulkanGlobals.
void createDevice()
{
    // The constructor reads the GPU from vulkanGlobals.physicalDevice, so chooseGpu must have run.
    // The logical device does not exist until CreateDevice below.
    VulkanDevice* device = new VulkanDevice();
    vulkanGlobals.device = device;
    auto has = [&](const char* name) { return device->HasDeviceExtension(name); };

    const bool memoryBudget = has(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
    // Not const, because offering the extension is not enough: it is narrowed below to GPUs that
    // also report the feature.
    bool memoryPriority = has(VK_EXT_MEMORY_PRIORITY_EXTENSION_NAME);
    const bool shadingRate = has(VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME);
    const bool dynamicState2 = has(VK_EXT_EXTENDED_DYNAMIC_STATE_2_EXTENSION_NAME);
    const bool dynamicState3 = has(VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME);
    const bool depthClipControl = has(VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME);

    // What the GPU supports.
    auto supported12 = vkInit<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    auto supported13 =
        vkInit<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, &supported12);
    auto supportedDs3 = vkInit<VkPhysicalDeviceExtendedDynamicState3FeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT);
    auto supportedClip = vkInit<VkPhysicalDeviceDepthClipControlFeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT);
    auto supportedRate = vkInit<VkPhysicalDeviceFragmentShadingRateFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR);
    auto supportedPriority = vkInit<VkPhysicalDeviceMemoryPriorityFeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PRIORITY_FEATURES_EXT);
    void* queryChain = &supported13;
    // Puts a record at the head of the query chain, but only if its extension is offered. A
    // skipped record stays zeroed, so its features later read as unsupported.
    auto pushQuery = [&](auto& record, bool present)
    {
        if (present)
        {
            record.pNext = queryChain;
            queryChain = &record;
        }
    };
    pushQuery(supportedDs3, dynamicState3);
    pushQuery(supportedClip, depthClipControl);
    pushQuery(supportedRate, shadingRate);
    pushQuery(supportedPriority, memoryPriority);
    auto supported2 = vkInit<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, queryChain);
    vkGetPhysicalDeviceFeatures2(device->physical, &supported2);
    // From here on true means both extension and feature are there. Both the feature record and
    // the extension name below depend on this value.
    memoryPriority = memoryPriority && supportedPriority.memoryPriority;

    const VkPhysicalDeviceFeatures& core = device->supportedFeatures;
    // Starts zeroed, so a core feature not copied below stays off even when the GPU supports it.
    VkPhysicalDeviceFeatures features{};
    QV_WANT(features, core, independentBlend);
    QV_WANT(features, core, geometryShader);
    QV_WANT(features, core, depthClamp);
    QV_WANT(features, core, fillModeNonSolid);
    QV_WANT(features, core, vertexPipelineStoresAndAtomics);
    QV_WANT(features, core, fragmentStoresAndAtomics);
    QV_WANT(features, core, shaderInt64);
    QV_WANT(features, core, shaderInt16);

    // The records chained into device creation.
    void* chain = nullptr;
    // Links a record in front of the chain by address. The records must therefore be locals of
    // this function, not of an inner block, as CreateDevice reads them at the end. Each may be
    // pushed only once, or the chain would loop.
    auto push = [&](auto& record)
    {
        record.pNext = chain;
        chain = &record;
    };
    // The Vulkan 1.3 features are requested through their separate records, here and below. Vulkan
    // forbids chaining these together with VkPhysicalDeviceVulkan13Features, so supported13 serves
    // only as the source of the values.
    auto dynamicRendering =
        vkInit<VkPhysicalDeviceDynamicRenderingFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES);
    dynamicRendering.dynamicRendering = supported13.dynamicRendering;
    push(dynamicRendering);
    // The copy still carries the query chain's pNext, which push overwrites. It asks for every
    // shading-rate feature the GPU reported.
    VkPhysicalDeviceFragmentShadingRateFeaturesKHR rate = supportedRate;
    if (shadingRate)
        push(rate);
    // The same rule applies to Vulkan 1.2: a further 1.2 feature belongs in this record, not in a
    // separate record chained beside it.
    auto features12 = vkInit<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    QV_WANT(features12, supported12, shaderBufferInt64Atomics);
    QV_WANT(features12, supported12, shaderSharedInt64Atomics);
    QV_WANT(features12, supported12, shaderFloat16);
    QV_WANT(features12, supported12, shaderInt8);
    QV_WANT(features12, supported12, descriptorIndexing);
    QV_WANT(features12, supported12, descriptorBindingPartiallyBound);
    QV_WANT(features12, supported12, samplerFilterMinmax);
    QV_WANT(features12, supported12, scalarBlockLayout);
    QV_WANT(features12, supported12, hostQueryReset);
    QV_WANT(features12, supported12, bufferDeviceAddress);
    push(features12);
    auto ds3 = vkInit<VkPhysicalDeviceExtendedDynamicState3FeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT);
    // Of the many dynamic state 3 features only the polygon mode is requested; the others stay off
    // even when supported.
    ds3.extendedDynamicState3PolygonMode = supportedDs3.extendedDynamicState3PolygonMode;
    if (dynamicState3)
        push(ds3);
    auto ds2 = vkInit<VkPhysicalDeviceExtendedDynamicState2FeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_2_FEATURES_EXT);
    if (dynamicState2)
        push(ds2);
    auto sync2 =
        vkInit<VkPhysicalDeviceSynchronization2Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES);
    sync2.synchronization2 = supported13.synchronization2;
    push(sync2);
    // Compute modules of SPIR-V 1.6 declare their workgroup size with LocalSizeId, which needs maintenance4.
    auto maintenance4 =
        vkInit<VkPhysicalDeviceMaintenance4Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES);
    maintenance4.maintenance4 = supported13.maintenance4;
    push(maintenance4);
    // User-written programs may read and write past their images' edges: robust access makes such reads zero
    // and drops such writes instead of touching other memory.
    auto robustness =
        vkInit<VkPhysicalDeviceImageRobustnessFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_ROBUSTNESS_FEATURES);
    robustness.robustImageAccess = supported13.robustImageAccess;
    push(robustness);
    auto clip = vkInit<VkPhysicalDeviceDepthClipControlFeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT);
    clip.depthClipControl = supportedClip.depthClipControl;
    if (depthClipControl)
        push(clip);
    auto priority = vkInit<VkPhysicalDeviceMemoryPriorityFeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PRIORITY_FEATURES_EXT);
    // May be set outright, since the record is chained only when the query has confirmed the
    // feature.
    priority.memoryPriority = VK_TRUE;
    if (memoryPriority)
        push(priority);

    // Optional extensions go in only when the GPU offers them. Depth clip control, memory budget and memory
    // priority are enabled too: their feature records and the allocator's budget flag need them.
    const char* const wanted[] = {
        VK_KHR_SHADER_NON_SEMANTIC_INFO_EXTENSION_NAME,
        VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME,
        VK_EXT_EXTENDED_DYNAMIC_STATE_2_EXTENSION_NAME,
        VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME,
        VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME,
        VK_EXT_CONSERVATIVE_RASTERIZATION_EXTENSION_NAME,
        VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME,
        VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME,
        VK_EXT_MEMORY_BUDGET_EXTENSION_NAME,
        VK_EXT_MEMORY_PRIORITY_EXTENSION_NAME,
    };
    std::vector<const char*> extensions;
    for (const char* name : wanted)
    {
        // Memory priority can be offered as an extension while its feature is unsupported. It is
        // then left out, in step with the record that was not chained above.
        const bool skip = strcmp(name, VK_EXT_MEMORY_PRIORITY_EXTENSION_NAME) == 0 && !memoryPriority;
        if (has(name) && !skip)
            extensions.push_back(name);
    }

    // The extension names and the chain must agree: a record from an extension is valid only when
    // that extension is enabled, which is why both rest on the same checks.
    const VkResult result = device->CreateDevice(features, extensions, chain);
    if (result != VK_SUCCESS)
        noUsableDevice("the device cannot be created on the GPU", result);

    // Set only after the device exists, so the flags describe what was enabled on it.
    // createAllocator reads two of them.
    vulkanGlobals.memoryBudget = memoryBudget;
    vulkanGlobals.memoryPriority = memoryPriority;
    vulkanGlobals.fragmentShadingRate = shadingRate;
    vulkanGlobals.bufferDeviceAddress = features12.bufferDeviceAddress;
    device->robustImageAccess = robustness.robustImageAccess;
}
#undef QV_WANT

// Makes one pool with 1000 descriptors of each core type, from which up to 11000 sets can be
// allocated.
void createUiDescriptorPool()
{
    VkDescriptorPoolSize sizes[11];
    // The core descriptor types number from 0 (sampler) to 10 (input attachment), so the type
    // doubles as the index and the loop fills all 11 entries.
    for (uint32_t type = VK_DESCRIPTOR_TYPE_SAMPLER; type <= VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT; type++)
        sizes[type] = {VkDescriptorType(type), 1000};
    auto info = vkInit<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // Lets sets be freed one at a time; without it the pool could only be reset as a whole.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = 1000 * 11;
    info.poolSizeCount = 11;
    info.pPoolSizes = sizes;
    vkCheckAbort(vkCreateDescriptorPool(vulkanGlobals.device->device, &info, nullptr, &vulkanGlobals.uiDescriptorPool));
}

// Needs the instance, the GPU and the logical device, plus the capability flags that createDevice
// stores.
void createAllocator()
{
    VmaAllocatorCreateInfo info{};
    info.physicalDevice = vulkanGlobals.physicalDevice;
    info.device = vulkanGlobals.device->device;
    info.instance = vulkanGlobals.instance;
    info.vulkanApiVersion = VK_API_VERSION_1_3;
    // The allocator's flags must match what the device was created with: the budget flag needs the
    // memory-budget extension, and the address flag needs the bufferDeviceAddress feature.
    if (vulkanGlobals.memoryBudget)
        info.flags |= VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT;
    if (vulkanGlobals.bufferDeviceAddress)
        info.flags |= VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT;
    vkCheckAbort(vmaCreateAllocator(&info, &vulkanGlobals.allocator));
}
} // namespace

// The order is fixed: the GPU list comes from the instance, the device from the chosen GPU, and
// the queue, pool and allocator from the device. With validation, the callback and user data are
// handed to the messenger, so they must stay valid for as long as it exists.
void vulkanStartDevice(const std::vector<const char*>& instanceExtensions, const VulkanValidation* validation)
{
    createInstance(instanceExtensions, validation);
    chooseGpu();
    createDevice();
    // The graphics family is the one kept for general use, and its first queue (index 0) becomes
    // vulkanGlobals.queue.
    vulkanGlobals.queueFamily = vulkanGlobals.device->graphicsFamily;
    vkGetDeviceQueue(vulkanGlobals.device->device, vulkanGlobals.queueFamily, 0, &vulkanGlobals.queue);
    createUiDescriptorPool();
    createAllocator();
}
