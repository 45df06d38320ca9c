/*
 * Checks how chains of modifier records become shader text and buffer bindings. The fixture makes
 * records whose templates are short tags, so an expected block spells out which record got which
 * name and in what order. The tests hand chains to the instance, vertex and factor builders, often
 * reusing one program object to see what a later build clears and what a failed one leaves behind.
 * The last tests cover the steps around the builders: reading a chain from an input pin's
 * connections and passing status messages to listeners.
 */
#include "graph/component_status.h"
#include "graph/graph_test_support.h"
#include "renderer/modifier_code.h"

#include <deque>

namespace
{
// Small records whose texts show where each name went: "<P name>" in the params block, "<C name>" in the
// code block.
struct ModifierCodeTest : GraphTest
{
    // The returned pointer stays usable for the whole test, because the record lives in the
    // fixture's deque. The buffer handle is a plain struct with a size; nothing is created on a
    // device here, since the tests compare just its address and size.
    ModifierCode* record(int32_t kind, const std::string& name, uint64_t bufferSize)
    {
        GpuBufferHandle* buffer = nullptr;
        // Size zero leaves the buffer pointer null, which makes a text-only record: the builders
        // give it no name index and no binding.
        if (bufferSize)
        {
            buffer = &buffers.emplace_back();
            buffer->size = bufferSize;
        }
        ModifierCode& code = records.emplace_back(kind, name);
        code.paramsTemplate = "<P {Name}>";
        code.codeTemplate = "<C {Name}>";
        code.paramsBuffer = buffer;
        return &code;
    }
    ModifierCode* factor(const std::string& name, uint64_t size = 16)
    {
        return record(PinTypeModifierFactor, name, size);
    }
    ModifierCode* instanceModifier(const std::string& name, uint64_t size = 16)
    {
        return record(PinTypeInstanceModifier, name, size);
    }
    ModifierCode* vertexModifier(const std::string& name, uint64_t size = 16)
    {
        return record(PinTypeVertexModifier, name, size);
    }

    // Flattens the bindings into a sorted map of pairs that can be compared as one value. The
    // offset is checked here because the pair drops it: parameters are expected to be bound from
    // the start of their buffer.
    static std::map<std::string, std::pair<GpuBufferHandle*, uint32_t>> bindingsOf(const BufferBindings& bindings)
    {
        std::map<std::string, std::pair<GpuBufferHandle*, uint32_t>> result;
        for (const auto& [name, range] : bindings)
        {
            EXPECT_EQ(range.offset, 0) << name;
            result[name] = {range.buffer, range.size};
        }
        return result;
    }

    // Deques, because emplace_back on a deque leaves references to earlier elements valid. With
    // vectors, growth would dangle the pointers that records hold into buffers and chains hold
    // into records.
    std::deque<GpuBufferHandle> buffers;
    std::deque<ModifierCode> records;
};

// Held as strings so that the expected texts below can be joined with +.
const std::string I = InstanceFactorPositionResetBlock;
const std::string V = VertexFactorPositionResetBlock;
} // namespace

TEST(ModifierCodeText, SubstituteNameReplacesEveryPlaceholderOnceAndKeepsThemForAnEmptyName)
{
    // Matching is case-sensitive: the lower-case {name} at the end stays, and text that touches a
    // placeholder, such as _params, is kept next to the inserted name.
    EXPECT_EQ(SubstituteName("a{Name}b{Name}_params{name}", "VM3"), "aVM3bVM3_params{name}");
    EXPECT_EQ(SubstituteName("x {Name} y", ""), "x {Name} y");
    // With an empty name SubstituteName leaves the text alone, while this variant deletes the
    // placeholders, so x, two spaces and y remain.
    EXPECT_EQ(SubstituteNameAlways("x {Name} y{Name}", ""), "x  y");
    // An inserted name is never scanned again.
    EXPECT_EQ(SubstituteName("{Name}-{Name}", "{Name}"), "{Name}-{Name}");
    // The name is itself a placeholder, so a scan that went back over the inserted text would find
    // it again without end.
    EXPECT_EQ(SubstituteNameAlways("{Na{Name}me}", "{Name}"), "{Na{Name}me}");
    EXPECT_EQ(SubstituteName("{Nam", "VM0"), "{Nam");
    EXPECT_EQ(I, "\n\n\tmodifier_factor.position = vec3(instance.m0.w, instance.m1.w, instance.m2.w);\n\n");
    EXPECT_EQ(V, "\n\n\tmodifier_factor.position = vtx_input.pos.xyz;\n\n");
}

