#include "core/file_write.h"

#include "core/file_baseline.h"
#include "core/log.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

namespace
{
std::set<std::string> keptFiles;
size_t failedReplaces = 0;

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

// Someone else changed the file since this session read or wrote it: theirs stays, this session's goes beside it.
FileWriteResult keepChangedFile(const std::string& path, const std::string& text)
{
    const std::string copy = fileBaselineSessionCopy(path);
    std::string problem;
    if (fileWriteWhole(copy, text.data(), text.size(), &problem) != FileWriteResult::Ok)
    {
        ++failedReplaces;
        LOG_ERROR("fileWriteReplace", __LINE__,
                  "<%s> changed on disk since this session read or wrote it and is kept; this session's version "
                  "cannot be written to <%s> either: %s",
                  path.c_str(), copy.c_str(), problem.c_str());
        return FileWriteResult::Kept;
    }
    LOG_WARN("fileWriteReplace", __LINE__,
             "<%s> changed on disk since this session read or wrote it; it is kept, and this session's version is "
             "written to <%s>",
             path.c_str(), copy.c_str());
    return FileWriteResult::Kept;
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
    {
        fileBaselineWritten(path, text);
        return FileWriteResult::Ok;
    }
    if (fileBaselineChanged(path))
        return keepChangedFile(path, text);
    const FileWriteResult written = fileWriteWhole(path, text.data(), text.size());
    if (written == FileWriteResult::Ok)
        fileBaselineWritten(path, text);
    else
        ++failedReplaces;
    return written;
}

size_t fileWriteFailures() { return failedReplaces; }

FileWriteResult fileWriteWhole(const std::string& path, const void* data, size_t size, std::string* problem)
{
    auto fail = [problem](FileWriteResult result)
    {
        if (problem)
            *problem = std::system_category().message(errno);
        return result;
    };
    const std::string temporary = path + ".tmp";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f)
        return fail(FileWriteResult::OpenFailed);
    const bool allWritten = fwrite(data, 1, size, f) == size;
    // The reason is the write's own, not what closing the file reports after it.
    const int writeError = errno;
    const bool closed = fclose(f) == 0;
    if (!allWritten)
        errno = writeError;
    if (!allWritten || !closed || rename(temporary.c_str(), path.c_str()) != 0)
    {
        const FileWriteResult result = fail(FileWriteResult::WriteFailed);
        remove(temporary.c_str());
        return result;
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
