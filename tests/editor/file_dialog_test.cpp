/*
 * Drives a file dialog through a headless UI with typed text, keys and clicks, and checks that
 * what it lists or returns stays inside a given root folder. SetUp builds a small tree with links
 * leading inside and outside that root. The helpers send input and run frames, and frames()
 * collects each accepted path in chosen, so a test can see a missing or a doubled result. Two
 * tests skip the browsing and call the path resolving and the name matching directly.
 */
#include "headless_ui.h"
#include "platform/file_dialog.h"

#include <imgui_internal.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr const char* kImageFilter = "Image Files(*.png *.hdr)";

// An asset folder with images, a text file, a sub-folder, a link inside and a link out, next to a folder
// that must stay out of reach.
class FileDialogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side apart, and the removal clears
        // what an earlier run with the same id left behind.
        base = fs::temp_directory_path() / ("qv_file_dialog_" + std::to_string(::getpid()));
        fs::remove_all(base);
        root = base / "assets";
        fs::create_directories(root / "sub");
        fs::create_directories(base / "outside");
        for (fs::path file : {root / "a.png", root / "b.HDR", root / "notes.txt", root / "sub" / "c.png",
                              base / "outside" / "secret.png"})
            std::ofstream(file) << "x";
        // link_out lies under the root by name but leads out of it, so comparing path text alone
        // would accept it.
        fs::create_directory_symlink(base / "outside", root / "link_out");
        fs::create_directory_symlink(root / "sub", root / "link_in");
    }
    void TearDown() override { fs::remove_all(base); }

    // Runs frames of the dialog and keeps what it chose.
    void frames(int count)
    {
        // Draw returns true when a choice has been made, and Result is read in that same frame.
        ui.runFrames(count,
                     [&]
                     {
                         if (dialog.Draw())
                             chosen.push_back(dialog.Result().generic_string());
                     });
    }
    void key(int code)
    {
        // Frames run both while the key is down and after its release, so that pressing the same
        // key again counts as a new press.
        ui.pressKey(code);
        frames(2);
        ui.releaseKey(code);
        frames(2);
    }
    void start(FileDialog::Mode mode)
    {
        dialog.Open("Choose", mode, root, kImageFilter);
        frames(2);
    }
    // Nothing clicks the field first, so this relies on the dialog giving it the keyboard focus.
    // The text adds to what the field already holds.
    void enterPath(const char* text)
    {
        ui.typeText(text);
        frames(1);
        key(GLFW_KEY_ENTER);
    }

    // The centre of a listed entry's row, on the screen.
    ImVec2 entryRow(size_t index) const
    {
        // ImGui builds a child window's name from its parent's name and more, so the label is
        // searched for within it. Rows are one font height plus the vertical spacing apart: with a
        // 13 pixel font and a spacing of 4, index 1 lies 17 + 4 = 21 pixels below the start.
        for (const ImGuiWindow* w : ui.context()->Windows)
            if ((w->Flags & ImGuiWindowFlags_ChildWindow) &&
                std::string(w->Name).find("##entries") != std::string::npos)
            {
                const float line = ui.context()->FontSize + ui.context()->Style.ItemSpacing.y;
                return {w->DC.CursorStartPos.x + 10.0f, w->DC.CursorStartPos.y + float(index) * line + 4.0f};
            }
        ADD_FAILURE() << "no entry list";
        return {};
    }

    fs::path base, root;
    HeadlessUi ui;
    FileDialog dialog;
    std::vector<std::string> chosen;
};

TEST_F(FileDialogTest, ResolvesOnlyPathsInsideTheRoot)
{
    struct Case
    {
        const char* folder;
        const char* entered;
        std::optional<std::string> expected;
    };
    // Kept in a named variable because the table stores just a pointer to its characters.
    const std::string absolute = (base / "outside" / "secret.png").string();
    // A name that does not exist yet is accepted, as saving needs it, and a link inside the root
    // comes back as its target. The last row would be a.png if ".." were removed from the text
    // first; following link_out first leads to the folder above the root's own level of files, so
    // it is refused.
    const Case cases[] = {
        {".", "a.png", "a.png"},
        {".", "sub/../a.png", "a.png"},
        {".", "new.png", "new.png"},
        {".", "link_in/c.png", "sub/c.png"},
        {"sub", "../a.png", "a.png"},
        {".", "", std::nullopt},
        {".", "..", std::nullopt},
        {".", "../outside/secret.png", std::nullopt},
        {"sub", "../../outside/secret.png", std::nullopt},
        {".", absolute.c_str(), std::nullopt},
        {".", "/etc/passwd", std::nullopt},
        {".", "link_out/secret.png", std::nullopt},
        {".", "link_out/../a.png", std::nullopt},
    };
    for (const Case& c : cases)
    {
        std::optional<fs::path> got = fileDialogResolve(root, c.folder, c.entered);
        SCOPED_TRACE(std::string(c.folder) + " + " + c.entered);
        // Has to stop the test on a mismatch, as the lines below read both optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got)
        {
            EXPECT_EQ(got->generic_string(), *c.expected);
        }
    }
}

