#include "shaders/shader_preprocessor.h"

#include "core/data_files.h"
#include "core/event_sink.h"
#include "core/log.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace
{
constexpr size_t kLineBufferBytes = 8192;
// dataFullPath cuts joined paths at this length; a longer include would silently name another file.
constexpr size_t kMaxFullPath = 1024;

std::string folderOf(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Budgets of one stage. Files that include each other with #include_multiple multiply: three of 128 lines
// expand two million times. The output, includes and inline blocks counted with it, is bounded, and so are
// the file loads, which cost far more than the few bytes a small include adds. Our own largest stages stay
// far below both.
constexpr size_t kMaxStageBytes = size_t(8) << 20;
constexpr size_t kMaxStageNestings = 4096;

std::string normalName(const std::string& name) { return std::filesystem::path(name).lexically_normal().string(); }

// A name cut to at most `limit` bytes between UTF-8 characters, "..." marking the cut.
std::string boundedName(const std::string& name, size_t limit)
{
    size_t length = std::min(name.size(), limit);
    while (length < name.size() && length > 0 && (uint8_t(name[length]) & 0xC0) == 0x80)
        length--;
    return length < name.size() ? name.substr(0, length) + "..." : name;
}

bool breaksMarker(char c) { return uint8_t(c) < ' ' || c == 0x7F; }

// The compiler reads a "#line" marker's file name as a quoted string without escapes, ended by any line break. The
// names it sees (includes, inline blocks) come from files: they take a bounded form in which none can break the line.
constexpr size_t kMaxMarkerName = 200;

std::string markerName(const std::string& name)
{
    std::string quoted = boundedName(name, kMaxMarkerName);
    std::replace_if(
        quoted.begin(), quoted.end(), [](char c) { return breaksMarker(c) || c == '"' || c == '\\'; }, '_');
    return quoted;
}

// The names of texts spliced in by name never reach the compiler (they become tokens): their markers escape what
// would end the line or the string, so that a name reads back as it was given. Bounded so that the marker fits a line
// whatever it escapes.
constexpr size_t kMaxTextName = 1024;

std::string escapedName(const std::string& name)
{
    std::string escaped;
    for (char c : name)
    {
        if (c == '"' || c == '\\')
            escaped += {'\\', c};
        else if (breaksMarker(c))
            escaped += fmt::format("\\x{0:02x}", uint8_t(c));
        else
            escaped += c;
    }
    return escaped;
}

// The quoted name from its opening quote on, escapes read back (others stay as written); none when it is not closed.
std::optional<std::string> unescapedName(std::string_view quoted)
{
    std::string name;
    for (size_t i = 0; i < quoted.size(); ++i)
    {
        const char c = quoted[i];
        if (c == '"')
            return name;
        const char next = i + 1 < quoted.size() ? quoted[i + 1] : '\0';
        unsigned value = 0;
        if (c == '\\' && (next == '"' || next == '\\'))
        {
            name += next;
            ++i;
        }
        else if (c == '\\' && next == 'x' && i + 3 < quoted.size() &&
                 std::from_chars(quoted.data() + i + 2, quoted.data() + i + 4, value, 16).ptr == quoted.data() + i + 4)
        {
            name += char(value);
            i += 3;
        }
        else
            name += c;
    }
    return std::nullopt;
}

// "#line N" or "#line N \"name\"": the line number and the name (empty when none is given); none for anything else.
std::optional<std::pair<int64_t, std::string>> parseLineMarker(const std::string& line)
{
    if (!line.starts_with("#line ") && !line.starts_with("#line\t"))
        return std::nullopt;
    const char* p = line.c_str() + 5;
    char* after = nullptr;
    const long long number = strtoll(p, &after, 10);
    if (after == p || number < 0)
        return std::nullopt;
    const size_t open = line.find('"', size_t(after - line.c_str()));
    const std::optional<std::string> name =
        open == std::string::npos ? std::nullopt : unescapedName(std::string_view(line).substr(open + 1));
    return std::pair{int64_t(number), name.value_or(std::string())};
}

// The index of a marker's token ("@3"); none for a name.
std::optional<size_t> tokenIndex(const std::string& name)
{
    size_t index = 0;
    if (!name.starts_with('@'))
        return std::nullopt;
    const auto [after, error] = std::from_chars(name.data() + 1, name.data() + name.size(), index);
    if (error != std::errc() || after != name.data() + name.size())
        return std::nullopt;
    return index;
}

// The text with its markers' tokens replaced by the names they stand for, as a reader of the text knows them.
std::string withMarkerNames(const std::string& text, const std::vector<std::string>& names)
{
    std::string named;
    named.reserve(text.size());
    for (size_t start = 0; start < text.size();)
    {
        const size_t feed = text.find('\n', start);
        const size_t end = feed == std::string::npos ? text.size() : feed + 1;
        const std::string line = text.substr(start, end - start);
        const auto marker = line.starts_with("#line") ? parseLineMarker(line) : std::nullopt;
        const std::optional<size_t> token = marker ? tokenIndex(marker->second) : std::nullopt;
        if (token && *token < names.size())
            named += fmt::format("#line {0} \"{1}\"{2}", marker->first, escapedName(names[*token]),
                                 feed == std::string::npos ? "" : "\n");
        else
            named += line;
        start = end;
    }
    return named;
}

struct FreeDeleter
{
    void operator()(char* p) const { free(p); }
};

// State of one stage across the nested calls.
struct Stage
{
    std::vector<std::string> chain; // the names of the texts being processed, to catch include cycles
    std::vector<std::string> names; // the names the markers' tokens stand for, the stage's own first
    size_t written = 0;             // bytes of output so far, against kMaxStageBytes
    size_t nestings = 0;            // includes and inline blocks so far, against kMaxStageNestings

    // The token a marker writes for a text's name. A text may hold a marker on every line.
    std::string token(const std::string& name)
    {
        const auto [found, added] = tokens.try_emplace(name, names.size());
        if (added)
            names.push_back(found->first);
        return fmt::format("@{0}", found->second);
    }

  private:
    std::unordered_map<std::string, size_t> tokens; // index in `names` by name
};

PreprocessResult preprocess(const std::string& source, const std::string& fileName, const ShaderDefines& defines,
                            std::vector<std::string>& includes, std::vector<std::string>& notes, Stage& stage)
{
    PreprocessResult result;
    const std::string localFolder = folderOf(fileName);
    int64_t counter = 2;
    // Includes and inline blocks are named by the text that holds them; the stage's own text and the texts spliced
    // in by name go by their tokens.
    const std::string ownName = stage.chain.size() == 1 ? stage.token(fileName) : markerName(fileName);
    // The name the following lines are counted under: this text's, or a named text's spliced into it.
    std::string lineName = ownName;

    // Appends this call's own text; nested texts were counted where they were written.
    auto emit = [&](const std::string& text)
    {
        result.text += text;
        stage.written += text.size();
    };

    // A dropped directive leaves an empty line, so that the lines after it keep their numbers.
    auto keepLine = [&]
    {
        emit("\n");
        counter++;
    };

    // Preprocesses a nested text (an include or an inline block); nothing when it failed.
    auto nest = [&](const std::string& text, const std::string& name) -> std::optional<std::string>
    {
        if (++stage.nestings > kMaxStageNestings)
        {
            result.errors.push_back(fmt::format("More than {} includes and inline blocks in one stage, at <{}> in <{}>",
                                                kMaxStageNestings, name, fileName));
            return std::nullopt;
        }
        const std::string key = normalName(name);
        if (std::find(stage.chain.begin(), stage.chain.end(), key) != stage.chain.end())
        {
            result.errors.push_back(fmt::format("Include cycle: <{}> includes itself (from <{}>)", name, fileName));
            return std::nullopt;
        }
        stage.chain.push_back(key);
        PreprocessResult nested = preprocess(text, name, defines, includes, notes, stage);
        stage.chain.pop_back();
        result.errors.insert(result.errors.end(), nested.errors.begin(), nested.errors.end());
        if (!nested.ok)
            return std::nullopt;
        return std::move(nested.text);
    };

    const char* cursor = source.c_str();
    const char* const end = cursor + strlen(cursor);
    while (cursor < end)
    {
        if (stage.written > kMaxStageBytes)
        {
            result.errors.push_back(
                fmt::format("Preprocessed text exceeds {} bytes in <{}>; stopped expanding", kMaxStageBytes, fileName));
            return result;
        }
        const char* feed = static_cast<const char*>(memchr(cursor, '\n', size_t(end - cursor)));
        const char* lineEnd = feed ? feed : end;
        const char* next = feed ? feed + 1 : end;
        if (lineEnd > cursor && lineEnd[-1] == '\r' && feed)
            --lineEnd;
        const size_t length = size_t(lineEnd - cursor);
        if (length >= kLineBufferBytes)
        {
            LOG_ERROR("shaderPreprocessInclude", 139, "Line too long!:%lld <%s>\\n", static_cast<long long>(length),
                      cursor);
            result.errors.push_back(fmt::format("Line too long ({} characters) in <{}>", length, fileName));
            return result;
        }
        std::string line(cursor, length);
        cursor = next;

        if (const auto marker = parseLineMarker(line))
        {
            // A bare marker returns to this text's own lines; the compiler would keep the last name.
            lineName = marker->second.empty() ? ownName : stage.token(marker->second);
            emit(fmt::format("#line {0} \"{1}\"\n", marker->first, lineName));
            counter = marker->first + 1;
            continue;
        }
        if (line.starts_with("#note"))
        {
            line[0] = '/';
            line[1] = '/';
            if (line.size() >= 7)
                notes.push_back(line.substr(5));
        }
        else if (line.starts_with("#inline"))
        {
            const size_t open = line.size() >= 8 ? line.find('<', 7) : std::string::npos;
            const size_t close = line.size() >= 8 ? line.find('>', 7) : std::string::npos;
            const auto define = open == std::string::npos || close == std::string::npos || close < open
                                    ? defines.end()
                                    : defines.find(line.substr(open + 1, close - open - 1));
            if (define == defines.end())
            {
                keepLine();
                continue;
            }
            const std::string& name = define->first;
            const std::optional<std::string> nested = nest(define->second, name);
            if (!nested)
                return result;
            // A block counts its own lines, so that a text spliced into it can hand them back.
            emit(fmt::format("// -- Inline define _{0}_ follows\n#line 1 \"{0}\"\n", name));
            result.text += *nested;
            emit(fmt::format("// -- Inline file _{0}_ done\n#line {1} \"{2}\"\n", name, counter, lineName));
            counter++;
            continue;
        }
        else if (line.starts_with("#include"))
        {
            const bool multiple = line.starts_with("#include_multiple");
            size_t open = std::string::npos, close = std::string::npos;
            bool quoted = false;
            if (line.size() >= 9)
            {
                open = line.find('"', 8);
                quoted = open != std::string::npos;
                if (quoted)
                    close = line.rfind('"');
                else
                {
                    open = line.find('<', 8);
                    close = line.rfind('>');
                }
            }
            if (open == std::string::npos || close == std::string::npos || close <= open)
            {
                result.errors.push_back("Failed to parse #include line <" + line + ">\n");
                return result;
            }
            const std::string name = line.substr(open + 1, close - open - 1);
            const std::string resolved = quoted ? localFolder + "/" + name : name;
            if (!multiple && std::find(includes.begin(), includes.end(), resolved) != includes.end())
            {
                keepLine();
                continue;
            }
            if (strlen(dataBasePath()) + resolved.size() > kMaxFullPath)
            {
                result.errors.push_back(fmt::format("Include path too long: <{}> in <{}>", resolved, fileName));
                return result;
            }
            if (!dataPathResolvesInside(resolved))
            {
                result.errors.push_back(
                    fmt::format("Include path leaves the asset folder: <{}> in <{}>", resolved, fileName));
                return result;
            }
            std::unique_ptr<char, FreeDeleter> loaded(dataLoadFile(resolved.c_str()));
            if (!loaded)
            {
                result.errors.push_back("    Failed to load include file <" + name + "> Base file:<" + fileName +
                                        "> Local base file:<" + localFolder + ">");
                return result;
            }
            const std::optional<std::string> nested = nest(loaded.get(), resolved);
            if (!nested)
            {
                // Read, so watched: the file that mends the stage may be this one.
                includes.push_back(resolved);
                return result;
            }
            emit(fmt::format("// -- Include file {0} follows:\n#line 1 \"{1}\"\n", name, name));
            result.text += *nested;
            emit(fmt::format("// -- Include file {0} done\n#line {1} \"{2}\"\n", name, counter, lineName));
            counter++;
            includes.push_back(resolved);
            continue;
        }
        emit(line + '\n');
        counter++;
    }
    result.ok = true;
    return result;
}
} // namespace

PreprocessResult shaderPreprocessInclude(const std::string& source, const std::string& fileName,
                                         const ShaderDefines& defines, std::vector<std::string>& includes,
                                         std::vector<std::string>& notes)
{
    Stage stage;
    stage.chain.push_back(normalName(fileName));
    PreprocessResult result = preprocess(source, fileName, defines, includes, notes, stage);
    result.names = std::move(stage.names);
    return result;
}

std::optional<PreprocessResult> shaderLoadPreprocessInclude(const std::string& path, const ShaderDefines& defines,
                                                            std::vector<std::string>& includes,
                                                            std::vector<std::string>& notes)
{
    std::unique_ptr<char, FreeDeleter> loaded(dataLoadFile(path.c_str()));
    if (!loaded)
    {
        LOG_ERROR("shaderLoadPreprocessInclude", 283, "Failed to load shader file <%s>", path.c_str());
        return std::nullopt;
    }
    PreprocessResult result = shaderPreprocessInclude(loaded.get(), path, defines, includes, notes);
    if (!result.ok)
    {
        const std::string text = fmt::format("Failed to preprocess: <{0}> base path:<{1}>", path, folderOf(path));
        LOG_ERROR("shaderLoadPreprocessInclude", 302, "%s", text.c_str());
        eventSinkAddLine(text.c_str());
        for (const std::string& error : result.errors)
        {
            LOG_ERROR("shaderLoadPreprocessInclude", 306, "  %s", error.c_str());
            eventSinkAddLine(error.c_str());
        }
        return std::nullopt;
    }
    if (result.text.find("#define DUMP_PREPROCESSED 1") != std::string::npos)
    {
        const std::string dumpName = fmt::format("{0}.pp", pathFileName(path));
        LOG_INFO("shaderLoadPreprocessInclude", 318, "Writing preprocessed shader source to <%s>", dumpName.c_str());
        if (FILE* f = fopen(dumpName.c_str(), "wb"))
        {
            const std::string named = withMarkerNames(result.text, result.names);
            fwrite(named.data(), 1, named.size(), f);
            fclose(f);
        }
    }
    return result;
}

void shaderAppendNamedText(std::string& into, const std::string& name, const std::string& text)
{
    if (text.empty())
        return;
    into += fmt::format("#line 1 \"{0}\"\n", escapedName(boundedName(name, kMaxTextName)));
    into += text;
    if (text.back() != '\n')
        into += '\n';
    const int64_t linesBefore = std::count(into.begin(), into.end(), '\n');
    into += fmt::format("#line {0}\n", linesBefore + 2);
}

namespace
{
// Calls `each` with every line of a message, its line feed included.
template <class Each> void forEachLine(const std::string& message, Each each)
{
    for (size_t start = 0; start < message.size();)
    {
        const size_t feed = message.find('\n', start);
        const size_t end = feed == std::string::npos ? message.size() : feed + 1;
        each(std::string_view(message.data() + start, end - start));
        start = end;
    }
}

// A message line that starts with `prefix` and a number ended by ':' ("name:12: error: ..."): the number, and what
// follows the ':'.
std::optional<std::pair<int64_t, std::string_view>> numberedLine(std::string_view line, std::string_view prefix)
{
    if (!line.starts_with(prefix))
        return std::nullopt;
    int64_t number = 0;
    const char* digits = line.data() + prefix.size();
    const char* const end = line.data() + line.size();
    const auto [after, error] = std::from_chars(digits, end, number);
    if (error != std::errc() || after == digits || after == end || *after != ':')
        return std::nullopt;
    return std::pair{number, std::string_view(after + 1, size_t(end - after - 1))};
}
} // namespace

std::string shaderMessageOnUsersText(const std::string& message, const std::string& compiledText)
{
    const std::string ownToken = "@0";
    const std::string prefix = ownToken + ":";
    if (message.find(prefix) == std::string::npos)
        return message;
    // The name and number each line of the compiled text counts as; a marker sets them for the lines after it.
    std::vector<std::pair<std::string, int64_t>> counted;
    std::string name;
    int64_t number = 1;
    for (size_t start = 0; start < compiledText.size();)
    {
        const size_t feed = compiledText.find('\n', start);
        const size_t end = feed == std::string::npos ? compiledText.size() : feed;
        if (const auto marker = parseLineMarker(compiledText.substr(start, end - start)))
        {
            number = marker->first;
            if (!marker->second.empty())
                name = marker->second;
            counted.emplace_back(std::string(), 0);
        }
        else
            counted.emplace_back(name, number++);
        start = end + 1;
    }

    // Lines of the texts spliced in by name, whose tokens follow the stage's own.
    const auto isText = [&](const std::pair<std::string, int64_t>& c)
    { return c.first.starts_with('@') && c.first != ownToken; };
    std::string moved;
    forEachLine(message,
                [&](std::string_view line)
                {
                    const auto numbered = numberedLine(line, prefix);
                    if (!numbered)
                    {
                        moved += line;
                        return;
                    }
                    const auto place = std::find(counted.begin(), counted.end(), std::pair{ownToken, numbered->first});
                    const auto before = std::find_if(std::make_reverse_iterator(place), counted.rend(), isText);
                    const auto later = std::find_if(place, counted.end(), isText);
                    if (before == counted.rend() && later == counted.end())
                    {
                        moved += line;
                        return;
                    }
                    const auto& [text, textLine] = before != counted.rend() ? *before : *later;
                    std::string_view rest = numbered->second;
                    const bool lineFeed = rest.ends_with('\n');
                    if (lineFeed)
                        rest.remove_suffix(1);
                    moved += fmt::format("{0}:{1}:{2} ({3}){4}", text, textLine, rest,
                                         before != counted.rend() ? "found after the end of the text"
                                                                  : "found before the text",
                                         lineFeed ? "\n" : "");
                });
    return moved;
}

std::string shaderMessageWithNames(const std::string& message, const std::vector<std::string>& names)
{
    std::string named;
    forEachLine(message,
                [&](std::string_view line)
                {
                    const auto numbered = numberedLine(line, "@");
                    if (numbered && numbered->first >= 0 && size_t(numbered->first) < names.size())
                        named += fmt::format("{0}:{1}", names[size_t(numbered->first)], numbered->second);
                    else
                        named += line;
                });
    return named;
}

std::string shaderDefinesBlock(const ShaderDefines& defines)
{
    std::string block;
    for (const auto& [key, value] : defines)
    {
        if (key.find("INLINE_") != std::string::npos)
            block += fmt::format("#define {0} 1\n", key);
        else
            block += fmt::format("#define {0} {1}\n", key, value);
    }
    return block;
}

std::string shaderIncludeFileMap(const std::string& compileName, const std::string& path,
                                 const std::vector<std::string>& includes)
{
    std::string map = fmt::format("0:<{0}><{1}>\n", compileName, path);
    for (size_t i = 0; i < includes.size(); i++)
        map += fmt::format("{0}:{1}\n", i, includes[i]);
    return map;
}
