/*
 * Reads a command's named arguments from an invocation body, which holds either JSON or a bytes
 * payload, and words the errors for mismatches. text, optional_text and byte_list check in one
 * order: the body's kind, whether it is an object, the key, then the value's JSON type. describe
 * renders the value found for these messages, with quoted_debug and float_text formatting strings
 * and floats. Every failure text passes through invalid_args, so all share one prefix naming key
 * and command.
 */
#include "pelmora/args.hpp"

#include <charconv>
#include <cstdio>

namespace pelmora::args {
namespace {

// Caps the space byte_list reserves before reading, whatever size the array has; a longer array
// still fits, as the vector grows past it.
constexpr std::size_t byte_list_reserve = 1'048'576;

std::string quoted_debug(const std::string& s) {
    std::string out = "\"";
    // Bytes are read as unsigned char so that bytes from 0x80 up are not negative, miss the
    // control test below and pass through unchanged.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

std::string float_text(double d) {
    char buf[64];
    // to_chars gives the shortest text that reads back to d, so 2.0 comes out as 2; 1e+20 and inf
    // already hold e or n and keep their form.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // 2 reads as "2.0"
    return s;
}

// The JSON object holding the arguments, or null when there is none.
const host::Json* object_of(const host::InvokeBody& body) {
    const auto* j = std::get_if<host::Json>(&body);
    return (j && j->is_object()) ? j : nullptr;
}

std::string missing(std::string_view command, std::string_view key) {
    return invalid_args(command, key,
                        "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    return invalid_args(command, key,
                        "command " + std::string(command) + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
}

}  // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(detail);
    return out;
}

// Arrays and objects are named without their contents, and integers keep their sign because signed
// and unsigned storage are read separately, e.g. -3 gives integer `-3`.
std::string describe(const host::Json& v) {
    switch (v.type()) {
    case host::Json::value_t::null: return "null";
    case host::Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case host::Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case host::Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case host::Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case host::Json::value_t::string: return "string " + quoted_debug(v.get_ref<const std::string&>());
    case host::Json::value_t::array: return "sequence";
    case host::Json::value_t::object: return "map";
    default: return "unexpected value";
    }
}

std::string invalid_type(const host::Json& found, std::string_view expected) {
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// A bytes payload is reported as such, and JSON that is not an object reads as the key missing.
// The returned pointer refers into body, so it is valid only while body lives unchanged.
host::Result<std::string*> text(host::InvokeBody& body, std::string_view command, std::string_view key) {
    auto* j = std::get_if<host::Json>(&body);
    if (!j) return host::Result<std::string*>::error(bytes_payload(command, key));
    if (!j->is_object()) return host::Result<std::string*>::error(missing(command, key));
    auto it = j->find(key);
    if (it == j->end()) return host::Result<std::string*>::error(missing(command, key));
    if (!it->is_string())
        return host::Result<std::string*>::error(invalid_args(command, key, invalid_type(*it, "a string")));
    return &it->get_ref<std::string&>();
}

host::Result<std::optional<std::string>> optional_text(const host::InvokeBody& body, std::string_view command,
                                                       std::string_view key) {
    using R = host::Result<std::optional<std::string>>;
    const host::Json* obj = object_of(body);
    // Unlike text, a bytes payload or a non-object body is none here, not an error, since
    // object_of gives null for both.
    if (!obj) return std::optional<std::string>();
    auto it = obj->find(key);
    if (it == obj->end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return R::error(invalid_args(command, key, invalid_type(*it, "a string")));
    return std::optional<std::string>(it->get<std::string>());
}

host::Result<std::vector<std::uint8_t>> byte_list(const host::InvokeBody& body, std::string_view command,
                                                  std::string_view key) {
    using R = host::Result<std::vector<std::uint8_t>>;
    // Checked before object_of, which gives null for bytes and for a non-object alike and so
    // cannot tell which message fits.
    if (!std::get_if<host::Json>(&body)) return R::error(bytes_payload(command, key));
    const host::Json* obj = object_of(body);
    if (!obj) return R::error(missing(command, key));
    auto it = obj->find(key);
    if (it == obj->end()) return R::error(missing(command, key));
    // read into bytes by the host already (only a list of plain bytes becomes one)
    if (it->is_binary()) return std::vector<std::uint8_t>(it->get_binary().begin(), it->get_binary().end());
    if (!it->is_array()) return R::error(invalid_args(command, key, invalid_type(*it, "a sequence")));
    std::vector<std::uint8_t> out;
    out.reserve(std::min(it->size(), byte_list_reserve));
    for (const auto& e : *it) {
        if (e.is_number_unsigned() || e.is_number_integer()) {
            // Both storage kinds are held to 0..255, e.g. -1 or 256 give invalid value: integer
            // `-1`, expected u8.
            const bool in_range = e.is_number_unsigned() ? e.get<std::uint64_t>() <= 255
                                                         : (e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255);
            if (!in_range)
                return R::error(invalid_args(command, key, "invalid value: " + describe(e) + ", expected u8"));
            out.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
        } else {
            // Anything not an integer fails by type, e.g. 1.0 gives invalid type: floating point
            // `1.0`, expected u8.
            return R::error(invalid_args(command, key, invalid_type(e, "u8")));
        }
    }
    return out;
}

}  // namespace pelmora::args
