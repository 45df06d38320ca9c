/*
 * Holds C++ parameter data against the layouts that compiled shader stages declare for it, so that
 * a disagreement shows up as a test failure and not as wrong values on the GPU. Records uploaded
 * whole are described by hand-listed fields, whose offsets and sizes are measured from the C++
 * type and compared by differences with the declared block. Blocks packed by member name take the
 * other path: the pass's packing function receives the declared layout, and packOutcome reports
 * faulty writes and unwritten members. The tables in the unnamed namespace drive the loops of the
 * tests, and some tests go on to read packed values back through memberWords. The fixture supplies
 * the compiled layouts through layout and stages, and the order of the record table matters
 * because one test takes its last entry.
 */
#include "engine/api/gpu_hash_map.h"
#include "engine/api/gpu_prefix_scan.h"
#include "engine/api/gpu_skinning.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/mip_generation.h"
#include "packed_block_check.h"
#include "renderer/composite.h"
#include "renderer/deferred_lighting.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "renderer/gtao.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/modifier_code.h"
#include "renderer/raytrace_partition.h"
#include "renderer/transform_params.h"
#include "scene/geometry_information.h"
#include "shaders/template_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// A field of a record the C++ side uploads whole: the block member it lands in ("member[i]" for one component of a
// vector), where it lies in the record and what it holds.
struct Field
{
    // Spelled as the layout lists it, with the prefix where the block has one, as in
    // "transform_params.mModel". It must not be empty, because differences looks at its last
    // character.
    std::string name;
    // In bytes from the start of the record. For a single component this is the place of that
    // component, not of the whole vector.
    size_t offset;
    // In bytes, and for an array the whole array. The joint rows use 0, since an array without a
    // fixed length has no size to compare, and the layout has to report 0 for that member too.
    size_t size;
    BlockScalar scalar;
    bool matrix; // row by row, as C++ keeps matrices
};

// Maps a C++ element type to the kind a shader member must have. A Matrix counts as Float, because
// its elements are floats. The assertion sits in the last branch, so a field of another type stops
// the build until a kind is chosen for it here.
template <class T> constexpr BlockScalar scalarOf()
{
    if constexpr (std::is_same_v<T, int32_t>)
        return BlockScalar::Int;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return BlockScalar::UInt;
    else
    {
        static_assert(std::is_same_v<T, float> || std::is_same_v<T, Matrix>);
        return BlockScalar::Float;
    }
}

// Builds a Field from a member pointer, so the offset and size follow the C++ type when it changes
// and only the shader name is written by hand. Array extents are stripped for the kind but kept in
// the size: a float[4] gives 16 bytes of kind Float.
template <class S, class T> Field at(T S::*field, std::string name)
{
    // A member pointer can't be given to offsetof, so the offset is measured on a real object as
    // the distance in bytes from its start to the field. This needs an S that can be
    // value-initialised.
    static const S record{};
    const auto* base = reinterpret_cast<const char*>(&record);
    using Element = std::remove_all_extents_t<T>;
    return {std::move(name), size_t(reinterpret_cast<const char*>(&(record.*field)) - base), sizeof(T),
            scalarOf<Element>(), std::is_same_v<Element, Matrix>};
}

// A program stage that reads the record's block.
struct Reader
{
    const char* file;
    int32_t stage;
    // Part of what selects the program: the same file and stage appear several times in the tables
    // with different defines.
    ShaderDefines defines = {};
};

// A record, the fields the shaders read (reserved and padding words left out) and the stages that declare its
// block alike.
struct RecordBlock
{
    const char* block;
    // The upper bound for the declared block, which may be smaller than the record but not larger.
    size_t size;
    std::vector<Field> fields;
    std::vector<Reader> readers;
};

// S contributes nothing but its size here. The fields arrive already measured, so the caller has
// to take them from the same type S, or the offsets and the size would describe different records.
template <class S> RecordBlock record(const char* block, std::vector<Field> fields, std::vector<Reader> readers)
{
    return {block, sizeof(S), std::move(fields), std::move(readers)};
}

