// An asset provider over an in-memory table, for tests and the demo program.
#pragma once

#include <map>
#include <string>

#include "host/context.hpp"

namespace host::testing {

// Serves pages and scripts from the files table, reporting CSP hash lists and nonce placeholders
// from its public fields.
class MemoryAssets final : public AssetProvider {
public:
    std::map<std::string, std::string> files;  // key -> content
    std::map<std::string, std::vector<CspHashEntry>> page_lists;
    std::vector<CspHashEntry> global;
    std::string script_placeholder = "__SCRIPT_NONCE__";
    std::string style_placeholder = "__STYLE_NONCE__";
    // Mutable so that the const lookup can record keys.
    mutable std::vector<std::string> asked;  // every key looked up, in order

    // Each key is recorded in asked before the search, so a missing key, which yields nullopt, is
    // recorded too; a hit returns a copy of the content's bytes.
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
        asked.emplace_back(key);
        auto it = files.find(std::string(key));
        if (it == files.end()) return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    // The spans point into the strings held in files, so they stay valid only while files is left
    // unchanged.
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const override {
        std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
        for (const auto& [k, v] : files)
            out.emplace_back(k, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
        return out;
    }
    // The page's own list comes first and the global list follows; an unknown page key gets just
    // the global entries.
    std::vector<CspHashEntry> page_hashes(std::string_view page_key) const override {
        std::vector<CspHashEntry> out;
        if (auto it = page_lists.find(std::string(page_key)); it != page_lists.end()) out = it->second;
        out.insert(out.end(), global.begin(), global.end());
        return out;
    }
    std::string_view script_nonce_placeholder() const override { return script_placeholder; }
    std::string_view style_nonce_placeholder() const override { return style_placeholder; }
};

}  // namespace host::testing
