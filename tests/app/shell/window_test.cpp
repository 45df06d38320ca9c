/*
 * Runs the program's real start-up, renderer and main loop against a private X server, and judges
 * them by read-back pixels, ImGui state and recorded files. Each test body runs in a forked child,
 * where start() turns a list of switches into a command line, a project and a window. Nothing the
 * body creates reaches the parent, which learns the result from the exit status alone. The UI
 * tests drive ImGui frames by hand, while the player and recorder tests publish a small image and
 * let mainLoop() run until an onFrame callback sets appQuit.
 */
#include "app/cmdline.h"
#include "app/shell/frame_recorder.h"
#include "app/shell/input_event_times.h"
#include "app/shell/main_loop.h"
#include "app/shell/window.h"
#include "app/startup.h"
#include "core/data_files.h"
#include "core/project.h"
#include "display_support.h"
#include "editor/node_canvas.h"
#include "editor/ui_input_queue.h"
#include "editor/ui_renderer.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_files.h"
#include "gpu_test_device.h"
#include "graph/resource_registry.h"
#include "system/vulkan/vulkan_startup.h"
#include "test_support.h"

#include <GLFW/glfw3.h>
#include <X11/keysym.h>
#include <backends/imgui_impl_glfw.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// A window on a private X server, with the shader cache in the test's own folder.
class WindowTest : public testing::Test
{
  protected:
    // Follows the program's start-up order: the display variable must be set before the window is
    // opened, and the command line must be stored before the options are read from it. Call it
    // inside the forked child, since it fills globals such as appWindow and projectList.
    void start(std::vector<std::string> switches)
    {
        ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", xvfb.display.c_str(), 1);
        // The first entry stands where a program name stands in argv, so the real switches begin
        // at index 1.
        switches.insert(switches.begin(), "quorvane");
        switches.insert(switches.end(), {"-shader_tmp", (dir.path / "cache/").string()});
        // argv keeps raw pointers into these strings, so they live in the fixture rather than in
        // the parameter, which is gone when start() returns. Adding to args after the loop below
        // could move the strings and leave the pointers dangling.
        args = switches;
        for (std::string& a : args)
            argv.push_back(a.data());
        cmdArgSet(int(argv.size()), argv.data());
        startupOptions = startupReadOptions();
        dataSetBasePath((std::string(QV_ASSETS_DIR) + "/").c_str());
        registryInstallFactory();
        project = projectCreate("demo");
        projectList.push_back(project);
        projectMakeCurrent(project);
        const RenderSize size = startupWindowSize();
        appWindow.width = size.width;
        appWindow.height = size.height;
        const VulkanValidation validation = gpuTestValidation();
        ASSERT_TRUE(windowInit(&validation));
    }

    // The window, the device and the GPU layer are started once per process, as the program does: each test
    // runs them in a child process of its own, which reports its failures and exits with their verdict.
    void inOwnProcess(const std::function<void()>& body)
    {
        // Text still buffered at the fork would be copied into the child and printed a second time
        // by the child's own flush.
        fflush(stdout);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            body();
            // Lets submitted GPU work finish before the validation errors are counted. The device
            // pointer is null when start() stopped before creating one, and the failure is then
            // still reported through the exit status.
            if (vulkanGlobals.device)
                vkDeviceWaitIdle(vulkanGlobals.device->device);
            EXPECT_EQ(gpuValidationErrors(), 0);
            fflush(stdout);
            fflush(stderr);
            // _exit skips the fixture's destructors and the exit handlers, so the temporary folder
            // and the X server stay with the parent. It does not flush stdio either, which is why
            // both streams are flushed just before.
            _exit(HasFailure() ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test's own process failed";
    }

    // A 4 x 4 image of distinct colours, published as the project's output.
    TextureHandle* publishTestImage()
    {
        TextureHandle* image = txtCreate("test:output", Texture2D, 4, 4, Rgba8);
        CpuImage pixels;
        pixels.width = 4;
        pixels.height = 4;
        // Texel i is (16i, 255 - 16i, 5i, 255): texel 5, in the second row and second column, is
        // (80, 175, 25). With i at most 15 no channel overflows a byte, and no two texels are
        // alike, so a swapped or flipped image shows up.
        for (int i = 0; i < 16; ++i)
            pattern.insert(pattern.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5), 255});
        pixels.pixels = pattern.data();
        TextureUpdate(image, &pixels, 0);
        auto* record = new ImageResource("output");
        record->color = image;
        registryInsert("output", record);
        return image;
    }

    // The pattern's texel shown at a window pixel when the image fills the window.
    const uint8_t* expectedAt(int x, int y, int width, int height) const
    {
        // Integer division picks the cell: in a 1280 x 720 window the pixel (700, 300) falls in
        // column 2800 / 1280 = 2 and row 1200 / 720 = 1, which is texel 6 at byte 24. x and y must
        // be below width and height, or the index leaves the 4 x 4 pattern.
        return &pattern[size_t(((y * 4 / height) * 4 + x * 4 / width) * 4)];
    }

    ScopedTempDir dir;
    XvfbServer xvfb;
    std::vector<std::string> args;
    std::vector<char*> argv; // the command line keeps pointing at it
    Project* project = nullptr;
    std::vector<uint8_t> pattern;
};