// What differs between the record and the block a stage declares: a field that lands on no member of its offset,
// size and kind, a member no field fills, or a block larger than the record.
std::string differences(const RecordBlock& record, const BlockLayoutInfo& block)
{
    // Stays empty when the two agree. Otherwise the faults are appended in a fixed order, first
    // those of the fields in list order, then unfilled members, then the size, and the drift test
    // compares this text exactly.
    std::string out;
    // Names the fields claim, with any component index removed, so that one vector filled by
    // several fields counts as filled.
    std::vector<std::string> filled;
    for (const Field& f : record.fields)
    {
        std::string_view name(f.name);
        const bool oneComponent = name.back() == ']';
        size_t component = 0;
        // The index is a single digit. For "tg_limits[1]" the character before the bracket gives
        // component 1, and dropping the three characters "[1]" leaves "tg_limits" for the lookup.
        if (oneComponent)
        {
            component = size_t(name[name.size() - 2] - '0');
            name.remove_suffix(3);
        }
        // Recorded before the lookup and before any comparison, so a member whose field is at the
        // wrong place is reported once as differing and not a second time as unfilled.
        filled.emplace_back(name);
        const auto found = block.members.find(name);
        if (found == block.members.end())
        {
            out += f.name + ": not in the block; ";
            continue;
        }
        const BlockMemberInfo& m = found->second;
        // A component is one 4-byte scalar, while the member's own size covers the whole vector.
        // Comparing f.size with the latter would reject every field written as "member[i]".
        const size_t size = oneComponent ? 4 : m.size;
        // The one matrix shape that can take a C++ Matrix copied byte for byte: four rows of four
        // floats, each row 16 bytes after the one before. A column-major declaration has the same
        // size and offset but would read the matrix transposed.
        const bool matrix = m.columns == 4 && m.components == 4 && m.rowMajor && m.matrixStride == 16;
        // Component 1 of a vector at offset 16 must come from a field at 16 + 4 * 1 = 20. The
        // column test works both ways, so a matrix can't be matched with a plain vector or array
        // of the same size.
        if (m.offset + 4 * component != f.offset || size != f.size || m.scalar != f.scalar ||
            (m.columns > 1) != f.matrix || (f.matrix && !matrix))
            out += f.name + ": offset, size or kind differ; ";
    }
    // The reverse direction: the loop above sees just the members that fields name, so a member
    // added to the shader would go unnoticed without this one. Reserved members are passed over
    // because the field lists leave them out.
    for (const auto& [name, member] : block.members)
        if (std::find(filled.begin(), filled.end(), name) == filled.end() && !reservedMember(name))
            out += name + ": no field fills it; ";
    // A smaller block is accepted, since the record may end in words the shader doesn't declare. A
    // larger one would reach past the bytes the record supplies.
    if (block.size > record.size)
        out += "the block is larger than the record; ";
    return out;
}

// Defining an entry function's name as main makes that function the stage's entry point, which
// picks one program out of a file that holds several.
const ShaderDefines kPartitionSubmit = {{"mainSubmitSurfaceProlog", "main"}};
const ShaderDefines kInstantiateRender = {{"MAIN_INSTANTIATE_GEOMETRY_RENDER", "main"}, {"GPU_THREADS_COUNT", "64"}};

