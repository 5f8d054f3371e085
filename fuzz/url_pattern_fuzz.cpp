// Fuzzes the URL-pattern matcher of the HTTP and opener scopes against
// addresses. The input is a pattern and an address separated by a line feed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/services.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool lower_case(const std::string& s) {
    for (char c : s)
        if (c >= 'A' && c <= 'Z') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = in.find('\n');
    const std::string_view pattern = in.substr(0, cut);
    const std::string_view url = cut == std::string_view::npos ? in : in.substr(cut + 1);

    const bool matched = host::services::url_matches(pattern, url);
    if (const auto parsed = host::services::parse_url(url)) {
        check(lower_case(parsed->scheme) && lower_case(parsed->host));
        check(!parsed->port || *parsed->port <= 65535);
        (void)parsed->authority();
    } else {
        // An address the matcher cannot read is never allowed.
        check(!matched);
    }
    // A deny entry always wins over an allow entry.
    const std::vector<host::Json> entries{host::Json{{"url", std::string(pattern)}}};
    const bool allowed = host::services::scope_allows(entries, {}, url);
    check(allowed == matched);
    check(!host::services::scope_allows(entries, entries, url));
    (void)host::services::scope_allows({host::Json(std::string(pattern))}, {}, url);
    return 0;
}
