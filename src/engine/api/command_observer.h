#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class RenderContext;
struct Shader;

// What the GPU layer recorded, for tests that check the order and content of GPU work without reading the
// GPU back. Nothing is observed unless an observer is installed.
struct ObservedCommand
{
    enum Kind
    {
        Dispatch,
        DispatchIndirect,
        Draw,
        DrawIndexed,
        DrawIndirect,
        DrawIndexedIndirect,
    };
    Kind kind = Dispatch;
    std::string program;         // the program's name; for a compute program from a file, its file
    uint32_t counts[3] = {};     // groups of a dispatch; vertex or index count and instances of a direct draw
    uint32_t argumentOffset = 0; // byte offset of an indirect command in its buffer
    // The CPU records (temp data) bound on the context since its previous command, by binding name.
    std::map<std::string, std::vector<uint8_t>> records;
    // Buffer ranges bound since the previous command, by binding name: the bytes the CPU wrote into them while
    // the observer was installed (zero where it wrote nothing); ranges above kObservedRangeBytes by a digest
    // of those bytes.
    std::map<std::string, std::vector<uint8_t>> buffers;
    std::map<std::string, uint64_t> bufferDigests;
    // Textures bound since the previous command, by binding name: each texture's name, size, format, the mip
    // bound and a digest of the CPU's last upload into it. Textures are told apart by what they are, not by their
    // ids, which per-frame textures renew.
    std::map<std::string, std::vector<std::string>> textures;
    // The images a draw renders into, by name: colour targets, then depth.
    std::vector<std::string> targets;
    // The fixed-function state of a draw (cull mode, depth, blending ...), as the pipeline key holds it, then the
    // primitive mode it was drawn with (filled or as lines: dynamic state outside the key).
    std::vector<uint8_t> state;
    // The program's stages, so that a reader can ask which of the bound bytes its shaders read.
    std::vector<std::shared_ptr<const Shader>> stages;
};

// Bound ranges up to this size are observed byte by byte.
constexpr uint64_t kObservedRangeBytes = 65536;

class CommandObserver
{
  public:
    std::vector<ObservedCommand> commands;
    // The commands of one program, in order.
    std::vector<const ObservedCommand*> of(const std::string& program) const;

    std::map<const RenderContext*, ObservedCommand> pending;
    // What the CPU wrote into each buffer while installed, by buffer id: runs of bytes by offset.
    std::map<uint32_t, std::map<uint64_t, std::vector<uint8_t>>> written;
    // A digest of what the CPU last uploaded into each texture layer while installed, by texture id and layer.
    std::map<std::pair<int32_t, int32_t>, uint64_t> uploaded;
};

// Installs (or with null removes) the observer; the caller keeps it alive while installed.
void commandObserverInstall(CommandObserver* observer);
void observeRecord(const RenderContext& context, const std::string& name, const void* data, uint32_t size);
void observeBufferWrite(uint32_t buffer, uint64_t offset, const void* data, uint64_t size);
void observeTextureUpload(int32_t texture, int32_t layer, const void* data, uint64_t size);
void observeBufferBinding(const RenderContext& context, const std::string& name, uint32_t buffer, uint64_t offset,
                          uint64_t size);
// `entries`: texture id and mip of each element.
void observeTextureBinding(const RenderContext& context, const std::string& name,
                           const std::vector<std::pair<int32_t, int32_t>>& entries);
void observePrimitiveMode(const RenderContext& context, int32_t mode);
void observeCommand(const RenderContext& context, ObservedCommand::Kind kind, uint32_t a, uint32_t b, uint32_t c,
                    uint32_t argumentOffset);
