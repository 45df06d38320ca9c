/*
 * Round-trips snippet lists through the global project's JSON file and checks what survives when
 * the content is good, partly readable, missing, broken or impossible to encode. The fixture
 * points the data base path and globalProject at a temporary folder; a test then writes or saves
 * the file there and reads it back as raw text or through a fresh store. Both settings are shared
 * by the whole process, so they have to be in place before the first load or save. Messages are
 * checked in captured standard output or in the log file.
 */
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "editor/snippet_manager.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
using json = nlohmann::json;
using Lists = std::vector<std::vector<std::string>>; // descriptions per category

// Reduces a store to its descriptions, so that one comparison checks both the category and the
// order of every snippet.
Lists descriptions(const SnippetStore& store)
{
    // Sized up front so that an empty category still gives an empty list. The expected values
    // below hold two lists, so they match only while kSnippetCategoryCount is 2.
    Lists out(kSnippetCategoryCount);
    for (int32_t category = 0; category < kSnippetCategoryCount; ++category)
        for (const Snippet& snippet : store.lists[category])
            out[category].push_back(snippet.description);
    return out;
}

// The global project's folder under an asset folder of the test's own.
class SnippetFile : public testing::Test
{
  protected:
    void SetUp() override
    {
        logReset();
        // The global project's snippets then resolve to the path held in the file member; a test
        // that moves one has to move the other.
        dataSetBasePath((dir.path.string() + "/assets/").c_str());
        globalProject = &global;
    }
    // The project is a member of the fixture, so a pointer left behind would dangle once the test
    // object is destroyed.
    void TearDown() override { globalProject = nullptr; }

    std::string fileText() const { return readTextFile(file); }
    void writeFile(const std::string& text) const { writeTextFile(file, text); }
    // Uses a new store each time, because a store that has been loaded once does not read the file
    // again.
    SnippetStore loaded() const
    {
        SnippetStore store;
        uiLoadSnippets(store);
        return store;
    }

    // Declared before file, whose initialiser uses it; members are initialised in declaration
    // order.
    ScopedTempDir dir;
    Project global{"global"};
    std::filesystem::path file = dir.path / "assets/projects/global/snippets.json";
};
} // namespace

TEST_F(SnippetFile, SavedInCategoryOrderAndReadBackWithoutUnknownCategories)
{
    SnippetStore store;
    // Category 1 is filled first, so the order in the file can only come from the category and not
    // from the order of insertion.
    store.lists[1].push_back({"misc", "{\"graph\":[]}"});
    store.lists[0].push_back({"first", "{}"});
    store.lists[0].push_back({"second", "{}"});
    uiSaveSnippets(store);
    // The exact text is compared: four-space indentation, no newline at the end, and the snippet's
    // graph stored as an escaped string rather than as nested JSON.
    EXPECT_EQ(fileText(), "{\n"
                          "    \"snippets\": [\n"
                          "        {\n            \"category\": 0,\n            \"description\": \"first\",\n"
                          "            \"json\": \"{}\"\n        },\n"
                          "        {\n            \"category\": 0,\n            \"description\": \"second\",\n"
                          "            \"json\": \"{}\"\n        },\n"
                          "        {\n            \"category\": 1,\n            \"description\": \"misc\",\n"
                          "            \"json\": \"{\\\"graph\\\":[]}\"\n        }\n"
                          "    ]\n}");
    EXPECT_EQ(descriptions(loaded()), (Lists{{"first", "second"}, {"misc"}}));

    // The categories 2 and -1 lie just outside the two listed ones, one at each end of the range.
    writeFile(R"({"snippets": [{"category": 2, "description": "none", "json": "{}"},
                               {"category": -1, "description": "none", "json": "{}"},
                               {"category": 1, "description": "kept", "json": "{}"}]})");
    EXPECT_EQ(descriptions(loaded()), (Lists{{}, {"kept"}}));
}

