/*
 * Keeps a CPU-side journal of GPU work while an observer is installed. The binding hooks collect
 * records, buffer contents, textures and the primitive mode in one pending command per context;
 * observeCommand moves that out, adds program, stages, state and targets, and appends it to the
 * command list. Buffer writes and texture uploads are tracked apart from contexts, by buffer id or
 * texture layer. A binding takes its contents from them at the moment it is observed, so a write
 * that comes after the binding does not show in it.
 */
#include "engine/api/command_observer.h"

#include "engine/api/grd_compute.h"
#include "engine/api/grd_texture.h"
#include "shaders/shader_compiler.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fmt/format.h>

namespace
{
CommandObserver* installed = nullptr;
} // namespace

// The pointers aim into commands and hold only until the next command is appended, which may
// reallocate the vector.
std::vector<const ObservedCommand*> CommandObserver::of(const std::string& program) const
{
    std::vector<const ObservedCommand*> found;
    for (const ObservedCommand& command : commands)
        if (command.program == program)
            found.push_back(&command);
    return found;
}

void commandObserverInstall(CommandObserver* observer) { installed = observer; }

void observeRecord(const RenderContext& context, const std::string& name, const void* data, uint32_t size)
{
    if (!installed || !data)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Binding a name again before the command replaces its earlier bytes.
    installed->pending[&context].records[name].assign(bytes, bytes + size);
}

