#include "framework/gtk/main_thread_command.hpp"

#include "base/runtime.hpp"
#include "framework/gtk/gtk_app.hpp"

#include <atomic>
#include <future>
#include <memory>

namespace vexil {

void add_main_thread_command(GtkApp& app, std::string name, MainCommand command) {
    const std::string text_name = name;
    app.router().plugin_commands().add_task(
        std::move(name),
        [&app, command = std::move(command), text_name](Invocation& inv) -> Task<Reply> {
            MainWork work = command(inv);
            auto promise = std::make_shared<std::promise<Reply>>();
            auto answered = std::make_shared<std::atomic<bool>>(false);
            std::shared_future<Reply> reply = promise->get_future().share();
            Answer answer = [promise, answered](Reply r) {
                if (!answered->exchange(true)) promise->set_value(std::move(r));
            };
            // Work dropped unrun (the event loop ended) breaks the promise, which rejects the call.
            app.main_queue().run([work = std::move(work), answer, text_name] {
                try {
                    work(answer);
                } catch (const std::exception& e) {
                    answer(ErrorText{"command " + text_name + " failed: " + e.what()});
                }
            });
            // Named, not a temporary inside the co_await expression (GCC 12 destroys those twice).
            auto wait = [reply] { return reply.get(); };
            auto waited = co_await app.runtime().blocking(std::move(wait));
            if (!waited) co_return ErrorText{waited.error()};
            co_return std::move(waited).value();
        });
}

} // namespace vexil
