/*
 * Draws the performance window as a run of text sections, each reading its figures at the moment
 * of drawing from the timer, texture pool, shader cache, device context or ray tracer. Only the
 * three switches last between frames; they are globals that the checkboxes write to directly. The
 * buffer and partition sections leave early when switched off or empty, and the sections after
 * them still follow.
 */
#include "editor/gpu_queries.h"

#include "core/clock.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture_pool.h"
#include "renderer/layer_scene.h"
#include "shaders/image_type.h"
#include "shaders/shader_compiler.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

bool gpuQueriesFilterTenth = true;
bool gpuQueriesFilterHalf = true;
bool gpuQueriesShowBuffers = false;

namespace
{
// A timer without a sample yet has taken no time: it shows no rate rather than an infinite one.
float perSecond(float seconds) { return seconds > 0.0f ? 1.0f / seconds : 0.0f; }

void drawTimerLine()
{
    char line[256];
    // Times are in seconds and the rates are derived from them: 0.016 shows as 62.5fps. snprintf
    // cuts an overlong line to fit the buffer.
    if (const System::Timer::TimerNode* timer = System::Timer::timerFindNode())
        snprintf(line, sizeof(line), "<%s>: %6.3f(%6.1ffps),AVG:%6.3f(%6.1ffps),TOT:%.3f", timer->path, timer->last,
                 perSecond(timer->last), timer->average, perSecond(timer->average), timer->total);
    else
        snprintf(line, sizeof(line), "Timer not found");
    ImGui::TextUnformatted(line);
}

void drawVolatileTextures()
{
    uint64_t used = 0, all = 0;
    for (const CachedTextureEntry& entry : cachedTexturePool)
    {
        const TextureHandle& t = *entry.texture;
        // Each factor is widened to 64 bits first, so large textures cannot overflow an int. At 4
        // bytes a pixel, 1920 by 1080 counts 8294400 bytes.
        const uint64_t bytes = uint64_t(GFXAPI::imgBytesForImageType(t.type)) * uint64_t(t.width) * uint64_t(t.height);
        all += bytes;
        if (entry.inUse)
            used += bytes;
    }
    // Bytes are summed first and divided once, so small textures are not each rounded down to 0MB.
    ImGui::TextUnformatted(fmt::format("Volatile Textures: {0}/{1}MB {2} Textures", used / 1000000, all / 1000000,
                                       cachedTexturePool.size())
                               .c_str());
}

void drawBuffers()
{
    ImGui::Checkbox("Buffers", &gpuQueriesShowBuffers);
    if (!gpuQueriesShowBuffers)
        return;
    // Gathered only while the box is ticked, so a hidden list costs no report. The lines are
    // printed unformatted because a % in one would otherwise be read as a format.
    const std::vector<std::string> lines = bufferMemoryReport();
    ImGui::Text("Total buffers:%d\n", int(lines.size()));
    for (const std::string& line : lines)
        ImGui::TextUnformatted(line.c_str());
}

void drawBounds(const int32_t* minimum, const int32_t* maximum)
{
    ImGui::Text("[%d,%d,%d]:[%d,%d,%d]", minimum[0], minimum[1], minimum[2], maximum[0], maximum[1], maximum[2]);
}

void drawPartition()
{
    const std::vector<PartitionSurface> surfaces = activeRaytracerPartition();
    // The Total row takes surfaces.back(), which is undefined for an empty list.
    if (surfaces.empty())
        return;
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg;
    if (!ImGui::BeginTable("split", 6, flags))
        return;
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 30);
    ImGui::TableSetupColumn("Faces", ImGuiTableColumnFlags_WidthStretch, 13);
    ImGui::TableSetupColumn("Vectices", ImGuiTableColumnFlags_WidthStretch, 13);
    ImGui::TableSetupColumn("BBox");
    ImGui::TableSetupColumn("RT");
    ImGui::TableSetupColumn("VX");
    ImGui::TableHeadersRow();
    int32_t faceBefore = 0, vertexBefore = 0;
    for (const PartitionSurface& s : surfaces)
    {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(s.name.c_str());
        ImGui::TableNextColumn();
        ImGui::Text("%d", s.faceEnd - faceBefore + 1);
        ImGui::TableNextColumn();
        // vertexEnd runs on across the surfaces, so a surface's own count is the difference from
        // the one before: ends of 24 and 60 give 24 and 36.
        ImGui::Text("%d", s.vertexEnd - vertexBefore);
        ImGui::TableNextColumn();
        drawBounds(s.boundsMin, s.boundsMax);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(s.raytraced ? "Y" : "N");
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(s.voxelized ? "Y" : "N");
        faceBefore = s.faceEnd;
        vertexBefore = s.vertexEnd;
    }
    const PartitionSurface& last = surfaces.back();
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Total");
    ImGui::TableNextColumn();
    ImGui::Text("%d (%.3fM)", last.faceEnd + 1, double(last.faceEnd + 1) / 1e6);
    ImGui::TableNextColumn();
    ImGui::Text("%d (%.3fM)", last.vertexEnd, double(last.vertexEnd) / 1e6);
    ImGui::TableNextColumn();
    drawBounds(last.boundsMin, last.boundsMax);
    ImGui::EndTable();
}

