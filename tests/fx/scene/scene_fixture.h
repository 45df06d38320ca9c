#pragma once
#include "core/startup_options.h"
#include "fx/scene/camera_node.h"
#include "fx/scene/light_node.h"
#include "fx/scene/scene_player.h"
#include "graph/graph_test_support.h"
#include "renderer/layer_scene.h"
#include "renderer/step_list.h"
#include "scene/light.h"
#include "scene/scene.h"

// A project with the scene nodes' factories, a render size and helpers to link and to evaluate a frame.
struct SceneTest : GraphTest
{
    void SetUp() override
    {
        GraphTest::SetUp();
        renderSize = {1920, 1080};
        sceneHierarchy.clear();
    }

    sceneplayerfx* player(const char* name = "Sceneplayer")
    {
        return static_cast<sceneplayerfx*>(create("Sceneplayer", name));
    }

    // Links an output of one component into a named input of another.
    static void linkOutput(OutputPin* output, EngineComponent* to, const char* input)
    {
        to->FindInput(input)->connections.push_back(output->id);
    }

    static OutputPin* output(EngineComponent* component, const char* name)
    {
        for (OutputPin* pin : component->allOutputs)
            if (pin->name == name)
                return pin;
        return nullptr;
    }

    static Cvar* cvar(EngineComponent* component, const char* name, const char* branch = nullptr)
    {
        CvarTreeNode* node = component->GetCvarBranch();
        if (branch)
            node = CvarTreeFindBranch(branch, CvarRegisterMode::Node, node);
        return CvarTreeFindCvar(name, node);
    }

    // Sets a cvar and tells its owner, as the editor does.
    static void edit(EngineComponent* component, const char* name, vec4 value)
    {
        Cvar* c = cvar(component, name);
        c->value = value;
        component->VariableResourceModified(c);
    }
};
