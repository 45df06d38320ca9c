/*
 * Checks the command line against the switch tables, reads the mode, options and sizes from it,
 * and builds and narrows the list of projects. startupCreateProjects fills projectList and
 * globalProject, which the later project steps share, so it has to run before them. Those steps
 * resolve each project's path under the asset base folder, which must be set by then. A step that
 * drops a project also deletes it, and then makes a remaining one current.
 */
#include "app/startup.h"

#include "app/cmdline.h"
#include "core/data_files.h"
#include "core/file_baseline.h"
#include "core/file_write.h"
#include "core/log.h"
#include "core/project.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <set>
#include <span>
#include <strings.h>
#include <vector>

namespace
{
// The project names of the sample productions, constant so that they can be read during static initialisation.
constexpr const char* kOvelle[] = {"ovelle_dawn", "ovelle_columns", "ovelle_mirrors", "ovelle_fog", "ovelle_dusk"};
constexpr const char* kCorrandi[] = {"corrandi_grid",  "corrandi_ring",  "corrandi_helix",
                                     "corrandi_wave",  "corrandi_noise", "corrandi_crowd",
                                     "corrandi_cards", "corrandi_pulse", "corrandi_finale"};
constexpr const char* kTessil[] = {"tessil_mirror", "tessil_subdivide", "tessil_shatter", "tessil_twist",
                                   "tessil_bake",   "tessil_copies",    "tessil_finale"};
constexpr const char* kMirrowen[] = {"mirrowen_embers", "mirrowen_comet",     "mirrowen_ribbons",
                                     "mirrowen_trails", "mirrowen_swarm",     "mirrowen_textures",
                                     "mirrowen_noise",  "mirrowen_equalizer", "mirrowen_finale"};
const char* const kDefaultProject = "demo";

struct Production
{
    const char* productionSwitch;
    std::span<const char* const> projects;
};
// In the order of precedence when several switches are given.
constexpr Production kProductions[] = {
    {"-ovelle", kOvelle}, {"-corrandi", kCorrandi}, {"-tessil", kTessil}, {"-mirrowen", kMirrowen}};

// Every switch of the program: those that take a value, and the others (the production switches besides).
constexpr const char* kValueSwitches[] = {"-project", "-assets",   "-width",     "-height",
                                          "-left",    "-gpu_name", "-shader_tmp"};
constexpr const char* kPlainSwitches[] = {"-ui",
                                          "-win",
                                          "-novsync",
                                          "-prewarm",
                                          "-record",
                                          "-load_backup",
                                          "-limit_bg_activity_high",
                                          "-limit_bg_activity_low"};

// Switches whose value is a whole number, with the values they accept.
struct NumberSwitch
{
    const char* name;
    int64_t min, max;
};
// Both bounds are accepted values. A switch listed here has to stand in kValueSwitches too,
// because startupSwitchesUsable looks up a range only after it has found the argument there.
constexpr NumberSwitch kNumberSwitches[] = {{"-width", 1280, 3840}, {"-height", 720, 2160}, {"-left", 0, 16384}};

const NumberSwitch* numberSwitch(const char* name)
{
    for (const NumberSwitch& s : kNumberSwitches)
        if (strcasecmp(name, s.name) == 0)
            return &s;
    return nullptr;
}

constexpr const char* kSwitchesPointer = " (README.md lists the switches, section \"Switches\")";

// Refuses a command line that cannot be run as given, in one line that tells where the switches are listed.
bool refuse(const std::string& problem)
{
    // Both switch checks end here, so a line from startupSwitchValuesGiven carries this label too.
    // The problem quotes the user's arguments; passed through %s, a percent sign in one is not
    // read as a format.
    logErrorToStderr("startupSwitchesUsable", __LINE__, "%s%s", problem.c_str(), kSwitchesPointer);
    return false;
}

bool namedIn(const char* text, std::span<const char* const> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return strcasecmp(text, name) == 0; });
}

// Case is ignored, as in namedIn. The production switches are taken from kProductions, so a new
// row there is recognised without an entry in the two name lists.
bool isSwitch(const char* text)
{
    return namedIn(text, kValueSwitches) || namedIn(text, kPlainSwitches) ||
           std::any_of(std::begin(kProductions), std::end(kProductions),
                       [&](const Production& p) { return strcasecmp(text, p.productionSwitch) == 0; });
}

