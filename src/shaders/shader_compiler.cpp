/*
 * Turns GLSL into reflected SPIR-V by compiling it, passing the result through SPIRV-Cross to
 * renumber the bindings, and compiling the generated GLSL again. The file and string loaders
 * preprocess their text and hand it to compile_shader, which tries the in-memory stage cache, then
 * a pending job for the same key, then starts a job; the job tries the disk cache before
 * compiling. finishStage fills in the Shader, stores successes and reports failures. Inside a
 * batch that step waits for the outermost shaderCompileBatchEnd, so a returned Shader is
 * incomplete until then. Empty SPIR-V words signal failure at each step.
 */
#include "shaders/shader_compiler.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "platform/task_scheduler.h"
#include "shaders/murmur_hash.h"
#include "shaders/shader_cache.h"

#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <shaderc/shaderc.h>
#include <spirv_cross/spirv_glsl.hpp>
#include <unordered_map>

namespace
{
constexpr size_t kVersionLineBytes = 256;
// makeOptions gives these kinds a binding base of 1 and compileStage sets the same ones back to 0
// for its second compilation, so both loops must run over one list.
constexpr shaderc_uniform_kind kBindingKinds[] = {shaderc_uniform_kind_sampler, shaderc_uniform_kind_texture,
                                                  shaderc_uniform_kind_buffer, shaderc_uniform_kind_storage_buffer,
                                                  shaderc_uniform_kind_image};

// Equality compares the whole source, so a hash collision cannot hand out the wrong module. The
// defines are those left by identityDefines, not the caller's own.
struct StageKey
{
    std::string source;
    ShaderDefines defines;
    bool operator==(const StageKey&) const = default;
};

// A define whose key holds "INLINE_" reaches the compiled text only through the source, its names made tokens there;
// the defines block writes its key alone. Its value would set the copies of one text apart by their names.
ShaderDefines identityDefines(const ShaderDefines& defines)
{
    ShaderDefines identity = defines;
    for (auto& [key, value] : identity)
        if (key.find("INLINE_") != std::string::npos)
            value.clear();
    return identity;
}

// FNV-1a over the source only. Keys that differ just in defines or stage share a bucket and are
// told apart by operator==, so leaving those out costs a comparison but not correctness.
struct StageKeyHash
{
    size_t operator()(const StageKey& key) const
    {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (unsigned char c : key.source)
            hash = (hash ^ c) * 0x100000001b3ull;
        return size_t(hash);
    }
};

// The stage kind is part of the key: one text compiled for two stages gives two different modules.
struct StageCacheKey
{
    StageKey key;
    int32_t stage;
    bool operator==(const StageCacheKey&) const = default;
};

struct StageCacheKeyHash
{
    size_t operator()(const StageCacheKey& k) const { return StageKeyHash()(k.key); }
};

// Holds the stages that compiled; a failed text is not stored and is compiled again when next
// asked for. Neither this map nor the counters below have a lock: pool tasks do not touch them, so
// compile_shader, the batch calls and the reset must not run at the same time as one another.
std::unordered_map<StageCacheKey, Shader, StageCacheKeyHash> stageCache;
uint32_t cacheHits = 0;
uint32_t cacheMisses = 0;
int32_t nextStageId = 1;

shaderc_shader_kind shadercKind(int32_t stage)
{
    switch (stage)
    {
    case ShaderStageFragment:
        return shaderc_fragment_shader;
    case ShaderStageVertex:
        return shaderc_vertex_shader;
    case ShaderStageGeometry:
        return shaderc_geometry_shader;
    case ShaderStageTessEvaluation:
        return shaderc_tess_evaluation_shader;
    case ShaderStageTessControl:
        return shaderc_tess_control_shader;
    // Values that are not listed compile as compute; compile_shader turns away out-of-range stages
    // before they get here.
    default:
        return shaderc_compute_shader;
    }
}

void addMacro(shaderc_compile_options_t options, const std::string& name)
{
    shaderc_compile_options_add_macro_definition(options, name.data(), name.size(), "1", 1);
}

// The caller releases the returned options. The disk cache key covers the assembled text and the
// stage but not what is set here, so after a change to these settings existing entries are still
// loaded as they are.
shaderc_compile_options_t makeOptions(int32_t stage)
{
    shaderc_compile_options_t options = shaderc_compile_options_initialize();
    shaderc_compile_options_set_auto_bind_uniforms(options, true);
    for (shaderc_uniform_kind kind : kBindingKinds)
        shaderc_compile_options_set_binding_base(options, kind, 1);
    shaderc_compile_options_set_generate_debug_info(options);
    shaderc_compile_options_set_target_spirv(options, shaderc_spirv_version_1_6);
    shaderc_compile_options_set_auto_map_locations(options, true);
    shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
    addMacro(options, "SPIRV_ENABLED");
    addMacro(options, "SPIRV_VULKAN");
    // The stage macro comes from the options rather than the text, which is one reason the same
    // source can give different modules for two stages. Geometry and tessellation stages get no
    // such macro.
    if (stage == ShaderStageFragment)
        addMacro(options, "SHADER_TYPE_FRAGMENT");
    else if (stage == ShaderStageVertex)
        addMacro(options, "SHADER_TYPE_VERTEX");
    else if (stage == ShaderStageCompute)
        addMacro(options, "SHADER_TYPE_COMPUTE");
    return options;
}

std::vector<uint32_t> resultWords(shaderc_compilation_result_t result)
{
    // Copies the words out because the bytes belong to the result and go away when it is released.
    const size_t bytes = shaderc_result_get_length(result);
    std::vector<uint32_t> words(bytes / 4);
    memcpy(words.data(), shaderc_result_get_bytes(result), words.size() * 4);
    return words;
}

// A developer aid: stops in the debugger when one is attached, and is a no-op otherwise.
void breakIfMarked(const std::string& text)
{
    if (text.find("SPIRV_BREAK") == std::string::npos)
        return;
    // On Linux the TracerPid line gives the id of the attached debugger, or 0 without one. The
    // check matters because SIGTRAP would normally end a process that nobody is tracing. The 10
    // skips the characters of "TracerPid:".
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("TracerPid:"))
        {
            if (std::stoi(line.substr(10)) != 0)
                raise(SIGTRAP);
            return;
        }
}

