#pragma once

// The suite's one rule for a test that cannot run, as tests/support/skip.sh
// is for the shell tests (docs/contributing/testing.md, "Skips"):
//   ZOBAL_UNAVAILABLE(why)  something CI has is missing (a tool, root, a
//                           device): a skip on an ordinary machine, a
//                           failure under CI=true
//   ZOBAL_NOT_HERE(why)     this host cannot give what the test needs (no
//                           /proc, an emulator): a skip everywhere
// Each skip appends "Suite.Name: why" to the file ZOBAL_SKIP_LOG names.

#include <gtest/gtest.h>

#include <string>

namespace zobal::testing {

/// Whether this is a CI run (CI=true), where every tool the tests need is
/// installed.
bool underCi();

/// Notes the current test's skip in ZOBAL_SKIP_LOG's file, when it is set.
void noteSkip(const std::string& why);

}  // namespace zobal::testing

#define ZOBAL_NOT_HERE(why)                 \
  do {                                      \
    const std::string zobal_why_{why};      \
    ::zobal::testing::noteSkip(zobal_why_); \
    GTEST_SKIP() << zobal_why_;             \
  } while (false)

#define ZOBAL_UNAVAILABLE(why)                                 \
  do {                                                         \
    const std::string zobal_why_{why};                         \
    if (::zobal::testing::underCi()) {                         \
      GTEST_FAIL() << zobal_why_ << " (needed under CI=true)"; \
    }                                                          \
    ::zobal::testing::noteSkip(zobal_why_);                    \
    GTEST_SKIP() << zobal_why_;                                \
  } while (false)
