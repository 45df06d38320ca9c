#include "core/file_write.h"

#include "core/log.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

namespace
{
std::set<std::string> keptFiles;

// One spelling per file, whichever folder the path was given from.
std::string canonicalName(const std::string& path)
{
    std::error_code error;
    return std::filesystem::absolute(path, error).lexically_normal().string();
}

bool holdsExactly(const std::string& path, const std::string& text)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) != text.size() ||
        error)
        return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string current(text.size(), '\0');
    const bool read = fread(current.data(), 1, current.size(), f) == current.size();
    fclose(f);
    return read && current == text;
}
} // namespace

FileWriteResult fileWriteReplace(const std::string& path, const std::string& text)
{
    if (fileIsKept(path))
    {
        LOG_WARN("fileWriteReplace", __LINE__, "Keeping <%s>: it could not be read when it was loaded", path.c_str());
        return FileWriteResult::Kept;
    }
    // Rewriting the same bytes would only touch the file's time and churn version control.
    if (holdsExactly(path, text))
        return FileWriteResult::Ok;
    const std::string temporary = path + ".tmp";
    FILE* f = fopen(temporary.c_str(), "w");
    if (!f)
        return FileWriteResult::OpenFailed;
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = fclose(f) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0)
    {
        remove(temporary.c_str());
        return FileWriteResult::WriteFailed;
    }
    return FileWriteResult::Ok;
}

void fileRemoveUnfinishedWrites(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> unfinished;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().ends_with(".json.tmp") &&
            it->symlink_status().type() == fs::file_type::regular)
            unfinished.push_back(it->path());
    for (const fs::path& path : unfinished)
    {
        if (fs::remove(path, error))
            LOG_INFO("fileRemoveUnfinishedWrites", __LINE__, "Removed <%s>, left by a save that was cut short",
                     path.c_str());
        else
            LOG_WARN("fileRemoveUnfinishedWrites", __LINE__, "Cannot remove <%s>: %s", path.c_str(),
                     error.message().c_str());
    }
}

void fileKeepUnreadable(const std::string& path) { keptFiles.insert(canonicalName(path)); }

bool fileIsKept(const std::string& path) { return keptFiles.count(canonicalName(path)) != 0; }