// Returns the table of whole records, built on the first call and shared by the tests after that.
// Several blocks may describe the same C++ type, since programs give it their own block and member
// names.
const std::vector<RecordBlock>& recordBlocks()
{
    using T = TransformParams;
    using G = TransformGeometryParams;
    using L = DeferredRenderLightsParams;
    // Measured once and copied into each block that carries an IndirectBuildParams. The dispatch
    // variant has a record type of its own and so measures its own field.
    const Field build = at(&IndirectBuildParams::buildParams, "buildParams");
    // The indirect build programs are entry points of one file.
    auto buildReader = [](const char* entry) -> Reader {
        return {"shaders/materials/commons_indirect.glsl", ShaderStageCompute, {{entry, "main"}}};
    };
    // The geometry record under the block and member names a program gives it.
    auto geometry = [](const char* block, const std::string& outer, std::vector<Reader> readers)
    {
        using R = GeometryRecord;
        // Joins the instance name and the member, so "skinGeometry" and "slots" become
        // "skinGeometry.slots". The generic parameter lets one helper take member pointers of
        // different types.
        auto f = [&outer](auto field, const char* name) { return at(field, outer + "." + name); };
        // The field list is the same for each use of the geometry record; just the block name, the
        // prefix and the readers change. A new field the shaders read therefore has to be added in
        // this one list and declared by all the listed readers.
        return record<R>(block,
                         {f(&R::vertexCount, "vertexCount"), f(&R::surfaceCount, "surfaceCount"),
                          f(&R::attributeMask, "attributeMask"), f(&R::cardCount, "cardCount"),
                          f(&R::indexBase, "indexBase"), f(&R::indexInPool, "indexInPool"),
                          f(&R::meshPoolBytes, "meshPoolBytes"), f(&R::totalPoolBytes, "totalPoolBytes"),
                          f(&R::slots, "slots"), f(&R::triangleCounts, "triangleCounts")},
                         std::move(readers));
    };
    // This program declares both the input and the output geometry block, so the same reader is
    // listed under both names.
    const Reader mirror = {"shaders/geometry/geometry_mirror.comp",
                           ShaderStageCompute,
                           {{"MAIN_MIRROR_GEOMETRY", "main"}, {"GPU_THREADS_COUNT", "131072"}}};
    static const std::vector<RecordBlock> blocks = {
        record<T>("TransformParamsBuffer",
                  {at(&T::model, "transform_params.mModel"), at(&T::view, "transform_params.mView"),
                   at(&T::normal, "transform_params.mNormal"), at(&T::modelView, "transform_params.mModelView"),
                   at(&T::modelViewInverseTransposed, "transform_params.mModelViewInvTranspose"),
                   at(&T::projection, "transform_params.mProjection"),
                   at(&T::modelInverse, "transform_params.mModelInverse"),
                   at(&T::cameraWorld, "transform_params.mCameraWorld"),
                   at(&T::cameraPosition, "transform_params.vCameraPosition")},
                  {{"shaders/materials/0texture.vsh", ShaderStageVertex}}),
        record<InstanceParams>(
            "InstanceParamsBuffer",
            {at(&InstanceParams::buffer_capacity, "instance_params.buffer_capacity"),
             at(&InstanceParams::stride, "instance_params.stride"),
             at(&InstanceParams::indices_per_instance, "instance_params.indices_per_instance"),
             at(&InstanceParams::instance_count, "instance_params.instance_count")},
            {{"shaders/geometry_partitioning/raytrace_partition_geometry.comp", ShaderStageCompute, kPartitionSubmit},
             {"shaders/geometry/geometry_instantiate.comp", ShaderStageCompute, kInstantiateRender},
             {"shaders/instancing/light_instancing.comp", ShaderStageCompute}}),
        record<G>(
            "TransformGeometryParamsBuffer",
            {at(&G::format, "tg_format"), at(&G::vertexLimit, "tg_limits[0]"), at(&G::nodeLimit, "tg_limits[1]"),
             at(&G::instance, "tg_instance"), at(&G::surfacesSinceTransform, "tg_surface_since_transform"),
             at(&G::voxelize, "tg_voxelize"), at(&G::reflect, "tg_reflect"), at(&G::material, "tg_material"),
             at(&G::hasNormals, "tg_has_normals"), at(&G::boundingBoxPass, "tg_bounding_box_pass"),
             at(&G::automaticBounds, "tg_automatic_bounds"), at(&G::needsBox, "tg_needs_box"),
             at(&G::bounds, "tg_bounds")},
            {{"shaders/geometry_partitioning/raytrace_partition_geometry.comp", ShaderStageCompute, kPartitionSubmit},
             {"shaders/geometry_partitioning/0texture_geometry_transformation.gsh", ShaderStageGeometry}}),
        record<L>(
            "DeferredRenderLightsParamsBuffer",
            {at(&L::jitter, "lights_jitter"), at(&L::size, "lights_target_size"), at(&L::lightCount, "lights_count"),
             at(&L::envmapIntensity, "lights_envmap_intensity"), at(&L::raytraceScale, "lights_raytrace_scale"),
             at(&L::raytraceStrength, "lights_raytrace_strength")},
            {{"shaders/deferred/lighting/basic_multilight_defered.fsh", ShaderStageFragment, {{"LIGHT_COUNT", "1"}}},
             {"shaders/deferred/lighting/merge_rt.comp", ShaderStageCompute}}),
        record<GlobalVariables>("GlobalVariablesBuffer",
                                {at(&GlobalVariables::a, "globals_a"), at(&GlobalVariables::time, "globals_time"),
                                 at(&GlobalVariables::b, "globals_b"), at(&GlobalVariables::frame, "globals_frame")},
                                {{"shaders/deferred/basic_voxellight_defered.comp", ShaderStageCompute},
                                 {"shaders/deferred/gtao.comp", ShaderStageCompute}}),
        record<SpdConstants>(
            "SpdConstants",
            {at(&SpdConstants::mips, "spdMips"), at(&SpdConstants::numWorkGroups, "spdNumWorkGroups"),
             at(&SpdConstants::workGroupOffset, "spdWorkGroupOffset"),
             at(&SpdConstants::invInputSize, "spdInvInputSize")},
            {{"shaders/ffx/SPDIntegrationLinearSampler.glsl", ShaderStageCompute, {{"SPD_OUTPUT_FORMAT", "rgba16f"}}}}),
        record<GPUHashMapSetupParams>(
            "GPUHashMapSetupParamsBuffer", {at(&GPUHashMapSetupParams::hashMapSetup, "hashMapSetup")},
            {{"shaders/hashmap.glsl", ShaderStageCompute, {{"GPU_HASHMAP_MAIN_SETUP", "main"}}}}),
        record<PrefixScanParams>(
            "PrefixScanParamsBuffer", {at(&PrefixScanParams::scanParams, "scanParams")},
            {{"shaders/commons/prefix_scan.comp", ShaderStageCompute, {{"PREFIX_SCAN_MAIN_BLOCKS", "main"}}},
             {"shaders/commons/prefix_scan.comp", ShaderStageCompute, {{"PREFIX_SCAN_MAIN_ADD", "main"}}}}),
        record<IndirectBuildParams>("BuildDrawIndirectFromBufferParamsBuffer", {build},
                                    {buildReader("MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER"),
                                     buildReader("MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER")}),
        record<IndirectBuildParams>("BuildDrawTrianglesIndirectFromGeometryInformationParamsBuffer", {build},
                                    {buildReader("MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY")}),
        record<IndirectBuildParams>("BuildDrawPointsIndirectFromGeometryInformationParamsBuffer", {build},
                                    {buildReader("MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY")}),
        record<IndirectDispatchBuildParams>("BuildDispatchIndirectFromBufferParamsBuffer",
                                            {at(&IndirectDispatchBuildParams::buildParams, "buildParams")},
                                            {buildReader("MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER")}),
        record<IndirectBuildParams>("BuildDispatchIndirectFromTransformedGeometryParamsBuffer", {build},
                                    {buildReader("MAIN_BUILD_DISPATCH_INDIRECT_FROM_TRANSFORMED_GEOMETRY")}),
        // The joint rows, an array of any length, start where the header ends.
        record<SkinningParamsHeader>("ApplySkinningParamsBuffer",
                                     {at(&SkinningParamsHeader::vertexCount, "skinVertexCount"),
                                      at(&SkinningParamsHeader::cardSlot, "skinCardSlot"),
                                      {"skinJointRows", sizeof(SkinningParamsHeader), 0, BlockScalar::Float, false}},
                                     {{"shaders/materials/geom_apply_skinning.comp", ShaderStageCompute}}),
        geometry(
            "GeometryInformationBuffer", "geometry_information",
            {{"shaders/materials/0texture.vsh", ShaderStageVertex},
             {"shaders/geometry_partitioning/raytrace_partition_geometry.comp", ShaderStageCompute, kPartitionSubmit},
             {"shaders/geometry_partitioning/0texture_geometry_transformation.gsh", ShaderStageGeometry}}),
        geometry("GeometryInformationBuffer", "skinGeometry",
                 {{"shaders/materials/geom_apply_skinning.comp", ShaderStageCompute}}),
        geometry("GeometryInformationBuffer", "geometryRecord",
                 {{"shaders/memory_allocation.comp",
                   ShaderStageCompute,
                   {{"GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE", "main"}}}}),
        geometry("InGeometryInformationBuffer", "inRecord",
                 {mirror,
                  {"shaders/commons/evaluate_and_store_modifiers.comp",
                   ShaderStageCompute,
                   {{"GPU_THREADS_COUNT", "65536"}}}}),
        geometry("OutGeometryInformationBuffer", "outRecord", {mirror}),
        geometry("DrawIndirectGeometryInformationParamsBuffer", "drawGeometry",
                 {buildReader("MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY")}),
        // Kept last: the drift test below edits its declaration.
        record<FilterCubemapParams>(
            "FilterCubemapParamsBuffer",
            {at(&FilterCubemapParams::faceAsFloat, "filterFaceAsFloat"),
             at(&FilterCubemapParams::roughness, "filterRoughness"), at(&FilterCubemapParams::scale, "filterScale"),
             at(&FilterCubemapParams::face, "filterFace"), at(&FilterCubemapParams::minAlpha, "filterMinAlpha"),
             at(&FilterCubemapParams::sourceMip, "filterSourceMip"),
             at(&FilterCubemapParams::targetSize, "filterTargetSize")},
            {{"shaders/blurcube.comp", ShaderStageCompute}}),
    };
    return blocks;
}

