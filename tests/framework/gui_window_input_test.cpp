// Input that a window takes from the desktop: zoom keys pressed in it, and files dragged onto it
// from another window with the pointer, as a user does.
#include "support/gui_driver.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Last: the X headers define macros (Status, True) that the project's headers must not meet.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace vexil::testing {
namespace {

class GuiZoomKeys : public ::testing::Test {
protected:
    void SetUp() override {
        driver_.start();
        open("main", true);
    }

    void open(const std::string& label, bool zoom_keys) {
        WindowOptions options;
        options.label = label;
        options.zoom_hotkeys = zoom_keys;
        driver_.open(options);
        // The page counts the keys it sees, so that a key can be awaited through it.
        driver_.eval(
            label,
            "window.keys = 0; addEventListener('keydown', e => {"
            " if (!['Control', 'Shift', 'Alt', 'NumLock'].includes(e.key)) ++window.keys; });");
    }

    // Presses Ctrl (or the modifiers given) with the key in window label through the display's
    // XTest extension, as a keyboard does, and waits until the page has seen it.
    void press(const std::string& label, KeySym key, std::vector<KeySym> held = {XK_Control_L}) {
        const Json before = driver_.eval(label, "return window.keys;");
        GtkWidget* window = GTK_WIDGET(driver_.app().gtk_window(label));
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        // Without a window manager the test gives the window the keyboard itself.
        XSetInputFocus(display, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent,
                       CurrentTime);
        gtk_widget_grab_focus(GTK_WIDGET(driver_.app().web_view(label)));
        // The keypad's digits are digits while Num Lock is on.
        const bool keypad_digit = key == XK_KP_0;
        if (keypad_digit) tap(display, XK_Num_Lock);
        for (KeySym k : held)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
        for (auto k = held.rbegin(); k != held.rend(); ++k)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, *k), False, CurrentTime);
        if (keypad_digit) tap(display, XK_Num_Lock);
        XFlush(display);
        driver_.pump_until([&] { return driver_.eval(label, "return window.keys;") != before; });
        // The engine hands a key that the page left alone back to the window afterwards.
        driver_.eval(label, "return null;");
    }

    static void tap(Display* display, KeySym key) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    }

    double level(const std::string& label) {
        return webkit_web_view_get_zoom_level(driver_.app().web_view(label));
    }

    GuiDriver driver_;
};

TEST_F(GuiZoomKeys, CtrlKeysZoomInOutAndBackInSteps) {
    struct Step {
        KeySym key;
        double level;
    };
    const std::vector<Step> steps{{XK_equal, 1.2},       {XK_KP_Add, 1.4}, {XK_minus, 1.2},
                                  {XK_KP_Subtract, 1.0}, {XK_minus, 0.8},  {XK_0, 1.0},
                                  {XK_equal, 1.2},       {XK_KP_0, 1.0}};
    for (const Step& step : steps) {
        press("main", step.key);
        EXPECT_DOUBLE_EQ(level("main"), step.level) << XKeysymToString(step.key);
    }
}

TEST_F(GuiZoomKeys, LevelsStopAtTheirBounds) {
    for (int i = 0; i < 5; ++i)
        press("main", XK_minus);
    EXPECT_DOUBLE_EQ(level("main"), 0.2);
    press("main", XK_minus);
    EXPECT_DOUBLE_EQ(level("main"), 0.2);
    webkit_web_view_set_zoom_level(driver_.app().web_view("main"), 9.9);
    press("main", XK_equal);
    EXPECT_DOUBLE_EQ(level("main"), 10);
    press("main", XK_equal);
    EXPECT_DOUBLE_EQ(level("main"), 10);
}

