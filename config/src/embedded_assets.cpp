/*
 * Decompresses the compiled-in Brotli streams and serves them through the asset table. lookup
 * bisects the key-sorted asset array and decompresses the matching stream on every call, returning
 * a new buffer each time; entries hands out the still-compressed bytes in place. page_hashes
 * gathers one page's script hashes followed by the global ones.
 */
#include "config/embedded_assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

namespace config {

// Feeds the decoder at most 4096 input bytes per step and drains its output through a 4096-byte
// buffer.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
    constexpr std::size_t block = 4096;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::vector<std::uint8_t> out;
    // The input size is only a first guess; decompressed output is usually larger and the vector
    // grows as needed.
    out.reserve(stream.size());
    std::array<std::uint8_t, block> buf{};
    std::size_t pos = 0;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    for (;;) {
        std::size_t chunk = std::min(block, stream.size() - pos);
        const std::uint8_t* next_in = stream.data() + pos;
        std::size_t avail_in = chunk;
        do {
            std::uint8_t* next_out = buf.data();
            std::size_t avail_out = buf.size();
            r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
            // The decoder advances next_out past what it wrote, so this appends exactly the bytes
            // produced in this call.
            out.insert(out.end(), buf.data(), next_out);
        } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Advances by the bytes actually consumed; after a successful end, unconsumed bytes remain
        // and fail the completeness check below.
        pos += chunk - avail_in;
        if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
        if (pos >= stream.size()) break;  // the stream ended early
    }
    // Bytes after the end of the stream also count as corruption.
    const bool complete = r == BROTLI_DECODER_RESULT_SUCCESS && pos == stream.size();
    // The decoder is destroyed on every path once it was created, whether or not decompression
    // succeeded.
    BrotliDecoderDestroyInstance(st);
    if (!complete) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::lookup(std::string_view key) const {
    const EmbeddedAsset* begin = data_.assets;
    const EmbeddedAsset* end = data_.assets + data_.asset_count;
    const EmbeddedAsset* it =
        std::lower_bound(begin, end, key, [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
    // lower_bound finds the first key not less than the one asked, so an exact match is still
    // checked; a missing key and a corrupt stream both give none.
    if (it == end || it->key != key) return std::nullopt;
    return brotli_decompress({it->data, it->size});
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedAssetTable::entries() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
    out.reserve(data_.asset_count);
    for (std::size_t i = 0; i < data_.asset_count; ++i)
        out.emplace_back(data_.assets[i].key, std::span<const std::uint8_t>(data_.assets[i].data, data_.assets[i].size));
    return out;
}

// A page without its own entry still gets the global hashes; every page entry with a matching key
// contributes.
std::vector<host::CspHashEntry> EmbeddedAssetTable::page_hashes(std::string_view page_key) const {
    std::vector<host::CspHashEntry> out;
    for (std::size_t i = 0; i < data_.page_count; ++i) {
        const auto& page = data_.pages[i];
        if (page.page != page_key) continue;
        for (std::size_t j = 0; j < page.count; ++j)
            out.push_back({host::CspHashEntry::Kind::Script, std::string(page.script_hashes[j])});
    }
    for (std::size_t i = 0; i < data_.global_script_hash_count; ++i)
        out.push_back({host::CspHashEntry::Kind::Script, std::string(data_.global_script_hashes[i])});
    return out;
}

std::shared_ptr<const host::AssetProvider> embedded_assets() {
    // The table only refers to the generated constants; copying it is cheap.
    return std::make_shared<const EmbeddedAssetTable>(embedded_asset_data);
}

}  // namespace config
