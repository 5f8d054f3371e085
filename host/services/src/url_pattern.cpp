// Address parsing and pattern matching for service scopes. Deliberately
// strict: anything a browser or libcurl might read differently from us is
// refused, so a scope check can never approve one host and connect to another.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/services.hpp"

namespace host::services {
namespace {

// The cast to unsigned char keeps bytes above 0x7f out of tolower's negative range.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string to_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

std::optional<unsigned> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80u;
    if (scheme == "https" || scheme == "wss") return 443u;
    if (scheme == "ftp") return 21u;
    return std::nullopt;
}

bool valid_scheme(std::string_view s) {
    // A scheme must start with a letter and then use only letters, digits, '+', '-' or '.'.
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// Host characters we let through: registered names and IPv4 literals.
// Percent escapes are refused: hosts are compared as written.
bool valid_reg_host(std::string_view h) {
    if (h.empty()) return false;
    return std::all_of(h.begin(), h.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

bool valid_ipv6_literal(std::string_view h) {  // without brackets
    // Only hex digits, colons and dots, so zone suffixes with '%' are refused.
    if (h.empty()) return false;
    return std::all_of(h.begin(), h.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
}

// "*" matches any run of characters, everything else itself.
bool glob(std::string_view pat, std::string_view text) {
    // Remembers only the last star. On a mismatch the star absorbs one more character: "a*c"
    // against "abcbc" first matches "abc", fails on the trailing "b", then retries from the star
    // until "c" meets the final character, and succeeds. A star also spans '/'.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pat.size() && pat[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

// Splits "host[:port]" of an authority (already without userinfo).
bool split_host_port(std::string_view hp, std::string& host, std::optional<unsigned>& port, bool allow_wildcards) {
    std::string_view port_text;
    // The bracketed host keeps its brackets and is lowercased; anything after ']' must be ":port".
    if (!hp.empty() && hp[0] == '[') {
        auto close = hp.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view inner = hp.substr(1, close - 1);
        if (!valid_ipv6_literal(inner)) return false;
        host = "[" + to_lower(inner) + "]";
        std::string_view after = hp.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return false;
            port_text = after.substr(1);
        }
    } else {
        auto colon = hp.find(':');
        std::string_view h = hp.substr(0, colon);
        if (colon != std::string_view::npos) port_text = hp.substr(colon + 1);
        // Only patterns may contain '*' in the host; real addresses go through valid_reg_host.
        if (allow_wildcards) {
            if (h.empty()) return false;
            for (char c : h)
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '*'))
                    return false;
        } else if (!valid_reg_host(h)) {
            return false;
        }
        host = to_lower(h);
    }
    port.reset();
    // "host:" with an empty port leaves the port unset, the same as no colon. At most five digits
    // are read, so the value cannot overflow before the 65535 check.
    if (hp.find(':') != std::string_view::npos && !port_text.empty()) {
        if (port_text.size() > 5) return false;
        unsigned v = 0;
        for (char c : port_text) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v > 65535) return false;
        port = v;
    }
    return true;
}

// The scheme is lowercased; "after" points into the input, which must outlive the Split.
struct Split {
    std::string scheme;
    std::string_view after;  // text after "scheme:"
};

std::optional<Split> split_scheme(std::string_view s) {
    auto colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view scheme = s.substr(0, colon);
    if (!valid_scheme(scheme)) return std::nullopt;
    return Split{to_lower(scheme), s.substr(colon + 1)};
}

}  // namespace

std::string ParsedUrl::authority() const {
    // Shows the port only when one was kept, which parse_url allows only for non-default ports.
    if (!port) return host;
    return host + ":" + std::to_string(*port);
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        // Controls, spaces and backslashes are where parsers disagree.
        if (u <= 0x20 || u == 0x7f || c == '\\') return std::nullopt;
    }
    auto sp = split_scheme(url);
    if (!sp) return std::nullopt;
    ParsedUrl out;
    out.scheme = sp->scheme;
    std::string_view after = sp->after;
    if (after.substr(0, 2) != "//") {
        if (out.scheme == "http" || out.scheme == "https") return std::nullopt;  // always hierarchical
        out.rest = std::string(after);
        return out;
    }
    out.hierarchical = true;
    after.remove_prefix(2);
    auto end = after.find_first_of("/?#");
    std::string_view authority = after.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view{} : after.substr(end);
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        out.userinfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    if (!split_host_port(authority, out.host, out.port, false)) return std::nullopt;
    if (out.port && default_port(out.scheme) == out.port) out.port.reset();
    // Rest always starts with '/', which the path checks in url_matches depend on.
    out.rest = rest.empty() ? std::string("/") : std::string(rest);
    if (out.rest[0] != '/') out.rest.insert(0, "/");
    return out;
}

