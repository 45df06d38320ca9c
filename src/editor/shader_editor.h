#pragma once
#include "platform/text_editor.h"

#include <cstdint>
#include <string>

class Project;

// The Text variable open in the "Shader Editor" window.
struct ShaderEditorState
{
    Project* project = nullptr; // the project of the component, so that a project switch keeps the edit
    int32_t componentId = 0;    // runtime id, 0 none
    uint64_t variableUuid = 0;  // 0 none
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
// Runs the write-back countdown of one frame; a part of uiDrawShaderEditor.
void shaderEditorCountdown(ShaderEditorState& state, bool textChanged);
// Marks the lines of the open text that event-log messages since the last write-back name; a part of
// uiDrawShaderEditor.
void shaderEditorCollectErrorMarks(ShaderEditorState& state);
// Writes what was typed and not yet written back into its variable now, so that the exit saves and backups hold it;
// the wait after the last key runs on.
void shaderEditorApplyTyped();
// Drops the marks: the text they were about is gone.
void shaderEditorClearErrorMarks(ShaderEditorState& state);
