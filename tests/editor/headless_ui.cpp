/*
 * Drives a UI context by hand: the input methods only queue events stamped with the simulated
 * time, and nothing reaches the widgets until runFrames delivers the queue and draws. Text is
 * broken down into key and character events, while click and drag are sequences of queued events
 * and frames built on the same calls. The constructor prepares a context that can run frames
 * without a renderer, and the destructor destroys it and puts back the context that was current
 * before.
 */
#include "headless_ui.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace
{
// The key map the GLFW back end installs, so that code reading keys behaves as in the editor.
void mapKeysLikeGlfw(ImGuiIO& io)
{
    const int keys[][2] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},
        {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
        {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
        {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
        {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
        {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN},
        {ImGuiKey_Home, GLFW_KEY_HOME},
        {ImGuiKey_End, GLFW_KEY_END},
        {ImGuiKey_Insert, GLFW_KEY_INSERT},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},
        {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Space, GLFW_KEY_SPACE},
        {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
        {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
        {ImGuiKey_A, GLFW_KEY_A},
        {ImGuiKey_C, GLFW_KEY_C},
        {ImGuiKey_V, GLFW_KEY_V},
        {ImGuiKey_X, GLFW_KEY_X},
        {ImGuiKey_Y, GLFW_KEY_Y},
        {ImGuiKey_Z, GLFW_KEY_Z},
    };
    // KeyMap is indexed by the UI library's key and holds the GLFW code, which is the index into
    // KeysDown.
    for (const auto& key : keys)
        io.KeyMap[key[0]] = key[1];
}

// The key of a US keyboard that types a character, and whether it takes Shift; unknown for the rest.
std::pair<int, bool> keyTyping(unsigned int codepoint)
{
    // Letters and digits are contiguous in both numberings, so the offset carries over: 'c' is 2
    // past 'a' and gives GLFW_KEY_A + 2.
    if (codepoint >= 'a' && codepoint <= 'z')
        return {GLFW_KEY_A + int(codepoint - 'a'), false};
    if (codepoint >= 'A' && codepoint <= 'Z')
        return {GLFW_KEY_A + int(codepoint - 'A'), true};
    if (codepoint >= '0' && codepoint <= '9')
        return {GLFW_KEY_0 + int(codepoint - '0'), false};
    switch (codepoint)
    {
    case ' ':
        return {GLFW_KEY_SPACE, false};
    case '-':
        return {GLFW_KEY_MINUS, false};
    case '.':
        return {GLFW_KEY_PERIOD, false};
    case ',':
        return {GLFW_KEY_COMMA, false};
    case '/':
        return {GLFW_KEY_SLASH, false};
    default:
        return {GLFW_KEY_UNKNOWN, false};
    }
}
} // namespace

HeadlessUi::HeadlessUi(ImVec2 displaySize)
{
    previous = ImGui::GetCurrentContext();
    ui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name the library neither loads nor saves window settings, so runs don't
    // affect each other through imgui.ini.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = displaySize;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    mapKeysLikeGlfw(io);
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Fetching the pixels is what builds the atlas, which NewFrame needs; the pixels themselves
    // are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
}

HeadlessUi::~HeadlessUi()
{
    ImGui::DestroyContext(ui);
    ImGui::SetCurrentContext(previous == ui ? nullptr : previous);
}

void HeadlessUi::moveMouse(ImVec2 position) { input.mouseMove(now, position); }
void HeadlessUi::pressButton(int button) { input.mouseButton(now, button, true); }
void HeadlessUi::releaseButton(int button) { input.mouseButton(now, button, false); }
void HeadlessUi::pressKey(int key) { input.key(now, key, true); }
void HeadlessUi::releaseKey(int key) { input.key(now, key, false); }
void HeadlessUi::repeatKey(int key) { input.keyRepeat(now, key); }
void HeadlessUi::scrollWheel(float steps) { input.mouseWheel(now, 0.0f, steps); }

void HeadlessUi::typeText(const char* utf8)
{
    while (*utf8)
    {
        unsigned int codepoint = 0;
        utf8 += ImTextCharFromUtf8(&codepoint, utf8, nullptr);
        const auto [key, shift] = keyTyping(codepoint);
        // For 'M' the queue gets Shift down, M down, the character, M up, Shift up, all with the
        // same time stamp, so only their order tells them apart.
        if (shift)
            pressKey(GLFW_KEY_LEFT_SHIFT);
        if (key != GLFW_KEY_UNKNOWN)
            pressKey(key);
        // Sent even when no key is known for the character, so such text still arrives, just
        // without key events.
        input.character(now, codepoint);
        if (key != GLFW_KEY_UNKNOWN)
            releaseKey(key);
        if (shift)
            releaseKey(GLFW_KEY_LEFT_SHIFT);
    }
}

void HeadlessUi::runFrames(int count, const std::function<void()>& body)
{
    for (int frame = 0; frame < count; ++frame)
    {
        // With 2 s frames and the last start at 2.0, a clock at 2.05 gives the next start 4.0, but
        // a clock already waited on to 5.0 gives 5.0. Input queued after this carries the new
        // frame's start time.
        frameStart = now = std::max(now, frameStart + frameSeconds);
        ImGui::SetCurrentContext(ui);
        // Must come before NewFrame, which works out clicks and key presses from the state in io.
        input.deliver(ImGui::GetIO(), now);
        ImGui::NewFrame();
        if (body)
            body();
        // The body may have made another context current, and Render acts on the current one.
        ImGui::SetCurrentContext(ui);
        ImGui::Render();
    }
}

void HeadlessUi::click(ImVec2 position, int button, const std::function<void()>& body, int holdFrames)
{
    moveMouse(position);
    // The pointer rests on the target for a frame before the button goes down.
    runFrames(1, body);
    pressButton(button);
    runFrames(holdFrames, body);
    releaseButton(button);
    runFrames(holdFrames, body);
}

void HeadlessUi::drag(ImVec2 from, ImVec2 to, int button, const std::function<void()>& body, int steps)
{
    moveMouse(from);
    runFrames(1, body);
    pressButton(button);
    runFrames(1, body);
    for (int step = 1; step <= steps; ++step)
    {
        // Counting from 1 makes the last step land exactly on the target: 4 steps from x = 10 to
        // 50 visit 20, 30, 40 and 50.
        const float t = float(step) / float(steps);
        moveMouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        runFrames(1, body);
    }
    releaseButton(button);
    runFrames(2, body);
}

ImDrawData* HeadlessUi::drawData() const
{
    // Leaves this context current for the caller. The data returned lasts only until the next
    // frame begins.
    ImGui::SetCurrentContext(ui);
    return ImGui::GetDrawData();
}
