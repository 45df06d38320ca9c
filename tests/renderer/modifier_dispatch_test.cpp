/*
 * Runs modifier programs on the GPU through the dispatch functions and checks group counts, bound
 * buffers and error reporting. The fixture compiles a small compute shader that counts its
 * invocations in a buffer and, in invocation 0, notes the instance count it sees. Each run binds a
 * new counter, dispatches and reads the words back. Further tests cover group counts taken from a
 * buffer, what a skipped or failed dispatch leaves in the program, and the allocation of uniform
 * slots from a ring.
 */
#include "engine/api/frame_ring.h"
#include "modifier_gpu_support.h"
#include "renderer/instance_buffer_set.h"

namespace
{
// Counts its invocations and records what the dispatch bound: the instance count and whether the
// transformed-geometry buffers read as an empty partition.
const char* const kCountingHost = "#include <shaders/geometry_partitioning/raytrace_commons.glsl>\n"
                                  "layout(local_size_x = 64) in;\n"
                                  "buffer Counter { uint invocations; uint bound_count; uint faces; };\n"
                                  "uniform ProcessInstanceModifiersParamsBuffer { uint process_instance_count; };\n"
                                  "void main() {\n"
                                  "    atomicAdd(invocations, 1u);\n"
                                  "    if (gl_GlobalInvocationID.x == 0u) {\n"
                                  "        bound_count = process_instance_count;\n"
                                  "        faces = rt_surface_face_count(0, 4) + transformed_locations[0].x;\n"
                                  "    }\n"
                                  "}\n";

struct ModifierDispatchTest : ModifierGpuTest
{
    void SetUp() override
    {
        ModifierGpuTest::SetUp();
        stage = shaderBuildGenericFromString("counting host", kCountingHost, ShaderStageCompute, {});
        // A fatal check returns from SetUp before a program is made from a stage that did not
        // compile, and it prints the compiler messages.
        ASSERT_EQ(stage->errorFlags, 0u) << messages(stage.get());
        shader = owned(shaderProgramFromCompute(stage), shaderDestroyProgram);
        // 100 differs from every count the tests pass to run, so the shader's record shows which
        // of the two numbers was bound.
        set = CreateInstanceBufferSet(100);
        // The last word, 77, is the live count. All four values are recognisable later in the
        // readback buffer.
        const InstanceParams params{128, 3, 0, 77};
        gpubufferWrite(set->paramsRange.buffer, 0, 16, &params);
    }

    // {invocations, bound count, faces} after one dispatch of count instances.
    std::vector<uint32_t> run(uint32_t count, ModifierProgram& program)
    {
        // The shader adds to the counter, so a reused one would carry over the invocations of
        // earlier runs.
        GpuBufferHandle* counter = owned(gpubufferCreate("test:counter", 16));
        DispatchModifierProgram(set.get(), shader, count, {{"Counter", {counter, 16, 0}}}, {}, program);
        return readWords(counter, 3);
    }

    std::shared_ptr<Shader> stage;
    ShaderProgram* shader = nullptr;
    std::unique_ptr<InstanceBufferSet> set;
};
} // namespace

TEST_F(ModifierDispatchTest, GroupsOf64FromTheCountArgumentWhileTheSetsCountIsBound)
{
    ModifierProgram program;
    struct Case
    {
        uint32_t count;
        uint32_t invocations;
    };
    // Counts round up to whole groups of 64: 65 needs two groups, so 128 invocations, and 200
    // needs four, so 256, even though the set holds 100 instances. Zero gives no group at all.
    for (const Case& test : {Case{64, 64}, Case{65, 128}, Case{1, 64}, Case{0, 0}, Case{200, 256}})
    {
        const std::vector<uint32_t> words = run(test.count, program);
        EXPECT_EQ(words[0], test.invocations) << test.count;
        // Without an invocation nothing writes words 1 and 2, so they would say nothing about the
        // bindings.
        if (test.invocations)
        {
            EXPECT_EQ(words[1], 100u) << "the set's count, not the argument";
            EXPECT_EQ(words[2], 0u) << "without a ray tracer the partition reads empty";
        }
        EXPECT_FALSE(program.executionFailed);
    }
    // The live count reaches the readback copy.
    EXPECT_EQ(readWords(set->FrameReadback(), 4), (std::vector<uint32_t>{128, 3, 0, 77}));
}

