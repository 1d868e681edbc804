/*
 * Pulls compressed bytes from a file descriptor into a fixed buffer and decodes them straight into
 * the caller's buffer. The state between calls is the decoder, the unread part of the input and
 * two end flags, so each read() resumes where the last one stopped. The descriptor is borrowed and
 * is not closed here.
 */
#include "deskhost/addon/host_addon_brotli.hpp"

#include "base/sys_error.hpp"

#include <brotli/decode.h>

#include <cerrno>

namespace vexil::deskhost {

struct BrotliFileSource::State {
    int fd = -1;
    FileOps* ops = nullptr;
    BrotliDecoderState* decoder = nullptr;
    // Large reads: fewer calls, and the decoder is the slowest stage of the unpacking.
    std::uint8_t input[64 * 1024];
    // Points into this object's own input array, so a State must not be copied or moved; holding
    // it through a unique_ptr keeps its address fixed.
    const std::uint8_t* next_in = input;
    std::size_t available_in = 0;
    bool input_ended = false;
    bool finished = false;
};

BrotliFileSource::BrotliFileSource(int fd, FileOps& ops) : state_(std::make_unique<State>()) {
    state_->fd = fd;
    state_->ops = &ops;
    state_->decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
}

BrotliFileSource::~BrotliFileSource() {
    if (state_->decoder) BrotliDecoderDestroyInstance(state_->decoder);
}

Result<std::size_t> BrotliFileSource::read(std::uint8_t* buf, std::size_t len) {
    State& s = *state_;
    // The constructor has no way to report a failed creation, so it surfaces on the first read.
    if (s.decoder == nullptr) return error("the Brotli decoder could not be created");
    // With len 0 the decoder could never deliver pending output, and the loop below would not end.
    if (s.finished || len == 0) return std::size_t{0};
    for (;;) {
        std::uint8_t* next_out = buf;
        std::size_t available_out = len;
        // The decoder runs before any file read, because it may still hold input or output left
        // from the previous call.
        const BrotliDecoderResult r = BrotliDecoderDecompressStream(
            s.decoder, &s.available_in, &s.next_in, &available_out, &next_out, nullptr);
        const std::size_t produced = len - available_out;
        if (r == BROTLI_DECODER_RESULT_ERROR)
            return error(std::string("corrupt Brotli stream: ") +
                         BrotliDecoderErrorString(BrotliDecoderGetErrorCode(s.decoder)));
        if (r == BROTLI_DECODER_RESULT_SUCCESS) s.finished = true;
        if (produced > 0 || s.finished) return produced;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            if (s.input_ended) return error("the Brotli stream is truncated");
            ssize_t n = 0;
            do
                n = s.ops->read(s.fd, s.input, sizeof s.input);
            while (n < 0 && errno == EINTR);
            if (n < 0) return error(last_sys_error_text());
            // End of file is not yet an error: the decoder gets one more call, and only if it
            // still asks for input is the stream truncated.
            s.input_ended = n == 0;
            s.next_in = s.input;
            s.available_in = static_cast<std::size_t>(n);
        }
    }
}

} // namespace vexil::deskhost
