// resources.json: read as a project's resources and as the gradient file, both written back. Each input
// gets a fresh project and fresh file names (gradients are read once per file and run).
#include "core/data_files.h"
#include "core/project.h"
#include "fuzz_support.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"

#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    registryInstallFactory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFreshAssetPath("resources.json");
    const std::string gradientPath = fuzzFreshAssetPath("gradients.json");
    fuzzWriteAsset(path, data, size);
    fuzzWriteAsset(gradientPath, data, size);

    Project project("fuzz");
    globalProject = &project;
    projectMakeCurrent(&project);
    if (LoadResources(path))
        SaveResources(path);
    if (LoadGradients(gradientPath))
        SaveGradients(gradientPath);
    std::filesystem::remove(dataFullPathStr(path));
    std::filesystem::remove(dataFullPathStr(gradientPath));
    // The project frees its registry and every record in it.
    globalProject = nullptr;
    return 0;
}
