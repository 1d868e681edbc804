/*
 * Reads and rewrites SDP as lines of text, in two ways. Single-line questions and edits run
 * straight through map_lines, which leaves the bytes of untouched lines and line ends as they
 * were. Edits that depend on a whole section split the text into SdpLines, change the vectors of
 * lines and join them again. bridge_offer and bridge_answer put each live audio or video section
 * through the same Opus, track id and congestion control edits, and differ mainly in where the
 * extension id comes from. The field helpers return views into the lines, so a new line must be
 * built in full before it overwrites the old one.
 */
#include "rtc/sdp_edit.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "base/random.hpp"
#include "rtc/description.hpp"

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
        // A CR before the LF belongs to the line end: edit never sees it, and the append below
        // copies it back. A last line without LF gets no end added, since text_end and next are
        // then both the text's size.
        if (text_end > start && sdp[text_end - 1] == '\r') --text_end;
        out += edit(std::string_view(sdp).substr(start, text_end - start));
        out.append(sdp, text_end, next - text_end);
        start = next;
    }
    return out;
}

constexpr std::string_view kUfrag = "a=ice-ufrag:";
constexpr std::string_view kPwd = "a=ice-pwd:";

// The direction of an "a=<direction>" line; none for any other line.
std::optional<Direction> direction_attribute(std::string_view line) {
    if (!line.starts_with("a=")) return std::nullopt;
    return direction_named(line.substr(2));
}

// "m=<media> <port> ...": a port of 0 rejects the section, unless "a=bundle-only" says that it
// only shares another section's transport.
bool zero_port(std::string_view m_line) {
    // The blank after the 0 makes it a whole field: "m=video 0 UDP/TLS/RTP/SAVPF 96" matches,
    // while a port such as 09 does not.
    const std::size_t space = m_line.find(' ');
    return space != std::string_view::npos && m_line.substr(space + 1, 2) == "0 ";
}

} // namespace

Direction negotiated_direction(const std::string& answer, bool remote, const std::string& mid) {
    const std::string wanted = "a=mid:" + mid;
    Direction session = Direction::sendrecv;
    // The media section being read: whether it is the wanted one, rejected, and its direction.
    bool in_media = false, found = false, port_zero = false, bundle_only = false, done = false;
    std::optional<Direction> own;
    // map_lines serves as a plain line reader here: the lambda returns empty strings and the
    // joined result is discarded. It cannot be stopped early, so done turns the remaining calls
    // into no-ops.
    map_lines(answer, [&](std::string_view line) {
        if (done) return std::string();
        if (line.substr(0, 2) == "m=") {
            // The wanted section ends where the next one begins.
            done = found;
            if (done) return std::string();
            in_media = true;
            port_zero = zero_port(line);
            bundle_only = false;
            // A section's direction may stand before its a=mid line, so port, bundle-only and
            // direction are gathered for every section and cleared at the next m= line. They
            // survive the loop only for the wanted section, because done blocks any further reset.
            own.reset();
        } else if (auto d = direction_attribute(line)) {
            // Direction lines ahead of the first m= line set the session default, which own
            // overrides below.
            if (in_media)
                own = *d;
            else
                session = *d;
        } else if (in_media && line == wanted) {
            found = true;
        } else if (in_media && line == "a=bundle-only") {
            bundle_only = true;
        }
        return std::string();
    });
    if (!found) return Direction::unspecified;
    // Rejection outranks any stated direction: a section with port 0 and "a=sendrecv" is still
    // inactive.
    const Direction d = port_zero && !bundle_only ? Direction::inactive : own.value_or(session);
    if (!remote) return d;
    // The peer's answer speaks from the peer's side: its "a=recvonly" means that this side sends,
    // so it becomes sendonly. Sendrecv and inactive read the same from both ends.
    if (d == Direction::sendonly) return Direction::recvonly;
    if (d == Direction::recvonly) return Direction::sendonly;
    return d;
}

std::string ice_ufrag(const std::string& sdp) {
    std::string found;
    map_lines(sdp, [&](std::string_view line) {
        if (found.empty() && line.substr(0, kUfrag.size()) == kUfrag)
            found = std::string(line.substr(kUfrag.size()));
        return std::string();
    });
    return found;
}

