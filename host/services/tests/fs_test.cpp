/*
 * Tests the fs service: write_file writing whole files, and the open, write and close sequence
 * that works through a resource id. It also checks that paths not added to ChosenPaths are
 * refused, that failed system calls report their error text, and that base64 round-trips. Because
 * fs writes only chosen paths, each test adds its target to the process-wide ChosenPaths singleton
 * before calling. Files are checked through svctest::read_file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../src/internal.hpp"
#include "host/services.hpp"
#include "support.hpp"

using host::Json;
using host::services::ChosenPaths;
using svctest::Caller;
using svctest::TempDir;

namespace {

// Encodes the raw bytes of s, including any NUL, in the form fs expects for its data argument.
std::string b64(const std::string& s) {
    return host::services::base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

TEST(FsService, WritesAChosenFileWholeAndReplacesOldContent) {
    TempDir dir;
    std::string path = dir.path() + "/qr.png";
    ChosenPaths::instance().add(path);
    auto fs = host::make_fs();
    Caller c;
    // The explicit length of 17 keeps the embedded NUL and the bytes after it.
    std::string bytes("\x89PNG\r\n\x1a\n\0\xff binary", 17);
    auto a = c.call_wait(*fs, "write_file", {{"path", path}, {"data", b64(bytes + bytes)}});
    ASSERT_TRUE(a->ok()) << a->error();
    EXPECT_EQ(a->value(), nullptr);
    a = c.call_wait(*fs, "write_file", {{"path", path}, {"data", b64(bytes)}});
    ASSERT_TRUE(a->ok()) << a->error();
    EXPECT_EQ(svctest::read_file(path), bytes);  // truncated, not appended
    // Empty data leaves an empty file.
    a = c.call_wait(*fs, "write_file", {{"path", path}, {"data", ""}});
    ASSERT_TRUE(a->ok()) << a->error();
    EXPECT_EQ(svctest::read_file(path), "");
}

TEST(FsService, RefusesPathsTheUserDidNotChoose) {
    TempDir dir;
    auto fs = host::make_fs();
    Caller c;
    std::string path = dir.path() + "/elsewhere.txt";
    auto a = c.call_wait(*fs, "write_file", {{"path", path}, {"data", b64("x")}});
    EXPECT_EQ(a->error(), "forbidden path: " + path);
    struct stat st {};
    // The path check comes before any file is opened, so the refused path is not created.
    EXPECT_NE(::stat(path.c_str(), &st), 0);  // nothing created
    a = c.call_wait(*fs, "open", {{"path", path}, {"options", {{"write", true}, {"create", true}}}});
    EXPECT_EQ(a->error(), "forbidden path: " + path);
}

TEST(FsService, ReportsSystemErrorsWithTheirNumber) {
    TempDir dir;
    auto fs = host::make_fs();
    Caller c;
    struct Case {
        std::string path;
        std::string error;
    };
    ::mkdir((dir.path() + "/ro").c_str(), 0500);
    const Case cases[] = {
        {dir.path() + "/missing/qr.png", "No such file or directory (os error 2)"},
        {dir.path(), "Is a directory (os error 21)"},
    };
    for (const auto& cs : cases) {
        // Each path is allowed first, so the failure must come from the system call and not from
        // the path check.
        ChosenPaths::instance().add(cs.path);
        auto a = c.call_wait(*fs, "write_file", {{"path", cs.path}, {"data", b64("x")}});
        EXPECT_EQ(a->error(), cs.error) << cs.path;
    }
    if (::geteuid() != 0) {  // root writes anywhere
        std::string ro = dir.path() + "/ro/x";
        ChosenPaths::instance().add(ro);
        auto a = c.call_wait(*fs, "write_file", {{"path", ro}, {"data", b64("x")}});
        EXPECT_EQ(a->error(), "Permission denied (os error 13)");
    }
}

TEST(FsService, RejectsBadArguments) {
    auto fs = host::make_fs();
    Caller c;
    // The path is allowed, so these refusals must come from the arguments: a missing path, data
    // that is not base64, data that is not a string, and an unknown resource id.
    ChosenPaths::instance().add("/tmp/pelmora-svc-never-written");
    EXPECT_FALSE(c.call_wait(*fs, "write_file", {{"data", b64("x")}})->ok());
    EXPECT_FALSE(c.call_wait(*fs, "write_file", {{"path", "/tmp/pelmora-svc-never-written"}, {"data", "%%%"}})->ok());
    EXPECT_FALSE(c.call_wait(*fs, "write_file", {{"path", "/tmp/pelmora-svc-never-written"}, {"data", 5}})->ok());
    EXPECT_FALSE(c.call_wait(*fs, "write", {{"rid", 999}, {"data", b64("x")}})->ok());
    // handled starts true, so the check shows that the service cleared it for the unknown method
    // "remove".
    bool handled = true;
    c.call(*fs, "remove", Json::object(), {}, {}, &handled);
    EXPECT_FALSE(handled);
}

TEST(FsService, OpenWriteCloseAppendsInOrder) {
    TempDir dir;
    std::string path = dir.path() + "/export.csv";
    ChosenPaths::instance().add(path);
    auto fs = host::make_fs();
    Caller c;
    auto o = c.call_wait(*fs, "open", {{"path", path}, {"options", {{"write", true}, {"create", true}, {"truncate", true}}}});
    ASSERT_TRUE(o->ok()) << o->error();
    auto rid = o->value();
    auto w1 = c.call_wait(*fs, "write", {{"rid", rid}, {"data", b64("a,b\n")}});
    ASSERT_TRUE(w1->ok()) << w1->error();
    EXPECT_EQ(w1->value(), 4);
    ASSERT_TRUE(c.call_wait(*fs, "write", {{"rid", rid}, {"data", b64("1,2\n")}})->ok());
    ASSERT_TRUE(c.call_wait(*fs, "close", {{"rid", rid}})->ok());
    EXPECT_EQ(svctest::read_file(path), "a,b\n1,2\n");
    // After close the rid no longer names a file, so writing through it fails.
    EXPECT_FALSE(c.call_wait(*fs, "write", {{"rid", rid}, {"data", b64("late")}})->ok());  // closed
}

TEST(Base64, RoundTripsAndRefusesGarbage) {
    // Lengths 0 to 4 cover every remainder modulo 3, and the last string holds a NUL.
    for (std::string s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("\0\1\2\3", 4)}) {
        auto enc = b64(s);
        auto dec = host::services::base64_decode(enc);
        ASSERT_TRUE(dec) << enc;
        EXPECT_EQ(std::string(dec->begin(), dec->end()), s);
    }
    EXPECT_EQ(b64("hello"), "aGVsbG8=");
    EXPECT_FALSE(host::services::base64_decode("aGVsbG8"));   // missing padding
    EXPECT_FALSE(host::services::base64_decode("aGV sbG8="));
}

}  // namespace
