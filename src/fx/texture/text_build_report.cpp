#include "fx/texture/text_build_report.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "fx/texture/post_effect.h"

#include <fmt/format.h>

void TextBuildReport::built(const std::string& name, const ShaderProgram* program)
{
    const bool usable = postProgramUsable(program);
    if (usable && failed)
    {
        const std::string line = fmt::format("{0}: compiled", name);
        LOG_INFO("TextBuildReport::built", __LINE__, "%s", line.c_str());
        eventSinkAddLine(line.c_str());
    }
    failed = !usable;
}
