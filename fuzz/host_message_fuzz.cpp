// Fuzzes the host's page-message reader against the JSON parser: whatever a
// page posts, the message means exactly what the parser makes of it, with the
// listed byte lists as binary values holding the same numbers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "message_lists.hpp"

namespace {

using host::Json;
using host::testing::as_lists;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Json want = Json::parse(text, nullptr, false);
    const Json got = host::parse_host_message(text, host::testing::message_lists);
    check(got.is_discarded() == want.is_discarded());
    if (!want.is_discarded()) check(as_lists(got) == want);
    return 0;
}
