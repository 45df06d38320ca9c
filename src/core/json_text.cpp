#include "core/json_text.h"

#include <fmt/format.h>

#include <algorithm>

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

// Where the parser stopped, in the words a person editing the file by hand can act on.
std::string describeParseError(std::string_view text, const nlohmann::json::parse_error& error)
{
    // The parser's byte is the 1-based count of characters it read, the offending one included.
    const size_t at = std::min<size_t>(error.byte > 0 ? error.byte - 1 : 0, text.size());
    // Lines end in LF, CR LF or a CR alone; columns count characters as an editor shows them, not the bytes of
    // their UTF-8 form.
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < at; ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line, lineStart = i + 1;
    size_t column = 1;
    for (size_t i = lineStart; i < at; ++i)
        column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    std::string what;
    if (at >= text.size() || text.find_first_not_of(" \t\r\n", at) == std::string_view::npos)
        what = "the text ends early";
    else
    {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const std::string shown =
            c >= 0x20 && c < 0x7f ? fmt::format("'{0}'", char(c)) : fmt::format("byte 0x{0:02x}", c);
        what = fmt::format("{0} is not expected there", shown);
    }
    return fmt::format("it is not valid JSON: line {0}, column {1}: {2}", line, column, what);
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
    catch (const nlohmann::json::parse_error& error)
    {
        result.kind = JsonTextKind::Unreadable;
        result.problem = describeParseError(text, error);
    }
    catch (const nlohmann::json::exception&)
    {
        // Only a number too large for any type gets here.
        result.kind = JsonTextKind::Unreadable;
        result.problem = "it is not valid JSON: a number is too large";
    }
    return result;
}
