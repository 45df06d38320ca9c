#pragma once
#include "graph/cvar.h"
#include "graph/resource_registry.h"
#include "graph/surface_material_record.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

struct Material;
struct ShaderProgram;
class EngineComponent;

// The "Material Override" block of one drawn surface: colours, shading factors, textures, mapping, lighting
// switches and the GLSL override text, plus the material the surface is drawn with. Its rows fill the members of
// the shaders' material record they name (SurfaceMaterialRecord); the settings that code reads are members here,
// the others are held for their rows.
class MeshMaterialParams
{
  public:
    // The rows that only the shaders read.
    static constexpr size_t kRowSettings = 9;

    // Registers the 27 cvars in the current branch; each starts from the value it holds.
    void registerCvars();
    // The surface defaults; resource names, the material and the shader text are kept. The blended and
    // ribbon particle renderers hide "terminate raytracing" (show false).
    void resetDefaults(bool showTerminateRaytracing);
    // The GLSL override text to inject for the surface, named after the component it comes from (`owner` when it is
    // this block's own), with the owner's project, so that compiler messages point into it.
    std::string shaderName(const EngineComponent& owner) const;
    // The shader text comes from a material node that is telling its consumers of text being typed into it.
    bool shaderTyped() const;
    // Writes the surface's values into the record; the caller sets the others.
    void fillGpuMaterial(uint64_t owner, SurfaceMaterialRecord& record) const;
    // The cvar of the row of that name, or null.
    Cvar* setting(const char* name);

    Cvar materialOverride;
    Cvar diffuse;
    Cvar emissive;
    Cvar transparency;
    Cvar roughness;
    Cvar metalness;
    Cvar flat;
    Cvar ssr;
    Cvar doublesided;
    Cvar shader;
    Cvar materialSelection;
    Cvar albedoTexture;
    Cvar normalTexture;
    Cvar metallicRoughnessTexture;
    Cvar textureMappingMode;
    Cvar triplanarMappingScale;
    Cvar visible;
    Cvar terminateRaytracing;
    Material* material = nullptr; // set by the owner

  private:
    // Row `index` of the block's table: its member, or the cvar held for it.
    const Cvar& rowCvar(size_t index) const;

    std::array<Cvar, kRowSettings> rowCvars;
};

// The values every record starts from, the defaults of the rows that name them.
void materialRecordDefaults(SurfaceMaterialRecord& record);

// The record members the material rows fill with textures, and their forms.
std::span<const std::pair<const char*, uint8_t>> materialTextureMembers();

// What a material node publishes as "Material Nodes/{0}": which groups of a surface that names it come from
// the node's own block.
struct MaterialResource : Resource
{
    explicit MaterialResource(std::string name) : Resource(PinTypeMaterial, std::move(name)) {}

    uint8_t overrideTextures = 1;
    uint8_t overrideTextureMapping = 1;
    uint8_t overrideProperties = 1;
    uint8_t overrideColor = 1;
    uint8_t overrideShader = 1;
    const MeshMaterialParams* params = nullptr; // null until the node has set it
    // Set while the consumers hear of shader text being typed, which waits for the edits to stop; any other notice (a
    // switch, a text written back once the typing stopped) is built at once.
    bool shaderTyped = false;
};

// A new record for the block, entered into the current project's registry unless the name is taken there (the
// registry then keeps its entry and the record is only returned).
MaterialResource* registryAddMaterialToCurrent(const std::string& name, const MeshMaterialParams* params);

// Switches the material program's texture and flat-shading paths to what the surface's record holds; true when that
// changed the program's defines (it must then be rebuilt).
bool SetMaterialEvaluateDefines(ShaderProgram* program, const SurfaceMaterialRecord& record);
