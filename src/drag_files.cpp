#include "pelmora/drag_files.hpp"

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

std::optional<std::string> untrusted_folder_text(const std::filesystem::path& folder) {
    const auto trust = platform::folder_trust(folder);
    if (const int* e = std::get_if<int>(&trust)) return platform::os_error_text(*e);
    const std::string where = decode_utf8_lossy(folder.string());
    switch (std::get<platform::FolderTrust>(trust)) {
    case platform::FolderTrust::ok: return std::nullopt;
    case platform::FolderTrust::not_a_folder: return "the drag folder " + where + " is not a folder";
    case platform::FolderTrust::not_owned: return "the drag folder " + where + " belongs to another user";
    case platform::FolderTrust::writable_by_others: return "the drag folder " + where + " can be changed by other users";
    }
    return std::nullopt;
}

}  // namespace

host::CommandResult drag_prepare(std::string_view slug, std::string_view svg, std::span<const std::uint8_t> png) {
    const std::string safe = safe_slug(slug);
    if (safe.empty() || svg.empty() || svg.size() > drag_file_max_bytes || png.size() > drag_file_max_bytes ||
        !svg_looks_valid(svg))
        return host::CommandResult::failure_text("invalid");

    // Only this user's programs need the files, and nobody else may read or
    // swap them before another program takes them.
    const std::filesystem::path folder = platform::user_private_dir(drag_folder_name);
    if (auto e = platform::create_folders(folder, 0700)) return host::CommandResult::failure_text(platform::os_error_text(*e));
    if (auto refused = untrusted_folder_text(folder)) return host::CommandResult::failure_text(*refused);

    const std::filesystem::path svg_path = folder / ("qr-" + safe + ".svg");
    const std::filesystem::path png_path = folder / ("qr-" + safe + "-preview.png");
    if (auto e = platform::write_whole_file(svg_path, svg))
        return host::CommandResult::failure_text(platform::os_error_text(*e));
    const std::string_view png_bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (auto e = platform::write_whole_file(png_path, png_bytes))
        return host::CommandResult::failure_text(platform::os_error_text(*e));

    // Paths are UTF-8 here; a name that is not shows U+FFFD in its place.
    return host::CommandResult::success("[" + host::json_string(decode_utf8_lossy(svg_path.string())) + "," +
                                        host::json_string(decode_utf8_lossy(png_path.string())) + "]");
}

}  // namespace pelmora
