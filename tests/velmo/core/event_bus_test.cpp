/*
 * Checks the order in which EventBus calls listeners: every Page listener for an event runs before
 * every native one, each group in the order it was added, and listeners of other events are not
 * called.
 */
#include "velmo/core/event_bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

using ::testing::ElementsAre;

TEST(EventBus, PageListenersHearAnEventBeforeNativeOnes) {
  EventBus bus;
  std::vector<std::string> heard;
  // Each listener appends its own label, so the vector records the call order.
  auto record = [&](const std::string& who) { return [&heard, who](const ShellEvent&) { heard.push_back(who); }; };
  ASSERT_TRUE(bus.listen("e", EventTarget::app(), record("native 1")).ok());
  ASSERT_TRUE(bus.listen("e", EventTarget::any(), record("page 1"), ListenerKind::Page).ok());
  ASSERT_TRUE(bus.listen("e", EventTarget::app(), record("native 2")).ok());
  ASSERT_TRUE(bus.listen("e", EventTarget::any(), record("page 2"), ListenerKind::Page).ok());
  ASSERT_TRUE(bus.listen("other", EventTarget::any(), record("other page"), ListenerKind::Page).ok());
  ASSERT_TRUE(bus.emit("e", "[]").ok());
  EXPECT_THAT(heard, ElementsAre("page 1", "page 2", "native 1", "native 2"));
}

}  // namespace
}  // namespace velmo
