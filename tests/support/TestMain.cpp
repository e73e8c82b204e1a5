// The main of every test program (instead of gtest_main).
#include <gtest/gtest.h>

#include "support/StartingThreads.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    {
        // The first trace of a thread makes GoogleTest start a thread that
        // watches it; start the main thread's now, not in the last test.
        SCOPED_TRACE("start");
    }
    zel::test::WaitForStartingThreads();
    const int result = RUN_ALL_TESTS();
    zel::test::WaitForStartingThreads();
    return result;
}
