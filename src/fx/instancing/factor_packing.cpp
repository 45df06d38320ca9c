/*
 * Turns setting values and frame matrices into the bytes of a shader parameter block.
 * packFactorRow converts a descriptor row by the row's form, and packFactorComputed fills members
 * whose value comes from the frame; both address the block by member name through FieldOut.
 * Matrices are row-major with the translation in elements 3, 7 and 11. Nothing is kept here
 * between calls, so a gradient row is looked up anew on each pack.
 */
#include "fx/instancing/factor_packing.h"

#include "core/math.h"
#include "core/shared_random.h"
#include "engine/api/grd_image.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/lookup_textures.h"
#include "scene/camera.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

using enum FactorForm;
using enum FrameValue;

Matrix cvarFrame(const Cvar& position, const Cvar* rotation, vec3 scale)
{
    return mat4TranslateRotateScale(position.asVec3(), rotation ? rotation->asVec3() : vec3{0, 0, 0}, scale);
}

// Falls back to the identity when the component reports no variables or lacks either position or
// rotation. The scale is fetched because the call hands out all three, but it does not enter the
// result.
Matrix BuildCvarTransform(EngineComponent* component)
{
    Cvar* position = nullptr;
    Cvar* rotation = nullptr;
    Cvar* scale = nullptr;
    Matrix identity;
    mat4Identity(&identity);
    if (!component->GetTransformVariables(&position, &rotation, &scale) || !position || !rotation)
        return identity;
    return cvarFrame(*position, rotation, {1, 1, 1});
}

namespace
{
// Gives -1 for an empty name, a resource of another class and a gradient without data, so callers
// test one value for all failures.
int32_t gradientRowOf(const Cvar& name)
{
    if (name.string_value.empty())
        return -1;
    const auto* resource = dynamic_cast<GradientResource*>(get_by_name_type(name.string_value, PinTypeGradient));
    return resource && resource->gradient ? resource->gradient->textureRow : -1;
}

Matrix inverseOf(const Matrix& m)
{
    Matrix inverse;
    matrixInverseAffine(m, inverse);
    return inverse;
}

// a . b with a on the left.
Matrix product(const Matrix& a, const Matrix& b)
{
    Matrix out;
    mat4Mul(&b, &out, &a);
    return out;
}

// Started afresh on every upload, so the directions depend on the randomisation alone.
void waveDirections(float randomization, uint32_t words[64])
{
    Xorshift3 sequence{124242u, 1190164922u, 362560311u};
    for (int i = 0; i < 64; ++i)
    {
        const uint32_t z = sequence.next();
        // The low 15 bits map 0..32767 onto -1..1, so a randomisation of 1 spreads the angles over
        // a full turn and 0 leaves them all at zero.
        const float angle = (float(z & 0x7fffu) / 32767.0f * 2.0f - 1.0f) * randomization * 3.1415927f;
        // Cosine sits in the high half and sine in the low one: angle 0 packs as 0x3C000000.
        words[i] = uint32_t(floatToHalf(std::cos(angle))) << 16 | floatToHalf(std::sin(angle));
    }
}

// R' S: the rotation with the shift in rows 0 and 1, its first two columns scaled.
Matrix uvTransform(const Cvar& rotation, const Cvar& scale, const Cvar& shift)
{
    const vec3 angles = rotation.asVec3();
    Matrix m = entRotationFromEuler(angles.x, angles.y, angles.z);
    const vec3 scaled = scale.asVec3();
    const float s[2] = {scaled.x, scaled.y};
    // Scaling the columns means u and v are scaled before they are rotated. With no rotation,
    // scale (2, 3) and shift (0.5, 0.25), u becomes 2u + 0.5 and v becomes 3v + 0.25.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c)
            m.m[4 * r + c] *= s[c];
    const vec3 by = shift.asVec3();
    m.m[3] = by.x;
    m.m[7] = by.y;
    m.m[11] = 0.0f;
    m.m[12] = m.m[13] = m.m[14] = 0.0f;
    m.m[15] = 1.0f;
    return m;
}
} // namespace

namespace
{
// Where one field's bytes go: a member of a parameter block, by name.
class FieldOut
{
  public:
    FieldOut(GpuBlock& block, const char* member) : block(block), member(member) {}

    // `part` names a field of a struct member.
    void put(const void* data, size_t size, bool floats, const char* part = nullptr)
    {
        const std::string name = part ? fmt::format("{0}.{1}", member, part) : std::string(member);
        block.setBytes(name.c_str(), data, size, floats);
    }
    void putInt(int32_t value) { put(&value, 4, false); }
    void putFloat(float value) { put(&value, 4, true); }

