#include "graph/graph_file.h"
#include "placer_gpu_fixture.h"
#include "shaders/modifier_templates.h"

#include <cmath>

namespace
{
// 1.0 as a 16-bit half float: exponent field 15, mantissa 0. The colour buffer holds four such
// halves per instance.
constexpr uint16_t kHalfOne = 0x3C00;

// A record that moves every instance one unit along x.
const char* const kMoveX = "\n\tinstance.m0.w += 1.0;\n";

// A record whose buffer counts the instances its code ran for and the work groups of the dispatch.
const char* const kCountingParams = "layout(std430) buffer {Name} { uint {Name}_runs; uint {Name}_groups; };\n";
// Invocations run concurrently, so the run count needs an atomic add. The group count can be a
// plain store, because each invocation of a dispatch writes the same number.
const char* const kCountingCode = "\n\tatomicAdd({Name}_runs, 1u);\n\t{Name}_groups = gl_NumWorkGroups.x;\n";

// An instance is three rows of four floats with the translation in the fourth column. For i = 1
// that is rows[15], rows[19] and rows[23].
vec3 translationAt(const std::vector<float>& rows, size_t i)
{
    return {rows[12 * i + 3], rows[12 * i + 7], rows[12 * i + 11]};
}
} // namespace

TEST_F(PlacerGpuTest, EachPlacerHandsItsPlacedInstancesToTheGpuAfterOneFrame)
{
    auto* manual = static_cast<instancingmanualfx*>(create("InstancingManual", "crowd"));
    // Two live slots, of which slot 0 keeps its defaults and is expected at the origin; only slot
    // 1 is given a position and a colour.
    manual->instances.value.x = 2;
    manual->slots.slots[1].position.value = {1, 2, 3, 0};
    manual->slots.slots[1].color.value = {0.5f, 0.25f, 2, 1};
    auto* ring = static_cast<replicatorfx*>(create("Replicator", "ring"));
    // Type 2 places on a circle: four copies at radius 10 fall 90 degrees apart, starting at (10,
    // 0, 0) and going on to (0, 10, 0).
    ring->type.value.x = 2;
    ring->replicas.value = {4, 1, 1, 0};
    ring->radius.value.x = 10;
    // Left at its defaults with nothing linked, the path placer is expected to put ten instances
    // at the origin.
    auto* path = create("InstancingPath", "trail");

    struct Case
    {
        EngineComponent* placer;
        std::vector<vec3> positions;
        // Half floats of the last instance only. The manual colour {0.5, 0.25, 2, 1} becomes
        // 0x3800, 0x3400, 0x4000, 0x3C00, so a component above 1 arrives unclamped.
        std::vector<uint16_t> lastColor;
    };
    const Case cases[] = {
        {manual, {{0, 0, 0}, {1, 2, 3}}, {0x3800, 0x3400, 0x4000, kHalfOne}},
        {ring, {{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}, {0, -10, 0}}, {kHalfOne, kHalfOne, kHalfOne, kHalfOne}},
        {path, std::vector<vec3>(10, vec3{0, 0, 0}), {kHalfOne, kHalfOne, kHalfOne, kHalfOne}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.placer->name);
        generate(c.placer);
        const int32_t n = int32_t(c.positions.size());
        const InstanceBufferSet& set = setOf(c.placer);
        // The first and fourth ints both carry the instance count; the two between are 3 and 0 for
        // each placer here.
        EXPECT_EQ(paramsOf(c.placer), (std::vector<int32_t>{n, 3, 0, n}));
        EXPECT_EQ(set.params.instance_count, n);
        const std::vector<float> rows = read<float>(set.transforms, size_t(n) * 12);
        for (int32_t i = 0; i < n; ++i)
        {
            const vec3 p = translationAt(rows, size_t(i));
            EXPECT_NEAR(p.x, c.positions[size_t(i)].x, 1e-4f) << i;
            EXPECT_NEAR(p.y, c.positions[size_t(i)].y, 1e-4f) << i;
            EXPECT_NEAR(p.z, c.positions[size_t(i)].z, 1e-4f) << i;
        }
        const std::vector<uint16_t> colors = read<uint16_t>(set.colors, size_t(n) * 4);
        // The last four halves are the colour of instance n - 1. Stepping back from end() needs at
        // least one instance, which each case has.
        EXPECT_EQ(std::vector<uint16_t>(colors.end() - 4, colors.end()), c.lastColor);
        std::vector<uint32_t> indices;
        for (int32_t i = 0; i < n; ++i)
            indices.push_back(uint32_t(i));
        // With no modifier linked, the hash of an instance is its index, 0 to n - 1.
        EXPECT_EQ(read<uint32_t>(set.hashes, size_t(n)), indices);
        // The streamed operand is evaluated only when the check fails, so front() is not reached
        // while the list is empty.
        EXPECT_TRUE(status.reports.empty()) << status.reports.front().second;
    }
}

