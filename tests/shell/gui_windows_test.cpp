// End-to-end tests of the window commands, the quit protocol and the media permissions in real
// WebKitGTK windows.
#include "shell/extra_windows.hpp"
#include "shell/gtk/linux_media.hpp"
#include "shell/run_events.hpp"
#include "shell/webcodecs_flag.hpp"
#include "support/gui_driver.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace vexil::shell {
namespace {

using vexil::testing::GuiDriver;

// Starts the application with the window "main" before each test. The pages report to records_
// through a command, and tests steer the run by hooking on_record_, which sees each record as it
// arrives.
class GuiWindows : public ::testing::Test {
protected:
    void SetUp() override {
        register_window_commands(driver_.commands());
        // The pages report what they saw through this command.
        driver_.commands().add("test_record", Runs::here, [this](Invocation& inv) -> Reply {
            // The mutex stays held while on_record_ runs, so a hook must not call records() or
            // lock mutex_ itself: the mutex is not recursive and the test would hang.
            std::lock_guard lock(mutex_);
            records_.push_back(inv.window_label() + " " + inv.string("what"));
            if (on_record_) on_record_(records_.back());
            return Json(nullptr);
        });
        driver_.start([this](AppBuilder& builder) {
            // The gate is handed over here, during SetUp. A derived fixture that wants another one
            // has to replace gate_ in its constructor; later changes would not reach the
            // application.
            builder.state().manage(gate_);
            builder.plugin(std::make_unique<LinuxMediaPlugin>(
                "vxtest", [this](std::string_view url, std::filesystem::path& path) {
                    // Notes the address and the chosen path of each download. The returned flag
                    // decides whether the download goes ahead, so a test can refuse one and still
                    // see which path was offered.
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

    // Opens a window through the page's command and waits for its page. place: more arguments
    // as page script ("x: 1, y: 2").
    std::string open_tab(const std::string& query, const std::string& place = "") {
        // An empty place leaves a trailing comma in the object literal, which JavaScript accepts.
        // The query goes through dump_json so that quotes or backslashes in it cannot break the
        // script.
        const Json label =
            driver_.eval("main", "return await __VEXIL__.invoke('open_new_window', {query: " +
                                     dump_json(Json(query)) + ", " + place + "});");
        // Without this wait, a script evaluated in the new window could run before its page is
        // there, and listeners it adds would be lost.
        driver_.wait_loaded(label.get<std::string>());
        return label.get<std::string>();
    }

    enum class Answer { confirm, cancel_once, none, too_late };

    // The page of window label records the quit events it receives and answers each request as
    // told: it confirms, cancels the first request and confirms later ones, or never answers.
    // Too late: it leaves the first request unanswered and confirms it only once it has been
    // cancelled ("late confirm <answer>"); later requests it confirms.
    void answer_quit_requests(const std::string& label, Answer answer) {
        const char* mode = answer == Answer::confirm       ? "confirm"
                           : answer == Answer::cancel_once ? "cancel_once"
                           : answer == Answer::none        ? "none"
                                                           : "too_late";
        // The mode lives in window.quitAnswer and changes as events arrive. The request listener
        // sets it to "confirm" before its first wait after choosing a command, so a later request
        // is confirmed even if it comes during the delay. The delay depends on the query: a window
        // opened with "late=1" has a non-empty location.search and waits 300 ms, while main,
        // opened without a query, answers after 0 ms.
        driver_.eval(label, std::string("window.quitAnswer = '") + mode + R"(';
            const record = what => __VEXIL__.invoke('test_record', {what});
            __VEXIL__.listen('orvane://quit-cancelled', async e => {
                const id = e.payload.requestId;
                await record('cancelled ' + id);
                if (window.quitAnswer !== 'too_late') return;
                window.quitAnswer = 'confirm';
                const answer = await __VEXIL__.invoke('desktop_confirm_quit', {requestId: id});
                await record('late confirm ' + answer);
            });
            __VEXIL__.listen('orvane://request-quit', async e => {
                const id = e.payload.requestId;
                await record('asked ' + id);
                if (window.quitAnswer === 'none' || window.quitAnswer === 'too_late') return;
                const command = window.quitAnswer === 'cancel_once' ? 'desktop_cancel_quit'
                                                                    : 'desktop_confirm_quit';
                window.quitAnswer = 'confirm';
                // The second window answers late, so an early exit would lose its answer.
                await new Promise(r => setTimeout(r, location.search ? 300 : 0));
                // The last confirmation ends the program, so its answer may never be recorded.
                await record(command + ' sending');
                const answer = await __VEXIL__.invoke(command, {requestId: id});
                await record(command + ' ' + answer);
            });
            return null;)");
    }

    // Runs the event loop with the program's run-event handler (its hooks note their steps);
    // an exit with code is asked for once the loop runs, unless code is none. Gives the loop's
    // exit code.
    int run_until_exit(std::optional<int> code) {
        // The callback must be a plain C function pointer and so cannot capture anything. The
        // application and the code travel in this heap object, which the callback deletes after
        // its single run.
        struct Later {
            GtkApp* app;
            int code;
        };
        if (code)
            g_idle_add_once(
                [](gpointer data) {
                    auto* later = static_cast<Later*>(data);
                    later->app->exit(later->code);
                    delete later;
                },
                new Later{&driver_.app(), *code});
        // Each hook leaves a line in steps_, so a test can check both how often the hooks ran and
        // in which order.
        QuitHooks hooks{[this] { steps_.push_back("stop desk host"); },
                        [this] { steps_.push_back("kill web processes"); }};
        return driver_.app().run(
            make_run_event_handler(driver_.app().shared_from_this(), std::move(hooks)));
    }

    // Asks for an exit with code once the n-th record holding part has come.
    void exit_after_records(std::string part, int n, int code) {
        // The count lives inside the lambda and goes on across all windows. With part " cancelled
        // " and n 2, the first window's record passes and the second one triggers the exit.
        on_record_ = [this, part = std::move(part), n, code,
                      seen = 0](const std::string& line) mutable {
            // Comparing for equality makes the exit happen once: further matching records push the
            // count past n.
            if (line.find(part) != std::string::npos && ++seen == n) driver_.app().exit(code);
        };
    }

    // The id of the first quit request: the first record is "<label> asked <id>".
    std::string first_request_id() {
        // Takes what follows the last space, so "main asked r1" gives "r1". With no records it
        // gives an empty string, and the test then fails on its expectations instead of reading
        // past the end.
        const auto seen = records();
        return seen.empty() ? std::string() : seen[0].substr(seen[0].rfind(' ') + 1);
    }

    // Checks presence and not order, because the windows run independently and their records can
    // interleave differently from run to run.
    void expect_recorded(const std::vector<std::string>& lines) {
        const auto seen = records();
        for (const std::string& line : lines)
            EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end())
                << line << " in " << ::testing::PrintToString(seen);
    }

    GuiDriver driver_{"app.thevexil"};
    // An hour is far longer than a test, so in this fixture a cancellation comes from a window's
    // answer or its closing, not from the watchdog.
    std::shared_ptr<QuitGate> gate_ = std::make_shared<QuitGate>(std::chrono::hours(1));
    std::mutex mutex_;
    std::vector<std::string> records_;
    std::function<void(const std::string&)> on_record_;
    std::vector<std::pair<std::string, std::filesystem::path>> downloads_;
    bool allow_downloads_ = true;
    std::vector<std::string> steps_; // main thread
};

TEST_F(GuiWindows, OpenNewWindowShowsThePageWithTheQuery) {
    const std::string label = open_tab("  ??doc=1");
    EXPECT_TRUE(label.starts_with("tab-"));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(driver_.app().web_view(label))),
              "vxtest://localhost/index.html?doc=1");
    EXPECT_EQ(driver_.eval(label, "return location.search;"), Json("?doc=1"));
    EXPECT_EQ(driver_.app().window_labels(), (std::vector<std::string>{"main", label}));
}

TEST_F(GuiWindows, NewWindowsArePlacedAtXAndYOrElseCentred) {
    const std::string placed = open_tab("", "x: 100, y: 200");
    // One coordinate is not enough for a placement: with y null the x of 100 is ignored too, and
    // the window is centred.
    const std::string centred = open_tab("", "x: 100, y: null");
    struct Frame {
        int x, y, width, height;
        bool operator==(const Frame&) const = default;
    };
    const auto frame = [&](const std::string& label) {
        GtkWindow* window = driver_.app().gtk_window(label);
        // The window manager settles the position when the window is shown, so reading it before
        // the window is mapped could give a stale value.
        driver_.pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
        Frame f{};
        gtk_window_get_position(window, &f.x, &f.y);
        gtk_window_get_size(window, &f.width, &f.height);
        EXPECT_STREQ(gtk_window_get_title(window), "Vexil");
        return f;
    };
    EXPECT_EQ(frame(placed), (Frame{100, 200, 1000, 700}));
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    // On a screen of 1920 by 1080 this is x (1920 - 1000) / 2 = 460 and y (1080 - 700) / 2 = 190.
    EXPECT_EQ(frame(centred),
              (Frame{(screen.width - 1000) / 2, (screen.height - 700) / 2, 1000, 700}));

    // Made smaller than its least size, a window keeps that size.
    GtkWindow* window = driver_.app().gtk_window(placed);
    gtk_window_resize(window, 300, 200);
    int width = 0, height = 0;
    // A resize takes effect while the event loop runs, so the test pumps until the width has left
    // its initial 1000 and checks the result afterwards.
    driver_.pump_until([&] {
        gtk_window_get_size(window, &width, &height);
        return width != 1000;
    });
    // Of the 300 by 200 asked for, both sides are below the minimum, so each is raised on its own
    // to 720 and 480.
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 480);
}

TEST_F(GuiWindows, TheExitWaitsForEveryConfirmation) {
    // The query makes this page answer 300 ms after main. If the program left at main's
    // confirmation, the tab's "sending" record would be missing.
    const std::string tab = open_tab("late=1");
    answer_quit_requests("main", Answer::confirm);
    answer_quit_requests(tab, Answer::confirm);
    EXPECT_EQ(run_until_exit(5), 5);
    const std::string id = first_request_id();
    // Main's answer is recorded because the program still waits for the tab. For the tab the test
    // stops at "sending": its confirmation completes the request and may end the loop before the
    // answer gets back.
    expect_recorded({"main asked " + id, tab + " asked " + id, "main desktop_confirm_quit true",
                     tab + " desktop_confirm_quit sending"});
    EXPECT_EQ(steps_, (std::vector<std::string>{"stop desk host", "kill web processes"}));
}

TEST_F(GuiWindows, ACancellationReachesEveryWindowAndTheNextRequestCanSucceed) {
    const std::string tab = open_tab("late=1");
    answer_quit_requests("main", Answer::cancel_once);
    answer_quit_requests(tab, Answer::confirm);
    // The exit with 6 is cancelled by main, and both windows hear of it. The second " cancelled "
    // record asks for an exit with 7. By then main has switched to confirming, so this request
    // goes through. The spaces around the word keep records such as "desktop_cancel_quit true"
    // from being counted.
    exit_after_records(" cancelled ", 2, 7);
    EXPECT_EQ(run_until_exit(6), 7) << "the cancelled request never exits";
    const std::string first = first_request_id();
    expect_recorded(
        {"main desktop_cancel_quit true", "main cancelled " + first, tab + " cancelled " + first});
}

class GuiWindowsShortWatchdog : public GuiWindows {
protected:
    GuiWindowsShortWatchdog() {
        // The constructor runs before SetUp, so the application is started with this gate. Half a
        // second gives both pages time to record the request, yet keeps the test short.
        gate_ = std::make_shared<QuitGate>(std::chrono::milliseconds(500));
    }
};

TEST_F(GuiWindowsShortWatchdog, AnUnansweredRequestIsCancelledByTheWatchdog) {
    const std::string tab = open_tab("");
    answer_quit_requests("main", Answer::too_late);
    answer_quit_requests(tab, Answer::too_late);
    // Both pages let the request expire and then confirm its old id. The second such record starts
    // a new request with code 4, which both pages now confirm, so the loop ends with 4 and not 9.
    exit_after_records(" late confirm ", 2, 4);
    EXPECT_EQ(run_until_exit(9), 4) << "the unanswered request never exits";
    const std::string first = first_request_id();
    // The late confirmations answer false: once the watchdog has cancelled a request, its id can
    // no longer bring about an exit.
    expect_recorded({"main asked " + first, tab + " asked " + first, "main cancelled " + first,
                     tab + " cancelled " + first, "main late confirm false",
                     tab + " late confirm false"});
}

TEST_F(GuiWindows, ClosingAnAskedWindowCancelsAndClosingTheLastEndsAtOnce) {
    const std::string tab = open_tab("");
    answer_quit_requests("main", Answer::none);
    answer_quit_requests(tab, Answer::none);
    int asked = 0;
    bool main_cancelled = false;
    // The chain runs by itself once the loop starts: the exit with 8 asks both windows, the second
    // "asked" record closes the tab, that cancels the request, and main's record of the
    // cancellation closes main. The hook refers to local variables, which outlive the loop because
    // run_until_exit returns within this test.
    on_record_ = [&](const std::string& line) {
        // As the user would: the tab's close button while both are asked, then main's.
        if (line.find(" asked ") != std::string::npos && ++asked == 2)
            gtk_window_close(driver_.app().gtk_window(tab));
        if (line.starts_with("main cancelled ")) {
            main_cancelled = true;
            gtk_window_close(driver_.app().gtk_window("main"));
        }
    };
    // The request with 8 was cancelled, so its code is gone. The loop ends because no window is
    // left, and that gives 0.
    EXPECT_EQ(run_until_exit(8), 0) << "the last window's exit has no code";
    EXPECT_TRUE(main_cancelled) << ::testing::PrintToString(records());
    EXPECT_TRUE(driver_.app().window_labels().empty());
    EXPECT_EQ(steps_,
              (std::vector<std::string>{"stop desk host", "stop desk host", "kill web processes"}))
        << "once when the last window went, then at the end";
}

TEST_F(GuiWindows, CloseWindowQuietlyClosesOnlyTheCallingWindow) {
    const std::string tab = open_tab("");
    // The page closes itself on an event, so that no script result of the test is in flight
    // while its window goes.
    driver_.eval(tab, "__VEXIL__.listen('test://close', () => "
                      "__VEXIL__.invoke('close_window_quietly', {})); return null;");
    ASSERT_TRUE(driver_.app().emit_to(tab, "test://close", Json(nullptr)));
    // The event is only sent above; the page's listener, its command and the closing all need the
    // event loop, so the test pumps until one window is left.
    driver_.pump_until([&] { return driver_.app().window_labels().size() == 1; });
    EXPECT_EQ(driver_.app().window_labels(), std::vector<std::string>{"main"});
}

// The WebCodecs features of the installed web engine, and whether one of them is off by default.
struct WebCodecsFeatures {
    // The list owns the features, and the vector holds bare pointers into it. They are valid until
    // the destructor releases the list, so no pointer may be kept beyond this object.
    WebKitFeatureList* list = webkit_settings_get_all_features();
    std::vector<WebKitFeature*> features;
    bool one_off_by_default = false;

    WebCodecsFeatures() {
        for (gsize i = 0; i < webkit_feature_list_get_length(list); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(list, i);
            if (!std::string_view(webkit_feature_get_identifier(feature)).starts_with("WebCodecs"))
                continue;
            features.push_back(feature);
            // One feature that is off is enough, because the media hook then has something to
            // switch on.
            if (!webkit_feature_get_default_value(feature)) one_off_by_default = true;
        }
    }
    ~WebCodecsFeatures() { webkit_feature_list_unref(list); }
};

TEST_F(GuiWindows, TheMediaHookSwitchesOnTheMediaFeatures) {
    const WebCodecsFeatures codecs;
    // Stops the test when the engine has no such features: the loops below would otherwise run
    // over nothing and pass without checking anything.
    ASSERT_FALSE(codecs.features.empty());
    // WebRTC is off by default; the application's windows have it.
    EXPECT_TRUE(webkit_settings_get_enable_webrtc(
        webkit_web_view_get_settings(driver_.app().web_view("main"))));
    // This check has to come before the second view is set up. The function takes no view, and the
    // hook installed below switches features on and makes it true in any case.
    EXPECT_EQ(rtc_webcodecs_turned_on(), codecs.one_off_by_default)
        << "features that are on by default are left alone";

    // A web view whose WebCodecs features are all off gets every one of them switched on.
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // All settings start switched off, so a setting found on after the hook was switched on by the
    // hook and not by an engine default.
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    for (WebKitFeature* feature : codecs.features)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
    install_media_hook(view, "vxtest");
    EXPECT_TRUE(webkit_settings_get_enable_media_stream(settings));
    EXPECT_TRUE(webkit_settings_get_enable_mediasource(settings));
    EXPECT_TRUE(webkit_settings_get_enable_webrtc(settings));
    for (WebKitFeature* feature : codecs.features)
        EXPECT_TRUE(webkit_settings_get_feature_enabled(settings, feature))
            << webkit_feature_get_identifier(feature);
    EXPECT_TRUE(rtc_webcodecs_turned_on());
    // The view was never put into a window, so the test holds the reference taken with
    // g_object_ref_sink and has to give it up itself.
    g_object_unref(view);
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

// Mock devices let the camera request succeed on a machine without a camera. The permission is
// still asked for, which is what the tests are about. The setting belongs to one view, so each
// view needs its own call.
void use_mock_capture(WebKitWebView* view) {
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
}

TEST_F(GuiWindows, TheCameraIsAllowedOnlyForTheApplicationsPages) {
    use_mock_capture(driver_.app().web_view("main"));
    EXPECT_EQ(driver_.eval("main", kAskCamera), Json("allowed 1"));

    const std::string tab = open_tab("");
    WebKitWebView* other = driver_.app().web_view(tab);
    use_mock_capture(other);
    // The third argument sets the address the page counts as coming from, without any network
    // access. It is an https address because navigator.mediaDevices exists only in secure
    // contexts; elsewhere the script would end in a TypeError instead of a refusal.
    webkit_web_view_load_html(other, "<html><body>elsewhere</body></html>", "https://other.test/");
    // Both conditions are needed: right after the call the view may still show its previous
    // address, and the address alone can change before loading is done. The address may also be
    // null for a while.
    driver_.pump_until([&] {
        const char* uri = webkit_web_view_get_uri(other);
        return !webkit_web_view_is_loading(other) && uri &&
               std::string(uri) == "https://other.test/";
    });
    EXPECT_EQ(driver_.eval(tab, kAskCamera), Json("NotAllowedError"));
}

TEST_F(GuiWindows, OtherPermissionRequestsAreLeftToTheNextHandler) {
    WebKitWebView* view = driver_.app().web_view("main");
    use_mock_capture(view);
    // Connected after the media hook: it sees only the requests that the hook leaves unhandled.
    std::vector<std::string> passed_on;
    // Handlers of a signal run in the order they were connected, and one that returns TRUE ends
    // the emission. A request that arrives here was therefore passed on by the hook before it.
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request,
                                    gpointer seen) -> gboolean {
                         static_cast<std::vector<std::string>*>(seen)->push_back(
                             G_OBJECT_TYPE_NAME(request));
                         // Denying gives the page a definite answer. Without one, the two promises
                         // awaited in the script below would stay pending and the evaluation would
                         // not finish.
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     &passed_on);
    EXPECT_EQ(driver_.eval("main", kAskCamera), Json("allowed 1"));
    // The denial reaches the page as "denied" for notifications and as error code 1, permission
    // denied, for the position.
    EXPECT_EQ(driver_.eval("main", R"(
        const notification = await Notification.requestPermission();
        const place = await new Promise(done => navigator.geolocation.getCurrentPosition(
            () => done('position'), e => done('error ' + e.code)));
        return [notification, place];)"),
              Json::array({"denied", "error 1"}));
    // The camera request was made after this handler was connected, and its absence from the list
    // shows that the hook dealt with it alone.
    EXPECT_EQ(passed_on, (std::vector<std::string>{"WebKitNotificationPermissionRequest",
                                                   "WebKitGeolocationPermissionRequest"}));
}

// The user's download folder "dl" in the test's home; it holds "a.txt" already.
std::filesystem::path make_download_folder(const GuiDriver& driver) {
    const auto folder = driver.home().path() / "dl";
    std::filesystem::create_directories(folder);
    // The desktop's folder settings are read from this file, so the application uses "dl" in the
    // test's home and leaves the real download folder of the user alone.
    std::ofstream(driver.home().path() / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n";
    // Five bytes long, so the size also tells this file from the two-byte download.
    std::ofstream(folder / "a.txt") << "taken";
    return folder;
}

// The page of main downloads the text "hi" under the suggested name.
void click_download(GuiDriver& driver, const std::string& name) {
    // A data address carries the content itself, so no server is needed. The name is inserted as a
    // JSON string, which is also a valid JavaScript literal.
    driver.eval("main", R"(
        const a = document.createElement('a');
        a.href = 'data:text/plain;base64,aGk=';
        a.download = )" + dump_json(Json(name)) +
                            R"(;
        document.body.appendChild(a);
        a.click();
        return null;)");
}

TEST_F(GuiWindows, DownloadsGetFreeNamesInTheDownloadFolder) {
    const auto folder = make_download_folder(driver_);
    // The suggested name tests two things at once: the "../" must not lead out of the folder, and
    // "a.txt" is taken, so the file becomes "a (1).txt" inside it.
    click_download(driver_, "../a.txt");
    // Waiting for the size 2 means waiting for the complete text "hi", not just for the file to
    // appear. While the file is missing, the overload with an error code returns a huge value
    // instead of throwing, and the loop goes on.
    driver_.pump_until([&] {
        std::error_code ec;
        return std::filesystem::file_size(folder / "a (1).txt", ec) == 2;
    });
    // Locked only after pumping: the download callback takes the same mutex, and holding it while
    // the event loop runs could block the callback for good.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(downloads_.size(), 1u);
    EXPECT_EQ(downloads_[0].first, "data:text/plain;base64,aGk=");
    EXPECT_EQ(downloads_[0].second, folder / "a (1).txt");
}

TEST_F(GuiWindows, ARefusedDownloadIsCancelled) {
    const auto folder = make_download_folder(driver_);
    allow_downloads_ = false;
    bool failed = false;
    // Connected before the click, so the start of the download cannot be missed. The flag's
    // address passes through both handlers as user data, since plain C callbacks cannot capture
    // it.
    g_signal_connect(driver_.app().web_context(), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer flag) {
                         g_signal_connect(download, "failed",
                                          G_CALLBACK(+[](WebKitDownload*, GError*, gpointer f) {
                                              *static_cast<bool*>(f) = true;
                                          }),
                                          flag);
                     }),
                     &failed);
    click_download(driver_, "b.txt");
    // A refused download ends with the "failed" signal. Checking for the file before that would
    // prove little, as the download might still be under way.
    driver_.pump_until([&] { return failed; });
    EXPECT_FALSE(std::filesystem::exists(folder / "b.txt"));
    std::lock_guard lock(mutex_);
    ASSERT_EQ(downloads_.size(), 1u);
    // The refusal came after a path had been chosen: the callback saw "b.txt" in the download
    // folder, but nothing was created there.
    EXPECT_EQ(downloads_[0].second, folder / "b.txt");
}

} // namespace
} // namespace vexil::shell
