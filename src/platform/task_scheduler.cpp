/*
 * Runs tasks on a pool of worker threads, taken in the order they were added. One mutex guards the
 * queue, the running count and the stop flag; adding a task wakes a worker, and finishing the last
 * wakes the waiters.
 */
#include "platform/task_scheduler.h"

TaskScheduler::~TaskScheduler() { Shutdown(); }

void TaskScheduler::Initialize(uint32_t threadCount)
{
    // Earlier workers are joined before the flag is cleared, or they would miss the stop.
    Shutdown();
    std::lock_guard lock(mutex);
    stopping = false;
    for (uint32_t i = 0; i < threadCount; ++i)
        workers.emplace_back([this] { WorkerLoop(); });
}

void TaskScheduler::AddTaskSet(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex);
        if (workers.empty())
        {
            // No pool: run on the caller so no work is lost.
            ++running;
        }
        else
        {
            queue.push_back(std::move(task));
            wake.notify_one();
            return;
        }
    }
    task();
    std::lock_guard lock(mutex);
    --running;
    idle.notify_all();
}

void TaskScheduler::WaitforAll()
{
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return queue.empty() && running == 0; });
}

void TaskScheduler::Shutdown()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        wake.notify_all();
    }
    // Joined with the mutex released, as the workers need it to drain the queue and leave.
    for (auto& worker : workers)
        worker.join();
    workers.clear();
}

void TaskScheduler::WorkerLoop()
{
    std::unique_lock lock(mutex);
    for (;;)
    {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return; // stopping, and everything queued has run
        auto task = std::move(queue.front());
        queue.pop_front();
        // Counted under the same lock as the pop, so no waiter sees an empty queue and zero
        // running before this task is done.
        ++running;
        lock.unlock();
        task();
        lock.lock();
        --running;
        if (queue.empty() && running == 0)
            idle.notify_all();
    }
}
