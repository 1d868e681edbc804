// The statistics report of a connection between two bridges in one process: its record types
// and keys, the transport of a session without media, the certificates and the bridge's own
// channel figures.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "rtc/two_bridges.hpp"

namespace vexil::testing {
namespace {

// The keys of each statistics record type, "type", "id" and "timestamp" included.
std::set<std::string> record_keys(const std::string& type) {
    // Only the keys peculiar to each type are listed here; the three that every record shares are
    // added to the copy below. The table is static, so it is built once however many records are
    // checked.
    static const std::map<std::string, std::set<std::string>> keys = {
        {"peer-connection",
         {"dataChannelsClosed", "dataChannelsOpened", "dataChannelsAccepted",
          "dataChannelsRequested"}},
        {"data-channel",
         {"bytesReceived", "bytesSent", "dataChannelIdentifier", "label", "messagesReceived",
          "messagesSent", "protocol", "state"}},
        {"transport", {"bytesReceived", "bytesSent"}},
        {"candidate-pair",
         {"localCandidateId",
          "remoteCandidateId",
          "state",
          "nominated",
          "packetsSent",
          "packetsReceived",
          "bytesSent",
          "bytesReceived",
          "lastPacketSentTimestamp",
          "lastPacketReceivedTimestamp",
          "totalRoundTripTime",
          "currentRoundTripTime",
          "availableOutgoingBitrate",
          "availableIncomingBitrate",
          "requestsReceived",
          "requestsSent",
          "responsesReceived",
          "responsesSent",
          "consentRequestsSent",
          "circuitBreakerTriggerCount",
          "consentExpiredTimestamp",
          "firstRequestTimestamp",
          "lastRequestTimestamp",
          "retransmissionsSent"}},
        {"local-candidate",
         {"candidateType", "deleted", "ip", "networkType", "port", "priority", "relayProtocol",
          "url"}},
        {"certificate", {"fingerprint", "fingerprintAlgorithm"}},
        {"remote-candidate",
         {"candidateType", "deleted", "ip", "networkType", "port", "priority", "relayProtocol",
          "url"}},
    };
    auto it = keys.find(type);
    // A type outside the table gives an empty set. The caller asserts that the set is not empty,
    // so a record of a new type fails the test instead of passing unchecked.
    if (it == keys.end()) return {};
    auto out = it->second;
    out.insert({"type", "id", "timestamp"});
    return out;
}

// W3C record types, each record with exactly its type's keys in ascending order, also where
// webrtcbin writes none of its own.
TEST_F(ConnectedChat, StatisticsRecordsCarryTheirTypesKeysInAscendingOrder) {
    const Json stats = a.ok("rtc_get_stats", Json::object());
    // An empty report would skip the loop below and let the test pass without checking a record.
    ASSERT_FALSE(stats.empty());
    for (const auto& [key, record] : stats.items()) {
        EXPECT_EQ(record["id"], key);
        EXPECT_TRUE(record["timestamp"].is_number()) << key;
        // Starts empty, so the first key passes the strict comparison. Each later key must be
        // greater than the one before it, which rules out a repeated key as well as a wrong order.
        std::string previous;
        std::set<std::string> got;
        for (const auto& [member, value] : record.items()) {
            EXPECT_LT(previous, member) << key;
            previous = member;
            got.insert(member);
        }
        auto expected = record_keys(record["type"]);
        ASSERT_FALSE(expected.empty()) << record;
        EXPECT_EQ(got, expected) << record;
    }
}

// The transport of a session without media: one transport, the pair that carries it, and its
// candidates, the remote one being one that b trickled.
TEST_F(ConnectedChat, StatisticsShowTheTransportItsPairAndACandidateThePeerTrickled) {
    const Json stats = a.ok("rtc_get_stats", Json::object());
    // A later record replaces an earlier one of the same type, so this map shows that a type is
    // present but not how many records it has.
    std::map<std::string, Json> by_type;
    for (const auto& [key, record] : stats.items())
        by_type[record["type"]] = record;
    for (const char* type : {"transport", "candidate-pair", "local-candidate", "remote-candidate"})
        EXPECT_TRUE(by_type.count(type)) << type << " " << stats.dump();
    const Json& pair = by_type["candidate-pair"];
    EXPECT_EQ(pair["state"], "succeeded");
    EXPECT_EQ(pair["nominated"], true);
    // The pair names its candidates by record id. Both ids must lead to records in this same
    // report before they are used as keys below, so a dangling id ends the test here.
    ASSERT_TRUE(stats.contains(pair.value("localCandidateId", ""))) << pair;
    ASSERT_TRUE(stats.contains(pair.value("remoteCandidateId", ""))) << pair;
    const Json& local_candidate = stats[pair["localCandidateId"].get<std::string>()];
    const Json& remote_candidate = stats[pair["remoteCandidateId"].get<std::string>()];
    EXPECT_EQ(local_candidate["type"], "local-candidate");
    EXPECT_EQ(remote_candidate["type"], "remote-candidate");
    EXPECT_EQ(local_candidate["candidateType"], "host");
    // A candidate line holds the address and the port as neighbouring fields with one space
    // between them, so the two are joined the same way for the search below.
    const std::string remote_address = remote_candidate["ip"].get<std::string>() + " " +
                                       std::to_string(remote_candidate["port"].get<unsigned>());
    bool trickled = false;
    // The event with a null candidate marks the end of candidates and has no text to search. One
    // matching line among the others is enough. The spaces around the searched text make it match
    // whole fields, so port 500 is not found within 5000.
    for (const Json& e : b.bridge.events(b.events))
        if (e.value("kind", "") == "icecandidate" && !e["candidate"].is_null())
            trickled |= e["candidate"]["candidate"].get<std::string>().find(
                            " " + remote_address + " ") != std::string::npos;
    EXPECT_TRUE(trickled) << remote_address;
}

// Both ends' certificates, with the fingerprints that the offer and the answer carry.
TEST_F(ConnectedChat, StatisticsHoldBothCertificatesWithTheFingerprintsOfTheDescriptions) {
    const Json stats = a.ok("rtc_get_stats", Json::object());
    std::set<std::string> fingerprints;
    for (const auto& [key, record] : stats.items())
        if (record["type"] == "certificate") {
            EXPECT_EQ(record["fingerprintAlgorithm"], "sha-256");
            fingerprints.insert(record["fingerprint"].get<std::string>());
        }
    // Reads the value of the first SHA-256 fingerprint line in a description. The prefix is 22
    // characters long: with the prefix at 100 and the line's end at 217, the value starts at 122
    // and has 217 - 100 - 22 = 95 characters, which is 32 bytes in hex with colons between them.
    const auto fingerprint_line = [](const Json& d) {
        const std::string sdp = d["sdp"];
        const auto at = sdp.find("a=fingerprint:sha-256 ");
        if (at == std::string::npos) return std::string();
        return sdp.substr(at + 22, sdp.find("\r\n", at) - at - 22);
    };
    // "local" is a's offer and "remote" is b's answer. Comparing sets leaves the order of the
    // records open but allows no certificate with any other fingerprint.
    EXPECT_EQ(fingerprints, (std::set<std::string>{fingerprint_line(negotiated["local"]),
                                                   fingerprint_line(negotiated["remote"])}));
}

// The bridge's own channel figures: the connection's counts of channels and each channel's
// messages and bytes.
TEST_F(ConnectedChat, StatisticsCountTheChannelsAndTheirMessages) {
    // Each send is followed by a wait for its arrival, so both directions have carried a message
    // before the report is read.
    a.ok("rtc_send", {{"channel", kChat}, {"data", "héllo"}});
    ASSERT_TRUE(b.wait_event(kind_is("message")));
    b.ok("rtc_send", {{"channel", kRemoteChat}, {"data", "back"}});
    ASSERT_TRUE(a.wait_event(kind_is("message")));
    ASSERT_TRUE(open_files_from_b());
    ASSERT_TRUE(send_four_large());
    // b has all four large messages by now; this also waits until a has reported its buffered
    // amount back at the low threshold, before the figures are taken.
    ASSERT_TRUE(a.wait_event(kind_is("bufferedlow")));

    const Json stats = a.ok("rtc_get_stats", Json::object());
    std::map<std::string, Json> by_type;
    for (const auto& [key, record] : stats.items())
        by_type[record["type"]] = record;
    ASSERT_TRUE(by_type.count("peer-connection")) << stats.dump();
    const Json& pc = by_type["peer-connection"];
    // Counted from a's side: it requested "chat" and accepted "files" from b, and both have
    // opened, which makes two.
    EXPECT_EQ(pc["dataChannelsRequested"], 1);
    EXPECT_EQ(pc["dataChannelsAccepted"], 1);
    EXPECT_EQ(pc["dataChannelsOpened"], 2);
    EXPECT_EQ(pc["dataChannelsClosed"], 0);
    // The report now has two data-channel records, of which by_type keeps only one, so the record
    // of "chat" is looked up by its label.
    const std::string chat = record_of(stats, "chat");
    ASSERT_FALSE(chat.empty()) << stats.dump();
    const Json& record = stats[chat];
    // One short text and the four large ones make five sent; the one received is b's "back".
    EXPECT_EQ(record["messagesSent"], 5);
    EXPECT_EQ(record["messagesReceived"], 1);
    EXPECT_EQ(record["state"], "open");
    // Bytes are counted, not characters: 4 × 60000 = 240000 for the large messages, and 6 for
    // "héllo", whose é takes two bytes in UTF-8.
    EXPECT_EQ(record["bytesSent"], 240000 + 6);
    EXPECT_EQ(record["protocol"], "");
    EXPECT_TRUE(record["dataChannelIdentifier"].is_number()) << record;
}

// Record ids must not be positions in the list of channels: if they were, "files" would move up
// once "chat" is gone, and a reader comparing two reports would take it for another channel.
TEST_F(ConnectedChat, AChannelsRecordKeepsItsIdWhenAChannelMadeBeforeItIsGone) {
    ASSERT_TRUE(open_files_from_b());
    const std::string files_record = record_of(a.ok("rtc_get_stats", Json::object()), "files");
    ASSERT_FALSE(files_record.empty());
    a.ok("rtc_close_channel", {{"channel", kChat}});
    // Declared outside the polling so that the checks below look at the very report with which the
    // polling ended.
    Json later;
    // The record may outlast the close call for a while, so reports are fetched until "chat" is
    // missing. If it never goes, the first check below fails.
    eventually(
        [&] { return record_of(later = a.ok("rtc_get_stats", Json::object()), "chat").empty(); });
    EXPECT_EQ(record_of(later, "chat"), "");
    EXPECT_EQ(record_of(later, "files"), files_record);
}

} // namespace
} // namespace vexil::testing
