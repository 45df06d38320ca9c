/*
 * Draws the graph window of the current project and turns what the user does there into changes of
 * links, selection, nodes and positions. Once a frame uiDrawNodeEditorWindow makes the project's
 * canvas current, draws the tool bar, nodes and links, then, after canvasEndEditor, reads the
 * interactions and copies the canvas selection back to the components. Positions live twice, on
 * the canvas and in editorX and editorY: PersistLayoutForGraph copies from the canvas,
 * uiApplyGraphLayout to it. Because the order of an input's links follows node heights, code that
 * moves nodes ends with orderLinksByHeights. Most functions work on currentComponents and the
 * current canvas, so both must belong to the same project when they run.
 */
#include "editor/node_editor.h"

#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "editor/editor_shell.h"
#include "editor/node_canvas.h"
#include "editor/shader_editor.h"
#include "editor/snippet_manager.h"
#include "editor/texture_drawing.h"
#include "editor/window_layout.h"
#include "engine/api/grd_texture.h"
#include "fx/scene/scene_player.h"
#include "graph/component_naming.h"
#include "graph/component_registry.h"
#include "graph/cvar_tree_file.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/graph_file.h"
#include "graph/link_index.h"
#include "graph/link_order.h"
#include "platform/tool_bar_flow.h"
#include "sequencer/sequence.h"
#include "sequencer/sequencer_file.h"
#include "shaders/image_type.h"

#include <GLFW/glfw3.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unordered_map>

// Must be set before the window is drawn: the drawing functions and orderLinksByHeights
// dereference it unchecked. uiApplyLoadedGraphLayout does accept null, as a graph can be loaded
// before there is an editor.
NodeEditor* nodeEditor = nullptr;

namespace
{
// A larger selection counts as none: the window then leaves selectedIds empty, and the tool bar
// hides its selection buttons.
constexpr int32_t kMaxSelection = 4095;
// A limit per component between two draws of the window, since the lists are cleared when a draw
// ends. The first eleven messages are kept and later ones dropped.
constexpr size_t kMaxStatusMessages = 11;

// What the window remembers between frames; components are kept by runtime id, never by pointer, nor by uuid, which
// projects copied from one another share.
int32_t hoveredComponentId = 0;
// Kept apart from the hovered id because the popup stays open while the mouse moves off its node.
// 0 means no node.
int32_t popupComponentId = 0;

bool selectionInRange(int32_t count) { return count >= 1 && count <= kMaxSelection; }

// A node not drawn yet is taken to be this large; nodes laid out by the editor keep this much room between them.
const ImVec2 kUndrawnNode(160.0f, 80.0f);
constexpr float kNodeGap = 20.0f;

// A size with either side at zero counts as not drawn, so callers can lay out a node in the same
// frame it was made.
ImVec2 drawnSize(const EngineComponent* component)
{
    const ImVec2 drawn = canvasGetNodeSize(component->runtimeId);
    return drawn.x > 0 && drawn.y > 0 ? drawn : kUndrawnNode;
}

// An input's links run in the order of their nodes' heights, so that the session draws what a restart of its save
// draws: once nodes moved, the canvas positions become the components' and every input follows them; a chain whose
// order changed is set up again.
void orderLinksByHeights(Project* project)
{
    // A project without a canvas keeps its stored positions, and its links are then ordered by
    // those; asking PersistLayoutForGraph would just log a warning.
    if (nodeEditor->canvasEditors.contains(project))
        nodeEditor->PersistLayoutForGraph(project);
    for (EngineComponent* component : *currentComponents)
        if (sortInputConnections(component))
            component->PreConfigure();
}

// Ctrl+R: the view back home and every node down a diagonal from its corner, from the top node down, so that no
// input's order changes; nodes that two inputs order both ways keep one height.
void stackNodesAtTheCorner(Project* project)
{
    // The sort below reads editorY, so the canvas positions have to reach the components first.
    // Otherwise a node moved since the last copy would be stacked by its old height.
    nodeEditor->PersistLayoutForGraph(project);
    canvasSetPanning(ImVec2(0, 0));
    std::vector<EngineComponent*> topDown(currentComponents->begin(), currentComponents->end());
    // Stable, so that nodes of equal height keep their order in the component list and repeated
    // presses give the same diagonal.
    std::stable_sort(topDown.begin(), topDown.end(),
                     [](const EngineComponent* a, const EngineComponent* b) { return a->editorY < b->editorY; });
    const LinkOrderStack stack = stackInLinkOrder(topDown);
    // The column comes from the node's index and the height from its group, so nodes that share a
    // group share a height but still stand apart. The third node, in group 1, goes to (30, 20).
    for (size_t i = 0; i < stack.nodes.size(); ++i)
        canvasSetNodePosition(stack.nodes[i]->runtimeId,
                              ImVec2(10.0f * float(i + 1), 10.0f * float(stack.group[i] + 1)));
    orderLinksByHeights(project);
}

// Fractions are cut, not rounded: 0.5 gives 127. Channels must lie within 0 to 1, because IM_COL32
// shifts without masking and a larger value would spill into the neighbouring channel.
ImU32 packTruncated(const ImVec4& c)
{
    return IM_COL32(int(c.x * 255.0f), int(c.y * 255.0f), int(c.z * 255.0f), int(c.w * 255.0f));
}

ImVec4 scaled(const ImVec4& c, float factor)
{
    return ImVec4(std::min(c.x * factor, 1.0f), std::min(c.y * factor, 1.0f), std::min(c.z * factor, 1.0f),
                  std::min(c.w * factor, 1.0f));
}

// A long name would widen its node without bound, until the outputs slide under the mini-map or out of the view: the
// title shows at most this much of it, cut with an ellipsis (the inspector shows it whole).
constexpr float kTitleNameMaxWidth = 160.0f;

void drawTitleName(const std::string& name)
{
    const char* begin = name.c_str();
    const char* end = begin + name.size();
    if (ImGui::CalcTextSize(begin, end).x <= kTitleNameMaxWidth)
    {
        ImGui::TextUnformatted(begin, end);
        return;
    }
    // CalcTextSizeA stores here the first character that no longer fits. The width it gets is
    // already less by that of the dots, so name and ellipsis together stay within the limit.
    const char* cut = end;
    ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), kTitleNameMaxWidth - ImGui::CalcTextSize("...").x, 0.0f,
                                    begin, end, &cut);
    // The precision counts bytes, as the pointer difference does. ImGui measures whole UTF-8
    // characters, so the cut does not split one.
    ImGui::Text("%.*s...", int(cut - begin), begin);
}

