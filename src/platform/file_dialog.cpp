/*
 * Runs a modal file browser that hands back one path under a root folder. Open stores the root,
 * filter and start name and fills the listing; Draw then turns clicks, typed text and keys into
 * calls of enter, which changes folder and relists, or accept, which judges the text field. Listed
 * names and typed text pass through fileDialogResolve before they are used. accept changes folder,
 * leaves a message, finishes with a result, or parks the path in pending until Draw's overwrite
 * question is answered.
 */
#include "platform/file_dialog.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
std::string lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

constexpr const char* kOverwriteTitle = "Overwrite?";
} // namespace

std::vector<std::string> fileDialogPatterns(const std::string& filter)
{
    size_t open = filter.find('('), close = filter.rfind(')');
    std::vector<std::string> patterns;
    if (open == std::string::npos || close == std::string::npos || close < open)
        return patterns;
    std::istringstream words(filter.substr(open + 1, close - open - 1));
    // One catch-all word throws away the patterns gathered so far, because an empty list is what
    // fileDialogMatches reads as no restriction: "(*.png *.*)" gives {}, "(*.png *.HDR)" gives
    // {"*.png", "*.hdr"}.
    for (std::string word; words >> word;)
        if (word != "*" && word != "*.*")
            patterns.push_back(lower(word));
        else
            return {};
    return patterns;
}

bool fileDialogMatches(const std::vector<std::string>& patterns, const std::string& name)
{
    if (patterns.empty())
        return true;
    std::string lowered = lower(name);
    for (const std::string& pattern : patterns)
    {
        if (pattern.starts_with("*"))
        {
            std::string_view tail = std::string_view(pattern).substr(1);
            // The name must be longer than the tail, so "*.png" takes "a.png" but not a file named
            // just ".png".
            if (lowered.size() > tail.size() && lowered.ends_with(tail))
                return true;
        }
        else if (lowered == pattern)
            return true;
    }
    return false;
}

std::optional<fs::path> fileDialogResolve(const fs::path& root, const fs::path& folder, const std::string& entered)
{
    fs::path typed(entered);
    if (entered.empty() || typed.is_absolute() || folder.is_absolute())
        return std::nullopt;
    std::error_code error;
    fs::path base = fs::weakly_canonical(root, error);
    if (error)
        return std::nullopt;
    // Links are followed before the check, so one pointing out of the root is refused like "..".
    fs::path full = fs::weakly_canonical(base / folder / typed, error);
    if (error)
        return std::nullopt;
    // Both paths are canonical here, so comparing them by text is enough. With root /a and folder
    // "sub", "../x" becomes /a/x and gives "x", while "../../b" becomes /b, gives "../b" and is
    // refused. Comparing the whole first component lets a name such as "..x" through.
    fs::path relative = full.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return relative;
}

void FileDialog::Open(const std::string& dialogTitle, Mode dialogMode, const fs::path& rootFolder,
                      const std::string& filter, const std::string& start)
{
    std::error_code error;
    // ImGui does not show the text from "##" on but counts it in the popup's ID, which keeps equal
    // titles elsewhere apart.
    title = dialogTitle + "##file_dialog";
    mode = dialogMode;
    root = fs::weakly_canonical(rootFolder, error);
    if (error)
        root = rootFolder;
    patterns = fileDialogPatterns(filter);
    filterLabel = filter;
    result.clear();
    pending.clear();
    field.clear();
    status.clear();
    open = openRequested = focusField = true;
    // Lists the root first, so the dialog has a valid folder even when start is empty or refused.
    // Root and patterns must be set by now, since enter reads both.
    enter(".");
    if (std::optional<fs::path> target = fileDialogResolve(root, ".", start))
    {
        const fs::path parent = target->parent_path();
        if (fs::is_directory(root / parent, error))
        {
            enter(parent.empty() ? fs::path(".") : parent);
            field = target->filename().string();
        }
    }
}

void FileDialog::enter(const fs::path& relative)
{
    // Normalising turns "sub/.." into ".", the one spelling of the root that the tests for the
    // ".." entry and Draw's path line recognise.
    folder = relative.lexically_normal();
    if (folder.empty())
        folder = ".";
    entries.clear();
    if (folder != ".")
        entries.push_back({"..", true});
    std::vector<Entry> folders, files;
    std::error_code error;
    // A folder that cannot be read ends the loop at once and leaves a listing with at most "..".
    for (fs::directory_iterator it(root / folder, error), end; !error && it != end; it.increment(error))
    {
        std::string name = it->path().filename().string();
        if (!fileDialogResolve(root, folder, name))
            continue;
        if (it->is_directory(error))
            folders.push_back({name, true});
        else if (it->is_regular_file(error) && fileDialogMatches(patterns, name))
            files.push_back({name, false});
    }
    auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    entries.insert(entries.end(), folders.begin(), folders.end());
    entries.insert(entries.end(), files.begin(), files.end());
}

