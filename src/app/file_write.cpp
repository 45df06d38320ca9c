/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, so a
 * failed write leaves the old contents in place.
 */
#include "app/file_write.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace
{
// A file that cannot be opened counts as different, so even an empty text creates a missing file.
bool holdsExactly(const std::string& path, const std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return current == text;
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
    // Buffered bytes may be written out only here, so a full disk can first show as a failed
    // close.
    const bool closed = fclose(f) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0)
    {
        remove(temporary.c_str());
        return FileWriteResult::WriteFailed;
    }
    return FileWriteResult::Ok;
}
