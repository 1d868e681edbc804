/*
 * Calls the board storage commands by name through a command table, and checks their replies,
 * error texts and the files they leave. Staging takes its data as the request body and its ids
 * from headers; the other commands take JSON arguments. Each test has its own store, because
 * XDG_DATA_HOME points to its temporary folder. Commands that take the lock need a
 * BoardStorageLock managed by the application, and an exception thrown while it is held makes
 * later ones fail, though listing goes on.
 */
#include "boards/commands.hpp"
#include "boards/storage_lock.hpp"
#include "store_fixture.hpp"
#include "support/command_harness.hpp"
#include "support/pass_through_file_ops.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>

namespace vexil::boards {
namespace {

using namespace testing;
using ::vexil::testing::CommandHarness;
using ::vexil::testing::error_of;
using ::vexil::testing::eventually;
using ::vexil::testing::json_of;

// Fails every lstat with an exception once armed: a job that ends abnormally.
class ThrowingOps final : public vexil::testing::PassThroughFileOps {
public:
    // Switched only between calls, when the reply of the previous one has arrived, as a plain bool
    // gives no protection against a job reading it at the same time.
    bool armed = false;
    int lstat(const std::string& p, struct ::stat* o) override {
        if (armed) throw std::runtime_error("disk on fire");
        return real().lstat(p, o);
    }
};

class BoardCommandsTest : public ::testing::Test {
protected:
    // The clock is the real one and only the file operations are replaced. The environment
    // variable is set before a command runs, so that the store lies in the temporary folder.
    BoardCommandsTest() : io_{ops_, real_store_io().now} {
        ::setenv("XDG_DATA_HOME", dir_.str().c_str(), 1);
        harness_.app().state().manage(std::make_shared<BoardStorageLock>());
        register_board_commands(harness_.table(), io_);
    }

    Reply stage(const std::string& ticket, const std::string& object, const std::string& bytes) {
        return harness_.call_raw("board_storage_stage", bytes_of(bytes),
                                 {{"x-board-id", "b"}, {"x-ticket", ticket}, {"x-object", object}});
    }
    // A null expected is sent as null, while a discarded value leaves the key out of the
    // arguments, so that a test can tell the two apart.
    Reply commit(const std::string& ticket, Json expected, Json assets = Json::array()) {
        Json args = {
            {"boardId", "b"}, {"ticket", ticket}, {"hash", hash_of('e')}, {"assetHashes", assets}};
        if (!expected.is_discarded()) args["expectedGeneration"] = expected;
        return harness_.call("board_storage_commit", args);
    }
    // The folder between the data folder and boards has to match the identifier of the harness's
    // application.
    fs::path root() const { return dir_.path() / "app.thevexil.test" / "boards"; }

