#include "app/recorded_frames.h"
#include "app/windowed_run.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <thread>

using nlohmann::json;
namespace fs = std::filesystem;

namespace
{
// A light whose "type" holds text and a torus whose Int "subdivisions 1" no int can hold; every value, those two
// included, must come back from the exit save as it was.
const char* const kBadValuesGraph = R"({"components": [
{"id": 3, "name": "Spot", "type": "Light", "uuid": 1003, "outputs": [{"id": 121}, {"id": 122}],
 "variables": {"branch_name": "Spot", "variables": [
  {"name": "type", "type": 6, "value": {"v": "high"}},
  {"name": "position", "type": 5, "value": {"x": 5.0, "y": 8.0, "z": -4.0}},
  {"name": "intensity", "type": 0, "value": {"v": 400.0}},
  {"name": "range", "type": 0, "value": {"v": 60.0}}]}},
{"id": 7, "name": "Torus", "type": "Primitive", "uuid": 1007, "outputs": [{"id": 161}, {"id": 162}],
 "variables": {"branch_name": "Torus", "variables": [
  {"name": "subdivisions 1", "type": 1, "value": {"v": 1e300}},
  {"name": "radius 1", "type": 0, "value": {"v": 1.25}}]}}
]})";

// Timelines written by hand: compact, so that a rewrite would show. The deep graph cannot be read, so none of
// the components these keys belong to is loaded; the links graph loads the group but not the "Frobnicator".
const char* const kDeepTimeline =
    R"({"components":[{"uuid":4001,"cvars":[{"uuid":4002,"keyframes":[{"frame":0,"v0":1,"v1":2,"v2":3,"v3":4},)"
    R"({"frame":50,"v0":5,"v1":6,"v2":7,"v3":8}]}]}],"global":{"frame_current":0,"frame_end":300,"loop_end":0,)"
    R"("loop_start":0},"projects":[{"name":"deep","ranges":[{"frame_end":300,"frame_start":0}]}]})";
const char* const kFutureEntry =
    R"({"uuid":1050,"cvars":[{"uuid":1051,"linear":true,"keyframes":[{"frame":0,"v0":0,"v1":0,"v2":0,"v3":0},)"
    R"({"frame":10,"v0":1,"v1":0,"v2":0,"v3":0},{"frame":20,"v0":2,"v1":0,"v2":0,"v3":0},)"
    R"({"frame":30,"v0":3,"v1":0,"v2":0,"v3":0}]}]})";

// A group linked to and from an entry of a type this build cannot make.
const char* const kKeptLinksGraph = R"({"components": [
{"id": 5, "name": "Scene", "type": "SceneGroup", "uuid": 1005, "outputs": [{"id": 141}],
 "inputs": [{"name": "child", "outputs": [77]}]},
{"id": 50, "name": "Future", "type": "Frobnicator", "uuid": 1050, "outputs": [{"id": 77}],
 "inputs": [{"name": "source", "outputs": [141]}]}
]})";

std::string utf16(const std::string& text)
{
    std::string wide = "\xff\xfe";
    for (char c : text)
        wide += std::string{c, '\0'};
    return wide;
}

json parsed(const fs::path& path) { return json::parse(readTextFile(path)); }

// A project file as two runs of the editor write it: the timeline plays while the editor is open, so the
// position it saves depends on how long the run took.
std::string withoutPlayPosition(const std::string& name, const std::string& text)
{
    if (name != "sequencer.json" || text.empty())
        return text;
    json timeline = json::parse(text);
    timeline["global"].erase("frame_current");
    return timeline.dump(2);
}

const json& named(const json& graph, const std::string& name)
{
    for (const json& entry : graph["components"])
        if (entry["name"] == name)
            return entry;
    static const json none;
    return none;
}

const json& variable(const json& entry, const std::string& name)
{
    for (const json& v : entry["variables"]["variables"])
        if (v["name"] == name)
            return v["value"];
    static const json none;
    return none;
}
} // namespace

