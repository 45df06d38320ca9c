/*
 * Saves filtered cube textures to disk and restores them on a later start. Storing reads the mips
 * back, puts a header with key, shape and checksum before them and writes the file. Loading
 * derives the same key and path from its inputs, checks the header, reads the payload into an
 * upload buffer and creates the texture only once the checksum matches. The key stands in both
 * file name and header, so changed inputs lead to another file. The in-memory decoder shares the
 * header and checksum tests with loading.
 */
#include "engine/api/cube_cache.h"

#include "core/data_files.h"
#include "core/log.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_upload.h"
#include "shaders/shader_cache.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <optional>

namespace
{
constexpr char kMagic[8] = {'Q', 'V', 'C', 'U', 'B', 'E', '\r', '\n'};
// Covers the layout of the header and payload and is compared on reading. kContentVersion goes
// into the key instead and so changes the file name.
constexpr uint32_t kFormatVersion = 2;
// Raise whenever the face conversion or the filter changes what a cube holds: older files then miss.
constexpr uint32_t kContentVersion = 1;
constexpr const char* kFilterProgram = "shaders/blurcube.comp";

// Copied to and from the file byte for byte, in the machine's byte order. The fields fall on their
// natural alignment without padding: 8 + 4 + 4 + 16 + 16 + 8 + 16 = 72 bytes.
struct FileHeader
{
    char magic[8];
    uint32_t version;
    uint32_t headerBytes;
    uint64_t key[2];
    uint32_t type;
    uint32_t faceSize;
    uint32_t mips;
    uint32_t layers;
    uint64_t payloadBytes;
    uint64_t payloadHash[2];
};
// A field added or resized changes the file layout: raise kFormatVersion together with this
// number.
static_assert(sizeof(FileHeader) == 72);

// The checksum of a payload; murmur takes a 32-bit length, so larger payloads go in slices, each seeded by the
// hash so far.
Hash128 payloadHash(std::span<const uint8_t> payload)
{
    // With slices of 1 GiB a payload of 2.5 GiB takes three rounds, and each length fits the
    // int32_t below. An empty payload skips the loop and keeps the hash of nothing.
    constexpr size_t kSlice = size_t(1) << 30;
    Hash128 hash = murmurHash3_x64_128(nullptr, 0, 0);
    for (size_t offset = 0; offset < payload.size(); offset += kSlice)
    {
        const size_t length = std::min(kSlice, payload.size() - offset);
        // The seed is 32 bits wide, so the two halves of the hash so far are folded together and
        // cut down.
        hash = murmurHash3_x64_128(payload.data() + offset, int32_t(length), uint32_t(hash.h1 ^ hash.h2));
    }
    return hash;
}

// The driver as the device reports it: a cache filled by one driver is not read by another.
std::vector<uint8_t> deviceIdentity()
{
    const VkPhysicalDeviceProperties& properties = GFXAPI::GetDeviceContext().vulkanDevice->properties;
    // Three 32-bit numbers, then the 16 bytes of the UUID: 28 bytes.
    std::vector<uint8_t> identity(sizeof(uint32_t) * 3 + VK_UUID_SIZE);
    const uint32_t numbers[3] = {properties.vendorID, properties.deviceID, properties.driverVersion};
    memcpy(identity.data(), numbers, sizeof(numbers));
    memcpy(identity.data() + sizeof(numbers), properties.pipelineCacheUUID, VK_UUID_SIZE);
    return identity;
}
} // namespace

uint64_t cubeCachePayloadBytes(const CubeCacheShape& shape)
{
    const uint64_t texel = imgGpuBytesForImageType(shape.type);
    uint64_t bytes = 0;
    // The bound of 32 keeps the shift below defined for a 32-bit face size. Sides stop shrinking
    // at 1: a face of 4 with 3 mips has 16 + 4 + 1 = 21 texels, which at 8 bytes each over six
    // faces makes 1008 bytes. Without mips the result is 0, which the callers here treat as a
    // shape that cannot be cached.
    for (uint32_t mip = 0; mip < shape.mips && mip < 32; mip++)
    {
        const uint64_t side = std::max<uint64_t>(shape.faceSize >> mip, 1);
        bytes += side * side * texel * 6;
    }
    return bytes;
}

