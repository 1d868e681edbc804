/*
 * Checks how the text of a pinned record decides where the host's files are looked for. A record
 * that parses yields a digest, whose first 16 characters name a folder under the application's
 * data; that folder counts only once it holds a .verified marker. With an empty record the
 * packaged folder is used instead. The folder tests steer the data path through XDG_DATA_HOME,
 * which the whole process shares.
 */
#include "deskhost/host_addon_record.hpp"

#include "desk_host_fixture.hpp"

#include <fstream>

namespace vexil::deskhost {
namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The size is inserted without quotes, so a case can pass a raw JSON token such as -1 or 1.5.
// Nothing is escaped.
std::string record(const std::string& file, const std::string& digest, const std::string& size) {
    return R"({"file":")" + file + R"(","sha256":")" + digest + R"(","size":)" + size + "}";
}

TEST(PinnedRecordTest, ReadsBothFormsAndKeepsTheDigestsCase) {
    auto p = parse_pinned_host(
        record("vexil-host-1.0.7-linux-arm64-0123456789ab.tar.br", kDigest, "42"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->file, "vexil-host-1.0.7-linux-arm64-0123456789ab.tar.br");
    EXPECT_EQ(p->size, 42u);
    // The array form goes by position: file, digest, size. Here the file name is empty and a space
    // follows the value.
    auto upper = parse_pinned_host(R"(["", ")" + std::string(64, 'F') + R"(", 1] )");
    ASSERT_TRUE(upper) << "array form, empty file name, upper-case digest";
    EXPECT_EQ(upper->sha256, std::string(64, 'F'));
    EXPECT_TRUE(
        parse_pinned_host(R"({"size":1,"other":[1,1],"sha256":")" + kDigest + R"(","file":"a"})"));
}

// Each text breaks one rule: a field missing or given twice, a hidden name or one with a slash, a
// digest of 63 or 65 characters, a size that is not a positive whole number, text after the value,
// a fourth array element. The "g" case keeps 64 characters, since append copies kDigest from index
// 1, so only the non-hex letter can refuse it.
TEST(PinnedRecordTest, AnUnusableRecordMeansNoAddOn) {
    const std::string bad[] = {
        "",
        R"({"file":"a","sha256":")" + kDigest + "\"}",
        R"({"file":"a","file":"b","sha256":")" + kDigest + R"(","size":1})",
        record(".hidden", kDigest, "1"),
        record("a/b", kDigest, "1"),
        record("a", kDigest.substr(1), "1"),
        record("a", kDigest + "0", "1"),
        record("a", std::string("g").append(kDigest, 1), "1"),
        record("a", kDigest, "0"),
        record("a", kDigest, "-1"),
        record("a", kDigest, "1.5"),
        record("a", kDigest, "1") + " x",
        R"(["a",")" + kDigest + R"(",1,2])",
    };
    for (const std::string& text : bad)
        EXPECT_FALSE(parse_pinned_host(text)) << text;
}

class AddOnFolderTest : public ::testing::Test {
protected:
    // Runs after paths_ is built, so the resolver must read the variable when asked for a folder,
    // not when constructed.
    void SetUp() override { ::setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1); }

    // Empty when a folder was resolved, otherwise the error text.
    std::string error_of_folder() {
        auto r = resolve_desk_host_dir(build_, paths_);
        return r ? std::string() : r.error();
    }

    fs::path addon() const {
        return tmp_ / "data" / "app.thevexil" / "host" / kDigest.substr(0, 16);
    }

    testing::TempDir tmp_;
    PathResolver paths_{"app.thevexil"};
    // The record is a valid one, so tests start as a build that needs the add-on.
    DeskHostBuild build_{record("a", kDigest, "7"),
                         [this]() -> Result<fs::path> { return tmp_ / "resources"; },
                         {},
                         {}};
};

// Walks one folder through its states in order: absent, without marker, with a folder as marker,
// with a link to a regular file.
TEST_F(AddOnFolderTest, OnlyAFolderWithARegularMarkerCountsAsVerified) {
    EXPECT_EQ(*host_addon_dir(paths_, kDigest), addon());
    EXPECT_FALSE(verified_host_dir(build_, paths_));
    fs::create_directories(addon());
    EXPECT_FALSE(verified_host_dir(build_, paths_)) << "no marker";
    fs::create_directories(addon() / ".verified");
    EXPECT_FALSE(verified_host_dir(build_, paths_)) << "a marker that is a folder";
    fs::remove(addon() / ".verified");
    std::ofstream(tmp_ / "marker") << kDigest;
    fs::create_symlink(tmp_ / "marker", addon() / ".verified");
    EXPECT_EQ(verified_host_dir(build_, paths_), addon()) << "links are followed";

    ::unsetenv("XDG_DATA_HOME");
    // HOME is saved and put back because later tests run in the same process; XDG_DATA_HOME is set
    // again by the next SetUp.
    const char* home = std::getenv("HOME");
    const std::string saved = home ? home : "";
    ::setenv("HOME", "", 1);
    EXPECT_FALSE(verified_host_dir(build_, PathResolver("x"))) << "no data folder, no add-on";
    ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(AddOnFolderTest, ABuildWithARecordNeverUsesPackagedFiles) {
    // A complete packaged host is present, so only the record can cause the refusal.
    make_host_folder(tmp_ / "resources");
    EXPECT_EQ(error_of_folder(), std::string(kHostMissingText));
    build_.pinned_text.clear();
    EXPECT_EQ(*resolve_desk_host_dir(build_, paths_), tmp_ / "resources" / "desktop-host");
}

TEST_F(AddOnFolderTest, TheVerifiedAddOnHoldsTheHost) {
    fs::create_directories(addon());
    // The helper always makes a desktop-host folder, so it is built in staging, moved in as x, and
    // its entries are then lifted to the add-on's top level.
    make_host_folder(tmp_ / "staging");
    fs::rename(tmp_ / "staging" / "desktop-host", addon() / "x");
    for (const auto& e : fs::directory_iterator(addon() / "x"))
        fs::rename(e.path(), addon() / e.path().filename());
    EXPECT_EQ(error_of_folder(), std::string(kHostMissingText)) << "not verified yet";
    std::ofstream(addon() / ".verified") << kDigest;
    EXPECT_EQ(*resolve_desk_host_dir(build_, paths_), addon());
}

TEST(PackagedFolderTest, UnderUsrTheHostLivesInShare) {
    // The share folder applies to a path ending in usr/lib and one more name, under any prefix;
    // /usr/bin has no lib part and just gets desktop-host appended.
    EXPECT_EQ(packaged_host_dir("/usr/lib/vexil"), "/usr/share/orvane/desktop-host");
    EXPECT_EQ(packaged_host_dir("/opt/usr/lib/vexil"), "/opt/usr/share/orvane/desktop-host");
    EXPECT_EQ(packaged_host_dir("/usr/bin"), "/usr/bin/desktop-host");
    EXPECT_EQ(packaged_host_dir("/opt/vexil"), "/opt/vexil/desktop-host");
    EXPECT_EQ(packaged_host_dir("/"), "/desktop-host");

    // With no record the resource folder is asked for, and its error comes back unchanged.
    DeskHostBuild failing{"", []() -> Result<fs::path> { return error("unknown path"); }, {}, {}};
    auto r = resolve_desk_host_dir(failing, PathResolver("app.thevexil"));
    EXPECT_EQ(r ? std::string() : r.error(), "unknown path");
}

} // namespace
} // namespace vexil::deskhost
