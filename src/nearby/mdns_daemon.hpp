// One discovery's mDNS/DNS-SD responder and browser, embedded in the process with a thread of
// its own: all interfaces, IPv4 and IPv6, UDP port 5353. It publishes one service record with
// the host's addresses under the record's host name, and browses the application's service
// type into a BrowseStream, one copy of each service however many interfaces and protocols it
// arrives on. The rest of the program sees only these types; the library stays in the adapter.
//
// Thread-safety: the methods may be called from any thread but not concurrently with each
// other on one daemon (the nearby session serialises them); the stream is thread-safe.
#pragma once

#include "base/result.hpp"
#include "nearby/advertisement.hpp"
#include "nearby/browse_stream.hpp"

#include <memory>
#include <string>

namespace vexil::nearby {

class MdnsDaemon {
public:
    // Starts the responder on the default interfaces and port; host_name is the host's
    // "….local." name, which answers for its addresses. Fails with the library's text.
    static Result<std::unique_ptr<MdnsDaemon>> start(const std::string& host_name);
    ~MdnsDaemon();
    MdnsDaemon(const MdnsDaemon&) = delete;
    MdnsDaemon& operator=(const MdnsDaemon&) = delete;

    // Publishes the service: instance name, type, host name, port 9, the TXT record, and the
    // addresses of the served interfaces (republished when they change). One record at most.
    Status register_service(const Advertisement& ad);
    // Withdraws the record; goodbyes go out without waiting for anyone's answer.
    void unregister_service();

    // Browses the service type. The own instance is left out of the stream. One browse at most.
    Result<std::shared_ptr<BrowseStream>> browse(const std::string& own_instance_name);
    // Stops browsing; the stream gets the search-stopped event.
    void stop_browse();

    // Stops the thread, sends goodbyes for what is still published, frees everything and ends
    // the stream. Waits on no network. Idempotent; the destructor calls it.
    void shutdown();

    struct Impl;

private:
    explicit MdnsDaemon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace vexil::nearby
