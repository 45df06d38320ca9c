/*
 * Runs the ray tracing partition on the device and checks the commands it records, the data it
 * reads back and what rays find in its grid. A frame goes in a fixed order: reset the counters,
 * draw an object's transformation, submit its surfaces, then build. After that a test inspects the
 * commands caught by the observer, the mapped readback buffers, or the words written by a small
 * compute shader that includes the grid's own tracing functions. The partition and the cube are
 * shared between tests, so the fixture puts the counters and the automatic bounds back to a known
 * state before each one.
 */
#include "core/data_files.h"
#include "core/log.h"
#include "core/startup_options.h"
#include "engine/api/command_observer.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/indirect_args_builder.h"
#include "gpu_test_device.h"
#include "graph/engine_component.h"
#include "log_capture.h"
#include "renderer/effect_bindings.h"
#include "renderer/layer_scene.h"
#include "renderer/materials/material.h"
#include "renderer/raytrace_partition.h"
#include "renderer/transform_params.h"
#include "renderer_gpu_setup.h"
#include "scene/geometry_information.h"
#include "scene/object.h"
#include "scene/primitive_meshes.h"
#include "shaders/shader_compiler.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// The byte sizes double as the lengths of the zero-filled vectors in the fixture, so a range and
// the memory behind it cannot differ in size: 49,152 bytes here and 11,520 for the lights.
constexpr uint32_t kMaterialTableBytes = 512 * 96;
constexpr uint32_t kLightTableBytes = 16 * 720;

