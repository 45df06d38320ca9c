/*
 * Draws a user-written fragment program into a texture of chosen size and type. An edit of the
 * program text starts a countdown that process_frame runs down before it compiles, while an edit
 * of size or type remakes the texture at once. After the compile step, process_frame draws one
 * full-screen quad with the current program, using the framebuffer made by Build. Notes found in
 * the compiled program can give cvars new display names.
 */
#include "fx/texture/texgen_custom.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "fx/texture/post_effect.h"
#include "fx/texture/texture_blocks.h"
#include "graph/component_naming.h"
#include "graph/cvar.h"
#include "renderer/effect_bindings.h"
#include "renderer/transform_params.h"
#include "shaders/shader_preprocessor.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <sstream>

namespace
{
using namespace declare;
using T = texgencustomfx;

const char* const kTypes[] = {"RGBA8", "RGBA16", "R8", "R16", "R32", nullptr};

// Not constexpr: the template text lives in another unit.
const CvarDescriptor kCvars[] = {
    Enum(&T::type, "Type", kTypes, 0),
    Int(&T::width, "Width", 256),
    Int(&T::height, "Height", 256),
    Float(&T::param1, "Param1", 0, 0, 100, Animatable).fills(TexGenCustomParamsBuffer, "params.param1"),
    Float(&T::param2, "Param2", 0, 0, 100, Animatable).fills(TexGenCustomParamsBuffer, "params.param2"),
    Text(&T::program, "Program", TexGenCustomDefaultProgram),
};

constexpr PinDescriptor kPins[] = {Output("txt color", PinTypeTexture)};

bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    // The form of std::equal with both ends also compares lengths, so "Param1" does not match
    // "Param10". The cast matters because std::tolower is undefined for negative char values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y)); });
}

// The pass draws the quad of -0.5 .. 0.5 over the whole target: identities, and a projection that doubles x and y.
// The quad's v = 0 edge (its top) lands on row 0 through the flipped viewport: every texture keeps its top row
// first, and the program's vTexcoord0 is the coordinate that later reads the texel it writes.
const TransformParams& fullTargetTransform()
{
    static const TransformParams params = []
    {
        const Matrix identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
        TransformParams p{};
        p.model = p.view = p.normal = p.modelView = p.modelViewInverseTransposed = p.cameraWorld = identity;
        // A corner at x = -0.5 goes to -1 and one at 0.5 to 1, the full clip range. Read by rows,
        // the third row turns z into 0.5 z + 0.5, so z = 0 lands at depth 0.5.
        p.projection = {{2, 0, 0, -0.0f, 0, 2, 0, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1}};
        return p;
    }();
    return params;
}
} // namespace

const ComponentDescriptor texgencustomfx::descriptor =
    describeComponent<texgencustomfx>({ComponentType::TextureGeneratorCustom, "TextureGeneratorCustom",
                                       ComponentKind::Image, "Texture Generator: Custom"},
                                      kCvars, kPins);
static const ComponentRegistration registration{&texgencustomfx::descriptor};
const TextureOutputRow texgencustomfx::row = {.className = "texgencustomfx", .width = 256, .height = 256};

// The formats stand in the order of kTypes, and the two lists must change together: type 1,
// "RGBA16", picks Rgba16F and type 3, "R16", picks R16F.
ImageType texgenCustomImageType(float type) { return imageTypeChoice(type, {Rgba8, Rgba16F, R8, R16F, R32F}); }

// Turns notes of the form "rename target label" into pairs of name index and label. With Param1 at
// index 3, "rename param1 Wave speed" gives {3, "Wave speed"}. Notes of another kind, without a
// label or with an unknown target are skipped. Two notes for one target give two pairs, and the
// caller, applying them in order, ends with the later label.
std::vector<std::pair<size_t, std::string>> renameNoteLabels(const std::vector<std::string>& notes,
                                                             const std::vector<std::string>& names)
{
    std::vector<std::pair<size_t, std::string>> labels;
    for (const std::string& note : notes)
    {
        std::istringstream words(note);
        std::string kind, target;
        if (!(words >> kind >> target) || kind != "rename")
            continue;
        // Drops the blanks before the label, which getline would keep; blanks inside the label
        // stay. With nothing after the target the label remains empty and the note is skipped.
        words >> std::ws;
        std::string label;
        std::getline(words, label);
        if (label.empty())
            continue;
        const auto found = std::find_if(names.begin(), names.end(),
                                        [&](const std::string& n) { return equalIgnoringCase(n, target); });
        if (found != names.end())
            labels.emplace_back(size_t(found - names.begin()), label);
    }
    return labels;
}

void relabelFromNotes(const ShaderProgram* built, const std::vector<std::string>& notes, EngineComponent& component,
                      std::initializer_list<Cvar*> cleared)
{
    // Without a usable build the notes are not applied; the listed cvars lose their custom labels
    // instead.
    if (!postProgramUsable(built))
    {
        for (Cvar* cvar : cleared)
            cvar->display_name.clear();
        return;
    }
    // The names are collected in the order of the branch's variables, so an index returned by
    // renameNoteLabels can be used on cvars directly.
    const std::vector<Cvar*>& cvars = component.GetCvarBranch()->variables;
    std::vector<std::string> names;
    for (const Cvar* cvar : cvars)
        names.push_back(cvar->name);
    for (const auto& [index, label] : renameNoteLabels(notes, names))
        cvars[index]->display_name = label;
}

