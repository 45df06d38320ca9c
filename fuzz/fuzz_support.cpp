/*
 * Gives a harness a private folder to run in and writes its inputs there as asset files. Entering
 * the folder changes the process's working directory, so it has to come before asset writes, which
 * resolve their names through the asset base path set at that point. A harness asks for a fresh
 * name, writes the input under it and hands the same name to its loader.
 */
#include "fuzz_support.h"

#include "core/data_files.h"
#include "core/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace
{
struct ScratchFolder
{
    ScratchFolder()
    {
        // In memory where possible: harnesses write their input to a file millions of times.
        char pattern[] = "/dev/shm/quorvane_fuzz_XXXXXX";
        // The second pattern is shorter than the first, so it fits the same array; mkdtemp
        // replaces the X's in place.
        if (!mkdtemp(pattern) && !mkdtemp(strcpy(pattern, "/tmp/quorvane_fuzz_XXXXXX")))
        {
            perror("mkdtemp");
            abort();
        }
        path = pattern;
        std::filesystem::current_path(path);
        std::filesystem::create_directories(path / "assets");
        std::filesystem::create_symlink("/dev/null", path / "app_log.txt");
        std::filesystem::create_symlink("/dev/null", path / "resources_used.txt");
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};
} // namespace

void fuzzEnterScratchFolder(int* argc, char*** argv)
{
    // Corpus folders, inputs and artifact paths named on the command line are read after the move.
    for (int i = 1; i < *argc; i++)
    {
        std::string argument = (*argv)[i];
        const size_t equals = argument.find('=');
        const bool flag = argument.starts_with("-");
        if (flag && !argument.starts_with("-artifact_prefix=") && !argument.starts_with("-exact_artifact_path=") &&
            !argument.starts_with("-dict="))
            continue;
        // A flag's path starts after its equals sign: "-dict=a.txt" has it at 5, so the path
        // starts at 6 and the prefix is kept.
        const size_t at = flag ? equals + 1 : 0;
        if (at >= argument.size() || argument[at] == '/')
            continue;
        argument = argument.substr(0, at) + (std::filesystem::current_path() / argument.substr(at)).string();
        (*argv)[i] = strdup(argument.c_str());
    }
    // Static, so the folder is made on the first call, after the paths above were resolved against
    // the old directory, and removed at exit.
    static ScratchFolder folder;
    logSetConsoleEcho(false);
    dataSetBasePath("assets/");
}

void fuzzWriteAsset(const std::string& path, const uint8_t* data, size_t size)
{
    const std::filesystem::path full = dataFullPathStr(path);
    std::filesystem::create_directories(full.parent_path());
    FILE* f = fopen(full.c_str(), "wb");
    if (!f)
    {
        perror(full.c_str());
        abort();
    }
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}

std::string fuzzFreshAssetPath(const std::string& fileName)
{
    static uint64_t inputs = 0;
    return "fresh/" + std::to_string(inputs++) + "_" + fileName;
}
