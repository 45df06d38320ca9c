/*
 * Shows one text variable of a graph component in an editor window and copies what is typed there
 * back into the variable once typing pauses. The open variable is held as project, runtime id and
 * pointer, and is looked up again before use, since its node may have gone meanwhile. `handed` is
 * the text last exchanged between editor and variable; comparing both sides with it tells which
 * one changed. In a frame the editor draws, then the countdown may write back, then new event-log
 * lines become error marks. A save or a switch to another variable pushes waiting text out
 * earlier.
 */
#include "editor/shader_editor.h"

#include "core/log.h"
#include "core/project.h"
#include "editor/event_log.h"
#include "graph/component_naming.h"
#include "graph/cvar.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <map>
#include <string_view>
#include <utility>

ShaderEditorState* shaderEditorState = nullptr;

namespace
{
// The frame of the last key counts too: the key sets 50, that same frame leaves 49, and the 49th
// quiet frame after it reaches 0 and writes back.
constexpr int32_t kWriteBackFrames = 50;

EngineComponent* findComponent(const ShaderEditorState& state)
{
    // The stored project pointer can outlive its project, so it has to pass this check before it
    // is dereferenced.
    if (!projectLoaded(state.project))
        return nullptr;
    for (EngineComponent* component : state.project->components)
        if (component->runtimeId == state.componentId)
            return component;
    return nullptr;
}

// Compares addresses and does not read through `wanted`, so a pointer to a variable that is gone
// simply yields null. A match comes back as the tree's own non-const pointer, which writeBack
// needs to change the text.
Cvar* findInBranch(CvarTreeNode* branch, const Cvar* wanted)
{
    Cvar* found = nullptr;
    CvarTreeAnyOf(branch,
                  [&](Cvar* cvar)
                  {
                      if (cvar == wanted)
                          found = cvar;
                      return found != nullptr;
                  });
    return found;
}

// A line in the log and in the Event log, where the user editing the text looks.
void say(const std::string& text)
{
    LOG_WARN("shaderEditor", __LINE__, "%s", text.c_str());
    if (eventLog)
        eventLog->AddLine("%s", text.c_str());
}

// The loss is reported first, while `handed` and `nodeName` still describe the old text. The
// placeholder differs from the emptied `handed` but does not count as typing: writeBack and
// shaderEditorTypedElsewhere return early while `variable` is null.
void unassign(ShaderEditorState& state)
{
    if (state.editor.GetText() != state.handed)
        say(fmt::format("{0} is gone: the text waiting in the Shader Editor went with it", state.nodeName));
    state.project = nullptr;
    state.componentId = 0;
    state.variable = nullptr;
    state.savedEarly = false;
    state.handed.clear();
    state.editor.SetText("<engine component and variable no assigned>");
    shaderEditorClearErrorMarks(state);
}

// The open variable and its branch, or null when the component or the variable is gone.
Cvar* findVariable(ShaderEditorState& state, CvarTreeNode*& branch)
{
    EngineComponent* component = state.variable ? findComponent(state) : nullptr;
    branch = component ? component->GetCvarBranch() : nullptr;
    Cvar* cvar = branch ? findInBranch(branch, state.variable) : nullptr;
    if (cvar)
        state.nodeName = component->name;
    return cvar;
}

void showVariable(ShaderEditorState& state, const Cvar& cvar)
{
    state.handed = cvar.string_value;
    state.editor.SetText(cvar.string_value);
    shaderEditorClearErrorMarks(state);
}

// `settled`: the typing stopped kWriteBackFrames ago, so the component need not wait again before it uses the
// text; a write-back for a save does not tell it so, and leaves that to the end of the wait.
void writeBack(ShaderEditorState& state, bool settled)
{
    if (!state.variable)
        return;
    CvarTreeNode* branch = nullptr;
    Cvar* cvar = findVariable(state, branch);
    if (!cvar)
    {
        unassign(state);
        return;
    }
    const std::string text = state.editor.GetText();
    // Nothing typed here while the variable changed elsewhere: the editor shows what the node holds.
    if (text == state.handed && cvar->string_value != state.handed)
    {
        showVariable(state, *cvar);
        return;
    }
    // When both sides changed, the typed text wins. Example: a save 10 frames after the last key
    // finds `changed` true, writes the text and sets savedEarly. At the end of the wait `changed`
    // is false, but savedEarly makes `announce` true, so the component still gets its
    // VariableTextSettled, and savedEarly drops back to false.
    const bool changed = text != cvar->string_value;
    const bool announce = changed || (settled && state.savedEarly);
    state.savedEarly = !settled && (changed || state.savedEarly);
    if (!announce)
        return;
    if (changed)
    {
        cvar->string_value = text;
        state.handed = text;
        // Done before the owner is told: messages logged during that call then lie past logSeen
        // and are still collected for the new text.
        shaderEditorClearErrorMarks(state);
    }
    EngineComponent* owner = branch->owner ? branch->owner : findCvarNodeOwner(branch->parent);
    if (owner && settled)
        owner->VariableTextSettled(cvar);
    else if (owner)
        owner->VariableResourceModified(cvar);
}
} // namespace

void shaderEditorClearErrorMarks(ShaderEditorState& state)
{
    // What the log holds by now is about earlier text, so the next search starts at its end.
    state.logSeen = eventLog ? size_t(eventLog->Size()) : 0;
    state.editor.SetErrorMarkers({});
}

