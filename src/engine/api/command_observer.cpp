#include "engine/api/command_observer.h"

#include "engine/api/grd_compute.h"
#include "shaders/shader_compiler.h"
#include "shaders/shader_program.h"

namespace
{
CommandObserver* installed = nullptr;
}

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
    installed->pending[&context][name].assign(bytes, bytes + size);
}

void observeCommand(const RenderContext& context, ObservedCommand::Kind kind, uint32_t a, uint32_t b, uint32_t c,
                    uint32_t argumentOffset)
{
    if (!installed)
        return;
    ObservedCommand command;
    command.kind = kind;
    if (const ShaderProgram* program = context.program)
        command.program = !program->name.empty() || !program->compute ? program->name : program->compute->path;
    command.counts[0] = a;
    command.counts[1] = b;
    command.counts[2] = c;
    command.argumentOffset = argumentOffset;
    command.records = std::move(installed->pending[&context]);
    installed->pending.erase(&context);
    installed->commands.push_back(std::move(command));
}
