// The app:// asset server: request address -> asset, content type, headers
// and, for pages, the content security policy with fresh nonces.
#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "internal.hpp"

namespace host {

// The static runs sodium_init once, on the first call; if that failed, every call ends the
// process. The nonce is eight random bytes.
std::uint64_t random_nonce() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) HOST_FATAL("the random source is unavailable");
    std::uint64_t n = 0;
    randombytes_buf(&n, sizeof n);
    return n;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes "%XX" only when two hex digits follow, so "%zz" and a trailing "%4" stay literal.
// Decoded bytes may form invalid UTF-8, which asset_path_from_address repairs afterwards.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

// Bytes to UTF-8 text; each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view in) {
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t i = 0, n = in.size();
    while (i < n) {
        unsigned char c = s[i];
        std::size_t len = 0;
        // lo and hi bound the second byte only: they reject overlong forms after E0 and F0,
        // surrogates after ED and code points past U+10FFFF after F4. Later bytes must be 80 to
        // BF.
        std::uint32_t lo = 0x80, hi = 0xBF;
        if (c < 0x80) { out.push_back(static_cast<char>(c)); ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
        // C0, C1, F5 to FF and stray continuation bytes each become one replacement.
        if (len == 0) { out += replacement; ++i; continue; }
        std::size_t j = 1;
        for (; j < len && i + j < n; ++j) {
            unsigned char cc = s[i + j];
            std::uint32_t l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
            if (cc < l || cc > h) break;
        }
        // On failure j is the byte that broke the sequence, and scanning resumes there: E2 82 41
        // gives one U+FFFD, then 'A'. A sequence cut off at the end also fails.
        if (j == len) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += replacement;  // a maximal invalid prefix counts once
            i += j;
        }
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned char cast keeps tolower defined for bytes above 127.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only the extension of the last path segment counts, compared case-insensitively: "a.d/file" has
// none, and "logo.PNG" gives image/png. An unknown or missing extension gives
// application/octet-stream.
std::string type_from_extension(std::string_view path) {
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string ext = lower(name.substr(dot + 1));
    static const std::pair<const char*, const char*> table[] = {
        {"js", "text/javascript"},   {"mjs", "text/javascript"},  {"css", "text/css"},
        {"html", "text/html"},       {"htm", "text/html"},        {"svg", "image/svg+xml"},
        {"json", "application/json"}, {"map", "application/json"}, {"png", "image/png"},
        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
        {"webp", "image/webp"},      {"ico", "image/vnd.microsoft.icon"}, {"avif", "image/avif"},
        {"woff", "font/woff"},       {"woff2", "font/woff2"},     {"ttf", "font/ttf"},
        {"otf", "font/otf"},         {"txt", "text/plain"},       {"csv", "text/csv"},
        {"wasm", "application/wasm"}, {"xml", "application/xml"}, {"pdf", "application/pdf"},
        {"mp4", "video/mp4"},        {"webm", "video/webm"},      {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
    };
    for (const auto& [e, t] : table)
        if (ext == e) return t;
    return "application/octet-stream";
}

bool starts_with_bytes(const std::vector<std::uint8_t>& b, std::string_view sig, std::size_t at = 0) {
    // The size check comes first, so a short body is never read past its end.
    if (b.size() < at + sig.size()) return false;
    return std::equal(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char x, std::uint8_t y) { return static_cast<std::uint8_t>(x) == y; });
}

// Recognition by content: file signatures and a few text kinds. Empty when
// nothing (or only plain text) is recognised.
std::string sniff(const std::vector<std::uint8_t>& b) {
    using namespace std::string_view_literals;
    if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with_bytes(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (starts_with_bytes(b, "GIF87a"sv) || starts_with_bytes(b, "GIF89a"sv)) return "image/gif";
    // WebP is a RIFF container with "WEBP" at offset 8.
    if (starts_with_bytes(b, "RIFF"sv) && starts_with_bytes(b, "WEBP"sv, 8)) return "image/webp";
    if (starts_with_bytes(b, "%PDF-"sv)) return "application/pdf";
    // The sv literal keeps the leading NUL byte as part of the signature.
    if (starts_with_bytes(b, "\0asm"sv)) return "application/wasm";
    if (starts_with_bytes(b, "wOFF"sv)) return "font/woff";
    if (starts_with_bytes(b, "wOF2"sv)) return "font/woff2";
    if (starts_with_bytes(b, "\x1f\x8b"sv)) return "application/gzip";
    if (starts_with_bytes(b, "PK\x03\x04"sv)) return "application/zip";
    if (starts_with_bytes(b, "#!"sv)) return "application/x-sh";
    std::size_t i = 0;
    // A UTF-8 byte order mark and leading whitespace are skipped before the markup test.
    if (starts_with_bytes(b, "\xEF\xBB\xBF"sv)) i = 3;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
    std::string head;
    // At most 16 lowercased bytes are examined, enough for "<!doctype html" plus the byte after
    // it.
    for (std::size_t j = i; j < b.size() && head.size() < 16; ++j)
        head.push_back(static_cast<char>(std::tolower(b[j])));
    auto tag = [&](std::string_view t) {
        // A tag counts only when followed by a space, '>' or whitespace: "<html>" matches,
        // "<htmlx" does not, and neither does a tag that runs to the end of the head.
        if (head.compare(0, t.size(), t) != 0 || head.size() <= t.size()) return false;
        char after = head[t.size()];
        return after == ' ' || after == '>' || after == '\t' || after == '\n' || after == '\r';
    };
    if (tag("<!doctype html") || tag("<html") || tag("<head") || tag("<body") || tag("<script") ||
        tag("<title") || tag("<iframe") || tag("<div") || tag("<style") || tag("<!--"))
        return "text/html";
    if (head.compare(0, 5, "<?xml") == 0) return "text/xml";
    // Empty lets content_type_for fall back to the extension.
    return {};
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits at ';', takes the first whitespace-separated word of each part as the directive name and
// the rest as its sources, and drops empty parts. "default-src 'self';; img-src *" yields two
// directives.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> out;
    std::size_t pos = 0;
    while (pos <= policy.size()) {
        auto semi = policy.find(';', pos);
        std::string_view part = policy.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
        Directive d;
        std::size_t i = 0;
        while (i < part.size()) {
            while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
            std::size_t start = i;
            while (i < part.size() && !std::isspace(static_cast<unsigned char>(part[i]))) ++i;
            if (i > start) {
                std::string word(part.substr(start, i - start));
                if (d.name.empty()) d.name = std::move(word);
                else d.sources.push_back(std::move(word));
            }
        }
        if (!d.name.empty()) out.push_back(std::move(d));
        if (semi == std::string_view::npos) break;
        pos = semi + 1;
    }
    return out;
}

// Replaces every occurrence of the placeholder with a fresh nonce; returns them.
std::vector<std::uint64_t> replace_placeholders(std::string& page, std::string_view placeholder,
                                                const NonceSource& nonce) {
    std::vector<std::uint64_t> used;
    // An empty placeholder would match at every position, so nothing is replaced.
    if (placeholder.empty()) return used;
    std::size_t pos = 0;
    while ((pos = page.find(placeholder, pos)) != std::string::npos) {
        const std::uint64_t n = nonce();
        const std::string text = std::to_string(n);
        page.replace(pos, placeholder.size(), text);
        // Searching resumes after the inserted number, so it is never rescanned.
        pos += text.size();
        used.push_back(n);
    }
    return used;
}

}  // namespace

std::string asset_path_from_address(std::string_view address) {
    auto cut = address.find_first_of("?#");
    if (cut != std::string_view::npos) address = address.substr(0, cut);
    // The part behind the origin: skip "scheme://authority".
    if (auto sep = address.find("://"); sep != std::string_view::npos) {
        auto path_start = address.find('/', sep + 3);
        address = path_start == std::string_view::npos ? std::string_view{} : address.substr(path_start);
    }
    // One trailing slash is dropped, so "/docs/" names "docs" and serve_asset's fallbacks can try
    // "docs/index.html".
    if (!address.empty() && address.back() == '/') address.remove_suffix(1);
    std::string path = utf8_lossy(percent_decode(address));
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    return path;
}

std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& body) {
    // The .svg test comes before sniffing, which would otherwise report an SVG starting with
    // "<?xml" as text/xml.
    if (ends_with(lower(path), ".svg")) return "image/svg+xml";
    std::string sniffed = sniff(body);
    if (!sniffed.empty()) return sniffed;
    return type_from_extension(path);
}