// The round trip through SPIRV-Cross: GLSL with fresh bindings in the stage's own descriptor set.
// Returns false with a message in `output` when it cannot be done.
bool crossCompile(const std::vector<uint32_t>& words, const std::string& text, int32_t stage, std::string& glsl,
                  std::set<std::string>& bindingZero, ShaderReflection& output)
{
    try
    {
        spirv_cross::CompilerGLSL c1(words);
        const std::unordered_set<spirv_cross::VariableID> active = c1.get_active_interface_variables();
        // Interface variables that the entry point does not use are left out of the generated
        // GLSL. A block that is only declared therefore disappears, which is why shaderTextBlocks
        // needs an expression that uses it.
        c1.set_enabled_interface_variables(active);
        spirv_cross::CompilerGLSL::Options options;
        options.version = 460;
        options.vulkan_semantics = true;
        c1.set_common_options(options);
        for (const char* extension : {"GL_EXT_shader_atomic_int64", "GL_EXT_shader_explicit_arithmetic_types_int64",
                                      "GL_EXT_scalar_block_layout", "GL_EXT_control_flow_attributes"})
            c1.require_extension(extension);
        bindingZero = shaderCollectBindingZero(c1);
        // Starts from the resources at binding 0 and drops those in active use, so only unused
        // ones keep their old number. The full bindingZero set still goes back to the caller for
        // the reflection step.
        std::set<std::string> keep = bindingZero;
        for (spirv_cross::VariableID id : active)
            keep.erase(c1.get_name(id));
        breakIfMarked(text);
        std::string error;
        if (!shaderAssignBindings(c1, uint32_t(shaderStageDescriptorSet(stage)), keep, error))
        {
            output.messages.push_back(error);
            return false;
        }
        glsl = c1.compile();
        breakIfMarked(text);
    }
    catch (const spirv_cross::CompilerError& e)
    {
        // SPIRV-Cross reports failure by throwing. Catching it here keeps the exception from
        // leaving a pool task, where the job's latch would never be counted down and the waiting
        // thread would hang.
        output.messages.push_back(e.what());
        return false;
    }
    return true;
}

