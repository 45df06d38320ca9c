/*
 * Checks how the timeline, its settings and its keyframes travel between memory and a project's
 * sequencer.json through SequencerManager::Load and Save. Typically a test writes a JSON text into
 * a temporary project folder, loads it, may change the timeline between two NoteUserEdits calls,
 * saves, and compares the resulting file or the log with what is expected. One timeline serves
 * several projects, and Load and Save act for the current one, so projectMakeCurrent precedes both
 * wherever more than one project takes part. Timeline, tracks and log outlive a single load, which
 * is why loops over cases clear what the case before left. The rule behind many of the checks is
 * that data the user did not edit, or the program could not use, returns to the file as it was
 * read.
 */
#include "core/data_files.h"
#include "core/file_baseline.h"
#include "core/file_write.h"
#include "core/log.h"
#include "sequencer/keyframes.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"
#include "sequencer/sequencer_file.h"
#include "test_support.h"
#include "timeline_fixture.h"

#include "fx/scene/transform_nodes.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The reference text is used in both directions: one test compares a saved file with it, another
// loads it and checks the values, so a change to the format has to keep both in step.
const std::filesystem::path golden = std::filesystem::path(QV_SEQUENCER_GOLDEN_DIR) / "sequencer.json";
} // namespace

// Gives each test two projects, two components and one variable with fixed uuids, all below a
// temporary base folder. Tests that do not choose a project themselves count on intro being the
// current one.
class SequencerFileTest : public TimelineTest
{
  protected:
    void SetUp() override
    {
        // The base fixture comes first because the projects and components below are added to the
        // state it sets up.
        TimelineTest::SetUp();
        logReset();
        // Relative paths such as "projects/intro/sequencer.json" resolve against this folder, so
        // loads, saves and app_log.txt stay inside the temporary directory. The base path is given
        // with its closing slash.
        dataSetBasePath((dir.path.string() + "/").c_str());
        intro = addProject("intro");
        outro = addProject("outro");
        animated = nullcomponent::Create("animated");
        // The uuids 77, 78 and 1001 are the link between the JSON texts and these objects: a load
        // finds its component and variable by them. Changing one here means changing the texts and
        // the golden file too.
        animated->uuid = 77;
        still = nullcomponent::Create("still");
        still->uuid = 78;
        // The order matters: a file without a component list is saved with one entry per
        // component, and a test expects 77 before 78.
        intro->components = {animated, still};
        position = cvarNamed(animated, "position");
        position->uuid = 1001;
    }

    // Loads a file text as the current project's sequencer.json.
    void load(const std::string& text)
    {
        // The text takes the way of a real file, and the load gets the relative path. Log lines
        // therefore name <projects/intro/sequencer.json>, which several tests search for.
        writeTextFile(dir.path / "projects/intro/sequencer.json", text);
        SequencerManager::Load(intro->SequencerPath());
    }

    // Holds the project folders and app_log.txt, which tests read back to check what was reported.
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
    // Two ranges, so that the golden text covers a list with more than one entry; the load test
    // checks the second one, 150 to 200.
    s->RowForProject(intro).ranges = {{0, 99}, {150, 200}};
    s->frame_end = -1;
    s->frame_current = 42;
    s->loop_start = 100;
    s->loop_end = 200;
    s->loop_enabled = true;
    export_variables = true;
    audio_track_name = "music/quorvane_demo.wav";
    // 0.1f has no exact binary form, so it pins how a float is spelt in the file. The load test
    // reads the same text and expects exactly 0.1f again.
    keyframeSet(position, 10, {0.1f, 2.0f, -3.0f, 0.0f});
    keyframeTrack(position).spherical = true;

    const std::filesystem::path path = dir.path / "projects/intro/sequencer.json";
    // Save does not make folders, as the failing save further down shows, so the project's folder
    // has to exist first.
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(SequencerManager::Save(path.string()));
    // Compared as plain text and not as parsed JSON, so key order, indentation and the spelling of
    // numbers count as well.
    EXPECT_EQ(readTextFile(path), readTextFile(golden));

    // The parent folder was not created, so no file can be made there. Save must return false, and
    // the log must name the file, the folder and the system's reason.
    EXPECT_FALSE(SequencerManager::Save((dir.path / "missing/folder/sequencer.json").string()))
        << "a file that cannot be written is reported";
    EXPECT_NE(readTextFile(dir.path / "app_log.txt")
                  .find("\"Failed to write <" + (dir.path / "missing/folder/sequencer.json").string() +
                        ">: cannot make a file in the folder <" + (dir.path / "missing/folder").string() +
                        ">: No such file or directory\""),
              std::string::npos);
}

