#include "core/file_write.h"

#include "core/file_baseline.h"
#include "core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <set>
#include <system_error>
#include <unistd.h>
#include <vector>

FileWriteCalls fileWriteCalls = {::write, ::fsync, ::rename, ::fsync};

namespace
{
namespace fs = std::filesystem;

std::set<std::string> keptFiles;
size_t failedReplaces = 0;

constexpr const char* kTemporaryMark = ".quorvane-";
constexpr size_t kTemporaryLetters = 6;
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool holdsExactly(const std::string& path, const std::string& text)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) != text.size() || error)
        return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string current(text.size(), '\0');
    const bool read = fread(current.data(), 1, current.size(), f) == current.size();
    fclose(f);
    return read && current == text;
}

std::string folderOf(const std::string& path)
{
    const std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A new file beside the target under a name of ours that no file has yet; O_EXCL with O_CREAT also refuses a
// link of that name, dangling or not.
int createTemporary(const std::string& target, std::string& temporary)
{
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> letter(0, sizeof(kLetters) - 2);
    const fs::path path(target);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::string name = ".";
        name += path.filename().string();
        name += kTemporaryMark;
        for (size_t i = 0; i < kTemporaryLetters; ++i)
            name += kLetters[letter(random)];
        temporary = (path.parent_path() / name).string();
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(int fd, const void* data, size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = fileWriteCalls.write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;
            return false;
        }
        at += n;
        size -= size_t(n);
    }
    return true;
}

std::string reason(int error) { return std::system_category().message(error); }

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

std::string fileCanonicalName(const std::string& path)
{
    std::error_code error;
    return fs::absolute(path, error).lexically_normal().string();
}

std::string fileFollowLinks(const std::string& path)
{
    fs::path at(path);
    std::error_code error;
    // As many as the system follows before it gives up on a loop.
    for (int hop = 0; hop < 40 && fs::is_symlink(at, error); ++hop)
    {
        const fs::path next = fs::read_symlink(at, error);
        if (error)
            break;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at.lexically_normal().string();
}

FileWriteResult fileWriteReplace(const std::string& path, const std::string& text, std::string* problem)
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
    const FileWriteResult written = fileWriteWhole(path, text.data(), text.size(), problem);
    if (written == FileWriteResult::Ok)
        fileBaselineWritten(path, text);
    else
        ++failedReplaces;
    return written;
}

size_t fileWriteFailures() { return failedReplaces; }

FileWriteResult fileWriteWhole(const std::string& path, const void* data, size_t size, std::string* problem)
{
    const std::string target = fileFollowLinks(path);
    const std::string folder = folderOf(target);
    std::string temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0)
    {
        if (problem)
            *problem = fmt::format("cannot make a file in the folder <{0}>: {1}", folder, reason(errno));
        return FileWriteResult::OpenFailed;
    }
    // Flushed before the rename: after a power cut the name holds the old bytes or all the new ones, never an
    // empty file.
    const bool written = writeAll(fd, data, size) && fileWriteCalls.flush(fd) == 0;
    const int writeError = errno;
    const bool closed = close(fd) == 0;
    const int closeError = errno;
    if (!written || !closed || fileWriteCalls.rename(temporary.c_str(), target.c_str()) != 0)
    {
        const int error = !written ? writeError : !closed ? closeError : errno;
        if (problem)
            *problem = reason(error);
        unlink(temporary.c_str());
        return FileWriteResult::WriteFailed;
    }
    // The rename itself lives in the folder.
    std::string unflushed;
    if (!fileFlushFolder(folder, &unflushed))
        LOG_WARN("fileWriteWhole", __LINE__, "Wrote <%s>, but its folder could not be flushed to the disk: %s",
                 path.c_str(), unflushed.c_str());
    return FileWriteResult::Ok;
}

bool fileFlushFolder(const std::string& folder, std::string* problem)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Filesystems that cannot flush a folder say EINVAL; they keep nothing to flush.
    const bool flushed = fd >= 0 && (fileWriteCalls.flushFolder(fd) == 0 || errno == EINVAL);
    const int error = errno;
    if (fd >= 0)
        close(fd);
    if (!flushed && problem)
        *problem = reason(error);
    return flushed;
}

bool fileIsUnfinishedWrite(const std::string& fileName)
{
    const size_t markLength = strlen(kTemporaryMark);
    if (fileName.size() < 2 + markLength + kTemporaryLetters || fileName[0] != '.')
        return false;
    const size_t mark = fileName.size() - kTemporaryLetters - markLength;
    if (fileName.compare(mark, markLength, kTemporaryMark) != 0)
        return false;
    for (size_t i = mark + markLength; i < fileName.size(); ++i)
        if (!strchr(kLetters, fileName[i]) || fileName[i] == '\0')
            return false;
    return true;
}

size_t fileRemoveUnfinishedWrites(const std::string& folder)
{
    std::error_code error;
    std::vector<fs::path> unfinished;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (fileIsUnfinishedWrite(it->path().filename().string()) &&
            it->symlink_status().type() == fs::file_type::regular)
            unfinished.push_back(it->path());
    size_t removed = 0;
    for (const fs::path& path : unfinished)
    {
        if (fs::remove(path, error))
            ++removed;
        else
            LOG_WARN("fileRemoveUnfinishedWrites", __LINE__, "Cannot remove <%s>: %s", path.c_str(),
                     error.message().c_str());
    }
    if (removed > 0)
        LOG_INFO("fileRemoveUnfinishedWrites", __LINE__, "Removed %zu temporary %s left in <%s> by writes cut short",
                 removed, removed == 1 ? "file" : "files", folder.c_str());
    return removed;
}

void fileKeepUnreadable(const std::string& path) { keptFiles.insert(fileCanonicalName(path)); }

bool fileIsKept(const std::string& path) { return keptFiles.count(fileCanonicalName(path)) != 0; }
