/*
 * Checks how ParseDefineLines turns text into map entries: a line's first word is the name, its
 * second the value, or 1 without one.
 */
#include "fx/scene/raymarch_procedural.h"

#include <gtest/gtest.h>

TEST(RaymarchDefineLines, LinesOfOneOrTwoWordsBecomeDefines)
{
    struct Case
    {
        const char* text;
        ShaderDefines expected;
    };
    // Only spaces part words, so a tab or carriage return stays inside its word. Words after the
    // second are dropped, and a repeated name keeps its last value.
    const Case cases[] = {
        {"STEPS 64\nSOFT", {{"STEPS", "64"}, {"SOFT", "1"}}},
        {"  STEPS   64  extra words \n\n\n   \nSOFT  ", {{"STEPS", "64"}, {"SOFT", "1"}}},
        {"A 1\nA 2", {{"A", "2"}}},
        {"STEPS 64\r\nSOFT\r", {{"STEPS", "64\r"}, {"SOFT\r", "1"}}},
        {"TAB\tBED 3", {{"TAB\tBED", "3"}}},
        {"DEFERRED_PASS 0", {{"DEFERRED_PASS", "0"}}},
        {"", {}},
        {"\n \n", {}},
    };
    for (const Case& k : cases)
    {
        ShaderDefines defines;
        ParseDefineLines(defines, k.text);
        EXPECT_EQ(defines, k.expected) << k.text;
    }
    // Lines add to what the map holds.
    ShaderDefines fixed = {{"DEFERRED_PASS", "1"}, {"KEEP", "1"}};
    ParseDefineLines(fixed, "DEFERRED_PASS 0");
    EXPECT_EQ(fixed, (ShaderDefines{{"DEFERRED_PASS", "0"}, {"KEEP", "1"}}));
}
