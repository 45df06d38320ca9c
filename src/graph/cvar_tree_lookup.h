#pragma once
#include "graph/cvar.h"

#include <functional>
#include <string>
#include <vector>

// Walks visit a node's cvars in order, then each child's whole subtree in order.

// Branch names below the top node joined by "/"; empty for a top node.
std::string CvarTreeNodePath(const CvarTreeNode* node);
// The first name of the path is node's own name; null (with a warning) when the path does not resolve.
CvarTreeNode* CvarTreeFindByPath(const std::string& path, CvarTreeNode* node);
Cvar* CvarTreeFindByUuid(uint64_t uuid, CvarTreeNode* node);
// Type None collects every cvar.
std::vector<Cvar*> CvarTreeCollectByType(CvarTreeNode* node, CvarType type);
// True at the first cvar the predicate accepts; the rest is not visited.
bool CvarTreeAnyOf(CvarTreeNode* node, const std::function<bool(Cvar*)>& predicate);
bool CvarTreeAnyOf(CvarTreeNode* node, const std::function<bool(CvarTreeNode*, Cvar*)>& predicate);
// Detaches dangling cvars, then branches left empty; nothing is destroyed and node itself stays.
void CvarTreePrune(CvarTreeNode* node);
