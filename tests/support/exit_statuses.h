#pragma once

// The exit statuses the tests expect, as dist/exit-statuses lists them
// (tests/CMakeLists.txt reads them from there): the contract the program is held
// to, never its own constants.
inline constexpr int expectedOpenFailed = KORVALE_EXPECTED_OPEN_FAILED;
inline constexpr int expectedNoMemory = KORVALE_EXPECTED_NO_MEMORY;
inline constexpr int expectedReadFailed = KORVALE_EXPECTED_READ_FAILED;
inline constexpr int expectedDisplayLost = KORVALE_EXPECTED_DISPLAY_LOST;