  private:
    GpuBlock& block;
    const char* member;
};

// A row's own value on its way into its member, with the owner's cvars its form reads.
void packRowField(FactorForm form, const Cvar& cvar, const FactorRowCvars& owner, FieldOut& out)
{
    const vec4 v = cvar.value;
    switch (form)
    {
    case AsVec3:
        out.put(&v, 12, true);
        break;
    case AsSplat4:
    {
        const float splat[4] = {v.x, v.x, v.x, v.x};
        out.put(splat, 16, true);
        break;
    }
    case AsHalfVec3:
    {
        const float half[3] = {v.x * 0.5f, v.y * 0.5f, v.z * 0.5f};
        out.put(half, 12, true);
        break;
    }
    case AsCount:
        out.putInt(std::max(1, int32_t(v.x)));
        break;
    case AsAtLeastOne:
        out.putInt(int32_t(v.x) >= 1 ? 1 : 0);
        break;
    case AsOctaveCount:
        // Clamping before the cast keeps huge values inside the integer range: 1e20 gives 128 and
        // 7.9 gives 7.
        out.putInt(int32_t(std::clamp(v.x, 1.0f, 128.0f)));
        break;
    case GradientRow:
        out.putInt(gradientRowOf(cvar));
        break;
    case CurveRow:
        out.putInt(cvar.curve ? curveTextureAddCurve(*cvar.curve) : -1);
        break;
    case OnWithGradient:
        // Without a gate cvar the switch alone decides; with one, a gradient row of -1 forces 0
        // even when the switch is on.
        out.putInt(v.x > 0.5f && !(owner.gate && gradientRowOf(*owner.gate) < 0) ? 1 : 0);
        break;
    case WaveDirections:
    {
        uint32_t words[64];
        waveDirections(v.x, words);
        out.put(words, sizeof(words), false);
        break;
    }
    case EulerAxis:
    {
        const Matrix r = entRotationFromEuler(v.x, v.y, v.z);
        // The third column of the rotation is the image of (0, 0, 1).
        const float axis[3] = {r.m[2], r.m[6], r.m[10]};
        out.put(axis, 12, true);
        break;
    }
    case RadiansVec3InFloat:
    {
        const float radians[3] = {v.x * 3.1415927f / 180.0f, v.y * 3.1415927f / 180.0f, v.z * 3.1415927f / 180.0f};
        out.put(radians, 12, true);
        break;
    }
    case RadiansDivideFirst:
        // The quotient is rounded to float before it widens to double, so the last bits can differ
        // from RadiansInDouble.
        out.putFloat(float(double(v.x / 180.0f) * 3.14159265358979323846));
        break;
    case RadiansInDouble:
        out.putFloat(float(double(v.x) * 3.14159265358979323846 / 180.0));
        break;
    case UvTransform:
        // Both owner cvars must be set for this form; there is no fallback.
        out.put(uvTransform(*owner.rotation, *owner.scale, cvar).m, 64, true);
        break;
    }
}

void packFrameValue(FrameValue value, const FactorFrames& frames, FieldOut& out)
{
    switch (value)
    {
    case AlwaysZero:
        out.putInt(0);
        break;
    case AlwaysOne:
        out.putFloat(1.0f);
        break;
    case InverseFrame:
        out.put(inverseOf(*frames.effective).m, 64, true);
        break;
    case ForwardFrame:
        out.put(frames.own->m, 64, true);
        break;
    case EffectiveFrame:
        out.put(frames.effective->m, 64, true);
        break;
    case FrameTranslation:
    {
        const Matrix& effective = *frames.effective;
        const float t[3] = {effective.m[3], effective.m[7], effective.m[11]};
        out.put(t, 12, true);
        break;
    }
    case CameraView:
        // Outside a pass the member is left unwritten and keeps what the block already holds.
        if (frames.camera)
            out.put(frames.camera->view.m, 64, true);
        break;
    case CameraProjection:
        if (frames.camera)
            out.put(frames.camera->projection.m, 64, true);
        break;
    case TransformHeader:
    {
        const Matrix& effective = *frames.effective;
        const Matrix& own = *frames.own;
        const Matrix ownInverse = inverseOf(own);
        // A local point goes to the world through W and then into the node's frame through T^-1.
        // With W shifting by (3, 0, 0) and T by (1, 0, 0), the product shifts by (2, 0, 0).
        const Matrix toModifier = product(ownInverse, effective);
        const Matrix header[6] = {inverseOf(effective), effective, own, ownInverse, toModifier, inverseOf(toModifier)};
        const char* const parts[6] = {
            "world_inv", "world", "modifier", "modifier_inv", "local_to_modifier", "local_to_modifier_inv"};
        for (int i = 0; i < 6; ++i)
            out.put(header[i].m, 64, true, parts[i]);
        break;
    }
    case MaterialIndex:
        out.putInt(frames.materialIndex);
        break;
    case TextureFlag:
        out.putInt(frames.textureFlag);
        break;
    case TimeStep:
        out.putFloat(frames.timeStep);
        break;
    }
}

} // namespace

void packFactorComputed(GpuBlock& block, std::span<const FactorCompute> computed, const FactorFrames& frames)
{
    for (const FactorCompute& field : computed)
    {
        FieldOut out(block, field.member);
        packFrameValue(field.value, frames, out);
    }
}

// A gpuForm outside the listed forms, such as 0, matches no case and writes nothing.
void packFactorRow(GpuBlock& block, const CvarDescriptor& row, const Cvar& value, const FactorRowCvars& cvars)
{
    FieldOut out(block, row.gpuMember);
    packRowField(FactorForm(row.gpuForm), value, cvars, out);
}

// Passes no owner cvars, so a UvTransform row must not come this way, and an OnWithGradient row is
// decided by its switch alone.
void convertFactorValue(GpuBlock& block, const EngineComponent&, const CvarDescriptor& row, const Cvar& value)
{
    packFactorRow(block, row, value, {});
}
