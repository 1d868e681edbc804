// End-to-end tests of the window commands, the quit protocol and the media permissions in real
// WebKitGTK windows.
#include "shell/extra_windows.hpp"
#include "shell/gtk/linux_media.hpp"
#include "shell/run_events.hpp"
#include "support/gui_driver.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace vexil::shell {
namespace {

using vexil::testing::GuiDriver;

class GuiWindows : public ::testing::Test {
protected:
    void SetUp() override {
        register_window_commands(driver_.commands());
        // The pages report what they saw through this command.
        driver_.commands().add_sync("test_record", [this](Invocation& inv) -> Reply {
            std::lock_guard lock(mutex_);
            records_.push_back(inv.window_label() + " " + inv.string("what"));
            if (on_record_) on_record_(records_.back());
            return Json(nullptr);
        });
        driver_.start([this](AppBuilder& builder) {
            builder.state().manage(gate_);
            builder.plugin(std::make_unique<LinuxMediaPlugin>(
                "vxtest", [this](std::string_view url, std::filesystem::path& path) {
                    std::lock_guard lock(mutex_);
                    downloads_.push_back({std::string(url), path});
                    return allow_downloads_;
                }));
        });
        driver_.open("main");
    }

    std::vector<std::string> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

    // Opens a window through the page's command and waits for its page.
    std::string open_tab(const std::string& query) {
        const Json label =
            driver_.eval("main", "return await __VEXIL__.invoke('open_new_window', {query: " +
                                     dump_json(Json(query)) + "});");
        driver_.wait_loaded(label.get<std::string>());
        return label.get<std::string>();
    }

    // Each page answers quit requests: it records the event and then confirms, or cancels once
    // when cancel_once is set.
    void answer_quit_requests(const std::string& label, bool cancel_once) {
        driver_.eval(label, std::string("window.cancelOnce = ") + (cancel_once ? "true" : "false") +
                                R"(;
            const record = what => __VEXIL__.invoke('test_record', {what});
            __VEXIL__.listen('orvane://quit-cancelled', e => record('cancelled ' + e.payload.requestId));
            __VEXIL__.listen('orvane://request-quit', async e => {
                const id = e.payload.requestId;
                await record('asked ' + id);
                const command = window.cancelOnce ? 'desktop_cancel_quit' : 'desktop_confirm_quit';
                window.cancelOnce = false;
                // The second window answers late, so an early exit would lose its answer.
                await new Promise(r => setTimeout(r, location.search ? 300 : 0));
                // The last confirmation ends the program, so its answer may never be recorded.
                await record(command + ' sending');
                const answer = await __VEXIL__.invoke(command, {requestId: id});
                await record(command + ' ' + answer);
            });
            return null;)");
    }

    // Runs the event loop with the program's run-event handler; an exit with code is asked for
    // once the loop runs. Gives the loop's exit code.
    int run_until_exit(int code) {
        struct Later {
            GtkApp* app;
            int code;
        };
        g_idle_add_once(
            [](gpointer data) {
                auto* later = static_cast<Later*>(data);
                later->app->exit(later->code);
                delete later;
            },
            new Later{&driver_.app(), code});
        return driver_.app().run(
            make_run_event_handler(driver_.app().shared_from_this(), QuitHooks{}));
    }

    GuiDriver driver_{"app.thevexil"};
    std::shared_ptr<QuitGate> gate_ = std::make_shared<QuitGate>(std::chrono::hours(1));
    std::mutex mutex_;
    std::vector<std::string> records_;
    std::function<void(const std::string&)> on_record_;
    std::vector<std::pair<std::string, std::filesystem::path>> downloads_;
    bool allow_downloads_ = true;
};

TEST_F(GuiWindows, OpenNewWindowShowsThePageWithTheQuery) {
    const std::string label = open_tab("  ??doc=1");
    EXPECT_TRUE(label.starts_with("tab-"));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(driver_.app().web_view(label))),
              "vxtest://localhost/index.html?doc=1");
    EXPECT_EQ(driver_.eval(label, "return location.search;"), Json("?doc=1"));
    EXPECT_EQ(driver_.app().window_labels(), (std::vector<std::string>{"main", label}));
}

