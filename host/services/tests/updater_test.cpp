// The updater: versions, request address, description reading, minisign
// checks with key pairs made here, installation into a temporary folder, and
// the service against a real HTTPS endpoint on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/services.hpp"
#include "host/updater.hpp"
#include "child_process.hpp"
#include "support.hpp"

using host::Json;
namespace up = host::updater;

namespace {

// ---- minisign signing, as the release tooling does it ----------------------------

struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Eight random bytes, written into both the public key and every signature; a mismatch is what
    // lets the verifier report a different key rather than a bad signature.
    unsigned char id[8];
};

KeyPair make_key() {
    // sodium_init returns 1 when already initialised, so >= 0 accepts repeated calls; the random
    // and signing calls below need it first.
    EXPECT_GE(sodium_init(), 0);
    KeyPair k;
    crypto_sign_keypair(k.pk, k.sk);
    randombytes_buf(k.id, sizeof k.id);
    return k;
}

std::string b64(const std::string& bytes) {
    return host::services::base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string raw(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string pubkey_b64(const KeyPair& k) {
    // A minisign public key file: an untrusted comment line, then base64 of the "Ed" tag, the key
    // id and the 32 key bytes (2 + 8 + 32 = 42 bytes). The whole file is base64-encoded again
    // because the config's pubkey carries it in that form.
    return b64("untrusted comment: minisign public key 0123456789ABCDEF\n" + b64("Ed" + raw(k.id, 8) + raw(k.pk, 32)) + "\n");
}

struct SignOptions {
    // Prehashed signatures sign a BLAKE2b digest of the data and are tagged "ED"; unhashed ones
    // sign the data itself and are tagged "Ed".
    bool prehashed = true;
    std::string trusted = "timestamp:1765800000\tfile:pelmora";
    // Lets a test write a trusted comment other than the one covered by the global signature.
    std::string trusted_shown;  // what the file claims, when different from what was signed
};

SignOptions unhashed() {
    SignOptions o;
    o.prehashed = false;
    return o;
}
SignOptions trusted(std::string signed_text, std::string shown = "") {
    SignOptions o;
    o.trusted = std::move(signed_text);
    o.trusted_shown = std::move(shown);
    return o;
}

// Follows the minisign layout. The first signature covers the data, or its 64-byte digest when
// prehashed. A second, global signature covers that signature followed by the trusted comment, so
// the comment cannot be changed without that check failing.
std::string sign_b64(const KeyPair& k, const std::string& data, SignOptions o = {}) {
    unsigned char sig[crypto_sign_BYTES];
    if (o.prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        crypto_sign_detached(sig, nullptr, digest, sizeof digest, k.sk);
    } else {
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), k.sk);
    }
    std::string global_msg = raw(sig, sizeof sig) + o.trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(), k.sk);
    // The signature line decodes to 74 bytes: the 2-byte tag, the 8-byte key id and the 64-byte
    // signature. The comment line shows trusted_shown when it is set.
    std::string file = "untrusted comment: signature from minisign secret key\n" +
                       b64(std::string(o.prehashed ? "ED" : "Ed") + raw(k.id, 8) + raw(sig, sizeof sig)) + "\n" +
                       "trusted comment: " + (o.trusted_shown.empty() ? o.trusted : o.trusted_shown) + "\n" +
                       b64(raw(global, sizeof global)) + "\n";
    // The signature file is encoded once more, since the update description carries it as base64.
    return b64(file);
}

// A view over the string's bytes without copying them; the string must outlive the span.
std::span<const unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string decode(const std::string& text) {
    auto d = host::services::base64_decode(text);
    // Text that is not base64 gives an empty string, so the tests can pass the result on without
    // checking.
    return d ? std::string(d->begin(), d->end()) : std::string();
}

// ---- versions ----------------------------------------------------------------

TEST(UpdaterVersion, ParsesSemanticVersionsOnly) {
    // Accepted: three numeric parts, optionally followed by a dotted pre-release after '-' and
    // build metadata after '+'.
    for (const char* good : {"1.0.1", "0.0.0", "10.20.30", "1.2.3-beta.1", "1.2.3-rc.1+build.5", "1.2.3+abc"})
        EXPECT_TRUE(up::parse_version(good)) << good;
    // Rejected: fewer or more than three parts, a leading "v", leading zeros in a numeric part or
    // a numeric pre-release ("01"), an empty pre-release, build or identifier ("a..b"), and
    // trailing text.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.x",
                            "1.2.3 ", "1..3", "1.2.3-a..b"})
        EXPECT_FALSE(up::parse_version(bad)) << bad;
    auto v = up::parse_version("2.5.13-alpha.7+sha.1");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 2u);
    EXPECT_EQ(v->minor, 5u);
    EXPECT_EQ(v->patch, 13u);
    // The pre-release is split on dots into identifiers, while the build text after '+' stays one
    // string.
    EXPECT_EQ(v->pre, (std::vector<std::string>{"alpha", "7"}));
    EXPECT_EQ(v->build, "sha.1");
}

