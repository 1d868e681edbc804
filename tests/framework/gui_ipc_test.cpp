// End-to-end tests of the command bridge: a real WebKitGTK page calls commands through the
// injected script and the tests check what the page receives.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/invocation.hpp"
#include "support/gui_driver.hpp"

namespace vexil::testing {
namespace {

// Registers small commands that send back or describe what reached them, so that the page's
// scripts can check both directions of the bridge. The handlers run inside the test process and
// can share state with the test through the fixture's fields.
class GuiIpc : public ::testing::Test {
protected:
    void SetUp() override {
        auto& t = driver_.commands();
        // std::get throws when the call carries a raw body, so this command suits JSON arguments;
        // raw_echo is its counterpart for bytes.
        t.add("echo", Runs::here,
              [](Invocation& inv) -> Reply { return std::get<Json>(inv.call().payload); });
        t.add("fail", Runs::here,
              [](Invocation&) -> Reply { return error("отказано: deliberate"); });
        t.add("raw_echo", Runs::here, [](Invocation& inv) -> Reply {
            return *std::get<RawBody>(inv.call().payload).bytes;
        });
        t.add("raw_headers", Runs::here, [](Invocation& inv) -> Reply {
            Json headers = Json::object();
            for (const Header& h : inv.call().headers)
                headers[h.name] = h.value;
            return Json{{"size", std::get<RawBody>(inv.call().payload).bytes->size()},
                        {"headers", headers},
                        {"window", inv.window_label()}};
        });
        // {size, seed}: size bytes of a pattern the page can check.
        t.add("raw_make", Runs::here, [](Invocation& inv) -> Reply {
            // The bytes repeat with the page's pattern() in the test of answers in flight, so both
            // formulas must change together. The shift breaks the repetition of 256: with seed 0,
            // byte 0 is 0 but byte 512 is 6656 + 1, which leaves 1.
            const std::uint32_t seed = inv.u32("seed");
            Bytes bytes(inv.u32("size"));
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(i * 13 + seed + (i >> 9));
            return bytes;
        });
        // The size of a raw body and the first byte that differs from the pattern that the page
        // filled it with (-1 when none does).
        t.add("raw_check", Runs::here, [](Invocation& inv) -> Reply {
            // Uses the formula of kPagePattern and stops at the first difference. Checking here
            // avoids sending a large body back just to compare it.
            const Bytes& body = *std::get<RawBody>(inv.call().payload).bytes;
            long long wrong = -1;
            for (std::size_t i = 0; i < body.size() && wrong < 0; ++i)
                if (body[i] != static_cast<std::uint8_t>(i * 31 + (i >> 11)))
                    wrong = static_cast<long long>(i);
            return Json{{"size", body.size()}, {"wrong", wrong}};
        });
        t.add("whoami", Runs::here,
              [](Invocation& inv) -> Reply { return Json(inv.window_label()); });
        t.add("emit_later", Runs::here, [](Invocation& inv) -> Reply {
            // The thread outlives the handler and its Invocation, so it takes its own copies of
            // the application handle and the target.
            auto app = inv.call().app;
            const std::string target = inv.string("target");
            std::thread([app, target] {
                Json result = Json::object();
                // The outcome of this emit travels in the final event. The emit to a missing
                // window in between is expected to fail and must not disturb the one after it.
                Status s = app->emit_to(target, "test://ping", Json{{"from", "worker"}});
                (void)app->emit_to("missing", "test://ping", nullptr);
                app->emit_all("test://all", Json{{"ok", s.ok()}});
            }).detach();
            return Json(nullptr);
        });
        // Turns the failed status into the call's answer, so that the page sees the error text.
        t.add("emit_missing", Runs::here, [](Invocation& inv) -> Reply {
            return to_reply(inv.app().emit_to("missing", "test://ping", nullptr));
        });
        // Counts the runs of the handler itself, which lets a test prove that a refused call never
        // reached it.
        t.add("count", Runs::here, [this](Invocation&) -> Reply {
            ++calls_;
            return Json(nullptr);
        });
        // Sends JSON and binary messages alternately from a worker thread, then "end"; the
        // channel is kept for the tests that send on it later.
        t.add("channel_burst", Runs::here, [this](Invocation& inv) -> Reply {
            // The page passes its Channel object as an argument; the window's label and the
            // channel's id together find the page to send to.
            auto channel = inv.app().channel(inv.window_label(), inv.string("channel"));
            if (!channel) return fail(channel);
            {
                // The test reads channel_ through kept_channel, so both sides take the same lock.
                std::lock_guard lock(mutex_);
                channel_ = *channel;
            }
            const auto rounds = static_cast<int>(inv.u32("rounds"));
            // The thread keeps its own reference to the channel, which stays valid if another
            // burst replaces channel_.
            std::thread([channel = *channel, rounds] {
                for (int i = 0; i < rounds; ++i) {
                    (void)channel->send_json(Json{{"n", i}});
                    // Sizes go from 1 byte in round 0 to 159862 bytes in round 39, so short and
                    // long messages alternate and a long one could be overtaken if order were not
                    // kept.
                    Bytes frame(static_cast<std::size_t>(i) * 4099 + 1);
                    // Adding the round number makes a frame recognisable, so the page notices one
                    // that arrives in another round's place.
                    for (std::size_t j = 0; j < frame.size(); ++j)
                        frame[j] = static_cast<std::uint8_t>(j * 7 + i);
                    (void)channel->send_bytes(std::move(frame));
                }
                (void)channel->send_json("end");
            }).detach();
            return Json(nullptr);
        });
        // The commands are added before the program starts, and the page that calls them is opened
        // last.
        driver_.start();
        driver_.open("main");
    }

