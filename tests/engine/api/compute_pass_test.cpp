/*
 * Exercises compute recording from begin to submission: a context is begun on a program, ranges
 * are bound by name, dispatches and barriers are recorded, and an End call closes the context. The
 * fixture compiles one accumulating shader and fills its input with 0 to 127, so the values read
 * back tell how many dispatches really ran. Further tests cover refused programs and bindings, the
 * shared pipeline cache, and the root context whose command buffer nested contexts record into.
 */
#include "engine/api/draw_dispatch.h"
#include "engine/api/frame_ring.h"
#include "engine/api/grd_context.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/resource_binding.h"
#include "gpu_test_helpers.h"
#include "log_capture.h"
#include "render_test_support.h"
#include "shaders/shader_program.h"
#include "system/vulkan/vulkan_startup.h"

#include <fmt/format.h>

namespace
{
// values[i] += input[i] * scale + bias: a second dispatch on the same sets doubles the result.
const char* const kAccumulate = "layout(local_size_x = 64) in;\n"
                                "buffer Output { uint values[]; };\n"
                                "readonly buffer Input { uint inputs[]; };\n"
                                "uniform Params { uint scale; uint bias; };\n"
                                "void main() {\n"
                                "    uint i = gl_GlobalInvocationID.x;\n"
                                "    values[i] += inputs[i] * scale + bias;\n"
                                "}\n";

// Two groups of the shader's 64 invocations. It must stay a multiple of 64, because the tests
// dispatch kCount / 64 groups and a remainder would be left unwritten.
constexpr uint32_t kCount = 128;

// Copied byte for byte into the shader's Params block, so the order and types of the fields must
// match it.
struct Params
{
    uint32_t scale;
    uint32_t bias;
};

class ComputePassTest : public RenderTest
{
  protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        writeAsset("shaders/accumulate.comp", kAccumulate);
        program = owned(shaderCreateComputeProgram("shaders/accumulate.comp", {}), shaderDestroyProgram);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // program unchecked. The flags are tested as well as the pointer because a program that
        // failed to compile still comes back as an object.
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(program->errorFlags, 0u);
        input = owned(gpubufferCreate("test:input", kCount * 4));
        std::vector<uint32_t> values(kCount);
        for (uint32_t i = 0; i < kCount; i++)
            values[i] = i;
        gpubufferWrite(input, 0, kCount * 4, values.data());
    }

    // Call it once the context that wrote the buffer has ended or been submitted; the buffer must
    // hold at least kCount values.
    std::vector<uint32_t> read(GpuBufferHandle* buffer)
    {
        const std::vector<uint8_t> bytes = readBack(buffer, kCount * 4);
        std::vector<uint32_t> values(kCount);
        memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }

    // The contents after the given number of dispatches onto a buffer of zeros. With scale 3 and
    // bias 7, element 5 is 22 after one and 44 after two; zero dispatches means an untouched
    // buffer.
    static std::vector<uint32_t> expected(uint32_t times, Params p)
    {
        std::vector<uint32_t> values(kCount);
        for (uint32_t i = 0; i < kCount; i++)
            values[i] = times * (i * p.scale + p.bias);
        return values;
    }

    ShaderProgram* program = nullptr;
    GpuBufferHandle* input = nullptr;
    // The bias is not zero, so a dispatch changes even element 0, whose input is 0.
    Params params{3, 7};
};
} // namespace

