/*
 * These tests cover writing a cvar tree as JSON and reading it back. Writing is compared with
 * stored texts, and saving also checks how paths are resolved and that a failed save leaves the
 * old file in place. Loading meets two kinds of cvar: those already registered by code, which take
 * the value and keep their type, and unknown names, which become placeholders until code registers
 * them. The name of the top branch decides whether the given node itself or a child of it is
 * filled. The later tests feed in values and files that cannot be read, and check that good data
 * still loads and that what could not be read is not lost on the next save.
 */
#include "graph/cvar_tree_file.h"

#include "core/project.h"
#include "cvar_test_support.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>

namespace
{
// The target branch is passed explicitly, so the tests do not depend on the current branch.
constexpr CvarRegisterMode kNode = CvarRegisterMode::Node;

// Reads an expected text from a folder that is fixed when the tests are compiled.
std::string golden(const char* name) { return readTextFile(std::filesystem::path(QV_GRAPH_GOLDEN_DIR) / name); }

const char* const kShapes[] = {"box", "sphere", nullptr};

// An address that only serves for comparison and must never be dereferenced.
Material* fakeRoot() { return reinterpret_cast<Material*>(uintptr_t(0x100)); }
std::string fakeName(const Material*) { return "flat"; }
// Finds nothing, so any material name in a file counts as unknown.
Material* findNothing(const std::string&, const std::string&) { return nullptr; }
} // namespace

TEST_F(CvarTest, FreshRootWithGlobalsSerialisesToTheExpectedShape)
{
    CvarTreePushBranch("globals", CvarRegisterMode::Root);
    CvarTreePopBranch();
    // The comparison is of the exact text, so a change in key order or spacing also fails here.
    EXPECT_EQ(CvarTreeToString(CvarTreeRoot), golden("root_globals.json"));
}

TEST_F(CvarTest, EveryTypeSerialisesToTheExpectedShape)
{
    // Set before the tree is filled because a material is written by name, and the name comes from
    // this lookup.
    cvarSetMaterialLookup({findNothing, fakeName});
    CvarTreeNode comp("comp", nullptr);
    comp.color = {1.0f, 0.5f, 0.0f, 1.0f};
    comp.open = 0;
    Cvar f, i, button, color, v3, e, curve, mat, b, texture, image, v2, text, hidden, broken;
    CvarTreeRegisterFloat(&f, "float", 0.1f, 0, 1, kNode, &comp);
    // Larger than 2 to the power 53 and odd, so a uuid that passed through a double on its way to
    // the text would come out changed.
    f.uuid = 12345678901234567ull;
    f.graph_exposed = 1;
    CvarTreeRegisterInt(&i, "int", 3, kNode, &comp);
    CvarTreeRegisterButton(&button, "button", kNode, &comp);
    CvarTreeRegisterColor(&color, "color", {1.0f, 0.5f, 0.25f, 0.0f}, kNode, &comp);
    CvarTreeRegisterVec3(&v3, "vec3", {1, 2, 3}, kNode, &comp);
    CvarTreeRegisterEnum(&e, "enum", kShapes, 1, kNode, &comp);
    auto keys = std::make_shared<CurveValue>();
    keys->keys = {{0.0f, 0.25f}, {0.5f, 1.0f}};
    keys->interpolation = 2;
    CvarTreeRegisterCurve(&curve, "curve", keys, kNode, &comp);
    CvarTreeRegisterMaterial(&mat, "material", fakeRoot(), kNode, &comp);
    CvarTreeRegisterBool(&b, "bool", 1, kNode, &comp);
    CvarTreeRegisterResource(&texture, "texture", "noise", 15, kNode, &comp);
    // The texture gets parameters of its own, while the image below keeps the defaults.
    texture.clip_01 = 1;
    texture.remap_from = -0.5f;
    CvarTreeRegisterResource(&image, "image", "layer/0", 14, kNode, &comp);
    CvarTreeRegisterVec2(&v2, "vec2", 0.5f, -1, kNode, &comp);
    // The line break and the quotes have to be escaped to keep the JSON valid.
    CvarTreeRegisterText(&text, "text", "line 1\n\"quoted\"", kNode, &comp);
    CvarTreeRegisterFloat(&hidden, "info", 1, 0, 1, kNode, &comp);
    hidden.info_only = 1;
    CvarTreeRegisterFloat(&broken, "nan", 0, 0, 1, kNode, &comp);
    // JSON has no NaN, so this checks which number is written in its place.
    broken.value.x = std::numeric_limits<float>::quiet_NaN();

    CvarTreeNode* child = CvarTreePushBranch("child", kNode, &comp);
    // Branch colours are written as hex digits, two to a component, so -1 and 2 show what happens
    // outside the range 0 to 1.
    child->color = {-1.0f, 2.0f, 0.0f, 0.5f};
    auto emptyCurve = std::make_shared<CurveValue>();
    // Cleared to cover a curve with no keys, next to the one with two keys above.
    emptyCurve->keys.clear();
    Cvar flat;
    CvarTreeRegisterCurve(&flat, "flat", emptyCurve, kNode, child);
    // The golden text covers the branch as part of its parent; the last check below asks for this
    // branch alone.
    CvarTreePushBranch("unsaved", kNode, &comp)->save = 0;
    CvarTreePopBranch();

    EXPECT_EQ(CvarTreeToString(&comp), golden("all_types.json"));
    EXPECT_EQ(CvarTreeToString(child->parent->children[1].get()), "") << "a branch that is not saved has no text";
}