// Searches the current project alone and gives null for an id whose component is gone. Ids kept
// between frames go through here before they are used.
EngineComponent* componentById(int32_t id)
{
    for (EngineComponent* component : *currentComponents)
        if (component->runtimeId == id)
            return component;
    return nullptr;
}

// The flag is written before the component is told, so OnSelectionChanged sees the new state.
// Deselecting also clears shownInConfigEditor; for a pinned component,
// nodeConfigurationShownComponents sets it again when it next runs.
void setSelected(EngineComponent* component, bool selected)
{
    component->selected = selected;
    if (!selected)
        component->shownInConfigEditor = false;
    component->OnSelectionChanged(selected);
}

// Every component deselected, then those of the selected ids selected again.
void applySelection(const std::unordered_set<int32_t>& ids)
{
    // The window does this in each frame it draws, so a component that stays selected is told
    // false and then true again. Whatever reacts to OnSelectionChanged must bear that repetition.
    for (EngineComponent* component : *currentComponents)
        setSelected(component, false);
    for (EngineComponent* component : *currentComponents)
        if (ids.count(component->runtimeId))
            setSelected(component, true);
}

// Frees the component once the ids and pointers held to it here are cleared.
// uiRemoveComponentFromGraph has to run first: the loops below walk currentComponents, and after
// the deletion they must not meet the freed component there.
void destroyComponent(EngineComponent* component)
{
    sequencerForgetComponent(component);
    nodeEditor->selectedIds.erase(component->runtimeId);
    canvasDeselectNode(component->runtimeId);
    if (hoveredComponentId == component->runtimeId)
        hoveredComponentId = 0;
    if (popupComponentId == component->runtimeId)
        popupComponentId = 0;
    // Scene players remember what was picked in their view, and find the ray tracer and voxelizer by type.
    const bool sceneSystem = component->typeId == int32_t(ComponentType::Raytracer) ||
                             component->typeId == int32_t(ComponentType::Voxelizer);
    for (EngineComponent* other : *currentComponents)
        if (other->typeId == int32_t(ComponentType::Sceneplayer))
            if (auto* player = static_cast<sceneplayerfx*>(other); player->pickedComponent == component)
                player->pickedComponent = nullptr;
    // From here on the component can't be read, which is why its type was tested above and kept in
    // sceneSystem.
    deleteComponent(component);
    // Done after the deletion, so that the players look for their ray tracer and voxelizer in a
    // list that no longer holds this one.
    if (sceneSystem)
        for (EngineComponent* other : *currentComponents)
            if (other->typeId == int32_t(ComponentType::Sceneplayer))
                other->PostConfigure();
}

// Adds a link between two pins given in either order, since the user may drag from an output or
// from an input. A link between two pins of one node is refused.
void linkCreated(int32_t startPin, int32_t endPin)
{
    EngineComponent* startOwner = findComponentByPinId(startPin);
    EngineComponent* endOwner = findComponentByPinId(endPin);
    if (!startOwner || !endOwner || startOwner == endOwner)
        return;
    const bool startIsOutput = findOutputPinById(startPin) != nullptr;
    const int32_t outputId = startIsOutput ? startPin : endPin;
    const int32_t inputId = startIsOutput ? endPin : startPin;
    EngineComponent* consumer = startIsOutput ? endOwner : startOwner;
    const PinLocation* location = consumer->links ? consumer->links->find(inputId) : nullptr;
    // This also turns away pairs of the same kind. With two outputs, the end pin is looked up as
    // an input and has none; with two inputs, the end pin is not found among the outputs.
    if (!location || !location->input || !findOutputPinById(outputId))
        return;
    InputPin* input = location->input;
    if (input->multi)
    {
        // Drawing the same link twice adds nothing, so an output appears at most once through this
        // path. The consumer is invalidated all the same.
        if (std::find(input->connections.begin(), input->connections.end(), outputId) == input->connections.end())
            input->connections.push_back(outputId);
        // Ordered by where the nodes are now, as the next drag's end orders them: the canvas has positions the
        // components have not been told yet.
        nodeEditor->PersistLayoutForGraph(currentProject);
        // The new link was appended at the end, whatever its node's height; sorting moves it to
        // its place. The result isn't needed, as the consumer is invalidated below in either case.
        sortInputConnections(consumer);
    }
    else
        input->connections.assign(1, outputId);
    // For an input that takes one link, the assignment above has replaced the former link, so
    // there is no separate removal to report.
    consumer->Invalidate(inputId);
}

// Takes apart the id that drawLinks built from the input and output pin. The link is stored at the
// input alone, so the consumer is the one component to change and refresh.
void linkDestroyed(CanvasLinkId id)
{
    const int32_t inputId = canvasLinkInput(id);
    const int32_t outputId = canvasLinkOutput(id);
    EngineComponent* consumer = findComponentByPinId(inputId);
    const PinLocation* location = consumer && consumer->links ? consumer->links->find(inputId) : nullptr;
    if (!location || !location->input)
        return;
    std::erase(location->input->connections, outputId);
    consumer->Refresh(inputId);
}

// Notes what the far end of the drag has to match, for drawNode to colour the pins: from an input
// its accepted types, from an output its single type. An empty list means no drag, so an unknown
// pin leaves the colours alone.
void linkStarted(int32_t pinId)
{
    NodeEditor& editor = *nodeEditor;
    editor.dragTypes.clear();
    EngineComponent* owner = findComponentByPinId(pinId);
    const PinLocation* location = owner && owner->links ? owner->links->find(pinId) : nullptr;
    if (!location)
        return;
    if (location->input)
    {
        editor.dragTypes = location->input->acceptedTypes;
        editor.dragFromOutput = false;
    }
    else if (location->output)
    {
        editor.dragTypes = {location->output->type};
        editor.dragFromOutput = true;
    }
}

// Unbinds inputs whose cvar has left the component's branch or is owned by the tree, drops the
// exposed pins left without a cvar, then prunes the branch itself.
void pruneDanglingCvars(EngineComponent* component)
{
    CvarTreeNode* branch = component->GetCvarBranch();
    for (InputPin* pin : component->allInputs)
    {
        if (!pin->boundCvar)
            continue;
        // Found by identity: a cvar that left the branch may no longer be safe to read.
        const Cvar* bound = pin->boundCvar;
        // The search compares addresses and must come before tree_owned is read on the next line:
        // a cvar found in the branch still exists, one not found may have been freed.
        const bool present = branch && CvarTreeAnyOf(branch, [bound](Cvar* cvar) { return cvar == bound; });
        if (present && !bound->tree_owned)
            continue;
        std::printf("%s is invalid\n", pin->name.c_str());
        pin->boundCvar = nullptr;
    }
    // Other kinds of input lose their binding above but stay; an exposed pin without a cvar is
    // destroyed here.
    std::erase_if(component->exposedInputs, [](const std::unique_ptr<InputPin>& pin) { return !pin->boundCvar; });
    // Erasing freed the pins, while allInputs and the link index hold plain pointers to pins. Both
    // are rebuilt before anything walks them again, the lists first because the index is made from
    // the component.
    component->rebuildPinLists();
    if (component->links)
        component->links->reindex(component);
    if (branch)
        CvarTreePrune(branch);
}

