/*
 * Checks how include, inline and note directives are expanded into one shader text, and how the
 * line markers in that text lead compiler messages back to the right file or user text. The
 * fixture tests write small files into a temporary asset folder, preprocess them and compare the
 * text and the lists that come back. A stage's own lines are marked with "@0", a token that
 * indexes the names of the result, while included files and inline blocks are marked with a quoted
 * name. The ShaderTexts tests need no asset files and also run the functions that rewrite
 * messages.
 */
#include "shader_test_support.h"
#include "shaders/shader_preprocessor.h"

namespace
{
struct PreprocessorTest : ShaderTest
{
    // The path goes in beside the text, because quoted includes are looked up from the folder of
    // that path.
    PreprocessResult run(const std::string& file, const ShaderDefines& defines = {})
    {
        // Emptied first, so that a test can call run twice and compare the lists of the second
        // call alone.
        includes.clear();
        notes.clear();
        return shaderPreprocessInclude(readTextFile(dir.path / "assets" / file), file, defines, includes, notes);
    }
    std::vector<std::string> includes;
    std::vector<std::string> notes;
};

// What an include of the one-line common.glsl turns into. The numbering restarts at 1 for the
// included line. The marker that returns to the including file is not part of the block, since its
// number depends on where the directive stood.
const char* const kCommonBlock = "// -- Include file common.glsl follows:\n"
                                 "#line 1 \"common.glsl\"\n"
                                 "float f;\n"
                                 "// -- Include file common.glsl done\n";
} // namespace

TEST_F(PreprocessorTest, IncludeOnceOrMultiple)
{
    writeAsset("shaders/common.glsl", "float f;\n");
    writeAsset("shaders/once.glsl", "// head\n#include \"common.glsl\"\n#include \"common.glsl\"\nvoid main(){}\n");
    writeAsset("shaders/multi.glsl",
               "// head\n#include \"common.glsl\"\n#include_multiple \"common.glsl\"\nvoid main(){}\n");

    PreprocessResult once = run("shaders/once.glsl");
    ASSERT_TRUE(once.ok);
    // The second include leaves an empty line, so that main stays on line 4. The file's own lines go by their token.
    EXPECT_EQ(once.text, std::string("// head\n") + kCommonBlock + "#line 3 \"@0\"\n\nvoid main(){}\n");
    // No named text is spliced in, so the stage itself is the one entry, and "@0" stands for it.
    EXPECT_EQ(once.names, std::vector<std::string>{"shaders/once.glsl"});
    EXPECT_EQ(includes, std::vector<std::string>{"shaders/common.glsl"});

    PreprocessResult multi = run("shaders/multi.glsl");
    ASSERT_TRUE(multi.ok);
    EXPECT_EQ(multi.text, std::string("// head\n") + kCommonBlock + "#line 3 \"@0\"\n" + kCommonBlock +
                              "#line 4 \"@0\"\nvoid main(){}\n");
    // The list has one entry per expansion, not per distinct file: two here against one above.
    EXPECT_EQ(includes, (std::vector<std::string>{"shaders/common.glsl", "shaders/common.glsl"}));
}

TEST_F(PreprocessorTest, QuotedNamesAreLocalAngledNamesAreAssetPaths)
{
    // Two files called x.glsl tell the lookups apart: from shaders/deferred/a.fsh the quoted name
    // finds the one in shaders/deferred, the angled name is taken from the asset root.
    writeAsset("shaders/deferred/x.glsl", "float local;\n");
    writeAsset("shaders/common/x.glsl", "#include \"y.glsl\"\nfloat common;\n");
    writeAsset("shaders/common/y.glsl", "float y;\n");
    writeAsset("shaders/deferred/a.fsh", "#include \"x.glsl\"\n#include <shaders/common/x.glsl>\n");

    PreprocessResult r = run("shaders/deferred/a.fsh");
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.text.find("float local;\n"), std::string::npos);
    // A marker repeats the name as the directive spelled it, so the angled include shows its whole
    // path and the quoted one inside it just y.glsl.
    EXPECT_NE(
        r.text.find(
            "#line 1 \"shaders/common/x.glsl\"\n// -- Include file y.glsl follows:\n#line 1 \"y.glsl\"\nfloat y;\n"),
        std::string::npos)
        << "nested quoted names resolve against the including file's folder:\n"
        << r.text;
    // A file enters the list after the files it includes.
    EXPECT_EQ(includes,
              (std::vector<std::string>{"shaders/deferred/x.glsl", "shaders/common/y.glsl", "shaders/common/x.glsl"}));
}