// Every project holds one file that cannot be read, or that is partly bad; the editor loads them all and
// its window is closed, which runs the exit saves. Unreadable files stay byte-identical, and each is named
// in the log with its cause.
TEST(KeptFiles, NothingTheUserMadeIsLostThroughLoadAndTheExitSave)
{
    ScopedTempDir dir;
    enum class Made
    {
        Text,
        Fifo,
        Oversized, // one byte over the limit, sparse
    };
    struct Fixture
    {
        const char* project;
        const char* file;
        std::string content;
        const char* logged; // the cause, logged once after the file's name
        Made made = Made::Text;
    };
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const std::vector<Fixture> unreadable = {
        {"nul", "graph.json", std::string("\0{\"components\": null}", 21), "it holds NUL bytes"},
        {"utf16", "graph.json", utf16("{\"components\": null}"), "it holds NUL bytes"},
        {"zeroed", "sequencer.json", std::string(4096, '\0'), "it holds NUL bytes"},
        {"deep", "graph.json", deep, "it is nested deeper than 256 levels"},
        {"broken", "sequencer.json", "{\"global\": {",
         "it is not valid JSON: line 1, column 13: the text ends early; the timeline is left as it was; "
         "it is kept as it is"},
        {"resources", "resources.json", "{\"texture_resources\": [", "the text ends early; it is kept as it is"},
        {"last", "variables.json", std::string(64, '\0'), "it holds NUL bytes"},
        {"last", "ui_state.json", "{\"windows\": ", "the text ends early"},
        {"ui", "ui_state.json", std::string("\0\0\0\0", 4), "it holds NUL bytes"},
        {"ui", "variables.json", "{\"branch_name\": ", "the text ends early; it is kept as it is"},
        {"fifo", "sequencer.json", "", "it is not a regular file (a FIFO); it is kept as it is", Made::Fifo},
        {"fifo", "resources.json", "", "it is not a regular file (a FIFO); it is kept as it is", Made::Fifo},
        {"fifo", "variables.json", "", "it is not a regular file (a FIFO); it is kept as it is", Made::Fifo},
        {"fifograph", "graph.json", "", "it is not a regular file (a FIFO); it is kept as it is", Made::Fifo},
        {"large", "sequencer.json", "",
         "it is larger than the limit of 1073741824 bytes (1073741825 bytes); it is kept as it is", Made::Oversized},
        {"large", "ui_state.json", "",
         "it is larger than the limit of 1073741824 bytes (1073741825 bytes); it is kept as it is", Made::Oversized},
        {"large", "graph.json", "",
         "it is larger than the limit of 1073741824 bytes (1073741825 bytes); it is kept as it is", Made::Oversized},
    };
    const fs::path projects = dir.path / "assets/projects";
    std::map<fs::path, fs::file_time_type> madeAt;
    for (const Fixture& f : unreadable)
    {
        const fs::path path = projects / f.project / f.file;
        writeTextFile(path, f.content);
        if (f.made == Made::Fifo)
        {
            fs::remove(path);
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
        }
        else if (f.made == Made::Oversized)
            fs::resize_file(path, (uint64_t(1) << 30) + 1);
        madeAt[path] = fs::last_write_time(path);
    }
    writeTextFile(projects / "values/graph.json", kBadValuesGraph);
    writeTextFile(projects / "links/graph.json", kKeptLinksGraph);
    writeTextFile(projects / "deep/sequencer.json", kDeepTimeline);
    writeTextFile(projects / "links/sequencer.json",
                  std::string(R"({"components":[{"uuid":1005},)") + kFutureEntry + "]}");
    writeTextFile(projects / "duplicates/resources.json", R"({"texture_resources": [
        {"name": "wood", "path": "textures/oak.png"}, {"name": "wood", "path": "textures/pine.png"}]})");
    writeTextFile(projects / "numbers/sequencer.json", R"({"global": {"frame_end": 1e300, "frame_current": 0,
        "loop_start": 0, "loop_end": 3e9}, "components": [{"uuid": 1e300}]})");
    fs::create_directories(projects / "global");
    // Left by a run killed while it saved, and the user's own files of names alike.
    writeTextFile(projects / "deep/.graph.json.quorvane-Ab12Cd", "{\"glo");
    writeTextFile(projects / "global/.variables.json.quorvane-000000", "");
    writeTextFile(projects / "deep/notes.json.tmp", "the user's");
    // Links in a project folder: one leading out, as a file and as an old-style temporary name, is neither
    // written through nor replaced; one inside the asset folder is written through.
    writeTextFile(dir.path / "outside/mine.json", "{\"mine\": 1}");
    writeTextFile(dir.path / "outside/other.txt", "the user's other file");
    writeTextFile(dir.path / "assets/shared/ui_state.json", "{}");
    fs::create_directories(projects / "linked");
    fs::create_symlink(dir.path / "outside/mine.json", projects / "linked/sequencer.json");
    fs::create_symlink(dir.path / "outside/other.txt", projects / "linked/variables.json.tmp");
    fs::create_symlink("../../shared/ui_state.json", projects / "linked/ui_state.json");

    std::string args = "-ui -assets assets/";
    for (const char* project : {"nul", "utf16", "zeroed", "deep", "broken", "resources", "ui", "values", "links",
                                "duplicates", "numbers", "fifo", "fifograph", "large", "linked", "last"})
        args += std::string(" -project ") + project;
    WindowedRun editor(args);
    ASSERT_TRUE(editor.windowFound);
    ASSERT_TRUE(waitForText("console.txt", "\"ProjectLoading :"));
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    ASSERT_EQ(editor.run->wait(kSlowRunLimit), 0);

    const std::string log = readTextFile(dir.path / "app_log.txt");
    auto count = [&log](const std::string& needle)
    {
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    };
    for (const Fixture& f : unreadable)
    {
        const std::string name = std::string("projects/") + f.project + "/" + f.file;
        const fs::path path = projects / f.project / f.file;
        EXPECT_EQ(fs::last_write_time(path), madeAt[path]) << name;
        if (f.made == Made::Fifo)
            EXPECT_TRUE(fs::is_fifo(path)) << name;
        else if (f.made == Made::Oversized)
            EXPECT_EQ(fs::file_size(path), (uint64_t(1) << 30) + 1) << name;
        else
            EXPECT_EQ(readTextFile(path), f.content) << name;
        if (f.made != Made::Text)
        {
            EXPECT_EQ(count("Cannot read the file " + name + ": " + f.logged), 1u) << name << "\n" << log;
            continue;
        }
        const size_t at = log.find("<" + name + ">");
        ASSERT_NE(at, std::string::npos) << name << "\n" << log;
        const size_t lineStart = log.rfind('\n', at) + 1;
        const std::string line = log.substr(lineStart, log.find('\n', at) - lineStart);
        EXPECT_NE(line.find(f.logged), std::string::npos) << line;
    }

    const json values = parsed(projects / "values/graph.json");
    const json& spot = named(values, "Spot");
    EXPECT_EQ(variable(spot, "position"), json({{"x", 5.0}, {"y", 8.0}, {"z", -4.0}}));
    EXPECT_EQ(variable(spot, "intensity")["v"], 400.0);
    EXPECT_EQ(variable(spot, "range")["v"], 60.0);
    EXPECT_EQ(variable(spot, "type"), json({{"v", "high"}})) << "the one bad value is saved as it was read";
    EXPECT_EQ(variable(named(values, "Torus"), "subdivisions 1"), json({{"v", 1e300}}));
    EXPECT_EQ(variable(named(values, "Torus"), "radius 1")["v"], 1.25);
    EXPECT_EQ(count("Variable <type> of <Spot> cannot be read and keeps its default"), 1u);
    EXPECT_EQ(count("Variable <subdivisions 1> of <Torus> cannot be read and keeps its default"), 1u);
    EXPECT_EQ(count("is saved at its default"), 0u);

    const json links = parsed(projects / "links/graph.json");
    const json& group = named(links, "Scene");
    const json& future = named(links, "Future");
    ASSERT_EQ(future["type"], "Frobnicator");
    EXPECT_EQ(group["inputs"][0]["outputs"], json::array({future["outputs"][0]["id"]}));
    EXPECT_EQ(future["inputs"][0]["outputs"], json::array({group["outputs"][0]["id"]}));
    EXPECT_EQ(count("Unknown component type <Frobnicator>"), 1u);
    EXPECT_FALSE(fs::exists(projects / "deep/.graph.json.quorvane-Ab12Cd"));
    EXPECT_FALSE(fs::exists(projects / "global/.variables.json.quorvane-000000"));
    EXPECT_EQ(readTextFile(projects / "deep/notes.json.tmp"), "the user's");

    EXPECT_EQ(readTextFile(dir.path / "outside/mine.json"), "{\"mine\": 1}");
    EXPECT_EQ(readTextFile(dir.path / "outside/other.txt"), "the user's other file");
    EXPECT_TRUE(fs::is_symlink(projects / "linked/sequencer.json"));
    EXPECT_TRUE(fs::is_symlink(projects / "linked/variables.json.tmp"));
    EXPECT_TRUE(fs::is_symlink(projects / "linked/ui_state.json"));
    EXPECT_NE(readTextFile(dir.path / "assets/shared/ui_state.json").find("\"windows\""), std::string::npos);
    EXPECT_EQ(count("Cannot read the file projects/linked/sequencer.json: it is a link that leads out of the asset "
                    "folder; it is kept as it is"),
              1u)
        << log;

    // Keys of components that were not loaded survive the exit save; a timeline whose graph could not be read
    // is not touched at all.
    EXPECT_EQ(readTextFile(projects / "deep/sequencer.json"), kDeepTimeline);
    const json timeline = parsed(projects / "links/sequencer.json");
    ASSERT_EQ(timeline["components"].size(), 2u) << timeline.dump(2);
    EXPECT_EQ(timeline["components"][0]["uuid"], 1005);
    EXPECT_EQ(timeline["components"][1], json::parse(kFutureEntry));

    const json duplicates = parsed(projects / "duplicates/resources.json");
    ASSERT_EQ(duplicates["texture_resources"].size(), 2u);
    EXPECT_EQ(duplicates["texture_resources"][1], json({{"name", "wood"}, {"path", "textures/pine.png"}}));
    EXPECT_EQ(count("a resource named <wood> already exists"), 1u);

    EXPECT_EQ(count("\"frame_end\" = 1e+300 is out of range; the setting keeps"), 1u) << log;
    EXPECT_EQ(count("\"loop_end\""), 0u) << "3e9 is a 32-bit pattern";
    EXPECT_EQ(count("No component with UUID 1e+300 found"), 1u);
}

