/*
 * Gives tests of cvar editing a component with sample variables and a fixture that puts fresh
 * global state around it. SetUp resets the engine's globals and points them at the fixture's own
 * projects and editor states; add then places components in the current project. Callbacks made on
 * such a component end up in its lists and counter, where a test can check them. TearDown clears
 * the editor-state pointers and resets the projects while those members still exist.
 */
#pragma once
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "editor/gradient_manager.h"
#include "editor/node_configuration_editor.h"
#include "editor/shader_editor.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/resource_files.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>

// A component with one cvar of each edited kind and a child branch, recording what it is told.
struct SampleComponent : EngineComponent
{
    // The registrations take the addresses of this object's members, so it has to stay where it
    // was built. The node behind sub belongs to branch's children, and initialising sub this way
    // relies on branch being declared before it.
    explicit SampleComponent(const std::string& name, ComponentType type = ComponentType::ValueManual)
        : EngineComponent(type, name), branch(name, nullptr),
          sub(branch.children.emplace_back(std::make_unique<CvarTreeNode>("Sub", &branch)).get())
    {
        branch.owner = this;
        // Static, because a cvar refers to its options by pointer and they are read after the
        // constructor returns; the null entry ends the list.
        static const char* const modes[] = {"Off", "On", "Auto", nullptr};
        CvarTreeRegisterFloat(&speed, "Speed", 0.5f, 0.0f, 1.0f, CvarRegisterMode::Node, &branch);
        CvarTreeRegisterInt(&count, "Count", 3, CvarRegisterMode::Node, &branch);
        CvarTreeRegisterColor(&tint, "Tint", {1, 1, 1, 1}, CvarRegisterMode::Node, &branch);
        CvarTreeRegisterVec3(&offset, "Offset", {0, 0, 0}, CvarRegisterMode::Node, &branch);
        CvarTreeRegisterVec2(&scale, "Scale", 1, 1, CvarRegisterMode::Node, &branch);
        CvarTreeRegisterBool(&enabled, "Enabled", 1.0f, CvarRegisterMode::Node, &branch);
        CvarTreeRegisterEnum(&mode, "Mode", modes, 0, CvarRegisterMode::Node, &branch);
        CvarTreeRegisterText(&code, "Code", "void main() {}", CvarRegisterMode::Node, &branch);
        CvarTreeRegisterResource(&ramp, "Ramp", "", PinTypeGradient, CvarRegisterMode::Node, &branch);
        CvarTreeRegisterButton(&fire, "Fire", CvarRegisterMode::Node, &branch);
        CvarTreeRegisterColor(&glow, "Glow", {0, 0, 0, 1}, CvarRegisterMode::Node, sub);
        speed.animatable = 1;
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    void VariableResourceModified(Cvar* cvar) override { modified.push_back(cvar); }
    void VariableTextSettled(Cvar* cvar) override { settled.push_back(cvar); }
    void ExposeVariable(Cvar* cvar) override { exposed.push_back(cvar); }
    void OnRenamed() override { ++renamed; }

    CvarTreeNode branch;
    CvarTreeNode* sub;
    Cvar speed, count, tint, offset, scale, enabled, mode, code, ramp, fire, glow;
    // These lists keep call order, and a cvar reported twice appears twice.
    std::vector<Cvar*> modified;
    std::vector<Cvar*> settled;
    std::vector<Cvar*> exposed;
    int renamed = 0;
};

// A fresh run: the log, a global project owning the gradients, a shown project in the project list, the
// editor's states and an empty timeline.
struct CvarEditingTest : testing::Test
{
    void SetUp() override
    {
        logReset();
        logSetConsoleEcho(false);
        std::filesystem::create_directories(dir.path / "assets");
        dataSetBasePath("assets/");
        projectReset();
        resourceFilesReset();
        keyframeReset();
        sequenceReset();
        global.registry = &globalRegistry;
        shown.registry = &shownRegistry;
        other.registry = &otherRegistry;
        // The globals are pointed at the fixture only after the resets above, so that those cannot
        // undo the assignments.
        globalProject = &global;
        projectList = {&shown, &other};
        projectMakeCurrent(&shown);
        pinnedComponents.clear();
        gradientManagerState = &gradients;
        shaderEditorState = &shader;
    }
    void TearDown() override
    {
        gradientManagerState = nullptr;
        shaderEditorState = nullptr;
        projectReset();
    }

    // The project gets a raw pointer while the fixture keeps ownership. The returned pointer
    // survives later calls, since growing the vector moves only the unique_ptrs. A current project
    // is needed, which SetUp has chosen.
    SampleComponent* add(const std::string& name, ComponentType type = ComponentType::ValueManual)
    {
        components.push_back(std::make_unique<SampleComponent>(name, type));
        currentProject->components.push_back(components.back().get());
        return components.back().get();
    }

    std::string log() const { return readTextFile(dir.path / "app_log.txt"); }

    ScopedTempDir dir;
    ResourceRegistry globalRegistry, shownRegistry, otherRegistry;
    Project global{"global"};
    Project shown{"shown"};
    Project other{"other"};
    GradientManagerState gradients;
    ShaderEditorState shader;
    // Declared last, so the components are destroyed before the projects and registries above.
    std::vector<std::unique_ptr<SampleComponent>> components;
};
