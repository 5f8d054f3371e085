// UTF-8 helpers for the commands: counting and cutting by Unicode scalar
// values, lossy decoding, and the Unicode White_Space set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

// The first max_scalars scalar values of a valid UTF-8 text.
std::string_view first_scalars(std::string_view utf8, std::size_t max_scalars);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_white_space(char32_t c);

// Splits valid UTF-8 text at runs of White_Space characters.
std::vector<std::string_view> split_white_space(std::string_view utf8);

// Decodes one scalar value at i of valid UTF-8 text and advances i.
char32_t next_scalar(std::string_view utf8, std::size_t& i);

}  // namespace pelmora