TEST_F(PlacerGpuTest, AnExteriorOnlyGridKeepsItsBuffersAndReachesTheGpuIntact)
{
    auto* grid = static_cast<replicatorfx*>(create("Replicator", "grid"));
    grid->replicas.value = {20, 20, 20, 0};
    grid->exteriorOnly.value.x = 1;
    grid->instancePosition.value = {1, 1, 1, 0};
    generate(grid);
    const InstanceBufferSet& set = setOf(grid);
    // Only cells on the surface of the grid are kept: 20 * 20 * 20 = 8000 cells less the inner 18
    // * 18 * 18 = 5832 leave 2168.
    EXPECT_EQ(paramsOf(grid), (std::vector<int32_t>{2168, 3, 0, 2168}));
    EXPECT_GE(set.capacity, 8000u) << "sized for every cell, not reallocated down to the copies written";
    Placement expected;
    // Placing the same settings directly gives the reference that the buffer contents are compared
    // with.
    ASSERT_TRUE(placeReplicas(grid->Settings(), expected));
    const std::vector<float> rows = read<float>(set.transforms, 2168 * 12);
    // Compares the 48 bytes of each 12-float matrix exactly, since an upload must not change a
    // bit. ASSERT stops at the first mismatch instead of printing up to 2168 of them.
    for (size_t i = 0; i < 2168; ++i)
        ASSERT_EQ(memcmp(&rows[12 * i], expected.instances[i].rows, 48), 0) << i;
    // Hashes number the copies written, not the grid cells; the last corner cell would otherwise
    // carry 7999.
    EXPECT_EQ(read<uint32_t>(set.hashes, 2168).back(), 2167u);

    // Frames without an edit upload the same placement; an edit places again.
    generate(grid);
    EXPECT_EQ(paramsOf(grid)[3], 2168);
    grid->exteriorOnly.value.x = 0;
    // The plain store above calls nothing, so the edit is announced here before the next frame.
    grid->VariableResourceModified(&grid->exteriorOnly);
    generate(grid);
    EXPECT_EQ(paramsOf(grid), (std::vector<int32_t>{8000, 3, 0, 8000}));
}

TEST_F(PlacerGpuTest, TheModifierRunsOncePerLiveInstanceInGroupsOf64)
{
    auto* fan = static_cast<replicatorfx*>(create("Replicator", "fan"));
    fan->type.value.x = 1;
    auto* manual = static_cast<instancingmanualfx*>(create("InstancingManual", "none"));
    manual->instances.value.x = 0;
    // Eight bytes hold the two uints of the counting block, runs then groups. Each placer has its
    // own buffer, so the counts cannot mix.
    GpuBufferHandle* fanCounter = ownBuffer("test:counter", 8);
    GpuBufferHandle* manualCounter = ownBuffer("test:counter", 8);
    link(fan, PinTypeInstanceModifier, kCountingCode, kCountingParams, fanCounter);
    link(manual, PinTypeInstanceModifier, kCountingCode, kCountingParams, manualCounter);

    generate(manual);
    EXPECT_EQ(read<uint32_t>(manualCounter, 2), (std::vector<uint32_t>{0, 0})) << "no instance, no group";
    // The run count is not cleared between frames, so the expected total grows from 64 to 64 + 65
    // = 129, while each dispatch overwrites the group count.
    uint32_t runs = 0;
    // 64 copies fill one group exactly; 65 need a second group with 63 spare invocations. If the
    // code ran for those too, the total would be 192 instead of 129.
    for (auto [replicas, groups] : {std::pair{64u, 1u}, {65u, 2u}})
    {
        fan->replicas.value.x = float(replicas);
        fan->VariableResourceModified(&fan->replicas);
        generate(fan);
        runs += replicas;
        EXPECT_EQ(read<uint32_t>(fanCounter, 2), (std::vector<uint32_t>{runs, groups})) << replicas;
    }
    EXPECT_TRUE(status.reports.empty()) << status.reports.front().second;
}

