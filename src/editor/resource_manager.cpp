/*
 * Draws the panel that lists the current registry's objects, scenes, environment maps and images,
 * and carries out what its buttons, its replace dialog and dropped files ask for. A drop goes
 * through uiTakeDroppedFiles to resourceManagerAddDropped, which registers images, environment
 * maps and scenes at once but queues a model in pendingModels until resourceManagerFinishModels
 * finds its import done. Work that ends in a later frame keeps its project's pointer, asks
 * projectLoaded whether that project is still there and enters it with CurrentProjectScope. New
 * files are loaded before old records change, so a failed load leaves the registry as it was.
 */
#include "editor/resource_manager.h"

#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "editor/node_editor.h"
#include "editor/texture_drawing.h"
#include "engine/api/grd_texture.h"
#include "fx/scene/gltf_graph_import.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/link_cycles.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "graph/resource_users.h"
#include "platform/desktop_open.h"
#include "platform/file_dialog.h"
#include "platform/tool_bar_flow.h"
#include "renderer/texture_loader.h"
#include "scene/geometry_information.h"
#include "scene/gltf_import.h"
#include "scene/lwo_import.h"
#include "scene/object.h"
#include "shaders/image_type.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace
{
constexpr float kPreviewHeight = 64.0f;

// One dialog serves every image row, so opening it for another image overwrites the target kept
// here.
struct ReplaceDialog
{
    FileDialog dialog;
    // The image being replaced, looked up again when a file is chosen, in the project it was picked in: another
    // project may be shown by then, and copied projects share their resources' names.
    Project* project = nullptr;
    std::string resourceName;
};
ReplaceDialog replaceDialog;

// A dropped model whose import runs in its own process while the editor goes on drawing; it joins the project it was
// dropped on, whichever is shown when it is done.
struct PendingModel
{
    // The path is the one relative to the data folder; the name is the file name the model will be
    // registered under.
    std::string path, name;
    // May outlive the project it points to, so projectLoaded is asked before it is used.
    Project* project;
    // Owned by the entry: erasing the entry also ends the import object.
    std::unique_ptr<LwoImport> import;
};
// Filled by resourceManagerAddDropped and emptied by resourceManagerFinishModels.
std::vector<PendingModel> pendingModels;

// Gives the part from the last dot on in lower case: "Shot.01.PNG" gives ".png", and a name
// without a dot gives an empty string.
std::string lowerExtension(const std::string& path)
{
    const std::string name = pathFileName(path);
    const size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

// Paths from resources.json or drops are checked before anything is opened with them.
bool confined(const std::string& path, const char* label, int line)
{
    if (dataPathConfined(path))
        return true;
    // A refused empty path gets its own message, as the one below would show nothing between its
    // brackets. Label and line come from the caller, so the log points at the place that asked.
    if (path.empty())
    {
        LOG_ERROR(label, line, "The entry has no file path");
        return false;
    }
    LOG_ERROR(label, line, "Path <%s> leaves the asset folder <%s>; ignored", path.c_str(), dataBasePath());
    return false;
}

// A name already registered would hide the new record, which would then be lost at the next save.
bool nameFree(const std::string& name, const char* label, int line)
{
    // Without a registry the answer is no, and without a message; callers then stop before they
    // use currentRegistry.
    if (!currentRegistry)
        return false;
    if (!currentRegistry->resources.count(name))
        return true;
    LOG_ERROR(label, line, "A resource named <%s> already exists; nothing added", name.c_str());
    return false;
}

// Each record once, though a model file's records are registered under two names.
template <typename Record> std::vector<Record*> listOf(int32_t type)
{
    // The result is a list of its own, so a row's button may add to the registry while the caller
    // loops. The cast below relies on the caller naming the Record that belongs to the type.
    std::vector<Record*> records;
    for (Resource* resource : registryListByType(currentRegistry, type))
        if (std::find(records.begin(), records.end(), resource) == records.end())
            records.push_back(static_cast<Record*>(resource));
    return records;
}

void openFolderButton(const std::string& path)
{
    if (ImGui::Button("Open In Explorer"))
        resourceManagerOpenFolder(path);
}

// Tells a file that cannot be opened (no value) from an empty one (an empty string); saveAndSay
// needs that difference for its messages.
std::optional<std::string> fileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Saves one file and says in one line what came of it.
void saveAndSay(const char* what, const std::string& path, bool (*save)(const std::string&))
{
    // Only for reading back and for the log; the save function gets the path as it was passed in.
    const std::string full = dataFullPathStr(path);
    // Must be read before the save, which may overwrite the file.
    const std::optional<std::string> before = fileBytes(full);
    const bool saved = save(path);
    // A failed save warns whatever the file holds. After a good one, changed bytes mean it was
    // written, no file before or after means there was nothing to save, and equal bytes mean it
    // was up to date.
    if (!saved)
        LOG_WARN("Save Resources", __LINE__, "The %s are not saved to <%s>; the line before says why", what,
                 full.c_str());
    else if (fileBytes(full) != before)
        LOG_INFO("Save Resources", __LINE__, "The %s are saved to <%s>", what, full.c_str());
    else if (!before)
        LOG_INFO("Save Resources", __LINE__, "There are no %s to save", what);
    else
        LOG_INFO("Save Resources", __LINE__, "<%s> already holds the %s; nothing to write", full.c_str(), what);
}

void drawSaveButton()
{
    if (ImGui::Button("Save Resources"))
        resourceManagerSave();
}

void drawObjects()
{
    if (!ImGui::CollapsingHeader("Objects"))
        return;
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("Objects", 6, ImGuiTableFlags_RowBg))
        return;
    // The stretch numbers are weights, not pixels: they add up to 140, so with 280 pixels left
    // beside the fixed button column the name gets about 200 and the faces about 30.
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 100.0f);
    ImGui::TableSetupColumn("Faces", ImGuiTableColumnFlags_WidthStretch, 15.0f);
    ImGui::TableSetupColumn("Vectices", ImGuiTableColumnFlags_WidthStretch, 15.0f);
    ImGui::TableSetupColumn("Surfaces", ImGuiTableColumnFlags_WidthStretch, 5.0f);
    ImGui::TableSetupColumn("LODs", ImGuiTableColumnFlags_WidthStretch, 5.0f);
    ImGui::TableSetupColumn("##Act", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableHeadersRow();
    // Only noted while the rows are drawn; the deletion waits until the loop and the table are
    // done, so no row works on a record already taken out.
    ObjectListResource* deleted = nullptr;
    for (ObjectListResource* objects : listOf<ObjectListResource>(PinTypeObjects))
    {
        // Every row has a "Del" button; the record's name on the ID stack keeps their ImGui IDs
        // apart.
        ImGui::PushID(objects->name.c_str());
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // Faces, vertices and surfaces are those of the list's first object alone; the LODs column
        // is the length of the list.
        const Object* first = objects->objects.empty() ? nullptr : objects->objects.front();
        if (const GeometryInformation* geometry = first ? first->geometry : nullptr)
        {
            ImGui::Text("%s", objects->name.c_str());
            ImGui::TableNextColumn();
            ImGui::Text("%7d", geometryTriangleCount(geometry));
            ImGui::TableNextColumn();
            ImGui::Text("%7d", int32_t(geometry->vertexCount));
            ImGui::TableNextColumn();
            ImGui::Text("%3d", int32_t(geometry->surfaces.size()));
            ImGui::TableNextColumn();
            ImGui::Text("%3d", int32_t(objects->objects.size()));
        }
        else if (objects->sourcePath.empty())
            // Made empty at run time, as every project's "global/null_object": nothing failed.
            ImGui::Text("%s (empty)", objects->name.c_str());
        else
            ImGui::Text("%s (Failed to load)", objects->name.c_str());
        // Goes straight to the last column, because a row without geometry has filled only the
        // first.
        ImGui::TableSetColumnIndex(5);
        if (ImGui::Button("Del"))
            deleted = objects;
        ImGui::PopID();
    }
    ImGui::EndTable();
    // Does nothing when no button was pressed, as a null resource is ignored.
    resourceManagerDelete(deleted);
}

void drawScenes()
{
    if (!ImGui::CollapsingHeader("Scenes", ImGuiTreeNodeFlags_DefaultOpen))
        return;
    // As wide as a row's buttons and a short name need: in a narrow panel the list scrolls sideways to them.
    const ImGuiStyle& style = ImGui::GetStyle();
    // The frame height stands for the square checkbox and 100 pixels for the name. The four item
    // spacings are the one after the checkbox and the three between the four buttons at the row's
    // end.
    float needed =
        ImGui::GetFrameHeight() + toolButtonWidth("Del") + 100.0f + 8 * style.CellPadding.x + 4 * style.ItemSpacing.x;
    for (const char* label : {"Add", "Load Resources", "Reload Objects", "Open In Explorer"})
        needed += toolButtonWidth(label);
    // Takes the larger of the two: with 300 pixels free and 520 needed, the table is 520 wide and
    // the surrounding child scrolls.
    const float width = std::max(ImGui::GetContentRegionAvail().x, needed);
    if (!ImGui::BeginTable("Scenes", 3, 0, ImVec2(width, 0.0f)))
        return;
    ImGui::TableSetupColumn("Load On Startup", ImGuiTableColumnFlags_WidthStretch, 10.0f);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 100.0f);
    ImGui::TableSetupColumn("#Act", ImGuiTableColumnFlags_WidthFixed);
    for (SceneUriResource* scene : listOf<SceneUriResource>(PinTypeSceneUri))
    {
        ImGui::PushID(scene->name.c_str());
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // Edits the record's own flag in place.
        ImGui::Checkbox("##Auto", &scene->loadOnStartup);
        ImGui::SameLine();
        if (ImGui::Button("Del"))
            scene->path.clear();
        ImGui::TableNextColumn();
        // Drawn unformatted, since a path may contain a percent sign that a format string would
        // interpret.
        ImGui::TextUnformatted(scene->path.c_str());
        ImGui::TableNextColumn();
        // Copied: an import may add resources while the row is drawn.
        const std::string path = scene->path;
        // The imported nodes take the places the import gave them, and the inputs they feed follow their heights.
        if (ImGui::Button("Add") && confined(path, "uiDrawResourceManager", __LINE__) && graph_load_scene(path))
            uiApplyLoadedGraphLayout();
        ImGui::SameLine();
        if (ImGui::Button("Load Resources") && confined(path, "uiDrawResourceManager", __LINE__))
            loadGltfScene(path);
        ImGui::SameLine();
        if (ImGui::Button("Reload Objects") && confined(path, "uiDrawResourceManager", __LINE__))
            reloadGltfMeshes(path);
        ImGui::SameLine();
        openFolderButton(path);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

// Draws the texture at preview size and, if second is set, once more by its id to the right. A 256
// x 128 texture becomes 128 x 64, and with the second copy the row takes 128 + 10 + 128 = 266
// pixels.
void drawPreview(const TextureHandle* texture, bool second)
{
    const ImVec2 size = resourcePreviewSize(texture->width, texture->height);
    // Without flipY the top edge samples v = 1 and the bottom edge v = 0, which turns the image
    // over; with flipY, v runs from 0 at the top to 1.
    const ImVec2 uv0 = texture->flipY ? ImVec2(0.0f, 0.0f) : ImVec2(0.0f, 1.0f);
    const ImVec2 uv1 = texture->flipY ? ImVec2(1.0f, 1.0f) : ImVec2(1.0f, 0.0f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImVec2 at = ImGui::GetCursorScreenPos();
    uiDrawTexture(list, texture, at, ImVec2(at.x + size.x, at.y + size.y), uv0, uv1);
    float width = size.x;
    if (second)
    {
        at.x += size.x + 10.0f;
        uiDrawTextureById(list, texture->id, at, ImVec2(at.x + size.x, at.y + size.y), uv0, uv1);
        width += 10.0f + size.x;
    }
    // Draw list calls do not move the layout cursor; the dummy item claims the space so that the
    // next widget lands below the preview.
    ImGui::Dummy(ImVec2(width, size.y));
}

void drawEnvmaps()
{
    if (!ImGui::CollapsingHeader("Enviroment maps [Drop .HDR file to add]", ImGuiTreeNodeFlags_DefaultOpen))
        return;
    EnvmapResource* deleted = nullptr;
    for (EnvmapResource* envmap : listOf<EnvmapResource>(PinTypeEnvmap))
    {
        ImGui::PushID(envmap->name.c_str());
        if (ImGui::Button("Del"))
            deleted = envmap;
        ImGui::SameLine();
        ImGui::TextUnformatted(envmap->name.c_str());
        // The thumbnail may be missing, and integer formats get no preview, as in the image list.
        if (envmap->thumbnail && !GFXAPI::imgIsImageTypeInteger(envmap->thumbnail->type))
            drawPreview(envmap->thumbnail, false);
        ImGui::PopID();
    }
    resourceManagerDelete(deleted);
}

std::string formatLabel(const TextureHandle* texture)
{
    // drawImages asks for the label before it checks the texture, so null has to be answered here.
    if (!texture)
        return "NULL";
    // Answered here, ahead of the general lookup of type names.
    if (texture->type == Depth32FStencil8)
        return "d32_s8";
    return GFXAPI::imgGetInternalImageTypeName(texture->type);
}

void openReplaceDialog(const TextureResource* image)
{
    // Project and name are kept instead of the record's pointer, because the choice comes in a
    // later frame and the record may be deleted by then.
    replaceDialog.project = currentProject;
    replaceDialog.resourceName = image->name;
    // A source path outside the data folder is not passed on as the dialog's starting point.
    const std::string start = dataPathConfined(image->sourcePath) ? image->sourcePath : std::string();
    replaceDialog.dialog.Open("Replace " + image->name, FileDialog::Mode::Open, dataBasePath(),
                              "Images(*.png *.jpg *.jpeg)", start);
}

// True when "Del" was pressed.
bool drawImageActions(TextureResource* image)
{
    // The press is returned rather than acted on, because the buttons after it still use the
    // record.
    const bool deleted = ImGui::Button("Del");
    ImGui::SameLine();
    if (ImGui::Button("Reload"))
        resourceManagerReloadImage(image);
    ImGui::SameLine();
    openFolderButton(image->sourcePath);
    ImGui::SameLine();
    if (ImGui::Button("Replace..."))
        openReplaceDialog(image);
    // Leaves the cursor on this line, so the caller's text follows the buttons.
    ImGui::SameLine();
    return deleted;
}

// The texture the record held is let go once no frame in flight uses it; one that a cache shares stays theirs.
void releaseTexture(TextureResource* image)
{
    // Both fields are cleared afterwards in either case, so a second call destroys nothing.
    if (image->ownsTexture)
        txtDestroy(image->texture);
    image->texture = nullptr;
    image->ownsTexture = false;
}

// A record made for a file that was just loaded holds that texture alone.
TextureResource* addImage(const std::string& path, TextureHandle* texture)
{
    // The path serves as name and as source path; resourceManagerReplaceImage compares a chosen
    // path with the name to recognise the same file.
    TextureResource* image = registryAddTexture(currentRegistry, path, texture);
    image->sourcePath = path;
    image->ownsTexture = true;
    return image;
}

void drawImages()
{
    if (!ImGui::CollapsingHeader("Images [Drop .PNG or .JPG file to add]", ImGuiTreeNodeFlags_DefaultOpen))
        return;
    if (!ImGui::BeginTable("Images", 1))
        return;
    ImGui::TableSetupColumn("##Image", ImGuiTableColumnFlags_WidthStretch, 100.0f);
    ImGui::TableHeadersRow();
    // The table has a single row with a single cell, and all images are stacked inside it.
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    TextureResource* deleted = nullptr;
    for (TextureResource* image : listOf<TextureResource>(PinTypeTexture))
    {
        ImGui::PushID(image->name.c_str());
        const TextureHandle* texture = image->texture;
        const std::string label = formatLabel(texture);
        // A record without a source file gets no buttons, as there is no file to reload or folder
        // to open.
        if (!image->sourcePath.empty() && drawImageActions(image))
            deleted = image;
        if (texture)
        {
            ImGui::Text("[%s][%d x %d]%s", label.c_str(), texture->width, texture->height, image->name.c_str());
            if (GFXAPI::imgIsImageTypeInteger(texture->type))
            {
                ImGui::SameLine();
                ImGui::TextUnformatted("[Integer Image Format: No Preview]");
            }
            else
            {
                drawPreview(texture, true);
            }
        }
        else
        {
            ImGui::Text("[No Texture Attached]%s", image->name.c_str());
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
    resourceManagerDelete(deleted);
}

void drawReplaceDialog()
{
    if (!replaceDialog.dialog.Draw())
        return;
    const std::string chosen = replaceDialog.dialog.Result().generic_string();
    // Asked before the stored pointer is used, since the project may have been closed while the
    // dialog was open.
    const bool loaded = projectLoaded(replaceDialog.project);
    // Until the function returns, the lookup and the replacement work in the project the image was
    // picked in. If that one is gone, the scope just names the project already current.
    const CurrentProjectScope pickedIn(loaded ? replaceDialog.project : currentProject);
    auto* old =
        loaded ? static_cast<TextureResource*>(get_by_name_type(replaceDialog.resourceName, PinTypeTexture)) : nullptr;
    if (!old)
        LOG_ERROR("uiDrawResourceManager", __LINE__, "Image <%s> is gone; <%s> replaces nothing",
                  replaceDialog.resourceName.c_str(), chosen.c_str());
    else
        resourceManagerReplaceImage(old, chosen);
}
} // namespace

void resourceManagerSave()
{
    // Without a current project nothing is saved, not even the gradients.
    if (!currentProject)
        return;
    saveAndSay("resources", currentProject->ResourcesPath(), SaveResources);
    // Gradients live in the global project.
    if (globalProject)
        saveAndSay("gradients", globalProject->ResourcesPath(), SaveGradients);
}

// Decides by extension alone, in any letter case. There is no "unknown" answer: whatever is not
// listed, even a name without an extension, counts as a model and goes to the LWO import.
DroppedFileKind resourceDropKind(const std::string& path)
{
    const std::string extension = lowerExtension(path);
    if (extension == ".png" || extension == ".jpg" || extension == ".jpeg")
        return DroppedFileKind::Image;
    if (extension == ".hdr")
        return DroppedFileKind::Envmap;
    if (extension == ".gltf")
        return DroppedFileKind::Scene;
    return DroppedFileKind::Model;
}

ImVec2 resourcePreviewSize(int32_t width, int32_t height)
{
    // The height is fixed and the width follows the aspect, held between 16 and 256 pixels: 512 x
    // 256 gives 128 x 64, 4096 x 64 has aspect 64 and is cut to 256 x 64. A height of zero counts
    // as square instead of dividing by it.
    const float aspect = height > 0 ? float(width) / float(height) : 1.0f;
    return ImVec2(kPreviewHeight * std::clamp(aspect, 0.25f, 4.0f), kPreviewHeight);
}

// Dropped, reloaded and replacing images are all read through here.
TextureHandle* resourceManagerLoadImage(const std::string& path) { return textureLoadImage(path, path); }

// Returns the new record, or null when the file is refused or fails to load. A model also gives
// null, because its import has only begun.
Resource* resourceManagerAddDropped(const std::string& path)
{
    const std::string relative = dataRelativePath(path);
    if (!confined(relative, "resourceManagerAddDropped", __LINE__))
        return nullptr;
    // Scenes and models are registered by file name, images and environment maps by relative path.
    // So a/x.gltf and b/x.gltf collide, while a/x.png and b/x.png can both be added.
    const std::string fileName = pathFileName(relative);
    switch (resourceDropKind(relative))
    {
    case DroppedFileKind::Image:
    {
        // Checked before loading, so a taken name leaves no texture behind without a record.
        if (!nameFree(relative, "resourceManagerAddDropped", __LINE__))
            return nullptr;
        TextureHandle* texture = resourceManagerLoadImage(relative);
        return texture ? addImage(relative, texture) : nullptr;
    }
    case DroppedFileKind::Envmap:
    {
        if (!nameFree(relative, "resourceManagerAddDropped", __LINE__))
            return nullptr;
        TextureHandle *cube = nullptr, *thumbnail = nullptr;
        if (!textureLoadEnvmap(relative, relative, &cube, &thumbnail))
            return nullptr;
        EnvmapResource* envmap = registryAddEnvmap(currentRegistry, relative, cube, thumbnail);
        envmap->sourcePath = relative;
        // Lets resourceManagerDelete destroy the cube and the thumbnail with the record.
        envmap->ownsTextures = true;
        return envmap;
    }
    case DroppedFileKind::Scene:
        if (!nameFree(fileName, "resourceManagerAddDropped", __LINE__))
            return nullptr;
        return registryAddSceneUri(currentRegistry, fileName, relative);
    case DroppedFileKind::Model:
    {
        if (!nameFree(fileName, "resourceManagerAddDropped", __LINE__))
            return nullptr;
        // An import that cannot begin queues nothing. The name was free just now but may be taken
        // before the import ends, so resourceManagerFinishModels checks it again.
        if (std::unique_ptr<LwoImport> import = lwoLoadBegin(relative.c_str()))
            pendingModels.push_back({relative, fileName, currentProject, std::move(import)});
        return nullptr;
    }
    }
    return nullptr;
}

// Takes in the models whose import has ended and returns true if at least one was registered.
bool resourceManagerFinishModels()
{
    bool added = false;
    // The loop header does not advance: an unfinished entry steps on by itself, and a finished one
    // is erased, which yields the next.
    for (auto pending = pendingModels.begin(); pending != pendingModels.end();)
    {
        // A wait of zero milliseconds only asks for the state, so the editor's frame is not held
        // up.
        if (!pending->import->poll(std::chrono::milliseconds(0)))
        {
            ++pending;
            continue;
        }
        // The project may have changed meanwhile: the model joins the project it was dropped on.
        Object* object = lwoLoadEnd(pending->path.c_str(), *pending->import);
        const bool loaded = projectLoaded(pending->project);
        const CurrentProjectScope droppedOn(loaded ? pending->project : currentProject);
        // The name is checked inside the scope, against the project the model was dropped on. If
        // the load failed, the project is gone or the name is taken, nothing is registered.
        if (object && loaded && nameFree(pending->name, "resourceManagerAddDropped", __LINE__))
        {
            ObjectListResource* objects = registryAddObjects(currentRegistry, pending->name, {object});
            objects->sourcePath = pending->path;
            // Tells the record how to free its object, geometry included.
            objects->releaseObject = objectDestroyWithGeometry;
            // Saved at once, to the file of the project made current by the scope above, not
            // necessarily the one on show.
            SaveResources(currentProject->ResourcesPath());
            added = true;
        }
        else
            objectDestroyWithGeometry(object);
        pending = pendingModels.erase(pending);
    }
    return added;
}

void replace_resource_in_components(Resource* oldResource, Resource* newResource)
{
    if (!oldResource || !newResource)
        return;
    for (const auto& [component, cvar] : cvarsNamingResource(oldResource->name))
    {
        LOG_INFO("replace_resource_in_components", __LINE__, "Replacing resource in <%s> : <%s>",
                 component->name.c_str(), cvar->name.c_str());
        // The component may handle the swap itself by returning true. Otherwise the variable gets
        // the new name first and the component is told after, so that it looks up the new record.
        if (!component->VariableResourceReplaced(cvar, oldResource, newResource))
        {
            cvar->string_value = newResource->name;
            component->VariableResourceModified(cvar);
        }
    }
}

void resourceManagerDelete(Resource* resource)
{
    if (!resource)
        return;
    // Collected first, as both the message and the notifications after the removal need the list.
    const auto users = cvarsNamingResource(resource->name);
    const std::string names = resourceUserNames(users);
    const char* kind = resourceKindName(resource->type);
    if (names.empty())
        LOG_INFO("resourceManagerDelete", __LINE__, "Deleted %s <%s>; no node uses it", kind, resource->name.c_str());
    else
        LOG_WARN("resourceManagerDelete", __LINE__, "Deleted %s <%s>, which %s in <%s> use; they now go without it",
                 kind, resource->name.c_str(), names.c_str(), currentGraphFile().c_str());
    // Under every name it has: a model file's records are registered under two.
    std::erase_if(currentRegistry->resources, [resource](const auto& entry) { return entry.second == resource; });
    // Users that keep what they looked up look again and find nothing, as they would after a restart.
    for (const auto& [component, cvar] : users)
        component->VariableResourceModified(cvar);
    // Let go only after the users have been notified, so they have had the chance to drop the
    // texture first.
    if (resource->type == PinTypeTexture)
        releaseTexture(static_cast<TextureResource*>(resource));
    // Cast only once the type says it is one.
    auto* envmap = resource->type == PinTypeEnvmap ? static_cast<EnvmapResource*>(resource) : nullptr;
    if (envmap && envmap->ownsTextures)
    {
        // The field is emptied as its texture is handed over, so the record keeps no pointer to a
        // destroyed texture.
        txtDestroy(std::exchange(envmap->envmap, nullptr));
        txtDestroy(std::exchange(envmap->thumbnail, nullptr));
    }
}

bool resourceManagerReloadImage(TextureResource* image)
{
    if (!confined(image->sourcePath, "resourceManagerReloadImage", __LINE__))
        return false;
    // Loaded before the old texture is released: when the file cannot be read, the record keeps
    // what it had.
    TextureHandle* texture = resourceManagerLoadImage(image->sourcePath);
    if (!texture)
        return false;
    // Has to come before the two assignments, because it clears the same fields.
    releaseTexture(image);
    image->texture = texture;
    image->ownsTexture = true;
    // The components that name the record look again: none keeps the texture it held.
    registryNotifyModified(image);
    return true;
}

// Returns the record that now holds the file: the old one if the path equals its name, else a new
// one. Null means that nothing was replaced.
TextureResource* resourceManagerReplaceImage(TextureResource* old, const std::string& path)
{
    if (!confined(path, "resourceManagerReplaceImage", __LINE__))
        return nullptr;
    // The same file again: the record keeps its name and users, only its texture is new.
    if (path == old->name)
    {
        // The reload reads from sourcePath, which may differ from the name, so it is set first and
        // put back if the reload fails.
        const std::string kept = std::exchange(old->sourcePath, path);
        if (resourceManagerReloadImage(old))
            return old;
        old->sourcePath = kept;
        return nullptr;
    }
    if (!nameFree(path, "resourceManagerReplaceImage", __LINE__))
        return nullptr;
    TextureHandle* texture = resourceManagerLoadImage(path);
    if (!texture)
        return nullptr;
    TextureResource* image = addImage(path, texture);
    // The order matters: users move over while both records exist, then the old one leaves the
    // registry, and its texture goes last, when the components have been switched.
    replace_resource_in_components(old, image);
    registryRemove(old);
    releaseTexture(old);
    return image;
}

bool resourceManagerOpenFolder(const std::string& path)
{
    if (!confined(path, "resourceManagerOpenFolder", __LINE__))
        return false;
    namespace fs = std::filesystem;
    // Shows the folder that holds the file: images/a.png opens images.
    const fs::path folder = fs::path(dataFullPathStr(path)).parent_path();
    // With an error code, is_directory returns false on failure instead of throwing.
    std::error_code error;
    if (!fs::is_directory(folder, error))
    {
        LOG_ERROR("resourceManagerOpenFolder", __LINE__, "Folder <%s> does not exist", folder.c_str());
        return false;
    }
    const std::string absolute = fs::absolute(folder, error).lexically_normal().string();
    // Zero means the opener started; other values are errno codes, as the messages below use them.
    if (const int failed = desktopOpen(absolute))
    {
        if (failed == ENOENT)
            LOG_ERROR("resourceManagerOpenFolder", __LINE__, "Cannot show <%s>: xdg-open was not found",
                      absolute.c_str());
        else
            LOG_ERROR("resourceManagerOpenFolder", __LINE__, "Cannot show <%s>: xdg-open did not start (%s)",
                      absolute.c_str(), std::strerror(failed));
        return false;
    }
    return true;
}

void uiDrawResourceManager()
{
    if (!currentRegistry)
        return;
    // The rows' buttons keep their size: in a narrow panel the list scrolls sideways to them.
    ImGui::BeginChild("Resources", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    drawSaveButton();
    drawObjects();
    drawScenes();
    drawEnvmaps();
    drawImages();
    ImGui::EndChild();
    // Drawn after the scrolling child has ended and whether or not the image list is unfolded, so
    // an open dialog stays up.
    drawReplaceDialog();
}

void uiTakeDroppedFiles(std::vector<std::string>& droppedFiles)
{
    for (const std::string& path : droppedFiles)
        if (currentRegistry)
            resourceManagerAddDropped(path);
        else
            LOG_ERROR("uiTakeDroppedFiles", __LINE__, "No project is shown to take the dropped <%s>; nothing added",
                      path.c_str());
    // Emptied even when files were refused, so that each drop is handled once.
    droppedFiles.clear();
    // Runs even when nothing was dropped, since imports begun by earlier calls are collected here.
    resourceManagerFinishModels();
}