// A save writes the project rows as the project's file held them, in its order, whatever the timeline holds for
// them now; a row the user edited takes the place of the first row of its name (the one a load reads), and edited
// rows the file lacked follow. A file without rows gets one per project of the list.
TEST_F(SequencerFileTest, ProjectRowsAreSavedAsTheFileHeldThemUnlessTheUserEditedThem)
{
    const std::string introRow = R"({"name": "intro", "ranges": [{"frame_end": 20, "frame_start": 10}]})";
    const std::string outroRow = R"({"name": "outro", "ranges": [{"frame_end": 40, "frame_start": 30}]})";
    const std::string first = R"({"name": "first", "ranges": [{"frame_end": 9, "frame_start": 1}]})";
    const std::string last = R"({"name": "last", "extra": true, "ranges": []})";
    // The rows for outro and intro are stored with empty ranges and in the opposite order to the
    // project list. A save that used the timeline's rows or the list's order would show at once.
    const std::string stored =
        "[" + first + R"(, {"name": "outro", "ranges": []}, {"name": "intro", "ranges": []},)" + last + "]";
    // Here outro occurs twice and intro not at all. With both projects edited, the new outro row
    // goes to index 0, the second outro row stays at index 2, and intro is appended at index 3.
    const std::string twice = R"([{"name": "outro", "ranges": []}, )" + first +
                              R"(, {"name": "outro", "ranges": [{"frame_end": 2, "frame_start": 1}]}])";
    const struct
    {
        const char* name;
        std::optional<std::string> stored; // the file's "projects"; none: no file
        std::vector<Project*> edited;
        // The expected "projects" value; it is compared as parsed JSON, so spacing and the order
        // of keys do not matter, but the order of rows does.
        std::string saved;
    } cases[] = {
        {"nothing edited", stored, {}, stored},
        {"both edited", stored, {intro, outro}, "[" + first + "," + outroRow + "," + introRow + "," + last + "]"},
        {"a row given twice, one missing",
         twice,
         {intro, outro},
         "[" + outroRow + "," + first + R"(, {"name": "outro", "ranges": [{"frame_end": 2, "frame_start": 1}]},)" +
             introRow + "]"},
        {"no file", std::nullopt, {}, "[" + introRow + "," + outroRow + "]"},
    };
    const std::filesystem::path path = dir.path / "projects/intro/sequencer.json";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case is a session of its own.
        fileBaselineReset();
        // Together with the removal of the file this drops the rows and the remembered file
        // contents of the case before, which would otherwise decide what this case writes back.
        sequenceReset();
        std::filesystem::remove(path);
        if (c.stored)
            load(R"({"projects": )" + *c.stored + "}");
        Sequence* s = sequenceGet();
        const std::map<Project*, std::vector<FrameRange>> ranges = {{intro, {{10, 20}}}, {outro, {{30, 40}}}};
        // Both rows exist before the first NoteUserEdits, so making them does not count as an
        // edit. The two calls then differ just in the ranges assigned between them.
        for (const auto& [project, rangesNow] : ranges)
            s->RowForProject(project);
        // Marks the state before the user's change. What differs at the next call is taken as
        // edited; what was there already, such as loaded values, is not.
        SequencerManager::NoteUserEdits();
        for (Project* project : c.edited)
            s->RowForProject(project).ranges = ranges.at(project);
        // Picks up the ranges assigned since the call above as the user's edits. The assignments
        // after it are followed by no further call, so Save must not take them for edits.
        SequencerManager::NoteUserEdits();
        // What other projects' loads leave in the timeline is no edit.
        for (const auto& [project, rangesNow] : ranges)
            s->RowForProject(project).ranges = rangesNow;
        std::filesystem::create_directories(path.parent_path());
        // In the case without a file nothing is edited either, yet the timeline's present ranges
        // are written, because there are no stored rows to give back.
        ASSERT_TRUE(SequencerManager::Save(path.string()));
        EXPECT_EQ(nlohmann::json::parse(readTextFile(path)).at("projects"), nlohmann::json::parse(c.saved));
    }
}

