/*
 * Holds the start-up options and render size, with their defaults.
 */
#include "core/startup_options.h"

StartupOptions startupOptions;
RenderSize renderSize = {1920, 1080};
