#include "rtc/gst_data_channel.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <variant>

#include "base/boundary.hpp"
#include "rtc/buffered_low.hpp"
#include "rtc/gst_sctp_path.hpp"

namespace vexil::rtc::gst {

// What the signal closures share: the bridge's handlers once set, and the signals not handed to
// them yet. Signals are queued under the lock in the order they come; one thread at a time hands
// them on, in that order, with no lock held, so that no thread ever waits on a lock held while a
// handler runs or while webrtcbin is asked something, and a handler may call the channel back.
// Before the handlers are set, signals only queue.
struct GstDataChannel::Relay {
    // The signals are the relay's own types: a member of a file-local type would tie a class
    // that other files can name to this one file.
    struct Opened {};
    struct Closed {};
    struct Message {
        std::string payload;
        bool text;
    };
    struct LowAmount {};
    using Signal = std::variant<Opened, Closed, Message, LowAmount>;

    explicit Relay(GstWebRTCDataChannel* c, std::shared_ptr<ConnectionCounters> counts)
        : counters(std::move(counts)) {
        g_weak_ref_init(&channel, c);
    }
    ~Relay() { g_weak_ref_clear(&channel); }

    GWeakRef channel;
    std::shared_ptr<ConnectionCounters> counters;
    std::mutex mutex;
    bool wired = false;
    // A thread is handing the queue on; only it reads `handlers` and `opened`.
    bool draining = false;
    std::deque<Signal> queue;
    // Set once, under the lock; read without it.
    std::atomic<bool> closed{false};
    DataChannelHandlers handlers;
    bool opened = false;
    BufferedLow low;
    std::atomic<std::uint64_t> messages_sent{0}, bytes_sent{0}, messages_received{0},
        bytes_received{0};

    void deliver(Signal s) {
        {
            std::lock_guard lock(mutex);
            if (!enqueue(std::move(s))) return;
        }
        drain();
    }

    // Under the lock: queues the signal; true when the caller is to hand the queue on.
    bool enqueue(Signal s) {
        if (const auto* m = std::get_if<Message>(&s)) {
            messages_received.fetch_add(1, std::memory_order_relaxed);
            bytes_received.fetch_add(m->payload.size(), std::memory_order_relaxed);
        } else if (std::holds_alternative<Closed>(s)) {
            // A channel closed for webrtcbin after end() closed it for the bridge closes once.
            if (closed.exchange(true)) return false;
            counters->closed.fetch_add(1, std::memory_order_relaxed);
        }
        queue.push_back(std::move(s));
        if (!wired || draining) return false;
        draining = true;
        return true;
    }

    // Hands the queue on until it is empty; by the thread that set `draining` only.
    void drain() {
        for (;;) {
            Signal s;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) {
                    draining = false;
                    return;
                }
                s = std::move(queue.front());
                queue.pop_front();
            }
            dispatch(s);
        }
    }

    void dispatch(const Signal& s) {
        if (std::holds_alternative<Opened>(s)) {
            if (opened) return;
            opened = true;
            counters->opened.fetch_add(1, std::memory_order_relaxed);
            if (handlers.on_open) handlers.on_open();
        } else if (std::holds_alternative<Closed>(s)) {
            if (handlers.on_close) handlers.on_close();
        } else if (const auto* m = std::get_if<Message>(&s)) {
            if (handlers.on_message) handlers.on_message(m->payload, m->text);
        } else if (handlers.on_buffered_low) {
            handlers.on_buffered_low();
        }
    }

    // Reports "bufferedlow" when the amount has fallen to the threshold since a send took it
    // above. Called after each send and each time a message's bytes have left the channel's
    // queue (released first): one of the two finds the amount down, whichever comes last.
    // webrtcbin is asked with no lock held; the reading covers only the rises counted before
    // it, and a send that rises meanwhile checks again itself.
    void check_low(std::uint64_t released = 0) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex);
            low.released(released);
            if (!low.awaiting()) return;
            seen = low.rises();
        }
        GObjectPtr<GstWebRTCDataChannel> c(
            static_cast<GstWebRTCDataChannel*>(g_weak_ref_get(&channel)));
        if (!c) return;
        guint64 amount = 0;
        g_object_get(c.get(), "buffered-amount", &amount, nullptr);
        {
            std::lock_guard lock(mutex);
            if (!low.due(amount, seen) || !enqueue(LowAmount{})) return;
        }
        drain();
    }
};

