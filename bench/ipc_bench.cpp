// Measures the command bridge from a real page and prints each figure beside a bare fetch of a
// custom scheme measured in the same run: the round trip of a trivial command, the upload of an
// 8 MiB raw body, the download of an 8 MiB raw answer and 8 MiB of binary channel messages.
// Downloads have a goal of their own as well: five times what a scheme response read in 8 KiB
// pieces reaches (about 35 MiB/s), which is what they would get through the scheme.
// Needs a display and a session bus, like the window tests:
//     dbus-run-session -- xvfb-run -a <build>/bench/vexil-ipc-bench
// (as root, with WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 in the environment).
#include <cstdio>
#include <cstring>

#include "base/invocation.hpp"
#include "support/gui_driver.hpp"

using namespace vexil;

namespace {

// Calls per timed round of the round trip (the page's clock ticks in whole milliseconds), and
// timed rounds per figure.
constexpr int kRoundTrips = 50;
constexpr int kRounds = 21;
constexpr std::size_t kLarge = 8u << 20;
constexpr std::size_t kFrame = 64u << 10;

const Bytes& large_bytes() {
    static const Bytes bytes(kLarge, 0x5a);
    return bytes;
}

// The peer: a custom scheme answered at once, without the bridge. GET sends 8 MiB; POST reads
// the body and answers two bytes.
void bare_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const bool post = method != nullptr && std::strcmp(method, "POST") == 0;
    if (post) {
        if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
            static char sink[1 << 20];
            while (g_input_stream_read(body, sink, sizeof sink, nullptr, nullptr) > 0) {
            }
            g_object_unref(body);
        }
    }
    GBytes* bytes = post ? g_bytes_new_static("ok", 2)
                         : g_bytes_new_static(large_bytes().data(), large_bytes().size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

struct Pair {
    double subject_ms;
    double peer_ms;
};

// Median milliseconds per round of the subject's and of the peer's page script, each round
// timed on its own and the two taking turns, so that a change of load hits both alike.
Pair page_ms(testing::GuiDriver& driver, const std::string& setup, const std::string& subject,
             const std::string& peer) {
    const Json ms = driver.eval("main", setup + R"(
        const round = async (body) => {
            const t0 = performance.now();
            await body();
            return performance.now() - t0;
        };
        const subject = [], peer = [];
        for (let i = 0; i < )" + std::to_string(kRounds) + R"(; i++) {
            if (i % 2) {
                subject.push(await round(async () => { )" + subject + R"( }));
                peer.push(await round(async () => { )" + peer + R"( }));
            } else {
                peer.push(await round(async () => { )" + peer + R"( }));
                subject.push(await round(async () => { )" + subject + R"( }));
            }
        }
        const median = (a) => a.sort((x, y) => x - y)[a.length >> 1];
        return {subject: median(subject), peer: median(peer)};)");
    return {ms["subject"].get<double>(), ms["peer"].get<double>()};
}

void report(const char* what, Pair ms, const char* goal) {
    std::printf("%-44s %9.3f ms   bare fetch %9.3f ms   ratio %5.2f  (%s)\n", what,
                ms.subject_ms / kRoundTrips, ms.peer_ms / kRoundTrips, ms.subject_ms / ms.peer_ms,
                goal);
}

void report_rate(const char* what, Pair ms, const char* goal) {
    const double mib = static_cast<double>(kLarge) / (1 << 20);
    std::printf("%-44s %9.1f MiB/s bare fetch %9.1f MiB/s ratio %5.2f  (%s)\n", what,
                mib / (ms.subject_ms / 1000), mib / (ms.peer_ms / 1000), ms.peer_ms / ms.subject_ms,
                goal);
}

} // namespace

int main() {
    testing::GuiDriver driver;
    auto& commands = driver.commands();
    commands.add_sync("ping", [](Invocation&) -> Reply { return Json(nullptr); });
    commands.add_sync("sink", [](Invocation& inv) -> Reply {
        return Json(std::get<RawBody>(inv.call().payload).bytes->size());
    });
    commands.add_sync("blob", [](Invocation&) -> Reply { return large_bytes(); });
    commands.add_sync("frames", [](Invocation& inv) -> Reply {
        auto channel = inv.app().channel(inv.window_label(), inv.string("channel"));
        if (!channel) return reject(channel.error());
        const Bytes frame(kFrame, 0x33);
        for (std::size_t sent = 0; sent < kLarge; sent += kFrame) (void)(*channel)->send_bytes(frame);
        return Json(nullptr);
    });
    GtkApp& app = driver.start();
    WebKitWebContext* context = app.web_context();
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), "vxbare");
    webkit_web_context_register_uri_scheme(context, "vxbare", bare_scheme_cb, nullptr, nullptr);
    driver.open("main");

    const std::string big = "const big = new Uint8Array(" + std::to_string(kLarge) + ");";
    const std::string round_trips =
        "for (let i = 0; i < " + std::to_string(kRoundTrips) + "; i++) ";
    const std::string bare_download = "await (await fetch('vxbare://localhost/g')).arrayBuffer();";
    // Warm both paths before measuring.
    driver.eval("main", "for (let i = 0; i < 20; i++) { await __VEXIL__.invoke('ping', {}); "
                        "await fetch('vxbare://localhost/p', {method: 'POST', body: '{}'}); }");

    report("round trip of a trivial command",
           page_ms(driver, "", round_trips + "await __VEXIL__.invoke('ping', {});",
                   round_trips + "await (await fetch('vxbare://localhost/p', "
                                 "{method: 'POST', body: '{}'})).text();"),
           "goal <= 1.2");
    report_rate("upload of an 8 MiB raw body",
                page_ms(driver, big, "await __VEXIL__.invoke('sink', big);",
                        "await (await fetch('vxbare://localhost/p', "
                        "{method: 'POST', body: big})).text();"),
                "goal >= 0.9");
    report_rate("download of an 8 MiB raw answer",
                page_ms(driver, "", "await __VEXIL__.invoke('blob', {});", bare_download),
                "goal >= 175 MiB/s");
    report_rate("8 MiB of binary channel messages (64 KiB)",
                page_ms(driver, "", R"(
                    let got = 0;
                    await new Promise(resolve => {
                        const channel = new __VEXIL__.Channel(m => {
                            got += m.byteLength;
                            if (got >= )" + std::to_string(kLarge) + R"() resolve();
                        });
                        __VEXIL__.invoke('frames', {channel: channel});
                    });)",
                        bare_download),
                "goal >= 175 MiB/s");
    return 0;
}
