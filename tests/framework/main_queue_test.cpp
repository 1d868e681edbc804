/*
 * Checks the queue that carries work to the main thread through GLib's default main context. The
 * thread running a test acts as the main thread: it creates the queue, lets other threads hand in
 * work and then turns the loop by hand, so that what has run before and after a turn can be told
 * apart. The last tests cover releasers, which move the freeing of an object to the main thread
 * and go on working after their queue is closed.
 */
#include "framework/gtk/main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vexil::testing {
namespace {

// Runs the turns of the default main context that are due; the queue's drains are among them.
void turn_main_loop() {
    // FALSE keeps an iteration from blocking, so the loop ends as soon as nothing is due. The
    // limit of 100 ends it even if some source is ready on each turn.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// The thread takes fn itself, so that what fn captured is let go of there.
template <class F> void on_other_thread(F&& fn) {
    // Joining here means the thread has finished before the caller goes on, so the test can read
    // its results without a lock.
    std::thread(std::forward<F>(fn)).join();
}

// Records the thread it was freed on.
struct Tracked {
    // Points to a variable of the test, since a member could not be read once the object is freed.
    std::optional<std::thread::id>* freed_on;
    ~Tracked() { *freed_on = std::this_thread::get_id(); }
};

TEST(MainQueue, CarriesWorkFromOtherThreadsToTheMainLoopInOrder) {
    MainQueue queue;
    std::vector<std::string> ran;
    std::vector<bool> on_main;
    on_other_thread([&] {
        EXPECT_FALSE(queue.on_main_thread());
        // The name is captured by value because the loop variable is gone by the time the queued
        // work runs.
        for (const char* name : {"a", "b", "c"})
            queue.run([&, name] {
                ran.push_back(name);
                on_main.push_back(queue.on_main_thread());
            });
    });
    // The other thread has been joined by now, so this work is queued after a, b and c.
    queue.post([&] { ran.push_back("d"); });
    EXPECT_TRUE(ran.empty()); // nothing runs before the loop turns
    turn_main_loop();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(on_main, (std::vector<bool>{true, true, true}));
}

TEST(MainQueue, RunsAtOnceOnTheMainThreadButPostAlwaysWaits) {
    MainQueue queue;
    std::vector<std::string> ran;
    // run() on the main thread executes its work before it returns. The post() inside it is queued
    // even though it is called on the same thread, so its text is missing until the loop turns.
    queue.run([&] {
        queue.post([&] { ran.push_back("posted from inside"); });
        ran.push_back("run");
    });
    EXPECT_EQ(ran, std::vector<std::string>{"run"});
    turn_main_loop();
    EXPECT_EQ(ran, (std::vector<std::string>{"run", "posted from inside"}));
}

TEST(MainQueue, FailingWorkDoesNotStopTheWorkAfterIt) {
    MainQueue queue;
    bool later_ran = false;
    queue.post([] { throw std::runtime_error("broken"); });
    // An int is not derived from std::exception, so catching that type alone would let this one
    // escape into GLib's C code.
    queue.post([] { throw 7; });
    queue.post([&] { later_ran = true; });
    turn_main_loop();
    EXPECT_TRUE(later_ran);
}

TEST(MainQueue, CancelledWorkNeverRuns) {
    MainQueue queue;
    std::vector<std::string> ran;
    auto record = [&](const char* name) { return [&ran, name] { ran.push_back(name); }; };
    MainQueue::Posted kept = queue.post_cancellable(record("kept"));
    MainQueue::Posted cancelled = queue.post_cancellable(record("cancelled"));
    cancelled.cancel();
    cancelled.cancel(); // a second cancel changes nothing
    { MainQueue::Posted dropped = queue.post_cancellable(record("dropped")); }
    // Assigning a new handle over this one cancels the work the old handle stood for, just as the
    // handle leaving its scope does above.
    MainQueue::Posted replaced = queue.post_cancellable(record("replaced"));
    replaced = queue.post_cancellable(record("replacement"));
    MainQueue::Posted moved_from = queue.post_cancellable(record("moved"));
    // The work goes along with the move: the handle moved from no longer controls it, and it runs
    // once.
    MainQueue::Posted moved_to = std::move(moved_from);
    turn_main_loop();
    EXPECT_EQ(ran, (std::vector<std::string>{"kept", "replacement", "moved"}));
    kept.cancel(); // after the work ran: harmless
}

TEST(MainQueue, ClosingDropsTheQueuedWork) {
    // The work would call into objects that go with the queue.
    int ran = 0;
    // Declared outside the block so that the handle outlives the queue, and its destructor runs
    // when the queue is already closed.
    MainQueue::Posted cancellable;
    {
        MainQueue queue;
        queue.post([&] { ++ran; });
        // On another thread run() only queues, so this work is still waiting when the queue
        // closes.
        on_other_thread([&] { queue.run([&] { ++ran; }); });
        cancellable = queue.post_cancellable([&] { ++ran; });
    }
    turn_main_loop();
    EXPECT_EQ(ran, 0);
}

TEST(MainQueue, ReleasesOnTheMainThreadWhateverThreadLetsGoLast) {
    const std::thread::id main_thread = std::this_thread::get_id();
    std::optional<std::thread::id> freed_on;
    MainQueue queue;
    // The deleter runs on whichever thread drops the last reference. It does not free the object
    // itself but passes that step to the releaser, which brings it to the main thread.
    auto held =
        std::shared_ptr<Tracked>(new Tracked{&freed_on}, [release = queue.releaser()](Tracked* t) {
            release([t] { delete t; });
        });
    // The lambda owns the only reference and is mutable so that it can drop it on the other
    // thread.
    on_other_thread([held = std::move(held)]() mutable { held.reset(); });
    EXPECT_FALSE(freed_on);
    turn_main_loop();
    EXPECT_EQ(freed_on, main_thread);

    // Let go of on the main thread, the object is freed at once.
    freed_on.reset();
    auto here =
        std::shared_ptr<Tracked>(new Tracked{&freed_on}, [release = queue.releaser()](Tracked* t) {
            release([t] { delete t; });
        });
    here.reset();
    EXPECT_EQ(freed_on, main_thread);
}

TEST(MainQueue, AReleaseQueuedAfterClosingStillRunsOnTheMainThread) {
    const std::thread::id main_thread = std::this_thread::get_id();
    std::optional<std::thread::id> freed_on;
    std::shared_ptr<Tracked> held;
    {
        MainQueue queue;
        held = std::shared_ptr<Tracked>(
            new Tracked{&freed_on},
            [release = queue.releaser()](Tracked* t) { release([t] { delete t; }); });
    }
    // The queue is already gone here. The releaser inside the deleter still gets the freeing to
    // the main loop, so the object is neither leaked nor freed on the wrong thread.
    on_other_thread([held = std::move(held)]() mutable { held.reset(); });
    EXPECT_FALSE(freed_on);
    turn_main_loop();
    EXPECT_EQ(freed_on, main_thread);
}

TEST(MainQueue, ClosingFreesTheObjectsThatDroppedWorkHeld) {
    // Dropping the work frees what it captured, which releases through the queue being closed.
    const std::thread::id main_thread = std::this_thread::get_id();
    std::optional<std::thread::id> freed_on;
    bool ran = false;
    {
        MainQueue queue;
        auto held = std::shared_ptr<Tracked>(
            new Tracked{&freed_on},
            [release = queue.releaser()](Tracked* t) { release([t] { delete t; }); });
        on_other_thread([&, held = std::move(held)]() mutable {
            // The reference moves into the queued work, which makes that work the object's only
            // owner.
            queue.post([&ran, held = std::move(held)] { ran = true; });
        });
    }
    // Checked before the loop turns: closing the queue on the main thread must itself have freed
    // the object.
    EXPECT_EQ(freed_on, main_thread);
    turn_main_loop();
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace vexil::testing