// A plain play of a production loads every project's file and saves it at exit, each with its project current: every
// file's data stays as it was, though the one timeline holds the last file's settings and each project's own range.
TEST_F(SequencerFileTest, APlainPlayOfAProductionWritesEveryFileBackAsItWasRead)
{
    // Builds the "global" block of one file. The doubled braces are fmt's way of writing a literal
    // brace; the single pairs take the four arguments in order.
    const auto global = [](int frameEnd, int loopStart, int loopEnd, bool loop)
    {
        // Every setting, as the program writes them.
        return fmt::format(R"("global": {{"frame_end": {}, "frame_current": 0, "loop_start": {}, "loop_end": {},
            "loop_enabled": {}, "frame_start": 0, "view_frame_range": 0.25, "view_frame_start": 0,
            "export_time_to_global": false, "export_variables": false, "audio_track_name": "",
            "preview_selected_layer": false, "auto_keyframe_enabled": true}})",
                           frameEnd, loopStart, loopEnd, loop);
    };
    // Both files list both projects, so saving pA also writes a row for pB, although pA's load
    // applied just its own.
    const std::string both = R"("projects": [{"name": "pA", "ranges": [{"frame_start": 0, "frame_end": 1200}]},
                                             {"name": "pB", "ranges": [{"frame_start": 600, "frame_end": 1200}]}])";
    // pD starts at frame 20 in this list but at frame 0 in its own file below. After both loads
    // the timeline can hold one of these at most, and each file must still keep its own number.
    const std::string merged = R"("projects": [{"name": "pC", "ranges": [{"frame_start": 0, "frame_end": 30}]},
                                               {"name": "pD", "ranges": [{"frame_start": 20, "frame_end": 11200}]}])";
    const std::string alone = R"("projects": [{"name": "pD", "ranges": [{"frame_start": 0, "frame_end": 11200}]}])";
    const std::map<std::string, std::string> files = {
        {"pA", "{" + global(1200, 0, 1200, true) + ", " + both + R"(, "components": []})"},
        {"pB", "{" + global(1500, 100, 1000, false) + ", " + both + R"(, "components": []})"},
        {"pC", "{" + global(11200, 0, 0, false) + ", " + merged + R"(, "components": []})"},
        {"pD", "{" + global(11200, 0, 0, false) + ", " + alone + R"(, "components": []})"},
        {"pT", "{" + global(300, 0, 0, false) + R"(, "projects": [{"name": "pT", "ranges": []}], "components": []})"},
    };
    const struct
    {
        const char* name;
        std::vector<std::string> list; // -project, in order
    } cases[] = {
        {"two projects with different settings", {"pA", "pB"}},
        {"two projects whose lists differ", {"pC", "pD"}},
        {"the same, in the other order", {"pD", "pC"}},
        {"a project given twice", {"pT", "pT"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fileBaselineReset();
        sequenceReset();
        // Clears the fixture's projects too, so the list consists of the case's own projects
        // alone.
        projectReset();
        std::vector<Project*> list;
        for (const std::string& name : c.list)
        {
            list.push_back(addProject(name));
            writeTextFile(dir.path / "projects" / name / "sequencer.json", files.at(name));
        }
        // All loads come before the first save, as in a real run. With pA and pB the timeline then
        // holds pB's frame count of 1500, while pA's file must still be saved with 1200.
        for (Project* project : list)
        {
            projectMakeCurrent(project);
            SequencerManager::Load(project->SequencerPath());
        }
        // With pT given twice the same file is saved twice, so the second save meets a file that
        // this session has already written, and must leave the same data again.
        for (Project* project : list)
        {
            projectMakeCurrent(project);
            ASSERT_TRUE(SequencerManager::Save(dataFullPathStr(project->SequencerPath())));
        }
        for (const std::string& name : c.list)
            EXPECT_EQ(nlohmann::json::parse(readTextFile(dir.path / "projects" / name / "sequencer.json")),
                      nlohmann::json::parse(files.at(name)))
                << name;
    }
}

// Keys of components the run could not make (a type of a newer build, say) go back into the file as they were
// read, in their places among the others.
TEST_F(SequencerFileTest, EntriesOfComponentsThatWereNotLoadedAreWrittenBackInTheirPlaces)
{
    // 1e300 does not fit into a float. As its component is not loaded, the entry has to be kept as
    // JSON and not pass through a keyframe, where the number would be lost.
    const std::string key = R"({"frame": 4, "v0": 1e300, "v1": 0.5, "v2": -2, "v3": 7})";
    const std::string before = R"({"uuid": 5, "cvars": [{"uuid": 9, "active": false, "keyframes": [)" + key + "]}]}";
    const std::string after = R"({"uuid": 1050, "future": [1, 2], "cvars": [{"uuid": 11, "keyframes": []}]})";
    // The largest unsigned 64-bit number. Read as a signed integer or a double it would not come
    // back unchanged.
    const std::string end = R"({"uuid": 18446744073709551615})";
    // The order of uuids is 5, 77, 1050, 78 and the largest number, so unknown entries stand
    // before, between and after the two known ones.
    load(R"({"components": [)" + before + R"(, {"uuid": 77, "cvars": [{"uuid": 1001, "keyframes": [
            {"frame": 2, "v0": 1, "v1": 1, "v2": 1, "v3": 1}]}]}, )" +
         after + R"(, {"uuid": 78}, )" + end + "]}");
    ASSERT_TRUE(hasKeyframes(position));

    const std::filesystem::path path = dir.path / "projects/intro/sequencer.json";
    ASSERT_TRUE(SequencerManager::Save(path.string()));
    const nlohmann::json components = nlohmann::json::parse(readTextFile(path)).at("components");
    // Stops the test here if an entry is missing, since the indexes below would then reach past
    // the end of the array.
    ASSERT_EQ(components.size(), 5u) << components.dump(2);
    EXPECT_EQ(components[0], nlohmann::json::parse(before));
    EXPECT_EQ(components[1].at("uuid"), 77);
    EXPECT_EQ(components[1].at("cvars")[0].at("keyframes").size(), 1u);
    EXPECT_EQ(components[2], nlohmann::json::parse(after));
    // A listed component without keys is written as its uuid alone, with no empty "cvars".
    EXPECT_EQ(components[3], nlohmann::json::parse(R"({"uuid": 78})"));
    EXPECT_EQ(components[4], nlohmann::json::parse(end));
}

