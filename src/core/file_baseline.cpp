#include "core/file_baseline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// Per file: the bytes it held, none when it did not exist.
std::map<std::string, std::optional<std::string>> baselines;
std::set<std::string> keptFiles;
// Per folder: whether this process holds it. A child process made by fork claims for itself.
std::map<std::string, bool> claimedFolders;
pid_t claimsOf = 0;

constexpr const char* kSessionMark = ".session-";

// Whether the abstract name is held by an instance of this user: one listens on it (a name bound and not
// listened on is no instance's) and runs as this user. One too busy to answer counts as held.
bool heldByThisUser(const sockaddr_un& address, socklen_t length)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return true;
    ucred holder{};
    socklen_t size = sizeof(holder);
    bool held = false;
    if (connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0)
        held = getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &holder, &size) != 0 || holder.uid == getuid();
    else
        held = errno == EAGAIN;
    close(probe);
    return held;
}
} // namespace

std::string fileCanonicalName(const std::string& path)
{
    std::error_code error;
    return fs::absolute(path, error).lexically_normal().string();
}

void fileBaselineRead(const std::string& path, std::optional<std::string_view> bytes)
{
    baselines[fileCanonicalName(path)] = bytes ? std::optional<std::string>(*bytes) : std::nullopt;
}

void fileBaselineWritten(const std::string& path, std::string_view bytes)
{
    baselines[fileCanonicalName(path)] = std::string(bytes);
}

bool fileBaselineChanged(const std::string& path, bool present, const std::optional<std::string>& bytes)
{
    const auto baseline = baselines.find(fileCanonicalName(path));
    if (baseline == baselines.end() || !present)
        return false;
    return !baseline->second || !bytes || *bytes != *baseline->second;
}

std::optional<std::string> fileBaselineBytes(const std::string& path)
{
    const auto baseline = baselines.find(fileCanonicalName(path));
    return baseline == baselines.end() ? std::nullopt : baseline->second;
}

std::string fileBaselineSessionCopy(const std::string& path, unsigned number)
{
    return path + kSessionMark + std::to_string(getpid()) + "-" + std::to_string(number);
}

std::string fileBaselineCopiedName(const std::string& name)
{
    const size_t mark = name.rfind(kSessionMark);
    if (mark == std::string::npos || mark == 0)
        return {};
    // "<pid>" or "<pid>-<number>"
    const std::string_view rest = std::string_view(name).substr(mark + strlen(kSessionMark));
    const size_t dash = rest.find('-');
    const auto digits = [](std::string_view text)
    { return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    if (!digits(rest.substr(0, dash)) || (dash != std::string_view::npos && !digits(rest.substr(dash + 1))))
        return {};
    return name.substr(0, mark);
}

std::vector<std::string> fileBaselineSessionCopiesIn(const std::string& folder)
{
    std::vector<std::string> copies;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (const std::string name = it->path().filename().string();
            !fileBaselineCopiedName(name).empty() && it->symlink_status().type() == fs::file_type::regular)
            copies.push_back(name);
    std::sort(copies.begin(), copies.end());
    return copies;
}

void fileBaselineReset() { baselines.clear(); }

void fileKeepUnreadable(const std::string& path) { keptFiles.insert(fileCanonicalName(path)); }

bool fileIsKept(const std::string& path) { return keptFiles.count(fileCanonicalName(path)) != 0; }

namespace
{
// One spelling per folder however it is reached: through links, or with a separator at the end.
std::string resolvedFolder(const std::string& folder)
{
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(folder, error);
    if (error)
        resolved = fileCanonicalName(folder);
    if (!resolved.has_filename())
        resolved = resolved.parent_path();
    return resolved.string();
}
} // namespace

std::string fileBaselineClaimName(const std::string& folder)
{
    return "quorvane-project-" + std::to_string(getuid()) + "-" +
           std::to_string(std::hash<std::string>()(resolvedFolder(folder)));
}

bool fileBaselineClaimFolder(const std::string& folder)
{
    if (claimsOf != getpid())
    {
        claimedFolders.clear();
        claimsOf = getpid();
    }
    const auto [claimed, first] = claimedFolders.emplace(resolvedFolder(folder), false);
    if (!first)
        return claimed->second;
    // An abstract socket name: the system frees it when the process ends, however it ends, and leaves no file.
    // Keyed by the user, and a holder of another user is not believed: abstract names have no owner.
    const std::string name = fileBaselineClaimName(folder);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path + 1, sizeof(address.sun_path) - 2);
    const int claim = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (claim < 0)
        return claimed->second = true;
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // Listening, so that a later instance can ask whose it is.
    if (bind(claim, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(claim, SOMAXCONN) == 0)
        return claimed->second = true; // held open until the process ends
    close(claim);
    return claimed->second = !heldByThisUser(address, length);
}
