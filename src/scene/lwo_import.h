#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class Object;

// One mesh of a LightWave object as the importer read it: its material's name and diffuse colour, its vertices
// (normals and colours only when the file gives them) and its triangles over its own vertices.
struct LwoMesh
{
    std::string material;
    float diffuse[3] = {0, 0, 0};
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
// with the switch "-lwo_import", which reads the file's bytes from standard input and answers on descriptor 3. An
// import that runs past `timeLimit` is stopped and the file refused.
struct LwoImporterSettings
{
    std::string program;
    std::chrono::milliseconds timeLimit{10000};
};
LwoImporterSettings& lwoImporterSettings();
constexpr int kImporterAnswerFd = 3;
// The import-only mode: standard input to the answer; the process's exit code.
int lwoImporterMain();

// Whether the bytes can be a LightWave object at all (the importer would take them for any format whose signature
// they happen to match); false with its reason.
bool lwoCheckFile(const void* bytes, size_t size, std::string& error);
std::string lwoEncodeMessage(bool imported, const LwoModel& model, const std::string& error);
// The importer's answer as a model whose every count, size and index agrees; false with its reason.
bool lwoDecodeMessage(const std::string& message, LwoModel& model, std::string& error);

// One import in its own process, polled until it is done, so that a caller can keep drawing meanwhile.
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
    // Reads what the importer sends for at most `wait`; true once it is done, failed or stopped at its time limit.
    bool poll(std::chrono::milliseconds wait);
    // The decoded, checked model of a finished import; false with the reason otherwise.
    bool take(LwoModel& result, std::string& problem);

  private:
    // An answer far larger than its file is not a model the file holds.
    static constexpr size_t kAnswerBytesPerFileByte = 64;
    static constexpr size_t kAnswerBytesExtra = size_t(1) << 20;
    size_t maxAnswerBytes() const;
    bool finish(const std::string& problem);
    pid_t child = 0;
    int answer = -1;
    size_t fileSize = 0;
    std::chrono::steady_clock::time_point deadline;
    std::string message;
    std::string error;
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
