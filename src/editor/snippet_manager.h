#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A saved piece of graph: components written as graph text under a short description.
struct Snippet
{
    std::string description;
    std::string json;
};

constexpr int32_t kSnippetCategoryCount = 2; // 0 "Material", 1 "Misc"
constexpr int32_t kSnippetNoCategory = 2;

// The snippets of "{0}/snippets.json" of the global project, shared by every project.
struct SnippetStore
{
    bool loaded = false;
    std::vector<Snippet> lists[kSnippetCategoryCount];
    std::string pendingDescription; // "Save As Snippet" in progress
    std::string pendingJson;
    int32_t pendingCategory = kSnippetNoCategory;
};

extern SnippetStore* snippetStore;

// Once: reads the file; an unreadable file is logged, keeps the snippets read before the fault and is never
// written over by a later save.
void uiLoadSnippets(SnippetStore& store);
// Writes every snippet, category 0 first, through a temporary file; failures are logged.
void uiSaveSnippets(SnippetStore& store);