// What a failed compilation prints; kept apart so that compilations on other threads report in order.
struct CompileReport
{
    enum Kind
    {
        None,
        Source,    // the text itself did not compile: its name and the compiler's message, on the console and logged
        RoundTrip, // the cross-compiled text did not compile: a log line
    } kind = None;
    std::string name;
    std::string message;

    // `names`: those of the stage's tokens, which the message gets back.
    void print(const std::vector<std::string>& names) const
    {
        if (kind == Source)
        {
            const std::string named = shaderMessageWithNames(message, names);
            printf("name:<%s>\n", name.c_str());
            printf("%s\n", named.c_str());
            LOG_ERROR("compileStage", __LINE__, "Compilation of <%s> failed: %s", name.c_str(), named.c_str());
        }
        else if (kind == RoundTrip)
            LOG_INFO("SPIRVCompileFromString", 714, "Compilation Error:%s", message.c_str());
    }
};

// The version line, extensions and defines come before the source; without a marker every message about the
// source would name a line that many too far down.
std::string withSourceMarker(const std::string& text, const ShaderSourceStart& start)
{
    if (start.offset > text.size())
        return text;
    // "@0" is the token for the first entry of the stage's name list and is swapped for the real
    // name when a message is shown. A quoted name in #line needs the line directive extension that
    // assembleFullText requires.
    return text.substr(0, start.offset) + "#line 1 \"@0\"\n" + text.substr(start.offset);
}

// Leaves words in the output only if both compilations and the reflection succeed. A failure
// between the two, in crossCompile, adds its message to the output but leaves the report at None,
// so nothing is printed for it here.
void compileStage(shaderc_compiler_t compiler, shaderc_compile_options_t options, ShaderReflection& output,
                  CompileReport& report, const std::string& compileName, const std::string& text, int32_t stage,
                  const ShaderSourceStart& start)
{
    const shaderc_shader_kind kind = shadercKind(stage);
    const std::string marked = withSourceMarker(text, start);
    shaderc_compilation_result_t first =
        shaderc_compile_into_spv(compiler, marked.data(), marked.size(), kind, compileName.c_str(), "main", options);
    if (!first || shaderc_result_get_compilation_status(first) != shaderc_compilation_status_success)
    {
        const std::string said = first ? shaderc_result_get_error_message(first) : "";
        const std::string message = start.fromText ? shaderMessageOnUsersText(said, marked) : said;
        output.messages.push_back(message);
        report = {CompileReport::Source, compileName, message};
        if (first)
            shaderc_result_release(first);
        return;
    }
    const std::vector<uint32_t> words = resultWords(first);
    shaderc_result_release(first);

    std::string glsl;
    std::set<std::string> bindingZero;
    if (!crossCompile(words, text, stage, glsl, bindingZero, output))
        return;

    // The dump is named after a hash of its own content, so equal GLSL lands in the same file. Its
    // path also serves as the source name of the second compilation, so messages about the
    // generated text point to a file that can be opened.
    const Hash128 hash = murmurHash3_x64_128(glsl.data(), int32_t(glsl.size()), 0);
    const std::string dumpPath = shaderWriteCrossCompiledGlsl(
        fmt::format("{0:x}{1:x}_{2}.glsl", hash.h1, hash.h2, shaderStageName(stage)), glsl);

    // glslang adds the binding base to explicit bindings too; the round-tripped text already carries the
    // final numbers, so the second compilation must not shift them again.
    shaderc_compile_options_t unshifted = shaderc_compile_options_clone(options);
    for (shaderc_uniform_kind uniformKind : kBindingKinds)
        shaderc_compile_options_set_binding_base(unshifted, uniformKind, 0);
    shaderc_compilation_result_t second =
        shaderc_compile_into_spv(compiler, glsl.data(), glsl.size(), kind, dumpPath.c_str(), "main", unshifted);
    shaderc_compile_options_release(unshifted);
    const std::string message = second ? shaderc_result_get_error_message(second) : "";
    // Added whatever the outcome, even when it is an empty string.
    output.messages.push_back(message);
    const bool ok = second && shaderc_result_get_compilation_status(second) == shaderc_compilation_status_success;
    if (second)
    {
        output.spirv = resultWords(second);
        shaderc_result_release(second);
    }
    if (!ok)
    {
        report = {CompileReport::RoundTrip, compileName, message};
        output.spirv.clear();
        return;
    }
    // Without reflection data the module is unusable to the callers, so its words are cleared and
    // the stage counts as failed.
    if (!shaderReflectionExtract(output, bindingZero))
        output.spirv.clear();
}