TEST_F(ModifierCodeTest, InstanceProgramNamesOnlyRecordsWithBuffersAndResetsThePositionAfterInstanceModifiers)
{
    ModifierCode* spawn = factor("s", 8);
    ModifierCode* a = instanceModifier("a", 32);
    ModifierCode* b = factor("b", 16);
    ModifierCode* c = factor("c", 0); // text only: keeps its placeholders, takes no index
    ModifierCode* d = instanceModifier("d", 48);
    ModifierCode* e = factor("e", 64);
    ModifierProgram program;
    // Numbering runs through both chains: s takes VM0 in the spawn chain, then a, b, d and e take
    // VM1 to VM4. Null entries are skipped and use up no number.
    BuildModifierProgram({nullptr, spawn}, {a, b, c, nullptr, d, nullptr, e}, program);

    EXPECT_FALSE(program.buildError);
    EXPECT_EQ(program.paramsBlock, "<P VM0><P VM1><P VM2><P {Name}><P VM3><P VM4>");
    EXPECT_EQ(program.preSpawnBlock, "<C VM0>");
    // The first reset stands between a and b, where a factor follows an instance modifier. None
    // comes before c, since b is already a factor. The null between d and e does not hide the
    // change of kind, so e gets the second reset.
    EXPECT_EQ(program.postSpawnBlock, "<C VM1>" + I + "<C VM2><C {Name}><C VM3>" + I + "<C VM4>");
    EXPECT_EQ(bindingsOf(program.bindings),
              (std::map<std::string, std::pair<GpuBufferHandle*, uint32_t>>{{"VM0", {spawn->paramsBuffer, 8}},
                                                                            {"VM1", {a->paramsBuffer, 32}},
                                                                            {"VM2", {b->paramsBuffer, 16}},
                                                                            {"VM3", {d->paramsBuffer, 48}},
                                                                            {"VM4", {e->paramsBuffer, 64}}}));

    // The reset goes only where a factor follows instance modifiers, also across a dangling connection.
    struct Case
    {
        std::vector<ModifierCode*> chain;
        std::string post;
    };
    // The same program object is refilled each time, so leftovers of the previous build would show
    // up in the texts or the binding count. The chain {a, d} gets no reset because no factor
    // follows.
    for (const Case& test :
         {Case{{b, a, e}, "<C VM0><C VM1>" + I + "<C VM2>"}, Case{{a, nullptr, b}, "<C VM0>" + I + "<C VM1>"},
          Case{{a, d}, "<C VM0><C VM1>"}, Case{{}, ""}})
    {
        BuildModifierProgram({}, test.chain, program);
        EXPECT_EQ(program.postSpawnBlock, test.post);
        EXPECT_EQ(program.preSpawnBlock, "");
        // Every record in these chains has a buffer, so there must be one binding for each entry
        // that is not null.
        EXPECT_EQ(program.bindings.size(),
                  test.chain.size() - std::count(test.chain.begin(), test.chain.end(), nullptr));
    }
}

