/*
 * Keeps a material as a short list of values, each keyed by member name and form together. The
 * setters reach their slot through entry(), which reuses a match or appends, and return the record
 * so that calls can be chained. Lookups scan the same list in order. A default record is none()
 * with the shared defaults written over it.
 */
#include "graph/surface_material_record.h"

#include "core/log.h"
#include "graph/mesh_material_params.h"

#include <cstring>

SurfaceMaterialRecord::SurfaceMaterialRecord() : SurfaceMaterialRecord(none())
{
    visible = 1;
    materialRecordDefaults(*this);
}

SurfaceMaterialRecord SurfaceMaterialRecord::none()
{
    // The Empty tag selects the private constructor; the default one calls none() and would
    // recurse without end.
    SurfaceMaterialRecord record{Empty{}};
    record.visible = 0;
    for (const auto& [member, form] : materialTextureMembers())
        record.setTexture(member, nullptr, form);
    return record;
}

MaterialRecordValue& SurfaceMaterialRecord::entry(const char* member, uint8_t form)
{
    // Form is part of the key, so two bits of "flags" stay separate entries: bit 2 has form 66,
    // bit 3 has 67. Names are compared as text, since equal names may have different addresses.
    for (size_t i = 0; i < count; ++i)
        if (entries[i].form == form && std::strcmp(entries[i].member, member) == 0)
            return entries[i];
    if (count == entries.size())
    {
        // More members than any record declares: the last entry is reused, and said so once.
        static bool reported = false;
        if (!reported)
            LOG_ERROR("SurfaceMaterialRecord", __LINE__, "More than %zu material values; <%s> replaces the last",
                      entries.size(), member);
        reported = true;
        return entries.back() = {.member = member, .form = form};
    }
    return entries[count++] = {.member = member, .form = form};
}

SurfaceMaterialRecord& SurfaceMaterialRecord::set(const char* member, std::span<const float> value, uint8_t form)
{
    MaterialRecordValue& e = entry(member, form);
    e.width = uint8_t(std::min<size_t>(value.size(), 4));
    // Clearing first keeps a narrower value from leaving old components behind it.
    e.value = {};
    std::copy_n(value.begin(), e.width, &e.value.x);
    return *this;
}

SurfaceMaterialRecord& SurfaceMaterialRecord::setFlag(uint8_t bit, bool on, const char* member)
{
    const float value = on ? 1.0f : 0.0f;
    return set(member, std::span(&value, 1), materialFlag(bit));
}

SurfaceMaterialRecord& SurfaceMaterialRecord::setTexture(const char* member, TextureHandle* texture, uint8_t form)
{
    MaterialRecordValue& e = entry(member, form);
    e.texture = texture;
    return *this;
}

const MaterialRecordValue* SurfaceMaterialRecord::find(const char* member, uint8_t form) const
{
    for (const MaterialRecordValue& value : values())
        if (value.form == form && std::strcmp(value.member, member) == 0)
            return &value;
    return nullptr;
}

TextureHandle* SurfaceMaterialRecord::texture(const char* member) const
{
    // The linear form wins if both are set, and a null texture found there ends the search.
    for (uint8_t form : {kMaterialTexture, kMaterialColourTexture})
        if (const MaterialRecordValue* value = find(member, form))
            return value->texture;
    return nullptr;
}
