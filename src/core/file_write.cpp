#include "core/file_write.h"

#include <cstdio>

FileWriteResult fileWriteReplace(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    FILE* f = fopen(temporary.c_str(), "w");
    if (!f)
        return FileWriteResult::OpenFailed;
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = fclose(f) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0)
    {
        remove(temporary.c_str());
        return FileWriteResult::WriteFailed;
    }
    return FileWriteResult::Ok;
}
