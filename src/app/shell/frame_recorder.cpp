#include "app/shell/frame_recorder.h"

#include "core/file_write.h"
#include "core/log.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_files.h"
#include "engine/api/texture_transfer.h"
#include "platform/task_scheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Frames waiting for their PNG; the loop stops recording ahead of the writers at this many.
constexpr int32_t kMaxPendingFrames = 32;
std::atomic<int32_t> pendingFrames{0};

// Pixel buffers of written frames, reused by the frames after them.
std::mutex spareFramesMutex;
std::vector<std::vector<uint8_t>> spareFrames;

std::vector<uint8_t> takeFrameBuffer(size_t bytes)
{
    std::vector<uint8_t> pixels;
    {
        std::lock_guard lock(spareFramesMutex);
        if (!spareFrames.empty())
        {
            pixels = std::move(spareFrames.back());
            spareFrames.pop_back();
        }
    }
    pixels.resize(bytes);
    return pixels;
}

void returnFrameBuffer(std::vector<uint8_t> pixels)
{
    std::lock_guard lock(spareFramesMutex);
    spareFrames.push_back(std::move(pixels));
}

// Set by the first frame that cannot be written; the frames after it are not attempted.
std::atomic<bool> frameWriteFailed{false};
std::atomic<bool> leftoversRemoved{false};

void dumpFrameTask(const std::string& path, std::vector<uint8_t> pixels, int32_t width, int32_t height)
{
    if (!frameWriteFailed)
    {
        printf("dumping frame to:%s\n", path.c_str());
        std::string problem;
        if (!saveScreenshotPng(path, pixels.data(), width, height, &problem) && !frameWriteFailed.exchange(true))
            logErrorToStderr("dumpFrameTask", __LINE__, "Cannot write the frame <%s>: %s; recording stopped",
                             path.c_str(), problem.c_str());
    }
    returnFrameBuffer(std::move(pixels));
    pendingFrames--;
}
} // namespace

std::string recordedFramePath(int32_t frame) { return fmt::format("frames/frame{0:08}.png", frame); }

namespace
{
// The names recordedFramePath gives: "frame", a number of at least eight digits, ".png".
bool isFrameName(const std::string& name)
{
    return name.size() >= 17 && name.starts_with("frame") && name.ends_with(".png") &&
           std::all_of(name.begin() + 5, name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}
} // namespace

void recordFrame(TaskScheduler& pool, TextureHandle* image, int32_t frame)
{
    if (frameWriteFailed)
        return;
    while (pendingFrames >= kMaxPendingFrames)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<uint8_t> pixels = takeFrameBuffer(size_t(image->width) * size_t(image->height) * 4);
    const std::string path = recordedFramePath(frame);
    if (!txtReadPixels(image, pixels.data()))
    {
        returnFrameBuffer(std::move(pixels));
        return;
    }
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
    {
        returnFrameBuffer(std::move(pixels));
        frameWriteFailed = true;
        logErrorToStderr("recordFrame", __LINE__, "Cannot make the folder <%s> for the frames: %s; recording stopped",
                         folder.c_str(), error.message().c_str());
        return;
    }
    // What a recording killed mid-frame left; its frames of that number are written again.
    if (!leftoversRemoved.exchange(true))
        fileRemoveUnfinishedWrites(folder, isFrameName);
    pendingFrames++;
    pool.AddTaskSet([path, pixels = std::move(pixels), width = image->width, height = image->height]() mutable
                    { dumpFrameTask(path, std::move(pixels), width, height); });
}

bool recorderFrameWriteFailed() { return frameWriteFailed; }

void recorderWaitForFrames()
{
    while (pendingFrames > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
