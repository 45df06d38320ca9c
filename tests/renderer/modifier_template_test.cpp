/*
 * Compiles the shader texts of the modifier templates inside small host shaders, and runs two of
 * them on the GPU. Each host declares the variables the templates use and has inline points, which
 * the tests fill through shader defines with blocks from the builders or from direct name
 * substitution. Most tests stop at the compiler's error flags. The instancing chain and the
 * instances emitter go further: they bind real buffers, dispatch, and compare the words read back
 * with values worked out by hand.
 */
#include "engine/api/draw_dispatch.h"
#include "modifier_gpu_support.h"
#include "renderer/instance_buffer_set.h"
#include "shaders/template_texts.h"

#include <cmath>
#include <numeric>

namespace
{
// Hosts of the shape the consumers give them: the variables the templates use, declared around the inline
// points of each chain.
const char* const kInstanceHost = R"(#include <shaders/instance_modifiers/instance_modifier_types.glsl>
layout(local_size_x = 64) in;
layout(std430) buffer InstanceTransformBuffer { vec4 instance_transforms[]; };
layout(std430) buffer InstanceColorBuffer { uint instance_colors[]; };
layout(std430) buffer InstanceHashBuffer { uint instance_hashes[]; };
layout(std430) buffer InstanceFlipbookCardBuffer { uint instance_cards[]; };
uniform ProcessInstanceModifiersParamsBuffer { uint process_instance_count; };
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
void main()
{
	uint id = gl_GlobalInvocationID.x;
	if (id >= process_instance_count)
		return;
	InstanceData instance;
	instance.m0            = instance_transforms[id * 3u + 0u];
	instance.m1            = instance_transforms[id * 3u + 1u];
	instance.m2            = instance_transforms[id * 3u + 2u];
	instance.color         = unpackUnorm4x8(instance_colors[id]);
	instance.hash          = instance_hashes[id];
	instance.flipbook_card = instance_cards[id];
	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(instance_translation(instance), id);
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
	instance_transforms[id * 3u + 0u] = instance.m0;
	instance_transforms[id * 3u + 1u] = instance.m1;
	instance_transforms[id * 3u + 2u] = instance.m2;
	instance_colors[id]               = packUnorm4x8(instance.color);
	instance_cards[id]                = instance.flipbook_card;
}
)";

// Loads one particle per invocation, runs the chain on the local copy p and writes it back, so a
// template's changes to position and state reach the buffers. The second argument of the emission
// is true when the slot's particle is not alive, which marks the slot as one an emitter may fill.
// There is no bounds check, so a dispatch must not have more invocations than the buffers have
// slots.
const char* const kParticleHost = R"(#include <shaders/particles/particle_types.glsl>
#include <shaders/particles/particle_emission.glsl>
layout(local_size_x = 64) in;
layout(std430) buffer ParticlePositionsData { float positions[]; };
layout(std430) buffer ParticleStatesData { ParticleState states[]; };
uniform ParticleLifecycleParamsBuffer { ParticleLifecycleParams lifecycle_params; };
#inline <INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK>
void main()
{
	uint id = gl_GlobalInvocationID.x;
	Particle p;
	p.pos   = vec3(positions[id * 3u], positions[id * 3u + 1u], positions[id * 3u + 2u]);
	p.state = states[id];
	ParticleEmission emission = ParticleEmission(id, !prt_is_alive(p.state), 0);
	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(p.pos, id);
#inline <INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK>
	positions[id * 3u]      = p.pos.x;
	positions[id * 3u + 1u] = p.pos.y;
	positions[id * 3u + 2u] = p.pos.z;
	states[id]              = p.state;
}
)";

