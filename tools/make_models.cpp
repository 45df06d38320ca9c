// Writes the sample production's models: a skinned, animated binary glTF and a LightWave box.
#include "tools/model_writers.h"

#include <cstdio>
#include <string>

namespace
{
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first in the test, so a short write still releases the file, and an error
    // found only when buffered bytes are flushed counts as failure too.
    return fclose(file) == 0 && ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: make_models <column.glb> <box.lwo>\n");
        return 2;
    }
    LwoSurface surface{"box", true, {0.25f, 0.55f, 0.9f}};
    // The box is written only once the column succeeded; if the box then fails, the column file
    // stays.
    if (!writeFile(argv[1], sampleSkinnedGlb()) || !writeFile(argv[2], sampleLwoBox(surface)))
    {
        fprintf(stderr, "make_models: cannot write the models\n");
        return 1;
    }
    return 0;
}
