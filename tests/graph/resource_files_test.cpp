/*
 * Checks the round trip of named resources between a project's registry and its JSON file under
 * the assets folder. The tests register records or write JSON text, call the load and save
 * functions, and then compare the registry, the file and the log. Loading and saving work on the
 * current project, chosen with projectMakeCurrent, while gradients belong to globalProject and are
 * shared by the others. Textures and gradients can live in one file, so each save has to keep what
 * the other wrote. Several tests load the same entries in two projects to show that a problem is
 * logged once, not once per project.
 */
#include "graph/resource_files.h"
#include "graph_test_support.h"
#include "renderer/texture_loader.h"

#include <nlohmann/json.hpp>

#include <filesystem>

using json = nlohmann::json;

namespace
{
// A global project that owns the gradients, and two ordinary projects.
struct ResourceFilesTest : GraphTest
{
    // The base fixture goes first because it provides project and dir. The asset folders are made
    // up front, as a save into a missing folder can fail.
    void SetUp() override
    {
        GraphTest::SetUp();
        textureLoaderInstall();
        global = std::make_unique<Project>("global");
        other = std::make_unique<Project>("other");
        globalProject = global.get();
        for (const Project* p : {global.get(), project.get(), other.get()})
            std::filesystem::create_directories(dir.path / "assets" / p->path);
    }
    // The fixture frees the projects only after this has run, so globalProject is cleared while
    // what it points to still exists.
    void TearDown() override { globalProject = nullptr; }

    void write(const std::string& path, const std::string& text) { writeTextFile(dir.path / "assets" / path, text); }
    std::string read(const std::string& path) const { return readTextFile(dir.path / "assets" / path); }

    // Leaves p as the current project, so later calls act on p until another project is made
    // current. The cast relies on get_by_name_type returning only a record of the type asked for;
    // a missing name gives null.
    static Gradient* gradientIn(Project* p, const std::string& name)
    {
        projectMakeCurrent(p);
        auto* record = static_cast<GradientResource*>(get_by_name_type(name, PinTypeGradient));
        return record ? record->gradient : nullptr;
    }

    std::unique_ptr<Project> global, other;
};
} // namespace

TEST_F(ResourceFilesTest, SavedGradientMatchesTheGoldenTextAndReadsBack)
{
    projectMakeCurrent(global.get());
    registryAddGradient("sky", new Gradient{{{1.0f, 0.5f, 0.0f, 1.0f, 0.25f}, {0.0f, 0.0f, 1.0f, 0.5f, 0.75f}}, 1, -1});
    ASSERT_TRUE(SaveGradients(global->ResourcesPath()));
    EXPECT_EQ(read(global->ResourcesPath()), readTextFile(std::string(QV_GRAPH_GOLDEN_DIR) + "/gradients_one.json"));

    // The load runs under a project that has no gradients yet. With global still the owner, the
    // check could pass on the gradient already in memory without the file being read.
    projectMakeCurrent(project.get());
    globalProject = project.get(); // a fresh owner reads the file again
    ASSERT_TRUE(LoadGradients(global->ResourcesPath()));
    const Gradient* loaded = gradientIn(project.get(), "sky");
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->entries.size(), 2u);
    EXPECT_EQ(loaded->interpolation, 1);
    // Saving cuts 0.5 * 255 = 127.5 down to 127, written as 7f, so the channel comes back as 127 /
    // 255, about 0.498, and not as 0.5.
    EXPECT_FLOAT_EQ(loaded->entries[0].g, 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(loaded->entries[1].a, 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(loaded->entries[1].pos, 0.75f);
}

TEST_F(ResourceFilesTest, GradientsLoadSortedWithDefaultsAndSaveClampedColours)
{
    write("g.json", R"({"gradient_resources": [
        {"name": "b", "interpolation": 2},
        {"name": "a", "interpolation": 0, "entries": [
            {"color": "000000ff", "pos": 0.9},
            {"color": "ff7f00ff", "pos": 0.1},
            {"color": "112233445", "pos": 0.5},
            {"color": "12zz", "pos": null}]}]})");
    ASSERT_TRUE(LoadGradients("g.json"));
    const Gradient* a = gradientIn(project.get(), "a");
    const Gradient* b = gradientIn(project.get(), "b");
    ASSERT_TRUE(a && b);
    // No entries: one white entry at 0.
    ASSERT_EQ(b->entries.size(), 1u);
    EXPECT_EQ(b->entries[0].r + b->entries[0].g + b->entries[0].b + b->entries[0].a, 4.0f);
    EXPECT_EQ(b->entries[0].pos, 0.0f);
    EXPECT_EQ(b->interpolation, 2);
    // Sorted by pos; a colour beyond 32 bits reads as ffffffff; parsing stops at the first non-digit.
    ASSERT_EQ(a->entries.size(), 4u);
    // A null pos reads as 0, which moves the entry written last to the front: 0.9, 0.1, 0.5, null
    // becomes 0, 0.1, 0.5, 0.9.
    const float expectedPos[] = {0.0f, 0.1f, 0.5f, 0.9f};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(a->entries[i].pos, expectedPos[i]);
    // "12zz" yields the number 0x12, that is 00000012, whose only non-zero byte is the last one,
    // alpha: 18 / 255.
    EXPECT_FLOAT_EQ(a->entries[0].a, float(0x12) / 255.0f);
    EXPECT_EQ(a->entries[2].r + a->entries[2].g + a->entries[2].b + a->entries[2].a, 4.0f);

    // Channels above 1 are written as ff, negative ones as 00; a gradient without entries has no "entries".
    projectMakeCurrent(global.get());
    // 1.5 is held to 1 and gives ff, -0.2 gives 00, 0.5 is cut to 7f and 1.0 gives ff, hence
    // ff007fff.
    registryAddGradient("c", new Gradient{{{1.5f, -0.2f, 0.5f, 1.0f, 0.0f}}, 0, -1});
    registryAddGradient("d", new Gradient{{}, 3, -1});
    ASSERT_TRUE(SaveGradients("saved.json"));
    const json saved = json::parse(read("saved.json"));
    // The gradients a and b loaded from g.json belong to the global project as well and fill
    // places 0 and 1, so c and d follow at 2 and 3.
    EXPECT_EQ(saved["gradient_resources"][2]["name"], "c");
    EXPECT_EQ(saved["gradient_resources"][2]["entries"][0]["color"], "ff007fff");
    EXPECT_FALSE(saved["gradient_resources"][3].contains("entries"));
}