// Vertices are fetched from a storage buffer by index instead of through vertex attributes. The
// chain runs before the matrices are applied, so a modifier moves the vertex in local space and
// the outputs below already contain the change. Fields the buffer does not supply get fixed
// values, so that templates reading them still compile.
const char* const kMeshVertexHost = R"(#include <shaders/materials/commons.glsl>
#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>
layout(std140, row_major) uniform TransformParamsBuffer { EntityTransformParams transform_params; };
layout(std430) buffer VTXCoords { float vtx_coords[]; };
out vec3 vLocalPos;
out vec3 vCameraRelativeWorldPos;
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>
void main()
{
	uint v = uint(gl_VertexIndex);
	VertexInput vtx_input;
	vtx_input.pos       = vec3(vtx_coords[v * 3u], vtx_coords[v * 3u + 1u], vtx_coords[v * 3u + 2u]);
	vtx_input.normal    = vec3(0.0, 1.0, 0.0);
	vtx_input.color     = vec4(1.0);
	vtx_input.uv0       = vec2(0.0);
	vtx_input.uv1       = vec2(0.0);
	vtx_input.vertex_id = v;
	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(vtx_input.pos, v);
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	vLocalPos               = vtx_input.pos;
	vec4 view               = transform_params.mModelView * vec4(vtx_input.pos, 1.0);
	vCameraRelativeWorldPos = view.xyz;
	gl_Position             = transform_params.mProjection * view;
}
)";

// The two inputs must keep the names and types of the vertex host's outputs, or the stages would
// not link. The chain's factor is written to the colour, which makes its result part of the
// stage's output. A fragment has no vertex of its own, so the id is a constant 0.
const char* const kMeshFragmentHost = R"(#include <shaders/materials/commons.glsl>
#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>
layout(std140, row_major) uniform TransformParamsBuffer { EntityTransformParams transform_params; };
in vec3 vLocalPos;
in vec3 vCameraRelativeWorldPos;
layout(location = 0) out vec4 outColor;
#inline <INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK>
void main()
{
	VertexInput vtx_input;
	vtx_input.pos                     = vLocalPos;
	vtx_input.normal                  = vec3(0.0, 1.0, 0.0);
	vtx_input.color                   = vec4(1.0);
	vtx_input.vLocalPos               = vLocalPos;
	vtx_input.vCameraRelativeWorldPos = vCameraRelativeWorldPos;
	vtx_input.vertex_id               = 0u;
	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(vLocalPos, 0u);
#inline <INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	outColor = vec4(modifier_factor.factor);
}
)";

// A surface fragment stage with the material override hooks; an enabled hook decides the colour.
const char* const kOverrideHost = R"(#include <shaders/materials/commons.glsl>
#inline <INLINE_MATERIAL_OVERRIDE>
layout(location = 0) out vec4 outColor;
void main()
{
	MaterialPropertiesGPU material;
	material.diffuse = vec3(0.5);
	outColor = vec4(material.diffuse, 1.0);
#if defined(MATERIAL_OVERRIDE_ALBEDO) || defined(MATERIAL_OVERRIDE_EMISSIVE) || defined(MATERIAL_OVERRIDE_ROUGHNESS) || \
    defined(MATERIAL_OVERRIDE_METALNESS) || defined(MATERIAL_OVERRIDE_NORMAL) || defined(MATERIAL_OVERRIDE_DISCARD)
	outColor = getMaterialAlbedo(material, outColor, vec3(0.0), vec3(0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 1.0, 0.0));
	CHECK_OVERRIDE_ENABLED
#endif
}
)";

struct ModifierTemplateTest : ModifierGpuTest
{
    // Every template of the kinds, each at least twice and once with every code alternative, in table order.
    std::vector<ModifierCode*> chainOf(std::initializer_list<int32_t> kinds)
    {
        std::vector<ModifierCode*> chain;
        // The index wraps over the code alternatives: a template with one gives choices 0, 0, and
        // one with three gives 0, 1, 2. Publishing each at least twice puts the same declarations
        // into one shader under different names, which shows up any identifier that a template
        // forgot to make unique. Each template must have at least one alternative, because the
        // size is the divisor.
        for (const ModifierTemplate& entry : modifierTemplates())
            if (std::find(kinds.begin(), kinds.end(), entry.kind) != kinds.end())
                for (size_t i = 0; i < std::max<size_t>(2, entry.codes.size()); i++)
                    chain.push_back(publish(entry, int32_t(i % entry.codes.size())));
        return chain;
    }

