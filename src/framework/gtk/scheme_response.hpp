// The one way a request of a custom scheme is answered: the application's pages and the command
// bridge both hand a status, headers and body here, and it becomes WebKit's response. Main thread
// only, as WebKit calls scheme handlers and takes their answers there.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "framework/asset_provider.hpp"

namespace vexil {

// Finishes request with answer, once: a request already finished (an answer arriving after a
// failure answered it) is left as it is. The body's memory goes to WebKit without a copy. A
// Content-Type header also becomes the response's content type; without an
// Access-Control-Allow-Origin header, `origin` is allowed to read the answer.
void finish_scheme_request(WebKitURISchemeRequest* request, HttpResponse answer,
                           const std::string& origin);

} // namespace vexil
