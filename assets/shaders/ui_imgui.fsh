#version 460

uniform sampler2D s_uiTexture;

layout(location = 0) in vec4 inColour;
layout(location = 1) in vec2 inUV;
layout(location = 0) out vec4 outColour;

void main()
{
    outColour = inColour * texture(s_uiTexture, inUV);
}
