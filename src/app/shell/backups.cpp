#include "app/shell/backups.h"

#include "app/shell/backup_work.h"

#include "core/clock.h"
#include "core/data_files.h"
#include "core/file_write.h"
#include "core/log.h"
#include "core/project.h"
#include "editor/shader_editor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
constexpr double kBackupInterval = 180.0;
constexpr size_t kBackupsKept = 5;
double backupInterval = kBackupInterval;
// Wall-clock seconds: the engine clock goes back whenever the timeline loops, and would hold backups back forever.
double lastBackupTime = timeSeconds();

// Real folders only: a link named like a backup is neither listed nor followed.
std::vector<fs::path> backupFolders(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (name.size() > 6 && name.starts_with("backup_") && it->symlink_status().type() == fs::file_type::directory)
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A backup interrupted before its rename is never named like one; older builds wrote in place, so a
// folder left with a temporary file, or without a graph, is not taken either.
bool backupComplete(const fs::path& folder)
{
    std::error_code error;
    if (!fs::is_regular_file(folder / "graph.json", error))
        return false;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".tmp" || fileIsUnfinishedWrite(it->path().filename().string()))
            return false;
    return !error;
}

// The regular files below a folder, by path relative to it, with their contents.
std::map<fs::path, std::string> filesBelow(const fs::path& folder)
{
    std::map<fs::path, std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->symlink_status().type() == fs::file_type::regular)
        {
            std::ifstream in(it->path(), std::ios::binary);
            files[it->path().lexically_relative(folder)].assign(std::istreambuf_iterator<char>(in), {});
        }
    return files;
}

// Files by path relative to a backup folder, as the user's work (backupKeepWorkOnly).
std::map<fs::path, std::string> workIn(std::map<fs::path, std::string> files)
{
    backupKeepWorkOnly(files);
    return files;
}

// Since when `written` holds the same work: the newest complete backup of the project or, before its first backup,
// what the saves wrote of it when the session began (an editor that is only played or looked at makes none); null
// when it differs.
const char* unchangedSince(const std::string& projectPath, const fs::path& written)
{
    const std::map<fs::path, std::string> now = workIn(filesBelow(written));
    const std::string latest = latestBackupFolder(projectPath);
    if (latest != projectPath)
        return workIn(filesBelow(dataFullPathStr(latest))) == now ? "its latest backup" : nullptr;
    std::map<fs::path, std::string> atStart;
    for (const auto& [name, bytes] : now)
        if (const std::optional<std::string> text =
                fileWriteStartText(dataFullPathStr(fmt::format("{0}/{1}", projectPath, name.string()))))
            atStart[name] = *text;
    return workIn(std::move(atStart)) == now ? "the session began" : nullptr;
}

// Each line of a pass that makes no backup of a project, at most once a minute: per project, the last one and its
// minute.
std::map<std::string, std::string> skipsNoted;

void noteSkip(const std::string& projectPath, const char* stamp, const std::string& line)
{
    std::string& noted = skipsNoted[projectPath];
    if (noted == stamp + line)
        return;
    noted = stamp + line;
    LOG_INFO("UpdateBackups", __LINE__, "%s", line.c_str());
}

// What the saves wrote in place of a file the project could not read is no copy of the user's: restored, it would
// pass for the project. A backup without the file leaves the project's own one in place.
void leaveOutKeptFiles(const std::string& projectPath, const std::string& backup)
{
    std::error_code error;
    std::vector<fs::path> written;
    for (fs::directory_iterator it(dataFullPathStr(backup), error), end; !error && it != end; it.increment(error))
        written.push_back(it->path().filename());
    for (const fs::path& name : written)
    {
        const std::string own = fmt::format("{0}/{1}", projectPath, name.string());
        if (!fileIsKept(dataFullPathStr(own)))
            continue;
        LOG_WARN("UpdateBackups", __LINE__, "The backup leaves out %s: <%s> could not be read", name.c_str(),
                 own.c_str());
        fs::remove(dataFullPathStr(backup) + "/" + name.string(), error);
    }
}

// Every file of the backup takes the mode and group of the project's file it copies, so that what the user kept
// private stays private; the folder itself the project folder's (its owner keeps the right to prune it).
void copyModes(const std::string& projectPath, const std::string& backup)
{
    std::error_code error;
    const std::string written = dataFullPathStr(backup);
    for (fs::directory_iterator it(written, error), end; !error && it != end; it.increment(error))
    {
        struct stat own;
        const std::string name = it->path().filename().string();
        if (it->symlink_status().type() != fs::file_type::regular ||
            stat(dataFullPathStr(fmt::format("{0}/{1}", projectPath, name)).c_str(), &own) != 0 ||
            !S_ISREG(own.st_mode))
            continue;
        if (own.st_gid != getegid() && chown(it->path().c_str(), uid_t(-1), own.st_gid) != 0)
            LOG_WARN("UpdateBackups", __LINE__, "The backup of <%s/%s> keeps its mode but not its group: %s",
                     projectPath.c_str(), name.c_str(), strerror(errno));
        chmod(it->path().c_str(), own.st_mode & 07777);
    }
    if (struct stat folder; stat(dataFullPathStr(projectPath).c_str(), &folder) == 0)
        chmod(written.c_str(), (folder.st_mode & 07777) | S_IRWXU);
}

