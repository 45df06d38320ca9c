// graph.json of a project: loaded with the scene components registered, written back, then discarded.
#include "core/project.h"
#include "core/startup_globals.h"
#include "fuzz_support.h"
#include "fx/scene/primitive_renderer.h"
#include "fx/scene/scene_components.h"
#include "graph/component_registry.h"
#include "graph/engine_component.h"
#include "graph/graph_file.h"
#include "graph/resource_registry.h"

#include <string>
#include <vector>

namespace
{
Project* project = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    registryInstallFactory();
    fxSceneRegisterComponents();
    // Primitives build their mesh on the device when they are made; without one their entries are kept.
    componentRegistrySetFactory(primitivefx::kTypeId, nullptr);
    project = new Project("fuzz");
    projectMakeCurrent(project);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Ids restart for every input, so that a finding replays alone.
    nextObjectId = 1;
    nextUuid = 1u << 20;
    std::vector<EngineComponent*> loaded;
    if (DeserializeComponents(std::string(reinterpret_cast<const char*>(data), size), loaded))
        SerializeComponents(project->components);
    for (EngineComponent* component : project->components)
        delete component;
    project->components.clear();
    return 0;
}