TEST_F(ResourceFilesTest, GlobalResourcesFileKeepsResourcesAndGradients)
{
    projectMakeCurrent(global.get());
    registryAddTexture(currentRegistry, "wood", nullptr)->sourcePath = "textures/wood.png";
    registryAddGradient("sky", new Gradient{{{1, 1, 1, 1, 0}}, 0, -1});
    const std::string path = global->ResourcesPath();
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(SaveResources(path));
        ASSERT_TRUE(SaveGradients(path));
        const json both = json::parse(read(path));
        EXPECT_EQ(both["texture_resources"][0]["path"], "textures/wood.png");
        EXPECT_EQ(both["gradient_resources"][0]["name"], "sky");
    }
    // Each round ended with SaveGradients, which could have put lost gradients back. Here
    // SaveResources writes last, and the count of 1 also shows that repeated saves add no
    // duplicates.
    ASSERT_TRUE(SaveResources(path));
    EXPECT_EQ(json::parse(read(path))["gradient_resources"].size(), 1u);

    // Nothing at all to save leaves no file; an earlier file whose entries are all gone is removed.
    projectMakeCurrent(other.get());
    const std::filesystem::path otherFile = dir.path / "assets" / other->ResourcesPath();
    ASSERT_TRUE(SaveResources(other->ResourcesPath()));
    EXPECT_FALSE(std::filesystem::exists(otherFile));
    // The text null is valid JSON without any entries, so the file may be removed; text that
    // cannot be parsed is kept, as FailedSavesReportAndUnreadableFilesAreKept shows.
    write(other->ResourcesPath(), "null");
    ASSERT_TRUE(SaveResources(other->ResourcesPath()));
    EXPECT_FALSE(std::filesystem::exists(otherFile));
    // A project without the file has nothing to load, and no error to report at its next start.
    EXPECT_TRUE(LoadResources(other->ResourcesPath()));
    EXPECT_EQ(logCount("Failed to find a file"), 0u) << log();
}

TEST_F(ResourceFilesTest, GlobalFolderIsCreatedWhenGradientsMustBeSaved)
{
    std::filesystem::remove_all(dir.path / "assets" / global->path);
    projectMakeCurrent(global.get());
    ASSERT_TRUE(SaveGradients(global->ResourcesPath()));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "assets" / global->path)) << "nothing to save, no folder";
    registryAddGradient("sky", new Gradient{{{1, 1, 1, 1, 0}}, 0, -1});
    ASSERT_TRUE(SaveGradients(global->ResourcesPath()));
    EXPECT_EQ(json::parse(read(global->ResourcesPath()))["gradient_resources"][0]["name"], "sky");
}