// Every stage that includes the camera blocks' declarations, with the defines its program is built with. The
// compiler leaves out a block a stage never reads (merge_rt, mask_from_tags and shade_hit read neither today):
// such a stage is checked once it reads one.
const Reader kCameraBlockStages[] = {
    {"shaders/basic_composite.vsh", ShaderStageVertex},
    {"shaders/basic_defered.vsh", ShaderStageVertex, {{"DEFERRED_QUAD_AT_FAR_PLANE", "1"}}},
    {"shaders/materials/raytrace_simple.vsh", ShaderStageVertex, {{"PROXY_PASS_STENCIL_PRIMID", "1"}}},
    {"shaders/deferred/lighting/basic_multilight_defered.fsh", ShaderStageFragment, {{"LIGHT_COUNT", "1"}}},
    {"shaders/deferred/lighting/merge_rt.comp", ShaderStageCompute},
    {"shaders/deferred/composite.fsh", ShaderStageCompute},
    {"shaders/deferred/taa_resolve.comp", ShaderStageCompute, {{"TAA_LUMINANCE_WEIGHTING", "1"}}},
    {"shaders/deferred/basic_background_defered.comp", ShaderStageCompute},
    {"shaders/deferred/basic_volumetric_fog_defered.comp", ShaderStageCompute},
    {"shaders/deferred/basic_voxellight_defered.comp", ShaderStageCompute},
    {"shaders/deferred/gtao.comp", ShaderStageCompute},
    {"shaders/deferred/gtao_depth_mip_chain.comp", ShaderStageCompute},
    {"shaders/post/from_depth.comp", ShaderStageCompute},
    {"shaders/post/from_normals.comp", ShaderStageCompute},
    {"shaders/post/mask_from_depth.comp", ShaderStageCompute},
    {"shaders/post/mask_from_tags.comp", ShaderStageCompute},
    {"shaders/materials/raytrace_shade_hit.comp", ShaderStageCompute},
};

// A block's size and every member's place, shape and kind.
std::string placesOf(const BlockLayoutInfo* block)
{
    // A missing block becomes text as well, so a comparison of two results fails with a readable
    // message and needs no null check first.
    if (!block)
        return "no block";
    std::string text = fmt::format("{} bytes:", block->size);
    // Describing the layout as text lets one string comparison cover all members, and a failure
    // prints both layouts. A four-component vector at offset 16 appears as its name followed by
    // "16+16 4x1": offset, size, components and columns.
    for (const auto& [name, m] : block->members)
        text += fmt::format(" {} {}+{} {}x{}{} kind {};", name, m.offset, m.size, m.components, m.columns,
                            m.rowMajor ? " row-major" : "", int(m.scalar));
    return text;
}

