#include "core/json_text.h"

#include <fmt/format.h>

namespace
{
// The deepest nesting of arrays and objects, counted outside strings; stops once past the limit.
size_t nestingDepth(std::string_view text)
{
    size_t depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size() && deepest <= kJsonMaxDepth; ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}
} // namespace

JsonText jsonReadText(std::string_view text)
{
    JsonText result;
    if (text.find('\0') != std::string_view::npos)
    {
        result.kind = JsonTextKind::Unreadable;
        result.problem = "it holds NUL bytes (not UTF-8 text)";
        return result;
    }
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return result;
    if (nestingDepth(text) > kJsonMaxDepth)
    {
        result.kind = JsonTextKind::Unreadable;
        result.problem = fmt::format("it is nested deeper than {0} levels", kJsonMaxDepth);
        return result;
    }
    try
    {
        result.document = nlohmann::json::parse(text);
        result.kind = JsonTextKind::Document;
    }
    catch (const nlohmann::json::exception& error)
    {
        result.kind = JsonTextKind::Unreadable;
        result.problem = error.what();
    }
    return result;
}
