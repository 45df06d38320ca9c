#pragma once
#include "sequencer/sequence_interface.h"

#include <cstdint>
#include <string>

// The timeline widget: a frame ruler, one row per timeline row with its range bars, a current-frame cursor,
// a scroll bar with zoom grips, and a collapsed one-line form. Each pointer may be null; the widget then skips
// what needs it (the selected row and range go together). The result is true in the frame in which a click on
// a range bar ends without moving it.
bool SequencerTimeline(ImSequencer::SequenceInterface* sequence, int32_t* currentFrame, bool* expanded,
                       int32_t* selectedRow, int32_t* selectedRange, int32_t* firstFrame, float* zoom);
// One ruler tick of the widget frame being drawn.
void drawFrameRuler(int32_t frame, int32_t height);
// One thin frame line across the rows of the widget frame being drawn.
void drawFrameLine(int32_t frame);
// Labels are 10 frames apart, doubled until they are at least 150 pixels apart.
int32_t timelineLabelStep(float framePixelWidth);
// A ruler label: the frame with minutes and seconds at 100 frames per second.
std::string timelineFrameLabel(int32_t frame);
// The text of the collapsed form.
std::string timelineSummary(int32_t frames, int32_t rows);
// Forgets the drags and the zoom, as before the first call.
void timelineWidgetReset();
