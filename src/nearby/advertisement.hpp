// What this instance advertises on the local network: the checks on the page's identifiers and
// the names and TXT record built from the user's display name. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexil::nearby {

// The application's DNS-SD service type.
inline constexpr std::string_view kServiceType = "_thevexil._tcp.local.";
// The DNS-SD type without its domain, and the domain, as the mDNS library takes them apart.
inline constexpr std::string_view kServiceTypeBare = "_thevexil._tcp";
inline constexpr std::string_view kServiceDomain = "local";
// The port the record names: the discard port, since peers meet through the web UI, not here.
inline constexpr unsigned kServicePort = 9;
// The longest "key=value" item a TXT record can carry (one length byte).
inline constexpr std::size_t kTxtItemMax = 255;
// The longest DNS label, which bounds the instance name in bytes.
inline constexpr std::size_t kLabelMax = 63;

// 1 to 64 bytes of A-Z, a-z, 0-9, "-" and "_".
bool is_nearby_id(std::string_view text);

// Appends at most count characters (code points) of source, which must be UTF-8, to dest.
void push_chars_limited(std::string& dest, std::string_view source, std::size_t count);

// name without U+0000-U+001F and U+007F-U+009F, cut to 80 characters; not trimmed.
std::string make_display_name(std::string_view name);

// "vexil-" + the first 12 characters of home + ".local."
std::string make_host_name(std::string_view home);

// The display name without ".", cut to 40 characters (and further, at a character boundary,
// so that the whole name fits one DNS label), trimmed of white space, or "The Vexil" when
// nothing is left; then " " and the first 6 characters of home.
std::string make_instance_name(std::string_view display_name, std::string_view home);

// The instance name with "." and "\" escaped by a backslash, then "." and the service type:
// the key of a service in the peer table.
std::string full_service_name(std::string_view instance_name);

using TxtRecord = std::vector<std::pair<std::string, std::string>>;

// app, v, n, h, k in that order.
TxtRecord make_txt_record(std::string_view display_name, std::string_view home,
                          std::string_view key);

// True when every item's encoded form (key, "=", value) fits kTxtItemMax bytes.
bool txt_items_fit(const TxtRecord& txt);

struct Advertisement {
    std::string host_name;     // "vexil-….local."
    std::string instance_name; // unescaped
    std::string full_name;     // escaped, with the service type
    TxtRecord txt;
};

// Everything the service record needs, built from the page's arguments after their check.
Advertisement make_advertisement(std::string_view name, std::string_view home,
                                 std::string_view key);

} // namespace vexil::nearby
