#include "fx/instancing/instance_placement.h"

#include "sequencer/keyframes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// a x b: b applies first.
Matrix product(const Matrix& a, const Matrix& b)
{
    Matrix out;
    mat4Mul(&b, &out, &a);
    return out;
}

Matrix scaling(vec3 s) { return {{s.x, 0, 0, 0, 0, s.y, 0, 0, 0, 0, s.z, 0, 0, 0, 0, 1}}; }

Matrix translation(vec3 t) { return {{1, 0, 0, t.x, 0, 1, 0, t.y, 0, 0, 1, t.z, 0, 0, 0, 1}}; }

// Centred on the origin: cell k of n sits at step * (k - (n - 1) / 2).
float centred(float step, uint64_t k, uint64_t n) { return step * float(k) - step * float(n - 1) * 0.5f; }

void placeGrid(const ReplicatorSettings& s, Placement& placement)
{
    // Each axis alone is bounded first, so that the product cannot wrap in 64 bits.
    const uint64_t x = std::min<uint64_t>(countAtLeastOne(s.replicas.x), kMaxPlacedInstances + 1);
    const uint64_t y = std::min<uint64_t>(countAtLeastOne(s.replicas.y), kMaxPlacedInstances + 1);
    const uint64_t z = std::min<uint64_t>(countAtLeastOne(s.replicas.z), kMaxPlacedInstances + 1);
    placement.begin(x * y * z);
    const vec3 p = s.position, r = s.rotation;
    const Matrix scale = scaling(s.scale);
    for (uint64_t i = 0; i < z && !placement.full(); ++i)
        for (uint64_t j = 0; j < y && !placement.full(); ++j)
        {
            // An interior row of an exterior-only grid holds only its two end cells.
            const bool interiorRow = s.exteriorOnly && j > 0 && j + 1 < y && i > 0 && i + 1 < z;
            const uint64_t stride = interiorRow ? std::max<uint64_t>(x - 1, 1) : 1;
            for (uint64_t k = 0; k < x; k += stride)
            {
                const Matrix rotation =
                    entRotationFromEuler(centred(r.x, k, x), centred(r.y, j, y), centred(r.z, i, z));
                Matrix m = product(rotation, scale);
                m.m[3] = centred(p.x, k, x);
                m.m[7] = centred(p.y, j, y);
                m.m[11] = centred(p.z, i, z);
                if (!placement.put(m, kWhite, uint32_t(placement.instances.size())))
                    break;
            }
        }
}

void placeRadial(const ReplicatorSettings& s, Placement& placement)
{
    placement.begin(countAtLeastOne(s.replicas.x));
    const uint32_t n = placement.sizedFor;
    const vec3 r = s.rotation, g = s.scale;
    for (uint32_t j = 0; j < n; ++j)
    {
        const float a = float(j);
        const Matrix rotation = entRotationFromEuler(a * r.x - float(n - 1) * r.x * 0.5f, a * r.y, a * r.z);
        placement.put(product(rotation, scaling({1 + a * g.x, 1 + a * g.y, 1 + a * g.z})), kWhite, j);
    }
}

void placeCircular(const ReplicatorSettings& s, Placement& placement)
{
    placement.begin(countAtLeastOne(s.replicas.x));
    const uint32_t n = placement.sizedFor;
    const float step = float(360.0 / double(n));
    const Matrix copy = mat4TranslateRotateScale(s.position, s.rotation, s.scale);
    for (uint32_t j = 0; j < n; ++j)
    {
        const float theta = float(j) * step;
        const float c = std::cos(theta * kDegToRad) * s.radius, d = std::sin(theta * kDegToRad) * s.radius;
        const Matrix ring = product(translation({c, d, 0}), entRotationFromEuler(0, 0, theta));
        placement.put(product(ring, copy), kWhite, j);
    }
}
struct PathBasis
{
    vec3 side{1, 0, 0}, up{0, 1, 0}, forward{0, 0, 1};
};

vec3 normalized(vec3 v, float length) { return {v.x / length, v.y / length, v.z / length}; }

