/*
 * Holds the shader programs with which surfaces are drawn and picks the one for a pass.
 * materialInitBuiltins fills the registry with root materials from a table, and materialCloneRoot
 * gives a caller a private copy whose override text it may change. Setting a text only starts a
 * countdown; materialGetProgram counts it down, rebuilds the programs when it is due and then
 * returns the program of the pass. The geometry-pass program is derived from the deferred one, so
 * it has to be built after the deferred defines are up to date.
 */
#include "renderer/materials/material.h"

#include "core/log.h"
#include "renderer/materials/lookup_textures.h"

std::unordered_map<std::string, Material*> materialRegistry;

namespace
{
const char* const kGeometryTransformationShader = "shaders/geometry_partitioning/0texture_geometry_transformation.gsh";

ShaderProgram* programOfPass(Material* material, int32_t pass)
{
    // Only the geometry program is made on demand. When it cannot be built it stays null, and the
    // next request tries again. A code outside the three cases, such as 2, gives null.
    switch (pass)
    {
    case MaterialPassDeferred:
        return material->deferredProgram;
    case MaterialPassShadowmap:
        return material->shadowProgram;
    case MaterialPassGeometry:
        if (!material->geometryProgram)
            materialBuildGeometryPassProgram(material);
        return material->geometryProgram;
    default:
        return nullptr;
    }
}

// Its program of a pass is the parent's (shared, not its own to free).
bool parentsProgram(const Material* material, const ShaderProgram* program)
{
    // Only the direct parent's present deferred and shadow programs are compared, so the parent
    // must still exist when this is asked.
    const Material* parent = material->parent;
    return parent && (program == parent->deferredProgram || program == parent->shadowProgram);
}

// Puts the first override text into the deferred and shadow programs, reloads both and derives the
// geometry program anew. Program pointers fetched before this call may be gone afterwards, because
// the first rebuild replaces the programs by clones and every successful geometry build replaces
// that program.
void rebuildPrograms(Material* material)
{
    if (!material->programsOwned)
    {
        // Until now the programs may be shared with the parent; from here on they are this material's own.
        for (ShaderProgram** program : {&material->deferredProgram, &material->shadowProgram})
        {
            if (!*program)
                continue;
            // The clone is taken while the former program still exists. The former is then
            // destroyed unless the parent draws with it.
            ShaderProgram* former = *program;
            *program = shaderCloneProgram(former);
            if (!parentsProgram(material, former))
                shaderDestroyProgram(former);
        }
        // Later rebuilds skip the cloning and edit the same program objects in place.
        material->programsOwned = true;
    }
    const std::string& override = material->overrides[0];
    for (ShaderProgram* program : {material->deferredProgram, material->shadowProgram})
    {
        if (!program)
            continue;
        // An emptied text takes the earlier override out again.
        if (override.empty())
            program->defines.erase("INLINE_MATERIAL_OVERRIDE");
        else
            program->defines["INLINE_MATERIAL_OVERRIDE"] = override;
        shaderReloadProgram(program);
    }
    // This comes after the loop because the geometry program copies the deferred defines, the
    // override text among them.
    materialBuildGeometryPassProgram(material);
}

// One row of the built-in table. The rows are aggregate-initialised, so the order of the fields
// here must match the order of the values in materialInitBuiltins.
struct BuiltinMaterial
{
    const char* name;
    int32_t type;
    const char* vertex;
    const char* fragment;
    const char* geometry; // empty: none
    ShaderDefines deferred;
    bool hasShadow;
    ShaderDefines shadow;
};

ShaderProgram* createProgram(const BuiltinMaterial& m, const ShaderDefines& defines)
{
    // An empty path means no geometry stage. The first character is read without a null check, so
    // a row must give "" and not a null pointer.
    if (*m.geometry)
        return shaderCreateProgramVsFsGs(m.vertex, m.fragment, m.geometry, defines);
    return shaderCreateProgramVsFs(m.vertex, m.fragment, defines);
}
} // namespace

// Resets every field before setting the four given ones, so overrides, parent, countdown and
// geometry program start out empty. Nothing is freed here: a material that still holds programs of
// its own must give them up first.
void materialInit(Material* material, const std::string& name, int32_t type, ShaderProgram* deferredProgram,
                  ShaderProgram* shadowProgram)
{
    *material = Material();
    material->name = name;
    material->type = type;
    material->deferredProgram = deferredProgram;
    material->shadowProgram = shadowProgram;
}

