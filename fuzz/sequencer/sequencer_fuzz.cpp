// sequencer.json of a project: loaded over the sample production's graph, saved, loaded back from what was saved,
// and the keys it set removed.
#include "core/data_files.h"
#include "core/project.h"
#include "fuzz_support.h"
#include "fx/scene/scene_components.h"
#include "graph/component_registry_testing.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "graph/graph_file.h"
#include "graph/resource_registry.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequencer_file.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace
{
std::vector<Cvar*> cvars;

// What the file gave every variable: its keys, and the keys it held that could not be loaded.
using Key = std::pair<int32_t, std::array<float, 4>>;
using Tracks = std::vector<std::pair<std::vector<Key>, std::vector<std::string>>>;
Tracks loadedTracks()
{
    Tracks tracks(cvars.size());
    for (size_t i = 0; i < cvars.size(); ++i)
        if (const KeyframeTrack* track = keyframeFindTrack(cvars[i]))
        {
            for (const Keyframe& key : track->keys)
            {
                // Loading leaves one key per frame, in frame order.
                if (!tracks[i].first.empty() && tracks[i].first.back().first >= key.frame)
                    abort();
                tracks[i].first.push_back({key.frame, {key.value.x, key.value.y, key.value.z, key.value.w}});
            }
            tracks[i].second = track->unloaded;
        }
    return tracks;
}

void forgetKeys()
{
    for (Cvar* cvar : cvars)
        keyframeRemoveTrack(cvar);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    registryInstallFactory();
    fxSceneInstallHooks();
    // These build meshes or images on the device when they are made; without one their entries are kept.
    for (ComponentType type :
         {ComponentType::Primitive, ComponentType::RaymarchProcedural, ComponentType::ShadowmapCapture})
        componentRegistrySetFactory(type, nullptr);
    auto* project = new Project("fuzz");
    projectMakeCurrent(project);
    // The seeds name the components and variables of the sample production by uuid.
    std::ifstream in(QV_FUZZ_SAMPLE_GRAPH, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<EngineComponent*> loaded;
    if (!DeserializeComponents(text, loaded) || loaded.empty())
    {
        fprintf(stderr, "sequencer fuzz: cannot load %s\n", QV_FUZZ_SAMPLE_GRAPH);
        abort();
    }
    for (EngineComponent* component : loaded)
        if (CvarTreeNode* branch = component->GetCvarBranch())
            for (Cvar* cvar : CvarTreeCollectByType(branch, CvarType::None))
                cvars.push_back(cvar);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFreshAssetPath("sequencer.json");
    fuzzWriteAsset(path, data, size);
    SequencerManager::Load(path);
    const Tracks loaded = loadedTracks();
    // What was saved loads back the same: no key is lost or changed, the ones that could not be loaded included.
    if (SequencerManager::Save(dataFullPathStr(path)))
    {
        forgetKeys();
        SequencerManager::Load(path);
        if (loadedTracks() != loaded)
            abort();
    }
    std::filesystem::remove(dataFullPathStr(path));
    forgetKeys();
    return 0;
}