    // Returns a reference of its own, so the caller can use the channel after the lock is
    // released.
    std::shared_ptr<Channel> kept_channel() {
        std::lock_guard lock(mutex_);
        return channel_;
    }

    GuiDriver driver_;
    std::atomic<int> calls_{0};
    std::mutex mutex_;
    std::shared_ptr<Channel> channel_;
};

TEST_F(GuiIpc, JsonArgumentsRoundTripUnchanged) {
    // The text mixes Cyrillic, quotes, a backslash and U+2028, a line separator that is easily
    // mishandled when JSON becomes script source. The number is too large for 32 bits and has a
    // fraction, but a double holds it exactly.
    const Json args = {{"text", "Привет, \"мир\" \u2028 \\ end"},
                       {"number", 12345678901.5},
                       {"list", {1, nullptr, true, Json::object()}},
                       {"nested", {{"b", 2}, {"a", 1}}}};
    // The arguments are pasted into the script as source text, so this also tests that dump_json
    // gives a valid script expression.
    const Json got =
        driver_.eval("main", "return await __VEXIL__.invoke('echo', " + dump_json(args) + ");");
    EXPECT_EQ(got, args);
}

TEST_F(GuiIpc, FailuresRejectWithTheErrorText) {
    // Names must match exactly: another case or a trailing space makes an unknown command. The
    // space is kept in the message, which is why the expected text has two spaces after echo.
    const Json got = driver_.eval("main", R"(
        const out = [];
        for (const name of ['fail', 'Echo', 'echo ', 'plugin:nope|x']) {
            try { await __VEXIL__.invoke(name, {}); out.push('resolved'); }
            catch (e) { out.push(e); }
        }
        return out;)");
    EXPECT_EQ(got, (Json{"отказано: deliberate", "Command Echo not found",
                         "Command echo  not found", "Command plugin:nope|x not found"}));
}

TEST_F(GuiIpc, RawBodyAndRawAnswerRoundTripByteForByte) {
    // At 3 MiB + 7 the body is larger than one piece, so it travels as 2 MiB followed by 1 MiB +
    // 7. The second call passes the bare ArrayBuffer with three headers, of which "other" lacks
    // the x- prefix.
    Json got = driver_.eval("main", R"(
        const body = new Uint8Array(3 * 1024 * 1024 + 7);
        for (let i = 0; i < body.length; i++) body[i] = (i * 31 + (i >> 11)) & 255;
        const back = new Uint8Array(await __VEXIL__.invoke('raw_echo', body));
        let same = back.length === body.length;
        for (let i = 0; same && i < body.length; i++) same = back[i] === body[i];
        const info = await __VEXIL__.invoke('raw_headers', body.buffer,
            {headers: {'X-Path': '/tmp/a%20b/%D0%B6.txt', 'x-board-id': 'b1', 'other': 'dropped'}});
        return {same: same, length: back.length, info: info};)");
    SCOPED_TRACE(got.dump());
    // Indexing into the answer makes sense just when the second call gave an object, so the test
    // ends here otherwise.
    ASSERT_TRUE(got["info"].is_object());
    EXPECT_EQ(got["same"], true);
    EXPECT_EQ(got["length"], 3 * 1024 * 1024 + 7);
    EXPECT_EQ(got["info"]["size"], 3 * 1024 * 1024 + 7);
    // Only the x- headers arrive, with lower-case names; their order is the web engine's.
    const Json& headers = got["info"]["headers"];
    EXPECT_EQ(headers.size(), 2u);
    // The value arrives as it was sent, still percent-encoded; decoding is left to the command.
    EXPECT_EQ(headers.value("x-path", ""), "/tmp/a%20b/%D0%B6.txt");
    EXPECT_EQ(headers.value("x-board-id", ""), "b1");
    EXPECT_EQ(got["info"]["window"], "main");
}

// The page's pattern of raw_check, as a function `pattern(size)` for the page.
constexpr const char* kPagePattern = R"(
    const pattern = size => {
        const b = new Uint8Array(size);
        for (let i = 0; i < size; i++) b[i] = (i * 31 + (i >> 11)) & 255;
        return b;
    };)";

// Bodies around the size of the pieces a large body is sent in (2 MiB), given as the different
// kinds of buffer a page may pass, arrive whole; and a body is the one the call was made with,
// even when the page overwrites its buffer while the pieces are on their way.
TEST_F(GuiIpc, RawBodiesInPiecesArriveWholeAsTheyWereAtTheCall) {
    // With a piece of 2 MiB the sizes give one piece, one exactly full, a last piece of a single
    // byte, and three pieces ending in 7 bytes. The views start at offset 16, so sending their
    // whole underlying buffer would give 16 bytes too many. The fill with zeros comes right after
    // invoke returns, before any answer, so a late read of the buffer would show up as a wrong
    // byte.
    const Json got = driver_.eval("main", std::string(kPagePattern) + R"(
        const piece = 2 * 1024 * 1024;
        const out = [];
        for (const size of [piece - 1, piece, piece + 1, 2 * piece + 7]) {
            const body = pattern(size);
            out.push(await __VEXIL__.invoke('raw_check', body));
            out.push(await __VEXIL__.invoke('raw_check', body.buffer));
        }
        // A view that begins inside a larger buffer, and a DataView of it.
        const larger = new Uint8Array(3 * piece + 16);
        larger.set(pattern(3 * piece), 16);
        out.push(await __VEXIL__.invoke('raw_check', larger.subarray(16)));
        out.push(await __VEXIL__.invoke('raw_check', new DataView(larger.buffer, 16)));
        const overwritten = pattern(2 * piece + 7);
        const call = __VEXIL__.invoke('raw_check', overwritten);
        overwritten.fill(0);
        out.push(await call);
        return out;)");
    constexpr std::size_t piece = 2 << 20;
    Json want = Json::array();
    // The order has to follow the page's pushes: for each size the array first and its buffer
    // second, then the two views and the overwritten body, eleven answers together.
    for (const std::size_t size : {piece - 1, piece, piece + 1, 2 * piece + 7})
        for (int kind = 0; kind < 2; ++kind)
            want.push_back(Json{{"size", size}, {"wrong", -1}});
    want.push_back(Json{{"size", 3 * piece}, {"wrong", -1}});
    want.push_back(Json{{"size", 3 * piece}, {"wrong", -1}});
    want.push_back(Json{{"size", 2 * piece + 7}, {"wrong", -1}});
    EXPECT_EQ(got, want);
}

// Opens on destruction too, so that a failing test lets the threads it holds go.
class Gate {
public:
    // Has to stay harmless after an explicit open, which is the normal course of a passing test.
    ~Gate() { open(); }
    void open() {
        // Setting a promise twice throws, so call_once lets both the test and the destructor open
        // the gate.
        std::call_once(once_, [this] { promise_.set_value(); });
    }
    // Waiting does not use up a shared future, so many threads can wait at the same gate, and
    // those that come after opening pass at once.
    void wait() const { opened_.wait(); }

private:
    std::once_flag once_;
    std::promise<void> promise_;
    // Taken from promise_ and therefore declared after it; members are initialized in the order of
    // their declaration.
    std::shared_future<void> opened_ = promise_.get_future().share();
};

// A large upload in one window does not keep another window's calls waiting: with the bodies'
// reader held (all four threads of the blocking pool are taken), another window's call answers
// while the upload is unanswered and most of its body is still in its own page; the window
// thread was never handed the whole body, which the web engine would copy there in one go.
TEST_F(GuiIpc, AnotherWindowsCallAnswersWhileALargeUploadIsUnderWay) {
    driver_.open("second");
    Gate gate;
    std::atomic<int> held{0};
    for (int i = 0; i < 4; ++i)
        driver_.runtime().detach_blocking([&gate, &held] {
            // Counted before waiting, so a count of 4 means that four threads are taken.
            ++held;
            gate.wait();
        });
    // Starting the upload earlier could leave a free thread that reads the body, and the test
    // would no longer show a held reader.
    driver_.pump_until([&] { return held == 4; });

    // 64 MiB makes 32 pieces of 2 MiB, enough that a body handed over in one go differs clearly
    // from one sent in pieces.
    constexpr std::size_t kUpload = 64u << 20;
    // Wraps the page's fetch to add up the bytes handed to the ipc scheme, then passes the request
    // on unchanged. The upload's promise is kept on window and not awaited, so eval returns while
    // the upload is stuck.
    driver_.eval("main", std::string(kPagePattern) + R"(
        window.sent = 0;
        const fetchOfPage = window.fetch;
        window.fetch = (url, init) => {
            if (String(url).startsWith('ipc:')) window.sent += init.body.byteLength;
            return fetchOfPage(url, init);
        };
        window.answered = false;
        window.upload = __VEXIL__.invoke('raw_check', pattern()" +
                             std::to_string(kUpload) + R"());
        window.upload.then(() => { window.answered = true; });
        return null;)");
    // whoami runs without the blocking pool, so the held threads cannot be what delays it; a long
    // wait here would come from the upload.
    EXPECT_EQ(driver_.eval("second", "return await __VEXIL__.invoke('whoami');"), "second");
    const Json state =
        driver_.eval("main", "return {sent: window.sent, answered: window.answered};");
    // The upload must be unanswered and partly sent. Zero bytes sent would mean that it had not
    // begun, and the full size that nothing held it back.
    EXPECT_EQ(state["answered"], false);
    EXPECT_GT(state["sent"].get<std::size_t>(), 0u);
    EXPECT_LT(state["sent"].get<std::size_t>(), kUpload);

    // The upload needs a thread of the pool to be read, so the gate has to open before its answer
    // is awaited.
    gate.open();
    EXPECT_EQ(driver_.eval("main", "return await window.upload;"),
              (Json{{"size", kUpload}, {"wrong", -1}}));
}

// A request of the ipc scheme that says it is a piece of a larger body is refused when its place
// is malformed or does not go on where its body ended, or when it overruns the body's size.
TEST_F(GuiIpc, BodyPiecesOutOfPlaceAreRefused) {
    // Call 1 stores bytes 0 to 3, so its next piece must start at 4 and the one at 8 is out of
    // order. Call 2 continues at 4 correctly, but 4 + 7 is 11 and exceeds the announced 10. Call 3
    // tries a size that is no number, an offset beyond the size and a negative one. Separate call
    // ids keep one refusal from affecting the next case.
    const Json got = driver_.eval("main", R"(
        const send = async (call, size, offset, length) => {
            const response = await fetch('ipc://localhost/raw_check', {
                method: 'POST',
                body: new Uint8Array(length),
                headers: {'Vexil-Call-Id': String(call), 'Vexil-Body-Size': size,
                          'Vexil-Body-Offset': offset},
            });
            return response.status + ' ' + await response.text();
        };
        return [
            await send(1, '10', '0', 4),
            await send(1, '10', '8', 2),
            await send(2, '10', '0', 4),
            await send(2, '10', '4', 7),
            await send(3, 'ten', '0', 4),
            await send(3, '10', '11', 4),
            await send(3, '10', '-1', 4),
        ];)");
    // An accepted piece that does not complete its body is answered with 204 and no text, which
    // leaves the trailing space in "204 " below.
    const std::string refused = "400 the request body could not be read: ";
    EXPECT_EQ(got, (Json{"204 ", refused + "a piece of it came out of order", "204 ",
                         refused + "it is longer than its announced size",
                         refused + "the place of a piece of it is malformed",
                         refused + "the place of a piece of it is malformed",
                         refused + "the place of a piece of it is malformed"}));
}

TEST_F(GuiIpc, RawAnswersInFlightTogetherEachReachTheirOwnCallWhole) {
    // JSON calls and raw-body calls answered with bytes, all awaited at once.
    const Json got = driver_.eval("main", R"(
        const pattern = (size, seed) => {
            const b = new Uint8Array(size);
            for (let i = 0; i < size; i++) b[i] = (i * 13 + seed + (i >> 9)) & 255;
            return b;
        };
        const check = (buffer, size, seed) => {
            if (!(buffer instanceof ArrayBuffer)) return 'not an ArrayBuffer';
            if (buffer.byteLength !== size) return 'length ' + buffer.byteLength;
            const want = pattern(size, seed), b = new Uint8Array(buffer);
            for (let i = 0; i < size; i++) if (b[i] !== want[i]) return 'byte ' + i;
            return 'ok';
        };
        const sizes = [0, 1, 8191, 65536, 5 * 1024 * 1024 + 3, 77];
        const calls = [];
        sizes.forEach((size, seed) => {
            calls.push(__VEXIL__.invoke('raw_make', {size: size, seed: seed}));
            calls.push(__VEXIL__.invoke('raw_echo', pattern(size, seed + 100)));
        });
        const answers = await Promise.all(calls);
        return answers.map((buffer, i) =>
            check(buffer, sizes[i >> 1], (i >> 1) + (i % 2 ? 100 : 0)));)");
    // Six sizes with two calls each make twelve answers. Answer i belongs to size i >> 1, and odd
    // ones are echoes whose seed is 100 higher, so swapped answers would fail on length or
    // content. Size 0 must still arrive as an empty ArrayBuffer.
    EXPECT_EQ(got, Json(std::vector<std::string>(12, "ok")));
}

TEST_F(GuiIpc, RawCallFailureRejectsWithTheErrorText) {
    // A failing handler and an unknown name must reject a raw call with the same plain text as a
    // JSON call.
    const Json got = driver_.eval("main", R"(
        const out = [];
        for (const name of ['fail', 'missing_raw']) {
            try { await __VEXIL__.invoke(name, new Uint8Array([1, 2])); out.push('resolved'); }
            catch (e) { out.push(e); }
        }
        return out;)");
    EXPECT_EQ(got, (Json{"отказано: deliberate", "Command missing_raw not found"}));
}

// Pages of the test, and a failure for any path below "/boom".
class ThrowingAssets final : public AssetProvider {
public:
    HttpResponse serve(std::string_view path) const override {
        // Throws instead of returning an error response, because the test is about exceptions that
        // leave a handler.
        if (path.starts_with("/boom")) throw std::runtime_error("assets broke");
        return pages.serve(path);
    }
    // Public so that the test can add its page before the provider is handed to the driver.
    MapAssets pages;
};

// A command handler or a scheme handler that throws still answers: the page's promise rejects
// at once with the failure's text instead of waiting for ever.
TEST(GuiBoundary, ThrowingHandlersRejectThePageAtOnce) {
    // Builds its own driver, since the assets and the command handler have to be replaced before
    // the program starts, which the fixture has already done when a test body begins.
    GuiDriver driver;
    auto assets = std::make_shared<ThrowingAssets>();
    assets->pages.add("/index.html", "text/html", kTestPage);
    driver.serve_with(assets);
    driver.start([](AppBuilder& builder) {
        builder.command_handler(
            [](CommandCall) -> bool { throw std::runtime_error("handler broke"); });
    });
    driver.open("main");
    // Tries a JSON and a raw call, because the two kinds of payload both have to be answered. The
    // fetch of index.html shows that ordinary assets are still served beside the failing path.
    const Json got = driver.eval("main", R"(
        const out = [];
        for (const args of [{}, new Uint8Array([1, 2])]) {
            try { await __VEXIL__.invoke('anything', args); out.push('resolved'); }
            catch (e) { out.push(e); }
        }
        for (const path of ['/index.html', '/boom']) {
            try { await (await fetch(path)).text(); out.push('fetched'); }
            catch (e) { out.push('failed'); }
        }
        return out;)");
    // The rejection carries the text of the exception, while the failed asset shows up as a failed
    // fetch.
    EXPECT_EQ(got, (Json{"handler broke", "handler broke", "fetched", "failed"}));
}

TEST_F(GuiIpc, EventFromAWorkerThreadReachesTheListener) {
    const Json got = driver_.eval("main", R"(
        const seen = [];
        const done = new Promise(resolve => {
            __VEXIL__.listen('test://ping', e => seen.push(e));
            __VEXIL__.listen('test://all', e => { seen.push(e); resolve(); });
        });
        await __VEXIL__.invoke('emit_later', {target: 'main'});
        await done;
        let missing;
        try { await __VEXIL__.invoke('emit_missing'); } catch (e) { missing = e; }
        return {seen: seen, missing: missing};)");
    // "ok" reports the result of the worker's first emit, so this also checks that emit_to
    // succeeds away from the window thread.
    EXPECT_EQ(got["seen"], (Json{{{"event", "test://ping"}, {"payload", {{"from", "worker"}}}},
                                 {{"event", "test://all"}, {"payload", {{"ok", true}}}}}));
    EXPECT_EQ(got["missing"], "no window labelled missing");
}

TEST_F(GuiIpc, UnlistenedHandlerGetsNothingAndPageEmitReachesEveryWindow) {
    driver_.open("second");
    // Listens for the whole test and thus shows which events were really sent after main stopped
    // listening.
    driver_.eval("second", R"(
        window.got = [];
        __VEXIL__.listen('test://page', e => window.got.push(e.payload));
        return null;)");
    // The pause of 50 ms gives the first event time to arrive before the listener is removed. Of
    // the two later events one goes to every window and one to main alone, and main must record
    // neither.
    const Json got = driver_.eval("main", R"(
        const seen = [];
        const unlisten = await __VEXIL__.listen('test://page', e => seen.push(e.payload));
        await __VEXIL__.emit('test://page', {n: 1});
        await new Promise(r => setTimeout(r, 50));
        unlisten();
        await __VEXIL__.emit('test://page', {n: 2});
        await __VEXIL__.invoke('plugin:event|emit_to', {target: 'main', event: 'test://page', payload: 3});
        return seen;)");
    EXPECT_EQ(got, (Json{{{"n", 1}}}));
    // The second window is polled for two payloads; the 3 was addressed to main and must not be
    // among them.
    driver_.pump_until([&] { return driver_.eval("second", "return window.got.length;") == 2; });
    EXPECT_EQ(driver_.eval("second", "return window.got;"), (Json{{{"n", 1}}, {{"n", 2}}}));
}

TEST_F(GuiIpc, CallsCarryTheLabelOfTheirWindow) {
    driver_.open("tab-1");
    // The page passes no label, so the answer shows that the bridge ties a call to the window it
    // came from.
    EXPECT_EQ(driver_.eval("tab-1", "return await __VEXIL__.invoke('whoami');"), "tab-1");
    EXPECT_EQ(driver_.eval("main", "return await __VEXIL__.invoke('whoami');"), "main");
    EXPECT_EQ(driver_.app().window_labels(), (std::vector<std::string>{"main", "tab-1"}));
}

TEST_F(GuiIpc, ChannelDeliversJsonAndBinaryMessagesInOrder) {
    // When the frame of round i arrives, seen holds 2i + 1 entries, and halving that without the
    // fraction gives i. In round 3 there are 7 entries, so the frame is checked with 3. A message
    // out of order would therefore fail its content check as well.
    const Json got = driver_.eval("main", R"(
        const seen = [];
        const done = new Promise(resolve => {
            const channel = new __VEXIL__.Channel(m => {
                if (m instanceof ArrayBuffer || ArrayBuffer.isView(m)) {
                    const b = new Uint8Array(m instanceof ArrayBuffer ? m : m.buffer, m.byteOffset || 0, m.byteLength);
                    const i = seen.length / 2 | 0;
                    let ok = true;
                    for (let j = 0; ok && j < b.length; j++) ok = b[j] === ((j * 7 + i) & 255);
                    seen.push({bytes: b.length, ok: ok});
                } else {
                    seen.push(m);
                    if (m === 'end') resolve();
                }
            });
            __VEXIL__.invoke('channel_burst', {channel: channel, rounds: 40});
        });
        await done;
        return seen;)");
    Json expected = Json::array();
    // Repeats the sizes of channel_burst; 40 rounds give 80 entries, followed by "end".
    for (int i = 0; i < 40; ++i) {
        expected.push_back(Json{{"n", i}});
        expected.push_back(Json{{"bytes", i * 4099 + 1}, {"ok", true}});
    }
    expected.push_back("end");
    EXPECT_EQ(got, expected);
}

TEST_F(GuiIpc, ChannelSendFailsOnceItsPageIsGone) {
    // With 0 rounds the command sends nothing but "end", and its main use here is to leave the
    // channel in the fixture.
    driver_.eval("main", R"(
        window.last = null;
        const channel = new __VEXIL__.Channel(m => { window.last = m; });
        await __VEXIL__.invoke('channel_burst', {channel: channel, rounds: 0});
        return null;)");
    // Waiting for "end" makes sure that the worker has finished sending before the test uses the
    // same channel.
    driver_.pump_until([&] { return driver_.eval("main", "return window.last;") == "end"; });
    auto channel = kept_channel();
    ASSERT_NE(channel, nullptr);
    // Shows that the channel works while its page lives, so the later failures come from the
    // reload.
    EXPECT_TRUE(channel->send_json(1).ok());

    webkit_web_view_reload(driver_.app().web_view("main"));
    // The first page of the window has generation 1. Waiting for another value means that the old
    // page is gone, even if the new one is still loading.
    driver_.pump_until(
        [&] { return driver_.app().page_generation("main") != std::optional<std::uint64_t>(1); });
    // The window still exists and has the same label, but the channel belongs to the earlier page
    // and must not deliver to its successor.
    EXPECT_FALSE(channel->send_json(2).ok());
    EXPECT_FALSE(channel->send_bytes(Bytes{1}).ok());
    driver_.wait_loaded("main");

    ASSERT_TRUE(driver_.app().destroy_window("main").ok());
    // Destroying the window gives the same kind of failure as a reload, so a sender needs to
    // handle just one case.
    EXPECT_EQ(channel->send_json(3).error(),
              "the page of channel " + std::to_string(channel->id()) + " is gone");
}

TEST_F(GuiIpc, WindowsAreFoundByLabelAndAnswerForThemselves) {
    driver_.open("second");
    EXPECT_EQ(driver_.app().window_labels(), (std::vector<std::string>{"main", "second"}));
    EXPECT_EQ(driver_.eval("second", "return await __VEXIL__.invoke('whoami');"), "second");
    // A label identifies one window, so a second open with it is refused and the first window
    // stays as it is.
    WindowOptions again;
    again.label = "second";
    EXPECT_EQ(driver_.app().open_window(again).error(), "a window labelled second already exists");

    ASSERT_TRUE(driver_.app().destroy_window("second").ok());
    // An unknown label gives a null view here but an error from destroy_window.
    EXPECT_EQ(driver_.app().web_view("second"), nullptr);
    EXPECT_EQ(driver_.app().window_labels(), (std::vector<std::string>{"main"}));
    EXPECT_EQ(driver_.app().destroy_window("second").error(), "no window labelled second");
    EXPECT_EQ(driver_.eval("main", "return await __VEXIL__.invoke('whoami');"), "main");
}

TEST_F(GuiIpc, PageOfAnotherOriginIsRefusedEveryCommand) {
    // Loads the usual test page under a foreign address, so its origin is the one thing that
    // differs from the calls that succeed elsewhere.
    webkit_web_view_load_html(driver_.app().web_view("main"), kTestPage,
                              "http://elsewhere.localhost/");
    // The load starts asynchronously, and the old page already counts as loaded. Waiting for the
    // address first keeps wait_loaded from returning for that one.
    driver_.pump_until([&] {
        const char* uri = webkit_web_view_get_uri(driver_.app().web_view("main"));
        return uri != nullptr && std::string(uri) == "http://elsewhere.localhost/";
    });
    driver_.wait_loaded("main");
    // Covers commands of the program, a built-in event command and a raw call. For the raw call
    // the test checks the rejection and leaves its text open.
    const Json got = driver_.eval("main", R"(
        const out = [];
        for (const name of ['count', 'echo', 'plugin:event|emit']) {
            try { await __VEXIL__.invoke(name, {event: 'x'}); out.push('resolved'); }
            catch (e) { out.push(e); }
        }
        try { await __VEXIL__.invoke('count', new Uint8Array([1])); out.push('resolved'); }
        catch (e) { out.push('raw call rejected'); }
        return out;)");
    EXPECT_EQ(got, (Json{"Command count not allowed by ACL", "Command echo not allowed by ACL",
                         "Command plugin:event|emit not allowed by ACL", "raw call rejected"}));
    // The refusals came before the handler ran; an answer withheld after the command had done its
    // work would leave a count here.
    EXPECT_EQ(calls_.load(), 0);
}

} // namespace
} // namespace vexil::testing
