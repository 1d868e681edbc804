#include "framework/gtk/main_thread_command.hpp"

#include "base/runtime.hpp"
#include "framework/gtk/gtk_app.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <memory>

namespace vexil {

namespace {

using AnswerChannel = asio::experimental::concurrent_channel<void(asio::error_code, Reply)>;

// The one answer of a call, handed to the waiting task through a channel, so that no thread
// waits for it: a dialog may stay open as long as the user likes. When the last copy of the
// call's Answer goes without answering (its work was dropped unrun as the event loop ended, or
// let go of it), the call is rejected instead of waiting for ever.
class AnswerSlot {
public:
    AnswerSlot(std::shared_ptr<AnswerChannel> channel, std::string command)
        : channel_(std::move(channel)), command_(std::move(command)) {}
    ~AnswerSlot() { send(ErrorText{"command " + command_ + " was dropped unanswered"}); }
    AnswerSlot(const AnswerSlot&) = delete;
    AnswerSlot& operator=(const AnswerSlot&) = delete;

    // Thread-safe; only the first answer counts. The channel holds one answer, so this never
    // waits.
    void send(Reply reply) {
        if (!answered_.exchange(true)) channel_->try_send(asio::error_code(), std::move(reply));
    }

private:
    std::shared_ptr<AnswerChannel> channel_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

} // namespace

// GCC 12 takes the destruction of the answer in the coroutine's frame for a delete of the frame.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
void add_main_thread_command(GtkApp& app, std::string name, MainCommand command) {
    const std::string text_name = name;
    app.router().plugin_commands().add_task(
        std::move(name),
        [&app, command = std::move(command), text_name](Invocation& inv) -> Task<Reply> {
            MainWork work = command(inv);
            auto channel = std::make_shared<AnswerChannel>(app.runtime().executor(), 1);
            auto slot = std::make_shared<AnswerSlot>(channel, text_name);
            Answer answer = [slot](Reply r) { slot->send(std::move(r)); };
            slot.reset(); // from here on only the answer's copies keep the slot
            app.main_queue().run([work = std::move(work), answer = std::move(answer), text_name] {
                try {
                    work(answer);
                } catch (const std::exception& e) {
                    answer(ErrorText{"command " + text_name + " failed: " + e.what()});
                }
            });
            co_return co_await channel->async_receive(asio::use_awaitable);
        });
}
#pragma GCC diagnostic pop

} // namespace vexil