Hash128 cubeCacheKey(std::span<const uint8_t> source, const CubeCacheShape& shape, float roughnessStep,
                     std::string_view filterText, std::span<const uint8_t> deviceIdentity)
{
    // Each input of variable length is reduced to a hash of its own first, so bytes cannot move
    // from the end of one input to the start of the next and give the same key.
    const Hash128 sourceHash = payloadHash(source);
    const Hash128 filterHash = payloadHash({reinterpret_cast<const uint8_t*>(filterText.data()), filterText.size()});
    const Hash128 deviceHash = payloadHash(deviceIdentity);
    uint32_t step = 0;
    // The bit pattern is hashed, not a rounded value: any change of the step gives different
    // words.
    memcpy(&step, &roughnessStep, sizeof(step));
    // Eleven words of 64 bits, 88 bytes with no padding between them, whose stray contents would
    // make the key vary.
    const uint64_t words[] = {kContentVersion, uint64_t(shape.type), shape.faceSize, shape.mips,    step,
                              sourceHash.h1,   sourceHash.h2,        filterHash.h1,  filterHash.h2, deviceHash.h1,
                              deviceHash.h2};
    return murmurHash3_x64_128(words, int32_t(sizeof(words)), 0);
}

std::vector<uint8_t> cubeCacheEncode(const Hash128& key, const CubeCacheShape& shape, std::span<const uint8_t> payload)
{
    FileHeader header{};
    memcpy(header.magic, kMagic, sizeof(kMagic));
    header.version = kFormatVersion;
    header.headerBytes = sizeof(FileHeader);
    header.key[0] = key.h1;
    header.key[1] = key.h2;
    header.type = uint32_t(shape.type);
    header.faceSize = shape.faceSize;
    header.mips = shape.mips;
    header.layers = 6;
    header.payloadBytes = payload.size();
    const Hash128 hash = payloadHash(payload);
    header.payloadHash[0] = hash.h1;
    header.payloadHash[1] = hash.h2;
    std::vector<uint8_t> file(sizeof(header) + payload.size());
    memcpy(file.data(), &header, sizeof(header));
    std::copy(payload.begin(), payload.end(), file.begin() + sizeof(header));
    return file;
}

namespace
{
// Everything but the payload's checksum; the header read, or nothing with the reason in problem.
std::optional<FileHeader> checkedHeader(std::span<const uint8_t> file, const Hash128& key, const CubeCacheShape& shape,
                                        std::string* problem)
{
    auto refuse = [&](const char* reason) -> std::optional<FileHeader>
    {
        if (problem)
            *problem = reason;
        return std::nullopt;
    };
    FileHeader header{};
    if (file.size() < sizeof(header))
        return refuse("shorter than its header");
    // Copied out because the file's bytes need not be aligned for the 64-bit fields.
    memcpy(&header, file.data(), sizeof(header));
    // Magic and version come before the other fields, which mean something only in this layout.
    if (memcmp(header.magic, kMagic, sizeof(kMagic)) != 0)
        return refuse("not a cube cache file");
    if (header.version != kFormatVersion || header.headerBytes != sizeof(header))
        return refuse("another version");
    if (header.key[0] != key.h1 || header.key[1] != key.h2)
        return refuse("made for another source, filter or device");
    // Computed from the wanted shape, not taken from the file, so cubeCacheLoad can size its
    // buffer by payloadBytes after this check.
    const uint64_t expected = cubeCachePayloadBytes(shape);
    if (header.type != uint32_t(shape.type) || header.faceSize != shape.faceSize || header.mips != shape.mips ||
        header.layers != 6 || header.payloadBytes != expected || expected == 0)
        return refuse("of another shape");
    return header;
}

// Writes the reason only on a mismatch, so an empty problem stays empty when the payload is good.
bool checksumMatches(const FileHeader& header, std::span<const uint8_t> payload, std::string* problem)
{
    const Hash128 hash = payloadHash(payload);
    if (hash.h1 == header.payloadHash[0] && hash.h2 == header.payloadHash[1])
        return true;
    if (problem)
        *problem = "damaged: the checksum differs";
    return false;
}
} // namespace

std::span<const uint8_t> cubeCacheDecode(std::span<const uint8_t> file, const Hash128& key, const CubeCacheShape& shape,
                                         std::string* problem)
{
    const std::optional<FileHeader> header = checkedHeader(file, key, shape, problem);
    if (!header)
        return {};
    // The subtraction cannot wrap: checkedHeader has refused files shorter than a header.
    if (file.size() - sizeof(FileHeader) != header->payloadBytes)
    {
        if (problem)
            *problem = "cut short or overlong";
        return {};
    }
    // A view into the caller's bytes, not a copy: they must outlive the returned span.
    const std::span<const uint8_t> payload = file.subspan(sizeof(FileHeader));
    return checksumMatches(*header, payload, problem) ? payload : std::span<const uint8_t>();
}

