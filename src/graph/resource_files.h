#pragma once
#include <string>
#include <vector>

class Object;
struct Gradient;
struct TextureHandle;

// Paths are relative to the asset base folder. Loads read into the current project's registry; saves write
// through a temporary file and report failure as false plus a log line. A file that could not be read when
// it was loaded is never overwritten.
bool LoadResources(const std::string& path);
bool SaveResources(const std::string& path);
// Gradients have one owner, the global project: every project's registry holds the same records, and
// SaveGradients writes the owner's gradients whichever project is current. The gradient file may be the
// global project's "resources.json": each save keeps what the other one wrote.
bool LoadGradients(const std::string& path);
bool SaveGradients(const std::string& path);
// Forgets kept entries and the gradient files read, as at start-up; loaded textures stay
// cached.
void resourceFilesReset();

// The subsystems above the graph hand in what loading needs of them. Entries whose loader is missing, or
// whose file fails to load, are kept in the file as they were read.
struct ResourceLoaders
{
    Object* (*loadObject)(const std::string& path) = nullptr; // an LWO model
    void (*releaseObject)(Object* object) = nullptr;          // frees what loadObject made
    bool (*importScene)(const std::string& path) = nullptr;   // a glTF scene into the current registry
    // A cube map and its thumbnail from an HDR image; false when it failed.
    bool (*loadEnvmap)(const std::string& name, const std::string& path, TextureHandle** envmap,
                       TextureHandle** thumbnail) = nullptr;
    void (*updateGradientTexture)(const std::vector<Gradient*>& gradients) = nullptr;
    // An image file as a texture of the given name; null when it failed.
    TextureHandle* (*loadTexture)(const std::string& name, const std::string& path) = nullptr;
    // Asked before each entry, and before each component of a graph file is configured: true when the run is ending
    // and loading should stop where it is.
    bool (*stopRequested)() = nullptr;
};
ResourceLoaders& resourceLoaders();
