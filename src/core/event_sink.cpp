/*
 * Forwards each text to the sink installed last.
 */
#include "core/event_sink.h"

namespace
{
EventSink installed;
} // namespace

// Copies only the pointers, so target must stay valid until another sink, such as a default
// EventSink, replaces it.
void eventSinkInstall(const EventSink& sink) { installed = sink; }

void eventSinkAddText(const char* text)
{
    if (installed.addText)
        installed.addText(installed.target, text);
}

void eventSinkAddLine(const char* text)
{
    if (installed.addLine)
        installed.addLine(installed.target, text);
}
