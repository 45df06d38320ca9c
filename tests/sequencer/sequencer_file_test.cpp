#include "core/data_files.h"
#include "sequencer/keyframes.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"
#include "sequencer/sequencer_file.h"
#include "test_support.h"
#include "timeline_fixture.h"

#include "fx/scene/transform_nodes.h"

#include <filesystem>

namespace
{
const std::filesystem::path golden = std::filesystem::path(QV_SEQUENCER_GOLDEN_DIR) / "sequencer.json";
} // namespace

class SequencerFileTest : public TimelineTest
{
  protected:
    void SetUp() override
    {
        dataSetBasePath((dir.path.string() + "/").c_str());
        intro = addProject("intro");
        outro = addProject("outro");
        animated = nullcomponent::Create("animated");
        animated->uuid = 77;
        still = nullcomponent::Create("still");
        still->uuid = 78;
        intro->components = {animated, still};
        position = cvarNamed(animated, "position");
        position->uuid = 1001;
    }

    // Loads a file text as the current project's sequencer.json.
    void load(const std::string& text)
    {
        writeTextFile(dir.path / "projects/intro/sequencer.json", text);
        SequencerManager::Load(intro->SequencerPath());
    }

    ScopedTempDir dir;
    Project* intro = nullptr;
    Project* outro = nullptr;
    EngineComponent* animated = nullptr;
    EngineComponent* still = nullptr;
    Cvar* position = nullptr;
};

TEST_F(SequencerFileTest, SaveWritesTheGoldenText)
{
    Sequence* s = sequenceGet();
    s->RowForProject(intro).ranges = {{0, 99}, {150, 200}};
    s->frame_end = -1;
    s->frame_current = 42;
    s->loop_start = 100;
    s->loop_end = 200;
    s->loop_enabled = true;
    export_variables = true;
    audio_track_name = "music/quorvane_demo.wav";
    keyframeSet(position, 10, {0.1f, 2.0f, -3.0f, 0.0f});
    keyframeTrack(position).spherical = true;

    const std::filesystem::path path = dir.path / "projects/intro/sequencer.json";
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(SequencerManager::Save(path.string()));
    EXPECT_EQ(readTextFile(path), readTextFile(golden));

    EXPECT_FALSE(SequencerManager::Save((dir.path / "missing/folder/sequencer.json").string()))
        << "a file that cannot be written is reported";
}

TEST_F(SequencerFileTest, LoadAppliesSettingsTheCurrentProjectsRangesAndKeys)
{
    sequenceGet()->RowForProject(outro).ranges = {{5, 6}};
    load(readTextFile(golden));
    const Sequence* s = timelineSequence;
    EXPECT_EQ(s->frame_end, -1);
    EXPECT_EQ(s->frame_current, 42);
    EXPECT_EQ(s->loop_start, 100);
    EXPECT_EQ(s->loop_end, 200);
    EXPECT_TRUE(s->loop_enabled);
    EXPECT_FLOAT_EQ(s->view_frame_range, 0.3f);
    EXPECT_EQ(audio_track_name, "music/quorvane_demo.wav");
    EXPECT_TRUE(export_variables);

    const auto& ranges = s->project_rows.at(intro).ranges;
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1].start, 150);
    EXPECT_EQ(ranges[1].end, 200);
    EXPECT_EQ(s->project_rows.at(outro).ranges[0].start, 5) << "other projects' entries are ignored";

    ASSERT_TRUE(hasKeyframes(position));
    const KeyframeTrack& track = keyframeTrack(position);
    EXPECT_EQ(track.keys[0].frame, 10);
    EXPECT_EQ(track.keys[0].value.x, 0.1f);
    EXPECT_TRUE(track.spherical);
    EXPECT_TRUE(track.interpolated);
}

TEST_F(SequencerFileTest, LegacyEntriesAndMissingFieldsTakeTheirDefaults)
{
    Sequence* s = sequenceGet();
    s->RowForProject(intro).ranges = {{0, 10}, {20, 30}};
    s->frame_end = 1234;
    auto_keyframe_enabled = false;
    load(R"({"projects": [{"name": "intro", "frame_start": 100, "frame_end": 200},
                          {"name": "intro", "ranges": [{"frame_start": 1, "frame_end": 2}]}],
             "components": [{"uuid": 99}, {"uuid": 77, "cvars": [{"uuid": 1001, "keyframes": []}]}]})");
    EXPECT_EQ(s->frame_end, 1234) << "no global block: settings stay";
    ASSERT_EQ(s->project_rows.at(intro).ranges.size(), 2u) << "the first matching entry only";
    EXPECT_EQ(s->project_rows.at(intro).ranges[0].start, 100);
    EXPECT_EQ(s->project_rows.at(intro).ranges[1].start, 20) << "a legacy range keeps further ranges";
    ASSERT_NE(keyframeFindTrack(position), nullptr) << "a track is made even without keys";
    EXPECT_FALSE(hasKeyframes(position));

    load(R"({"global": {"frame_end": 500, "frame_current": 3, "loop_start": 0, "loop_end": 0}})");
    EXPECT_EQ(s->frame_end, 500);
    EXPECT_FLOAT_EQ(s->view_frame_range, 0.4f);
    EXPECT_TRUE(auto_keyframe_enabled);
}

TEST_F(SequencerFileTest, AMalformedFileChangesNothing)
{
    Sequence* s = sequenceGet();
    s->RowForProject(intro).ranges = {{0, 10}};
    s->frame_end = 1234;
    const char* malformed[] = {
        // A required key is missing after entries that would otherwise have been applied.
        R"({"projects": [{"name": "intro", "ranges": [{"frame_start": 5, "frame_end": 6}]}],
            "components": [{"uuid": 77, "cvars": [{"uuid": 1001, "keyframes": [{"frame": 1, "v0": 1, "v1": 1,
            "v2": 1, "v3": 1}]}]}], "global": {"frame_current": 3, "loop_start": 0, "loop_end": 0}})",
        R"({"components": [{"uuid": 77, "cvars": [{"uuid": 1001, "keyframes": [{"frame": 1, "v0": 1}]}]}]})",
        "{\"global\": ",
        "not json",
    };
    for (const char* text : malformed)
    {
        load(text);
        EXPECT_EQ(s->frame_end, 1234) << text;
        EXPECT_EQ(s->project_rows.at(intro).ranges[0].start, 0) << text;
        EXPECT_FALSE(hasKeyframes(position)) << text;
    }

    const std::filesystem::path path = dir.path / "projects/intro/sequencer.json";
    EXPECT_FALSE(SequencerManager::Save(path.string()));
    EXPECT_EQ(readTextFile(path), "not json") << "an unreadable file is kept for the user";
}
