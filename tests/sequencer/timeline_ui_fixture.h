#pragma once
// ImVec2 arithmetic of the UI library.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "headless_ui.h"
#include "timeline_fixture.h"

#include "core/clock.h"
#include "fx/scene/transform_nodes.h"
#include "sequencer/timeline_widget.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <initializer_list>

// The timeline drawn through a UI context without a window. The engine clock is paused, so the current frame
// moves only when the timeline moves it.
class TimelineUiTest : public TimelineTest
{
  protected:
    void SetUp() override
    {
        TimelineTest::SetUp();
        timelineWidgetReset();
        engineClock = EngineClock();
        timePause();
    }
    void TearDown() override
    {
        engineClock = EngineClock();
        TimelineTest::TearDown();
    }

    // A component of the project whose "position" has keys at the frames.
    EngineComponent* addKeyed(Project* project, const char* name, std::initializer_list<int32_t> frames)
    {
        EngineComponent* component = nullcomponent::Create(name);
        project->components.push_back(component);
        for (int32_t frame : frames)
            keyframeSet(cvarNamed(component, "position"), frame, {float(frame), 0, 0, 0});
        return component;
    }

    static std::vector<int32_t> keyFrames(Cvar* cvar)
    {
        std::vector<int32_t> frames;
        for (const Keyframe& key : keyframeTrack(cvar).keys)
            frames.push_back(key.frame);
        return frames;
    }

    void holdKey(int key, const std::function<void()>& action)
    {
        ui.pressKey(key);
        action();
        ui.releaseKey(key);
    }

    void tapKey(int key, const std::function<void()>& body)
    {
        ui.pressKey(key);
        ui.runFrames(1, body);
        ui.releaseKey(key);
        ui.runFrames(1, body);
    }

    HeadlessUi ui{ImVec2(1920, 1080)};
};