// A parameter block a pass packs by name into the layout its program declares. A block no program reads yet is
// left out by the compiler; once a program reads it, it is checked like the others.
struct PassBlock
{
    const char* file;
    int32_t stage;
    const char* block;
    // Called with the layout the stage declares and returns the filled block, so the test runs the
    // pass's own packing function with sample arguments.
    std::function<GpuBlock(const BlockLayoutInfo*)> pack;
    // Decides what a missing block means: true lets the test skip it, false makes its absence a
    // failure.
    bool mayBeUnread = false;
    ShaderDefines defines = {};
};

// Bound as zeros of the declared size: the pass writes nothing into it.
std::function<GpuBlock(const BlockLayoutInfo*)> zeros(const char* block)
{
    // The lambda keeps the pointer and not a copy of the text, so the name has to outlive the
    // returned function. The string literals in the table do.
    return [block](const BlockLayoutInfo* layout) { return GpuBlock(layout, block); };
}

// Has to stay above kPassBlocks, which copies it during initialisation; objects in one source file
// are initialised from top to bottom. The value checks in PassParametersMatchTheirPrograms use it
// again to get the same program.
const ShaderDefines kVoxelizeDefines = {
    {"LIGHT_PROPERTIES_BINDING", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"PARTITION_VOXELIZE", "1"}};

// The arguments in the lambdas are samples, chosen to differ from zero. A pass whose packing
// function needs nothing but the layout, such as gtaoDepthMipsParams, is listed without a lambda.
const PassBlock kPassBlocks[] = {
    {"shaders/deferred/composite.fsh", ShaderStageCompute, kCompositeParamsBlock,
     [](const BlockLayoutInfo* layout) { return compositeParams(layout, 2, 0.5f); }},
    {"shaders/deferred/downsample_depth.fsh", ShaderStageFragment, kDownscaleDepthBlock,
     [](const BlockLayoutInfo* layout) { return downscaleDepthParams(layout, 256, 128); }},
    {"shaders/deferred/copy_rt_to_stencil.fsh", ShaderStageFragment, kRTPropertyToStencilBlock,
     [](const BlockLayoutInfo* layout) { return rtPropertyToStencilParams(layout, 33); }},
    {"shaders/deferred/gtao_depth_mip_chain.comp", ShaderStageCompute, kGtaoDepthMipsBlock, gtaoDepthMipsParams},
    {"shaders/geometry_partitioning/partition_voxelize.fsh", ShaderStageFragment, kVoxelizationDispatchBlock,
     [](const BlockLayoutInfo* layout) { return voxelizationDispatchParams(layout, 3, 0x5u); }, false,
     kVoxelizeDefines},
    {"shaders/geometry_partitioning/partition_geometry.gsh", ShaderStageGeometry, kPartitionDrawBlock,
     [](const BlockLayoutInfo* layout) { return partitionDrawParams(layout, 7); }, true, kVoxelizeDefines},
    {"shaders/instance_modifiers/process_modifiers.comp", ShaderStageCompute, ProcessInstanceModifiersParamsBuffer,
     [](const BlockLayoutInfo* layout) { return instanceModifiersParams(layout, 9); }},
    {"shaders/deferred/copy_depth_to_mask.comp", ShaderStageCompute, "DepthToMaskTransferParams",
     zeros("DepthToMaskTransferParams"), true},
    {"shaders/materials/raytrace_refinement_to_stencil.fsh", ShaderStageFragment,
     "RaytraceRefinementToStencilParamsBuffer", zeros("RaytraceRefinementToStencilParamsBuffer"), true},
    {"shaders/commons/evaluate_and_store_modifiers.comp",
     ShaderStageCompute,
     "EvaluateAndStoreModifierParamsBuffer",
     zeros("EvaluateAndStoreModifierParamsBuffer"),
     true,
     {{"GPU_THREADS_COUNT", "65536"}}},
};
} // namespace

// Records the C++ side uploads whole, held against every stage that reads them: a member renamed, moved,
// retyped or added on either side fails.
TEST_F(BlockLayoutTest, RecordsMatchTheBlocksThatReadThem)
{
    for (const RecordBlock& record : recordBlocks())
        for (const Reader& reader : record.readers)
        {
            // Names the stage and the block in a failure message, which the loop variables alone
            // would not show.
            SCOPED_TRACE(std::string(reader.file) + " " + record.block);
            const BlockLayoutInfo* declared = layout(reader.file, reader.stage, record.block, reader.defines);
            // Ends the whole test at the first layout that can't be had, because the next line
            // dereferences it. Mere differences use EXPECT, so one run reports them for all the
            // remaining records.
            ASSERT_NE(declared, nullptr);
            EXPECT_EQ(differences(record, *declared), "");
        }
}