TEST_F(CvarTest, SaveReplacesTheFileAndResolvesPaths)
{
    Cvar speed;
    CvarTreeRegisterFloat(&speed, "speed", 2, 0, 1, CvarRegisterMode::Root);
    // An older file has to be there for the save to replace.
    writeTextFile(dir.path / "assets/projects/demo/variables.json", "old");

    CvarTreeSave(CvarTreeRoot, "projects/demo/variables.json");
    const std::string saved = readTextFile(dir.path / "assets/projects/demo/variables.json");
    EXPECT_EQ(saved, CvarTreeToString(CvarTreeRoot));
    // The new text is written beside the target and then moved over it, so no temporary file may
    // remain.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "assets/projects/demo/variables.json.tmp"));
    // The brackets are empty because the root branch has no name.
    EXPECT_EQ(logCount("[CvarTreeSave :  889]\"Saving cvar tree node <> to <assets/projects/demo/variables.json>\""),
              1u);

    // A path that starts with a slash is used as it stands, without the asset base in front.
    const std::string absolute = (dir.path / "elsewhere.json").string();
    ASSERT_EQ(absolute[0], '/');
    CvarTreeSave(CvarTreeRoot, absolute);
    EXPECT_EQ(readTextFile(absolute), saved);

    // Saving does not create folders: it logs the reason and gives up.
    CvarTreeSave(CvarTreeRoot, "missing/folder/variables.json");
    // The line names the file and the reason.
    EXPECT_EQ(logCount("[CvarTreeSave :  892]\"Failed to open file. Aborting: <assets/missing/folder/variables.json>: "
                       "cannot make a file in the folder <assets/missing/folder>: No such file or directory\""),
              1u);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "assets/missing"));

    // A target that cannot be replaced keeps what it was and leaves no temporary file behind.
    std::filesystem::create_directories(dir.path / "assets/taken/variables.json/inner");
    // A folder that is not empty stands at the target path, so the finished file cannot take its
    // place.
    CvarTreeSave(CvarTreeRoot, "taken/variables.json");
    EXPECT_TRUE(std::filesystem::exists(dir.path / "assets/taken/variables.json/inner"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "assets/taken/variables.json.tmp"));
    // The one entry is the folder itself, so no leftover under another name has stayed either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path / "assets/taken"), {}), 1);
    EXPECT_EQ(logCount("Failed to write <assets/taken/variables.json>: Is a directory; the previous file is kept"), 1u);
}