// A pin that can't take the drag is red whether connected or not; green and near white tell
// connected from free.
ImVec4 pinColor(bool red, bool connected)
{
    if (red)
        return ImVec4(0.9f, 0.0f, 0.0f, 1.0f);
    return connected ? ImVec4(0.2f, 0.8f, 0.2f, 1.0f) : ImVec4(0.9f, 0.9f, 0.9f, 1.0f);
}

// Shows the texture of the last output whose preview bit is set, with its size and format beside
// it. Without a usable texture it adds nothing to the node.
void drawTexturePreview(const EngineComponent& component)
{
    const OutputPin* shown = nullptr;
    for (const OutputPin* pin : component.allOutputs)
        if (pin->previewFlags & 1)
            shown = pin;
    // The value is an untyped pointer: the pin type has to be checked before the cast below gives
    // it a meaning.
    if (!shown || shown->type != PinTypeTexture || !shown->value)
        return;
    const TextureHandle* texture = static_cast<const TextureResource*>(shown->value)->texture;
    if (!texture || texture->width <= 0 || texture->height <= 0)
        return;
    // The image is 64 wide and keeps its proportions downwards, but is at least 64 high: 512 x
    // 1024 gives 128, whereas 1920 x 1080 would give 36 and is raised to 64. The second flag bit
    // fixes the height at 64. The width was checked above, so the division is sound.
    const float height = (shown->previewFlags & 2) ? 64.0f : std::max(64.0f * texture->height / texture->width, 64.0f);
    // Read before Dummy, which reserves the room and moves the cursor on. Drawing on the window's
    // list takes no room by itself.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(64.0f, height));
    // The texture coordinates run from (0, 1) to (1, 0), which turns the image upside down against
    // its stored rows.
    uiDrawTexture(ImGui::GetWindowDrawList(), texture, at, ImVec2(at.x + 64.0f, at.y + height), ImVec2(0, 1),
                  ImVec2(1, 0));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const std::string size = fmt::format("{} x {}", texture->width, texture->height);
    // Both lines start 5 to the right of the 64 wide image. Being drawn straight into the list,
    // they don't widen the node.
    list->AddText(ImVec2(at.x + 69.0f, at.y + 10.0f), ImGui::GetColorU32(ImGuiCol_Text), size.c_str());
    list->AddText(ImVec2(at.x + 69.0f, at.y + 25.0f), ImGui::GetColorU32(ImGuiCol_Text),
                  GFXAPI::imgGetInternalImageTypeName(texture->type).c_str());
}

void drawNode(EngineComponent& component, const std::vector<int32_t>& dragTypes, bool dragFromOutput, bool hasMessages)
{
    const NodeEditor& editor = *nodeEditor;
    // Counts the colours pushed for the title, none without a cvar branch, two with one, four when
    // it is also selected; the single pop at the end must match.
    int pushed = 0;
    if (component.GetCvarBranch())
    {
        const ComponentTypeInfo* row = componentRegistryAt(component.typeId);
        ImVec4 title(0, 0, 0, 1);
        // The same hue as the header in the configuration editor, with a darker value of 0.65
        // there being 1. Alpha repeats the blue channel, as it does in kindColour.
        ImGui::ColorConvertHSVtoRGB(float(row ? int32_t(row->kind) : 0) / 10.75f, 0.4f, 0.65f, title.x, title.y,
                                    title.z);
        title.w = title.z;
        if (hasMessages)
            title = ImVec4(0.95f, 0.2f, 0.1f, 1.0f);
        canvasPushColor(CanvasColorTitleBar, packTruncated(title));
        ++pushed;
        if (editor.selectedIds.count(component.runtimeId))
        {
            title = scaled(title, 1.35f);
            canvasPushColor(CanvasColorTitleBarSelected, packTruncated(title));
            canvasPushColor(CanvasColorNodeOutline, IM_COL32(20, 255, 20, int(title.w * 255.0f)));
            pushed += 2;
        }
        // For a selected node the title has been brightened already, so hovering multiplies by
        // 1.35 and then by 1.15, about 1.55 in all, before the cap at 1.
        canvasPushColor(CanvasColorTitleBarHovered, packTruncated(scaled(title, 1.15f)));
        ++pushed;
    }

    canvasBeginNode(component.runtimeId);
    drawTitleName(component.name);
    const ComponentTypeInfo* row = componentRegistryAt(component.typeId);
    ImGui::Text("%s[%s]", component.collapsed ? "[C]" : "", row ? row->typeName : "");
    canvasEndNodeTitleBar();

    const bool dragging = !dragTypes.empty();
    for (const InputPin* pin : component.allInputs)
    {
        // A drag that began at an input can't end at another input, so all inputs turn red then;
        // one that began at an output leaves those inputs unmarked that accept its type. The
        // outputs below follow the mirrored rule.
        const bool red = dragging && (!dragFromOutput || !uiIsPinCompatibleWithDrag(pin->id, dragTypes));
        canvasPushColor(CanvasColorPin, ImGui::ColorConvertFloat4ToU32(pinColor(red, !pin->connections.empty())));
        canvasBeginPin(pin->id, CanvasPinInput, component.collapsed ? CanvasPinTriangle : CanvasPinCircle);
        if (pin->boundCvar && !pin->boundCvar->name.empty())
            ImGui::TextColored(ImVec4(1.0f, 1.0f, 0.7f, 1.0f), "%s", pin->boundCvar->name.c_str());
        else
            ImGui::TextUnformatted(pin->name.c_str());
        canvasEndPin();
        canvasPopColor();
    }
    const float width = std::max(canvasGetNodeWidth(component.runtimeId), 120.0f);
    for (const OutputPin* pin : component.allOutputs)
    {
        const bool red = dragging && (dragFromOutput || !uiIsPinCompatibleWithDrag(pin->id, dragTypes));
        canvasPushColor(CanvasColorPin, ImGui::ColorConvertFloat4ToU32(pinColor(red, false)));
        canvasBeginPin(pin->id, CanvasPinOutput, CanvasPinCircle);
        // Indents the name so that it ends 20 before the right edge: in a node 120 wide, a name 40
        // wide starts at 60. The Unindent must use the same value, or the next output would start
        // shifted.
        const float indent = width - std::ceil(ImGui::CalcTextSize(pin->name.c_str()).x) - 20.0f;
        ImGui::Indent(indent);
        ImGui::TextUnformatted(pin->name.c_str());
        ImGui::Unindent(indent);
        canvasEndPin();
        canvasPopColor();
    }
    drawTexturePreview(component);
    canvasEndNode();
    canvasPopColor(pushed);
}