namespace
{
struct CacheEntry
{
    Hash128 key;
    std::string path;
};

std::optional<CacheEntry> cacheEntry(const CubeCacheShape& shape, std::span<const uint8_t> source, float roughnessStep)
{
    // Frames that never run on the device would fill the file with whatever the memory held.
    if (rootContext || GFXAPI::GetDeviceContext().recordOnly || cubeCachePayloadBytes(shape) == 0)
        return std::nullopt;
    // The program's text is part of the key, so an edited filter leads to another file.
    const std::optional<std::string> filterText = dataLoadBytes(kFilterProgram);
    if (!filterText)
        return std::nullopt;
    const Hash128 key = cubeCacheKey(source, shape, roughnessStep, *filterText, deviceIdentity());
    // Each half is padded to 16 hex digits, so two different keys cannot run together into one
    // name.
    return CacheEntry{key, fmt::format("{0}/ENVMAP_{1:016x}{2:016x}.cube", shaderCacheFolderPath(), key.h1, key.h2)};
}

// The width stands for both sides of a face; cubeCacheStore lets only square faces through.
CubeCacheShape shapeOf(const TextureHandle& cube) { return {cube.type, uint32_t(cube.width), uint32_t(cube.mips)}; }
} // namespace

std::string cubeCacheFileFor(const CubeCacheShape& shape, std::span<const uint8_t> source, float roughnessStep)
{
    const std::optional<CacheEntry> entry = cacheEntry(shape, source, roughnessStep);
    return entry ? entry->path : std::string();
}

TextureHandle* cubeCacheLoad(const std::string& name, const CubeCacheShape& shape, std::span<const uint8_t> source,
                             float roughnessStep)
{
    const std::optional<CacheEntry> entry = cacheEntry(shape, source, roughnessStep);
    if (!entry)
        return nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(entry->path.c_str(), "rb"), fclose);
    if (!file)
        return nullptr;
    // The payload is read straight into the buffer the upload copies from.
    uint8_t headerBytes[sizeof(FileHeader)];
    const size_t headerRead = fread(headerBytes, 1, sizeof(headerBytes), file.get());
    std::string problem;
    // After a short read the span holds only the bytes that arrived, so the size test in
    // checkedHeader refuses it.
    const std::optional<FileHeader> header = checkedHeader({headerBytes, headerRead}, entry->key, shape, &problem);
    TextureHandle* cube = nullptr;
    if (header)
    {
        HostBuffer staging = hostBufferCreate(header->payloadBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
        // The end of the file must follow the payload directly: extra bytes are refused just as
        // missing ones are.
        const bool whole = staging.mapped &&
                           fread(staging.mapped, 1, header->payloadBytes, file.get()) == header->payloadBytes &&
                           fgetc(file.get()) == EOF;
        if (!whole)
            problem = "cut short or overlong";
        if (whole && checksumMatches(*header, {staging.mapped, header->payloadBytes}, &problem))
        {
            cube = txtCreateWithMips(name, TextureCube, int32_t(shape.faceSize), int32_t(shape.faceSize), shape.type);
            // The shape's mip count is not passed to the creation, so the count the texture got is
            // compared. With another count the payload's packing would not fit it.
            if (cube->mips != int32_t(shape.mips) || !UploadTextureMips(cube, 0, staging, header->payloadBytes))
            {
                txtDestroy(cube);
                cube = nullptr;
            }
        }
        hostBufferDestroy(staging);
    }
    // A missing file has returned earlier without a message; a refused one gets a warning.
    if (!problem.empty())
        LOG_WARN("cubeCacheLoad", __LINE__, "Making <%s> again: its cache file is %s", name.c_str(), problem.c_str());
    return cube;
}

void cubeCacheStore(TextureHandle* cube, std::span<const uint8_t> source, float roughnessStep)
{
    if (!cube || cube->kind != TextureCube || cube->width != cube->height)
        return;
    const CubeCacheShape shape = shapeOf(*cube);
    const std::optional<CacheEntry> entry = cacheEntry(shape, source, roughnessStep);
    std::vector<uint8_t> payload;
    // Without an entry the read-back is not even started. A payload of another size than the shape
    // demands is not written, since loading would refuse it.
    if (!entry || !txtReadMips(cube, 0, payload) || payload.size() != cubeCachePayloadBytes(shape))
        return;
    const std::vector<uint8_t> file = cubeCacheEncode(entry->key, shape, payload);
    shaderCacheWriteFile(entry->path, file.data(), file.size());
}
