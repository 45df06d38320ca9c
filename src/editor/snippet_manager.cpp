/*
 * Keeps a list of reusable graph fragments per category, stored as JSON text in the global
 * project's folder. A selection of nodes is serialised into the pending fields of the store, then
 * two popups ask for category and description before it joins a list. Clicking an entry in the
 * manager window turns its text back into nodes, which are renamed where needed, placed and
 * selected. Edits change the store in memory and set `changed`; the file is written by the Save
 * button or by uiSaveChangedSnippets. Elements of the file that the editor cannot list travel
 * through the store and are written back.
 */
#include "editor/snippet_manager.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/project.h"
#include "editor/node_canvas.h"
#include "editor/node_editor.h"
#include "editor/shader_editor.h"
#include "editor/window_layout.h"
#include "graph/component_naming.h"
#include "graph/engine_component.h"
#include "graph/graph_file.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>
#include <set>

using json = nlohmann::json;

SnippetStore* snippetStore = nullptr;

namespace
{
// Empty while there is no global project; loading and saving then do nothing.
std::string snippetsPath()
{
    return globalProject ? fmt::format("{0}/snippets.json", globalProject->path) : std::string();
}

// The `contains` tests must come before the lookups: operator[] on a const json object requires
// the key to exist. A category written as 1.0 is a float to the parser and makes the element
// unreadable.
bool snippetReadable(const json& element)
{
    return element.is_object() && element.contains("category") && element["category"].is_number_integer() &&
           element.contains("description") && element["description"].is_string() && element.contains("json") &&
           element["json"].is_string();
}

// Appends the snippets the editor lists; every other element (another category, or one it cannot read) is kept
// as read and named in one line. False, with the reason, when the file holds no list of snippets.
bool readSnippets(const json& root, SnippetStore& store, const std::string& path, std::string& problem)
{
    if (!root.is_object() || !root.contains("snippets") || !root["snippets"].is_array())
    {
        problem = "\"snippets\" is not a list";
        return false;
    }
    std::set<int64_t> otherCategories;
    size_t others = 0, unreadable = 0;
    for (const json& element : root["snippets"])
    {
        const bool readable = snippetReadable(element);
        const int64_t category = readable ? element["category"].get<int64_t>() : -1;
        // The range is checked on the 64-bit value, before it serves as an index into `lists`, so
        // an oversized number from the file cannot wrap into a listed category.
        if (!readable || category < 0 || category >= kSnippetCategoryCount)
        {
            store.kept.push_back(element.dump());
            if (readable)
            {
                ++others;
                otherCategories.insert(category);
            }
            else
                ++unreadable;
            continue;
        }
        store.lists[category].push_back(
            {element["description"].get<std::string>(), element["json"].get<std::string>()});
    }
    if (store.kept.empty())
        return true;
    std::string what;
    if (others)
    {
        std::string categories;
        // The set gives each category once, in ascending order. If 7 and 9 are not listed, two
        // snippets of 7 and one of 9 give "3 snippets of categories 7, 9 the editor does not
        // list".
        for (const int64_t category : otherCategories)
            categories += fmt::format("{0}{1}", categories.empty() ? "" : ", ", category);
        what = fmt::format("{0} snippet{1} of {2} {3} the editor does not list", others, others == 1 ? "" : "s",
                           otherCategories.size() == 1 ? "category" : "categories", categories);
    }
    if (unreadable)
        what += fmt::format("{0}{1} element{2} it cannot read as a snippet", what.empty() ? "" : " and ", unreadable,
                            unreadable == 1 ? "" : "s");
    LOG_WARN("uiLoadSnippets", __LINE__, "<%s> holds %s; they are kept in the file as they are", path.c_str(),
             what.c_str());
    return true;
}
} // namespace

void uiLoadSnippets(SnippetStore& store)
{
    if (store.loaded)
        return;
    // Set before the attempt, so a missing or unreadable file is tried, and complained about, once
    // rather than in every frame the window is drawn.
    store.loaded = true;
    const std::string path = snippetsPath();
    if (path.empty())
        return;
    // No file is the normal state until the first "Save".
    if (!std::filesystem::exists(dataFullPathStr(path)))
        return;
    const std::optional<std::string> bytes = dataLoadSavedFile(path);
    if (!bytes)
        return;
    const JsonText text = jsonReadText(*bytes);
    std::string problem = text.problem;
    // An empty file counts as no snippets. `problem` starts as the parser's reason and is replaced
    // by readSnippets when the JSON is sound but holds no list, so the error line below covers
    // both failures.
    if (text.kind == JsonTextKind::Empty ||
        (text.kind == JsonTextKind::Document && readSnippets(text.document, store, path, problem)))
        return;
    LOG_ERROR("uiLoadSnippets", __LINE__, "Failed to read <%s>: %s; the file is kept as it is", path.c_str(),
              problem.c_str());
    fileKeepUnreadable(dataFullPathStr(path));
}

