// Shared by the page-message tests and fuzz target: the arguments read as byte
// lists, and a message with its binary values written back as lists of numbers,
// to compare with what the JSON parser makes of the text.
#pragma once

#include "../src/internal.hpp"

namespace host::testing {

inline const ByteListArguments message_lists{{"drag_prepare", {"png", "icon"}}};

inline Json as_lists(Json j) {
    if (j.is_binary()) {
        Json out = Json::array();
        for (auto b : j.get_binary()) out.push_back(b);
        return out;
    }
    if (j.is_structured())
        for (auto& v : j) v = as_lists(std::move(v));
    return j;
}

}  // namespace host::testing