// Keeps the runs of a buffer free of overlap: what the write covers is cut out of older runs, then
// the write becomes a run of its own. A write of 4 bytes at 8 into a run of 16 at 0 leaves runs at
// 0 (8 bytes), 8 (4 bytes) and 12 (4 bytes).
void observeBufferWrite(uint32_t buffer, uint64_t offset, const void* data, uint64_t size)
{
    if (!installed || !data || size == 0)
        return;
    const uint64_t end = offset + size;
    std::map<uint64_t, std::vector<uint8_t>>& runs = installed->written[buffer];
    // Earlier runs keep only their bytes outside the write.
    auto run = runs.lower_bound(offset);
    // The run before lower_bound starts below the offset but may reach into the write, so the scan
    // begins one run earlier.
    if (run != runs.begin())
        --run;
    while (run != runs.end() && run->first < end)
    {
        const uint64_t start = run->first;
        // Only the run stepped back to can end before the write; it stays as it is.
        if (start + run->second.size() <= offset)
        {
            ++run;
            continue;
        }
        // The bytes are moved out before the erase because both leftovers are cut from them.
        std::vector<uint8_t> old = std::move(run->second);
        run = runs.erase(run);
        if (start < offset)
            runs[start].assign(old.begin(), old.begin() + ptrdiff_t(offset - start));
        if (start + old.size() > end)
            runs[end].assign(old.begin() + ptrdiff_t(end - start), old.end());
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    runs[offset].assign(bytes, bytes + size);
}

void observeTextureUpload(int32_t texture, int32_t layer, const void* data, uint64_t size)
{
    if (!installed || !data)
        return;
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (uint64_t i = 0; i < size; ++i)
        hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    installed->uploaded[{texture, layer}] = hash;
}

void observeBufferBinding(const RenderContext& context, const std::string& name, uint32_t buffer, uint64_t offset,
                          uint64_t size)
{
    if (!installed)
        return;
    const bool whole = size <= kObservedRangeBytes;
    std::vector<uint8_t> bytes(whole ? size_t(size) : 0, 0);
    uint64_t hash = 1469598103934665603ull; // FNV-1a over the written runs and their places
    auto mix = [&hash](const void* data, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    };
    if (auto runs = installed->written.find(buffer); runs != installed->written.end())
        for (const auto& [start, run] : runs->second)
        {
            // Clips the run to the bound range. A run of 64 bytes at 0 under a range of 32 bytes
            // at 48 gives 48 to 64: bytes 48 onwards of the run, placed at byte 0 of the range.
            const uint64_t from = std::max(start, offset);
            const uint64_t to = std::min(start + run.size(), offset + size);
            if (from >= to)
                continue;
            if (whole)
                memcpy(bytes.data() + (from - offset), run.data() + (from - start), size_t(to - from));
            else
            {
                // The place counts from the start of the range, so the same contents bound at
                // another buffer offset give the same digest.
                const uint64_t place = from - offset;
                mix(&place, sizeof(place));
                mix(run.data() + (from - start), size_t(to - from));
            }
        }
    if (whole)
        installed->pending[&context].buffers[name] = std::move(bytes);
    else
        installed->pending[&context].bufferDigests[name] = hash;
}

void observeTextureBinding(const RenderContext& context, const std::string& name,
                           const std::vector<std::pair<int32_t, int32_t>>& entries)
{
    if (!installed)
        return;
    std::vector<std::string>& observed = installed->pending[&context].textures[name];
    observed.clear();
    for (const auto& [id, mip] : entries)
    {
        const TextureRecord& texture = txtGetRecord(id);
        uint64_t upload = 0;
        // INT32_MIN sorts before any layer, so the walk starts at the texture's first entry and
        // ends when the id changes. Multiplying before each xor makes the order of the layers
        // count. A texture without an observed upload keeps 0.
        for (auto layer = installed->uploaded.lower_bound({id, INT32_MIN});
             layer != installed->uploaded.end() && layer->first.first == id; ++layer)
            upload = upload * 1099511628211ull ^ layer->second;
        observed.push_back(fmt::format("{} {}x{}x{} {} {} mip {} upload {}", texture.name, texture.width,
                                       texture.height, texture.depth, texture.layers, int32_t(texture.format), mip,
                                       upload));
    }
}

void observePrimitiveMode(const RenderContext& context, int32_t mode)
{
    if (installed)
        installed->pending[&context].state = {uint8_t(mode)};
}

void observeCommand(const RenderContext& context, ObservedCommand::Kind kind, uint32_t a, uint32_t b, uint32_t c,
                    uint32_t argumentOffset)
{
    if (!installed)
        return;
    ObservedCommand command = std::move(installed->pending[&context]);
    // Erased so that the next command on this context starts empty; the key is a plain address,
    // which a later context could reuse.
    installed->pending.erase(&context);
    command.kind = kind;
    if (const ShaderProgram* program = context.program)
    {
        command.program = !program->name.empty() || !program->compute ? program->name : program->compute->path;
        for (const std::shared_ptr<Shader>& stage :
             {program->vertex, program->fragment, program->compute, program->geometry})
            if (stage)
                command.stages.push_back(stage);
        if (program->tessellation)
            for (const std::shared_ptr<Shader>& stage :
                 {program->tessellation->control, program->tessellation->evaluation})
                if (stage)
                    command.stages.push_back(stage);
    }
    if (kind != ObservedCommand::Dispatch && kind != ObservedCommand::DispatchIndirect)
    {
        // Until here the state holds at most the byte from observePrimitiveMode. It is set aside
        // so that the fixed-function bytes come first and the mode last.
        const std::vector<uint8_t> mode = std::move(command.state);
        const auto state = renderStateBytes(context.state);
        command.state.assign(state.begin(), state.end());
        command.state.insert(command.state.end(), mode.begin(), mode.end());
        // Empty slots are skipped, so a position in targets is not an attachment slot.
        for (uint32_t i = 0; i < context.colourTargetCount; ++i)
            if (context.colourTargets[i] && context.colourTargets[i]->id)
                command.targets.push_back(txtGetRecord(context.colourTargets[i]->id).name);
        if (context.depthTarget && context.depthTarget->id)
            command.targets.push_back(txtGetRecord(context.depthTarget->id).name);
    }
    command.counts[0] = a;
    command.counts[1] = b;
    command.counts[2] = c;
    command.argumentOffset = argumentOffset;
    installed->commands.push_back(std::move(command));
}
