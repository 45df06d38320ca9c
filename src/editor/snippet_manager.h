#pragma once
#include <cstdint>
#include <string>
#include <vector>

class EngineComponent;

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
    // Snippets added or deleted since the file was read or written.
    bool changed = false;
    std::vector<Snippet> lists[kSnippetCategoryCount];
    // The file's elements the editor does not list (another category, or one it cannot read), as JSON texts
    // written back as they were read, after the listed snippets.
    std::vector<std::string> kept;
    std::string pendingDescription; // "Save As Snippet" in progress
    std::string pendingJson;
    int32_t pendingCategory = kSnippetNoCategory;
};

// Made by uiSetup; the windows draw nothing without it.
extern SnippetStore* snippetStore;

// Once: reads the file; an unreadable file is logged, keeps the snippets read before the fault and is never
// written over by a later save. Elements of another category, or that cannot be read as a snippet, are kept with
// one line.
void uiLoadSnippets(SnippetStore& store);
// Writes every snippet, category 0 first, then the kept elements, through a temporary file; failures are logged.
void uiSaveSnippets(SnippetStore& store);
// With the exit saves: writes the store when it changed since it was read or written, with a log line, so that a
// snippet made without pressing "Save" is not lost.
void uiSaveChangedSnippets();

// New components from the snippet with fresh uuids and their links among them, selected, keeping their layout
// with its top-left corner at the canvas view's (400, 200).
void uiInsertSnippet(const Snippet& snippet);
// "Save As Snippet": keeps the selection's graph text and asks for a category, then a description.
void uiBeginSaveAsSnippet(const std::vector<EngineComponent*>& selection);
// The category popup and the description modal, drawn each frame inside the node editor's window.
void uiDrawSnippetPopups();
// The "Snippet Manager" window: a click inserts a snippet into the current graph with fresh uuids.
void uiDrawSnippetManager();