// The compiler names a user's text after its project and component: "pa/Scanlines:5: error: ...". Copied projects
// share their nodes' names, so the project keeps a namesake's lines off the open text.
void shaderEditorCollectErrorMarks(ShaderEditorState& state)
{
    if (!eventLog)
        return;
    const std::string_view log(eventLog->Text(), size_t(eventLog->Size()));
    if (state.logSeen > log.size()) // the log was cleared
        state.logSeen = 0;
    // Takes whole lines and leaves an unfinished last one for a later frame. With logSeen 100 and
    // the last line feed at byte 149, `fresh` is bytes 100 to 149 and logSeen becomes 150.
    const size_t end = log.rfind('\n');
    if (end == std::string_view::npos || end < state.logSeen)
        return;
    std::string_view fresh = log.substr(state.logSeen, end + 1 - state.logSeen);
    state.logSeen = end + 1;
    const EngineComponent* component = findComponent(state);
    if (!component)
        return;
    const std::string textName = componentTextName(*component);
    const std::string prefix = textName + ":";
    const std::string compiled = textName + ": compiled";
    // The marks so far have followed the edits since.
    std::map<int32_t, std::string> marks = state.editor.GetErrorMarkers();
    bool changed = false;
    for (size_t feed = fresh.find('\n'); feed != std::string_view::npos; feed = fresh.find('\n'))
    {
        const std::string_view line = fresh.substr(0, feed);
        fresh.remove_prefix(feed + 1);
        // A successful compile outdates the marks gathered before it. This line also starts with
        // `prefix`, but from_chars accepts no leading space, so the number check below drops it.
        if (line == compiled)
        {
            marks.clear();
            changed = true;
        }
        if (!line.starts_with(prefix))
            continue;
        int32_t number = 0;
        const char* digits = line.data() + prefix.size();
        // For "pa/Scanlines:5: error: x" this reads 5 and stops at the colon after it, leaving
        // "error: x" as the message. The end of the line is tested before `*after` is read.
        const auto [after, error] = std::from_chars(digits, line.data() + line.size(), number);
        if (error != std::errc() || after == digits || after == line.data() + line.size() || *after != ':')
            continue;
        std::string_view message(after + 1, size_t(line.data() + line.size() - after - 1));
        while (message.starts_with(' '))
            message.remove_prefix(1);
        // emplace keeps an existing entry, so the first message for a line stays and later ones
        // for it are dropped.
        marks.emplace(number, message);
        changed = true;
    }
    if (changed)
        state.editor.SetErrorMarkers(std::move(marks));
}

void shaderEditorCountdown(ShaderEditorState& state, bool textChanged)
{
    if (textChanged)
        state.countdown = kWriteBackFrames;
    // The count restarts after it runs out, even with no typing, so writeBack also runs about
    // every 50 idle frames. That is how a text changed elsewhere or a vanished node gets noticed.
    if (state.countdown >= 1 && --state.countdown > 0)
        return;
    writeBack(state, true);
    state.countdown = kWriteBackFrames;
}

void shaderEditorApplyTyped()
{
    if (!shaderEditorState)
        return;
    writeBack(*shaderEditorState, false);
}

void shaderEditorOpen(EngineComponent* component, Cvar* cvar)
{
    if (!shaderEditorState || !component || !component->GetCvarBranch() ||
        !findInBranch(component->GetCvarBranch(), cvar))
        return;
    ShaderEditorState& state = *shaderEditorState;
    if (state.project == currentProject && state.componentId == component->runtimeId && state.variable == cvar)
        return;
    // The typing on the open text has stopped: its node may build it at once.
    writeBack(state, true);
    // writeBack finds its target through these fields, so they may change only after the old text
    // has been delivered.
    state.project = currentProject;
    state.componentId = component->runtimeId;
    state.variable = cvar;
    state.nodeName = component->name;
    state.savedEarly = false;
    showVariable(state, *cvar);
    state.countdown = kWriteBackFrames;
}

void shaderEditorTypedElsewhere(const Cvar* cvar)
{
    if (!shaderEditorState || !shaderEditorState->variable || cvar != shaderEditorState->variable)
        return;
    ShaderEditorState& state = *shaderEditorState;
    CvarTreeNode* branch = nullptr;
    // An equal address is not enough: the variable must still be found in its component's branch.
    // The lookup also refreshes nodeName for the message below.
    if (findVariable(state, branch) != cvar)
        return;
    if (state.editor.GetText() != state.handed)
        say(fmt::format("{0}: the text waiting in the Shader Editor gave way to the text typed in the inspector",
                        state.nodeName));
    showVariable(state, *cvar);
}

void uiDrawShaderEditor()
{
    if (!shaderEditorState)
        return;
    ShaderEditorState& state = *shaderEditorState;
    const bool open = ImGui::Begin("Shader Editor", nullptr,
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoNavFocus);
    if (open)
    {
        ImGui::BeginChild("##TextRenderer", ImVec2(0, 0), false,
                          ImGuiWindowFlags_AlwaysHorizontalScrollbar | ImGuiWindowFlags_NoMove);
        // Between BeginChild and EndChild the current window is the text area itself, so hovering
        // the outer window's title bar does not count.
        state.mouseOverText = GImGui->HoveredWindow == ImGui::GetCurrentWindow();
        state.editor.Render();
        ImGui::EndChild();
    }
    else
        state.mouseOverText = false;
    // A collapsed window still writes back what was typed.
    shaderEditorCountdown(state, open && state.editor.IsTextChanged());
    // Comes after the countdown, because a write-back clears the marks; messages logged during it
    // can then be shown in the same frame.
    shaderEditorCollectErrorMarks(state);
    ImGui::End();
}