TEST_F(ModifierDispatchTest, IndirectDispatchReadsItsGroupCountsFromTheArguments)
{
    const BufferRange arguments = gpubufferAllocIndirect(12);
    ASSERT_NE(arguments.buffer, nullptr);
    const uint32_t groups[3] = {3, 1, 1};
    // The range can start anywhere in its buffer, so its offset is added to the mapped base
    // address. The 12 bytes are the three 32-bit group counts for x, y and z.
    memcpy(static_cast<uint8_t*>(gpubufferLookup(arguments.buffer->id).mapped) + arguments.offset, groups, 12);
    GpuBufferHandle* counter = owned(gpubufferCreate("test:counter", 16));
    ModifierProgram program;
    DispatchModifierProgramIndirect(set.get(), shader, arguments, {{"Counter", {counter, 16, 0}}}, {}, program);
    // Three groups of 64 make 192 invocations, and the count bound is again the set's 100.
    EXPECT_EQ(readWords(counter, 2), (std::vector<uint32_t>{192, 100}));
    EXPECT_FALSE(program.executionFailed);
}

TEST_F(ModifierDispatchTest, BuildErrorsSkipTheDispatchAndFailedProgramsReportTheirFirstMessage)
{
    ModifierProgram program;
    program.buildError = true;
    program.buildErrorMessage = "kept";
    program.executionFailed = true;
    program.executionMessage = "also kept";
    // Nothing runs, and the execution fields set above are neither cleared nor replaced.
    EXPECT_EQ(run(64, program)[0], 0u);
    EXPECT_TRUE(program.executionFailed);
    EXPECT_EQ(program.executionMessage, "also kept");
    EXPECT_EQ(program.buildErrorMessage, "kept");

    ModifierProgram missing;
    GpuBufferHandle* counter = owned(gpubufferCreate("test:counter", 16));
    DispatchModifierProgram(set.get(), nullptr, 64, {{"Counter", {counter, 16, 0}}}, {}, missing);
    EXPECT_TRUE(missing.executionFailed);
    EXPECT_EQ(missing.executionMessage, "Shader generated from modifiers could not be executed");

    std::shared_ptr<Shader> broken = shaderBuildGenericFromString(
        "broken host", "layout(local_size_x = 64) in;\nvoid main() { undefined_call(); }\n", ShaderStageCompute, {});
    ASSERT_NE(broken->errorFlags, 0u);
    // Checked as fatal because front() below is undefined on an empty vector.
    ASSERT_FALSE(broken->reflection.messages.empty());
    ModifierProgram failed;
    DispatchModifierProgram(set.get(), owned(shaderProgramFromCompute(broken), shaderDestroyProgram), 64, {}, {},
                            failed);
    EXPECT_TRUE(failed.executionFailed);
    EXPECT_EQ(failed.executionMessage, broken->reflection.messages.front());

    // The next dispatch of a working program clears the failure.
    EXPECT_EQ(run(64, failed)[0], 64u);
    EXPECT_FALSE(failed.executionFailed);
    EXPECT_EQ(failed.executionMessage, "");
}

TEST_F(ModifierDispatchTest, UniformSlotsAre256BytesApartHoldOneInstanceAndStopAtTheRingsEnd)
{
    const BufferRange first = AllocUniformSlot();
    const BufferRange second = AllocUniformSlot();
    ASSERT_NE(first.buffer, nullptr);
    EXPECT_EQ(second.buffer, first.buffer);
    EXPECT_EQ(second.offset - first.offset, 256);
    EXPECT_EQ(first.size, 16u);
    const uint8_t* mapped = static_cast<const uint8_t*>(gpubufferLookup(first.buffer->id).mapped);
    // Each slot already holds usable parameters when it is handed out, so they can be read through
    // the mapped pointer without a transfer.
    for (const BufferRange& slot : {first, second})
    {
        uint32_t words[4];
        memcpy(words, mapped + slot.offset, 16);
        EXPECT_EQ(std::vector<uint32_t>(words, words + 4), (std::vector<uint32_t>{1, 3, 0, 1}));
    }

    // Leaves 128 bytes: more than the 16 a slot holds, but less than the 256 by which slots
    // advance, so the next request has to fail.
    constRing.offset = uint32_t(constRing.capacity() - 128);
    const uint32_t before = constRing.offset;
    // The fixture's SetUp turned the echo off, and without it the log line would not reach the
    // captured output.
    logSetConsoleEcho(true);
    testing::internal::CaptureStdout();
    const BufferRange none = AllocUniformSlot();
    const std::string log = testing::internal::GetCapturedStdout();
    logSetConsoleEcho(false);
    EXPECT_EQ(none.buffer, nullptr);
    // A refused request must not move the ring.
    EXPECT_EQ(constRing.offset, before);
    EXPECT_NE(log.find("[AllocUniformSlot : "), std::string::npos) << log;
}