TEST_F(CvarTest, SavedTreeLoadsBackIntoRegisteredCvars)
{
    CvarTreeNode comp("comp", nullptr);
    Cvar color, texture, text, v3;
    CvarTreeRegisterColor(&color, "color", {1.0f, 0.5f, 0.0f, 1.0f}, kNode, &comp);
    CvarTreeRegisterResource(&texture, "texture", "noise", 15, kNode, &comp);
    // Values other than the defaults, so the round trip shows that they are really written and
    // read.
    texture.clip_01 = 1;
    texture.remap_from = -1.0f;
    texture.remap_to = 2.0f;
    texture.uuid = 99;
    CvarTreeRegisterText(&text, "text", "hello", kNode, &comp);
    CvarTreeRegisterVec3(&v3, "v3", {1, 2, 3}, kNode, &comp);
    const std::string saved = CvarTreeToString(&comp);

    // A second tree with the same names but zero or empty values, so whatever matches afterwards
    // must come from the text.
    CvarTreeNode loaded("comp", nullptr);
    Cvar color2, texture2, text2, v32;
    CvarTreeRegisterColor(&color2, "color", {0, 0, 0, 0}, kNode, &loaded);
    CvarTreeRegisterResource(&texture2, "texture", "", 15, kNode, &loaded);
    CvarTreeRegisterText(&text2, "text", "", kNode, &loaded);
    CvarTreeRegisterVec3(&v32, "v3", {0, 0, 0}, kNode, &loaded);
    EXPECT_EQ(CvarTreeLoadFromString(saved, kNode, &loaded), &loaded);

    // Comparing the texts covers every field that is written in one check.
    EXPECT_EQ(CvarTreeToString(&loaded), saved);
    EXPECT_EQ(texture2.uuid, 99u);
    EXPECT_EQ(texture2.clip_01, 1);
    EXPECT_FLOAT_EQ(texture2.remap_to, 2.0f);
    // Each entry met its registered cvar, so no placeholder was added.
    EXPECT_EQ(loaded.variables.size(), 4u);
}

TEST_F(CvarTest, BranchKeysAndColours)
{
    CvarTreeNode comp("comp", nullptr);
    CvarTreeLoadFromString(R"({"branch_name": "comp", "children": [
        {"branch_name": "a", "color": "#ff7f00ff", "open": true},
        {"branch_name": "b"},
        {"branch_name": "c", "color": "#zz"}]})",
                           kNode, &comp);
    EXPECT_EQ(comp.open, 0) << "missing \"open\" loads closed";
    EXPECT_FLOAT_EQ(comp.color.w, 0.0f) << "missing \"color\" reads #00000000";
    ASSERT_EQ(comp.children.size(), 3u);
    const CvarTreeNode* a = comp.children[0].get();
    EXPECT_EQ(a->open, 1);
    EXPECT_FLOAT_EQ(a->color.x, 1.0f);
    // The digits are red, green, blue and alpha: 7f is 127, and 127 / 255 is about 0.498.
    EXPECT_NEAR(a->color.y, 0.498f, 0.001f);
    EXPECT_FLOAT_EQ(a->color.z, 0.0f);
    EXPECT_FLOAT_EQ(a->color.w, 1.0f);
    EXPECT_EQ(comp.children[1]->open, 0);
    EXPECT_FLOAT_EQ(comp.children[2]->color.x, 0.0f) << "an unreadable number counts as 0";
}

TEST_F(CvarTest, TopBranchNameDecidesTheTarget)
{
    CvarTreeNode comp("comp", nullptr);
    CvarTreeNode* previous = CvarTreeCurrent;
    // The top name equals the name of the node, so the node itself is filled.
    CvarTreeLoadFromString(R"({"branch_name": "comp", "open": true})", kNode, &comp);
    EXPECT_EQ(comp.open, 1);
    EXPECT_TRUE(comp.children.empty());
    EXPECT_EQ(CvarTreeCurrent, previous) << "nothing was pushed";

    // Another top name means a child of that name, which is created below the node when there is
    // none.
    const std::string other = R"({"branch_name": "other", "open": true, "variables": [
        {"name": "x", "type": 0, "value": {"v": 1.0}}]})";
    CvarTreeLoadFromString(other, kNode, &comp);
    CvarTreeLoadFromString(other, kNode, &comp);
    ASSERT_EQ(comp.children.size(), 1u) << "the child of that name is reused";
    EXPECT_EQ(comp.children[0]->branch_name, "other");
    EXPECT_EQ(comp.children[0]->variables.size(), 1u);
    // The child was pushed and popped again, which leaves its parent current and not the branch
    // from before the load.
    EXPECT_EQ(CvarTreeCurrent, &comp);
}

