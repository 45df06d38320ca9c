// The shader preprocessor over a small asset folder made from the input: NUL bytes split it into up to
// four files that may include each other and the text of one inline block. The first file is the stage.
#include "core/data_files.h"
#include "fuzz_support.h"
#include "shaders/shader_preprocessor.h"

#include <filesystem>
#include <string>
#include <vector>

namespace
{
const char* const kFiles[] = {"shaders/a.glsl", "shaders/b.glsl", "shaders/lib/c.glsl", "d.glsl"};
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; i++)
    {
        if (data[i] == 0 && parts.size() < 5)
            parts.emplace_back();
        else
            parts.back() += char(data[i]);
    }
    for (size_t i = 0; i < std::size(kFiles); i++)
    {
        if (i < parts.size())
            fuzzWriteAsset(kFiles[i], reinterpret_cast<const uint8_t*>(parts[i].data()), parts[i].size());
        else
            std::filesystem::remove(dataFullPathStr(kFiles[i]));
    }
    ShaderDefines defines{{"LIGHTS", "4"}};
    if (parts.size() == 5)
        defines["INLINE_BLOCK"] = parts[4];
    std::vector<std::string> includes;
    std::vector<std::string> notes;
    shaderLoadPreprocessInclude(kFiles[0], defines, includes, notes);
    return 0;
}