std::string new_ice_credential(std::size_t n) {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The fill character is only a placeholder; the loop overwrites each position.
    std::string out(n, 'a');
    for (char& c : out) {
        unsigned char b = 0;
        // 248 is the largest multiple of 62 below 256: no letter is likelier than another.
        do
            random_bytes(&b, 1);
        while (b >= 248);
        // b is below 248 here, so each of the 62 characters has exactly four byte values: 6, 68,
        // 130 and 192 all give 'G'. Without the redraw, the first eight characters would have a
        // fifth.
        c = kChars[b % kChars.size()];
    }
    return out;
}

std::string with_ice_credentials(const std::string& sdp, const std::string& ufrag,
                                 const std::string& pwd) {
    // Replaces the lines wherever they stand, in the session part or in any section, so that all
    // sections carry the same pair. Nothing is added to a description that has no such lines.
    return map_lines(sdp, [&](std::string_view line) {
        if (line.substr(0, kUfrag.size()) == kUfrag) return std::string(kUfrag) + ufrag;
        if (line.substr(0, kPwd.size()) == kPwd) return std::string(kPwd) + pwd;
        return std::string(line);
    });
}

namespace {

// SDP text as its lines (without their ends), the session part apart from the media sections,
// each of which begins with its m= line.
struct SdpLines {
    std::vector<std::string> session;
    // No section is ever empty: it is created on meeting an m= line, which is stored in it at
    // once. The helpers below call section.front() without a check because of this.
    std::vector<std::vector<std::string>> media;
    std::string end = "\r\n"; // the text's line end, kept when it is written back

    explicit SdpLines(const std::string& sdp) {
        // One CRLF anywhere makes CRLF the end for the whole text; a bare LF is chosen only when
        // there is no CRLF at all. Text without any line end keeps the CRLF default.
        if (sdp.find("\r\n") == std::string::npos && sdp.find('\n') != std::string::npos)
            end = "\n";
        map_lines(sdp, [this](std::string_view line) {
            // The new section must be opened before the line is stored, or the m= line would land
            // at the end of the section before it. Empty lines are not kept, so text() does not
            // write them back.
            if (line.starts_with("m=")) media.emplace_back();
            if (!line.empty()) (media.empty() ? session : media.back()).emplace_back(line);
            return std::string();
        });
    }

