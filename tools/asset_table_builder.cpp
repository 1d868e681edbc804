/*
 * Turns a folder into the asset table in three stages: walk lists the files in sorted order,
 * process_all compresses and hashes them on several threads, and build_asset_table puts the
 * results at their perfect-hash slots. Each file has one FileWork, which a single worker fills, so
 * the workers share only the counter that deals out indexes. Results are collected in walk order
 * after all workers have ended, which keeps the output independent of thread timing.
 */
#include "tools/asset_table_builder.hpp"

#include "tools/file_bytes.hpp"
#include "tools/inline_scripts.hpp"
#include "tools/perfect_hash_builder.hpp"

#include <algorithm>
#include <atomic>
#include <brotli/encode.h>
#include <functional>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vexil::tools {
namespace fs = std::filesystem;

namespace {

// What one file contributes, filled by whichever worker thread takes it.
struct FileWork {
    std::string relative;
    std::vector<std::uint8_t> stream;
    std::optional<std::string> script_hash;
    std::optional<GeneratedPage> page;
    // Empty means success; otherwise the message build_asset_table throws once the workers are
    // done.
    std::string error;
};

std::vector<std::string> walk(const fs::path& folder) {
    std::vector<std::string> out;
    // The constructor, the status call and increment all report into ec, so whichever fails ends
    // the loop and reaches the throw below. A partial list would otherwise pass for the whole
    // folder.
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // The status of the link itself, not of its target, so a symbolic link to a regular file
        // is left out.
        const auto status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_regular_file(status))
            out.push_back(it->path().lexically_relative(folder).generic_string());
    }
    if (ec) throw std::system_error(ec, "cannot walk " + folder.string());
    // Directory order varies between file systems; sorting fixes the order of the script hashes
    // and of the keys given to the hash builder.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::uint8_t> compress(std::string_view bytes, const std::string& relative,
                                   const BuildOptions& options) {
    // size goes in as the buffer's capacity and comes back as the length of the stream, to which
    // out is then cut.
    std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64);
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(options.brotli_quality, options.brotli_window, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, out.data()))
        throw std::runtime_error(relative + ": brotli compression failed");
    out.resize(size);
    return out;
}

// Runs on a worker thread, where nothing may be thrown: a failure is kept in work.error.
void process(const fs::path& folder, FileWork& work, const BuildOptions& options) noexcept {
    try {
        const std::string bytes = read_file_bytes(folder / work.relative);
        work.stream = compress(bytes, work.relative, options);
        if (work.relative.ends_with(".js")) work.script_hash = sha256_policy_source(bytes);
        if (work.relative.ends_with(".html")) {
            GeneratedPage page{"/" + work.relative, {}};
            // Each script is a view, hashed here while bytes, the page's text, is still alive;
            // only the finished hash strings are kept in the page.
            for (const std::string_view script : inline_scripts(bytes))
                page.inline_hashes.push_back(sha256_policy_source(script));
            work.page = std::move(page);
        }
    } catch (const std::exception& e) {
        work.error = e.what();
    }
}

// Runs process() over all files on up to options.threads threads, the largest files first: the
// compression of one large file is the longest single piece of work, and taken last it would
// leave the other threads idle.
void process_all(const fs::path& folder, std::vector<FileWork>& files,
                 const BuildOptions& options) {
    std::vector<std::pair<std::uintmax_t, std::size_t>> by_size;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(folder / files[i].relative, ec);
        // A size that cannot be read counts as 0 and is no error here: it only affects the order,
        // and process still tries to read the file and records any failure.
        by_size.emplace_back(ec ? 0 : size, i);
    }
    std::sort(by_size.begin(), by_size.end(), std::greater<>());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // fetch_add hands each index to one worker, and a worker stops at its first number past
        // the end. With 3 files and 3 workers the counter ends at 6.
        for (std::size_t i; (i = next.fetch_add(1)) < by_size.size();)
            process(folder, files[by_size[i].second], options);
    };
    // Declared after by_size, next and worker, and so destroyed before them: the jthread
    // destructors join while the variables the lambda refers to still exist. Moving this
    // declaration above them would break that.
    std::vector<std::jthread> threads;
    const unsigned count = std::clamp<unsigned>(options.threads, 1, 64);
    // Starts at 1 because the calling thread is a worker too. With 4 threads allowed and 3 files,
    // two threads are started; with no files, none.
    for (unsigned t = 1; t < count && t < files.size(); ++t)
        threads.emplace_back(worker);
    worker();
}

} // namespace

std::string sha256_policy_source(std::string_view bytes) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), digest);
    // Standard Base64 with padding: 44 characters and the terminator EVP_EncodeBlock adds.
    char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    // The returned length leaves out the terminator: 32 digest bytes give 44 characters in a
    // buffer of 45.
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64), digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(base64, static_cast<std::size_t>(length)) + "'";
}

GeneratedAssetTable build_asset_table(const fs::path& folder, const BuildOptions& options) {
    std::vector<std::string> relative = walk(folder);
    // Sized once before the threads start, so the elements stay in place while workers write to
    // them.
    std::vector<FileWork> files(relative.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        files[i].relative = std::move(relative[i]);
    process_all(folder, files, options);

    GeneratedAssetTable table;
    std::vector<std::string> asset_keys;
    std::vector<GeneratedPage> pages;
    for (FileWork& file : files) {
        // The first failure in walk order is the one reported, whichever thread failed first.
        if (!file.error.empty()) throw std::runtime_error(file.error);
        asset_keys.push_back("/" + file.relative);
        if (file.script_hash) table.script_hashes.push_back(std::move(*file.script_hash));
        if (file.page) pages.push_back(std::move(*file.page));
    }
    std::vector<std::string> page_keys;
    for (const auto& page : pages)
        page_keys.push_back(page.key);

    // The order of the two sets decides the layout indexes below: 0 for assets, 1 for pages. The
    // keys must still be whole here, as they are moved into the table only afterwards.
    SharedLayouts layouts = place_key_sets({asset_keys, page_keys});
    table.hash_key = layouts.hash_key;
    const PerfectHashLayout& asset_layout = layouts.layouts[0];
    const PerfectHashLayout& page_layout = layouts.layouts[1];
    table.asset_displacements = asset_layout.displacements;
    table.page_displacements = page_layout.displacements;
    table.assets.resize(files.size());
    // files, asset_keys and slot_of share the index i, the position in walk order. If slot_of were
    // {2, 0, 1}, the first file walked would become assets[2].
    for (std::size_t i = 0; i < files.size(); ++i)
        table.assets[asset_layout.slot_of[i]] = {std::move(asset_keys[i]),
                                                 std::move(files[i].stream)};
    table.pages.resize(pages.size());
    // slot_of for pages counts pages only: i is the position in pages, not in files.
    for (std::size_t i = 0; i < pages.size(); ++i)
        table.pages[page_layout.slot_of[i]] = std::move(pages[i]);
    return table;
}

} // namespace vexil::tools
