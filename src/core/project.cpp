/*
 * Keeps track of the loaded projects and of the one being worked on. projectMakeCurrent points the
 * current project, registry and component list at the same project together; the save callbacks
 * take no argument and run once per project with these set to it. A registry factory has to be
 * installed before a project is constructed, since only the constructor calls it; without one the
 * registry is null.
 */
#include "core/project.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/json_text.h"
#include "core/log.h"

#include <algorithm>
#include <fmt/format.h>

std::vector<Project*> projectList;
Project* globalProject = nullptr;
Project* currentProject = nullptr;
ResourceRegistry* currentRegistry = nullptr;
std::vector<EngineComponent*>* currentComponents = nullptr;

namespace
{
ResourceRegistryFactory registryFactory = nullptr;
ResourceRegistryRelease registryRelease = nullptr;
std::vector<std::function<void()>> saveCallbacks;
} // namespace

Project::Project(const std::string& name)
    : path(fmt::format("projects/{0}", name)), name(name), registry(registryFactory ? registryFactory() : nullptr),
      madeRegistry(registry), releaseRegistry(registry ? registryRelease : nullptr)
{
}

Project::~Project()
{
    // currentComponents points into this object, so the globals are cleared before its members are
    // destroyed.
    if (currentProject == this)
        projectMakeCurrent(nullptr);
    // Uses the registry and release function stored at construction, so a later change of registry
    // or factory cannot pair the wrong two.
    if (releaseRegistry)
        releaseRegistry(madeRegistry);
}

std::string Project::GraphPath() const { return fmt::format("{0}/graph.json", path); }

std::string Project::ResourcesPath() const { return fmt::format("{0}/resources.json", path); }

std::string Project::SequencerPath() const { return fmt::format("{0}/sequencer.json", path); }

void projectSetRegistryFactory(ResourceRegistryFactory factory, ResourceRegistryRelease release)
{
    registryFactory = factory;
    registryRelease = release;
}

// The name becomes a single folder below "projects", so separators are refused, and so is ".."
// anywhere, even in "a..b".
bool projectNameValid(const std::string& name)
{
    // "." would make the projects folder itself the project's folder.
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

bool projectSavesFile(const std::string& fileName)
{
    for (const char* saved :
         {"graph.json", "sequencer.json", "resources.json", "variables.json", "ui_state.json", "snippets.json"})
        if (fileName == saved)
            return true;
    return false;
}

// The caller receives a plain pointer to a new project that is neither in projectList nor current
// yet; an invalid name gives null.
Project* projectCreate(const std::string& name)
{
    if (!projectNameValid(name))
    {
        LOG_ERROR("projectCreate", __LINE__, "Invalid project name <%s>", name.c_str());
        return nullptr;
    }
    return new Project(name);
}

bool projectFolderConfined(const Project& project) { return dataPathResolvesInside(project.path); }

void projectMakeCurrent(Project* project)
{
    currentProject = project;
    // This is a copy of the pointer: if project->registry changes later, currentRegistry follows
    // only after another call.
    currentRegistry = project ? project->registry : nullptr;
    currentComponents = project ? &project->components : nullptr;
}

// Compares addresses without reading the project; globalProject counts even when it is not in the
// list.
bool projectLoaded(const Project* project)
{
    return project && (project == globalProject ||
                       std::find(projectList.begin(), projectList.end(), project) != projectList.end());
}

void projectKeepUnreadableCopies(const std::string& fileName)
{
    for (const Project* project : projectList)
    {
        if (project == currentProject)
            continue;
        const std::string path = fmt::format("{0}/{1}", project->path, fileName);
        const std::optional<std::string> bytes = dataLoadSavedFile(path, false);
        if (!bytes)
            continue;
        const JsonText text = jsonReadText(*bytes);
        // Blank text and valid JSON are passed over; only the kind matters here, and the parsed
        // document is dropped.
        if (text.kind != JsonTextKind::Unreadable)
            continue;
        LOG_ERROR("projectKeepUnreadableCopies", __LINE__, "Cannot read <%s>: %s; it is kept as it is", path.c_str(),
                  text.problem.c_str());
        fileKeepUnreadable(dataFullPathStr(path));
    }
}

void addSaveCallback(std::function<void()> callback) { saveCallbacks.push_back(std::move(callback)); }

// The list holds plain pointers, so clearing it destroys no project. The registry factory stays
// installed.
void projectReset()
{
    projectList.clear();
    globalProject = nullptr;
    projectMakeCurrent(nullptr);
    saveCallbacks.clear();
}

void projectRunSaveCallbacks(const std::vector<Project*>& projects)
{
    for (Project* project : projects)
    {
        // The last project stays current afterwards. A callback must not call addSaveCallback,
        // since growing the vector would invalidate the loop below.
        projectMakeCurrent(project);
        for (auto& callback : saveCallbacks)
            callback();
    }
}
