// The program's compiled configuration: everything the host needs to know
// about Pelmora, built once at start-up from constants.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/context.hpp"

// Assembles the whole context: configuration, embedded assets, default window
// icon, package identity and permission tables.
host::GeneratedContext build_app_context();

namespace config {

// The web service's https origin compiled into this build.
std::string_view service_origin();

// The update-signing public key (Base64 of a minisign public-key file).
std::string_view updater_pubkey();

// The host-version command of the "app" service. It must not collide with the
// program version command "version".
inline constexpr std::string_view host_version_command = "app_host_version";
// The host's internal command for fetching channel data; it always passes the
// permission check.
inline constexpr std::string_view channel_data_command = "plugin:__host|fetch_channel_data";

// The pieces of the context, exposed so each can be checked on its own.
std::vector<host::WindowRecord> window_records();
std::string content_security_policy(std::string_view origin);
host::Json updater_settings(std::string_view origin, std::string_view pubkey);
host::AppConfiguration app_configuration(std::string_view origin, std::string_view pubkey);
host::PackageIdentity package_identity();
host::PermissionTables permission_tables(std::string_view origin);
std::shared_ptr<const host::AssetProvider> embedded_assets();

// Decodes PNG bytes to RGBA rows; none when the bytes are no image.
std::optional<host::RgbaImage> decode_png(std::span<const std::uint8_t> png);
// The program's own icon, as the windows get it; none when it cannot be read.
std::optional<host::RgbaImage> load_default_window_icon();

}  // namespace config
