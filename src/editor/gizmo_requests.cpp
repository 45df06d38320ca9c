/*
 * Collects the gizmo and preview requests that components push into the shared gizmoRequestList,
 * and drops them again by project or all at once. Both kinds of push build their request with one
 * helper that stamps it with the current project, and both search the list to refuse duplicates. A
 * request names its component by runtime id, which a lookup in the current component list turns
 * back into a pointer.
 */
#include "editor/gizmo_requests.h"

#include "core/log.h"
#include "core/project.h"
#include "editor/node_configuration_editor.h"
#include "graph/engine_component.h"

#include <algorithm>
#include <cstring>

namespace
{
// The component's project must be current when this runs. The bounds pointer must cover as many
// floats as the request's own array, since the copy takes that full size.
GizmoRequest makeRequest(EngineComponent* component, int32_t subcomponent, Camera* camera, const Matrix& localMatrix,
                         const Matrix& worldMatrix, const float* bounds)
{
    GizmoRequest request;
    request.componentId = component->runtimeId;
    request.subcomponent = subcomponent;
    request.project = currentProject;
    request.camera = camera;
    request.localMatrix = localMatrix;
    request.worldMatrix = worldMatrix;
    memcpy(request.bounds, bounds, sizeof(request.bounds));
    request.highlighted = component->selected ? 1 : 0;
    return request;
}
} // namespace

GizmoRequest* uiPushActiveTransformationForComponentForSubcomponent(EngineComponent* component, int32_t subcomponent,
                                                                    Camera* camera, const Matrix& localMatrix,
                                                                    const Matrix& worldMatrix, const float* bounds,
                                                                    int32_t overlayShape)
{
    GizmoRequest request = makeRequest(component, subcomponent, camera, localMatrix, worldMatrix, bounds);
    request.overlayShape = overlayShape;
    request.isTransform = 1;
    // A component pinned in the Node Configuration Editor keeps its gizmo while another is selected; the pin names its
    // project, whose layer is the one being drawn.
    if (nodeConfigurationPinned(currentProject, component))
        request.highlighted = 1;
    // The key is component and subcomponent together, so one component may hold a gizmo for each
    // of its subcomponents. On a repeat the first request stays as it was, and the new matrices
    // and bounds are dropped.
    for (GizmoRequest& existing : gizmoRequestList)
    {
        if (existing.componentId == request.componentId && existing.subcomponent == subcomponent)
        {
            LOG_WARN("uiPushActiveTransformationForComponentForSubcomponent", __LINE__,
                     "Component %s trying to push duplicate gizmo\\n", component->name.c_str());
            return &existing;
        }
    }
    gizmoRequestList.push_back(std::move(request));
    // Points at the list's own element, so it must not be used once that request is removed.
    return &gizmoRequestList.back();
}

GizmoRequest* uiPushActiveTransformationForComponent(EngineComponent* component, Camera* camera,
                                                     const Matrix& localMatrix, const Matrix& worldMatrix,
                                                     const float* bounds, int32_t overlayShape)
{
    // -1 stands for the component as a whole.
    return uiPushActiveTransformationForComponentForSubcomponent(component, -1, camera, localMatrix, worldMatrix,
                                                                 bounds, overlayShape);
}

void uiPushScenePreviewForComponent(EngineComponent* component, Camera* camera, const Matrix& localMatrix,
                                    const Matrix& worldMatrix, const float* bounds)
{
    // Stricter than the transform push: a request for any subcomponent of this component already
    // blocks the preview.
    const bool duplicate = std::any_of(gizmoRequestList.begin(), gizmoRequestList.end(),
                                       [&](const GizmoRequest& r) { return r.componentId == component->runtimeId; });
    if (duplicate)
    {
        // The second placeholder names why the preview was dropped.
        LOG_WARN("uiPushScenePreviewForComponent", __LINE__, "Component %s trying to push duplicate gizmo:%s\\n",
                 component->name.c_str(), "already has a request this frame");
        return;
    }
    gizmoRequestList.push_back(makeRequest(component, -1, camera, localMatrix, worldMatrix, bounds));
}

void uiRemoveRequestsForProject(Project* project)
{
    // Goes by the project stamped at push time, whichever project is current now.
    std::erase_if(gizmoRequestList, [project](const GizmoRequest& r) { return r.project == project; });
}

void uiClearRequests() { gizmoRequestList.clear(); }

EngineComponent* findComponentById(int32_t id)
{
    if (!currentComponents)
        return nullptr;
    // An id can outlive its component; the search then runs to the end and gives null.
    for (EngineComponent* component : *currentComponents)
        if (component->runtimeId == id)
            return component;
    return nullptr;
}