// The cache entry of the text, or a compilation that fills it. Safe on any thread: it touches no shared state
// besides the cache files, which are replaced whole.
CompileReport compileText(ShaderReflection& output, const std::string& compileName, const std::string& text,
                          int32_t stage, const ShaderSourceStart& start)
{
    // The hash covers the assembled text with its version line, extensions and defines. The stage
    // name joins the key because the same text may be compiled for several stages.
    const Hash128 hash = murmurHash3_x64_128(text.data(), int32_t(text.size()), 0);
    const std::string key = shaderCacheKey(hash.h1, hash.h2, shaderStageName(stage));
    shaderReflectionInit(output);
    CompileReport report;
    // The order matters: the description is checked against the words loaded just before it, and
    // the blocks are extracted last, on the filled reflection.
    if (shaderCacheLoadSpirv(key, output) && read_final_spirv_compilation_output_meta(key, output) &&
        shaderReflectionExtractBlocks(output))
        return report;
    // One compiler per thread for the whole run: releasing the last one tears the compiler's built-in tables
    // down, and the next compilation would build them again.
    struct CompilerDeleter
    {
        void operator()(shaderc_compiler* compiler) const { shaderc_compiler_release(compiler); }
    };
    thread_local const std::unique_ptr<shaderc_compiler, CompilerDeleter> compiler(shaderc_compiler_initialize());
    shaderc_compile_options_t options = makeOptions(stage);
    // A miss may come after the words were already loaded, for example when only the JSON file is
    // missing. Starting afresh keeps them from passing for the result of a compilation that fails.
    shaderReflectionInit(output);
    compileStage(compiler.get(), options, output, report, compileName, text, stage, start);
    // A failed compilation has no words; an entry for it would only be an empty file read as a miss.
    if (!output.spirv.empty())
    {
        shaderCacheWriteSpirv(key, output);
        shaderCacheWriteMeta(key, output);
    }
    shaderc_compile_options_release(options);
    return report;
}

// The version line goes first; its old place becomes a comment so that line numbers do not move.
// False when the line does not fit its buffer or has no line feed. `sourceOffset` is where the source begins.
bool assembleFullText(const std::string& source, const ShaderDefines& defines, std::string& full, size_t& sourceOffset)
{
    std::string edited = source;
    std::string versionLine = "#version 460\n";
    const size_t version = edited.find("#version");
    if (version != std::string::npos)
    {
        const size_t feed = edited.find('\n', version);
        // The limit counts the line feed, so a version line of up to 255 bytes is accepted.
        // Cutting the line elsewhere would leave the source without a valid version.
        if (feed == std::string::npos || feed - version + 1 >= kVersionLineBytes)
            return false;
        versionLine = edited.substr(version, feed - version + 1);
        // Overwriting two characters keeps the length and the line count: "#version 450" becomes
        // "//ersion 450", a comment on the same line.
        edited[version] = '/';
        edited[version + 1] = '/';
    }
    full = versionLine;
    full += "#extension GL_GOOGLE_cpp_style_line_directive : require\n";
    full += "#extension GL_EXT_scalar_block_layout : enable\n";
    full += "#extension GL_EXT_buffer_reference : enable\n";
    full += "#extension GL_EXT_control_flow_attributes : enable\n";
    full += shaderDefinesBlock(defines);
    sourceOffset = full.size();
    full += edited;
    return true;
}
} // namespace

