// The Secret Service backend's failure kinds: the D-Bus answers that mean
// "no Secret Service on this desktop", then the backend on real session
// buses, one kind of bus per run (PELMORA_EXPECT_SECRET_SERVICE, set by
// CMakeLists.txt): "none", a bus on which nothing provides the service;
// "no-bus", no session bus to reach; "cannot-store", a real gnome-keyring
// with no collection and nothing to prompt for one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <libsecret/secret.h>

#include "platform/credential_store.hpp"
#include "secret_error.hpp"

using platform::CredentialError;
using Kind = CredentialError::Kind;

namespace {

struct Answer {
    GQuark domain;
    int code;
    bool no_service;
};

TEST(SecretServiceErrors, TheBusAnswersThatMeanNoServiceOnThisDesktop) {
    const Answer answers[] = {
        {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, true},
        {G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, true},
        {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED, true},
        {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED, true},
        {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_SIGNALED, true},
        {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND, true},
        {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_INVALID, true},
        // a service that is there: locked, refusing, slow or gone quiet
        {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, false},
        {G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, false},
        {G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT, false},
        {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, false},
        {G_DBUS_ERROR, G_DBUS_ERROR_FAILED, false},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, false},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, false},
        {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, false},
        {SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, false},
    };
    for (const auto& a : answers) {
        GError* e = g_error_new_literal(a.domain, a.code, "text");
        EXPECT_EQ(platform::names_no_secret_service(e), a.no_service) << g_quark_to_string(a.domain) << " " << a.code;
        g_error_free(e);
    }
    EXPECT_FALSE(platform::names_no_secret_service(nullptr));
}

std::string expected_bus() {
    const char* e = std::getenv("PELMORA_EXPECT_SECRET_SERVICE");
    return e ? e : "";
}

class OnThisBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (expected_bus().empty()) GTEST_SKIP() << "run by CTest on a bus of the kind it names";
    }
    std::shared_ptr<platform::CredentialBackend> store = platform::secret_service_backend("Pelmora test");
    platform::CredentialEntry entry{store, "pro.velbrook.pelmora.test", "probe"};
};

TEST_F(OnThisBus, EveryOperationFailsWithTheKindOfThisBus) {
    const std::string bus = expected_bus();
    const std::string prefix = "Couldn't access platform secure storage: ";
    if (bus == "none" || bus == "no-bus") {
        auto read = entry.get_password();
        ASSERT_FALSE(read.ok());
        auto write = entry.set_password("secret");
        auto remove = entry.delete_credential();
        ASSERT_TRUE(write && remove);
        for (const CredentialError& e : {read.error(), *write, *remove}) {
            EXPECT_EQ(e.kind, Kind::NoService) << e.text();
            EXPECT_TRUE(e.text().starts_with(prefix)) << e.text();
            EXPECT_GT(e.text().size(), prefix.size()) << "the bus's own text follows";
        }
        if (bus == "none") {
            EXPECT_EQ(read.error().detail, "The name org.freedesktop.secrets was not provided by any .service files");
        }
        // the store's own limit comes first, whatever the bus
        auto too_long = entry.set_password(std::string(1281, 'a'));
        ASSERT_TRUE(too_long);
        EXPECT_EQ(too_long->kind, Kind::TooLong);
    } else if (bus == "cannot-store") {
        auto write = entry.set_password("secret");
        ASSERT_TRUE(write);
        EXPECT_NE(write->kind, Kind::NoService) << write->text();
        EXPECT_EQ(write->text(), "Platform secure storage failure: the credential store did not answer within 2 s");
    } else {
        FAIL() << "unknown kind of bus " << bus;
    }
}

}  // namespace
