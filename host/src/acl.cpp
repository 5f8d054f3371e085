// The command layer's permission check over the compiled permission tables.
#include "internal.hpp"

namespace host {

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }
std::string acl_refusal_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

CallOrigin origin_of_page(std::string_view page_url) {
    const std::string origin(kAppOrigin);
    const bool local = page_url == origin || (page_url.size() > origin.size() &&
                                              page_url.substr(0, origin.size()) == origin &&
                                              (page_url[origin.size()] == '/' || page_url[origin.size()] == '?' ||
                                               page_url[origin.size()] == '#'));
    return CallOrigin{local, std::string(page_url)};
}

// "*" (and "**") any text, "?" one character; everything else literal.
bool glob_match(std::string_view p, std::string_view t) {
    // Greedy matching with one backtrack point: star is the pattern index just past the last run
    // of '*', and mark is the text index where that star began matching. On a mismatch the star
    // swallows one more character and matching restarts after it. Example: "a*c" on "abbc" meets
    // 'b' against 'c', backs off twice, then matches.
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && p[pi] == t[ti]))) {
            ++pi; ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            while (pi < p.size() && p[pi] == '*') ++pi;
            star = pi;
            mark = ti;
        } else if (star != std::string_view::npos) {
            pi = star;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // Trailing stars match the empty rest, so "abc*" matches "abc".
    return pi == p.size();
}

namespace {

// A Local grant needs a local caller; any other kind needs a non-local caller whose address fits
// the grant's pattern. Past that, one matching webview or window label pattern is enough.
bool grant_matches(const ResolvedCommandEntry& e, const CallOrigin& origin, std::string_view window,
                   std::string_view webview) {
    if (e.context.kind == ExecutionContext::Kind::Local) {
        if (!origin.local) return false;
    } else {
        if (origin.local || !glob_match(e.context.url_pattern, origin.url)) return false;
    }
    for (const auto& p : e.webviews)
        if (glob_match(p, webview)) return true;
    for (const auto& p : e.windows)
        if (glob_match(p, window)) return true;
    return false;
}

}  // namespace

// A matching denial returns the default decision at once, refused with no grants, whatever allow
// entries exist. Otherwise every matching allow entry is collected. The pointers point into tables
// and are valid only as long as it is.
AclDecision check_command(const PermissionTables& tables, std::string_view command, const CallOrigin& origin,
                          std::string_view window_label, std::string_view webview_label) {
    AclDecision d;
    const std::string name(command);
    if (auto it = tables.denied_commands.find(name); it != tables.denied_commands.end())
        for (const auto& e : it->second)
            if (grant_matches(e, origin, window_label, webview_label)) return d;  // an explicit denial wins
    if (auto it = tables.allowed_commands.find(name); it != tables.allowed_commands.end())
        for (const auto& e : it->second)
            if (grant_matches(e, origin, window_label, webview_label)) d.grants.push_back(&e);
    d.allowed = !d.grants.empty();
    return d;
}

// Appends to allow and deny without clearing them. Grants without a scope id, or whose id is
// absent from the table, add nothing; the service's global scope is appended last.
void gather_scopes(const PermissionTables& tables, std::string_view service,
                   const std::vector<const ResolvedCommandEntry*>& grants, std::vector<Json>& allow,
                   std::vector<Json>& deny) {
    for (const auto* g : grants) {
        if (!g->scope_id) continue;
        if (auto it = tables.command_scopes.find(*g->scope_id); it != tables.command_scopes.end()) {
            allow.insert(allow.end(), it->second.allow.begin(), it->second.allow.end());
            deny.insert(deny.end(), it->second.deny.begin(), it->second.deny.end());
        }
    }
    if (auto it = tables.global_scopes.find(std::string(service)); it != tables.global_scopes.end()) {
        allow.insert(allow.end(), it->second.allow.begin(), it->second.allow.end());
        deny.insert(deny.end(), it->second.deny.begin(), it->second.deny.end());
    }
}

}  // namespace host
