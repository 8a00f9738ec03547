// Test entry for binaries without a GL context: GoogleTest's own, but a run
// with skips says so to CTest.
#include "skipped_status.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    return statusWithSkips(RUN_ALL_TESTS());
}
