#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

// A program's defines. Ordered, so that the same defines always give the same defines block and
// therefore the same disk-cache key.
using ShaderDefines = std::map<std::string, std::string>;

// The text names no text that only messages need: its line markers name the stage's own text "@0" and the texts
// spliced into it by name (shaderAppendNamedText) "@1", "@2", ..., so that one text makes one program whatever its
// copies are called. `names` holds the names the tokens stand for; messages get them back when they are read
// (shaderMessageWithNames). Includes and inline blocks keep their names, which the text itself gives.
struct PreprocessResult
{
    std::string text;
    std::vector<std::string> errors;
    std::vector<std::string> names;
    bool ok = false;
};

// Resolves #include, #include_multiple, #inline and #note. `includes` and `notes` are shared by
// every nested call of one stage.
PreprocessResult shaderPreprocessInclude(const std::string& source, const std::string& fileName,
                                         const ShaderDefines& defines, std::vector<std::string>& includes,
                                         std::vector<std::string>& notes);
// Loads and preprocesses an asset file; nothing when it cannot be loaded or preprocessed (reported).
std::optional<PreprocessResult> shaderLoadPreprocessInclude(const std::string& path, const ShaderDefines& defines,
                                                            std::vector<std::string>& includes,
                                                            std::vector<std::string>& notes);
// Appends a user's text framed by line markers, so that compiler messages about it name `name` and the text's own
// lines, and the lines after it count on as `into`'s own. Nothing for an empty text.
void shaderAppendNamedText(std::string& into, const std::string& name, const std::string& text);
// A compiler message about the stage's own lines ("@0") around a user's text spliced into it (as an unbalanced brace
// in the text shows only at the template's next line) names the nearest line of such a text instead: the last one
// before the place, or the first after it. Other messages stay as they are.
std::string shaderMessageOnUsersText(const std::string& message, const std::string& compiledText);
// The message with the names its lines' tokens stand for.
std::string shaderMessageWithNames(const std::string& message, const std::vector<std::string>& names);
std::string shaderDefinesBlock(const ShaderDefines& defines);
std::string shaderIncludeFileMap(const std::string& compileName, const std::string& path,
                                 const std::vector<std::string>& includes);
