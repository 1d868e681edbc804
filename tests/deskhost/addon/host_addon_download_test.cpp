/*
 * Runs the host_addon_install and host_addon_status commands through a command harness against a
 * local archive server, then checks the answer text, the progress events and what is left in the
 * host folder. SetUp starts the server on a copy of one archive and registers the commands on
 * build_; a test then changes build_, mostly through pin, and calls install. The file name in the
 * pinned record picks the server's answer, while the digest and size stay those of the real
 * archive. A failed install answers a text and a good one an empty string.
 */
#include "deskhost/addon/host_addon_commands.hpp"

#include "archive_server.hpp"
#include "base/spawn.hpp"
#include "deskhost/addon/host_addon_download.hpp"
#include "deskhost/addon/host_addon_install.hpp"
#include "deskhost/desk_host_fixture.hpp"
#include "deskhost/host_addon_record.hpp"
#include "host_archive_fixtures.hpp"

#include <optional>

namespace vexil::deskhost {
namespace {

using testing::error_of;
using testing::json_of;

// The fixtures' archive server, run by Debian's Python.
class ArchiveServer : public testing::ArchiveServer {
public:
    // The base constructor returns once the server has written its port, so origin() can be used
    // straight away.
    explicit ArchiveServer(const fs::path& archive,
                           std::optional<testing::TlsFiles> tls = std::nullopt)
        : testing::ArchiveServer(VEXIL_SYSTEM_PYTHON, VEXIL_ARCHIVE_SERVER, archive,
                                 std::move(tls)) {}
};

class AddOnInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp here and the test body does not run, but TearDown does: server_ is
        // still null then, and its reset does nothing.
        if (!private_network()) GTEST_SKIP() << "needs a private network namespace (root)";
        ::setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        // The server gets a copy because a file named after the archive, archive.agent, appears
        // beside it; this keeps the fixtures' folder unchanged.
        fs::copy_file(host_archives() / "big.tar.br", tmp_ / "archive");
        digest_ = *file_sha256_hex(tmp_ / "archive");
        size_ = fs::file_size(tmp_ / "archive");
        server_ = std::make_unique<ArchiveServer>(tmp_ / "archive");
        build_.resource_dir = [this]() -> Result<fs::path> { return tmp_ / "resources"; };
        build_.addon.origin = server_->origin();
        // A read waits as long as the test may; only the stalled download's case shortens it.
        build_.addon.read_timeout = testing::patience();
        harness_.app().state().manage(std::make_shared<HostAddon>());
        // Registration comes before the tests call pin or change the origin and the timeout, so
        // the commands have to see later changes to build_.
        register_host_addon_commands(harness_.table(), build_);
    }

    void TearDown() override {
        // The server is a child of this process: it has to be killed and waited for first, or the
        // check for left-over children would find it.
        server_.reset();
        expect_no_children();
    }

    void pin(const std::string& file) {
        build_.pinned_text = Json{{"file", file}, {"sha256", digest_}, {"size", size_}}.dump();
    }
    fs::path host_dir() const { return tmp_ / "data" / "app.thevexil" / "host"; }
    // An add-on folder is named by the first 16 hex digits of the archive's digest.
    fs::path addon() const { return host_dir() / digest_.substr(0, 16); }
    std::string install() { return error_of(harness_.call("host_addon_install")); }

    testing::TempDir tmp_;
    std::string digest_;
    std::uint64_t size_ = 0;
    std::unique_ptr<ArchiveServer> server_;
    DeskHostBuild build_;
    // Declared last and so destroyed first, while build_, which the registered commands work on,
    // still exists.
    testing::CommandHarness harness_{"app.thevexil", 8};
};

TEST_F(AddOnInstallTest, DownloadsVerifiesInstallsAndReportsProgress) {
    pin("ok.tar.br");
    EXPECT_EQ(json_of(harness_.call("host_addon_status")),
              (Json{{"ready", false}, {"available", true}, {"size", size_}}));
    // Older versions and a left-over unpack folder go after a success; a plain file stays.
    fs::create_directories(host_dir() / "0123456789abcdef");
    fs::create_directories(host_dir() / ".unpack-old");
    std::ofstream(host_dir() / ".download-old") << "left over";
    EXPECT_EQ(install(), "");
    EXPECT_TRUE(regular_file_at(addon() / ".verified"));
    EXPECT_FALSE(fs::exists(host_dir() / "0123456789abcdef"));
    EXPECT_FALSE(fs::exists(host_dir() / ".unpack-old"));
    EXPECT_TRUE(fs::exists(host_dir() / ".download-old"));
    // The two entries are the new add-on folder and the planted .download-old, so the install's
    // own download file must be gone as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(host_dir()), fs::directory_iterator()), 2);
    std::ifstream agent(tmp_ / "archive.agent");
    std::string ua;
    std::getline(agent, ua);
    EXPECT_EQ(ua, "TheVexil/" VEXIL_VERSION_TEXT);

    std::uint64_t last = 0;
    const auto events = harness_.events();
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) {
        EXPECT_EQ(e.name, kProgressEvent);
        const std::uint64_t received = e.payload.at("received");
        EXPECT_EQ(e.payload.at("total"), size_);
        // An event comes after at least 262144 further bytes, or at the end. With last at 262144,
        // a count of 524288 passes, but 300000 passes only if that is the whole size.
        EXPECT_TRUE(received - last >= 262144 || received == size_) << received;
        last = received;
    }
    EXPECT_EQ(last, size_);
    // Without this, the events of the first install would still be there for the check that the
    // second one sends none.
    harness_.clear_events();
    EXPECT_EQ(install(), "") << "already verified: nothing is downloaded";
    EXPECT_TRUE(harness_.events().empty());
}