// Expects tightly packed rows of four bytes per pixel. Alpha is left out of the comparison, and
// the bytes are widened to int so that a failure prints numbers instead of characters.
void expectPixel(const std::vector<uint8_t>& pixels, int width, int x, int y, const uint8_t* rgb)
{
    const uint8_t* p = &pixels[size_t((y * width + x) * 4)];
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{rgb[0], rgb[1], rgb[2]}))
        << "at " << x << "," << y;
}

// With QV_KEEP_SCREENSHOT set, the read-back is also written to that PNG file to be looked at.
void keepScreenshot(const std::vector<uint8_t>& pixels, VkExtent2D extent)
{
    const char* keep = getenv("QV_KEEP_SCREENSHOT");
    if (!keep)
        return;
    // The rows are handed over in reverse order. Testing before decrementing lets the unsigned y
    // count down to 0 without wrapping: a height of 720 copies rows 719 to 0.
    std::vector<uint8_t> bottomFirst;
    for (uint32_t y = extent.height; y-- > 0;)
        bottomFirst.insert(bottomFirst.end(), pixels.begin() + y * extent.width * 4,
                           pixels.begin() + (y + 1) * extent.width * 4);
    saveScreenshotPng(keep, bottomFirst.data(), int32_t(extent.width), int32_t(extent.height));
}
} // namespace

TEST_F(WindowTest, UIRendererDrawsTheDemoWindowOverTheClearColour)
{
    inOwnProcess(
        [&]
        {
            start({"-ui", "-width", "1280", "-height", "720"});
            const VkExtent2D extent = appWindow.swapchain.extent;
            ASSERT_EQ(extent.width, 1280u);
            // The first frame goes through the full cycle of drawing, presenting and moving on to
            // the next frame. The second stops after uiPresentFrame(), so it is the one that is
            // read back.
            for (int frame = 0; frame < 2; ++frame)
            {
                uiRenderer.NewFrame();
                ImGui_ImplGlfw_NewFrame();
                ImGui::NewFrame();
                ImGui::ShowDemoWindow();
                ASSERT_TRUE(uiPresentFrame());
                if (frame == 0)
                {
                    framePresent(1);
                    GFXAPI::GetDeviceContext().beginNextFrame();
                }
            }
            const std::vector<uint8_t> pixels = readbackImage();
            keepScreenshot(pixels, extent);

            // Scaled to bytes, 0.45 * 255 = 114.75 rounds to 115, 0.55 * 255 = 140.25 to 140, and
            // 0.6 * 255 is 153.
            const uint8_t clear[3] = {115, 140, 153}; // 0.45, 0.55, 0.6
            expectPixel(pixels, int(extent.width), 20, 20, clear);
            expectPixel(pixels, int(extent.width), 600, 400, clear);
            // The demo window places itself at (650, 20) with a size of 550 x 680 on first use.
            int differing = 0;
            // The grid keeps 10 pixels inside the window's edges: y runs from 30 to 680 in 66
            // steps and x from 660 to 1180 in 53, which gives the 3498 samples expected below. A
            // change of the demo window's default place or size needs new bounds here.
            for (int y = 30; y < 690; y += 10)
                for (int x = 660; x < 1190; x += 10)
                {
                    const uint8_t* p = &pixels[size_t((y * int(extent.width) + x) * 4)];
                    differing += (p[0] != clear[0] || p[1] != clear[1] || p[2] != clear[2]) ? 1 : 0;
                }
            EXPECT_EQ(differing, 66 * 53) << "every sample inside the window is drawn over";
        });
}

