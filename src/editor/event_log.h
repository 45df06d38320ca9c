#pragma once
#include <imgui.h>

#include <string_view>
#include <vector>

// The editor's in-window message list. It exists only in editor mode; writers reach it through
// `eventLog` and skip their message when it is null.
class EventLog
{
  public:
    void AddLog(const char* format, ...) IM_FMTARGS(2);
    void AddLine(const char* format, ...) IM_FMTARGS(2);
    void Clear();
    // Rebuilds the filter's terms after its text changed.
    void SetFilter(const char* text);
    // The lines the window shows: every line while no filter is active, else those passing it.
    std::vector<std::string_view> VisibleLines() const;
    // The "Event log" window; its close button clears the Logger flag.
    void Draw();

    const char* Text() const { return text.c_str(); }
    int Size() const { return text.size(); }
    int LineCount() const { return lineEnds.Size; }
    bool ScrollToBottom() const { return scrollToBottom; }

  private:
    void Append(bool endLine, const char* format, va_list args);

    ImGuiTextBuffer text;
    ImGuiTextFilter filter;
    ImVector<int> lineEnds; // offset of every newline in the text
    bool scrollToBottom = false;
};

extern EventLog* eventLog;
// Makes the log reachable by the editor and by the lower subsystems' event sink.
void eventLogInstall(EventLog* log);