// What the editor does not list (another category, an element it cannot read) is named in one line at the load and
// written back as it was read, after the listed snippets; the snippets around it are read.
TEST_F(SnippetFile, ElementsTheEditorDoesNotListAreKeptAsReadWithOneLine)
{
    // In the last case six elements are read: one is listed, three have the categories 5, 2 and 2,
    // and two are unreadable. The line names category 2 once and in ascending order, and five
    // elements are kept. A category of 0.5 counts as unreadable, not as an unlisted category.
    const struct
    {
        const char* elements;
        Lists listed;
        const char* kept; // the saved file's elements after the listed ones
        const char* line;
    } cases[] = {
        {R"({"category": 0, "description": "ok", "json": "{}"}, {"category": 1, "description": "no text"},
            {"category": 1, "description": "after", "json": "{}"})",
         {{"ok"}, {"after"}},
         R"([{"category": 1, "description": "no text"}])",
         "holds 1 element it cannot read as a snippet"},
        {R"({"category": 0.5, "description": "x", "json": "{}"}, 7, {"category": 0, "description": "y", "json": "{}"})",
         {{"y"}, {}},
         R"([{"category": 0.5, "description": "x", "json": "{}"}, 7])",
         "holds 2 elements it cannot read as a snippet"},
        {R"({"category": 5, "description": "later", "json": "{\"components\": []}", "colour": "red"},
            {"category": 2, "description": "none", "json": "{}"}, {"category": 2, "description": "none 2", "json": "{}"},
            {"category": 1, "description": "misc", "json": "{}"}, [], {"description": "no category", "json": "{}"})",
         {{}, {"misc"}},
         R"([{"category": 5, "description": "later", "json": "{\"components\": []}", "colour": "red"},
             {"category": 2, "description": "none", "json": "{}"}, {"category": 2, "description": "none 2", "json": "{}"},
             [], {"description": "no category", "json": "{}"}])",
         "holds 3 snippets of categories 2, 5 the editor does not list and 2 elements it cannot read as a snippet"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.elements);
        writeFile(std::string("{\"snippets\": [") + c.elements + "]}");
        // Capturing has to start before the load, since the line is logged during it.
        testing::internal::CaptureStdout();
        SnippetStore store = loaded();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(descriptions(store), c.listed);
        EXPECT_NE(log.find(std::string("<projects/global/snippets.json> ") + c.line +
                           "; they are kept in the file as they are"),
                  std::string::npos)
            << log;

        // The new snippet goes to the front, so the save has to write a changed list and still put
        // the kept elements last.
        store.lists[0].insert(store.lists[0].begin(), {"new", "{}"});
        uiSaveSnippets(store);
        // Compared as parsed JSON, so whitespace and the order of keys do not matter.
        const json saved = json::parse(fileText())["snippets"];
        const json kept = json::parse(c.kept);
        size_t listed = 0;
        for (const auto& category : c.listed)
            listed += category.size();
        // The last case gives 1 new + 1 listed + 5 kept = 7. This has to stop the test on failure,
        // because the iterator arithmetic below would run past the end of a shorter array.
        ASSERT_EQ(saved.size(), 1 + listed + kept.size()) << saved.dump();
        EXPECT_EQ(saved[0]["description"], "new");
        EXPECT_EQ(json(std::vector<json>(saved.begin() + std::ptrdiff_t(1 + listed), saved.end())), kept);
    }
}

TEST_F(SnippetFile, LoadsOnceAndAMissingFileGivesNoSnippets)
{
    SnippetStore store;
    // No file exists at this point, yet the store still counts as loaded.
    uiLoadSnippets(store);
    EXPECT_TRUE(store.loaded);
    EXPECT_EQ(readTextFile(dir.path / "app_log.txt").find("snippets.json"), std::string::npos)
        << "having no snippets yet is normal, not an error";
    writeFile(R"({"snippets": [{"category": 0, "description": "late", "json": "{}"}]})");
    uiLoadSnippets(store);
    EXPECT_EQ(descriptions(store), (Lists{{}, {}})) << "the load is not retried";
}

TEST_F(SnippetFile, AFileThatFailsToReadKeepsWhatWasReadAndIsNeverSavedOver)
{
    // Text that is cut off, a root that is not an object, and a "snippets" value that is not an
    // array.
    const struct
    {
        const char* text;
        Lists expected;
    } cases[] = {
        {"{\"snippets\": [", {{}, {}}},
        {"[1, 2]", {{}, {}}},
        {"{\"snippets\": {}}", {{}, {}}},
    };
    int folder = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A folder per case: a file once found unreadable stays protected for the whole run.
        const std::filesystem::path assets = dir.path / std::to_string(folder++) / "assets/";
        dataSetBasePath(assets.string().c_str());
        file = assets / "projects/global/snippets.json";
        writeFile(c.text);
        testing::internal::CaptureStdout();
        SnippetStore store = loaded();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(descriptions(store), c.expected);
        EXPECT_NE(log.find("Failed to read <projects/global/snippets.json>"), std::string::npos) << log;

        // Makes the store differ from the file, so a save that went through would show in the
        // text.
        store.lists[0].push_back({"new", "{}"});
        uiSaveSnippets(store);
        EXPECT_EQ(fileText(), c.text) << "saving would lose the snippets the file still holds";
    }
}

TEST_F(SnippetFile, TextThatCannotBeWrittenAsJsonLeavesTheFileAndIsLogged)
{
    writeFile("{\"snippets\": []}");
    SnippetStore store;
    // The byte 0xff cannot occur in UTF-8, so the JSON library refuses to serialise this
    // description.
    store.lists[0].push_back({"bad \xff utf-8", "{}"});
    testing::internal::CaptureStdout();
    uiSaveSnippets(store);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Failed to write <projects/global/snippets.json>"), std::string::npos) << log;
    EXPECT_EQ(fileText(), "{\"snippets\": []}");
    // The one entry is snippets.json itself; the empty braces stand for the end iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1)
        << "no temporary file is left behind";
}
