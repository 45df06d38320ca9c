#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class Object;

// One mesh of a LightWave object as the importer read it: its material's name, diffuse colour and sidedness, its
// vertices (normals and colours only when the file gives them) and its triangles over its own vertices.
struct LwoMesh
{
    std::string material;
    float diffuse[3] = {0, 0, 0};
    bool doubleSided = false;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> colours;
    std::vector<uint32_t> triangles;
};

struct LwoModel
{
    std::vector<LwoMesh> meshes;
    bool hasNormals = false;
    bool hasColours = false;
    size_t droppedFaces = 0; // points and lines, which have no triangle
};

// The importer runs as a fresh program: `program` (this program's own executable, handed down at start-up) started
// with the switch "-lwo_import" and its limits, which reads the file's bytes from standard input and answers on
// descriptor 3. An import that spends more than `timeLimit` of CPU time is stopped and the file refused; so is an
// importer still there at ten times the limit on the wall clock (one that waits rather than works: a busy machine
// stretches a working one's time only so far).
struct LwoImporterSettings
{
    std::string program;
    std::chrono::milliseconds timeLimit{10000};
};
LwoImporterSettings& lwoImporterSettings();
constexpr int kImporterAnswerFd = 3;
// The import-only mode, given the program's arguments: standard input to the answer; the process's exit code.
int lwoImporterMain(int argc, char** argv);

// Whether the bytes can be a LightWave object at all (the importer would take them for any format whose signature
// they happen to match); false with its reason.
bool lwoCheckFile(const void* bytes, size_t size, std::string& error);
// The file's first point at `p` (NaN matching NaN), numbered as a user finds it: its layer (LAYR) and its place
// among the layer's points (PNTS). The import keeps the coordinates the file gives but makes and orders its vertices
// its own way, so the coordinates are the way back from a vertex to the file.
bool lwoFindPoint(const void* bytes, size_t size, const float* p, uint32_t& layer, uint64_t& point);
std::string lwoEncodeMessage(bool imported, const LwoModel& model, const std::string& error);
// The importer's answer as a model whose every count, size and index agrees; false with its reason.
bool lwoDecodeMessage(const std::string& message, LwoModel& model, std::string& error);

// One import in its own process, polled until it is done, so that a caller can keep drawing meanwhile. The importer
// writes its answer and its library's log into memory files, so a caller that polls seldom never slows it down. It
// dies with the thread that started it.
class LwoImport
{
  public:
    LwoImport() = default;
    LwoImport(const LwoImport&) = delete;
    LwoImport& operator=(const LwoImport&) = delete;
    // An unfinished importer is stopped.
    ~LwoImport();
    // False when the importer cannot start (take() then gives the reason).
    bool start(const void* bytes, size_t size);
    // Waits for the importer for at most `wait`; true once it is done, failed or stopped at its time limit.
    bool poll(std::chrono::milliseconds wait);
    // The decoded, checked model of a finished import; false with the reason otherwise.
    bool take(LwoModel& result, std::string& problem);
    // What the importer's library logged, once the import is done or stopped (its start, when that is long).
    const std::string& libraryLog() const { return log; }

  private:
    // An answer far larger than its file is not a model the file holds.
    static constexpr size_t kAnswerBytesPerFileByte = 64;
    static constexpr size_t kAnswerBytesExtra = size_t(1) << 20;
    static constexpr size_t kLogBytesKept = size_t(1) << 16;
    static constexpr int kClockLimitFactor = 10;
    size_t maxAnswerBytes() const;
    // The importer has ended with this wait status: its answer decoded, or the reason it gives none.
    void collect(int status);
    bool finish(const std::string& problem);
    void closeFiles();
    pid_t child = 0;
    int exited = -1;  // readable once the importer has ended
    int answer = -1;  // memory file
    int logFile = -1; // memory file
    size_t fileSize = 0;
    std::chrono::milliseconds cpuLimit{0};
    std::chrono::steady_clock::time_point deadline; // on the wall clock
    std::string error;
    std::string log;
    LwoModel model;
    bool decoded = false;
};

// The file's bytes through the importer, which reads them in its own process (a fault or a stall of the library
// there refuses the file); false with its reason. Nothing is made on the GPU.
bool lwoReadModel(const void* bytes, size_t size, LwoModel& model, std::string& error);

// A LightWave object file (asset path) in two steps, so that the editor keeps drawing while it is imported: the
// import started (null after a log line when the file cannot be read or is no LightWave object), then, once its
// poll() says it is done, the object (null after a log line).
std::unique_ptr<LwoImport> lwoLoadBegin(const char* path);
Object* lwoLoadEnd(const char* path, LwoImport& import);

// A LightWave object file (asset path) as one object: one surface per mesh, coloured by its material's diffuse
// colour; null after a log line when the file cannot be read or imported.
Object* entLoadLWO(const char* path);
