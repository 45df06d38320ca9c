/*
 * Tests the layer that reads assets below a base folder: path joining, whole-file and piecewise
 * reads, log lines for refusals, the record of files used, and the confinement of paths and links.
 * The fixture builds a small asset folder in a temporary directory, and the tests add links, pipes
 * or locked files to it. Results are checked twice, by the returned value and by the text in
 * app_log.txt or resources_used.txt. Log and data state are global, so they are reset before each
 * test.
 */
#include "core/data_files.h"
#include "core/file_write.h"
#include "core/log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
// The base path is relative, so the tests rely on the temporary folder being the working
// directory, and on dir being constructed before SetUp() runs. The names are fixed by the two
// files written here: a.comp has 13 bytes, empty.txt has none.
struct DataFilesTest : testing::Test
{
    void SetUp() override
    {
        logReset();
        dataReset();
        logSetConsoleEcho(false);
        writeTextFile(dir.path / "assets/shaders/a.comp", "void main(){}");
        writeTextFile(dir.path / "assets/empty.txt", "");
        dataSetBasePath("assets/");
    }
    ScopedTempDir dir;
};
} // namespace

TEST_F(DataFilesTest, PathsJoinByConcatenation)
{
    EXPECT_STREQ(dataFullPath("shaders/a.comp"), "assets/shaders/a.comp");
    EXPECT_EQ(dataFullPathStr("x"), "assets/x");
    // No separator is added when paths are joined, so a base path has to bring its own final
    // slash.
    dataSetBasePath("assets");
    EXPECT_STREQ(dataFullPath("shaders/a.comp"), "assetsshaders/a.comp");
    EXPECT_EQ(pathFileName("a/b/c.png"), "c.png");
    EXPECT_EQ(pathFileName("c.png"), "c.png");
    dataSetBasePath("assets/");
    // An absolute path is normalised before the base is taken off, so the detour through \"..\"
    // does not show in the result.
    EXPECT_EQ(dataRelativePath((dir.path / "assets/shaders/../shaders/a.comp").string()), "shaders/a.comp");
}

TEST_F(DataFilesTest, LoadsFilesWithFourZeroBytes)
{
    char* text = dataLoadFile("shaders/a.comp");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "void main(){}");
    // The text fills bytes 0 to 12, so byte 16 is the last of the four zeros behind it. The caller
    // owns the block and releases it with free().
    EXPECT_EQ(text[13 + 3], 0);
    free(text);

    char* empty = dataLoadFileStr("empty.txt");
    ASSERT_NE(empty, nullptr) << "an empty file is a block of four zero bytes, not a failure";
    // The OR of the four bytes is zero only if each of them is.
    EXPECT_EQ(empty[0] | empty[1] | empty[2] | empty[3], 0);
    free(empty);

    EXPECT_EQ(dataFileSize("shaders/a.comp"), 13u);
    EXPECT_EQ(fileSize("assets/shaders/a.comp"), 13u);
    char* plain = fileLoadWhole("assets/shaders/a.comp");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "void main(){}");
    free(plain);

    // Unlike the loaded blocks, an open file is an object to be released with delete.
    DataFile* file = dataFileOpen("shaders/a.comp");
    ASSERT_NE(file, nullptr);
    // One byte longer than the read and zeroed, so the four bytes end as a C string.
    char head[5] = {};
    EXPECT_EQ(dataFileRead(file, head, 4), 4u);
    EXPECT_STREQ(head, "void");
    EXPECT_EQ(dataFileRead(file, nullptr, 4), 0u);
    EXPECT_EQ(dataFileRead(nullptr, head, 4), 0u);
    delete file;
}