TEST_F(ComputePassTest, DispatchWritesTheBoundStorageBufferAndReusesItsSetsWithoutNewBindings)
{
    GpuBufferHandle* output = owned(gpubufferCreateGPUOnly("test:output", kCount * 4));
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        // The fourth name is not declared by the shader and is ignored, which is why three bound
        // names are counted below.
        BindBuffers(ctx, {{"Output", {output, kCount * 4, 0}},
                          {"Input", {input, kCount * 4, 0}},
                          {"Params", bufferRangeFromData(&params, sizeof(params))},
                          {"NotInTheProgram", {input, 4, 0}}});
        EXPECT_TRUE(isBound(ctx, "Output") && isBound(ctx, "Input") && isBound(ctx, "Params"));
        EXPECT_EQ(ctx.boundNames.count(), 3u);
        // Storage buffers count as written whatever the shader declares; uniform data never does.
        EXPECT_EQ(ctx.writtenBuffers, (std::unordered_set<uint32_t>{output->id, input->id}));
        Dispatch(ctx, kCount / 64, 1, 1);
        // The shader adds to what is already in the buffer, so the second dispatch must see the
        // writes of the first; without this barrier it could read old values and the sum would not
        // be reliable.
        BarrierBoundResources(ctx);
        Dispatch(ctx, kCount / 64, 1, 1); // no new bindings: the same sets, the same names
        BarrierBoundResources(ctx);
        EndRender(ctx);
    }
    EXPECT_EQ(read(output), expected(2, params));
}

TEST_F(ComputePassTest, DispatchWithAMissingNameIsReportedAndSkipped)
{
    // Two outputs keep the dispatches apart: one that should have been skipped but ran would leave
    // its values in the first, while the second shows that the valid one ran exactly once.
    GpuBufferHandle* skipped = owned(gpubufferCreateGPUOnly("test:skipped", kCount * 4));
    GpuBufferHandle* written = owned(gpubufferCreateGPUOnly("test:written", kCount * 4));
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        BindBuffers(ctx,
                    {{"Output", {skipped, kCount * 4, 0}}, {"Params", bufferRangeFromData(&params, sizeof(params))}});
        testing::internal::CaptureStdout();
        Dispatch(ctx, kCount / 64, 1, 1);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("[dump_missing_resources : "), std::string::npos) << log;
        EXPECT_NE(log.find("\"CS:shaders/accumulate.comp\""), std::string::npos) << log;
        EXPECT_NE(log.find("\"Missing:<Input>\""), std::string::npos) << log;
        // Output was bound, so the report must name only what is really absent.
        EXPECT_EQ(log.find("Missing:<Output>"), std::string::npos) << log;

        // Binding everything after the skipped dispatch makes the next one run.
        BindBuffers(ctx, {{"Output", {written, kCount * 4, 0}},
                          {"Input", {input, kCount * 4, 0}},
                          {"Params", bufferRangeFromData(&params, sizeof(params))}});
        Dispatch(ctx, kCount / 64, 1, 1);
        BarrierBoundResources(ctx);

        // Binding part of the names again makes fresh sets that lack the others.
        BindBuffers(ctx,
                    {{"Output", {skipped, kCount * 4, 0}}, {"Params", bufferRangeFromData(&params, sizeof(params))}});
        // The earlier capture was closed by GetCapturedStdout, so this one holds just the report
        // of the last dispatch.
        testing::internal::CaptureStdout();
        Dispatch(ctx, kCount / 64, 1, 1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("\"Missing:<Input>\""), std::string::npos);
        EndRender(ctx);
    }
    // Recorded with a stand-in for Input, a skipped dispatch would have written the bias.
    EXPECT_EQ(read(skipped), expected(0, params));
    EXPECT_EQ(read(written), expected(1, params));
}

