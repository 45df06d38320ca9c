#include "core/data_files.h"

#include "core/log.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace
{
char basePath[1025] = "assets/";
char fullPath[1025];

// Reads an open stream of a known size into a block with four zero bytes after the data.
char* readWhole(FILE* f, uint32_t size)
{
    char* block = static_cast<char*>(malloc(size_t(size) + 4));
    if (!block)
        return nullptr;
    const size_t got = fread(block, 1, size, f);
    memset(block + got, 0, 4);
    return block;
}

uint32_t sizeOfFile(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return 0;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fclose(f);
    return size < 0 ? 0 : uint32_t(size);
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
} // namespace

DataFile::~DataFile()
{
    if (stream)
        fclose(stream);
}

void dataSetBasePath(const char* folder)
{
    LOG_INFO("dataSetBasePath", 61, "New base path for assets:<%s>", folder);
    snprintf(basePath, sizeof(basePath), "%s", folder);
}

const char* dataBasePath() { return basePath; }

const char* dataFullPath(const char* path)
{
    snprintf(fullPath, sizeof(fullPath), "%s%s", basePath, path);
    return fullPath;
}

std::string dataFullPathStr(const std::string& path) { return dataFullPath(path.c_str()); }

char* dataLoadFile(const char* path)
{
    recordUsedAsset(path);
    const std::string full = dataFullPath(path);
    FILE* f = fopen(full.c_str(), "rb");
    char* block = nullptr;
    if (f)
    {
        const uint32_t size = dataFileSize(path);
        if (size <= 2147483643u)
            block = readWhole(f, size);
        fclose(f);
    }
    if (!block)
        LOG_ERROR("dataLoadFile", 555, "LoadFile: Failed to find a file: %s", path);
    return block;
}

char* dataLoadFileStr(const std::string& path) { return dataLoadFile(path.c_str()); }

char* fileLoadWhole(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    const uint32_t size = sizeOfFile(path.c_str());
    char* block = size <= 2147483643u ? readWhole(f, size) : nullptr;
    fclose(f);
    return block;
}

uint32_t dataFileSize(const char* path) { return sizeOfFile(dataFullPath(path)); }

uint32_t fileSize(const std::string& path) { return sizeOfFile(path.c_str()); }

DataFile* dataFileOpen(const std::string& path)
{
    recordUsedAsset(path);
    FILE* f = fopen(dataFullPath(path.c_str()), "rb");
    if (!f)
    {
        LOG_ERROR("dataFileOpen", 685, "LoadFile: Failed to find a file: %s", path.c_str());
        return nullptr;
    }
    auto* file = new DataFile();
    file->stream = f;
    return file;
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

bool dataPathConfined(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(":/") != std::string::npos ||
        path.find(":\\") != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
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
    static bool written = false;
    if (path.empty())
        return;
    // A copy command must never reach outside the asset folder.
    if (!dataPathConfined(path))
    {
        LOG_WARN("recordUsedAsset", __LINE__, "Asset path <%s> leaves the asset folder; not recorded", path.c_str());
        return;
    }
    FILE* f = fopen("resources_used.txt", written ? "a" : "w");
    if (!f)
        return;
    fprintf(f, "cp --parents %s assets/ \n", shellQuote(dataAbsoluteBasePath() + path).c_str());
    fclose(f);
    written = true;
}
