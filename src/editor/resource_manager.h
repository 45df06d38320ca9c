#pragma once
#include <imgui.h>

#include <string>
#include <vector>

struct Resource;
struct TextureHandle;
struct TextureResource;

// What a dropped file is taken for, by the extension of its file name whatever its case.
enum class DroppedFileKind
{
    Image,  // .png, .jpg, .jpeg
    Envmap, // .hdr
    Scene,  // .gltf
    Model,  // anything else: tried as a LightWave object
};
DroppedFileKind resourceDropKind(const std::string& path);

// The "Resource Manager" tab: the current registry by kind, with the actions on its entries.
void uiDrawResourceManager();
// Once an editor frame, whichever tab is shown: each file dropped since the last frame joins the current project (the
// shown one) or is refused with a log line, and the list is emptied; the models whose import has ended join the
// projects they were dropped on.
void uiTakeDroppedFiles(std::vector<std::string>& droppedFiles);

// What "Save Resources" does: the current project's resources and the global project's gradients are saved, each
// with one line saying whether it was written, held them already, or could not be saved.
void resourceManagerSave();

// One dropped file (a path on disk, inside the asset folder) added to the current registry under its asset
// path (images, environment maps) or file name (scenes, models). Null after a log line when it lies outside the
// asset folder, its name is taken, or it does not load. A model is imported in its own process meanwhile: null
// here, it joins the registry from resourceManagerFinishModels once its import is done.
Resource* resourceManagerAddDropped(const std::string& path);
// Adds the dropped models whose import has ended (each failure logged); true when one was added. The tab calls it
// every frame.
bool resourceManagerFinishModels();

// An image asset as a 2D texture named by its path with every mip filled; null after a log line.
TextureHandle* resourceManagerLoadImage(const std::string& path);

// "Reload" of an image: its file loaded again becomes the record's texture, and the components that name it are told.
// The texture it replaces is released once no frame in flight uses it (unless a cache shares it). False after a log
// line, with the record as it was, when the file does not load.
bool resourceManagerReloadImage(TextureResource* image);

// The image asset at path takes the place of old: a new record under that path, every component variable that
// named old re-pointed, and old's entry removed. Null, with old left as it was, when the image does not load.
TextureResource* resourceManagerReplaceImage(TextureResource* old, const std::string& path);

// Re-points each Resource variable of the current components that names old: a component that does not handle
// the replacement itself gets new's name in the variable and is told the variable changed.
void replace_resource_in_components(Resource* oldResource, Resource* newResource);

// "Del" on an object, environment map or image: the entry leaves the current registry at once, one line names the
// nodes that use it, and each is told its variable changed, so that the picture is the one a restart without the
// entry gives.
void resourceManagerDelete(Resource* resource);

// Shows the folder holding an asset in the desktop's file browser. False after a log line when the path leaves
// the asset folder, the folder does not exist or no browser could be started.
bool resourceManagerOpenFolder(const std::string& path);

// The size of a 64-pixel-high preview of a width x height image, its aspect clamped to 1/4..4.
ImVec2 resourcePreviewSize(int32_t width, int32_t height);