TEST_F(PreprocessorTest, LineMarkerAfterIncludeNamesTheNextLine)
{
    writeAsset("shaders/common.glsl", "float f;\n");
    std::string source;
    for (int i = 1; i <= 9; i++)
        source += "// line " + std::to_string(i) + "\n";
    writeAsset("shaders/ten.glsl", source + "#include \"common.glsl\"\nvoid main(){}\n");

    PreprocessResult r = run("shaders/ten.glsl");
    ASSERT_TRUE(r.ok);
    // Lines ahead of the include come through without a marker. The one after the block must say
    // 11, one past the directive, or errors in main would be reported a line off.
    EXPECT_EQ(r.text, source + kCommonBlock + "#line 11 \"@0\"\nvoid main(){}\n");
}

TEST_F(PreprocessorTest, NotesBecomeCommentsAndAreCollected)
{
    struct Case
    {
        const char* line;
        const char* output;
        std::vector<std::string> notes;
    };
    // The first two characters are overwritten with slashes, "#note x" to "//ote x", so the
    // directive stays one line and later lines keep their numbers. The note is what follows
    // "#note", its leading space included; with nothing or a single space after the word, the
    // comment is made but no note is collected.
    const Case cases[] = {
        {"#note hello", "//ote hello\n", {" hello"}},
        {"#note x", "//ote x\n", {" x"}},
        {"#note ", "//ote \n", {}},
        {"#note", "//ote\n", {}},
    };
    for (const Case& c : cases)
    {
        // Local lists hide the fixture's, so the notes of one case cannot reach the next.
        std::vector<std::string> includes, collected;
        PreprocessResult r = shaderPreprocessInclude(c.line, "n.glsl", {}, includes, collected);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, c.output) << c.line;
        EXPECT_EQ(collected, c.notes) << c.line;
    }
}

TEST_F(PreprocessorTest, InlineBlocksAndLastLineWithoutFeed)
{
    writeAsset("shaders/c.glsl", "float c;\n");
    // The value holds a directive itself, which must be expanded as it would be in a file.
    const ShaderDefines defines{{"INLINE_BODY", "#include <shaders/c.glsl>\nx = 1;\n"}};
    std::vector<std::string> includes, notes;
    PreprocessResult r = shaderPreprocessInclude("a\n#inline <INLINE_BODY>\nb\r\n#inline <MISSING>\nc",
                                                 "shaders/s.glsl", defines, includes, notes);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "a\n"
                      "// -- Inline define _INLINE_BODY_ follows\n"
                      "#line 1 \"INLINE_BODY\"\n"
                      "// -- Include file shaders/c.glsl follows:\n"
                      "#line 1 \"shaders/c.glsl\"\n"
                      "float c;\n"
                      "// -- Include file shaders/c.glsl done\n"
                      "#line 2 \"INLINE_BODY\"\n"
                      "x = 1;\n"
                      "// -- Inline file _INLINE_BODY_ done\n"
                      "#line 3 \"@0\"\n"
                      "b\n"
                      "\n"
                      "c\n");
    EXPECT_EQ(includes, std::vector<std::string>{"shaders/c.glsl"});
}

