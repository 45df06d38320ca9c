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
const std::vector<std::string> kOvelle = {"ovelle_dawn", "ovelle_columns", "ovelle_mirrors", "ovelle_fog",
                                          "ovelle_dusk"};
const std::vector<std::string> kCorrandi = {"corrandi_grid",  "corrandi_ring",  "corrandi_helix",
                                            "corrandi_wave",  "corrandi_noise", "corrandi_crowd",
                                            "corrandi_cards", "corrandi_pulse", "corrandi_finale"};
const std::vector<std::string> kTessil = {"tessil_mirror", "tessil_subdivide", "tessil_shatter", "tessil_twist",
                                          "tessil_bake",   "tessil_copies",    "tessil_finale"};
const std::vector<std::string> kMirrowen = {"mirrowen_embers", "mirrowen_comet",    "mirrowen_ribbons",
                                            "mirrowen_trails", "mirrowen_swarm",    "mirrowen_textures",
                                            "mirrowen_noise",  "mirrowen_spectrum", "mirrowen_finale"};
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