TEST_F(CvarTest, FileValuesMeetRegisteredCvars)
{
    CvarTreeNode comp("comp", nullptr);
    Cvar count, v3, v2, button, tagged;
    CvarTreeRegisterInt(&count, "count", 1, kNode, &comp);
    CvarTreeRegisterVec3(&v3, "v3", {0, 0, 0}, kNode, &comp);
    CvarTreeRegisterVec2(&v2, "v2", 0, 0, kNode, &comp);
    CvarTreeRegisterButton(&button, "press", kNode, &comp);
    CvarTreeRegisterFloat(&tagged, "tagged", 0, 0, 1, kNode, &comp);
    // The file's entry has neither key, so loading must clear both.
    tagged.uuid = 42;
    tagged.graph_exposed = 1;
    // The entries pair each kind of registered cvar with a value that does not quite fit it, and
    // mix in names the branch does not know.
    CvarTreeLoadFromString(R"({"branch_name": "comp", "variables": [
        {"name": "count", "type": 1, "value": {"v": 2.5}},
        {"name": "placeholder", "type": 1, "value": {"v": 2.5}},
        {"name": "v3", "type": 0, "value": {"v": 7.0}},
        {"name": "v2", "type": 9, "value": {"v": true}},
        {"name": "press", "type": 2, "uuid": 8, "graph_exposed": true},
        {"name": "ghost", "type": 2},
        {"name": "odd", "type": 3, "value": {"v": 1.0}},
        {"name": "tagged", "type": 0, "value": {"v": 0.5}}]})",
                           kNode, &comp);

    EXPECT_FLOAT_EQ(count.value.x, 2.5f) << "a registered Int keeps the fraction";
    Cvar* placeholder = CvarTreeFindCvar("placeholder", &comp);
    ASSERT_NE(placeholder, nullptr);
    // The same 2.5 is cut to 2 here, because the placeholder is created as an Int from the file.
    EXPECT_FLOAT_EQ(placeholder->value.x, 2.0f);
    EXPECT_EQ(placeholder->type, CvarType::Int);
    EXPECT_EQ(placeholder->dangling, 1);
    EXPECT_EQ(placeholder->tree_owned, 1);

    // The registered type wins over the one in the file. The single number 7 is still applied,
    // spread over all three components.
    EXPECT_EQ(v3.type, CvarType::Vec3);
    EXPECT_FLOAT_EQ(v3.value.x, 7.0f);
    EXPECT_FLOAT_EQ(v3.value.y, 7.0f);
    EXPECT_FLOAT_EQ(v3.value.z, 7.0f);
    // true counts as 1 and fills the two components a Vec2 has, leaving z at 0.
    EXPECT_FLOAT_EQ(v2.value.x, 1.0f);
    EXPECT_FLOAT_EQ(v2.value.y, 1.0f);
    EXPECT_FLOAT_EQ(v2.value.z, 0.0f);
    EXPECT_EQ(logCount("[operator () :  678]\"Mismatch loaded variable type 0 vs existing 5 for variable v3\""), 1u);
    EXPECT_EQ(logCount("Mismatch loaded variable type 9 vs existing 11 for variable v2"), 1u);

    // A Button carries no value, but its identity is read.
    EXPECT_EQ(button.uuid, 8u);
    EXPECT_EQ(button.graph_exposed, 1);
    EXPECT_EQ(CvarTreeFindCvar("ghost", &comp), nullptr) << "Button placeholders are skipped";
    // A type 3 entry with nothing but "v" leaves no cvar behind.
    EXPECT_EQ(CvarTreeFindCvar("odd", &comp), nullptr);

    EXPECT_EQ(tagged.uuid, 0u) << "a missing uuid clears it";
    EXPECT_EQ(tagged.graph_exposed, 0);
    // Registered cvars keep their order and the placeholder goes to the end, although it came
    // second in the file.
    EXPECT_EQ(names(comp.variables), "count,v3,v2,press,tagged,placeholder");
}