// A slow frame polls a double click's events together: the server's times of the clicks decide whether they
// make one, not the time of the poll.
TEST_F(WindowTest, DoubleClicksAreJudgedByTheServersTimesOfTheClicks)
{
    // The two gaps lie on either side of ImGui's default double-click limit of 0.30 seconds.
    const struct
    {
        unsigned long secondPress; // milliseconds after the first
        bool doubleClick;
    } cases[] = {{200, true}, {450, false}};
    for (const auto& c : cases)
        inOwnProcess(
            [&]
            {
                start({"-ui", "-width", "320", "-height", "180"});
                // Time enough for both clicks to have happened since the window opened.
                std::this_thread::sleep_for(std::chrono::seconds(1));
                // Each entry is a button state and its time. In the first case the presses are at
                // 1000 and 1200 and the releases at 1050 and 1250; all of them wait in the X
                // connection until the polling below begins.
                ASSERT_TRUE(xvfb.sendLeftButton(
                    appWindow.title,
                    {{true, 1000}, {false, 1050}, {true, 1000 + c.secondPress}, {false, 1050 + c.secondPress}}));
                // Waits up to about ten seconds for the first event to arrive. The loop can end
                // with only part of the clicks in the queue, so the later frames poll again.
                for (int poll = 0; poll < 1000 && uiInputQueue.empty(); ++poll)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    inputPollEvents(appWindow.window);
                }
                int doubleClicks = 0;
                // ImGui by default spreads presses and releases of one button over successive
                // frames, so two clicks need several frames to play out. The first frame does not
                // poll, because the loop above has just done so.
                for (int frame = 0; frame < 6; ++frame)
                {
                    if (frame > 0)
                        inputPollEvents(appWindow.window);
                    uiRenderer.NewFrame();
                    ImGui_ImplGlfw_NewFrame();
                    // The queue has to be delivered before ImGui::NewFrame(), which is where ImGui
                    // turns its queued input into the button state that is asked for below.
                    uiInputQueue.deliver(ImGui::GetIO(), inputPollTime());
                    ImGui::NewFrame();
                    // ImGui reports a double click just in the frame of the second press, so the
                    // sum over the frames counts double clicks.
                    doubleClicks += ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) ? 1 : 0;
                    ImGui::Render();
                }
                EXPECT_EQ(doubleClicks, c.doubleClick ? 1 : 0) << "presses " << c.secondPress << " ms apart";
            });
}

// xdotool types a newline as the Linefeed key, which GLFW leaves unnamed: it reaches the UI's typed input as Enter.
TEST_F(WindowTest, TheLinefeedKeyReachesTheUIAsEnter)
{
    inOwnProcess(
        [&]
        {
            start({"-ui", "-width", "320", "-height", "180"});
            ASSERT_TRUE(xvfb.sendKey(appWindow.title, XK_Linefeed));
            for (int poll = 0; poll < 1000 && uiInputQueue.empty(); ++poll)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                inputPollEvents(appWindow.window);
            }
            uiRenderer.NewFrame();
            ImGui_ImplGlfw_NewFrame();
            uiInputQueue.deliver(ImGui::GetIO(), inputPollTime());
            ImGui::NewFrame();
            const TypedInput* typed = typedInput();
            ASSERT_NE(typed, nullptr);
            // Exactly one event: the key must not turn up a second time, for instance as a typed
            // character.
            ASSERT_EQ(typed->events.size(), 1u);
            EXPECT_EQ(typed->events[0].key, GLFW_KEY_ENTER);
            ImGui::Render();
        });
}