// An explicit -project outranks the production switches, and among those the first row of
// kProductions that is present wins: with -tessil and -ovelle both given, the projects of -ovelle
// play.
std::vector<std::string> startupProjectNames()
{
    if (cmdArgPresent("-project"))
        return cmdArgAllProjects();
    for (const Production& production : kProductions)
        if (cmdArgPresent(production.productionSwitch))
            return startupProductionProjects(production.productionSwitch);
    return {kDefaultProject};
}
} // namespace

std::vector<std::string> startupProductionProjects(const std::string& productionSwitch)
{
    // The comparison is exact, unlike namedIn's. startupProjectNames hands over the table's own
    // spelling and not the text the user typed, so it finds its row.
    for (const Production& production : kProductions)
        if (productionSwitch == production.productionSwitch)
            return {production.projects.begin(), production.projects.end()};
    return {};
}

bool startupSwitchValuesGiven()
{
    // Stops before the last argument, which has no follower to look at; startupSwitchesUsable
    // deals with that one. For "-gpu_name -ui" the first pair is refused, where
    // startupSwitchesUsable alone would consume -ui as the name.
    for (int i = 1; i + 1 < cmdArgCount(); ++i)
    {
        const char* value = cmdArgAt(i + 1);
        if (namedIn(cmdArgAt(i), kValueSwitches) && isSwitch(value))
            return refuse(fmt::format("{} param requires a value, not the switch {}", cmdArgAt(i), value));
    }
    return true;
}

bool startupSwitchesUsable()
{
    for (int i = 1; i < cmdArgCount(); ++i)
    {
        const char* argument = cmdArgAt(i);
        if (namedIn(argument, kValueSwitches))
        {
            const NumberSwitch* number = numberSwitch(argument);
            if (i + 1 == cmdArgCount())
            {
                // A lone -project keeps its long-standing line where the project list is made.
                if (strcasecmp(argument, "-project") == 0 && cmdArgIndex("-project") == 0)
                    continue;
                return refuse(fmt::format("{} param requires a value", argument));
            }
            // Consuming the value here keeps the loop from judging it as an argument of its own,
            // so a project name is not reported as an unknown switch.
            const std::string value = cmdArgAt(++i);
            if (!number)
                continue;
            int64_t parsed = 0;
            // from_chars takes no plus sign, so "+1280" and an empty value fail as invalid, and
            // "1280px" stops at the p. On overflow it still moves end past the digits, so a
            // 30-digit number passes the first test and gets the range message.
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            if (error == std::errc::invalid_argument || end != value.data() + value.size())
                return refuse(fmt::format("{} {}: not a whole number", argument, value));
            if (error == std::errc::result_out_of_range || parsed < number->min || parsed > number->max)
                return refuse(fmt::format("{} {}: out of range {}..{}", argument, value, number->min, number->max));
        }
        else if (!isSwitch(argument))
            return refuse(fmt::format("Unknown switch <{}>", argument));
    }
    return true;
}

AppMode startupMode()
{
    // -ui is looked at first, so it wins when -record is given as well.
    if (cmdArgPresent("-ui"))
        return AppMode::Editor;
    return cmdArgPresent("-record") ? AppMode::Recorder : AppMode::Player;
}

StartupOptions startupReadOptions()
{
    StartupOptions options;
    options.mode = startupMode();
    // Index 0 stands for no value given; gpuName then keeps its default from StartupOptions.
    if (cmdArgIndex("-gpu_name") != 0)
        options.gpuName = cmdArgValue("-gpu_name");
    options.shaderTmp = cmdArgValue("-shader_tmp");
    return options;
}

bool startupCreateProjects()
{
    // Kept outside projectList, which is why the confinement check and the folder claim add it to
    // their own copies of the list.
    globalProject = projectCreate("global");
    if (cmdArgPresent("-project") && cmdArgIndex("-project") == 0)
    {
        LOG_ERROR("main", 283, "-project param requires a value");
        fprintf(stderr, "-project param requires a value%s\n", kSwitchesPointer);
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
            logErrorToStderr("startupProjectFoldersConfined", __LINE__, "Project folder <%s> %s",
                             dataFullPathStr(project->path).c_str(), dataPathOutside(project->path).c_str());
            return false;
        }
    return true;
}

