// Checks inside a death-test child: gtest reports them only in the parent,
// so the child collects its own failures and says them on standard error,
// where the death test shows them.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

// Runs body; a body that returns ends the child with 0 when every check in
// it held, else with 1 and the failed checks on standard error.
template <class F> [[noreturn]] void checkedchild(F body) {
  ::testing::TestPartResultArray failed;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failed);
    body();
  }
  for (int i = 0; i < failed.size(); i++) {
    const auto &r = failed.GetTestPartResult(i);
    fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
            r.message());
  }
  fflush(stdout);
  fflush(stderr);
  _exit(failed.size() ? 1 : 0);
}
