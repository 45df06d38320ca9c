/*
 * Keeps compiled shaders on disk as two files per key: the SPIR-V words and a JSON description of
 * the resources, local size and messages. A load must read the words first, because the JSON
 * reader checks its recorded length against the words already in the reflection. Anything missing
 * or malformed is reported as a miss, and a failed write is dropped silently, so the cache can
 * cost time but does not stop a compilation. The base folder is chosen once and shared by all
 * paths built here.
 */
#include "shaders/shader_cache.h"

#include "core/data_files.h"
#include "core/log.h"
#include "core/startup_globals.h"
#include "core/startup_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <unistd.h>

namespace
{
// The loaders use these two patterns while the writers spell their paths out from cacheFolder().
// Both must give the same file names, or entries would be written and never found.
constexpr const char* kSpirvPathFormat = "{0}/{1}/INTERNAL_{2}.spv";
constexpr const char* kMetaPathFormat = "{0}/{1}/INTERNAL_META_{2}.json";
constexpr uint32_t kSpirvMagic = 0x07230203;

using nlohmann::json;

// Unset means not chosen yet, which an empty string could not tell apart from a chosen but empty
// path.
std::optional<std::string> tempFolder;

// Lets unique_ptr own the blocks fileLoadWhole returns, which are released with free rather than
// delete.
struct FreeDeleter
{
    void operator()(char* p) const { free(p); }
};

// Called on each write, so a folder deleted during the run is made again. The error code keeps
// create_directories from throwing; if the folder cannot be made, the later fopen fails and the
// entry is not written.
std::string cacheFolder()
{
    const std::string folder = shaderTempFolder() + "/" + shaderCacheFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// Field readers that reject a wrong JSON type; a missing key throws out_of_range from at().
uint32_t readUnsigned(const json& object, const char* key)
{
    // The parser stores a non-negative integer as unsigned, so a negative number, a fraction or a
    // string in the file is rejected here and the caller's catch turns it into a miss.
    const json& value = object.at(key);
    if (!value.is_number_unsigned())
        throw std::invalid_argument(key);
    return value.get<uint32_t>();
}

bool readBool(const json& object, const char* key)
{
    const json& value = object.at(key);
    if (!value.is_boolean())
        throw std::invalid_argument(key);
    return value.get<bool>();
}

std::string readString(const json& object, const char* key)
{
    const json& value = object.at(key);
    if (!value.is_string())
        throw std::invalid_argument(key);
    return value.get<std::string>();
}

// An absent array reads as empty.
const json& readArray(const json& object, const char* key)
{
    // Static because the function returns a reference, which must outlive the call.
    static const json empty = json::array();
    const auto it = object.find(key);
    if (it == object.end())
        return empty;
    if (!it->is_array())
        throw std::invalid_argument(key);
    return *it;
}
} // namespace

const std::string& shaderTempFolder()
{
    // The option is looked at only while no folder is chosen; later changes to it have no effect
    // until shaderTempFolderReset. The returned reference points into tempFolder, so it must not
    // be kept across a reset. A folder given by the option gets a subfolder of its own, while the
    // data folder is used as it is.
    if (!tempFolder)
    {
        const std::string& value = startupOptions.shaderTmp;
        tempFolder = value.empty() ? std::string(dataFullPath("")) : value + "/ZKTPellucineShaderCache";
    }
    return *tempFolder;
}

void shaderTempFolderReset() { tempFolder.reset(); }

std::string shaderCacheFolderPath() { return cacheFolder(); }

// Written under a name of this process and thread, then renamed: test processes and compile threads
// share cache folders, and a reader must never see a half-written entry.
void shaderCacheWriteFile(const std::string& path, const void* data, size_t size)
{
    // The temporary file sits beside its target, so the rename stays within one file system and
    // replaces the entry in a single step. Process id and thread hash keep two writers of the same
    // entry from sharing a temporary file.
    const std::string temporary =
        fmt::format("{0}.{1}.{2:x}.tmp", path, getpid(), std::hash<std::thread::id>()(std::this_thread::get_id()));
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f)
        return;
    const bool written = fwrite(data, 1, size, f) == size;
    // fclose comes first in the condition so that the file is closed on every path, and its result
    // counts because buffered data may fail to reach the disk only then. After any failure the
    // temporary file is removed and an older entry stays as it was.
    if (fclose(f) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0)
        remove(temporary.c_str());
}

