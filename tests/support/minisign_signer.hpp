// A minisign key pair, made for one test with the minisign program or one that exists, and
// signatures made with it, in the Base64 forms the updater's settings and manifests carry.
// Main thread only.
#pragma once

#include "base/base64.hpp"
#include "base/read_file.hpp"
#include "base/spawn.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace vexil::testing {

class MinisignSigner {
public:
    // A key pair of its own.
    MinisignSigner() : key_dir_(dir_.path()) {
        run({"-G", "-W", "-f", "-p", pub().string(), "-s", sec().string()});
    }
    // The pair key.pub and key.sec (without a password) in key_dir.
    explicit MinisignSigner(std::filesystem::path key_dir) : key_dir_(std::move(key_dir)) {}

    // Base64 of the public key file.
    std::string public_key() const { return base64_of(pub()); }

    // Base64 of the signature file of content: prehashed unless legacy.
    std::string sign(const std::string& content, bool legacy = false,
                     const std::string& comment = "test release") const {
        const auto file = dir_ / "package";
        write_file(file, content);
        std::vector<std::string> args{"-S",          "-s", sec().string(), "-m",
                                      file.string(), "-t", comment};
        if (legacy) args.push_back("-l");
        run(args);
        return base64_of(file.string() + ".minisig");
    }

private:
    std::filesystem::path pub() const { return key_dir_ / "key.pub"; }
    std::filesystem::path sec() const { return key_dir_ / "key.sec"; }

    static std::string base64_of(const std::filesystem::path& p) {
        const auto text = read_whole_file(p);
        if (!text) throw std::runtime_error("cannot read " + p.string());
        return base64_encode({reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
    }
    static void run(const std::vector<std::string>& args) {
        const auto minisign = find_program("minisign", search_path_from_environment());
        if (!minisign) throw std::runtime_error("minisign is not installed");
        const auto status = run_and_wait(*minisign, args);
        if (!status || *status != 0) throw std::runtime_error("minisign failed");
    }

    TempDir dir_;
    std::filesystem::path key_dir_;
};

} // namespace vexil::testing