struct DownloadCase {
    const char* file;
    std::string error; // a prefix; empty: installs
};
void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.file;
}

class DownloadCaseTest : public AddOnInstallTest,
                         public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadCaseTest, AnswersItsTextAndLeavesNoDownload) {
    pin(GetParam().file);
    // The stand-in stalls for 30 s: a stall is told at the end of one second without data.
    if (GetParam().error.starts_with("Download stalled"))
        build_.addon.read_timeout = std::chrono::seconds(1);
    const std::string text = install();
    EXPECT_EQ(text.substr(0, GetParam().error.size()), GetParam().error) << text;
    // For a case that installs, the prefix is empty and the comparison above holds for whatever
    // text came; this line is what demands an empty answer there, and a text everywhere else.
    EXPECT_EQ(text.empty(), GetParam().error.empty()) << text;
    // An install may fail before the host folder is made, and iterating a missing folder would
    // throw.
    if (fs::exists(host_dir())) {
        for (const auto& e : fs::directory_iterator(host_dir())) {
            // Only the finished add-on folder may be here, so a partial download or an unpack
            // folder fails the test.
            EXPECT_TRUE(e.path().filename() == digest_.substr(0, 16)) << e.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadCaseTest,
    ::testing::Values(
        DownloadCase{"chunked.tar.br", ""},
        DownloadCase{"redirect.tar.br", "Cannot download the desk host: HTTP 302 Found"},
        DownloadCase{"missing.tar.br", "Cannot download the desk host: HTTP 404 Not Found"},
        DownloadCase{"longer.tar.br", "The desk host download is larger than expected"},
        DownloadCase{"shorter.tar.br", std::string(kMismatchText)},
        DownloadCase{"cut.tar.br", "Download interrupted: "},
        DownloadCase{"stall.tar.br", "Download stalled: Download interrupted: "}),
    [](const auto& info) {
        // GoogleTest allows no dots in a case name, so the file name is cut at the first one:
        // "chunked.tar.br" gives "chunked".
        return std::string(info.param.file).substr(0, std::string(info.param.file).find('.'));
    });

TEST_F(AddOnInstallTest, RefusedPortIsAStalledDownload) {
    pin("ok.tar.br");
    build_.addon.origin = "http://127.0.0.1:9";
    // The install in the message is a second run, made only when the check has failed.
    EXPECT_TRUE(install().starts_with("Download stalled: Cannot download the desk host: "))
        << install();
}

// A failed TLS handshake is a connection that could not be set up: the server presents a
// certificate made for this test, which nobody the program trusts has signed.
TEST_F(AddOnInstallTest, AnUntrustedCertificateIsAStalledDownload) {
    pin("ok.tar.br");
    const testing::TlsFiles tls{tmp_ / "certificate.pem", tmp_ / "key.pem"};
    const auto openssl = find_program("openssl", search_path_from_environment());
    ASSERT_TRUE(openssl) << "openssl is not installed";
    const auto made = run_and_wait(
        *openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                   "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                   "-keyout", tls.key.string(), "-out", tls.certificate.string()});
    ASSERT_TRUE(made && *made == 0) << "the certificate could not be made";
    // This second server has its own port beside the fixture's plain one, and it ends with the
    // test body, before TearDown looks for left-over children.
    ArchiveServer server(tmp_ / "archive", tls);
    build_.addon.origin = server.origin();
    const std::string text = install();
    EXPECT_TRUE(text.starts_with("Download stalled: Cannot download the desk host: ")) << text;
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(addon()));
}

// Nothing is pinned here, so pinned_text keeps its default, and both commands have to cope with
// that.
TEST_F(AddOnInstallTest, BuildWithoutARecordHasNoDownloadableHost) {
    EXPECT_EQ(install(), "This build of The Vexil has no downloadable desk host");
    EXPECT_EQ(json_of(harness_.call("host_addon_status")),
              (Json{{"ready", false}, {"available", false}, {"size", 0}}));
}

} // namespace
} // namespace vexil::deskhost
