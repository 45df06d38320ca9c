#pragma once
#include "shaders/shader_preprocessor.h"
#include "shaders/shader_reflection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace spirv_cross
{
class Compiler;
}

enum ShaderStage : int32_t
{
    ShaderStageFragment = 0,
    ShaderStageVertex = 1,
    ShaderStageGeometry = 2,
    ShaderStageTessEvaluation = 3,
    ShaderStageTessControl = 4,
    ShaderStageCompute = 5,
};

// One compiled stage. Records are shared (clones) and never changed once handed out.
struct Shader
{
    int32_t id = 0; // -1 when the source text was empty
    uint32_t errorFlags = 0;
    std::string path;                // a file stage's file, watched and rebuilt from; "[text:{name}]" for a text
    std::string compileName;         // the name the compiler reports
    std::string source;              // preprocessed text, before the version line and defines are added
    std::optional<std::string> text; // a stage built from a text: that text, which a reload builds again
    std::vector<std::string> names;  // the names its markers' tokens stand for (see PreprocessResult)
    std::vector<std::string> includes;
    std::vector<std::string> notes;
    ShaderReflection reflection;
    uint32_t localSize[3] = {0, 0, 0}; // compute stages only
};

std::shared_ptr<Shader> shaderLoadFile(const std::string& file, int32_t stage, const ShaderDefines& defines);
std::shared_ptr<Shader> shaderBuildGenericFromString(const std::string& name, const std::string& source, int32_t stage,
                                                     const ShaderDefines& defines);
// Null for a stage code outside 0 to 5. Stages of one source and one set of defines are one stage, whatever `names`
// its messages give back to its tokens.
std::shared_ptr<Shader> compile_shader(const std::string& compileName, const std::string& path,
                                       const std::string& source, int32_t stage,
                                       const std::vector<std::string>& includes, const std::vector<std::string>& notes,
                                       const ShaderDefines& defines, const std::vector<std::string>& names = {});
// Where a stage's own (preprocessed) text begins inside the full text; its lines count as the text "@0".
struct ShaderSourceStart
{
    size_t offset = std::string::npos; // none: messages count the lines of the full text
    bool fromText = false;             // a template: messages about its lines move onto the users' texts in it
};
// The disk-cache key and the dumps come from `text` as given; only the compiler's first pass also sees a
// line marker at `start`, so that its messages name the source's own lines.
void SPIRVCompileFromString(ShaderReflection& output, const std::string& compileName, const std::string& text,
                            int32_t stage, const ShaderSourceStart& start = {});

// The reflection of a text (includes resolved, as a stage's text is) compiled on the spot, outside the stage
// records, their counts and batches: safe on any thread. Empty SPIR-V when the text does not compile.
ShaderReflection shaderReflectText(const std::string& name, const std::string& source, int32_t stage);

// The blocks of `declarations` as a compute stage that reads the float expression `use` lays them out (the stage
// reads them so that the compiler keeps them); none when the text does not compile. Compiled on the spot, on any
// thread.
std::map<std::string, BlockLayoutInfo> shaderTextBlocks(const std::string& name, const std::string& declarations,
                                                        const std::string& use);

// The fields of a struct as the shaders lay it out, from `declarations` that declare the uniform block "P" holding
// one such struct as "P_params" (std140: the offsets of an element of a std140 array of it, too); fields named as
// declared and numbered in declaration order from 0, the size the struct's own (an array rounds it up to 16
// bytes). None, logged, when the text does not compile or lacks the block. Compiled on the spot, on any thread.
std::optional<BlockLayoutInfo> shaderStructLayout(const std::string& name, const std::string& declarations);

// Gives every resource not named in `keep` the descriptor set and dense bindings from 1. False, with the
// reason in `error`, for a resource this scheme cannot number (an array of unknown size).
bool shaderAssignBindings(spirv_cross::Compiler& compiler, uint32_t set, const std::set<std::string>& keep,
                          std::string& error);
std::set<std::string> shaderCollectBindingZero(spirv_cross::Compiler& compiler);
const char* shaderStageName(int32_t stage);
// Descriptor set of a stage's resources; -1 outside the stage table.
int32_t shaderStageDescriptorSet(int32_t stage);

// Stages started while a batch is open compile on the task pool (without a pool, on the spot). Their records
// are complete, in the order they were started, once the outermost batch ends; nothing may read them before.
class TaskScheduler;
void shaderCompileSetTaskPool(TaskScheduler* pool);
void shaderCompileBatchBegin();
void shaderCompileBatchEnd();

uint32_t shaderStageCacheHits();
uint32_t shaderStageCacheMisses();
// Forgets every compiled stage and the counts, as at start-up.
void shaderStageCacheReset();
