/*
 * Finds cvars and branches in a tree by path, uuid or type, and prunes dangling entries. The uuid
 * and type searches are predicates run by CvarTreeAnyOf, whose return value decides whether the
 * walk goes on; the path functions follow branch names and parent pointers instead. Results are
 * plain pointers into the tree and do not keep their targets alive.
 */
#include "graph/cvar_tree_lookup.h"

#include "core/log.h"

#include <fmt/format.h>

#include <algorithm>

namespace
{
constexpr size_t kMaxPathNames = 128;

// Splits at "/"; the last allowed name keeps the rest of the text, slashes included.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> names;
    size_t start = 0;
    // The bound leaves room for the push after the loop, so the result holds 1 to 128 names. An
    // empty path gives one empty name, and "a/" gives "a" and "".
    while (names.size() + 1 < kMaxPathNames)
    {
        const size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            break;
        names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    names.push_back(path.substr(start));
    return names;
}
} // namespace

std::string CvarTreeNodePath(const CvarTreeNode* node)
{
    std::vector<const std::string*> names;
    for (const CvarTreeNode* n = node; n; n = n->parent)
        names.push_back(&n->branch_name);
    if (names.size() < 2)
        return "";
    std::string path = *names[names.size() - 2];
    // For b under a under the top node, the list holds b, a, top: the path starts with "a" at
    // index 1, and this loop appends index 0 to give "a/b".
    for (size_t i = names.size() - 2; i-- > 0;)
        path = fmt::format("{0}/{1}", path, *names[i]);
    return path;
}

CvarTreeNode* CvarTreeFindByPath(const std::string& path, CvarTreeNode* node)
{
    if (path.empty())
    {
        LOG_WARN("CvarTreeFindByPath", 1083, "Empty path encountered");
        return nullptr;
    }
    const std::vector<std::string> names = splitPath(path);
    if (names[0] != node->branch_name)
    {
        LOG_WARN("CvarTreeFindByPath", 1092, "Root node <%s> for path <%s> not matching\\n", node->branch_name.c_str(),
                 path.c_str());
        return nullptr;
    }
    // The first name only confirmed the starting node, so a path of just that name returns node
    // itself.
    for (size_t i = 1; i < names.size(); ++i)
    {
        node = CvarTreeFindBranch(names[i], CvarRegisterMode::Node, node);
        if (!node)
        {
            LOG_WARN("CvarTreeFindByPath", 1111, "Path <%s> could not be resolved to tree node", path.c_str());
            return nullptr;
        }
    }
    return node;
}

// If a uuid occurs twice, the first match in walk order wins.
Cvar* CvarTreeFindByUuid(uint64_t uuid, CvarTreeNode* node)
{
    Cvar* found = nullptr;
    CvarTreeAnyOf(node,
                  [&](Cvar* cvar)
                  {
                      if (cvar->uuid != uuid)
                          return false;
                      found = cvar;
                      return true;
                  });
    return found;
}

std::vector<Cvar*> CvarTreeCollectByType(CvarTreeNode* node, CvarType type)
{
    std::vector<Cvar*> collected;
    CvarTreeAnyOf(node,
                  [&](Cvar* cvar)
                  {
                      if (type == CvarType::None || cvar->type == type)
                          collected.push_back(cvar);
                      return false;
                  });
    return collected;
}

bool CvarTreeAnyOf(CvarTreeNode* node, const std::function<bool(Cvar*)>& predicate)
{
    return CvarTreeAnyOf(node, [&](CvarTreeNode*, Cvar* cvar) { return predicate(cvar); });
}

// The predicate runs inside loops over the live lists, so it must not add or remove variables or
// children of the nodes being walked.
bool CvarTreeAnyOf(CvarTreeNode* node, const std::function<bool(CvarTreeNode*, Cvar*)>& predicate)
{
    for (Cvar* cvar : node->variables)
        if (predicate(node, cvar))
            return true;
    for (const std::unique_ptr<CvarTreeNode>& child : node->children)
        if (CvarTreeAnyOf(child.get(), predicate))
            return true;
    return false;
}

void CvarTreePrune(CvarTreeNode* node)
{
    std::erase_if(node->variables, [](const Cvar* cvar) { return cvar->dangling != 0; });
    // Children go first, so a chain of branches that empties from the bottom up disappears in one
    // call.
    for (const std::unique_ptr<CvarTreeNode>& child : node->children)
        CvarTreePrune(child.get());
    // A branch with an owner is held by it, so it stays even when empty.
    std::erase_if(node->children, [](const std::unique_ptr<CvarTreeNode>& child)
                  { return !child->owner && child->variables.empty() && child->children.empty(); });
}
