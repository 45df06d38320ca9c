/*
 * Exercises building, reloading, cloning, watching and batching shader programs against small GLSL
 * files that the fixture writes as assets. A test creates programs through the shaderCreate
 * functions, rewrites a file, then calls shaderReloadProgram or polls with resUpdateAll. It reads
 * the outcome from the same program pointer, the watch list and the captured logs. The tests tell
 * two kinds of id apart: a rebuild gives the program a new id, while its stages can keep theirs.
 */
#include "core/file_watcher.h"
#include "platform/task_scheduler.h"
#include "shader_test_support.h"
#include "shaders/shader_compiler.h"
#include "shaders/shader_program.h"

namespace
{
// The include names a file beside the including one, so it is watched as shaders/common.glsl. The
// uv output at location 0 feeds the input at location 0 in kFragment, so both texts must change
// together.
const char* const kVertex = "layout(location = 0) out vec2 uv;\n#include \"common.glsl\"\n"
                            "void main() { uv = vec2(scale()); gl_Position = vec4(uv, 0, 1); }\n";
const char* const kFragment = "layout(location = 0) in vec2 uv;\nlayout(location = 0) out vec4 color;\n"
                              "void main() { color = vec4(uv, 0, 1); }\n";
// The local size of 4 is what tests read back as localSize[0]. helper() comes from a.glsl, so
// editing that file alone changes this stage.
const char* const kCompute = "layout(local_size_x = 4) in;\n#include \"a.glsl\"\n"
                             "buffer Out { float values[]; };\nvoid main() { values[0] = helper(); }\n";

// Gives each test a fresh set of shader files and destroys its programs afterwards. Tests may
// overwrite these files freely, because SetUp writes them again for the next test.
struct ShaderProgramTest : ShaderTest
{
    void SetUp() override
    {
        ShaderTest::SetUp();
        writeAsset("shaders/common.glsl", "float scale() { return 2.0; }\n");
        writeAsset("shaders/p.vert", kVertex);
        writeAsset("shaders/p.frag", kFragment);
        writeAsset("shaders/a.glsl", "float helper() { return 1.0; }\n");
        // Defines the same helper() as a.glsl, so a test can switch c.comp from one include to the
        // other and see the watch list follow.
        writeAsset("shaders/b.glsl", "float helper() { return 2.0; }\n");
        writeAsset("shaders/c.comp", kCompute);
    }
    // Runs even when a fatal assertion ends a test early, so programs recorded through own() are
    // still destroyed. They go before the base fixture is torn down.
    void TearDown() override
    {
        for (ShaderProgram* program : made)
            shaderDestroyProgram(program);
        ShaderTest::TearDown();
    }
    // Programs the test made, destroyed with it.
    ShaderProgram* own(ShaderProgram* program) { return made.emplace_back(program); }
    // Picks out the entries whose user is this program and keeps the order of the watch list. The
    // comparisons against it therefore check registration order and duplicates as well as the set
    // of paths.
    static std::vector<std::string> watched(const ShaderProgram* program)
    {
        std::vector<std::string> paths;
        for (const std::unique_ptr<WatchEntry>& e : resWatchList())
            if (e->user == program)
                paths.push_back(e->path);
        return paths;
    }

    std::vector<ShaderProgram*> made;
};
} // namespace

