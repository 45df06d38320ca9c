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
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace
{
// A file system that cannot refuse to replace in a rename (RENAME_NOREPLACE) can still refuse a link of a name
// that exists.
int renameIn(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (renameat2(fromFolder, from, toFolder, to, flags) == 0)
        return 0;
    if (errno != EINVAL || !(flags & RENAME_NOREPLACE) || linkat(fromFolder, from, toFolder, to, 0) != 0)
        return -1;
    unlinkat(fromFolder, from, 0);
    return 0;
}
} // namespace

FileWriteCalls fileWriteCalls = {::write, ::fsync, renameIn, ::fsync};

namespace
{
namespace fs = std::filesystem;

size_t failedReplaces = 0;
FileWriteFailure lastFailure;
// While the saves run once after the load, what each would write: the session's data as it began.
bool recording = false;
std::map<std::string, std::string> startTexts;
// The session copy this session made of each file (by its folder's path and name): a later save replaces its own.
std::map<std::string, std::string> copiesMade;

constexpr const char* kTemporaryMark = ".quorvane-";
// Session copies of one file by processes of one id, before one is refused.
constexpr unsigned kMaxCopyNumber = 1000;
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

// Renames the temporary file over name or, with fresh given, to the first session copy name of name that no file
// in the folder has (set in *fresh): a copy never replaces another, also one of an earlier process of this id.
int renameInto(int folder, const std::string& temporary, const std::string& name, std::string* fresh)
{
    if (!fresh)
        return fileWriteCalls.rename(folder, temporary.c_str(), folder, name.c_str(), 0);
    for (unsigned number = 1; number <= kMaxCopyNumber; ++number)
    {
        *fresh = fileBaselineSessionCopy(name, number);
        if (fileWriteCalls.rename(folder, temporary.c_str(), folder, fresh->c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The temporary file made, written and flushed in the folder, then renamed there (renameInto). It takes the mode
// and group of modeOf when given (a copy is as private as the file it copies), else those of the file it replaces.
FileWriteResult writeIn(int folder, const std::string& name, const std::string& path, const void* data, size_t size,
                        std::string* problem, const struct stat* modeOf = nullptr, std::string* fresh = nullptr)
{
    struct stat replaced;
    const bool replacing =
        modeOf ? (replaced = *modeOf, true)
               : fstatat(folder, name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(replaced.st_mode);
    std::string temporary;
    const int fd = createTemporary(folder, name, temporary);
    if (fd < 0)
    {
        if (problem)
            *problem =
                fmt::format("cannot make a file in the folder <{0}>: {1}", fileDescriptorPath(folder), reason(errno));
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
    if (!written || !closed || renameInto(folder, temporary, name, fresh) != 0)
    {
        const int error = !written ? writeError : !closed ? closeError : errno;
        if (problem)
            *problem = reason(error);
        unlinkat(folder, temporary.c_str(), 0);
        return FileWriteResult::WriteFailed;
    }
    // The rename itself lives in the folder.
    const bool flushed = fileWriteCalls.flushFolder(folder) == 0 || errno == EINVAL;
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

void fail(const std::string& path, const std::string& problem)
{
    ++failedReplaces;
    lastFailure = {path, problem};
}

// True when the session's data differs from what it read, last wrote, or held once the project was loaded.
bool sessionChanged(const std::string& path, const std::string& text)
{
    if (const auto start = startTexts.find(fileCanonicalName(path));
        start != startTexts.end() && sameData(start->second, text))
        return false;
    const std::optional<std::string> read = fileBaselineBytes(path);
    return !read || !sameData(*read, text);
}

// Where the session's version of a kept file goes: beside the file in its real folder or, when a link leads out,
// beside that link; the copy takes the file's mode (a private file's copy is private) or, for what is no regular
// file of ours, the owner's alone.
struct CopyPlace
{
    int folder = -1;
    std::string of;    // the name of the file it is a copy of, in that folder
    std::string shown; // the folder as the line names it: the path's own, or the real one
    struct stat mode = {};
};

CopyPlace copyPlace(const std::string& path, const ResolvedFile& target)
{
    CopyPlace place;
    const std::string own = fs::path(path).filename().string();
    place.mode.st_mode = S_IFREG | 0600;
    place.mode.st_gid = getegid();
    place.of = own;
    if (target.folder >= 0)
    {
        place.folder = target.folder;
        place.of = target.name;
        struct stat status;
        if (fstatat(target.folder, target.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            place.mode = status;
    }
    else if (target.linkFolder >= 0)
        place.folder = target.linkFolder;
    const bool besidePath = own == (target.folder >= 0 ? target.name : fs::path(target.link).filename().string());
    place.shown = besidePath || place.folder < 0 ? path.substr(0, path.size() - own.size())
                                                 : fileDescriptorPath(place.folder) + "/";
    return place;
}

// Writes this session's version as a copy at place: over the copy this session made there before, else under a
// new name (copy is set to the name written or tried).
bool writeCopy(const CopyPlace& place, const std::string& path, const std::string& text, std::string& copy,
               std::string& problem)
{
    const std::string made = fileDescriptorPath(place.folder) + "/" + place.of;
    if (const auto earlier = copiesMade.find(made); earlier != copiesMade.end())
    {
        copy = earlier->second;
        return writeIn(place.folder, copy, path, text.data(), text.size(), &problem, &place.mode) ==
               FileWriteResult::Ok;
    }
    copy = fileBaselineSessionCopy(place.of, 1);
    if (writeIn(place.folder, place.of, path, text.data(), text.size(), &problem, &place.mode, &copy) !=
        FileWriteResult::Ok)
        return false;
    copiesMade[made] = copy;
    return true;
}

// Keeps the file at path, with one line starting with kept (an error, or a warning): when the session changed its
// data, this session's version is written beside it (the line names the copy, joined by joiner), and where even
// that cannot be written the save has failed.
FileWriteResult keepBeside(const std::string& path, const ResolvedFile& target, const std::string& text,
                           const std::string& kept, bool error, const char* joiner = "; ")
{
    if (!sessionChanged(path, text))
    {
        if (error)
            LOG_ERROR("fileWriteReplace", __LINE__, "%s", kept.c_str());
        else
            LOG_WARN("fileWriteReplace", __LINE__, "%s", kept.c_str());
        return FileWriteResult::Kept;
    }
    const CopyPlace place = copyPlace(path, target);
    std::string problem = "there is no folder of the asset folder to hold it";
    std::string copy = fileBaselineSessionCopy(place.of, 1);
    if (place.folder >= 0 && writeCopy(place, path, text, copy, problem))
    {
        if (error)
            LOG_ERROR("fileWriteReplace", __LINE__, "%s%sthis session's version is written to <%s%s>", kept.c_str(),
                      joiner, place.shown.c_str(), copy.c_str());
        else
            LOG_WARN("fileWriteReplace", __LINE__, "%s%sthis session's version is written to <%s%s>", kept.c_str(),
                     joiner, place.shown.c_str(), copy.c_str());
        return FileWriteResult::Kept;
    }
    fail(path, problem);
    LOG_ERROR("fileWriteReplace", __LINE__, "%s%sthis session's version cannot be written to <%s%s> either: %s",
              kept.c_str(), joiner, place.shown.c_str(), copy.c_str(), problem.c_str());
    return FileWriteResult::Kept;
}
} // namespace

FileWriteResult fileWriteReplace(const std::string& path, const std::string& text, std::string* problem)
{
    if (recording)
    {
        startTexts[fileCanonicalName(path)] = text;
        return FileWriteResult::Kept;
    }
    if (fileIsKept(path))
        return fileWriteKeep(path, text, "it could not be read when it was loaded");
    const ResolvedFile target = resolveTarget(path);
    if (target.leadsOut() || (target.folder < 0 && target.error == EXDEV))
    {
        // A link made or changed since the load: refused as the load refuses it. When the session changed the data,
        // the save has failed, its version beside the link or not; with nothing to write nothing failed.
        const bool changed = sessionChanged(path, text);
        const size_t failedBefore = failedReplaces;
        const FileWriteResult kept =
            keepBeside(path, target, text,
                       fmt::format("Keeping <{0}>: {1}; it is kept as it is", path, leadsOutProblem(target)), changed);
        if (changed && failedReplaces == failedBefore)
            fail(path, leadsOutProblem(target));
        return kept;
    }
    std::string why;
    if (const std::optional<FileWriteResult> failed = unresolved(path, target, &why))
    {
        fail(path, why);
        if (problem)
            *problem = why;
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
        return keepBeside(path, target, text,
                          fmt::format("Keeping <{0}>: its owner made it read-only (mode {1:04o})", path,
                                      unsigned(now.status.st_mode & 07777)),
                          false);
    // Someone else changed the file since this session read or wrote it (a layout of the same data is no change):
    // theirs stays, and this session's goes beside it when the session changed anything.
    const std::optional<std::string> read = fileBaselineBytes(path);
    if (fileBaselineChanged(path, now.present, now.bytes) && !(read && now.bytes && sameData(*read, *now.bytes)))
    {
        if (!sessionChanged(path, text))
        {
            LOG_INFO("fileWriteReplace", __LINE__,
                     "<%s> changed on disk since this session read it; the session changed nothing in it, so it is "
                     "kept",
                     path.c_str());
            return FileWriteResult::Kept;
        }
        return keepBeside(path, target, text,
                          fmt::format("<{0}> changed on disk since this session read or wrote it; it is kept", path),
                          false, ", and ");
    }
    const FileWriteResult written = writeIn(target.folder, target.name, path, text.data(), text.size(), &why);
    if (written == FileWriteResult::Ok)
        fileBaselineWritten(path, text);
    else
        fail(path, why);
    if (problem)
        *problem = why;
    return written;
}

FileWriteResult fileWriteKeep(const std::string& path, const std::string& text, const std::string& why)
{
    if (recording)
    {
        startTexts[fileCanonicalName(path)] = text;
        return FileWriteResult::Kept;
    }
    return keepBeside(path, resolveTarget(path), text, fmt::format("Keeping <{0}>: {1}", path, why), false);
}

void fileWriteRecordSessionStart(const std::function<void()>& saves)
{
    startTexts.clear();
    recording = true;
    logSetMuted(true);
    saves();
    logSetMuted(false);
    recording = false;
}

bool fileWriteRecording() { return recording; }

std::optional<std::string> fileWriteStartText(const std::string& path)
{
    const auto start = startTexts.find(fileCanonicalName(path));
    return start == startTexts.end() ? std::nullopt : std::optional<std::string>(start->second);
}

const FileWriteFailure& fileWriteLastFailure() { return lastFailure; }

std::string fileWriteKeptNote(const std::string& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) ? "; the previous file is kept" : "";
}

size_t fileWriteFailures() { return failedReplaces; }

FileWriteResult fileWriteWhole(const std::string& path, const void* data, size_t size, std::string* problem)
{
    const ResolvedFile target = resolveTarget(path);
    if (const std::optional<FileWriteResult> failed = unresolved(path, target, problem))
        return *failed;
    return writeIn(target.folder, target.name, path, data, size, problem);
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

size_t fileRemoveUnfinishedWrites(const std::string& folder, const std::function<bool(const std::string&)>& saved)
{
    std::error_code error;
    std::vector<fs::path> unfinished;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (!fileIsUnfinishedWrite(name) || it->symlink_status().type() != fs::file_type::regular)
            continue;
        // Only what this program's own naming makes: the temporary of a file it saves, or of a session copy.
        const std::string target = name.substr(1, name.size() - 1 - strlen(kTemporaryMark) - kTemporaryLetters);
        const std::string copied = fileBaselineCopiedName(target);
        if (saved(copied.empty() ? target : copied))
            unfinished.push_back(it->path());
    }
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
