/*
 * Checks the resource manager's decisions that need no graphics device: what kind of file was
 * dropped, how large a preview is, who is told of a replacement or deletion, and which paths are
 * refused. The fixture supplies a temporary asset folder, a shown project, components that name
 * resources by string, and a log to search. Deletion is followed through a save and a load into a
 * fresh registry, so that the running session can be compared with a restart. Tests that attach a
 * local registry put the fixture's back before the local one ends.
 */
#include "cvar_editing_test_support.h"
#include "editor/resource_manager.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// Handles the replacement itself, as components that rebuild from the new record do.
struct SelfReplacingComponent : SampleComponent
{
    using SampleComponent::SampleComponent;
    // Returning true tells the caller that the component has dealt with the change, so its string
    // is left as it was and no modification is reported to it.
    bool VariableResourceReplaced(Cvar* cvar, Resource*, Resource* newResource) override
    {
        replaced.emplace_back(cvar, newResource);
        return true;
    }
    std::vector<std::pair<Cvar*, Resource*>> replaced;
};

using ResourceManagerTest = CvarEditingTest;

// PATH leads to a stand-in opener that writes its arguments, one per line, to a file.
class FakeOpener
{
  public:
    explicit FakeOpener(const fs::path& folder) : bin(folder / "bin"), output(folder / "opened.txt")
    {
        fs::create_directories(bin);
        // The script writes to a .part file and then renames it, so the waiting test cannot read a
        // half-written list. It calls mv by its full path because PATH holds nothing but this
        // folder while the script runs.
        writeTextFile(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                            output.string() + ".part\n/bin/mv " + output.string() + ".part " +
                                            output.string() + "\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // Copied into a string at once, because the setenv below may invalidate the pointer that
        // getenv returned.
        savedPath = path ? path : "";
        // PATH is replaced, not extended, so a desktop's own xdg-open cannot be started, and none
        // is found after remove().
        setenv("PATH", bin.c_str(), 1);
    }
    ~FakeOpener() { setenv("PATH", savedPath.c_str(), 1); }
    void remove() { fs::remove(bin / "xdg-open"); }
    // What the opener was handed, once it has run; empty when it did not run within a few seconds.
    std::string waitForArguments()
    {
        // The opener runs apart from the test, so its output is polled for up to 200 * 20 ms = 4
        // seconds.
        for (int i = 0; i < 200 && !fs::exists(output); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string text = fs::exists(output) ? readTextFile(output) : std::string();
        // Removed after reading, so that a later wait cannot return the arguments of an earlier
        // call.
        fs::remove(output);
        return text;
    }

    fs::path bin, output;
    std::string savedPath;
};
} // namespace

TEST(ResourceDropKind, ByTheFileNameExtensionWhateverItsCase)
{
    // What counts is the text after the last dot of the file name: "x.png.bak" ends in .bak, a dot
    // in a folder's name has no effect, and "png" has no extension. A name that fits no other kind
    // is taken for a model, so the model import is what rejects it.
    const std::pair<const char*, DroppedFileKind> cases[] = {
        {"/data/assets/img/logo.png", DroppedFileKind::Image},
        {"/data/assets/img/LOGO.PNG", DroppedFileKind::Image},
        {"photo.Jpg", DroppedFileKind::Image},
        {"scan.JPEG", DroppedFileKind::Image},
        {"x.png.bak", DroppedFileKind::Model},
        {"maps/sky.HDR", DroppedFileKind::Envmap},
        {"models/tree.gltf", DroppedFileKind::Scene},
        {"models.gltf/tree.lwo", DroppedFileKind::Model},
        {"textures.png/README", DroppedFileKind::Model},
        {"png", DroppedFileKind::Model},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(resourceDropKind(path), kind) << path;
}

TEST(ResourcePreviewSize, SixtyFourHighWithTheAspectClamped)
{
    // The width is 64 * width / height, held between 16 and 256: 200 x 100 gives 128, 16 x 1024
    // would give 1 and becomes 16, and 4096 x 16 would give 16384 and becomes 256. A height of 0
    // must not be divided by and gives a square.
    const struct
    {
        int32_t width, height;
        float previewWidth;
    } cases[] = {{16, 1024, 16.0f},  {32, 64, 32.0f},    {64, 64, 64.0f},
                 {200, 100, 128.0f}, {4096, 16, 256.0f}, {8, 0, 64.0f}};
    for (const auto& c : cases)
    {
        const ImVec2 size = resourcePreviewSize(c.width, c.height);
        EXPECT_EQ(size.x, c.previewWidth) << c.width << " x " << c.height;
        EXPECT_EQ(size.y, 64.0f);
    }
}

TEST_F(ResourceManagerTest, ReplacingRepointsEveryUserUnlessItHandlesTheReplacement)
{
    TextureResource oldImage("img/old.png"), newImage("img/new.png");
    SampleComponent* first = add("first");
    SampleComponent* second = add("second");
    SampleComponent* other = add("other");
    auto handler = std::make_unique<SelfReplacingComponent>("handler");
    currentProject->components.push_back(handler.get());
    first->ramp.string_value = second->ramp.string_value = handler->ramp.string_value = "img/old.png";
    // Begins with the old name but is not equal to it, so a comparison by prefix would wrongly
    // change this component.
    other->ramp.string_value = "img/old.png.bak";

    replace_resource_in_components(&oldImage, &newImage);

    for (SampleComponent* user : {first, second})
    {
        EXPECT_EQ(user->ramp.string_value, "img/new.png") << user->name;
        EXPECT_EQ(user->modified, std::vector<Cvar*>{&user->ramp}) << user->name;
    }
    // The handler keeps the old name: the manager neither rewrites the string nor reports a change
    // once the component has answered for itself.
    EXPECT_EQ(handler->ramp.string_value, "img/old.png");
    EXPECT_TRUE(handler->modified.empty());
    ASSERT_EQ(handler->replaced.size(), 1u);
    EXPECT_EQ(handler->replaced[0], (std::pair<Cvar*, Resource*>{&handler->ramp, &newImage}));
    EXPECT_EQ(other->ramp.string_value, "img/old.png.bak");
    EXPECT_TRUE(other->modified.empty());
    const std::string text = log();
    // The log names the handler as well, so the line marks a user that was found, whether or not
    // its string was rewritten.
    for (const char* user : {"first", "second", "handler"})
        EXPECT_NE(text.find("Replacing resource in <" + std::string(user) + "> : <Ramp>"), std::string::npos) << user;
    EXPECT_EQ(text.find("Replacing resource in <other>"), std::string::npos);
}

TEST_F(ResourceManagerTest, DropsOutsideTheAssetFolderOrUnderATakenNameAddNothing)
{
    writeTextFile(dir.path / "assets/models/tree.gltf", "{}");
    writeTextFile(dir.path / "assets/other/tree.gltf", "{}");
    writeTextFile(dir.path / "outside/lake.gltf", "{}");
    writeTextFile(dir.path / "assets/models/broken.png.bak", "not a model");

    // A scene is registered under its file name alone, with the path from the asset folder kept
    // apart. Two files called tree.gltf in different folders therefore compete for one name.
    Resource* scene = resourceManagerAddDropped((dir.path / "assets/models/tree.gltf").string());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->name, "tree.gltf");
    EXPECT_EQ(static_cast<SceneUriResource*>(scene)->path, "models/tree.gltf");

    EXPECT_EQ(resourceManagerAddDropped((dir.path / "assets/other/tree.gltf").string()), nullptr);
    // The refused drop must leave the first record in place, not point it at the second file.
    EXPECT_EQ(static_cast<SceneUriResource*>(get_by_name("tree.gltf"))->path, "models/tree.gltf");
    EXPECT_EQ(resourceManagerAddDropped((dir.path / "outside/lake.gltf").string()), nullptr);
    EXPECT_EQ(resourceManagerAddDropped((dir.path / "assets/models/broken.png.bak").string()), nullptr);
    EXPECT_EQ(currentRegistry->resources.size(), 1u);
    const std::string text = log();
    EXPECT_NE(text.find("A resource named <tree.gltf> already exists"), std::string::npos) << text;
    EXPECT_NE(text.find("Path <../outside/lake.gltf> leaves the asset folder"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to import LWO file <models/broken.png.bak>"), std::string::npos) << text;
}

TEST_F(ResourceManagerTest, OpenFolderHandsOnlyExistingFoldersInsideTheAssetsToTheOpener)
{
    // A space, a semicolon and a command substitution: if the path went through a shell, it would
    // be split and the touch would run.
    const std::string odd = "maps/odd dir;$(touch pwned)";
    fs::create_directories(dir.path / "assets" / odd);
    fs::create_directories(dir.path / "outside");
    // This link lies inside the asset folder by its spelling but leads outside it, so a check of
    // the text alone would let it through.
    fs::create_directory_symlink(dir.path / "outside", dir.path / "assets/link_out");
    FakeOpener opener(dir.path);

    // The file sky.hdr is never created; it is enough that the folder that would hold it exists.
    ASSERT_TRUE(resourceManagerOpenFolder(odd + "/sky.hdr"));
    // The opener writes one line for each argument, so a single line with the whole name shows
    // that the path arrived as one argument.
    EXPECT_EQ(opener.waitForArguments(), (dir.path / "assets" / odd).string() + "\n");
    EXPECT_FALSE(fs::exists(dir.path / "pwned"));
    EXPECT_FALSE(fs::exists(dir.path / "assets/maps/pwned"));

    for (const char* refused : {"../outside/x.png", "link_out/x.png", "/etc/x.png", "missing/x.png", ""})
        EXPECT_FALSE(resourceManagerOpenFolder(refused)) << refused;

    opener.remove();
    // The same path was accepted above, so this failure comes from the absent opener, and the
    // caller learns of it through the return value.
    EXPECT_FALSE(resourceManagerOpenFolder(odd + "/sky.hdr"));
    const std::string text = log();
    EXPECT_NE(text.find("xdg-open was not found"), std::string::npos) << text;
    EXPECT_NE(text.find("does not exist"), std::string::npos) << text;
}

// "Del" on a resource in use: the nodes that use it are named and told at once, and what the session then holds is
// what a restart from the saved resources holds: nothing under that name, the nodes still naming it.
TEST_F(ResourceManagerTest, DeletingAResourceInUseNamesItsUsersAndLeavesWhatARestartLeaves)
{
    // One kind of resource to delete, with the log line expected. The make function registers into
    // whichever registry is current when it is called, so it must run after the case's own
    // registry has been made current.
    struct Case
    {
        const char* name;
        Resource* (*make)(const char* name);
        const char* line;
    };
    const Case cases[] = {
        {"box",
         [](const char* name) -> Resource*
         {
             ObjectListResource* objects = registryAddObjects(currentRegistry, name, {});
             objects->sourcePath = "models/box.lwo";
             return objects;
         },
         "Deleted object <box>, which <first>, <second> in <projects/shown/graph.json> use; they now go without it"},
        // A model file's record, registered under its name and under one that begins with the file's path.
        {"column.glb/meshes/0",
         [](const char* name) -> Resource*
         {
             ObjectListResource* objects = registryAddObjects(currentRegistry, name, {});
             objects->sourcePath = "models/column.glb";
             // Both names lead to one record, so the deletion has to remove two entries; erasing
             // just the name shown would leave a pointer to a deleted record.
             registryInsert("models/column.glb/meshes/0", objects);
             return objects;
         },
         "Deleted object <column.glb/meshes/0>, which <first>, <second> in <projects/shown/graph.json> use; they now "
         "go without it"},
        {"sky",
         [](const char* name) -> Resource*
         {
             EnvmapResource* envmap = registryAddEnvmap(currentRegistry, name, nullptr, nullptr);
             envmap->sourcePath = "envmaps/sky.hdr";
             return envmap;
         },
         "Deleted environment map <sky>, which <first>, <second> in <projects/shown/graph.json> use; they now go "
         "without it"},
        {"picture",
         [](const char* name) -> Resource*
         {
             TextureResource* image = registryAddTexture(currentRegistry, name, nullptr);
             image->sourcePath = "img/picture.png";
             return image;
         },
         "Deleted texture <picture>, which <first>, <second> in <projects/shown/graph.json> use; they now go "
         "without it"},
    };
    fs::create_directories(dir.path / "assets/projects/shown");
    for (const Case& c : cases)
    {
        // A fresh registry for each case, so that records from the case before cannot affect the
        // lookups or the saved file.
        ResourceRegistry session;
        shown.registry = &session;
        // Both lists are emptied, so the expected log line, which names exactly two users, is not
        // met by components of an earlier case.
        currentProject->components.clear();
        components.clear();
        projectMakeCurrent(&shown);
        SampleComponent* first = add("first");
        SampleComponent* second = add("second");
        SampleComponent* other = add("other");
        first->ramp.string_value = second->ramp.string_value = c.name;
        // A longer name with the same beginning, such as "box2" for "box": this component must be
        // neither named nor told.
        other->ramp.string_value = std::string(c.name) + "2";
        Resource* deleted = c.make(c.name);
        // A second record that must survive. Without it, a save or load that did nothing would
        // also leave the deleted name absent and the comparison below would pass.
        registryAddSceneUri(currentRegistry, "kept.gltf", "models/kept.gltf");

        resourceManagerDelete(deleted);

        // Walks all the entries and compares addresses, which finds the record under whatever name
        // it has and never reads through the deleted pointer.
        for (const auto& [name, record] : session.resources)
            EXPECT_NE(record, deleted) << c.name << " is still registered as " << name;
        EXPECT_NE(log().find(c.line), std::string::npos) << log();
        for (SampleComponent* user : {first, second})
        {
            EXPECT_EQ(user->modified, std::vector<Cvar*>{&user->ramp}) << c.name << " " << user->name;
            EXPECT_EQ(user->ramp.string_value, c.name) << "the graph keeps the name";
        }
        EXPECT_TRUE(other->modified.empty()) << c.name;

        // The save and the load into an empty registry play the part of a restart: a deletion that
        // left the record in the file would bring it back here.
        SaveResources(currentProject->ResourcesPath());
        ResourceRegistry restarted;
        shown.registry = &restarted;
        projectMakeCurrent(&shown);
        LoadResources(currentProject->ResourcesPath());
        EXPECT_EQ(restarted.resources.count("kept.gltf"), 1u) << c.name;
        EXPECT_EQ(restarted.resources.count(c.name), 0u) << c.name;
        // Both local registries end with this pass of the loop, so the project is pointed back at
        // the fixture's before they do.
        shown.registry = &shownRegistry;
        projectMakeCurrent(&shown);
    }

    // A resource no node uses goes with a line that says so.
    ResourceRegistry unused;
    shown.registry = &unused;
    projectMakeCurrent(&shown);
    // The components of the last case are still in the project, but they name "picture" and
    // "picture2", so none of them uses "spare".
    resourceManagerDelete(registryAddTexture(currentRegistry, "spare", nullptr));
    EXPECT_EQ(unused.resources.count("spare"), 0u);
    EXPECT_NE(log().find("Deleted texture <spare>; no node uses it"), std::string::npos) << log();
    shown.registry = &shownRegistry;
    projectMakeCurrent(&shown);
}
