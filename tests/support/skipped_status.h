#pragma once

// How a test binary tells CTest that it skipped something: with every test
// passed or skipped and at least one skipped, it ends with the status CTest
// names in KORVALE_SKIPPED_STATUS (its SKIP_RETURN_CODE). Run by hand, without
// that variable, a skip ends with 0 as GoogleTest's own does.
#include <gtest/gtest.h>

#include <cstdlib>

inline int statusWithSkips(int result) {
    const char *skippedStatus = std::getenv("KORVALE_SKIPPED_STATUS");
    if (result == 0 && skippedStatus != nullptr &&
        testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        return std::atoi(skippedStatus);
    }
    return result;
}