namespace {

using ChannelRelay = GstDataChannel::Relay;

void on_open_cb(GstWebRTCDataChannel*, gpointer data) {
    at_boundary("rtc on_open_cb",
                [&] { state_of<ChannelRelay>(data).deliver(ChannelRelay::Opened{}); });
}

void on_close_cb(GstWebRTCDataChannel*, gpointer data) {
    at_boundary("rtc on_close_cb",
                [&] { state_of<ChannelRelay>(data).deliver(ChannelRelay::Closed{}); });
}

// Every message arrives here, its first byte telling its kind (gst_sctp_path.hpp).
void on_data_cb(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    at_boundary("rtc on_data_cb", [&] {
        gsize size = 0;
        const auto* p = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
        if (p == nullptr || size == 0) return;
        state_of<ChannelRelay>(data).deliver(
            ChannelRelay::Message{std::string(p + 1, size - 1), p[0] == char(kReceivedText)});
    });
}

std::uint64_t amount_of(GstWebRTCDataChannel* channel) {
    guint64 amount = 0;
    g_object_get(channel, "buffered-amount", &amount, nullptr);
    return amount;
}

// A text on its way: its bytes, which webrtcbin's buffer holds until the association has taken
// them, and the channel's relay to tell then.
struct SentText {
    std::string text;
    std::weak_ptr<ChannelRelay> relay;
};

void on_text_taken(gpointer data) {
    const std::unique_ptr<SentText> sent = CallbackData<SentText>::take(data);
    at_boundary("rtc on_text_taken", [&] {
        if (auto relay = sent->relay.lock()) relay->check_low(sent->text.size());
    });
}

ChannelState ready_state_of(GstWebRTCDataChannel* channel) {
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &s, nullptr);
    switch (s) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return ChannelState::open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return ChannelState::closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return ChannelState::closed;
    default: return ChannelState::connecting;
    }
}

const char* state_text(ChannelState s) {
    switch (s) {
    case ChannelState::connecting: return "connecting";
    case ChannelState::open: return "open";
    case ChannelState::closing: return "closing";
    case ChannelState::closed: return "closed";
    }
    return "closed";
}

} // namespace

GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel,
                               std::shared_ptr<ConnectionCounters> counters)
    : channel_(retain(channel)), relay_(std::make_shared<Relay>(channel, std::move(counters))) {
    connect_owned(channel, "on-open", on_open_cb, relay_);
    connect_owned(channel, "on-close", on_close_cb, relay_);
    connect_owned(channel, "on-message-data", on_data_cb, relay_);
}

std::string GstDataChannel::label() const {
    gchar* label = nullptr;
    g_object_get(channel_.get(), "label", &label, nullptr);
    return take_text(label);
}

bool GstDataChannel::ordered() const {
    gboolean ordered = TRUE;
    g_object_get(channel_.get(), "ordered", &ordered, nullptr);
    return ordered != FALSE;
}

ChannelState GstDataChannel::state() const {
    if (relay_->closed.load()) return ChannelState::closed;
    return ready_state_of(channel_.get());
}

void GstDataChannel::set_handlers(DataChannelHandlers handlers) {
    // A channel that opened before its signals were connected reports it first.
    const bool open = ready_state_of(channel_.get()) == ChannelState::open;
    {
        std::lock_guard lock(relay_->mutex);
        if (relay_->wired) return;
        relay_->wired = true;
        relay_->handlers = std::move(handlers);
        const auto& queue = relay_->queue;
        const bool open_queued = std::any_of(queue.begin(), queue.end(), [](const auto& s) {
            return std::holds_alternative<Relay::Opened>(s);
        });
        if (open && !open_queued && !relay_->closed) relay_->queue.push_front(Relay::Opened{});
        if (relay_->draining) return;
        relay_->draining = true;
    }
    relay_->drain();
}

