/*
 * Checks that bytes sent to a page travel as a file descriptor whose content can no longer be
 * changed. Messages for a channel and for an answer are built from the same patterned bytes, and
 * one helper examines both: it reads the file back, looks at its seals and then tries to write,
 * resize, map and reseal it. Each attempt must fail with EPERM. The sizes range from empty to just
 * over 8 MiB.
 */
#include "framework/gtk/page_messages.hpp"
#include "framework/gtk/web_context.hpp"

#include <cerrno>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil {
namespace {

// The first term repeats every 256 bytes, and the second adds one for each 4096, so neighbouring
// pages differ. Byte 0 is 0, while byte 4096 is 536576 + 1, which is 1 once cut to eight bits.
Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 131 + i / 4096);
    return out;
}

// The one descriptor of a message, still owned by the message.
int file_of(const PageMessage& message) {
    EXPECT_NE(message.fds, nullptr);
    // An EXPECT does not stop the helper, so it returns -1 itself, and the ASSERT_GE in the caller
    // ends the check.
    if (!message.fds) return -1;
    EXPECT_EQ(g_unix_fd_list_get_length(message.fds.get()), 1);
    // Peeking does not duplicate the descriptor, so the caller must not close it or use it after
    // the message is gone.
    return g_unix_fd_list_peek_fds(message.fds.get(), nullptr)[0];
}

// Every way a writer could change what the page reads is refused, and the page reads the bytes.
void expect_sealed_copy_of(const PageMessage& message, const Bytes& bytes) {
    const int fd = file_of(message);
    ASSERT_GE(fd, 0);
    // Keeps programs started by this process from inheriting the descriptor.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    ASSERT_EQ(static_cast<std::size_t>(st.st_size), bytes.size());
    Bytes read_back(bytes.size());
    if (!bytes.empty()) {
        ASSERT_EQ(pread(fd, read_back.data(), read_back.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
    }
    EXPECT_TRUE(read_back == bytes);

    const int seals = fcntl(fd, F_GET_SEALS);
    // F_SEAL_FUTURE_WRITE refuses new writes and new writable shared mappings but, unlike
    // F_SEAL_WRITE, can be set while a writable mapping still exists.
    for (int seal : {F_SEAL_SHRINK, F_SEAL_GROW, F_SEAL_FUTURE_WRITE, F_SEAL_SEAL})
        EXPECT_TRUE(seals & seal) << "seal " << seal;

    const std::uint8_t byte = 0x5a;
    // Cleared before each attempt so that an EPERM left by the one before cannot pass for a new
    // one.
    errno = 0;
    EXPECT_EQ(pwrite(fd, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size()) + 1), -1);
    EXPECT_EQ(errno, EPERM);
    // An empty file has nothing to shrink, and a mapping of length zero fails with EINVAL whatever
    // the seals are.
    if (!bytes.empty()) {
        errno = 0;
        EXPECT_EQ(ftruncate(fd, 0), -1);
        EXPECT_EQ(errno, EPERM);
        errno = 0;
        EXPECT_EQ(mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0),
                  MAP_FAILED);
        EXPECT_EQ(errno, EPERM);
    }
    errno = 0;
    // F_SEAL_SEAL freezes the set of seals, so even a stricter one is refused.
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), -1);
    EXPECT_EQ(errno, EPERM);
}

class SealedPageBytes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SealedPageBytes, ChannelMessageCarriesASealedCopy) {
    const Bytes bytes = pattern(GetParam());
    auto message = channel_bytes_message(7, bytes);
    ASSERT_TRUE(message) << message.error();
    EXPECT_STREQ(message->name, page_messages::kChannelBytes);
    expect_sealed_copy_of(*message, bytes);
}

TEST_P(SealedPageBytes, AnswerMessageCarriesASealedCopy) {
    const Bytes bytes = pattern(GetParam());
    // The id needs more than 32 bits.
    auto message = answer_bytes_message(1ULL << 40, bytes);
    ASSERT_TRUE(message) << message.error();
    EXPECT_STREQ(message->name, page_messages::kAnswerBytes);
    expect_sealed_copy_of(*message, bytes);
}

// Empty, one byte, one page, and the large answer size at which sealing once failed.
INSTANTIATE_TEST_SUITE_P(Sizes, SealedPageBytes,
                         ::testing::Values(0, 1, 4096, 8 * 1024 * 1024 + 1));

} // namespace
} // namespace vexil
