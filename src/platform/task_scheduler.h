#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Worker pool running independent task sets; each set is one callable.
class TaskScheduler
{
  public:
    ~TaskScheduler();
    void Initialize(uint32_t threadCount);
    void AddTaskSet(std::function<void()> task);
    // Blocks until every task added so far has finished.
    void WaitforAll();
    void Shutdown();
    uint32_t ThreadCount() const { return static_cast<uint32_t>(workers.size()); }

  private:
    void WorkerLoop();

    std::vector<std::thread> workers;
    std::deque<std::function<void()>> queue;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    uint32_t running = 0;
    bool stopping = false;
};
