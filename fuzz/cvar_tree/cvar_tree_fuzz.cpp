// variables.json: the global cvar tree loaded over registered variables of every type, then written back.
// What a load adds to the tree is removed again, so that every input meets the same tree.
#include "core/data_files.h"
#include "fuzz_support.h"
#include "graph/cvar.h"
#include "graph/cvar_tree_file.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Registration gets this list without a count, so the null entry has to stay last.
const char* const kOptions[] = {"off", "low", "high", nullptr};

// One variable for each registration call below. The single instance is made once and not deleted,
// so the addresses handed to the tree stay valid for every input.
struct Registered
{
    Cvar value, count, choice, colour, position, offset, curve, material, flag, texture, label, button;
};
Registered* registered = nullptr;
// The root's lists as they stood before the first input. The children are raw pointers used only
// to tell old branches from new ones; the root keeps owning them.
std::vector<Cvar*> rootVariables;
std::vector<CvarTreeNode*> rootChildren;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzEnterScratchFolder(argc, argv);
    registered = new Registered();
    constexpr CvarRegisterMode root = CvarRegisterMode::Root;
    CvarTreeRegisterFloat(&registered->value, "value", 0.5f, 0.0f, 1.0f, root);
    CvarTreeRegisterInt(&registered->count, "count", 3, root);
    CvarTreeRegisterEnum(&registered->choice, "choice", kOptions, 1, root);
    CvarTreeRegisterColor(&registered->colour, "colour", {1, 0.5f, 0.25f, 1}, root);
    CvarTreeRegisterVec3(&registered->position, "position", {1, 2, 3}, root);
    CvarTreeRegisterVec2(&registered->offset, "offset", 1, 2, root);
    CvarTreeRegisterCurve(&registered->curve, "curve", std::make_shared<CurveValue>(), root);
    CvarTreeRegisterMaterial(&registered->material, "material", nullptr, root);
    CvarTreeRegisterBool(&registered->flag, "flag", 1, root);
    CvarTreeRegisterResource(&registered->texture, "texture", "", 15, root);
    CvarTreeRegisterText(&registered->label, "label", "text", root);
    CvarTreeRegisterButton(&registered->button, "button", root);
    // Taken after the last registration: a variable registered below this point would be dropped
    // from the root after the first input.
    rootVariables = CvarTreeRoot->variables;
    for (const std::unique_ptr<CvarTreeNode>& child : CvarTreeRoot->children)
        rootChildren.push_back(child.get());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzFreshAssetPath("variables.json");
    fuzzWriteAsset(path, data, size);
    // Only a tree that loaded is written back; the text itself is discarded, since the run looks
    // for crashes in producing it.
    if (CvarTreeLoad(path))
        CvarTreeToString(CvarTreeRoot);
    std::filesystem::remove(dataFullPathStr(path));
    // The root owns its branches: erasing what the load added frees it.
    std::erase_if(CvarTreeRoot->children, [](const std::unique_ptr<CvarTreeNode>& child)
                  { return std::find(rootChildren.begin(), rootChildren.end(), child.get()) == rootChildren.end(); });
    // These are plain pointers, so putting the saved list back drops added entries and restores
    // the order without freeing anything.
    CvarTreeRoot->variables = rootVariables;
    // Registration state is shared between inputs, so the current node goes back to the root
    // wherever the load left it.
    CvarTreeCurrent = CvarTreeRoot;
    return 0;
}