    std::string text() const {
        std::string out;
        for (const auto& line : session)
            out += line + end;
        for (const auto& section : media)
            for (const auto& line : section)
                out += line + end;
        return out;
    }
};

constexpr std::string_view kTwccUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr std::string_view kOpusParameters = "minptime=10;useinbandfec=1";

// The space-separated fields of a line's value after prefix; none when the line lacks it.
std::vector<std::string_view> fields_after(std::string_view line, std::string_view prefix) {
    // "m=audio 9 UDP/TLS/RTP/SAVPF 111" after "m=" gives audio, 9, UDP/TLS/RTP/SAVPF and 111, so
    // formats start at index 3. Two spaces in a row give an empty field, but a trailing space adds
    // none. The views point into the caller's line and die with it.
    std::vector<std::string_view> out;
    if (!line.starts_with(prefix)) return out;
    line.remove_prefix(prefix.size());
    while (!line.empty()) {
        const auto space = line.find(' ');
        out.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return out;
}

bool same_letters(std::string_view a, std::string_view b) {
    // The size check comes first because std::equal reads as many characters of b as a has. The
    // casts keep std::tolower defined for bytes above 127, which may be negative as char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "audio", "video", "application" ... of a section.
std::string_view kind_of(const std::vector<std::string>& section) {
    const auto f = fields_after(section.front(), "m=");
    return f.empty() ? std::string_view() : f[0];
}

bool is_media(const std::vector<std::string>& section) {
    return kind_of(section) == "audio" || kind_of(section) == "video";
}

// The kind of an audio or video section.
MediaKind media_kind(const std::vector<std::string>& section) {
    return kind_of(section) == "audio" ? MediaKind::audio : MediaKind::video;
}

bool is_rejected(const std::vector<std::string>& section) {
    return zero_port(section.front()) &&
           std::find(section.begin(), section.end(), "a=bundle-only") == section.end();
}

// The payload types of the section's formats whose rtpmap names the codec (letter case aside).
std::vector<std::string> payload_types_of(const std::vector<std::string>& section,
                                          std::string_view codec) {
    const auto formats = fields_after(section.front(), "m=");
    std::vector<std::string> out;
    for (const auto& line : section) {
        const auto f = fields_after(line, "a=rtpmap:");
        // For "a=rtpmap:111 opus/48000/2", f[0] is the payload type 111 and the name compared is
        // "opus", cut at the first slash.
        if (f.size() < 2 || !same_letters(f[1].substr(0, f[1].find('/')), codec)) continue;
        // A mapping counts only if the m= line lists its payload type. The min keeps the start
        // within the vector when the m= line has fewer than three fields.
        if (std::find(formats.begin() + std::min<std::size_t>(3, formats.size()), formats.end(),
                      f[0]) != formats.end())
            out.emplace_back(f[0]);
    }
    return out;
}

// Whether an audio section names Opus, or a video section VP8, among its formats.
bool names_the_bridges_codec(const std::vector<std::string>& section) {
    return !payload_types_of(section, kind_of(section) == "audio" ? "opus" : "VP8").empty();
}

// Opus carries exactly the bridge's format parameters.
void set_opus_parameters(std::vector<std::string>& section) {
    // The payload types are owned strings, so the section may be changed inside the loop. Both
    // iterators are looked up afresh for each type, as an insert invalidates earlier ones. A
    // section that maps no Opus is left alone, which lets callers pass video sections too.
    for (const auto& pt : payload_types_of(section, "opus")) {
        // The closing space keeps payload type 11 from matching the line of 111.
        const std::string prefix = "a=fmtp:" + pt + " ";
        const std::string line = prefix + std::string(kOpusParameters);
        auto fmtp = std::find_if(section.begin(), section.end(),
                                 [&](const auto& l) { return l.starts_with(prefix); });
        if (fmtp != section.end()) {
            *fmtp = line;
            continue;
        }
        auto rtpmap = std::find_if(section.begin(), section.end(), [&](const auto& l) {
            return l.starts_with("a=rtpmap:" + pt + " ");
        });
        section.insert(rtpmap == section.end() ? rtpmap : rtpmap + 1, line);
    }
}

// Each "a=ssrc:<ssrc> msid:<stream> <track>" of a sent track names the track's own id, and the
// section says the same in the "a=msid:<stream> <track>" line of RFC 8830 that browsers read.
void set_track_ids(std::vector<std::string>& section, const std::vector<SentTrackId>& tracks) {
    std::optional<std::string> msid;
    auto first_ssrc = section.end();
    for (auto it = section.begin(); it != section.end(); ++it) {
        const auto f = fields_after(*it, "a=ssrc:");
        if (f.size() != 3 || !f[1].starts_with("msid:")) continue;
        const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const auto& t) {
            return f[0] == std::to_string(t.ssrc);
        });
        if (track == tracks.end()) continue;
        // Copied, because f views the line that the next statement replaces, and the stream is
        // needed once more for the a=msid line. With ssrc 7 and track id "mic", "a=ssrc:7 msid:s0
        // x" becomes "a=ssrc:7 msid:s0 mic".
        const std::string stream(f[1].substr(5));
        *it = "a=ssrc:" + std::string(f[0]) + " msid:" + stream + " " + track->track_id;
        if (!msid) {
            msid = "a=msid:" + stream + " " + track->track_id;
            first_ssrc = it;
        }
    }
    // The insert waits until the loop is over, since it would invalidate the loop's iterator;
    // first_ssrc stays valid until then because the loop only rewrites lines in place.
    if (msid && std::none_of(section.begin(), section.end(),
                             [](const auto& line) { return line.starts_with("a=msid:"); }))
        section.insert(first_ssrc, *msid);
}

// The id of the section's transport-wide congestion control extension, if it names one.
std::optional<std::string> twcc_id(const std::vector<std::string>& section) {
    for (const auto& line : section) {
        const auto f = fields_after(line, "a=extmap:");
        // The id may carry a direction, as in "a=extmap:3/sendonly", so it is cut at the slash.
        if (f.size() >= 2 && f[1] == kTwccUri) return std::string(f[0].substr(0, f[0].find('/')));
    }
    return std::nullopt;
}

bool is_twcc_feedback(const std::string& line) {
    const auto f = fields_after(line, "a=rtcp-fb:");
    return f.size() >= 2 && f[1] == "transport-cc";
}

// The feedback goes with the extension under id (which the section names unless it does
// already), or neither goes when there is no id.
void twcc_together(std::vector<std::string>& section, const std::optional<std::string>& id) {
    // A section that does not ask for the feedback is left as it is, even if it names the
    // extension.
    if (!std::any_of(section.begin(), section.end(), is_twcc_feedback)) return;
    if (!id)
        std::erase_if(section, is_twcc_feedback);
    else if (!twcc_id(section))
        section.push_back("a=extmap:" + *id + " " + std::string(kTwccUri));
}

// The id the offer's extension takes: the remote side's, else the lowest one (of RFC 8285's
// one-byte ids, 1 to 14) that no extension of either description uses; none when all are.
std::optional<std::string> twcc_id_for(const SdpLines& offer, const SdpLines& remote) {
    std::vector<std::string> used;
    // The remote description goes first, so that its id is returned before any line of the offer
    // is looked at. Otherwise, with 1 and 2 used by the remote side and 4 by the offer, the result
    // is 3.
    for (const SdpLines* sdp : {&remote, &offer})
        for (const auto& section : sdp->media) {
            if (sdp == &remote)
                if (auto id = twcc_id(section)) return *id;
            for (const auto& line : section)
                if (const auto f = fields_after(line, "a=extmap:"); !f.empty())
                    used.emplace_back(f[0].substr(0, f[0].find('/')));
        }
    for (int id = 1; id <= 14; ++id)
        if (std::find(used.begin(), used.end(), std::to_string(id)) == used.end())
            return std::to_string(id);
    return std::nullopt;
}

std::string mid_of(const std::vector<std::string>& section) {
    for (const auto& line : section)
        if (line.starts_with("a=mid:")) return line.substr(6);
    return {};
}

// Rejects a media section: port 0, and out of the bundle group of the session lines.
void reject(std::vector<std::string>& section, std::vector<std::string>& session) {
    // f[0] exists because the caller has already found the section to be audio or video. Only the
    // port changes: "m=video 9 UDP/TLS/RTP/SAVPF 98" becomes "m=video 0 UDP/TLS/RTP/SAVPF 98".
    auto f = fields_after(section.front(), "m=");
    std::string m_line = "m=" + std::string(f[0]) + " 0";
    for (std::size_t i = 2; i < f.size(); ++i)
        m_line += " " + std::string(f[i]);
    section.front() = m_line;
    const std::string mid = mid_of(section);
    for (auto& line : session) {
        const auto group = fields_after(line, "a=group:");
        if (group.empty() || group[0] != "BUNDLE") continue;
        // Rejecting mid 1 turns "a=group:BUNDLE 0 1" into "a=group:BUNDLE 0". Groups with other
        // semantics keep the mid.
        std::string kept = "a=group:BUNDLE";
        for (std::size_t i = 1; i < group.size(); ++i)
            if (group[i] != mid) kept += " " + std::string(group[i]);
        line = kept;
    }
}

} // namespace