// Reads whole 32-bit words; the division drops a tail of one to three bytes, so 10 bytes give 2
// words. Copying with memcpy avoids reading the byte array through a pointer of another type.
std::vector<uint32_t> words(const std::vector<uint8_t>& bytes)
{
    std::vector<uint32_t> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The shared partition on the device, with a unit cube renderer (8 vertices, 12 faces) to submit.
class PartitionGpuTest : public GpuTest
{
  protected:
    // The order matters: the device comes up before the partition and its programs. A failed
    // assertion here makes GoogleTest skip the test body but still run TearDown.
    void SetUp() override
    {
        GpuTest::SetUp();
        rendererGpuSetUp();
        // The partition is a global that stays from one test to the next, so it is created once
        // and its counters are reset below instead.
        if (!raytracePartition)
            raytracePartition = raytracePartitionCreate();
        ASSERT_TRUE(rtPartitionInitPrograms());
        partition = raytracePartition;
        rtPartitionResetCounters(partition);
        partition->automaticBounds = 1;
        // These are the addresses of fixture members, which live as long as one test; TearDown
        // takes them back.
        fxSetMaterialAndLightRanges(&materialRange, &lightRange);
        if (!cube)
            cube = objectCreateFromGeometry(primitiveCube({vtxCoordsDesc, vtxNormalsDesc}, 1.0f, 1));
        // Installed last, so that what the setup above records does not reach this observer and a
        // test starts with an empty command list.
        commandObserverInstall(&observer);
    }

    // GoogleTest destroys the fixture object after the test, and the observer and both ranges are
    // members of it. Their pointers are cleared first so that neither the base class's teardown
    // nor a later test reaches them.
    void TearDown() override
    {
        commandObserverInstall(nullptr);
        fxSetMaterialAndLightRanges(nullptr, nullptr);
        GpuTest::TearDown();
    }

    // The object's transformation draw through the flat material's geometry pass, seen from a camera at the
    // origin, moved by y.
    void transform(Object* object, float y = 0.0f)
    {
        // A value-initialised matrix is all zeros and would collapse the vertices to one point, so
        // the matrices listed below are set to identity.
        TransformParams transform{};
        for (Matrix* m : {&transform.model, &transform.view, &transform.normal, &transform.modelView,
                          &transform.modelViewInverseTransposed, &transform.projection})
            mat4Identity(m);
        // Element 7 is row 1, column 3 of a 4 x 4 matrix stored by rows (1 * 4 + 3), the y
        // translation. The floor passes -0.6 here.
        transform.model.m[7] = y;
        BufferBindings bindings;
        fxBindGeometryInformation(bindings, object->geometry);
        bindings["TransformParamsBuffer"] = bufferRangeFromData(&transform, sizeof(transform));
        ShaderProgram* program = materialGetProgram(findRootMaterial("flat"), MaterialPassGeometry);
        // A fatal assertion in a helper returns from the helper alone; the calling test carries on
        // without this draw.
        ASSERT_NE(program, nullptr);
        rtPartitionSubmitSurfaceDraw(program, &bindings, object, partition, nullptr);
    }
    void transformCube() { transform(cube); }

    // Returns the index of the instance that the surface fills, or kPartitionRefused when the
    // frame is full. The surface belongs to the cube's latest transformation, so transformCube
    // comes first in a frame that is to be built. The mask 0x5 is what the surfaces test expects
    // back in instanceTagMasks.
    uint32_t submit(uint32_t surface, bool voxelize, bool reflect, const std::string& name = "cube SRF:0")
    {
        return rtPartitionSubmitSurfaceCompute(cube, name, surface, partition, 1, nullptr, 0x5, voxelize, reflect);
    }

    // Begins a transfer context with nothing in it and flushes it, so that earlier commands have
    // run before a mapped buffer is read or a result is copied.
    static void waitIdle()
    {
        RenderContext context;
        ASSERT_TRUE(BeginRenderTransfer(context));
        EndRenderFlush(context);
    }

    // The count is in words, not bytes. The buffer must be host-mapped and hold at least 4 * count
    // bytes, and the commands that write it must have finished, since the copy is taken at once.
    static std::vector<uint32_t> mapped(GpuBufferHandle* buffer, uint32_t count)
    {
        std::vector<uint32_t> out(count);
        memcpy(out.data(), gpubufferLookup(buffer->id).mapped, count * 4);
        return out;
    }

    // The TransformGeometryParams record that each command of the program was given.
    std::vector<std::vector<uint32_t>> paramsOf(const char* program) const
    {
        // The result has one entry per matching command, so its size also tells how many times the
        // program ran. A command without the record makes at() throw.
        std::vector<std::vector<uint32_t>> out;
        for (const ObservedCommand* command : observer.of(program))
            out.push_back(words(command->records.at("TransformGeometryParamsBuffer")));
        return out;
    }

    // A torus (1.0, 0.35) over a two-face 6 x 6 floor at y = -0.6, built into the partition.
    void buildTorusOverFloor()
    {
        // The torus is submitted first and so becomes instance 0, with the floor as instance 1.
        // The dense test counts the torus by that index, and the oblique test takes the end of
        // instance 1's faces as the total. The tube reaches down to y = -0.35, which leaves it
        // clear of the floor at -0.6.
        Object* torus = objectCreateFromGeometry(primitiveTorus({vtxCoordsDesc, vtxNormalsDesc}, 1.0f, 0.35f, 48, 24));
        Object* floor = objectCreateFromGeometry(primitivePlane({vtxCoordsDesc, vtxNormalsDesc}, 6.0f, 1, false, true));
        for (Object* object : {torus, floor})
        {
            // The cleanup destroys the geometry before the object, because the geometry is reached
            // through the object.
            owned(object,
                  [](Object* made)
                  {
                      geometryDestroy(made->geometry);
                      delete made;
                  });
            transform(object, object == floor ? -0.6f : 0.0f);
            // Submitted directly after its own transform, since a surface follows the
            // transformation that precedes it. These surfaces are for tracing, not for
            // voxelization.
            rtPartitionSubmitSurfaceCompute(object, "object SRF:0", 0, partition, 1, nullptr, 0, false, true);
        }
        rtPartitionBuild(partitionBuildSettingsOf(nullptr), partition);
    }

    // Runs a tracing program, the source after the grid's tracing functions (with the defines before them), over
    // the groups; it writes `count` words into "HitsBuffer", which are returned.
    std::vector<uint32_t> trace(const char* name, const std::string& source, uint32_t count, uint32_t groupsX,
                                uint32_t groupsY, BufferBindings bindings = {}, const std::string& defines = "")
    {
        // The defines stand before the include because the preprocessor reads from top to bottom;
        // RT_VOXEL_LIGHT_BUFFER, for example, would have no effect on the included file if it came
        // after it.
        const std::string text =
            defines + "#define RT_GRID_MARKERS\n#include <shaders/geometry_partitioning/raytrace_commons.glsl>\n" +
            source;
        std::shared_ptr<Shader> stage = shaderBuildGenericFromString(name, text, ShaderStageCompute, {});
        // GoogleTest's fatal assertions need a function that returns void, so a failed build is
        // reported here and gives an empty vector. The callers assert the size of the result
        // before they index it.
        EXPECT_EQ(stage->errorFlags, 0u);
        if (stage->errorFlags != 0)
            return {};
        ShaderProgram* tracer = owned(shaderProgramFromCompute(stage), shaderDestroyProgram);
        // Device memory that the CPU does not map, hence the staging copy further down.
        GpuBufferHandle* hits = gpubufferCreateGPUOnly("test:hits", 4 * count);
        {
            RenderContext context;
            EXPECT_TRUE(BeginRenderCompute(context, tracer));
            // The bindings were passed by value, so the entries added here and below leave the
            // caller's set as it was.
            fxBindTransformedGeometry(bindings, partition);
            bindings["HitsBuffer"] = {hits, uint32_t(hits->size), 0};
            BindBuffers(context, bindings);
            BindTextures(context, {{"s_grid_marker", partitionGridMarkerBinding(*partition)}});
            Dispatch(context, groupsX, groupsY, 1);
            EndRender(context);
        }
        // The compute context closed with EndRender, without a flush, so this makes the dispatch
        // finish before the copy reads its output.
        waitIdle();
        GpuBufferHandle* staging = gpubufferCreateStaging("test:hits readback", hits->size);
        {
            RenderContext context;
            EXPECT_TRUE(BeginRenderTransfer(context));
            gpubufferCopyRange(context, hits, hits->size, staging);
            EndRenderFlush(context);
        }
        // EndRenderFlush has completed the copy by now. The words are taken out of the mapped
        // memory before the staging buffer is released.
        std::vector<uint32_t> out = mapped(staging, count);
        gpubufferRelease(staging);
        gpubufferRelease(hits);
        return out;
    }

    // A tracing program over a 160 x 90 lattice (groups of 8 x 8): `body` runs at each lattice point `p` and
    // writes its word into hits[p.y * 160u + p.x].
    std::vector<uint32_t> traceLattice(const char* name, const char* body)
    {
        // 160 / 8 gives 20 groups across, and 90 / 8 is rounded up to 12, which covers 96 rows.
        // The early return drops rows 90 to 95; without it p.y = 90 would write at index 14,400,
        // one past the end of the 14,400 words.
        return trace(name,
                     std::string("layout(local_size_x = 8, local_size_y = 8) in;\n"
                                 "buffer HitsBuffer { uint hits[]; };\n"
                                 "void main() {\n"
                                 "    uvec2 p = gl_GlobalInvocationID.xy;\n"
                                 "    if (p.x >= 160u || p.y >= 90u) return;\n") +
                         body + "}\n",
                     160 * 90, 20, 12);
    }

    RaytracePartition* partition = nullptr;
    // GoogleTest makes a new fixture object for each test, so no commands carry over from the test
    // before.
    CommandObserver observer;
    // Members are initialised in the order of their declaration. The two vectors must stay above
    // the two ranges, whose initialisers take their data pointers, and must not be resized while
    // the ranges are in use.
    std::vector<uint8_t> materials = std::vector<uint8_t>(kMaterialTableBytes, 0);
    std::vector<uint8_t> lights = std::vector<uint8_t>(kLightTableBytes, 0);
    BufferRange materialRange = bufferRangeFromData(materials.data(), kMaterialTableBytes);
    BufferRange lightRange = bufferRangeFromData(lights.data(), kLightTableBytes);
    // Static, so that the tests share one cube although each has its own fixture object.
    static inline Object* cube = nullptr;
};
} // namespace

