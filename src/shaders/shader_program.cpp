/*
 * Builds shader programs from files, texts or ready stages, and rebuilds them in place when a
 * watched file changes. A new program gets an id and its stages, then has its error flags
 * computed, at once or, while a batch is open, when the outermost batch ends. The file-based and
 * text-based builders also register the program as user of its files, and that pointer is what
 * shaderReloadCallback receives. A reload builds a second program, moves its results and file
 * registrations into the existing one and deletes the second, so holders of the pointer keep a
 * valid program. Stage records are shared pointers, which clones hold in common.
 */
#include "shaders/shader_program.h"

#include "core/event_sink.h"
#include "core/file_watcher.h"
#include "core/log.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace
{
// Reload builds draw from this counter too, and a successful reload takes over the new number: a
// program with id 3 rebuilt while the counter stands at 8 goes on as id 8. The pointer, not the
// id, stays the same across reloads.
int32_t nextProgramId = 1;

// Every registration from here on names the shader reload callback.
const bool reloadCallbackInstalled = (resSetReloadCallback(shaderReloadCallback), true);

// The stage slots of a program in the order reloads and rewatches walk them.
std::array<std::shared_ptr<Shader>*, 6> reloadSlots(ShaderProgram* p)
{
    // Stands in for both tessellation slots when the program has none, so the array has a fixed
    // size and callers test the slot's content instead of the pointer. It is shared by all
    // programs and must stay empty: write to a slot only after finding a stage in it.
    static std::shared_ptr<Shader> none;
    TessellationStages* t = p->tessellation.get();
    return {&p->fragment, &p->vertex, &p->compute, &p->geometry, t ? &t->control : &none, t ? &t->evaluation : &none};
}

// A stage built from a text has a path that names no file: only the files it includes are watched.
void registerFiles(ShaderProgram* program)
{
    // An include used by two stages is registered once for each of them, and unregisterStage drops
    // it once for each, so the calls pair up.
    const auto stages = shaderProgramStages(program);
    for (const Shader* s : stages)
        if (s && !s->text)
            resRegister(s->path, program);
    for (const Shader* s : stages)
        if (s)
            for (const std::string& include : s->includes)
                resRegister(include, program);
}

void unregisterStage(const Shader& stage, ShaderProgram* program)
{
    // Reads the file list from the stage record, so call it while the program still holds the old
    // record. After the slot is replaced, the old includes can no longer be named.
    for (const std::string& include : stage.includes)
        resUnregister(include, program);
    if (!stage.text)
        resUnregister(stage.path, program);
}

// Programs made in an open batch: their error flags are known once its stages are complete.
std::vector<ShaderProgram*> pendingPrograms;
// Depth of nested batches. shaderCreateProgram opens its own, so inside a caller's batch the depth
// goes 1, 2, 1 and the new program stays pending until the caller's batch ends.
int32_t programBatchDepth = 0;

// Read when error flags are computed. A limit of 0 means no limit.
ShaderStageLimits stageLimits;

// A stage that declares more descriptors than the device gives one stage could never get a pipeline.
bool withinStageLimits(const Shader& stage)
{
    const ShaderReflection& r = stage.reflection;
    // An array takes one sampler for each element and a resource with array_size 0 counts as one:
    // an array of 4 beside a plain sampler gives 4 + 1 = 5. Buffers count once for each reflected
    // entry.
    uint32_t samplers = 0;
    for (const auto& [name, info] : r.sampled_resources)
        samplers += uint32_t(std::max(info.array_size, 1));
    const uint32_t uniforms = uint32_t(r.uniform_buffer_resources.size());
    const uint32_t storage = uint32_t(r.buffer_resources.size());
    // Reaching the limit is allowed: with a limit of 16, a count of 16 passes and 17 fails.
    auto over = [](uint32_t count, uint32_t limit) { return limit != 0 && count > limit; };
    if (!over(samplers, stageLimits.samplers) && !over(uniforms, stageLimits.uniformBuffers) &&
        !over(storage, stageLimits.storageBuffers))
        return true;
    LOG_ERROR("shaderProgram", __LINE__,
              "Stage <%s> uses %u samplers, %u uniform buffers and %u storage buffers; the device allows %u, %u "
              "and %u per stage",
              stage.path.c_str(), samplers, uniforms, storage, stageLimits.samplers, stageLimits.uniformBuffers,
              stageLimits.storageBuffers);
    return false;
}

void updateErrorFlags(ShaderProgram* program)
{
    // Starts from zero, so the flags can be computed again without keeping old errors. The stages'
    // own flags must be final by now, which is why programs made in a batch wait.
    program->errorFlags = 0;
    // Any failed stage fails the program, also when it has no fragment stage.
    for (const Shader* s : shaderProgramStages(program))
        if (s)
            program->errorFlags |= s->errorFlags;
    // Limits are measured only when no stage reports an error, so the reflection checked below
    // comes from stages that built.
    if (program->errorFlags != 0)
        return;
    for (const Shader* s : shaderProgramStages(program))
        if (s && !withinStageLimits(*s))
            program->errorFlags |= kShaderOverStageLimits;
}

void settle(ShaderProgram* program)
{
    if (programBatchDepth > 0)
        pendingPrograms.push_back(program);
    else
        updateErrorFlags(program);
}

const std::string& pathOf(const std::shared_ptr<Shader>& stage)
{
    // Static because a reference to it is returned and must outlive the call.
    static const std::string empty;
    return stage ? stage->path : empty;
}

// The program of stages just built, its files watched and its defines copied.
ShaderProgram* assemble(std::shared_ptr<Shader> vertex, std::shared_ptr<Shader> fragment,
                        std::shared_ptr<TessellationStages> tessellation, std::shared_ptr<Shader> geometry,
                        const ShaderDefines& defines)
{
    ShaderProgram* program =
        shaderProgramFromStages(std::move(vertex), std::move(fragment), std::move(tessellation), std::move(geometry));
    // Runs while the callers' batch is still open, so it relies on each stage's path and include
    // list and not on the error flags, which may not be computed yet.
    registerFiles(program);
    program->defines = defines;
    return program;
}

// A stage built again as it was made: from its file, or from its text, with the files either includes read anew.
std::shared_ptr<Shader> rebuildStage(const std::shared_ptr<Shader>& stage, int32_t code, const ShaderDefines& defines)
{
    if (!stage)
        return nullptr;
    return stage->text ? shaderBuildGenericFromString(stage->compileName, *stage->text, code, defines)
                       : shaderLoadFile(stage->path, code, defines);
}
} // namespace

