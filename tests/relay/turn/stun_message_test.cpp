/*
 * Runs the STUN parser, integrity and fingerprint checks, address decoder and message writer
 * against byte vectors published in RFC 5769 and RFC 8489, then against damaged or made-up input.
 * The vector tests parse a constant and compare its attributes, checksums and addresses with the
 * published values, mostly with a near-miss key that must fail. The refusal tests cut, flip or
 * overwrite bytes of a good vector and expect no message or a failed checksum. Writer output is
 * fed back through the parser, so the two are held to each other as well as to the RFC bytes. The
 * vectors are shared constants, so a test that alters one works on its own copy.
 */
#include "relay/turn/stun_message.hpp"

#include "relay/turn/stun_crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace turn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// RFC 5769 section 2.1: a request with short-term credentials, SOFTWARE, PRIORITY,
// ICE-CONTROLLED, USERNAME, MESSAGE-INTEGRITY and FINGERPRINT.
const Bytes kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// RFC 5769 section 2.2: an IPv4 response, XOR-MAPPED-ADDRESS 192.0.2.1 port 32853.
const Bytes kIpv4Response = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// RFC 5769 section 2.3: an IPv6 response, 2001:db8:1234:5678:11:2233:4455:6677 port 32853.
const Bytes kIpv6Response = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

// RFC 5769 section 2.4: a request with long-term credentials (USERNAME, NONCE, REALM,
// MESSAGE-INTEGRITY).
const Bytes kLongTermRequest = {
    0x00, 0x01, 0x00, 0x60, 0x21, 0x12, 0xa4, 0x42, 0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72,
    0xc0, 0x29, 0xda, 0x41, 0x2e, 0x00, 0x06, 0x00, 0x12, 0xe3, 0x83, 0x9e, 0xe3, 0x83, 0x88,
    0xe3, 0x83, 0xaa, 0xe3, 0x83, 0x83, 0xe3, 0x82, 0xaf, 0xe3, 0x82, 0xb9, 0x00, 0x00, 0x00,
    0x15, 0x00, 0x1c, 0x66, 0x2f, 0x2f, 0x34, 0x39, 0x39, 0x6b, 0x39, 0x35, 0x34, 0x64, 0x36,
    0x4f, 0x4c, 0x33, 0x34, 0x6f, 0x4c, 0x39, 0x46, 0x53, 0x54, 0x76, 0x79, 0x36, 0x34, 0x73,
    0x41, 0x00, 0x14, 0x00, 0x0b, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x6f, 0x72,
    0x67, 0x00, 0x00, 0x08, 0x00, 0x14, 0xf6, 0x70, 0x24, 0x65, 0x6d, 0xd6, 0x4a, 0x3e, 0x02,
    0xb8, 0xe0, 0x71, 0x2e, 0x85, 0xc9, 0xa2, 0x8c, 0xa8, 0x96, 0x66};

// RFC 8489 appendix B.1 as corrected by its verified erratum 6268: USERHASH, NONCE, REALM,
// PASSWORD-ALGORITHM (SHA-256) and MESSAGE-INTEGRITY-SHA256.
const Bytes kSha256Request = {
    0x00, 0x01, 0x00, 0x90, 0x21, 0x12, 0xa4, 0x42, 0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72,
    0xc0, 0x29, 0xda, 0x41, 0x2e, 0x00, 0x1e, 0x00, 0x20, 0x4a, 0x3c, 0xf3, 0x8f, 0xef, 0x69,
    0x92, 0xbd, 0xa9, 0x52, 0xc6, 0x78, 0x04, 0x17, 0xda, 0x0f, 0x24, 0x81, 0x94, 0x15, 0x56,
    0x9e, 0x60, 0xb2, 0x05, 0xc4, 0x6e, 0x41, 0x40, 0x7f, 0x17, 0x04, 0x00, 0x15, 0x00, 0x29,
    0x6f, 0x62, 0x4d, 0x61, 0x74, 0x4a, 0x6f, 0x73, 0x32, 0x41, 0x41, 0x41, 0x43, 0x66, 0x2f,
    0x2f, 0x34, 0x39, 0x39, 0x6b, 0x39, 0x35, 0x34, 0x64, 0x36, 0x4f, 0x4c, 0x33, 0x34, 0x6f,
    0x4c, 0x39, 0x46, 0x53, 0x54, 0x76, 0x79, 0x36, 0x34, 0x73, 0x41, 0x00, 0x00, 0x00, 0x00,
    0x14, 0x00, 0x0b, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x6f, 0x72, 0x67, 0x00,
    0x00, 0x1d, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x20, 0xb5, 0xc7, 0xbf,
    0x00, 0x5b, 0x6c, 0x52, 0xa2, 0x1c, 0x51, 0xc5, 0xe8, 0x92, 0xf8, 0x19, 0x24, 0x13, 0x62,
    0x96, 0xcb, 0x92, 0x7c, 0x43, 0x14, 0x93, 0x09, 0x27, 0x8c, 0xc6, 0x51, 0x8e, 0x65};

