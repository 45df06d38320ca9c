#pragma once
#include "platform/text_editor.h"

#include <cstdint>

class Project;

// The Text variable open in the "Shader Editor" window.
struct ShaderEditorState
{
    Project* project = nullptr; // the project of the component, so that a project switch keeps the edit
    int32_t componentId = 0;    // runtime id, 0 none
    uint64_t variableUuid = 0;  // 0 none
    int32_t countdown = 0;      // frames until the text is written back
    bool mouseOverText = false; // the shell leaves the keyboard to the editor meanwhile
    TextEditor editor;
};

// Made by uiSetup.
extern ShaderEditorState* shaderEditorState;

void uiDrawShaderEditor();
// Runs the write-back countdown of one frame; a part of uiDrawShaderEditor.
void shaderEditorCountdown(ShaderEditorState& state, bool textChanged);
