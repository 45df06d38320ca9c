/*
 * Times one headless frame of the sequencer window over 200 keyed variables, with 10 or 1,000 keys
 * on each. Every run resets the global keyframes, sequence, project and clock, fills them from
 * local objects, draws a few frames untimed and then measures single frames. The same globals are
 * reset at the end, since they refer to objects that die with the function.
 */
#include "headless_ui.h"

#include "core/clock.h"
#include "core/project.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"
#include "sequencer/sequencer_window.h"
#include "sequencer/timeline_widget.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int32_t timelineFrames = 30000;
constexpr int32_t visibleFrames = 300;

// A node with ten float cvars, all of them keyed.
class KeyedNode : public EngineComponent
{
  public:
    KeyedNode(const std::string& name, int32_t keysPerCvar)
        : EngineComponent(ComponentType::ValueManual, name), branch(name, nullptr)
    {
        branch.owner = this;
        for (size_t i = 0; i < values.size(); ++i)
        {
            CvarTreeRegisterFloat(&values[i], "value" + std::to_string(i), 0.0f, -1e9f, 1e9f, CvarRegisterMode::Node,
                                  &branch);
            // Spreads the keys evenly from frame 0: 10 keys lie 3,000 frames apart, the last at
            // 27,000, and 1,000 keys lie 30 apart.
            for (int32_t k = 0; k < keysPerCvar; ++k)
                keyframeSet(&values[i], int32_t(int64_t(k) * timelineFrames / keysPerCvar), {float(k), 0, 0, 0});
        }
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}

    CvarTreeNode branch;
    std::array<Cvar, 10> values;
};

// Twenty animated nodes on a 30,000-frame timeline, 300 frames of which the window shows, the mouse over the
// rows and the variables exported, as while a user edits keys.
void BM_SequencerWindowFrame(benchmark::State& state)
{
    const int32_t keysPerCvar = int32_t(state.range(0));
    keyframeReset();
    sequenceReset();
    projectReset();
    Project project("bench");
    projectList.push_back(&project);
    projectMakeCurrent(&project);
    std::vector<std::unique_ptr<KeyedNode>> nodes;
    for (int i = 0; i < 20; ++i)
    {
        nodes.push_back(std::make_unique<KeyedNode>("node" + std::to_string(i), keysPerCvar));
        project.components.push_back(nodes.back().get());
    }
    Sequence* s = sequenceGet();
    s->frame_end = timelineFrames;
    s->RowForProject(&project).ranges = {{0, timelineFrames}};
    s->view_frame_start = timelineFrames / 2;
    const ImVec2 size(1600, 900);
    // This is a scale in pixels per frame, not a count of frames: (1600 - 16 - 300) / 300 = 4.28.
    s->view_frame_range = (size.x - 16 - 300) / float(visibleFrames);
    export_variables = true;
    timelineWidgetReset();
    engineClock = EngineClock();
    timePause();
    // Set after the clock has been replaced and paused. Frame 15,100 lies within the visible
    // stretch, which starts at 15,000.
    s->SetCurrentFrame(s->view_frame_start + 100);

    HeadlessUi ui(ImVec2(1920, 1080));
    bool open = true;
    auto frame = [&]
    {
        // Placing a window by name has no effect until that window exists, so the first frame
        // still draws it at its default place.
        ImGui::SetWindowPos("Sequencer", ImVec2(0, 0));
        ImGui::SetWindowSize("Sequencer", size);
        SequencerWindow(&open);
    };
    ui.moveMouse(ImVec2(900, 300));
    // These untimed frames create the window and let its position and size take hold.
    ui.runFrames(3, frame);
    for (auto _ : state)
        ui.runFrames(1, frame);
    // 20 nodes with 10 variables each make 200, so the counter reads 2,000 or 200,000.
    state.counters["keys"] = double(keysPerCvar) * 200;

    export_variables = false;
    engineClock = EngineClock();
    sequenceReset();
    keyframeReset();
    projectReset();
}
} // namespace

BENCHMARK(BM_SequencerWindowFrame)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
