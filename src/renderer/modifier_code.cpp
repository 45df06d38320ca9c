/*
 * Turns chains of modifier records into shader text with matching buffer bindings, and runs the
 * compute shaders made from them. collectModifierChain reads the records from an input pin; the
 * Build functions give each record a name, substitute it into the record's templates and join the
 * results into blocks of a program struct. The dispatch functions take that struct with a shader,
 * bind the shared buffers, the instance set and the records' own buffers, then record the work and
 * a readback copy. A build error stored in the struct stops any later dispatch, so a chain has to
 * be built before it is dispatched.
 */
#include "renderer/modifier_code.h"

#include "core/log.h"
#include "core/project.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/frame_ring.h"
#include "engine/api/grd_context.h"
#include "graph/engine_component.h"
#include "graph/gpu_block.h"
#include "renderer/effect_bindings.h"
#include "renderer/instance_buffer_set.h"
#include "shaders/shader_preprocessor.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

#include <algorithm>
#include <fmt/format.h>
#include <string_view>

// Goes in front of a factor that follows an instance modifier. The modifier may have moved the
// instance, so the factor's position is read again from the w components of the three matrix rows.
const char* const InstanceFactorPositionResetBlock =
    "\n\n\tmodifier_factor.position = vec3(instance.m0.w, instance.m1.w, instance.m2.w);\n\n";
// The vertex-side counterpart: a factor after a vertex modifier has to see the position that
// modifier left in vtx_input.
const char* const VertexFactorPositionResetBlock = "\n\n\tmodifier_factor.position = vtx_input.pos.xyz;\n\n";

GpuBlock instanceModifiersParams(const BlockLayoutInfo* layout, uint32_t count)
{
    GpuBlock block(layout, ProcessInstanceModifiersParamsBuffer);
    // Programs that do not read the count (the generators') have no such block.
    if (layout)
        block.set("process_instance_count", int32_t(count));
    return block;
}

