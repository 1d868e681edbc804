#include "deskhost/host_proxy_exchange.hpp"

#include "base/base64.hpp"
#include "base/sys_error.hpp"
#include "deskhost/desk_host_state.hpp"
#include "deskhost/host_proxy_response.hpp"
#include "deskhost/host_proxy_time_limits.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vexil::deskhost {

namespace {

constexpr std::array<std::string_view, 4> kPassedHeaders = {"content-type", "content-length",
                                                            "x-content-sha256", "retry-after"};

using Done = std::function<void(Result<HostAnswer>)>;

// Memory that exchanges use and give back, kept with its room for the next ones. An exchange's
// steps run on whichever worker is free, and its answer is freed by the thread that answers the
// call: in fresh memory each time, a block would often be allocated in one thread's heap and
// freed from another, and the allocator would hand the freed room back to the system and fault it
// in again, page by page, for the next exchange (most of a large answer's cost). Kept room stays
// mapped. Thread-safe.
class KeptRoom {
public:
    explicit KeptRoom(std::size_t most) : most_(most) {}

    // Kept room (contents unspecified), or none.
    std::string take() {
        std::lock_guard lock(mutex_);
        if (kept_.empty()) return {};
        std::string room = std::move(kept_.back());
        kept_.pop_back();
        kept_bytes_ -= room.capacity();
        return room;
    }

    // Keeps the room while all that is kept stays within the most. Room smaller than a read
    // buffer is not kept: small blocks come from the allocator's own caches.
    void give_back(std::string room) {
        if (room.capacity() < kHostReadBuffer) return;
        std::lock_guard lock(mutex_);
        if (kept_bytes_ + room.capacity() > most_) return;
        kept_bytes_ += room.capacity();
        kept_.push_back(std::move(room));
    }

private:
    const std::size_t most_;
    std::mutex mutex_;
    std::vector<std::string> kept_; // guarded by mutex_
    std::size_t kept_bytes_ = 0;    // guarded by mutex_
};

// The receive buffers of the exchanges in flight.
KeptRoom& read_buffers() {
    static KeptRoom room(kMaxInFlight * kHostReadBuffer);
    return room;
}

// The answers' texts while they are built, enough for 8 answers of 1 MiB. A finished answer is a
// copy made by the thread that answers, which also frees it.
KeptRoom& answer_texts() {
    static KeptRoom room(16 << 20);
    return room;
}

bool visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

Headers passed_headers(const ResponseHead& head) {
    Headers out;
    for (std::string_view name : kPassedHeaders) {
        const std::string* value = head.find(name);
        if (value != nullptr && visible_ascii(*value)) out.push_back({std::string(name), *value});
    }
    return out;
}

std::string error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category()) return sys_error_text(ec.value());
    return ec.message();
}

// The request line and headers: the token first, then the page's headers as it wrote them.
std::string request_head(std::string_view origin, std::string_view token,
                         const ProxyRequest& request) {
    std::string head;
    head.reserve(256);
    head.append(request.method).append(" ").append(request.path).append(" HTTP/1.1\r\n");
    head.append("Host: ").append(origin.substr(origin.find("//") + 2)).append("\r\n");
    head.append("X-Orvane-Desktop: ").append(token).append("\r\n");
    for (const Header& h : request.headers)
        head.append(h.name).append(": ").append(h.value).append("\r\n");
    if (request.method != "GET")
        head.append("Content-Length: ").append(std::to_string(request.body.size())).append("\r\n");
    head.append("\r\n");
    return head;
}

// One exchange. Its handlers run on its own strand, so the time limit, the write and the reads
// never run at once; each holds the exchange alive until it has run, except the time limit,
// which the shared list holds only by a weak reference. Done is called once.
class HostExchange : public std::enable_shared_from_this<HostExchange> {
public:
    HostExchange(const asio::any_io_executor& executor, std::string_view origin,
                 std::string_view token, ProxyRequest request, Done done)
        : strand_(asio::make_strand(executor)), socket_(strand_), limits_(TimeLimits::of(executor)),
          port_(origin_port(origin)), head_(request_head(origin, token, request)),
          request_(std::move(request)), done_(std::move(done)) {}
    ~HostExchange() {
        read_buffers().give_back(std::move(buffer_));
        answer_texts().give_back(body_.finish());
    }

