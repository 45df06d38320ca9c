/*
 * Supplies lights made by hand in tests with an owner component whose rows carry the values for
 * the light record. The constructor gives the object its own row values, copied from a shared
 * table of defaults, and the setters change single rows by name and can be chained. The
 * descriptors in the table say which record field a row fills and, for some, in which form.
 */
#pragma once
#include "graph/component_descriptor.h"
#include "renderer/light_list.h"

#include <cstring>
#include <memory>
#include <stdexcept>

// Stands in for a light node where lights are made by hand: rows that fill a light's record as the node's do,
// with the node's defaults. Point a light's `lightOwner` at it.
class LightOwner : public EngineComponent
{
  public:
    LightOwner() : EngineComponent(ComponentType::Light, "light owner")
    {
        declaredRows = kRows;
        declaredRowCount = std::size(kRows);
        // The descriptors are static and shared, but the values are owned by each object, so
        // changing one owner leaves the others at their defaults.
        rowCvars = std::make_unique<Cvar[]>(declaredRowCount);
        for (size_t i = 0; i < declaredRowCount; ++i)
        {
            rowCvars[i].value = kRows[i].value;
            rowCvars[i].string_value = kRows[i].text;
        }
    }

    LightOwner& set(const char* name, vec4 value)
    {
        row(name).value = value;
        return *this;
    }
    // The value goes into the first component and the other three are zeroed.
    LightOwner& set(const char* name, float value) { return set(name, vec4{value, 0, 0, 0}); }
    LightOwner& setText(const char* name, const char* text)
    {
        row(name).string_value = text;
        return *this;
    }

  private:
    // Finds a row by its exact name; an unknown name throws, so a misspelt row stops the test
    // instead of leaving a default in place.
    Cvar& row(const char* name)
    {
        for (size_t i = 0; i < declaredRowCount; ++i)
            if (std::strcmp(kRows[i].name, name) == 0)
                return rowCvars[i];
        throw std::out_of_range(name);
    }

    static constexpr CvarDescriptor kRows[] = {
        declare::Color("color", {1, 1, 1, 0}).fills(kLightRecord, "colour"),
        declare::Float("intensity", 100.0f, 0.0f, 1000.0f).fills(kLightRecord, "intensity"),
        declare::Float("roughness modifier", 1.0f, 0.0f, 100.0f).fills(kLightRecord, "roughness_modifier"),
        declare::Float("range", 200.0f, 0.0f, 800.0f).fills(kLightRecord, "range"),
        declare::Float("fov", 90.0f, 5.0f, 90.0f).fills(kLightRecord, "cos_half_angle", LightFormHalfCone),
        declare::Bool("area", false).fills(kLightRecord, "area"),
        declare::Vec3("dimensions", {200, 200, 0}).fills(kLightRecord, "area_size", LightFormPlane),
        declare::Float("projected image intensity", 1.0f, 0.0f, 100.0f)
            .fills(kLightRecord, "projected_image_intensity"),
        declare::Text("lighting excluded tags", "").fills(kLightRecord, "lighting_exclusion_mask", LightFormTagMask),
    };
};
