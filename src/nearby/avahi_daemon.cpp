// The mDNS daemon on avahi-core, run by avahi's threaded poll. Every avahi call from another
// thread holds the poll's lock; the callbacks run on the poll's thread with that lock already
// held and so never take it. Each callback runs inside the C boundary's guard.
#include "base/boundary.hpp"
#include "base/c_handle.hpp"
#include "nearby/interface_addresses.hpp"
#include "nearby/mdns_daemon.hpp"

#include <algorithm>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

namespace vexil::nearby {

namespace {

// Services followed at once: twice what the peer table keeps, so that a flood of strangers
// cannot make the daemon resolve without bound.
constexpr std::size_t kMaxTrackedInstances = 512;
// Address changes come in bursts (a link going up brings several); they are published once
// the burst has settled.
constexpr unsigned kAddressSettleMillis = 300;

using Poll = CHandle<AvahiThreadedPoll, avahi_threaded_poll_free>;
using Server = CHandle<AvahiServer, avahi_server_free>;
using EntryGroup = CHandle<AvahiSEntryGroup, avahi_s_entry_group_free>;
using Browser = CHandle<AvahiSServiceBrowser, avahi_s_service_browser_free>;
using Resolver = CHandle<AvahiSServiceResolver, avahi_s_service_resolver_free>;
using StringList = CHandle<AvahiStringList, avahi_string_list_free>;

// The library logs every interface it joins; only its errors are worth a line.
void log_cb(AvahiLogLevel level, const char* text) {
    if (level == AVAHI_LOG_ERROR) std::fprintf(stderr, "nearby mdns: %s\n", text);
}

std::set<int> open_descriptors() {
    std::set<int> out;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return out;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(dir))
            out.insert(std::atoi(e->d_name));
    closedir(dir);
    return out;
}

// avahi opens its sockets and its loop's wake-up pipe without close-on-exec: they are marked
// as soon as they exist, before the loop's thread runs. A descriptor another thread opened
// meanwhile is marked too, which every descriptor of this program should be anyway.
void mark_close_on_exec_since(const std::set<int>& before) {
    for (int fd : open_descriptors()) {
        if (before.count(fd)) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

std::string library_error(const char* what, int code) {
    return std::string(what) + ": " + avahi_strerror(code);
}

// The TXT items in the order they stand in the record: the library keeps its lists last
// item first.
std::vector<TxtProperty> txt_properties(AvahiStringList* list) {
    std::vector<TxtProperty> out;
    for (AvahiStringList* l = list; l; l = avahi_string_list_get_next(l)) {
        const std::string_view item(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                                    avahi_string_list_get_size(l));
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            out.push_back({std::string(item), std::nullopt});
        else
            out.push_back({std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))});
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// Built last item first, so that the record carries the items in the given order.
AvahiStringList* make_string_list(const TxtRecord& txt) {
    AvahiStringList* list = nullptr;
    for (const auto& [key, value] : txt)
        list = avahi_string_list_add_pair_arbitrary(
            list, key.c_str(), reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    return list;
}

} // namespace

struct MdnsDaemon::Impl {
    // One interface and protocol on which a service was seen, with its resolver.
    struct Copy {
        Impl* daemon;
        std::string name;
        Resolver resolver;
        bool resolved = false;
    };
    // One service instance, however many copies of it arrive.
    struct Instance {
        std::map<std::pair<AvahiIfIndex, AvahiProtocol>, std::unique_ptr<Copy>> copies;
        bool reported_alive = false;
    };

    Poll poll;
    Server server;
    bool running = false;
    std::string host_name;

    EntryGroup service_group;
    EntryGroup address_group;
    std::vector<InterfaceAddress> published;
    int watch_fd = -1;
    AvahiWatch* watch = nullptr;
    AvahiTimeout* settle = nullptr;

    Browser browser;
    std::shared_ptr<BrowseStream> stream;
    std::string own_instance;
    std::map<std::string, Instance> instances;

    const AvahiPoll* api() const { return avahi_threaded_poll_get(poll.get()); }

    void publish_addresses() {
        published = list_interface_addresses();
        avahi_s_entry_group_reset(address_group.get());
        for (const InterfaceAddress& a : published) {
            AvahiAddress address{};
            address.proto = a.ipv6 ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
            std::memcpy(address.data.data, a.bytes.data(), a.ipv6 ? 16 : 4);
            // No reverse (address to name) record: another responder on this host publishes
            // one for the same address, and the clash would rename us for ever.
            (void)avahi_server_add_address(server.get(), address_group.get(), a.interface_index,
                                           address.proto, AVAHI_PUBLISH_NO_REVERSE,
                                           host_name.c_str(), &address);
        }
        if (!avahi_s_entry_group_is_empty(address_group.get()))
            avahi_s_entry_group_commit(address_group.get());
    }

    void on_addresses_settled() {
        if (address_group && list_interface_addresses() != published) publish_addresses();
    }

    void stop_address_watch() {
        if (watch) api()->watch_free(watch);
        if (settle) api()->timeout_free(settle);
        if (watch_fd >= 0) close(watch_fd);
        watch = nullptr;
        settle = nullptr;
        watch_fd = -1;
    }

    void free_publishing() {
        service_group.reset();
        address_group.reset();
    }

    // The resolvers before their browser.
    void free_browsing() {
        instances.clear();
        browser.reset();
    }

    void push(BrowseEvent::Kind kind, const std::string& name, std::vector<TxtProperty> txt = {}) {
        if (stream) stream->push({kind, full_service_name(name), std::move(txt)});
    }

    // A removal is reported once no copy of the instance is resolved any more.
    void report_if_gone(const std::string& name, Instance& instance) {
        const bool any = std::any_of(instance.copies.begin(), instance.copies.end(),
                                     [](const auto& c) { return c.second->resolved; });
        if (any || !instance.reported_alive) return;
        instance.reported_alive = false;
        push(BrowseEvent::Kind::removed, name);
    }

    void on_service_new(AvahiIfIndex iface, AvahiProtocol proto, const char* name, const char* type,
                        const char* domain) {
        if (!name || own_instance == name) return;
        auto it = instances.find(name);
        if (it == instances.end()) {
            if (instances.size() >= kMaxTrackedInstances) return;
            it = instances.emplace(name, Instance{}).first;
        }
        auto& slot = it->second.copies[{iface, proto}];
        if (slot) return;
        slot = std::make_unique<Copy>(Copy{this, name});
        slot->resolver.reset(avahi_s_service_resolver_new(
            server.get(), iface, proto, name, type, domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
            resolver_cb, slot.get()));
    }

    void on_service_remove(AvahiIfIndex iface, AvahiProtocol proto, const char* name) {
        if (!name) return;
        auto it = instances.find(name);
        if (it == instances.end()) return;
        auto copy = it->second.copies.find({iface, proto});
        if (copy == it->second.copies.end()) return;
        it->second.copies.erase(copy);
        report_if_gone(it->first, it->second);
        if (it->second.copies.empty()) instances.erase(it);
    }

    // A resolver fails when the service's records time out: the only news of a peer that
    // ended without a goodbye. It keeps listening, so the peer's return resolves it again.
    void on_resolver(Copy& copy, AvahiResolverEvent event, AvahiStringList* txt) {
        auto it = instances.find(copy.name);
        if (it == instances.end()) return;
        if (event == AVAHI_RESOLVER_FOUND) {
            copy.resolved = true;
            it->second.reported_alive = true;
            push(BrowseEvent::Kind::resolved, copy.name, txt_properties(txt));
        } else {
            copy.resolved = false;
            report_if_gone(it->first, it->second);
        }
    }

    static void server_cb(AvahiServer*, AvahiServerState, void*) {}
    static void group_cb(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState, void*) {}

    static void watch_cb(AvahiWatch*, int fd, AvahiWatchEvent, void* userdata) {
        at_boundary("nearby mdns address watch", [&] {
            auto* d = static_cast<Impl*>(userdata);
            drain_address_watch(fd);
            timeval when{};
            avahi_elapse_time(&when, kAddressSettleMillis, 0);
            d->api()->timeout_update(d->settle, &when);
        });
    }

    static void settle_cb(AvahiTimeout*, void* userdata) {
        at_boundary("nearby mdns address update",
                    [&] { static_cast<Impl*>(userdata)->on_addresses_settled(); });
    }

    static void browser_cb(AvahiSServiceBrowser*, AvahiIfIndex iface, AvahiProtocol proto,
                           AvahiBrowserEvent event, const char* name, const char* type,
                           const char* domain, AvahiLookupResultFlags, void* userdata) {
        at_boundary("nearby mdns browse", [&] {
            auto* d = static_cast<Impl*>(userdata);
            switch (event) {
            case AVAHI_BROWSER_NEW: d->on_service_new(iface, proto, name, type, domain); break;
            case AVAHI_BROWSER_REMOVE: d->on_service_remove(iface, proto, name); break;
            case AVAHI_BROWSER_FAILURE:
                if (d->stream) d->stream->push({BrowseEvent::Kind::search_stopped, {}, {}});
                break;
            default: break;
            }
        });
    }

    static void resolver_cb(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol,
                            AvahiResolverEvent event, const char*, const char*, const char*,
                            const char*, const AvahiAddress*, uint16_t, AvahiStringList* txt,
                            AvahiLookupResultFlags, void* userdata) {
        at_boundary("nearby mdns resolve", [&] {
            auto* copy = static_cast<Copy*>(userdata);
            copy->daemon->on_resolver(*copy, event, txt);
        });
    }
};

MdnsDaemon::MdnsDaemon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MdnsDaemon::~MdnsDaemon() {
    shutdown();
}

Result<std::unique_ptr<MdnsDaemon>> MdnsDaemon::start(const std::string& host_name) {
    static std::once_flag log_once;
    std::call_once(log_once, [] { avahi_set_log_function(log_cb); });

    const std::set<int> descriptors_before = open_descriptors();
    auto impl = std::make_unique<Impl>();
    impl->host_name = host_name;
    impl->poll.reset(avahi_threaded_poll_new());
    if (!impl->poll) return error("mDNS event loop could not be created");
    std::unique_ptr<MdnsDaemon> daemon(new MdnsDaemon(std::move(impl)));
    Impl& d = *daemon->impl_;

    AvahiServerConfig config;
    avahi_server_config_init(&config);
    // The server keeps a copy: what the configuration holds is freed at the end of the scope.
    const CHandle<AvahiServerConfig, avahi_server_config_free> config_contents(&config);
    config.host_name = avahi_strndup(host_name.c_str(), host_name.find('.'));
    config.use_ipv4 = 1;
    config.use_ipv6 = 1;
    // The host's addresses are published with the service instead (see publish_addresses).
    config.publish_addresses = 0;
    config.publish_hinfo = 0;
    config.publish_workstation = 0;
    config.publish_domain = 0;
    config.enable_wide_area = 0;
    config.disallow_other_stacks = 0;
    int code = 0;
    d.server.reset(avahi_server_new(d.api(), &config, Impl::server_cb, &d, &code));
    if (!d.server) return error(library_error("mDNS server", code));
    mark_close_on_exec_since(descriptors_before);
    // The address watch is set up before the loop's thread runs: the library's loop cannot take
    // a new descriptor from another thread while it waits (it fails an assertion).
    if (auto fd = open_address_watch()) {
        d.watch_fd = *fd;
        d.watch = d.api()->watch_new(d.api(), d.watch_fd, AVAHI_WATCH_IN, Impl::watch_cb, &d);
        d.settle = d.api()->timeout_new(d.api(), nullptr, Impl::settle_cb, &d);
    }
    if (avahi_threaded_poll_start(d.poll.get()) < 0)
        return error("mDNS thread could not be started");
    d.running = true;
    return daemon;
}

Status MdnsDaemon::register_service(const Advertisement& ad) {
    Impl& d = *impl_;
    PollLock lock(d.poll.get());
    if (d.service_group) return error("a service is already registered");
    d.service_group.reset(avahi_s_entry_group_new(d.server.get(), Impl::group_cb, &d));
    d.address_group.reset(avahi_s_entry_group_new(d.server.get(), Impl::group_cb, &d));
    if (!d.service_group || !d.address_group) {
        const int code = avahi_server_errno(d.server.get());
        d.free_publishing();
        return error(library_error("mDNS record", code));
    }
    const StringList txt(make_string_list(ad.txt));
    const std::string bare_type(kServiceTypeBare);
    const std::string domain(kServiceDomain);
    int code = avahi_server_add_service_strlst(
        d.server.get(), d.service_group.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
        AvahiPublishFlags(0), ad.instance_name.c_str(), bare_type.c_str(), domain.c_str(),
        d.host_name.c_str(), kServicePort, txt.get());
    if (code >= 0) code = avahi_s_entry_group_commit(d.service_group.get());
    if (code < 0) {
        d.free_publishing();
        return error(library_error("mDNS registration", code));
    }
    d.publish_addresses();
    return {};
}

void MdnsDaemon::unregister_service() {
    Impl& d = *impl_;
    PollLock lock(d.poll.get());
    d.free_publishing();
}

Result<std::shared_ptr<BrowseStream>> MdnsDaemon::browse(const std::string& own_instance_name) {
    Impl& d = *impl_;
    PollLock lock(d.poll.get());
    if (d.browser) return error("already browsing");
    d.own_instance = own_instance_name;
    d.stream = std::make_shared<BrowseStream>();
    const std::string bare_type(kServiceTypeBare);
    const std::string domain(kServiceDomain);
    d.browser.reset(avahi_s_service_browser_new(d.server.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                bare_type.c_str(), domain.c_str(),
                                                AvahiLookupFlags(0), Impl::browser_cb, &d));
    if (!d.browser) {
        d.stream.reset();
        return error(library_error("mDNS browse", avahi_server_errno(d.server.get())));
    }
    return d.stream;
}

void MdnsDaemon::stop_browse() {
    Impl& d = *impl_;
    PollLock lock(d.poll.get());
    if (!d.browser) return;
    d.free_browsing();
    d.stream->push({BrowseEvent::Kind::search_stopped, {}, {}});
}

void MdnsDaemon::shutdown() {
    if (!impl_ || !impl_->poll) return;
    Impl& d = *impl_;
    // The thread first, so that nothing runs while the objects go, in the library's order.
    if (d.running) avahi_threaded_poll_stop(d.poll.get());
    d.running = false;
    d.free_browsing();
    d.free_publishing();
    d.stop_address_watch();
    d.server.reset(); // sends the goodbyes still due
    d.poll.reset();
    if (d.stream) d.stream->close();
}

} // namespace vexil::nearby