// Playing a project writes its file back as it was read: a component without keys that the file's list left out is
// not added. A file without a list gets one entry per component.
TEST_F(SequencerFileTest, AComponentWithoutKeysIsListedOnlyWhereTheFileListedIt)
{
    const std::string keyed = R"({"uuid": 77, "cvars": [{"uuid": 1001, "active": true, "interpolated": true,
        "linear": false, "spherical": false, "keyframes": [{"frame": 2, "v0": 1, "v1": 1, "v2": 1, "v3": 1}]}]})";
    // An empty list and a missing list are different cases: the empty one is a list that names
    // nobody and stays empty, while the missing one gets 77 and 78.
    const struct
    {
        std::string stored;
        std::vector<uint64_t> saved; // the uuids of the saved entries, in order
    } cases[] = {
        {R"({"components": [)" + keyed + "]}", {77}},
        {R"({"components": [)" + keyed + R"(, {"uuid": 78}]})", {77, 78}},
        {R"({"components": []})", {}},
        {R"({"projects": []})", {77, 78}},
    };
    const std::filesystem::path path = dir.path / "projects/intro/sequencer.json";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        sequenceReset();
        // Without this the keys loaded by the first two cases would still be on the variable, and
        // component 77 would have something to save in the cases that load no keys.
        keyframeReset();
        load(c.stored);
        ASSERT_TRUE(SequencerManager::Save(path.string()));
        const nlohmann::json file = nlohmann::json::parse(readTextFile(path));
        std::vector<uint64_t> saved;
        for (const nlohmann::json& entry : file.at("components"))
            saved.push_back(entry.at("uuid"));
        EXPECT_EQ(saved, c.saved);
    }

    logReset();
    // Starts with an empty log so that the search below sees the lines of this load alone.
    std::filesystem::remove(dir.path / "app_log.txt");
    // 78 stands at positions 0 and 2, with 77 between them. The message counts from 0, as the
    // array does.
    load(R"({"components": [{"uuid": 78}, )" + keyed + R"(, {"uuid": 78}]})");
    const std::string log = readTextFile(dir.path / "app_log.txt");
    const std::string line =
        "<projects/intro/sequencer.json>: entries 0 and 2 have the same uuid 78; their keys meet in one component";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    // The second search begins one character after the first hit, so it finds a repeated line but
    // not the same one.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "named once";
}

TEST_F(SequencerFileTest, LoadAppliesSettingsTheCurrentProjectsRangesAndKeys)
{
    // Set before the load to a value the load must leave alone, because intro is the current
    // project.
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
    // Compared exactly and not within a tolerance: the shortest loss between float and text would
    // show here.
    EXPECT_EQ(track.keys[0].value.x, 0.1f);
    EXPECT_TRUE(track.spherical);
    EXPECT_TRUE(track.interpolated);
}

TEST_F(SequencerFileTest, LegacyEntriesAndMissingFieldsTakeTheirDefaults)
{
    Sequence* s = sequenceGet();
    // Two ranges are present beforehand, so the test can tell a replaced first range from a
    // replaced list: the load must give 100 at index 0 and leave 20 at index 1.
    s->RowForProject(intro).ranges = {{0, 10}, {20, 30}};
    s->frame_end = 1234;
    // The opposite of the default, so the second load shows that a missing field in a "global"
    // block is set to its default and does not keep the old value.
    auto_keyframe_enabled = false;
    // The first intro entry has its frames directly in the row, without "ranges". The second would
    // set the start to 1 if it were applied as well. Component 99 does not exist, and the load
    // must go on to 77 after it.
    load(R"({"projects": [{"name": "intro", "frame_start": 100, "frame_end": 200},
                          {"name": "intro", "ranges": [{"frame_start": 1, "frame_end": 2}]}],
             "components": [{"uuid": 99}, {"uuid": 77, "cvars": [{"uuid": 1001, "keyframes": []}]}]})");
    EXPECT_EQ(s->frame_end, 1234) << "no global block: settings stay";
    ASSERT_EQ(s->project_rows.at(intro).ranges.size(), 2u) << "the first matching entry only";
    EXPECT_EQ(s->project_rows.at(intro).ranges[0].start, 100);
    EXPECT_EQ(s->project_rows.at(intro).ranges[1].start, 20) << "a legacy range keeps further ranges";
    ASSERT_NE(keyframeFindTrack(position), nullptr) << "a track is made even without keys";
    EXPECT_FALSE(hasKeyframes(position));

    // The four keys given here are enough for a "global" block to be accepted. The others, such as
    // view_frame_range, fall back to their defaults.
    load(R"({"global": {"frame_end": 500, "frame_current": 3, "loop_start": 0, "loop_end": 0}})");
    EXPECT_EQ(s->frame_end, 500);
    EXPECT_FLOAT_EQ(s->view_frame_range, 0.4f);
    EXPECT_TRUE(auto_keyframe_enabled);
}