// Both halves are written in hex without leading zeros: h1 = 0x1a, h2 = 0xff and tag FRAG give
// "1aff_FRAG". Another format would leave the entries already on disk unreachable.
std::string shaderCacheKey(uint64_t h1, uint64_t h2, const std::string& tag)
{
    return fmt::format("{0:x}{1:x}_{2}", h1, h2, tag);
}

std::string shaderCachePath(const std::string& format, const std::string& tempFolder, const std::string& key)
{
    // The pattern takes {0} as the base folder, {1} as the cache subfolder and {2} as the key. It
    // is known only at run time, so a malformed one throws instead of failing the build. The
    // parameter tempFolder hides the file-level variable of that name.
    return fmt::format(fmt::runtime(format), tempFolder, shaderCacheFolder, key);
}

void shaderCacheWriteSpirv(const std::string& key, const ShaderReflection& reflection)
{
    shaderCacheWriteFile(fmt::format("{0}/INTERNAL_{1}.spv", cacheFolder(), key), reflection.spirv.data(),
                         reflection.spirv.size() * sizeof(uint32_t));
}

void shaderCacheWriteMeta(const std::string& key, const ShaderReflection& reflection)
{
    // Arrays appear only once something is pushed into them, so a shader without images has no
    // "image_resources" key; readArray accepts that. Numbers go out as uint32_t because the reader
    // takes unsigned values only: a binding of -1 is stored as 4294967295 and the cast to int32_t
    // on loading makes it -1 again.
    json meta = json::object();
    meta["version"] = 1;
    meta["spirv_length"] = uint32_t(reflection.spirv.size());
    for (const auto& [name, info] : reflection.image_resources)
        meta["image_resources"].push_back({{"name", name},
                                           {"binding", uint32_t(info.binding)},
                                           {"array_size", uint32_t(info.array_size)},
                                           {"read_only", info.read_only},
                                           {"write_only", info.write_only},
                                           {"referenced", info.referenced},
                                           {"image_type", imgTypeToShaderFormat(info.image_type)}});
    for (const auto& [name, info] : reflection.buffer_resources)
        meta["buffer_resources"].push_back({{"name", name},
                                            {"binding", uint32_t(info.binding)},
                                            {"read_only", info.read_only},
                                            {"write_only", info.write_only},
                                            {"referenced", info.referenced}});
    for (const auto& [name, info] : reflection.sampled_resources)
        meta["sampled_resources"].push_back({{"name", name},
                                             {"binding", uint32_t(info.binding)},
                                             {"array_size", uint32_t(info.array_size)},
                                             {"referenced", info.referenced}});
    for (const auto& [name, info] : reflection.uniform_buffer_resources)
        meta["uniform_buffer_resources"].push_back(
            {{"name", name}, {"binding", uint32_t(info.binding)}, {"referenced", info.referenced}});
    // A zero local_size_x marks a reflection without a compute size; the group is then left out,
    // and the loader leaves the three sizes untouched.
    if (reflection.local_size_x != 0)
        meta["compute"] = {{"local_size_x", reflection.local_size_x},
                           {"local_size_y", reflection.local_size_y},
                           {"local_size_z", reflection.local_size_z}};
    if (!reflection.messages.empty())
        meta["messages"] = reflection.messages;

    const std::string text = meta.dump(2);
    shaderCacheWriteFile(fmt::format("{0}/INTERNAL_META_{1}.json", cacheFolder(), key), text.data(), text.size());
}

