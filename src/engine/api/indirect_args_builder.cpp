/*
 * Runs single-group compute dispatches whose shaders write the argument records that indirect
 * draws and dispatches later read from GPU buffers. Init fills a shared static table of compute
 * programs and has to run before the first build. Each build function packs a small parameter
 * block, names its buffers for the shader and hands both to runBuild, which picks the program from
 * the table. If a build cannot run, the target record is zero-filled, so its consumer gets zero
 * counts.
 */
#include "engine/api/indirect_args_builder.h"

#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_compute.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/resource_binding.h"
#include "shaders/shader_program.h"

#include <string>
#include <vector>

std::array<ShaderProgram*, IndirectArgsBuilder::ProgramCount> IndirectArgsBuilder::programs = {};
bool IndirectArgsBuilder::initialised = false;

namespace
{
// Indexed by the Program enum, so the entries must stay in the enum's order; a swapped pair would
// make a build run another build's shader.
const char* const kEntries[IndirectArgsBuilder::ProgramCount] = {
    "MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER",
    "MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY",
    "MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY",
    "MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER",
    "MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER",
    "MAIN_BUILD_DISPATCH_INDIRECT_FROM_TRANSFORMED_GEOMETRY",
};

// Five 32-bit words, the size of one indexed indirect draw record.
constexpr uint32_t kDrawElementsBytes = 20;

// A null buffer gives an empty range instead of being dereferenced.
BufferRange wholeBuffer(GpuBufferHandle* buffer) { return {buffer, buffer ? uint32_t(buffer->size) : 0, 0}; }

bool everythingBound(const RenderContext& context)
{
    // Compares counts, not names, and reads the pipeline, so it may be called only once
    // BeginRenderCompute has succeeded.
    return context.boundNames.count() == context.pipeline->requiredNames.size();
}

// The shared steps of every build. `record` is the part of args the build writes: when the build cannot run,
// it is zeroed instead.
void runBuild(IndirectArgsBuilder::Program which, const BufferBindings& bindings, const BufferRange& record)
{
    RenderContext context;
    bool ran = false;
    if (BeginRenderCompute(context, IndirectArgsBuilder::programs[which]))
    {
        BindBuffers(context, bindings);
        // Must follow BindBuffers, which supplies the names being counted. A missing one leaves
        // ran false, and the record is then cleared below even though Dispatch was called.
        ran = everythingBound(context);
        Dispatch(context, 1, 1, 1);
        // The record just written is consumed by later GPU commands, which need this barrier to
        // see it.
        BarrierBoundResources(context);
    }
    // An empty range from recordOf fails this test, so nothing is cleared. The offset is signed
    // and must be checked before its cast to unsigned.
    if (!ran && record.buffer && record.offset >= 0 && record.size > 0)
    {
        RenderContext clear;
        if (BeginRenderTransfer(clear))
            gpubufferFill(clear, record.buffer, uint32_t(record.offset), record.size, 0);
        EndRender(clear);
    }
    EndRender(context);
}

BufferRange recordOf(const BufferRange& args, uint32_t offset, uint32_t size)
{
    if (uint64_t(offset) + size > args.size)
        return {};
    return {args.buffer, size, args.offset + int32_t(offset)};
}
} // namespace

void IndirectArgsBuilder::Init()
{
    // Repeated calls return here, so the programs are created once.
    if (initialised)
        return;
    for (int i = 0; i < ProgramCount; i++)
        programs[size_t(i)] =
            shaderCreateComputeProgram("shaders/materials/commons_indirect.glsl", {{kEntries[i], "main"}});
    initialised = true;
}

// args is bound whole and the record index travels in the parameters; recordOf only limits what a
// failed build clears. Record 2 covers bytes 40 to 59 of args, so its neighbours keep their
// contents.
void buildDrawElementsIndirectFromBuffer(const BufferRange& args, uint32_t record, const BufferRange& instanceParams,
                                         GpuBufferHandle* source, uint32_t sourceWord)
{
    const IndirectBuildParams params = {{record, sourceWord, 3, 1}};
    runBuild(IndirectArgsBuilder::DrawElementsFromBuffer,
             {{"BuildDrawIndirectFromBufferParamsBuffer", bufferRangeFromData(&params, sizeof(params))},
              {"DrawElementsIndirectParamsBuffer", args},
              {"DrawIndirectSourceBuffer", wholeBuffer(source)},
              {"DrawIndirectInstanceParamsBuffer", instanceParams}},
             recordOf(args, uint32_t(uint64_t(record) * kDrawElementsBytes), kDrawElementsBytes));
}

// args itself is passed as the record here, so a failed build zeroes the entire range: pass a
// range holding nothing that must survive.
void buildDrawTrianglesIndirectFromGeometry(const BufferRange& args, const BufferRange& instanceParams,
                                            const BufferRange& geometry, uint32_t lastSurface)
{
    const IndirectBuildParams params = {{0, 0, lastSurface, 0}};
    runBuild(IndirectArgsBuilder::DrawTrianglesFromGeometry,
             {{"BuildDrawTrianglesIndirectFromGeometryInformationParamsBuffer",
               bufferRangeFromData(&params, sizeof(params))},
              {"DrawElementsIndirectParamsBuffer", args},
              {"DrawIndirectGeometryInformationParamsBuffer", geometry},
              {"DrawIndirectInstanceParamsBuffer", instanceParams}},
             args);
}

void buildDrawPointsIndirectFromGeometry(const BufferRange& args, const BufferRange& instanceParams,
                                         const BufferRange& geometry)
{
    const IndirectBuildParams params = {};
    runBuild(
        IndirectArgsBuilder::DrawPointsFromGeometry,
        {{"BuildDrawPointsIndirectFromGeometryInformationParamsBuffer", bufferRangeFromData(&params, sizeof(params))},
         {"DrawArraysIndirectParamsBuffer", args},
         {"DrawIndirectGeometryInformationParamsBuffer", geometry},
         {"DrawIndirectInstanceParamsBuffer", instanceParams}},
        args);
}

void buildDispatchIndirectFromBuffer(const BufferRange& args, const BufferRange& instanceParams,
                                     GpuBufferHandle* source, uint32_t value)
{
    // The trailing braces zero the second member of this larger parameter struct.
    const IndirectDispatchBuildParams params = {{0, value, 1, 64}, {}};
    runBuild(IndirectArgsBuilder::DispatchFromBuffer,
             {{"BuildDispatchIndirectFromBufferParamsBuffer", bufferRangeFromData(&params, sizeof(params))},
              {"DispatchIndirectParamsBuffer", args},
              {"DispatchIndirectSourceBuffer", wholeBuffer(source)},
              {"DispatchIndirectInstanceParamsBuffer", instanceParams}},
             args);
}

// Differs from buildDispatchIndirectFromBuffer in its program, its parameter struct and the name
// the source is bound under; a failed build likewise clears all of args.
void buildDispatchIndirectFromTransformedGeometry(const BufferRange& args, const BufferRange& instanceParams,
                                                  GpuBufferHandle* source, uint32_t value)
{
    const IndirectBuildParams params = {{0, value, 1, 64}};
    runBuild(
        IndirectArgsBuilder::DispatchFromTransformedGeometry,
        {{"BuildDispatchIndirectFromTransformedGeometryParamsBuffer", bufferRangeFromData(&params, sizeof(params))},
         {"DispatchIndirectParamsBuffer", args},
         {"TransformedDataLocationBuffer", wholeBuffer(source)},
         {"DispatchIndirectInstanceParamsBuffer", instanceParams}},
        args);
}
