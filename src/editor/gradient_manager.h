#pragma once
#include <string>

struct Gradient;
struct GradientResource;
class ImGradient;

struct GradientManagerState
{
    Gradient* edited = nullptr;
};

// Made by uiSetup.
extern GradientManagerState* gradientManagerState;

// The list of gradients with the editor of the edited one; the shell shows it as the "Gradient Manager" tab.
void uiDrawGradientManager();

// The widget record of a gradient, made with its marks on first use and kept until the gradient is deleted.
ImGradient* uiGradientWidgetFor(Gradient* gradient);

// Gradients belong to the global project; these change it and every project registry that refers to the gradient,
// and rebake the gradient texture.
GradientResource* gradientManagerAdd();
GradientResource* gradientManagerClone(const GradientResource* source);
// Refused, with a log line, for an empty name or one already taken.
bool gradientManagerRename(GradientResource* record, const std::string& name);
void gradientManagerDelete(GradientResource* record);
