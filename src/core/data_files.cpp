#include "core/data_files.h"

#include "core/file_baseline.h"
#include "core/file_resolve.h"
#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Both hold any length: a path cut short would name another file.
std::string basePath = "assets/";
thread_local std::string fullPath;
bool usedAssetsWritten = false;

const char* fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

std::string refusal(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return fmt::format("it is not a regular file ({0})", fileKind(st.st_mode));
    if (uint64_t(st.st_size) > kDataFileMaxBytes)
        return fmt::format("it is larger than the limit of {0} bytes ({1} bytes)", kDataFileMaxBytes,
                           uint64_t(st.st_size));
    return {};
}

// An open regular file within the size limit, or why there is none. A FIFO or a device is never opened in a way
// that blocks: it is refused by its status before and after the open (which may race with a rename).
struct OpenedFile
{
    int fd = -1;
    uint64_t size = 0;
    bool missing = false;
    bool throughFile = false; // missing because a folder of its path is a file
    std::string problem;
    ~OpenedFile()
    {
        if (fd >= 0)
            close(fd);
    }
};

void noteOpenFailure(OpenedFile& file)
{
    file.missing = errno == ENOENT || errno == ENOTDIR;
    file.throughFile = errno == ENOTDIR;
    file.problem = file.missing ? "it does not exist" : strerror(errno);
}

// Why a path through a file ("model.glb/box.lwo") names nothing: the first of its folders that is a file.
std::string throughFileReason(const std::string& path)
{
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    {
        struct stat st;
        const std::string folder = path.substr(0, slash);
        if (stat(dataFullPath(folder.c_str()), &st) == 0 && !S_ISDIR(st.st_mode))
            return fmt::format("Not a directory: {0} is a file", folder);
    }
    return "Not a directory";
}

// With O_NOFOLLOW in flags, a name that is a link is refused as not a regular file.
void openRegularAt(int folder, const char* name, int flags, OpenedFile& file)
{
    struct stat st;
    if (fstatat(folder, name, &st, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) != 0 ||
        !(file.problem = refusal(st)).empty())
    {
        if (file.problem.empty())
            noteOpenFailure(file);
        return;
    }
    file.fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags);
    if (file.fd < 0)
    {
        noteOpenFailure(file);
        return;
    }
    if (fstat(file.fd, &st) != 0)
        file.problem = strerror(errno);
    else
        file.problem = refusal(st);
    if (!file.problem.empty())
    {
        close(file.fd);
        file.fd = -1;
        return;
    }
    fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    file.size = uint64_t(st.st_size);
}

void openRegular(const char* path, OpenedFile& file) { openRegularAt(AT_FDCWD, path, 0, file); }