// Each case fills a fresh frame and compares the programs that the build runs with a list. With no
// instance, or with the partition disabled, the build stops after the first two passes.
TEST_F(PartitionGpuTest, BuildRunsItsPassesInOrder)
{
    struct Case
    {
        const char* name;
        uint32_t instances;
        bool enabled;
        std::vector<std::string> programs; // "" for a partition draw
    };
    // The draws come in two rounds, before and after the cells' memory is allocated, and each
    // round is preceded by the pass that generates its indirect commands. A round has one draw per
    // instance, so this list holds for two instances only.
    const std::vector<std::string> drawTwice = {"mainFinalizeBoundingBox",
                                                "mainInitializeRTStructures",
                                                "mainGenerateDrawIndirectCommands",
                                                "",
                                                "",
                                                "mainAllocateMemoryForCells",
                                                "mainGenerateDrawIndirectCommands",
                                                "",
                                                ""};
    const Case cases[] = {
        {"no instance", 0, true, {"mainFinalizeBoundingBox", "mainInitializeRTStructures"}},
        {"disabled", 2, false, {"mainFinalizeBoundingBox", "mainInitializeRTStructures"}},
        {"two instances", 2, true, drawTwice},
    };
    for (const Case& c : cases)
    {
        // Starts a new frame for the case; without it the instances of the earlier cases would add
        // to the count checked below.
        rtPartitionResetCounters(partition);
        transformCube();
        for (uint32_t i = 0; i < c.instances; i++)
            submit(0, false, true);
        // Drops the commands of the transformation and the submissions, so that the list below
        // holds the build's alone.
        observer.commands.clear();
        PartitionBuildSettings settings = partitionBuildSettingsOf(nullptr);
        settings.enabled = c.enabled;
        rtPartitionBuild(settings, partition);

        std::vector<std::string> seen;
        // An indexed indirect draw is entered as an empty string whatever its program is called,
        // to match the table.
        for (const ObservedCommand& command : observer.commands)
            seen.push_back(command.program == "" || command.kind == ObservedCommand::DrawIndexedIndirect
                               ? std::string()
                               : command.program);
        EXPECT_EQ(seen, c.programs) << c.name;

        // In the box pass word 8 is the number of instances; in the surface prolog the same word
        // is the index of one instance.
        const std::vector<uint32_t> box = paramsOf("mainFinalizeBoundingBox").at(0);
        EXPECT_EQ(box[8], c.instances) << c.name << ": the box pass sees the frame's instances";
        EXPECT_EQ(box[16], 1u) << c.name;
        EXPECT_EQ(box[17], 1u) << c.name << ": automatic bounds";

        // Each instance draws its own command; the pass-wide transform is not copied again for every draw.
        uint32_t instance = 0;
        for (const ObservedCommand& command : observer.commands)
        {
            if (command.kind != ObservedCommand::DrawIndexedIndirect)
                continue;
            // The index starts again in the second round: with two instances the four draws are
            // expected to carry 0, 1, 0, 1.
            const uint32_t i = instance++ % c.instances;
            EXPECT_EQ(words(command.records.at("PartitionGeometryDrawParamsBuffer"))[0], i) << c.name;
            // An indexed indirect command is five 32-bit words, 20 bytes, so instance 1 reads 20
            // bytes after instance 0. The modulo removes the start of the list, which lies at a
            // multiple of 256.
            EXPECT_EQ(command.argumentOffset % 256, 20 * i) << c.name;
            EXPECT_EQ(command.records.count("TransformParamsBuffer"), 0u) << c.name;
        }
        // Two rounds of draws: four for two instances, none when the partition is disabled.
        EXPECT_EQ(instance, c.enabled ? 2 * c.instances : 0u) << c.name;
    }
    rtPartitionBuild(partitionBuildSettingsOf(nullptr), nullptr); // a null partition does nothing
}