TEST_F(ComputePassTest, CpuDataForAStorageBufferIsRefusedAndLeavesTheNameMissing)
{
    GpuBufferHandle* output = owned(gpubufferCreateGPUOnly("test:output", kCount * 4));
    std::vector<uint32_t> cpu(kCount, 5);
    RenderContext ctx;
    ASSERT_TRUE(BeginRenderCompute(ctx, program));
    testing::internal::CaptureStdout();
    // Params may come from CPU memory because it is a uniform block; Input is a storage buffer and
    // needs a real buffer. The refused range counts as no binding at all, so the dispatch reports
    // Input as missing. One capture spans both calls, as both messages are looked for.
    BindBuffers(ctx, {{"Output", {output, kCount * 4, 0}},
                      {"Input", bufferRangeFromData(cpu.data(), kCount * 4)},
                      {"Params", bufferRangeFromData(&params, sizeof(params))}});
    Dispatch(ctx, kCount / 64, 1, 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Input is of type BUFFER but the binding was temp-allocated memory"), std::string::npos);
    EXPECT_NE(log.find("Missing:<Input>"), std::string::npos);
    EndRender(ctx);
}

TEST_F(ComputePassTest, DispatchIndirectTakesTheGroupCountsFromTheArgumentRange)
{
    GpuBufferHandle* output = owned(gpubufferCreateGPUOnly("test:output", kCount * 4));
    // One group of 64: only the first half is written.
    const uint32_t groups[3] = {1, 1, 1};
    BufferRange arguments = gpubufferAllocIndirect(sizeof(groups));
    ASSERT_NE(arguments.buffer, nullptr);
    // The range may start inside a larger buffer, hence the added offset. The three counts are the
    // x, y and z groups in the order Vulkan reads them.
    memcpy(static_cast<uint8_t*>(gpubufferLookup(arguments.buffer->id).mapped) + arguments.offset, groups,
           sizeof(groups));
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        BindBuffers(ctx, {{"Output", {output, kCount * 4, 0}},
                          {"Input", {input, kCount * 4, 0}},
                          {"Params", bufferRangeFromData(&params, sizeof(params))}});
        DispatchIndirect(ctx, arguments);
        BarrierBoundResources(ctx);
        EndRender(ctx);
    }
    std::vector<uint32_t> want = expected(1, params);
    // A full dispatch would put 64 * 3 + 7 = 199 into element 64; with one group it and everything
    // after it stay zero.
    std::fill(want.begin() + 64, want.end(), 0u);
    EXPECT_EQ(read(output), want);
}

TEST_F(ComputePassTest, OneProgramSharesOneCacheEntryWhoseKeyIsTheFnv1OfItsStageId)
{
    RenderContext first;
    ASSERT_TRUE(BeginRenderCompute(first, program));
    // Counted after the first begin, so the pipeline is in the cache whether or not an earlier
    // test made it, and the second begin must add nothing.
    const size_t entries = pipelineCache.size();
    RenderContext second;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(BeginRenderCompute(second, program));
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Creating new COMP Pipeline"), std::string::npos);
    EXPECT_EQ(second.pipeline, first.pipeline);
    EXPECT_EQ(pipelineCache.size(), entries);

    // FNV-1 (multiply, then xor) over the stage id as eight bytes, low byte first.
    uint64_t h = 0xcbf29ce484222325ull;
    // The cast to uint32_t leaves the upper four of the eight bytes zero. They still count: xor
    // with zero changes nothing, but each of these rounds multiplies the hash again.
    const uint64_t id = uint32_t(program->compute->id);
    for (int i = 0; i < 8; i++)
        h = (h * 0x100000001b3ull) ^ ((id >> (8 * i)) & 0xff);
    EXPECT_EQ(first.pipeline->hash, h);
    EXPECT_EQ(first.pipeline->setLayouts.size(), 1u);
    std::unordered_set<std::string> required;
    for (const auto& [name, index] : first.pipeline->requiredNames)
        required.insert(name);
    EXPECT_EQ(required, (std::unordered_set<std::string>{"Output", "Input", "Params"}));
    // The second context was begun while the first was open, so it is nested and ends first.
    EndRender(second);
    EndRender(first);
}