const char* shaderStageName(int32_t stage)
{
    switch (stage)
    {
    case ShaderStageFragment:
        return "FRAG";
    case ShaderStageVertex:
        return "VERT";
    case ShaderStageGeometry:
        return "GEOM";
    case ShaderStageTessEvaluation:
        return "TEVL";
    case ShaderStageTessControl:
        return "TCTL";
    case ShaderStageCompute:
        return "COMP";
    default:
        return "UNKNOWN";
    }
}

// The graphics stages each have a set of their own, so their bindings can all start at 1 without
// clashing. Compute shares set 0 with vertex because the two are never in the same Vulkan
// pipeline.
int32_t shaderStageDescriptorSet(int32_t stage)
{
    switch (stage)
    {
    case ShaderStageFragment:
        return 1;
    case ShaderStageVertex:
        return 0;
    case ShaderStageGeometry:
        return 2;
    case ShaderStageTessEvaluation:
        return 4;
    case ShaderStageTessControl:
        return 3;
    case ShaderStageCompute:
        return 0;
    default:
        return -1;
    }
}

uint32_t shaderStageCacheHits() { return cacheHits; }
uint32_t shaderStageCacheMisses() { return cacheMisses; }

void shaderStageCacheReset()
{
    stageCache.clear();
    cacheHits = 0;
    cacheMisses = 0;
}

// Must run before shaderAssignBindings, which overwrites the numbers read here. A resource without
// a binding decoration also reads as 0 and is included.
std::set<std::string> shaderCollectBindingZero(spirv_cross::Compiler& compiler)
{
    std::set<std::string> names;
    const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
    for (const auto* list :
         {&resources.storage_buffers, &resources.uniform_buffers, &resources.storage_images, &resources.sampled_images})
        for (const spirv_cross::Resource& r : *list)
            if (compiler.get_decoration(r.id, spv::DecorationBinding) == 0)
                names.insert(r.name);
    return names;
}

// Numbers the resources from 1 with one counter across all four lists, so no two kinds share a
// number within the set. Resources named in keep are skipped and use up no number. On failure the
// ones already visited keep their new decorations, so the compiler object should be given up.
bool shaderAssignBindings(spirv_cross::Compiler& compiler, uint32_t set, const std::set<std::string>& keep,
                          std::string& error)
{
    uint32_t counter = 1;
    const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
    for (const auto* list :
         {&resources.storage_buffers, &resources.uniform_buffers, &resources.storage_images, &resources.sampled_images})
        for (const spirv_cross::Resource& r : *list)
        {
            if (keep.count(r.name))
                continue;
            const spirv_cross::SPIRType& type = compiler.get_type(r.type_id);
            uint32_t count = 1;
            // An array takes one number per element: if a sampler array of 4 gets binding 1, the
            // next resource gets 5.
            if (type.array.size() == 1)
            {
                count = type.array[0];
                // A length of 0 is a runtime-sized array, and a non-literal one depends on a
                // specialization constant. In both cases the count is not known here, so the next
                // free number cannot be worked out.
                if (count == 0 || !type.array_size_literal[0])
                {
                    error = fmt::format("Resource <{}> is an array without a fixed size; it cannot be bound", r.name);
                    return false;
                }
            }
            compiler.set_decoration(r.id, spv::DecorationDescriptorSet, set);
            compiler.set_decoration(r.id, spv::DecorationBinding, counter);
            counter += count;
        }
    return true;
}

// Compiles at once on the calling thread, going past the stage cache but not the disk cache. The
// text must already be assembled, and the empty name list leaves any name tokens in the printed
// message as they are.
void SPIRVCompileFromString(ShaderReflection& output, const std::string& compileName, const std::string& text,
                            int32_t stage, const ShaderSourceStart& start)
{
    compileText(output, compileName, text, stage, start).print({});
}