// A timeline value that cannot be used gets one line naming the project, the value and what is done with it, and
// goes back into the file as it was read.
TEST_F(SequencerFileTest, UnusableTimelineValuesAreNamedAndSavedAsRead)
{
    // The five numbers fill one settings block and one range; the rest says what is expected in
    // the log and in the saved file.
    struct Case
    {
        int32_t frameEnd, loopStart, loopEnd, rangeStart, rangeEnd;
        const char* line;    // in the one line naming the project
        const char* pointer; // where the value lies in the saved file
        int64_t saved;
    };
    // Each case has a single problem and is otherwise usable, because the check below demands
    // exactly one line about the project.
    const Case cases[] = {
        {300, 0, 0, 300, 100,
         "its range 300..100 in <projects/intro/sequencer.json> ends before it starts; the "
         "project is shown in none of its frames",
         "/projects/0/ranges/0/frame_end", 100},
        {300, 0, 0, -200, -50,
         "its range -200..-50 in <projects/intro/sequencer.json> lies below frame 0; the "
         "project is shown in none of its frames",
         "/projects/0/ranges/0/frame_start", -200},
        {300, 200, 100, 0, 300,
         "the loop 200..100 in <projects/intro/sequencer.json> ends before it starts; while "
         "\"Loop\" is on, the editor's playback holds at frame 200, its start",
         "/global/loop_end", 100},
        {0, 0, 0, 0, 300, "the frame count 0 in <projects/intro/sequencer.json> leaves the timeline no frames",
         "/global/frame_end", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        logReset();
        std::filesystem::remove(dir.path / "app_log.txt");
        load(fmt::format(R"({{"global": {{"frame_end": {}, "frame_current": 0, "loop_start": {}, "loop_end": {}}},
                              "projects": [{{"name": "intro", "ranges": [{{"frame_start": {}, "frame_end": {}}}]}}]}})",
                         c.frameEnd, c.loopStart, c.loopEnd, c.rangeStart, c.rangeEnd));
        // Other log lines are allowed; just those that name the project are counted.
        std::vector<std::string> lines;
        std::istringstream log(readTextFile(dir.path / "app_log.txt"));
        for (std::string line; std::getline(log, line);)
            if (line.find("Project <intro>") != std::string::npos)
                lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];

        // Saved under a name of its own, so what is read back comes from this save and not from
        // the text that load wrote.
        const std::filesystem::path saved = dir.path / "saved.json";
        ASSERT_TRUE(SequencerManager::Save(saved.string()));
        const nlohmann::json file = nlohmann::json::parse(readTextFile(saved));
        EXPECT_EQ(file.at(nlohmann::json::json_pointer(c.pointer)).get<int64_t>(), c.saved);
    }
}

TEST_F(SequencerFileTest, AMalformedFileChangesNothing)
{
    // Values that no malformed text contains, so anything applied before the error was found would
    // be seen.
    Sequence* s = sequenceGet();
    s->RowForProject(intro).ranges = {{0, 10}};
    s->frame_end = 1234;
    const struct
    {
        const char* text;
        const char* problem; // in the one line that refuses the file
    } malformed[] = {
        // A required key is missing after entries that would otherwise have been applied.
        {R"({"projects": [{"name": "intro", "ranges": [{"frame_start": 5, "frame_end": 6}]}],
            "components": [{"uuid": 77, "cvars": [{"uuid": 1001, "keyframes": [{"frame": 1, "v0": 1, "v1": 1,
            "v2": 1, "v3": 1}]}]}], "global": {"frame_current": 3, "loop_start": 0, "loop_end": 0}})",
         "key 'frame_end' not found"},
        {R"({"components": [{"uuid": 77, "cvars": [{"uuid": 1001, "keyframes": [{"frame": 1, "v0": 1}]}]}]})",
         "key 'v1' not found"},
        {"{\"global\": ", "it is not valid JSON: line 1, column 12: the text ends early"},
        {"{\n  \"global\": {\n    \"frame_end\": 10,\n", "it is not valid JSON: line 4, column 1: the text ends early"},
        {"not json", "it is not valid JSON: line 1, column 2: 'o' is not expected there"},
    };
    for (const auto& m : malformed)
    {
        logReset();
        // Keeps the expected errors off the console; the log file, which is checked below, is
        // still written.
        logSetConsoleEcho(false);
        load(m.text);
        EXPECT_EQ(s->frame_end, 1234) << m.text;
        EXPECT_EQ(s->project_rows.at(intro).ranges[0].start, 0) << m.text;
        EXPECT_FALSE(hasKeyframes(position)) << m.text;
        // In plain words, once, saying the file stays as it is.
        const std::string line = "\"Cannot read <projects/intro/sequencer.json>: " + std::string(m.problem) +
                                 "; the timeline is left as it was; it is kept as it is\"\n";
        const std::string log = readTextFile(dir.path / "app_log.txt");
        // Everything from the first quotation mark to the end of the log is compared, which skips
        // what precedes the message on its line and fails if a second line follows.
        EXPECT_EQ(log.substr(log.find('"')), line) << m.text;
    }

    const std::filesystem::path path = dir.path / "projects/intro/sequencer.json";
    // The file still holds the last malformed text. Save has to return false, as writing the
    // timeline over it would destroy what the user may want to repair.
    EXPECT_FALSE(SequencerManager::Save(path.string()));
    EXPECT_EQ(readTextFile(path), "not json") << "an unreadable file is kept for the user";
}