    TempDir dir_;
    // Declared before io_, which is built from it, and before harness_, so that the harness is
    // destroyed first, while the operations and the folder still exist.
    ThrowingOps ops_;
    StoreIo io_;
    CommandHarness harness_;
};

TEST_F(BoardCommandsTest, RoundTripThroughEveryCommand) {
    // The reply is the number of bytes staged: "envelope bytes" has 14.
    EXPECT_EQ(json_of(stage(kTicket1, "envelope", "envelope bytes")), Json(14));
    // An empty asset is legal: it stages as 0 bytes and is read back below as empty bytes, not as
    // an error.
    EXPECT_EQ(json_of(stage(kTicket1, hash_of('1'), "")), Json(0));
    EXPECT_EQ(json_of(commit(kTicket1, Json(nullptr), Json::array({hash_of('1')}))), Json(1));
    EXPECT_EQ(json_of(harness_.call("board_storage_list")), Json::array({"b"}));

    const Reply envelope =
        harness_.call("board_storage_read_envelope", {{"boardId", "b"}, {"generation", 1}});
    // The read commands answer with raw bytes instead of JSON; std::get throws on the wrong kind,
    // so the kind is checked first and the error text shown.
    ASSERT_TRUE(std::holds_alternative<Bytes>(envelope)) << error_of(envelope);
    EXPECT_EQ(text_of(std::get<Bytes>(envelope)), "envelope bytes");
    const Reply asset =
        harness_.call("board_storage_read_asset", {{"boardId", "b"}, {"hash", hash_of('1')}});
    ASSERT_TRUE(std::holds_alternative<Bytes>(asset)) << error_of(asset);
    EXPECT_TRUE(std::get<Bytes>(asset).empty());
    // Compared as text, so the order of the keys is checked along with their values.
    EXPECT_EQ(
        dump_json(json_of(harness_.call("board_storage_load_candidates", {{"boardId", "b"}}))),
        "[{\"generation\":1,\"hash\":\"" + hash_of('e') + "\",\"assetHashes\":[\"" + hash_of('1') +
            "\"]}]");

    EXPECT_EQ(json_of(stage(kTicket2, "envelope", "x")), Json(1));
    EXPECT_EQ(
        json_of(harness_.call("board_storage_discard", {{"boardId", "b"}, {"ticket", kTicket2}})),
        Json(nullptr));
    EXPECT_FALSE(fs::exists(root() / "b" / "staging" / kTicket2));

    EXPECT_EQ(json_of(harness_.call("board_storage_delete", {{"boardId", "b"}})), Json(nullptr));
    EXPECT_EQ(json_of(harness_.call("board_storage_list")), Json::array());
    // The tombstone refuses new staging for the deleted board, whereas the reads below only report
    // that the data is not found. Clearing the tombstone at the end lets staging work again.
    EXPECT_EQ(error_of(stage(kTicket3, "envelope", "x")),
              "BOARD_DELETED: доска b удалена в другом окне");
    EXPECT_EQ(error_of(harness_.call("board_storage_read_envelope",
                                     {{"boardId", "b"}, {"generation", 1}})),
              "BOARD_ENVELOPE_NOT_FOUND");
    EXPECT_EQ(error_of(harness_.call("board_storage_read_asset",
                                     {{"boardId", "b"}, {"hash", hash_of('1')}})),
              "BOARD_ASSET_NOT_FOUND");
    EXPECT_EQ(json_of(harness_.call("board_storage_clear_deleted", {{"boardId", "b"}})),
              Json(nullptr));
    EXPECT_EQ(json_of(stage(kTicket3, "envelope", "x")), Json(1));
}

TEST_F(BoardCommandsTest, AbsentExpectedGenerationIsNull) {
    ASSERT_EQ(json_of(stage(kTicket1, "envelope", "a")), Json(1));
    EXPECT_EQ(json_of(commit(kTicket1, Json(Json::value_t::discarded))), Json(1));
    ASSERT_EQ(json_of(stage(kTicket2, "envelope", "b")), Json(1));
    // The missing key counts as expecting no generation: that held for the first commit, but
    // generation 1 now exists, so the second one conflicts.
    EXPECT_EQ(error_of(commit(kTicket2, Json(Json::value_t::discarded))),
              "board generation conflict: expected None, current Some(1)");
}

struct StageBodyCase {
    const char* label;
    Payload body;
    Headers headers;
    std::string text;
};

void PrintTo(const StageBodyCase& c, std::ostream* os) {
    *os << c.label;
}

class StageInputTest : public BoardCommandsTest,
                       public ::testing::WithParamInterface<StageBodyCase> {};

TEST_P(StageInputTest, RefusedBeforeAnyJob) {
    const StageBodyCase& c = GetParam();
    CommandCall call;
    call.name = "board_storage_stage";
    call.payload = c.body;
    call.headers = c.headers;
    EXPECT_EQ(error_of(harness_.call(std::move(call))), c.text);
    // Not even the store's root folder has been created, so the refusal came before anything was
    // written.
    EXPECT_FALSE(fs::exists(root()));
}

// The text must be valid JSON, as the result is unwrapped without a check.
Json body(const char* text) {
    return *parse_json(text);
}

const Headers kGoodHeaders = {
    {"x-board-id", "b"}, {"x-ticket", kTicket1}, {"x-object", "envelope"}};
const char kNoBytes[] = "ожидались бинарные данные доски";

// The cases fix the order of the checks: the body, then the headers for board and ticket, then the
// form of the ids. JsonObject without headers still gets the error about the body, and a call with
// neither board nor ticket gets the one about the board. Header names match in any case, as
// X-Board-Id is found. A line feed or a byte of 0x80 fails as header text, while a tab passes that
// step and is refused only as a bad ticket.
INSTANTIATE_TEST_SUITE_P(
    Inputs, StageInputTest,
    ::testing::Values(
        StageBodyCase{"JsonObject", Json::object(), kGoodHeaders, kNoBytes},
        StageBodyCase{"Byte256", body("[1, 256]"), kGoodHeaders, kNoBytes},
        StageBodyCase{"Negative", body("[-1]"), kGoodHeaders, kNoBytes},
        StageBodyCase{"Fraction", body("[1.5]"), kGoodHeaders, kNoBytes},
        StageBodyCase{"BodyBeforeHeaders", Json::object(), {}, kNoBytes},
        StageBodyCase{"NoBoardHeader",
                      body("[1]"),
                      {{"x-object", "envelope"}},
                      "не задан заголовок x-board-id"},
        StageBodyCase{
            "NoTicketHeader", body("[1]"), {{"X-Board-Id", "b"}}, "не задан заголовок x-ticket"},
        StageBodyCase{"HighByteHeader",
                      body("[1]"),
                      {{"x-board-id", "b\x80"}, {"x-ticket", kTicket1}},
                      "неверный заголовок x-board-id: failed to convert header to a str"},
        StageBodyCase{"LineFeedHeader",
                      body("[1]"),
                      {{"x-board-id", "b"}, {"x-ticket", "t\n"}},
                      "неверный заголовок x-ticket: failed to convert header to a str"},
        StageBodyCase{"BadTicket",
                      body("[1]"),
                      {{"x-board-id", "b"}, {"x-ticket", "t\t"}, {"x-object", "envelope"}},
                      "неверный id транзакции доски"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(BoardCommandsTest, JsonByteArrayBodyIsStaged) {
    CommandCall call;
    call.name = "board_storage_stage";
    // Both ends of the byte range; 256 and -1 are refused in the cases above.
    call.payload = body("[0, 255]");
    call.headers = kGoodHeaders;
    EXPECT_EQ(json_of(harness_.call(std::move(call))), Json(2));
    // The explicit length is needed because the first byte is zero.
    EXPECT_EQ(read_file(root() / "b" / "staging" / kTicket1 / "envelope.bin"),
              std::string("\x00\xFF", 2));
}

TEST_F(BoardCommandsTest, GenerationArgumentMustBeAnUnsignedInteger) {
    for (const Json& bad : {Json("2"), Json(2.5), Json(-1)}) {
        const std::string text = error_of(
            harness_.call("board_storage_read_envelope", {{"boardId", "b"}, {"generation", bad}}));
        // Only the start is compared, as the rest of the text is left open for each kind of bad
        // value.
        EXPECT_TRUE(text.starts_with(
            "invalid args `generation` for command `board_storage_read_envelope`: "))
            << text;
    }
    // The largest 64-bit number is a valid argument, so it gets past the conversion and fails only
    // because no such generation is stored.
    EXPECT_EQ(error_of(harness_.call("board_storage_read_envelope",
                                     {{"boardId", "b"}, {"generation", 18446744073709551615ull}})),
              "BOARD_ENVELOPE_NOT_FOUND");
    // The hash is missing as well, but the error names the ticket.
    EXPECT_EQ(error_of(harness_.call("board_storage_commit", {{"boardId", "b"}})),
              "invalid args `ticket` for command `board_storage_commit`: command "
              "board_storage_commit missing required key ticket");
}

TEST_F(BoardCommandsTest, LockTakingCommandsNeedTheManagedLock) {
    CommandHarness bare;
    register_board_commands(bare.table(), io_);
    const std::string text = error_of(bare.call("board_storage_delete", {{"boardId", "b"}}));
    EXPECT_EQ(text, state_not_managed_text("lock", "board_storage_delete"));
    // Listing works without the managed lock, and finds no boards because the store of this test
    // is empty.
    EXPECT_EQ(json_of(bare.call("board_storage_list")), Json::array());
}

TEST_F(BoardCommandsTest, AbnormalJobEndIsPrefixedAndBreaksTheLock) {
    ops_.armed = true;
    // Listing takes no lock, so its failure breaks nothing: the deletion below still reaches its
    // own exception.
    EXPECT_EQ(error_of(harness_.call("board_storage_list")),
              "ошибка фоновой операции хранения доски: blocking job failed: disk on fire");
    EXPECT_EQ(error_of(harness_.call("board_storage_delete", {{"boardId", "b"}})),
              "ошибка фоновой операции хранения доски: blocking job failed: disk on fire");
    ops_.armed = false;
    // The disk works again, but the exception struck while the previous deletion held the lock,
    // and that leaves it broken for commands that take it. Listing recovers at once.
    EXPECT_EQ(error_of(harness_.call("board_storage_delete", {{"boardId", "b"}})),
              "замок хранения досок повреждён");
    EXPECT_EQ(json_of(harness_.call("board_storage_list")), Json::array());
}

TEST_F(BoardCommandsTest, ConcurrentCommitsOfOneBoardRunOneAfterTheOther) {
    ASSERT_EQ(json_of(stage(kTicket1, "envelope", "a")), Json(1));
    ASSERT_EQ(json_of(stage(kTicket2, "envelope", "b")), Json(1));
    // Both commits expect that no generation exists, which can be true for only one of them.
    // Without the lock both could see an empty board and succeed.
    auto first = std::async(std::launch::async, [&] { return commit(kTicket1, Json(nullptr)); });
    auto second = std::async(std::launch::async, [&] { return commit(kTicket2, Json(nullptr)); });
    const Reply a = first.get();
    const Reply b = second.get();
    // Either commit may win, so the replies are sorted out by result and not by the order in which
    // they were started.
    const bool first_won = json_of(a) == Json(1);
    EXPECT_EQ(json_of(first_won ? a : b), Json(1));
    EXPECT_EQ(error_of(first_won ? b : a),
              "board generation conflict: expected None, current Some(1)");
}

TEST_F(BoardCommandsTest, StartupSweepRunsInTheBackground) {
    fs::create_directories(root() / (".trash-" + kTicket1));
    start_board_storage_sweep(harness_.app(), io_);
    // The sweep holds the lock while it works; a locked command after it sees the purged root.
    EXPECT_EQ(json_of(harness_.call("board_storage_clear_deleted", {{"boardId", "b"}})),
              Json(nullptr));
    // Polled instead of checked once, since the reply above does not by itself prove that the
    // sweep has finished.
    EXPECT_TRUE(eventually([&] { return !fs::exists(root() / (".trash-" + kTicket1)); }));
}

} // namespace
} // namespace vexil::boards
