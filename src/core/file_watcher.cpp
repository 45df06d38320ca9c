/*
 * Polls a list of files and folders for changes and calls back once a changed one has settled. A
 * registration stores the reload callback current at that moment, so the callback has to be set
 * first. An update call polls a slice of the list from a shared cursor, collects the entries whose
 * countdown ran out, and only then runs their callbacks, which may change the list themselves. The
 * list, cursor and flags are globals without a lock, so calls must not overlap across threads.
 */
#include "core/file_watcher.h"

#include "core/data_files.h"
#include "core/log.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unordered_map>

namespace
{
// Counts successful status queries per update, not entries: a path already queried in the same
// call, or one that is gone, costs nothing.
constexpr int kQueryBudget = 32;
constexpr size_t kMaxDue = 1024;
// 100-ns ticks between 1601-01-01 and 1970-01-01: folder hashes use file-time ticks.
constexpr uint64_t kFileTimeEpochOffset = 116444736000000000ull;

// Held by pointer so that an entry's address stays valid while the vector grows; the due list
// relies on that.
std::vector<std::unique_ptr<WatchEntry>> watchList;
WatchCallback reloadCallback = nullptr;
size_t cursor = 0;
bool listChanged = false;
uint64_t nextSerial = 1;
// Watched paths found gone, each named once until it is back.
std::set<std::string> missingPaths;

// Compares addresses without reading through entry, which may already be freed; the serial rules
// out a new entry at a reused address.
bool isLive(WatchEntry* entry, uint64_t serial)
{
    return std::any_of(watchList.begin(), watchList.end(),
                       [&](const std::unique_ptr<WatchEntry>& e) { return e.get() == entry && e->serial == serial; });
}
} // namespace

void resSetReloadCallback(WatchCallback callback) { reloadCallback = callback; }

void resReset()
{
    watchList.clear();
    reloadCallback = nullptr;
    // The serial counter is not reset, so an entry from before the reset cannot match a later one.
    cursor = 0;
    listChanged = true;
    missingPaths.clear();
}

// Returns false both for a duplicate of path, callback and program and for a path that is empty or
// has no status. The same path with another program gets its own entry.
bool resRegister(const std::string& path, ShaderProgram* program)
{
    for (const std::unique_ptr<WatchEntry>& e : watchList)
        if (e->path == path && e->callback == reloadCallback && e->user == program)
            return false;

    DataFileStatus status;
    if (path.empty() || !dataFileStat(path, &status))
    {
        LOG_INFO("resRegister", 163, "Failed to register resource:<%s>", path.c_str());
        return false;
    }
    auto entry = std::make_unique<WatchEntry>();
    entry->path = path;
    entry->modified = status.modified;
    entry->size = status.size;
    entry->isFolder = status.isFolder;
    entry->callback = reloadCallback;
    entry->user = program;
    entry->serial = nextSerial++;
    if (entry->isFolder)
    {
        entry->folderHash = hashdirectory(dataFullPathStr(path));
        LOG_INFO("resRegister", 156, "Initial hash for directory <%s> : 0x%x", path.c_str(),
                 uint32_t(entry->folderHash));
    }
    watchList.push_back(std::move(entry));
    return true;
}

// Matches against the current reload callback, so an entry stored under a different one is not
// found.
void resUnregister(const std::string& path, ShaderProgram* program)
{
    auto it = std::find_if(watchList.begin(), watchList.end(),
                           [&](const std::unique_ptr<WatchEntry>& e)
                           { return e->path == path && e->callback == reloadCallback && e->user == program; });
    if (it == watchList.end())
        return;
    watchList.erase(it);
    listChanged = true;
}

void resUpdateAll()
{
    struct Seen
    {
        int64_t modified;
        int32_t size;
    };
    struct Due
    {
        WatchEntry* entry;
        uint64_t serial;
    };
    std::vector<Due> due;

    if (cursor >= watchList.size())
        cursor = 0;
    else
    {
        int budget = kQueryBudget;
        std::unordered_map<std::string, Seen> seen;
        for (;;)
        {
            WatchEntry* e = watchList[cursor].get();
            auto cached = seen.find(e->path);
            bool present = true;
            Seen now{};
            if (cached != seen.end())
                now = cached->second;
            else
            {
                DataFileStatus status;
                present = dataFileStat(e->path, &status) != 0;
                if (present)
                {
                    now = {status.modified, status.size};
                    seen.emplace(e->path, now);
                    budget--;
                }
            }
            if (!present && missingPaths.insert(e->path).second)
                LOG_WARN("resUpdateAll", __LINE__,
                         "Watched file <%s> is gone: what was built from it stays as it is until the file is back",
                         e->path.c_str());
            if (present)
            {
                missingPaths.erase(e->path);
                const int32_t hash = e->isFolder ? hashdirectory(dataFullPathStr(e->path)) : 0;
                if (hash != e->folderHash || now.size != e->size || now.modified != e->modified)
                {
                    // Every new change restarts the count. A file changed at one poll and
                    // unchanged at the next two goes 2, 1, 0 and is due at the second, so a file
                    // still being written is not reloaded halfway.
                    e->countdown = 2;
                    e->folderHash = hash;
                    e->size = now.size;
                    e->modified = now.modified;
                }
                else if (due.size() < kMaxDue && e->countdown > 0 && --e->countdown == 0)
                    due.push_back({e, e->serial});
            }
            if (++cursor >= watchList.size())
            {
                // With 40 distinct files present, one call polls 32 and the next the other 8, then
                // wraps. When the budget ends exactly at the last entry, the cursor stays past the
                // end and the next call only resets it.
                if (budget > 0)
                    cursor = 0;
                break;
            }
            if (budget <= 0)
                break;
        }
    }

    for (const Due& d : due)
    {
        // A callback may unregister (and free) entries that are still waiting here.
        if (listChanged && !isLive(d.entry, d.serial))
        {
            LOG_INFO("resUpdateAll", 264, "Resource already removed from the list. No callback called");
            continue;
        }
        LOG_INFO("resUpdateAll", 269, "Reloading resource %p for path:<%s>", static_cast<void*>(d.entry),
                 d.entry->path.c_str());
        if (d.entry->callback)
            d.entry->callback(d.entry, d.entry->user);
    }
    listChanged = false;
}

void resReassignUser(WatchCallback callback, ShaderProgram* from, ShaderProgram* to)
{
    // Serial and countdown stay, so a change already counting down reaches the new program.
    for (const std::unique_ptr<WatchEntry>& e : watchList)
        if (e->callback == callback && e->user == from)
            e->user = to;
}

const std::vector<std::unique_ptr<WatchEntry>>& resWatchList() { return watchList; }

int32_t hashdirectory(const std::string& folder)
{
    namespace fs = std::filesystem;
    const std::string pattern = folder + (!folder.empty() && folder.back() == '/' ? "*" : "/*");
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
    {
        LOG_ERROR("hashdirectory", 62, "Failed to inspect directory:%s", pattern.c_str());
        return 0;
    }
    uint32_t hash = 0;
    for (; it != fs::directory_iterator(); it.increment(ec))
    {
        struct stat st;
        if (stat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        const uint64_t ticks =
            uint64_t(st.st_mtim.tv_sec) * 10000000ull + uint64_t(st.st_mtim.tv_nsec) / 100 + kFileTimeEpochOffset;
        // An unsigned sum wraps harmlessly and does not depend on the order in which the folder
        // lists its files.
        hash += uint32_t(st.st_size) + uint32_t(ticks);
    }
    return int32_t(hash);
}