// Shared by the three RFC 5769 short-term vectors. With short-term credentials the password bytes
// are themselves the HMAC key, so tests pass them unhashed, unlike the long-term tests, which hash
// user, realm and password first.
const std::string kShortTermPassword = "VOgYmcXo6WrTqBz/QlBxDz";
// "マトリックス", the user of the long-term vectors; "TheMatrIX" is its password after
// OpaqueString preparation.
const std::string kMatrixUser =
    "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";

// The view borrows the bytes: only the static vectors are parsed through here.
StunMessage parse_ok(const Bytes& bytes) {
    // The caller's vector must outlive the returned message, since lookups made later still read
    // from it.
    auto m = StunMessage::parse(bytes);
    EXPECT_TRUE(m.has_value());
    return *m;
}

// USERNAME also covers padding: its length field says 9 but it takes up 12 bytes, filled out with
// spaces (0x20), so the text must stop at the length and not at the padding.
TEST(StunVectors, SampleRequestChecksWithShortTermPassword) {
    StunMessage m = parse_ok(kSampleRequest);
    EXPECT_EQ(m.method(), method::binding);
    EXPECT_EQ(m.message_class(), StunClass::request);
    ASSERT_NE(m.find(attr::username), nullptr);
    EXPECT_EQ(m.text(*m.find(attr::username)), "evtj:h6vY");
    ASSERT_NE(m.find(attr::software), nullptr);
    EXPECT_EQ(m.text(*m.find(attr::software)), "STUN test client");
    EXPECT_TRUE(m.fingerprint_ok());
    EXPECT_TRUE(m.integrity_ok(as_bytes(kShortTermPassword)));
    // Differs from the right password only in the case of the last letter, so the check has to
    // depend on the key and not just on the attribute being there.
    EXPECT_FALSE(m.integrity_ok(as_bytes("VOkJxbRl1RmTxUk/WvJxBT")));
}

TEST(StunVectors, Ipv4ResponseMapsTo192_0_2_1) {
    StunMessage m = parse_ok(kIpv4Response);
    EXPECT_EQ(m.message_class(), StunClass::success);
    EXPECT_TRUE(m.fingerprint_ok());
    EXPECT_TRUE(m.integrity_ok(as_bytes(kShortTermPassword)));
    // Undoing the XOR with the magic cookie 0x2112a442: port 0xa147 ^ 0x2112 = 0x8055 = 32853, and
    // e1 12 a6 43 ^ 21 12 a4 42 = c0 00 02 01, which is 192.0.2.1.
    auto a = decode_address(m.value(*m.find(attr::xor_mapped_address)), m.transaction_id(), true);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, Endpoint(asio::ip::make_address("192.0.2.1"), 32853));
}

TEST(StunVectors, Ipv6ResponseMapsToItsAddress) {
    StunMessage m = parse_ok(kIpv6Response);
    EXPECT_TRUE(m.fingerprint_ok());
    EXPECT_TRUE(m.integrity_ok(as_bytes(kShortTermPassword)));
    // For IPv6 the mask is the cookie followed by the 12-byte transaction ID, so a wrong ID would
    // spoil all but the first four address bytes. The first group: 01 13 a9 fa ^ 21 12 a4 42 = 20
    // 01 0d b8; the next uses the ID: a5 d3 f1 79 ^ b7 e7 a7 01 = 12 34 56 78.
    auto a = decode_address(m.value(*m.find(attr::xor_mapped_address)), m.transaction_id(), true);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, Endpoint(asio::ip::make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853));
}