TEST_F(ShaderProgramTest, CreationBuildsNamedStagesAndWatchesTheirFiles)
{
    ShaderProgram* p =
        own(shaderCreateProgram("shaders/p.vert", "shaders/p.frag", "shaders/p.tesc", "", "", {{"A", "1"}}));
    // Fatal, because the lines below dereference p.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->errorFlags, 0u);
    EXPECT_TRUE(p->vertex && p->fragment);
    // SetUp writes no shaders/p.tesc, yet errorFlags is 0: with its partner name empty, the
    // tessellation stage is left out and does not count as a failed stage.
    EXPECT_FALSE(p->tessellation) << "only one tessellation name";
    EXPECT_FALSE(p->geometry);
    EXPECT_EQ(p->defines, (ShaderDefines{{"A", "1"}}));
    // Creation registers the stage files first and then the files they include. p.tesc gets no
    // entry.
    EXPECT_EQ(watched(p), (std::vector<std::string>{"shaders/p.vert", "shaders/p.frag", "shaders/common.glsl"}));

    ShaderProgram* vertexOnly = own(shaderCreateProgramVsFs("shaders/p.vert", "", {}));
    EXPECT_FALSE(vertexOnly->fragment);
    // Program ids grow with each program built.
    EXPECT_GT(vertexOnly->id, p->id);

    ShaderProgram* c = own(shaderCreateComputeProgram("shaders/c.comp", {}));
    EXPECT_EQ(c->errorFlags, 0u);
    EXPECT_EQ(c->compute->localSize[0], 4u);
    EXPECT_EQ(watched(c), (std::vector<std::string>{"shaders/c.comp", "shaders/a.glsl"}));
}

TEST_F(ShaderProgramTest, AnyFailedStageFailsTheProgram)
{
    // This stage exists but does not compile, while the second program below pairs a good vertex
    // stage with a fragment file that was never written. Either case must set errorFlags, and a
    // program object is still returned.
    writeAsset("shaders/broken.vert", "void main() { nope }\n");
    EXPECT_NE(own(shaderCreateProgramVsFs("shaders/broken.vert", "", {}))->errorFlags, 0u);
    EXPECT_NE(own(shaderCreateProgramVsFs("shaders/p.vert", "shaders/missing.frag", {}))->errorFlags, 0u);
}

TEST_F(ShaderProgramTest, ProgramFromStringsWatchesOnlyItsIncludes)
{
    // A text has no folder of its own, so its include gives the path from the asset root in angle
    // brackets. The name passed at creation appears only as the label [text:ui], which must not
    // reach the watch list.
    const std::string vertex = "#include <shaders/common.glsl>\nvoid main() { gl_Position = vec4(scale()); }\n";
    ShaderProgram* p = own(shaderCreateProgramFromStrings("ui", vertex, kFragment, {}));
    EXPECT_EQ(p->errorFlags, 0u);
    EXPECT_EQ(p->vertex->path, "[text:ui]");
    EXPECT_EQ(watched(p), std::vector<std::string>{"shaders/common.glsl"});
}

// A program built from texts is rebuilt from them when a file they include changes, and watches every file its last
// build read, the builds that fail too, so that the file that mends it rebuilds it again.
TEST_F(ShaderProgramTest, AProgramFromTextsRebuildsFromThemAndWatchesWhatEachBuildRead)
{
    writeAsset("shaders/tint.glsl", "float tint() { return 1.0; }\n");
    writeAsset("shaders/deeper.glsl", "float deeper() { return 0.5; }\n");
    const std::string fragment = "#include <shaders/tint.glsl>\nlayout(location = 0) out vec4 color;\n"
                                 "void main() { color = vec4(tint()); }\n";
    ShaderProgram* p =
        own(shaderCreateProgramFromStrings("Pattern", "void main() { gl_Position = vec4(0); }\n", fragment, {}));
    ASSERT_EQ(p->errorFlags, 0u);
    // Each row is a new tint.glsl and what its rebuild should give. Row two reads deeper.glsl but
    // fails to compile, so both files stay watched, the nested one first. Row three includes a
    // file that does not exist, so only tint.glsl remains. Row four builds again after those two
    // failures.
    const struct
    {
        const char* tint;
        bool builds;
        std::vector<std::string> watched;
        const char* built; // what the fragment stage's text then holds
    } changes[] = {
        {"float tint() { return 2.0; }\n", true, {"shaders/tint.glsl"}, "return 2.0"},
        {"#include \"deeper.glsl\"\nfloat tint() { return oops; }\n",
         false,
         {"shaders/deeper.glsl", "shaders/tint.glsl"},
         "return oops"},
        {"#include \"gone.glsl\"\nfloat tint() { return 3.0; }\n", false, {"shaders/tint.glsl"}, ""},
        {"#include \"deeper.glsl\"\nfloat tint() { return deeper(); }\n",
         true,
         {"shaders/deeper.glsl", "shaders/tint.glsl"},
         "return deeper()"},
    };
    // Counts attempts, not successes: it must also rise for the two rows that fail, ending at 4.
    uint32_t rebuilds = 0;
    for (const auto& change : changes)
    {
        writeAsset("shaders/tint.glsl", change.tint);
        EXPECT_EQ(shaderReloadProgram(p), change.builds) << change.tint;
        EXPECT_EQ(p->rebuilds, ++rebuilds);
        EXPECT_EQ(p->errorFlags == 0, change.builds) << change.tint;
        EXPECT_EQ(watched(p), change.watched) << change.tint;
        EXPECT_NE(p->fragment->source.find(change.built), std::string::npos) << p->fragment->source;
    }
    EXPECT_EQ(p->fragment->path, "[text:Pattern]");
    EXPECT_EQ(appLog().find("[text:"), std::string::npos) << "no file is looked for under a text's name:\n" << appLog();
    EXPECT_EQ(appLog().find("Failed to register"), std::string::npos) << appLog();
    // The label appears twice because the vertex and fragment stages carry the same one.
    EXPECT_NE(eventLog.find("Shader reloaded successfully: [text:Pattern] [text:Pattern]\n"), std::string::npos);
}

