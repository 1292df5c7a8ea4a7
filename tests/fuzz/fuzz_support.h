// Shared pieces of the fuzz targets: a check that stops the run with a
// finding, and the test support's own failures turned into findings.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// Unlike assert(), never compiled out.
#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (false)

namespace zapline::fuzz {

// The scripted connection reports a reader that receives past the end of
// its script through GoogleTest; outside a test that is only recorded.
inline void StopOnTestSupportFailures() {
  if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
    std::fprintf(stderr, "fuzz: the test support reported a failure\n");
    std::abort();
  }
}

}  // namespace zapline::fuzz
