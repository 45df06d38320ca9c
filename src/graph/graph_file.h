#pragma once
#include <string>
#include <vector>

class EngineComponent;
class Project;

// Where graph text comes from: a project's own file keeps its identities; pasted text and snippets
// make copies that must not share uuids with the components they were copied from.
enum class GraphSource
{
    ProjectFile,
    Paste,
};

std::string SerializeComponents(const std::vector<EngineComponent*>& components);
// Writes the current project's graph, with the entries it could not load kept as they were read.
// A graph that could not be read when it was loaded is left untouched.
void SaveGraph(const std::string& path);
// Loads a project's graph file into the current project; false (with a log line naming the file and the
// cause) when there is no file or it cannot be read, and then the file is never overwritten.
bool LoadGraphFile(const std::string& path, std::vector<EngineComponent*>& out);
// Appends the created components to out and to the current component list; false when the text is
// not a graph.
bool DeserializeComponents(const std::string& text, std::vector<EngineComponent*>& out,
                           GraphSource source = GraphSource::ProjectFile);
// Copies must not share identities with their originals: new uuids for the component and its cvars.
void giveFreshUuids(EngineComponent* component);
// Run after a graph is loaded into the current project; the editor places the nodes through it.
extern void (*graphLoadedHook)();
// True when the project's graph file could not be read: nothing of it was loaded.
bool graphFileUnreadable(const Project* project);
// The user changed the node's structure: the stored settings it could not place are no longer written back.
void graphFileForgetStoredSettings(const EngineComponent* component);
// The node's settings as the save would write them now are what it stores: branches it can no longer place (the
// material slots of a mesh that is gone) are written back as they are now.
void graphFileKeepSettings(EngineComponent* component);
// Forgets the kept entries and the unreadable graphs of every project, as at start-up.
void graphFileReset();
