// The buffers of an instance set as every reader and generator of instances declares them.
//
// Readers leave INSTANCE_BUFFERS_WRITABLE undefined: the parameter record is then a uniform block, which is
// the only form the default set (one identity instance, bound as temp data) can be bound to. Generators
// define it: the record becomes a storage block whose instance_count they may write, and the per-instance
// buffers become writable.

struct InstanceParams
{
    int buffer_capacity;
    int stride;
    int indices_per_instance;
    int instance_count;
};

#ifdef INSTANCE_BUFFERS_WRITABLE
#define INSTANCE_BUFFER_ACCESS
layout(std430) buffer InstanceParamsBuffer
{
    InstanceParams instance_params;
};
#else
#define INSTANCE_BUFFER_ACCESS readonly
layout(std140) uniform InstanceParamsBuffer
{
    InstanceParams instance_params;
};
#endif

// Instance i occupies rows 3i, 3i+1 and 3i+2: (M[r][0], M[r][1], M[r][2], t[r]).
layout(std430) INSTANCE_BUFFER_ACCESS buffer InstanceTransformBuffer
{
    vec4 instance_transforms[];
};

// Half floats r, g, b, a: r and g in the first word, b and a in the second.
layout(std430) INSTANCE_BUFFER_ACCESS buffer InstanceColorBuffer
{
    uvec2 instance_colors[];
};

layout(std430) INSTANCE_BUFFER_ACCESS buffer InstanceHashBuffer
{
    uint instance_hashes[];
};

layout(std430) INSTANCE_BUFFER_ACCESS buffer InstanceFlipbookCardBuffer
{
    uint instance_flipbook_cards[];
};

vec3 instance_transform_point(uint i, vec3 p)
{
    const vec4 q = vec4(p, 1.0);
    return vec3(dot(instance_transforms[3 * i], q), dot(instance_transforms[3 * i + 1], q),
                dot(instance_transforms[3 * i + 2], q));
}

vec4 instance_color(uint i)
{
    const uvec2 c = instance_colors[i];
    return vec4(unpackHalf2x16(c.x), unpackHalf2x16(c.y));
}
