#pragma once
#include <string>

// Imports a glTF file as components of the current project: a collapsed scene group named after the file's
// default scene (or the file) with one mesh renderer per mesh node as its child, each with its node's own
// transform. The meshes are registered as resources. False after one log line when the file is refused.
bool graph_load_scene(const std::string& path);
