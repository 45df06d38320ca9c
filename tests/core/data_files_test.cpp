#include "core/data_files.h"
#include "core/log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
struct DataFilesTest : testing::Test
{
    void SetUp() override
    {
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
    dataSetBasePath("assets");
    EXPECT_STREQ(dataFullPath("shaders/a.comp"), "assetsshaders/a.comp");
    EXPECT_EQ(pathFileName("a/b/c.png"), "c.png");
    EXPECT_EQ(pathFileName("c.png"), "c.png");
    dataSetBasePath("assets/");
    EXPECT_EQ(dataRelativePath((dir.path / "assets/shaders/../shaders/a.comp").string()), "shaders/a.comp");
}

TEST_F(DataFilesTest, LoadsFilesWithFourZeroBytes)
{
    char* text = dataLoadFile("shaders/a.comp");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "void main(){}");
    EXPECT_EQ(text[13 + 3], 0);
    free(text);

    char* empty = dataLoadFileStr("empty.txt");
    ASSERT_NE(empty, nullptr) << "an empty file is a block of four zero bytes, not a failure";
    EXPECT_EQ(empty[0] | empty[1] | empty[2] | empty[3], 0);
    free(empty);

    EXPECT_EQ(dataFileSize("shaders/a.comp"), 13u);
    EXPECT_EQ(fileSize("assets/shaders/a.comp"), 13u);
    char* plain = fileLoadWhole("assets/shaders/a.comp");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "void main(){}");
    free(plain);

    DataFile* file = dataFileOpen("shaders/a.comp");
    ASSERT_NE(file, nullptr);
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
    DataFileStatus status{7, 8, 9};
    EXPECT_EQ(dataFileStat("missing.png", &status), 0);
    EXPECT_EQ(status.size, 8) << "left unchanged";

    const std::string log = readTextFile(dir.path / "app_log.txt");
    EXPECT_NE(log.find("\033[31m[dataLoadFile :  555]\"LoadFile: Failed to find a file: missing.png\""),
              std::string::npos);
    EXPECT_NE(log.find("\033[31m[dataFileOpen :  685]\"LoadFile: Failed to find a file: missing.hdr\""),
              std::string::npos);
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
    writeTextFile(dir.path / "resources_used.txt", "from an older run\n");
    free(dataLoadFile("shaders/a.comp"));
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