// Reflects a text without making a Shader: no stage id is used, the stage cache and its counters
// are not involved, and an open batch does not delay it. On failure the result has no words, and
// details are in its messages or in the log.
ShaderReflection shaderReflectText(const std::string& name, const std::string& source, int32_t stage)
{
    ShaderReflection output;
    std::vector<std::string> includes;
    std::vector<std::string> notes;
    const PreprocessResult result =
        shaderPreprocessInclude(source, fmt::format("[text:{0}]", name), {}, includes, notes);
    std::string full;
    size_t sourceOffset = 0;
    if (result.ok && assembleFullText(result.text, {}, full, sourceOffset))
    {
        // Messages about the text itself name it as the caller does.
        std::vector<std::string> names = result.names;
        // Replaces the "[text:...]" path used for preprocessing, which would otherwise show up in
        // messages. This relies on a successful preprocessing giving at least one name.
        names.front() = name;
        compileText(output, name, full, stage, {sourceOffset}).print(names);
        for (std::string& message : output.messages)
            message = shaderMessageWithNames(message, names);
    }
    else
        for (const std::string& error : result.errors)
            LOG_ERROR("shaderReflectText", 431, "%s: %s", name.c_str(), error.c_str());
    return output;
}

// Wraps the declarations in a small compute shader so that their block layouts can be read back.
// `use` must be a float expression that touches the block, since unused blocks are dropped on the
// way. The helper block Sink may appear in the result beside the declared ones.
std::map<std::string, BlockLayoutInfo> shaderTextBlocks(const std::string& name, const std::string& declarations,
                                                        const std::string& use)
{
    const std::string text = "layout(local_size_x = 1) in;\n" + declarations +
                             "\nlayout(std430) buffer Sink { float sink[]; };\n"
                             "void main() { sink[0] = " +
                             use + "; }\n";
    return shaderReflectText(name, text, ShaderStageCompute).block_layouts;
}

// The declarations must contain a block P with a struct member P_params. Comparing the struct with
// itself touches all of it in a single expression, whatever its fields are, and the cast gives the
// float that the wrapper stores.
std::optional<BlockLayoutInfo> shaderStructLayout(const std::string& name, const std::string& declarations)
{
    const std::map<std::string, BlockLayoutInfo> blocks =
        shaderTextBlocks(name, declarations, "float(P_params == P_params)");
    const auto block = blocks.find("P");
    if (block == blocks.end())
    {
        LOG_ERROR("shaderStructLayout", __LINE__, "<%s> declares no parameter block", name.c_str());
        return std::nullopt;
    }
    BlockLayoutInfo params;
    params.size = block->second.size;
    const std::string prefix = "P_params.";
    // Keyed by the old index to bring the fields back into declaration order, because the members
    // they come from are looked up by name. Members outside P_params are dropped here.
    std::map<uint32_t, std::pair<std::string, BlockMemberInfo>> fields;
    for (const auto& [field, member] : block->second.members)
        if (field.starts_with(prefix))
            fields[member.index] = {field.substr(prefix.size()), member};
    for (auto& [index, field] : fields)
    {
        // Closes the gaps left by dropped members: fields with indices 2 and 5 become 0 and 1. The
        // prefix is already gone, so "P_params.scale" is found as "scale".
        field.second.index = uint32_t(params.members.size());
        params.members.insert(field);
    }
    return params;
}

