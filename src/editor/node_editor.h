#pragma once
#include "graph/component_status.h"

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class EngineComponent;
class Project;
struct CanvasEditor;

// A component as "Copy" keeps it: enough to make it again.
struct ClipboardEntry
{
    std::string name;
    int32_t typeId = 0;
    std::string cvarBranchName;
    std::string cvarText;
    ImVec2 position;
};

struct ComponentStatusMessage
{
    int32_t severity;
    std::string text;
};

// The editor's view of the projects' graphs: one canvas editor per project, made when it is first shown.
class NodeEditor : public ComponentStatusListener, public ComponentSelectionListener
{
  public:
    NodeEditor(); // out of line, where the canvas editors it owns are complete
    ~NodeEditor() override;

    void onComponentStatus(EngineComponent* component, int32_t severity, const std::string& message) override;
    // A selection made in the timeline's rows, which may show another project than the node editor: the node is
    // selected on its own project's canvas.
    void onComponentSelection(EngineComponent* component, bool selected) override;
    void RegisterListeners();
    // Copies the canvas positions of the project's nodes into its components before the graph is written.
    void PersistLayoutForGraph(Project* project);

    // The toolbar's edits, on the current project and its canvas editor.
    void Clone();
    void Copy();
    void Paste();
    void Delete(bool withInputs);
    void OrganizeChildren();
    void AddInputsToSelection();
    // Makes the project's canvas editor current, creating it on first use.
    void ShowProject(Project* project);

    std::vector<int32_t> dragTypes;
    bool dragFromOutput = false;
    // By runtime id: a message names its node, not a namesake in a copied project.
    std::unordered_map<int32_t, std::vector<ComponentStatusMessage>> statusMessages;
    bool listenersRegistered = false;
    std::unordered_set<int32_t> selectedIds;
    std::unordered_map<const Project*, std::unique_ptr<CanvasEditor>> canvasEditors;
    std::vector<ClipboardEntry> clipboard;
    // The project whose graph was last laid out on its canvas; an editor made later lays its first one out anew.
    const Project* laidOutProject = nullptr;

  private:
    EngineComponent* MakeCopy(int32_t typeId, const std::string& sourceName, const std::string& branchName,
                              const std::string& cvarText);
};

extern NodeEditor* nodeEditor;

// The window "Simple node editor" for the current project.
void uiDrawNodeEditorWindow();
// Places every node of the current list at its component's editor position and selects the selected ones.
void uiApplyGraphLayout();
// The same for a graph just loaded into the current project, on that project's canvas.
void uiApplyLoadedGraphLayout();
// At (400, 200) from the view's corner plus offset, in the canvas and in the component.
void uiPlaceComponentOnCanvas(EngineComponent* component, ImVec2 offset);
// New components, each at its offset as uiPlaceComponentOnCanvas places it, then the group moved down, its layout
// kept, until none of them covers another node of the current list.
void uiPlaceNewComponentsOnCanvas(std::span<const std::pair<EngineComponent*, ImVec2>> placed);
// Unlinks the component from every other and takes it out of the current list; it is not destroyed.
void uiRemoveComponentFromGraph(int32_t runtimeId);
void uiCollectComponentWithInputs(EngineComponent* component, std::unordered_set<int32_t>& ids);
bool uiIsPinCompatibleWithDrag(int32_t pinId, const std::vector<int32_t>& types);
