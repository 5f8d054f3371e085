// The host's "updater" service: checks the configured endpoint, downloads the
// offered package with progress, verifies its minisign signature against the
// configured public key and installs it. The pure steps are exposed so they
// can be tested without a network.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.hpp"

namespace host {

namespace updater {

// What makes a program the package manager's rather than the user's.
struct ReplaceRules {
    // As the superuser, any file is writable: a program under /usr, or one
    // that a package database knows, is still not replaced.
    bool superuser = false;
    // Programs that answer whether a path belongs to an installed package:
    // each is run with the path as its last argument (no shell), and exit
    // status 0 means it does. One that cannot be run, or does not answer in
    // time, counts as "not known".
    std::vector<std::vector<std::string>> owner_queries;
    std::chrono::milliseconds query_bound{5000};
};

}  // namespace updater

struct UpdaterOptions {
    // Extra certificate authority file trusted besides the system store;
    // empty: the build's default (the stand-in's file in test builds only).
    std::string ca_file;
    // Executable that an update replaces; empty: the running program's own.
    std::string install_path;
    // Platform key parts sent to the endpoint; empty: this build's.
    std::string target, arch, bundle_type;
    // Largest package accepted, in bytes; 0: updater::package_max_bytes.
    std::uint64_t package_limit = 0;
    // What counts as the package manager's program; none: this process's rules.
    std::optional<updater::ReplaceRules> replace_rules = std::nullopt;
};

std::unique_ptr<Service> make_updater();
std::unique_ptr<Service> make_updater(UpdaterOptions options);

namespace updater {

// A package announced or received beyond this size is refused.
inline constexpr std::uint64_t package_max_bytes = 512ull * 1024 * 1024;

// ---- versions ----------------------------------------------------------------

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated pre-release identifiers
    std::string build;             // ignored for precedence
};

// A semantic version ("1.2.3", "1.2.3-beta.1+abc"); none for anything else.
std::optional<Version> parse_version(std::string_view text);

// Semantic-version precedence: negative, zero or positive.
int compare_versions(const Version& a, const Version& b);

// ---- the check ---------------------------------------------------------------

struct PlatformInfo {
    std::string target;       // "linux", "windows", ...
    std::string arch;         // "x86_64", "aarch64", ...
    std::string bundle_type;  // the package kind this build was shipped as
};

// What this build reports and looks for.
PlatformInfo this_platform();

// The keys tried in the description's "platforms", in order.
std::vector<std::string> platform_keys(const PlatformInfo& p);

// The endpoint with its placeholders (plain and percent-encoded) filled in.
std::string endpoint_address(std::string_view endpoint, std::string_view current_version, const PlatformInfo& p);

struct UpdateDescription {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;  // Base64 of the minisign signature file
    Json raw;
};

// Reads an endpoint's answer; the error texts are the ones the page sees.
Result<UpdateDescription> read_description(const Json& body, const PlatformInfo& p);

// ---- signatures ----------------------------------------------------------------

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// The configured key: Base64 of a minisign public-key file.
Result<PublicKey> read_public_key(std::string_view base64_file);

// Checks the package against the signature (Base64 of a minisign signature
// file): key id, the signature over the package (prehashed "ED" or plain
// "Ed"), the global signature over the trusted comment, and a "version:"
// field of the trusted comment against the announced version.
Result<Unit> verify_package(std::span<const unsigned char> package, std::string_view signature_base64,
                            const PublicKey& key, std::string_view announced_version);

// ---- installation ----------------------------------------------------------------

// This process's rules: the superuser when the effective user is root, and
// "dpkg -S" and "rpm -qf" as the queries.
ReplaceRules this_process_rules();

// Refuses, before anything is downloaded, a program that this user cannot
// replace (the file or its folder is not theirs to write, as after an install
// by the system's package manager); the error text says so.
Result<Unit> check_replaceable(const std::string& target_path);
Result<Unit> check_replaceable(const std::string& target_path, const ReplaceRules& rules);

// Puts a verified package in place of the executable at `target_path`
// (atomically: a sibling file renamed over it). Refuses anything that is not
// an executable of this platform.
Result<Unit> install_package(std::span<const unsigned char> package, const std::string& target_path);

// The path of the running executable as it is named on disk.
std::string running_executable();

}  // namespace updater
}  // namespace host