// Zoomed out, 3000 nodes make the canvas far longer than 16-bit indices reach: every appended command must
// still find the vertices the canvas drew, through its own vertex offset.
TEST_F(WindowTest, ThousandsOfZoomedNodesKeepTheirVerticesInTheEditorWindow)
{
    inOwnProcess(
        [&]
        {
            start({"-ui", "-width", "1280", "-height", "720"});
            const VkExtent2D extent = appWindow.swapchain.extent;
            canvasSetZoom(0.18f);
            for (int frame = 0; frame < 2; ++frame)
            {
                uiRenderer.NewFrame();
                ImGui_ImplGlfw_NewFrame();
                ImGui::NewFrame();
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1280, 720));
                ImGui::Begin("nodes", nullptr, ImGuiWindowFlags_NoDecoration);
                canvasBeginEditor();
                for (int32_t node = 0; node < 3000; ++node)
                {
                    // Node ids start at 1, and the pins have ranges of their own from 100000 and
                    // 200000, so with 3000 nodes no two ids meet.
                    canvasBeginNode(node + 1);
                    ImGui::Text("node %d", node);
                    canvasEndNodeTitleBar();
                    canvasBeginPin(100000 + node, CanvasPinInput, CanvasPinCircle);
                    ImGui::TextUnformatted("in");
                    canvasEndPin();
                    canvasBeginPin(200000 + node, CanvasPinOutput, CanvasPinCircle);
                    ImGui::TextUnformatted("out");
                    canvasEndPin();
                    canvasEndNode();
                    // Places the nodes once, as 60 columns and 50 rows. Node 2999 lands at (6490,
                    // 3675) in canvas units, which the zoom of 0.18 brings to about (1168, 662),
                    // still within the window.
                    if (frame == 0)
                        canvasSetNodePosition(node + 1, ImVec2(float(node % 60) * 110.0f, float(node / 60) * 75.0f));
                    // Chains each node's input to the output of the node before it, whose pins
                    // have already been submitted. canvasLinkId is given the input pin first,
                    // canvasLink the output pin first.
                    if (node > 0)
                        canvasLink(canvasLinkId(100000 + node, 200000 + node - 1), 200000 + node - 1, 100000 + node);
                }
                canvasEndEditor();
                // Must be fetched before End(), while the window is still the current one.
                ImDrawList* host = ImGui::GetWindowDrawList();
                ImGui::End();
                if (frame == 1)
                {
                    // The canvas' own list, drawn in canvas units, against what the host list now holds.
                    ImGuiContext* ui = ImGui::GetCurrentContext();
                    // GetDrawData() answers for the current context, and the canvas draws in a
                    // context of its own. The host's context has to be current again before the
                    // frame goes on.
                    ImGui::SetCurrentContext(canvasContext->privateUi);
                    const ImDrawList* canvas = ImGui::GetDrawData()->CmdLists[0];
                    ImGui::SetCurrentContext(ui);
                    // Sixteen-bit indices reach 65536 vertices from one offset, so a list of this
                    // length needs several offsets. Without this check a smaller canvas could pass
                    // without testing them.
                    ASSERT_GT(canvas->VtxBuffer.Size, 4 * 65536);
                    const ImVec2 origin = canvasContext->hostOrigin;
                    // The canvas' vertices are taken to be the last ones in the host list, so they
                    // begin at the difference of the two sizes. With 300100 host and 300000 canvas
                    // vertices, the search stops at the first command whose offset is at least
                    // 100.
                    size_t first = 0;
                    while (first < size_t(host->CmdBuffer.Size) &&
                           host->CmdBuffer[int(first)].VtxOffset <
                               unsigned(host->VtxBuffer.Size - canvas->VtxBuffer.Size))
                        ++first;
                    int mismatches = 0, outside = 0;
                    for (const ImDrawCmd& drawn : canvas->CmdBuffer)
                    {
                        // Empty commands have no counterpart to be matched with, so they must not
                        // advance the position in the host list.
                        if (drawn.ElemCount == 0)
                            continue;
                        ASSERT_LT(first, size_t(host->CmdBuffer.Size));
                        const ImDrawCmd& appended = host->CmdBuffer[int(first++)];
                        ASSERT_EQ(appended.ElemCount, drawn.ElemCount);
                        for (unsigned i = 0; i < drawn.ElemCount; ++i)
                        {
                            const unsigned at = host->IdxBuffer[int(appended.IdxOffset + i)] + appended.VtxOffset;
                            // An index past the end is counted instead of followed, so a wrong
                            // offset gives a failed expectation rather than a read outside the
                            // buffer.
                            if (at >= unsigned(host->VtxBuffer.Size))
                            {
                                ++outside;
                                continue;
                            }
                            const ImVec2 want =
                                canvas->VtxBuffer[int(canvas->IdxBuffer[int(drawn.IdxOffset + i)] + drawn.VtxOffset)]
                                    .pos;
                            const ImVec2 got = host->VtxBuffer[int(at)].pos;
                            // A host position is the origin plus the canvas position times the
                            // zoom: x = 110 in the canvas belongs 19.8 pixels right of the origin.
                            // A vertex wrong on both axes counts once.
                            mismatches += std::abs(got.x - (origin.x + want.x * 0.18f)) > 0.01f ||
                                          std::abs(got.y - (origin.y + want.y * 0.18f)) > 0.01f;
                        }
                    }
                    EXPECT_EQ(outside, 0);
                    EXPECT_EQ(mismatches, 0);
                }
                ASSERT_TRUE(uiPresentFrame());
                if (frame == 0)
                {
                    framePresent(1);
                    GFXAPI::GetDeviceContext().beginNextFrame();
                }
            }
            const std::vector<uint8_t> pixels = readbackImage();
            keepScreenshot(pixels, extent);
            // Down the first column of nodes, each of the 50 rows shows its title bar (broken by its text), the
            // last one where the zoom puts it.
            const uint8_t title[3] = {41, 74, 122};
            const int x = int(canvasContext->hostOrigin.x) + 5;
            int nodesSeen = 0, lowest = 0;
            bool inTitle = false;
            for (int y = 0; y < int(extent.height); ++y)
            {
                const uint8_t* p = &pixels[size_t((y * int(extent.width) + x) * 4)];
                const bool here = p[0] == title[0] && p[1] == title[1] && p[2] == title[2];
                // Counts the places where the column enters the title colour. Text can split one
                // title bar into several runs, so the count is tested as a minimum.
                nodesSeen += here && !inTitle;
                inTitle = here;
                lowest = here ? y : lowest;
            }
            EXPECT_GE(nodesSeen, 50);
            // Row 49 starts 49 * 75 * 0.18 = 661.5 pixels below the origin. The tolerance of 12
            // pixels stays below the distance of 13.5 between two rows.
            EXPECT_NEAR(float(lowest), canvasContext->hostOrigin.y + 49 * 75 * 0.18f, 12.0f);
        });
}