    // The check is not fatal: the stage is returned even when it has errors, and the caller goes
    // on with it.
    std::shared_ptr<Shader> compute(const char* name, const char* host, const ShaderDefines& defines)
    {
        std::shared_ptr<Shader> stage = shaderBuildGenericFromString(name, host, ShaderStageCompute, defines);
        EXPECT_EQ(stage->errorFlags, 0u) << messages(stage.get());
        return stage;
    }
};

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    // Moving on by one character means that overlapping matches would count as well.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}
} // namespace

TEST_F(ModifierTemplateTest, FactorAndInstanceModifierChainsCompileInTheInstancingHost)
{
    ModifierProgram program;
    // The factors go in twice, as spawn chain and again among the instance modifiers, so the same
    // templates are compiled at both inline points of one shader.
    BuildModifierProgram(chainOf({PinTypeModifierFactor}), chainOf({PinTypeInstanceModifier, PinTypeModifierFactor}),
                         program);
    ASSERT_FALSE(program.buildError) << program.buildErrorMessage;
    // The Set factor's struct is guarded: many Set blocks, one struct.
    EXPECT_GT(countOf(program.paramsBlock, "struct ModifierFactorSet_Params"), 2u);
    // The keys must match the names at the host's inline points, as that is how each block finds
    // its place.
    compute("instancing host", kInstanceHost,
            {{"INLINE_MODIFIERS_PARAMS_BLOCK", program.paramsBlock},
             {"INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK", program.preSpawnBlock},
             {"INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK", program.postSpawnBlock}});
}

TEST_F(ModifierTemplateTest, ParticleModifierAndEmitterChainsCompileInTheLifecycleHost)
{
    // Named like the container names its records; the vertex-side substitution is the one it uses.
    std::string params, code;
    ShaderDefines defines;
    int32_t n = 0;
    for (ModifierCode* record : chainOf({PinTypeParticleCode, PinTypeModifierFactor}))
    {
        // The number goes up for every record, in chain order, and both of the record's texts get
        // the same name. The code block would otherwise refer to parameters that the params block
        // never declared.
        const std::string name = "VM" + std::to_string(n++);
        params += SubstituteNameAlways(record->paramsTemplate, name);
        code += SubstituteNameAlways(record->codeTemplate, name);
        // A geometry emitter with a factor chain of its own, injected through its per-emitter blocks.
        if (record->codeTemplate.find("particle_emitter_geometry_emit_") != std::string::npos)
        {
            // The define's own name ends in the emitter's name, so each geometry emitter gets a
            // separate chain. For an emitter called VM3 the factor is called VM3_0, which cannot
            // collide with the outer names VM0, VM1 and so on.
            const ModifierTemplate* mulAdd = modifierTemplateFind("ModifierFactorMulAdd", "mf");
            defines["INLINE_PARTICLE_EMITTER_GEOMETRY_PARAMS_BLOCK_" + name] =
                SubstituteNameAlways(mulAdd->params, name + "_0");
            defines["INLINE_PARTICLE_EMITTER_GEOMETRY_TRANSFORM_BLOCK_" + name] =
                SubstituteNameAlways(mulAdd->code(0), name + "_0");
        }
    }
    // chainOf publishes the geometry emitter twice, and each copy brings its own include line into
    // the parameter text.
    EXPECT_EQ(countOf(params, "#include_multiple <shaders/emitters/geometry_emitter_inl.comp>"), 2u);
    defines["INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK"] = params;
    defines["INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK"] = code;
    std::shared_ptr<Shader> stage = compute("lifecycle host", kParticleHost, defines);
    // Two geometry emitters: two emit functions, from two inclusions of the emitter file.
    EXPECT_EQ(countOf(stage->source, "void PARTICLE_EMITTER_GEOMETRY_EMIT_NAME("), 2u);
}