// Draws the links from their inputs. Those into a collapsed node, or into a node whose parent is
// collapsed, are left out; the latter is not drawn itself.
void drawLinks(const std::unordered_set<int32_t>& collapsedIds)
{
    for (EngineComponent* component : *currentComponents)
    {
        if (component->collapsed || collapsedIds.count(component->parentId))
            continue;
        for (const InputPin* pin : component->allInputs)
        {
            if (pin->id == 0)
                continue;
            for (int32_t output : pin->connections)
            {
                // A connection may hold 0 or the pin of a component that can't be found; such an
                // entry is passed over here and stays in the list.
                const EngineComponent* owner = output ? findComponentByPinId(output) : nullptr;
                if (!owner)
                    continue;
                // The hovered node is that of the previous frame, because hovering is read after
                // canvasEndEditor, when the links are already drawn.
                const bool highlighted = hoveredComponentId != 0 && owner->runtimeId == hoveredComponentId;
                if (highlighted)
                    canvasPushColor(CanvasColorLink, IM_COL32(200, 150, 100, 255));
                canvasLink(canvasLinkId(pin->id, output), output, pin->id);
                if (highlighted)
                    canvasPopColor();
            }
        }
    }
}

// A button of the tool bar, which wraps in a narrow window.
bool toolButton(const char* label)
{
    bool pressed = false;
    toolGroup(label, ImGui::GetStyle().ItemSpacing.x, [&] { pressed = ImGui::Button(label); });
    return pressed;
}

// The lines of the tool bar with every button a selection and a clipboard show.
int toolbarFullLines(const Project* project)
{
    // These labels have to match the buttons toolbar can show, or the room kept for them would be
    // wrong and the canvas would jump when a selection brings them out.
    std::vector<float> widths;
    for (const char* label : {"SaveGraphLayout", "First", "Next", "Prev", "Add Inputs To Selection", "Organize Child",
                              "Clone", "Copy", "Save As Snippet", "Paste", "Delete", "Delete With Inputs"})
        widths.push_back(toolButtonWidth(label));
    widths.push_back(ImGui::CalcTextSize(("Project:" + project->name).c_str()).x);
    return toolFlowLines(widths, ImGui::GetStyle().ItemSpacing.x);
}

void toolbar(Project* project)
{
    NodeEditor& editor = *nodeEditor;
    // Read once for the whole row: a button such as Clone or Delete may change the selection
    // midway, and the ones after it still go by the count from before.
    const int32_t selected = canvasSelectedNodeCount();
    const float top = ImGui::GetCursorPosY();
    if (ImGui::Button("SaveGraphLayout"))
    {
        // Text still waiting in the Shader Editor reaches its node, and the canvas positions reach
        // the components, before the files are written; otherwise the save would hold the older
        // state of both.
        shaderEditorApplyTyped();
        editor.PersistLayoutForGraph(project);
        SaveGraph(dataFullPathStr(project->GraphPath()));
        SequencerManager::Save(dataFullPathStr(project->SequencerPath()));
    }
    if (toolButton("First") && !currentComponents->empty())
        canvasMoveToNode(currentComponents->front()->runtimeId);
    toolButton("Next");
    toolButton("Prev");
    // The button comes first in the condition, so it is drawn without a selection too and then
    // does nothing. Paste below tests first, and so is hidden while the clipboard is empty.
    if (toolButton("Add Inputs To Selection") && selectionInRange(selected))
        editor.AddInputsToSelection();
    if (selectionInRange(selected))
    {
        if (toolButton("Organize Child"))
            editor.OrganizeChildren();
        if (toolButton("Clone"))
            editor.Clone();
        if (toolButton("Copy"))
            editor.Copy();
        if (toolButton("Save As Snippet"))
        {
            editor.PersistLayoutForGraph(project);
            std::vector<EngineComponent*> selection;
            for (EngineComponent* component : *currentComponents)
                if (editor.selectedIds.count(component->runtimeId))
                    selection.push_back(component);
            uiBeginSaveAsSnippet(selection);
        }
    }
    if (!editor.clipboard.empty() && toolButton("Paste"))
        editor.Paste();
    if (selectionInRange(selected))
    {
        if (toolButton("Delete"))
            editor.Delete(false);
        if (toolButton("Delete With Inputs"))
            editor.Delete(true);
    }
    toolGroup("##Project", ImGui::GetStyle().ItemSpacing.x, [&] { ImGui::Text("Project:%s", project->name.c_str()); });
    // A click that selects a node must not move the canvas under the mouse, so the buttons it shows take no lines
    // of their own.
    toolBarKeepLines(top, toolbarFullLines(project));
    uiDrawSnippetPopups();
}

void nodePopup()
{
    if (!ImGui::BeginPopup("NodePopup"))
        return;
    // Looked up anew in each frame the popup is open: when its component was deleted or belongs to
    // another project, the popup closes itself.
    EngineComponent* component = popupComponentId ? componentById(popupComponentId) : nullptr;
    if (!component)
        ImGui::CloseCurrentPopup();
    else
    {
        if (ImGui::MenuItem("Prune dangling cvars"))
            pruneDanglingCvars(component);
        // The request lasts until the next draw of the window, which clears the flag on the
        // current components at its start.
        if (ImGui::MenuItem("Trigger breakpoint"))
            component->breakRequest = true;
    }
    ImGui::EndPopup();
}

// Zoom about the mouse: the canvas point under it stays under it.
void zoomWithWheel()
{
    const ImGuiIO& io = ImGui::GetIO();
    if (!canvasIsEditorHovered() || io.MouseWheel == 0.0f)
        return;
    const float old = canvasGetZoom();
    // One notch changes the zoom by 0.1, from 1.0 to 1.1, within 0.1 to 10. With Shift a turn in
    // either direction returns to 1.
    const float zoom = std::clamp(io.KeyShift ? 1.0f : old + 0.1f * io.MouseWheel, 0.1f, 10.0f);
    canvasZoomAbout(zoom, io.MousePos);
}
} // namespace