bool url_matches(std::string_view pattern, std::string_view url) {
    auto u = parse_url(url);
    if (!u) return false;
    auto ps = split_scheme(pattern);
    if (!ps) return false;
    if (ps->scheme != u->scheme) return false;
    std::string_view pafter = ps->after;
    if (pafter.substr(0, 2) != "//") {
        if (u->hierarchical) {
            // "scheme:*" style: compare against everything after the colon.
            std::string whole = "//" + (u->userinfo.empty() ? "" : u->userinfo + "@") + u->authority() + u->rest;
            return glob(pafter, whole);
        }
        return glob(pafter, u->rest);
    }
    if (!u->hierarchical) return false;
    pafter.remove_prefix(2);
    auto slash = pafter.find('/');
    std::string_view host_pat = pafter.substr(0, slash);
    std::string_view path_pat = slash == std::string_view::npos ? std::string_view{} : pafter.substr(slash);

    // "https://*" and "https://**": any host, any path.
    if (host_pat.find('*') != std::string_view::npos && host_pat.find_first_not_of('*') == std::string_view::npos) {
        return path_pat.empty() || path_pat == "/**" || glob(path_pat, u->rest);
    }
    // A pattern with userinfo never matches.
    if (host_pat.find('@') != std::string_view::npos) return false;
    std::string phost;
    std::optional<unsigned> pport;
    if (!split_host_port(host_pat, phost, pport, true)) return false;
    if (pport && default_port(ps->scheme) == pport) pport.reset();
    if (pport != u->port) return false;
    // "*.example.com" matches "a.b.example.com" but not "example.com".
    if (!glob(phost, u->host)) return false;

    // Only the root matches, with any query or fragment: "/", "/?q" or "/#f". When rest is just
    // "/", the first test ends the check.
    if (path_pat.empty() || path_pat == "/" ) return u->rest == "/" || u->rest[1] == '?' || u->rest[1] == '#';
    if (path_pat.size() >= 3 && path_pat.substr(path_pat.size() - 3) == "/**") {
        std::string_view base = path_pat.substr(0, path_pat.size() - 3);
        if (base.empty()) return true;  // the origin itself or anything below it
        std::string_view path = u->rest;
        auto q = path.find_first_of("?#");
        std::string_view p = path.substr(0, q);
        if (glob(base, p)) return true;
        return p.size() > base.size() && glob(std::string(base) + "/*", p);
    }
    return glob(path_pat, u->rest);
}

// Entries are strings or objects with a string "url"; any other entry matches nothing. A deny
// match always wins, and an empty allow list allows nothing.
bool scope_allows(const std::vector<Json>& allow, const std::vector<Json>& deny, std::string_view url) {
    auto pattern_of = [](const Json& entry) -> std::optional<std::string> {
        if (entry.is_string()) return entry.get<std::string>();
        if (entry.is_object()) {
            auto it = entry.find("url");
            if (it != entry.end() && it->is_string()) return it->get<std::string>();
        }
        return std::nullopt;
    };
    auto any = [&](const std::vector<Json>& list) {
        return std::any_of(list.begin(), list.end(), [&](const Json& e) {
            auto p = pattern_of(e);
            return p && url_matches(*p, url);
        });
    };
    return any(allow) && !any(deny);
}

std::string os_error_text(int err) {
    char buf[256];
    // The GNU strerror_r may return a static string instead of filling buf, so its return value is
    // used rather than buf. The result reads like "No such file or directory (os error 2)".
    const char* msg = strerror_r(err, buf, sizeof buf);  // GNU variant
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace host::services