Material* materialCreateRoot(const std::string& name, int32_t type, ShaderProgram* deferredProgram,
                             ShaderProgram* shadowProgram)
{
    auto* material = new Material();
    materialInit(material, name, type, deferredProgram, shadowProgram);
    // emplace leaves an existing entry alone, so with a repeated name the returned material
    // differs from the one findRootMaterial gives.
    materialRegistry.emplace(name, material);
    return material;
}

// The child takes the parent's name and type and clones of its programs, but not its override
// texts or its geometry program, which is built at the child's first geometry request. The parent
// pointer is not owning, so the parent has to outlive the child.
Material* materialCloneChild(Material* parent)
{
    auto* child = new Material();
    materialInit(child, parent->name, parent->type,
                 parent->deferredProgram ? shaderCloneProgram(parent->deferredProgram) : nullptr,
                 parent->shadowProgram ? shaderCloneProgram(parent->shadowProgram) : nullptr);
    child->parent = parent;
    return child;
}

void materialDestroy(Material* material)
{
    if (!material)
        return;
    for (ShaderProgram* program : {material->deferredProgram, material->shadowProgram})
        if (!parentsProgram(material, program))
            shaderDestroyProgram(program);
    // The geometry program is not compared with the parent's, since each material builds its own
    // and never shares it.
    shaderDestroyProgram(material->geometryProgram);
    delete material;
}

void materialSetOverrideText(Material* material, const std::string& text, bool settled)
{
    std::string& current = material->overrides[0];
    if (text == current)
        return;
    // With 1 the next materialGetProgram call rebuilds; with 50, 49 calls only count down and the
    // 50th rebuilds. Each further change sets the countdown again, so it runs out only once the
    // text stays the same. Requests of all passes count: a material asked for two passes a frame
    // waits 25 frames.
    material->rebuildCountdown = current.empty() || settled ? 1 : 50;
    current = text;
}

Material* findRootMaterial(const std::string& name)
{
    // find is used rather than operator[], which would add a null entry under the unknown name.
    const auto found = materialRegistry.find(name);
    if (found != materialRegistry.end())
        return found->second;
    LOG_ERROR("findRootMaterial", 76, "Failed to find root maternil <%s>\\n", name.c_str());
    return nullptr;
}

Material* materialCloneRoot(const std::string& name)
{
    Material* root = findRootMaterial(name);
    return root ? materialCloneChild(root) : nullptr;
}

// Looks at the root itself first and then at its direct children, not deeper. Clones from
// materialCloneChild are not in that list, so they are not found here.
Material* findMaterial(const std::string& rootName, const std::string& name)
{
    if (Material* root = findRootMaterial(rootName))
    {
        if (root->name == name)
            return root;
        for (Material* child : root->children)
            if (child->name == name)
                return child;
    }
    LOG_ERROR("findMaterial", 98, "Failed to acquire maternal <%s> for root: <%s>", name.c_str(), rootName.c_str());
    return nullptr;
}

ShaderProgram* materialGetProgram(Material* material, int32_t pass)
{
    if (!material)
        return nullptr;
    // While the countdown runs, callers keep getting the programs with the earlier text. The
    // rebuild happens inside the request that finds 1, before the program is picked, so that
    // request already returns the new one.
    if (material->rebuildCountdown > 1)
        material->rebuildCountdown--;
    else if (material->rebuildCountdown == 1)
    {
        rebuildPrograms(material);
        material->rebuildCountdown = 0;
    }
    ShaderProgram* program = programOfPass(material, pass);
    // A program with error flags is held back but stays in the material, so a later rebuild with a
    // corrected text can make it usable again.
    return program && program->errorFlags == 0 ? program : nullptr;
}

void materialBuildGeometryPassProgram(Material* material)
{
    const ShaderProgram* deferred = material->deferredProgram;
    // Without both stage files there is nothing to rebuild from.
    if (!deferred || !deferred->vertex || !deferred->fragment)
        return;
    // Works on a copy, so the deferred program keeps its own defines. For "flat",
    // MATERIAL_PROPERTIES_BINDING and DEFERRED_PASS become MATERIAL_PROPERTIES_BINDING and
    // GEOMETRY_PASS; an override text is carried over too.
    ShaderDefines defines = deferred->defines;
    defines.insert_or_assign("GEOMETRY_PASS", std::string("1"));
    defines.erase("DEFERRED_PASS");
    // A rebuild replaces the former program, which nothing else holds.
    shaderDestroyProgram(material->geometryProgram);
    material->geometryProgram = shaderCreateProgramVsFsGs(deferred->vertex->path, deferred->fragment->path,
                                                          kGeometryTransformationShader, defines);
}

