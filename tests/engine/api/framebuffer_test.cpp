// Validation only reads the handles' types and sizes, so these tests need no device.
#include "engine/api/grd_framebuffer.h"
#include "log_capture.h"
#include "test_support.h"

// Every test starts from an empty framebuffer stack, and framebuffers obtained through make() are
// destroyed after it. Tests therefore create them with make() and never call fbDestroy themselves.
class FramebufferTest : public testing::Test
{
  protected:
    // framebufferStack is global, so the current framebuffer, depth and entries left by the
    // previous test must go, or they would still point at framebuffers its TearDown destroyed.
    void SetUp() override { framebufferStack = FramebufferStack(); }
    void TearDown() override
    {
        for (GFXAPI::Framebuffer* framebuffer : made)
            fbDestroy(framebuffer);
    }

    // emplace_back returns the new element, so the pointer is recorded for TearDown and handed out
    // in one step.
    GFXAPI::Framebuffer* make(const std::string& name) { return made.emplace_back(fbCreate(name)); }

    static TextureHandle texture(ImageType type, int32_t width, int32_t height)
    {
        TextureHandle handle;
        handle.type = type;
        handle.width = width;
        handle.height = height;
        return handle;
    }

    ScopedTempDir dir;
    std::vector<GFXAPI::Framebuffer*> made;
};

TEST_F(FramebufferTest, ValidationListsColourSlotsAndTakesTheSmallestSize)
{
    TextureHandle full = texture(Rgba16F, 1920, 1080);
    TextureHandle half = texture(Rgba8, 960, 540);
    TextureHandle mipped = texture(Rgba8, 1024, 1024);

    GFXAPI::Framebuffer* fb = make("two targets");
    EXPECT_EQ(fb->width, 0u);
    // Slots 0 and 1 take depth and stencil, and colour starts at slot 2. Slot 3 stays empty here,
    // so the colour list has to skip the gap and come out as {2, 4}.
    EXPECT_EQ(fbAttach(fb, 2, &full), 1);
    EXPECT_EQ(fbAttach(fb, 4, &half), 1);
    EXPECT_EQ(fb->dirty, 1);
    EXPECT_EQ(setcurrent(fb), 1);
    EXPECT_EQ(fb->dirty, 0);
    EXPECT_EQ(fb->colourCount, 2u);
    EXPECT_EQ(fb->colourSlots[0], 2);
    EXPECT_EQ(fb->colourSlots[1], 4);
    // Width and height are the minimum over the attachments: min(1920, 960) and min(1080, 540).
    EXPECT_EQ(fb->width, 960u);
    EXPECT_EQ(fb->height, 540u);

    GFXAPI::Framebuffer* mip = make("mip 2");
    fbAttach(mip, 2, &mipped);
    // The size that counts is that of the attached mip level: 1024 >> 2 = 256.
    mip->attachments[2].mip = 2;
    setcurrent(mip);
    EXPECT_EQ(mip->width, 256u);
    EXPECT_EQ(mip->height, 256u);

    // With no attachment the size stays what it was.
    GFXAPI::Framebuffer* empty = make("empty");
    setcurrent(empty);
    EXPECT_EQ(empty->width, 0u);
    // Attaching null empties the slot, so the next validation lists no colour slots while the 256
    // from before remains.
    fbAttach(mip, 2, nullptr);
    setcurrent(mip);
    EXPECT_EQ(mip->width, 256u);
    EXPECT_EQ(mip->colourCount, 0u);

    EXPECT_EQ(fbAttach(nullptr, 2, &full), 0);

    // fbWidth caps the stored width without changing it. A limit of 512 wins over 1920, and a
    // limit of 4096 leaves 1920.
    fb->width = 1920;
    EXPECT_EQ(fbWidth(fb), 1920u);
    fb->widthLimit = 512;
    EXPECT_EQ(fbWidth(fb), 512u);
    fb->widthLimit = 4096;
    EXPECT_EQ(fbWidth(fb), 1920u);
    fb->heightLimit = 100;
    EXPECT_EQ(fbHeight(fb), 100u);
}