TEST_F(PreprocessorTest, ErrorsStopTheStage)
{
    // The cycle takes two files and mixes quoted and angled names, so it shows only if both
    // spellings lead to the same path.
    writeAsset("shaders/cycle_a.glsl", "#include \"cycle_b.glsl\"\n");
    writeAsset("shaders/cycle_b.glsl", "#include <shaders/cycle_a.glsl>\n");
    // The directive permits repeats but not recursion. The name resolves to shaders/./self.glsl,
    // another spelling of the same file, so comparing the spelled paths would miss the first
    // repeat.
    writeAsset("shaders/self.glsl", "#include_multiple \"./self.glsl\"\n");
    // Three files of 128 lines that each include the next again and again: 128^3 copies of the last one.
    writeAsset("shaders/grow_a.glsl",
               []
               {
                   std::string lines;
                   for (int i = 0; i < 128; i++)
                       lines += "#include_multiple \"grow_b.glsl\"\n";
                   return lines;
               }());
    writeAsset("shaders/grow_b.glsl",
               []
               {
                   std::string lines;
                   for (int i = 0; i < 128; i++)
                       lines += "#include_multiple <shaders/grow_c.glsl>\n";
                   return lines;
               }());
    // One copy is 4004 bytes, so at most 2095 of them fit into the limit of 8388608 bytes. The
    // text limit is therefore reached before the limit of 4096 loads.
    writeAsset("shaders/grow_c.glsl", "// " + std::string(4000, 'x') + "\n");
    // The same with a tiny last file: the count of loads ends it before the text does.
    writeAsset("shaders/many_a.glsl",
               []
               {
                   std::string lines;
                   for (int i = 0; i < 128; i++)
                       lines += "#include_multiple \"many_b.glsl\"\n";
                   return lines;
               }());
    writeAsset("shaders/many_b.glsl",
               []
               {
                   std::string lines;
                   for (int i = 0; i < 128; i++)
                       lines += "#include_multiple \"tiny.glsl\"\n";
                   return lines;
               }());
    // Each many_b.glsl costs 129 loads, itself and 128 of this file. With many_a.glsl and 31 full
    // rounds that makes 4000, so load 4097 is a tiny.glsl inside the 32nd round, as the expected
    // message says.
    writeAsset("shaders/tiny.glsl", "x\n");
    // A link inside the asset folder that leads out of it.
    writeTextFile(dir.path / "outside/secret.glsl", "float secret;\n");
    // The path through the link has no ".." in it, so its text looks as if it stayed inside; the
    // link has to be resolved to see where it leads.
    std::filesystem::create_directory_symlink(dir.path / "outside", dir.path / "assets/shaders/escape");
    struct Case
    {
        std::string source;
        // Compared as the start of the last error, so more text may follow it.
        std::string error;
    };
    const Case cases[] = {
        {"x\n#include \"nope.glsl\"\ny\n",
         "    Failed to load include file <nope.glsl> Base file:<shaders/s.glsl> Local base file:<shaders>"},
        {"#include nope\n", "Failed to parse #include line <#include nope>\n"},
        {"#include \"\n", "Failed to parse #include line <#include \">\n"},
        {"#include <shaders/cycle_a.glsl>\n", "Include cycle: <shaders/cycle_a.glsl> includes itself"},
        {"#include <shaders/self.glsl>\n", "Include cycle: <shaders/./self.glsl> includes itself"},
        {"#inline <INLINE_LOOP>\n", "Include cycle: <INLINE_LOOP> includes itself"},
        {"#include \"../../secret.txt\"\n", "Include path leaves the asset folder: <shaders/../../secret.txt>"},
        {"#include </../x.glsl>\n", "Include path leaves the asset folder: </../x.glsl>"},
        {"#include \"escape/secret.glsl\"\n", "Include path leaves the asset folder: <shaders/escape/secret.glsl>"},
        {"#include <shaders/grow_a.glsl>\n", "Preprocessed text exceeds 8388608 bytes"},
        {"#include <shaders/many_a.glsl>\n",
         "More than 4096 includes and inline blocks in one stage, at <shaders/tiny.glsl> in <shaders/many_b.glsl>"},
    };
    // A define whose text inlines itself: blocks need the cycle check as much as files do.
    const ShaderDefines defines{{"INLINE_LOOP", "#inline <INLINE_LOOP>\n"}};
    for (const Case& c : cases)
    {
        std::vector<std::string> includes, notes;
        PreprocessResult r = shaderPreprocessInclude(c.source, "shaders/s.glsl", defines, includes, notes);
        EXPECT_FALSE(r.ok) << c.source;
        // Must stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(r.errors.empty()) << c.source;
        EXPECT_TRUE(r.errors.back().starts_with(c.error)) << r.errors.back();
    }
}

