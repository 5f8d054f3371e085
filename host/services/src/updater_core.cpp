// The updater's pure steps: versions, the request address, the update
// description and the minisign signature check.
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "host/updater.hpp"
#include "internal.hpp"

namespace host::updater {
namespace {

// Empty text is not all digits, so an empty identifier never counts as numeric in version parsing
// or comparison.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part without leading zeros, as semantic versions require.
std::optional<std::uint64_t> number_part(std::string_view s) {
    // A single "0" passes but "01" is refused, since only parts longer than one character are
    // checked for a leading zero.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars reports out of range for values past the uint64 maximum, so
    // "18446744073709551616" yields nullopt rather than a wrapped number.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty identifiers are refused, so "1.0.0-" or "1.0.0-a..b" fail because split hands back an
// empty piece.
bool identifier_ok(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Always returns at least one piece, and keeps empty pieces: "" gives one empty piece, "a..b"
// gives "a", "", "b", and "a." gives "a", "".
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that itself contains the placeholder
    // is not replaced a second time.
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

std::optional<std::vector<unsigned char>> b64(std::string_view text) {
    // Yields nullopt when the text is not valid Base64, and every caller turns that into its own
    // error.
    return services::base64_decode(text);
}

// The lines of a small text file; a last line without a break counts too,
// and a carriage return before a break is dropped.
std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> lines;
    // For example "a\r\nb\n" gives "a" and "b"; at most one carriage return per line is dropped.
    for (auto piece : split(text, '\n')) {
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        lines.emplace_back(piece);
    }
    // Only one trailing empty line is removed, so "a\n\n" still gives "a" and "".
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Prefixes of the comment lines in minisign key and signature files; each is matched at the start
// of its line.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

// ---- versions ----------------------------------------------------------------

std::optional<Version> parse_version(std::string_view text) {
    // Build metadata is cut at the first '+' before the pre-release is cut at the first '-', so
    // "1.2.3-rc.1+build-5" gives build "build-5", pre-release "rc" and "1", and core 1, 2, 3.
    Version v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!identifier_ok(id)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            // Numeric pre-release identifiers may not have leading zeros, unlike build
            // identifiers, which are only checked for allowed characters.
            if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto a = number_part(core[0]), b = number_part(core[1]), c = number_part(core[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

// Returns -1, 0 or 1, and ignores build metadata. For example 1.0.0-alpha < 1.0.0-alpha.1 <
// 1.0.0-beta < 1.0.0.
int compare_versions(const Version& a, const Version& b) {
    auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A release ranks above any of its pre-releases.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Equal-length digit strings without leading zeros compare as text.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers rank lower
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    // When every shared identifier is equal, the longer list ranks higher, so "alpha" < "alpha.1".
    return cmp(a.pre.size(), b.pre.size());
}

// ---- the check ---------------------------------------------------------------

PlatformInfo this_platform() {
    // Chosen at compile time. These strings form the platform keys and fill the endpoint
    // placeholders, so they must match what the release server publishes.
    PlatformInfo p;
#if defined(_WIN32)
    p.target = "windows";
    p.bundle_type = "nsis";
#elif defined(__APPLE__)
    p.target = "darwin";
    p.bundle_type = "app";
#else
    p.target = "linux";
    // Linux builds ship as the bare executable (see install_package).
    p.bundle_type = "bin";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    p.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    p.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    p.arch = "i686";
#elif defined(__arm__)
    p.arch = "armv7";
#else
    p.arch = "unknown";
#endif
    return p;
}

std::vector<std::string> platform_keys(const PlatformInfo& p) {
    // Most specific first, for example "linux-x86_64-bin" then "linux-x86_64". read_description
    // takes the first key that is present.
    return {p.target + "-" + p.arch + "-" + p.bundle_type, p.target + "-" + p.arch};
}

std::string endpoint_address(std::string_view endpoint, std::string_view current_version, const PlatformInfo& p) {
    std::string out(endpoint);
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"current_version", current_version}, {"target", p.target}, {"arch", p.arch}, {"bundle_type", p.bundle_type}};
    for (auto [name, value] : fields) {
        replace_all(out, "{{" + std::string(name) + "}}", value);
        replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
        replace_all(out, "%7b%7b" + std::string(name) + "%7d%7d", value);
    }
    return out;
}

Result<UpdateDescription> read_description(const Json& body, const PlatformInfo& p) {
    using R = Result<UpdateDescription>;
    // One message covers every malformed-body case; only the platform, url and signature failures
    // get specific text.
    static const std::string invalid = "Could not fetch a valid release JSON from the remote";
    if (!body.is_object()) return R::error(invalid);
    UpdateDescription d;
    auto version = body.find("version");
    if (version == body.end() || !version->is_string()) return R::error(invalid);
    d.version = version->get<std::string>();
    // The version must parse as a semantic version, but it is stored as the original text.
    if (!parse_version(d.version)) return R::error(invalid);
    // Notes and pub_date are optional, and a value of the wrong type is ignored rather than
    // rejected.
    if (auto n = body.find("notes"); n != body.end() && n->is_string()) d.notes = n->get<std::string>();
    if (auto n = body.find("pub_date"); n != body.end() && n->is_string()) d.pub_date = n->get<std::string>();

    // Without "platforms", url and signature are read from the top level of the body; with it,
    // from the first matching platform entry.
    const Json* entry = &body;
    if (auto platforms = body.find("platforms"); platforms != body.end()) {
        // A "platforms" value that is not an object is an error, not a fallback to the top level.
        if (!platforms->is_object()) return R::error(invalid);
        entry = nullptr;
        auto keys = platform_keys(p);
        for (const auto& k : keys) {
            if (auto it = platforms->find(k); it != platforms->end()) {
                entry = &*it;
                break;
            }
        }
        if (!entry) {
            std::string named;
            // Builds "`linux-x86_64-bin`, `linux-x86_64`" for the message.
            for (const auto& k : keys) named += (named.empty() ? "`" : ", `") + k + "`";
            return R::error("None of the fallback platforms " + named + " were found in the response `platforms` object");
        }
        if (!entry->is_object()) return R::error(invalid);
    }
    auto url = entry->find("url");
    if (url == entry->end() || !url->is_string()) return R::error("the `url` field was not set on the updater response");
    auto sig = entry->find("signature");
    if (sig == entry->end() || !sig->is_string())
        return R::error("the `signature` field was not set on the updater response");
    d.url = url->get<std::string>();
    d.signature = sig->get<std::string>();
    d.raw = body;
    return d;
}

// ---- signatures ----------------------------------------------------------------

Result<PublicKey> read_public_key(std::string_view base64_file) {
    using R = Result<PublicKey>;
    // The configured key is Base64 of a two-line file; its second line is itself Base64 of 42
    // bytes: a 2-byte algorithm tag "Ed", an 8-byte key id at offset 2 and a 32-byte Ed25519 key
    // at offset 10.
    auto file = b64(base64_file);
    if (!file) return R::error("the updater public key is not valid Base64");
    auto lines = text_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return R::error("the updater public key is not a minisign public key");
    auto raw = b64(lines[1]);
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return R::error("the updater public key is not a minisign public key");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

Result<Unit> verify_package(std::span<const unsigned char> package, std::string_view signature_base64,
                            const PublicKey& key, std::string_view announced_version) {
    using R = Result<Unit>;
    static const std::string malformed = "The update signature is not a minisign signature";
    static const std::string failed = "The signature verification failed";
    // sodium_init returns 1 when already started and -1 only on failure, so calling it on every
    // verification is allowed.
    if (sodium_init() < 0) return R::error("the signature library could not start");

    auto file = b64(signature_base64);
    if (!file) return R::error(malformed);
    auto lines = text_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    // The four lines are: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return R::error(malformed);
    auto sig = b64(lines[1]);
    auto global = b64(lines[3]);
    // 74 bytes = 2 algorithm + 8 key id + 64 signature; the global signature is a bare
    // crypto_sign_BYTES (64) signature.
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return R::error(malformed);
    // "ED" means the package was hashed with unkeyed BLAKE2b at 64 bytes before signing; "Ed"
    // means the package bytes themselves were signed.
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return R::error(malformed);
    // The key id is compared before any cryptography, so a wrong key gets its own message.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return R::error("The signature was created with a different key than the one provided");
    const unsigned char* signature = sig->data() + 10;

    // Nonzero means crypto_sign_verify_detached rejected the signature.
    int bad;
    if (prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, package.data(), package.size(), nullptr, 0);
        bad = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
    } else {
        bad = crypto_sign_verify_detached(signature, package.data(), package.size(), key.key.data());
    }
    if (bad) return R::error(failed);

    // The trusted comment is signed together with the signature itself.
    std::string_view trusted = std::string_view(lines[2]).substr(kTrusted.size());
    // The global signature covers the 64 signature bytes followed by the trusted comment text
    // without its prefix, so a trusted comment cannot be moved onto another signature.
    std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()))
        return R::error(failed);

    // Tab-separated fields, for example "timestamp:1\tversion:1.2.0" yields "1.2.0". This is
    // compared to the announced version as text, so "v1.2.0" differs. Fields with other prefixes
    // are skipped, and a comment without a version field compares nothing.
    for (auto field : split(trusted, '\t')) {
        while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
        if (!field.starts_with("version:")) continue;
        // 8 is the length of "version:".
        std::string_view signed_version = field.substr(8);
        while (!signed_version.empty() && signed_version.back() == ' ') signed_version.remove_suffix(1);
        if (signed_version != announced_version)
            return R::error("The update was signed for version " + std::string(signed_version) +
                            " but the update endpoint announced version " + std::string(announced_version) +
                            ". The endpoint response may have been tampered with to force installing a different release.");
    }
    return Unit{};
}

}  // namespace host::updater
