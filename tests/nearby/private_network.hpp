// Network namespaces for the discovery tests, so that no multicast ever leaves the machine:
// the test process's own fresh namespace with only loopback up, or two namespaces made by the
// test and joined by a virtual cable, removed again at the end. They need root; a test skips
// itself when the machine refuses them.
#pragma once

#include <string>
#include <vector>

namespace vexil::nearby::testing {

// Moves the calling thread, and every thread it starts afterwards, into a fresh network
// namespace with loopback up. Idempotent. False, with the reason in why, when refused.
bool enter_private_network(std::string& why);

// Two namespaces "a" and "b" joined by a virtual cable with made-up private addresses
// (10.231.0.1/24 in a, 10.231.0.2/24 in b). The destructor removes both, and the cable with
// them.
class TwoHostNetwork {
public:
    TwoHostNetwork();
    ~TwoHostNetwork();
    TwoHostNetwork(const TwoHostNetwork&) = delete;
    TwoHostNetwork& operator=(const TwoHostNetwork&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    // The argument list that runs program inside namespace "a" or "b".
    std::vector<std::string> exec_in(char host, const std::vector<std::string>& program) const;
    const std::string& name(char host) const { return host == 'a' ? a_ : b_; }
    // Runs ip with args; false, with the reason in why(), when it fails.
    bool ip(const std::vector<std::string>& args);

private:
    std::string a_, b_;
    bool ok_ = false;
    std::string why_;
};

} // namespace vexil::nearby::testing
