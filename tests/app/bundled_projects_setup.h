#pragma once
// The state the start-up loading of bundled projects needs, without a window: component types and loaders, the
// editor's mode (no loader image), the build's shader cache and the renderer at the given size.
#include "app/shell/component_types.h"
#include "app/shell/frame_rendering_testing.h"
#include "app/startup.h"
#include "core/data_files.h"
#include "core/file_baseline.h"
#include "core/project.h"
#include "engine/api/grd_context.h"
#include "engine/api/indirect_args_builder.h"
#include "gpu_test_device.h"
#include "graph/cvar.h"
#include "graph/graph_file.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/lookup_textures.h"
#include "renderer/materials/material.h"
#include "renderer/texture_loader.h"
#include "scene/import_loaders.h"
#include "scene/lwo_import.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"
#include "sequencer/timeline_widget.h"

#include <filesystem>

inline void prepareBundledProjectLoading(RenderSize size)
{
    static const bool registered = []
    {
        shellInstallComponentHooks();
        lookupTexturesInstall();
        textureLoaderInstall();
        importLoadersInstall();
        // The LWO importer is the player in its import-only mode.
        lwoImporterSettings().program = QUORVANE_BINARY;
        cvarSetMaterialLookup({findMaterial, [](const Material* material) { return material->name; }});
        return true;
    }();
    (void)registered;
    projectReset();
    sequenceReset();
    graphFileReset();
    resourceFilesReset();
    startupOptions.mode = AppMode::Editor;
    startupOptions.shaderTmp = gpuTestShaderCache();
    dataSetBasePath(QV_ASSET_DIR);
    GFXAPI::GetDeviceContext().beginNextFrame();
    // The shared targets and the layer states are made at one size, as at start-up: a test at another size makes
    // them again.
    if (!deferredShared.emissive || renderSize.width != size.width || renderSize.height != size.height)
    {
        renderSize = size;
        releaseLayerStates();
        deferredInit();
    }
    if (!IndirectArgsBuilder::initialised)
        IndirectArgsBuilder::Init();
    if (materialRegistry.empty())
        materialInitBuiltins();
}

// The same for projects of an asset folder of the test's own, at a fresh start: no file read yet, no keys, layer
// states or timeline view, and the global project made. The projects of the list are the caller's to make and load.
inline void prepareProjectLoadingIn(const std::filesystem::path& assets, RenderSize size)
{
    fileBaselineReset();
    prepareBundledProjectLoading(size);
    dataSetBasePath((assets.string() + "/").c_str());
    keyframeReset();
    releaseLayerStates();
    timelineWidgetReset();
    globalProject = projectCreate("global");
}