TEST_F(ModifierCodeTest, InstanceProgramErrorsKeepTheirWordingAndTheirPartialText)
{
    ModifierProgram program;
    // A good build comes first, so that the failing one below has texts, bindings and an old
    // execution failure to clear.
    BuildModifierProgram({factor("s")}, {instanceModifier("a")}, program);
    program.executionFailed = true;
    program.executionMessage = "old";

    // A spawn chain with anything but factors empties the program and skips the modifier chain.
    BuildModifierProgram({factor("f"), instanceModifier("im/one")}, {instanceModifier("a")}, program);
    // The factor f stood before the wrong record and was valid, yet its text and binding are gone
    // too.
    EXPECT_TRUE(program.buildError);
    EXPECT_EQ(program.buildErrorMessage, "Resource <im/one> in not a ModifierFactor resource");
    EXPECT_TRUE(program.bindings.empty());
    EXPECT_EQ(program.paramsBlock + program.preSpawnBlock + program.postSpawnBlock, "");
    EXPECT_FALSE(program.executionFailed);
    EXPECT_EQ(program.executionMessage, "");

    // In the modifier chain the text before the wrong record stays.
    BuildModifierProgram({factor("s")}, {instanceModifier("a"), vertexModifier("vm/x"), factor("never")}, program);
    EXPECT_TRUE(program.buildError);
    EXPECT_EQ(program.buildErrorMessage, "Resource <vm/x> in not an InstanceModifier or ModifierFactor resource");
    // s is VM0 in the spawn chain and a is VM1. The vertex modifier ends the build before it takes
    // a name, so the factor after it adds nothing either.
    EXPECT_EQ(program.paramsBlock, "<P VM0><P VM1>");
    EXPECT_EQ(program.postSpawnBlock, "<C VM1>");
    EXPECT_EQ(program.bindings.size(), 2u);

    // A good build clears the flag; the message stays but is not read while the flag is clear.
    BuildModifierProgram({}, {factor("f")}, program);
    EXPECT_FALSE(program.buildError);
    EXPECT_EQ(program.postSpawnBlock, "<C VM0>");
}

TEST_F(ModifierCodeTest, VertexProgramsRemovePlaceholdersContinueTheNumberingAndResetAfterVertexModifiers)
{
    ModifierCode* a = vertexModifier("a", 16);
    ModifierCode* b = vertexModifier("b", 32);
    ModifierCode* text = factor("text", 0);
    ModifierCode* f = factor("f", 48);
    VertexModifierProgram vertex;
    BuildVertexModifierProgram({a, nullptr, b, text, f}, 0, vertex);
    EXPECT_FALSE(vertex.buildError);
    // Here a record without a buffer has its placeholder replaced by nothing, giving "<P >", where
    // the instance builder would keep {Name}. It still takes no number, so f becomes VM2.
    EXPECT_EQ(vertex.paramsBlock, "<P VM0><P VM1><P ><P VM2>");
    EXPECT_EQ(vertex.transformBlock, "<C VM0><C VM1>" + V + "<C ><C VM2>");

    // The fragment chain of the same shader starts after the vertex chain's names.
    VertexModifierProgram fragment;
    BuildFactorModifierProgram({f, text, f}, int32_t(vertex.bindings.size()), fragment);
    EXPECT_FALSE(fragment.buildError);
    EXPECT_EQ(fragment.paramsBlock, "<P VM3><P ><P VM4>");
    EXPECT_EQ(fragment.transformBlock, "<C VM3><C ><C VM4>");
    // One record listed twice gets two names bound to the same buffer.
    EXPECT_EQ(bindingsOf(fragment.bindings), (std::map<std::string, std::pair<GpuBufferHandle*, uint32_t>>{
                                                 {"VM3", {f->paramsBuffer, 48}}, {"VM4", {f->paramsBuffer, 48}}}));

    // Factors before any vertex modifier, or right after another factor, get no reset.
    BuildVertexModifierProgram({f, a, f, f}, 5, vertex);
    // With a start index of 5 the names run from VM5 to VM8. The one reset stands between a and
    // the factor right after it.
    EXPECT_EQ(vertex.transformBlock, "<C VM5><C VM6>" + V + "<C VM7><C VM8>");
}