TEST_F(GuiZoomKeys, OnlyCtrlWithoutAltZooms) {
    press("main", XK_equal, {});
    press("main", XK_equal, {XK_Control_L, XK_Alt_L});
    EXPECT_DOUBLE_EQ(level("main"), 1.0);
    // Shift is how "+" is typed on many layouts.
    press("main", XK_equal, {XK_Control_L, XK_Shift_L});
    EXPECT_DOUBLE_EQ(level("main"), 1.2);
}

TEST_F(GuiZoomKeys, EachWindowKeepsItsOwnLevelAndOnlyWindowsWithZoomKeysZoom) {
    open("second", true);
    open("plain", false);
    press("second", XK_equal);
    press("plain", XK_equal);
    EXPECT_DOUBLE_EQ(level("second"), 1.2);
    EXPECT_DOUBLE_EQ(level("main"), 1.0);
    EXPECT_DOUBLE_EQ(level("plain"), 1.0);
}

TEST_F(GuiZoomKeys, AKeyThePageHandlesStaysThePages) {
    driver_.eval("main",
                 "addEventListener('keydown', e => { if (e.key === '=') e.preventDefault(); });");
    press("main", XK_equal);
    EXPECT_DOUBLE_EQ(level("main"), 1.0);
    press("main", XK_minus);
    EXPECT_DOUBLE_EQ(level("main"), 0.8);
}

// A window of another program's kind that offers files to drag: a drag that starts on it carries
// the addresses of the files.
class FileSource {
public:
    explicit FileSource(std::vector<std::string> uris) : uris_(std::move(uris)) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 100, 100);
        gtk_window_move(GTK_WINDOW(window_), 0, 0);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window_), box);
        GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(&FileSource::data_get_cb), this);
        gtk_widget_show_all(window_);
    }
    ~FileSource() { gtk_widget_destroy(window_); }

private:
    static void data_get_cb(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                            gpointer self) {
        std::vector<gchar*> uris;
        for (std::string& uri : static_cast<FileSource*>(self)->uris_)
            uris.push_back(uri.data());
        uris.push_back(nullptr);
        gtk_selection_data_set_uris(data, uris.data());
    }

    std::vector<std::string> uris_;
    GtkWidget* window_;
};

// Moves the display's pointer and presses its button through the XTest extension, so that the
// toolkit sees what a user's hand would make.
class Pointer {
public:
    explicit Pointer(GuiDriver& driver)
        : driver_(driver), display_(GDK_DISPLAY_XDISPLAY(gdk_display_get_default())) {}

    void move_to(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        settle();
    }
    // Moves in small steps, as a hand does, so that the toolkit sees the drag cross windows.
    void glide_to(int x, int y) {
        for (int i = 1; i <= 8; ++i)
            move_to(x_ + (x - x_) * i / 8, y_ + (y - y_) * i / 8);
        x_ = x;
        y_ = y;
    }
    void start(int x, int y) {
        x_ = x;
        y_ = y;
        move_to(x, y);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        settle();
    }
    void release() {
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        settle();
    }

private:
    // Waits until the display server has handled what the test sent and the toolkit has
    // handled all that came of it. The toolkit hands on pointer motion at its next frame, so
    // the main loop runs for two frames' time first; then the server's replies and the events
    // still pending are handled, round after round (a drag's messages between two windows go
    // through the server). A slow machine only makes this take longer.
    void settle() {
        XSync(display_, False);
        const auto frames = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
        driver_.pump_until([&] { return std::chrono::steady_clock::now() > frames; });
        for (bool busy = true; busy;) {
            XSync(display_, False);
            busy = false;
            while (g_main_context_iteration(nullptr, FALSE))
                busy = true;
        }
    }

    GuiDriver& driver_;
    Display* display_;
    int x_ = 0;
    int y_ = 0;
};