namespace
{
// One compilation of a text, shared by the stages of a batch that ask for the same text.
struct StageJob
{
    // The task writes output and report and then counts the latch down; other threads may read the
    // two only after waiting on it.
    ShaderReflection output;
    CompileReport report;
    std::latch done{1};
};

struct PendingStage
{
    // Shared with the caller of compile_shader, so the record can still be completed if the caller
    // has dropped its pointer.
    std::shared_ptr<Shader> shader;
    StageCacheKey key;
    std::shared_ptr<StageJob> job; // null when the stage was in the cache when it was started
};

// Without a pool, or outside a batch, jobs run on the calling thread.
TaskScheduler* compilePool = nullptr;
int32_t batchDepth = 0;
std::vector<PendingStage> pendingStages;

// The returned job may still be running. The task holds its own reference to the job and copies of
// the strings, so it does not depend on the caller's arguments staying alive.
std::shared_ptr<StageJob> startJob(const std::string& compileName, const std::string& path, const std::string& source,
                                   int32_t stage, const ShaderDefines& defines)
{
    auto job = std::make_shared<StageJob>();
    std::string full;
    size_t sourceOffset = 0;
    if (!assembleFullText(source, defines, full, sourceOffset))
    {
        LOG_ERROR("compile_shader", __LINE__, "Version line of <%s> is too long or has no line feed",
                  compileName.c_str());
        // There is no text to compile, so the message goes straight into the job and the latch is
        // released at once. With its words empty, finishStage treats the job like any other
        // failure.
        job->output.messages.push_back(fmt::format("{}: the #version line is too long or has no line feed", path));
        job->done.count_down();
        return job;
    }
    // A stage built from a text is a template that users' texts are spliced into.
    auto run =
        [job, compileName, full = std::move(full), stage, start = ShaderSourceStart{sourceOffset, compileName != path}]
    {
        job->report = compileText(job->output, compileName, full, stage, start);
        job->done.count_down();
    };
    if (compilePool && batchDepth > 0)
        compilePool->AddTaskSet(run);
    else
        run();
    return job;
}

// Completes a stage record from the stage cache or from its compilation, as a compilation on the spot would.
void finishStage(Shader& shader, StageCacheKey& key, StageJob* job, int32_t stage)
{
    // A null job relies on the key still being in the stage cache, because the miss branch below
    // reads the job.
    if (job)
        job->done.wait();
    // Looked up again because an earlier stage of the batch may have stored the same key. Two
    // stages sharing one successful job thus count as one miss and one hit, as they would when
    // compiled one after the other; if the job fails, both count as misses and both report it.
    const auto cached = stageCache.find(key);
    if (cached != stageCache.end())
    {
        cacheHits++;
        // The record takes over the id of the cached stage, so stages with the same key carry the
        // same id and the number handed out by compile_shader is left unused.
        shader.id = cached->second.id;
        shader.errorFlags = cached->second.errorFlags;
        shaderReflectionCopy(shader.reflection, cached->second.reflection);
        shader.notes = cached->second.notes;
    }
    else
    {
        cacheMisses++;
        // Stages of one text may share a failed compilation: each names its own texts.
        job->report.print(shader.names);
        // Copied rather than moved, since another pending stage may share this job and still need
        // its output.
        shader.reflection = job->output;
        for (std::string& message : shader.reflection.messages)
            message = shaderMessageWithNames(message, shader.names);
        if (shader.reflection.spirv.empty())
        {
            shader.errorFlags = 1;
            // Without includes the map would name the stage twice and nothing else.
            if (!shader.includes.empty())
                eventSinkAddText(shaderIncludeFileMap(shader.compileName, shader.path, shader.includes).c_str());
            for (const std::string& message : shader.reflection.messages)
                eventSinkAddText(message.c_str());
        }
        else
            stageCache.emplace(std::move(key), shader);
    }
    // Runs for hits and misses alike: localSize is not among the fields copied from a cached
    // stage, and the cached copy was stored before this point.
    if (stage == ShaderStageCompute)
    {
        shader.localSize[0] = shader.reflection.local_size_x;
        shader.localSize[1] = shader.reflection.local_size_y;
        shader.localSize[2] = shader.reflection.local_size_z;
    }
}
} // namespace

void shaderCompileSetTaskPool(TaskScheduler* pool) { compilePool = pool; }

// Batches nest: stages started at any depth are finished together when the outermost batch ends.
void shaderCompileBatchBegin() { batchDepth++; }

void shaderCompileBatchEnd()
{
    // An end without a begin is ignored, and an inner end only lowers the depth.
    if (batchDepth == 0 || --batchDepth > 0)
        return;
    // In the order the stages were started, so that ids, cache counts and messages come as without a batch.
    std::vector<PendingStage> stages = std::move(pendingStages);
    pendingStages.clear();
    for (PendingStage& pending : stages)
        finishStage(*pending.shader, pending.key, pending.job.get(), pending.key.stage);
}