TEST_F(FramebufferTest, WrongAttachmentTypesAreReportedAndStillCount)
{
    // The only colour texture is also the smallest one, so a final size of 64 x 32 proves that it
    // counted even from the depth slot.
    TextureHandle colour = texture(Rgba8, 64, 32);
    TextureHandle grey = texture(R8, 128, 128);
    TextureHandle depth = texture(Depth32F, 128, 128);
    TextureHandle depthStencil = texture(Depth32FStencil8, 128, 128);
    TextureHandle stencil = texture(Stencil8, 128, 128);

    GFXAPI::Framebuffer* wrong = make("wrong");
    fbAttach(wrong, 0, &colour);
    fbAttach(wrong, 1, &grey);
    fbAttach(wrong, 2, &depth);
    fbAttach(wrong, 3, &stencil);
    const std::string log = capturedLog([&] { setcurrent(wrong); });
    // Errors come out in slot order, one for each misfit. The stencil message prints the numeric
    // type of the R8 texture, while the others use fixed wording.
    EXPECT_EQ(log, errorLine("setcurrent", "Trying to bind COLOR texture to DEPTH attachment:wrong") +
                       errorLine("setcurrent", "Trying to bind texturetype 10 to STENCIL attachment:wrong") +
                       errorLine("setcurrent", "Trying to bind DEPTH/STENCIL texture to COLOR attachment:wrong") +
                       errorLine("setcurrent", "Trying to bind DEPTH/STENCIL texture to COLOR attachment:wrong"));
    EXPECT_EQ(wrong->width, 64u); // the misplaced colour texture still sets the size
    EXPECT_EQ(wrong->height, 32u);
    // The depth and stencil textures in slots 2 and 3 are still listed as colour slots.
    EXPECT_EQ(wrong->colourCount, 2u);
    EXPECT_EQ(wrong->dirty, 0);

    GFXAPI::Framebuffer* right = make("right");
    // A combined depth and stencil format is accepted in the stencil slot, and a single-channel R8
    // texture is a valid colour target.
    fbAttach(right, 0, &depth);
    fbAttach(right, 1, &depthStencil);
    fbAttach(right, 2, &grey);
    EXPECT_EQ(capturedLog([&] { setcurrent(right); }), "");
}

TEST_F(FramebufferTest, AttachingToTheCurrentFramebufferValidatesItAndUpdateKeepsTheCurrentOne)
{
    TextureHandle colour = texture(Rgba8, 16, 16);
    GFXAPI::Framebuffer* current = make("current");
    GFXAPI::Framebuffer* other = make("other");
    fbMakeCurrent(current);
    // Since this framebuffer is current, fbAttach validates at once. The size is set and dirty is
    // already 0 without a setcurrent call.
    fbAttach(current, 2, &colour);
    EXPECT_EQ(current->dirty, 0);
    EXPECT_EQ(current->width, 16u);

    fbAttach(other, 2, &colour);
    EXPECT_EQ(other->dirty, 1);
    // For a framebuffer that is not current, attaching only marks it dirty. fbUpdate validates it,
    // then leaves the current framebuffer and the stack depth as they were.
    EXPECT_EQ(fbUpdate(other), 1);
    EXPECT_EQ(other->dirty, 0);
    EXPECT_EQ(framebufferStack.current, current);
    EXPECT_EQ(framebufferStack.depth, 0);
}

TEST_F(FramebufferTest, StackHoldsSevenAndReportsOverflowAndUnderflow)
{
    GFXAPI::Framebuffer* targets[7];
    // fbPush saves whichever framebuffer is current, so entry i holds targets[i] and the last one,
    // fb6, is on top.
    for (int i = 0; i < 7; i++)
    {
        targets[i] = make("fb" + std::to_string(i));
        fbMakeCurrent(targets[i]);
        fbPush();
    }
    EXPECT_EQ(framebufferStack.depth, 7);
    GFXAPI::Framebuffer* top = make("eighth");
    fbMakeCurrent(top);
    // The message names the top saved entry, fb6, and not the current framebuffer "eighth". The
    // refused push leaves the depth at 7.
    EXPECT_EQ(capturedLog([] { fbPush(); }), errorLine("fbPush", "Framebuffer stack overflow! (current top:fb6)"));
    EXPECT_EQ(framebufferStack.depth, 7);

    // Validating another framebuffer on a full stack must not pop someone else's entry.
    GFXAPI::Framebuffer* other = make("other");
    capturedLog([&] { fbUpdate(other); });
    EXPECT_EQ(framebufferStack.depth, 7);
    EXPECT_EQ(framebufferStack.current, top);

    // Each pop makes the saved entry current again, in reverse order of the pushes.
    for (int i = 6; i >= 0; i--)
    {
        fbPop();
        EXPECT_EQ(framebufferStack.current, targets[i]);
    }
    // A pop on an empty stack keeps fb0 current and the depth at 0.
    EXPECT_EQ(capturedLog([] { fbPop(); }), errorLine("fbPop", "Framebuffer stack underflow! (current bottom:fb0)"));
    EXPECT_EQ(framebufferStack.current, targets[0]);
    EXPECT_EQ(framebufferStack.depth, 0);

    // After the reset no framebuffer is current. One push and six more fill the seven entries, and
    // the eighth overflows with the unnamed target shown as <default>.
    framebufferStack = FramebufferStack();
    fbPush(); // the default target
    for (int i = 0; i < 6; i++)
        fbPush();
    EXPECT_EQ(capturedLog([] { fbPush(); }),
              errorLine("fbPush", "Framebuffer stack overflow! (current top:<default>)"));
}
