#include "import_fixture.h"
#include "scene/lwo_import.h"
#include "scene/object.h"
#include "tools/model_writers.h"

#include <cmath>
#include <fmt/format.h>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The importer is the player itself in its import-only mode, for every test of this binary.
const bool importerKnown = (lwoImporterSettings().program = QUORVANE_BINARY, true);

const float* floatsAt(const Object* object, const char* name, uint32_t vertex)
{
    return reinterpret_cast<const float*>(geometryFindAttributeData(object->geometry, name)) + vertex * 3;
}
} // namespace

TEST_F(ImportTest, LwoBoxIsOneClosedSurfaceWithComputedBoundsAndNoColours)
{
    writeAsset("box.lwo", sampleLwoBox({"box", true, {0.25f, 0.5f, 1.0f}}));
    // The importer library's own lines stay out of the app's log for a model that loads.
    const Object* box = owned(entLoadLWO("box.lwo"), objectDestroyWithGeometry);
    EXPECT_EQ(logCount("Info,"), 0u) << log();
    EXPECT_EQ(logCount("Error,"), 0u) << log();
    EXPECT_EQ(logCount("Warn,"), 0u) << log();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->name, "box.lwo");
    const GeometryInformation* geometry = box->geometry;
    EXPECT_EQ(geometryTriangleCount(geometry), 12);
    ASSERT_EQ(geometry->surfaces.size(), 1u);
    EXPECT_EQ(geometry->surfaces[0]->name, "box");
    EXPECT_FLOAT_EQ(geometry->surfaces[0]->diffuse[2], 1.0f);
    EXPECT_EQ(geometryFindAttribute(geometry, "VTXAlbedo"), -1);
    EXPECT_EQ(geometryFindAttribute(geometry, "VTXUV0"), -1);
    EXPECT_FLOAT_EQ(box->boundsMin.x, -0.5f);
    EXPECT_FLOAT_EQ(box->boundsMax.z, 0.5f);
    // Every triangle faces out of the box: its normal points away from the centre.
    const Surface* surface = geometry->surfaces[0];
    for (uint32_t t = 0; t < surface->triangleCount; ++t)
    {
        const uint32_t* tri = surfaceTrianglePtr(surface, t);
        const float* a = floatsAt(box, "VTXCoords", tri[0]);
        const float* b = floatsAt(box, "VTXCoords", tri[1]);
        const float* c = floatsAt(box, "VTXCoords", tri[2]);
        const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const float* normal = floatsAt(box, "VTXNormals", tri[0]);
        EXPECT_GT(n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2], 0.0f) << "triangle " << t;
    }
    EXPECT_EQ(logCount("\"V:24 F:12 -0.500,-0.500,-0.500 - 0.500,0.500,0.500\\n\""), 1u);
}

TEST_F(ImportTest, LwoSurfacesTakeTheirMeshesVerticesInOrderAndUniqueNames)
{
    // A quad on surface 0 and a triangle on surface 1; only the first has a colour. (LightWave surfaces of one
    // name are one surface: the importer merges them.)
    const std::vector<float> points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 3, 0, 0, 4, 0, 0, 3, 1, 0};
    writeAsset("two.lwo", writeLwo2(points, {{0, 3, 2, 1}, {4, 6, 5}}, {0, 1},
                                    {{"paint", true, {1.0f, 0.0f, 0.0f}}, {"other", false, {}}}));
    const Object* object = owned(entLoadLWO("two.lwo"), objectDestroyWithGeometry);
    ASSERT_NE(object, nullptr);
    const GeometryInformation* geometry = object->geometry;
    ASSERT_EQ(geometry->surfaces.size(), 2u);
    EXPECT_EQ(geometry->vertexCount, 7u);
    EXPECT_FLOAT_EQ(geometry->surfaces[0]->diffuse[0], 1.0f);
    const Surface* second = geometry->surfaces[1];
    ASSERT_EQ(second->triangleCount, 1u);
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_GE(surfaceTrianglePtr(second, 0)[c], 4u);
        EXPECT_LT(surfaceTrianglePtr(second, 0)[c], 7u);
    }
    EXPECT_GE(floatsAt(object, "VTXCoords", 4)[0], 3.0f);
    EXPECT_NE(geometry->surfaces[0]->name, geometry->surfaces[1]->name);
}

