#pragma once
#include "app/windowed_run.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Frames run once the main menu bar is drawn: until then the window is black.
inline bool waitForMenuBar(const std::string& display, std::chrono::seconds limit)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    bool drawn = false;
    for (const auto end = std::chrono::steady_clock::now() + limit; !drawn && std::chrono::steady_clock::now() < end;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (XImage* image = XGetImage(x, DefaultRootWindow(x), 400, 8, 1, 1, AllPlanes, ZPixmap))
        {
            drawn = (XGetPixel(image, 0, 0) & 0xffffff) != 0;
            XDestroyImage(image);
        }
    }
    XCloseDisplay(x);
    return drawn;
}

// The screen's pixels in a rectangle, 0xRRGGBB, row by row.
inline std::vector<unsigned long> capture(const std::string& display, int x, int y, int width, int height)
{
    std::vector<unsigned long> pixels;
    Display* x11 = XOpenDisplay(display.c_str());
    if (!x11)
        return pixels;
    if (XImage* image =
            XGetImage(x11, DefaultRootWindow(x11), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap))
    {
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                pixels.push_back(XGetPixel(image, column, row) & 0xffffff);
        XDestroyImage(image);
    }
    XCloseDisplay(x11);
    return pixels;
}

// The shaders and fonts of the repository, hard-linked: includes may not lead out of the asset folder.
inline void linkAssets(const std::filesystem::path& assets)
{
    for (const char* folder : {"shaders", "fonts"})
        std::filesystem::copy(std::filesystem::path(QV_ASSET_DIR) / folder, assets / folder,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::create_hard_links);
}

// Pixels of a transform gizmo's pure red and green axis colours (0xRRGGBB pixels); lit scenes have none of them.
inline std::pair<size_t, size_t> gizmoAxisPixels(const std::vector<unsigned long>& pixels)
{
    size_t red = 0, green = 0;
    for (unsigned long p : pixels)
    {
        const int r = int(p >> 16) & 255, g = int(p >> 8) & 255, b = int(p) & 255;
        red += r > 180 && g < 90 && b < 90;
        green += g > 160 && r < 90 && b < 90;
    }
    return {red, green};
}

// Pixels of exactly that colour inside a box of the screen.
inline int countColour(const std::string& display, int x, int y, int w, int h, unsigned long colour)
{
    const std::vector<unsigned long> pixels = capture(display, x, y, w, h);
    return int(std::count(pixels.begin(), pixels.end(), colour));
}

// With QV_E2E_PICTURES set to a folder, the screen is kept there to look at.
inline void keepScreen(const XvfbServer& xvfb, const std::string& name)
{
    if (const char* folder = std::getenv("QV_E2E_PICTURES"))
        xvfb.run("xwd -root -out " + std::string(folder) + "/" + name + ".xwd");
}

// A user at the editor: every press is held long enough to span two of its frames.
class EditorUser
{
  public:
    explicit EditorUser(WindowedRun& run) : run(run) {}
    void key(const std::string& keys)
    {
        run.xvfb.run("xdotool keydown " + keys);
        pause(600);
        run.xvfb.run("xdotool keyup " + keys);
        pause(600);
    }
    void click(int x, int y)
    {
        move(x, y);
        run.xvfb.run("xdotool mousedown 1");
        pause(700);
        run.xvfb.run("xdotool mouseup 1");
        pause(1000);
    }
    void drag(int x, int y, int toX, int toY)
    {
        move(x, y);
        run.xvfb.run("xdotool mousedown 1");
        pause(700);
        move((x + toX) / 2, (y + toY) / 2);
        move(toX, toY);
        run.xvfb.run("xdotool mouseup 1");
        pause(1000);
    }
    void type(const std::string& text)
    {
        run.xvfb.run("xdotool type --delay 300 '" + text + "'");
        pause(600);
    }
    void move(int x, int y)
    {
        run.xvfb.run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
        pause(700);
    }
    static void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

  private:
    WindowedRun& run;
};

// A gizmo's pure red and green axes together, which lit scenes rarely show.
inline size_t axisColoured(const std::vector<unsigned long>& pixels)
{
    const auto [red, green] = gizmoAxisPixels(pixels);
    return red + green;
}

// Polls the screen until two pictures a second apart both count at least `least` (a single frame may be
// caught while the editor redraws); the smaller count of the last two.
template <typename Capture, typename Count>
inline size_t waitForCount(const std::string& display, Capture capture, Count count, size_t least)
{
    size_t seen = 0, previous = 0;
    for (int64_t i = 0; i < kSlowRunLimit.count() && std::min(seen, previous) < least; ++i)
    {
        EditorUser::pause(1000);
        previous = seen;
        seen = count(capture(display));
    }
    return std::min(seen, previous);
}

// Polls a rectangle of the screen until a transform gizmo's red and green axes each show at least `least` pixels
// more than `before` in two pictures a second apart (a single frame may be caught while the editor redraws), for up
// to the slow-run limit; the smaller counts of the last two.
inline std::pair<size_t, size_t> waitForGizmoAxes(const std::string& display, int x, int y, int width, int height,
                                                  size_t least, std::pair<size_t, size_t> before = {})
{
    const auto shown = [&](std::pair<size_t, size_t> axes)
    { return axes.first >= before.first + least && axes.second >= before.second + least; };
    std::pair<size_t, size_t> seen, previous;
    for (int64_t i = 0; i < kSlowRunLimit.count() && !(shown(seen) && shown(previous)); ++i)
    {
        EditorUser::pause(1000);
        previous = seen;
        seen = gizmoAxisPixels(capture(display, x, y, width, height));
    }
    return {std::min(seen.first, previous.first), std::min(seen.second, previous.second)};
}
