#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{
// Runs a command after sourcing the fuzz script's findings functions; its standard output and exit code.
struct Shell
{
    std::string out;
    int code;
};

Shell sourced(const std::string& command)
{
    const std::string line =
        "bash -c 'source \"" + std::string(QV_SOURCE_DIR) + "/scripts/fuzz_findings\" && " + command + "' 2>/dev/null";
    FILE* pipe = popen(line.c_str(), "r");
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
        out.append(buffer, n);
    const int status = pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

void writeScript(const fs::path& path, const std::string& body)
{
    writeTextFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
}
} // namespace

// A timeout that the wall clock of a busy machine made is only a slow input; one that keeps the processor busy
// past the limit, and every crash, stays a failure.
TEST(FuzzFindings, TimeoutsAreJudgedByTheirCpuTime)
{
    ScopedTempDir dir;
    writeScript(dir.path / "quick", "exit 0");
    writeScript(dir.path / "spinning", "while :; do :; done");
    for (const char* harness : {"quick", "spinning"})
    {
        const fs::path findings = dir.path / "findings" / harness;
        writeTextFile(findings / "timeout-1a2b", "input");
        writeTextFile(findings / "crash-3c4d", "input");
        ASSERT_EQ(sourced("fuzz_judge " + (dir.path / harness).string() + " " + findings.string() + " 1").code, 0);
    }
    EXPECT_TRUE(fs::exists(dir.path / "findings/quick/slow-unit-1a2b"));
    EXPECT_FALSE(fs::exists(dir.path / "findings/quick/timeout-1a2b"));
    EXPECT_TRUE(fs::exists(dir.path / "findings/spinning/timeout-1a2b"));
    EXPECT_EQ(sourced("fuzz_failures " + (dir.path / "findings/quick").string()).out, "1\n") << "the crash";
    EXPECT_EQ(sourced("fuzz_failures " + (dir.path / "findings/spinning").string()).out, "2\n");
}

// Findings left in the folders of targets this run did not explore belong to earlier runs.
TEST(FuzzFindings, OnlyTheTargetsOfThisRunAreReported)
{
    ScopedTempDir dir;
    writeTextFile(dir.path / "findings/png/crash-1", "old");
    writeTextFile(dir.path / "findings/hdr/slow-unit-2", "slow");
    fs::create_directories(dir.path / "findings/graph");
    EXPECT_EQ(sourced("fuzz_report " + dir.path.string() + " hdr graph").code, 0);
    EXPECT_EQ(sourced("fuzz_report " + dir.path.string() + " graph png").code, 1);
}
