#pragma once
// The geometry nodes inside a project on the headless device, with small source objects in its registry.
#include "core/clock.h"
#include "fx/geometry/geometry_create_attribute.h"
#include "fx/geometry/geometry_node.h"
#include "geometry_readback.h"
#include "graph/component_status.h"
#include "graph/graph_evaluation.h"
#include "graph/resource_registry.h"
#include "packed_block_check.h"
#include "scene/object.h"
#include "scene_gpu_fixture.h"
#include "shaders/shader_program.h"

// The component statuses reported while it listens.
struct StatusLog : ComponentStatusListener
{
    void onComponentStatus(EngineComponent*, int32_t severity, const std::string& message) override
    {
        reports.push_back({severity, message});
    }
    std::vector<std::pair<int32_t, std::string>> reports;
};

class GeometryGpuTest : public ScenePlayerGpuTest
{
  protected:
    GeometryGpuTest() { layerSize = {160, 90}; }

    template <class T = EngineComponent> T* node(const char* type, const char* name)
    {
        return static_cast<T*>(create(type, name));
    }

    // Registers the geometry, uploaded, as the object list `name`.
    Object* source(const char* name, GeometryInformation* geometry)
    {
        geometryUpload(geometry);
        Object* object = ownObject(geometry);
        registryAddObjectsToCurrent(name, {object});
        return object;
    }

    // One triangle of three vertices with the given layout, coordinates (0,0,0), (1,0,0), (0,1,0).
    static GeometryInformation* triangle(const std::vector<VertexAttributeDesc>& layout)
    {
        GeometryInformation* g = geometryCreate(3, 1, 1024, 1, layout);
        const float corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        for (uint32_t v = 0; v < 3; ++v)
            memcpy(geometryAttributeElement(g, GeometrySlotCoords, v), corners[v], 12);
        surfaceAddTriangle(g->surfaces[0], 0, 1, 2);
        return g;
    }

    static void useSource(EngineComponent* geometryNode, const char* objectName)
    {
        Cvar* cvar = CvarTreeFindCvar("Object", geometryNode->GetCvarBranch());
        cvar->string_value = objectName;
        geometryNode->VariableResourceModified(cvar);
    }

    // A frame of the nodes' tasks, in order, as the frame's steps run them.
    static void frame(const std::vector<EngineComponent*>& nodes)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        renderFrameNumber++;
        RenderList list;
        for (EngineComponent* n : nodes)
            n->Process(&list, Timestep{});
        for (RenderItem& item : list.items)
            for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Shadowmap, Renderer::Deferred})
                item.task(nullptr, &item.matrix, pass, Timestep{});
    }

    // Only the listed "Create" switches on; "Copy Present Attributes" as given.
    static void setSwitches(geometrycreateattributefx* create, const std::vector<Cvar geometrycreateattributefx::*>& on,
                            bool copy)
    {
        for (Cvar* cvar : {&create->createNormal, &create->createAlbedo, &create->createUV0, &create->createUV1,
                           &create->createCustom0, &create->createCustom1})
            cvar->value.x = 0.0f;
        for (auto member : on)
            (create->*member).value.x = 1.0f;
        create->copyPresent.value.x = copy ? 1.0f : 0.0f;
    }

    // A node's parameter block for one dispatch, packed into the layout the step's compiled program declares:
    // a member the packer or the rows name wrongly, or one left unwritten, fails. Members read as words.
    struct PackedParams
    {
        GpuBlock block;
        const BlockLayoutInfo* layout;
        std::vector<uint32_t> words(std::initializer_list<const char*> members) const
        {
            std::vector<uint32_t> out;
            for (const char* member : members)
                out.push_back(memberWords<uint32_t>(block, layout, member).front());
            return out;
        }
    };
    template <class T> static PackedParams packed(const T& node, const GeometryDispatch& dispatch)
    {
        const ShaderProgram* program = node.frame.program(T::row.steps[dispatch.step].program);
        const BlockLayoutInfo* layout = shaderProgramBlockLayout(program, T::row.paramsName);
        EXPECT_NE(layout, nullptr) << T::row.paramsName;
        PackedParams params{T::Pack(node, dispatch, layout), layout};
        const PackOutcome outcome = packOutcome(params.block);
        EXPECT_EQ(outcome.faults, "") << T::row.paramsName;
        EXPECT_EQ(outcome.unwritten, "") << T::row.paramsName;
        return params;
    }

    static GeometryInformation* outputOf(EngineComponent* geometryNode)
    {
        const Resource* value = geometryNode->allOutputs.front()->value;
        const auto* list = static_cast<const ObjectListResource*>(value);
        return list && !list->objects.empty() ? list->objects.front()->geometry : nullptr;
    }
};
