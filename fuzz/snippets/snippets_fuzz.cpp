// snippets.json: read into a fresh store and written back, as the Snippet Manager's "Save" does. Each input
// gets a global project folder of its own (an unreadable file stays protected for the whole run).
#include "core/data_files.h"
#include "core/project.h"
#include "editor/snippet_manager.h"
#include "fuzz_support.h"

#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Project global("global");
    global.path = fuzzFreshAssetPath("global");
    fuzzWriteAsset(global.path + "/snippets.json", data, size);
    globalProject = &global;
    SnippetStore store;
    uiLoadSnippets(store);
    uiSaveSnippets(store);
    globalProject = nullptr;
    std::filesystem::remove_all(dataFullPathStr(global.path));
    return 0;
}