std::array<const Shader*, 6> shaderProgramStages(const ShaderProgram* p)
{
    const TessellationStages* t = p->tessellation.get();
    return {p->vertex.get(),
            p->fragment.get(),
            p->geometry.get(),
            t ? t->control.get() : nullptr,
            t ? t->evaluation.get() : nullptr,
            p->compute.get()};
}

// Only stores the limits. Programs whose flags are already computed keep them until they are
// rebuilt.
void shaderSetStageLimits(const ShaderStageLimits& limits) { stageLimits = limits; }

// Takes null for stages the program lacks. It neither watches files nor stores defines; assemble
// adds both.
ShaderProgram* shaderProgramFromStages(std::shared_ptr<Shader> vertex, std::shared_ptr<Shader> fragment,
                                       std::shared_ptr<TessellationStages> tessellation,
                                       std::shared_ptr<Shader> geometry)
{
    auto* program = new ShaderProgram();
    program->id = nextProgramId++;
    program->vertex = std::move(vertex);
    program->fragment = std::move(fragment);
    program->tessellation = std::move(tessellation);
    program->geometry = std::move(geometry);
    // Comes after the stages are set, because outside a batch it walks them at once.
    settle(program);
    return program;
}

// Searches the stages in the order of shaderProgramStages and returns the first match, so a block
// declared in both vertex and fragment gives the vertex stage's layout. Null means no program or
// no such block. The pointer leads into the stage's reflection and lasts no longer than that
// record, which a reload may replace.
const BlockLayoutInfo* shaderProgramBlockLayout(const ShaderProgram* program, const std::string& block)
{
    if (!program)
        return nullptr;
    for (const Shader* stage : shaderProgramStages(program))
    {
        if (!stage)
            continue;
        const auto found = stage->reflection.block_layouts.find(block);
        if (found != stage->reflection.block_layouts.end())
            return &found->second;
    }
    return nullptr;
}

ShaderProgram* shaderProgramFromCompute(std::shared_ptr<Shader> compute)
{
    // Without its only stage there is no program, so null is passed on to the caller.
    if (!compute)
        return nullptr;
    auto* program = new ShaderProgram();
    program->id = nextProgramId++;
    program->compute = std::move(compute);
    settle(program);
    return program;
}

void shaderProgramBatchBegin()
{
    programBatchDepth++;
    shaderCompileBatchBegin();
}

void shaderProgramBatchEnd()
{
    // An end without a matching begin does nothing, which keeps the depth from going below zero.
    if (programBatchDepth == 0)
        return;
    // The compile batch ends first, so that the stages are complete before their error flags are
    // gathered below.
    shaderCompileBatchEnd();
    if (--programBatchDepth > 0)
        return;
    std::vector<ShaderProgram*> programs = std::move(pendingPrograms);
    // A moved-from vector has no guaranteed content, so it is cleared to start the next batch
    // empty.
    pendingPrograms.clear();
    for (ShaderProgram* program : programs)
        updateErrorFlags(program);
}

