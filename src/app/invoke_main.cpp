// vexil-invoke: runs the program's commands without a window. One JSON request a line on
// standard input, {"cmd","args"} or {"cmd","headers","bodyBase64"} with an optional "window"
// label and an optional "id"; one JSON line a line out for each answer ({"ok": value},
// {"ok": {"bytesBase64": …}} or {"err": text}, with "id" when given) and for each event
// ({"event": name, "payload": value}), and for each message sent on a channel that a request
// passed as "__CHANNEL__:N" ({"channel": N, "message": value} for JSON, {"channel": N,
// "bytesBase64": …} for bytes), as it is sent. It exits when its input has ended and every call
// has been answered.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/assembly.hpp"
#include "app/identity.hpp"
#include "base/base64.hpp"
#include "framework/headless_app.hpp"

namespace {

using namespace vexil;

std::mutex out_mutex;

void print_line(const Json& line) {
    const std::string text = dump_json(line) + "\n";
    std::lock_guard lock(out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

Json answer_line(const Reply& reply, const Json* id) {
    Json line = Json::object();
    if (const auto* json = std::get_if<Json>(&reply))
        line["ok"] = *json;
    else if (const auto* bytes = std::get_if<Bytes>(&reply))
        line["ok"] = Json{{"bytesBase64", base64_encode(*bytes)}};
    else
        line["err"] = std::get<Error>(reply).text;
    if (id != nullptr) line["id"] = *id;
    return line;
}

// Builds the call of one request line, or gives the text that rejects the line.
Result<CommandCall> parse_request(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed) return error("bad request: " + parsed.error());
    const Json& req = *parsed;
    if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string())
        return error("bad request: \"cmd\" must be a string");
    CommandCall call;
    call.name = req["cmd"].get<std::string>();
    call.window_label = "main";
    if (const Json* window = json_member(req, "window")) {
        if (!window->is_string()) return error("bad request: \"window\" must be a string");
        call.window_label = window->get<std::string>();
    }
    if (const Json* body = json_member(req, "bodyBase64")) {
        auto bytes = body->is_string() ? base64_decode(body->get<std::string>()) : std::nullopt;
        if (!bytes) return error("bad request: \"bodyBase64\" is not Base64");
        call.payload = RawBody{std::make_shared<const Bytes>(std::move(*bytes))};
    } else if (const Json* args = json_member(req, "args")) {
        call.payload = *args;
    }
    if (const Json* headers = json_member(req, "headers"); headers && headers->is_object()) {
        for (const auto& [name, value] : headers->items())
            if (value.is_string()) call.headers.push_back({name, value.get<std::string>()});
    }
    return call;
}

} // namespace

int main() {
    Runtime& runtime = Runtime::shared();
    auto app = std::make_shared<HeadlessApp>(app::kIdentifier, runtime);
    app->set_event_sink([](std::string_view, std::string_view event, const Json& payload) {
        print_line(Json{{"event", event}, {"payload", payload}});
    });
    app->set_channel_sink([](std::string_view, std::uint32_t id, const ChannelMessage& message) {
        if (const auto* json = std::get_if<Json>(&message))
            print_line(Json{{"channel", id}, {"message", *json}});
        else
            print_line(
                Json{{"channel", id}, {"bytesBase64", base64_encode(std::get<Bytes>(message))}});
    });
    app::register_state(app->state());
    CommandTable table;
    app::register_commands(table);
    app::setup_headless(*app);

    std::atomic<long> pending{0};
    std::atomic<bool> input_done{false};

    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            pending.fetch_add(1);
            app->run_on_main([&, line] {
                Json id;
                if (auto req = parse_json(line); req && req->is_object() && req->contains("id"))
                    id = (*req)["id"];
                auto finish = [&, id](Reply reply) {
                    print_line(answer_line(reply, id.is_null() ? nullptr : &id));
                    pending.fetch_sub(1);
                    app->wake();
                };
                auto call = parse_request(line);
                if (!call) return finish(fail(call));
                call->app = app;
                call->respond = finish;
                const std::string name = call->name;
                if (!table.dispatch(std::move(*call))) finish(Error{command_not_found_text(name)});
            });
        }
        input_done.store(true);
        app->wake();
    });

    app->run_main_queue([&] { return input_done.load() && pending.load() == 0; });
    reader.join();
    std::fflush(stdout);
    // Tasks still running belong to nobody now; the process ends without waiting for them.
    std::_Exit(0);
}
