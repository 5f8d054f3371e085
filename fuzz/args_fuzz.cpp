// Fuzzes the dispatcher's argument reader on any JSON a page can send: a
// byte list is read only from an array of integers 0 to 255, texts only from
// strings, and every refusal is the argument error for that key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pelmora/args.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    host::Json parsed = host::Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return 0;
    const host::Json as_sent = parsed;
    const std::string prefix = "invalid args `png` for command `drag_prepare`: ";

    // The value under "png", as drag_prepare reads it, and the whole value in its place.
    for (host::Json args : {parsed, host::Json{{"png", parsed}}}) {
        const host::Json png = args.is_object() && args.contains("png") ? args["png"] : host::Json();
        host::InvokeBody body(args);
        auto bytes = pelmora::args::byte_list(body, "drag_prepare", "png");
        if (bytes) {
            check(png.is_array() && png.size() == bytes.value().size());
            for (std::size_t i = 0; i < png.size(); ++i)
                check(png[i].is_number_integer() && png[i].get<std::int64_t>() == bytes.value()[i]);
        } else {
            check(bytes.error().starts_with(prefix) && bytes.error().size() > prefix.size());
        }

        auto slug = pelmora::args::text(body, "drag_prepare", "png");
        if (slug) check(png.is_string() && *slug.value() == png.get<std::string>());
        else check(slug.error().starts_with(prefix));

        auto done = pelmora::args::optional_text(body, "drag_prepare", "png");
        if (done && done.value()) check(png.is_string());
        if (!done) check(done.error().starts_with(prefix));
    }
    (void)pelmora::args::describe(as_sent);
    check(!pelmora::args::invalid_type(as_sent, "a string").empty());
    return 0;
}