TEST_F(ComputePassTest, BeginsRefuseMissingAndFailedPrograms)
{
    writeAsset("shaders/broken.comp", "layout(local_size_x = 1) in;\nvoid main() { nope }\n");
    ShaderProgram* broken = owned(shaderCreateComputeProgram("shaders/broken.comp", {}), shaderDestroyProgram);
    ASSERT_NE(broken->errorFlags, 0u);
    RenderContext ctx;
    EXPECT_FALSE(BeginRenderCompute(ctx, nullptr));
    EXPECT_FALSE(BeginRenderCompute(ctx, broken));
    EXPECT_FALSE(ctx.active);
    EXPECT_EQ(rootContext, nullptr);
    // The refused begins left the context inactive, so even a name and buffer that would otherwise
    // be usable must not be recorded as bound.
    BindBuffers(ctx, {{"Output", {input, 4, 0}}});
    Dispatch(ctx, 1, 1, 1); // records nothing on an inactive context
    EXPECT_TRUE(ctx.boundNames.none());
}

TEST_F(ComputePassTest, ProgramsOverTheDevicesStageLimitsAreRefusedBeforeAnyPipelineIsMade)
{
    const VkPhysicalDeviceLimits& limits = vulkanGlobals.device->properties.limits;
    // Declarations of n uniform blocks, storage buffers or samplers, each read so that none is left out.
    auto program = [](uint32_t uniforms, uint32_t storage, uint32_t samplers)
    {
        std::string text = "layout(local_size_x = 1) in;\nbuffer Out { float outs[]; };\n";
        std::string body = "void main() {\n    float sum = 0.0;\n";
        for (uint32_t i = 0; i < uniforms; i++)
        {
            text += fmt::format("uniform U{0} {{ float u{0}; }};\n", i);
            body += fmt::format("    sum += u{0};\n", i);
        }
        // Out is already one storage buffer, so only storage - 1 more are declared. Writing the
        // test as i + 1 < storage also keeps a count of 0 from wrapping around, as storage - 1
        // would.
        for (uint32_t i = 0; i + 1 < storage; i++)
        {
            text += fmt::format("readonly buffer S{0} {{ float s{0}[]; }};\n", i);
            body += fmt::format("    sum += s{0}[0];\n", i);
        }
        if (samplers > 0)
        {
            // An array of n samplers takes n descriptors, so one read of images[0] keeps all of
            // them in the count. The level is given explicitly because compute shaders have no
            // implicit derivatives.
            text += fmt::format("uniform sampler2D images[{0}];\n", samplers);
            body += "    sum += textureLod(images[0], vec2(0.5), 0.0).x;\n";
        }
        return text + body + "    outs[0] = sum;\n}\n";
    };
    // The first case sits exactly at the uniform limit and must pass; each of the others exceeds
    // one limit by one. Storage is at least 1 where it is not the subject, for the Out buffer.
    const struct
    {
        uint32_t uniforms, storage, samplers;
        bool refused;
    } cases[] = {
        {limits.maxPerStageDescriptorUniformBuffers, 1, 0, false},
        {limits.maxPerStageDescriptorUniformBuffers + 1, 1, 0, true},
        {0, limits.maxPerStageDescriptorStorageBuffers + 1, 0, true},
        {0, 1, limits.maxPerStageDescriptorSamplers + 1, true},
    };
    for (const auto& c : cases)
    {
        const std::string name = fmt::format("shaders/limits_{0}_{1}_{2}.comp", c.uniforms, c.storage, c.samplers);
        writeAsset(name, program(c.uniforms, c.storage, c.samplers));
        ShaderProgram* made = nullptr;
        const std::string log =
            capturedLog([&] { made = owned(shaderCreateComputeProgram(name, {}), shaderDestroyProgram); });
        const std::string counts = fmt::format(
            "uses {0} samplers, {1} uniform buffers and {2} storage buffers; the device allows {3}, {4} and "
            "{5} per stage",
            c.samplers, c.uniforms, c.storage, limits.maxPerStageDescriptorSamplers,
            limits.maxPerStageDescriptorUniformBuffers, limits.maxPerStageDescriptorStorageBuffers);
        EXPECT_EQ(log.find(counts) != std::string::npos, c.refused) << name << "\n" << log;
        EXPECT_EQ((made->errorFlags & kShaderOverStageLimits) != 0, c.refused) << name;
        if (!c.refused)
            continue;
        // An unchanged size shows that the refusal came before a pipeline was added to the cache.
        const size_t pipelines = pipelineCache.size();
        RenderContext ctx;
        EXPECT_FALSE(BeginRenderCompute(ctx, made)) << name;
        EXPECT_EQ(pipelineCache.size(), pipelines) << name;
    }
}

