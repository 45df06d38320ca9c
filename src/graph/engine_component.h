#pragma once
#include <cstdint>
#include <string>

// Runtime ids of components and pins come from this one sequence, starting at 1.
extern int32_t nextObjectId;

class NonAssignable
{
  public:
    NonAssignable() = default;
    NonAssignable(const NonAssignable&) = default;
    NonAssignable& operator=(const NonAssignable&) = delete;
};

// A node of a project graph.
class EngineComponent : public NonAssignable
{
  public:
    EngineComponent(int32_t typeId, std::string name);
    virtual ~EngineComponent() = default;

    int32_t frameStamp = 0;
    int32_t typeId;
    int32_t lifecycleState = 0;
    int32_t runtimeId;
    int32_t parentId = 0;
    bool selected = false;
    bool shownInConfigEditor = false;
    bool breakRequest = false;
    uint64_t uuid;
    std::string name;
    float editorX = 0.0f;
    float editorY = 0.0f;
    bool collapsed = false;
};