void FileDialog::accept()
{
    status.clear();
    if (field.empty())
        return;
    std::optional<fs::path> target = fileDialogResolve(root, folder, field);
    if (!target)
    {
        status = "Only files inside " + root.string() + " can be chosen.";
        return;
    }
    fs::path full = root / *target;
    std::error_code error;
    // Comes before the mode checks so that a typed folder name navigates in both modes instead of
    // being chosen or reported as no file.
    if (fs::is_directory(full, error))
    {
        enter(*target);
        field.clear();
        return;
    }
    if (mode == Mode::Open && !fs::is_regular_file(full, error))
    {
        status = "No such file: " + field;
        return;
    }
    if (mode == Mode::Save)
    {
        if (!fs::is_directory(full.parent_path(), error))
        {
            status = "No such folder: " + target->parent_path().string();
            return;
        }
        // Nothing is chosen yet: Draw sees pending set and asks, and only a yes moves it into
        // result.
        if (fs::exists(full, error))
        {
            pending = *target;
            return;
        }
    }
    result = target->lexically_normal();
    chosen = true;
    open = false;
}

bool FileDialog::Draw()
{
    chosen = false;
    if (!open)
        return false;
    // The popup is opened here rather than in Open because ImGui ties a popup to the ID stack in
    // force, which must match that of BeginPopupModal below.
    if (openRequested)
        ImGui::OpenPopup(title.c_str());
    openRequested = false;
    ImGui::SetNextWindowSize(ImVec2(560.0f, 400.0f), ImGuiCond_Appearing);
    bool keep = true;
    if (!ImGui::BeginPopupModal(title.c_str(), &keep))
    {
        open = false;
        return false;
    }
    std::string shown = "/";
    if (folder != ".")
        shown += folder.generic_string();
    ImGui::TextUnformatted(shown.c_str());

    if (focusField)
        ImGui::SetKeyboardFocusHere();
    focusField = false;
    char buffer[1024] = {};
    std::strncpy(buffer, field.c_str(), sizeof(buffer) - 1);
    ImGui::SetNextItemWidth(-1.0f);
    bool entered = ImGui::InputText("##path", buffer, sizeof(buffer), ImGuiInputTextFlags_EnterReturnsTrue);
    field = buffer;
    // While the overwrite question stands, Enter belongs to it and must not run accept again.
    if (entered && pending.empty())
    {
        accept();
        focusField = open;
    }

    // The click is kept and handled after the loop, since enter rebuilds entries and would
    // invalidate the iteration.
    std::optional<Entry> clicked;
    float footer = ImGui::GetFrameHeightWithSpacing() * 2.0f + ImGui::GetTextLineHeightWithSpacing();
    ImGui::BeginChild("##entries", ImVec2(0.0f, -footer), true);
    for (const Entry& entry : entries)
    {
        std::string label = entry.folder ? entry.name + "/" : entry.name;
        bool selected = !entry.folder && entry.name == field;
        if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick))
            clicked = entry;
    }
    ImGui::EndChild();
    if (clicked && clicked->folder)
    {
        enter(folder / clicked->name);
        field.clear();
    }
    else if (clicked)
    {
        // The field is read relative to the current folder.
        field = clicked->name;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            accept();
    }

    ImGui::TextUnformatted(filterLabel.c_str());
    ImGui::TextUnformatted(status.c_str());
    if (ImGui::Button(mode == Mode::Open ? "Open" : "Save"))
        accept();
    ImGui::SameLine();
    bool cancel = ImGui::Button("Cancel");
    // Escape cancels the dialog only while no overwrite question is pending; otherwise it means
    // "No" there.
    if (pending.empty() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        cancel = true;

    if (!pending.empty() && !ImGui::IsPopupOpen(kOverwriteTitle))
        ImGui::OpenPopup(kOverwriteTitle);
    if (ImGui::BeginPopupModal(kOverwriteTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
    {
        ImGui::Text("%s already exists. Overwrite it?", pending.generic_string().c_str());
        // The key that asked the question must not also answer it.
        bool keys = !ImGui::IsWindowAppearing();
        bool yes = ImGui::Button("Yes") || (keys && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false));
        ImGui::SameLine();
        bool no = ImGui::Button("No") || (keys && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false));
        if (yes)
        {
            result = pending.lexically_normal();
            chosen = true;
            open = false;
        }
        if (yes || no)
        {
            pending.clear();
            focusField = !yes;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    if (cancel || !keep)
        open = false;
    // Must run between the dialog's begin and end, after the question's own EndPopup, so that it
    // closes the dialog's popup and not the inner one.
    if (!open)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return chosen;
}
