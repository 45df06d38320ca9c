#pragma once
#include "engine/api/grd_compute.h"
#include "shaders/shader_program.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Pass codes of materialGetProgram.
enum MaterialPass : int32_t
{
    MaterialPassDeferred = 0,
    MaterialPassShadowmap = 1,
    MaterialPassGeometry = 3,
};

// The programs that draw one kind of surface in each pass. Roots live in the registry for the whole run;
// components draw with private children whose programs they edit and rebuild after a countdown.
struct Material
{
    int32_t type = 0; // 0 surface, 2 ray tracing and partitioning
    // 0: nothing pending; n: the programs are rebuilt during the n-th materialGetProgram call from now.
    uint32_t rebuildCountdown = 0;
    // The first text is injected as INLINE_MATERIAL_OVERRIDE at each rebuild; the others are the owners'.
    std::array<std::string, 6> overrides;
    bool programsOwned = false; // the programs are this material's own clones
    Material* parent = nullptr;
    std::string name;
    std::vector<Material*> children;
    ShaderProgram* deferredProgram = nullptr;
    ShaderProgram* shadowProgram = nullptr;
    ShaderProgram* geometryProgram = nullptr; // built on demand
};

// Root materials by name; the first registration of a name wins.
extern std::unordered_map<std::string, Material*> materialRegistry;

void materialInit(Material* material, const std::string& name, int32_t type, ShaderProgram* deferredProgram,
                  ShaderProgram* shadowProgram);
Material* materialCreateRoot(const std::string& name, int32_t type, ShaderProgram* deferredProgram,
                             ShaderProgram* shadowProgram);
// A private copy with cloned programs; neither registered nor listed among the parent's children.
Material* materialCloneChild(Material* parent);
// Frees a material that is no registered root, with the programs that are its own (not its parent's). A
// material made from another child goes before that child.
void materialDestroy(Material* material);
// A changed text goes into the programs at the next request when it is the first or `settled` (written back once the
// typing stopped), else after a quiet spell of requests, so that a burst of edits costs one build.
void materialSetOverrideText(Material* material, const std::string& text, bool settled = false);
Material* findRootMaterial(const std::string& name);
// A private copy (materialCloneChild) of the named root material; null without that root.
Material* materialCloneRoot(const std::string& name);
Material* findMaterial(const std::string& rootName, const std::string& name);
// The usable program of a pass, after any rebuild that comes due; null when there is none or it failed.
ShaderProgram* materialGetProgram(Material* material, int32_t pass);
void materialBuildGeometryPassProgram(Material* material);
// The lookup textures, then the built-in root materials. Once, after the Vulkan device exists.
void materialInitBuiltins();

// The material form of the graphics begin: the program is the material's program of the pass.
bool BeginRenderGfx(RenderContext& context, Material* material, int32_t pass, GFXAPI::Framebuffer* framebuffer,
                    const RenderState& state);
