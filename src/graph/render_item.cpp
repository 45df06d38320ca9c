/*
 * Builds the task items that a layer's render list holds, and forwards components' gizmo and
 * preview requests to two process-wide function pointers. Both pointers start null, and each
 * setter replaces the one before, so a request pushed while its pointer is null is dropped without
 * an error.
 */
#include "graph/render_item.h"

namespace
{
TransformGizmoSink gizmoSink = nullptr;
ScenePreviewSink previewSink = nullptr;
} // namespace

RenderItem makeRenderItem(RenderTask task, EngineComponent* owner, const Matrix& matrix)
{
    RenderItem item;
    item.task = std::move(task);
    item.owner = owner;
    item.matrix = matrix;
    return item;
}

FunctionItem makeFunctionItem(FunctionTask task, EngineComponent* owner)
{
    FunctionItem item;
    item.task = std::move(task);
    item.owner = owner;
    return item;
}

void renderSetScenePreviewSink(ScenePreviewSink sink) { previewSink = sink; }

void renderPushScenePreview(EngineComponent* component, Camera* camera, const Matrix& localMatrix,
                            const Matrix& worldMatrix, const float* bounds)
{
    if (previewSink)
        previewSink(component, camera, localMatrix, worldMatrix, bounds);
}

void renderSetTransformGizmoSink(TransformGizmoSink sink) { gizmoSink = sink; }

GizmoRequest* renderPushTransformGizmo(EngineComponent* component, int32_t subcomponent, Camera* camera,
                                       const Matrix& localMatrix, const Matrix& worldMatrix, const float* bounds,
                                       int32_t overlayShape)
{
    // Null comes back without a sink, and the sink itself may also drop the request, so a caller
    // has to test the result before naming it.
    if (!gizmoSink)
        return nullptr;
    return gizmoSink(component, subcomponent, camera, localMatrix, worldMatrix, bounds, overlayShape);
}
