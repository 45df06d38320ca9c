// graph.json of a project: loaded with the scene components registered and written back, as a run does.
// Each input gets a project of its own (the loader remembers per project what it kept and what it could
// not read) and a fresh file name. Components stay with their project: the cvar branches a load adds to
// theirs live for the run, as in the program.
#include "core/data_files.h"
#include "core/project.h"
#include "core/startup_globals.h"
#include "fuzz_support.h"
#include "fx/scene/scene_components.h"
#include "graph/component_registry_testing.h"
#include "graph/engine_component.h"
#include "graph/graph_file.h"
#include "graph/resource_registry.h"

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    registryInstallFactory();
    fxSceneInstallHooks();
    // These build meshes or images on the device when they are made; without one their entries are kept.
    for (ComponentType type :
         {ComponentType::Primitive, ComponentType::RaymarchProcedural, ComponentType::ShadowmapCapture})
        componentRegistrySetFactory(type, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept for the run: the loader's records refer to them.
    static auto* projects = new std::deque<Project>();
    Project& project = projects->emplace_back("fuzz");
    projectMakeCurrent(&project);
    // Ids restart for every input, so that a finding replays alone.
    nextObjectId = 1;
    nextUuid = 1u << 20;
    const std::string path = fuzzFreshAssetPath("graph.json");
    fuzzWriteAsset(path, data, size);
    std::vector<EngineComponent*> loaded;
    LoadGraphFile(path, loaded);
    SaveGraph(dataFullPathStr(path));
    std::filesystem::remove(dataFullPathStr(path));
    projectMakeCurrent(nullptr);
    return 0;
}
