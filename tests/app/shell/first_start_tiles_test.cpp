#include "app/loaded_projects.h"
#include "app/shell/component_types.h"
#include "core/project.h"
#include "editor/node_configuration_editor.h"
#include "editor/window_layout.h"
#include "gpu_test_device.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "headless_ui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>
#include <string>

namespace
{
// Every branch open, so that every row shows.
void openAll(CvarTreeNode* node)
{
    node->open = 1;
    for (const std::unique_ptr<CvarTreeNode>& child : node->children)
        openAll(child.get());
}

// The inspector's scrolled region as the last frame left it.
const ImGuiWindow* inspectorRegion()
{
    for (const ImGuiWindow* window : GImGui->Windows)
        if (std::string_view(window->Name).starts_with("Node Configuration Editor/"))
            return window;
    return nullptr;
}

// Every type's inspector as it opens at the first start; some types make their meshes on creation.
class FirstStartInspector : public GpuTest
{
  protected:
    void TearDown() override
    {
        releaseProjects();
        GpuTest::TearDown();
    }
};
} // namespace

// At the first start at 1920 x 1080 and at the smallest window the switches allow.
TEST_F(FirstStartInspector, ShowsEveryRowOfEveryCreatableTypeWhole)
{
    shellInstallComponentHooks();
    Project* project = projectCreate("tiles");
    projectList = {project};
    projectMakeCurrent(project);
    std::vector<EngineComponent*> shown;
    currentComponents = &shown;
    for (const ImVec2 display : {ImVec2(1920, 1080), ImVec2(1280, 720)})
    {
        HeadlessUi ui(display);
        for (int32_t kind = 0; kind <= int32_t(ComponentKind::Operator); ++kind)
            for (int32_t typeId : componentRegistryListByKind(ComponentKind(kind)))
            {
                const char* type = ComponentRegistry[size_t(typeId)].typeName;
                SCOPED_TRACE(std::string(type) + " at " + std::to_string(int(display.x)));
                shown.clear(); // the last type's component is gone; making a player looks through the list
                std::unique_ptr<EngineComponent> component(componentRegistryCreate(type, type));
                ASSERT_NE(component, nullptr);
                if (component->GetCvarBranch())
                    openAll(component->GetCvarBranch());
                shown = {component.get()};
                pinnedComponents = {{project, component->uuid}};
                ui.runFrames(3,
                             []
                             {
                                 uiPlaceWindow("Node Configuration Editor");
                                 uiDrawNodeConfigurationEditor();
                             });
                const ImGuiWindow* region = inspectorRegion();
                ASSERT_NE(region, nullptr);
                EXPECT_LE(region->DC.CursorMaxPos.x, region->WorkRect.Max.x) << "a row of the inspector is cut";
            }
    }
    pinnedComponents.clear();
    currentComponents = nullptr;
    projectList.clear();
}