TEST_F(ImportTest, UnreadableTruncatedAndGarbageLwoFilesGiveNullAndAnErrorLine)
{
    const std::vector<uint8_t> box = sampleLwoBox({"box", false, {}});
    writeAsset("truncated.lwo", std::vector<uint8_t>(box.begin(), box.begin() + 40));
    const char garbage[] = "FORM\x7f\xff\xff\xffLWO2PNTS\xff\xff\xff\xff junk";
    writeAsset("garbage.lwo", std::string(garbage, sizeof(garbage) - 1));
    writeAsset("empty.lwo", std::string());
    // A LightWave 5 object: the form and one chunk of points.
    const char lwob[] = "FORM\0\0\0\x1aLWOBPNTS\0\0\0\x0c\0\0\0\0\0\0\0\0\0\0\0\0";
    writeAsset("lwob.lwo", std::string(lwob, sizeof(lwob) - 1));
    const std::pair<const char*, const char*> cases[] = {
        {"missing.lwo", "Failed to load LWO file <missing.lwo>: it cannot be read"},
        {"empty.lwo", "Failed to load LWO file <empty.lwo>: it is empty"},
        {"truncated.lwo", "Failed to import LWO file <truncated.lwo>"},
        {"garbage.lwo", "Failed to import LWO file <garbage.lwo>"},
        {"lwob.lwo", "Failed to import LWO file <lwob.lwo>: it is a LightWave 5 object (LWOB); only objects of "
                     "LightWave 6 and later (LWO2) are read"},
        {"../outside.lwo", "Failed to load LWO file <../outside.lwo>: it lies outside the asset folder"}};
    for (const auto& [path, line] : cases)
    {
        EXPECT_EQ(entLoadLWO(path), nullptr) << path;
        EXPECT_EQ(logCount(line), 1u) << path;
    }
}

namespace
{
// A box.lwo the import must refuse, made in the asset folder, and the reason its log line gives.
struct RefusedLwo
{
    const char* name;
    void (*make)(const std::filesystem::path& path);
    const char* line;
    bool needsNonRoot = false;
};

// Writes a file of bytes, removing whatever a row made there before.
void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    writeTextFile(path, std::string(bytes.begin(), bytes.end()));
}

const RefusedLwo refusedLwos[] = {
    {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); },
     "LoadFile: Cannot read the file box.lwo: it is not a regular file (a directory)"},
    {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
     "LoadFile: Cannot read the file box.lwo: it is not a regular file (a FIFO)"},
    {"huge",
     [](const std::filesystem::path& p)
     {
         writeBytes(p, sampleLwoBox({"box", false, {}}));
         ASSERT_EQ(truncate(p.c_str(), off_t(64) << 30), 0);
     },
     "LoadFile: Cannot read the file box.lwo: it is larger than the limit of 1073741824 bytes"},
    {"locked",
     [](const std::filesystem::path& p)
     {
         writeBytes(p, sampleLwoBox({"box", false, {}}));
         std::filesystem::permissions(p, std::filesystem::perms::none);
     },
     "LoadFile: Cannot read the file box.lwo: Permission denied", true},
    // Well-formed, but the importer's reading of its texture map grows with the square of the entries: far past
    // the test's time limit.
    {"slow",
     [](const std::filesystem::path& p) {
         writeBytes(p, sampleLwoBox({"box", false, {}}, 64000));
     },
     "Failed to import LWO file <box.lwo>: the import took longer than its limit of 300 ms, so it was stopped"},
};