TEST_F(PlacerGpuTest, ALinkedInstanceModifierMovesEachInstanceOncePerFrameFromThePlacement)
{
    auto* line = static_cast<replicatorfx*>(create("Replicator", "line"));
    line->replicas.value = {3, 1, 1, 0};
    line->instancePosition.value = {2, 0, 0, 0};
    auto* manual = static_cast<instancingmanualfx*>(create("InstancingManual", "one"));
    for (EngineComponent* placer : {static_cast<EngineComponent*>(line), static_cast<EngineComponent*>(manual)})
        link(placer, PinTypeInstanceModifier, kMoveX);
    // Several frames show that the modifier starts from the placement each time. If it worked on
    // its own previous output, the third frame would be off by 3 instead of 1.
    for (int frame = 0; frame < 3; ++frame)
    {
        generate(line);
        generate(manual);
        // Three instances of 12 floats. Spacing 2 centred on the origin places them at x = -2, 0
        // and 2, and the modifier moves them to -1, 1 and 3.
        const std::vector<float> rows = read<float>(setOf(line).transforms, 36);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(translationAt(rows, i).x, -2.0f + 2.0f * float(i) + 1.0f) << "frame " << frame;
        EXPECT_FLOAT_EQ(read<float>(setOf(manual).transforms, 12)[3], 1.0f) << "frame " << frame;
    }
}

TEST_F(PlacerGpuTest, ChainEditsCauseOneRebuildAndOnlyImCounts)
{
    auto* manual = static_cast<instancingmanualfx*>(create("InstancingManual", "crowd"));
    generate(manual);
    ASSERT_EQ(manual->core.rebuilds, 1) << "a new placer builds its empty program in its first frame";
    EXPECT_EQ(manual->core.modifierProgram.paramsBlock, "");

    // A consumer of "inst" hears of chain edits.
    auto* consumer = new InputConsumer("inst", PinTypeInstances);
    appendComponentToCurrentList(consumer);
    consumer->FindInput("inst")->connections.push_back(output(manual, "inst")->id);

    GpuBufferHandle* first = ownBuffer("test:first", 16);
    GpuBufferHandle* second = ownBuffer("test:second", 16);
    link(manual, PinTypeModifierFactor, "", "uniform {Name} { vec4 {Name}_a; };\n", first);
    link(manual, PinTypeModifierFactor, "", "uniform {Name} { vec4 {Name}_b; };\n", second);
    // Each link announces its change once, so the consumer has heard two notices before another
    // frame runs.
    EXPECT_EQ(consumer->heard, 2);
    generate(manual);
    generate(manual);
    EXPECT_EQ(manual->core.rebuilds, 2) << "two links before a frame: one rebuild";
    const BufferBindings& bound = manual->core.modifierProgram.bindings;
    ASSERT_EQ(bound.size(), 2u);
    // {Name} becomes VM plus the record's place in the chain, which keeps the blocks and their
    // bindings apart: the first link is VM0, the second VM1.
    EXPECT_EQ(bound.at("VM0").buffer, first);
    EXPECT_EQ(bound.at("VM1").buffer, second);
    EXPECT_EQ(manual->core.program->defines.at("INLINE_MODIFIERS_PARAMS_BLOCK"),
              "uniform VM0 { vec4 VM0_a; };\nuniform VM1 { vec4 VM1_b; };\n");

    // Any other pin of a placer changes nothing.
    manual->OnInputChanged(manual->childInput->id);
    manual->OnInputChanged(-1);
    generate(manual);
    EXPECT_EQ(manual->core.rebuilds, 2);
    EXPECT_EQ(consumer->heard, 2);
    EXPECT_TRUE(status.reports.empty()) << status.reports.front().second;
}

