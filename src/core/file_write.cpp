#include "core/file_write.h"

#include "core/data_files.h"
#include "core/file_resolve.h"
#include "core/json_text.h"
#include "core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

FileWriteCalls fileWriteCalls = {::write, ::fsync, ::renameat, ::fsync};

namespace
{
namespace fs = std::filesystem;

size_t failedReplaces = 0;

constexpr const char* kTemporaryMark = ".quorvane-";
constexpr size_t kTemporaryLetters = 6;
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string reason(int error) { return std::system_category().message(error); }

std::string folderOf(const std::string& path)
{
    const std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A path in the asset folder is resolved beneath it, so that no link takes a save out; any other (frames, files
// the user chose) as the system resolves it.
ResolvedFile resolveTarget(const std::string& path)
{
    const std::string base = dataBasePath();
    if (!base.empty() && path.size() > base.size() && path.compare(0, base.size(), base) == 0)
        return fileResolveBeneath(base, path.substr(base.size()), true);
    return fileResolveBeneath("", path, false);
}

std::string leadsOutProblem(const ResolvedFile& target)
{
    if (target.link.empty())
        return "it leads out of the asset folder";
    return fmt::format("<{0}> is a link to <{1}>, which leads out of the asset folder", target.link, target.leads);
}

// What stands at the name now: nothing, a regular file (with its bytes when they can be read) or something else.
struct Current
{
    bool present = false;
    struct stat status = {};
    std::optional<std::string> bytes;
    bool regular() const { return present && S_ISREG(status.st_mode); }
};

Current currentAt(int folder, const std::string& name)
{
    Current now;
    now.present = fstatat(folder, name.c_str(), &now.status, AT_SYMLINK_NOFOLLOW) == 0;
    // A file past the budget of a project file is not held in memory to be compared: it counts as other data.
    if (!now.regular() || uint64_t(now.status.st_size) > kDataFileMaxBytes)
        return now;
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return now;
    std::string bytes(size_t(now.status.st_size), '\0');
    size_t got = 0;
    for (ssize_t n = 0; got < bytes.size(); got += size_t(n))
        if ((n = read(fd, bytes.data() + got, bytes.size() - got)) <= 0)
            break;
    // One byte more tells a file that grew since its status was taken.
    char more = 0;
    if (got == bytes.size() && read(fd, &more, 1) == 0)
        now.bytes = std::move(bytes);
    close(fd);
    return now;
}

// The same data: the same bytes, or JSON documents equal as data (layout, key order and number spelling aside).
bool sameData(const std::string& stored, const std::string& text)
{
    if (stored == text)
        return true;
    const JsonText a = jsonReadText(stored);
    if (a.kind != JsonTextKind::Document)
        return false;
    const JsonText b = jsonReadText(text);
    return b.kind == JsonTextKind::Document && a.document == b.document;
}

// A new file in the folder under a name of ours that no file has yet; O_EXCL with O_CREAT also refuses a link of
// that name, dangling or not.
int createTemporary(int folder, const std::string& target, std::string& temporary)
{
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> letter(0, sizeof(kLetters) - 2);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temporary = "." + target + kTemporaryMark;
        for (size_t i = 0; i < kTemporaryLetters; ++i)
            temporary += kLetters[letter(random)];
        const int fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

// The temporary file made, written and flushed in the resolved folder, then renamed over name there.
FileWriteResult writeIn(const ResolvedFile& target, const std::string& name, const std::string& path, const void* data,
                        size_t size, std::string* problem)
{
    struct stat replaced;
    const bool replacing =
        fstatat(target.folder, name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(replaced.st_mode);
    std::string temporary;
    const int fd = createTemporary(target.folder, name, temporary);
    if (fd < 0)
    {
        if (problem)
            *problem = fmt::format("cannot make a file in the folder <{0}>: {1}", fileDescriptorPath(target.folder),
                                   reason(errno));
        return FileWriteResult::OpenFailed;
    }
    // The file replaced keeps who may read and write it; the group only where the system lets this user give it
    // (a change of group clears the set-id bits, so the mode comes after).
    if (replacing)
    {
        if (replaced.st_gid != getegid() && fchown(fd, uid_t(-1), replaced.st_gid) != 0)
            LOG_WARN("fileWriteWhole", __LINE__, "<%s> keeps its mode but not its group: %s", path.c_str(),
                     reason(errno).c_str());
        fchmod(fd, replaced.st_mode & 07777);
    }
    // Flushed before the rename: after a power cut the name holds the old bytes or all the new ones, never an
    // empty file.
    const bool written = writeAll(fd, data, size) && fileWriteCalls.flush(fd) == 0;
    const int writeError = errno;
    const bool closed = close(fd) == 0;
    const int closeError = errno;
    if (!written || !closed ||
        fileWriteCalls.rename(target.folder, temporary.c_str(), target.folder, name.c_str()) != 0)
    {
        const int error = !written ? writeError : !closed ? closeError : errno;
        if (problem)
            *problem = reason(error);
        unlinkat(target.folder, temporary.c_str(), 0);
        return FileWriteResult::WriteFailed;
    }
    // The rename itself lives in the folder.
    const bool flushed = fileWriteCalls.flushFolder(target.folder) == 0 || errno == EINVAL;
    if (!flushed)
        LOG_WARN("fileWriteWhole", __LINE__, "Wrote <%s>, but its folder could not be flushed to the disk: %s",
                 path.c_str(), reason(errno).c_str());
    return FileWriteResult::Ok;
}

// A resolved target, or the result of a path that cannot be written, with problem set.
std::optional<FileWriteResult> unresolved(const std::string& path, const ResolvedFile& target, std::string* problem)
{
    if (target.folder >= 0)
        return std::nullopt;
    if (problem)
        *problem = target.leadsOut() || target.error == EXDEV
                       ? leadsOutProblem(target)
                       : fmt::format("cannot make a file in the folder <{0}>: {1}", folderOf(path), target.problem);
    return FileWriteResult::OpenFailed;
}

// Someone else changed the file since this session read or wrote it: theirs stays, this session's goes beside it
// when the session changed anything.
FileWriteResult keepChangedFile(const std::string& path, const ResolvedFile& target, const std::string& text)
{
    if (const std::optional<std::string> read = fileBaselineBytes(path); read && sameData(*read, text))
    {
        LOG_INFO("fileWriteReplace", __LINE__,
                 "<%s> changed on disk since this session read it; the session changed nothing in it, so it is kept",
                 path.c_str());
        return FileWriteResult::Kept;
    }
    const std::string copyName = fs::path(fileBaselineSessionCopy(target.name)).filename().string();
    const std::string copy = fs::path(path).filename() == target.name
                                 ? fileBaselineSessionCopy(path)
                                 : fileDescriptorPath(target.folder) + "/" + copyName;
    std::string problem;
    if (writeIn(target, copyName, copy, text.data(), text.size(), &problem) != FileWriteResult::Ok)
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

FileWriteResult fileWriteReplace(const std::string& path, const std::string& text, std::string* problem)
{
    if (fileIsKept(path))
    {
        LOG_WARN("fileWriteReplace", __LINE__, "Keeping <%s>: it could not be read when it was loaded", path.c_str());
        return FileWriteResult::Kept;
    }
    const ResolvedFile target = resolveTarget(path);
    if (target.leadsOut() || (target.folder < 0 && target.error == EXDEV))
    {
        // A link made or changed since the load: refused as the load refuses it, and the save has failed.
        ++failedReplaces;
        LOG_ERROR("fileWriteReplace", __LINE__, "Keeping <%s>: %s; it is kept as it is", path.c_str(),
                  leadsOutProblem(target).c_str());
        return FileWriteResult::Kept;
    }
    if (const std::optional<FileWriteResult> failed = unresolved(path, target, problem))
    {
        ++failedReplaces;
        return *failed;
    }
    const Current now = currentAt(target.folder, target.name);
    // Rewriting the same data would only touch the file's time and churn version control.
    if (now.bytes && sameData(*now.bytes, text))
    {
        fileBaselineWritten(path, *now.bytes);
        return FileWriteResult::Ok;
    }
    if (now.regular() && !(now.status.st_mode & S_IWUSR))
    {
        LOG_WARN("fileWriteReplace", __LINE__, "Keeping <%s>: its owner made it read-only (mode %04o)", path.c_str(),
                 unsigned(now.status.st_mode & 07777));
        return FileWriteResult::Kept;
    }
    if (fileBaselineChanged(path, now.present, now.bytes))
        return keepChangedFile(path, target, text);
    const FileWriteResult written = writeIn(target, target.name, path, text.data(), text.size(), problem);
    if (written == FileWriteResult::Ok)
        fileBaselineWritten(path, text);
    else
        ++failedReplaces;
    return written;
}

size_t fileWriteFailures() { return failedReplaces; }

FileWriteResult fileWriteWhole(const std::string& path, const void* data, size_t size, std::string* problem)
{
    const ResolvedFile target = resolveTarget(path);
    if (const std::optional<FileWriteResult> failed = unresolved(path, target, problem))
        return *failed;
    return writeIn(target, target.name, path, data, size, problem);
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