// The timeline loops every 2 seconds, which sets the engine clock back each time; a backup still comes once
// the (shortened) interval has passed on the wall clock. (The project's latest backup holds an older state: an editor
// that only plays makes none of a project that is as the session began, or as its latest backup.)
TEST(KeptFiles, AProjectWhoseTimelineLoopsIsBackedUp)
{
    ScopedTempDir dir;
    const fs::path project = dir.path / "assets/projects/loop";
    fs::create_directories(dir.path / "assets/projects/global");
    writeTextFile(project / "graph.json", R"({"components": []})");
    writeTextFile(project / "sequencer.json", R"({"global": {"frame_end": 300, "frame_current": 0,
        "loop_start": 0, "loop_end": 200, "loop_enabled": true}})");
    const fs::path older = project / "backup_202401010000";
    writeTextFile(older / "graph.json", R"({"components": [{"type": "Null", "name": "gone since", "id": 1}]})");
    setenv("QUORVANE_BACKUP_SECONDS", "6", 1);
    WindowedRun editor("-ui -project loop -assets assets/");
    unsetenv("QUORVANE_BACKUP_SECONDS");
    ASSERT_TRUE(editor.windowFound);
    fs::path backup;
    for (int i = 0; i < 2400 && backup.empty(); ++i)
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(project))
            if (entry.path().filename().string().starts_with("backup_") && entry.path() != older)
                backup = entry.path();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(backup.empty()) << "no backup within four minutes";
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    ASSERT_EQ(editor.run->wait(std::chrono::seconds(120)), 0);

    EXPECT_EQ(backup.filename().string().size(), std::string("backup_202401311542").size());
    for (const char* file : {"graph.json", "sequencer.json", "variables.json", "ui_state.json"})
        EXPECT_TRUE(fs::is_regular_file(backup / file)) << file;
    EXPECT_EQ(json::parse(readTextFile(backup / "sequencer.json"))["global"]["loop_end"], 200);
    for (const fs::directory_entry& entry : fs::directory_iterator(project))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    const json timeline = parsed(project / "sequencer.json");
    EXPECT_LT(timeline["global"]["frame_current"].get<int>(), 200) << "the timeline kept within its loop";
}

