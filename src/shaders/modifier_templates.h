#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct BlockLayoutInfo;

// The GLSL texts a modifier component publishes, with "{Name}" placeholders. Components whose code
// depends on a cvar hold the alternatives in order (noise "Type": simplex, simplex2, voronoi; curl "Fast":
// off, on); the first is the default.
struct ModifierTemplate
{
    std::string typeName; // registry name of the publishing component
    std::string output;   // the output pin the record is published on
    int32_t kind;         // PinType of the record
    std::vector<std::string> codes;
    std::string params;

    // Any choice outside the alternatives gives the default.
    const std::string& code(int32_t choice) const;
};

// Every template, immutable for the run.
const std::vector<ModifierTemplate>& modifierTemplates();
// Null when the component publishes no template on that output.
const ModifierTemplate* modifierTemplateFind(const std::string& typeName, const std::string& output);
// The layout of the template's "{Name}_params" struct as the shaders declare it, members named by field;
// compiled once per template on first use, on any thread. Null when the template has no such block or its
// text does not compile.
const BlockLayoutInfo* modifierParamsLayout(const ModifierTemplate& entry);
