#include "rtc/sdp_edit.hpp"

#include <string_view>

namespace vexil::rtc {

namespace {

// Calls edit(line) for each line without its end and joins the results with the original ends.
template <class Edit> std::string map_lines(const std::string& sdp, Edit edit) {
    std::string out;
    out.reserve(sdp.size() + 16);
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        const std::size_t next = end == std::string::npos ? sdp.size() : end + 1;
        std::size_t text_end = end == std::string::npos ? sdp.size() : end;
        if (text_end > start && sdp[text_end - 1] == '\r') --text_end;
        out += edit(std::string_view(sdp).substr(start, text_end - start));
        out.append(sdp, text_end, next - text_end);
        start = next;
    }
    return out;
}

} // namespace

std::string with_passive_setup(const std::string& sdp) {
    return map_lines(sdp, [](std::string_view line) {
        return std::string(line == "a=setup:active" ? "a=setup:passive" : line);
    });
}

} // namespace vexil::rtc
