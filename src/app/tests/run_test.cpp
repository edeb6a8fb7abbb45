/*
 * Tests run_with, which starts the app from a RunSteps set of replaceable hooks. Each test swaps
 * one hook to force a failure or observe a value, then checks the exit code and what reached
 * stderr. A thread that cannot start and a failing build both return 101. A failing context ends
 * the whole process with 101 from the builder thread.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "run.h"

using namespace quillory;

namespace {

// Only the asset hook is replaced, with an empty table; every other step keeps its default.
RunSteps quiet_steps() {
  RunSteps steps;
  steps.assets = [] { return AssetTable{}; };
  return steps;
}

}  // namespace

TEST(RunStep, ThreadThatCannotStartEndsWith101) {
  RunSteps steps = quiet_steps();
  // EAGAIN is errno 11 on Linux, which the message shows as (os error 11).
  steps.create_thread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_with(steps), 101);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("unable to create thread with 8MiB stack: "), std::string::npos) << err;
  EXPECT_NE(err.find("(os error 11)"), std::string::npos) << err;
}

TEST(RunStep, ContextThreadGetsAnEightMebibyteStack) {
  RunSteps steps = quiet_steps();
  std::size_t seen = 0;
  steps.create_thread = [&seen](pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
    pthread_attr_getstacksize(attr, &seen);
    return pthread_create(t, attr, fn, arg);
  };
  // Throwing from the build hook stops the run after the thread has started, so only the recorded
  // stack size matters.
  steps.build_app = [](qhost::Builder&, AppContext) -> std::unique_ptr<qhost::App> {
    throw qhost::HostError("stop here");
  };
  testing::internal::CaptureStderr();
  run_with(steps);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen, 8u * 1024 * 1024);
}

TEST(RunStep, BuildFailureEndsWith101) {
  RunSteps steps = quiet_steps();
  steps.build_app = [](qhost::Builder&, AppContext) -> std::unique_ptr<qhost::App> {
    throw qhost::HostError("no display");
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_with(steps), 101);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error while building quillory: no display"),
            std::string::npos);
}

TEST(RunStepDeathTest, ContextFailureEndsTheProcessWith101) {
  RunSteps steps = quiet_steps();
  steps.build_context = [](AssetTable) -> AppContext { throw std::runtime_error("bad version"); };
  // The builder thread reports first, then the one fixed line; the main
  // thread adds no report of its own.
  EXPECT_EXIT(run_with(steps), testing::ExitedWithCode(101),
              "thread 'quillory-ctx' failed: bad version\nthe generated application context failed during creation\n$");
}
