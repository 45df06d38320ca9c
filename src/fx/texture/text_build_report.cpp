/*
 * Remembers the outcome of a node's last program build and writes log lines when that outcome
 * matters to the user. A node reports its own builds through built; for rebuilds by the shader
 * system it asks rebuiltInPlace and then calls rebuilt, which goes through built as well. Program
 * address and rebuild count together identify the last build seen.
 */
#include "fx/texture/text_build_report.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "fx/texture/post_effect.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>

namespace
{
// The first line of the program's compiler messages that says "error", else its first line; empty without any.
std::string firstError(const ShaderProgram& program)
{
    std::string first;
    for (const Shader* stage : shaderProgramStages(&program))
        for (const std::string& message : stage ? stage->reflection.messages : std::vector<std::string>())
            for (size_t start = 0; start < message.size();)
            {
                // Messages may hold several lines, so each is split at its line feeds; a last line
                // without one ends at the message's size.
                const size_t feed = message.find('\n', start);
                const size_t end = feed == std::string::npos ? message.size() : feed;
                const std::string line = message.substr(start, end - start);
                // The match is a case-sensitive substring test, so a summary such as "2 errors"
                // counts too if it comes first.
                if (line.find("error") != std::string::npos)
                    return line;
                if (first.empty())
                    first = line;
                start = end + 1;
            }
    return first;
}
} // namespace

void TextBuildReport::built(const std::string& name, const ShaderProgram* program)
{
    const bool usable = postProgramUsable(program);
    // Only a success after a failure is announced; failed starts false, so a first good build
    // stays silent.
    if (usable && failed)
    {
        const std::string line = fmt::format("{0}: compiled", name);
        LOG_INFO("TextBuildReport::built", __LINE__, "%s", line.c_str());
        eventSinkAddLine(line.c_str());
    }
    failed = !usable;
    seen = program;
    seenRebuilds = program ? program->rebuilds : 0;
}

bool TextBuildReport::rebuiltInPlace(const ShaderProgram* program) const
{
    // A different program address is not an in-place rebuild: the node learns of a new program
    // through built.
    return program && program == seen && program->rebuilds != seenRebuilds;
}

void TextBuildReport::rebuilt(const std::string& name, const ShaderProgram* program, const char* shown)
{
    // Recording comes first, also for a failure: it stores the new count, so rebuiltInPlace turns
    // false and one rebuild is reported once.
    built(name, program);
    if (postProgramUsable(program))
        return;
    const std::string error = program ? firstError(*program) : std::string();
    const std::string line =
        fmt::format("{0}: did not rebuild after a file it includes changed ({1}): nothing is drawn with it until its "
                    "files build, {2}",
                    name, error.empty() ? "the lines before this one say why" : error, shown);
    LOG_ERROR("TextBuildReport::rebuilt", __LINE__, "%s", line.c_str());
    eventSinkAddLine(line.c_str());
}