// Reads up to size bytes; a file that shrank meanwhile gives what it still holds.
bool readInto(OpenedFile& file, char* destination, size_t& got)
{
    got = 0;
    while (got < file.size)
    {
        const ssize_t n = read(file.fd, destination + got, size_t(file.size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            file.problem = strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    return true;
}

// The whole file opened in file as bytes, or why not.
std::optional<std::string> readOpened(OpenedFile& file)
{
    if (file.fd < 0)
        return std::nullopt;
    try
    {
        std::string bytes(size_t(file.size), '\0');
        size_t got = 0;
        if (!readInto(file, bytes.data(), got))
            return std::nullopt;
        bytes.resize(got);
        return bytes;
    }
    catch (const std::bad_alloc&)
    {
        file.problem = fmt::format("no memory for its {0} bytes", file.size);
        return std::nullopt;
    }
}

// The whole file in a block with four zero bytes after the data, or why not.
char* readBlock(const char* path, OpenedFile& file)
{
    openRegular(path, file);
    if (file.fd < 0)
        return nullptr;
    char* block = static_cast<char*>(malloc(size_t(file.size) + 4));
    if (!block)
    {
        file.problem = fmt::format("no memory for its {0} bytes", file.size);
        return nullptr;
    }
    size_t got = 0;
    if (!readInto(file, block, got))
    {
        free(block);
        return nullptr;
    }
    memset(block + got, 0, 4);
    return block;
}

// A missing file keeps its long-standing line; any other refusal names its reason.
void logRefusal(const char* label, int missingLine, const char* path, const OpenedFile& file,
                const char* consequence = "")
{
    // An empty name (a setting left blank) names the asset folder itself: say so rather than name nothing.
    if (!*path)
        LOG_ERROR(label, __LINE__, "LoadFile: Cannot read a file without a name: it names the asset folder <%s>%s",
                  basePath.c_str(), consequence);
    else if (file.throughFile)
        LOG_ERROR(label, missingLine, "LoadFile: Failed to find a file: %s (%s)%s", path,
                  throughFileReason(path).c_str(), consequence);
    else if (file.missing)
        LOG_ERROR(label, missingLine, "LoadFile: Failed to find a file: %s%s", path, consequence);
    else
        LOG_ERROR(label, __LINE__, "LoadFile: Cannot read the file %s: %s%s", path, file.problem.c_str(), consequence);
}

uint32_t sizeOfFile(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return uint32_t(std::min<uint64_t>(uint64_t(st.st_size), 0xffffffffu));
}

// Double-quoted for a POSIX shell: only these characters keep a meaning inside double quotes.
std::string shellQuote(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The file as the system resolved it beneath the asset folder: its last name is not followed again, so nothing
// changed on the way since can lead the open elsewhere.
void openResolved(const ResolvedFile& resolved, OpenedFile& file)
{
    if (resolved.folder >= 0)
        openRegularAt(resolved.folder, resolved.name.c_str(), O_NOFOLLOW, file);
    else
    {
        errno = resolved.error;
        noteOpenFailure(file);
        if (!file.missing)
            file.problem = resolved.problem;
    }
}

// The whole file as bytes, or why not.
std::optional<std::string> readBytes(const char* path, OpenedFile& file)
{
    openRegular(path, file);
    return readOpened(file);
}
} // namespace

DataFile::~DataFile()
{
    if (stream)
        fclose(stream);
}

void dataSetBasePath(const char* folder)
{
    LOG_INFO("dataSetBasePath", 61, "New base path for assets:<%s>", folder);
    basePath = folder;
}

const char* dataBasePath() { return basePath.c_str(); }

void dataReset()
{
    basePath = "assets/";
    usedAssetsWritten = false;
}

const char* dataFullPath(const char* path)
{
    fullPath = basePath + path;
    return fullPath.c_str();
}

std::string dataFullPathStr(const std::string& path) { return basePath + path; }

char* dataLoadFile(const char* path)
{
    recordUsedAsset(path);
    OpenedFile file;
    char* block = readBlock(dataFullPath(path), file);
    if (!block)
        logRefusal("dataLoadFile", 555, path, file);
    return block;
}

char* dataLoadFileStr(const std::string& path) { return dataLoadFile(path.c_str()); }

char* fileLoadWhole(const std::string& path)
{
    OpenedFile file;
    return readBlock(path.c_str(), file);
}

std::optional<std::string> fileLoadBytes(const std::string& path, std::string* problem)
{
    OpenedFile file;
    std::optional<std::string> bytes = readBytes(path.c_str(), file);
    if (!bytes && problem)
        *problem = file.problem;
    return bytes;
}

std::optional<std::string> dataLoadBytes(const std::string& path)
{
    recordUsedAsset(path);
    OpenedFile file;
    std::optional<std::string> bytes = readBytes(dataFullPathStr(path).c_str(), file);
    if (!bytes)
        logRefusal("dataLoadFile", 555, path.c_str(), file);
    return bytes;
}

std::optional<std::string> dataLoadConfinedBytes(const std::string& path, const char* consequence)
{
    recordUsedAsset(path);
    OpenedFile file;
    openResolved(fileResolveBeneath(basePath, path, true), file);
    std::optional<std::string> bytes = readOpened(file);
    if (!bytes)
        logRefusal("dataLoadFile", 555, path.c_str(), file, consequence);
    return bytes;
}

std::optional<std::string> dataLoadSavedFile(const std::string& path, bool reportMissing)
{
    const std::string full = dataFullPathStr(path);
    // Resolved by the system beneath the asset folder: its saves would write through a link, and a project must
    // not reach the user's other files.
    const ResolvedFile resolved = fileResolveBeneath(basePath, path, true);
    if (resolved.folder < 0 && resolved.error == EXDEV)
    {
        LOG_ERROR("dataLoadFile", __LINE__,
                  "LoadFile: Cannot read the file %s: it is a link that leads out of the asset folder; it is kept as "
                  "it is",
                  path.c_str());
        fileKeepUnreadable(full);
        return std::nullopt;
    }
    if (reportMissing)
        recordUsedAsset(path);
    OpenedFile file;
    openResolved(resolved, file);
    std::optional<std::string> bytes = readOpened(file);
    if (!bytes && (reportMissing || !file.missing))
        logRefusal("dataLoadFile", 555, path.c_str(), file, file.missing ? "" : "; it is kept as it is");
    if (!bytes && !file.missing)
        fileKeepUnreadable(full);
    if (bytes || file.missing)
        fileBaselineRead(full, bytes ? std::optional<std::string_view>(*bytes) : std::nullopt);
    return bytes;
}

uint32_t dataFileSize(const char* path) { return sizeOfFile(dataFullPath(path)); }

uint32_t fileSize(const std::string& path) { return sizeOfFile(path.c_str()); }

DataFile* dataFileOpen(const std::string& path)
{
    recordUsedAsset(path);
    OpenedFile file;
    openRegular(dataFullPath(path.c_str()), file);
    FILE* stream = file.fd >= 0 ? fdopen(file.fd, "rb") : nullptr;
    if (!stream)
    {
        if (file.problem.empty())
            file.problem = strerror(errno);
        logRefusal("dataFileOpen", 685, path.c_str(), file);
        return nullptr;
    }
    file.fd = -1; // the stream owns it now
    auto* opened = new DataFile();
    opened->stream = stream;
    return opened;
}

size_t dataFileRead(DataFile* file, void* destination, size_t bytes)
{
    if (!file || !file->stream || !destination)
        return 0;
    return fread(destination, 1, bytes, file->stream);
}

int dataFileStat(const std::string& path, DataFileStatus* out)
{
    struct stat st;
    if (stat(dataFullPath(path.c_str()), &st) != 0)
        return 0;
    out->modified = int64_t(st.st_mtime);
    out->size = int32_t(st.st_size);
    out->isFolder = S_ISDIR(st.st_mode) ? 1 : 0;
    return 1;
}

std::string dataRelativePath(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::absolute(dataFullPath(""), ec), ec);
    const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return target.lexically_relative(base).string();
}

std::string pathFileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool dataPathConfined(const std::string& path) { return !path.empty() && dataPathRefusal(path).empty(); }

namespace
{
// True when the names of path, taken as text, climb above where they start ("missing/../..").
bool climbsAbove(const std::string& path)
{
    int depth = 0;
    for (size_t start = 0; start <= path.size();)
    {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view name(path.data() + start, end - start);
        depth += name == ".." ? -1 : (name.empty() || name == ".") ? 0 : 1;
        if (depth < 0)
            return true;
        start = end + 1;
    }
    return false;
}
} // namespace

std::string dataPathOutside(const std::string& path)
{
    // The walk of the loads and saves: a name that does not exist yet, or a file on the way, is still inside,
    // unless what follows it would climb out.
    const ResolvedFile resolved = fileResolveBeneath(basePath, path, true);
    if (resolved.folder < 0 && resolved.error != EXDEV && resolved.error != ELOOP && climbsAbove(path))
        return "leads out of the asset folder";
    if (resolved.folder >= 0 || (resolved.error != EXDEV && resolved.error != ELOOP))
        return {};
    return resolved.error == ELOOP ? "leads through a loop of links" : "leads out of the asset folder";
}

bool dataPathResolvesInside(const std::string& path) { return dataPathOutside(path).empty(); }

std::string dataPathRefusal(const std::string& path)
{
    if (path.empty())
        return {};
    // The system would take the name for the part before it: another file than the one named.
    if (path.find('\0') != std::string::npos)
        return "has a NUL character inside, which no file name can hold";
    if (path[0] == '/' || path[0] == '\\' || path.find(":/") != std::string::npos ||
        path.find(":\\") != std::string::npos)
        return "is an absolute path: asset paths are relative to the asset folder";
    for (size_t start = 0; start <= path.size();)
    {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return climbsAbove(path) ? "leads out of the asset folder" : "has a \"..\" part, which asset paths may not";
        start = end + 1;
    }
    return dataPathOutside(path);
}

std::string dataAbsoluteBasePath()
{
    std::error_code ec;
    std::string folder = std::filesystem::absolute(basePath, ec).lexically_normal().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

void recordUsedAsset(const std::string& path)
{
    if (path.empty())
        return;
    // A copy command must never reach outside the asset folder.
    if (!dataPathConfined(path))
    {
        LOG_WARN("recordUsedAsset", __LINE__, "Asset path <%s> leaves the asset folder; not recorded", path.c_str());
        return;
    }
    FILE* f = fopen("resources_used.txt", usedAssetsWritten ? "a" : "w");
    if (!f)
        return;
    fprintf(f, "cp --parents %s assets/ \n", shellQuote(dataAbsoluteBasePath() + path).c_str());
    fclose(f);
    usedAssetsWritten = true;
}
