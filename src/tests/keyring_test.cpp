// The session store on a real Secret Service (gnome-keyring on the private
// desktop of tools/with-desktop), and without any Secret Service at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <libsecret/secret.h>

#include "pelmora/session_store.hpp"
#include "session_calls.hpp"

using testing_support::call_command;
using testing_support::fails;
using testing_support::ok;
using testing_support::repeat;

namespace {

// Only on the throwaway keyring: never touch a developer's real session.
bool on_private_desktop() {
    // Both conditions must hold: the marker says the private desktop is up, and the
    // no-Secret-Service run sets its own variable, so that run is kept off the keyring tests.
    const char* d = std::getenv("PELMORA_DESKTOP");
    return d && std::strcmp(d, "1") == 0 && !std::getenv("PELMORA_EXPECT_NO_SECRET_SERVICE");
}

const SecretSchema* lookup_schema() {
    // Built once by the lambda. The memset leaves the unused attribute slots null, and libsecret
    // reads a null name as the end of the attribute list, so only the two attributes below take
    // part.
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "other.program.Schema";  // entries are found by their attributes alone
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// What another Secret Service client sees under the two attributes.
std::optional<std::string> stored_by_attributes() {
    GError* error = nullptr;
    // Reads the item the way any other Secret Service client would. A missing item returns null
    // with no error and gives nullopt; a bus or service error fails the test and also gives
    // nullopt.
    SecretValue* v = secret_password_lookup_binary_sync(lookup_schema(), nullptr, &error, "service",
                                                        "pro.velbrook.pelmora", "username", "session", nullptr);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return std::nullopt;
    }
    if (!v) return std::nullopt;
    gsize n = 0;
    const gchar* bytes = secret_value_get(v, &n);
    // The length comes from secret_value_get, so the bytes are copied as stored rather than up to
    // a first NUL.
    std::string out(bytes, n);
    secret_value_unref(v);
    return out;
}

// Writes an item under the same two attributes, but with the label "raw", without going through
// the program. This lets a test plant a value the program itself would not store.
void store_raw(std::string_view bytes) {
    SecretValue* v = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    secret_password_store_binary_sync(lookup_schema(), SECRET_COLLECTION_DEFAULT, "raw", v, nullptr, &error,
                                      "service", "pro.velbrook.pelmora", "username", "session", nullptr);
    secret_value_unref(v);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
}

// Searches with SECRET_SEARCH_ALL and reads only the first item's label, which shows how the
// program names its item. With no match, the list is null, g_list_free_full accepts it, and the
// result stays nullopt.
std::optional<std::string> item_label() {
    GError* error = nullptr;
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("pro.velbrook.pelmora"));
    g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>("session"));
    GList* items = secret_password_searchv_sync(lookup_schema(), attrs, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attrs);
    std::optional<std::string> label;
    if (items) {
        auto* retrievable = SECRET_RETRIEVABLE(items->data);
        gchar* l = secret_retrievable_get_label(retrievable);
        label = l;
        g_free(l);
    }
    g_list_free_full(items, g_object_unref);
    if (error) g_error_free(error);
    return label;
}

class Keyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (!on_private_desktop()) GTEST_SKIP() << "needs the private desktop of tools/with-desktop";
        (void)pelmora::load_session_blocking();  // drain a prefetch of an earlier test
        // Every test starts with no stored session, so an expected null or "earlier" value depends
        // only on that test's own calls.
        ASSERT_EQ(call_command("session_clear"), ok("null"));
    }
};

}  // namespace

TEST_F(Keyring, SetGetClear) {
    // Getting or clearing an empty store both answer null rather than failing.
    EXPECT_EQ(call_command("session_get"), ok("null"));
    EXPECT_EQ(call_command("session_clear"), ok("null"));
    const std::string record = R"({"access":"t\"1","refresh":"r\\2","exp":1700000000000})";
    EXPECT_EQ(call_command("session_set", {{"value", record}}), ok("null"));
    // The record holds a quote and a backslash. The store must keep the raw bytes, while
    // session_get hands them back as a JSON string literal, escaped by host::json_string.
    EXPECT_EQ(stored_by_attributes(), record);
    EXPECT_EQ(item_label(), "Pelmora session");
    EXPECT_EQ(call_command("session_get"), ok(host::json_string(record)));
    // A second set replaces the item in place, because the next get sees only the new value.
    EXPECT_EQ(call_command("session_set", {{"value", "second"}}), ok("null"));
    EXPECT_EQ(call_command("session_get"), ok("\"second\""));
    EXPECT_EQ(call_command("session_clear"), ok("null"));
    EXPECT_EQ(stored_by_attributes(), std::nullopt);
    EXPECT_EQ(call_command("session_get"), ok("null"));
}