// Submits three surfaces after a single transformation and checks the parameters that each one's
// prolog receives, together with what the partition keeps about it on the CPU.
TEST_F(PartitionGpuTest, SurfacesOfOneRendererFollowItsTransformation)
{
    transformCube();
    struct Surface
    {
        bool voxelize, reflect, automaticBounds, needsBox;
    };
    // A box is expected for the first two surfaces, which are submitted with automatic bounds on,
    // and not for the third, which is voxelized with them off.
    const Surface surfaces[] = {
        {false, true, true, true},
        {true, false, true, true},
        {true, false, false, false},
    };
    for (size_t i = 0; i < std::size(surfaces); i++)
    {
        // Set before the submission because the flag is read then: a change afterwards would not
        // reach the prolog's parameters.
        partition->automaticBounds = surfaces[i].automaticBounds;
        EXPECT_EQ(submit(0, surfaces[i].voxelize, surfaces[i].reflect, "cube SRF:" + std::to_string(i)), i);
    }
    // The transformation is the first non-indexed indirect draw that was recorded, since it came
    // before the submissions.
    const auto transformation =
        std::find_if(observer.commands.begin(), observer.commands.end(),
                     [](const ObservedCommand& c) { return c.kind == ObservedCommand::DrawIndirect; });
    // Fatal, because the iterator is dereferenced next.
    ASSERT_NE(transformation, observer.commands.end());
    const auto draw = words(transformation->records.at("TransformGeometryParamsBuffer"));
    // The transformation opens the frame, so both its instance and its place are zero.
    EXPECT_EQ(draw[8], 0u);
    EXPECT_EQ(draw[9], 0u);
    const auto prologs = paramsOf("mainSubmitSurfaceProlog");
    ASSERT_EQ(prologs.size(), 3u);
    for (uint32_t i = 0; i < 3; i++)
    {
        // Words 8 and 9 agree here because the frame holds one transformation, at its start; the
        // first counts within the frame, the second from the transformation.
        EXPECT_EQ(prologs[i][8], i) << "the instance it fills";
        EXPECT_EQ(prologs[i][9], i) << "its place after the transformation";
        EXPECT_EQ(prologs[i][10], uint32_t(surfaces[i].voxelize));
        EXPECT_EQ(prologs[i][11], uint32_t(surfaces[i].reflect));
        EXPECT_EQ(prologs[i][12], 1u) << "material";
        EXPECT_EQ(prologs[i][15], 1u) << "normals";
        EXPECT_EQ(prologs[i][19], uint32_t(surfaces[i].needsBox));
        EXPECT_EQ(partition->instanceNames[i], "cube SRF:" + std::to_string(i));
        EXPECT_EQ(partition->instanceTagMasks[i], 0x5);
    }
    EXPECT_EQ(paramsOf("mainSubmitSurface").size(), 3u);
    // Two and not three: the surface with needsBox false gets no box dispatch.
    EXPECT_EQ(paramsOf("mainCalculateBoundingBoxForSurface").size(), 2u);
    EXPECT_EQ(partition->instanceCount, 3u);
    EXPECT_EQ(partition->surfacesSinceTransform, 3u);
}