NodeEditor::NodeEditor() = default;

// The listener lists hold plain pointers to this editor's base parts, so they are taken out before
// it is freed; a later status or selection would otherwise be sent to it. The casts give the
// pointer types the lists store.
NodeEditor::~NodeEditor()
{
    std::erase(StatusListeners, static_cast<ComponentStatusListener*>(this));
    std::erase(SelectionListeners, static_cast<ComponentSelectionListener*>(this));
    // The canvas must not go on drawing into an editor freed with this one.
    if (canvasContext)
        canvasEditorSetCurrent(nullptr);
}

// Called in each frame, hence the guard: a second registration would deliver each status twice. It
// needs canvasContext, whose link and mouse modifiers it also sets.
void NodeEditor::RegisterListeners()
{
    if (listenersRegistered)
        return;
    canvasContext->linkDetachModifier = CanvasModifier::Ctrl;
    canvasContext->emulateThreeButtonMouse = false;
    canvasContext->emulationModifier = CanvasModifier::Shift;
    StatusListeners.push_back(this);
    SelectionListeners.push_back(this);
    listenersRegistered = true;
}

void NodeEditor::onComponentStatus(EngineComponent* component, int32_t severity, const std::string& message)
{
    std::vector<ComponentStatusMessage>& messages = statusMessages[component->runtimeId];
    if (messages.size() < kMaxStatusMessages)
        messages.push_back({severity, message});
}

void NodeEditor::onComponentSelection(EngineComponent* component, bool selected)
{
    // A project not shown yet selects its nodes from their flags when it is first shown.
    Project* project = componentProject(component);
    const auto canvas = project ? canvasEditors.find(project) : canvasEditors.end();
    if (canvas == canvasEditors.end())
        return;
    // Selecting acts on the current canvas, which may be another project's. The one in use is put
    // back afterwards, since this can be called while it is being drawn.
    CanvasEditor* shown = canvasEditorGetCurrent();
    canvasEditorSetCurrent(canvas->second.get());
    if (selected)
        canvasSelectNode(component->runtimeId);
    else
        canvasDeselectNode(component->runtimeId);
    canvasEditorSetCurrent(shown);
    // selectedIds describes the project laid out in the window. Another project's selection is
    // kept by its own canvas until that one is shown.
    if (project != laidOutProject)
        return;
    if (selected)
        selectedIds.insert(component->runtimeId);
    else
        selectedIds.erase(component->runtimeId);
}

// Copies canvas positions into the components. The canvas is that of the given project but the
// components are the current ones, so the project passed must be the current one. Its canvas stays
// current afterwards.
void NodeEditor::PersistLayoutForGraph(Project* project)
{
    const auto found = canvasEditors.find(project);
    if (found == canvasEditors.end())
    {
        LOG_WARN("NodeEditor::PersistLayoutForGraph", __LINE__,
                 "No NodeEditor for project <%s>. Do not update graph layout", project->name.c_str());
        return;
    }
    canvasEditorSetCurrent(found->second.get());
    for (EngineComponent* component : *currentComponents)
    {
        const ImVec2 position = canvasGetNodePosition(component->runtimeId);
        component->editorX = position.x;
        component->editorY = position.y;
    }
}

// Makes the project's canvas current, creating it on first use. Canvases are kept per project, so
// switching back finds the view as it was left.
void NodeEditor::ShowProject(Project* project)
{
    std::unique_ptr<CanvasEditor>& canvas = canvasEditors[project];
    if (!canvas)
        canvas.reset(canvasEditorCreate());
    canvasEditorSetCurrent(canvas.get());
}

// Builds a component from a type and the text of its variables, and adds it to the current
// project. Links are not part of what it receives. It returns null when the type is unknown or has
// no factory; placing the copy is left to the caller.
EngineComponent* NodeEditor::MakeCopy(int32_t typeId, const std::string& sourceName, const std::string& branchName,
                                      const std::string& cvarText)
{
    const ComponentTypeInfo* row = componentRegistryAt(typeId);
    // Other nodes name a component's outputs by its name: each copy gets one that no other node has.
    EngineComponent* copy =
        row && row->factory ? row->factory(uniqueComponentName(fmt::format("{0} Clone", sourceName))) : nullptr;
    if (!copy)
        return nullptr;
    copy->addChildInputPin();
    copy->addEntityOutputPin();
    appendComponentToCurrentList(copy);
    // Configured as a loaded component is, with the source's variables in place of saved ones.
    ComponentConfigurationMap configuration;
    CvarTreeNode* branch = copy->GetCvarBranch();
    if (branch && !cvarText.empty())
    {
        // The branch bears the source's branch name while the variables are read, and gets the
        // copy's own name once they are resolved.
        branch->branch_name = branchName;
        try
        {
            configuration[copy] = nlohmann::json::parse(cvarText);
        }
        catch (const nlohmann::json::exception& error)
        {
            // Text that can't be parsed costs the copy its variables, not its existence. The
            // assignment evaluates its right side first, so no entry was added, and the
            // configuration below stays empty.
            LOG_ERROR("NodeEditor::MakeCopy", __LINE__, "Variables of <%s> not copied: %s", sourceName.c_str(),
                      error.what());
        }
    }
    resolve_for_component(copy, configuration);
    // Has to follow the reading of the variables, so that a uuid brought in by the source's text
    // would be replaced as well.
    giveFreshUuids(copy);
    if (branch)
        branch->branch_name = copy->name;
    return copy;
}

// Works on exactly one selected node, although its button also shows for larger selections; with
// more than one it does nothing.
void NodeEditor::Clone()
{
    if (selectedIds.size() != 1)
        return;
    // The copy takes the text the user sees.
    shaderEditorApplyTyped();
    EngineComponent* source = componentById(*selectedIds.begin());
    if (!source)
        return;
    CvarTreeNode* branch = source->GetCvarBranch();
    EngineComponent* copy = MakeCopy(source->typeId, source->name, branch ? branch->branch_name : "",
                                     branch ? CvarTreeToString(branch) : "");
    if (copy)
    {
        const std::pair<EngineComponent*, ImVec2> placed[] = {{copy, ImVec2(0, 0)}};
        uiPlaceNewComponentsOnCanvas(placed);
    }
}

