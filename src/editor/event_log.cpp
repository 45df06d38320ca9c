/*
 * Collects log text in one buffer and draws it, whole or filtered. eventLogInstall routes the
 * event sink into AddLog and AddLine, which both end in Append. lineEnds holds the offsets of the
 * newlines in text, so the two must change together.
 */
#include "editor/event_log.h"

#include "core/event_sink.h"
#include "editor/editor_shell.h"
#include "editor/window_layout.h"

#include <imgui_internal.h>

#include <cstdarg>
#include <cstdio>

EventLog* eventLog = nullptr;

void EventLog::Append(bool endLine, const char* format, va_list args)
{
    const int oldSize = text.size();
    text.appendfv(format, args);
    // An AddLine after an unfinished AddLog completes that line; an empty one after a finished
    // line adds nothing.
    if (endLine && (text.size() == 0 || text[text.size() - 1] != '\n'))
        text.append("\n");
    for (int i = oldSize; i < text.size(); ++i)
        if (text[i] == '\n')
            lineEnds.push_back(i);
    scrollToBottom = true;
}

void EventLog::AddLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Append(false, format, args);
    va_end(args);
}

void EventLog::AddLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Append(true, format, args);
    va_end(args);
}

void EventLog::Clear()
{
    text.clear();
    lineEnds.clear();
}

void EventLog::SetFilter(const char* filterText)
{
    snprintf(filter.InputBuf, sizeof(filter.InputBuf), "%s", filterText);
    filter.Build();
}

// The views point into text and last only until it next changes. For "ab\ncd", lineEnds is {2}:
// the first pass yields 0 to 2, the extra pass 3 to 5.
std::vector<std::string_view> EventLog::VisibleLines() const
{
    std::vector<std::string_view> lines;
    const char* begin = text.begin();
    int start = 0;
    for (int line = 0; line <= lineEnds.Size; ++line)
    {
        const int end = line < lineEnds.Size ? lineEnds[line] : text.size();
        if (line == lineEnds.Size && start >= end)
            break; // nothing follows the last newline
        if (!filter.IsActive() || filter.PassFilter(begin + start, begin + end))
            lines.emplace_back(begin + start, size_t(end - start));
        start = end + 1;
    }
    return lines;
}

void EventLog::Draw()
{
    uiPlaceWindow("Event log");
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.2f));
    if (ImGui::Begin("Event log", &uiShowLogger))
    {
        if (ImGui::Button("Clear"))
            Clear();
        ImGui::SameLine();
        const bool copy = ImGui::Button("Copy");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 100.0f);
        if (ImGui::InputText("Filter", filter.InputBuf, IM_ARRAYSIZE(filter.InputBuf)))
            filter.Build();
        ImGui::Separator();
        ImGui::BeginChild("scrolling", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
        // A capture already running elsewhere is left alone, as LogFinish would end it.
        const bool capture = copy && !ImGui::GetCurrentContext()->LogEnabled;
        // Text drawn from here to LogFinish goes to the clipboard, so a copy holds just the
        // filtered lines.
        if (capture)
            ImGui::LogToClipboard();
        if (!filter.IsActive())
            ImGui::TextUnformatted(text.begin(), text.end());
        else
            for (const std::string_view line : VisibleLines())
                ImGui::TextUnformatted(line.data(), line.data() + line.size());
        if (capture)
            ImGui::LogFinish();
        if (scrollToBottom)
            ImGui::SetScrollHereY(1.0f);
        // Reset only when drawn, so text arriving while collapsed still scrolls on reopening.
        scrollToBottom = false;
        ImGui::EndChild();
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

// A null log installs an empty sink; otherwise log must stay alive while installed.
void eventLogInstall(EventLog* log)
{
    eventLog = log;
    EventSink sink;
    if (log)
    {
        sink.target = log;
        // The "%s" keeps percent signs in the text from being read as formats.
        sink.addText = [](void* target, const char* t) { static_cast<EventLog*>(target)->AddLog("%s", t); };
        sink.addLine = [](void* target, const char* t) { static_cast<EventLog*>(target)->AddLine("%s", t); };
    }
    eventSinkInstall(sink);
}