// A backup that was cut short (no graph, a temporary file left) is not restored: the project's own files
// come through -load_backup and a window close untouched.
TEST(KeptFiles, AnIncompleteBackupIsNotRestoredOverTheProject)
{
    ScopedTempDir dir;
    const fs::path project = dir.path / "assets/projects/demo";
    fs::create_directories(dir.path / "assets/projects/global");
    writeTextFile(project / "graph.json", readTextFile(fs::path(QV_ASSET_DIR) / "projects/demo/graph.json"));
    // Without its keys: values animated while the editor runs would change the file between two runs.
    json timeline = json::parse(readTextFile(fs::path(QV_ASSET_DIR) / "projects/demo/sequencer.json"));
    timeline.erase("components");
    writeTextFile(project / "sequencer.json", timeline.dump(2));
    // A first run brings the files into the form the program writes.
    {
        WindowedRun editor("-ui -assets assets/");
        ASSERT_TRUE(editor.windowFound);
        ASSERT_TRUE(waitForText("console.txt", "\"ProjectLoading :"));
        ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
        ASSERT_EQ(editor.run->wait(kSlowRunLimit), 0);
    }
    std::map<std::string, std::string> before;
    for (const fs::directory_entry& entry : fs::directory_iterator(project))
        if (entry.is_regular_file())
            before[entry.path().filename().string()] = readTextFile(entry.path());
    ASSERT_GE(before.size(), 3u);
    const fs::path backup = project / "backup_209912312359";
    writeTextFile(backup / "ui_state.json", readTextFile(project / "ui_state.json"));
    writeTextFile(backup / "graph.json.tmp", "{\"components\": [");

    WindowedRun editor("-ui -load_backup -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    ASSERT_TRUE(waitForText("console.txt", "\"ProjectLoading :"));
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    ASSERT_EQ(editor.run->wait(kSlowRunLimit), 0);

    for (const auto& [name, text] : before)
        EXPECT_EQ(withoutPlayPosition(name, readTextFile(project / name)), withoutPlayPosition(name, text)) << name;
    const std::string log = readTextFile(dir.path / "app_log.txt");
    EXPECT_NE(log.find("backup_209912312359> is incomplete and is not loaded"), std::string::npos) << log;

    // A complete backup whose timeline cannot be read restores its graph; the project's own timeline stays.
    const fs::path complete = project / "backup_209912312358";
    fs::remove_all(backup);
    writeTextFile(complete / "graph.json", before["graph.json"]);
    writeTextFile(complete / "sequencer.json", "{\"global\": ");
    WindowedRun restore("-ui -load_backup -assets assets/");
    ASSERT_TRUE(restore.windowFound);
    ASSERT_TRUE(waitForText("console.txt", "\"ProjectLoading :"));
    ASSERT_TRUE(restore.xvfb.closeWindow("Rendering Window"));
    ASSERT_EQ(restore.run->wait(kSlowRunLimit), 0);
    EXPECT_EQ(withoutPlayPosition("sequencer.json", readTextFile(project / "sequencer.json")),
              withoutPlayPosition("sequencer.json", before["sequencer.json"]));
    EXPECT_EQ(readTextFile(project / "graph.json"), before["graph.json"]);
    EXPECT_NE(readTextFile(dir.path / "app_log.txt")
                  .find("The backup has no readable sequencer.json; <projects/demo/sequencer.json> is kept as it is"),
              std::string::npos);
}