ShaderProgram* shaderCreateProgram(const std::string& vertex, const std::string& fragment,
                                   const std::string& tessControl, const std::string& tessEvaluation,
                                   const std::string& geometry, const ShaderDefines& defines)
{
    // The stages compile side by side.
    shaderProgramBatchBegin();
    std::shared_ptr<Shader> vs = shaderLoadFile(vertex, ShaderStageVertex, defines);
    std::shared_ptr<Shader> fs = fragment.empty() ? nullptr : shaderLoadFile(fragment, ShaderStageFragment, defines);
    std::shared_ptr<TessellationStages> tess;
    // Tessellation needs both stages; if only one path is given, it is ignored. The vertex stage
    // is loaded whatever its path, while an empty fragment or geometry path means no such stage.
    if (!tessControl.empty() && !tessEvaluation.empty())
    {
        tess = std::make_shared<TessellationStages>();
        tess->control = shaderLoadFile(tessControl, ShaderStageTessControl, defines);
        tess->evaluation = shaderLoadFile(tessEvaluation, ShaderStageTessEvaluation, defines);
    }
    std::shared_ptr<Shader> gs = geometry.empty() ? nullptr : shaderLoadFile(geometry, ShaderStageGeometry, defines);
    ShaderProgram* program = assemble(std::move(vs), std::move(fs), std::move(tess), std::move(gs), defines);
    // Settles the program's error flags unless an outer batch is still open, in which case they
    // are not yet meaningful when the program is returned.
    shaderProgramBatchEnd();
    return program;
}

ShaderProgram* shaderCreateProgramVsFs(const std::string& vertex, const std::string& fragment,
                                       const ShaderDefines& defines)
{
    return shaderCreateProgram(vertex, fragment, "", "", "", defines);
}

ShaderProgram* shaderCreateProgramVsFsGs(const std::string& vertex, const std::string& fragment,
                                         const std::string& geometry, const ShaderDefines& defines)
{
    return shaderCreateProgram(vertex, fragment, "", "", geometry, defines);
}

ShaderProgram* shaderCreateComputeProgram(const std::string& file, const ShaderDefines& defines)
{
    ShaderProgram* program = shaderProgramFromCompute(shaderLoadFile(file, ShaderStageCompute, defines));
    if (!program)
        return nullptr;
    registerFiles(program);
    program->defines = defines;
    return program;
}

ShaderProgram* shaderCreateProgramFromStrings(const std::string& name, const std::string& vertexText,
                                              const std::string& fragmentText, const ShaderDefines& defines)
{
    // Both stages are built under the same name. Having texts of their own, they get only their
    // includes watched.
    shaderProgramBatchBegin();
    std::shared_ptr<Shader> vs = shaderBuildGenericFromString(name, vertexText, ShaderStageVertex, defines);
    std::shared_ptr<Shader> fs = shaderBuildGenericFromString(name, fragmentText, ShaderStageFragment, defines);
    ShaderProgram* program = assemble(std::move(vs), std::move(fs), nullptr, nullptr, defines);
    shaderProgramBatchEnd();
    return program;
}

// The clone shares the stage records and ends up with the source's id and error flags. It is not
// registered for any file here; shaderRewatchProgram does that.
ShaderProgram* shaderCloneProgram(const ShaderProgram* program)
{
    auto* clone = new ShaderProgram();
    clone->id = nextProgramId++;
    clone->vertex = program->vertex;
    clone->fragment = program->fragment;
    clone->tessellation = program->tessellation;
    clone->geometry = program->geometry;
    clone->compute = program->compute;
    clone->defines = program->defines;
    clone->id = program->id;
    clone->name = program->name;
    clone->errorFlags = program->errorFlags;
    return clone;
}

void shaderRewatchProgram(ShaderProgram* program)
{
    if (!program)
        return;
    for (std::shared_ptr<Shader>* slot : reloadSlots(program))
    {
        const Shader* stage = slot->get();
        if (!stage)
            continue;
        for (const std::string& include : stage->includes)
        {
            // Unregistering first keeps a program that already watches the file from being
            // registered for it twice.
            resUnregister(include, program);
            resRegister(include, program);
        }
        if (stage->text)
            continue;
        resUnregister(stage->path, program);
        resRegister(stage->path, program);
    }
}

