#pragma once

// How a test binary tells CTest that it skipped: with nothing failed, nothing
// passed and something skipped, it ends with the status CTest names in
// KORVALE_SKIPPED_STATUS (its SKIP_RETURN_CODE); a run that passed something
// passes, so that a skip never hides a pass. Either way each skip gets a
// closing line with its reason, which scripts/test gathers after CTest's
// summary. Run by hand, without that variable, a skip ends with 0 as
// GoogleTest's own does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

inline int statusWithSkips(int result) {
    const testing::UnitTest &unitTest = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unitTest.total_test_suite_count(); ++i) {
        const testing::TestSuite &suite = *unitTest.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo &test = *suite.GetTestInfo(j);
            const testing::TestResult &outcome = *test.result();
            if (!test.should_run() || !outcome.Skipped()) {
                continue;
            }
            const char *reason = "";
            for (int k = 0; k < outcome.total_part_count(); ++k) {
                if (outcome.GetTestPartResult(k).skipped()) {
                    reason = outcome.GetTestPartResult(k).message();
                }
            }
            std::printf("SKIPPED: %s.%s: %s\n", suite.name(), test.name(), reason);
        }
    }
    const char *skippedStatus = std::getenv("KORVALE_SKIPPED_STATUS");
    if (result == 0 && skippedStatus != nullptr && unitTest.skipped_test_count() > 0 &&
        unitTest.successful_test_count() == 0) {
        return std::atoi(skippedStatus);
    }
    return result;
}
