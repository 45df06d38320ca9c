#pragma once
#include "core/project.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A production of named projects, the first one current; components are real Null nodes.
class TimelineTest : public testing::Test
{
  protected:
    // Starts from no projects, an empty timeline and no keys.
    void SetUp() override
    {
        projectReset();
        sequenceReset();
        keyframeReset();
    }
    // The components the tests put into their projects are theirs to free.
    void TearDown() override
    {
        projectReset();
        for (const std::unique_ptr<Project>& project : projects)
            for (EngineComponent* component : project->components)
                delete component;
    }

    Project* addProject(const std::string& name)
    {
        Project* project = projectCreate(name);
        projects.emplace_back(project);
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

    std::vector<std::unique_ptr<Project>> projects;
};