// Folders of backups that were being written when the program was killed.
void removeUnfinishedBackups(const fs::path& folder)
{
    std::error_code error;
    std::vector<fs::path> unfinished;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".backup_") && name.ends_with(".tmp") &&
            it->symlink_status().type() == fs::file_type::directory)
            unfinished.push_back(it->path());
    }
    for (const fs::path& path : unfinished)
        fs::remove_all(path, error);
}
} // namespace

void pruneBackups(const std::string& folder)
{
    const std::vector<fs::path> found = backupFolders(folder);
    for (size_t i = 0; i + kBackupsKept < found.size(); ++i)
    {
        std::error_code error;
        fs::remove_all(found[i], error);
        if (error)
            LOG_WARN("pruneBackups", __LINE__, "Cannot remove <%s>: %s", found[i].c_str(), error.message().c_str());
    }
}

std::string latestBackupFolder(const std::string& projectPath)
{
    const std::vector<fs::path> found = backupFolders(dataFullPathStr(projectPath));
    for (auto it = found.rbegin(); it != found.rend(); ++it)
    {
        if (backupComplete(*it))
            return fmt::format("{0}/{1}", projectPath, it->filename().string());
        LOG_WARN("latestBackupFolder", __LINE__, "Backup <%s> is incomplete and is not loaded", it->c_str());
    }
    if (!found.empty())
        LOG_WARN("latestBackupFolder", __LINE__, "No complete backup of <%s>; its own files are loaded",
                 projectPath.c_str());
    return projectPath;
}

void backupsReset()
{
    backupInterval = kBackupInterval;
    lastBackupTime = timeSeconds();
    skipsNoted.clear();
}

void backupsSetInterval(double seconds) { backupInterval = seconds; }

void UpdateBackups(const std::vector<Project*>& projects)
{
    Project* remembered = currentProject;
    const double t = timeSeconds();
    if (t - lastBackupTime > backupInterval)
    {
        char stamp[64];
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        strftime(stamp, sizeof(stamp), "%Y%m%d%H%M", &local);
        bool announced = false;
        lastBackupTime = t;
        shaderEditorApplyTyped();
        for (Project* project : projects)
        {
            projectMakeCurrent(project);
            const std::string path = project->path;
            const std::string folder = fmt::format("{0}/backup_{1}", path, stamp);
            const std::string unfinished = fmt::format("{0}/.backup_{1}.tmp", path, stamp);
            removeUnfinishedBackups(dataFullPathStr(path));
            std::error_code error;
            if (fs::exists(dataFullPathStr(folder), error))
            {
                noteSkip(path, stamp,
                         fmt::format("No new backup of <{0}>: <{1}> was made in this minute already, and backups are "
                                     "named by the minute",
                                     path, folder));
                continue;
            }
            // Private while it is written: its files take their modes before it is renamed into place.
            fs::create_directories(dataFullPathStr(path), error);
            if (error || mkdir(dataFullPathStr(unfinished).c_str(), 0700) != 0)
            {
                LOG_ERROR("UpdateBackups", __LINE__, "Cannot create the backup folder <%s>: %s", unfinished.c_str(),
                          error ? error.message().c_str() : strerror(errno));
                continue;
            }
            // Written aside and renamed when complete: a backup folder never holds half a project.
            const size_t failedBefore = fileWriteFailures();
            project->path = unfinished;
            projectRunSaveCallbacks({project});
            project->path = path;
            if (fileWriteFailures() > failedBefore)
            {
                const FileWriteFailure& failure = fileWriteLastFailure();
                LOG_ERROR("UpdateBackups", __LINE__,
                          "The backup <%s> is not made: <%s> could not be written: %s; the older backups are kept",
                          folder.c_str(), failure.path.c_str(), failure.problem.c_str());
                fs::remove_all(dataFullPathStr(unfinished), error);
                continue;
            }
            leaveOutKeptFiles(path, unfinished);
            // An idle editor would otherwise push every older state out with copies of the same one.
            if (const char* since = unchangedSince(path, dataFullPathStr(unfinished)))
            {
                noteSkip(path, stamp, fmt::format("<{0}> is unchanged since {1}", path, since));
                fs::remove_all(dataFullPathStr(unfinished), error);
                continue;
            }
            if (!announced)
                LOG_INFO("UpdateBackups", 74, "Creating projects backup...%s", stamp);
            announced = true;
            copyModes(path, unfinished);
            fs::rename(dataFullPathStr(unfinished), dataFullPathStr(folder), error);
            if (error)
            {
                LOG_ERROR("UpdateBackups", __LINE__, "Cannot complete the backup <%s>: %s", folder.c_str(),
                          error.message().c_str());
                fs::remove_all(dataFullPathStr(unfinished), error);
                continue;
            }
            if (std::string problem; !fileFlushFolder(dataFullPathStr(path), &problem))
                LOG_WARN("UpdateBackups", __LINE__, "Wrote the backup <%s>, but its folder could not be flushed: %s",
                         folder.c_str(), problem.c_str());
            pruneBackups(dataFullPathStr(path));
        }
    }
    projectMakeCurrent(remembered);
}