TEST_F(DataFilesTest, MissingFilesFailWithTheirLogLines)
{
    EXPECT_EQ(dataLoadFile("missing.png"), nullptr);
    EXPECT_EQ(dataFileOpen("missing.hdr"), nullptr);
    EXPECT_EQ(fileLoadWhole("missing.bin"), nullptr);
    EXPECT_EQ(dataFileSize("missing.png"), 0u);
    // Arbitrary non-zero values, so that a failed call which cleared or filled the structure would
    // be noticed.
    DataFileStatus status{7, 8, 9};
    EXPECT_EQ(dataFileStat("missing.png", &status), 0);
    EXPECT_EQ(status.size, 8) << "left unchanged";

    const std::string log = readTextFile(dir.path / "app_log.txt");
    EXPECT_NE(log.find("ERROR [dataLoadFile :  555]\"LoadFile: Failed to find a file: missing.png\""),
              std::string::npos);
    EXPECT_NE(log.find("ERROR [dataFileOpen :  685]\"LoadFile: Failed to find a file: missing.hdr\""),
              std::string::npos);

    // A name left blank names the asset folder: the line says so instead of naming nothing.
    EXPECT_FALSE(dataLoadBytes("").has_value());
    const std::string blank = readTextFile(dir.path / "app_log.txt");
    EXPECT_EQ(blank.find("Cannot read the file :"), std::string::npos) << blank;
    EXPECT_NE(blank.find("LoadFile: Cannot read a file without a name: it names the asset folder <"), std::string::npos)
        << blank;
}

TEST_F(DataFilesTest, StatReportsFilesAndFolders)
{
    DataFileStatus status;
    ASSERT_EQ(dataFileStat("shaders/a.comp", &status), 1);
    EXPECT_EQ(status.size, 13);
    EXPECT_EQ(status.isFolder, 0);
    EXPECT_GT(status.modified, 1600000000);
    ASSERT_EQ(dataFileStat("shaders", &status), 1);
    EXPECT_EQ(status.isFolder, 1);
}

TEST_F(DataFilesTest, EveryOpenIsRecordedAsAQuotedCopyLine)
{
    // The old line is missing from the text expected below: the first record of a run replaces the
    // file instead of adding to it.
    writeTextFile(dir.path / "resources_used.txt", "from an older run\n");
    free(dataLoadFile("shaders/a.comp"));
    // A file is recorded even when it cannot be found. The name holds characters that a shell
    // would act on inside double quotes, so the record must escape the dollar sign and the quotes
    // with backslashes.
    EXPECT_EQ(dataLoadFile("missing $(x) \"q\".png"), nullptr);
    delete dataFileOpen("empty.txt");
    // Copy commands never reach outside the asset folder.
    for (const char* outside : {"../outside.txt", "/etc/hostname", "a/../../b.txt", "c:/x.png", "a\\..\\..\\b"})
        free(dataLoadFile(outside));
    const std::string used = readTextFile(dir.path / "resources_used.txt");
    // The source folder is the absolute asset folder of this run.
    const std::string source = std::filesystem::canonical(dir.path / "assets").string() + "/";
    EXPECT_EQ(used, "cp --parents \"" + source + "shaders/a.comp\" assets/ \n" + "cp --parents \"" + source +
                        "missing \\$(x) \\\"q\\\".png\" assets/ \n" + "cp --parents \"" + source +
                        "empty.txt\" assets/ \n");
}