// Returns null only for a stage outside the known range; other failures come back as a Shader with
// errorFlags set. Inside a batch, the id, flags and reflection are final only after the outermost
// shaderCompileBatchEnd.
std::shared_ptr<Shader> compile_shader(const std::string& compileName, const std::string& path,
                                       const std::string& source, int32_t stage,
                                       const std::vector<std::string>& includes, const std::vector<std::string>& notes,
                                       const ShaderDefines& defines, const std::vector<std::string>& names)
{
    if (stage < ShaderStageFragment || stage > ShaderStageCompute)
    {
        LOG_ERROR("compile_shader", 384, "Incorrect shader type:0x%x", uint32_t(stage));
        return nullptr;
    }
    auto shader = std::make_shared<Shader>();
    shader->id = nextStageId++;
    shader->compileName = compileName;
    shader->path = path;
    shader->source = source;
    shader->includes = includes;
    shader->notes = notes;
    shader->names = names;

    StageCacheKey key{{source, identityDefines(defines)}, stage};
    // An empty source is what the loaders below pass on after a failed read or preprocessing. It
    // is never compiled or queued, so its record is final at once, even inside a batch, with
    // errorFlags 1 and id -1.
    if (source.empty())
    {
        if (stageCache.contains(key))
            cacheHits++;
        else
            cacheMisses++;
        shader->errorFlags = 1;
        shader->id = -1;
        return shader;
    }
    std::shared_ptr<StageJob> job;
    if (!stageCache.contains(key))
    {
        // An equal stage started earlier in this batch is not in the cache yet, as results are
        // stored only when the batch ends. Sharing its job avoids compiling the same text twice.
        for (const PendingStage& pending : pendingStages)
            if (pending.job && pending.key == key)
                job = pending.job;
        if (!job)
            job = startJob(compileName, path, source, stage, defines);
    }
    if (batchDepth > 0)
        pendingStages.push_back({shader, std::move(key), std::move(job)});
    else
        finishStage(*shader, key, job.get(), stage);
    return shader;
}

// Passing the file as both name and path marks the stage as built from a file; startJob compares
// the two to set the flag that decides how error messages are reworked.
std::shared_ptr<Shader> shaderLoadFile(const std::string& file, int32_t stage, const ShaderDefines& defines)
{
    std::vector<std::string> includes;
    std::vector<std::string> notes;
    // A file that cannot be read or preprocessed compiles as the empty text.
    const PreprocessResult text =
        shaderLoadPreprocessInclude(file, defines, includes, notes).value_or(PreprocessResult{});
    return compile_shader(file, file, text.text, stage, includes, notes, defines, text.names);
}

// The path differs from the name on purpose: that is how startJob recognises a stage built from a
// text. A preprocessing failure is logged and sent to the event sink, and the caller still
// receives a Shader, marked as failed.
std::shared_ptr<Shader> shaderBuildGenericFromString(const std::string& name, const std::string& source, int32_t stage,
                                                     const ShaderDefines& defines)
{
    const std::string path = fmt::format("[text:{0}]", name);
    std::vector<std::string> includes;
    std::vector<std::string> notes;
    PreprocessResult result = shaderPreprocessInclude(source, path, defines, includes, notes);
    if (!result.ok)
    {
        const std::string text = fmt::format("Failed to preprocess: <{0}>", name);
        LOG_ERROR("shaderBuildGenericFromString", 513, "%s", text.c_str());
        eventSinkAddLine(text.c_str());
        for (const std::string& error : result.errors)
        {
            LOG_ERROR("shaderBuildGenericFromString", 517, "  %s", error.c_str());
            eventSinkAddLine(error.c_str());
        }
        // Any partial text is dropped so that compile_shader takes its empty-source branch instead
        // of compiling a fragment.
        result.text.clear();
    }
    std::shared_ptr<Shader> shader =
        compile_shader(name, path, result.text, stage, includes, notes, defines, result.names);
    // Keeps the text as the caller gave it, while the Shader's source field holds the preprocessed
    // form.
    if (shader)
        shader->text = source;
    return shader;
}