// Frames of a default scene in place of the user's graph would be a failure reported as success.
TEST(KeptFiles, ARecorderRunWithoutAReadableGraphEndsWithAnError)
{
    ScopedTempDir dir;
    const fs::path graph = dir.path / "assets/projects/demo/graph.json";
    writeTextFile(graph, "{\"components\": [");
    XvfbServer xvfb;
    BackgroundRun recorder({QUORVANE_BINARY, "-record", "-win", "-assets", "assets/"}, xvfb.display, "console.txt");
    EXPECT_EQ(recorder.wait(kSlowRunLimit), 10);
    EXPECT_NE(readTextFile("console.txt").find("Cannot record: <projects/demo/graph.json> could not be read\n"),
              std::string::npos)
        << readTextFile("console.txt");
    EXPECT_FALSE(fs::exists("frames"));
    EXPECT_EQ(readTextFile(graph), "{\"components\": [");
}

// A timeline file the program could not read is kept, and a recording that changed nothing in it puts nothing
// beside it, run after run: the player's own timing is no change of the production's.
TEST(KeptFiles, ARecordingOfAnUnreadableTimelineWritesNothingBesideIt)
{
    ScopedTempDir dir;
    mirrorAssets(dir.path / "assets");
    const fs::path folder = dir.path / "assets/projects/demo";
    json timeline = parsed(folder / "sequencer.json");
    timeline["projects"][0]["ranges"][0]["frame_start"] = nullptr;
    const std::string unreadable = timeline.dump(2);
    writeTextFile(folder / "sequencer.json", unreadable);
    const auto listing = [&]
    {
        std::map<std::string, std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            files[entry.path().filename().string()] = readTextFile(entry.path());
        return files;
    };
    const std::map<std::string, std::string> before = listing();
    for (int run = 1; run <= 2; ++run)
    {
        fs::remove_all("frames");
        WindowedRun recorder("-record -win -project demo -assets assets/");
        ASSERT_TRUE(recorder.windowFound);
        waitForFile("frames/frame00000002.png");
        ASSERT_TRUE(recorder.xvfb.closeWindow("Rendering Window"));
        ASSERT_EQ(recorder.run->wait(kSlowRunLimit), 0);
        const std::map<std::string, std::string> after = listing();
        EXPECT_EQ(after.size(), before.size()) << "run " << run;
        for (const auto& [name, bytes] : after)
        {
            ASSERT_TRUE(before.contains(name)) << "run " << run << " wrote " << name;
            EXPECT_EQ(bytes, before.at(name)) << "run " << run << " changed " << name;
        }
        EXPECT_NE(readTextFile(dir.path / "app_log.txt")
                      .find("Keeping <assets/projects/demo/sequencer.json>: it could not be read when it was loaded\""),
                  std::string::npos)
            << readTextFile(dir.path / "app_log.txt");
    }
}