TEST_F(PlacerGpuTest, AWrongKindRecordIsReportedEveryFrameWithoutADispatchUntilItGoes)
{
    auto* manual = static_cast<instancingmanualfx*>(create("InstancingManual", "crowd"));
    link(manual, PinTypeInstanceModifier, kMoveX);
    link(manual, PinTypeVertexModifier, "\n\tvtx_input.pos.y += 1.0;\n");
    for (int frame = 0; frame < 2; ++frame)
    {
        generate(manual);
        // One report per frame, so the count is frame + 1. ASSERT also keeps back() below from
        // running on an empty list.
        ASSERT_EQ(status.reports.size(), size_t(frame + 1));
        EXPECT_EQ(status.reports.back().first, 2);
        EXPECT_EQ(status.reports.back().second,
                  "Resource <stand-in/record> in not an InstanceModifier or ModifierFactor resource");
        // Element 3 is the x translation. It stays 0 although a valid kMoveX is linked too: one
        // record of the wrong kind holds back the whole chain.
        EXPECT_FLOAT_EQ(read<float>(setOf(manual).transforms, 12)[3], 0.0f) << "no dispatch while it is linked";
    }
    InputPin* im = manual->FindInput("im");
    // The vertex modifier was linked last, so pop_back removes it and leaves kMoveX, which moves
    // the instance again in the next frame.
    im->connections.pop_back();
    manual->OnInputChanged(im->id);
    generate(manual);
    generate(manual);
    EXPECT_EQ(status.reports.size(), 2u) << "the reports stop";
    EXPECT_FLOAT_EQ(read<float>(setOf(manual).transforms, 12)[3], 1.0f);
}

TEST_F(PlacerGpuTest, ManualSlotsLiveCountAndVisibilityComeBackFromTheGraphFile)
{
    auto* manual = static_cast<instancingmanualfx*>(create("InstancingManual", "crowd"));
    // Each press adds one live slot to the initial one, so three presses make four and slot 3
    // becomes the last live slot.
    for (int press = 0; press < 3; ++press)
        manual->VariableResourceModified(&manual->addButton);
    manual->slots.slots[3].position.value = {4, 5, 6, 0};
    manual->slots.slots[3].color.value = {0, 1, 0, 1};
    manual->slots.slots[100].color.value = {0, 0, 1, 1}; // a hidden slot keeps its values too

    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(SerializeComponents({manual}), loaded, GraphSource::Paste));
    ASSERT_EQ(loaded.size(), 1u);
    auto* copy = static_cast<instancingmanualfx*>(loaded[0]);
    EXPECT_EQ(copy->instances.value.x, 4.0f);
    EXPECT_EQ(copy->slots.slots[3].position.value.z, 6.0f);
    EXPECT_EQ(copy->slots.slots[3].color.value.y, 1.0f);
    EXPECT_EQ(copy->slots.slots[100].color.value.z, 1.0f);
    // 3 and 4 lie on either side of the live count, where an off-by-one in the restored visibility
    // would show.
    for (int32_t k : {0, 3, 4, 127})
        EXPECT_EQ(copy->slots.slots[size_t(k)].branch->visible, k < 4 ? 1 : 0) << k;
    generate(copy);
    EXPECT_EQ(paramsOf(copy), (std::vector<int32_t>{4, 3, 0, 4}));
}

TEST_F(PlacerGpuTest, EveryInstanceModifierAndFactorTemplateRunsInThePlacersProgram)
{
    // In chains of eight, well within the uniform blocks a stage may bind.
    std::vector<instancingmanualfx*> placers;
    size_t linked = 0;
    for (const ModifierTemplate& entry : modifierTemplates())
        if (entry.kind == PinTypeInstanceModifier || entry.kind == PinTypeModifierFactor)
            for (size_t choice = 0; choice < entry.codes.size(); ++choice, ++linked)
            {
                // linked counts on across templates and choices, so a new placer starts at 0, 8,
                // 16 and so on. At 0 it also ensures that placers.back() exists for the first
                // link.
                if (linked % 8 == 0)
                    placers.push_back(static_cast<instancingmanualfx*>(
                        create("InstancingManual", ("chain " + std::to_string(placers.size())).c_str())));
                link(placers.back(), entry.kind, entry.code(int32_t(choice)), entry.params,
                     ownBuffer("test:params", 1024));
            }
    // Keeps the test from passing with little or nothing linked; more than 16 links also means at
    // least three chains.
    ASSERT_GT(linked, 16u);
    for (instancingmanualfx* placer : placers)
    {
        SCOPED_TRACE(placer->name);
        // The program is built and run inside the frame, so its error flags mean something only
        // after this call.
        generate(placer);
        const ModifierProgram& program = placer->core.modifierProgram;
        EXPECT_FALSE(program.buildError) << program.buildErrorMessage;
        EXPECT_FALSE(program.executionFailed) << program.executionMessage;
    }
    EXPECT_TRUE(status.reports.empty()) << status.reports.front().second;
}
