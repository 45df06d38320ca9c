#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ResourceRegistry;
class EngineComponent;
class CameraController;
class LinkIndex;

// A project: a folder under the asset base folder with its resources, component graph and timeline.
class Project
{
  public:
    explicit Project(const std::string& name);
    // Frees the registry the project made; its components belong to whoever made them.
    ~Project();
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    std::string GraphPath() const;
    std::string ResourcesPath() const;
    std::string SequencerPath() const;

    std::string path; // "projects/{name}"; redirected to a backup folder while loading or backing up
    std::string name;
    void* layerState = nullptr; // the layer rendering this project in the current frame
    ResourceRegistry* registry = nullptr;
    std::vector<EngineComponent*> components;
    std::shared_ptr<LinkIndex> links;             // the components' pins by id, kept by the graph core
    CameraController* cameraController = nullptr; // the rig the editor's renderer view moves

  private:
    // What the constructor made, freed by the function installed with the factory, whatever `registry` became.
    ResourceRegistry* madeRegistry = nullptr;
    void (*releaseRegistry)(ResourceRegistry*) = nullptr;
};

// The registry type lives in the graph core, which installs how an empty one is made and freed.
using ResourceRegistryFactory = ResourceRegistry* (*)();
using ResourceRegistryRelease = void (*)(ResourceRegistry* registry);
void projectSetRegistryFactory(ResourceRegistryFactory factory, ResourceRegistryRelease release);

// Null (with an error line) for names that would leave the projects folder.
Project* projectCreate(const std::string& name);
bool projectNameValid(const std::string& name);
// True for the names of the files the program saves in a project folder.
bool projectSavesFile(const std::string& fileName);
// False when the project's folder leads out of the asset base folder, through a
// symbolic link for instance; checked once the asset base folder is set.
bool projectFolderConfined(const Project& project);

extern std::vector<Project*> projectList;
extern Project* globalProject;
// These three always change together.
extern Project* currentProject;
extern ResourceRegistry* currentRegistry;
extern std::vector<EngineComponent*>* currentComponents;
void projectMakeCurrent(Project* project);
// Makes a project current for as long as it lives, then the project current before it again: work on a project
// other than the shown one (a pinned node's, the one a dialog was opened in) leaves the shown one current.
class CurrentProjectScope
{
  public:
    explicit CurrentProjectScope(Project* project) : remembered(currentProject) { projectMakeCurrent(project); }
    ~CurrentProjectScope() { projectMakeCurrent(remembered); }
    CurrentProjectScope(const CurrentProjectScope&) = delete;
    CurrentProjectScope& operator=(const CurrentProjectScope&) = delete;

  private:
    Project* remembered;
};
// Whether the project is one of the list or the global one: what the editor keeps of a project is only read then.
bool projectLoaded(const Project* project);

// For a file every project receives at exit but only the current one reads: the other projects' copies
// that cannot be read are logged and kept.
void projectKeepUnreadableCopies(const std::string& fileName);

void addSaveCallback(std::function<void()> callback);
// Forgets the project list, the current and global project and the save callbacks, as at start-up; the
// projects themselves belong to whoever made them.
void projectReset();
// Runs every save callback once for each project, in order, with that project current.
void projectRunSaveCallbacks(const std::vector<Project*>& projects);