TEST_F(ShaderProgramTest, ReloadCycleKeepsThePointerThroughAFailure)
{
    ShaderProgram* p = own(shaderCreateComputeProgram("shaders/c.comp", {}));
    // Saved before reloading, because a reload updates the program in place and p->id would then
    // show the new value.
    const int32_t programId = p->id;
    const int32_t stageId = p->compute->id;

    // The error sits on the third line of this text, after an include. The message must say
    // shaders/c.comp:3, so lines are counted in the file itself, not in the text with b.glsl
    // expanded.
    writeAsset("shaders/c.comp", "layout(local_size_x = 4) in;\n#include \"b.glsl\"\nvoid main() { broken }\n");
    EXPECT_FALSE(shaderReloadProgram(p));
    EXPECT_EQ(p->id, programId);
    EXPECT_EQ(p->compute->id, stageId);
    EXPECT_NE(p->errorFlags, 0u);
    // Fatal, because the next line reads messages[0].
    ASSERT_FALSE(p->compute->reflection.messages.empty());
    EXPECT_NE(p->compute->reflection.messages[0].find("shaders/c.comp:3"), std::string::npos);
    // A failed stage keeps its id but holds no code, so a matching id alone does not mean the
    // stage is usable.
    EXPECT_TRUE(p->compute->reflection.spirv.empty());
    // The failed build included b.glsl instead of a.glsl, and the watch list already follows it.
    EXPECT_EQ(watched(p), (std::vector<std::string>{"shaders/c.comp", "shaders/b.glsl"}));
    EXPECT_NE(appLog().find("WARNING [shaderReloadProgram :   93]\"Shader id " + std::to_string(programId) +
                            " did not rebuild (build " + std::to_string(programId + 1) +
                            " failed): nothing is drawn with it until its files build; an effect that uses it "
                            "passes its picture through, a texture generator or processor keeps the texture it last "
                            "made\""),
              std::string::npos);
    EXPECT_EQ(appLog().find("Keeping old shader running"), std::string::npos);

    eventLog.clear();
    writeAsset("shaders/c.comp", "layout(local_size_x = 16) in;\n#include \"b.glsl\"\n"
                                 "buffer Out { float values[]; };\nvoid main() { values[0] = helper(); }\n");
    EXPECT_TRUE(shaderReloadProgram(p));
    EXPECT_EQ(p->errorFlags, 0u);
    // The failed build used up programId + 1, so the successful one must have a higher id.
    EXPECT_GT(p->id, programId + 1);
    EXPECT_EQ(p->compute->localSize[0], 16u);
    EXPECT_EQ(eventLog, "Shader reloaded successfully: shaders/c.comp\n");
    EXPECT_NE(appLog().find("[shaderReloadProgram :  145]\"Replacing shader id " + std::to_string(programId) +
                            " with " + std::to_string(p->id) + "\""),
              std::string::npos);
    EXPECT_EQ(watched(p), (std::vector<std::string>{"shaders/c.comp", "shaders/b.glsl"}));
}

