#pragma once
#include <cstdint>
#include <string>

class TaskScheduler;
struct TextureHandle;

// The file the recorder writes for a frame number, under the current folder.
std::string recordedFramePath(int32_t frame);
// Reads the image back and leaves the PNG encoding and writing of the frame to a task of the pool, so that it
// overlaps the rendering of the next frames; waits first while too many frames are pending.
void recordFrame(TaskScheduler& pool, TextureHandle* image, int32_t frame);
// Blocks until every pending recorded frame has been written.
void recorderWaitForFrames();
// True once a frame could not be written (its file and the reason are then on standard error and in the log):
// the recording is to end.
bool recorderFrameWriteFailed();