namespace
{
constexpr std::string_view kPlaceholder = "{Name}";

// A user's code keeps its own name and lines in compiler messages.
void appendCode(std::string& block, const ModifierCode& record, const std::string& code)
{
    if (record.codeTextName.empty())
        block += code;
    else
        shaderAppendNamedText(block, record.codeTextName, code);
}

// Replaces every "{Name}" in one pass: "{Name}_a + {Name}_b" with "VM2" gives "VM2_a + VM2_b". The
// search goes on behind the placeholder in the source text, so the inserted name is never searched
// itself. An empty name removes the placeholders.
std::string substitute(const std::string& text, const std::string& name)
{
    std::string result;
    size_t from = 0;
    for (size_t at = text.find(kPlaceholder); at != std::string::npos; at = text.find(kPlaceholder, from))
    {
        result.append(text, from, at - from);
        result += name;
        from = at + kPlaceholder.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}

// "VM{n}" for a record with a params buffer, which is bound under that name; the empty name otherwise.
std::string nameRecord(const ModifierCode& record, BufferBindings& bindings, int32_t& n)
{
    if (!record.paramsBuffer)
        return {};
    // The counter moves only for records with a buffer: three records of which the second has none
    // are named "VM0", "" and "VM1". The caller keeps the counter across its records, so no two of
    // them share a binding name.
    std::string name = fmt::format("VM{0}", n++);
    bindings[name] = {record.paramsBuffer, uint32_t(record.paramsBuffer->size), 0};
    return name;
}

// The component that publishes the record, for messages.
EngineComponent* findRecordOwner(const ModifierCode* record)
{
    if (!currentComponents)
        return nullptr;
    // The owner is found by comparing addresses, so the record must be the very object the pin
    // publishes, not a copy. This walks all pins of all components, which is acceptable because it
    // runs only when an error message is built.
    for (EngineComponent* component : *currentComponents)
        for (OutputPin* pin : component->allOutputs)
            if (pin->value == record)
                return component;
    return nullptr;
}

std::string vertexSideError(const ModifierCode* record, const char* expected)
{
    if (EngineComponent* owner = findRecordOwner(record))
        return fmt::format("Resource <{0}> : <{1}> in not {2} resource", owner->name, record->name, expected);
    return fmt::format("Resource <{0}> in not {1} resource", record->name, expected);
}

// Both vertex-side builders; reset blocks only where the chain may hold vertex modifiers.
void buildVertexSide(const std::vector<ModifierCode*>& chain, int32_t firstIndex, VertexModifierProgram& program,
                     bool vertexModifiers)
{
    // Everything from an earlier build is dropped first, since the program struct is reused and
    // the blocks below are only appended to.
    program.bindings.clear();
    program.paramsBlock.clear();
    program.transformBlock.clear();
    program.buildError = false;
    program.buildErrorMessage.clear();
    int32_t n = firstIndex;
    bool afterVertexModifier = false;
    for (const ModifierCode* record : chain)
    {
        if (!record)
            continue;
        const bool factor = record->type == PinTypeModifierFactor;
        // A factor is accepted in both modes, a vertex modifier only when the caller allows it.
        // Any other type ends the build, and the text gathered so far stays in the blocks, so
        // callers must look at buildError before using them.
        if (!factor && !(vertexModifiers && record->type == PinTypeVertexModifier))
        {
            program.buildError = true;
            program.buildErrorMessage =
                vertexSideError(record, vertexModifiers ? "an VertexModifier or ModifierFactor" : "a ModifierFactor");
            return;
        }
        // In a chain of vertex modifier, factor, factor, only the first factor gets the reset
        // block, because the second still sees the position just loaded. In a chain of factors
        // alone the flag never becomes true. Null records are skipped without touching it.
        if (factor && afterVertexModifier)
            program.transformBlock += VertexFactorPositionResetBlock;
        afterVertexModifier = !factor;
        const std::string name = nameRecord(*record, program.bindings, n);
        program.paramsBlock += SubstituteNameAlways(record->paramsTemplate, name);
        appendCode(program.transformBlock, *record, SubstituteNameAlways(record->codeTemplate, name));
    }
}

// Steps shared by both dispatches: begin the context and bind. False when nothing is to be recorded.
bool beginModifierDispatch(RenderContext& context, InstanceBufferSet* set, ShaderProgram* shader,
                           const BufferBindings& extra, const TextureBindings& textures, ModifierProgram& program)
{
    // Returns before the context is begun, so there is nothing to end, and the execution message
    // of an earlier run is kept.
    if (program.buildError)
        return false;
    program.executionFailed = false;
    program.executionMessage.clear();
    if (!BeginRenderCompute(context, shader))
    {
        program.executionFailed = true;
        // A stage that compiled records an empty message.
        if (shader && shader->compute && !shader->compute->reflection.messages.empty() &&
            !shader->compute->reflection.messages.front().empty())
            program.executionMessage = shader->compute->reflection.messages.front();
        else
            program.executionMessage = "Shader generated from modifiers could not be executed";
        // The context is ended here after a failed begin, because the callers return at once on
        // false and never reach endModifierDispatch.
        EndRender(context);
        return false;
    }
    // The shared buffers and those of the instance set are gathered in one map and bound first.
    // The records' "VM{n}" buffers and the caller's extra ones follow as separate calls.
    BufferBindings bindings = fxBindMaterialAndLightBuffers();
    set->Bind(bindings, "");
    // No scene player hands over its ray tracer's partition yet: the stand-in buffers are bound in its place,
    // so that a scene without a ray tracer runs too.
    fxBindTransformedGeometry(bindings, nullptr);
    const GpuBlock params =
        instanceModifiersParams(shaderProgramBlockLayout(shader, ProcessInstanceModifiersParamsBuffer), set->count);
    bindings[ProcessInstanceModifiersParamsBuffer] = bufferRangeOf(params);
    BindBuffers(context, bindings);
    BindBuffers(context, program.bindings);
    BindBuffers(context, extra);
    BindTextures(context, textures);
    return true;
}

void endModifierDispatch(RenderContext& context, InstanceBufferSet* set)
{
    // The barrier has to stand before the copy, which reads the set's params range after the
    // compute shader may have written it.
    BarrierBoundResources(context);
    // The live count reaches the editor a few frames later through the readback copy.
    gpubufferCopyRange(context, set->paramsRange.buffer, set->paramsRange.size, set->FrameReadback());
    EndRender(context);
}
} // namespace

// Leaves the text untouched for an empty name, so "{Name}" stays in it. SubstituteNameAlways takes
// the placeholder out instead; the vertex-side builders use that form, BuildModifierProgram this
// one.
std::string SubstituteName(const std::string& text, const std::string& name)
{
    return name.empty() ? text : substitute(text, name);
}

std::string SubstituteNameAlways(const std::string& text, const std::string& name) { return substitute(text, name); }

void bindParticleRecord(BufferBindings& bindings, const ParticleModifierCode& record, const std::string& name)
{
    for (const auto& [key, range] : record.extraBindings)
        bindings[substitute(key, name)] = range;
    if (!record.instances)
        return;
    // The set is bound into a temporary map under its plain names, then three buffers are passed
    // on with the name as suffix: with "A", "InstanceColorBuffer" becomes "InstanceColorBufferA".
    // This lets several sets stand in one binding map without overwriting each other.
    BufferBindings set;
    record.instances->Bind(set, "");
    for (const char* key : {"InstanceTransformBuffer", "InstanceColorBuffer", "InstanceParamsBuffer"})
        bindings[key + name] = set[key];
}

std::vector<ModifierCode*> collectModifierChain(const InputPin& input)
{
    std::vector<ModifierCode*> chain;
    for (int32_t id : input.connections)
    {
        OutputPin* output = findOutputPinById(id);
        // The chain keeps the order of the connections. A pin that is gone, or whose value is no
        // ModifierCode, leaves a null entry, which is why the builders skip nulls.
        chain.push_back(output ? dynamic_cast<ModifierCode*>(output->value) : nullptr);
    }
    return chain;
}

bool modifierChainTextSettled(const InputPin& input)
{
    const std::vector<ModifierCode*> chain = collectModifierChain(input);
    // One settled record is enough for the whole chain; an empty chain gives false.
    return std::any_of(chain.begin(), chain.end(),
                       [](const ModifierCode* record) { return record && record->textSettled; });
}

void BuildModifierProgram(const std::vector<ModifierCode*>& spawnChain, const std::vector<ModifierCode*>& modifierChain,
                          ModifierProgram& program)
{
    program.bindings.clear();
    program.paramsBlock.clear();
    program.preSpawnBlock.clear();
    program.postSpawnBlock.clear();
    program.buildError = false;
    // One counter runs through both chains, so a buffer in the modifier chain never takes a name
    // the spawn chain has used: two spawn buffers take VM0 and VM1, and the first modifier buffer
    // is VM2.
    int32_t n = 0;
    for (const ModifierCode* record : spawnChain)
    {
        if (!record)
            continue;
        // The spawn chain takes factors only. A wrong record here empties the whole program and
        // clears the earlier execution error, so only the build error is left to report.
        if (record->type != PinTypeModifierFactor)
        {
            program.bindings.clear();
            program.paramsBlock.clear();
            program.preSpawnBlock.clear();
            program.postSpawnBlock.clear();
            program.executionFailed = false;
            program.executionMessage.clear();
            program.buildError = true;
            program.buildErrorMessage = fmt::format("Resource <{0}> in not a ModifierFactor resource", record->name);
            return;
        }
        const std::string name = nameRecord(*record, program.bindings, n);
        program.paramsBlock += SubstituteName(record->paramsTemplate, name);
        appendCode(program.preSpawnBlock, *record, SubstituteName(record->codeTemplate, name));
    }
    bool afterInstanceModifier = false;
    for (const ModifierCode* record : modifierChain)
    {
        if (!record)
            continue;
        if (record->type != PinTypeInstanceModifier && record->type != PinTypeModifierFactor)
        {
            program.buildError = true;
            program.buildErrorMessage =
                fmt::format("Resource <{0}> in not an InstanceModifier or ModifierFactor resource", record->name);
            return;
        }
        const bool factor = record->type == PinTypeModifierFactor;
        // The reset is needed only directly after an instance modifier. Of several factors in a
        // row the first one gets it, and the others go on from the same position.
        if (factor && afterInstanceModifier)
            program.postSpawnBlock += InstanceFactorPositionResetBlock;
        afterInstanceModifier = !factor;
        const std::string name = nameRecord(*record, program.bindings, n);
        program.paramsBlock += SubstituteName(record->paramsTemplate, name);
        appendCode(program.postSpawnBlock, *record, SubstituteName(record->codeTemplate, name));
    }
}

// The numbering starts at firstIndex, so that the names can continue after those of records bound
// elsewhere for the same shader.
void BuildVertexModifierProgram(const std::vector<ModifierCode*>& chain, int32_t firstIndex,
                                VertexModifierProgram& program)
{
    buildVertexSide(chain, firstIndex, program, true);
}

void BuildFactorModifierProgram(const std::vector<ModifierCode*>& chain, int32_t firstIndex,
                                VertexModifierProgram& program)
{
    buildVertexSide(chain, firstIndex, program, false);
}

DispatchGroups dispatchGroupsFor(uint64_t threads, uint32_t groupSize)
{
    constexpr uint64_t kMaxGroupsPerAxis = 65535;
    groupSize = std::max(groupSize, 1u);
    // Rounds up, so 65 threads in groups of 64 take 2 groups. The cap is the most that two axes of
    // 65535 can hold, and it also keeps both results within 32 bits.
    const uint64_t groups = std::min((threads + groupSize - 1u) / groupSize, kMaxGroupsPerAxis * kMaxGroupsPerAxis);
    // Without this return x would be 0 and the division below would divide by zero.
    if (groups == 0)
        return {};
    const uint64_t x = std::min(groups, kMaxGroupsPerAxis);
    // Up to 65535 groups go in one row. 78125 groups give x = 65535 and y = 2, which is 131070
    // groups: rounding up covers all threads but may start more than were asked for, so a shader
    // has to check its index against the count.
    return {uint32_t(x), uint32_t((groups + x - 1) / x)};
}

void DispatchModifierProgram(InstanceBufferSet* set, ShaderProgram* shader, uint64_t count, const BufferBindings& extra,
                             const TextureBindings& textures, ModifierProgram& program)
{
    RenderContext context;
    if (!beginModifierDispatch(context, set, shader, extra, textures, program))
        return;
    const DispatchGroups groups = dispatchGroupsFor(count);
    Dispatch(context, groups.x, groups.y, 1);
    endModifierDispatch(context, set);
}

// As DispatchModifierProgram, but the group counts come from the arguments buffer, so the
// dispatchGroupsFor limits are not applied here.
void DispatchModifierProgramIndirect(InstanceBufferSet* set, ShaderProgram* shader, const BufferRange& arguments,
                                     const BufferBindings& extra, const TextureBindings& textures,
                                     ModifierProgram& program)
{
    RenderContext context;
    if (!beginModifierDispatch(context, set, shader, extra, textures, program))
        return;
    DispatchIndirect(context, arguments);
    endModifierDispatch(context, set);
}

BufferRange AllocUniformSlot()
{
    constexpr uint32_t kSlotBytes = 256;
    // The sum is made in 64 bits so that it cannot wrap near the end of the 32-bit range. A full
    // ring gives an empty range, which callers have to expect.
    if (uint64_t(constRing.offset) + kSlotBytes > constRing.capacity())
    {
        LOG_ERROR("AllocUniformSlot", __LINE__, "ring buffer full: a uniform slot asked at offset %u of %llu",
                  constRing.offset, (unsigned long long)constRing.capacity());
        return {};
    }
    const InstanceParams single{1, 3, 0, 1};
    const BufferRange range{constRing.current(), sizeof(single), int32_t(constRing.offset)};
    gpubufferWrite(range.buffer, uint64_t(range.offset), sizeof(single), &single);
    // The offset moves on by the whole slot although the range covers only the record, so slots
    // taken one after another start 256 bytes apart.
    constRing.offset += kSlotBytes;
    return range;
}
