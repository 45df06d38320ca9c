#pragma once
#include <cstdint>
#include <string>

enum class AppMode
{
    Editor,   // -ui
    Player,   // neither -ui nor -record
    Recorder, // -record without -ui
};

struct RenderSize
{
    int32_t width;
    int32_t height;
};

// The size every frame renders at, whatever the window size.
extern RenderSize renderSize;

// Read from the command line kept by cmdArgSet.
AppMode startupMode();
// Creates the global project and the project list, making each project current in turn.
// False (after the error line) when the list cannot be built.
bool startupCreateProjects();
// Removes the projects whose folder is missing under the asset base folder, each with an error line, and makes
// the last remaining one current. False (after the error line) when none is left.
bool startupDropMissingProjects();
std::string startupAssetFolder();
RenderSize startupWindowSize();