bool shaderCacheLoadSpirv(const std::string& key, ShaderReflection& reflection)
{
    const std::string path = shaderCachePath(kSpirvPathFormat, shaderTempFolder(), key);
    const uint32_t size = fileSize(path);
    // A missing or empty file is an ordinary miss and is not logged; only a file with wrong
    // content is.
    if (size == 0)
        return false;
    std::unique_ptr<char, FreeDeleter> block(fileLoadWhole(path));
    uint32_t magic = 0;
    // A file shorter than one word leaves magic at 0 and so fails the check below. A size such as
    // 6 fails as well, since it is no whole number of 4-byte words.
    if (block)
        memcpy(&magic, block.get(), size >= 4 ? 4 : 0);
    if (!block || size % 4 != 0 || magic != kSpirvMagic)
    {
        LOG_ERROR("shaderCacheLoadSpirv", __LINE__, "Ignoring invalid SPIR-V cache file <%s> (%u bytes)", path.c_str(),
                  size);
        return false;
    }
    reflection.spirv.resize(size / 4);
    memcpy(reflection.spirv.data(), block.get(), size);
    return true;
}

// Must follow a successful shaderCacheLoadSpirv on the same reflection. It returns false on any
// problem and changes the reflection only at the very end.
bool read_final_spirv_compilation_output_meta(const std::string& key, ShaderReflection& reflection)
{
    const std::string path = shaderCachePath(kMetaPathFormat, shaderTempFolder(), key);
    std::unique_ptr<char, FreeDeleter> block(fileLoadWhole(path));
    if (!block)
        return false;
    try
    {
        // The block is parsed as a C string, so it has to end in a zero byte.
        const json meta = json::parse(block.get());
        // Raise this number here and in shaderCacheWriteMeta together when the layout of the JSON
        // changes; older entries then count as misses.
        const json& version = meta.at("version");
        if (!version.is_number_integer() || version.get<int64_t>() != 1)
            return false;
        const uint32_t length = readUnsigned(meta, "spirv_length");
        // The two files of an entry are renamed separately, so a reader can meet words and
        // description from different writes. Comparing the word counts catches pairs whose sizes
        // differ.
        if (length != reflection.spirv.size())
        {
            LOG_ERROR("read_final_spirv_compilation_output_meta", 242,
                      "SPIRV Blob length mismatch. Loaded %d, should be %d", int(reflection.spirv.size()), int(length));
            return false;
        }
        // Read into a copy so that a bad entry leaves nothing half-filled behind.
        ShaderReflection read = reflection;
        for (const json& o : readArray(meta, "image_resources"))
            read.image_resources[readString(o, "name")] = {int32_t(readUnsigned(o, "binding")),
                                                           int32_t(readUnsigned(o, "array_size")),
                                                           imgTypeFromShaderFormat(readString(o, "image_type")),
                                                           readBool(o, "read_only"),
                                                           readBool(o, "write_only"),
                                                           readBool(o, "referenced")};
        for (const json& o : readArray(meta, "buffer_resources"))
            read.buffer_resources[readString(o, "name")] = {int32_t(readUnsigned(o, "binding")),
                                                            readBool(o, "read_only"), readBool(o, "write_only"),
                                                            readBool(o, "referenced")};
        for (const json& o : readArray(meta, "sampled_resources"))
            read.sampled_resources[readString(o, "name")] = {
                int32_t(readUnsigned(o, "binding")), int32_t(readUnsigned(o, "array_size")), readBool(o, "referenced")};
        for (const json& o : readArray(meta, "uniform_buffer_resources"))
            read.uniform_buffer_resources[readString(o, "name")] = {int32_t(readUnsigned(o, "binding")),
                                                                    readBool(o, "referenced")};
        if (const auto compute = meta.find("compute"); compute != meta.end())
        {
            read.local_size_x = readUnsigned(*compute, "local_size_x");
            read.local_size_y = readUnsigned(*compute, "local_size_y");
            read.local_size_z = readUnsigned(*compute, "local_size_z");
        }
        for (const json& message : readArray(meta, "messages"))
        {
            if (!message.is_string())
                return false;
            read.messages.push_back(message.get<std::string>());
        }
        reflection = std::move(read);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

// Writes the GLSL with its terminating zero byte and returns the path even when the write failed,
// as the caller also uses it as the name of the text in compiler messages.
std::string shaderWriteCrossCompiledGlsl(const std::string& name, const std::string& text)
{
    const std::string folder = shaderTempFolder() + "/" + shaderTmpGlslFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = fmt::format("{0}/{1}", folder, name);
    shaderCacheWriteFile(path, text.c_str(), text.size() + 1);
    return path;
}
