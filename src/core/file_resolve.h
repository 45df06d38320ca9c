#pragma once
#include <string>

// A path resolved by the system, one name at a time through folder descriptors, beneath a root folder: the real
// folder that holds the file, opened, and the file's name in it. Links are followed as the system follows them
// ("a/link/.." is the folder that holds the link's target, not "a"), also a link in the last name, so that the
// name left is the file itself (a regular file, another kind of file, or none yet). Nothing done to the names on
// the way after their step can lead the result elsewhere: the folder is held open.
struct ResolvedFile
{
    int folder = -1;         // the real folder, open for reading; -1 when the path could not be resolved
    std::string name;        // the file's name in that folder
    std::string problem;     // why there is no folder
    int error = 0;           // the system's error number for problem; 0 for a link that leads out
    std::string link, leads; // a link that leads out of the root (as found beneath the root) and its text
    int linkFolder = -1;     // the folder beneath the root that holds that link (or a loop's first), open for reading

    ResolvedFile() = default;
    ResolvedFile(ResolvedFile&& other) noexcept;
    ResolvedFile& operator=(ResolvedFile&& other) noexcept;
    ResolvedFile(const ResolvedFile&) = delete;
    ResolvedFile& operator=(const ResolvedFile&) = delete;
    ~ResolvedFile();
    bool leadsOut() const { return folder < 0 && !link.empty(); }
};

// Resolves path beneath the folder root (given by its path; "" for the current folder). A relative path is
// taken from root; with confined, a path is refused unless the system, following it and every link on its way
// (an absolute one from "/", a ".." above root to the folder above), lands in root's own folder or one beneath it
// (link and leads name the link that led out); a loop of links is refused with ELOOP. Without confined, the whole
// file system is the root and path may be absolute.
ResolvedFile fileResolveBeneath(const std::string& root, const std::string& path, bool confined);

// The path of an open descriptor, for messages.
std::string fileDescriptorPath(int fd);
