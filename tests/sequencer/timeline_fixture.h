#pragma once
#include "core/project.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A production of named projects, the first one current; components are real Null nodes.
class TimelineTest : public testing::Test
{
  protected:
    Project* addProject(const std::string& name)
    {
        Project* project = projectCreate(name);
        projectList.push_back(project);
        if (!currentProject)
            projectMakeCurrent(project);
        return project;
    }

    static Cvar* cvarNamed(EngineComponent* component, const std::string& name)
    {
        Cvar* found = nullptr;
        CvarTreeAnyOf(component->GetCvarBranch(),
                      [&](Cvar* cvar)
                      {
                          if (cvar->name == name)
                              found = cvar;
                          return found != nullptr;
                      });
        return found;
    }
};