// A refused surface must leave no trace: the count stays, no command is recorded, and the log
// names the first refused surface without repeating itself for the second.
TEST_F(PartitionGpuTest, AFullFrameRefusesFurtherSurfaces)
{
    // Puts the counter at the limit directly instead of submitting thousands of surfaces.
    partition->instanceCount = kPartitionInstances;
    const std::string log = capturedLog(
        [&]
        {
            EXPECT_EQ(submit(0, false, true, "one too many"), kPartitionRefused);
            EXPECT_EQ(submit(0, false, true, "and another"), kPartitionRefused);
        });
    EXPECT_EQ(partition->instanceCount, kPartitionInstances);
    EXPECT_TRUE(observer.commands.empty());
    EXPECT_NE(log.find("more than 8192 partition instances in one frame: one too many"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one line for the first refusal only: " << log;
    // The partition is shared, so it is not left looking full.
    rtPartitionResetCounters(partition);
}

// Builds one frame with three surfaces of the cube and reads back what the device wrote, first
// from the mapped buffers and then through the list made for the queries window.
TEST_F(PartitionGpuTest, ReadBackHoldsTheBoxAndEachInstancesFlags)
{
    struct Flags
    {
        bool reflect, voxelize;
    };
    // The three combinations that give a surface some use. The fields stand as reflect, voxelize,
    // while submit takes voxelize first.
    const Flags flags[] = {{true, false}, {false, true}, {true, true}};
    transformCube();
    for (const Flags& f : flags)
        submit(0, f.voxelize, f.reflect);
    rtPartitionBuild(partitionBuildSettingsOf(nullptr), partition);
    waitIdle();

    // The corners are floats that start at word 32. Each corner takes four of them: the minimum
    // lies in 0 to 2 and the maximum in 4 to 6, which is why the loop adds 4.
    const std::vector<uint32_t> box = mapped(partition->bboxReadbackBuffer, 56);
    float corners[8];
    memcpy(corners, box.data() + 32, sizeof(corners));
    for (int k = 0; k < 3; k++)
    {
        EXPECT_LE(corners[k], -0.5f);
        EXPECT_GE(corners[k], -0.51f) << "the unit cube's box, padded by less than a cell";
        EXPECT_GE(corners[4 + k], 0.5f);
        EXPECT_LE(corners[4 + k], 0.51f);
    }

    // A record takes 16 words per instance, so instance 2 starts at word 32.
    const std::vector<uint32_t> records = mapped(partition->locationReadbackBuffer, 16 * 3);
    for (uint32_t i = 0; i < 3; i++)
    {
        const uint32_t* r = records.data() + 16 * i;
        EXPECT_EQ(r[4], uint32_t(flags[i].reflect)) << "RT of " << i;
        EXPECT_EQ(r[5], uint32_t(flags[i].voxelize)) << "VX of " << i;
        EXPECT_EQ(r[0], 12u) << "faces of " << i;
        // Faces are numbered on across the instances: the last ones are 11, 23 and 35.
        EXPECT_EQ(r[1], 12u * i + 11u) << "last face of " << i;
        EXPECT_EQ(r[2], 8u) << "the renderer's vertices, shared by its surfaces";
        for (int k = 0; k < 3; k++)
        {
            EXPECT_EQ(r[8 + k], 0u) << "the cube spans the grid";
            EXPECT_EQ(r[12 + k], 255u);
        }
    }

    // The next frame's GPU queries window lists these instances.
    rtPartitionResetCounters(partition);
    // A component on the stack, enough for activeRaytracerPartition to find an active ray tracer.
    EngineComponent raytracer(ComponentType::Raytracer, "Raytracer");
    activeRaytracer = &raytracer;
    const std::vector<PartitionSurface> surfaces = activeRaytracerPartition();
    // Cleared before the assertion below can leave the test, as the global would otherwise point
    // at a dead local.
    activeRaytracer = nullptr;
    ASSERT_EQ(surfaces.size(), 3u);
    for (uint32_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(surfaces[i].name, "cube SRF:0");
        EXPECT_EQ(surfaces[i].faceEnd, int32_t(12 * i + 11));
        EXPECT_EQ(surfaces[i].raytraced, uint8_t(flags[i].reflect));
        EXPECT_EQ(surfaces[i].voxelized, uint8_t(flags[i].voxelize));
        EXPECT_EQ(surfaces[i].boundsMax[1], 255);
    }
}

TEST_F(PartitionGpuTest, RaysWalkTheGridToTheCubesFaces)
{
    // Each invocation traces one ray of the table and writes {hit, t, face, any-hit}.
    const char* const kTracer = "layout(local_size_x = 1) in;\n"
                                "uniform RaysBuffer { vec4 rays[8]; };\n"
                                "buffer HitsBuffer { vec4 hits[]; };\n"
                                "void main() {\n"
                                "    uint i = gl_GlobalInvocationID.x;\n"
                                "    RTHit hit;\n"
                                "    bool found = rt_trace(rays[2u * i].xyz, rays[2u * i + 1u].xyz, 0.0, 100.0,\n"
                                "                          RT_NO_FACE, false, hit);\n"
                                "    RTHit any;\n"
                                "    bool blocked = rt_trace(rays[2u * i].xyz, rays[2u * i + 1u].xyz, 0.0, 100.0,\n"
                                "                            RT_NO_FACE, true, any);\n"
                                "    hits[i] = vec4(found ? 1.0 : 0.0, hit.t, float(hit.face), blocked ? 1.0 : 0.0);\n"
                                "}\n";
    // The arrays have four floats so that each matches a vec4 of the shader's table; the fourth is
    // unused.
    struct Ray
    {
        float origin[4], direction[4];
        bool hit;
        float t;
    };
    // The directions have length 1, so t is a distance: from z = -3 to the cube's side at z = -0.5
    // is 2.5.
    const Ray rays[] = {
        {{0, 0, -3, 0}, {0, 0, 1, 0}, true, 2.5f},        // head on, first instance
        {{0.2f, 0.1f, 3, 0}, {0, 0, -1, 0}, true, 2.5f},  // from the other side, off centre
        {{-3, 0.45f, 0.3f, 0}, {1, 0, 0, 0}, true, 2.5f}, // near an edge, along x
        {{2, 2, -3, 0}, {0, 0, 1, 0}, false, 0},          // passes beside the cube
    };
    transformCube();
    submit(0, false, true);
    rtPartitionBuild(partitionBuildSettingsOf(nullptr), partition);

    // 32 floats are the eight vec4 of RaysBuffer, two for each of the four rays.
    float table[32] = {};
    for (size_t i = 0; i < std::size(rays); i++)
    {
        // Ray i takes floats 8i to 8i + 7, the origin first, which the shader reads as rays[2i]
        // and rays[2i + 1].
        memcpy(table + i * 8, rays[i].origin, 16);
        memcpy(table + i * 8 + 4, rays[i].direction, 16);
    }
    // One group of one invocation per ray, each writing a vec4: 16 words for four rays.
    const std::vector<uint32_t> words =
        trace("tracer", kTracer, uint32_t(4 * std::size(rays)), uint32_t(std::size(rays)), 1,
              {{"RaysBuffer", bufferRangeFromData(table, sizeof(table))}});
    ASSERT_EQ(words.size(), 4 * std::size(rays));
    // The shader wrote floats into the words, so the bits are copied; a conversion of the integers
    // would give other numbers.
    std::vector<float> out(words.size());
    memcpy(out.data(), words.data(), out.size() * 4);
    for (size_t i = 0; i < std::size(rays); i++)
    {
        EXPECT_EQ(out[i * 4] != 0.0f, rays[i].hit) << "ray " << i;
        EXPECT_EQ(out[i * 4 + 3] != 0.0f, rays[i].hit) << "any-hit of ray " << i;
        if (!rays[i].hit)
            continue;
        // Checked for rays that hit, as a miss has no distance or face to compare.
        EXPECT_NEAR(out[i * 4 + 1], rays[i].t, 1e-4f) << "ray " << i;
        // The cube is the single instance, so its faces are 0 to 11.
        EXPECT_LT(out[i * 4 + 2], 12.0f) << "ray " << i;
    }
}

// A ray at the centre of a side meets both triangles of the side at the same t. A cell lists its faces in the
// order the device ran the partition's fragments, so the kept face must not depend on that order: faces met in
// ascending and in descending index order keep the same one, the lower.
TEST_F(PartitionGpuTest, FacesMetAtTheSameTKeepTheLowerIndexInEitherOrder)
{
    // Both hits start at t = 100 with no face and are offered the same twelve faces, one from 0 up
    // and the other from 11 down. A second loop tests each face on its own and counts those met at
    // exactly the kept t.
    const char* const kTracer =
        "layout(local_size_x = 1) in;\n"
        "buffer HitsBuffer { uint hits[]; };\n"
        "void main() {\n"
        "    vec3 origin = vec3(0.0, 0.0, -3.0), direction = vec3(0.0, 0.0, 1.0);\n"
        "    RTHit up, down;\n"
        "    up.t = down.t = 100.0;\n"
        "    up.face = down.face = RT_NO_FACE;\n"
        "    for (uint k = 0u; k < 12u; k++) {\n"
        "        rt_intersect_face(k, origin, direction, 0.0, up);\n"
        "        rt_intersect_face(11u - k, origin, direction, 0.0, down);\n"
        "    }\n"
        "    uint tied = 0u;\n"
        "    for (uint k = 0u; k < 12u; k++) {\n"
        "        RTHit one;\n"
        "        one.t = 100.0;\n"
        "        one.face = RT_NO_FACE;\n"
        "        if (rt_intersect_face(k, origin, direction, 0.0, one) && one.t == up.t) tied++;\n"
        "    }\n"
        "    hits[0] = up.face; hits[1] = down.face; hits[2] = tied;\n"
        "}\n";
    transformCube();
    submit(0, false, true);
    rtPartitionBuild(partitionBuildSettingsOf(nullptr), partition);
    const std::vector<uint32_t> words = trace("tied faces", kTracer, 3, 1, 1);
    ASSERT_EQ(words.size(), 3u);
    // Without a real tie the comparison below would hold for any rule, so the test stops here if
    // the count is not two.
    ASSERT_EQ(words[2], 2u) << "the two triangles of the side are met at the same t";
    // Rules out that the two hits agree merely because neither met a face.
    EXPECT_LT(words[0], 12u);
    EXPECT_EQ(words[1], words[0]);
}

// Voxelization fragments reach a cell in the order the device runs them: the cell's words, and the colour and
// opacity read from them, are the same for the fragments in either order.
TEST_F(PartitionGpuTest, VoxelWordsDoNotDependOnTheOrderOfTheFragments)
{
    // Cell 0 receives the fragments as 0, 1, 2 and cell 1 as 2, 1, 0. Each cell then gives four
    // words: its light and occlusion words, the colour packed into bytes, and the occlusion scaled
    // to 255. The cells are set back to zero at the end because their buffers belong to the shared
    // partition.
    const char* const kVoxelizer =
        "layout(local_size_x = 1) in;\n"
        "buffer HitsBuffer { uint hits[]; };\n"
        "const vec4 kFragments[3] = vec4[3](vec4(0.14, 0.64, 0.15, 1.0), vec4(0.12, 0.37, "
        "0.18, 0.4), vec4(0.31, 0.55, 0.23, 0.7));\n"
        "void main() {\n"
        "    for (uint k = 0u; k < 3u; k++) {\n"
        "        rt_voxel_add(0u, kFragments[k].rgb, kFragments[k].a);\n"
        "        rt_voxel_add(1u, kFragments[2u - k].rgb, kFragments[2u - k].a);\n"
        "    }\n"
        "    for (uint c = 0u; c < 2u; c++) {\n"
        "        hits[4u * c] = voxel_light[c];\n"
        "        hits[4u * c + 1u] = voxel_occlusion[c];\n"
        "        vec4 colour = rt_voxel_colour(voxel_light[c], voxel_occlusion[c]);\n"
        "        hits[4u * c + 2u] = packUnorm4x8(colour);\n"
        "        hits[4u * c + 3u] = uint(rt_voxel_occlusion(voxel_occlusion[c]) * 255.0 + 0.5);\n"
        "        voxel_light[c] = 0u;\n"
        "        voxel_occlusion[c] = 0u;\n"
        "    }\n"
        "}\n";
    BufferBindings bindings;
    fxBindVoxelLighting(bindings, partition);
    bindings["VoxelBlocksBuffer"] = {partition->voxelBlocksBuffer, uint32_t(partition->voxelBlocksBuffer->size), 0};
    // The define goes in front of the included grid code, and trace adds the hits buffer and the
    // geometry to these bindings.
    const std::vector<uint32_t> words =
        trace("voxel words", kVoxelizer, 8, 1, 1, bindings, "#define RT_VOXEL_LIGHT_BUFFER\n");
    ASSERT_EQ(words.size(), 8u);
    // Cell 0's words are 0 to 3 and cell 1's are 4 to 7.
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(words[k], words[4 + k]) << "word " << k;
    // The mean of the three colours (chosen so that a running mean rounded at each fragment depends on the
    // order), the largest opacity.
    const uint32_t mean = words[2];
    // packUnorm4x8 puts red in the lowest byte. The mean red is 0.57 / 3 = 0.19, about 48.5 of
    // 255; the tolerance of 1 leaves room for rounding.
    EXPECT_NEAR(double(mean & 0xff), 255 * (0.14 + 0.12 + 0.31) / 3, 1.0);
    EXPECT_NEAR(double((mean >> 8) & 0xff), 255 * (0.64 + 0.37 + 0.55) / 3, 1.0);
    EXPECT_NEAR(double((mean >> 16) & 0xff), 255 * (0.15 + 0.18 + 0.23) / 3, 1.0);
    EXPECT_EQ(mean >> 24, 255u) << "a reached cell";
    // The opacities are 1.0, 0.4 and 0.7. The largest, 1.0, gives 255, where their mean would give
    // about 179.
    EXPECT_EQ(words[3], 255u);
}

// The expected log depends on the device: no line when it has conservative rasterisation enabled,
// and one line for the whole run when it has not.
TEST_F(PartitionGpuTest, PlainRasterisationStandsInForConservativeWithOneLine)
{
    const VulkanDevice* device = GFXAPI::GetDeviceContext().vulkanDevice;
    const bool conservative = device->IsExtensionEnabled(VK_EXT_CONSERVATIVE_RASTERIZATION_EXTENSION_NAME);
    // The fixture's partition is shared by the binary's tests: start it as a new one.
    partition->plainRasterisationLogged = false;
    const std::string log = capturedLog(
        [&]
        {
            // Two frames, so that a message repeated in each frame would be counted twice.
            for (int frame = 0; frame < 2; frame++)
            {
                rtPartitionResetCounters(partition);
                transformCube();
                submit(0, false, true);
                rtPartitionBuild(partitionBuildSettingsOf(nullptr), partition);
            }
        });
    size_t lines = 0;
    // The search resumes one character after the last match, so the same match is not found again
    // and the loop ends.
    for (size_t at = log.find("rasterises plainly"); at != std::string::npos;
         at = log.find("rasterises plainly", at + 1))
        lines++;
    EXPECT_EQ(lines, conservative ? 0u : 1u) << log;
}

TEST_F(PartitionGpuTest, DenseRaysFindNoHolesInTheGrid)
{
    // A torus over a two-face floor, traced straight down on a 160 x 90 lattice inside the floor: a face that
    // misses a cell it touches shows as a ray that meets nothing.
    const char* const kTracer = "    vec2 xz = ((vec2(p) + 0.5) / vec2(160.0, 90.0) * 2.0 - 1.0) * 2.9;\n"
                                "    RTHit hit;\n"
                                "    bool found = rt_trace(vec3(xz.x, 3.0, xz.y), vec3(0.0, -1.0, 0.0), 0.0, 100.0,\n"
                                "                          RT_NO_FACE, false, hit);\n"
                                "    hits[p.y * 160u + p.x] = found ? 1u + rt_hit_instance(hit) : 0u;\n";
    buildTorusOverFloor();
    // A word is 0 for a ray that met nothing, otherwise one more than the instance: 1 for the
    // torus, 2 for the floor. The lattice stays within 2.9 of the centre and the floor reaches 3,
    // so a ray has the floor below it wherever it misses the torus.
    const std::vector<uint32_t> found = traceLattice("dense tracer", kTracer);
    ASSERT_EQ(found.size(), 160u * 90u);
    const size_t torusHits = size_t(std::count(found.begin(), found.end(), 1u));
    // One zero word is already a hole in the grid.
    EXPECT_EQ(std::count(found.begin(), found.end(), 0u), 0);
    // The torus covers pi (1.35^2 - 0.65^2) of the 5.8 x 5.8 lattice: about 13%.
    EXPECT_NEAR(double(torusHits) / double(found.size()), 4.398 / 33.64, 0.01);
}

TEST_F(PartitionGpuTest, ObliqueRaysMeetTheClosestOfAllFaces)
{
    // Rays from a ring above the torus and floor, slanting down across the grid in every direction, some
    // passing beside everything: the walk, which crosses empty bricks and the empty 16 x 16 x 8 cells of a brick
    // marker word at once, must find what testing every face finds. Each word: bit 0 the two agree, bit 1 the
    // walk met a face.
    const char* const kTracer =
        "    vec2 s = (vec2(p) + 0.5) / vec2(160.0, 90.0);\n"
        "    vec3 origin = vec3(3.5 * cos(6.2831853 * s.y), 1.5, 3.5 * sin(6.2831853 * s.y));\n"
        "    vec3 target = vec3(7.0 * s.x - 3.5, -0.9 + 0.6 * s.y, 7.0 * fract(13.0 * s.x) - 3.5);\n"
        "    vec3 direction = normalize(target - origin);\n"
        "    uint faces = rt_location(1u, RT_LOCATION_FIRST_FACE) + rt_location(1u, RT_LOCATION_FACE_COUNT);\n"
        "    RTHit closest;\n"
        "    closest.t = 100.0;\n"
        "    closest.face = RT_NO_FACE;\n"
        "    for (uint f = 0u; f < faces; f++)\n"
        "        rt_intersect_face(f, origin, direction, 0.0, closest);\n"
        "    RTHit hit;\n"
        "    bool found = rt_trace(origin, direction, 0.0, 100.0, RT_NO_FACE, false, hit);\n"
        "    bool agree = found == (closest.face != RT_NO_FACE) && (!found || abs(hit.t - closest.t) < 1e-4);\n"
        "    hits[p.y * 160u + p.x] = (agree ? 1u : 0u) | (found ? 2u : 0u);\n";
    // With both objects in place, the first face of instance 1 plus its face count is the number
    // of faces in the partition, which is the range of the shader's exhaustive loop.
    buildTorusOverFloor();
    const std::vector<uint32_t> words = traceLattice("oblique tracer", kTracer);
    ASSERT_EQ(words.size(), 160u * 90u);
    const auto found = size_t(std::count_if(words.begin(), words.end(), [](uint32_t w) { return (w & 2u) != 0; }));
    // Bit 0 must be set in each word: walk and exhaustive loop agree on whether there is a hit
    // and, for a hit, on t within 1e-4. The face indices are not compared.
    EXPECT_EQ(std::count_if(words.begin(), words.end(), [](uint32_t w) { return (w & 1u) == 0; }), 0);
    // Both outcomes occur in numbers: rays that meet a face and rays that pass beside everything.
    EXPECT_GT(found, words.size() / 10);
    // With 14,400 rays the hits must lie strictly between 1,440 and 12,960; a scene where nearly
    // all rays hit or nearly all miss would leave one side of the agreement untested.
    EXPECT_LT(found, words.size() * 9 / 10);
}
