/*
 * Quotes text as a JSON string literal, escaping quotes, backslashes and control bytes; a failure
 * result carries such a literal as its payload.
 */
#include "host/app.hpp"

namespace host {

std::string json_string(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        // Unsigned, so bytes from 0x80 up stay positive and pass through unchanged, leaving UTF-8
        // sequences intact.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

CommandResult CommandResult::failure_text(std::string_view message) {
    return {false, json_string(message)};
}

}  // namespace host
