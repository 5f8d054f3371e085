// The two files of a drag-out, written in the temporary folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/app.hpp"

namespace pelmora {

inline constexpr std::size_t drag_slug_max = 80;
inline constexpr std::size_t drag_file_max_bytes = 2'000'000;
inline constexpr const char* drag_folder_name = "pelmora-drag";

// ASCII letters, digits and "-" of the slug, in order, the first 80.
std::string safe_slug(std::string_view slug);
// The SVG text passes when its first non-white-space character is "<".
bool svg_looks_valid(std::string_view svg);

host::CommandResult drag_prepare(std::string_view slug, std::string_view svg, std::span<const std::uint8_t> png);

}  // namespace pelmora
