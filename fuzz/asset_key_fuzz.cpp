// Fuzzes the app:// asset server's address-to-key rules: any address gives a
// key inside the table (or the main page), text that is UTF-8, and an answer
// of 200 or 500, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal.hpp"
#include "memory_assets.hpp"
#include "platform/credential_store.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const host::testing::MemoryAssets& table() {
    static const host::testing::MemoryAssets t = [] {
        host::testing::MemoryAssets a;
        a.files["/index.html"] = "<!doctype html><script nonce=\"__SCRIPT_NONCE__\"></script>";
        a.files["/splash.html"] = "<style nonce=\"__STYLE_NONCE__\"></style>";
        a.files["/assets/app.js"] = "1";
        a.files["/logo.svg"] = "<svg/>";
        a.files["/static/index.html"] = "<p>";
        return a;
    }();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view address(reinterpret_cast<const char*>(data), size);
    const std::string path = host::asset_path_from_address(address);
    // Only one leading "/" goes ("app://localhost//x" names the key "//x").
    check(!path.empty());
    check(platform::is_valid_utf8(path));

    const auto& assets = table();
    assets.asked.clear();
    const auto r = host::serve_asset(assets, "default-src 'self'", address, [] { return std::uint64_t{7}; });
    check(r.status == 200 && !assets.asked.empty());
    for (const auto& key : assets.asked) check(key.front() == '/' && key.find('\\') == std::string::npos);
    // Whatever is asked for, the answer is an asset of the table.
    const std::string body(r.body.begin(), r.body.end());
    bool page = false;
    for (const auto& [name, value] : r.headers)
        if (name == "Content-Security-Policy") page = true;
    bool from_table = page;
    for (const auto& [key, content] : assets.files)
        if (body == content) from_table = true;
    check(from_table);
    return 0;
}