texgencustomfx::~texgencustomfx()
{
    // The program is handed over to retiredPrograms, the same path a recompile takes, and not
    // destroyed here directly.
    retiredPrograms.replace(userProgram, nullptr);
    fbDestroy(framebuffer);
}

void texgencustomfx::Build()
{
    framebuffer = fbCreate(fmt::format("{0}:Framebuffer", name));
    fbAttach(framebuffer, 2, output.texture);
}

void texgencustomfx::PostConfigure() { rebuild_texture(); }

void texgencustomfx::VariableResourceModified(Cvar* cvar)
{
    // Each text change restarts the wait, so a program is not compiled at every keystroke.
    // process_frame takes one off per call: from 50, the 49th call leaves 1 and the 50th compiles.
    // A value of 1 is left alone, since that build is already due on the next frame.
    if (cvar == &program && countdown != 1)
        countdown = 50;
    if (cvar == &width || cvar == &height || cvar == &type)
        rebuild_texture();
}

void texgencustomfx::VariableTextSettled(Cvar* cvar)
{
    // Settled text needs no wait: 1 makes the next process_frame compile it.
    if (cvar == &program)
        countdown = 1;
    else
        VariableResourceModified(cvar);
}

void texgencustomfx::rebuild_texture()
{
    LOG_WARN("rebuild_texture", __LINE__, "Rebuild Texture");
    // Sizes of 0 or below are raised to 1, because a texture needs at least one texel; the
    // correction is written back into the cvar.
    for (Cvar* size : {&width, &height})
        if (size->asFloat() <= 1)
            size->value.x = 1;
    const ImageType imageType = texgenCustomImageType(type.asFloat());
    const TextureExtent extent = textureExtentForDevice(width.asInt(), height.asInt(), imageType, name);
    output.remake(name, extent.width, extent.height, imageType);
}

void texgencustomfx::relabel()
{
    static const std::vector<std::string> none;
    relabelFromNotes(userProgram, userProgram && userProgram->fragment ? userProgram->fragment->notes : none, *this,
                     {&param1, &param2});
}

void texgencustomfx::process_frame(Timestep timestep)
{
    GenerateMarker marker(name);
    // Stands above the early returns, so it runs on every call, including those that compile or
    // draw nothing.
    retiredPrograms.release();
    // A missing program, as on the first frame, is compiled at once without waiting for the
    // countdown.
    if (countdown == 1 || !userProgram)
    {
        const std::string textName = componentTextName(*this);
        std::string text;
        shaderAppendNamedText(text, textName, program.string_value);
        retiredPrograms.replace(userProgram,
                                shaderCreateProgramFromStrings(name, TexGenCustomVertexTemplate, text, {}));
        countdown = 0;
        buildReport.built(textName, userProgram);
        if (postProgramUsable(userProgram))
        {
            LOG_INFO("process_frame", __LINE__, "Compiled shader for <%s> from:<%s>", name.c_str(),
                     program.string_value.c_str());
            eventSinkAddLine(fmt::format("Compiled shader for: {0}", name).c_str());
        }
        else
            LOG_ERROR("process_frame", __LINE__, "Failed to compile shader for <%s>", name.c_str());
        relabel();
    }
    else if (buildReport.rebuiltInPlace(userProgram))
    {
        // The rebuilt program may carry different notes, so the labels are read again afterwards.
        buildReport.rebuilt(componentTextName(*this), userProgram, "its texture keeps the picture it last made");
        relabel();
    }
    if (countdown > 0)
        countdown--;
    // Without a usable program the texture is not drawn to. The countdown has already been handled
    // above, so a later edit still gets its compile.
    if (!postProgramUsable(userProgram) || !output.texture)
        return;

    // Attached on each frame because rebuild_texture may have remade the texture since the last
    // one.
    fbAttach(framebuffer, 2, output.texture);
    fbUpdate(framebuffer);
    RenderContext context;
    if (!BeginRenderGfx(context, userProgram, framebuffer, postFullscreenState()))
        return;
    {
        // The inner braces end this scope before EndRender, so the timing closes while the context
        // is still open.
        GpuTimestampScope timing(context, gpuProfilingEnabled ? timingLabel() : std::string());
        // The texture's own size: Width and Height may have been cut to the device's limits.
        const GpuBlock block = texGenCustomParams(shaderProgramBlockLayout(userProgram, TexGenCustomParamsBuffer),
                                                  float(output.texture->width), float(output.texture->height))
                                   .fill(*this);
        // Starts from the shared material and light buffers; the globals, the transform, the
        // program's own parameters and the quad's vertices are then added by name, and all of them
        // are bound together before the draw.
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        fxBindGlobalVariables(buffers, {timestep.time, timestep.delta});
        buffers["TransformParamsBuffer"] = bufferRangeFromData(&fullTargetTransform(), sizeof(TransformParams));
        buffers[TexGenCustomParamsBuffer] = bufferRangeOf(block);
        postBindQuadVertices(buffers);
        BindBuffers(context, buffers);
        DrawFullscreen(context, {});
        // Makes the finished picture ready for whatever samples the texture later.
        BarrierImage(context, output.texture->id);
    }
    EndRender(context);
}
