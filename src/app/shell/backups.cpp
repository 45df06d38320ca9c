#include "app/shell/backups.h"

#include "core/clock.h"
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace
{
constexpr int32_t kBackupInterval = 180;
constexpr size_t kBackupsKept = 5;
float lastBackupTime = 0.0f;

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
    if (found.empty())
        return projectPath;
    return fmt::format("{0}/{1}", projectPath, found.back().filename().string());
}

void UpdateBackups(const std::vector<Project*>& projects)
{
    Project* remembered = currentProject;
    const float t = engineTime(1.0f);
    if (t - lastBackupTime > float(kBackupInterval))
    {
        char stamp[64];
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        strftime(stamp, sizeof(stamp), "%Y%m%d%H%M", &local);
        LOG_INFO("UpdateBackups", 74, "Creating projects backup...%s", stamp);
        lastBackupTime = t;
        for (Project* project : projects)
        {
            projectMakeCurrent(project);
            const std::string path = project->path;
            const std::string folder = fmt::format("{0}/backup_{1}", path, stamp);
            std::error_code error;
            const bool created = fs::create_directories(dataFullPathStr(folder), error);
            if (error)
                LOG_ERROR("UpdateBackups", __LINE__, "Cannot create the backup folder <%s>: %s", folder.c_str(),
                          error.message().c_str());
            if (created)
            {
                project->path = folder;
                projectRunSaveCallbacks({project});
                project->path = path;
            }
            pruneBackups(dataFullPathStr(path));
        }
    }
    projectMakeCurrent(remembered);
}
