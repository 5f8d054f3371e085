// Turns a built web interface into C++ source: one Brotli stream per file and
// the policy hashes of its scripts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace embed {

struct Options {
    std::string script_nonce_placeholder;
    std::string style_nonce_placeholder;
};

struct DistFile {
    std::string key;  // "/" + relative path with "/" separators
    std::vector<std::uint8_t> bytes;
};

// Every file below the folder, sorted by key.
std::vector<DistFile> read_dist(const std::filesystem::path& dir);

// "'sha256-" + Base64(SHA-256 of the text with CRLF turned into LF) + "'".
std::string script_hash(std::string_view text);

// One Brotli stream at the highest quality.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& bytes, bool text);

// The script files whose hashes go into every page's policy: those under
// "/assets/" (the interface) first, then the others, each group by key.
std::vector<const DistFile*> global_scripts(const std::vector<DistFile>& files);

// The source that defines config::embedded_asset_data.
std::string generate_assets_source(const std::vector<DistFile>& files, const Options& options);

// The source that defines `<ns>::<symbol>[]` and `<ns>::<symbol>_size`.
std::string generate_bytes_source(std::string_view ns, std::string_view symbol, const std::vector<std::uint8_t>& bytes);

}  // namespace embed
