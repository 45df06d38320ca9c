#include "editor/snippet_manager.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/project.h"

#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

using json = nlohmann::json;

SnippetStore* snippetStore = nullptr;

namespace
{
std::string snippetsPath()
{
    return globalProject ? fmt::format("{0}/snippets.json", globalProject->path) : std::string();
}

// Appends the elements up to the first malformed one; false (with the reason) when one was found.
bool readSnippets(const json& root, SnippetStore& store, std::string& problem)
{
    if (!root.is_object() || !root.contains("snippets") || !root["snippets"].is_array())
    {
        problem = "\"snippets\" is not a list";
        return false;
    }
    for (const json& element : root["snippets"])
    {
        if (!element.is_object() || !element.contains("category") || !element["category"].is_number_integer() ||
            !element.contains("description") || !element["description"].is_string() || !element.contains("json") ||
            !element["json"].is_string())
        {
            problem = "a snippet without an integer \"category\", a \"description\" or a \"json\" text";
            return false;
        }
        const int64_t category = element["category"].get<int64_t>();
        if (category < 0 || category >= kSnippetCategoryCount)
            continue;
        store.lists[category].push_back(
            {element["description"].get<std::string>(), element["json"].get<std::string>()});
    }
    return true;
}
} // namespace

void uiLoadSnippets(SnippetStore& store)
{
    if (store.loaded)
        return;
    store.loaded = true;
    const std::string path = snippetsPath();
    if (path.empty())
        return;
    const std::optional<std::string> bytes = dataLoadBytes(path);
    if (!bytes)
        return;
    const JsonText text = jsonReadText(*bytes);
    std::string problem = text.problem;
    if (text.kind == JsonTextKind::Empty ||
        (text.kind == JsonTextKind::Document && readSnippets(text.document, store, problem)))
        return;
    LOG_ERROR("uiLoadSnippets", __LINE__, "Failed to read <%s>: %s; the file is kept as it is", path.c_str(),
              problem.c_str());
    fileKeepUnreadable(dataFullPathStr(path));
}

void uiSaveSnippets(SnippetStore& store)
{
    const std::string path = snippetsPath();
    if (path.empty())
        return;
    json list = json::array();
    for (int32_t category = 0; category < kSnippetCategoryCount; ++category)
        for (const Snippet& snippet : store.lists[category])
            list.push_back({{"category", category}, {"description", snippet.description}, {"json", snippet.json}});
    std::string text;
    try
    {
        text = json{{"snippets", list}}.dump(4);
    }
    catch (const json::exception& error)
    {
        LOG_ERROR("uiSaveSnippets", __LINE__, "Failed to write <%s>: %s", path.c_str(), error.what());
        return;
    }
    const std::string full = dataFullPathStr(path);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ignored);
    const FileWriteResult written = fileWriteReplace(full, text);
    if (written == FileWriteResult::OpenFailed || written == FileWriteResult::WriteFailed)
        LOG_ERROR("uiSaveSnippets", __LINE__, "Failed to write <%s>; the previous file is kept", path.c_str());
}