TEST_F(GuiWindows, TheExitWaitsForEveryConfirmation) {
    const std::string tab = open_tab("late=1");
    answer_quit_requests("main", false);
    answer_quit_requests(tab, false);
    EXPECT_EQ(run_until_exit(5), 5);
    const auto seen = records();
    ASSERT_FALSE(seen.empty());
    const std::string id = seen[0].substr(seen[0].rfind(' ') + 1);
    for (const std::string& line :
         {"main asked " + id, tab + " asked " + id, std::string("main desktop_confirm_quit true"),
          tab + " desktop_confirm_quit sending"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end())
            << line << " in " << ::testing::PrintToString(seen);
}

TEST_F(GuiWindows, ACancellationReachesEveryWindowAndTheNextRequestCanSucceed) {
    const std::string tab = open_tab("late=1");
    answer_quit_requests("main", true);
    answer_quit_requests(tab, false);
    int cancelled = 0;
    on_record_ = [&](const std::string& line) {
        if (line.find(" cancelled ") != std::string::npos && ++cancelled == 2)
            driver_.app().exit(6);
    };
    EXPECT_EQ(run_until_exit(6), 6);
    const auto seen = records();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "main desktop_cancel_quit true"), seen.end())
        << ::testing::PrintToString(seen);
    EXPECT_EQ(cancelled, 2);
}

// A camera request with WebKit's mock capture devices.
constexpr const char* kAskCamera = R"(
    try {
        const stream = await navigator.mediaDevices.getUserMedia({video: true});
        const n = stream.getVideoTracks().length;
        stream.getTracks().forEach(t => t.stop());
        return 'allowed ' + n;
    } catch (e) {
        return e.name;
    })";

void use_mock_capture(WebKitWebView* view) {
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
}

TEST_F(GuiWindows, TheCameraIsAllowedOnlyForTheApplicationsPages) {
    use_mock_capture(driver_.app().web_view("main"));
    EXPECT_EQ(driver_.eval("main", kAskCamera), Json("allowed 1"));

    const std::string tab = open_tab("");
    WebKitWebView* other = driver_.app().web_view(tab);
    use_mock_capture(other);
    webkit_web_view_load_html(other, "<html><body>elsewhere</body></html>", "https://other.test/");
    driver_.pump_until([&] {
        const char* uri = webkit_web_view_get_uri(other);
        return !webkit_web_view_is_loading(other) && uri &&
               std::string(uri) == "https://other.test/";
    });
    EXPECT_EQ(driver_.eval(tab, kAskCamera), Json("NotAllowedError"));
}

TEST_F(GuiWindows, DownloadsGetFreeNamesInTheDownloadFolder) {
    const auto folder = driver_.home().path() / "dl";
    std::filesystem::create_directories(folder);
    std::ofstream(driver_.home().path() / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n";
    std::ofstream(folder / "a.txt") << "taken";
    driver_.eval("main", R"(
        const a = document.createElement('a');
        a.href = 'data:text/plain;base64,aGk=';
        a.download = '../a.txt';
        document.body.appendChild(a);
        a.click();
        return null;)");
    driver_.pump_until([&] {
        std::error_code ec;
        return std::filesystem::file_size(folder / "a (1).txt", ec) == 2;
    });
    std::lock_guard lock(mutex_);
    ASSERT_EQ(downloads_.size(), 1u);
    EXPECT_EQ(downloads_[0].first, "data:text/plain;base64,aGk=");
    EXPECT_EQ(downloads_[0].second, folder / "a (1).txt");
}

} // namespace
} // namespace vexil::shell