TEST_F(Keyring, Limits) {
    // The cases show two limits, and the byte limit is checked first. 4096 bytes pass it and 4097
    // fail with "too long". Then 1280 ASCII characters pass and 1281 fail with too_big, so the
    // UTF-16 limit allows 1280 units. 1280 two-byte sequences make 1280 units and pass. 700
    // four-byte sequences each need a surrogate pair, which makes 1400 units, and they fail.
    const std::string too_big = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
    struct Case {
        std::string value;
        host::CommandResult answer;
    };
    const std::vector<Case> cases = {
        {repeat("a", 1280), ok("null")},
        {repeat("a", 4096), fails(too_big)},
        {repeat("a", 4097), fails("too long")},
        {repeat("\xC3\xA9", 1280), ok("null")},
        {repeat("\xF0\x9F\x98\x80", 700), fails(too_big)},
    };
    for (const auto& c : cases) {
        // Storing "earlier" first lets a failed set show that it left the earlier value in place.
        ASSERT_EQ(call_command("session_set", {{"value", "earlier"}}), ok("null"));
        EXPECT_EQ(call_command("session_set", {{"value", c.value}}), c.answer) << c.value.size();
        const std::string expected = c.answer.ok ? c.value : "earlier";
        EXPECT_EQ(stored_by_attributes(), expected) << c.value.size();
        EXPECT_EQ(call_command("session_get"), ok(host::json_string(expected))) << c.value.size();
    }
}

TEST_F(Keyring, NonUtf8SecretOfAnotherProgram) {
    // A foreign item whose bytes are not UTF-8 makes get fail, but a set still overwrites it, so
    // the session can recover.
    store_raw("\xFF\xFE\x00x");
    EXPECT_EQ(call_command("session_get"), fails("Data is not UTF-8 encoded"));
    EXPECT_EQ(call_command("session_set", {{"value", "fresh"}}), ok("null"));
    EXPECT_EQ(call_command("session_get"), ok("\"fresh\""));
}

// The prefetch reads the store once, in the background. The first get is answered from that read
// even though the store changed in the meantime; the second get reads the store again.
TEST_F(Keyring, PrefetchAnswersTheFirstGetOnly) {
    ASSERT_EQ(call_command("session_set", {{"value", "at start"}}), ok("null"));
    pelmora::start_session_prefetch();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it read
    ASSERT_EQ(call_command("session_set", {{"value", "changed"}}), ok("null"));
    EXPECT_EQ(call_command("session_get"), ok("\"at start\""));
    EXPECT_EQ(call_command("session_get"), ok("\"changed\""));
}

TEST_F(Keyring, TwoGetsAtOnce) {
    // Two concurrent gets racing for one prefetched result must both answer "v", whether they are
    // served from the prefetch or from the store.
    ASSERT_EQ(call_command("session_set", {{"value", "v"}}), ok("null"));
    pelmora::start_session_prefetch();
    std::vector<host::CommandResult> answers(2);
    std::thread a([&] { answers[0] = call_command("session_get"); });
    std::thread b([&] { answers[1] = call_command("session_get"); });
    a.join();
    b.join();
    EXPECT_EQ(answers[0], ok("\"v\""));
    EXPECT_EQ(answers[1], ok("\"v\""));
}

// The page tells "no credential store" apart by the kind, not the text.
host::CommandResult no_store(std::string_view failure) {
    return {false, host::Json{{"kind", "no_store"}, {"message", failure}}.dump()};
}

TEST(NoSecretService, TheSessionIsKeptForThisRunAndTheKindSaysWhy) {
    if (!std::getenv("PELMORA_EXPECT_NO_SECRET_SERVICE")) GTEST_SKIP() << "run with the session bus pointing nowhere";
    // The message's suffix depends on the bus error, so it is read from the first answer and
    // reused in every comparison after it.
    auto first = call_command("session_get");
    ASSERT_FALSE(first.ok);
    const auto failure = host::Json::parse(first.json);
    ASSERT_TRUE(failure.is_object()) << first.json;
    const std::string text = failure.value("message", "");
    EXPECT_TRUE(text.starts_with("Couldn't access platform secure storage: ")) << text;
    EXPECT_EQ(first, no_store(text));

    // With no store, a set still reports no_store, yet the value is kept in memory, and later gets
    // answer from there.
    EXPECT_EQ(call_command("session_set", {{"value", "one"}}), no_store(text));
    EXPECT_EQ(call_command("session_get"), ok("\"one\""));
    EXPECT_EQ(call_command("session_set", {{"value", "two"}}), no_store(text));
    EXPECT_EQ(call_command("session_get"), ok("\"two\""));
    // Limits are checked before the store is reached, and keep what was kept.
    EXPECT_EQ(call_command("session_set", {{"value", repeat("a", 4097)}}), fails("too long"));
    // 1281 ASCII characters exceed the 1280-unit limit, and the value kept in memory stays "two".
    EXPECT_EQ(call_command("session_set", {{"value", repeat("a", 1281)}}),
              fails("Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"));
    EXPECT_EQ(call_command("session_get"), ok("\"two\""));
    EXPECT_EQ(call_command("session_clear"), ok("null"));
    // Clearing empties the in-memory copy, so a get falls through to the missing store again.
    EXPECT_EQ(call_command("session_get"), no_store(text));
    EXPECT_EQ(call_command("session_clear"), ok("null"));
}
