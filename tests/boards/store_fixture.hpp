// A board store in a temporary folder for tests: the base folder, a traced file-system layer,
// a clock the test sets, and small helpers to lay out store files by hand.
#pragma once

#include "base/json.hpp"
#include "boards/layout.hpp"
#include "boards/store_io.hpp"
#include "support/byte_text.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"
#include "support/traced_file_ops.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace vexil::boards::testing {

namespace fs = std::filesystem;
using ::vexil::testing::bytes_of;
using ::vexil::testing::read_file;
using ::vexil::testing::TempDir;
using ::vexil::testing::text_of;
using ::vexil::testing::TracedFileOps;

// A valid object hash made of one repeated hex digit.
inline std::string hash_of(char digit) {
    return std::string(64, digit);
}

// hash_of(digit) as an entry of a generation record's asset list.
inline std::string quoted_hash(char digit) {
    return '"' + hash_of(digit) + '"';
}

inline const std::string kTicket1 = "0b6f2a8e-4c1d-4e2f-9a3b-5c6d7e8f9012";
inline const std::string kTicket2 = "1c7a3b9f-5d2e-4f30-8b4c-6d7e8f901234";
inline const std::string kTicket3 = "2d8b4c0a-6e3f-4041-9c5d-7e8f90123456";

inline void put_file(const fs::path& p, const std::string& content) {
    ::vexil::testing::write_file(p, content);
}

class StoreFixture : public ::testing::Test {
protected:
    StoreFixture() : io_{traced_, [this] { return now_; }} {
        clock_gettime(CLOCK_REALTIME, &now_);
        base_ = (dir_ / "data/app.test").string();
    }

    fs::path root() const { return fs::path(base_) / "boards"; }
    fs::path board(const std::string& id) const { return root() / id; }

    // A generation record whose folder name matches its number and ticket.
    static std::string generation_json(std::uint64_t n, const std::string& ticket, char hash_digit,
                                       const std::string& assets = "") {
        return "{\"generation\":" + std::to_string(n) + ",\"directory\":\"g-" + std::to_string(n) +
               "-" + ticket + "\",\"hash\":\"" + hash_of(hash_digit) + "\",\"assetHashes\":[" +
               assets + "]}";
    }

    // Lays out a committed board by hand: head, generation folders with envelopes.
    void put_board(const std::string& id, const std::string& head_text) {
        put_file(board(id) / "head.json", head_text);
    }
    void put_envelope(const std::string& id, std::uint64_t n, const std::string& ticket,
                      const std::string& bytes) {
        put_file(board(id) / generation_dir_name(n, ticket) / "envelope.bin", bytes);
    }

    ::vexil::testing::TempDir dir_;
    ::vexil::testing::TracedFileOps traced_;
    timespec now_{};
    StoreIo io_;
    std::string base_;
};

} // namespace vexil::boards::testing