TEST_F(ResourceFilesTest, GradientEditsInAnyProjectAreTheOnesSaved)
{
    write(global->ResourcesPath(), R"({"gradient_resources": [{"name": "sky", "interpolation": 1,
        "entries": [{"color": "ffffffff", "pos": 0.0}]}]})");
    for (Project* p : {project.get(), other.get()})
    {
        projectMakeCurrent(p);
        ASSERT_TRUE(LoadGradients(global->ResourcesPath()));
    }
    Gradient* first = gradientIn(project.get(), "sky");
    ASSERT_NE(first, nullptr);
    // Equal pointers mean one Gradient shared by all three registries. The global project has it
    // although it was never current during a load, so loading hands gradients to globalProject.
    EXPECT_EQ(first, gradientIn(other.get(), "sky"));
    EXPECT_EQ(first, gradientIn(global.get(), "sky"));

    // An edit made while the first project is current survives saves made with the last one current.
    first->entries[0].r = 0.0f;
    // If the projects held copies, the save made under other would write its untouched red channel
    // and the file would end with ffffffff again.
    for (Project* p : {project.get(), other.get()})
    {
        projectMakeCurrent(p);
        ASSERT_TRUE(SaveGradients(global->ResourcesPath()));
    }
    EXPECT_EQ(json::parse(read(global->ResourcesPath()))["gradient_resources"][0]["entries"][0]["color"], "00ffffff");
}

TEST_F(ResourceFilesTest, FailedSavesReportAndUnreadableFilesAreKept)
{
    projectMakeCurrent(global.get());
    // Something has to be registered for both calls: a save with nothing to write returns true
    // without making a file, so the missing folder would go unnoticed.
    registryAddGradient("sky", new Gradient{{{1, 1, 1, 1, 0}}, 0, -1});
    registryAddTexture(currentRegistry, "wood", nullptr)->sourcePath = "textures/wood.png";
    EXPECT_FALSE(SaveResources("no/such/folder/resources.json"));
    EXPECT_FALSE(SaveGradients("no/such/folder/resources.json"));
    EXPECT_EQ(logCount("Failed to write <assets/no/such/folder/resources.json>"), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "assets/no"));

    const std::string broken = "{\"texture_resources\": [";
    write(project->ResourcesPath(), broken);
    projectMakeCurrent(project.get());
    EXPECT_FALSE(LoadResources(project->ResourcesPath()));
    // A save has to keep what the file already holds, so text it cannot parse makes it return
    // false and leave the file as it was. Writing anyway would lose entries the program could not
    // read.
    EXPECT_FALSE(SaveResources(project->ResourcesPath()));
    EXPECT_FALSE(SaveGradients(project->ResourcesPath()));
    EXPECT_EQ(read(project->ResourcesPath()), broken);
    EXPECT_EQ(logCount("Failed to parse json content."), 1u);
}

TEST_F(ResourceFilesTest, EntriesThatCannotLoadAreKeptAndReportedOnce)
{
    const json original = json::parse(R"({
        "object_resources": [{"name": "rock", "path": "models/rock.lwo"}],
        "envmap_resources": [{"name": "sky", "path": "hdr/sky.hdr"}],
        "scene_uri_resources": [{"name": "city", "path": "gltf/city.gltf", "load_on_startup": true},
                                {"name": "park", "path": "gltf/park.gltf", "load_on_startup": false},
                                {"name": "plaza", "path": "gltf/plaza.gltf", "load_on_startup": null}],
        "texture_resources": [{"name": "absolute", "path": "/etc/outside.png"},
                              {"name": "escape", "path": "../outside.png"},
                              {"name": "odd", "path": 7}]})");
    json expected = original;
    expected["scene_uri_resources"][2]["load_on_startup"] = false; // null reads as false
    // The second pass loads the same entries in another project; the counts of 1 below show that
    // reports are remembered across projects.
    for (Project* p : {project.get(), other.get()})
    {
        write(p->ResourcesPath(), original.dump());
        projectMakeCurrent(p);
        ASSERT_TRUE(LoadResources(p->ResourcesPath()));
        auto* city = static_cast<SceneUriResource*>(get_by_name_type("city", PinTypeSceneUri));
        ASSERT_NE(city, nullptr);
        EXPECT_TRUE(city->loadOnStartup);
        // No record is found for a path that leaves the asset folder, yet the entry must be in the
        // saved file, so saving has to carry over entries that the registry does not offer.
        EXPECT_EQ(get_by_name_type("escape", PinTypeTexture), nullptr);
        ASSERT_TRUE(SaveResources(p->ResourcesPath()));
        EXPECT_EQ(json::parse(read(p->ResourcesPath())), expected);
    }
    EXPECT_EQ(logCount("Object resource <models/rock.lwo> cannot be loaded"), 1u);
    EXPECT_EQ(logCount("Environment map resource <hdr/sky.hdr> cannot be loaded"), 1u);
    EXPECT_EQ(logCount("Scene resource <gltf/city.gltf> cannot be loaded"), 1u);
    EXPECT_EQ(logCount("Scene resource <gltf/park.gltf>"), 0u);
    // Paths that leave the asset folder are never opened.
    EXPECT_EQ(logCount("Failed to find a file: ../outside.png"), 0u);
    EXPECT_EQ(logCount("Failed to find a file: /etc/outside.png"), 0u);
}

