#pragma once

// Helpers for the math tests. Floats are compared bit for bit: a tolerance
// cannot see a last-bit fault or a zero of the wrong sign.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>

#include <gtest/gtest.h>

inline uint32_t floatBits(float value) {
    return std::bit_cast<uint32_t>(value);
}

inline float floatFromBits(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// Keeps the optimiser from folding a computation on constants at compile time,
// so that the tests run the same generated code the program runs.
template <typename T> T opaque(T value) {
    asm volatile("" : "+m"(value));
    return value;
}

// "0x3f800000 (0x1p+0, 1)" for messages.
inline std::string describeFloat(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08x (%a, %.9g)", floatBits(value),
                  static_cast<double>(value), static_cast<double>(value));
    return text;
}

// Compares two float sequences bit for bit; on a mismatch lists every element,
// with `label(k)` naming element k, and marks the ones that differ.
template <typename Label>
testing::AssertionResult sameBits(std::span<const float> expected, std::span<const float> actual,
                                  Label label) {
    bool same = expected.size() == actual.size();
    for (size_t k = 0; same && k < expected.size(); ++k) {
        same = floatBits(expected[k]) == floatBits(actual[k]);
    }
    if (same) {
        return testing::AssertionSuccess();
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    if (expected.size() != actual.size()) {
        failure << "expected " << expected.size() << " floats, got " << actual.size() << "\n";
    }
    for (size_t k = 0; k < expected.size() && k < actual.size(); ++k) {
        const bool differs = floatBits(expected[k]) != floatBits(actual[k]);
        failure << (differs ? "  * " : "    ") << label(k) << ": expected "
                << describeFloat(expected[k]) << ", actual " << describeFloat(actual[k]) << "\n";
    }
    return failure;
}

inline testing::AssertionResult sameBits(float expected, float actual) {
    if (floatBits(expected) == floatBits(actual)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "expected " << describeFloat(expected) << ", actual " << describeFloat(actual);
}

inline testing::AssertionResult sameBits(std::span<const float> expected,
                                         std::span<const float> actual) {
    return sameBits(expected, actual, [](size_t k) {
        char label[32];
        std::snprintf(label, sizeof label, "[%zu]", k);
        return std::string(label);
    });
}

// A float of random sign and significand whose exponent is drawn from
// [minExponent, maxExponent] (normal range only), built from the generator's
// raw bits so that a seed gives the same values with any standard library.
inline float randomFloat(std::mt19937 &rng, int minExponent, int maxExponent) {
    const uint32_t span = static_cast<uint32_t>(maxExponent - minExponent + 1);
    const uint32_t exponent = static_cast<uint32_t>(minExponent + 127) + rng() % span;
    const uint32_t sign = rng() & 0x80000000u;
    const uint32_t significand = rng() & 0x007fffffu;
    return floatFromBits(sign | (exponent << 23) | significand);
}