TEST_F(PreprocessorTest, OverlongLineIsAnError)
{
    // The longest line that is accepted, its feed not counted; one more character makes the 8192
    // of the message below.
    const std::string longest(8191, 'a');
    std::vector<std::string> includes, notes;
    EXPECT_TRUE(shaderPreprocessInclude(longest + "\n", "l.glsl", {}, includes, notes).ok);

    PreprocessResult r = shaderPreprocessInclude("x\n" + longest + "b\ny\n", "l.glsl", {}, includes, notes);
    EXPECT_FALSE(r.ok);
    // The log quotes the text from the overlong line to the end of the input, which is why the y
    // line is expected in it too.
    EXPECT_NE(appLog().find("[shaderPreprocessInclude :  139]\"Line too long!:8192 <" + longest + "b\ny\n>\\n\""),
              std::string::npos);
}

TEST_F(PreprocessorTest, LoadReportsFailuresAndDumpsOnRequest)
{
    writeAsset("shaders/bad.glsl", "#include \"gone.glsl\"\n");
    std::vector<std::string> includes, notes;
    EXPECT_FALSE(shaderLoadPreprocessInclude("shaders/bad.glsl", {}, includes, notes));
    // A failure inside an include reaches the event log as well: first the file being loaded, then
    // the indented reason.
    EXPECT_EQ(eventLog, "Failed to preprocess: <shaders/bad.glsl> base path:<shaders>\n"
                        "    Failed to load include file <gone.glsl> Base file:<shaders/bad.glsl> Local base "
                        "file:<shaders>\n");
    EXPECT_NE(appLog().find("[shaderLoadPreprocessInclude :  302]\"Failed to preprocess: <shaders/bad.glsl> base "
                            "path:<shaders>\""),
              std::string::npos);

    // The event log keeps growing, so it is emptied before the check that the next failure adds
    // nothing to it.
    eventLog.clear();
    EXPECT_FALSE(shaderLoadPreprocessInclude("shaders/missing.glsl", {}, includes, notes));
    EXPECT_EQ(eventLog, "") << "a missing top-level file is only logged";
    EXPECT_NE(appLog().find("Failed to load shader file <shaders/missing.glsl>"), std::string::npos);

    // The dump is for the user to read: its markers name the file, where the compiled text has the file's token.
    writeAsset("shaders/acc/part.glsl", "float f;\n");
    // The define in the source asks for the dump, which is named after the file without its
    // folders: dump.glsl.pp.
    writeAsset("shaders/acc/dump.glsl", "#define DUMP_PREPROCESSED 1\n#include \"part.glsl\"\nvoid main(){}");
    const auto text = shaderLoadPreprocessInclude("shaders/acc/dump.glsl", {}, includes, notes);
    ASSERT_TRUE(text);
    const std::string part = "// -- Include file part.glsl follows:\n#line 1 \"part.glsl\"\nfloat f;\n"
                             "// -- Include file part.glsl done\n";
    EXPECT_EQ(text->text, "#define DUMP_PREPROCESSED 1\n" + part + "#line 3 \"@0\"\nvoid main(){}\n");
    EXPECT_EQ(readTextFile(dir.path / "dump.glsl.pp"),
              "#define DUMP_PREPROCESSED 1\n" + part + "#line 3 \"shaders/acc/dump.glsl\"\nvoid main(){}\n");
}

// A text spliced in by name keeps its name as it was given, whatever characters it holds: the markers escape them and
// read them back. A name longer than a marker line can hold is cut, between characters.
TEST(ShaderTexts, ANamedTextKeepsItsNameWhateverItHolds)
{
    // The two-byte é starts at byte 1024, so a cut at 1024 bytes would split it. The name is cut
    // to 1023 bytes and three dots are added.
    const std::string longName = std::string(1023, 'n') + "\xc3\xa9 and more";
    // The name given and the name expected back. They differ in the last case alone; a name with
    // \x41 in it must come back as those four characters and not as the letter A.
    const struct
    {
        std::string name;
        std::string named;
    } cases[] = {
        {"postfx2/Scan \"lines\" \xc3\xa9", "postfx2/Scan \"lines\" \xc3\xa9"},
        {"pa/C:\\dir\\x41\\", "pa/C:\\dir\\x41\\"},
        {"pa/tab\there\x7f", "pa/tab\there\x7f"},
        {"pa/Scan _lines_ \xc3\xa9", "pa/Scan _lines_ \xc3\xa9"},
        {longName, std::string(1023, 'n') + "..."},
    };
    for (const auto& c : cases)
    {
        std::string block;
        shaderAppendNamedText(block, c.name, "a;\n");
        std::vector<std::string> includes, notes;
        const PreprocessResult r = shaderPreprocessInclude(block, "[text:Node]", {}, includes, notes);
        ASSERT_TRUE(r.ok) << c.name;
        // The stage itself is entry 0 and the spliced text entry 1, hence the "@1" in the marker
        // and in the message below.
        EXPECT_EQ(r.names, (std::vector<std::string>{"[text:Node]", c.named}));
        EXPECT_TRUE(r.text.starts_with("#line 1 \"@1\"\na;\n")) << r.text;
        EXPECT_EQ(shaderMessageWithNames("@1:1: error: 'a' : undeclared identifier\n", r.names),
                  c.named + ":1: error: 'a' : undeclared identifier\n");
    }
}