// A file that could not be read is kept; the session's version goes beside it only once the user changed the
// timeline, not because playing moved the current frame.
TEST_F(SequencerFileTest, AnUnreadableFileGetsASessionCopyOnlyWhenTheTimelineWasEdited)
{
    logSetConsoleEcho(false);
    // This is valid JSON, but null is no frame number, so the file is refused for its content and
    // not for its syntax.
    const std::string unreadable =
        R"({"projects": [{"name": "intro", "ranges": [{"frame_start": null, "frame_end": 6}]}]})";
    load(unreadable);
    const std::string path = dataFullPathStr(intro->SequencerPath());
    const std::string folder = (dir.path / "projects/intro").string();
    Sequence* s = sequenceGet();
    fileWriteRecordSessionStart([&] { SequencerManager::Save(path); });
    // Settles the state after the load as unedited, so the later calls report just what changes
    // from here on.
    SequencerManager::NoteUserEdits();

    s->frame_current = 250; // played on, which the editor notes as it notes a move on the ruler
    SequencerManager::NoteUserEdits();
    SequencerManager::Save(path);
    // The frame was noted as changed, yet a moved current frame alone is not worth a copy.
    EXPECT_EQ(fileBaselineSessionCopiesIn(folder), std::vector<std::string>{});

    s->loop_end = 77;
    SequencerManager::NoteUserEdits();
    SequencerManager::Save(path);
    // The loop end is a real edit, so this save makes one copy in the project's folder. The copy
    // holds 77 while the unreadable file itself keeps its text.
    const std::vector<std::string> copies = fileBaselineSessionCopiesIn(folder);
    ASSERT_EQ(copies.size(), 1u);
    const nlohmann::json copy = nlohmann::json::parse(readTextFile(dir.path / "projects/intro" / copies[0]));
    EXPECT_EQ(copy["global"]["loop_end"], 77);
    EXPECT_EQ(readTextFile(path), unreadable);
}

