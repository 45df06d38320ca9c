#include "core/file_resolve.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// As many as the system follows before it gives up on a loop.
constexpr int kMaxLinks = 40;

std::vector<std::string> namesOf(const std::string& path)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start && path.compare(start, end - start, ".") != 0)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // A name that ends in "/" names a folder: the walk enters what it names, so that a file there is "Not a
    // directory", as the system has it, and never read as the file before the slash.
    if (!names.empty() && (path.ends_with('/') || path.ends_with("/.")))
        names.push_back(".");
    return names;
}

std::string readLink(int folder, const std::string& name)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    target.resize(length > 0 ? size_t(length) : 0);
    return target;
}

// A name still to walk, and the link whose text it came from (-1: the path itself).
struct Step
{
    std::string name;
    int link;
};

// The folders walked so far, each held open. Inside the root they run from the root down. An absolute link takes
// the walk to "/", and a ".." at the root to the folder above it, outside the root; it comes back inside when it
// enters the root's own folder (the same device and inode) again: a link is judged by the folder it lands in,
// never by its text.
class Walk
{
  public:
    Walk(int root, std::string rootText, bool confined)
        : rootText(std::move(rootText)), confined(confined), root(root), folders{root}
    {
        if (!this->rootText.empty() && this->rootText.back() != '/')
            this->rootText += '/';
        fstat(root, &rootStatus);
    }
    ~Walk()
    {
        for (int fd : folders)
            if (fd != root)
                close(fd);
        for (int fd : holders)
            close(fd);
        close(root);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Walks the steps up to the last name, following links; false when a step fails (result says why).
    bool toLastName(std::deque<Step>& steps, ResolvedFile& result)
    {
        for (;;)
        {
            // A ".." at the end is walked too: where it lands decides whether the folder it names is inside.
            while (steps.size() > 1 || (!steps.empty() && steps.front().name == ".."))
            {
                const Step step = steps.front();
                steps.pop_front();
                if (!enter(step, steps, result))
                    return false;
            }
            if (steps.empty())
                return outside ? leaveRoot(outsideSince, result) : refuse(EISDIR, "it names a folder", result);
            struct stat status;
            const Step last = steps.front();
            if (fstatat(top(), last.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode))
                return !outside || leaveRoot(outsideSince, result);
            steps.pop_front();
            if (!follow(last, steps, result))
                return false;
        }
    }

    int top() const { return folders.back(); }
    std::string shown(const std::string& name) const
    {
        std::string text = outside ? fileDescriptorPath(folders.front()) : rootText;
        if (!text.ends_with('/'))
            text += '/';
        for (const std::string& folder : names)
            text += folder + "/";
        return text + name;
    }

  private:
    bool refuse(int error, const std::string& problem, ResolvedFile& result)
    {
        result.error = error;
        result.problem = problem;
        return false;
    }

    // A step that fails once the walk is outside the root: wherever the path would have gone, it was out.
    bool stepFailed(int error, const std::string& problem, ResolvedFile& result)
    {
        return outside ? leaveRoot(outsideSince, result) : refuse(error, problem, result);
    }

    bool leaveRoot(int link, ResolvedFile& result)
    {
        if (link >= 0)
        {
            result.link = links[size_t(link)].first;
            result.leads = links[size_t(link)].second;
            result.linkFolder = openat(holders[size_t(link)], ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        return refuse(EXDEV, "it leads out of the folder <" + rootText + ">", result);
    }

    // Leaves the folders walked, for the root's own or for "/".
    void restart(int base)
    {
        for (int fd : folders)
            if (fd != root)
                close(fd);
        folders = {base};
        names.clear();
    }

    bool enter(const Step& step, std::deque<Step>& steps, ResolvedFile& result)
    {
        if (step.name == "..")
        {
            if (folders.size() > 1)
            {
                close(folders.back());
                folders.pop_back();
                names.pop_back();
                return true;
            }
            // Without confinement the walk is at "/", whose ".." is itself.
            return !confined || climb(step.link, result);
        }
        const int fd = openat(top(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0)
        {
            const int error = errno;
            if (fd >= 0)
                close(fd);
            return stepFailed(error, strerror(error), result);
        }
        if (S_ISLNK(status.st_mode))
        {
            close(fd);
            return follow(step, steps, result);
        }
        if (!S_ISDIR(status.st_mode))
        {
            close(fd);
            return stepFailed(ENOTDIR, strerror(ENOTDIR), result);
        }
        folders.push_back(fd);
        names.push_back(step.name);
        if (outside && isRoot(status))
            backInside();
        return true;
    }

    // A ".." above the first folder walked: the folder above it, outside the root (a climb above the root is
    // judged by where the walk lands, as an absolute link is).
    bool climb(int link, ResolvedFile& result)
    {
        const int above = openat(top(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (above < 0)
            return stepFailed(errno, strerror(errno), result);
        goOutside(link);
        restart(above);
        struct stat status;
        if (fstat(above, &status) == 0 && isRoot(status))
            backInside();
        return true;
    }

    void goOutside(int link)
    {
        if (!outside)
            outsideSince = link;
        outside = true;
    }

    bool isRoot(const struct stat& status) const
    {
        return status.st_dev == rootStatus.st_dev && status.st_ino == rootStatus.st_ino;
    }

    void backInside()
    {
        restart(root);
        outside = false;
        outsideSince = -1;
    }

    // Puts the names of the link's text in place of the link.
    bool follow(const Step& step, std::deque<Step>& steps, ResolvedFile& result)
    {
        if (links.size() >= size_t(kMaxLinks))
        {
            // What the loop keeps from being read still has a folder to lie beside: the one of its last link
            // beneath the root.
            if (lastInside >= 0)
                result.linkFolder = openat(holders[size_t(lastInside)], ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            return refuse(ELOOP, "it leads through a loop of links", result);
        }
        const std::string target = readLink(top(), step.name);
        if (target.empty())
            return stepFailed(ENOENT, strerror(ENOENT), result);
        const int holder = openat(top(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (holder < 0)
            return refuse(errno, strerror(errno), result);
        links.emplace_back(shown(step.name), target);
        holders.push_back(holder);
        const int link = int(links.size()) - 1;
        if (!outside)
            lastInside = link;
        if (target.front() == '/')
        {
            // Followed from "/" as the system follows it; beneath the root only if it enters the root's folder.
            if (confined)
                goOutside(link);
            const int slash = confined ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : root;
            if (slash < 0)
                return refuse(errno, strerror(errno), result);
            restart(slash);
            struct stat status;
            if (confined && fstat(slash, &status) == 0 && isRoot(status))
                backInside();
        }
        const std::vector<std::string> parts = namesOf(target);
        for (auto part = parts.rbegin(); part != parts.rend(); ++part)
            steps.push_front({*part, link});
        return true;
    }

    std::string rootText;
    bool confined;
    int root;
    struct stat rootStatus = {};
    std::vector<int> folders;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> links; // each link followed: where it is, its text
    std::vector<int> holders;                               // the folder that holds each link
    bool outside = false;                                   // the walk is outside the root
    int outsideSince = -1; // the link that took it out (-1: the path's own ".."), while it is out
    int lastInside = -1;   // the last link followed beneath the root
};
} // namespace

ResolvedFile::ResolvedFile(ResolvedFile&& other) noexcept { *this = std::move(other); }

ResolvedFile& ResolvedFile::operator=(ResolvedFile&& other) noexcept
{
    std::swap(folder, other.folder);
    name = std::move(other.name);
    problem = std::move(other.problem);
    error = other.error;
    std::swap(linkFolder, other.linkFolder);
    link = std::move(other.link);
    leads = std::move(other.leads);
    return *this;
}

ResolvedFile::~ResolvedFile()
{
    if (folder >= 0)
        close(folder);
    if (linkFolder >= 0)
        close(linkFolder);
}

ResolvedFile fileResolveBeneath(const std::string& root, const std::string& path, bool confined)
{
    ResolvedFile result;
    std::error_code error;
    const std::string rootText = confined ? root : "/";
    const std::string text = confined ? path : std::filesystem::absolute(path, error).string();
    const int rootFd = open(rootText.empty() ? "." : rootText.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
    {
        result.error = errno;
        result.problem = strerror(errno);
        return result;
    }
    Walk walk(rootFd, rootText, confined);
    std::deque<Step> steps;
    for (const std::string& name : namesOf(text))
        steps.push_back({name, -1});
    if (!walk.toLastName(steps, result))
        return result;
    result.folder = openat(walk.top(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (result.folder < 0)
    {
        result.error = errno;
        result.problem = strerror(errno);
        return result;
    }
    result.name = steps.front().name;
    return result;
}

std::string fileDescriptorPath(int fd)
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}
