/*
 * Byte-level UTF-8 helpers over string_view: cutting to a number of scalars, repairing ill-formed
 * input, and splitting on Unicode White_Space. next_scalar does no validation, so
 * split_white_space yields meaningful words only for well-formed input, such as the output of
 * decode_utf8_lossy.
 */
#include "pelmora/text.hpp"

namespace pelmora {

// Only lead bytes are counted, not 10xxxxxx continuation bytes, so the cut falls on a sequence
// boundary. For "aéb" (61 C3 A9 62) with max 2, index 3 is reached with count 2, giving "aé". A
// max of 0 gives an empty view.
std::string_view first_scalars(std::string_view s, std::size_t max_scalars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) continue;
        if (count == max_scalars) return s.substr(0, i);
        ++count;
    }
    return s;
}

std::string decode_utf8_lossy(std::string_view s) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    while (i < n) {
        const std::uint8_t b = byte(i);
        if (b < 0x80) { out.push_back(static_cast<char>(b)); ++i; continue; }
        std::size_t len = 0;
        // These bounds reject overlong forms (E0 needs A0 or more, F0 needs 90 or more),
        // surrogates (ED up to 9F) and values past U+10FFFF (F4 up to 8F).
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b >= 0xE0 && b <= 0xEF) { len = 3; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
        else if (b >= 0xF0 && b <= 0xF4) { len = 4; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
        // C0, C1, F5 to FF and stray continuation bytes each become a single U+FFFD.
        if (len == 0) { out += replacement; ++i; continue; }
        // The longest valid prefix of the sequence is one maximal subpart.
        std::size_t k = 1;
        while (k < len && i + k < n) {
            const std::uint8_t c = byte(i + k);
            const std::uint8_t l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
            if (c < l || c > h) break;
            ++k;
        }
        if (k == len) out.append(s.substr(i, len));
        else out += replacement;
        // Scanning resumes at the byte that broke the sequence. So E2 82 41 yields one U+FFFD
        // followed by 'A', and a sequence cut short by the end of the input yields one U+FFFD.
        i += k;
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The length comes from the lead-byte mask, and i advances by that full length even when fewer
// bytes remain. i can therefore pass s.size(), and loops must test i < s.size().
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
        c = (c << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3Fu);
    i += len;
    return c;
}

// The words are views into s and are valid only while s's storage is. Runs of white space, or
// white space at either end, produce no empty words, so "  a  b " gives {"a", "b"}.
std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < s.size()) {
        const std::size_t at = i;
        const char32_t c = next_scalar(s, i);
        if (is_white_space(c)) {
            if (in_word) words.push_back(s.substr(start, at - start));
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            start = at;
        }
    }
    if (in_word) words.push_back(s.substr(start));
    return words;
}

}  // namespace pelmora
