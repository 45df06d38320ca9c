#include "core/file_baseline.h"

#include "core/file_write.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Per file: a hash of the bytes it held, none when it did not exist.
std::map<std::string, std::optional<size_t>> baselines;

size_t hashOf(std::string_view bytes) { return std::hash<std::string_view>()(bytes); }
} // namespace

void fileBaselineRead(const std::string& path, std::optional<std::string_view> bytes)
{
    baselines[fileCanonicalName(path)] = bytes ? std::optional(hashOf(*bytes)) : std::nullopt;
}

void fileBaselineWritten(const std::string& path, std::string_view bytes)
{
    baselines[fileCanonicalName(path)] = hashOf(bytes);
}

bool fileBaselineChanged(const std::string& path)
{
    const auto baseline = baselines.find(fileCanonicalName(path));
    if (baseline == baselines.end())
        return false;
    std::error_code error;
    // Through links: a project file may be a link that stays in the asset folder, saved through to its target.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (!baseline->second || status.type() != std::filesystem::file_type::regular)
        return true;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return !file || hashOf(bytes.view()) != *baseline->second;
}

std::string fileBaselineSessionCopy(const std::string& path) { return path + ".session-" + std::to_string(getpid()); }

void fileBaselineReset() { baselines.clear(); }

bool fileBaselineClaimFolder(const std::string& folder)
{
    // An abstract socket name: the system frees it when the process ends, however it ends, and leaves no file.
    // One name per folder however it is reached: through links, or with a separator at the end.
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error)
        resolved = fileCanonicalName(folder);
    if (!resolved.has_filename())
        resolved = resolved.parent_path();
    const std::string name = "quorvane-project-" + std::to_string(std::hash<std::string>()(resolved.string()));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path + 1, sizeof(address.sun_path) - 2);
    const int claim = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (claim < 0)
        return true;
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(claim, reinterpret_cast<const sockaddr*>(&address), length) == 0)
        return true; // held open until the process ends
    close(claim);
    return false;
}
