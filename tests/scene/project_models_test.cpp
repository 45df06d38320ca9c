#include "import_fixture.h"
#include "scene/import_loaders.h"
#include "tools/model_writers.h"

#include <nlohmann/json.hpp>

// A project's models that cannot be read are refused with one line each, and the project loads the rest, as at
// start-up: the process goes on.
TEST_F(ImportTest, ProjectNamingMalformedModelsLoadsWithoutThemAndNamesEach)
{
    importLoadersInstall();
    auto corpusInput = [](const char* input)
    { return readTextFile(std::filesystem::path(QV_ASSETS_DIR) / "../fuzz" / input); };
    const std::vector<uint8_t> glb = sampleSkinnedGlb();
    const struct
    {
        const char* path;
        std::string bytes;
        const char* list; // where the project names the file
        const char* line;
    } models[] = {
        // Begins like an LWO file; the importer took it for another format and aborted in its post-processing.
        {"models/box.lwo", corpusInput("lwo/corpus/1022ce2a98d1ebfecc1196585246823d489107e3"), "object_resources",
         "Failed to import LWO file <models/box.lwo>: it is not a LightWave object file"},
        {"models/column.lwo", std::string(glb.begin(), glb.end()), "object_resources",
         "Failed to import LWO file <models/column.lwo>: it is not a LightWave object file"},
        // "bufferViews" misspelt: an empty accessor names a view the file does not have.
        {"models/empty.gltf", corpusInput("gltf/corpus/b1366a4de1f81b5d3ff736870d454db9c174bb1a"),
         "scene_uri_resources", "Cannot import <models/empty.gltf>: accessor 0 names a missing buffer view"},
    };
    nlohmann::json resources = {{"object_resources", {{{"name", "good"}, {"path", "models/good.lwo"}}}}};
    writeAsset("models/good.lwo", sampleLwoBox({"box", false, {}}));
    for (const auto& model : models)
    {
        writeAsset(model.path, model.bytes);
        resources[model.list].push_back({{"name", model.path}, {"path", model.path}});
        if (model.list == std::string("scene_uri_resources"))
            resources[model.list].back()["load_on_startup"] = true;
    }
    writeAsset("projects/p/resources.json", resources.dump());
    LoadResources("projects/p/resources.json");

    EXPECT_NE(get_by_name_type("good", PinTypeObjects), nullptr);
    for (const auto& model : models)
    {
        EXPECT_EQ(logCount(model.line), 1u) << model.path << "\n" << log();
        EXPECT_EQ(get_by_name_type(model.path, PinTypeObjects), nullptr) << model.path;
    }
}