// Rebuilds the whole file from the store: the listed snippets by category, then the kept elements,
// which therefore move to the end of the list. `changed` is not consulted, so the Save button
// writes even when nothing was edited.
void uiSaveSnippets(SnippetStore& store)
{
    const std::string path = snippetsPath();
    if (path.empty())
        return;
    json list = json::array();
    for (int32_t category = 0; category < kSnippetCategoryCount; ++category)
        for (const Snippet& snippet : store.lists[category])
            list.push_back({{"category", category}, {"description", snippet.description}, {"json", snippet.json}});
    // These strings came from dump() in readSnippets, so they parse again into the same elements.
    for (const std::string& element : store.kept)
        list.push_back(json::parse(element));
    std::string text;
    try
    {
        // dump throws on a string that is not valid UTF-8. Returning from the handler leaves the
        // file on disk untouched and `changed` as it was.
        text = json{{"snippets", list}}.dump(4);
    }
    catch (const json::exception& error)
    {
        LOG_ERROR("uiSaveSnippets", __LINE__, "Failed to write <%s>: %s", path.c_str(), error.what());
        return;
    }
    const std::string full = dataFullPathStr(path);
    std::error_code ignored;
    // An error here is ignored because the write below has its own result, which is checked.
    std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ignored);
    std::string problem;
    const std::string previous = fileWriteKeptNote(full);
    const FileWriteResult written = fileWriteReplace(full, text, &problem);
    if (written == FileWriteResult::OpenFailed || written == FileWriteResult::WriteFailed)
        LOG_ERROR("uiSaveSnippets", __LINE__, "Failed to write <%s>: %s%s", path.c_str(), problem.c_str(),
                  previous.c_str());
    else if (written == FileWriteResult::Ok)
        store.changed = false;
}

void uiSaveChangedSnippets()
{
    if (!snippetStore || !snippetStore->changed)
        return;
    LOG_INFO("uiSaveChangedSnippets", __LINE__, "Saving the changed snippets to <%s>", snippetsPath().c_str());
    uiSaveSnippets(*snippetStore);
}

namespace
{
// The index is the number stored as "category" in the file, so reordering these names would
// relabel snippets already saved.
constexpr const char* kCategoryNames[kSnippetCategoryCount] = {"Material", "Misc"};
constexpr const char* kTrashIcon = "\xef\x87\xb8"; // U+F1F8 of the icon font
// Carries the request from uiBeginSaveAsSnippet to uiDrawSnippetPopups. ImGui derives a popup's id
// from the current id stack, so OpenPopup has to run at the same level as its BeginPopup.
bool openCategoryPopup = false;

// Needs a chosen category, since pendingCategory is used as an index; uiDrawSnippetPopups returns
// before this call while none is chosen. The comparison is exact and stays within one category, so
// the same description may appear in another.
bool descriptionFree(const SnippetStore& store)
{
    if (store.pendingDescription.empty())
        return false;
    for (const Snippet& snippet : store.lists[store.pendingCategory])
        if (snippet.description == store.pendingDescription)
            return false;
    return true;
}
} // namespace

void uiInsertSnippet(const Snippet& snippet)
{
    if (!currentComponents || !nodeEditor)
        return;
    std::vector<EngineComponent*> created;
    if (!DeserializeComponents(snippet.json, created, GraphSource::Paste))
    {
        LOG_WARN("uiInsertSnippet", __LINE__, "Snippet <%s> not inserted: its graph text cannot be read",
                 snippet.description.c_str());
        return;
    }
    if (created.empty())
    {
        LOG_WARN("uiInsertSnippet", __LINE__, "Snippet <%s> not inserted: it holds no node this editor can make",
                 snippet.description.c_str());
        return;
    }
    // A name another node has is made unique; the snippet's own nodes that named its outputs follow it, the project's
    // keep naming the node they named.
    for (EngineComponent* component : created)
        if (componentNameTaken(component->name, component))
            renameComponent(component, uniqueComponentName(component->name), created);
    // Finds the top left corner of the group, so that the offsets passed on keep the nodes'
    // arrangement. Nodes at (300, 200) and (450, 120) give the corner (300, 120) and the offsets
    // (0, 80) and (150, 0).
    float left = 99999.0f, top = 99999.0f;
    for (const EngineComponent* component : created)
    {
        left = std::min(left, component->editorX);
        top = std::min(top, component->editorY);
    }
    std::vector<std::pair<EngineComponent*, ImVec2>> placed;
    for (EngineComponent* component : created)
        placed.emplace_back(component, ImVec2(component->editorX - left, component->editorY - top));
    uiPlaceNewComponentsOnCanvas(placed);
    // The inserted nodes alone are selected, so that the next action (a Delete) takes them and nothing else.
    canvasClearSelection();
    // The canvas and the node editor each hold a selection; both are cleared and filled together
    // so that they agree.
    nodeEditor->selectedIds.clear();
    for (EngineComponent* component : created)
    {
        canvasSelectNode(component->runtimeId);
        nodeEditor->selectedIds.insert(component->runtimeId);
    }
}

