#include "pelmora/drag_files.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>

#include "pelmora/text.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"

namespace pelmora {

std::string safe_slug(std::string_view slug) {
    std::string out;
    for (char c : slug) {
        if (out.size() == drag_slug_max) break;
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (keep) out.push_back(c);
    }
    return out;
}

bool svg_looks_valid(std::string_view svg) {
    std::size_t i = 0;
    while (i < svg.size()) {
        const std::size_t at = i;
        if (!is_white_space(next_scalar(svg, i))) return svg[at] == '<';
    }
    return false;  // empty or only white space
}

namespace {

std::string refusal_text(const std::filesystem::path& folder, const std::variant<platform::OpenFolder, platform::FolderTrust, int>& why) {
    if (const int* e = std::get_if<int>(&why)) return "the drag folder " + decode_utf8_lossy(folder.string()) + ": " + platform::os_error_text(*e);
    const std::string where = "the drag folder " + decode_utf8_lossy(folder.string());
    switch (std::get<platform::FolderTrust>(why)) {
    case platform::FolderTrust::ok: break;
    case platform::FolderTrust::not_a_folder: return where + " is not a folder";
    case platform::FolderTrust::not_owned: return where + " belongs to another user";
    case platform::FolderTrust::open_to_others: return where + " can be read or changed by other users";
    }
    return where;
}

// The folder the files go to when the usual one cannot be used: made once,
// private to this user, and kept for the later drags of this run.
std::mutex fallback_lock;
std::optional<std::filesystem::path> fallback_path;

std::variant<platform::OpenFolder, int> fallback_folder(const std::string& refused) {
    std::lock_guard lock(fallback_lock);
    if (fallback_path) {
        auto again = platform::open_existing_private_folder(*fallback_path);
        if (auto* folder = std::get_if<platform::OpenFolder>(&again)) return std::move(*folder);
    }
    auto fresh = platform::make_private_folder(std::string(drag_folder_name) + "-" + std::to_string(::geteuid()) + "-");
    if (auto* folder = std::get_if<platform::OpenFolder>(&fresh)) {
        fallback_path = folder->path();
        std::fprintf(stderr, "[drag] %s; the drag files go to %s instead\n", refused.c_str(),
                     decode_utf8_lossy(folder->path().string()).c_str());
    }
    return fresh;
}

}  // namespace

host::CommandResult drag_prepare(std::string_view slug, std::string_view svg, std::span<const std::uint8_t> png) {
    const std::string safe = safe_slug(slug);
    if (safe.empty() || svg.empty() || svg.size() > drag_file_max_bytes || png.size() > drag_file_max_bytes ||
        !svg_looks_valid(svg))
        return host::CommandResult::failure_text("invalid");

    // Only this user's programs need the files, and nobody else may read or
    // swap them before another program takes them. A folder that cannot be
    // trusted so is left alone for a new one of this user's own.
    platform::OpenFolder folder;
    const std::filesystem::path usual = platform::user_private_dir(drag_folder_name);
    auto opened = platform::open_private_folder(usual);
    if (auto* f = std::get_if<platform::OpenFolder>(&opened)) {
        folder = std::move(*f);
    } else {
        auto other = fallback_folder(refusal_text(usual, opened));
        if (const int* e = std::get_if<int>(&other)) return host::CommandResult::failure_text(platform::os_error_text(*e));
        folder = std::move(std::get<platform::OpenFolder>(other));
    }

    const std::string svg_name = "qr-" + safe + ".svg";
    const std::string png_name = "qr-" + safe + "-preview.png";
    if (auto e = folder.write_file(svg_name, svg)) return host::CommandResult::failure_text(platform::os_error_text(*e));
    const std::string_view png_bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (auto e = folder.write_file(png_name, png_bytes))
        return host::CommandResult::failure_text(platform::os_error_text(*e));

    // Paths are UTF-8 here; a name that is not shows U+FFFD in its place.
    return host::CommandResult::success("[" + host::json_string(decode_utf8_lossy((folder.path() / svg_name).string())) +
                                        "," + host::json_string(decode_utf8_lossy((folder.path() / png_name).string())) +
                                        "]");
}

}  // namespace pelmora
