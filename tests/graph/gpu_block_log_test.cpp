#include "core/log.h"
#include "graph/gpu_block.h"
#include "shaders/shader_reflection.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <regex>

// A member the layout lacks is a warning line in the log's own form, once for the run; the members of a block whose
// program did not build (no layout) add nothing to that program's own failure.
TEST(GpuBlockLog, AMissingMemberIsOneWarningLineAndABlockWithoutProgramIsSilent)
{
    ScopedTempDir dir;
    logReset();
    logSetConsoleEcho(false);
    BlockLayoutInfo layout;
    layout.size = 16;
    layout.members["f"] = BlockMemberInfo{.offset = 0, .size = 4, .scalar = BlockScalar::Float};

    for (int round = 0; round < 3; ++round)
    {
        GpuBlock built(&layout, "LogProbeBlock");
        built.set("f", 1.0f).set("missing", 2.0f).set("missing", 3.0f);
        EXPECT_EQ(built.faults(), (std::vector<std::string>{"missing", "missing"}));
        GpuBlock unbuilt(nullptr, "LogProbeUnbuilt");
        unbuilt.set("f", 1.0f).set("params.param1", 2.0f);
    }
    logReset();
    const std::string log = readTextFile(dir.path / "app_log.txt");
    const std::regex line("WARNING \\[GpuBlock::find : +[0-9]+\\]\"<LogProbeBlock> has no member <missing> of the "
                          "written type; left zero\"\n");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}
