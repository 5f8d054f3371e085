// Reads one page message. A byte list of a named command argument (a drag
// image: millions of entries) is decoded straight into bytes while the text
// is scanned, so no JSON node is made or freed for each of its entries; the
// rest of the message, with that list cut out, goes through the JSON parser.
// Whatever the fast reading does not take as it is (a number written in
// another form, a value out of range, a repeated key, an escape in a key) is
// parsed whole, as before, so every argument error reads the same.
#include <algorithm>

#include "internal.hpp"

namespace host {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_ws(std::string_view s, std::size_t i) {
    while (i < s.size() && is_ws(s[i])) ++i;
    return i;
}

// `i` at an opening quote: the index after the closing one, or npos.
std::size_t skip_string(std::string_view s, std::size_t i, bool* escaped = nullptr) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '"') return i + 1;
        if (s[i] == '\\') {
            if (escaped) *escaped = true;
            ++i;
        }
    }
    return npos;
}

// One value, not checked (the parser checks it afterwards): the index after it, or npos.
std::size_t skip_value(std::string_view s, std::size_t i) {
    if (i >= s.size()) return npos;
    if (s[i] == '"') return skip_string(s, i);
    if (s[i] == '{' || s[i] == '[') {
        std::size_t depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                i = skip_string(s, i);
                if (i == npos) return npos;
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return npos;
    }
    while (i < s.size() && !is_ws(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    return i;
}

// A key without escapes at `i`: its text, and `i` moved past the colon after it.
std::optional<std::string_view> read_key(std::string_view s, std::size_t& i) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    bool escaped = false;
    const std::size_t end = skip_string(s, i, &escaped);
    if (end == npos || escaped) return std::nullopt;
    const std::string_view key = s.substr(i + 1, end - i - 2);
    i = skip_ws(s, end);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = skip_ws(s, i + 1);
    return key;
}

enum class Next { member, end, bad };

// After a member of an object: moves past the comma and the space after it
// (another member follows) or past the closing brace (the object ends).
Next after_member(std::string_view s, std::size_t& i) {
    if (i == npos) return Next::bad;
    i = skip_ws(s, i);
    if (i < s.size() && s[i] == ',') {
        i = skip_ws(s, i + 1);
        return Next::member;
    }
    if (i < s.size() && s[i] == '}') {
        ++i;
        return Next::end;
    }
    return Next::bad;
}

struct Cut {
    std::size_t begin;
    std::size_t end;
    std::string key;
    std::vector<std::uint8_t> bytes;
};

// `i` at an opening bracket: the index after the closing one with the entries
// in `out`, or npos when the list holds anything but integers 0 to 255 written plainly.
std::size_t read_byte_list(std::string_view s, std::size_t i, std::vector<std::uint8_t>& out) {
    if (i >= s.size() || s[i] != '[') return npos;
    const char* p = s.data() + i + 1;
    const char* const end = s.data() + s.size();
    auto ws = [&] {
        while (p < end && is_ws(*p)) ++p;
    };
    ws();
    if (p < end && *p == ']') return static_cast<std::size_t>(p + 1 - s.data());
    out.reserve(static_cast<std::size_t>(end - p) / 2 + 1);
    for (;;) {
        if (p >= end || !is_digit(*p)) return npos;
        unsigned v = static_cast<unsigned>(*p++ - '0');
        if (v != 0) {
            for (int k = 0; k < 2 && p < end && is_digit(*p); ++k) v = v * 10 + static_cast<unsigned>(*p++ - '0');
        }
        // a leading zero, a fourth digit or more than 255: the parser's reading decides
        if ((p < end && is_digit(*p)) || v > 255) return npos;
        out.push_back(static_cast<std::uint8_t>(v));
        ws();
        if (p >= end) return npos;
        if (*p == ']') return static_cast<std::size_t>(p + 1 - s.data());
        if (*p != ',') return npos;
        ++p;
        ws();
    }
}

}  // namespace

Json parse_host_message(std::string_view text, const ByteListArguments& byte_lists) {
    auto whole = [&] { return Json::parse(text, nullptr, false); };
    if (byte_lists.empty()) return whole();

    std::size_t i = skip_ws(text, 0);
    if (i >= text.size() || text[i] != '{') return whole();
    i = skip_ws(text, i + 1);
    std::string_view cmd;
    bool cmd_seen = false;
    bool args_seen = false;
    const std::set<std::string, std::less<>>* keys = nullptr;
    std::vector<Cut> cuts;
    if (i < text.size() && text[i] == '}') return whole();
    for (;;) {
        const auto key = read_key(text, i);
        if (!key) return whole();
        if (*key == "cmd") {
            if (cmd_seen) return whole();
            cmd_seen = true;
            bool escaped = false;
            const std::size_t end = i < text.size() && text[i] == '"' ? skip_string(text, i, &escaped) : npos;
            if (end == npos || escaped) return whole();
            cmd = text.substr(i + 1, end - i - 2);
            if (auto it = byte_lists.find(cmd); it != byte_lists.end()) keys = &it->second;
            i = end;
        } else if (*key == "args") {
            if (args_seen) return whole();
            args_seen = true;
            if (!keys || i >= text.size() || text[i] != '{') {
                i = skip_value(text, i);
            } else {
                i = skip_ws(text, i + 1);
                if (i < text.size() && text[i] == '}') {
                    ++i;
                } else {
                    for (;;) {
                        const auto name = read_key(text, i);
                        if (!name) return whole();
                        const bool listed = keys->count(*name) != 0;
                        if (listed && std::any_of(cuts.begin(), cuts.end(), [&](const Cut& c) { return c.key == *name; }))
                            return whole();
                        Cut cut{i, npos, std::string(*name), {}};
                        if (listed) cut.end = read_byte_list(text, i, cut.bytes);
                        if (cut.end != npos) {
                            i = cut.end;
                            cuts.push_back(std::move(cut));
                        } else {
                            i = skip_value(text, i);
                        }
                        const Next next = after_member(text, i);
                        if (next == Next::bad) return whole();
                        if (next == Next::end) break;
                    }
                }
            }
        } else {
            i = skip_value(text, i);
        }
        const Next next = after_member(text, i);
        if (next == Next::bad) return whole();
        if (next == Next::end) break;
    }
    if (cuts.empty()) return whole();

    // The message with each list cut down to "[]": small, so the parser is quick on it.
    std::string rest;
    std::size_t from = 0;
    for (const Cut& c : cuts) {
        rest.append(text.substr(from, c.begin - from)).append("[]");
        from = c.end;
    }
    rest.append(text.substr(from));
    Json message = Json::parse(rest, nullptr, false);
    auto c = message.is_object() ? message.find("cmd") : message.end();
    auto a = message.is_object() ? message.find("args") : message.end();
    if (c == message.end() || !c->is_string() || c->get_ref<const std::string&>() != cmd || a == message.end() ||
        !a->is_object())
        return whole();
    for (Cut& cut : cuts) {
        auto it = a->find(cut.key);
        if (it == a->end() || !it->is_array() || !it->empty()) return whole();
        *it = Json::binary(std::move(cut.bytes));
    }
    return message;
}

}  // namespace host
