/*
 * Lets components ask for a gizmo or a scene preview, and lets callers withdraw such requests or
 * find the component behind an id. Pushes add to one shared list and stay there until removed or
 * cleared.
 */
#pragma once
#include "core/math.h"
#include "renderer/gizmo_request_list.h"

#include <cstdint>
#include <string>
#include <vector>

class Camera;
class EngineComponent;
class Project;

// The result is never null but may be an earlier request, so callers must not assume that it
// carries their values.
GizmoRequest* uiPushActiveTransformationForComponentForSubcomponent(EngineComponent* component, int32_t subcomponent,
                                                                    Camera* camera, const Matrix& localMatrix,
                                                                    const Matrix& worldMatrix, const float* bounds,
                                                                    int32_t overlayShape);
GizmoRequest* uiPushActiveTransformationForComponent(EngineComponent* component, Camera* camera,
                                                     const Matrix& localMatrix, const Matrix& worldMatrix,
                                                     const float* bounds, int32_t overlayShape);
// A dropped preview shows only in the log.
void uiPushScenePreviewForComponent(EngineComponent* component, Camera* camera, const Matrix& localMatrix,
                                    const Matrix& worldMatrix, const float* bounds);
void uiRemoveRequestsForProject(Project* project);
void uiClearRequests();

// The component of the current project with that runtime id, or null.
EngineComponent* findComponentById(int32_t id);