void uiBeginSaveAsSnippet(const std::vector<EngineComponent*>& selection)
{
    if (!snippetStore)
        return;
    SnippetStore& store = *snippetStore;
    // Has to run before SerializeComponents, or shader text still waiting in the editor would be
    // absent from the snippet.
    shaderEditorApplyTyped();
    store.pendingDescription.clear();
    store.pendingJson.clear();
    store.pendingCategory = kSnippetNoCategory;
    if (selection.size() == 1)
        store.pendingDescription = selection.front()->name;
    // Serialised now rather than on "Save", so edits to the nodes while the popups are open do not
    // reach the snippet.
    store.pendingJson = SerializeComponents(selection);
    openCategoryPopup = true;
}

// Must run every frame. pendingCategory drives the steps: while it is kSnippetNoCategory the
// category popup may show, and once a category is picked the description dialog opens in the same
// frame and stays until Cancel or Save resets it.
void uiDrawSnippetPopups()
{
    if (!snippetStore)
        return;
    SnippetStore& store = *snippetStore;
    if (openCategoryPopup)
        ImGui::OpenPopup("SnippetCategoryPopup");
    openCategoryPopup = false;
    if (ImGui::BeginPopup("SnippetCategoryPopup"))
    {
        for (int32_t category = 0; category < kSnippetCategoryCount; ++category)
            if (ImGui::Selectable(kCategoryNames[category]))
            {
                store.pendingCategory = category;
                ImGui::CloseCurrentPopup();
            }
        ImGui::EndPopup();
    }
    if (store.pendingCategory == kSnippetNoCategory)
        return;
    // Opens the dialog again whenever it is found closed while a category is pending, so the
    // sequence ends through its buttons.
    if (!ImGui::IsPopupOpen("Snippet Description"))
        ImGui::OpenPopup("Snippet Description");
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, {0.5f, 0.5f});
    if (ImGui::BeginPopupModal("Snippet Description", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
    {
        ImGui::InputText("Description", &store.pendingDescription);
        bool close = ImGui::Button("Cancel");
        ImGui::SameLine();
        // While the description is empty or already used in the category, this text stands in
        // place of the Save button, so no such entry can be added here.
        if (!descriptionFree(store))
            ImGui::TextUnformatted("Invalid description");
        else if (ImGui::Button("Save"))
        {
            store.lists[store.pendingCategory].push_back({store.pendingDescription, store.pendingJson});
            // The snippet is in memory at this point; this flag is what gets it written by
            // uiSaveChangedSnippets.
            store.changed = true;
            close = true;
        }
        if (close)
        {
            store.pendingCategory = kSnippetNoCategory;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

void uiDrawSnippetManager()
{
    if (!snippetStore)
        return;
    SnippetStore& store = *snippetStore;
    // Called every frame, but returns at once after the first attempt.
    uiLoadSnippets(store);
    uiPlaceWindow("Snippet Manager");
    if (ImGui::Begin("Snippet Manager"))
    {
        ImGui::BeginChild("Snippets");
        if (ImGui::Button("Save"))
            uiSaveSnippets(store);
        for (int32_t category = 0; category < kSnippetCategoryCount; ++category)
        {
            ImVec4 colour;
            // Spreads the hues by category: 0 gives hue 0 and 1 gives about 0.57, with the same
            // muted saturation and brightness.
            ImGui::ColorConvertHSVtoRGB(float(category) / 1.75f, 0.4f, 0.5f, colour.x, colour.y, colour.z);
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(colour.x, colour.y, colour.z, 0.4f));
            ImGui::PushStyleColor(ImGuiCol_Header, ImVec4(colour.x, colour.y, colour.z, 0.8f));
            // Rows are numbered from 0 in each category, so without this id the first rows of two
            // categories would share their button ids.
            ImGui::PushID(category);
            if (ImGui::CollapsingHeader(kCategoryNames[category], ImGuiTreeNodeFlags_DefaultOpen))
            {
                // A copy: a delete changes the list while it is walked.
                const std::vector<Snippet> list = store.lists[category];
                for (size_t i = 0; i < list.size(); ++i)
                {
                    ImGui::PushID(int(i));
                    if (ImGui::Button(list[i].description.c_str()))
                        uiInsertSnippet(list[i]);
                    ImGui::SameLine();
                    const bool remove = ImGui::Button(fmt::format("{0}##Delete", kTrashIcon).c_str());
                    // Popped before the possible `break` below, which would otherwise leave the id
                    // stack unbalanced.
                    ImGui::PopID();
                    if (remove)
                    {
                        // `i` is valid for the live list because the copy still matches it up to
                        // the first removal. The `break` ends the walk before the indices drift
                        // apart; the remaining rows of this category return in the next frame.
                        store.lists[category].erase(store.lists[category].begin() + ptrdiff_t(i));
                        store.changed = true;
                        break;
                    }
                }
            }
            ImGui::PopID();
            ImGui::PopStyleColor(2);
        }
        ImGui::EndChild();
    }
    // ImGui requires End for every Begin, even when Begin returned false for a collapsed window.
    ImGui::End();
}