TEST_F(ModifierTemplateTest, VertexModifierAndFactorChainsCompileInTheMeshStages)
{
    VertexModifierProgram vertex, fragment;
    BuildVertexModifierProgram(chainOf({PinTypeVertexModifier, PinTypeModifierFactor}), 0, vertex);
    // Both stages are linked into one program, where blocks of the same name would have to have
    // the same contents. Starting the fragment names after the vertex bindings avoids that: if the
    // vertex chain used VM0 to VM9, the fragment chain would begin at VM10.
    BuildFactorModifierProgram(chainOf({PinTypeModifierFactor}), int32_t(vertex.bindings.size()), fragment);
    ASSERT_FALSE(vertex.buildError) << vertex.buildErrorMessage;
    ASSERT_FALSE(fragment.buildError) << fragment.buildErrorMessage;
    const ModifierTemplate* custom = modifierTemplateFind("VertexModifierCustom", "vm");
    ASSERT_NE(custom, nullptr);
    // The two line breaks are the template's whole code, so adding the modifier leaves the vertex
    // chain's result unchanged.
    EXPECT_EQ(custom->code(0), "\n\n") << "a new custom modifier injects no code";

    ShaderProgram* program =
        shaderCreateProgramFromStrings("mesh host", kMeshVertexHost, kMeshFragmentHost,
                                       {{"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", vertex.paramsBlock},
                                        {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", vertex.transformBlock},
                                        {"INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK", fragment.paramsBlock},
                                        {"INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK", fragment.transformBlock}});
    ASSERT_NE(program, nullptr);
    // Both stages compile; the chain of every template declares more blocks than a stage may bind.
    EXPECT_EQ(program->errorFlags, kShaderOverStageLimits)
        << messages(program->vertex.get()) << messages(program->fragment.get());
}

TEST_F(ModifierTemplateTest, AnInstancingChainRunsOnTheGpu)
{
    // Set 0.25, scale the instance by the factor, then add 1 to the factor after the position reset.
    const ModifierTemplate* set = modifierTemplateFind("ModifierFactorSet", "mf");
    const ModifierTemplate* scale = modifierTemplateFind("InstanceModifierFactorToScale", "im");
    const ModifierTemplate* toColor = modifierTemplateFind("InstanceModifierFactorToColor", "im");
    const ModifierTemplate* mulAdd = modifierTemplateFind("ModifierFactorMulAdd", "mf");
    std::vector<ModifierCode*> chain;
    // The list order is the order of execution. The set value feeds the scale modifier, and mulAdd
    // then changes the same factor before the colour modifier reads it. As mulAdd is a factor
    // behind an instance modifier, a position reset lands between the two; it assigns the position
    // alone, so the factor of 0.25 survives it.
    for (const ModifierTemplate* entry : {set, scale, mulAdd, toColor})
    {
        ModifierCode& code = records.emplace_back(entry->kind, entry->typeName);
        code.codeTemplate = entry->code(0);
        code.paramsTemplate = entry->params;
        // This chain really runs, so it needs device buffers in place of the size-only handles
        // that publish makes. One size of 32 bytes covers the largest of the four parameter
        // writes, which is 24 bytes.
        code.paramsBuffer = owned(gpubufferCreate(entry->typeName, 32));
        chain.push_back(&code);
    }
    const float setValue = 0.25f;
    gpubufferWrite(chain[0]->paramsBuffer, 0, 4, &setValue);
    // Three floats and the integer fill 16 bytes without a gap, the way a shader block packs a
    // vec3 followed by a scalar. The write below copies these bytes as they are, so the order and
    // types of the fields matter.
    const struct
    {
        float scale[3];
        int32_t mode;
    } scaleParams{{2.0f, 2.0f, 2.0f}, 0};
    gpubufferWrite(chain[1]->paramsBuffer, 0, 16, &scaleParams);
    // Turns the factor 0.25 into 0.25 x 1 + 0.5 = 0.75 for the colour modifier. The scale modifier
    // ran earlier and still saw 0.25.
    const float mulAddParams[2] = {1.0f, 0.5f};
    gpubufferWrite(chain[2]->paramsBuffer, 0, 8, mulAddParams);
    // 24 bytes: the colour takes 12 and the three integers the other 12. Again the fields must
    // stay in this order, since they are copied as raw bytes.
    const struct
    {
        float color[3];
        int32_t useGradient, row, mode;
    } colorParams{{1.0f, 1.0f, 0.0f}, 0, -1, 0};
    gpubufferWrite(chain[3]->paramsBuffer, 0, 24, &colorParams);

    ModifierProgram program;
    BuildModifierProgram({}, chain, program);
    ASSERT_FALSE(program.buildError);
    std::shared_ptr<Shader> stage = compute("instancing host", kInstanceHost,
                                            {{"INLINE_MODIFIERS_PARAMS_BLOCK", program.paramsBlock},
                                             {"INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK", program.preSpawnBlock},
                                             {"INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK", program.postSpawnBlock}});

    constexpr uint32_t kInstances = 3;
    std::unique_ptr<InstanceBufferSet> instanceSet = CreateInstanceBufferSet(kInstances);
    InstanceBufferSet& instances = *instanceSet;
    std::vector<float> rows;
    // Twelve floats per instance: three rows of four, with the translation in the last column.
    // Instance i is an identity placed at x = i, so its translation sits at float i * 12 + 3.
    for (uint32_t i = 0; i < kInstances; i++)
        for (float row : {1.0f, 0.0f, 0.0f, float(i), 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
            rows.push_back(row);
    gpubufferWrite(instances.transforms, 0, rows.size() * 4, rows.data());

    // Three instances still start a whole group of 64 invocations. The host returns early for ids
    // from 3 upwards, which keeps the other 61 from touching memory past the instance data.
    DispatchModifierProgram(&instances, owned(shaderProgramFromCompute(stage), shaderDestroyProgram), kInstances, {},
                            {}, program);
    ASSERT_FALSE(program.executionFailed) << program.executionMessage;
    std::vector<uint32_t> words = readWords(instances.transforms, kInstances * 12);
    std::vector<float> result(words.size());
    // The words carry float bits. Copying the bytes keeps those bits, where a conversion from
    // integer to float would change the values.
    memcpy(result.data(), words.data(), words.size() * 4);
    for (uint32_t i = 0; i < kInstances; i++)
    {
        // Floats 0 and 5 are the first two entries on the diagonal: 1 x 2 x 0.25 = 0.5. Float 3 is
        // the x translation, which scaling must leave alone.
        EXPECT_FLOAT_EQ(result[i * 12 + 0], 0.5f) << "scale 2 x factor 0.25";
        EXPECT_FLOAT_EQ(result[i * 12 + 5], 0.5f);
        EXPECT_FLOAT_EQ(result[i * 12 + 3], float(i)) << "translation kept";
    }
    // Colour = (1, 1, 0) x (0.25 x 1 + 0.5), alpha 1.
    for (uint32_t color : readWords(instances.colors, kInstances))
        EXPECT_EQ(color, 0xFF00BFBFu) << std::hex << color;
}

TEST_F(ModifierTemplateTest, MaterialOverrideTextsCompileAndTheDefaultOverridesNothing)
{
    // The check line only compiles when it is never reached: with the default every hook is disabled.
    struct Case
    {
        const char* text;
        const char* check;
    };
    // The host keeps the check text just when some override macro is defined. The default text
    // defines none, so the preprocessor drops the call to an undeclared function and the stage
    // compiles; if a hook were on by accident, that call would be an error. The voxelizer text
    // does enable a hook, so its check has to be valid code.
    for (const Case& test : {Case{MaterialOverrideTemplate, "this_line_is_disabled();"},
                             Case{VoxelizerAlbedoOverride, "outColor.a = 1.0;"}})
    {
        std::shared_ptr<Shader> stage = shaderBuildGenericFromString(
            "override host", kOverrideHost, ShaderStageFragment,
            {{"INLINE_MATERIAL_OVERRIDE", test.text}, {"CHECK_OVERRIDE_ENABLED", test.check}});
        EXPECT_EQ(stage->errorFlags, 0u) << test.text << messages(stage.get());
    }
    // Turning one hook on enables exactly that hook.
    std::string enabled = MaterialOverrideTemplate;
    // Changes the first switch in the text. Were there none, find would return npos and replace
    // would throw, so the test could not pass by compiling the unchanged default.
    enabled.replace(enabled.find("#if 0"), 5, "#if 1");
    std::shared_ptr<Shader> stage = shaderBuildGenericFromString(
        "override host", kOverrideHost, ShaderStageFragment,
        {{"INLINE_MATERIAL_OVERRIDE", enabled}, {"CHECK_OVERRIDE_ENABLED", "outColor.a = 1.0;"}});
    // The hook's macro is defined now, so the host's override call and the check text are compiled
    // as well.
    EXPECT_EQ(stage->errorFlags, 0u) << messages(stage.get());
}

TEST_F(ModifierTemplateTest, CustomPostTextureGeneratorAndProcessorProgramsCompile)
{
    // The second block reads a field of params, which shows that the template declares it for
    // injected code. Being wrapped in braces, its variable stays out of the surrounding scope.
    for (const char* block : {PostCustomDefaultBlock, "\n{\n    float unused = params.param2;\n}\n"})
    {
        ShaderProgram* post = shaderCreateProgramFromStrings(
            "post custom", PostCustomVertexTemplate, PostCustomFragmentTemplate, {{"INLINE_POSTPROCESS_BLOCK", block}});
        ASSERT_NE(post, nullptr);
        EXPECT_EQ(post->errorFlags, 0u) << messages(post->vertex.get()) << messages(post->fragment.get());
    }
    ShaderProgram* generator =
        shaderCreateProgramFromStrings("texgen custom", TexGenCustomVertexTemplate, TexGenCustomDefaultProgram, {});
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->errorFlags, 0u) << messages(generator->vertex.get()) << messages(generator->fragment.get());

    // The default program leaves its image format open as OUTPUT_FORMAT, so the define is needed
    // to compile it.
    std::shared_ptr<Shader> processor = shaderBuildGenericFromString(
        "texprocess custom", TexProcessCustomDefaultProgram, ShaderStageCompute, {{"OUTPUT_FORMAT", "rgba8"}});
    EXPECT_EQ(processor->errorFlags, 0u) << messages(processor.get());
    // Whoever dispatches the program needs this group size: at 8 by 8, a 64 by 64 image takes 8 by
    // 8 groups.
    EXPECT_EQ(processor->localSize[0], 8u);
    EXPECT_EQ(processor->localSize[1], 8u);
}

TEST_F(ModifierTemplateTest, TheInstancesEmitterSpawnsOnlyFromInstancesThatExist)
{
    const ModifierTemplate* emitter = modifierTemplateFind("ParticleEmitterInstances", "modifier");
    ASSERT_NE(emitter, nullptr);
    // One name ties everything together: VM0 is the emitter's parameter block and also the ending
    // of the three instance buffers bound below. A different name here would need the same change
    // in the binding list.
    std::shared_ptr<Shader> stage =
        compute("lifecycle host", kParticleHost,
                {{"INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK", SubstituteNameAlways(emitter->params, "VM0")},
                 {"INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK", SubstituteNameAlways(emitter->code(0), "VM0")}});
    ShaderProgram* program = owned(shaderProgramFromCompute(stage), shaderDestroyProgram);

    struct Case
    {
        const char* label;
        uint32_t instances;
        float scale; // of every instance's rows
        int32_t randomSource;
        // Expected number of live particles after one step with a budget of 3.
        uint32_t alive;
    };
    // Equal to the host's local size, so one group visits each slot exactly once.
    constexpr uint32_t kSlots = 64;
    // Every slot is free: the n-th has rank n.
    std::vector<uint32_t> ranks(kSlots);
    // With rank n in slot n, a budget of 3 concerns slots 0, 1 and 2.
    std::iota(ranks.begin(), ranks.end(), 0u);
    GpuBufferHandle* freeRanks = owned(gpubufferCreate("test:ranks", kSlots * 4));
    gpubufferWrite(freeRanks, 0, kSlots * 4, ranks.data());
    // Without a set in random mode, or past the set's last instance, a slot of the budget stays empty.
    for (const Case& test :
         {Case{"random over live instances", 4, 1.0f, 1, 3}, Case{"random over collapsed instances", 4, 0.0f, 1, 0},
          Case{"an empty set", 0, 1.0f, 1, 0}, Case{"one slot per instance", 2, 1.0f, 0, 2}})
    {
        // New buffers for each case, so that particles spawned by one case are not counted in the
        // next.
        GpuBufferHandle* positions = owned(gpubufferCreate("test:positions", kSlots * 12));
        GpuBufferHandle* states = owned(gpubufferCreate("test:states", kSlots * 16));
        GpuBufferHandle* params = owned(gpubufferCreate("test:emitter", 64));
        GpuBufferHandle* transforms = owned(gpubufferCreate("test:transforms", 4 * 48));
        GpuBufferHandle* colors = owned(gpubufferCreate("test:colors", 16));
        GpuBufferHandle* instanceParams = owned(gpubufferCreate("test:instance params", 16));
        // Must match the shader's block byte for byte: each three-float array is followed by a
        // scalar that fills its 16-byte row. Counted in 32-bit words, pending is number 14, the
        // one read back at the end of the loop.
        struct
        {
            float color[4];
            float halfSize[3];
            float lifetime;
            float positionRandomness[3];
            float lifetimeRandomness;
            float emission;
            float seed;
            int32_t pending;
            int32_t randomSource;
        } emitterParams{{1, 1, 1, 1}, {1, 1, 1}, 5.0f, {0, 0, 0}, 0.0f, 3.0f, 50.0f, 3, test.randomSource};
        static_assert(sizeof(emitterParams) == 64);
        gpubufferWrite(params, 0, 64, &emitterParams);
        std::vector<float> rows;
        // Four transforms are written in every case, even when fewer instances count as existing.
        // The emitter therefore has to go by the count it is given, not by what the buffer happens
        // to contain.
        for (uint32_t i = 0; i < 4; i++)
            for (float row : {1.0f, 0.0f, 0.0f, float(i), 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
                rows.push_back(row == 1.0f ? test.scale : row);
        gpubufferWrite(transforms, 0, rows.size() * 4, rows.data());
        // The last word is the number of instances that exist, the same place the live count has
        // in an instance set's parameters.
        const int32_t counts[4] = {4, 3, 0, int32_t(test.instances)};
        gpubufferWrite(instanceParams, 0, 16, counts);
        const float lifecycle[4] = {0.016f, 10.0f, 0.0f, 0.0f};

        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        // Bound by hand instead of through DispatchModifierProgram, because the lifecycle host has
        // particle buffers and no instance set of its own. Each key is a block name in the shader,
        // and each range gives buffer, size and offset.
        BindBuffers(ctx, {{"ParticlePositionsData", {positions, kSlots * 12, 0}},
                          {"ParticleStatesData", {states, kSlots * 16, 0}},
                          {"ParticleLifecycleParamsBuffer", bufferRangeFromData(lifecycle, 16)},
                          {"ParticleFreeRanksData", {freeRanks, kSlots * 4, 0}},
                          {"VM0", {params, 64, 0}},
                          {"InstanceTransformBufferVM0", {transforms, 4 * 48, 0}},
                          {"InstanceColorBufferVM0", {colors, 16, 0}},
                          {"InstanceParamsBufferVM0", {instanceParams, 16, 0}}});
        Dispatch(ctx, 1, 1, 1);
        // Makes the shader's writes visible to the copies that readWords records afterwards.
        BarrierBoundResources(ctx);
        EndRender(ctx);

        const std::vector<uint32_t> words = readWords(states, kSlots * 4);
        uint32_t alive = 0;
        for (uint32_t slot = 0; slot < kSlots; slot++)
        {
            float life;
            // A state takes four words and the second one is the remaining life, stored as a
            // float. Slots that were not filled keep a life of zero and are not counted.
            memcpy(&life, &words[slot * 4 + 1], 4);
            alive += life > 0.0f ? 1 : 0;
        }
        // Live instances in random mode use the whole budget of 3. Rows scaled to zero or an empty
        // set give nothing to spawn from, so 0. With one slot per instance and two instances,
        // slots 0 and 1 are filled and slot 2 is past the end, so 2.
        EXPECT_EQ(alive, test.alive) << test.label;
        // The budget is read, never spent on the device: the emitter writes it before every step.
        EXPECT_EQ(int32_t(readWords(params, 16)[14]), 3) << test.label;
    }
}
