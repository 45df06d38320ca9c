#pragma once
#include "engine/api/grd_compute.h"
#include "shaders/image_type.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Buffers to bind, by the names the shaders declare.
using BufferBindings = std::unordered_map<std::string, BufferRange>;

// CPU data that a binding copies into the frame's uniform ring.
BufferRange bufferRangeFromData(const void* data, uint32_t size);
// The same with a copy of at most 16 bytes kept inside the range.
BufferRange bufferRangeFromValue(const void* data, uint32_t size);
// A zeroed buffer that stands in for buffers whose owners do not exist.
GpuBufferHandle* bufferFallback();

enum TextureBindingFlags : uint32_t
{
    BindingHasSamplerKind = 1,
    BindingHasLayer = 8,
};

// The textures bound under one name, one per array element.
struct TextureBinding
{
    struct Entry
    {
        int32_t id = 0;
        int32_t mip = -1;     // -1 all mips
        int32_t mipCount = 0; // with mip -1: the first mipCount mips; 0 all
        bool srgb = false;    // sampled through an sRGB view
    };

    ImageType type = ImageType(-1); // informative
    uint32_t flags = 0;
    int32_t layer = -1; // the one layer or cube face to view when BindingHasLayer is set
    int32_t samplerKind = 0;
    std::vector<Entry> entries;
};
using TextureBindings = std::unordered_map<std::string, TextureBinding>;

// All mips, sampled with the kind.
TextureBinding textureBindingSampled(const TextureHandle* texture, int32_t samplerKind);
// Mip 0 alone, sampled with the kind.
TextureBinding textureBindingMip0(const TextureHandle* texture, int32_t samplerKind);
// One mip with the default sampler: storage images.
TextureBinding textureBindingMip(const TextureHandle* texture, int32_t mip);

// Each binding call does nothing on an inactive context; names the program does not reference are skipped.
// The first call after a begin, dispatch or draw allocates fresh descriptor sets.
void BindBuffers(RenderContext& context, const BufferBindings& bindings);
void BindTextures(RenderContext& context, const TextureBindings& bindings);
// The lookup textures every program may sample by name. A texture whose source is not registered yet is
// bound as a zeroed stand-in of the declared shape.
void BindGlobalTextures(RenderContext& context);
// Lets the subsystem that owns a global lookup texture ("s_BRDF", "s_Gradients" ...) supply it.
using GlobalTextureSource = TextureHandle* (*)();
void globalTextureSetSource(const std::string& name, GlobalTextureSource source);

void AllocateDescriptorSets(RenderContext& context);
// Gives every declared descriptor element that nothing was bound to a stand-in, so that no element a
// dispatch or draw can read is unwritten.
void CompleteDescriptorSets(RenderContext& context);
// True when every name the program requires is bound; otherwise the report of the missing names.
bool CheckBoundResources(RenderContext& context);
// Records that a name the program requires is bound (other names are ignored), and asks about it.
void markBound(RenderContext& context, std::string_view name);
bool isBound(const RenderContext& context, std::string_view name);
void dump_missing_resources(const RenderContext& context);
