/*
 * Checks the record of which window listens to which event. listen returns an id that unlisten
 * needs together with the same window's label, listening answers whether at least one listener
 * remains, and forget clears a window when its page changes.
 */
#include "framework/event_listeners.hpp"

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(EventListeners, AWindowHearsOnlyTheEventsItsPageListensTo) {
    EventListeners l;
    l.listen("main", "a");
    EXPECT_TRUE(l.listening("main", "a"));
    EXPECT_FALSE(l.listening("main", "b"));
    EXPECT_FALSE(l.listening("other", "a"));
    // A prefix of a registered label is not a match.
    EXPECT_FALSE(l.listening("mai", "a"));
}

// Listening twice to the same event makes two separate listeners, so the window goes on hearing it
// until both ids are removed.
TEST(EventListeners, UnlistenRemovesOneListenerOfItsOwnWindow) {
    EventListeners l;
    const auto first = l.listen("main", "a");
    const auto second = l.listen("main", "a");
    const auto other = l.listen("other", "a");
    EXPECT_NE(first, second);
    EXPECT_NE(second, other);
    // Another window's id, and an id never given, change nothing.
    l.unlisten("main", other);
    l.unlisten("main", 999999);
    EXPECT_TRUE(l.listening("main", "a"));
    l.unlisten("main", first);
    EXPECT_TRUE(l.listening("main", "a"));
    l.unlisten("main", second);
    EXPECT_FALSE(l.listening("main", "a"));
    EXPECT_TRUE(l.listening("other", "a"));
}

TEST(EventListeners, ANewPageOfAWindowStartsWithoutListeners) {
    EventListeners l;
    l.listen("main", "a");
    l.listen("main", "b");
    l.listen("other", "a");
    // Clears the window's listeners for every event at once, without needing their ids.
    l.forget("main");
    EXPECT_FALSE(l.listening("main", "a"));
    EXPECT_FALSE(l.listening("main", "b"));
    EXPECT_TRUE(l.listening("other", "a"));
    // The window's next page registers afresh.
    l.listen("main", "b");
    EXPECT_TRUE(l.listening("main", "b"));
    EXPECT_FALSE(l.listening("main", "a"));
}

} // namespace
} // namespace vexil
