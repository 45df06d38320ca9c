// The importer's process as its callers meet it: how it ends when its reader is slow or gone, and where its
// library's log goes. No GPU: only the model comes back.
#include "scene/lwo_import.h"
#include "test_support.h"
#include "tools/model_writers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

const bool importerKnown = (lwoImporterSettings().program = QUORVANE_BINARY, true);

// A flat grid of n by n quads: its answer holds many times what a pipe does.
std::vector<uint8_t> gridLwo(uint32_t n)
{
    std::vector<float> points;
    for (uint32_t y = 0; y <= n; ++y)
        for (uint32_t x = 0; x <= n; ++x)
            points.insert(points.end(), {float(x), float(y), 0.0f});
    std::vector<std::vector<uint32_t>> quads;
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
        {
            const uint32_t corner = y * (n + 1) + x;
            quads.push_back({corner, corner + n + 1, corner + n + 2, corner + 1});
        }
    return writeLwo2(points, quads, std::vector<uint16_t>(quads.size(), 0), {{"grid", false, {}}});
}

enum class Reader
{
    Prompt,       // polls until the import is done
    Late,         // looks again only after the time limit has passed
    Stalled,      // polls an importer that waits without working
    KilledAtOnce, // the process that started the import is killed as soon as it has started it
    KilledMidway, // ... or once the import is under way
};

struct Case
{
    const char* name;
    std::vector<uint8_t> (*file)();
    std::chrono::milliseconds limit;
    Reader reader;
    size_t triangles; // of the imported model
};

size_t triangleCount(const LwoModel& model)
{
    size_t triangles = 0;
    for (const LwoMesh& mesh : model.meshes)
        triangles += mesh.triangles.size() / 3;
    return triangles;
}

// The CPU time a process has spent, in clock ticks; -1 when it is not there.
long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')'); // the command name may hold spaces
    if (name == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(name + 2));
    std::string field;
    long user = 0, system = 0;
    for (int k = 3; k <= 13 && fields >> field; ++k)
        continue; // state to cmajflt
    fields >> user >> system;
    return fields ? user + system : -1;
}

// The one child of a process, 0 while it has none.
pid_t onlyChild(pid_t parent)
{
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = 0;
    in >> child;
    return child;
}

// The importer, started by a process of its own that is then killed, must end too: this process takes in the
// orphan (as the subreaper of its descendants) and reaps it. Its wait status, or -1 when it has not ended in a
// generous time (it is then killed).
int statusOfOrphanedImporter(const std::vector<uint8_t>& bytes, bool midway)
{
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t parent = fork();
    if (parent == 0)
    {
        setpgid(0, 0); // the importer joins the group, so that a failed run can end both
        LwoImport import;
        const char started = import.start(bytes.data(), bytes.size()) ? 1 : 0;
        (void)!write(ready[1], &started, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char started = 0;
    EXPECT_EQ(read(ready[0], &started, 1), 1);
    close(ready[0]);
    EXPECT_EQ(started, 1);
    const auto until = std::chrono::steady_clock::now() + 30s;
    // Under way: a fifth of a second of CPU time is far more than the program takes to start.
    for (pid_t importer = 0; midway && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms))
        if ((importer = onlyChild(parent)) > 0 && cpuTicks(importer) >= sysconf(_SC_CLK_TCK) / 5)
            break;
    kill(parent, SIGKILL);
    EXPECT_EQ(waitpid(parent, nullptr, 0), parent);
    int status = -1;
    pid_t ended = 0;
    while (ended == 0 && std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(10ms);
        ended = waitpid(-1, &status, WNOHANG);
    }
    if (ended <= 0)
    {
        kill(-parent, SIGKILL);
        while (waitpid(-1, nullptr, 0) > 0)
            continue;
        status = -1;
    }
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    return status;
}
} // namespace

TEST(LwoImporterProcessTest, EndsWithItsParentAndNeitherWaitsForItsReaderNorWritesToTheConsole)
{
    // Well-formed, but it keeps the importer busy for long.
    const auto slow = [] { return sampleLwoBox({"box", false, {}}, 64000); };
    const Case cases[] = {
        {"a box read at once",
         [] {
             return sampleLwoBox({"box", false, {}});
         },
         10000ms, Reader::Prompt, 12},
        // An answer far larger than a pipe, read only after the limit: the import's own time is what counts.
        {"a grid read late", [] { return gridLwo(100); }, 1000ms, Reader::Late, 20000},
        {"an importer that waits",
         [] {
             return sampleLwoBox({"box", false, {}});
         },
         100ms, Reader::Stalled, 0},
        {"a slow file whose parent is killed at once", slow, 60000ms, Reader::KilledAtOnce, 0},
        {"a slow file whose parent is killed midway", slow, 60000ms, Reader::KilledMidway, 0},
    };
    const LwoImporterSettings defaults = lwoImporterSettings();
    // Spends no CPU time at all.
    ScopedTempDir dir;
    writeTextFile(dir.path / "waits", "#!/bin/sh\nexec sleep 60\n");
    std::filesystem::permissions(dir.path / "waits", std::filesystem::perms::owner_all);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.file();
        lwoImporterSettings().timeLimit = c.limit;
        lwoImporterSettings().program = c.reader == Reader::Stalled ? (dir.path / "waits").string() : defaults.program;
        const bool orphaned = c.reader == Reader::KilledAtOnce || c.reader == Reader::KilledMidway;
        // Standard output is looked at only while the importer runs (the checks print there when they fail).
        testing::internal::CaptureStdout();
        int status = -1;
        bool imported = false;
        LwoModel model;
        std::string error, libraryLog;
        if (orphaned)
            status = statusOfOrphanedImporter(bytes, c.reader == Reader::KilledMidway);
        else
        {
            LwoImport import;
            if (import.start(bytes.data(), bytes.size()) && c.reader == Reader::Late)
                std::this_thread::sleep_for(c.limit * 3 / 2);
            while (!import.poll(100ms))
                continue;
            imported = import.take(model, error);
            libraryLog = import.libraryLog();
        }
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        if (orphaned)
        {
            // Killed by the signal its parent's death sends, or ended before it imported anything as it found its
            // parent gone.
            const bool killed = status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            const bool quit =
                c.reader == Reader::KilledAtOnce && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 2;
            EXPECT_TRUE(killed || quit) << "status " << status;
            continue;
        }
        if (c.reader == Reader::Stalled)
        {
            EXPECT_EQ(error, "the importer was still running after 1000 ms, so it was stopped");
            continue;
        }
        EXPECT_TRUE(imported) << error;
        EXPECT_EQ(triangleCount(model), c.triangles);
        // The library's log comes back to the caller.
        EXPECT_NE(libraryLog.find("Info,"), std::string::npos) << libraryLog;
    }
    lwoImporterSettings() = defaults;
}