Status GstDataChannel::send_text(const std::string& text) {
    if (state() != ChannelState::open) return error("DataChannel is not opened");
    // Counted before webrtcbin has it: its bytes may leave before the send call returns.
    bool rises = false;
    {
        std::lock_guard lock(relay_->mutex);
        rises = relay_->low.sending(text.size());
    }
    // The text goes as binary data, its bytes counted rather than measured up to a zero byte;
    // the SCTP path sends it with the text id (gst_sctp_path.hpp). No data at all is the empty
    // text.
    CHandle<GBytes, g_bytes_unref> bytes;
    if (!text.empty()) {
        SentText* sent = CallbackData<SentText>::make(SentText{text, relay_});
        bytes.reset(
            g_bytes_new_with_free_func(sent->text.data(), sent->text.size(), on_text_taken, sent));
    }
    GError* raw = nullptr;
    const gboolean ok = gst_webrtc_data_channel_send_data_full(channel_.get(), bytes.get(), &raw);
    if (!ok) {
        ErrorPtr e(raw);
        return error(e ? e->message : "data channel send failed");
    }
    {
        std::lock_guard lock(relay_->mutex);
        relay_->low.sent(rises);
    }
    relay_->messages_sent.fetch_add(1, std::memory_order_relaxed);
    relay_->bytes_sent.fetch_add(text.size(), std::memory_order_relaxed);
    relay_->check_low();
    return {};
}

std::uint64_t GstDataChannel::buffered_amount() const {
    return amount_of(channel_.get());
}

void GstDataChannel::set_low_threshold(std::uint64_t threshold) {
    g_object_set(channel_.get(), "buffered-amount-low-threshold", guint64(threshold), nullptr);
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(relay_->mutex);
        seen = relay_->low.rises();
    }
    const std::uint64_t amount = amount_of(channel_.get());
    std::lock_guard lock(relay_->mutex);
    relay_->low.set_threshold(threshold, amount, seen);
}

void GstDataChannel::close() {
    gst_webrtc_data_channel_close(channel_.get());
}

void GstDataChannel::end() {
    relay_->deliver(Relay::Closed{});
}

ChannelFigures GstDataChannel::figures(std::string id) const {
    ChannelFigures f;
    f.id = std::move(id);
    f.label = label();
    gchar* protocol = nullptr;
    gint stream = -1;
    g_object_get(channel_.get(), "protocol", &protocol, "id", &stream, nullptr);
    f.protocol = take_text(protocol);
    f.identifier = stream >= 0 ? Json(stream) : Json(nullptr);
    f.state = state_text(state());
    f.messages_sent = relay_->messages_sent.load(std::memory_order_relaxed);
    f.bytes_sent = relay_->bytes_sent.load(std::memory_order_relaxed);
    f.messages_received = relay_->messages_received.load(std::memory_order_relaxed);
    f.bytes_received = relay_->bytes_received.load(std::memory_order_relaxed);
    return f;
}

namespace {

GstPadProbeReturn drop_cb(GstPad*, GstPadProbeInfo*, gpointer) {
    return GST_PAD_PROBE_DROP;
}

void stop_decoder_input(const GValue* item, gpointer) {
    auto* decoder = GST_ELEMENT(g_value_get_object(item));
    GObjectPtr<GstPad> sink = adopt(gst_element_get_static_pad(decoder, "sink"));
    if (!sink) return;
    gst_pad_add_probe(sink.get(),
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      drop_cb, nullptr, nullptr);
    // A packet is handed in under the pad's stream lock, past the probes: once the lock has been
    // free, a packet that got past the probe before it was added has been handled, and every
    // later one is dropped.
    GST_PAD_STREAM_LOCK(sink.get());
    GST_PAD_STREAM_UNLOCK(sink.get());
}

} // namespace

void stop_sctp_input(GstElement* webrtc) {
    GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(webrtc), "sctpdec");
    while (gst_iterator_foreach(it, stop_decoder_input, nullptr) == GST_ITERATOR_RESYNC)
        gst_iterator_resync(it);
    gst_iterator_free(it);
}

} // namespace vexil::rtc::gst
