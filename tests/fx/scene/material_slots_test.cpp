#include "engine/api/log_capture.h"
#include "fx/scene/slot_surfaces.h"
#include "scene_fixture.h"

namespace
{
struct MaterialSlotsTest : SceneTest
{
};
} // namespace

// The cvar tree points into the slots: slots asked for past the declared room are refused, said in the log, and
// none of those made before moves.
TEST_F(MaterialSlotsTest, SlotsPastTheDeclaredRoomAreRefusedAndNoneMoves)
{
    EngineComponent* owner = create("Null", "owner");
    MaterialSlots slots;
    slots.declare(owner, 2);
    slots.growTo(1, "flat");
    const Cvar* diffuse = &slots[0].diffuse;
    const std::string log = capturedLog([&] { slots.growTo(3, "flat"); });
    EXPECT_EQ(slots.size(), 2u);
    EXPECT_EQ(&slots[0].diffuse, diffuse);
    EXPECT_NE(log.find("<owner> asks for 3 material slots but has room for 2"), std::string::npos) << log;
}
