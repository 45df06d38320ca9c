#pragma once
#include "core/math.h"
#include "scene/camera.h"
#include "scene/entity.h"

#include <cmath>

// A world matrix at `eye` whose +z looks at `target`, y up.
inline Matrix lookAt(vec3 eye, vec3 target)
{
    auto normalise = [](vec3 v)
    {
        const float l = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
        return vec3{v.x / l, v.y / l, v.z / l};
    };
    auto cross = [](vec3 a, vec3 b) {
        return vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const vec3 f = normalise({target.x - eye.x, target.y - eye.y, target.z - eye.z});
    const vec3 r = normalise(cross({0, 1, 0}, f));
    const vec3 u = cross(f, r);
    return Matrix{{r.x, u.x, f.x, eye.x, r.y, u.y, f.y, eye.y, r.z, u.z, f.z, eye.z, 0, 0, 0, 1}};
}

// Places a camera or light: projection from its fields, world looking at the target, view its inverse.
inline void place(Camera& camera, vec3 eye, vec3 target)
{
    camera.position = eye;
    entSetupTransformation(&camera);
    camera.world = lookAt(eye, target);
    matrixInverseRigid(camera.world, camera.view);
}
