/*
 * Counts finished tasks to check that none is lost: after a wait, after a shutdown, and when one
 * is added with the workers gone.
 */
#include "platform/task_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

TEST(TaskScheduler, WaitForAllCoversEveryTaskAdded)
{
    TaskScheduler pool;
    pool.Initialize(4);
    EXPECT_EQ(pool.ThreadCount(), 4u);
    std::atomic<int> done{0};
    for (int i = 0; i < 64; ++i)
        pool.AddTaskSet(
            [&]
            {
                // The delay keeps tasks pending when the wait begins, so a wait that returned
                // early would leave the count below 64.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                done.fetch_add(1);
            });
    pool.WaitforAll();
    EXPECT_EQ(done.load(), 64);

    pool.AddTaskSet([&] { done.fetch_add(1); });
    pool.Shutdown(); // queued work still runs before the workers stop
    EXPECT_EQ(done.load(), 65);
    pool.AddTaskSet([&] { done.fetch_add(1); }); // no workers: runs on the caller
    EXPECT_EQ(done.load(), 66);
}
