#pragma once
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// Documents nested deeper than this are refused before parsing: the parser and everything that walks or
// copies a document recurse once per level.
constexpr size_t kJsonMaxDepth = 256;

enum class JsonTextKind
{
    Empty,      // nothing but white space: nothing to load
    Document,   // parsed
    Unreadable, // NUL bytes (UTF-16, a zeroed block), nesting beyond the limit, or not JSON
};

struct JsonText
{
    JsonTextKind kind = JsonTextKind::Empty;
    nlohmann::json document;
    std::string problem; // why the text is unreadable
};

// Reads the whole text of a file, NUL bytes included.
JsonText jsonReadText(std::string_view text);

// The number as T when T holds it: null reads as 0; fractions truncate toward zero for integer types;
// nothing for values out of T's range, non-finite values and values that are not numbers.
template <typename T> std::optional<T> jsonNumberAs(const nlohmann::json& value)
{
    if (value.is_null())
        return T(0);
    if (value.is_number_unsigned())
    {
        const uint64_t u = value.get<uint64_t>();
        if constexpr (std::is_integral_v<T>)
            return u <= uint64_t(std::numeric_limits<T>::max()) ? std::optional<T>(T(u)) : std::nullopt;
        else
            return T(u);
    }
    if (value.is_number_integer())
    {
        const int64_t i = value.get<int64_t>();
        if constexpr (std::is_integral_v<T>)
        {
            if (i >= 0)
                return uint64_t(i) <= uint64_t(std::numeric_limits<T>::max()) ? std::optional<T>(T(i)) : std::nullopt;
            return std::is_signed_v<T> && i >= int64_t(std::numeric_limits<T>::lowest()) ? std::optional<T>(T(i))
                                                                                         : std::nullopt;
        }
        else
            return T(i);
    }
    if (!value.is_number_float())
        return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    if constexpr (std::is_integral_v<T>)
    {
        // Compared in double, after truncation: the top of a 64-bit range is not exact in double, so the
        // bound is exclusive.
        const double t = std::trunc(d);
        const bool fits = t >= double(std::numeric_limits<T>::lowest()) && t < double(std::numeric_limits<T>::max());
        return fits ? std::optional<T>(T(t)) : std::nullopt;
    }
    else
        return std::fabs(d) <= double(std::numeric_limits<T>::max()) ? std::optional<T>(T(d)) : std::nullopt;
}