TEST(UpdaterVersion, OrdersByPrecedence) {
    // Each is lower than the next.
    const char* ladder[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                            "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.0.10", "1.2.0", "1.10.0", "2.0.0"};
    // Each adjacent pair is checked in both directions, so the order is shown to be antisymmetric
    // as well as increasing.
    for (std::size_t i = 0; i + 1 < std::size(ladder); ++i) {
        auto a = up::parse_version(ladder[i]), b = up::parse_version(ladder[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(up::compare_versions(*a, *b), 0) << ladder[i] << " < " << ladder[i + 1];
        EXPECT_GT(up::compare_versions(*b, *a), 0) << ladder[i + 1] << " > " << ladder[i];
    }
    // Build metadata takes no part in precedence.
    EXPECT_EQ(up::compare_versions(*up::parse_version("1.0.1+a"), *up::parse_version("1.0.1+b")), 0);
}

// ---- the request address ---------------------------------------------------------

TEST(UpdaterEndpoint, FillsPlainAndEncodedPlaceholders) {
    // Fields are target, arch and bundle type, as the filled addresses below show.
    up::PlatformInfo p{"linux", "x86_64", "bin"};
    EXPECT_EQ(up::endpoint_address("https://s.test/api/desktop/update/{{target}}/{{arch}}/{{current_version}}", "1.0.1", p),
              "https://s.test/api/desktop/update/linux/x86_64/1.0.1");
    // Placeholders whose braces were percent-encoded (%7B%7B...%7D%7D) are filled too, including
    // one in the query string.
    EXPECT_EQ(up::endpoint_address("https://s.test/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D"
                                   "?k=%7B%7Bbundle_type%7D%7D",
                                   "1.0.1", p),
              "https://s.test/u/linux/x86_64/1.0.1?k=bin");
    // Every occurrence of a placeholder is replaced, not only the first.
    EXPECT_EQ(up::endpoint_address("https://s.test/{{bundle_type}}/{{target}}-{{target}}", "1.0.1", p),
              "https://s.test/bin/linux-linux");
    // Lookup keys in order of preference: target-arch-bundle, then target-arch.
    EXPECT_EQ(up::platform_keys(p), (std::vector<std::string>{"linux-x86_64-bin", "linux-x86_64"}));
}

// ---- the update description ------------------------------------------------------

TEST(UpdaterDescription, ReadsEachShape) {
    const up::PlatformInfo p{"windows", "x86_64", "nsis"};
    struct Case {
        const char* name;
        const char* body;
        const char* error;  // null: accepted
        const char* url;
    };
    // The first case has both keys present; the one with the bundle type wins. A missing version,
    // an unreadable version, a body that is not an object and a platforms field that is not an
    // object all share one message.
    const Case cases[] = {
        {"kind key wins over the plain key",
         R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"u2","signature":"s2"},"windows-x86_64-nsis":{"url":"u1","signature":"s1"}}})",
         nullptr, "u1"},
        {"target and arch alone", R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"u2","signature":"s2"}}})",
         nullptr, "u2"},
        {"top level without platforms", R"({"version":"1.2.0","url":"u3","signature":"s3"})", nullptr, "u3"},
        {"neither key", R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
         "None of the fallback platforms `windows-x86_64-nsis`, `windows-x86_64` were found in the response `platforms` object",
         nullptr},
        {"no url", R"({"version":"1.2.0","platforms":{"windows-x86_64":{"signature":"s"}}})",
         "the `url` field was not set on the updater response", nullptr},
        {"no signature", R"({"version":"1.2.0","url":"u"})", "the `signature` field was not set on the updater response",
         nullptr},
        {"no version", R"({"url":"u","signature":"s"})", "Could not fetch a valid release JSON from the remote", nullptr},
        {"not a version", R"({"version":"soon","url":"u","signature":"s"})",
         "Could not fetch a valid release JSON from the remote", nullptr},
        {"not an object", R"(["1.2.0"])", "Could not fetch a valid release JSON from the remote", nullptr},
        {"platforms not an object", R"({"version":"1.2.0","platforms":[]})",
         "Could not fetch a valid release JSON from the remote", nullptr},
    };
    for (const auto& c : cases) {
        // The result carries either the description or the error text that each case compares.
        auto d = up::read_description(Json::parse(c.body), p);
        if (c.error) {
            ASSERT_FALSE(d) << c.name;
            EXPECT_EQ(d.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(d) << c.name << ": " << d.error();
            EXPECT_EQ(d.value().url, c.url) << c.name;
        }
    }
}

TEST(UpdaterDescription, KeepsNotesDateAndTheWholeBody) {
    // The unknown field "x" must survive in raw, which is compared with the whole body.
    Json body = Json::parse(R"({"version":"1.3.0","notes":"Faster","pub_date":"2026-12-01T10:00:00Z","url":"u","signature":"s","x":1})");
    auto d = up::read_description(body, up::this_platform());
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d.value().version, "1.3.0");
    EXPECT_EQ(d.value().notes, "Faster");
    EXPECT_EQ(d.value().pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(d.value().signature, "s");
    EXPECT_EQ(d.value().raw, body);
    auto bare = up::read_description(Json::parse(R"({"version":"1.3.0","url":"u","signature":"s"})"), up::this_platform());
    ASSERT_TRUE(bare);
    // Notes and date are optional and stay empty when absent.
    EXPECT_FALSE(bare.value().notes);
    EXPECT_FALSE(bare.value().pub_date);
}

// ---- signatures ----------------------------------------------------------------

TEST(UpdaterSignature, AcceptsOnlyThePackageSignedByTheConfiguredKey) {
    // The second key has its own random id, which is how its signature is told apart as "a
    // different key".
    const KeyPair key = make_key(), other = make_key();
    auto pub = up::read_public_key(pubkey_b64(key));
    ASSERT_TRUE(pub) << pub.error();
    const std::string package = "\x7f" "ELF the new program";
    const std::string good = sign_b64(key, package);

    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        const char* error;  // null: accepted
    };
    std::string tampered = package;
    // Flipping the low bit of one byte keeps the length, so only the signature check can notice
    // it.
    tampered[5] ^= 0x01;
    std::string longer = package + "!";

    // The signature line of `good` with one byte flipped.
    std::string file = decode(good);
    // After the first newline starts the second line of the signature file: the signature line.
    auto line_start = file.find('\n') + 1;
    auto line_end = file.find('\n', line_start);
    auto sig_bytes = decode(file.substr(line_start, line_end - line_start));
    // The decoded line is 2 tag bytes, 8 id bytes and 64 signature bytes; index 40 lies inside the
    // signature, so the key id still matches and the failure must come from verification.
    sig_bytes[40] ^= 0x20;
    // The file is rebuilt with only that line changed, so the trusted comment and the global
    // signature are still the originals.
    std::string flipped_sig = b64(file.substr(0, line_start) + b64(sig_bytes) + file.substr(line_end));

    // "trusted comment changed" signs timestamp:1 but shows timestamp:2, so the global signature
    // fails. "short signature line" decodes to 5 bytes, far fewer than 74, so it counts as
    // malformed rather than failed.
    const Case cases[] = {
        {"good", package, good, nullptr},
        {"legacy unhashed", package, sign_b64(key, package, unhashed()), nullptr},
        {"other key", package, sign_b64(other, package), "The signature was created with a different key than the one provided"},
        {"tampered byte", tampered, good, "The signature verification failed"},
        {"appended byte", longer, good, "The signature verification failed"},
        {"flipped signature", package, flipped_sig, "The signature verification failed"},
        {"trusted comment changed",
         package,
         sign_b64(key, package, trusted("timestamp:1\tfile:pelmora", "timestamp:2\tfile:pelmora")),
         "The signature verification failed"},
        {"not base64", package, "%%%", "The update signature is not a minisign signature"},
        {"not a signature file", package, b64("hello\n"), "The update signature is not a minisign signature"},
        {"short signature line", package,
         b64("untrusted comment: x\n" + b64("ED123") + "\ntrusted comment: t\n" + b64(std::string(64, 'a')) + "\n"),
         "The update signature is not a minisign signature"},
        {"empty", package, "", "The update signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
        // The last argument is the version the endpoint announced, checked against any version
        // field in the trusted comment.
        auto r = up::verify_package(bytes_of(c.data), c.signature, pub.value(), "1.2.0");
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        } else {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        }
    }
}

