#pragma once
#include "core/data_files.h"
#include "core/startup_options.h"
#include "shaders/shader_cache.h"
#include "shaders/shader_compiler.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The blocks that stages declare, compiled the way the program loader does from the repository's shaders into
// a private cache under `tmp`; the stages live as long as this.
class StageLayouts
{
  public:
    StageLayouts(const std::filesystem::path& tmp, const char* assets)
    {
        startupOptions.shaderTmp = tmp.string();
        shaderTempFolderReset();
        shaderStageCacheReset();
        dataSetBasePath(assets);
    }
    ~StageLayouts() { dataSetBasePath("assets/"); }

    // Null when the stage does not build or lacks the block.
    const BlockLayoutInfo* file(const char* file, int32_t stage, const char* block, const ShaderDefines& defines = {})
    {
        return keep(shaderLoadFile(file, stage, defines), block);
    }
    const BlockLayoutInfo* text(const char* name, const std::string& text, int32_t stage, const char* block,
                                const ShaderDefines& defines = {})
    {
        return keep(shaderBuildGenericFromString(name, text, stage, defines), block);
    }
    // Every block the stage declares (blocks it never reads are left out by the compiler); null when the stage
    // does not build.
    const std::map<std::string, BlockLayoutInfo>* blocks(const char* file, int32_t stage,
                                                         const ShaderDefines& defines = {})
    {
        const std::shared_ptr<Shader> built = shaderLoadFile(file, stage, defines);
        stages.push_back(built);
        return built && !built->reflection.spirv.empty() ? &built->reflection.block_layouts : nullptr;
    }

  private:
    const BlockLayoutInfo* keep(std::shared_ptr<Shader> stage, const char* block)
    {
        stages.push_back(stage);
        if (!stage || stage->reflection.spirv.empty())
            return nullptr;
        const auto found = stage->reflection.block_layouts.find(block);
        return found == stage->reflection.block_layouts.end() ? nullptr : &found->second;
    }

    std::vector<std::shared_ptr<Shader>> stages;
};