TEST_F(SequencerFileTest, NumbersNoFieldCanHoldFallBackWithALogLine)
{
    Sequence* s = sequenceGet();
    s->frame_end = 1234;
    s->view_frame_range = 0.5f;
    // Each number fails in its own way: 1e300 fits no integer, 1e39 is above the largest float of
    // about 3.4e38, and -1e19 is below the 64-bit range. 3e9 is accepted because it fits into 32
    // unsigned bits and becomes 3000000000 - 4294967296 = -1294967296.
    load(R"({"global": {"frame_end": 1e300, "frame_current": 3, "loop_start": 0, "loop_end": 3e9,
                        "view_frame_range": 1e39},
             "components": [{"uuid": 1e300}, {"uuid": 77, "cvars": [{"uuid": 1001, "keyframes": [
                 {"frame": -1e19, "v0": 1, "v1": 1, "v2": 1, "v3": 1},
                 {"frame": 4, "v0": 1e300, "v1": 1, "v2": 1, "v3": 1},
                 {"frame": 8, "v0": 2, "v1": 2, "v2": 2, "v3": 2}]}]}]})");
    EXPECT_EQ(s->frame_end, 1234) << "the setting keeps its value";
    EXPECT_EQ(s->frame_current, 3);
    EXPECT_EQ(s->loop_end, int32_t(3000000000u)) << "a 32-bit pattern";
    EXPECT_EQ(s->view_frame_range, 0.5f) << "not infinite, which would be saved as null";
    const KeyframeTrack& track = keyframeTrack(position);
    // A key with an unusable frame or value is dropped as a whole, without stopping the load: of
    // three keys the one at frame 8 is left.
    ASSERT_EQ(track.keys.size(), 1u);
    EXPECT_EQ(track.keys[0].frame, 8);
    const std::string log = readTextFile(dir.path / "app_log.txt");
    for (const char* line :
         {"\"frame_end\" = 1e+300 is out of range; the setting keeps 1234", "No component with UUID 1e+300 found",
          "\"view_frame_range\" = 1e+39 is out of range; the setting keeps 0.5", "\"frame\" = -1e+19 is out of range",
          "\"v0\" = 1e+300 is out of range"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A key the run cannot load (read to 32 bits, a frame past them would land on another key) stays in the file as
// it was, with one line naming the file, the component and the frame, and no other key changes. Any number of
// keys loads in frame order within a budget of CPU time that a sort of the whole track per key overran by minutes.
TEST_F(SequencerFileTest, KeysLoadInFrameOrderAndThoseThatCannotStayInTheFile)
{
    const auto key = [](const std::string& frame)
    { return R"({"frame": )" + frame + R"(, "v0": 1, "v1": 2, "v2": 3, "v3": 4})"; };
    std::string many;
    // Gives the odd frames from 399999 down to 1, which is 200,000 keys. None is even, so none
    // meets the user's key at frame 400, and the track ends with 200,001.
    for (int32_t frame = 399999; frame > 0; frame -= 2)
    {
        if (!many.empty())
            many += ',';
        many += key(std::to_string(frame));
    }
    struct Case
    {
        const char* name;
        std::string keys;    // after the user's key at frame 400
        size_t loaded;       // keys of the track, the user's included
        int32_t first;       // the track's first frame
        const char* refused; // the frame of the key that is not loaded, as written
    };
    // 4294967696 is 2^32 + 400, so cut to 32 bits it would replace the user's key at frame 400.
    // -2147483649 is one below the lowest 32-bit number. 4294967295 is accepted as the bit pattern
    // of -1, which then sorts before 400.
    const Case cases[] = {
        {"a frame past 32 bits", key("4294967696"), 1, 400, "4294967696"},
        {"a frame below 32 bits", key("-2147483649"), 1, 400, "-2147483649"},
        {"a value no float holds", R"({"frame": 9, "v0": 1e300, "v1": 0, "v2": 0, "v3": 0})", 1, 400, "9"},
        {"-1 as it is stored", key("4294967295"), 2, -1, nullptr},
        {"the lowest frame", key("-2147483648"), 2, std::numeric_limits<int32_t>::min(), nullptr},
        {"200,000 keys in reverse order", many, 200001, 1, nullptr},
    };
    const std::filesystem::path path = dir.path / "projects/intro/sequencer.json";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The track outlives a load, so the keys of the case before have to go or they would be
        // counted here.
        keyframeRemoveTrack(position);
        logReset();
        std::filesystem::remove(dir.path / "app_log.txt");
        timespec start, end;
        // Measures the CPU time of this thread and not elapsed time, so a busy machine does not
        // make the limit fail.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        load(R"({"components": [{"uuid": 77, "cvars": [{"uuid": 1001, "keyframes": [
                 {"frame": 400, "v0": 3, "v1": 1.9, "v2": -8, "v3": 0}, )" +
             c.keys + "]}]}]}");
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        EXPECT_LT(double(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9, 30.0);

        const KeyframeTrack& track = keyframeTrack(position);
        EXPECT_EQ(track.keys.size(), c.loaded);
        // The count above is a soft check, so the test continues after a failure; front() on an
        // empty track would be undefined.
        if (track.keys.empty())
            continue;
        EXPECT_EQ(track.keys.front().frame, c.first);
        // is_sorted calls this with the later key first and fails when it returns true. With <=
        // two keys at the same frame fail as well, so frames must strictly increase.
        EXPECT_TRUE(std::is_sorted(track.keys.begin(), track.keys.end(),
                                   [](const Keyframe& a, const Keyframe& b) { return a.frame <= b.frame; }));
        const vec4 user = keyframeAt(position, 400).value;
        EXPECT_EQ(std::vector<float>({user.x, user.y, user.z}), std::vector<float>({3.0f, 1.9f, -8.0f}));

        std::vector<std::string> lines;
        std::istringstream log(readTextFile(dir.path / "app_log.txt"));
        for (std::string line; std::getline(log, line);)
            if (line.find("is not loaded") != std::string::npos)
                lines.push_back(line);
        EXPECT_EQ(lines.size(), c.refused ? 1u : 0u);
        if (c.refused && !lines.empty())
        {
            // The space after the frame keeps "at frame 9 " from matching a longer number such as
            // 90.
            const std::string parts[] = {"<projects/intro/sequencer.json>", "<animated>",
                                         "at frame " + std::string(c.refused) + " "};
            for (const std::string& part : parts)
                EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
        }

        ASSERT_TRUE(SequencerManager::Save(path.string()));
        const nlohmann::json saved =
            nlohmann::json::parse(readTextFile(path)).at("components")[0].at("cvars")[0].at("keyframes");
        EXPECT_EQ(saved.size(), c.loaded + (c.refused ? 1 : 0));
        // Exactly one key must be at frame 400 with the user's -8. It would be none if another key
        // had taken its place, and two if it had been written twice.
        EXPECT_EQ(std::count_if(saved.begin(), saved.end(),
                                [](const nlohmann::json& k) { return k.at("frame") == 400 && k.at("v2") == -8.0; }),
                  1);
        if (c.refused)
        {
            // The refused key follows the loaded ones, whatever its frame: -2147483649 also stands
            // after 400. In these cases keys holds a single object, so it can be parsed by itself.
            EXPECT_EQ(saved.back(), nlohmann::json::parse(c.keys)) << "kept as read";
        }
    }

    keyframeRemoveTrack(position);
    // Two entries of one variable: the keys of both stay.
    load(R"({"components": [{"uuid": 77, "cvars": [{"uuid": 1001, "keyframes": [)" + key("4294967696") +
         R"(]}, {"uuid": 1001, "keyframes": [)" + key("8589934592") + "]}]}]}");
    EXPECT_FALSE(hasKeyframes(position));
    ASSERT_TRUE(SequencerManager::Save(path.string()));
    // Both frames lie past 32 bits; 8589934592 is 2^33 and would become 0 if cut. The two entries
    // are written as one, with their keys in file order.
    EXPECT_EQ(nlohmann::json::parse(readTextFile(path)).at("components")[0].at("cvars")[0].at("keyframes"),
              nlohmann::json::parse("[" + key("4294967696") + "," + key("8589934592") + "]"))
        << "a track whose only keys are not loaded is written back too";
}

