/*
 * Checks how text is sorted into empty, unreadable or a document, and how a parsed number is
 * converted to a field's type. The first test runs a table of texts through jsonReadText and
 * compares the kind and the reported problem; the second gives jsonNumberAs values at and past the
 * limits of its target types.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(JsonText, BlankIsEmptyAndUndecodableOrTooDeepIsUnreadable)
{
    struct Case
    {
        std::string text;
        JsonTextKind kind;
        // Searched for as a part of the reported problem, so an empty string here matches whatever
        // is reported and leaves only the kind checked.
        const char* problem;
    };
    // Exactly kJsonMaxDepth nested arrays, all closed: still accepted, while one more pair around
    // it is refused.
    const std::string deepest = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
    // Texts holding NUL bytes are built with an explicit length, since a plain literal would end
    // at its first NUL and the first such case would become the empty text.
    const Case cases[] = {
        {"", JsonTextKind::Empty, ""},
        {" \r\n\t", JsonTextKind::Empty, ""},
        {std::string("\0{}", 3), JsonTextKind::Unreadable, "NUL bytes"},
        {std::string(512, '\0'), JsonTextKind::Unreadable, "NUL bytes"},
        {std::string("\xff\xfe{\0}\0", 6), JsonTextKind::Unreadable, "NUL bytes"},
        {"{\"a\": ", JsonTextKind::Unreadable, "it is not valid JSON: line 1, column 7: the text ends early"},
        {"{\n  \"a\": 1,\n  \"b\": 2\n}\n\n", JsonTextKind::Document, ""},
        {"{\n  \"a\": 1,\n  \"b\": 2\n  \n", JsonTextKind::Unreadable, "line 5, column 1: the text ends early"},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", JsonTextKind::Unreadable, "line 3, column 7: '2' is not expected there"},
        {"[1,\n\x01]", JsonTextKind::Unreadable, "line 2, column 1: byte 0x01 is not expected there"},
        // Lines that end in a CR alone or in CR LF; columns in characters, not bytes.
        {"{\r  \"a\": 1,\r  \"b\" 2\r}", JsonTextKind::Unreadable, "line 3, column 7: '2' is not expected there"},
        {"{\r\n  \"a\" 1\r\n}", JsonTextKind::Unreadable, "line 2, column 7: '1' is not expected there"},
        {"{\"Gr\u00f6\u00dfe\u00e9\" 1}", JsonTextKind::Unreadable, "line 1, column 11: '1' is not expected there"},
        {"[1e400]", JsonTextKind::Unreadable, "it is not valid JSON: a number is too large"},
        {deepest, JsonTextKind::Document, ""},
        {"[" + deepest + "]", JsonTextKind::Unreadable, "nested deeper than 256 levels"},
        {std::string(100000, '{'), JsonTextKind::Unreadable, "nested deeper than 256 levels"},
        // Brackets inside strings, escaped quotes included, do not count.
        {"[\"\\\"" + std::string(1000, '[') + "\"]", JsonTextKind::Document, ""},
        {"null", JsonTextKind::Document, ""},
    };
    for (const Case& c : cases)
    {
        const JsonText read = jsonReadText(c.text);
        EXPECT_EQ(read.kind, c.kind) << c.text.substr(0, 40);
        EXPECT_NE(read.problem.find(c.problem), std::string::npos) << read.problem;
    }
}

TEST(JsonText, NumbersOutsideAFieldsRangeAreRefused)
{
    using nlohmann::json;
    EXPECT_EQ(jsonNumberAs<int32_t>(json::parse("1e300")), std::nullopt);
    EXPECT_EQ(jsonNumberAs<int32_t>(json::parse("3e9")), std::nullopt);
    // This is 2^32, which a plain narrowing to 32 bits would turn into 0.
    EXPECT_EQ(jsonNumberAs<int32_t>(json::parse("4294967296")), std::nullopt);
    EXPECT_EQ(jsonNumberAs<int32_t>(json::parse("-2147483648")), INT32_MIN);
    // The fraction is cut towards zero, not rounded down to -3.
    EXPECT_EQ(jsonNumberAs<int32_t>(json::parse("-2.9")), -2);
    EXPECT_EQ(jsonNumberAs<int64_t>(json::parse("-1e19")), std::nullopt);
    // A detour through double would round this to 2^63, one past the range.
    EXPECT_EQ(jsonNumberAs<int64_t>(json::parse("9223372036854775807")), INT64_MAX);
    // As a double this is exactly 2^64, one more than UINT64_MAX.
    EXPECT_EQ(jsonNumberAs<uint64_t>(json::parse("1.8446744073709552e19")), std::nullopt);
    EXPECT_EQ(jsonNumberAs<uint64_t>(json::parse("-5")), std::nullopt);
    EXPECT_EQ(jsonNumberAs<uint64_t>(json::parse("18446744073709551615")), UINT64_MAX);
    EXPECT_EQ(jsonNumberAs<float>(json::parse("1e300")), std::nullopt);
    EXPECT_EQ(jsonNumberAs<float>(json::parse("-2.5")), -2.5f);
    EXPECT_EQ(jsonNumberAs<float>(json()), 0.0f) << "null reads as 0";
    // A string of digits and a boolean are not numbers, so neither is converted, unlike null.
    EXPECT_EQ(jsonNumberAs<int32_t>(json("7")), std::nullopt);
    EXPECT_EQ(jsonNumberAs<int32_t>(json(true)), std::nullopt);
}
