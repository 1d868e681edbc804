/*
 * Runs install_host_archive on the fixtures' archives, with no server or command around it, and
 * compares the resulting folders, contents and error texts. Each test takes a job from job_for,
 * which matches its archive in digest and size, and spoils at most the field it is about. The host
 * folder already holds an older version, so expect_untouched can compare the whole tree after a
 * failure. NamesMade adds what a final tree cannot show: names that were made and removed again
 * during the call.
 */
#include "deskhost/addon/host_addon_install.hpp"

#include "deskhost/host_addon_record.hpp"
#include "host_archive_fixtures.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexil::deskhost {
namespace {

using vexil::testing::read_file;

// Every path below root, folders with a trailing "/".
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    // Directory order is unspecified; the set sorts the paths, so a test can compare a tree with a
    // plain list. The trailing "/" tells a folder from a file of the same name.
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.insert(e.path().lexically_relative(root).generic_string() +
                   (e.is_directory() ? "/" : ""));
    return out;
}

class HostArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(host_dir());
        // A working, verified older version that a failed install must leave as it was.
        fs::create_directories(old_dir());
        std::ofstream(old_dir() / ".verified") << "old";
    }

    fs::path host_dir() const { return tmp_ / "data" / "host"; }
    fs::path old_dir() const { return host_dir() / "0000000000000000"; }

    // The job for an archive of the fixtures, with the record's digest and size its own.
    HostArchiveJob job_for(const std::string& name) {
        // The name is the same for every job of a test, so a loop that asks for several overwrites
        // the earlier copy.
        const fs::path download = host_dir() / ".download-test";
        fs::copy_file(host_archives() / (name + ".tar.br"), download,
                      fs::copy_options::overwrite_existing);
        // The digest is taken from the file as it is, damaged or not. A broken archive thus passes
        // the digest check and fails at the later step its case is about.
        const std::string digest = *file_sha256_hex(download);
        // The field download_sha256 is left out and stays empty, which makes the install read the
        // digest from the disk.
        return {download, name + ".tar.br", digest, fs::file_size(download),
                host_dir() / digest.substr(0, 16)};
    }

    // After a failure: no unpack folder, the old version untouched, nothing beside them.
    void expect_untouched(const HostArchiveJob& job) {
        // The download is in the expected tree because a failed install leaves it in place;
        // removing it is up to the caller.
        EXPECT_EQ(tree(host_dir()),
                  (std::set<std::string>{"0000000000000000/", "0000000000000000/.verified",
                                         ".download-test"}));
        EXPECT_FALSE(fs::exists(job.addon_dir));
        // An x written into the host folder fails the tree check above; this looks for one at the
        // top of the temp folder, two levels higher.
        EXPECT_EQ(tree(tmp_.path()).count("x"), 0u);
    }

    testing::TempDir tmp_;
};

