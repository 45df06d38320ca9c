/*
 * Checks two jobs done across the current project's component list: turning component tags into
 * mask bits, and passing texture changes on to the components whose cvars name the texture. The
 * tag tests fill the shared tagTable from gather_engine_component_tags first, because the mask
 * functions take no table as an argument. The resource test registers the listeners, then fires
 * the registry's notifications and compares what the probes recorded.
 */
#include "graph/graph_manager.h"
#include "graph_test_support.h"
#include <algorithm>

TEST_F(GraphTest, TagsGetOneBitEachAndMasksSelectThem)
{
    Probe glassA("a"), glassB("b"), metal("m");
    glassA.tags = {"glass"};
    glassB.tags = {"glass", "metal"};
    metal.tags = {"metal"};
    add({&glassA, &glassB, &metal});
    tagTable = gather_engine_component_tags();
    ASSERT_EQ(tagTable.size(), 2u);
    // The bit positions are read from the table, so the test holds whatever order the tags were
    // numbered in.
    const uint32_t glass = 1u << tagTable.at("glass"), metalBit = 1u << tagTable.at("metal");
    EXPECT_NE(glass, metalBit);
    EXPECT_EQ(componentTagMask(&glassA), glass);
    EXPECT_EQ(componentTagMask(&glassB), glass | metalBit);
    EXPECT_EQ(getComponentTags(&glassB), (std::vector<std::string>{"glass", "metal"}));

    struct Case
    {
        const char* text;
        uint32_t mask;
    };
    // Each line of the text is one tag name, matched with its case, and a name that is no tag adds
    // no bit: "glass\nunknown" gives the glass bit alone.
    const Case cases[] = {
        {"glass\nunknown", glass},
        {"glass\n", glass},
        {"metal\nglass", glass | metalBit},
        {"Glass", 0},
        {"", 0},
        {"unknown", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tagMaskFromString(c.text), c.mask) << c.text;
    EXPECT_EQ(logCount("More than 32 tags"), 0u);
}

TEST_F(GraphTest, MaskTextsStopAtThirtyTwoLines)
{
    Probe tagged("t");
    tagged.tags = {"x", "last\nline"};
    add({&tagged});
    tagTable = gather_engine_component_tags();
    std::string text;
    for (int i = 0; i < 31; ++i)
        text += "filler\n";
    // The 32nd part is the rest of the text, line feeds included.
    EXPECT_EQ(tagMaskFromString(text + "last\nline"), 1u << tagTable.at("last\nline"));
    EXPECT_EQ(tagMaskFromString(text + "x"), 1u << tagTable.at("x"));
    // The 32nd part here is the whole of "filler\nx", which is no tag, so x adds no bit although
    // it stands on its own line.
    EXPECT_EQ(tagMaskFromString(text + "filler\nx"), 0u);
}

TEST_F(GraphTest, MoreThanThirtyTwoTagsWarn)
{
    Probe tagged("t");
    add({&tagged});
    for (int i = 0; i < 32; ++i)
        tagged.tags.push_back("tag" + std::to_string(i));
    // Exactly 32 tags fit the mask and must stay silent; the 33rd, added below, brings the one
    // warning.
    EXPECT_EQ(gather_engine_component_tags().size(), 32u);
    EXPECT_EQ(logCount("\"More than 32 tags present. All tagging functionality might be malfunctioning\""), 0u);
    tagged.tags.push_back("tag32");
    tagTable = gather_engine_component_tags();
    EXPECT_EQ(tagTable.size(), 33u);
    EXPECT_EQ(logCount("\"More than 32 tags present. All tagging functionality might be malfunctioning\""), 1u);
    // Index 32 shares the bit of index 0.
    const auto first = std::find_if(tagTable.begin(), tagTable.end(), [](const auto& e) { return e.second == 32; });
    const auto zero = std::find_if(tagTable.begin(), tagTable.end(), [](const auto& e) { return e.second == 0; });
    EXPECT_EQ(tagMaskFromString(first->first), tagMaskFromString(zero->first));
}

TEST_F(GraphTest, ResourceChangesReachEveryCvarNamingThem)
{
    Probe user("user"), other("other");
    Cvar nested;
    // The nested cvar hangs one branch below the probe's own, so it is reached only if the search
    // descends into child branches.
    CvarTreeNode* sub = CvarTreePushBranch("sub", CvarRegisterMode::Node, &user.branch);
    CvarTreeRegisterResource(&nested, "nested", "", PinTypeTexture, CvarRegisterMode::Node, sub);
    CvarTreePopBranch();
    user.texture.string_value = "tex";
    nested.string_value = "tex";
    other.texture.string_value = "texture"; // names are matched exactly
    add({&user, &other});

    TextureResource* before = registryAddTexture(currentRegistry, "tex", nullptr);
    TextureResource after("tex");
    std::vector<Cvar*> expected{&user.texture, &nested};
    // A second registration must not add a second listener, or each change would be reported twice
    // and user.modified would hold four entries instead of two.
    for (int twice = 0; twice < 2; ++twice)
    {
        graphManagerRegisterModified();
        graphManagerRegisterReplaced();
    }
    EXPECT_EQ(currentRegistry->modifiedListeners.size(), 1u);
    EXPECT_EQ(currentRegistry->replacedListeners.size(), 1u);
    registryNotifyModified(before);
    EXPECT_EQ(user.modified, expected);
    EXPECT_TRUE(other.modified.empty());
    registryNotifyReplaced(before, &after);
    ASSERT_EQ(user.replaced.size(), 2u);
    EXPECT_EQ(user.replaced[1].cvar, &nested);
    EXPECT_EQ(user.replaced[1].oldResource, before);
    EXPECT_EQ(user.replaced[1].newResource, &after);
    EXPECT_TRUE(other.replaced.empty());
}
