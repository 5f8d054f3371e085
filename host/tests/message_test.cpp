// Page messages: byte lists of listed arguments come out as binary values,
// and every message means what the JSON parser makes of it.
#include <gtest/gtest.h>

#include "message_lists.hpp"

namespace {

using host::Json;
using host::testing::as_lists;

const host::ByteListArguments& lists = host::testing::message_lists;

// The keys of args that came out as binary values.
std::vector<std::string> binary_keys(const Json& j) {
    std::vector<std::string> out;
    if (!j.is_object() || !j.contains("args") || !j["args"].is_object()) return out;
    for (const auto& [k, v] : j["args"].items())
        if (v.is_binary()) out.push_back(k);
    return out;
}

TEST(HostMessage, ByteListsReadStraightIntoBytesAndEveryMessageMeansWhatTheParserReads) {
    const std::string pre = R"({"cmd":"drag_prepare","args":{"slug":"a","svg":"<svg/>",)";
    struct Case {
        std::string text;
        std::vector<std::string> binary;  // keys read as bytes
    };
    const std::vector<Case> cases = {
        {pre + R"("png":[0,1,9,10,99,100,255]}})", {"png"}},
        {pre + "\"png\" : [ 1 ,\n\t2\r, 3 ] }}", {"png"}},
        {pre + R"("png":[]}})", {"png"}},
        {pre + R"("png":[1],"icon":[2,3]}})", {"icon", "png"}},
        {R"( { "cmd" : "drag_prepare" , "args" : { "png" : [7] } } )", {"png"}},
        // a key inside a string, or deeper down, is not the argument
        {R"({"cmd":"drag_prepare","args":{"svg":"\"png\":[1]\\","png":[2]}})", {"png"}},
        {R"({"cmd":"drag_prepare","args":{"other":{"png":[1]},"list":[[1],{"a":"]"}],"png":[3]}})", {"png"}},
        {R"({"cmd":"drag_prepare","args":{"png":[4],"svg":"é ✓ \u00e9"},"extra":[1,{"b":2}]})", {"png"}},
        // left to the parser: values an argument error names, numbers in other forms
        {pre + R"("png":[1,256]}})", {}},
        {pre + R"("png":[1000]}})", {}},
        {pre + R"("png":[-1]}})", {}},
        {pre + R"("png":[-0]}})", {}},
        {pre + R"("png":[1.5]}})", {}},
        {pre + R"("png":[2.0]}})", {}},
        {pre + R"("png":[1e2]}})", {}},
        {pre + R"("png":[18446744073709551616]}})", {}},
        {pre + R"("png":["a\"b"]}})", {}},
        {pre + R"("png":[null,true]}})", {}},
        {pre + R"("png":[[1]]}})", {}},
        {pre + R"("png":"AAAA"}})", {}},
        {pre + R"("png":{"0":1}}})", {}},
        {pre + R"("png":null}})", {}},
        // repeated or escaped keys: the parser decides which value counts
        {pre + R"("png":[1],"png":[2]}})", {}},
        {pre + R"("p\u006eg":[1]}})", {}},
        {R"({"cmd":"drag_prepare","args":{"png":[1]},"args":{"png":[]}})", {}},
        {R"({"cmd":"drag_prepare","args":{"png":[1]},"cmd":"log_js"})", {}},
        {R"({"cmd":"drag_\u0070repare","args":{"png":[1]}})", {}},
        // other commands, and args before cmd
        {R"({"cmd":"log_js","args":{"png":[1]}})", {}},
        {R"({"args":{"png":[1]},"cmd":"drag_prepare"})", {}},
        {R"({"cmd":"drag_prepare","bytes":"AAE="})", {}},
        {R"([{"cmd":"drag_prepare","args":{"png":[1]}}])", {}},
        // not JSON at all
        {pre + R"("png":[01]}})", {}},
        {pre + R"("png":[1,]}})", {}},
        {pre + R"("png":[1 2]}})", {}},
        {pre + R"("png":[1,2})", {}},
        {pre + R"("png":[1,2]]}})", {}},
        {pre + R"("png":[1,2]}} x)", {}},
        {pre + R"("png":[1,2]})", {}},
        {pre + R"("png" [1,2]}})", {}},
        {R"({"cmd":"drag_prepare","args":{"png":[1],}})", {}},
        {R"({"cmd":"drag_prepare","args":{"png":[1]},})", {}},
        {R"({"cmd":"drag_prepare","args":{"svg":"unterminated,"png":[1]}})", {}},
        {"", {}},
        {"{", {}},
        {"{}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Json got = host::parse_host_message(c.text, lists);
        const Json want = Json::parse(c.text, nullptr, false);
        EXPECT_EQ(binary_keys(got), c.binary);
        ASSERT_EQ(got.is_discarded(), want.is_discarded());
        if (!want.is_discarded()) {
            EXPECT_EQ(as_lists(got), want);
        }
        // nothing is listed: the parser's reading, untouched
        const Json plain = host::parse_host_message(c.text, {});
        EXPECT_EQ(plain.is_discarded(), want.is_discarded());
        if (!want.is_discarded()) {
            EXPECT_EQ(plain, want);
        }
    }
}

TEST(HostMessage, ALargeByteListKeepsEveryEntry) {
    std::string text = R"({"cmd":"drag_prepare","args":{"slug":"big","png":[)";
    std::vector<std::uint8_t> want;
    for (int i = 0; i < 300000; ++i) {
        const auto b = static_cast<std::uint8_t>((i * 7 + (i >> 8)) & 255);
        want.push_back(b);
        if (i) text += ',';
        text += std::to_string(b);
    }
    text += "]}}";
    const Json got = host::parse_host_message(text, lists);
    ASSERT_TRUE(got["args"]["png"].is_binary());
    EXPECT_EQ(static_cast<const std::vector<std::uint8_t>&>(got["args"]["png"].get_binary()), want);
    EXPECT_EQ(got["args"]["slug"], "big");
}

}  // namespace
