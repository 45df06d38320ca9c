#pragma once
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "fx/scene/scene_components.h"
#include "fx/scene/transform_nodes.h"
#include "graph/component_registry_testing.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_file.h"
#include "graph/link_cycles.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

// Each test starts as a fresh process would: a folder, the log, an empty cvar tree and graph file state, a
// current project with a registry, and the scene nodes' factories in the registry.
struct GraphTest : testing::Test
{
    void SetUp() override
    {
        logReset();
        CvarTreeReset();
        graphFileReset();
        resourceFilesReset();
        // Earlier tests reset the id counter: a loop they met must not hide one of the same ids here.
        componentLinkCycles = LinkCycles();
        logSetConsoleEcho(false);
        std::filesystem::create_directories(dir.path / "assets");
        dataSetBasePath("assets/");
        registryInstallFactory();
        fxSceneInstallHooks();
        project = std::make_unique<Project>("p");
        projectMakeCurrent(project.get());
    }
    // The test's projects are gone with it: none may stay current for the next test of the process. The
    // components in its project's list that it did not add itself (made by the factories, a loaded graph or the
    // editor) go first, with the project current as in the editor.
    ~GraphTest() override
    {
        projectMakeCurrent(project.get());
        for (EngineComponent* component : project->components)
            if (!external.contains(component))
                delete component;
        project->components.clear();
        projectMakeCurrent(nullptr);
    }

    std::string log() const { return readTextFile(dir.path / "app_log.txt"); }

    size_t logCount(const std::string& needle) const
    {
        const std::string text = log();
        size_t count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    }

    // A registry factory call, appended to the current list with its transform pins, as the editor does.
    EngineComponent* create(const char* type, const char* name)
    {
        EngineComponent* component = componentRegistryCreate(type, name);
        component->addChildInputPin();
        component->addEntityOutputPin();
        appendComponentToCurrentList(component);
        return component;
    }

    // Components made and owned by the test, appended to the current list as the editor appends them.
    void add(std::initializer_list<EngineComponent*> components)
    {
        for (EngineComponent* component : components)
        {
            external.insert(component);
            appendComponentToCurrentList(component);
        }
    }

    static void link(EngineComponent* from, EngineComponent* to)
    {
        to->FindInput("child")->connections.push_back(from->entityOutput->id);
    }

    ScopedTempDir dir;
    std::unique_ptr<Project> project;
    std::set<const EngineComponent*> external;
};

// A component that counts what the graph does to it: the evaluator's and the resource forwarding's
// effects are only visible through the slots they call.
struct Probe : EngineComponent
{
    explicit Probe(const std::string& name, ComponentType type = ComponentType::SceneGroup)
        : EngineComponent(type, name), branch(name, nullptr)
    {
        branch.owner = this;
        CvarTreeRegisterVec3(&value, "value", {0, 0, 0}, CvarRegisterMode::Node, &branch);
        CvarTreeRegisterResource(&texture, "texture", "", PinTypeTexture, CvarRegisterMode::Node, &branch);
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    void PreConfigure() override { ++preConfigured; }
    void Process(RenderList*, Timestep) override { ++processed; }
    void VariableResourceModified(Cvar* cvar) override { modified.push_back(cvar); }
    bool VariableResourceReplaced(Cvar* cvar, Resource* oldResource, Resource* newResource) override
    {
        replaced.push_back({cvar, oldResource, newResource});
        return true;
    }
    void OnInputChanged(int32_t pin) override { inputsChanged.push_back(pin); }

    // An output carrying a record, as value components and resource nodes publish them.
    OutputPin* publish(Resource* record)
    {
        dynamicOutputs.push_back(std::make_unique<OutputPin>("out", record->type));
        dynamicOutputs.back()->value = record;
        rebuildPinLists();
        return dynamicOutputs.back().get();
    }

    struct Replacement
    {
        Cvar* cvar;
        Resource* oldResource;
        Resource* newResource;
    };

    CvarTreeNode branch;
    Cvar value, texture;
    int processed = 0, preConfigured = 0;
    std::vector<Cvar*> modified;
    std::vector<Replacement> replaced;
    std::vector<int32_t> inputsChanged;
};
