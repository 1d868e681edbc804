/*
 * Checks how links and files handed to the program reach its windows. Allowed links go into a
 * bounded queue held in the application's state, the main window is brought forward, and an event
 * carries the queued links to the page; a page can also empty the queue through a command. A
 * second start of the program feeds the same path, turning its arguments into files and links for
 * the running instance. The queue has to be registered in the state before the command can use it,
 * which the `App` helper does on construction.
 */
#include "shell/open_links.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace vexil::shell {
namespace {

namespace fs = std::filesystem;
using vexil::testing::CommandHarness;
using vexil::testing::Event;
using vexil::testing::TempDir;
using Links = std::vector<std::string>;

TEST(OpenLinksQueue, KeepsTheNewestEightOnceEach) {
    OpenLinks queue;
    for (int i = 1; i <= 9; ++i)
        queue.push({"thevexil:" + std::to_string(i)});
    // Nine pushes into a queue of eight drop the oldest, link 1. Pushing 5 again neither evicts
    // another link nor moves 5 to the back, so the order stays 2 to 9.
    queue.push({"thevexil:5"});
    const Links taken = queue.take();
    ASSERT_EQ(taken.size(), 8u);
    EXPECT_EQ(taken.front(), "thevexil:2");
    EXPECT_EQ(taken.back(), "thevexil:9");
    EXPECT_TRUE(queue.take().empty());
}

// A headless application whose open windows the test chooses, with the queue registered.
struct App {
    explicit App(std::vector<std::string> windows = {"main"})
        : runtime(1, 1),
          app(std::make_shared<HeadlessApp>("app.thevexil.test", runtime, std::move(windows))) {
        app->state().manage(std::make_shared<OpenLinks>());
        // The sink captures `this`, so an `App` has to stay where it was built; events would
        // otherwise be written through a pointer to the old object.
        app->set_event_sink(
            [this](std::string_view label, std::string_view name, const Json& payload) {
                events.push_back({std::string(label), std::string(name), payload});
            });
    }
    // Declared before `app`, whose construction takes it, and so destroyed after this object's
    // hold on the application is released.
    Runtime runtime;
    std::shared_ptr<HeadlessApp> app;
    std::vector<Event> events;
};

TEST(DeliverOpenLinks, QueuesBringsMainForwardAndEmitsToIt) {
    App a({"main", "tab-1"});
    // The scheme is matched without regard to case and the link keeps its spelling, while the
    // https link is dropped without spoiling the others.
    deliver_open_links(*a.app, {"THEVEXIL:x", "https://example.org/no", "thevexil:y"});
    ASSERT_EQ(a.events.size(), 1u);
    EXPECT_EQ(a.events[0].label, "main");
    EXPECT_EQ(a.events[0].name, "vexil://open-links");
    EXPECT_EQ(a.events[0].payload, Json(Links{"THEVEXIL:x", "thevexil:y"}));
    EXPECT_EQ(a.app->presented(), Links{"main"});
    // A link already queued is not queued again, but it is announced again.
    deliver_open_links(*a.app, {"thevexil:y"});
    EXPECT_EQ(a.events.size(), 2u);
    EXPECT_EQ(a.app->state().find<OpenLinks>()->take(), (Links{"THEVEXIL:x", "thevexil:y"}));
}

TEST(DeliverOpenLinks, NoAllowedLinkChangesNothing) {
    App a;
    // The second link has the right scheme but holds a tab character, which is enough to refuse
    // it.
    deliver_open_links(*a.app, {"https://example.org/", "thevexil:a\tb"});
    EXPECT_TRUE(a.events.empty());
    EXPECT_TRUE(a.app->presented().empty());
    EXPECT_TRUE(a.app->state().find<OpenLinks>()->take().empty());
}

TEST(DeliverOpenLinks, WithoutMainEveryWindowHearsIt) {
    App a({"tab-1", "tab-2"});
    // With no window labelled main there is nothing to bring forward, so the event goes to both
    // tabs and the presented list stays empty.
    deliver_open_links(*a.app, {"thevexil:x"});
    ASSERT_EQ(a.events.size(), 2u);
    EXPECT_EQ(a.events[0].label, "tab-1");
    EXPECT_EQ(a.events[1].label, "tab-2");
    EXPECT_TRUE(a.app->presented().empty());
}

TEST(SecondInstance, HandsFilesAndTokenLinksToTheRunningInstance) {
    App a;
    TempDir cwd;
    TempDir runtime_dir;
    // The temporary stream is destroyed at the end of the statement, so the content is flushed and
    // the file closed before it is looked up.
    std::ofstream(cwd / "doc.pdf") << "%PDF";
    const std::string token = "thevexil-launch:" + std::string(32, '7');
    std::ofstream(runtime_dir / ("vexil-launch-" + std::string(32, '7'))) << "thevexil:lesson/9";
    // The first argument is the program name. `doc.pdf` is resolved against the working folder,
    // `missing.pdf` is dropped because no such file exists, and the token names a file in the
    // runtime folder whose content is the real link.
    on_second_instance(*a.app, {"vexil", "doc.pdf", "missing.pdf", token}, cwd.str(),
                       MapEnvironment(EnvVars{{"XDG_RUNTIME_DIR", runtime_dir.str()}}));
    ASSERT_EQ(a.events.size(), 2u);
    EXPECT_EQ(a.events[0].name, "vexil://open-files");
    EXPECT_EQ(a.events[0].payload, Json(Links{(cwd / "doc.pdf").string()}));
    EXPECT_EQ(a.events[1].name, "vexil://open-links");
    EXPECT_EQ(a.events[1].payload, Json(Links{"thevexil:lesson/9"}));
    // Reading the launch file also removes it, so a token works once.
    EXPECT_TRUE(fs::is_empty(runtime_dir.path()));
    // Main comes forward once for the second start itself, as the next test shows without
    // arguments, and once more for the files and for the links.
    EXPECT_EQ(a.app->presented(), (Links{"main", "main", "main"}));
}

TEST(SecondInstance, NoArgumentsStillBringsMainForwardAndEmitsNothing) {
    App a;
    on_second_instance(*a.app, {"vexil"}, "/", MapEnvironment());
    EXPECT_TRUE(a.events.empty());
    EXPECT_EQ(a.app->presented(), Links{"main"});
}

TEST(SecondInstance, EmptyWorkingFolderMeansOurs) {
    App a;
    TempDir cwd;
    std::ofstream(cwd / "here.pdf") << "x";
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path());
    on_second_instance(*a.app, {"vexil", "here.pdf"}, "", MapEnvironment());
    // The current folder belongs to the whole process, so it is put back before the assertion
    // below, which could leave the test early.
    fs::current_path(before);
    ASSERT_EQ(a.events.size(), 1u);
    EXPECT_EQ(a.events[0].payload, Json(Links{(cwd / "here.pdf").string()}));
}

TEST(TakeOpenLinks, TakesTheQueueOnceThroughTheCommand) {
    CommandHarness h;
    register_link_commands(h.table());
    h.app().state().manage(std::make_shared<OpenLinks>());
    deliver_open_links(h.app(), {"thevexil:a", "thevexil:b"});
    EXPECT_EQ(testing::json_of(h.call("take_open_links")), Json(Links{"thevexil:a", "thevexil:b"}));
    // A drained queue answers with an empty array, not null or an error.
    EXPECT_EQ(testing::json_of(h.call("take_open_links")), Json::array());
}

TEST(TakeOpenLinks, UnmanagedQueueIsTheStateText) {
    CommandHarness h;
    register_link_commands(h.table());
    // `rfind` with position 0 can match just at the start, so a result of 0 means the message
    // begins with this text; whatever follows it is left open.
    EXPECT_EQ(testing::error_of(h.call("take_open_links"))
                  .rfind("state not managed for field `state` on command `take_open_links`", 0),
              0u);
}

} // namespace
} // namespace vexil::shell