TEST_F(DataFilesTest, PathsStayInsideTheAssetFolderOnceLinksAreResolved)
{
    writeTextFile(dir.path / "outside/secret.txt", "s");
    std::filesystem::create_directory_symlink(dir.path / "outside", dir.path / "assets/out");
    std::filesystem::create_directory_symlink(dir.path / "assets/shaders", dir.path / "assets/in");
    std::filesystem::create_symlink(dir.path / "outside/secret.txt", dir.path / "assets/secret.txt");
    // Absolute links whose text runs through another link: judged by the folder the system lands in.
    std::filesystem::create_directory_symlink(dir.path / "assets", dir.path / "alias");
    // The system follows alias to the asset folder first, so this link ends in assets/shaders and
    // counts as inside.
    std::filesystem::create_directory_symlink(dir.path / "alias/shaders", dir.path / "assets/via");
    std::filesystem::create_directory_symlink(dir.path / "alias/../outside", dir.path / "assets/back");
    // The link names itself, so it can never be resolved and has to be refused rather than
    // followed for ever.
    std::filesystem::create_directory_symlink("loop", dir.path / "assets/loop");
    // Links that climb above the asset folder on their way: judged by where they land too.
    std::filesystem::create_directory_symlink(dir.path / "assets/../assets/shaders", dir.path / "assets/up");
    // Read from assets/shaders, two steps up reach the temporary folder, and the rest leads back
    // to assets/shaders.
    std::filesystem::create_directory_symlink("../../assets/shaders", dir.path / "assets/shaders/rel");
    // This folder's path ends in the same assets/shaders as the real one, which catches a
    // comparison that looks at names or endings instead of the whole resolved path.
    writeTextFile(dir.path / "twin/assets/shaders/a.comp", "t");
    std::filesystem::create_directory_symlink("../twin/assets/shaders", dir.path / "assets/twin");
    const struct
    {
        const char* path;
        bool inside;   // after resolving
        bool confined; // what names from files may use
    } cases[] = {
        {"shaders/a.comp", true, true},
        {"shaders/missing/deeper.png", true, true},
        {"in/a.comp", true, true},
        {"shaders/../shaders/a.comp", true, false},
        {"/shaders/a.comp", true, false}, // joined by concatenation: still below the folder
        {"out/secret.txt", false, false},
        {"secret.txt", false, false},
        {"out/missing.txt", false, false},
        {"../outside/secret.txt", false, false},
        {"missing/../../outside", false, false},
        {"via/a.comp", true, true},
        {"via/missing.png", true, true},
        {"back/secret.txt", false, false},
        {"out/missing/deeper.png", false, false},
        {"loop/a.comp", false, false},
        {"up/a.comp", true, true},
        {"shaders/rel/a.comp", true, true},
        {"twin/a.comp", false, false},
    };
    // The second answer is the stricter one: in these rows whatever is confined also resolves
    // inside, but a name with a parent step or a leading slash is not confined even where it lands
    // inside. Missing files are judged by the part of the path that exists.
    for (const auto& c : cases)
    {
        EXPECT_EQ(dataPathResolvesInside(c.path), c.inside) << c.path;
        EXPECT_EQ(dataPathConfined(c.path), c.confined) << c.path;
    }
}

namespace
{
// Something in place of a file that no read may take: what makes it, and the reason its log line gives.
struct Unreadable
{
    const char* name;
    void (*make)(const std::filesystem::path& path);
    const char* reason;
    // Defaults to false, so just the row that depends on file permissions has to set it.
    bool needsNonRoot = false;
};

const Unreadable unreadables[] = {
    {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); },
     "it is not a regular file (a directory)"},
    // Opening a FIFO for reading would wait for a writer for ever.
    {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
     "it is not a regular file (a FIFO)"},
    {"huge",
     [](const std::filesystem::path& p)
     {
         writeTextFile(p, "");
         // Extending an empty file with truncate() gives it a size of 64 * 2^30 = 68719476736
         // bytes without writing data, so the test needs no such disk space. The limit in the
         // message is 2^30.
         ASSERT_EQ(truncate(p.c_str(), off_t(64) << 30), 0);
     },
     "it is larger than the limit of 1073741824 bytes (68719476736 bytes)"},
    {"loop", [](const std::filesystem::path& p) { std::filesystem::create_symlink(p.filename(), p); },
     "Too many levels of symbolic links"},
    {"locked",
     [](const std::filesystem::path& p)
     {
         // The content must be written first, since the file cannot be opened for writing once its
         // permissions are gone.
         writeTextFile(p, "x");
         std::filesystem::permissions(p, std::filesystem::perms::none);
     },
     "Permission denied", true},
};

// Deriving from the fixture gives every row a fresh asset folder and an emptied log state.
struct UnreadableFileTest : DataFilesTest, testing::WithParamInterface<Unreadable>
{
};
} // namespace