std::vector<SectionInfo> media_sections(const std::string& sdp) {
    std::vector<SectionInfo> out;
    // The loop binds to a data member of the temporary, which keeps the whole SdpLines alive until
    // the loop ends. The kind is copied into a string because its view would not outlive the
    // section.
    for (const auto& section : SdpLines(sdp).media)
        out.push_back({std::string(kind_of(section)), mid_of(section), is_rejected(section)});
    return out;
}

std::vector<MediaKind> sections_the_bridge_reads(const std::string& sdp) {
    std::vector<MediaKind> out;
    for (const auto& section : SdpLines(sdp).media) {
        // is_media has to be tested first: names_the_bridges_codec and media_kind treat whatever
        // is not audio as video.
        const bool read =
            is_media(section) && !is_rejected(section) && names_the_bridges_codec(section);
        // Skipped sections still get an entry, so an index into the result is also the section's
        // index in the description.
        out.push_back(read ? media_kind(section) : MediaKind::unspecified);
    }
    return out;
}

std::optional<std::string> format_parameters(const std::string& sdp, unsigned payload_type,
                                             std::string_view codec) {
    const std::string pt = std::to_string(payload_type);
    for (const auto& section : SdpLines(sdp).media) {
        if (!is_media(section) || is_rejected(section)) continue;
        const auto pts = payload_types_of(section, codec);
        if (std::find(pts.begin(), pts.end(), pt) == pts.end()) continue;
        const std::string prefix = "a=fmtp:" + pt + " ";
        for (const auto& line : section)
            if (line.starts_with(prefix)) return line.substr(prefix.size());
        // The first section that maps the type to the codec decides; later ones are not searched
        // for a missing fmtp line.
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::pair<std::uint32_t, MediaKind>> ssrc_kinds(const std::string& sdp) {
    std::vector<std::pair<std::uint32_t, MediaKind>> out;
    for (const auto& section : SdpLines(sdp).media) {
        if (!is_media(section)) continue;
        const MediaKind kind = media_kind(section);
        for (const auto& line : section) {
            const auto f = fields_after(line, "a=ssrc:");
            // At most ten digits and nothing else means that stoull can neither throw nor
            // overflow. Ten digits can still exceed 32 bits, as 4294967296 does, hence the range
            // check after it.
            if (f.empty() || f[0].empty() || f[0].size() > 10 ||
                f[0].find_first_not_of("0123456789") != std::string_view::npos)
                continue;
            const auto ssrc = std::stoull(std::string(f[0]));
            // An SSRC often has several a=ssrc lines, such as cname and msid. The first one enters
            // it, and its kind stands even if a later section names the same SSRC.
            if (ssrc <= UINT32_MAX && std::none_of(out.begin(), out.end(),
                                                   [&](const auto& e) { return e.first == ssrc; }))
                out.emplace_back(std::uint32_t(ssrc), kind);
        }
    }
    return out;
}

std::string with_end_of_candidates(const std::string& sdp) {
    SdpLines lines(sdp);
    // Both early returns give the text back byte for byte; only an actual addition goes through
    // SdpLines and its uniform line ends.
    if (lines.media.empty()) return sdp;
    auto& first = lines.media.front();
    if (std::find(first.begin(), first.end(), "a=end-of-candidates") != first.end()) return sdp;
    first.emplace_back("a=end-of-candidates");
    return lines.text();
}

std::string bridge_offer(const std::string& offer, const std::string& remote,
                         const std::vector<SentTrackId>& tracks) {
    SdpLines sdp(offer);
    // Chosen once for the whole offer, before any section is edited, so that all sections given
    // the extension get the same id. Bundled sections share one transport, where an id has to mean
    // the same extension throughout.
    const auto id = twcc_id_for(sdp, SdpLines(remote));
    for (auto& section : sdp.media) {
        if (!is_media(section) || is_rejected(section)) continue;
        set_opus_parameters(section);
        set_track_ids(section, tracks);
        twcc_together(section, id);
    }
    return sdp.text();
}

std::string bridge_answer(const std::string& answer, const std::string& offer,
                          const std::vector<SentTrackId>& tracks) {
    SdpLines sdp(answer);
    const SdpLines offered(offer);
    // The setup role can stand at session level or in a section, so both are rewritten, and in
    // sections this happens before the skip below so that data sections are covered. Passive
    // leaves it to the peer to open the DTLS handshake.
    for (auto& line : sdp.session)
        if (line == "a=setup:active") line = "a=setup:passive";
    for (std::size_t i = 0; i < sdp.media.size(); ++i) {
        auto& section = sdp.media[i];
        for (auto& line : section)
            if (line == "a=setup:active") line = "a=setup:passive";
        if (!is_media(section) || is_rejected(section)) continue;
        if (!names_the_bridges_codec(section)) {
            // Runs after the codec check, so a section rejected here gets none of the edits below.
            // It changes sdp.session but not the list of sections, so the section reference stays
            // valid.
            reject(section, sdp.session);
            continue;
        }
        set_opus_parameters(section);
        set_track_ids(section, tracks);
        // An answer's sections correspond to the offer's by position, so the id comes from the
        // offered section at the same index. If that section lacks the extension or does not
        // exist, the empty id makes twcc_together remove the feedback lines.
        twcc_together(section, i < offered.media.size() ? twcc_id(offered.media[i]) : std::nullopt);
    }
    return sdp.text();
}

} // namespace vexil::rtc