// Two editors on one project, and a graph edited by hand while they run: the second is told at start that another
// holds the project, and neither replaces the hand-edited file.
TEST(KeptFiles, AProjectFileChangedWhileTheEditorRunsIsNotReplaced)
{
    ScopedTempDir dir;
    const fs::path project = dir.path / "assets/projects/demo";
    fs::create_directories(dir.path / "assets/projects/global");
    writeTextFile(project / "graph.json", kKeptLinksGraph);
    WindowedRun first("-ui -assets assets/");
    ASSERT_TRUE(first.windowFound);
    ASSERT_TRUE(waitForText("console.txt", "\"ProjectLoading :"));
    XvfbServer xvfb;
    BackgroundRun second({QUORVANE_BINARY, "-ui", "-assets", "assets/", "-shader_tmp", QV_SHADER_CACHE}, xvfb.display,
                         "second.txt");
    ASSERT_TRUE(waitForText("second.txt", "\"ProjectLoading :"));
    EXPECT_NE(readTextFile("second.txt")
                  .find("Project <demo> is open in another running instance of quorvane; a file it saves is not "
                        "replaced by this one's"),
              std::string::npos);
    EXPECT_EQ(readTextFile("console.txt").find("is open in another running instance"), std::string::npos);

    // A change of data: a new layout of the same data alone is no change, and would be saved over.
    json edited = json::parse(kKeptLinksGraph);
    edited["components"][0]["name"] = "Scene named by hand";
    const std::string byHand = edited.dump(1);
    writeTextFile(project / "graph.json", byHand);
    ASSERT_TRUE(first.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(first.run->wait(kSlowRunLimit), 0);
    ASSERT_TRUE(xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(second.wait(kSlowRunLimit), 0);

    EXPECT_EQ(readTextFile(project / "graph.json"), byHand);
    // Neither session changed the graph: the data each would save is what it held once the project was loaded, so
    // there is nothing of theirs to keep beside the file.
    for (const std::string& console : {readTextFile("console.txt"), readTextFile("second.txt")})
        EXPECT_NE(console.find("<assets/projects/demo/graph.json> changed on disk since this session read it; the "
                               "session changed nothing in it, so it is kept"),
                  std::string::npos)
            << console;
    // The timelines moved, so a copy of sequencer.json may be there; none of the graph.
    for (const fs::directory_entry& entry : fs::directory_iterator(project))
        EXPECT_FALSE(entry.path().filename().string().starts_with("graph.json.session-")) << entry.path();
}
