#pragma once

// A saved window layout at 1920 x 1080, given to the tests whose clicks were measured on it: the editor's
// first-use tiles may change without moving what these tests click.
inline constexpr const char* kTiledLayout1080 =
    "[Window][Deferred]\nPos=0,19\nSize=211,848\nCollapsed=0\n"
    "[Window][Graph Node Toolbox]\nPos=211,19\nSize=268,477\nCollapsed=0\n"
    "[Window][Snippet Manager]\nPos=211,496\nSize=268,212\nCollapsed=0\n"
    "[Window][ResourcesPanel]\nPos=211,708\nSize=268,159\nCollapsed=0\n"
    "[Window][Renderer]\nPos=480,19\nSize=864,530\nCollapsed=0\n"
    "[Window][Simple node editor]\nPos=480,549\nSize=864,318\nCollapsed=0\n"
    "[Window][Node Configuration Editor]\nPos=1344,19\nSize=288,530\nCollapsed=0\n"
    "[Window][Event log]\nPos=1344,549\nSize=288,318\nCollapsed=0\n"
    "[Window][GPUQueries]\nPos=1632,19\nSize=288,318\nCollapsed=0\n"
    "[Window][Graph Render Passes]\nPos=1632,337\nSize=288,212\nCollapsed=0\n"
    "[Window][Shader Editor]\nPos=1632,549\nSize=288,318\nCollapsed=0\n"
    "[Window][Sequencer]\nPos=0,867\nSize=1344,212\nCollapsed=0\n"
    "[Window][Help]\nPos=1344,867\nSize=576,212\nCollapsed=0\n";
