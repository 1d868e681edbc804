/*
 * Turns a command's payload into bytes and looks up its request headers. A raw body is shared,
 * while a JSON array is checked and copied element by element. mandatory_header combines
 * find_header and header_text_ok, and an empty value passes.
 */
#include "base/raw_body.hpp"

#include <strings.h>

namespace vexil {

std::optional<BodyBytes> invoke_body_bytes(const Payload& payload) {
    // A null pointer is replaced by an empty buffer, because BodyBytes dereferences its pointer
    // unchecked.
    if (const auto* raw = std::get_if<RawBody>(&payload))
        return BodyBytes(raw->bytes ? raw->bytes : std::make_shared<const Bytes>());
    const Json& json = std::get<Json>(payload);
    if (!json.is_array()) return std::nullopt;
    auto out = std::make_shared<Bytes>();
    out->reserve(json.size());
    for (const Json& item : json) {
        // Integers only: the parser keeps 1.0 and 1e0 as floating point numbers.
        if (!item.is_number_unsigned()) return std::nullopt;
        const auto n = item.get<std::uint64_t>();
        // One bad element rejects the whole array: [1, 256] gives nullopt, not a partial buffer.
        if (n > 255) return std::nullopt;
        out->push_back(static_cast<std::uint8_t>(n));
    }
    return BodyBytes(std::move(out));
}

const Header* find_header(const Headers& headers, std::string_view name) {
    for (const Header& h : headers) {
        // Equal sizes are required first, so strncasecmp neither matches a mere prefix nor reads
        // past either name.
        if (h.name.size() == name.size() &&
            strncasecmp(h.name.data(), name.data(), name.size()) == 0)
            return &h;
    }
    return nullptr;
}

bool header_text_ok(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

Result<std::string> mandatory_header(const Headers& headers, std::string_view name) {
    const Header* h = find_header(headers, name);
    if (h == nullptr) return error("не задан заголовок " + std::string(name));
    if (!header_text_ok(h->value))
        return error("неверный заголовок " + std::string(name) +
                     ": failed to convert header to a str");
    return h->value;
}

} // namespace vexil