TEST(UpdaterSignature, SignedVersionMustBeTheAnnouncedOne) {
    const KeyPair key = make_key();
    auto pub = up::read_public_key(pubkey_b64(key));
    ASSERT_TRUE(pub);
    const std::string package = "package bytes";
    // Signs the same package with a given trusted comment.
    auto with = [&](const std::string& t) { return sign_b64(key, package, trusted(t)); };
    // A version field is found among tab-separated fields in any position; a comment without one
    // is not checked against the announced version.
    EXPECT_TRUE(up::verify_package(bytes_of(package), with("timestamp:1\tfile:p\tversion:1.2.0"), pub.value(), "1.2.0"));
    EXPECT_TRUE(up::verify_package(bytes_of(package), with("version:1.2.0"), pub.value(), "1.2.0"));
    EXPECT_TRUE(up::verify_package(bytes_of(package), with("timestamp:1\tfile:p"), pub.value(), "1.2.0"));
    auto r = up::verify_package(bytes_of(package), with("timestamp:1\tversion:1.1.0\tfile:p"), pub.value(), "1.2.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "The update was signed for version 1.1.0 but the update endpoint announced version 1.2.0. The endpoint "
              "response may have been tampered with to force installing a different release.");
}

TEST(UpdaterSignature, PublicKeyFileIsChecked) {
    const KeyPair key = make_key();
    auto pub = up::read_public_key(pubkey_b64(key));
    ASSERT_TRUE(pub);
    // The parsed key and id are the raw bytes written by pubkey_b64.
    EXPECT_EQ(0, std::memcmp(pub.value().key.data(), key.pk, 32));
    EXPECT_EQ(0, std::memcmp(pub.value().key_id.data(), key.id, 8));
    // Refused: text that is not base64, a file without a key line, a key line of 22 bytes, and a
    // 42-byte line with an unknown algorithm tag.
    for (const std::string& bad : {std::string("***"), b64("just one line\n"),
                                   b64("untrusted comment: k\n" + b64("Ed" + std::string(20, 'x')) + "\n"),
                                   b64("untrusted comment: k\n" + b64("XX" + std::string(40, 'x')) + "\n")})
        EXPECT_FALSE(up::read_public_key(bad)) << bad;
}

// ---- installation ----------------------------------------------------------------