// The check on a small block whose text drifts from its record: each drift is named.
TEST_F(BlockLayoutTest, ADriftedRecordFieldFails)
{
    // Depends on the cube filter being the last entry of the table. With another record there, the
    // declaration below would not match it even in the unchanged case.
    const RecordBlock& record = recordBlocks().back(); // the cube filter's
    // The closing brace is left off on purpose and comes with the rest of the source below, so
    // text can be altered up to the last member. filterReserved has no field in the record's list
    // and passes just because reservedMember accepts it.
    const std::string declaration = "uniform FilterCubemapParamsBuffer\n{\n    float filterFaceAsFloat;\n"
                                    "    float filterRoughness;\n    float filterScale;\n    float filterReserved;\n"
                                    "    int filterFace;\n    float filterMinAlpha;\n    float filterSourceMip;\n"
                                    "    uint filterTargetSize;\n";
    struct Case
    {
        // The exact text to look for in the declaration, spaces and line breaks included. Empty
        // means the declaration is used as it stands.
        const char* from;
        const char* to;
        // The complete result of differences, with the trailing "; " and the faults in the order
        // that function appends them.
        const char* expected;
    };
    // The swap moves filterRoughness from offset 4 to 8 and filterScale from 8 to 4, so both are
    // named. The retyped member keeps its offset and size and differs in kind alone. The added
    // float follows eight 4-byte members, so it starts at offset 32, past the end of the record.
    const Case cases[] = {
        {"", "", ""}, // as declared
        {"float filterRoughness;\n    float filterScale;", "float filterScale;\n    float filterRoughness;",
         "filterRoughness: offset, size or kind differ; filterScale: offset, size or kind differ; "}, // swapped
        {"int filterFace;", "uint filterFace;", "filterFace: offset, size or kind differ; "},         // retyped
        {"uint filterTargetSize;", "uint filterSize;",
         "filterTargetSize: not in the block; filterSize: no field fills it; "}, // renamed
        {"uint filterTargetSize;", "uint filterTargetSize;\n    float filterExtra;",
         "filterExtra: no field fills it; the block is larger than the record; "}, // added
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.to);
        std::string text = declaration;
        // Each non-empty search text must occur in the declaration: otherwise find returns npos
        // and replace throws. Only the first occurrence is changed.
        if (*c.from)
            text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        // The shader has to read the block, or the compiler would leave it out and there would be
        // no layout to compare. filterTargetSize is not in the sum because the renaming case
        // removes that name, and the source would no longer compile.
        const std::string use = "filterFaceAsFloat + filterRoughness + filterScale + float(filterFace) + "
                                "filterMinAlpha + filterSourceMip";
        const std::string source = "#version 460\nlayout(local_size_x = 1) in;\n" + text +
                                   "};\nbuffer Out { float o[]; };\nvoid main() { o[0] = " + use + "; }\n";
        // Compiles the assembled source and takes the layout from the result, so the drift check
        // goes through a real compiled block just as the record test does.
        const BlockLayoutInfo* declared =
            stages.text("drifted_filter", source, ShaderStageCompute, "FilterCubemapParamsBuffer");
        ASSERT_NE(declared, nullptr);
        EXPECT_EQ(differences(record, *declared), c.expected);
    }
}

// The camera blocks are packed into one layout and bound to every deferred program: each stage that declares
// one lays it out alike, and a camera fills every member but the reserved ones.
TEST_F(BlockLayoutTest, EveryStageDeclaresTheCameraBlocksAsTheyArePacked)
{
    // The two layouts the packing code uses. They are the reference here: the stages are compared
    // with them and not with one another.
    const BlockLayoutInfo* basic = deferredCameraParamsLayout();
    const BlockLayoutInfo* dispatch = deferredParamsLayout();
    ASSERT_NE(basic, nullptr);
    ASSERT_NE(dispatch, nullptr);
    // Counts declarations and not stages, so a stage that reads both blocks adds two.
    size_t declaring = 0;
    for (const Reader& reader : kCameraBlockStages)
    {
        SCOPED_TRACE(reader.file);
        const auto* declared = stages.blocks(reader.file, reader.stage, reader.defines);
        ASSERT_NE(declared, nullptr) << "the stage does not build";
        // Checks both blocks for each stage. One that the stage doesn't read is absent from the
        // map and is passed over without a failure.
        for (const auto& [name, packed] :
             {std::pair(kBasicDeferredParamsBlock, basic), std::pair(kDeferredParamsBlock, dispatch)})
            if (const auto found = declared->find(name); found != declared->end())
            {
                EXPECT_EQ(placesOf(&found->second), placesOf(packed)) << name;
                declaring++;
            }
    }
    // Keeps the loop from passing when it finds nothing to compare. Of the 17 listed stages three
    // read neither block, which leaves 14 that contribute at least one declaration each.
    EXPECT_GE(declaring, 14u) << "fewer stages read the blocks than there are today";

    Camera camera;
    // Checked in both directions: faults covers writes that don't fit the layout, unwritten covers
    // members that no write reached.
    const PackOutcome withCamera = packOutcome(deferredCameraParams(&camera));
    EXPECT_EQ(withCamera.faults, "");
    EXPECT_EQ(withCamera.unwritten, "");
    const PackOutcome ofDispatch = packOutcome(deferredParamsBlock(16, 8, &camera));
    EXPECT_EQ(ofDispatch.faults, "");
    EXPECT_EQ(ofDispatch.unwritten, "");
    // Without a camera, and for a full-screen draw, only the writes themselves are checked; these
    // calls are not required to fill every member.
    EXPECT_EQ(packOutcome(deferredCameraParams(nullptr)).faults, "");
    EXPECT_EQ(packOutcome(deferredFullscreenParams(&camera.projection)).faults, "");
}