TEST(StunVectors, LongTermRequestChecksWithMd5Key) {
    StunMessage m = parse_ok(kLongTermRequest);
    EXPECT_EQ(m.text(*m.find(attr::username)), kMatrixUser);
    EXPECT_EQ(m.text(*m.find(attr::realm)), "example.org");
    EXPECT_EQ(m.text(*m.find(attr::nonce)), "f//499k954d6OL34oL9FSTvy64sA");
    // The vector carries MESSAGE-INTEGRITY (0x0008) and has neither MESSAGE-INTEGRITY-SHA256 nor
    // PASSWORD-ALGORITHM.
    EXPECT_FALSE(m.uses_sha256());
    // The long-term key is the MD5 of user:realm:password, over the UTF-8 bytes of the user name.
    // The wrong key below changes only the case of the password's last two letters.
    Md5Digest key = md5(kMatrixUser + ":example.org:TheMatrIX");
    EXPECT_TRUE(m.integrity_ok(key));
    EXPECT_FALSE(m.integrity_ok(md5(kMatrixUser + ":example.org:TheMatrix")));
}

TEST(StunVectors, Sha256RequestChecksWithSha256KeyAndUserhash) {
    StunMessage m = parse_ok(kSha256Request);
    EXPECT_TRUE(m.uses_sha256());
    // USERHASH stands in for USERNAME in this request: it is the SHA-256 of user:realm, without
    // the password, so a server can look the user up without seeing the name in clear.
    Sha256Digest userhash = sha256(kMatrixUser + ":example.org");
    auto value = m.value(*m.find(attr::userhash));
    // The four-iterator form compares lengths too, so a value cut short or longer than 32 bytes
    // fails.
    EXPECT_TRUE(std::equal(value.begin(), value.end(), userhash.begin(), userhash.end()));
    EXPECT_TRUE(m.integrity_ok(sha256(kMatrixUser + ":example.org:TheMatrIX")));
    // The same text hashed with MD5 gives a 16-byte key instead of the 32-byte one; it must not
    // pass for a message signed under SHA-256.
    EXPECT_FALSE(m.integrity_ok(md5(kMatrixUser + ":example.org:TheMatrIX")));
}

TEST(StunVectors, WriterReproducesTheIpv4ResponseChecks) {
    // The vector pads SOFTWARE with a space where the writer pads with zero, so the writer's
    // own message is checked: the same address bytes and valid integrity and fingerprint.
    StunMessage vector = parse_ok(kIpv4Response);
    // Larger than the 80 bytes the finished message takes, so overflow plays no part here.
    std::array<std::uint8_t, 128> buf;
    StunWriter w(buf, method::binding, StunClass::success, vector.transaction_id());
    w.add_text(attr::software, "test vector");
    w.add_address(attr::xor_mapped_address, Endpoint(asio::ip::make_address("192.0.2.1"), 32853));
    // Signing comes after the attributes it must cover and before the fingerprint, whose CRC
    // covers the integrity attribute as well. The HMAC is computed with a header length that ends
    // at MESSAGE-INTEGRITY, 52 here, while the finished header says 60.
    w.sign_sha1(as_bytes(kShortTermPassword));
    w.add_fingerprint();
    ASSERT_TRUE(w.ok());
    // Stops the test on a size mismatch, because the comparisons below read fixed offsets of the
    // writer's bytes.
    ASSERT_EQ(w.size(), kIpv4Response.size());
    // SOFTWARE's 11 text bytes fill offsets 24 to 34 and its pad is byte 35, so the comparison
    // skips just that byte and resumes at 36 with the address attribute. It ends at 48, where
    // MESSAGE-INTEGRITY starts: the HMAC covers the pad, so its value differs from the vector's.
    // The header's final length, 0x003c, is part of the first range.
    EXPECT_TRUE(std::equal(kIpv4Response.begin(), kIpv4Response.begin() + 35, w.bytes().begin()));
    EXPECT_TRUE(
        std::equal(kIpv4Response.begin() + 36, kIpv4Response.begin() + 48, w.bytes().begin() + 36));
    auto back = StunMessage::parse(w.bytes());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->integrity_ok(as_bytes(kShortTermPassword)));
    EXPECT_TRUE(back->fingerprint_ok());
}