TEST(UpdaterInstall, ReplacesTheExecutableInOneStep) {
    svctest::TempDir dir;
    const std::string target = dir.path() + "/pelmora";
    { std::ofstream(target) << "old program"; }
    ::chmod(target.c_str(), 0750);
    // A process holding the old file keeps reading the old content.
    std::ifstream held(target);

    // 100004 bytes, starting with the executable header bytes that the refusal test omits.
    const std::string package = std::string("\x7f" "ELF") + std::string(100000, 'n');
    auto r = up::install_package(bytes_of(package), target);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(svctest::read_file(target), package);
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << "the old file's access bits are kept";
    // The stream opened before the install still reads the old bytes, which holds only if the new
    // content went into a new file that took over the name.
    std::string old((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
    EXPECT_EQ(old, "old program");
    // Nothing but the program is left in the folder.
    int files = 0;
    // Counting entries shows that no temporary file was left beside the program.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST(UpdaterInstall, RefusesWhatCannotBeInstalled) {
    svctest::TempDir dir;
    const std::string target = dir.path() + "/pelmora";
    { std::ofstream(target) << "old program"; }
    // A script without the executable header is refused, and the target is left untouched.
    auto r = up::install_package(bytes_of("#!/bin/sh\nrm -rf ~\n"), target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the update package is not an executable for this system");
    EXPECT_EQ(svctest::read_file(target), "old program");

    // A target in a missing folder fails at the write, with the system's reason after the fixed
    // prefix.
    auto missing = up::install_package(bytes_of("\x7f" "ELF..."), dir.path() + "/no/such/folder/pelmora");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("cannot write the update: ")) << missing.error();
    EXPECT_EQ(svctest::read_file(target), "old program");
}

// Makes `path` read-only (mode 0555) for the life of the guard.
struct ReadOnly {
    // The destructor sets 0755, not whatever mode the path had before.
    explicit ReadOnly(std::string p) : path(std::move(p)) { EXPECT_EQ(::chmod(path.c_str(), 0555), 0) << path; }
    ~ReadOnly() { ::chmod(path.c_str(), 0755); }
    std::string path;
};

TEST(UpdaterInstall, RefusesAProgramThisUserCannotReplace) {
    const std::string refused_text = " cannot be replaced by this user. It is updated by the system's package manager.";
    struct Case {
        const char* name;
        bool folder_read_only, file_read_only, file_exists;
        bool refused;
    };
    // Replacing is refused when either the file or its folder is not writable; a file that does
    // not exist yet in a writable folder is allowed.
    const Case cases[] = {
        {"the user's own program", false, false, true, false},
        {"a program file not there yet", false, false, false, false},
        {"a read-only file in the user's folder", false, true, true, true},
        {"a writable file in a folder the user cannot write", true, false, true, true},
        {"a read-only file in a read-only folder (a package install)", true, true, true, true},
    };
    for (const auto& c : cases) {
        // A fresh folder per case, so the read-only guards of one case cannot affect the next.
        svctest::TempDir dir;
        const std::string target = dir.path() + "/pelmora";
        if (c.file_exists) std::ofstream(target) << "old program";
        // folder is declared after file, so it is restored first; TempDir's destructor adds owner
        // bits again in any case.
        std::optional<ReadOnly> file, folder;
        if (c.file_read_only) file.emplace(target);
        if (c.folder_read_only) folder.emplace(dir.path());
        auto r = up::check_replaceable(target);
        EXPECT_EQ(!r, c.refused) << c.name;
        if (!r) {
            EXPECT_EQ(r.error(), "This program cannot update itself: " + target + refused_text) << c.name;
        }
    }
    // A bare name and a path inside a missing folder are refused as well.
    EXPECT_FALSE(up::check_replaceable("pelmora"));
    EXPECT_FALSE(up::check_replaceable("/no/such/folder/pelmora"));
}

// As the superuser every file can be written: what the package manager put
// in place is told apart by where it is and by asking the package databases.
TEST(UpdaterInstall, AsTheSuperuserAProgramOfThePackageManagerIsNotReplaced) {
    svctest::TempDir dir;
    // A name no shell would take as one word.
    const std::string target = dir.path() + "/pel mora;touch pwned";
    std::ofstream(target) << "old program";
    auto query = [&](const std::string& name, const std::string& body) {
        const std::string path = dir.path() + "/" + name;
        // Each fake database query appends its arguments, one per line, to NAME.args, then runs
        // the body, whose exit status says whether it knows the file.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << dir.path() << "/" << name << ".args\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        // The query is its program and one flag; the path is expected as the argument after them,
        // as the .args check below shows.
        return std::vector<std::string>{path, "-S"};
    };
    const auto knows = query("knows", "exit 0");
    const auto knows_not = query("knows-not", "exit 1");
    // Sleeps far beyond the 300 ms bound set below, to show that a query that does not answer
    // counts as not knowing.
    const auto hangs = query("hangs", "exec sleep 60");
    // A query program that does not exist counts as not knowing.
    const std::vector<std::string> missing = {dir.path() + "/no-such-program", "-qf"};
    struct Case {
        const char* name;
        std::string path;
        bool superuser;
        std::vector<std::vector<std::string>> queries;
        bool refused;
    };
    // The queries are asked in order and one that knows is enough; a program under /usr is refused
    // whatever they say, and without the superuser flag no query is asked.
    const Case cases[] = {
        {"a package database knows it", target, true, {knows_not, knows}, true},
        {"no database knows it", target, true, {knows_not, missing}, false},
        {"a database that does not answer in time", target, true, {hangs}, false},
        {"not the superuser: the databases are not asked", target, false, {knows}, false},
        {"under /usr, whatever the databases say", "/usr/lib/pelmora-updater-test", true, {knows_not}, true},
    };
    for (const auto& c : cases) {
        up::ReplaceRules rules;
        rules.superuser = c.superuser;
        rules.owner_queries = c.queries;
        // How long each query may take before it is given up.
        rules.query_bound = std::chrono::milliseconds(300);
        auto r = up::check_replaceable(c.path, rules);
        EXPECT_EQ(!r, c.refused) << c.name;
        if (!r) {
            EXPECT_EQ(r.error(), "This program cannot update itself: " + c.path +
                                     " cannot be replaced by this user. It is updated by the system's package manager.")
                << c.name;
        }
    }
    // The path reached the query whole, as one argument.
    EXPECT_EQ(svctest::read_file(dir.path() + "/knows.args"), "-S\n" + target + "\n");
    // The query never reached a shell, or ';touch pwned' would have created this file.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pwned"));
    // The superuser flag of the real rules follows the effective user id.
    EXPECT_EQ(up::this_process_rules().superuser, ::geteuid() == 0);
}

TEST(UpdaterInstall, RunningExecutableIsThisTest) {
    // The running file is the test binary itself, whose name comes from the build.
    auto exe = up::running_executable();
    EXPECT_TRUE(exe.ends_with("/services_unit_tests")) << exe;
}

// ---- the service against a real endpoint ---------------------------------------------

// Records the progress events the service sends to page channels.
class ChannelRuntime final : public host::Runtime {
public:
    // Runs the task at once on the calling thread, so no main loop has to be iterated for posted
    // work.
    host::Result<host::Unit> post(std::function<void()> task) override {
        task();
        return host::Unit{};
    }
    bool on_main_thread() const override { return false; }
    bool has_webview_window(std::string_view) const override { return true; }
    host::Result<bool> window_is_visible(std::string_view) override { return true; }
    host::Result<bool> window_is_minimized(std::string_view) override { return false; }
    host::Result<host::Unit> window_show(std::string_view) override { return host::Unit{}; }
    host::Result<host::Unit> window_focus(std::string_view) override { return host::Unit{}; }
    host::Result<host::Unit> window_unminimize(std::string_view) override { return host::Unit{}; }
    host::Result<host::Unit> window_close(std::string_view) override { return host::Unit{}; }
    host::Result<host::Unit> emit(std::optional<std::string>, std::string_view, const Json&) override { return host::Unit{}; }
    void exit(int code) override { exit_code = code; }
    const void* state_by_type(std::type_index) const override { return nullptr; }
    // Progress events reach the page through this callback rather than emit; label, channel id and
    // payload are kept for events().
    host::Result<host::Unit> call_page_callback(std::string_view label, std::uint64_t id, const Json& payload) override {
        std::lock_guard lock(m);
        events.push_back({std::string(label), id, payload});
        return host::Unit{};
    }
    struct Event {
        std::string label;
        std::uint64_t id;
        Json payload;
    };
    std::mutex m;
    std::vector<Event> events;
    std::optional<int> exit_code;
};

class UpdaterServiceTest : public ::testing::Test {
protected:
    // One server for the whole suite, serving the files in served_, whose path is passed as its
    // argument; both are deleted in TearDownTestSuite.
    static void SetUpTestSuite() {
        served_ = new svctest::TempDir();
        server_ = new svctest::HttpsTestServer();
        const std::string failed = server_->start(UPDATER_TEST_SERVER, {served_->path()});
        ASSERT_EQ(failed, "");
        ca_ = server_->ca();
        port_ = server_->port();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete served_;
    }

    void SetUp() override {
        // Files left by the last test (status, nolength, update.json, logs) would change how the
        // shared server answers, so each test starts with an empty folder.
        for (auto& e : std::filesystem::directory_iterator(served_->path())) std::filesystem::remove(e.path());
        key_ = make_key();
        target_ = install_dir_.path() + "/pelmora";
        { std::ofstream(target_) << "old program"; }
        // Every test starts with the single templated endpoint; some call start_service again to
        // replace the service.
        start_service("https://127.0.0.1:" + std::to_string(port_) + "/update/{{target}}/{{arch}}/{{current_version}}");
    }

    void start_service(const std::string& endpoint, std::vector<std::string> more = {}, std::uint64_t package_limit = 0) {
        host::UpdaterOptions options{ca_, target_, "linux", "x86_64", "bin"};
        // 0 takes the default limit: the memory test below, which passes 0, gets the
        // 536870912-byte (512 MiB) limit in its error.
        options.package_limit = package_limit;
        // The package databases are asked in the install tests; here they only cost time.
        up::ReplaceRules rules;
        // owner_queries stays empty, so no package database is asked here.
        rules.superuser = ::geteuid() == 0;
        options.replace_rules = rules;
        service_ = host::make_updater(options);
        Json endpoints = Json::array({endpoint});
        for (auto& m : more) endpoints.push_back(m);
        // pubkey carries the key of the current test, so only packages signed by key_ pass.
        Json config{{"endpoints", endpoints}, {"pubkey", pubkey_b64(key_)}, {"windows", {{"installMode", "passive"}}}};
        // 1.0.1 is the current version that fills the address and the user agent.
        ctx_.config.version = "1.0.1";
        ctx_.config.product_name = "Pelmora";
        auto init = service_->initialize(host::ServiceInit{host::ApplicationHandle(rt_), ctx_, &config});
        ASSERT_TRUE(init) << init.error();
    }

    static std::string origin() { return "https://127.0.0.1:" + std::to_string(port_); }
    static void serve(const std::string& name, const std::string& content) {
        std::ofstream(served_->path() + "/" + name, std::ios::binary) << content;
    }
    // Offers `package` as version `version`, signed by `by`.
    void offer(const std::string& version, const std::string& package, const KeyPair& by, SignOptions o = {},
               const std::string& url = origin() + "/pkg/pelmora-new") {
        // The description has only a linux-x86_64 entry, found through the target-arch fallback
        // for the "bin" bundle type given in start_service.
        serve("pelmora-new", package);
        serve("update.json", Json{{"version", version},
                                  {"notes", "Notes"},
                                  {"pub_date", "2026-12-10T09:00:00Z"},
                                  {"platforms",
                                   {{"linux-x86_64", {{"url", url}, {"signature", sign_b64(by, package, o)}}}}}}
                                 .dump());
    }

    // Like svctest::Caller::call, but through rt_, so progress events are recorded; it waits
    // without running GLib because rt_ runs posted tasks at once.
    std::shared_ptr<svctest::Answer> call(const std::string& command, Json args = Json::object()) {
        auto answer = std::make_shared<svctest::Answer>();
        host::Responder responder([answer](host::CommandResult r) {
            std::lock_guard lock(answer->m);
            answer->result = std::move(r);
            answer->cv.notify_all();
        });
        host::ServiceCall c{command, host::InvokeBody{std::move(args)}, host::WebviewWindow(rt_, "main"),
                            host::ApplicationHandle(rt_), std::move(responder), {}, {}};
        EXPECT_TRUE(service_->handle(c));
        EXPECT_TRUE(answer->wait(svctest::kPatience)) << "no answer to " << command;
        return answer;
    }

    // Every event must have gone to the "main" window on channel 77, the onEvent value the tests
    // pass.
    std::vector<Json> events() {
        std::lock_guard lock(rt_->m);
        std::vector<Json> out;
        for (auto& e : rt_->events) {
            EXPECT_EQ(e.label, "main");
            EXPECT_EQ(e.id, 77u);
            out.push_back(e.payload);
        }
        return out;
    }

    static inline svctest::HttpsTestServer* server_ = nullptr;
    static inline svctest::TempDir* served_ = nullptr;
    static inline std::string ca_;
    static inline int port_ = 0;

    // Fresh for each test, so recorded events never carry over.
    std::shared_ptr<ChannelRuntime> rt_ = std::make_shared<ChannelRuntime>();
    host::GeneratedContext ctx_;
    std::unique_ptr<host::Service> service_;
    KeyPair key_;
    svctest::TempDir install_dir_;
    std::string target_;
};

TEST_F(UpdaterServiceTest, NoContentMeansNoUpdate) {
    // With no update.json served, the check answers null; requests.log holds the address and
    // headers the server saw.
    auto a = call("check");
    ASSERT_TRUE(a->ok()) << a->error();
    EXPECT_TRUE(a->value().is_null());
    auto log = Json::parse(svctest::read_file(served_->path() + "/requests.log"));
    EXPECT_EQ(log["path"], "/update/linux/x86_64/1.0.1");
    EXPECT_EQ(log["accept"], "application/json");
    EXPECT_EQ(log["agent"], "Pelmora-updater/1.0.1");
}

TEST_F(UpdaterServiceTest, OnlyANewerVersionIsAnUpdate) {
    // The same version, an older one and a pre-release of the current one (1.0.1-rc.1 < 1.0.1) are
    // not updates.
    for (const char* v : {"1.0.1", "1.0.0", "1.0.1-rc.1"}) {
        offer(v, "\x7f" "ELF", key_);
        auto a = call("check");
        ASSERT_TRUE(a->ok()) << a->error();
        EXPECT_TRUE(a->value().is_null()) << v;
    }
    offer("1.2.0", "\x7f" "ELF", key_);
    auto a = call("check");
    ASSERT_TRUE(a->ok()) << a->error();
    Json v = a->value();
    // rid names the pending update for later download and install commands.
    EXPECT_TRUE(v["rid"].is_number_unsigned());
    EXPECT_EQ(v["currentVersion"], "1.0.1");
    EXPECT_EQ(v["version"], "1.2.0");
    EXPECT_EQ(v["date"], "2026-12-10T09:00:00Z");
    EXPECT_EQ(v["body"], "Notes");
    EXPECT_EQ(v["rawJson"]["platforms"]["linux-x86_64"]["url"], origin() + "/pkg/pelmora-new");
}

TEST_F(UpdaterServiceTest, CheckFailures) {
    // A status file makes the server answer with that code; any failure of the check gives the
    // same message.
    serve("status", "500");
    auto a = call("check");
    ASSERT_FALSE(a->ok());
    EXPECT_EQ(a->error(), "Could not fetch a valid release JSON from the remote");
    std::filesystem::remove(served_->path() + "/status");

    serve("update.json", "{not json");
    a = call("check");
    ASSERT_FALSE(a->ok());
    EXPECT_EQ(a->error(), "Could not fetch a valid release JSON from the remote");

    // A plain http endpoint is refused with its own message rather than the fetch failure.
    start_service("http://127.0.0.1:" + std::to_string(port_) + "/update/x");
    a = call("check");
    ASSERT_FALSE(a->ok());
    EXPECT_EQ(a->error(), "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST_F(UpdaterServiceTest, AFailingEndpointFallsThroughToTheNext) {
    // The first endpoint answers 503, and the check goes on to the next one in the list.
    start_service(origin() + "/status/503", {origin() + "/update/{{target}}/{{arch}}/{{current_version}}"});
    offer("1.2.0", "\x7f" "ELF", key_);
    auto a = call("check");
    ASSERT_TRUE(a->ok()) << a->error();
    EXPECT_EQ(a->value()["version"], "1.2.0");
}

TEST_F(UpdaterServiceTest, DownloadsWithProgressVerifiesAndInstalls) {
    const std::string package = std::string("\x7f" "ELF") + std::string(100000, 'p');
    offer("1.2.0", package, key_);
    auto c = call("check");
    ASSERT_TRUE(c->ok()) << c->error();
    // onEvent 77 names the page channel that receives the progress events.
    auto a = call("download_and_install", {{"rid", c->value()["rid"]}, {"onEvent", 77}});
    ASSERT_TRUE(a->ok()) << a->error();
    EXPECT_EQ(svctest::read_file(target_), package);

    auto ev = events();
    ASSERT_GE(ev.size(), 3u);
    // Started carries the announced length, Progress events carry chunk sizes that sum to that
    // length, and Finished comes last.
    EXPECT_EQ(ev.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
    EXPECT_EQ(ev.back(), (Json{{"event", "Finished"}}));
    std::uint64_t received = 0;
    for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
        EXPECT_EQ(ev[i]["event"], "Progress");
        received += ev[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(received, package.size());
    // More than three events means at least two Progress chunks.
    EXPECT_GT(ev.size(), 3u) << "the package came in more than one piece";
    EXPECT_EQ(svctest::read_file(served_->path() + "/pkg-accept.log"), "application/octet-stream\n");

    // The pending update is used up.
    auto again = call("install", {{"rid", c->value()["rid"]}});
    EXPECT_FALSE(again->ok());
}

TEST_F(UpdaterServiceTest, DownloadThenInstallAndNoLengthAnnounced) {
    // The nolength file makes the server leave out the length, so Started reports null.
    serve("nolength", "");
    const std::string package = std::string("\x7f" "ELF") + std::string(20000, 'q');
    offer("1.2.0", package, key_);
    auto c = call("check");
    ASSERT_TRUE(c->ok()) << c->error();
    auto d = call("download", {{"rid", c->value()["rid"]}, {"onEvent", 77}});
    ASSERT_TRUE(d->ok()) << d->error();
    EXPECT_EQ(svctest::read_file(target_), "old program") << "downloading installs nothing";
    EXPECT_EQ(events().front(), (Json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
    auto i = call("install", {{"rid", c->value()["rid"]}});
    ASSERT_TRUE(i->ok()) << i->error();
    EXPECT_EQ(svctest::read_file(target_), package);
}

// A package is held in memory until it is installed: one beyond the limit is
// refused, whether its length is announced or it only streams past it.
TEST_F(UpdaterServiceTest, APackageBeyondTheLimitIsRefused) {
    constexpr std::uint64_t limit = 50000;
    // The default limit, 512 MiB, applies when no limit is given.
    EXPECT_EQ(host::updater::package_max_bytes, 512u * 1024 * 1024);
    const std::string endpoint = origin() + "/update/{{target}}/{{arch}}/{{current_version}}";
    start_service(endpoint, {}, limit);
    // fits is 4 + 49996 = 50000 bytes, exactly the limit; over is one byte more.
    const std::string fits = std::string("\x7f" "ELF") + std::string(limit - 4, 'f');
    const std::string over = fits + "!";
    const std::string refusal = "the update package is larger than the limit of 50000 bytes";
    for (const bool announced : {true, false}) {
        const std::string how = announced ? "announced" : "streamed";
        if (announced) std::filesystem::remove(served_->path() + "/nolength");
        else serve("nolength", "");
        offer("1.2.0", over, key_);
        auto c = call("check");
        ASSERT_TRUE(c->ok()) << c->error();
        { std::lock_guard lock(rt_->m); rt_->events.clear(); }
        auto a = call("download_and_install", {{"rid", c->value()["rid"]}, {"onEvent", 77}});
        ASSERT_FALSE(a->ok()) << how;
        EXPECT_EQ(a->error(), refusal) << how;
        EXPECT_EQ(svctest::read_file(target_), "old program") << how;
        if (announced) {
            // With an announced length the refusal comes before Started; a streamed package is
            // refused partway, after events have been sent.
            EXPECT_EQ(events(), std::vector<Json>{}) << "refused before it starts";
        }

        offer("1.2.0", fits, key_);
        c = call("check");
        ASSERT_TRUE(c->ok()) << c->error();
        a = call("download_and_install", {{"rid", c->value()["rid"]}});
        ASSERT_TRUE(a->ok()) << how << ": " << a->error();
        EXPECT_EQ(svctest::read_file(target_), fits) << how;
        { std::ofstream(target_) << "old program"; }
    }
}

// Each check's answer replaces the earlier ones: their entries, and any package
// they hold, are gone.
TEST_F(UpdaterServiceTest, ALaterCheckDropsEarlierUpdates) {
    const std::string package = std::string("\x7f" "ELF") + std::string(3000, 'e');
    offer("1.2.0", package, key_);
    auto first = call("check");
    ASSERT_TRUE(first->ok()) << first->error();
    auto d = call("download", {{"rid", first->value()["rid"]}});
    ASSERT_TRUE(d->ok()) << d->error();
    auto second = call("check");
    ASSERT_TRUE(second->ok()) << second->error();
    // The first check's rid, which the second check must have dropped.
    const auto gone = first->value()["rid"].get<std::uint64_t>();
    ASSERT_NE(second->value()["rid"].get<std::uint64_t>(), gone);
    auto i = call("install", {{"rid", gone}});
    ASSERT_FALSE(i->ok());
    EXPECT_EQ(i->error(), "no pending update with id " + std::to_string(gone));
    EXPECT_EQ(svctest::read_file(target_), "old program");

    // Answers without a newer version replace nothing: the banner still
    // offers the update, and its button still installs it.
    const std::string package_json = svctest::read_file(served_->path() + "/update.json");
    // With no update.json served, the check answers null.
    std::filesystem::remove(served_->path() + "/update.json");
    auto none = call("check");
    ASSERT_TRUE(none->ok()) << none->error();
    EXPECT_TRUE(none->value().is_null());
    Json older = Json::parse(package_json);
    // An older version is offered next, which is not an update either.
    older["version"] = "1.0.0";
    serve("update.json", older.dump());
    auto not_newer = call("check");
    ASSERT_TRUE(not_newer->ok()) << not_newer->error();
    EXPECT_TRUE(not_newer->value().is_null());
    // The second check's rid survives both answers that offered no newer version.
    i = call("download_and_install", {{"rid", second->value()["rid"]}});
    ASSERT_TRUE(i->ok()) << i->error();
    EXPECT_EQ(svctest::read_file(target_), package);
}

TEST_F(UpdaterServiceTest, APlainHttpPackageAddressIsRefused) {
    const std::string package = std::string("\x7f" "ELF") + std::string(1000, 'h');
    // The description is valid but points to a plain http package address.
    offer("1.2.0", package, key_, {}, "http://127.0.0.1:" + std::to_string(port_) + "/pkg/pelmora-new");
    auto c = call("check");
    ASSERT_TRUE(c->ok()) << c->error();
    auto a = call("download_and_install", {{"rid", c->value()["rid"]}, {"onEvent", 77}});
    ASSERT_FALSE(a->ok());
    EXPECT_EQ(a->error(), "The update package address must use a secure protocol like `https`.");
    EXPECT_EQ(svctest::read_file(target_), "old program");
    // pkg-accept.log is written when the package is requested, so its absence shows that no
    // download was tried.
    EXPECT_FALSE(std::filesystem::exists(served_->path() + "/pkg-accept.log")) << "nothing was requested";
}

TEST_F(UpdaterServiceTest, RefusedPackagesInstallNothing) {
    const std::string package = std::string("\x7f" "ELF") + std::string(5000, 'r');
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string error;
    };
    const KeyPair other = make_key();
    // Each case prepares the served files; the check succeeds and only the download and install
    // step fails.
    const Case cases[] = {
        {"other key", [&] { offer("1.2.0", package, other); },
         "The signature was created with a different key than the one provided"},
        {"tampered in transit",
         [&] {
             offer("1.2.0", package, key_);
             std::string changed = package;
             // One byte changed after signing, with the same length.
             changed[100] = 'X';
             serve("pelmora-new", changed);
         },
         "The signature verification failed"},
        {"signed for another version", [&] { offer("1.2.0", package, key_, trusted("timestamp:1\tversion:1.1.9")); },
         "The update was signed for version 1.1.9 but the update endpoint announced version 1.2.0. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"not an executable", [&] { offer("1.2.0", "#!/bin/sh\necho hi\n", key_); },
         "the update package is not an executable for this system"},
        {"package missing",
         [&] {
             offer("1.2.0", package, key_);
             // The description stays, but the package it names is gone, so the server answers 404.
             std::filesystem::remove(served_->path() + "/pelmora-new");
         },
         "Download request failed with status: 404"},
    };
    for (const auto& c : cases) {
        // prepare runs before the check, so each case gets its own rid.
        c.prepare();
        auto check = call("check");
        ASSERT_TRUE(check->ok()) << c.name << ": " << check->error();
        auto a = call("download_and_install", {{"rid", check->value()["rid"]}, {"onEvent", 77}});
        ASSERT_FALSE(a->ok()) << c.name;
        EXPECT_EQ(a->error(), c.error) << c.name;
        EXPECT_EQ(svctest::read_file(target_), "old program") << c.name;
    }
}

TEST_F(UpdaterServiceTest, AProgramThisUserCannotReplaceIsRefusedBeforeAnyDownload) {
    const std::string package = std::string("\x7f" "ELF") + std::string(5000, 's');
    offer("1.2.0", package, key_);
    auto check = call("check");
    ASSERT_TRUE(check->ok()) << check->error();
    // Then made as a package installs it: a read-only file in a folder the user cannot write.
    ReadOnly file(target_), folder(install_dir_.path());
    // Plain download is refused too, not only download with install.
    for (const char* command : {"download_and_install", "download"}) {
        auto a = call(command, {{"rid", check->value()["rid"]}, {"onEvent", 77}});
        ASSERT_FALSE(a->ok()) << command;
        EXPECT_EQ(a->error(), "This program cannot update itself: " + target_ +
                                  " cannot be replaced by this user. It is updated by the system's package manager.")
            << command;
    }
    // The refusal comes before any request for the package.
    EXPECT_FALSE(std::filesystem::exists(served_->path() + "/pkg-accept.log")) << "the package was requested";
    EXPECT_TRUE(events().empty()) << "no download started";
    EXPECT_EQ(svctest::read_file(target_), "old program");
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(install_dir_.path())) ++files;
    // Only the program file remains, so nothing was written beside it.
    EXPECT_EQ(files, 1) << "nothing was written next to the program";
}

// So the banner never offers what its button would refuse.
TEST_F(UpdaterServiceTest, ACheckOffersNothingThatThisUserCannotInstall) {
    offer("1.2.0", std::string("\x7f" "ELF") + std::string(100, 'c'), key_);
    // Made before the check this time, so the check sees the refusal, logs it to stderr and
    // answers null.
    ReadOnly file(target_), folder(install_dir_.path());
    ::testing::internal::CaptureStderr();
    auto a = call("check");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(a->ok()) << a->error();
    EXPECT_TRUE(a->value().is_null());
    EXPECT_EQ(log, "[updater] no update is offered: This program cannot update itself: " + target_ +
                       " cannot be replaced by this user. It is updated by the system's package manager.\n");
}

TEST_F(UpdaterServiceTest, AnUpperCaseSchemeIsSecureToo) {
    start_service("HTTPS://127.0.0.1:" + std::to_string(port_) + "/update/{{target}}/{{arch}}/{{current_version}}");
    const std::string package = std::string("\x7f" "ELF") + std::string(2000, 'u');
    offer("1.2.0", package, key_, {}, "HTTPS://127.0.0.1:" + std::to_string(port_) + "/pkg/pelmora-new");
    auto c = call("check");
    ASSERT_TRUE(c->ok()) << c->error();
    auto a = call("download_and_install", {{"rid", c->value()["rid"]}});
    ASSERT_TRUE(a->ok()) << a->error();
    EXPECT_EQ(svctest::read_file(target_), package);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under AddressSanitizer; Clang reports it through __has_feature
// instead.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The package is held in memory: memory that runs out before the size limit
// is reached is the same failure, not an exception through the transfer.
TEST_F(UpdaterServiceTest, RunningOutOfMemoryWhileAPackageComesInIsTheSizeFailure) {
    if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator needs more address space than a limit leaves";
    // About 64 MiB, far below the size limit, so only the memory limit can stop it.
    const std::string package = std::string("\x7f" "ELF") + std::string(64u << 20, 'm');
    offer("1.2.0", package, key_);
    for (const bool announced : {true, false}) {
        const std::string how = announced ? "announced" : "streamed";
        if (announced) std::filesystem::remove(served_->path() + "/nolength");
        else serve("nolength", "");
        auto c = call("check");
        ASSERT_TRUE(c->ok()) << c->error();
        // The memory limit is set inside this run; the checks read its exit status and the text it
        // returns.
        const auto child = test_child::run_in_child([&]() -> std::optional<std::string> {
            // Room for the transfer, not for the package.
            long pages = 0;
            // The first field of statm is the current virtual size in pages; times the page size
            // plus 32 MiB leaves room for the transfer but not for the 64 MiB package.
            std::ifstream("/proc/self/statm") >> pages;
            const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (32u << 20);
            const struct rlimit limit{room, room};
            // RLIMIT_AS makes allocations beyond the room fail rather than succeed.
            if (::setrlimit(RLIMIT_AS, &limit) != 0) return "no memory limit";
            auto a = call("download_and_install", {{"rid", c->value()["rid"]}});
            return a->ok() ? std::string("installed") : a->error();
        });
        ASSERT_TRUE(WIFEXITED(child.status)) << how << ": the child ended with signal "
                                             << (WIFSIGNALED(child.status) ? WTERMSIG(child.status) : 0);
        EXPECT_TRUE(child.exited(0)) << how;
        const std::string& text = child.text;
        // The error is the default-limit refusal (512 MiB) even though the package is smaller:
        // running out of memory is reported as the size failure.
        EXPECT_EQ(text, "the update package is larger than the limit of 536870912 bytes") << how;
        EXPECT_EQ(svctest::read_file(target_), "old program") << how;
    }
}

TEST_F(UpdaterServiceTest, RestartAfterAnInstallStartsTheNewProgram) {
    // The new program: a small one that says which file it was started from.
    const std::string package = svctest::read_file(UPDATER_RESTART_PROBE_PROGRAM);
    ASSERT_FALSE(package.empty());
    offer("1.2.0", package, key_);
    auto c = call("check");
    ASSERT_TRUE(c->ok()) << c->error();
    auto a = call("download_and_install", {{"rid", c->value()["rid"]}});
    ASSERT_TRUE(a->ok()) << a->error();
    // Installing keeps the old file's access bits, and the old file was written without execute
    // permission, so it is set here before the restart.
    ASSERT_EQ(::chmod(target_.c_str(), 0755), 0);

    const std::string out = install_dir_.path() + "/probe";
    // The restart happens in a child process, so only the child is replaced.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("UPDATER_RESTART_PROBE", out.c_str(), 1);
        auto process = host::make_process();
        svctest::Caller caller;
        auto r = caller.call(*process, "restart");
        std::_Exit(r->result ? 3 : 4);  // only reached when the exec failed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The probe read its own executable path, so the file started was the installed target, not
    // this test binary.
    EXPECT_EQ(svctest::read_file(out), "running " + target_);
}

TEST_F(UpdaterServiceTest, UnknownUpdateOrCommand) {
    // An id that no check handed out.
    auto a = call("install", {{"rid", 999}});
    ASSERT_FALSE(a->ok());
    EXPECT_EQ(a->error(), "no pending update with id 999");
    // A download without a rid fails.
    auto b = call("download", Json::object());
    ASSERT_FALSE(b->ok());
    host::ServiceCall c{"exit", host::InvokeBody{Json::object()}, host::WebviewWindow(rt_, "main"),
                        host::ApplicationHandle(rt_), host::Responder([](host::CommandResult) {}), {}, {}};
    // handle returns false for a command this service does not own.
    EXPECT_FALSE(service_->handle(c));
}

}  // namespace