TEST_F(WindowTest, PlayerPresentsThePublishedImageScaledToTheWindow)
{
    inOwnProcess(
        [&]
        {
            start({"-win", "-width", "1280", "-height", "720"});
            publishTestImage();
            int frames = 0;
            // Assigns false on the first two frames and true on the third, so the loop ends after
            // the frame count checked below.
            appWindow.onFrame = [&] { appQuit = ++frames == 3; };
            mainLoop();
            EXPECT_EQ(frames, 3);

            const VkExtent2D extent = appWindow.swapchain.extent;
            const std::vector<uint8_t> pixels = readbackImage();
            // The four corners must show the corner texels 0, 3, 12 and 15, which proves
            // orientation and full coverage; (700, 300) shows texel 6 from the middle.
            for (auto [x, y] : {std::pair{0, 0}, {1279, 0}, {700, 300}, {0, 719}, {1279, 719}})
                expectPixel(pixels, int(extent.width), x, y, expectedAt(x, y, int(extent.width), int(extent.height)));
        });
}

TEST_F(WindowTest, RecorderWritesNumberedFramesOfThePublishedImage)
{
    inOwnProcess(
        [&]
        {
            start({"-record", "-win", "-width", "1280", "-height", "720"});
            publishTestImage();
            int frames = 0;
            appWindow.onFrame = [&] { appQuit = ++frames == 3; };
            mainLoop();

            // start() pointed the base path at the program's assets. The recorded frames are read
            // through the same data layer, so the base moves to the test's folder, and it may do
            // so only once the loop is over.
            dataSetBasePath((dir.path.string() + "/").c_str());
            for (int i = 0; i < 3; ++i)
            {
                const std::string path = recordedFramePath(i);
                EXPECT_EQ(path, "frames/frame0000000" + std::to_string(i) + ".png");
                CpuImage* image = GFXAPI::imgLoad(path);
                ASSERT_NE(image, nullptr) << path;
                // The frame has the published image's size of 4 x 4, not the window's 1280 x 720.
                ASSERT_EQ(image->width, 4);
                // The file's first row is the image's top row.
                EXPECT_EQ(std::vector<uint8_t>(image->pixels, image->pixels + 64), pattern);
                imgFree(image);
            }
            EXPECT_FALSE(std::filesystem::exists(recordedFramePath(3)));
        });
}
