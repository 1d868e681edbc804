// The Brotli decompressor of the add-on archive: decodes a file's Brotli stream block by block,
// so a caller reads the plain bytes as they come and memory stays flat. Not thread-safe (one
// stream per thread).
#pragma once

#include "base/file_ops.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vexil::deskhost {

class BrotliFileSource {
public:
    // Reads the compressed stream from fd of ops, which the caller keeps open while this lives.
    BrotliFileSource(int fd, FileOps& ops);
    ~BrotliFileSource();
    BrotliFileSource(const BrotliFileSource&) = delete;
    BrotliFileSource& operator=(const BrotliFileSource&) = delete;

    // Up to len plain bytes; 0 once the stream has ended. Fails on a read error (the system's
    // text), a corrupt stream or input that ends before the stream does.
    Result<std::size_t> read(std::uint8_t* buf, std::size_t len);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vexil::deskhost
