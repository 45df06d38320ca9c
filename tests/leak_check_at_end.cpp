// Sanitizer build only: leaks are looked for once the tests have run, while the program's globals still hold
// what they keep for the whole run. The end-of-process check comes after their destructors, when a registry's
// entries would read as lost.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

namespace
{
struct LeakCheckAtEnd : testing::Environment
{
    void TearDown() override { __lsan_do_leak_check(); }
};

const testing::Environment* const leakCheck = testing::AddGlobalTestEnvironment(new LeakCheckAtEnd);
} // namespace
