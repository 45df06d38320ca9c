/*
 * Brackets GPU commands with named debugger regions; beginning and ending one both require the two
 * extension entry points, so no region is opened that the driver could not close.
 */
#include "engine/api/debug_markers.h"

#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"

void DebugMarkerBegin(RenderContext& context, const char* name)
{
    if (!pfnCmdDebugMarkerBegin || !pfnCmdDebugMarkerEnd || !context.active)
        return;
    auto info = vkInit<VkDebugMarkerMarkerInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_MARKER_MARKER_INFO_EXT);
    info.pMarkerName = name;
    info.color[0] = info.color[1] = info.color[2] = info.color[3] = 1.0f;
    pfnCmdDebugMarkerBegin(recordingCommandBuffer(context), &info);
}

void DebugMarkerEnd(RenderContext& context)
{
    if (!pfnCmdDebugMarkerBegin || !pfnCmdDebugMarkerEnd || !context.active)
        return;
    pfnCmdDebugMarkerEnd(recordingCommandBuffer(context));
}

void GpuMarkerBegin(const char* name)
{
    // The context serves only to get a command buffer for the marker. GpuMarkerEnd opens another,
    // so the two halves of a region are recorded through separate contexts.
    RenderContext context;
    BeginRenderTransfer(context);
    DebugMarkerBegin(context, name);
    EndRender(context);
}

void GpuMarkerEnd()
{
    RenderContext context;
    BeginRenderTransfer(context);
    DebugMarkerEnd(context);
    EndRender(context);
}

bool GpuMarkersAvailable() { return pfnCmdDebugMarkerBegin && pfnCmdDebugMarkerEnd; }
