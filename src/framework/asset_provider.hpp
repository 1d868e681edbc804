// The source of the application origin's pages: the window layer hands every request of the
// application's own scheme to an AssetProvider and sends back what it answers. The program's
// embedded asset table is one provider; tests use small ones. Thread-safe: serve() may be called
// from the main thread for any window.
#pragma once

#include <string>
#include <string_view>

#include "base/command_call.hpp"

namespace vexil {

struct HttpResponse {
    int status = 200;
    // Content-Type among them; names as they should be sent.
    Headers headers;
    Bytes body;
};

class AssetProvider {
public:
    virtual ~AssetProvider() = default;

    // Answers one request of the application origin. path is the request's path as it arrived,
    // query and fragment included (for "thevexil://localhost/a?b#c", "/a?b#c").
    virtual HttpResponse serve(std::string_view path) const = 0;
};

} // namespace vexil
