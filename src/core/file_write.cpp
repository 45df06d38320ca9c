#include "core/file_write.h"

#include <cstdio>
#include <filesystem>

namespace
{
bool holdsExactly(const std::string& path, const std::string& text)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) != text.size() ||
        error)
        return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string current(text.size(), '\0');
    const bool read = fread(current.data(), 1, current.size(), f) == current.size();
    fclose(f);
    return read && current == text;
}
} // namespace

FileWriteResult fileWriteReplace(const std::string& path, const std::string& text)
{
    // Rewriting the same bytes would only touch the file's time and churn version control.
    if (holdsExactly(path, text))
        return FileWriteResult::Ok;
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