TEST_F(ResourceFilesTest, FailedTextureIsRememberedAndNotRetried)
{
    // Two names in each of two projects make four requests for one path. The single log line shows
    // that the failure is remembered by path and not by name or project.
    for (Project* p : {project.get(), other.get()})
    {
        write(p->ResourcesPath(), R"({"texture_resources": [{"name": "gone", "path": "textures/gone.png"},
                                                           {"name": "again", "path": "textures/gone.png"}]})");
        projectMakeCurrent(p);
        ASSERT_TRUE(LoadResources(p->ResourcesPath()));
        for (const char* name : {"gone", "again"})
        {
            auto* record = static_cast<TextureResource*>(get_by_name_type(name, PinTypeTexture));
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->texture, nullptr);
            EXPECT_EQ(record->sourcePath, "textures/gone.png");
        }
    }
    EXPECT_EQ(logCount("Failed to find a file: textures/gone.png"), 1u);
}

TEST_F(ResourceFilesTest, SecondEntriesUnderANameAreKeptInTheFile)
{
    const json original = json::parse(R"({
        "gradient_resources": [{"name": "fire", "interpolation": 0, "entries": [{"color": "ff0000ff", "pos": 0.0}]},
                               {"name": "fire", "interpolation": 1, "entries": [{"color": "00ff00ff", "pos": 0.5}]},
                               {"name": "ice", "interpolation": 3e9}],
        "texture_resources": [{"name": "wood", "path": "textures/oak.png"},
                              {"name": "wood", "path": "textures/pine.png"}]})");
    write(global->ResourcesPath(), original.dump());
    projectMakeCurrent(global.get());
    ASSERT_TRUE(LoadResources(global->ResourcesPath()));
    ASSERT_TRUE(LoadGradients(global->ResourcesPath()));
    // The first entry in the file takes the name, and lookups by that name do not reach the later
    // one.
    EXPECT_EQ(static_cast<TextureResource*>(get_by_name_type("wood", PinTypeTexture))->sourcePath, "textures/oak.png");
    EXPECT_EQ(gradientIn(global.get(), "fire")->interpolation, 0);
    EXPECT_EQ(gradientIn(global.get(), "ice"), nullptr) << "an interpolation no int holds is not read";
    ASSERT_TRUE(SaveResources(global->ResourcesPath()));
    ASSERT_TRUE(SaveGradients(global->ResourcesPath()));
    const json saved = json::parse(read(global->ResourcesPath()));
    EXPECT_EQ(saved["texture_resources"], original["texture_resources"]);
    ASSERT_EQ(saved["gradient_resources"].size(), 3u);
    EXPECT_EQ(saved["gradient_resources"][1], original["gradient_resources"][1]);
    EXPECT_EQ(saved["gradient_resources"][2], original["gradient_resources"][2]);
    EXPECT_EQ(logCount("<projects/global/resources.json>: a resource named <wood> already exists"), 1u);
    EXPECT_EQ(logCount("<projects/global/resources.json>: a resource named <fire> already exists"), 1u);
}

TEST_F(ResourceFilesTest, TextureWithoutALoaderIsKeptAndReportedOnce)
{
    // The loader hook is shared state, so the last line of this test installs it again; SetUp also
    // does so for each test of this fixture, should an assertion end this one early.
    resourceLoaders().loadTexture = nullptr;
    const std::string text = R"({"texture_resources": [{"name": "later", "path": "textures/later.png"}]})";
    for (Project* p : {project.get(), other.get()})
    {
        write(p->ResourcesPath(), text);
        projectMakeCurrent(p);
        ASSERT_TRUE(LoadResources(p->ResourcesPath()));
        auto* record = static_cast<TextureResource*>(get_by_name_type("later", PinTypeTexture));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->texture, nullptr);
        ASSERT_TRUE(SaveResources(p->ResourcesPath()));
        EXPECT_EQ(json::parse(read(p->ResourcesPath()))["texture_resources"], json::parse(text)["texture_resources"]);
    }
    EXPECT_EQ(logCount("Texture resource <textures/later.png> cannot be loaded"), 1u);
    textureLoaderInstall();
}
