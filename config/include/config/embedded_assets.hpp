// The web interface as compiled-in Brotli streams, and the asset provider the
// host reads them through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "host/context.hpp"

namespace config {

struct EmbeddedAsset {
    std::string_view key;        // "/" + path in the build output
    const std::uint8_t* data;    // one Brotli stream
    std::size_t size;
};

struct EmbeddedPageHashes {
    std::string_view page;       // an HTML page's key
    const std::string_view* script_hashes;
    std::size_t count;
};

// Plain constant data, laid out by the embedder in read-only memory.
// Assets are sorted by key so lookups can bisect.
struct EmbeddedAssetData {
    const EmbeddedAsset* assets;
    std::size_t asset_count;
    const std::string_view* global_script_hashes;  // main script, then splash script
    std::size_t global_script_hash_count;
    const EmbeddedPageHashes* pages;
    std::size_t page_count;
    std::string_view script_nonce_placeholder;
    std::string_view style_nonce_placeholder;
};

// The data of this build's web interface (generated at build time).
extern const EmbeddedAssetData embedded_asset_data;

// Decompresses one Brotli stream; none when it is corrupt or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

// Refers to the data in place; nothing is copied.
class EmbeddedAssetTable final : public host::AssetProvider {
public:
    explicit EmbeddedAssetTable(const EmbeddedAssetData& data) : data_(data) {}
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override;
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const override;
    std::vector<host::CspHashEntry> page_hashes(std::string_view page_key) const override;
    std::string_view script_nonce_placeholder() const override { return data_.script_nonce_placeholder; }
    std::string_view style_nonce_placeholder() const override { return data_.style_nonce_placeholder; }

private:
    const EmbeddedAssetData& data_;
};

}  // namespace config