TEST(FileDialogFilter, PatternsAndMatches)
{
    EXPECT_EQ(fileDialogPatterns(kImageFilter), (std::vector<std::string>{"*.png", "*.hdr"}));
    struct Case
    {
        const char* filter;
        const char* name;
        bool matches;
    };
    // Case is ignored, and a pattern has to cover the whole name, so "x.png.bak" fails. "*.*" also
    // takes a name without a dot, and a filter without parentheses takes any of the names tried.
    const Case cases[] = {
        {kImageFilter, "a.png", true},
        {kImageFilter, "B.HDR", true},
        {kImageFilter, "x.png.bak", false},
        {kImageFilter, ".png", false},
        {kImageFilter, "a.jpg", false},
        {"All Files(*.*)", "notes", true},
        {"Everything", "notes.txt", true},
        {"Probe(probe.json)", "PROBE.json", true},
        {"Probe(probe.json)", "probe.jsonx", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileDialogMatches(fileDialogPatterns(c.filter), c.name), c.matches) << c.filter << " " << c.name;
}

TEST_F(FileDialogTest, ListsFoldersThenMatchingFilesAndNothingOutside)
{
    start(FileDialog::Mode::Open);
    auto names = [&]
    {
        std::vector<std::string> out;
        for (const FileDialog::Entry& entry : dialog.Entries())
            out.push_back(entry.name + (entry.folder ? "/" : ""));
        return out;
    };
    // link_out is missing because it leads outside, notes.txt because no pattern matches it. At
    // the root there is no "../" entry either.
    EXPECT_EQ(names(), (std::vector<std::string>{"link_in/", "sub/", "a.png", "b.HDR"}));

    enterPath("sub");
    EXPECT_EQ(dialog.Folder().generic_string(), "sub");
    EXPECT_EQ(names(), (std::vector<std::string>{"../", "c.png"}));
    enterPath("../../outside");
    EXPECT_EQ(dialog.Folder().generic_string(), "sub");
    EXPECT_TRUE(dialog.IsOpen());
    EXPECT_TRUE(chosen.empty());
}

TEST_F(FileDialogTest, OpenReturnsAFileInsideAndRefusesTheRest)
{
    start(FileDialog::Mode::Open);
    for (const char* refused : {"../outside/secret.png", "link_out/secret.png", "missing.png", "/etc/hosts"})
    {
        enterPath(refused);
        EXPECT_TRUE(dialog.IsOpen()) << refused;
        // The longest refused text has 21 characters, so 64 presses empty the field before the
        // next one is typed.
        for (int i = 0; i < 64; ++i) // clear the field
            key(GLFW_KEY_BACKSPACE);
    }
    EXPECT_TRUE(chosen.empty());
    enterPath("sub/c.png");
    EXPECT_EQ(chosen, (std::vector<std::string>{"sub/c.png"}));
    EXPECT_FALSE(dialog.IsOpen());
}

TEST_F(FileDialogTest, SaveAsksBeforeOverwritingAndCancelReturnsNothing)
{
    start(FileDialog::Mode::Save);
    key(GLFW_KEY_ENTER); // an empty name
    EXPECT_TRUE(dialog.IsOpen());
    enterPath("a.png");
    EXPECT_TRUE(chosen.empty()) << "an existing file needs an answer first";
    key(GLFW_KEY_ESCAPE); // "No": back to the browser
    EXPECT_TRUE(dialog.IsOpen());
    EXPECT_TRUE(chosen.empty());
    key(GLFW_KEY_ENTER); // the same name again, then "Yes"
    key(GLFW_KEY_ENTER);
    EXPECT_EQ(chosen, (std::vector<std::string>{"a.png"}));
    EXPECT_FALSE(dialog.IsOpen());

    start(FileDialog::Mode::Save);
    enterPath("sub/new.png");
    EXPECT_EQ(chosen, (std::vector<std::string>{"a.png", "sub/new.png"}));

    start(FileDialog::Mode::Save);
    ui.typeText("other.png");
    frames(1);
    key(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(dialog.IsOpen());
    EXPECT_EQ(chosen.size(), 2u);
    // The earlier "sub/new.png" must not linger here after a cancel.
    EXPECT_TRUE(dialog.Result().empty());
}
TEST_F(FileDialogTest, StartsAtAGivenFileAndAcceptsAFileClickedInASubFolder)
{
    dialog.Open("Choose", FileDialog::Mode::Open, root, kImageFilter, "sub/c.png");
    frames(2);
    EXPECT_EQ(dialog.Folder().generic_string(), "sub");
    // Enter alone is enough because the start path has already put the file name in the field.
    key(GLFW_KEY_ENTER);
    EXPECT_EQ(chosen, (std::vector<std::string>{"sub/c.png"}));

    // A start outside the root, behind the outward link or in a folder that does not exist falls
    // back to the root itself.
    for (const char* start : {"../outside/secret.png", "link_out/secret.png", "gone/c.png"})
    {
        dialog.Open("Choose", FileDialog::Mode::Open, root, kImageFilter, start);
        frames(2);
        EXPECT_EQ(dialog.Folder().generic_string(), ".") << start;
        key(GLFW_KEY_ENTER);
        EXPECT_TRUE(dialog.IsOpen()) << start << ": the field stays empty";
    }

    dialog.Open("Choose", FileDialog::Mode::Open, root, kImageFilter);
    frames(2);
    enterPath("sub");
    ASSERT_EQ(dialog.Entries().size(), 2u);
    ASSERT_EQ(dialog.Entries()[1].name, "c.png");
    // ui.click runs frames of its own, so it gets the same draw-and-collect step as frames(). Row
    // 1 is the file, as row 0 is "../".
    for (int i = 0; i < 2; ++i) // a double click
        ui.click(
            entryRow(1), 0,
            [&]
            {
                if (dialog.Draw())
                    chosen.push_back(dialog.Result().generic_string());
            },
            1);
    EXPECT_EQ(chosen, (std::vector<std::string>{"sub/c.png", "sub/c.png"}));
    EXPECT_FALSE(dialog.IsOpen());
}
} // namespace
