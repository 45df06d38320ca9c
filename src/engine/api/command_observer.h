#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class RenderContext;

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
};

class CommandObserver
{
  public:
    std::vector<ObservedCommand> commands;
    // The commands of one program, in order.
    std::vector<const ObservedCommand*> of(const std::string& program) const;

    std::map<const RenderContext*, std::map<std::string, std::vector<uint8_t>>> pending;
};

// Installs (or with null removes) the observer; the caller keeps it alive while installed.
void commandObserverInstall(CommandObserver* observer);
void observeRecord(const RenderContext& context, const std::string& name, const void* data, uint32_t size);
void observeCommand(const RenderContext& context, ObservedCommand::Kind kind, uint32_t a, uint32_t b, uint32_t c,
                    uint32_t argumentOffset);