TEST_F(ShaderProgramTest, UnchangedReloadReusesStageIdsUnderANewProgramId)
{
    ShaderProgram* p = own(shaderCreateProgramVsFs("shaders/p.vert", "shaders/p.frag", {}));
    // With no file changed, the program still gets a new id, while both stages keep theirs.
    const int32_t programId = p->id, vertexId = p->vertex->id, fragmentId = p->fragment->id;
    eventLog.clear();
    EXPECT_TRUE(shaderReloadProgram(p));
    EXPECT_NE(p->id, programId);
    EXPECT_EQ(p->vertex->id, vertexId);
    EXPECT_EQ(p->fragment->id, fragmentId);
    EXPECT_EQ(eventLog, "Shader reloaded successfully: shaders/p.vert shaders/p.frag\n");
    EXPECT_EQ(watched(p), (std::vector<std::string>{"shaders/p.vert", "shaders/p.frag", "shaders/common.glsl"}));
}

TEST_F(ShaderProgramTest, ClonesShareStagesButNotDefinesOrFailures)
{
    ShaderProgram* p = own(shaderCreateComputeProgram("shaders/c.comp", {{"K", "1"}}));
    p->name = "original";
    p->spare = 7;
    ShaderProgram* clone = own(shaderCloneProgram(p));
    EXPECT_EQ(clone->id, p->id);
    EXPECT_EQ(clone->name, "original");
    // A clone copies the id, name and stages, but spare starts again at 0 instead of 7.
    EXPECT_EQ(clone->spare, 0u);
    EXPECT_EQ(clone->compute, p->compute);
    // A clone starts without watch entries. It needs shaderRewatchProgram, as the sibling does
    // below, before file changes can be tied to it.
    EXPECT_TRUE(watched(clone).empty());

    // The defines are a separate copy, so this must leave K at 1 in the original. The reload then
    // gives the clone its own stage object, while p keeps the one it had.
    clone->defines["K"] = "2";
    EXPECT_TRUE(shaderReloadProgram(clone));
    EXPECT_EQ(p->defines.at("K"), "1");
    EXPECT_NE(clone->compute, p->compute);
    // Holding a reference keeps the old stage alive after p lets go of it. The words are copied
    // separately, so a change made inside the shared stage would show up.
    const std::shared_ptr<Shader> originalStage = p->compute;
    const std::vector<uint32_t> originalWords = originalStage->reflection.spirv;

    // A failed reload of one sharer leaves every other sharer's stage working.
    ShaderProgram* sibling = own(shaderCloneProgram(p));
    writeAsset("shaders/c.comp", "void main() { broken }\n");
    EXPECT_FALSE(shaderReloadProgram(p));
    EXPECT_EQ(sibling->compute, originalStage);
    EXPECT_EQ(originalStage->reflection.spirv, originalWords);
    EXPECT_EQ(sibling->errorFlags, 0u);
    // The reload gave p a new, empty stage object under the old id instead of clearing the shared
    // one. Compare pointers or code, not ids, to tell the two apart.
    EXPECT_EQ(p->compute->id, originalStage->id);
    EXPECT_TRUE(p->compute->reflection.spirv.empty());

    // Rewatching registers each stage's includes, then the stage file.
    shaderRewatchProgram(sibling);
    // c.comp no longer includes a.glsl on disk, yet a.glsl is listed: the includes come from the
    // stage the sibling holds, not from reading the file again.
    EXPECT_EQ(watched(sibling), (std::vector<std::string>{"shaders/a.glsl", "shaders/c.comp"}));
}