// What each camera block carries, read back by member name.
TEST_F(BlockLayoutTest, CameraBlocksCarryTheCamera)
{
    // Set before a block is packed, because the expected field-of-view values depend on the aspect
    // ratio 64 / 32 = 2.
    renderSize = {64, 32};
    const BlockLayoutInfo* basic = deferredCameraParamsLayout();
    ASSERT_NE(basic, nullptr);
    auto floats = [](const GpuBlock& block, const BlockLayoutInfo* layout, const char* member, size_t count)
    { return memberWords<float>(block, layout, member, count); };

    // Without a camera: identities, the quad one unit ahead and the depth range 0 to 1.
    const GpuBlock none = deferredCameraParams(nullptr);
    // Matrices come back row by row, so index 0 is row 0, column 0, and index 11 on the next line
    // is row 2, column 3: the z translation, which is -1 for a quad one unit ahead.
    EXPECT_EQ(floats(none, basic, "basic_params.mCameraWorld", 16)[0], 1.0f);
    EXPECT_EQ(floats(none, basic, "basic_params.mModelview", 16)[11], -1.0f);
    EXPECT_EQ(floats(none, basic, "basic_params.vClipParams", 4), (std::vector<float>{0, 1, 0, 1}));
    EXPECT_EQ(floats(none, basic, "basic_params.vCameraPosition", 4), (std::vector<float>{0, 0, 0, 0}));

    Camera camera;
    // Half of 90 degrees has a tangent of 1, which drops out of the expected values: with the
    // aspect of 2 the first becomes 2 * 2 = 4 and the last 1. They are compared with a tolerance
    // because the tangent is rounded.
    camera.fov = 90.0f;
    camera.zNear = 0.5f;
    camera.zFar = 100.0f;
    camera.position = {1, 2, 3};
    const GpuBlock withCamera = deferredCameraParams(&camera);
    const std::vector<float> fov = floats(withCamera, basic, "basic_params.vFovParams", 4);
    const float a = 64.0f / 32.0f; // the render size
    EXPECT_NEAR(fov[0], 2.0f * a, 1e-5f);
    EXPECT_NEAR(fov[3], 1.0f, 1e-6f);
    // The four numbers fit near, far, twice their product and their difference: 0.5, 100, 2 * 0.5
    // * 100 = 100 and 100 - 0.5 = 99.5. The values without a camera, 0, 1, 0 and 1, follow the
    // same pattern.
    EXPECT_EQ(floats(withCamera, basic, "basic_params.vClipParams", 4), (std::vector<float>{0.5f, 100, 100, 99.5f}));
    // The fourth component is 1 with a camera and 0 without one, so the two cases differ even for
    // a camera at the origin.
    EXPECT_EQ(floats(withCamera, basic, "basic_params.vCameraPosition", 4), (std::vector<float>{1, 2, 3, 1}));

    // A full-screen draw's block: the quad's orthographic projection, with the layer camera's off-centre terms
    // (row 0 and row 1 of column 2) where there is a layer camera.
    mat4Identity(&camera.projection);
    // In row order, index 2 is row 0, column 2 and index 6 is row 1, column 2. The two values
    // differ in size and sign, so swapped or negated terms would be noticed.
    camera.projection.m[2] = 0.25f;
    camera.projection.m[6] = -0.5f;
    // Runs the same checks without and with a layer camera; the scale has to be the same in both,
    // and just the off-centre terms may change.
    const Matrix* const projections[] = {nullptr, &camera.projection};
    for (const Matrix* projection : projections)
    {
        const std::vector<float> quad =
            floats(deferredFullscreenParams(projection), basic, "basic_params.mProjection", 16);
        // An orthographic projection maps its width onto the clip range from -1 to 1, so a scale
        // of 2 belongs to a quad one unit wide.
        EXPECT_EQ(quad[0], 2.0f);
        EXPECT_EQ(quad[2], projection ? 0.25f : 0.0f);
        EXPECT_EQ(quad[6], projection ? -0.5f : 0.0f);
    }

    // A dispatch's block: the jitter leaves the projection and comes back by itself.
    const BlockLayoutInfo* dispatch = deferredParamsLayout();
    ASSERT_NE(dispatch, nullptr);
    mat4Identity(&camera.view);
    // The camera still carries the off-centre terms 0.25 and -0.5 from the full-screen check. The
    // block must hold 0 in their places in mProjection and the same two numbers in vJitter, so the
    // order of these sections matters.
    const GpuBlock params = deferredParamsBlock(16, 8, &camera);
    const std::vector<float> projection = floats(params, dispatch, "deferred_params.mProjection", 16);
    EXPECT_EQ(projection[2], 0.0f);
    EXPECT_EQ(projection[6], 0.0f);
    EXPECT_EQ(floats(params, dispatch, "deferred_params.vJitter", 2), (std::vector<float>{0.25f, -0.5f}));
    // The inverse resolution comes from the 16 by 8 passed to the call and not from the render
    // size of 64 by 32 set above.
    EXPECT_EQ(floats(params, dispatch, "deferred_params.vInvResolution", 2),
              (std::vector<float>{1.0f / 16.0f, 1.0f / 8.0f}));
}

