/*
 * Turns a glTF node tree into a flat set of graph components. graph_load_scene reads the file,
 * registers its meshes, picks the root nodes and creates the group; createNodeComponents then
 * walks down from each root and collects the renderers it makes. Linking comes last, because it
 * needs the output pin of each renderer and the input pin of the group.
 */
#include "fx/scene/gltf_graph_import.h"

#include "core/data_files.h"
#include "core/log.h"
#include "fx/scene/mesh_renderer.h"
#include "fx/scene/transform_nodes.h"
#include "graph/resource_registry.h"
#include "platform/gltf_reader.h"
#include "scene/gltf_import.h"
#include "scene/object.h"

#include <cmath>
#include <fmt/format.h>

namespace
{
constexpr float kDegrees = 57.29577951308232f;

// The angles whose rotation (z after y after x) is the quaternion's own rotation.
vec3 eulerOf(const std::vector<double>& q)
{
    const quat rotation = {float(q[0]), float(q[1]), float(q[2]), float(q[3])};
    Matrix m;
    quatToMat4(&rotation, &m);
    // Each angle is read from matrix elements where the others cancel out. A quaternion of
    // (0.7071, 0, 0, 0.7071) gives m[9] = 1 and m[10] = 0, so x is 90 degrees. The clamp keeps
    // asin from returning NaN when rounding pushes m[8] past 1.
    return {std::atan2(m.m[9], m.m[10]) * kDegrees, std::asin(std::clamp(-m.m[8], -1.0f, 1.0f)) * kDegrees,
            std::atan2(m.m[4], m.m[0]) * kDegrees};
}

void createNodeComponents(const tinygltf::Model& data, int32_t nodeIndex,
                          const std::map<int32_t, ObjectListResource*>& meshes, std::vector<EngineComponent*>& created)
{
    const tinygltf::Node& node = data.nodes[size_t(nodeIndex)];
    // A node without a mesh, or whose mesh was not registered, makes no component, but its
    // children are still visited below.
    if (node.mesh >= 0 && meshes.count(node.mesh))
    {
        ObjectListResource* mesh = meshes.at(node.mesh);
        auto* component = static_cast<meshrendererfx*>(
            meshrendererfx::Create(mesh->objects.empty() ? mesh->name : mesh->objects.front()->name));
        component->objectName.string_value = mesh->name;
        component->PreConfigure();
        // The vector is empty when the file leaves the property out; the component then keeps its
        // default.
        if (node.translation.size() == 3)
            component->position.value = {float(node.translation[0]), float(node.translation[1]),
                                         float(node.translation[2]), 0};
        if (node.rotation.size() == 4)
        {
            const vec3 angles = eulerOf(node.rotation);
            component->rotation.value = {angles.x, angles.y, angles.z, 0};
        }
        if (node.scale.size() == 3)
            component->scale.value = {float(node.scale[0]), float(node.scale[1]), float(node.scale[2]), 0};
        component->addChildInputPin();
        // graph_load_scene links the renderer by the id of this pin, so it must exist before the
        // walk ends.
        component->addEntityOutputPin();
        created.push_back(component);
        appendComponentToCurrentList(component);
    }
    for (int32_t child : node.children)
        createNodeComponents(data, child, meshes, created);
}
} // namespace

bool graph_load_scene(const std::string& path)
{
    ScopedTimer timer(fmt::format("LoadScene:{0}", path));
    tinygltf::Model data;
    const bool read = gltfReadFile(path, data, "graph_load_scene");
    LOG_INFO("graph_load_scene", __LINE__, "Result: %d", read ? 0 : 1);
    if (!read)
        return false;
    const std::map<int32_t, ObjectListResource*> meshes = gltfRegisterMeshes(path, data, false);

    // Without a default scene the first one stands in; without any scene, every node that has no parent.
    const tinygltf::Scene* scene = data.defaultScene >= 0 ? &data.scenes[size_t(data.defaultScene)]
                                   : data.scenes.empty()  ? nullptr
                                                          : &data.scenes.front();
    std::vector<int32_t> roots;
    if (scene)
        roots = scene->nodes;
    else
    {
        // If node 0 has children 1 and 2 and node 3 stands alone, the flags are false, true, true,
        // false and the roots are 0 and 3.
        std::vector<bool> child(data.nodes.size(), false);
        for (const tinygltf::Node& node : data.nodes)
            for (int32_t c : node.children)
                child[size_t(c)] = true;
        for (size_t n = 0; n < data.nodes.size(); ++n)
            if (!child[n])
                roots.push_back(int32_t(n));
    }
    EngineComponent* group = scenegroupfx::Create(scene && !scene->name.empty() ? scene->name : pathFileName(path));
    group->addChildInputPin();
    group->addEntityOutputPin();
    appendComponentToCurrentList(group);
    group->collapsed = true;

    std::vector<EngineComponent*> created;
    for (int32_t root : roots)
        createNodeComponents(data, root, meshes, created);
    for (size_t k = 0; k < created.size(); ++k)
    {
        EngineComponent* component = created[k];
        // The parent is recorded twice, as a pin connection and as parentId; the two have to
        // agree.
        group->childInput->connections.push_back(component->entityOutput->id);
        component->editorX = group->editorX - 150.0f;
        // Stacks the renderers to the left of the group, 75 units apart: the first at +75, the
        // second at +150.
        component->editorY = group->editorY + 75.0f * float(k + 1);
        component->parentId = group->runtimeId;
    }
    // A file that was read but has no mesh nodes still succeeds and leaves an empty group.
    return true;
}
