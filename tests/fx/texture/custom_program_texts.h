#pragma once
#include "shaders/template_texts.h"

#include <string>

// The custom generator's and processor's default programs with a body that reads a parameter: a program that
// reads none of its block does not declare it, and the default bodies read none.
inline std::string replacedOnce(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
}
inline std::string texGenCustomReadingItsBlock()
{
    return replacedOnce(TexGenCustomDefaultProgram, "vec4(1.0, 0.0, 0.5, 1.0)", "vec4(params.param1)");
}
inline std::string texProcessCustomReadingItsBlock()
{
    return replacedOnce(TexProcessCustomDefaultProgram, "vec4(value)", "vec4(value * texture_process_params.param1)");
}
