#pragma once
#include "shaders/image_type.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct ImageResourceInfo
{
    int32_t binding = 0;
    int32_t array_size = 1;
    ImageType image_type = ImageType(-1); // -1: the shader declares no format
    bool read_only = false;
    bool write_only = false;
    bool referenced = false;
};

struct SampledResourceInfo
{
    int32_t binding = 0;
    int32_t array_size = 1;
    bool referenced = false;
};

struct BufferResourceInfo
{
    int32_t binding = 0;
    bool read_only = false;
    bool write_only = false;
    bool referenced = false;
};

struct UniformBufferResourceInfo
{
    int32_t binding = 0;
    bool referenced = false;
};

// The scalar kind of a block member.
enum class BlockScalar : uint8_t
{
    Float,
    Int,
    UInt,
    Other, // bool, double, structs
};

// A member of a uniform or storage block as the compiled stage lays it out; the fields of a member that is a
// struct (not an array of them) are members of their own, named "outer.inner", with offsets from the block's start.
struct BlockMemberInfo
{
    uint32_t offset = 0;
    uint32_t size = 0; // arrays whole; 0 for an array of unknown size
    BlockScalar scalar = BlockScalar::Other;
    uint32_t components = 1;   // a vector's width
    uint32_t columns = 1;      // matrices
    uint32_t matrixStride = 0; // bytes between a matrix's columns, or its rows when row-major
    bool rowMajor = false;
    uint32_t arraySize = 1;   // 0: unknown size
    uint32_t arrayStride = 0; // arrays: bytes from one element to the next
    uint32_t index = 0;       // declaration order, over the fields of structs too
};

struct BlockLayoutInfo
{
    uint32_t size = 0; // declared size, a trailing array of unknown size not counted
    std::map<std::string, BlockMemberInfo, std::less<>> members; // found by any text, without a copy
    // One element of each member that is an array of structs, laid out as a block of its own: its fields at
    // offsets from the element's start, its size the array's stride. Packed alone and placed at its index.
    std::map<std::string, std::shared_ptr<const BlockLayoutInfo>, std::less<>> elements;
};

// The element layout of `member`, an array of structs of the block; null without one.
const BlockLayoutInfo* blockElementLayout(const BlockLayoutInfo* layout, std::string_view member);

// What a compiled stage declares, keyed by resource name; the descriptor set follows from the stage.
struct ShaderReflection
{
    std::map<std::string, ImageResourceInfo> image_resources;
    std::map<std::string, SampledResourceInfo> sampled_resources;
    std::map<std::string, BufferResourceInfo> buffer_resources;
    std::map<std::string, UniformBufferResourceInfo> uniform_buffer_resources;
    std::map<std::string, BlockLayoutInfo> block_layouts; // uniform and storage blocks
    std::vector<std::string> messages;
    std::vector<uint32_t> spirv;
    uint32_t local_size_x = 0;
    uint32_t local_size_y = 0;
    uint32_t local_size_z = 0;
};

void shaderReflectionInit(ShaderReflection& record);
void shaderReflectionCopy(ShaderReflection& destination, const ShaderReflection& source);
void shaderReflectionRelease(ShaderReflection& record);

// Fills the resource maps and the local size from the record's SPIR-V words. Resources named in
// `bindingZero` are marked unreferenced. False, with a message added, for a module this system cannot use.
bool shaderReflectionExtract(ShaderReflection& record, const std::set<std::string>& bindingZero);
// Fills only the block layouts, for a record whose other fields came from the cache. False for unusable words.
bool shaderReflectionExtractBlocks(ShaderReflection& record);
