#include "app/startup.h"

#include "app/cmdline.h"
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"

#include <filesystem>
#include <vector>

namespace
{
// The project names of the sample productions.
const std::vector<std::string> kOvelle = {"ovelle_intro", "ovelle_city", "ovelle_tunnel", "ovelle_bloom",
                                          "ovelle_outro"};
const std::vector<std::string> kCorrandi = {"corrandi_01", "corrandi_02", "corrandi_03", "corrandi_04", "corrandi_05",
                                            "corrandi_06", "corrandi_07", "corrandi_08", "corrandi_09"};
const std::vector<std::string> kTessil = {"tessil_01", "tessil_02", "tessil_03", "tessil_04",
                                          "tessil_05", "tessil_06", "tessil_07"};
const std::vector<std::string> kMirrowen = {"mirrowen_01", "mirrowen_02", "mirrowen_03", "mirrowen_04", "mirrowen_05",
                                            "mirrowen_06", "mirrowen_07", "mirrowen_08", "mirrowen_09"};
const char* const kDefaultProject = "demo";

std::vector<std::string> startupProjectNames()
{
    if (cmdArgPresent("-project"))
        return cmdArgAllProjects();
    if (cmdArgPresent("-ovelle"))
        return kOvelle;
    if (cmdArgPresent("-corrandi"))
        return kCorrandi;
    if (cmdArgPresent("-tessil"))
        return kTessil;
    if (cmdArgPresent("-mirrowen"))
        return kMirrowen;
    return {kDefaultProject};
}
} // namespace

AppMode startupMode()
{
    if (cmdArgPresent("-ui"))
        return AppMode::Editor;
    return cmdArgPresent("-record") ? AppMode::Recorder : AppMode::Player;
}

StartupOptions startupReadOptions()
{
    StartupOptions options;
    options.mode = startupMode();
    if (cmdArgIndex("-gpu_name") != 0)
        options.gpuName = cmdArgValue("-gpu_name");
    options.shaderTmp = cmdArgValue("-shader_tmp");
    return options;
}

bool startupCreateProjects()
{
    globalProject = projectCreate("global");
    if (cmdArgPresent("-project") && cmdArgIndex("-project") == 0)
    {
        logErrorToStderr("main", 283, "-project param requires a value");
        return false;
    }
    for (const std::string& name : startupProjectNames())
    {
        if (!projectNameValid(name))
        {
            logErrorToStderr("startupCreateProjects", __LINE__, "Invalid project name <%s>", name.c_str());
            return false;
        }
        Project* project = projectCreate(name);
        projectList.push_back(project);
        projectMakeCurrent(project);
    }
    return true;
}

bool startupProjectFoldersConfined()
{
    std::vector<const Project*> projects(projectList.begin(), projectList.end());
    if (globalProject)
        projects.push_back(globalProject);
    for (const Project* project : projects)
        if (!projectFolderConfined(*project))
        {
            logErrorToStderr("startupProjectFoldersConfined", __LINE__,
                             "Project folder <%s> leads out of the asset folder",
                             dataFullPathStr(project->path).c_str());
            return false;
        }
    return true;
}

bool startupDropMissingProjects()
{
    std::erase_if(projectList,
                  [](Project* project)
                  {
                      const std::string folder = dataFullPathStr(project->path);
                      if (std::filesystem::is_directory(folder))
                          return false;
                      logErrorToStderr("startupDropMissingProjects", __LINE__,
                                       "Project <%s> not found: there is no folder <%s>", project->name.c_str(),
                                       folder.c_str());
                      return true;
                  });
    if (projectList.empty())
    {
        logErrorToStderr("startupDropMissingProjects", __LINE__, "None of the projects to play was found");
        return false;
    }
    projectMakeCurrent(projectList.back());
    return true;
}

std::string startupAssetFolder()
{
    if (cmdArgPresent("-assets"))
    {
        if (cmdArgIndex("-assets") != 0)
            return cmdArgValue("-assets");
        LOG_WARN("main", __LINE__, "-assets param requires a value, using the default folder");
    }
    return startupMode() == AppMode::Editor ? "../../Fennick1/assets/" : "assets/";
}

RenderSize startupWindowSize()
{
    RenderSize size = {1920, 1080};
    const int width = cmdArgInt("-width");
    if (width >= 1280 && width <= 3840)
        size.width = width;
    const int height = cmdArgInt("-height");
    if (height >= 720 && height <= 2160)
        size.height = height;
    return size;
}
