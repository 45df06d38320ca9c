// A backup's sequencer.json and graph.json (the input before and after its first NUL byte) as the comparison with
// the newest backup reads them: taking out all but the work once leaves nothing more to take out, the editor's
// ui_state.json is taken out whole, and every other file is left as it was.
#include "app/shell/backup_work.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <map>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    std::map<std::filesystem::path, std::string> files = {
        {"sequencer.json", input.substr(0, split)},
        {"graph.json", split == std::string::npos ? std::string() : input.substr(split + 1)},
        {"ui_state.json", input},
        {"resources.json", input},
    };
    backupKeepWorkOnly(files);
    std::map<std::filesystem::path, std::string> again = files;
    backupKeepWorkOnly(again);
    if (again != files || files.contains("ui_state.json") || files.at("resources.json") != input)
        abort();
    return 0;
}
