#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// Every asset is named relative to one asset base folder, joined by plain concatenation.
struct DataFile
{
    int32_t kind = 1; // 1 = a file on disk
    FILE* stream = nullptr;
    ~DataFile();
};

struct DataFileStatus
{
    int64_t modified = 0; // seconds since 1970
    int32_t size = 0;
    int32_t isFolder = 0;
};

void dataSetBasePath(const char* folder);
// Back to the start-up state: the default base folder, and the next recorded asset starts resources_used.txt
// afresh.
void dataReset();
const char* dataBasePath();
const char* dataFullPath(const char* path);
std::string dataFullPathStr(const std::string& path);
// Reads refuse what is not a regular file (a directory, FIFO or device) and files larger than this limit, with one
// log line naming the file and the reason.
constexpr uint64_t kDataFileMaxBytes = uint64_t(1) << 30;
// Whole file with four zero bytes appended; release with free().
char* dataLoadFile(const char* path);
char* dataLoadFileStr(const std::string& path);
char* fileLoadWhole(const std::string& path);
// The whole file, NUL bytes included; nothing when it cannot be read, and then why in `problem` when given. The asset
// form records the use and logs a failure as dataLoadFile does.
std::optional<std::string> fileLoadBytes(const std::string& path, std::string* problem = nullptr);
std::optional<std::string> dataLoadBytes(const std::string& path);
// As dataLoadBytes, for a path that dataPathRefusal let through: the file is opened as the system resolves the path
// beneath the asset folder, so neither a link nor a change made since the check leads the read out of it. A refusal's
// line ends with `consequence`, what the caller does without the file.
std::optional<std::string> dataLoadConfinedBytes(const std::string& path, const char* consequence);
// For a file the program writes back (a project's JSON files): as dataLoadBytes, but a file that is there and is
// refused is marked kept, so that no save writes over it, and its line says so. With reportMissing false (a copy
// the run does not use) a missing file is passed over without a line and nothing is recorded as used.
std::optional<std::string> dataLoadSavedFile(const std::string& path, bool reportMissing = true);
uint32_t dataFileSize(const char* path);
uint32_t fileSize(const std::string& path);
DataFile* dataFileOpen(const std::string& path);
size_t dataFileRead(DataFile* file, void* destination, size_t bytes);
int dataFileStat(const std::string& path, DataFileStatus* out);
std::string dataRelativePath(const std::string& path);
std::string pathFileName(const std::string& path);

// False for absolute paths, paths with a ".." part and paths that leave the asset folder through a symbolic
// link: names from files must stay under the asset folder.
bool dataPathConfined(const std::string& path);
// Why a path named by a file may not be read as an asset, said after the path: "is an absolute path: ...",
// "leads out of the asset folder", "has a ".." part, ...", "has a NUL character inside, ..." or "leads through a
// loop of links"; empty when it is confined, and for an empty path, which the reads name as naming the asset folder
// itself.
std::string dataPathRefusal(const std::string& path);
// Why the asset base folder joined with path (by concatenation, as loads do) does not lie inside the asset base
// folder once ".." parts and symbolic links are resolved as the loads and saves resolve them
// (fileResolveBeneath): "leads out of the asset folder" or "leads through a loop of links"; empty when it does.
std::string dataPathOutside(const std::string& path);
bool dataPathResolvesInside(const std::string& path);
// The asset base folder as an absolute path ending in "/".
std::string dataAbsoluteBasePath();
// Appends a copy command for an opened asset to "resources_used.txt" in the current folder; paths that leave
// the asset folder are refused with a log line.
void recordUsedAsset(const std::string& path);
