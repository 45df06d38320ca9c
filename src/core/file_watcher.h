#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ShaderProgram;
struct WatchEntry;

using WatchCallback = void (*)(WatchEntry* entry, ShaderProgram* user);

// One watched file or folder and the program that is rebuilt when it changes.
struct WatchEntry
{
    WatchCallback callback = nullptr;
    ShaderProgram* user = nullptr;
    std::string path; // relative to the asset base folder
    int64_t modified = 0;
    int32_t size = 0;
    int32_t countdown = 0; // polls left before the callback fires
    int32_t isFolder = 0;
    int32_t folderHash = 0;
    uint64_t serial = 0; // tells a live entry from a freed one at the same address
};

// The shader system installs its reload callback here; every later registration stores it.
void resSetReloadCallback(WatchCallback callback);
// Forgets every entry and the reload callback, as at start-up.
void resReset();
bool resRegister(const std::string& path, ShaderProgram* program);
void resUnregister(const std::string& path, ShaderProgram* program);
void resUpdateAll();
// Entries registered with `callback` for `from` are handed over to `to`.
void resReassignUser(WatchCallback callback, ShaderProgram* from, ShaderProgram* to);
const std::vector<std::unique_ptr<WatchEntry>>& resWatchList();
int32_t hashdirectory(const std::string& folder);