// The passes' own parameter blocks: every write finds its member, every member but the reserved ones is written,
// and values land where the shaders read them.
TEST_F(BlockLayoutTest, PassParametersMatchTheirPrograms)
{
    for (const PassBlock& b : kPassBlocks)
    {
        SCOPED_TRACE(b.block);
        const auto* declared = stages.blocks(b.file, b.stage, b.defines);
        ASSERT_NE(declared, nullptr) << "the stage does not build";
        const auto found = declared->find(b.block);
        // Must be settled before packing, since there is no layout to hand over. Both outcomes go
        // on to the next block, so a required block that is missing fails without hiding the
        // others.
        if (found == declared->end())
        {
            EXPECT_TRUE(b.mayBeUnread) << "the program reads no such block";
            continue;
        }
        // The block is packed into the layout this very program declares, so a member renamed in
        // the shader shows up as a fault and a newly added one as unwritten.
        const PackOutcome outcome = packOutcome(b.pack(&found->second));
        EXPECT_EQ(outcome.faults, "");
        EXPECT_EQ(outcome.unwritten, "");
    }

    // From here on values are checked and not just names. The file, stage and defines repeat those
    // in kPassBlocks, so the layouts are the ones the loop has already been through.
    const BlockLayoutInfo* composite =
        layout("shaders/deferred/composite.fsh", ShaderStageCompute, kCompositeParamsBlock);
    const BlockLayoutInfo* downscale =
        layout("shaders/deferred/downsample_depth.fsh", ShaderStageFragment, kDownscaleDepthBlock);
    const BlockLayoutInfo* stencil =
        layout("shaders/deferred/copy_rt_to_stencil.fsh", ShaderStageFragment, kRTPropertyToStencilBlock);
    const BlockLayoutInfo* pyramid =
        layout("shaders/deferred/gtao_depth_mip_chain.comp", ShaderStageCompute, kGtaoDepthMipsBlock);
    const BlockLayoutInfo* voxelize = layout("shaders/geometry_partitioning/partition_voxelize.fsh",
                                             ShaderStageFragment, kVoxelizationDispatchBlock, kVoxelizeDefines);
    // All five are needed below, so one missing layout ends the test before a value is read
    // through it.
    ASSERT_TRUE(composite && downscale && stencil && pyramid && voxelize);
    const GpuBlock c = compositeParams(composite, 2, 0.5f);
    EXPECT_EQ(memberWords<float>(c, composite, "composite_one"), std::vector<float>{1.0f});
    EXPECT_EQ(memberWords<int32_t>(c, composite, "composite_view"), std::vector<int32_t>{2});
    EXPECT_EQ(memberWords<float>(c, composite, "composite_raytrace_scale"), std::vector<float>{0.5f});
    // The source size arrives as 256 by 128 and must be stored inverted. Both are powers of two,
    // so the quotients are exact floats and can be compared for equality.
    const GpuBlock d = downscaleDepthParams(downscale, 256, 128);
    EXPECT_EQ(memberWords<float>(d, downscale, "downscale_inv_source_size", 2),
              (std::vector<float>{1.0f / 256.0f, 1.0f / 128.0f}));
    // The factor is not an argument: the pass supplies 4 itself, and its inverse 1 / 4 = 0.25 has
    // to be changed along with it.
    EXPECT_EQ(memberWords<float>(d, downscale, "downscale_factor"), std::vector<float>{4.0f});
    EXPECT_EQ(memberWords<float>(d, downscale, "downscale_inv_factor"), std::vector<float>{0.25f});
    const GpuBlock s = rtPropertyToStencilParams(stencil, 33);
    // The caller passes just the property 33; the enabling flag of 1 is added by the packing
    // function.
    EXPECT_EQ(memberWords<int32_t>(s, stencil, "copy_enabled"), std::vector<int32_t>{1});
    EXPECT_EQ(memberWords<int32_t>(s, stencil, "copy_property"), std::vector<int32_t>{33});
    const GpuBlock p = gtaoDepthMipsParams(pyramid);
    // These three are set by the pass and not by an argument, so changing one there means changing
    // the expected number here.
    EXPECT_EQ(memberWords<float>(p, pyramid, "gtao_effect_radius"), std::vector<float>{0.5f});
    EXPECT_EQ(memberWords<float>(p, pyramid, "gtao_falloff_range"), std::vector<float>{0.615f});
    EXPECT_EQ(memberWords<float>(p, pyramid, "gtao_radius_multiplier"), std::vector<float>{1.457f});
    // The light count and the mask are different numbers, so exchanged arguments would be caught.
    // The mask 0x5 has bits 0 and 2 set and must arrive unchanged.
    const GpuBlock v = voxelizationDispatchParams(voxelize, 3, 0x5u);
    EXPECT_EQ(memberWords<uint32_t>(v, voxelize, "vx_light_count"), std::vector<uint32_t>{3});
    EXPECT_EQ(memberWords<uint32_t>(v, voxelize, "vx_tag_mask"), std::vector<uint32_t>{0x5u});
}
