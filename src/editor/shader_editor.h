#pragma once
#include "platform/text_editor.h"

#include <cstdint>
#include <string>

class EngineComponent;
class Project;
struct Cvar;

// The Text variable open in the "Shader Editor" window.
struct ShaderEditorState
{
    Project* project = nullptr; // the project of the component, so that a project switch keeps the edit
    int32_t componentId = 0;    // runtime id, 0 none
    // The variable itself, null for none: copied projects share uuids, and opening a text must not give it one. Only
    // compared until it is found again in its component's branch.
    const Cvar* variable = nullptr;
    std::string nodeName;       // the component's name when last found, for the line that says its text went with it
    std::string handed;         // the variable's text as the editor last took it or wrote it; typing differs from it
    int32_t countdown = 0;      // frames until the text is written back
    bool savedEarly = false;    // a save wrote the text while its wait ran; the wait's end still tells the component
    bool mouseOverText = false; // the shell leaves the keyboard to the editor meanwhile
    TextEditor editor;
    // Event-log bytes already searched for messages about the text; the lines they marked are the editor's.
    size_t logSeen = 0;
};

// Made by uiSetup.
extern ShaderEditorState* shaderEditorState;

void uiDrawShaderEditor();
// Opens a Text cvar of `component` (of the current project): what waits for the open text goes to it first. Choosing
// the open variable again keeps the text and its wait.
void shaderEditorOpen(EngineComponent* component, Cvar* cvar);
// The cvar was typed into elsewhere (the inspector's own box): when it is the open one, the editor shows what was typed
// there; text that waited in the editor gives way to it, with a line.
void shaderEditorTypedElsewhere(const Cvar* cvar);
// Runs the write-back countdown of one frame; a part of uiDrawShaderEditor.
void shaderEditorCountdown(ShaderEditorState& state, bool textChanged);
// Marks the lines of the open text that event-log messages since the last write-back name, by its project and node
// ("pa/Scanlines:5: ..."); a part of uiDrawShaderEditor.
void shaderEditorCollectErrorMarks(ShaderEditorState& state);
// Writes what was typed and not yet written back into its variable now, so that what reads the node next (the exit
// saves, a backup, a copy, a rename) holds it; the wait after the last key runs on. When the node is gone, one line
// says that the waiting text went with it.
void shaderEditorApplyTyped();
// Drops the marks: the text they were about is gone.
void shaderEditorClearErrorMarks(ShaderEditorState& state);
