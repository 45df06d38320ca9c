#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The patterns of a filter such as "Image Files(*.png *.hdr)": the words in the parentheses, lower case.
// No parentheses, or nothing in them, means every file.
std::vector<std::string> fileDialogPatterns(const std::string& filter);
// Whether a file name matches one of the patterns ("*.ext", "*" or an exact name), ignoring case.
bool fileDialogMatches(const std::vector<std::string>& patterns, const std::string& name);
// `entered` taken relative to `folder` (itself under `root`), with links followed, as a path relative to the
// root (the file need not exist); nothing when it is empty or absolute, or leads out of the root.
std::optional<std::filesystem::path> fileDialogResolve(const std::filesystem::path& root,
                                                       const std::filesystem::path& folder, const std::string& entered);

// A modal file browser confined to one root folder: a path field, the current folder's sub-folders and the
// files the filter lets through. It never blocks: call Draw every frame while it is open.
class FileDialog
{
  public:
    enum class Mode
    {
        Open,
        Save
    };
    struct Entry
    {
        std::string name;
        bool folder = false;
    };

    // start, a file relative to the root, opens its folder with its name in the path field; one that leads out of
    // the root or lies in no existing folder is ignored.
    void Open(const std::string& title, Mode mode, const std::filesystem::path& root, const std::string& filter,
              const std::string& start = {});
    bool IsOpen() const { return open; }
    // Draws the modal; true on the frame a path is chosen, which Result then holds relative to the root.
    bool Draw();
    const std::filesystem::path& Result() const { return result; }

    // The current folder relative to the root, and what it lists: ".." first unless at the root, then
    // folders, then matching files, each sorted by name. Entries leading out of the root are left out.
    const std::filesystem::path& Folder() const { return folder; }
    const std::vector<Entry>& Entries() const { return entries; }

  private:
    void enter(const std::filesystem::path& relative);
    void accept();

    std::string title;
    Mode mode = Mode::Open;
    std::filesystem::path root;
    std::filesystem::path folder;
    std::vector<std::string> patterns;
    std::vector<Entry> entries;
    std::filesystem::path result;
    std::filesystem::path pending; // a save target that exists, waiting for the overwrite answer
    std::string field;
    std::string filterLabel;
    std::string status;
    bool open = false;
    bool openRequested = false;
    bool focusField = false;
    bool chosen = false;
};