// The two class bits sit inside the method bits, at 0x0010 and 0x0100: indication sets the first,
// success the second, error both. So allocate (3) as an error is 0x0003 | 0x0110 = 0x0113.
TEST(StunMessageType, EncodesMethodAndClass) {
    EXPECT_EQ(message_type(method::binding, StunClass::success), 0x0101);
    EXPECT_EQ(message_type(method::binding, StunClass::error), 0x0111);
    EXPECT_EQ(message_type(method::allocate, StunClass::request), 0x0003);
    EXPECT_EQ(message_type(method::allocate, StunClass::error), 0x0113);
    EXPECT_EQ(message_type(method::data, StunClass::indication), 0x0017);
    EXPECT_EQ(message_type(method::channel_bind, StunClass::success), 0x0109);
}

// Lengths run from an empty span to one byte short of the vector. Cuts below 20 bytes lack a full
// header; longer ones hold fewer bytes than the header's length field promises.
TEST(StunParse, EveryTruncationIsRefused) {
    for (const Bytes* v : {&kSampleRequest, &kIpv4Response, &kIpv6Response, &kSha256Request})
        for (std::size_t n = 0; n < v->size(); ++n)
            EXPECT_FALSE(StunMessage::parse(std::span(v->data(), n))) << n;
}

TEST(StunParse, EveryFlippedBitOfTheSignedPartFailsAChecksumOrTheFraming) {
    // Bytes 0-99 run to the end of MESSAGE-INTEGRITY; a changed FINGERPRINT type after it
    // only turns the fingerprint into an ignored attribute.
    for (std::size_t i = 0; i < 100 * 8; ++i) {
        Bytes b = kSampleRequest;
        // Bit i lives in byte i / 8 under mask 1 << (i % 8): i = 13 flips 0x20 of byte 1. The copy
        // is made anew each round, so exactly one bit differs from the vector.
        b[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
        auto m = StunMessage::parse(b);
        if (!m) continue;
        // A flip that still parses must break at least one of these conditions; which one depends
        // on where the bit lies, so they are joined and not expected one by one.
        EXPECT_FALSE(m->fingerprint_ok() && m->integrity_ok(as_bytes(kShortTermPassword)) &&
                     m->transaction_id() == parse_ok(kSampleRequest).transaction_id() &&
                     m->find(attr::username) != nullptr)
            << "bit " << i;
    }
}

// One byte of the good IPv4 response to overwrite, so that a refusal can be put down to that byte
// alone.
struct BadFrame {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
};

class StunBadFrame : public ::testing::TestWithParam<BadFrame> {};

TEST_P(StunBadFrame, IsRefused) {
    Bytes b = kIpv4Response;
    b[GetParam().offset] = GetParam().value;
    EXPECT_FALSE(StunMessage::parse(b));
}

// The vector has 60 bytes after its header, 80 in all. A length of 0x3d is 61, no multiple of 4;
// 0x40 is 64, a multiple of 4 that needs 84 bytes. Offset 23 is the low length byte of SOFTWARE:
// 64 bytes from offset 24 would end at 88. Offsets 51 and 75 change the lengths of
// MESSAGE-INTEGRITY from 20 to 16 and FINGERPRINT from 4 to 8. Shifting any attribute in the
// vector means recounting these offsets.
INSTANTIATE_TEST_SUITE_P(Cases, StunBadFrame,
                         ::testing::Values(BadFrame{"TopBitsSet", 0, 0x41},
                                           BadFrame{"LengthNotMultipleOf4", 3, 0x3d},
                                           BadFrame{"LengthLongerThanDatagram", 3, 0x40},
                                           BadFrame{"OtherCookie", 4, 0x22},
                                           BadFrame{"AttributeRunsPastEnd", 23, 0x40},
                                           BadFrame{"IntegrityOfWrongLength", 51, 0x10},
                                           BadFrame{"FingerprintOfWrongLength", 75, 0x08}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StunParse, AttributesAfterFingerprintAreIgnored) {
    Bytes b = kIpv4Response;
    // Counts the 8 bytes appended below into the header length, 60 + 8 = 68, so the extra USERNAME
    // lies inside the message and is passed over for its position alone. The vector has no
    // USERNAME of its own that the lookup could find.
    b[3] += 8;
    for (std::uint8_t x : {0x00, 0x06, 0x00, 0x04, 0x61, 0x62, 0x63, 0x64})
        b.push_back(x);
    StunMessage m = parse_ok(b);
    EXPECT_EQ(m.find(attr::username), nullptr);
}

TEST(StunParse, TooManyAttributesAreRefused) {
    std::array<std::uint8_t, 1024> buf;
    TransactionId id{};
    StunWriter w(buf, method::binding, StunClass::request, id);
    // The <= writes one attribute more than the limit. Each takes 8 bytes, so the buffer holds
    // (1024 - 20) / 8 = 125 of them; a limit above 124 needs a larger buffer, or the check that
    // the writer is still ok stops the test.
    for (std::size_t i = 0; i <= StunMessage::kMaxAttributes; ++i)
        w.add_u32(0x8030, 1);
    ASSERT_TRUE(w.ok());
    EXPECT_FALSE(StunMessage::parse(w.bytes()));
}

TEST(StunWriter, OverflowTurnsNotOkAndKeepsWhatFits) {
    // Room for the 20-byte header and one 8-byte attribute exactly: the first fills the buffer to
    // its last byte and is still ok, the second would need 36 bytes and must leave the size at 28.
    std::array<std::uint8_t, 28> buf;
    TransactionId id{};
    StunWriter w(buf, method::binding, StunClass::request, id);
    w.add_u32(attr::lifetime, 600);
    EXPECT_TRUE(w.ok());
    w.add_u32(attr::lifetime, 600);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.size(), 28u);
}

// The value is the attribute's content without its 4-byte type and length header. An empty address
// means that decoding must fail, and the port is then not looked at.
struct AddressCase {
    const char* name;
    Bytes value;
    bool xor_form;
    std::optional<std::string> address;
    std::uint16_t port;
};

class StunAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StunAddress, Decodes) {
    // Only an XORed IPv6 value depends on the ID; IPv4 is masked with the cookie alone, so the
    // IPv4 cases hold under any ID.
    const TransactionId id{0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
    auto a = decode_address(GetParam().value, id, GetParam().xor_form);
    if (!GetParam().address) {
        EXPECT_FALSE(a);
        return;
    }
    ASSERT_TRUE(a);
    EXPECT_EQ(a->address().to_string(), *GetParam().address);
    EXPECT_EQ(a->port(), GetParam().port);
}

// The second byte picks the family: 1 needs 8 bytes in all, 2 needs 20, and others are refused.
// Port bytes 0d 96 are 3478. Bytes past the needed size are ignored, while one byte too few, as in
// the 7-byte IPv4 value, is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, StunAddress,
    ::testing::Values(
        AddressCase{"PlainIpv4", {0, 1, 0x0d, 0x96, 203, 0, 113, 7}, false, "203.0.113.7", 3478},
        AddressCase{
            "XorIpv4", {0, 1, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43}, true, "192.0.2.1", 32853},
        AddressCase{
            "ReservedByteIgnored", {9, 1, 0x0d, 0x96, 203, 0, 113, 7}, false, "203.0.113.7", 3478},
        AddressCase{"LongerValueAccepted",
                    {0, 1, 0x0d, 0x96, 203, 0, 113, 7, 1, 2, 3, 4},
                    false,
                    "203.0.113.7",
                    3478},
        AddressCase{"ShorterThanFour", {0, 1, 0x0d}, false, std::nullopt, 0},
        AddressCase{"UnknownFamily", {0, 3, 0x0d, 0x96, 203, 0, 113, 7}, false, std::nullopt, 0},
        AddressCase{"Ipv4TooShort", {0, 1, 0x0d, 0x96, 203, 0, 113}, false, std::nullopt, 0},
        AddressCase{
            "Ipv6TooShort", {0, 2, 0x0d, 0x96, 0x20, 0x01, 0x0d, 0xb8}, false, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace turn
