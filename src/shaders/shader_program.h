#pragma once
#include "shaders/shader_compiler.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

struct TessellationStages
{
    std::shared_ptr<Shader> evaluation;
    std::shared_ptr<Shader> control;
};

// A set of compiled stages. The record lives until it is destroyed: reloads swap the stages inside it.
struct ShaderProgram
{
    ShaderDefines defines;
    std::shared_ptr<Shader> vertex;
    std::shared_ptr<Shader> fragment;
    std::shared_ptr<Shader> compute;
    std::shared_ptr<Shader> geometry;
    std::shared_ptr<TessellationStages> tessellation; // only when both stages exist
    int32_t id = 0;
    uint32_t errorFlags = 0; // nonzero: the last build failed
    uint32_t spare = 0;
    uint32_t rebuilds = 0; // reloads in place, failed ones too: holders see that what they draw with changed
    std::string name;
};

// The descriptors one stage may use on the device. Programs whose stage declares more get error flag
// kShaderOverStageLimits and one log line, so that no pipeline is ever made for them. Zero: not checked.
struct ShaderStageLimits
{
    uint32_t samplers = 0;
    uint32_t uniformBuffers = 0;
    uint32_t storageBuffers = 0;
};
constexpr uint32_t kShaderOverStageLimits = 2;
void shaderSetStageLimits(const ShaderStageLimits& limits);

// Programs created between these calls compile their stages together on the task pool. Their records
// (stages, error flags, messages in creation order) are complete when the outermost end returns; nothing may
// read them before.
void shaderProgramBatchBegin();
void shaderProgramBatchEnd();

ShaderProgram* shaderCreateProgram(const std::string& vertex, const std::string& fragment,
                                   const std::string& tessControl, const std::string& tessEvaluation,
                                   const std::string& geometry, const ShaderDefines& defines);
ShaderProgram* shaderCreateProgramVsFs(const std::string& vertex, const std::string& fragment,
                                       const ShaderDefines& defines);
ShaderProgram* shaderCreateProgramVsFsGs(const std::string& vertex, const std::string& fragment,
                                         const std::string& geometry, const ShaderDefines& defines);
ShaderProgram* shaderCreateComputeProgram(const std::string& file, const ShaderDefines& defines);
ShaderProgram* shaderCreateProgramFromStrings(const std::string& name, const std::string& vertexText,
                                              const std::string& fragmentText, const ShaderDefines& defines);
ShaderProgram* shaderProgramFromStages(std::shared_ptr<Shader> vertex, std::shared_ptr<Shader> fragment,
                                       std::shared_ptr<TessellationStages> tessellation,
                                       std::shared_ptr<Shader> geometry);
ShaderProgram* shaderProgramFromCompute(std::shared_ptr<Shader> compute);
ShaderProgram* shaderCloneProgram(const ShaderProgram* program);
// The program's stages in creation order: vertex, fragment, geometry, tessellation control, tessellation evaluation;
// or compute. Absent stages are null.
std::array<const Shader*, 6> shaderProgramStages(const ShaderProgram* program);
// The layout of the named uniform or storage block in the first stage that declares it; null without one.
const BlockLayoutInfo* shaderProgramBlockLayout(const ShaderProgram* program, const std::string& block);
bool shaderReloadProgram(ShaderProgram* program);
// Stops watching the program's files and frees the record. Pipelines are cached by stage ids, so a draw
// recorded with the program stays valid; nothing may use the pointer afterwards.
void shaderDestroyProgram(ShaderProgram* program);

// A program its holder made for itself: destroyed with the holder, or when another takes its place.
class OwnedProgram
{
  public:
    OwnedProgram() = default;
    OwnedProgram(const OwnedProgram&) = delete;
    OwnedProgram& operator=(const OwnedProgram&) = delete;
    ~OwnedProgram() { shaderDestroyProgram(program); }
    OwnedProgram& operator=(ShaderProgram* made)
    {
        if (made != program)
            shaderDestroyProgram(program);
        program = made;
        return *this;
    }
    operator ShaderProgram*() const { return program; }
    ShaderProgram* operator->() const { return program; }

  private:
    ShaderProgram* program = nullptr;
};

void shaderRewatchProgram(ShaderProgram* program);
struct WatchEntry;
void shaderReloadCallback(WatchEntry* entry, ShaderProgram* program);
