#include "fx/scene/material_node.h"

#include "core/data_files.h"
#include "core/project.h"
#include "graph/component_links.h"
#include "graph/component_naming.h"
#include "graph/cvar_tree_file.h"
#include "graph/graph_evaluation.h"
#include "platform/file_dialog.h"
#include "renderer/materials/material.h"
#include "shaders/shader_preprocessor.h"

#include <fmt/format.h>

namespace
{
using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Button(&materialnode::exportToJson, "Export to JSON"),
    Button(&materialnode::triggerResourceUpdate, "Trigger Resource Update"),
};

constexpr PinDescriptor kPins[] = {
    Output("mat", PinTypeMaterial),
};

uint8_t flag(const Cvar& cvar) { return cvar.isOn() ? 1 : 0; }

std::string resourceName(const std::string& component) { return fmt::format("Material Nodes/{0}", component); }
} // namespace

const ComponentDescriptor materialnode::descriptor = describeComponent<materialnode>(
    {ComponentType::Material, "Material", ComponentKind::System, "Material"}, kCvars, kPins);
static const ComponentRegistration registration{&materialnode::descriptor};

materialnode::~materialnode()
{
    materialDestroy(params.material);
    // The record outlives the node (consumers may still name it) but must no longer lead to its block.
    if (!resource)
        return;
    resource->params = nullptr;
    if (get_by_name(resource->name) == resource)
        registryRemove(resource);
}

void materialnode::OnDeclared()
{
    params.material = materialCloneRoot("flat");
    params.resetDefaults(true);
    params.registerCvars();
    CvarTreeRegisterBool(&overrideProperties, "Override Properties", 1);
    CvarTreeRegisterBool(&overrideColor, "Override Color", 1);
    CvarTreeRegisterBool(&overrideTextures, "Override Textures", 1);
    CvarTreeRegisterBool(&overrideTextureMapping, "Override Texture Mapping", 1);
    CvarTreeRegisterBool(&overrideShader, "Override Shader", 1);
    resource = registryAddMaterialToCurrent(resourceName(name), &params);
    allOutputs.front()->value = resource;
}

void materialnode::copySwitches()
{
    resource->overrideProperties = flag(overrideProperties);
    resource->overrideColor = flag(overrideColor);
    resource->overrideTextures = flag(overrideTextures);
    resource->overrideTextureMapping = flag(overrideTextureMapping);
    resource->overrideShader = flag(overrideShader);
}

void materialnode::notifyConsumers(bool typed)
{
    resource->shaderTyped = typed;
    registryNotifyModified(resource);
    resource->shaderTyped = false;
}

void materialnode::setOverrideText(bool settled)
{
    if (!params.material)
        return;
    std::string text;
    shaderAppendNamedText(text, componentTextName(*this), params.shader.string_value);
    materialSetOverrideText(params.material, text, settled);
}

void materialnode::PostConfigure()
{
    setOverrideText(false);
    copySwitches();
    if (resource->overrideShader)
        notifyConsumers(false);
    updateCountdown = 1;
}

void materialnode::Process(RenderList*, Timestep)
{
    if (updateCountdown <= 0)
        return;
    if (--updateCountdown == 0)
        notifyConsumers(false);
}

void materialnode::VariableResourceModified(Cvar* cvar) { modified(cvar, false); }

void materialnode::VariableTextSettled(Cvar* cvar) { modified(cvar, true); }

void materialnode::modified(Cvar* cvar, bool settled)
{
    // Text typed into the inspector waits for the edits to stop; text written back once the typing stopped, a
    // switch or any other setting reaches the consumers' programs at their next run.
    const bool typed = cvar == &params.shader && !settled;
    if (cvar == &params.shader)
    {
        updateCountdown = kShaderEditDelay;
        setOverrideText(!typed);
    }
    if (cvar == &exportToJson)
        RequestExport();
    if (cvar == &triggerResourceUpdate)
        notifyConsumers(false);
    copySwitches();
    if (resource->overrideShader || cvar == &overrideShader)
        notifyConsumers(typed);
}

void materialnode::OnRenamed()
{
    const std::string key = resourceName(name);
    if (RenameOutputResource(resource, key))
        return;
    // A record made while another held its name was never entered: under its new name it is, when that is free.
    const auto& resources = currentRegistry->resources;
    const auto entered = resources.find(resource->name);
    if (entered != resources.end() && entered->second == resource)
        return;
    resource->name = key;
    if (!resources.contains(key))
        registryInsert(key, resource);
}

void materialnode::RequestExport()
{
    FileDialogRequest request;
    request.title = "Export Material";
    request.mode = FileDialog::Mode::Save;
    request.root = dataAbsoluteBasePath();
    request.filter = "Material Files(*.mat.json)";
    request.proposedName = name + ".mat.json";
    // The node may be deleted while the dialog is open, and another project be current when it closes: it is found
    // again by its uuid in its own project, since projects copied from one another share uuids.
    request.chosen = [project = currentProject, id = uuid](const std::filesystem::path& path)
    {
        if (!project)
            return;
        for (EngineComponent* component : project->components)
            if (auto* node = dynamic_cast<materialnode*>(component); node && node->uuid == id)
                node->ExportTo(path);
    };
    fileDialogRequest(std::move(request));
}

void materialnode::ExportTo(const std::filesystem::path& path)
{
    if (!path.empty())
        CvarTreeSave(GetCvarBranch(), path.generic_string());
}