TEST_F(ModifierCodeTest, VertexProgramErrorsNameTheOwningComponentWhenThereIsOne)
{
    Probe owner("Owner Node");
    OutputPin* pin = owner.addOutputPin("im", PinTypeInstanceModifier);
    ModifierCode* owned = instanceModifier("instancemodifierfx/Owner Node");
    // Being the value of an output pin on an added component gives this record an owner, whose
    // name then goes in front of the record's in the message. The orphan sits on no pin and is
    // named alone.
    pin->value = owned;
    add({&owner});
    ModifierCode* orphan = instanceModifier("orphan");

    struct Case
    {
        bool factorsOnly;
        ModifierCode* wrong;
        std::string message;
    };
    for (const Case& test : {
             Case{false, owned,
                  "Resource <Owner Node> : <instancemodifierfx/Owner Node> in not an VertexModifier or ModifierFactor "
                  "resource"},
             Case{false, orphan, "Resource <orphan> in not an VertexModifier or ModifierFactor resource"},
             Case{true, owned,
                  "Resource <Owner Node> : <instancemodifierfx/Owner Node> in not a ModifierFactor resource"},
             Case{true, vertexModifier("vm"), "Resource <vm> in not a ModifierFactor resource"},
         })
    {
        VertexModifierProgram program;
        const std::vector<ModifierCode*> chain{factor("f"), test.wrong, factor("after")};
        if (test.factorsOnly)
            BuildFactorModifierProgram(chain, 2, program);
        else
            BuildVertexModifierProgram(chain, 2, program);
        // The factor f takes the start index and becomes VM2, the wrong record ends the build, and
        // the last factor is not reached. What was built up to then stays, hence one binding.
        EXPECT_TRUE(program.buildError);
        EXPECT_EQ(program.buildErrorMessage, test.message);
        EXPECT_EQ(program.transformBlock, "<C VM2>");
        EXPECT_EQ(program.bindings.size(), 1u);

        // The next good build clears flag and message.
        BuildFactorModifierProgram({factor("g")}, 0, program);
        // Unlike the instance builder, which may leave an old message behind a cleared flag, this
        // one empties the message as well.
        EXPECT_FALSE(program.buildError);
        EXPECT_EQ(program.buildErrorMessage, "");
    }
    // The probe is a local of this test, so the component list has to let go of it before the test
    // returns.
    currentComponents->clear();
}

TEST_F(ModifierCodeTest, ChainListsFollowTheConnectionOrderWithNullForGoneOrForeignValues)
{
    Probe producer("Producer");
    OutputPin* first = producer.addOutputPin("mf", PinTypeModifierFactor);
    OutputPin* second = producer.addOutputPin("im", PinTypeInstanceModifier);
    OutputPin* value = producer.addOutputPin("value", PinTypeValue);
    ValueOutput foreign("v");
    first->value = factor("one");
    second->value = instanceModifier("two");
    value->value = &foreign;
    add({&producer});

    InputPin input("im", {PinTypeInstanceModifier, PinTypeModifierFactor}, true);
    input.connections = {second->id, 999999, first->id, value->id};
    // The result follows the order of the connection ids, second before first, not the order of
    // the pins. No pin has the id 999999, and the last id leads to a value that is not a modifier
    // record. Both become null instead of being dropped, so the other entries keep their places.
    EXPECT_EQ(collectModifierChain(input),
              (std::vector<ModifierCode*>{static_cast<ModifierCode*>(second->value), nullptr,
                                          static_cast<ModifierCode*>(first->value), nullptr}));
    currentComponents->clear();
}

TEST_F(ModifierCodeTest, StatusReportsNameTheComponentAndReachEveryListenerInOrder)
{
    struct Listener : ComponentStatusListener
    {
        Listener(std::vector<std::string>& heard, std::string name) : heard(heard), name(std::move(name)) {}
        void onComponentStatus(EngineComponent* component, int32_t severity, const std::string& message) override
        {
            heard.push_back(name + ":" + component->name + ":" + std::to_string(severity) + ":" + message);
        }
        // One list shared by both listeners, so that the order of calls between them can be
        // checked and not just what each one heard.
        std::vector<std::string>& heard;
        std::string name;
    };
    std::vector<std::string> heard;
    Listener first(heard, "first"), second(heard, "second");
    StatusListeners = {&first, &second};
    Probe consumer("Consumer");
    reportComponentStatus(&consumer, 2, "Resource <x> in not a ModifierFactor resource");
    reportComponentStatus(&consumer, 1, "No particle container connected or wrong component type");
    const std::string id = "Consumer";
    // Both listeners hear the first report before the second one starts.
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "first:" + id + ":2:Resource <x> in not a ModifierFactor resource",
                         "second:" + id + ":2:Resource <x> in not a ModifierFactor resource",
                         "first:" + id + ":1:No particle container connected or wrong component type",
                         "second:" + id + ":1:No particle container connected or wrong component type"}));
    // The list is global and holds pointers to locals of this test; left filled, it would dangle
    // in later tests.
    StatusListeners.clear();
}