// Keeps names, text and positions by value, so the entries outlive the nodes they came from. They
// run in the order of the component list, not in the order of selection.
void NodeEditor::Copy()
{
    shaderEditorApplyTyped();
    clipboard.clear();
    for (EngineComponent* component : *currentComponents)
    {
        if (!selectedIds.count(component->runtimeId))
            continue;
        ClipboardEntry entry;
        entry.name = component->name;
        entry.typeId = component->typeId;
        if (CvarTreeNode* branch = component->GetCvarBranch())
        {
            entry.cvarBranchName = branch->branch_name;
            entry.cvarText = CvarTreeToString(branch);
        }
        entry.position = ImVec2(component->editorX, component->editorY);
        clipboard.push_back(std::move(entry));
    }
}

void NodeEditor::Paste()
{
    if (clipboard.empty())
        return;
    // Positions become offsets from the first entry: nodes copied at (100, 50) and (300, 90) are
    // placed with (0, 0) and (200, 40), so the group keeps its shape. An entry that can't be made
    // leaves the others' offsets unchanged.
    const ImVec2 first = clipboard.front().position;
    std::vector<std::pair<EngineComponent*, ImVec2>> placed;
    for (const ClipboardEntry& entry : clipboard)
        if (EngineComponent* copy = MakeCopy(entry.typeId, entry.name, entry.cvarBranchName, entry.cvarText))
            placed.emplace_back(copy, ImVec2(entry.position.x - first.x, entry.position.y - first.y));
    uiPlaceNewComponentsOnCanvas(placed);
}

// Ids are gathered before anything is removed, because removal shortens currentComponents. With
// inputs, the feeders go too, even those that also feed a node outside the selection.
void NodeEditor::Delete(bool withInputs)
{
    std::unordered_set<int32_t> ids;
    for (EngineComponent* component : *currentComponents)
    {
        if (!selectedIds.count(component->runtimeId))
            continue;
        if (withInputs)
            uiCollectComponentWithInputs(component, ids);
        else
            ids.insert(component->runtimeId);
    }
    for (int32_t id : ids)
    {
        EngineComponent* component = componentById(id);
        if (!component)
            continue;
        // First cut from the other nodes and taken off the list, then freed: destroyComponent
        // relies on the list no longer holding it.
        uiRemoveComponentFromGraph(id);
        destroyComponent(component);
    }
    // Said now rather than at the end of the wait when the text waiting in the Shader Editor went with a node.
    shaderEditorApplyTyped();
}

// Puts the direct feeders of each selected node in a column to its left. A column that would
// change the order of links into some input is skipped with a warning, and the remaining selected
// nodes are still handled.
void NodeEditor::OrganizeChildren()
{
    PersistLayoutForGraph(currentProject);
    for (int32_t nodeId : canvasGetSelectedNodes())
    {
        EngineComponent* component = componentById(nodeId);
        if (!component)
            continue;
        // A feeder linked through several pins is listed once, so that it gets one place in the
        // column; a node feeding itself is left out.
        std::vector<EngineComponent*> feeders;
        for (const InputPin* pin : component->allInputs)
            for (int32_t output : pin->connections)
                if (EngineComponent* feeder = output ? findComponentByPinId(output) : nullptr)
                    if (feeder != component && std::find(feeders.begin(), feeders.end(), feeder) == feeders.end())
                        feeders.push_back(feeder);
        if (feeders.empty())
            continue;
        // A column in link order, each node below the one before with room between them, clear of the node it feeds.
        const LinkOrderStack stack = stackInLinkOrder(feeders);
        const ImVec2 at = canvasGetNodePosition(nodeId);
        float widest = 0.0f;
        for (const EngineComponent* feeder : feeders)
            widest = std::max(widest, drawnSize(feeder).x);
        // The column starts far enough left for its widest node and the gap, but at least 150: a
        // widest of 160 gives 180, one of 120 gives 150. For a node at x 500 that is 320 and 350.
        const float x = at.x - std::max(150.0f, widest + kNodeGap);
        PlannedHeights heights;
        float y = at.y;
        for (const EngineComponent* feeder : stack.nodes)
        {
            // Planned only, nothing is moved yet. From y 100, with feeders 80 high, the heights
            // are 100, 200 and 300.
            heights[feeder] = y;
            y += drawnSize(feeder).y + kNodeGap;
        }
        // Arranging never changes what the project draws.
        const EngineComponent* consumer = nullptr;
        const InputPin* reordered = nullptr;
        // A feeder may also feed nodes that aren't being arranged, so the inputs of the whole
        // project are tested against the planned heights; the first one that would be reordered
        // ends the search.
        for (auto other = currentComponents->begin(); !reordered && other != currentComponents->end(); ++other)
            if ((reordered = inputReorderedBy(*other, heights)))
                consumer = *other;
        if (reordered)
        {
            LOG_WARN("NodeEditor::OrganizeChildren", __LINE__,
                     "Organize Child left the inputs of <%s> where they are: a column would change the order of the "
                     "links into input <%s> of <%s>",
                     component->name.c_str(), reordered->name.c_str(), consumer->name.c_str());
            continue;
        }
        for (EngineComponent* feeder : stack.nodes)
        {
            // Canvas and component are changed together, so that the next selected node is planned
            // from where these nodes now stand.
            canvasSetNodePosition(feeder->runtimeId, ImVec2(x, heights[feeder]));
            feeder->editorX = x;
            feeder->editorY = heights[feeder];
        }
    }
    orderLinksByHeights(currentProject);
}

// Selects the direct feeders on the canvas. selectedIds and the components' flags follow at the
// end of the window's frame, when they are taken from the canvas.
void NodeEditor::AddInputsToSelection()
{
    for (int32_t nodeId : canvasGetSelectedNodes())
        if (EngineComponent* component = componentById(nodeId))
            for (const InputPin* pin : component->allInputs)
                for (int32_t output : pin->connections)
                    if (EngineComponent* feeder = output ? findComponentByPinId(output) : nullptr)
                        canvasSelectNode(feeder->runtimeId);
}

void uiApplyLoadedGraphLayout()
{
    // A project not shown yet gets its layout when it is first shown.
    if (!nodeEditor)
        return;
    const auto found = nodeEditor->canvasEditors.find(currentProject);
    if (found == nodeEditor->canvasEditors.end())
        return;
    canvasEditorSetCurrent(found->second.get());
    // Nodes already on the canvas keep where the user put them, saved or not; the new ones take theirs.
    for (EngineComponent* component : *currentComponents)
        if (found->second->nodes.find(component->runtimeId) >= 0)
        {
            const ImVec2 position = canvasGetNodePosition(component->runtimeId);
            component->editorX = position.x;
            component->editorY = position.y;
        }
    // Writes the components' positions to the canvas, which is why the nodes already there had
    // theirs copied back above: they would otherwise jump to the loaded ones.
    uiApplyGraphLayout();
    orderLinksByHeights(currentProject);
}