TEST_F(CvarTest, CurvesMaterialsAndResourcesLoad)
{
    cvarSetMaterialLookup({findNothing, fakeName});
    CvarTreeNode comp("comp", nullptr);
    Cvar curve, mat, image;
    auto original = std::make_shared<CurveValue>();
    CvarTreeRegisterCurve(&curve, "curve", original, kNode, &comp);
    CvarTreeRegisterMaterial(&mat, "material", fakeRoot(), kNode, &comp);
    CvarTreeRegisterResource(&image, "image", "", 15, kNode, &comp);
    // Set to values other than the defaults, so the reset checked at the end can be seen.
    image.clip_01 = 1;
    image.remap_to = 3;
    CvarTreeLoadFromString(R"({"branch_name": "comp", "variables": [
        {"name": "curve", "type": 7, "value": {"interpolation": 3}},
        {"name": "empty", "type": 7, "value": {"interpolation": 4, "keys": []}},
        {"name": "material", "type": 8, "value": {"material_name": "gone"}},
        {"name": "loose", "type": 8, "value": {"material_name": "gone"}},
        {"name": "image", "type": 10, "value": {"resource_name": "noise", "resource_type": 15}}]})",
                           kNode, &comp);

    // Loading attaches another curve object and does not keep the one the caller passed.
    ASSERT_NE(curve.curve, original);
    EXPECT_EQ(curve.curve->interpolation, 1) << "a curve without keys ignores \"interpolation\"";
    // Without keys in the file the curve has two, the second at (1, 0).
    ASSERT_EQ(curve.curve->keys.size(), 2u);
    EXPECT_FLOAT_EQ(curve.curve->keys[1].x, 1.0f);
    EXPECT_FLOAT_EQ(curve.curve->keys[1].y, 0.0f);
    const Cvar* empty = CvarTreeFindCvar("empty", &comp);
    ASSERT_NE(empty, nullptr);
    // An empty list of keys is not the same as a missing one: it is taken as it is, and
    // "interpolation" counts.
    EXPECT_TRUE(empty->curve->keys.empty());
    EXPECT_EQ(empty->curve->interpolation, 4);

    // The name from the file is kept even though the material falls back to the root.
    EXPECT_EQ(mat.material_name, "gone");
    EXPECT_EQ(mat.material, fakeRoot()) << "an unknown name falls back to the root";
    EXPECT_EQ(logCount("Loaded material <gone> for root_material <flat> does not exist, ignoring"), 1u);
    // A placeholder has no root to fall back to, so the material stays null, and the single log
    // line above belongs to the registered cvar.
    const Cvar* loose = CvarTreeFindCvar("loose", &comp);
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->material, nullptr);
    EXPECT_EQ(loose->material_name, "gone");

    EXPECT_EQ(image.string_value, "noise");
    EXPECT_EQ(image.clip_01, 0) << "texture parameters reset when the file has none";
    EXPECT_FLOAT_EQ(image.remap_to, 1.0f);
}

// No number is written as null: what the next load reads is the nearest finite value, and a NaN reads as a null would.
TEST_F(CvarTest, NonFiniteValuesAreWrittenAsNumbersAndNullNumbersReadAsZero)
{
    CvarTreeNode comp("comp", nullptr);
    Cvar speed;
    CvarTreeRegisterFloat(&speed, "speed", 5, 0, 10, kNode, &comp);
    const float inf = std::numeric_limits<float>::infinity(), most = std::numeric_limits<float>::max();
    // Each pair is the value written and the value expected after reading: infinity becomes the
    // largest float of the same sign, and NaN becomes 0.
    for (const auto& [written, read] : {std::pair{inf, most}, {-inf, -most}, {std::nanf(""), 0.0f}})
    {
        speed.value.x = written;
        const std::string saved = CvarTreeToString(&comp);
        EXPECT_EQ(saved.find("null"), std::string::npos) << saved;
        // Overwritten between save and load, so the value checked next can only come from the
        // text.
        speed.value.x = 5;
        CvarTreeLoadFromString(saved, kNode, &comp);
        EXPECT_EQ(speed.value.x, read) << written;
    }

    CvarTreeLoadFromString(R"({"branch_name": "comp", "variables": [
        {"name": "speed", "type": 0, "value": {"v": null}}]})",
                           kNode, &comp);
    EXPECT_EQ(speed.value.x, 0.0f);
    // No cvar has this name, so a placeholder is made. The null affects only y; x and z keep their
    // numbers.
    CvarTreeLoadFromString(R"({"branch_name": "comp", "variables": [
        {"name": "pos", "type": 5, "value": {"x": 1.0, "y": null, "z": 3.0}}]})",
                           kNode, &comp);
    const Cvar* pos = CvarTreeFindCvar("pos", &comp);
    ASSERT_NE(pos, nullptr);
    EXPECT_FLOAT_EQ(pos->value.x, 1.0f);
    EXPECT_FLOAT_EQ(pos->value.y, 0.0f);
    EXPECT_FLOAT_EQ(pos->value.z, 3.0f);
    // A count of one also shows that the loop above wrote no null, since reading one would have
    // logged the same line.
    EXPECT_EQ(logCount("Null number <v> read as 0"), 1u);
    EXPECT_EQ(logCount("Null number <y> read as 0"), 1u);
}