TEST_P(UnreadableFileTest, EveryReaderRefusesItWithOneLineNamingTheReason)
{
    const Unreadable& c = GetParam();
    if (c.needsNonRoot && geteuid() == 0)
        GTEST_SKIP() << "root reads a file whatever its permissions; the loop row covers a system error";
    const std::string name = std::string(c.name) + ".bin";
    c.make(dir.path / "assets" / name);
    EXPECT_EQ(dataLoadFile(name.c_str()), nullptr);
    EXPECT_FALSE(dataLoadBytes(name).has_value());
    EXPECT_EQ(dataFileOpen(name), nullptr);
    EXPECT_EQ(fileLoadWhole("assets/" + name), nullptr);
    EXPECT_FALSE(fileLoadBytes("assets/" + name).has_value());
    const std::string log = readTextFile(dir.path / "app_log.txt");
    // The closing quote is part of the text, so the reason has to end the message. The name stands
    // without \"assets/\", so a line that gave the full path would not be counted.
    const std::string line = "LoadFile: Cannot read the file " + name + ": " + c.reason + "\"";
    for (const char* label : {"[dataLoadFile", "[dataFileOpen"})
        EXPECT_NE(log.find(label), std::string::npos) << log;
    // One line for each of the three logging reads, none of them saying the file is missing.
    size_t lines = 0;
    // Continues one character after each hit, so that repeated lines are counted one by one.
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << log;
    EXPECT_EQ(log.find("Failed to find a file"), std::string::npos) << log;
    // The huge file is a regular file with a size of its own, so the expectation of zero is not
    // applied to it.
    if (std::string(c.name) != "huge")
    {
        EXPECT_EQ(dataFileSize(name.c_str()), 0u);
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableFileTest, testing::ValuesIn(unreadables),
                         [](const testing::TestParamInfo<Unreadable>& info) { return std::string(info.param.name); });

// A project file that is a link is loaded and saved through only while it stays in the asset folder: one leading
// out is refused in one line and kept, so that no save writes the user's file elsewhere or replaces the link.
TEST_F(DataFilesTest, ASavedFileLinkedOutOfTheAssetFolderIsRefusedAndKept)
{
    namespace fs = std::filesystem;
    writeTextFile(dir.path / "outside/mine.json", "{\"mine\": 1}");
    writeTextFile(dir.path / "assets/shared/timeline.json", "{\"shared\": 1}");
    fs::create_directories(dir.path / "assets/projects/p");
    // The first link leads to an existing file outside. The second climbs from projects/p through
    // three folders to a file that does not exist, which a careless save would create. The third
    // climbs two folders and stays within the assets.
    const struct
    {
        const char* name;
        fs::path target;
        bool loads;
        fs::path writtenThrough; // the file a save writes
    } cases[] = {
        {"variables.json", dir.path / "outside/mine.json", false, {}},
        {"graph.json", "../../../outside/missing.json", false, {}},
        {"sequencer.json", "../../shared/timeline.json", true, dir.path / "assets/shared/timeline.json"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("projects/p/") + c.name;
        fs::create_symlink(c.target, dir.path / "assets" / path);
        logReset();
        logSetConsoleEcho(false);
        // Each row starts without a log file, so the line count at its end belongs to that row
        // alone.
        fs::remove(dir.path / "app_log.txt");
        EXPECT_EQ(dataLoadSavedFile(path).has_value(), c.loads);
        // A save through the inner link reports Ok and changes the link's target; a save through
        // an outer one reports Kept and changes nothing. In both cases the link itself must
        // survive.
        EXPECT_EQ(fileWriteReplace(dataFullPathStr(path), "{\"saved\": 1}"),
                  c.loads ? FileWriteResult::Ok : FileWriteResult::Kept);
        EXPECT_TRUE(fs::is_symlink(dir.path / "assets" / path));
        const std::string log = readTextFile(dir.path / "app_log.txt");
        if (c.loads)
            EXPECT_EQ(readTextFile(c.writtenThrough), "{\"saved\": 1}");
        else
            EXPECT_NE(log.find("\"LoadFile: Cannot read the file " + path +
                               ": it is a link that leads out of the asset folder; it is kept as it is\"\n"),
                      std::string::npos)
                << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.loads ? 0 : 2) << log; // the refusal, the keeping
    }
    EXPECT_EQ(readTextFile(dir.path / "outside/mine.json"), "{\"mine\": 1}");
    EXPECT_FALSE(fs::exists(dir.path / "outside/missing.json"));
}

// A path of any length reaches the system whole: read as the file it names, or refused as missing or too long, never
// cut down to a shorter name that another file has. So is a long asset folder.
TEST_F(DataFilesTest, APathLongerThan1024CharactersIsReadWholeOrRefusedNeverCut)
{
    namespace fs = std::filesystem;
    // Six folder names of 200 characters, each with its slash, make a base of 7 + 6 * 201 = 1213
    // characters, while each single name stays below the usual limit of 255.
    std::string deep = "assets/";
    for (int level = 0; level < 6; ++level)
        deep += std::string(200, char('a' + level)) + "/";
    writeTextFile(dir.path / deep / "deep.txt", "deep");
    // Joined to "assets/" and cut after 1,024 characters, these name shaders/a.comp.
    std::string sameFile = "shaders/";
    const size_t room = 1024 - std::string("assets/").size() - std::string("a.comp").size();
    // Pads with \"./\" and at most one extra slash, neither of which changes the folder that is
    // named. The room is 1024 - 7 - 6 = 1011 characters; \"shaders/\" leaves 1003, an odd number,
    // so one slash is followed by 501 pairs.
    while (sameFile.size() < room)
        sameFile += (room - sameFile.size()) % 2 ? "/" : "./";
    sameFile += "a.comp";
    ASSERT_EQ(dataFullPathStr(sameFile).size(), 1024u);
    // Cut after 1,024 characters, this would lose everything from \".gone/\" on and open a.comp.
    // Read whole, it names a folder that does not exist.
    const std::string tail = sameFile + ".gone/" + std::string(40, 'x');
    // Here one component of 305 characters is over the file system's limit, so the system's own
    // error has to appear in the line.
    const std::string longName = "shaders/" + std::string(300, 'n') + ".comp";
    const struct
    {
        std::string base, path;
        const char* bytes;  // what the read gives; null: refused
        const char* reason; // in the refusal's line
    } cases[] = {
        {"assets/", sameFile, "void main(){}", nullptr},
        {"assets/", tail, nullptr, "Failed to find a file"},
        {"assets/", longName, nullptr, "File name too long"},
        {deep, "deep.txt", "deep", nullptr},
    };
    using Read = std::optional<std::string> (*)(const std::string&);
    // Wraps the readers in one signature, so that each case runs through all three. The wrapper
    // around dataLoadFileStr turns its null into an empty optional and frees the block once it is
    // copied.
    const std::pair<const char*, Read> reads[] = {
        {"dataLoadBytes", dataLoadBytes},
        {"dataLoadConfinedBytes", [](const std::string& path) { return dataLoadConfinedBytes(path, ""); }},
        {"dataLoadFile",
         [](const std::string& path) -> std::optional<std::string>
         {
             char* block = dataLoadFileStr(path);
             if (!block)
                 return std::nullopt;
             std::string text = block;
             free(block);
             return text;
         }},
    };
    for (const auto& c : cases)
        for (const auto& [name, read] : reads)
        {
            // Shows the last 20 characters of the path. Taking the larger of size and 20 before
            // subtracting keeps the unsigned result from wrapping for a short name such as
            // deep.txt, which is shown whole.
            SCOPED_TRACE(std::string(name) + " of ..." + c.path.substr(std::max<size_t>(c.path.size(), 20) - 20));
            dataSetBasePath(c.base.c_str());
            EXPECT_EQ(dataFullPath(c.path.c_str()), c.base + c.path);
            // Removing the old log first means that the reason found below was written by this
            // read.
            fs::remove(dir.path / "app_log.txt");
            logReset();
            logSetConsoleEcho(false);
            const std::optional<std::string> bytes = read(c.path);
            EXPECT_EQ(bytes, c.bytes ? std::optional<std::string>(c.bytes) : std::nullopt);
            const std::string log = readTextFile(dir.path / "app_log.txt");
            if (c.reason)
            {
                EXPECT_NE(log.find(c.reason), std::string::npos) << log;
                EXPECT_NE(log.find(c.path), std::string::npos) << "the line names the whole path";
            }
        }
}
