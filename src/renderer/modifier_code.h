#pragma once
#include "engine/api/resource_binding.h"
#include "graph/resource_registry.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct BlockLayoutInfo;
class GpuBlock;
struct InputPin;
class InstanceBufferSet;
struct ShaderProgram;

// What a modifier component publishes on its output: GLSL texts with "{Name}" placeholders and the buffer
// that holds its parameters. The type is the kind: 16 vertex modifier, 20 instance modifier, 22 factor.
struct ModifierCode : Resource
{
    ModifierCode(int32_t kind, std::string name) : Resource(kind, std::move(name)) {}

    std::string codeTemplate;
    std::string codeTextName; // set when the code is a user's text: compiler messages about it name this
    std::string paramsTemplate;
    GpuBufferHandle* paramsBuffer = nullptr; // null: text only, no binding
    int32_t stage = 0;                       // vertex modifiers: 0 local space, 1 world space; no consumer reads it
    bool textSettled = false; // set while the consumers hear of a text written back once the typing stopped
};

// What an emitter or particle modifier publishes on "modifier" (kind 11): a modifier record plus bindings and
// inline blocks of its own. Keys and texts may hold "{Name}", replaced by the record's name in the chain.
struct ParticleModifierCode : ModifierCode
{
    explicit ParticleModifierCode(std::string name) : ModifierCode(PinTypeParticleCode, std::move(name)) {}

    BufferBindings extraBindings;                         // bound at every step
    TextureBindings extraTextures;                        // no producer fills it
    std::map<std::string, std::string> extraInlineBlocks; // added to the consumer's defines at every rebuild
    // An instance emitter's set, bound at every step as "Instance{Transform,Color,Params}Buffer{Name}". Its
    // buffers are looked up then, not when the emitter runs: the generator replaces them when it grows later in
    // the frame.
    const InstanceBufferSet* instances = nullptr;
};

// The record's bindings, and its instance set's current buffers, with "{Name}" replaced by name.
void bindParticleRecord(BufferBindings& bindings, const ParticleModifierCode& record, const std::string& name);

// An instancing component's generated program: one spawn-factor chain and one modifier chain.
struct ModifierProgram
{
    BufferBindings bindings; // "VM{n}" -> the record's whole params buffer
    std::string paramsBlock;
    std::string preSpawnBlock;
    std::string postSpawnBlock;
    bool executionFailed = false;
    std::string executionMessage;
    bool buildError = false;
    std::string buildErrorMessage; // read only while buildError is set
};

// A renderer's or geometry component's generated vertex ("vm") or fragment ("fm") chain.
struct VertexModifierProgram
{
    BufferBindings bindings;
    std::string paramsBlock;
    std::string transformBlock;
    bool buildError = false;
    std::string buildErrorMessage;
};

// Put back the factor position: to the instance's translation, or to the vertex's input position.
extern const char* const InstanceFactorPositionResetBlock;
extern const char* const VertexFactorPositionResetBlock;

// Replaces every "{Name}" by name, left to right, never rescanning an inserted name. An empty name leaves
// the template as it is.
std::string SubstituteName(const std::string& text, const std::string& name);
// The same, also for an empty name, which removes the placeholders.
std::string SubstituteNameAlways(const std::string& text, const std::string& name);

// The records linked to a chain input, in connection order; a connection whose output is gone, or whose
// value is no modifier record, gives a null entry, which the builders skip.
std::vector<ModifierCode*> collectModifierChain(const InputPin& input);
// True while a record linked to the input announces a text written back once the typing stopped: the consumer
// builds it at its next run instead of waiting for more edits.
bool modifierChainTextSettled(const InputPin& input);

void BuildModifierProgram(const std::vector<ModifierCode*>& spawnChain, const std::vector<ModifierCode*>& modifierChain,
                          ModifierProgram& program);
void BuildVertexModifierProgram(const std::vector<ModifierCode*>& chain, int32_t firstIndex,
                                VertexModifierProgram& program);
void BuildFactorModifierProgram(const std::vector<ModifierCode*>& chain, int32_t firstIndex,
                                VertexModifierProgram& program);

// Work groups of groupSize invocations (64 unless given) covering a thread count, no axis above 65,535 groups:
// x takes up to 65,535 and the rest goes over y. Shaders rebuild the linear index as
// gl_GlobalInvocationID.y * gl_NumWorkGroups.x * groupSize + gl_GlobalInvocationID.x and skip indices past the
// count. Counts beyond 65,535 x 65,535 groups are cut to that many.
struct DispatchGroups
{
    uint32_t x = 0, y = 0;
};
DispatchGroups dispatchGroupsFor(uint64_t threads, uint32_t groupSize = 64);

// "ProcessInstanceModifiersParamsBuffer" of a modifier program: the live count of the set it runs over.
GpuBlock instanceModifiersParams(const BlockLayoutInfo* layout, uint32_t count);
// Runs the consumer's program over the set, one invocation per thread; count may be below the set's own.
void DispatchModifierProgram(InstanceBufferSet* set, ShaderProgram* shader, uint64_t count, const BufferBindings& extra,
                             const TextureBindings& textures, ModifierProgram& program);
void DispatchModifierProgramIndirect(InstanceBufferSet* set, ShaderProgram* shader, const BufferRange& arguments,
                                     const BufferBindings& extra, const TextureBindings& textures,
                                     ModifierProgram& program);

// The InstanceParams of one instance in the frame's uniform ring, in a slot of its own (256 bytes). A range
// without buffer, after a log line, when the ring has no room left.
BufferRange AllocUniformSlot();
