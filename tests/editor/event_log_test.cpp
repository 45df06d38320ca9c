/*
 * Checks a text log: how added text splits into lines, how a filter narrows what is visible, and
 * how lines sent to the event sink end up in it. Text() and LineCount() cover all that was added,
 * VisibleLines() just what passes the filter. Each test has its own EventLog, but the installed
 * one is a global pointer.
 */
#include "core/event_sink.h"
#include "editor/event_log.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string_view>;

TEST(EventLog, AddLogJoinsAndAddLineSeparates)
{
    EventLog log;
    log.AddLog("Rebuild %s", "shader.");
    log.AddLog(" Inject modifiers\n");
    EXPECT_EQ(log.VisibleLines(), (Lines{"Rebuild shader. Inject modifiers"}));
    EXPECT_EQ(log.LineCount(), 1);

    log.AddLine("first");
    // A newline already at the end is not doubled: the expected text has one after "second".
    log.AddLine("second\n");
    log.AddLine("%s", "100% literal %s");
    EXPECT_STREQ(log.Text(), "Rebuild shader. Inject modifiers\nfirst\nsecond\n100% literal %s\n");
    EXPECT_EQ(log.LineCount(), 4);
    EXPECT_TRUE(log.ScrollToBottom());

    log.AddLog("tail without newline");
    EXPECT_EQ(log.VisibleLines().back(), "tail without newline");
}

TEST(EventLog, FiltersAndClearKeepsTheFilter)
{
    EventLog log;
    for (const char* line : {"Shader reloaded successfully: a.vert a.frag", "Failed to preprocess: <b.comp>",
                             "Rebuild shader. Inject modifiers"})
        log.AddLine("%s", line);

    log.SetFilter("shader");
    EXPECT_EQ(log.VisibleLines(),
              (Lines{"Shader reloaded successfully: a.vert a.frag", "Rebuild shader. Inject modifiers"}));
    log.SetFilter("-shader");
    EXPECT_EQ(log.VisibleLines(), (Lines{"Failed to preprocess: <b.comp>"}));
    // Terms are separated by commas and ignore case: "-rebuild" drops the third line, and of the
    // other two just the first contains "reloaded".
    log.SetFilter("-rebuild,reloaded");
    EXPECT_EQ(log.VisibleLines(), (Lines{"Shader reloaded successfully: a.vert a.frag"}));

    log.Clear();
    EXPECT_EQ(log.LineCount(), 0);
    EXPECT_STREQ(log.Text(), "");
    log.AddLine("reloaded again");
    log.AddLine("other");
    EXPECT_EQ(log.VisibleLines(), (Lines{"reloaded again"})) << "the filter survives Clear";
}

TEST(EventLog, LowerSubsystemsReachItOnlyOnceInstalled)
{
    EventLog log;
    eventSinkAddLine("dropped: no editor");
    eventLogInstall(&log);
    EXPECT_EQ(eventLog, &log);
    eventSinkAddText("0:<a><shaders/a.comp>\n");
    eventSinkAddLine("error: 10% %s %n");
    EXPECT_STREQ(log.Text(), "0:<a><shaders/a.comp>\nerror: 10% %s %n\n");
    // Has to come before log goes out of scope, or the global pointer would dangle.
    eventLogInstall(nullptr);
    eventSinkAddLine("dropped again");
    EXPECT_EQ(log.LineCount(), 2);
}