// Only directives the policy already has are extended: without a script-src, script placeholders
// stay in the page and script hashes are dropped. Script nonces are drawn before style nonces. The
// policy is rebuilt with "; " between directives and single spaces between words.
std::string apply_policy(std::string_view policy, std::string& page, const std::vector<CspHashEntry>& hashes,
                         std::string_view script_placeholder, std::string_view style_placeholder,
                         const NonceSource& nonce) {
    std::vector<std::string> script_hashes, style_hashes;
    for (const auto& h : hashes)
        (h.kind == CspHashEntry::Kind::Script ? script_hashes : style_hashes).push_back(h.source);

    auto directives = parse_policy(policy);
    auto extend = [&](std::string_view name, std::string_view placeholder, const std::vector<std::string>& extra) {
        auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
        if (it == directives.end()) return;
        for (std::uint64_t n : replace_placeholders(page, placeholder, nonce))
            it->sources.push_back("'nonce-" + std::to_string(n) + "'");
        it->sources.insert(it->sources.end(), extra.begin(), extra.end());
    };
    extend("script-src", script_placeholder, script_hashes);
    extend("style-src", style_placeholder, style_hashes);

    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

AssetResponse serve_asset(const AssetProvider& assets, std::string_view policy, std::string_view address,
                          const NonceSource& nonce) {
    const std::string path = asset_path_from_address(address);
    std::string key = "/" + path;
    // Backslashes become forward slashes, so either spelling looks up the same key.
    std::replace(key.begin(), key.end(), '\\', '/');

    AssetResponse r;
    // The header is added before lookup, so error responses carry it too.
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    std::string served_key = key;
    auto body = assets.lookup(key);
    // Fallbacks run in order; for "about": "/about", "/about.html", "/about/index.html", then the
    // root "/index.html" for any unknown path.
    if (!body) { served_key = key + ".html"; body = assets.lookup(served_key); }
    if (!body) { served_key = key + "/index.html"; body = assets.lookup(served_key); }
    if (!body) { served_key = "/index.html"; body = assets.lookup(served_key); }
    // Only when even the root page is missing does the server answer 500, with the path in plain
    // text.
    if (!body) {
        r.status = 500;
        r.content_type = "text/plain";
        const std::string text = "asset not found: " + path;
        r.body.assign(text.begin(), text.end());
        return r;
    }
    r.body = std::move(*body);
    // The served key, not the requested one, decides the type and whether a policy applies, so a
    // root-page fallback is treated as HTML.
    r.content_type = content_type_for(served_key, r.body);
    // The ".html" test is case-sensitive, and an empty policy leaves the page and headers
    // untouched.
    if (ends_with(served_key, ".html") && !policy.empty()) {
        std::string page(r.body.begin(), r.body.end());
        std::string csp = apply_policy(policy, page, assets.page_hashes(served_key), assets.script_nonce_placeholder(),
                                       assets.style_nonce_placeholder(), nonce);
        r.body.assign(page.begin(), page.end());
        r.headers.emplace_back("Content-Security-Policy", std::move(csp));
    }
    return r;
}

}  // namespace host
