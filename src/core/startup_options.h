#pragma once
#include <cstdint>
#include <optional>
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

// What start-up takes from the command line for the layers below it, which never read the command line.
struct StartupOptions
{
    AppMode mode = AppMode::Player;
    std::optional<std::string> gpuName; // -gpu_name: the last GPU whose name contains it
    std::string shaderTmp;              // -shader_tmp: base folder of the shader cache; empty: the asset folder
};
extern StartupOptions startupOptions;

// The size every frame renders at, whatever the window size.
extern RenderSize renderSize;