struct RefusedLwoTest : ImportTest, testing::WithParamInterface<RefusedLwo>
{
    void TearDown() override
    {
        lwoImporterSettings().timeLimit = kDefaultLimit;
        ImportTest::TearDown();
    }
    const std::chrono::milliseconds kDefaultLimit = lwoImporterSettings().timeLimit;
};
} // namespace

TEST_P(RefusedLwoTest, IsRefusedWithOneLineNamingTheReason)
{
    const RefusedLwo& c = GetParam();
    if (c.needsNonRoot && geteuid() == 0)
        GTEST_SKIP() << "root reads a file whatever its permissions (the file reads' own test covers a system error)";
    c.make(dir.path / "assets/box.lwo");
    lwoImporterSettings().timeLimit = std::chrono::milliseconds(300);
    EXPECT_EQ(entLoadLWO("box.lwo"), nullptr);
    EXPECT_EQ(logCount(c.line), 1u) << log();
    EXPECT_EQ(logCount("Failed to find a file"), 0u) << log();
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedLwoTest, testing::ValuesIn(refusedLwos),
                         [](const testing::TestParamInfo<RefusedLwo>& info) { return std::string(info.param.name); });

// A surface whose sidedness is front and back marks the surface double-sided; one that says nothing does not.
TEST_F(ImportTest, LwoDoubleSidedSurfacesMarkTheirSurfaces)
{
    const std::vector<float> points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 3, 0, 0, 4, 0, 0, 3, 1, 0};
    LwoSurface card = {"card", false, {}};
    card.doubleSided = true;
    writeAsset("sides.lwo", writeLwo2(points, {{0, 3, 2, 1}, {4, 6, 5}}, {0, 1}, {card, {"plain", false, {}}}));
    const Object* object = owned(entLoadLWO("sides.lwo"), objectDestroyWithGeometry);
    ASSERT_NE(object, nullptr);
    const GeometryInformation* geometry = object->geometry;
    ASSERT_EQ(geometry->surfaces.size(), 2u);
    std::map<std::string, bool> sides;
    for (const Surface* surface : geometry->surfaces)
        sides[surface->name] = surface->doubleSided;
    EXPECT_EQ(sides, (std::map<std::string, bool>{{"card", true}, {"plain", false}}));
}

// A damaged or cut file, and one with a vertex beyond the range a model may reach or not a finite point, is refused
// with exactly one line naming the file and what is wrong.
TEST_F(ImportTest, UnreadableLwoFilesAndOutlandishVerticesGiveOneLineEach)
{
    const std::vector<uint8_t> box = sampleLwoBox({"box", false, {}});
    auto boxWithPoint = [](float y)
    {
        std::vector<float> points;
        for (int i = 0; i < 8; ++i)
            points.insert(points.end(), {i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
        points[4] = y; // point 1's y
        return writeLwo2(points, {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}},
                         std::vector<uint16_t>(6, 0), {{"box", false, {}}});
    };
    const struct
    {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* line;
    } cases[] = {
        {"cut.lwo", std::vector<uint8_t>(box.begin(), box.begin() + 40),
         "Failed to import LWO file <cut.lwo>: it is cut short or damaged: a chunk reaches past the end of the file"},
        {"far.lwo", boxWithPoint(2.5e24f),
         "Failed to import LWO file <far.lwo>: point 1 of layer 0 lies at (0.5, 2.5e+24, -0.5), farther than 10000000 "
         "from the origin on an axis"},
        {"nan.lwo", boxWithPoint(NAN),
         "Failed to import LWO file <nan.lwo>: point 1 of layer 0 lies at (0.5, nan, -0.5), which is not a point in "
         "space"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        logReset();
        writeAsset(c.file, c.bytes);
        EXPECT_EQ(entLoadLWO(c.file), nullptr);
        EXPECT_EQ(logCount(c.line), 1u) << log();
        EXPECT_EQ(logCount(fmt::format("<{0}>", c.file)), 2u) << log(); // its "Loading" line and the refusal
        EXPECT_EQ(logCount("Error,"), 0u) << log();
    }
}