// Green at 0 ms, red from 10 ms on.
ImVec4 timingColour(float ms)
{
    // 2.5 ms gives red 0.25 and green 0.75; the clamps hold slower passes at full red.
    return ImVec4(std::clamp(ms / 10.0f, 0.0f, 1.0f), std::clamp(1.0f - ms / 10.0f, 0.0f, 1.0f), 0.6f, 1.0f);
}

void drawPassTimings()
{
    ImGui::Checkbox(">0.1ms Filter", &gpuQueriesFilterTenth);
    ImGui::SameLine();
    ImGui::Checkbox(">0.5ms Filter", &gpuQueriesFilterHalf);
    const GpuTimestampProfiler& profiler = GFXAPI::GetDeviceContext().timestamps;
    float innerTotal = 0.0f;
    for (uint32_t i = 0; i < profiler.rowCount; i++)
    {
        const TimestampRow& row = profiler.rows[i];
        // Row times are in microseconds, so the filter's limit of 100 below hides rows of 0.1 ms
        // or less.
        const float ms = float(row.last) / 1000.0f;
        if (row.label && !(gpuQueriesFilterTenth && row.last <= 100))
        {
            // Depth 0 is indented by 20 pixels and depth 2 by 60; the same amount has to be taken
            // back, or the rows after it would drift right.
            const float indent = float(row.depth + 1) * 20.0f;
            ImGui::Indent(indent);
            ImGui::TextColored(timingColour(ms), "%s : ms:%.4f [%.4f]", row.label, ms, float(row.average) / 1000.0f);
            ImGui::Unindent(indent);
        }
        // Stands outside the label and filter test, so hiding rows leaves the total unchanged.
        if (row.depth > 2)
            innerTotal += ms;
    }
    ImGui::Text("Total Inner: ms:%.4f", innerTotal);
}
} // namespace

void uiDrawGpuQueries(bool* open)
{
    // Unless the editor gave the window its own first-use place.
    if (!(ImGui::GetCurrentContext()->NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSize))
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    // Begin paints the background, so the colour has to be pushed before it. End and the pop stand
    // outside the if because ImGui needs both even when Begin returns false.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0.3f));
    if (ImGui::Begin("GPUQueries", open))
    {
        ImGui::PushID("GPUQueries");
        drawTimerLine();
        drawVolatileTextures();
        ImGui::TextUnformatted(
            fmt::format("Cache Hits:{0} Misses:{1}", shaderStageCacheHits(), shaderStageCacheMisses()).c_str());
        ImGui::Text("Command Buffers:%d", int(GFXAPI::GetDeviceContext().commandBuffers.next));
        drawBuffers();
        drawPartition();
        drawPassTimings();
        ImGui::PopID();
    }
    ImGui::End();
    ImGui::PopStyleColor();
}
