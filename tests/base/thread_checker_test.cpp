#include "pelu/base/thread_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "pelu/test/thread_checks.h"

namespace pelu::util {
namespace {

struct ThreadCheckerTest : ::testing::Test {
  void SetUp() override {
    if (!kThreadChecks) GTEST_SKIP() << "thread checks are compiled out in this build";
  }
  test::CountThreadChecks checks;
  int failures() const { return checks.failures(); }
};

void on_other_thread(auto f) { std::thread(f).join(); }

TEST_F(ThreadCheckerTest, TheFirstThreadThatChecksOwnsTheObject) {
  ThreadChecker checker("the test's receiver");
  on_other_thread([&] { checker.check(); });
  EXPECT_EQ(failures(), 0);
  checker.check();
  EXPECT_EQ(failures(), 1);
  EXPECT_EQ(checks.last_role(), "the test's receiver");
  EXPECT_FALSE(checker.on_owner_thread());
}

TEST_F(ThreadCheckerTest, BoundAtConstructionItRefusesEveryOtherThread) {
  ThreadChecker checker("the main thread", BindTo::CurrentThread);
  checker.check();
  on_other_thread([&] { checker.check(); });
  EXPECT_EQ(failures(), 1);
}

TEST_F(ThreadCheckerTest, ACopyBelongsToTheThreadThatChecksItFirst) {
  ThreadChecker original("the sink", BindTo::CurrentThread);
  ThreadChecker copy = original;
  on_other_thread([&] { copy.check(); });
  EXPECT_EQ(failures(), 0);
  original.check();
  EXPECT_EQ(failures(), 0);
}

TEST_F(ThreadCheckerTest, DetachHandsTheObjectToTheNextThread) {
  ThreadChecker checker("the machine's owner");
  checker.check();
  checker.detach();
  on_other_thread([&] { checker.check(); });
  EXPECT_EQ(failures(), 0);
  checker.check();
  EXPECT_EQ(failures(), 1);
}

TEST_F(ThreadCheckerTest, TwoThreadsRacingToBeFirstGiveOneOwnerAndOneFailure) {
  for (int round = 0; round < 100; ++round) {
    const int before = failures();
    ThreadChecker checker("the raced object");
    std::atomic<bool> go{false};
    auto body = [&] {
      while (!go) std::this_thread::yield();
      checker.check();
    };
    std::thread a(body), b(body);
    go = true;
    a.join();
    b.join();
    ASSERT_EQ(failures(), before + 1) << "round " << round;
  }
}

using ThreadCheckerDeathTest = ThreadCheckerTest;

TEST_F(ThreadCheckerDeathTest, TheDefaultHandlerNamesTheRoleAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_thread_check_handler(nullptr);
  ThreadChecker checker("the chunk channel's receiver", BindTo::CurrentThread);
  EXPECT_DEATH(on_other_thread([&] { checker.check(); }),
               "thread check failed: the chunk channel's receiver is used from thread");
}

TEST(ThreadCheckerOff, CompiledOutChecksNeverFire) {
  if (kThreadChecks) GTEST_SKIP() << "thread checks are compiled in this build";
  EXPECT_EQ(sizeof(ThreadChecker), 1u);  // holds nothing
  ThreadChecker checker("anything", BindTo::CurrentThread);
  std::thread([&] {
    checker.check();
    EXPECT_TRUE(checker.on_owner_thread());
  }).join();
}

}  // namespace
}  // namespace pelu::util