void materialInitBuiltins()
{
    lookupTexturesCreate();

    const char* const vs = "shaders/materials/0texture.vsh";
    const char* const fs = "shaders/materials/0texture.fsh";
    const char* const raytraceVs = "shaders/materials/raytrace_simple.vsh";
    const char* const partitionGs = "shaders/geometry_partitioning/partition_geometry.gsh";
    const char* const partitionRaytraceFs = "shaders/geometry_partitioning/partition_raytrace.fsh";
    const ShaderDefines partitionRaytrace = {{"INSERT_PASS", "1"},
                                             {"LIGHT_PROPERTIES_BINDING", "1"},
                                             {"MATERIAL_PROPERTIES_BINDING", "1"},
                                             {"PARTITION_RAYTRACE", "1"}};
    // The counting variant is the same set of defines plus one, so a change to the shared set
    // reaches both materials.
    ShaderDefines partitionRaytraceCount = partitionRaytrace;
    partitionRaytraceCount.emplace("PARTITION_RAYTRACE_COUNTING_PASS", "1");

    // Each row gives name, type, the shader files, the deferred defines, whether there is a shadow
    // program, and its defines. The partitioning rows keep their program in the deferred slot too,
    // so they are requested with MaterialPassDeferred.
    const BuiltinMaterial builtins[] = {
        {"wireframe", 0, vs, fs, "", {{"DEFERRED_PASS", "1"}}, true, {{"SHADOWMAP_PASS", "1"}}},
        {"flat",
         0,
         vs,
         fs,
         "",
         {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}},
         true,
         {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}},
        {"flat_infinite_plane",
         0,
         vs,
         fs,
         "",
         {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"MATERIAL_INFINITE_PLANE", "1"}, {"DEFERRED_PASS", "1"}},
         true,
         {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_INFINITE_PLANE", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}},
        {"flat_cube_instancing",
         0,
         "shaders/materials/0texture_cube_instancing.vsh",
         fs,
         "",
         {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}},
         true,
         {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"SHADOWMAP_PASS", "1"}}},
        {"flat_line_particle",
         0,
         "shaders/materials/0texture_line_particle.vsh",
         fs,
         "",
         {{"MATERIAL_PROPERTIES_BINDING", "2"}},
         true,
         {{"SHADOWMAP_PASS", "1"}}},
        {"flat_ribbon_particle",
         0,
         "shaders/materials/0texture_ribbon_particle.vsh",
         fs,
         "",
         {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}},
         true,
         {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"SHADOWMAP_PASS", "1"}}},
        {"flat_quad_instancing",
         0,
         "shaders/materials/0texture_quad_instancing.vsh",
         fs,
         "",
         {{"MATERIAL_PROPERTIES_BINDING", "2"}, {"DEFERRED_PASS", "1"}},
         true,
         {{"SHADOWMAP_PASS", "1"}}},
        {"raytrace_simple",
         2,
         raytraceVs,
         "shaders/materials/raytrace_simple.fsh",
         "",
         {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"RAYTRACE_PASS", "1"}},
         true,
         {{"SHADOWMAP_PASS", "1"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}},
        {"raytrace_partitioning", 2, raytraceVs, partitionRaytraceFs, partitionGs, partitionRaytrace, false, {}},
        {"raytrace_partitioning_count",
         2,
         raytraceVs,
         partitionRaytraceFs,
         partitionGs,
         partitionRaytraceCount,
         false,
         {}},
        {"raytrace_partitioning_visualize", 2, raytraceVs, fs, "", {{"VISUALIZE_RAYTRACE_GRID", "1"}}, false, {}},
        {"voxelization_partitioning",
         2,
         raytraceVs,
         "shaders/geometry_partitioning/partition_voxelize.fsh",
         partitionGs,
         {{"LIGHT_PROPERTIES_BINDING", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"PARTITION_VOXELIZE", "1"}},
         false,
         {}},
        {"voxelization_partitioning_visualize",
         2,
         raytraceVs,
         fs,
         "",
         {{"VISUALIZE_VOXELIZATION_GRID", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"DEFERRED_PASS", "1"}},
         false,
         {}},
    };
    // Rows without a shadow program store null, and a shadow-map request on such a material then
    // returns null.
    for (const BuiltinMaterial& m : builtins)
        materialCreateRoot(m.name, m.type, createProgram(m, m.deferred),
                           m.hasShadow ? createProgram(m, m.shadow) : nullptr);
}

// A null material, or a pass without a usable program, reaches the program overload as a null
// program.
bool BeginRenderGfx(RenderContext& context, Material* material, int32_t pass, GFXAPI::Framebuffer* framebuffer,
                    const RenderState& state)
{
    return BeginRenderGfx(context, materialGetProgram(material, pass), framebuffer, state);
}
