#pragma once
// Frames and files of quorvane runs on a private copy of the bundled assets.
#include "display_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

// An 8-bit RGB image read from a PNG file; empty when it cannot be read.
struct RgbImage
{
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // The brightest channel, averaged over the 5 x 5 pixels around (x, y) of a 1920 x 1080 frame.
    float brightness(int32_t x, int32_t y) const
    {
        return average(x, y, [](const uint8_t* p) { return float(std::max({p[0], p[1], p[2]})); });
    }
    // The same for the luminance (Rec. 709 weights), which tells blue sky light from white.
    float luminance(int32_t x, int32_t y) const
    {
        return average(x, y, [](const uint8_t* p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; });
    }

    // Pixels of the rectangle [x0, x1) x [y0, y1) whose colour differs clearly in the other image.
    size_t changedPixels(const RgbImage& other, int32_t x0, int32_t x1, int32_t y0, int32_t y1) const
    {
        size_t count = 0;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
            {
                const size_t i = (size_t(y) * width + size_t(x)) * 3;
                int32_t difference = 0;
                for (size_t c = 0; c < 3; ++c)
                    difference += std::abs(int32_t(pixels[i + c]) - int32_t(other.pixels[i + c]));
                count += difference > 60;
            }
        return count;
    }

    // The colour averaged over the same pixels.
    std::array<float, 3> colour(int32_t x, int32_t y) const
    {
        std::array<float, 3> c{};
        for (size_t k = 0; k < 3; ++k)
            c[k] = average(x, y, [k](const uint8_t* p) { return float(p[k]); });
        return c;
    }

  private:
    template <typename F> float average(int32_t x, int32_t y, F value) const
    {
        float sum = 0.0f;
        for (int32_t dy = -2; dy <= 2; ++dy)
            for (int32_t dx = -2; dx <= 2; ++dx)
                sum += value(&pixels[(size_t(y + dy) * width + size_t(x + dx)) * 3]);
        return sum / 25.0f;
    }
};

inline RgbImage readPng(const std::filesystem::path& path)
{
    RgbImage image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return image;
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr))
        return image;
    image.width = png.width;
    image.height = png.height;
    image.pixels = std::move(pixels);
    return image;
}

// The repository's assets as seen from a private folder: every entry is linked, except the projects, of which
// the named ones are copied, and the shader caches, so that a run writes nothing into the repository. With a music
// length, the sample music is synthesised that long instead of linked.
inline void mirrorAssets(const std::filesystem::path& folder, const char* musicSeconds = nullptr,
                         const std::vector<std::string>& projects = {"demo"})
{
    namespace fs = std::filesystem;
    const fs::path repository = QV_ASSET_DIR;
    fs::create_directories(folder / "projects");
    for (const fs::directory_entry& entry : fs::directory_iterator(repository))
    {
        const std::string name = entry.path().filename().string();
        if (name != "projects" && name != "shaders_cache" && name != "shaders_tmp_glsl" &&
            !(musicSeconds && name == "music"))
            // Hard links, not symbolic ones: includes may not lead out of the asset folder through a link.
            fs::copy(entry.path(), folder / name, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    }
    // Only the project files: backup folders stay behind.
    for (const std::string& project : projects)
    {
        fs::create_directories(folder / "projects" / project);
        for (const fs::directory_entry& entry : fs::directory_iterator(repository / "projects" / project))
            if (entry.is_regular_file())
                fs::copy_file(entry.path(), folder / "projects" / project / entry.path().filename());
    }
    if (musicSeconds)
    {
        fs::create_directories(folder / "music");
        const std::string command =
            std::string(QV_MAKE_MUSIC) + " " + (folder / "music/quorvane_demo.wav").string() + " " + musicSeconds;
        ASSERT_EQ(system(command.c_str()), 0);
    }
}

// Waits until the file holds the text; false when it does not within the slow-run limit.
inline bool waitForText(const std::filesystem::path& file, const std::string& text)
{
    for (const auto end = std::chrono::steady_clock::now() + kSlowRunLimit; std::chrono::steady_clock::now() < end;)
    {
        if (readTextFile(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Waits until the file exists; false when it does not within the slow-run limit.
inline bool waitForFile(const std::filesystem::path& file)
{
    for (const auto end = std::chrono::steady_clock::now() + kSlowRunLimit; std::chrono::steady_clock::now() < end;)
    {
        if (std::filesystem::exists(file))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Every file under the folder with its bytes.
inline std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = readTextFile(entry.path());
    return files;
}

// Share of the frame's pixels brighter than near-black.
inline double litShare(const RgbImage& image)
{
    size_t lit = 0;
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3)
        lit += std::max({image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]}) > 40;
    return image.pixels.empty() ? 0.0 : double(lit) / double(image.pixels.size() / 3);
}

// Distinct colours at three bits per channel: a frame filled with one colour has one or two.
inline size_t coarseColours(const RgbImage& image)
{
    std::vector<bool> seen(512);
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3)
        seen[(image.pixels[i] >> 5) << 6 | (image.pixels[i + 1] >> 5) << 3 | image.pixels[i + 2] >> 5] = true;
    return size_t(std::count(seen.begin(), seen.end(), true));
}

// The file the recorder writes for a frame, relative to the run's folder.
inline std::string recordedFrame(int frame)
{
    char name[32];
    snprintf(name, sizeof(name), "frames/frame%08d.png", frame);
    return name;
}