// A setting is written back as the file spelt it unless the user edited it (a negative loop end is not turned into
// its 32-bit pattern, a start frame the program does not use is not reset, a number no field can hold stays); one
// edited is written as it is now, into every project's file, also when it equals what the load fell back to.
TEST_F(SequencerFileTest, SettingsNotEditedAreWrittenBackAsTheyWereRead)
{
    const std::filesystem::path path = dir.path / "projects/intro/sequencer.json";
    const std::filesystem::path other = dir.path / "projects/outro/sequencer.json";
    writeTextFile(other, R"({"global": {"loop_end": 1e300, "frame_end": 900, "loop_start": 0, "frame_current": 0}})");
    // The order of loads sets the starting point: outro first, then intro. intro's frame_end of
    // 1e300 is unusable, so the timeline keeps the 900 from outro, yet each file must get back its
    // own number.
    projectMakeCurrent(outro);
    SequencerManager::Load(outro->SequencerPath());
    projectMakeCurrent(intro);
    load(R"({"global": {"loop_end": -50, "frame_start": 500, "frame_end": 1e300, "loop_start": 10,
                        "frame_current": 7, "view_frame_range": 0.25}})");
    Sequence* s = sequenceGet();
    // The first call closes off whatever happened before, so that just the given change is noted
    // as the user's.
    const auto edit = [](const std::function<void()>& change)
    {
        SequencerManager::NoteUserEdits();
        change();
        SequencerManager::NoteUserEdits();
    };
    edit([&] { s->frame_current = 8; });
    // Saves each file with its project current and makes intro current again for the next edit. An
    // ASSERT leaves just this lambda, not the test around it.
    const auto saveBoth = [&]
    {
        for (Project* project : {intro, outro})
        {
            projectMakeCurrent(project);
            ASSERT_TRUE(SequencerManager::Save(dataFullPathStr(project->SequencerPath())));
        }
        projectMakeCurrent(intro);
    };
    saveBoth();
    // One column of expected values for each file. nullptr stands for a key the file did not have
    // and the save must not add; frame_current is the edited setting, so both files show 8.
    const struct
    {
        const char* key;
        nlohmann::json saved, other;
    } settings[] = {
        {"loop_end", -50, 1e300}, {"frame_start", 500, nullptr}, {"frame_end", 1e300, 900},
        {"loop_start", 10, 0},    {"frame_current", 8, 8},       {"view_frame_range", 0.25, nullptr},
    };
    for (const auto& setting : settings)
        for (const auto& [file, saved] : {std::pair{path, setting.saved}, std::pair{other, setting.other}})
        {
            const nlohmann::json global = nlohmann::json::parse(readTextFile(file))["global"];
            // A missing key is compared as JSON null, so one check covers both stored and absent
            // settings.
            EXPECT_EQ(global.contains(setting.key) ? global.at(setting.key) : nlohmann::json(), saved)
                << setting.key << " in " << global.dump();
        }

    // The loop end the second file gave was out of range: the load kept 0. 700 typed and saved, then 0.
    edit([&] { s->loop_end = 700; });
    saveBoth();
    // The edit replaces the 1e300 this file had held, so the number from the first load must not
    // return in the next save.
    EXPECT_EQ(nlohmann::json::parse(readTextFile(other))["global"]["loop_end"], 700);
    edit([&] { s->loop_end = 0; });
    saveBoth();
    // Here 0 equals what the load fell back to for the second file. A save that judged edits by
    // comparing with the loaded value would see no change and write back 1e300.
    for (const std::filesystem::path& file : {path, other})
        EXPECT_EQ(nlohmann::json::parse(readTextFile(file))["global"]["loop_end"], 0) << file;
    EXPECT_EQ(nlohmann::json::parse(readTextFile(other))["global"]["frame_end"], 900) << "not edited";
}