// Works on the current canvas, which the caller has to choose. It adds the components flagged as
// selected but deselects nothing.
void uiApplyGraphLayout()
{
    if (!canvasContext || !currentComponents)
        return;
    for (EngineComponent* component : *currentComponents)
    {
        canvasSetNodePosition(component->runtimeId, ImVec2(component->editorX, component->editorY));
        if (component->selected)
            canvasSelectNode(component->runtimeId);
    }
}

void uiPlaceComponentOnCanvas(EngineComponent* component, ImVec2 offset)
{
    // (400, 200) from the view's corner, moved up and left as far as a small or zoomed-in view needs to show the
    // new node's title and first pins.
    ImVec2 corner(400.0f, 200.0f);
    // In a view of 500 x 300 the corner becomes (300, 180), and in one of 150 x 100 it becomes (0,
    // 0). A view without a size yet keeps (400, 200).
    if (const ImVec2 view = canvasContext ? canvasContext->canvasRect.GetSize() : ImVec2(); view.x > 0 && view.y > 0)
        corner = ImVec2(std::clamp(view.x - 200.0f, 0.0f, corner.x), std::clamp(view.y - 120.0f, 0.0f, corner.y));
    const ImVec2 pan = canvasGetPanning();
    // Taking off the panning turns a place in the view into one on the canvas: with the view
    // panned by -100, x 400 becomes 500.
    const ImVec2 position(corner.x - pan.x + offset.x, corner.y - pan.y + offset.y);
    canvasSetNodePosition(component->runtimeId, position);
    component->editorX = position.x;
    component->editorY = position.y;
}

// Places a group of new nodes in the view, then moves it down as a whole until it covers no node
// that was there before. The new nodes must already be in currentComponents and are kept out of
// the obstacles.
void uiPlaceNewComponentsOnCanvas(std::span<const std::pair<EngineComponent*, ImVec2>> placed)
{
    // A node not drawn yet is taken to be as large as the largest drawn node of its type; a moved group keeps room to
    // the node above it.
    auto isNew = [placed](const EngineComponent* component)
    { return std::any_of(placed.begin(), placed.end(), [component](const auto& p) { return p.first == component; }); };
    std::vector<ImRect> others;
    std::unordered_map<int32_t, ImVec2> typeSizes;
    for (const EngineComponent* component : *currentComponents)
    {
        if (isNew(component))
            continue;
        const ImVec2 size = drawnSize(component);
        const ImVec2 at = canvasGetNodePosition(component->runtimeId);
        others.emplace_back(at, ImVec2(at.x + size.x, at.y + size.y));
        // Starts at the size assumed for an undrawn node, so the estimate for a type never falls
        // below 160 x 80, even when its drawn nodes are smaller.
        ImVec2& typeSize = typeSizes.try_emplace(component->typeId, kUndrawnNode).first->second;
        typeSize = ImVec2(std::max(typeSize.x, size.x), std::max(typeSize.y, size.y));
    }
    for (const auto& [component, offset] : placed)
        uiPlaceComponentOnCanvas(component, offset);
    auto footprint = [&typeSizes](const EngineComponent* component)
    {
        const auto found = typeSizes.find(component->typeId);
        return found == typeSizes.end() ? kUndrawnNode : found->second;
    };
    // Each pass moves the group below at least one node it covered, so it ends within one pass per node.
    float shift = 0.0f;
    for (size_t pass = 0; pass <= others.size(); ++pass)
    {
        // The largest move that any member needs is applied to the group, which keeps the offsets
        // between its nodes. With a new node at y 200 over one that ends at 260, it is 260 - 200 +
        // 20 = 80, putting the new node at 280.
        float below = shift;
        for (const auto& [component, offset] : placed)
        {
            const ImVec2 at(component->editorX, component->editorY + shift), size = footprint(component);
            const ImRect bounds(at, ImVec2(at.x + size.x, at.y + size.y));
            for (const ImRect& other : others)
                if (bounds.Overlaps(other))
                    below = std::max(below, shift + other.Max.y - bounds.Min.y + kNodeGap);
        }
        // No member overlaps anything at this shift, so the group has found its place.
        if (below == shift)
            break;
        shift = below;
    }
    for (const auto& [component, offset] : placed)
    {
        component->editorY += shift;
        canvasSetNodePosition(component->runtimeId, ImVec2(component->editorX, component->editorY));
    }
    orderLinksByHeights(currentProject);
}

// Cuts the component's pins out of the other nodes' inputs and takes it off the list, without
// freeing it; that remains for the caller. An id not found changes nothing.
void uiRemoveComponentFromGraph(int32_t runtimeId)
{
    EngineComponent* removed = componentById(runtimeId);
    if (!removed)
        return;
    std::unordered_set<int32_t> pinIds;
    for (const InputPin* pin : removed->allInputs)
        pinIds.insert(pin->id);
    for (const OutputPin* pin : removed->allOutputs)
        pinIds.insert(pin->id);
    for (EngineComponent* other : *currentComponents)
    {
        if (other == removed)
            continue;
        // Just the inputs that lost a connection are refreshed, as erase_if returns how many
        // entries it removed.
        for (InputPin* pin : other->allInputs)
            if (std::erase_if(pin->connections, [&](int32_t id) { return pinIds.count(id) != 0; }))
                other->Refresh(pin->id);
    }
    std::erase(*currentComponents, removed);
}

void uiCollectComponentWithInputs(EngineComponent* component, std::unordered_set<int32_t>& ids)
{
    // The insertion doubles as the mark of a visited node, so the recursion ends on loops and
    // enters a shared feeder once.
    if (!ids.insert(component->runtimeId).second)
        return;
    for (const InputPin* pin : component->allInputs)
        for (int32_t output : pin->connections)
            if (EngineComponent* feeder = output ? findComponentByPinId(output) : nullptr)
                uiCollectComponentWithInputs(feeder, ids);
}

