#pragma once
#include "core/project.h"
#include "graph/engine_component.h"

#include <vector>

// Frees the projects of the list and the global one with the components they hold, each project current while its
// components go, as in the program, and forgets them all.
inline void releaseProjects()
{
    std::vector<Project*> projects = projectList;
    if (globalProject)
        projects.push_back(globalProject);
    for (Project* project : projects)
    {
        projectMakeCurrent(project);
        for (EngineComponent* component : project->components)
            delete component;
        project->components.clear();
    }
    projectMakeCurrent(nullptr);
    for (Project* project : projects)
        delete project;
    projectReset();
}
