#include "fuzz_support.h"

#include "app/data_files.h"
#include "app/log.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace
{
struct ScratchFolder
{
    ScratchFolder()
    {
        char pattern[] = "/tmp/quorvane_fuzz_XXXXXX";
        if (!mkdtemp(pattern))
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

void fuzzEnterScratchFolder()
{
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