TEST_F(HostArchiveTest, GoodArchiveBecomesTheVerifiedAddOn) {
    const HostArchiveJob job = job_for("good");
    ASSERT_TRUE(install_host_archive(job));
    EXPECT_EQ(tree(job.addon_dir),
              (std::set<std::string>{".verified", "bundle-manifest.json", "node", "scripts/",
                                     "scripts/desktop-host.mjs", "web/", "web/assets/",
                                     "web/assets/app.js", "web/index.html", "web/sub/",
                                     "web/sub/bundle-manifest.json"}));
    EXPECT_EQ(read_file(job.addon_dir / ".verified"), job.sha256);
    struct stat st {};
    ASSERT_EQ(::stat((job.addon_dir / "node").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so the mode
    // has to be exactly 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::exists(old_dir())) << "older versions go only after the whole install";
}

TEST_F(HostArchiveTest, RecordDigestInUpperCaseStillMatches) {
    HostArchiveJob job = job_for("good");
    // Only the record's digest changes; addon_dir was built from it earlier and keeps its name.
    for (char& c : job.sha256)
        c = static_cast<char>(std::toupper(c));
    ASSERT_TRUE(install_host_archive(job));
    EXPECT_EQ(read_file(job.addon_dir / ".verified"), job.sha256)
        << "the marker keeps the record's text";
}

TEST_F(HostArchiveTest, LengthOrDigestOffIsTheMismatch) {
    for (int change : {-1, +1}) {
        HostArchiveJob job = job_for("good");
        // One byte off either way is enough: a file of 1000 bytes is tried with a record of 999
        // and of 1001.
        job.size += change;
        const Status s = install_host_archive(job);
        EXPECT_EQ(s ? "" : s.error(), kMismatchText);
    }
    // A wrong digest ends the install with the mismatch, whatever the archive holds, and
    // leaves nothing behind.
    for (const char* name : {"good", "big", "dotdot"}) {
        HostArchiveJob job = job_for(name);
        // A first digit of '0' becomes '1' and any other becomes '0', so the digest differs for
        // certain and is still valid hex. "dotdot" would otherwise fail with its unsafe path, so
        // getting the mismatch shows that the digest is judged first.
        job.sha256[0] = job.sha256[0] == '0' ? '1' : '0';
        const Status s = install_host_archive(job);
        EXPECT_EQ(s ? "" : s.error(), kMismatchText) << name;
        expect_untouched(job);
    }
}

// The names made in the host folder while a call runs, as inotify reports them: the kernel
// queues each event as the call that makes the name returns.
class NamesMade {
public:
    // Without IN_NONBLOCK, the last read in so_far would wait for an event that never comes.
    explicit NamesMade(const fs::path& dir) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        // The watch covers names made in or moved into this folder itself, not those inside its
        // subfolders.
        EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~NamesMade() { ::close(fd_); }
    std::vector<std::string> so_far() const {
        std::vector<std::string> names;
        // The alignment lets the bytes be read as inotify_event. The size has to hold at least one
        // event with the longest file name, or read fails instead of returning a part of it.
        alignas(inotify_event) char buf[4096];
        // Reading takes the events off the queue, so a second call would report only newer names.
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
            for (char* at = buf; at < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                // An event without a name has a len of 0; it is still listed, as an empty string,
                // so a test that expects no names notices it.
                names.emplace_back(e->len ? e->name : "");
                // Events vary in length: with a 16-byte header and a len of 32, the next one
                // starts 48 bytes on.
                at += sizeof(inotify_event) + e->len;
            }
        return names;
    }

private:
    int fd_;
};

// An archive that is not the one the record names is refused before anything of it is
// unpacked, whether its digest is read from the disk first or was taken while it downloaded.
TEST_F(HostArchiveTest, NothingIsUnpackedBeforeTheDigestMatches) {
    for (const bool known : {false, true}) {
        HostArchiveJob job = job_for("big");
        // This has to come before the next line alters sha256: the job then carries the archive's
        // true digest beside a record that names another.
        if (known) job.download_sha256 = job.sha256;
        job.sha256[0] = job.sha256[0] == '0' ? '1' : '0';
        // The watch starts after job_for, whose copy into the host folder would otherwise be
        // reported too.
        const NamesMade made(host_dir());
        const Status s = install_host_archive(job);
        EXPECT_EQ(s ? "" : s.error(), kMismatchText);
        EXPECT_EQ(made.so_far(), std::vector<std::string>()) << "known digest " << known;
        expect_untouched(job);
    }
}

TEST_F(HostArchiveTest, InstallOverAnExistingAddOnReplacesIt) {
    const HostArchiveJob job = job_for("good");
    // The folder stands under the new add-on's own name but has no marker; the install has to
    // replace it, not unpack into it.
    fs::create_directories(job.addon_dir / "stale");
    ASSERT_TRUE(install_host_archive(job));
    EXPECT_FALSE(fs::exists(job.addon_dir / "stale"));
}

struct ArchiveCase {
    const char* name;
    std::string error; // empty: installs
};
void PrintTo(const ArchiveCase& c, std::ostream* os) {
    *os << c.name;
}

class ArchiveCaseTest : public HostArchiveTest,
                        public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(ArchiveCaseTest, InstallsOrFailsWithItsText) {
    const HostArchiveJob job = job_for(GetParam().name);
    const Status s = install_host_archive(job);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(s) << s.error();
        EXPECT_TRUE(regular_file_at(job.addon_dir / ".verified"));
    } else {
        // An unexpected success yields an empty string, which cannot equal the expected text, so
        // it fails here too.
        EXPECT_EQ(s ? "" : s.error().substr(0, GetParam().error.size()), GetParam().error);
        expect_untouched(job);
    }
}

// At 4 + 60 + 1 + 70 + 3 = 138 characters, this is longer than the 100-byte name field of a tar
// header, so the archives carry it in a GNU long name or a pax record. It has to equal the path
// stored in them.
const std::string kLong = "web/" + std::string(60, 'd') + "/" + std::string(70, 'n') + ".js";

// Each text is compared as a prefix, so "Host manifest is invalid: " leaves the parser's own words
// open. An archive with several faults answers only the first one met, which makes the order of
// the installer's checks part of what these rows fix.
INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveCaseTest,
    ::testing::Values(
        ArchiveCase{"dotdot", "Host archive has an unsafe path: ../x"},
        ArchiveCase{"absolute", "Host archive has an unsafe path: /etc/x"},
        ArchiveCase{"dotslash", ""},
        ArchiveCase{"symlink", "Host archive has an unsupported entry: web/link"},
        ArchiveCase{"hardlink", "Host archive has an unsupported entry: web/hard"},
        ArchiveCase{"fifo", "Host archive has an unsupported entry: web/fifo"},
        ArchiveCase{"contiguous", "Host archive has an unsupported entry: web/contiguous"},
        ArchiveCase{"gnu_long_name", ""}, ArchiveCase{"pax_path", ""},
        ArchiveCase{"pax_global", ""}, ArchiveCase{"empty", "Host archive has no manifest"},
        ArchiveCase{"no_manifest", "Host archive has no manifest"},
        ArchiveCase{"manifest_in_subfolder", "Host archive has no manifest"},
        ArchiveCase{"wrong_kind", "Host manifest is of an unexpected kind"},
        ArchiveCase{"not_json", "Host manifest is invalid: "},
        ArchiveCase{"without_node", "Host archive is missing node"},
        ArchiveCase{"extra_file", "Host files do not match the manifest"},
        ArchiveCase{"missing_file", "Host files do not match the manifest"},
        ArchiveCase{"upper_digest", "Host file failed verification: node"},
        ArchiveCase{"repeated_entry", ""}, ArchiveCase{"bad_checksum", "Unreadable host archive: "},
        ArchiveCase{"truncated", "the Brotli stream is truncated"},
        ArchiveCase{"big_truncated", "the Brotli stream is truncated"},
        ArchiveCase{"big_altered", "Host file failed verification: web/big.bin"},
        // The writer's failure on an entry comes before the reader's on a later one.
        ArchiveCase{"file_over_folder", "Is a directory (os error 21)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table above only shows that these archives install; here the files are read back from the
// paths they should have.
TEST_F(HostArchiveTest, LongNamesAndDotSlashLandWhereTheyBelong) {
    for (const char* name : {"gnu_long_name", "pax_path"}) {
        const HostArchiveJob job = job_for(name);
        ASSERT_TRUE(install_host_archive(job)) << name;
        EXPECT_EQ(read_file(job.addon_dir / kLong), "long\n") << name;
        fs::remove_all(job.addon_dir);
    }
    const HostArchiveJob job = job_for("dotslash");
    ASSERT_TRUE(install_host_archive(job));
    EXPECT_EQ(read_file(job.addon_dir / "a" / "b"), "ab\n");
}

TEST_F(HostArchiveTest, ALaterEntryReplacesTheEarlierContent) {
    const HostArchiveJob job = job_for("repeated_entry");
    ASSERT_TRUE(install_host_archive(job));
    // Two entries share this path, and the later one wins whole, with nothing of the first content
    // left.
    EXPECT_EQ(read_file(job.addon_dir / "web" / "index.html"), "second content\n");
}

} // namespace
} // namespace vexil::deskhost