    // Begins at once where it can; done is never called before this returns.
    void start() {
        asio::dispatch(strand_, [self = shared_from_this()] { self->begin(); });
    }

private:
    void begin() {
        limit_ =
            limits_.watch(strand_.get_inner_executor(), TimeLimits::Clock::now() + request_.timeout,
                          [weak = weak_from_this()] {
                              if (auto self = weak.lock())
                                  asio::post(self->strand_, [self] { self->on_time_limit(); });
                          });
        // Asio would open the socket without close-on-exec.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return cannot_begin(last_sys_error_text());
        std::error_code ec;
        socket_.assign(asio::ip::tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
            return cannot_begin(error_text(ec));
        }
        // The request is written and the answer read at once where the socket allows, on this
        // thread: a call that cannot go on must return instead of blocking a worker.
        socket_.non_blocking(true, ec);
        if (ec) return cannot_begin(error_text(ec));
        socket_.set_option(asio::ip::tcp::no_delay(true), ec);
        connect();
    }

    // Connects at once where it can: a connection to this machine is usually made by the time
    // connect() returns, though a non-blocking connect() still says it is under way. Asking again
    // tells: 0 once it is made, EALREADY while it is under way, or the failure. A connection made
    // at once spares a round through the reactor and the worker it wakes.
    void connect() {
        int failure = connect_call();
        if (failure == EINPROGRESS) failure = connect_call();
        if (failure == 0) return on_connect({});
        if (under_way(failure)) return wait_for_connection();
        // Never an answer before start() has returned.
        asio::post(strand_, [self = shared_from_this(),
                             ec = std::error_code(failure, std::system_category())] {
            self->on_connect(ec);
        });
    }

    // The connection is made or has failed once the socket is writable.
    void wait_for_connection() {
        socket_.async_wait(asio::ip::tcp::socket::wait_write,
                           [self = shared_from_this()](std::error_code ec) {
                               if (ec || self->finished_) return self->on_connect(ec);
                               const int failure = self->connect_call();
                               if (under_way(failure)) return self->wait_for_connection();
                               self->on_connect(std::error_code(failure, std::system_category()));
                           });
    }

    // One connect() to the host: 0 when the connection is made, or its errno.
    int connect_call() {
        const asio::ip::tcp::endpoint host(asio::ip::address_v4::loopback(), port_);
        return ::connect(socket_.native_handle(), host.data(), host.size()) == 0 ? 0 : errno;
    }

    static bool under_way(int failure) {
        return failure == EINPROGRESS || failure == EALREADY || failure == EINTR;
    }

    // The client could not be built: the text alone, after start() has returned.
    void cannot_begin(std::string text) {
        asio::post(strand_, [self = shared_from_this(), text = std::move(text)] {
            if (!self->finished_) self->finish(error(text));
        });
    }

    void on_connect(std::error_code ec) {
        if (finished_) return;
        if (ec) return fail(error_text(ec));
        write();
        // The answer is read while the request is still being written: a host may answer (and
        // close) before it has taken the whole body.
        buffer_ = read_buffers().take();
        buffer_.resize(kHostReadBuffer);
        // The host answers once it has the request: the first read waits for it.
        wait_to_read();
    }