bool startupDropMissingProjects()
{
    // The predicate runs once for each element, so deleting in it frees a dropped project once,
    // and its pointer leaves the list with it.
    std::erase_if(projectList,
                  [](Project* project)
                  {
                      const std::string folder = dataFullPathStr(project->path);
                      if (std::filesystem::is_directory(folder))
                          return false;
                      logErrorToStderr("startupDropMissingProjects", __LINE__,
                                       "Project <%s> not found: there is no folder <%s>", project->name.c_str(),
                                       folder.c_str());
                      delete project;
                      return true;
                  });
    if (projectList.empty())
    {
        logErrorToStderr("startupDropMissingProjects", __LINE__, "None of the projects to play was found");
        return false;
    }
    // The project that was current may be among the deleted ones. With a, b, c given and c
    // missing, b becomes current.
    projectMakeCurrent(projectList.back());
    return true;
}

// Needs a list that is not empty, as startupDropMissingProjects leaves it when it returns true,
// because the last element is read at the end. The first project is never removed, so one remains.
// For a, b, a the list becomes a, b with b current.
void startupOpenEachProjectOnce()
{
    std::vector<const Project*> opened;
    std::erase_if(projectList,
                  [&](Project* project)
                  {
                      const auto first =
                          std::find_if(opened.begin(), opened.end(),
                                       [&](const Project* earlier)
                                       {
                                           std::error_code error;
                                           // Compares the folders themselves and not the path
                                           // text, so one reached through a link matches. With the
                                           // error_code form a failure gives false, and the
                                           // project is kept as a different one.
                                           return std::filesystem::equivalent(dataFullPathStr(earlier->path),
                                                                              dataFullPathStr(project->path), error);
                                       });
                      if (first == opened.end())
                      {
                          opened.push_back(project);
                          return false;
                      }
                      // Stays empty when the same name was repeated; a folder reached under
                      // another name is reported with the name it was first given under.
                      const std::string given = (*first)->name == project->name
                                                    ? std::string()
                                                    : fmt::format(" (as <{}>, the same folder)", (*first)->name);
                      LOG_WARN("startupOpenEachProjectOnce", __LINE__,
                               "Project <%s> is given more than once%s; the editor opens it once, in its first "
                               "place, so that its edits are saved",
                               project->name.c_str(), given.c_str());
                      delete project;
                      return true;
                  });
    projectMakeCurrent(projectList.back());
}

void startupClaimProjectFolders()
{
    std::vector<const Project*> projects(projectList.begin(), projectList.end());
    if (globalProject)
        projects.push_back(globalProject);
    // Shared by both outcomes of a claim: a name goes in with its warning or before its folder is
    // tidied, so a project given twice is handled once.
    std::set<std::string> named;
    for (const Project* project : projects)
    {
        const std::string folder = dataFullPathStr(project->path);
        if (!fileBaselineClaimFolder(folder))
        {
            if (project != globalProject && named.insert(project->name).second)
                LOG_WARN("main", __LINE__,
                         "Project <%s> is open in another running instance of quorvane; a file it saves is not "
                         "replaced by this one's",
                         project->name.c_str());
            continue;
        }
        if (!named.insert(project->name).second)
            continue;
        fileRemoveUnfinishedWrites(folder, projectSavesFile);
        for (const std::string& copy : fileBaselineSessionCopiesIn(folder))
            LOG_WARN("startupClaimProjectFolders", __LINE__,
                     "<%s%s%s> holds a session's version of a file that session kept as it was (changed on disk, "
                     "read-only, unreadable or linked out of the asset folder); compare the two and remove it",
                     folder.c_str(), folder.ends_with('/') ? "" : "/", copy.c_str());
    }
}

std::string startupAssetFolder()
{
    // A lone -assets is refused with the command line.
    if (cmdArgIndex("-assets") != 0)
    {
        // Asset paths are joined to the folder as text.
        std::string folder = cmdArgValue("-assets");
        // Without the slash, "data" and "a.txt" would join to "dataa.txt". An empty value stays
        // empty, so paths remain relative to the working directory; a slash alone would name the
        // root.
        if (!folder.empty() && !folder.ends_with('/'))
            folder += '/';
        return folder;
    }
    return startupMode() == AppMode::Editor ? "../../Fennick1/assets/" : "assets/";
}

RenderSize startupWindowSize()
{
    // Each side falls back on its own: -width 800 lies below 1280 and gives 1920, whatever -height
    // holds. The name has to be in kNumberSwitches, since the result of numberSwitch is used
    // without a null test.
    auto taken = [](const char* name, int32_t fallback)
    {
        const NumberSwitch* accepted = numberSwitch(name);
        const int value = cmdArgInt(name);
        return value >= accepted->min && value <= accepted->max ? int32_t(value) : fallback;
    };
    return {taken("-width", 1920), taken("-height", 1080)};
}