// Tells whether a pin can take the far end of the drag described by the types: an input when it
// accepts at least one of them, an output when its own type is among them. A pin that can't be
// found is not compatible.
bool uiIsPinCompatibleWithDrag(int32_t pinId, const std::vector<int32_t>& types)
{
    EngineComponent* owner = findComponentByPinId(pinId);
    const PinLocation* location = owner && owner->links ? owner->links->find(pinId) : nullptr;
    if (!location)
        return false;
    if (location->input)
    {
        for (int32_t type : types)
            if (std::find(location->input->acceptedTypes.begin(), location->input->acceptedTypes.end(), type) !=
                location->input->acceptedTypes.end())
                return true;
        return false;
    }
    return location->output && std::find(types.begin(), types.end(), location->output->type) != types.end();
}

void uiDrawNodeEditorWindow()
{
    Project* project = currentProject;
    if (!project || !currentComponents)
        return;
    NodeEditor& editor = *nodeEditor;
    editor.RegisterListeners();
    // On a change of project the positions and selection flags stored in the components are put on
    // its canvas, once; in later frames the canvas leads. laidOutProject is set last, after the
    // canvas is complete.
    if (project != editor.laidOutProject)
    {
        editor.ShowProject(project);
        uiApplyGraphLayout();
        editor.laidOutProject = project;
    }
    for (EngineComponent* component : *currentComponents)
        component->breakRequest = false;
    // Repeated in each frame because other code, such as PersistLayoutForGraph, leaves the canvas
    // it used current.
    editor.ShowProject(project);

    // Layout presets and imgui.ini place it; this is where it starts without them.
    uiPlaceWindow("Simple node editor");
    if (!ImGui::Begin("Simple node editor"))
    {
        // While the window is collapsed or hidden there is no canvas to ask, so the last selection
        // is applied again. ImGui needs End even when Begin gave false, and the messages are
        // dropped here too, or they would show up stale when the window opens.
        applySelection(editor.selectedIds);
        ImGui::End();
        editor.statusMessages.clear();
        return;
    }
    ImGui::PushID(project->path.c_str());

    const ImGuiIO& io = ImGui::GetIO();
    bool toggleCollapse = false;
    if (io.KeyCtrl)
    {
        if (ImGui::IsKeyPressed(GLFW_KEY_R, true))
            stackNodesAtTheCorner(project);
        toggleCollapse = ImGui::IsKeyPressed(GLFW_KEY_F, true);
    }
    toolbar(project);

    ImGui::BeginChild("NodeGraph", ImVec2(0, 0), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    canvasContext->style.nodeCornerRounding = 0.0f;
    canvasContext->style.linkThickness = 2.0f;
    // Read before the canvas handles this frame's mouse release, which ends the drag; afterwards
    // it could no longer be told that nodes were being moved.
    const bool wasNodeDrag = canvasClickInteraction() == CanvasInteraction::Node;
    canvasBeginEditor();
    if (uiSmallFont)
        ImGui::PushFont(uiSmallFont);

    // Gathered before drawing, because a child may stand ahead of its parent in the list.
    std::unordered_set<int32_t> collapsedIds;
    for (EngineComponent* component : *currentComponents)
        if (component->collapsed)
            collapsedIds.insert(component->runtimeId);
    for (EngineComponent* component : *currentComponents)
    {
        if (collapsedIds.count(component->parentId))
            continue;
        const auto messages = editor.statusMessages.find(component->runtimeId);
        drawNode(*component, editor.dragTypes, editor.dragFromOutput,
                 messages != editor.statusMessages.end() && !messages->second.empty());
    }
    drawLinks(collapsedIds);

    const ImRect& canvas = canvasContext->canvasRect;
    // The mini-map is a square in the upper right corner, sized by the longer side. On a canvas of
    // 1000 x 600 it is 150 wide and 15 from the edges, so it runs from x 835 to 985 and y 15 to
    // 165.
    const float side = 0.15f * std::max(canvas.GetWidth(), canvas.GetHeight());
    const float inset = 0.1f * side;
    canvasMiniMap(ImVec2(canvas.Max.x - inset - side, canvas.Min.y + inset),
                  ImVec2(canvas.Max.x - inset, canvas.Min.y + inset + side));
    if (uiSmallFont)
        ImGui::PopFont();
    canvasEndEditor();

    zoomWithWheel();
    int32_t startPin = 0, endPin = 0;
    if (canvasIsLinkStarted(&startPin))
        linkStarted(startPin);
    if (canvasIsLinkDropped())
        editor.dragTypes.clear();

    int32_t hoveredId = 0;
    // The canvas can report a node that has just been deleted, so the id counts as hovered only
    // when its component is found.
    EngineComponent* hovered = canvasIsNodeHovered(&hoveredId) ? componentById(hoveredId) : nullptr;
    hoveredComponentId = hovered ? hovered->runtimeId : 0;
    if (hovered && ImGui::IsMouseClicked(1))
    {
        popupComponentId = hovered->runtimeId;
        ImGui::OpenPopup("NodePopup");
    }
    nodePopup();

    if (hovered)
    {
        const auto messages = editor.statusMessages.find(hovered->runtimeId);
        if (messages != editor.statusMessages.end() && !messages->second.empty())
        {
            std::string text = "Component Error";
            for (const ComponentStatusMessage& message : messages->second)
                text += "\n" + message.text;
            ImGui::SetTooltip("%s", text.c_str());
        }
        // Ctrl+F was noted at the start of the frame but takes effect here, where the hovered node
        // is known. It does the same as a double click.
        if (ImGui::IsMouseDoubleClicked(0) || toggleCollapse)
            hovered->collapsed = !hovered->collapsed;
    }

    if (canvasIsLinkCreated(&startPin, &endPin))
    {
        linkCreated(startPin, endPin);
        // A finished link ends the drag as a dropped one does, and without this the pins would
        // stay coloured for it.
        editor.dragTypes.clear();
    }
    CanvasLinkId destroyed = 0;
    if (canvasIsLinkDestroyed(&destroyed))
        linkDestroyed(destroyed);
    ImGui::EndChild();

    // The canvas decides what is selected, so the set is rebuilt from it after all clicks of the
    // frame were handled. The tool bar's actions of the next frame work on this set.
    editor.selectedIds.clear();
    const std::vector<int32_t> selected = canvasGetSelectedNodes();
    if (selectionInRange(int32_t(selected.size())))
        editor.selectedIds.insert(selected.begin(), selected.end());
    applySelection(editor.selectedIds);

    // Links are put in their new order once, at the release. Doing it during the drag would set
    // chains up again whenever a node passed another.
    if (wasNodeDrag && ImGui::IsMouseReleased(0))
        orderLinksByHeights(project);

    ImGui::PopID();
    ImGui::End();
    // Messages gather between two draws and are shown in one, so an error stays visible just as
    // long as it is reported again.
    editor.statusMessages.clear();
}
