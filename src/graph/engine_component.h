#pragma once
#include "core/non_assignable.h"
#include "core/timestep.h"
#include "graph/component_registry.h"
#include "graph/resource_registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Cvar;
class CvarTreeNode;
class LinkIndex;
struct RenderList;
struct RenderStep;

// Runtime ids of components and pins come from this one sequence, starting at 1.
extern int32_t nextObjectId;

struct InputPin
{
    InputPin(std::string name, std::vector<int32_t> acceptedTypes, bool multi);

    Cvar* boundCvar = nullptr; // set for exposed inputs
    int32_t id;
    bool multi; // false: the node editor keeps one connection
    std::string name;
    std::vector<int32_t> acceptedTypes;
    std::vector<int32_t> connections; // output pin ids, in evaluation order
};

struct OutputPin
{
    OutputPin(std::string name, int32_t type);

    int32_t id;
    std::string name;
    int32_t type;
    Resource* value = nullptr; // null until the component publishes one
    int32_t previewFlags = 0;  // bit 0: preview inside the node; bit 1: square preview
};

class EngineComponent;
struct CvarDescriptor;
struct Cvar;

// The value of an "entity" output: the component that owns it.
struct EntityLinkResource : Resource
{
    explicit EntityLinkResource(EngineComponent* component)
        : Resource(PinTypeEntity, "<ECResource>"), component(component)
    {
    }
    EngineComponent* component;
};

// A node of a project graph.
class EngineComponent : public NonAssignable
{
  public:
    EngineComponent(ComponentType type, std::string name);
    virtual ~EngineComponent();

    // A declared component's own branch; components that keep their cvars elsewhere answer their own.
    virtual CvarTreeNode* GetCvarBranch();
    virtual bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale);
    virtual bool GetInstanceTransformVariables(int32_t instance, Cvar** position, Cvar** rotation, Cvar** scale);
    virtual void Invalidate(int32_t inputPinId);
    virtual void Refresh(int32_t inputPinId);
    virtual std::string GetTypeName();
    virtual InputPin* FindInput(const std::string& name);
    virtual bool ConnectInput(const std::string& inputName, int32_t outputPinId);
    virtual void PreConfigure();
    virtual void PostConfigure();
    virtual void Process(RenderList* list, Timestep timestep);
    virtual void CollectRenderSteps(RenderList* list, std::vector<RenderStep>* steps);
    virtual void VariableResourceModified(Cvar* cvar);
    // A text the Shader Editor wrote back once the typing had stopped: a component that waits after each edit of
    // its code need not wait again. By default the same as VariableResourceModified.
    virtual void VariableTextSettled(Cvar* cvar);
    // Callers ignore the result.
    virtual bool VariableResourceReplaced(Cvar* cvar, Resource* oldResource, Resource* newResource);
    virtual void ExposeVariable(Cvar* cvar);
    virtual void OnInputChanged(int32_t inputPinId);
    virtual void OnSelectionChanged(bool selected);
    virtual void OnRenamed(); // the name is already changed
    // False for roots, which the layer renderer evaluates every frame.
    virtual bool IsOnDemand();
    // Nothing asks it; the voxelizer and the noise vertex modifier answer false.
    virtual bool UnnamedQuery();
    virtual std::vector<int32_t> GetSurfaceIds();
    // A declared component after its cvars and pins are made, with its branch current.
    virtual void OnDeclared();

    InputPin* addInputPin(const std::string& name, std::vector<int32_t> acceptedTypes, bool multi);
    OutputPin* addOutputPin(const std::string& name, int32_t type);
    void rebuildPinLists();
    // Both null (and nothing changes) unless the component is transformable.
    InputPin* addChildInputPin();
    OutputPin* addEntityOutputPin();
    InputPin* addExposedInput(Cvar* cvar);

    int32_t frameStamp = 0;
    int32_t typeId;
    int32_t lifecycleState = 0; // 0 created, 1 made by a graph load and not yet resolved, 2 resolving, 4 configured
    int32_t runtimeId;
    int32_t parentId = 0;
    bool selected = false;
    // The selection its graph file held, written back as read: selecting a node is looking, not editing.
    bool selectedInFile = false;
    bool shownInConfigEditor = false;
    bool breakRequest = false;
    uint64_t uuid;
    std::string name;
    std::vector<std::unique_ptr<InputPin>> staticInputs;
    std::vector<std::unique_ptr<OutputPin>> staticOutputs;
    std::vector<std::unique_ptr<InputPin>> exposedInputs;
    std::vector<std::unique_ptr<OutputPin>> dynamicOutputs;
    // Static, exposed, then the child input; static, dynamic, then the entity output.
    std::vector<InputPin*> allInputs;
    std::vector<OutputPin*> allOutputs;
    std::vector<std::string> tags; // each name at most once
    std::unique_ptr<InputPin> childInput;
    std::unique_ptr<OutputPin> entityOutput;
    LinkIndex* links = nullptr; // the index of the project whose list holds the component
    float editorX = 0.0f;
    float editorY = 0.0f;
    bool collapsed = false;
    // The descriptor rows the component was built from; rows that name no member keep their cvar in rowCvars.
    const CvarDescriptor* declaredRows = nullptr;
    size_t declaredRowCount = 0;
    std::unique_ptr<Cvar[]> rowCvars;

  protected:
    // Makes the declared branch and the current one, so that what the constructor registers lands in it.
    void beginDeclaredBranch();

  private:
    std::unique_ptr<EntityLinkResource> entityValue;
    std::unique_ptr<CvarTreeNode> declaredBranch;
};

// Through the current project's link index.
EngineComponent* findComponentByPinId(int32_t id);
OutputPin* findOutputPinById(int32_t id);
// Over the current project's component list, in list order.
EngineComponent* findComponentByUuid(uint64_t uuid);
// Adds the component to the current project's list and its pins to the project's index.
void appendComponentToCurrentList(EngineComponent* component);
