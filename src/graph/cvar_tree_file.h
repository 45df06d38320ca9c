#pragma once
#include "graph/cvar.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

// Cvar trees as JSON: one object per branch, nesting its children; keys sorted, indent 4.

// A path without ":/" or ":\" and without a leading "/" is relative to the asset base folder.
void CvarTreeSave(const CvarTreeNode* node, const std::string& path);
// Empty when the node's save flag is 0.
std::string CvarTreeToString(const CvarTreeNode* node);
void CvarTreeSaveNode(const CvarTreeNode* node, nlohmann::json& object);

// CvarTreeRoot after loading the asset file at path into it; null when the file cannot be read or parsed.
CvarTreeNode* CvarTreeLoad(const std::string& path);
// Loads into the node chosen by mode and returns it; empty text loads nothing. A variable that cannot be read
// keeps its default, with a log line; other JSON errors propagate as nlohmann::json exceptions, what was
// loaded before stays and the current branch is restored.
CvarTreeNode* CvarTreeLoadFromString(const std::string& text, CvarRegisterMode mode, CvarTreeNode* node = nullptr);
void CvarTreeLoadNode(CvarTreeNode* node, const nlohmann::json& object, int depth);

nlohmann::json curveValueToJson(const CurveValue& curve);
std::shared_ptr<CurveValue> curveValueFromJson(const nlohmann::json& object);

// Save callback: the global tree into "{0}/variables.json" of the current project, unless that file
// failed to parse when it was loaded (it is kept for the user to mend).
void saveVariablesCallback();