TEST_F(ShaderProgramTest, ReloadWithoutRebuildableStagesChangesNothing)
{
    // With no stages there is nothing to rebuild, so the reload keeps the id and its result simply
    // reflects errorFlags: true at 0, false once it is set to 1.
    ShaderProgram* p = own(shaderProgramFromStages(nullptr, nullptr, nullptr, nullptr));
    const int32_t id = p->id;
    EXPECT_TRUE(shaderReloadProgram(p));
    p->errorFlags = 1;
    EXPECT_FALSE(shaderReloadProgram(p));
    EXPECT_EQ(p->id, id);
    EXPECT_EQ(shaderProgramFromCompute(nullptr), nullptr);
}

TEST_F(ShaderProgramTest, WatcherReloadsAfterTheQuietPolls)
{
    ShaderProgram* p = own(shaderCreateComputeProgram("shaders/c.comp", {}));
    const int32_t id = p->id;
    writeAsset("shaders/a.glsl", "float helper() { return 3.0; } // longer\n");
    // The first poll notices the change and the second finds the file quiet, both leaving the id
    // alone. The third reloads the program.
    resUpdateAll(); // sees the change
    resUpdateAll();
    EXPECT_EQ(p->id, id);
    resUpdateAll();
    EXPECT_NE(p->id, id);
    EXPECT_EQ(p->errorFlags, 0u);
    EXPECT_EQ(watched(p), (std::vector<std::string>{"shaders/c.comp", "shaders/a.glsl"}));
}

TEST_F(ShaderProgramTest, BatchedProgramsOnThePoolMatchProgramsBuiltOneByOne)
{
    writeAsset("shaders/broken.comp", "layout(local_size_x = 1) in;\nvoid main() { nope }\n");
    TaskScheduler pool;
    pool.Initialize(4);
    shaderCompileSetTaskPool(&pool);
    // The counter carries on from earlier work, so only the difference from this reading is
    // checked.
    const uint32_t misses = shaderStageCacheMisses();
    shaderProgramBatchBegin();
    ShaderProgram* first = own(shaderCreateComputeProgram("shaders/c.comp", {}));
    // Placed between good programs to show that one failure in a batch does not spread to its
    // neighbours.
    ShaderProgram* broken = own(shaderCreateComputeProgram("shaders/broken.comp", {}));
    ShaderProgram* drawn = own(shaderCreateProgramVsFs("shaders/p.vert", "shaders/p.frag", {}));
    ShaderProgram* again = own(shaderCreateComputeProgram("shaders/c.comp", {}));
    EXPECT_TRUE(eventLog.empty()) << "nothing is reported before the batch ends";
    // Stage results are read only after this call, which finishes the batch and releases the held
    // reports.
    shaderProgramBatchEnd();
    // The pool is a local variable, so the compiler must drop its pointer before the test returns.
    shaderCompileSetTaskPool(nullptr);

    EXPECT_EQ(first->errorFlags, 0u);
    EXPECT_EQ(first->compute->localSize[0], 4u);
    EXPECT_FALSE(first->compute->reflection.spirv.empty());
    EXPECT_EQ(broken->errorFlags, 1u);
    EXPECT_NE(eventLog.find("nope"), std::string::npos) << eventLog;
    EXPECT_EQ(drawn->errorFlags, 0u);
    EXPECT_FALSE(drawn->vertex->reflection.spirv.empty());
    EXPECT_FALSE(drawn->fragment->reflection.spirv.empty());
    // The same text within one batch compiles once and shares the first stage's id, as one by one.
    EXPECT_EQ(again->compute->id, first->compute->id);
    EXPECT_EQ(again->compute->reflection.spirv, first->compute->reflection.spirv);
    // Five stages were requested: c.comp twice, broken.comp, p.vert and p.frag. The repeated
    // c.comp adds no miss, which leaves 4, and the failed stage counts as one of them.
    EXPECT_EQ(shaderStageCacheMisses() - misses, 4u);
}