// The rows (up x forward, up, forward) of the look rotation along d with the roll's up vector; the identity
// rows for |d| <= 0.01.
PathBasis pathBasis(vec3 d, float rollDegrees)
{
    PathBasis basis;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(length > 0.01f))
        return basis;
    const vec3 f = normalized(d, length);
    float sine, cosine;
    sincosf(rollDegrees * kDegToRad, &sine, &cosine);
    float along = sine * f.x + cosine * f.y;
    // A direction along the up vector leaves no plane to orient by; the up vector a quarter turn further round
    // is perpendicular to it.
    if (std::fabs(along) > 0.9999f)
    {
        const float turned = sine;
        sine = cosine;
        cosine = -turned;
        along = sine * f.x + cosine * f.y;
    }
    const vec3 u0 = {sine - f.x * along, cosine - f.y * along, -f.z * along};
    const vec3 u = normalized(u0, std::sqrt(u0.x * u0.x + u0.y * u0.y + u0.z * u0.z));
    basis.side = {u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
    basis.up = u;
    basis.forward = f;
    return basis;
}
} // namespace

void Placement::begin(uint64_t asked)
{
    clamped = asked > kMaxPlacedInstances;
    sizedFor = uint32_t(std::min<uint64_t>(asked, kMaxPlacedInstances));
    instances.clear();
    instances.reserve(sizedFor);
}

bool Placement::put(const Matrix& m, vec4 color, uint32_t hash)
{
    if (full())
        return false;
    PlacedInstance& placed = instances.emplace_back();
    memcpy(placed.rows, m.m, sizeof(placed.rows));
    placed.color = color;
    placed.hash = hash;
    return true;
}

uint64_t countAtLeastOne(float value)
{
    // Above 2^32 every count is clamped anyway; the bound keeps the conversion defined.
    return value >= 1.0f ? uint64_t(std::min(value, 4.0e9f)) : 1;
}

bool placeReplicas(const ReplicatorSettings& settings, Placement& placement)
{
    const float t = settings.pattern;
    if (t < 1)
        placeGrid(settings, placement);
    else if (t < 2)
        placeRadial(settings, placement);
    else if (t < 3)
        placeCircular(settings, placement);
    else
        return false;
    return true;
}

Matrix pathFrame(vec3 d, float rollDegrees)
{
    const PathBasis basis = pathBasis(d, rollDegrees);
    const vec3 columns[3] = {basis.side, basis.up, basis.forward};
    Matrix frame;
    mat4Identity(&frame);
    for (int c = 0; c < 3; ++c)
    {
        frame.m[c] = columns[c].x;
        frame.m[4 + c] = columns[c].y;
        frame.m[8 + c] = columns[c].z;
    }
    return frame;
}

void placePath(const PathSettings& s, Placement& placement)
{
    placement.begin(countAtLeastOne(s.replicas));
    const uint32_t n = placement.sizedFor;
    // Rotation tracks are often constant over many samples: the rotation is built only when its angles change.
    vec3 angles{std::nanf(""), 0, 0};
    Matrix rotation{};
    Matrix m;
    mat4Identity(&m);
    for (uint32_t i = 0; i < n; ++i)
    {
        const float t = float(i) * s.timeStep + s.timeBase;
        if (t < 0)
            continue;
        const vec3 p = xyz(evaluateKeyframes(s.position, t * 100.0f));
        const vec3 r = xyz(evaluateKeyframes(s.rotation, t * 100.0f));
        const vec3 scale = xyz(evaluateKeyframes(s.scale, t * 100.0f));
        const vec3 ahead = xyz(evaluateKeyframes(s.position, (t + 0.05f) * 100.0f));
        if (r.x != angles.x || r.y != angles.y || r.z != angles.z)
        {
            angles = r;
            rotation = entRotationFromEuler(r.x, r.y, r.z);
        }
        // M = R x L x S, where column c of L is basis row c.
        const PathBasis basis = pathBasis({ahead.x - p.x, ahead.y - p.y, ahead.z - p.z}, r.z);
        const vec3 columns[3] = {basis.side, basis.up, basis.forward};
        const float scales[3] = {scale.x, scale.y, scale.z};
        for (int row = 0; row < 3; ++row)
        {
            const float* rr = rotation.m + 4 * row;
            for (int c = 0; c < 3; ++c)
                m.m[4 * row + c] = (rr[0] * columns[c].x + rr[1] * columns[c].y + rr[2] * columns[c].z) * scales[c];
        }
        m.m[3] = p.x;
        m.m[7] = p.y;
        m.m[11] = p.z;
        placement.put(m, kWhite, i);
    }
}