// Returns true only if the program is usable afterwards. With neither a vertex and fragment pair
// nor a compute stage nothing is rebuilt, and the result tells whether the program was free of
// errors before.
bool shaderReloadProgram(ShaderProgram* program)
{
    const ShaderDefines& defines = program->defines;
    ShaderProgram* rebuilt = nullptr;
    if (program->vertex && program->fragment)
    {
        shaderProgramBatchBegin();
        std::shared_ptr<Shader> vs = rebuildStage(program->vertex, ShaderStageVertex, defines);
        std::shared_ptr<Shader> fs = rebuildStage(program->fragment, ShaderStageFragment, defines);
        std::shared_ptr<TessellationStages> tess;
        if (const TessellationStages* t = program->tessellation.get())
        {
            tess = std::make_shared<TessellationStages>();
            tess->control = rebuildStage(t->control, ShaderStageTessControl, defines);
            tess->evaluation = rebuildStage(t->evaluation, ShaderStageTessEvaluation, defines);
        }
        std::shared_ptr<Shader> gs = rebuildStage(program->geometry, ShaderStageGeometry, defines);
        rebuilt = assemble(std::move(vs), std::move(fs), std::move(tess), std::move(gs), defines);
        shaderProgramBatchEnd();
    }
    else if (program->compute)
    {
        rebuilt = shaderProgramFromCompute(rebuildStage(program->compute, ShaderStageCompute, defines));
        registerFiles(rebuilt);
        rebuilt->defines = defines;
    }
    else
        return program->errorFlags == 0;
    // Counts attempts, failed ones included.
    program->rebuilds++;

    bool ok = false;
    if (rebuilt->errorFlags != 0)
    {
        // Clones may share the old records: this program gets its own copies, with the same stage ids,
        // carrying the new build's files and messages.
        if (program->tessellation)
            program->tessellation = std::make_shared<TessellationStages>(*program->tessellation);
        // Taken after the tessellation record is copied: the slots point into that record, and
        // earlier pointers would lead into the one clones share. Both arrays use the same stage
        // order, so equal indexes pair an old stage with its rebuilt one.
        const auto oldSlots = reloadSlots(program);
        const auto newSlots = reloadSlots(rebuilt);
        // The program now reports the failure, so nothing draws with it: the line says so, not that it runs on.
        LOG_WARN("shaderReloadProgram", 93,
                 "Shader id %d did not rebuild (build %d failed): nothing is drawn with it until its files build; an "
                 "effect that uses it passes its picture through, a texture generator or processor keeps the texture "
                 "it last made",
                 program->id, rebuilt->id);
        for (size_t i = 0; i < oldSlots.size(); i++)
        {
            std::shared_ptr<Shader>& slot = *oldSlots[i];
            if (!slot)
                continue;
            unregisterStage(*slot, program);
            const Shader* failed = newSlots[i]->get();
            if (!failed)
                continue;
            // The copy keeps everything else of the old stage, and takes the new include list so
            // that later unregistering matches the files the failed build registered.
            auto kept = std::make_shared<Shader>(*slot);
            kept->includes = failed->includes;
            kept->reflection = failed->reflection;
            kept->source = failed->source;
            slot = std::move(kept);
        }
        program->errorFlags = rebuilt->errorFlags;
        program->spare = rebuilt->spare;
    }
    else
    {
        LOG_INFO("shaderReloadProgram", 145, "Replacing shader id %d with %d", program->id, rebuilt->id);
        // Must come before the slots are overwritten, since the old records name the files to
        // drop. Clones keep the old stages alive through their own pointers.
        for (std::shared_ptr<Shader>* slot : reloadSlots(program))
            if (*slot)
                unregisterStage(**slot, program);
        program->vertex = rebuilt->vertex;
        program->fragment = rebuilt->fragment;
        program->compute = rebuilt->compute;
        program->geometry = rebuilt->geometry;
        program->tessellation = rebuilt->tessellation;
        program->id = rebuilt->id;
        program->errorFlags = rebuilt->errorFlags;
        program->spare = rebuilt->spare;
        ok = true;
    }
    // Hands the registrations made for the rebuilt program to the surviving one. It has to precede
    // the delete, or the watcher would be left with a pointer to a deleted program.
    resReassignUser(shaderReloadCallback, rebuilt, program);
    delete rebuilt;

    if (ok)
    {
        std::string message = "Shader reloaded successfully\n";
        if (program->fragment)
            message = fmt::format("Shader reloaded successfully: {0} {1}\n", pathOf(program->vertex),
                                  program->fragment->path);
        else if (program->compute)
            message = fmt::format("Shader reloaded successfully: {0}\n", program->compute->path);
        eventSinkAddText(message.c_str());
    }
    return ok && program->errorFlags == 0;
}

void shaderDestroyProgram(ShaderProgram* program)
{
    if (!program)
        return;
    for (std::shared_ptr<Shader>* slot : reloadSlots(program))
        if (*slot)
            unregisterStage(**slot, program);
    // A program destroyed inside an open batch must leave the pending list, or
    // shaderProgramBatchEnd would compute flags on freed memory.
    std::erase(pendingPrograms, program);
    delete program;
}

void shaderReloadCallback(WatchEntry*, ShaderProgram* program) { shaderReloadProgram(program); }