    // The request goes out at once when the socket takes it whole, as a small one does: no
    // operation then waits for its completion on another worker. The rest, if any, is written
    // as the socket takes it.
    void write() {
        std::error_code ec;
        std::size_t sent = socket_.write_some(request_buffers(0), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
        if (ec) return on_write(ec);
        if (sent == head_.size() + request_.body.size()) return;
        asio::async_write(
            socket_, request_buffers(sent),
            [self = shared_from_this()](std::error_code e, std::size_t) { self->on_write(e); });
    }

    // The request's bytes from the offset on.
    std::array<asio::const_buffer, 2> request_buffers(std::size_t from) const {
        const std::size_t in_head = std::min(from, head_.size());
        const std::size_t in_body = from - in_head;
        return {asio::buffer(head_) + in_head,
                asio::buffer(request_.body.data(), request_.body.size()) + in_body};
    }

    // A failed write ends nothing by itself: the host may have answered already, and the read
    // will find the answer or the connection's end.
    void on_write(std::error_code ec) {
        if (ec && !finished_) write_error_ = error_text(ec);
    }

    // Waits for the socket to hold something to read. Data that came before the wait began is
    // not missed: the reactor asks the socket afresh when a wait starts.
    void wait_to_read() {
        socket_.async_wait(asio::ip::tcp::socket::wait_read,
                           [self = shared_from_this()](std::error_code ec) {
                               if (self->finished_) return;
                               if (ec) return self->fail(error_text(ec));
                               self->read();
                           });
    }

    // Reads what the socket holds on this thread, piece after piece, and waits for more only
    // when it holds none: an answer that arrives faster than it is read costs no wait, and no
    // worker is woken for a piece that was already there.
    void read() {
        for (;;) {
            std::error_code ec;
            const std::size_t n = socket_.read_some(asio::buffer(buffer_), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again)
                return wait_to_read();
            if (!take_input(ec, n)) return;
        }
    }

    // Takes what a read brought; whether the answer needs more.
    bool take_input(std::error_code ec, std::size_t n) {
        if (ec == asio::error::eof) {
            Status ended = reader_.end_of_input();
            if (!ended)
                fail(write_error_.empty() ? ended.error() : write_error_);
            else
                complete();
            return false;
        }
        if (ec) {
            fail(error_text(ec));
            return false;
        }
        std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(buffer_.data()),
                                            n);
        for (;;) {
            auto step = reader_.next(input);
            if (!step) {
                fail(step.error());
                return false;
            }
            switch (step->event) {
            case HttpResponseReader::Event::need_more: return true;
            case HttpResponseReader::Event::done: complete(); return false;
            case HttpResponseReader::Event::head:
                if (const auto& length = reader_.head().content_length) {
                    if (*length > kMaxResponseBody) {
                        too_large();
                        return false;
                    }
                    // The text's whole size at once, so that it never moves while it grows.
                    if (!reader_.done()) body_.reserve(static_cast<std::size_t>(*length));
                }
                break;
            case HttpResponseReader::Event::body:
                received_ += step->body.size();
                if (received_ > kMaxResponseBody) {
                    too_large();
                    return false;
                }
                body_.append(step->body);
                break;
            }
        }
    }

    void on_time_limit() {
        if (finished_) return;
        fail("timed out after " + std::to_string(request_.timeout.count()) + " ms");
    }

    void complete() {
        const ResponseHead& head = reader_.head();
        std::string text = body_.finish();
        HostAnswer answer{head.status, passed_headers(head), std::string(text)};
        answer_texts().give_back(std::move(text));
        finish(std::move(answer));
    }

    void too_large() { finish(error("Desktop room response is too large")); }

    void fail(const std::string& text) {
        finish(error((reader_.head_read() ? "Desktop room response failed: "
                                          : "Desktop room request failed: ") +
                     text));
    }

    // Ends the exchange: the connection closes (a write or read still under way ends with it)
    // and the answer goes to the task.
    void finish(Result<HostAnswer> answer) {
        finished_ = true;
        limits_.forget(limit_);
        std::error_code ignored;
        socket_.close(ignored);
        Done done = std::move(done_);
        done(std::move(answer));
    }

    asio::strand<asio::any_io_executor> strand_;
    asio::ip::tcp::socket socket_;
    TimeLimits& limits_;
    TimeLimits::Limit limit_;
    const std::uint16_t port_;
    const std::string head_;
    const ProxyRequest request_;
    Done done_;

    std::string buffer_;
    HttpResponseReader reader_;
    Base64Writer body_{answer_texts().take()};
    std::size_t received_ = 0; // body bytes so far
    std::string write_error_;
    bool finished_ = false;
};

} // namespace

// Starts an exchange for an awaiting task; asio keeps it in a coroutine frame of its own, so it
// is a named type rather than a file-local one.
struct HostExchangeStart {
    template <class Handler>
    void operator()(Handler handler, std::string_view origin, std::string token,
                    ProxyRequest request) const {
        // The task's handler can only be moved; the exchange calls it through a shared handle,
        // on the task's executor.
        const asio::any_io_executor executor = asio::get_associated_executor(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        Done done = [shared, executor](Result<HostAnswer> answer) {
            asio::dispatch(executor, [shared, answer = std::move(answer)]() mutable {
                (*shared)(std::move(answer));
            });
        };
        std::make_shared<HostExchange>(executor, origin, token, std::move(request), std::move(done))
            ->start();
    }
};

Task<Result<HostAnswer>> send_to_desk_host(std::string_view origin, std::string token,
                                           ProxyRequest request) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(Result<HostAnswer>)>(
        HostExchangeStart{}, asio::use_awaitable, origin, std::move(token), std::move(request));
}

} // namespace vexil::deskhost