class GuiFileDrop : public ::testing::Test {
protected:
    void SetUp() override {
        driver_.start();
        ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default())) << "the test drives X11";
    }

    // A small window to the right of the source, its page recording the drag events.
    void open(const std::string& label, bool drag_drop) {
        WindowOptions options;
        options.label = label;
        options.inner_size = {300, 200};
        options.position = WindowPosition{200, 0};
        options.drag_drop = drag_drop;
        driver_.open(options);
        driver_.eval(label, R"(
            window.drags = [];
            for (const name of ['enter', 'over', 'drop', 'leave'])
                await __VEXIL__.listen('vexil://drag-' + name, e => drags.push([name, e.payload]));)");
    }

    Json drags(const std::string& label) { return driver_.eval(label, "return drags;"); }

    // Where the web view of label lies on the screen.
    GdkRectangle view_area(const std::string& label) {
        GtkWidget* view = GTK_WIDGET(driver_.app().web_view(label));
        GdkRectangle area{};
        gdk_window_get_origin(gtk_widget_get_window(view), &area.x, &area.y);
        area.width = gtk_widget_get_allocated_width(view);
        area.height = gtk_widget_get_allocated_height(view);
        return area;
    }

    GuiDriver driver_;
};

TEST_F(GuiFileDrop, DroppedFilesReachThePageAsDragEvents) {
    open("main", true);
    FileSource source({"file:///tmp/drop/a.txt", "file:///tmp/drop/b%20c.pdf"});
    const GdkRectangle view = view_area("main");
    Pointer hand(driver_);
    hand.start(50, 50);
    hand.glide_to(view.x + 100, view.y + 80);
    driver_.pump_until([&] { return drags("main").size() >= 2; });
    // Out again without a drop, then back in and dropped.
    hand.glide_to(50, 50);
    driver_.pump_until([&] { return drags("main").back()[0] == "leave"; });
    hand.glide_to(view.x + 120, view.y + 90);
    hand.release();
    driver_.pump_until([&] { return drags("main").back()[0] == "drop"; });

    // Each visit is an enter with the paths, overs, and a leave, or a drop that ends the drag.
    // (The toolkit may split a visit in two when the display is slow; the order holds.)
    const Json got = drags("main");
    const Json paths = Json::array({"/tmp/drop/a.txt", "/tmp/drop/b c.pdf"});
    bool inside = false;
    int leaves = 0;
    for (const Json& d : got) {
        const std::string name = d[0];
        SCOPED_TRACE(got.dump());
        if (name == "enter") {
            EXPECT_FALSE(inside);
            EXPECT_EQ(d[1]["paths"], paths);
            EXPECT_TRUE(d[1]["position"].contains("x"));
            inside = true;
        } else {
            EXPECT_TRUE(inside) << name;
            if (name == "over") {
                EXPECT_EQ(d[1].size(), 1u);
            }
            if (name == "leave") {
                EXPECT_EQ(d[1], nullptr);
                ++leaves;
            }
            inside = name == "over";
        }
    }
    EXPECT_GE(leaves, 1);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back(),
              (Json::array({"drop", {{"paths", paths}, {"position", {{"x", 120}, {"y", 90}}}}})));
    EXPECT_EQ(got[got.size() - 2],
              (Json::array({"over", {{"position", {{"x", 120}, {"y", 90}}}}})));
}

TEST_F(GuiFileDrop, AWindowWithoutDragDropLeavesTheDropToThePage) {
    open("plain", false);
    driver_.eval("plain", R"(
        window.native = [];
        for (const name of ['dragenter', 'drop'])
            addEventListener(name, e => { e.preventDefault(); native.push(name); });
        addEventListener('dragover', e => e.preventDefault());)");
    FileSource source({"file:///tmp/drop/a.txt"});
    const GdkRectangle view = view_area("plain");
    Pointer hand(driver_);
    hand.start(50, 50);
    hand.glide_to(view.x + 100, view.y + 80);
    hand.release();
    driver_.pump_until([&] { return driver_.eval("plain", "return native;").size() == 2; });
    EXPECT_EQ(drags("plain"), Json::array());
}

} // namespace
} // namespace vexil::testing