TEST_F(CvarTest, BrokenTextRaisesAndRestoresTheCurrentBranch)
{
    CvarTreeNode comp("comp", nullptr);
    CvarTreeNode* previous = CvarTreeCurrent;
    // The first has a number where a bool belongs. The second fails inside a child without a name,
    // after the branch "other" was entered, so the current branch has to be put back. The third is
    // not complete JSON.
    const char* broken[] = {
        R"({"branch_name": "comp", "open": 1})",
        R"({"branch_name": "other", "children": [{"open": true}]})",
        "{",
    };
    for (const char* text : broken)
    {
        EXPECT_THROW(CvarTreeLoadFromString(text, kNode, &comp), nlohmann::json::exception) << text;
        EXPECT_EQ(CvarTreeCurrent, previous) << text;
    }
    // Text of only white space counts as empty and is no error.
    EXPECT_EQ(CvarTreeLoadFromString(" \n", kNode, &comp), &comp) << "empty text loads nothing";
    EXPECT_TRUE(comp.variables.empty());
}

// One variable that cannot be read keeps its default, as a whole; the others of the branch still load, and a save
// writes the file's value back until the variable is edited.
TEST_F(CvarTest, AVariableThatCannotBeReadKeepsItsDefaultAndTheOthersLoad)
{
    CvarTreeNode comp("Spot", nullptr);
    Cvar kind, position, intensity, count;
    // The defaults 2, (1, 2, 3), 1 and 4 differ from zero, so a value that was reset instead of
    // kept would show.
    CvarTreeRegisterEnum(&kind, "type", nullptr, 2, kNode, &comp);
    CvarTreeRegisterVec3(&position, "position", {1, 2, 3}, kNode, &comp);
    CvarTreeRegisterFloat(&intensity, "intensity", 1.0f, 0.0f, 1000.0f, kNode, &comp);
    CvarTreeRegisterInt(&count, "count", 4, kNode, &comp);
    CvarTreeNode* previous = CvarTreeCurrent;
    // Each bad entry fails in its own way: text in place of a number, a vector that breaks at y
    // after x was read, a number no int can hold, and a type out of range. The good entry stands
    // last, so it loads only if the failures before it did not end the loop.
    CvarTreeLoadFromString(R"({"branch_name": "Spot", "variables": [
        {"name": "type", "type": 6, "value": {"v": "high"}},
        {"name": "position", "type": 5, "uuid": 7, "value": {"x": 5.0, "y": "8", "z": -4.0}},
        {"name": "count", "type": 1, "value": {"v": 1e300}},
        {"name": "ghost", "type": 1e300, "value": {"v": 1}},
        {"name": "intensity", "type": 0, "value": {"v": 400.0}}]})",
                           kNode, &comp);
    EXPECT_EQ(CvarTreeCurrent, previous);
    EXPECT_FLOAT_EQ(kind.value.x, 2.0f);
    EXPECT_FLOAT_EQ(position.value.x, 1.0f) << "a value read halfway does not stay";
    EXPECT_FLOAT_EQ(position.value.y, 2.0f);
    EXPECT_EQ(position.uuid, 7u) << "its identity still loads, so that its keys find it";
    EXPECT_FLOAT_EQ(count.value.x, 4.0f);
    // Without a readable type no placeholder can be made, so the entry is only logged.
    EXPECT_EQ(CvarTreeFindCvar("ghost", &comp), nullptr);
    EXPECT_FLOAT_EQ(intensity.value.x, 400.0f);
    for (const char* name : {"type", "position", "count", "ghost"})
        EXPECT_EQ(logCount(std::string("Variable <") + name + "> of <Spot> cannot be read and keeps its default"), 1u)
            << name;

    count.value.x = 9.0f; // edited after the load
    const nlohmann::json saved = nlohmann::json::parse(CvarTreeToString(&comp));
    // Keyed by name, so the checks do not depend on the order in which the variables are written.
    std::map<std::string, nlohmann::json> values;
    for (const nlohmann::json& v : saved["variables"])
        values[v["name"]] = v["value"];
    // The unreadable text is written back as it was, although the cvar itself holds 2.
    EXPECT_EQ(values["type"], nlohmann::json::parse(R"({"v": "high"})"));
    EXPECT_EQ(values["position"], nlohmann::json::parse(R"({"x": 5.0, "y": "8", "z": -4.0})"));
    // The edit to 9 takes precedence over the 1e300 that came from the file.
    EXPECT_EQ(values["count"], nlohmann::json::parse(R"({"v": 9.0})"));
    EXPECT_EQ(values["intensity"], nlohmann::json::parse(R"({"v": 400.0})"));
    EXPECT_EQ(logCount("is saved at its default"), 0u);

    // Read again from a file that holds a good value, the variable saves what it holds.
    CvarTreeLoadFromString(R"({"branch_name": "Spot", "variables": [{"name": "type", "type": 6, "value": {"v": 1}}]})",
                           kNode, &comp);
    // The cvar held 2 after the failed load as well, so this shows that the saved "high" was
    // forgotten and not just hidden by an edit.
    kind.value.x = 2.0f;
    const nlohmann::json mended = nlohmann::json::parse(CvarTreeToString(&comp));
    EXPECT_EQ(mended["variables"][0]["value"], nlohmann::json::parse(R"({"v": 2.0})"));
}

