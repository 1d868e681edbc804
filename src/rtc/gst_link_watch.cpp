#include "rtc/gst_link_watch.hpp"

#include "base/boundary.hpp"
#include "rtc/gst_ice_agent.hpp"
#include "rtc/gst_ptr.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <gio/gio.h>
#include <linux/sockios.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace vexil::rtc::gst {

namespace {

using Clock = std::chrono::steady_clock;

constexpr guint kTickMs = 250;

// A live peer answers this side's keepalive checks, sent every 4 to 6 s, and sends its own
// (libnice: as often; a browser: every 2.5 s or less), so a live pair is never silent for much
// more than 6 s. A browser calls the pair disconnected after about 5 s and failed after 30.
constexpr auto kQuietAfter = std::chrono::milliseconds(6500);
constexpr auto kLostAfter = std::chrono::seconds(30);

// The receive time of the last packet read from the socket; none while none has come since the
// stamping began (the first call begins it), and for a socket that keeps no such time.
struct Stamp {
    bool watchable = false;
    std::optional<std::pair<std::int64_t, std::int64_t>> time;
};

Stamp stamp_of(int fd) {
    timespec ts{};
    if (::ioctl(fd, SIOCGSTAMPNS, &ts) == 0) return {true, std::pair{ts.tv_sec, ts.tv_nsec}};
    return {errno == ENOENT, std::nullopt};
}

std::string address_key(const NiceAddress& a) {
    gchar text[NICE_ADDRESS_STRING_LEN] = {};
    nice_address_to_string(&a, text);
    return std::string(text) + ":" + std::to_string(nice_address_get_port(&a));
}

// The socket of the agent's that the local candidate's traffic goes through: the one bound to
// its base address (its own for a host candidate, the host socket beneath a server-reflexive or
// relayed one); -1 when there is none.
int socket_of(NiceAgent* agent, guint stream, const NiceAddress& base) {
    GPtrArray* sockets = nice_agent_get_sockets(agent, stream, kBundleComponent);
    if (sockets == nullptr) return -1;
    int fd = -1;
    for (guint i = 0; i < sockets->len && fd < 0; ++i) {
        auto* socket = static_cast<GSocket*>(g_ptr_array_index(sockets, i));
        GObjectPtr<GSocketAddress> local = adopt(g_socket_get_local_address(socket, nullptr));
        sockaddr_storage native{};
        if (!local || !g_socket_address_to_native(local.get(), &native, sizeof native, nullptr))
            continue;
        NiceAddress address;
        nice_address_init(&address);
        nice_address_set_from_sockaddr(&address, reinterpret_cast<const sockaddr*>(&native));
        if (nice_address_equal(&address, &base)) fd = g_socket_get_fd(socket);
    }
    g_ptr_array_unref(sockets);
    return fd;
}

struct Heard {
    std::string pair; // the local and remote addresses of the selected pair
    Stamp stamp;
};

std::optional<Heard> heard_on_selected_pair(NiceAgent* agent, guint stream) {
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
    if (!nice_agent_get_selected_pair(agent, stream, kBundleComponent, &local, &remote)) return {};
    // The agent owns the pair and may replace it meanwhile: copies are what is read on.
    NiceCandidate* l = nice_candidate_copy(local);
    NiceCandidate* r = nice_candidate_copy(remote);
    Heard heard{address_key(l->addr) + " " + address_key(r->addr), {}};
    const int fd = socket_of(agent, stream, l->base_addr);
    nice_candidate_free(l);
    nice_candidate_free(r);
    if (fd >= 0) heard.stamp = stamp_of(fd);
    return heard;
}

} // namespace

struct GstLinkWatch::State {
    GObjectPtr<NiceAgent> agent;
    OnChange on_change;

    std::mutex mutex;
    guint stream = 0;
    bool restarted = false;
    bool stopped = false;

    // Touched on the agent's thread only.
    std::string pair;
    std::optional<std::pair<std::int64_t, std::int64_t>> stamp;
    Clock::time_point last_heard;
    LinkHealth health = LinkHealth::unknown;

    void tick() {
        guint followed = 0;
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            followed = stream;
            if (std::exchange(restarted, false)) pair.clear();
        }
        if (followed == 0) return;
        const auto now = Clock::now();
        auto heard = heard_on_selected_pair(agent.get(), followed);
        LinkHealth next = health;
        if (!heard || !heard->stamp.watchable) {
            pair.clear();
            next = LinkHealth::unknown;
        } else if (heard->pair != pair) {
            // A new pair starts as heard now: it was selected on an answered check.
            pair = heard->pair;
            stamp = heard->stamp.time;
            last_heard = now;
            next = LinkHealth::alive;
        } else {
            if (heard->stamp.time != stamp) {
                stamp = heard->stamp.time;
                last_heard = now;
            }
            const auto silence = now - last_heard;
            // Lost stays lost: a browser too needs an ICE restart to come back from "failed".
            next = health == LinkHealth::lost ? LinkHealth::lost
                   : silence >= kLostAfter    ? LinkHealth::lost
                   : silence >= kQuietAfter   ? LinkHealth::quiet
                                              : LinkHealth::alive;
        }
        if (next == health) return;
        health = next;
        on_change(next);
    }
};

namespace {

gboolean on_tick_cb(gpointer data) {
    at_boundary("rtc on_tick_cb", [&] { state_of<GstLinkWatch::State>(data).tick(); });
    return G_SOURCE_CONTINUE;
}

} // namespace

std::shared_ptr<GstLinkWatch> GstLinkWatch::start(GstElement* webrtc, OnChange on_change) {
    GObjectPtr<NiceAgent> agent = ice_agent_of(webrtc);
    if (!agent) return nullptr;
    GMainContext* context = nullptr;
    g_object_get(agent.get(), "main-context", &context, nullptr);
    auto state = std::make_shared<State>();
    state->agent = std::move(agent);
    state->on_change = std::move(on_change);
    GSource* source = g_timeout_source_new(kTickMs);
    g_source_set_callback(source, on_tick_cb, CallbackData<std::shared_ptr<State>>::make(state),
                          &CallbackData<std::shared_ptr<State>>::free);
    g_source_attach(source, context);
    return std::shared_ptr<GstLinkWatch>(new GstLinkWatch(std::move(state), source));
}

GstLinkWatch::GstLinkWatch(std::shared_ptr<State> state, GSource* source)
    : state_(std::move(state)), source_(source) {}

GstLinkWatch::~GstLinkWatch() {
    stop();
    g_source_unref(source_);
}

void GstLinkWatch::follow(guint stream) {
    std::lock_guard lock(state_->mutex);
    state_->stream = stream;
}

void GstLinkWatch::restart() {
    std::lock_guard lock(state_->mutex);
    state_->restarted = true;
}

void GstLinkWatch::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    g_source_destroy(source_);
}

} // namespace vexil::rtc::gst
