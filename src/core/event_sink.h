#pragma once

// Lower subsystems add finished texts to the editor's event log through this sink. The editor
// installs it when it creates its event log; outside the editor nothing is installed and texts are dropped.
struct EventSink
{
    void (*addText)(void* target, const char* text) = nullptr; // added as it stands
    void (*addLine)(void* target, const char* text) = nullptr; // a line feed appended when missing
    void* target = nullptr;
};

void eventSinkInstall(const EventSink& sink);
void eventSinkAddText(const char* text);
void eventSinkAddLine(const char* text);