TEST_F(CvarTest, LoadReadsTheProjectFile)
{
    // The empty top name equals that of the root, so the root itself is filled.
    writeTextFile(dir.path / "assets/projects/demo/variables.json",
                  R"({"branch_name": "", "children": [{"branch_name": "globals", "variables": [
                      {"name": "exposure", "type": 0, "uuid": 3, "value": {"v": 0.75}}]}]})");
    EXPECT_EQ(CvarTreeLoad("projects/demo/variables.json"), CvarTreeRoot);
    EXPECT_EQ(logCount("[CvarTreeLoad :  602]\"Loading cvar tree from <assets/projects/demo/variables.json>\""), 1u);
    EXPECT_EQ(CvarTreeCurrent, CvarTreeRoot);
    CvarTreeNode* globals = CvarTreeFindBranch("globals", CvarRegisterMode::Root);
    ASSERT_NE(globals, nullptr);

    // Registered after the load: the cvar claims the placeholder and takes 0.75 and the uuid from
    // it, not the default 1.
    CvarTreePushBranch("globals", CvarRegisterMode::Root);
    Cvar exposure;
    CvarTreeRegisterFloat(&exposure, "exposure", 1, 0, 2);
    CvarTreePopBranch();
    EXPECT_FLOAT_EQ(exposure.value.x, 0.75f);
    EXPECT_EQ(exposure.uuid, 3u);

    // A missing file gives null, unlike the empty file below, which counts as loaded.
    EXPECT_EQ(CvarTreeLoad("projects/none/variables.json"), nullptr);
    EXPECT_EQ(logCount("[CvarTreeLoad :  607]\"Failed to load cvar file <projects/none/variables.json>\""), 1u);

    writeTextFile(dir.path / "assets/projects/empty/variables.json", "");
    EXPECT_EQ(CvarTreeLoad("projects/empty/variables.json"), CvarTreeRoot) << "an empty file is nothing to load";
}

TEST_F(CvarTest, UnparsableVariablesFileIsNotOverwrittenAtExit)
{
    const std::unique_ptr<Project> good(projectCreate("good"));
    const std::unique_ptr<Project> bad(projectCreate("bad"));
    writeTextFile(dir.path / "assets/projects/bad/variables.json", "{ broken");
    // The failed load must come before the save, because it is what marks this file as one not to
    // overwrite.
    EXPECT_EQ(CvarTreeLoad("projects/bad/variables.json"), nullptr);
    EXPECT_EQ(logCount("Failed to parse cvar file <projects/bad/variables.json>"), 1u);
    // Saving makes no folders, so this one has to exist. The other was made along with its broken
    // file.
    std::filesystem::create_directories(dir.path / "assets/projects/good");

    addSaveCallback(saveVariablesCallback);
    // Both projects are saved in one run: the broken file stays as it was, and the good project
    // still gets the tree.
    projectRunSaveCallbacks({good.get(), bad.get()});
    EXPECT_EQ(readTextFile(dir.path / "assets/projects/bad/variables.json"), "{ broken");
    EXPECT_EQ(readTextFile(dir.path / "assets/projects/good/variables.json"), CvarTreeToString(CvarTreeRoot));

    // The refusal holds for the path of the broken file and not for the project, so a save to
    // another folder goes through.
    bad->path = "projects/bad/backup_1";
    std::filesystem::create_directories(dir.path / "assets/projects/bad/backup_1");
    projectRunSaveCallbacks({bad.get()});
    EXPECT_TRUE(std::filesystem::exists(dir.path / "assets/projects/bad/backup_1/variables.json"))
        << "backups still get the tree";
}