TEST(ShaderTexts, DefinesBlockAndIncludeFileMap)
{
    // The block comes out sorted by name, not in this order. The two-line value is replaced by 1,
    // since a #define ends with its line and "y = 2;" would be left as loose code.
    const ShaderDefines defines{{"COUNT", "4"}, {"MY_INLINE_CODE", "x = 1;\ny = 2;"}, {"EMPTY", ""}};
    EXPECT_EQ(shaderDefinesBlock(defines), "#define COUNT 4\n#define EMPTY \n#define MY_INLINE_CODE 1\n");
    EXPECT_EQ(shaderDefinesBlock({}), "");
    // The includes are counted from 0 on their own, so the first one has the same number as the
    // file itself.
    EXPECT_EQ(shaderIncludeFileMap("a.comp", "shaders/a.comp", {"shaders/x.glsl", "shaders/y.glsl"}),
              "0:<a.comp><shaders/a.comp>\n0:shaders/x.glsl\n1:shaders/y.glsl\n");
}

// Messages about the template's lines around a user's text move onto the text's nearest line; the rest, and
// every message when no text is spliced in, stay as the compiler wrote them. Read back, they name the texts.
TEST(ShaderTexts, MessagesAboutTheTemplateAroundAUsersTextNameTheText)
{
    std::string block;
    shaderAppendNamedText(block, "pa/Node", "a;\nb;\nc;\n");
    std::vector<std::string> includes, notes;
    const PreprocessResult spliced =
        shaderPreprocessInclude("void main()\n{\n#inline <B>\n}\n", "[text:Node]", {{"B", block}}, includes, notes);
    const PreprocessResult alone =
        shaderPreprocessInclude("void main()\n{\n#inline <B>\n}\n", "[text:Node]", {{"B", "a;\n"}}, includes, notes);
    ASSERT_TRUE(spliced.ok && alone.ok);
    EXPECT_EQ(spliced.text.find("Node"), std::string::npos) << "the compiled text names no text:\n" << spliced.text;
    ASSERT_EQ(spliced.names, (std::vector<std::string>{"[text:Node]", "pa/Node"}));
    const struct
    {
        const char* message;
        const PreprocessResult& stage;
        const char* expected;
    } cases[] = {
        {"@0:4: error: '}' : syntax error\n1 error generated.\n", spliced,
         "pa/Node:3: error: '}' : syntax error (found after the end of the text)\n1 error generated.\n"},
        {"@0:2: error: 'main' : x\n@0:5: error: EOF", spliced,
         "pa/Node:1: error: 'main' : x (found before the text)\npa/Node:3: error: EOF (found after the end of the "
         "text)"},
        {"@1:2: error: 'b' : undeclared\n", spliced, "pa/Node:2: error: 'b' : undeclared\n"},
        {"@0:4: error: whole\n", alone, "[text:Node]:4: error: whole\n"},
        {"@0:x: error: no number\n", spliced, "[text:Node]:x: error: no number\n"},
        {"@2:1: error: no such text\nx @1:1: y\n@1", spliced, "@2:1: error: no such text\nx @1:1: y\n@1"},
    };
    for (const auto& c : cases)
    {
        const std::string compiled = "#version 460\n#line 1 \"@0\"\n" + c.stage.text;
        // Moving comes first because it works on the tokens, which the second call replaces with
        // names.
        EXPECT_EQ(shaderMessageWithNames(shaderMessageOnUsersText(c.message, compiled), c.stage.names), c.expected)
            << c.message;
    }
}
