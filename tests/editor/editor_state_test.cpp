/*
 * Checks how six pieces of editor view state, four flags and two selections, travel between global
 * variables and a project's ui_state.json. SetUp makes a project current in a temporary asset
 * folder and puts the globals at known values. load() then runs the reader and returns what it
 * printed, and currentState() gathers the globals for comparison with an expected UiState. The
 * globals outlive a test, so a run without that reset would see values left by the one before.
 */
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "editor/editor_shell.h"
#include "editor/editor_state.h"
#include "renderer/deferred_state.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace
{
// Values are filled in by position, here, in currentState and in the case table, so a change of
// the field order has to be made in all of them.
struct UiState
{
    bool debug, logger, gpuQueries, graphProcessing;
    int32_t bbox, main;
    bool operator==(const UiState&) const = default;
};

// GoogleTest picks this up to print a mismatch with named fields instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const UiState& s)
{
    return out << "debug " << s.debug << " logger " << s.logger << " gpu_queries " << s.gpuQueries
               << " graph_processing " << s.graphProcessing << " bbox " << s.bbox << " main " << s.main;
}

// bbox starts at 2, not 0, so a file that leaves it alone can be told from one that sets it to 0.
constexpr UiState kDefaults = {false, true, true, false, 2, 0};

UiState currentState()
{
    return {uiOpenglDebug,         uiShowLogger,        uiShowGpuQueries,
            uiShowGraphProcessing, wireframeBoundsMode, compositeDebugView};
}

// A project "demo" current, its folder under an asset folder of its own, the state at its defaults.
class UiStateFile : public testing::Test
{
  protected:
    // The table test also calls this by hand before each case, so it has to work repeatedly:
    // create_directories accepts a folder that exists, and the globals are simply assigned again.
    void SetUp() override
    {
        logReset();
        dataSetBasePath((dir.path.string() + "/assets/").c_str());
        std::filesystem::create_directories(folder);
        projectMakeCurrent(&project);
        uiOpenglDebug = kDefaults.debug;
        uiShowLogger = kDefaults.logger;
        uiShowGpuQueries = kDefaults.gpuQueries;
        uiShowGraphProcessing = kDefaults.graphProcessing;
        wireframeBoundsMode = kDefaults.bbox;
        compositeDebugView = kDefaults.main;
    }

    // The console echo of the log lines written while loading.
    std::string load()
    {
        // GoogleTest allows one stdout capture at a time, so each one has to be ended by
        // GetCapturedStdout before the next begins.
        testing::internal::CaptureStdout();
        ui_load_cvar_status();
        return testing::internal::GetCapturedStdout();
    }

    ScopedTempDir dir;
    Project project{"demo"};
    // Initialised from dir.path, so dir has to stay declared above it.
    std::filesystem::path folder = dir.path / "assets/projects/demo";
};
} // namespace

TEST_F(UiStateFile, MissingFileKeepsDefaultsAndTheSaveCallbackWritesThem)
{
    const std::string log = load();
    EXPECT_NE(log.find("[ui_load_cvar_status :"), std::string::npos) << log;
    EXPECT_NE(log.find("\"Loading ui_state.json file from projects/demo/ui_state.json\""), std::string::npos) << log;
    // Code 33 is yellow: a missing file is logged in another colour than the load errors below,
    // which use 31, red.
    EXPECT_NE(log.find("\033[33m[ui_load_cvar_status :"), std::string::npos) << log;
    EXPECT_NE(log.find("\"Failed to load file. Using Defaults\""), std::string::npos) << log;
    EXPECT_EQ(currentState(), kDefaults);

    // Loading registered the writer: the exit saves produce the file.
    projectRunSaveCallbacks({&project});
    // The whole text is compared, so a change of key order, indentation or number format in the
    // writer also needs a new golden file.
    EXPECT_EQ(readTextFile(folder / "ui_state.json"),
              readTextFile(std::string(QV_EDITOR_GOLDEN) + "/ui_state_defaults.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / "ui_state.json.tmp"));
}

TEST_F(UiStateFile, LoadingAppliesKeysInOrderAndStopsAtTheFirstError)
{
    struct Case
    {
        const char* text;
        UiState expected;
        const char* error; // null: no error logged
    };
    // The fifth row stops at "logger", so gpu_queries stays true and bbox stays 2 although the
    // file names other values for both. The sixth gets through "windows" and sets bbox to 0 before
    // "main" stops it. The cut-off text has 28 characters and is reported at column 29, one past
    // its end, with nothing applied.
    const Case cases[] = {
        // An empty "windows" closes the windows whose keys are missing; the rest stays.
        {R"({"windows": {}})", {false, false, false, false, 2, 0}, nullptr},
        {R"({"opengl": {"debug": true}, "windows": {"graph_processing": true, "logger": true},
             "rendering": {"main": 7}})",
         {true, true, false, true, 2, 7},
         nullptr},
        // Numbers and booleans convert, fractions truncate.
        {R"({"rendering": {"bbox": 1.9, "main": true}})", {false, true, true, false, 1, 1}, nullptr},
        // A selection outside its list is held at the list's ends.
        {R"({"rendering": {"bbox": -1e300, "main": 25}})", {false, true, true, false, 0, 19}, nullptr},
        // A debug flag of another type is ignored; the others are type errors that end the loading.
        {R"({"opengl": {"debug": 1}, "windows": {"logger": 1, "gpu_queries": false}, "rendering": {"bbox": 0}})",
         kDefaults, "Failed:[json.exception.type_error.302] type must be boolean, but is number"},
        {R"({"windows": {"logger": false}, "rendering": {"bbox": 0, "main": "3"}})",
         {false, false, false, false, 0, 0},
         "Failed:[json.exception.type_error.302] type must be number, but is string"},
        {R"({"windows": {"logger": false)", kDefaults,
         "Failed:it is not valid JSON: line 1, column 29: the text ends early"},
        {R"([1, 2])", kDefaults, "Failed:[json.exception.type_error.305]"},
    };
    for (const Case& c : cases)
    {
        // Without a fresh start, a row that expects a key to be left alone would see the value set
        // by an earlier row.
        SetUp();
        writeTextFile(folder / "ui_state.json", c.text);
        const std::string log = load();
        EXPECT_EQ(currentState(), c.expected) << c.text;
        if (c.error)
        {
            EXPECT_NE(log.find(std::string("\033[31m[ui_load_cvar_status :")), std::string::npos) << log;
            EXPECT_NE(log.find(c.error), std::string::npos) << c.text << "\n" << log;
        }
        else
            EXPECT_EQ(log.find("Failed"), std::string::npos) << c.text << "\n" << log;
    }
}

TEST_F(UiStateFile, UnwritableFileIsReportedWithItsName)
{
    // With the project folder gone the save has nowhere to create its file, which forces the
    // failure.
    std::filesystem::remove_all(folder);
    testing::internal::CaptureStdout();
    ui_save_cvar_status();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("\033[31m[ui_save_cvar_status :"), std::string::npos) << log;
    EXPECT_NE(log.find("projects/demo/ui_state.json>: cannot make a file in the folder <"), std::string::npos) << log;
    EXPECT_NE(log.find(">: No such file or directory\""), std::string::npos) << log;
    EXPECT_EQ(log.find("the previous file is kept"), std::string::npos) << "there was none";
}
