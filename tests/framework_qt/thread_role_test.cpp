// The runtime's main-thread paths catch a call from another thread in debug
// builds.

#include <gtest/gtest.h>

#include <thread>

#include "bridge.h"
#include "engine.h"
#include "pelu/test/thread_checks.h"
#include "qt_app.h"
#include "qt_cookies.h"
#include "qt_test_faces.h"
#include "qt_window.h"
#include "scheme_handler.h"

namespace pelu::fw::test {
namespace {

TEST(ThreadRoles, TheCookieMirrorReadOffTheMainThreadIsCaught) {
  // Without the checks no failure would be counted, and the expected 1 could not be reached.
  if (!util::kThreadChecks) GTEST_SKIP() << "thread checks are compiled out in this build";
  // cookies() is called on the Qt class itself, so the handle's object is cast down to it first.
  auto* qt_app = dynamic_cast<qt::QtApp*>(app().get());
  ASSERT_NE(qt_app, nullptr);
  pelu::test::CountThreadChecks checks;
  (void)qt_app->cookies();
  // The main thread may read, so the count stays 0 until the other thread calls.
  EXPECT_EQ(checks.failures(), 0);
  std::thread([&] { (void)qt_app->cookies(); }).join();
  EXPECT_EQ(checks.failures(), 1);
  EXPECT_EQ(checks.last_role(), "the Qt runtime's main thread");
}

}  // namespace
}  // namespace pelu::fw::test