TEST_F(ComputePassTest, ChildrenOfTheRootRecordIntoItsBufferAndAFlushingChildSaysSo)
{
    GpuBufferHandle* output = owned(gpubufferCreateGPUOnly("test:output", kCount * 4));
    RenderContext root;
    ASSERT_TRUE(BeginRenderTransfer(root));
    EXPECT_EQ(rootContext, &root);
    {
        RenderContext child;
        ASSERT_TRUE(BeginRenderCompute(child, program));
        EXPECT_EQ(rootContext, &root);
        // The child records straight into the root's command buffer, so its work stays in order
        // with whatever the root records before and after.
        EXPECT_EQ(recordingCommandBuffer(child), root.commandBuffer);
        BindBuffers(child, {{"Output", {output, kCount * 4, 0}},
                            {"Input", {input, kCount * 4, 0}},
                            {"Params", bufferRangeFromData(&params, sizeof(params))}});
        Dispatch(child, kCount / 64, 1, 1);
        BarrierBoundResources(child);
        testing::internal::CaptureStdout();
        // The work recorded so far goes to the GPU and is waited for in the middle of the root's
        // recording. The message makes such a costly stall visible in the log.
        EndRenderFlush(child);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("[EndRenderFlush : "), std::string::npos);
        EXPECT_NE(log.find("\"GPUFlushAndWaitIdle!\""), std::string::npos);
    }
    // The root keeps recording after the flush.
    {
        RenderContext child;
        ASSERT_TRUE(BeginRenderTransfer(child));
        // The root must hold a command buffer again after the flush, or later children would have
        // nothing to record into.
        EXPECT_NE(root.commandBuffer, VK_NULL_HANDLE);
        EndRender(child);
    }
    EndRender(root);
    EXPECT_EQ(rootContext, nullptr);
    EXPECT_EQ(read(output), expected(1, params));
}

TEST_F(ComputePassTest, EndRenderSubmitHandsTheRootsBufferToTheQueueWithItsFence)
{
    GpuBufferHandle* output = owned(gpubufferCreateGPUOnly("test:output", kCount * 4));
    const VkDevice device = GFXAPI::GetDeviceContext().device();
    auto info = vkInit<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device, &info, nullptr, &fence), VK_SUCCESS);
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        BindBuffers(ctx, {{"Output", {output, kCount * 4, 0}},
                          {"Input", {input, kCount * 4, 0}},
                          {"Params", bufferRangeFromData(&params, sizeof(params))}});
        Dispatch(ctx, kCount / 64, 1, 1);
        BarrierBoundResources(ctx);
        EndRenderSubmit(ctx, VK_NULL_HANDLE, VK_NULL_HANDLE, fence);
        // Submitting also closes the context: it gives up its command buffer and is no longer the
        // root, so no EndRender follows.
        EXPECT_EQ(ctx.commandBuffer, VK_NULL_HANDLE);
        EXPECT_EQ(rootContext, nullptr);
    }
    // The timeout is in nanoseconds, ten seconds here, so a submission that never signals fails
    // the test instead of hanging it. The wait has to come before the destroy, since Vulkan
    // forbids destroying a fence that a pending submission still uses.
    EXPECT_EQ(vkWaitForFences(device, 1, &fence, VK_TRUE, 10000000000ull), VK_SUCCESS);
    vkDestroyFence(device, fence, nullptr);
    EXPECT_EQ(read(output), expected(1, params));
}
