/*
 * Unit tests for the embedder: script hash digests and CRLF handling, Brotli round trips, the
 * order of global scripts, reading of a directory tree, and the input checks in
 * generate_assets_source. Compressed streams are checked with Brotli's one-shot decoder into a
 * buffer of fixed size.
 */
#include "embed.hpp"

#include <filesystem>
#include <fstream>

#include <brotli/decode.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// max is the decode buffer's capacity, and size is both input and output, ending as the number of
// bytes written. Output larger than max makes decompression fail, and the EXPECT records the
// failure.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& stream, std::size_t max) {
    std::vector<std::uint8_t> out(max);
    std::size_t size = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data()), BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    return out;
}

TEST(ScriptHash, KnownDigestsAndLineEndings) {
    // Reference digests from an independent SHA-256 implementation.
    EXPECT_EQ(embed::script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(embed::script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // 53 characters: "'sha256-" is 8, the Base64 of a 32-byte digest is 44, and the closing quote
    // is 1.
    EXPECT_EQ(embed::script_hash("abc").size(), 53u);
    // CRLF pairs count as LF; a lone CR is kept.
    EXPECT_EQ(embed::script_hash("a\r\nb\r\n"), embed::script_hash("a\nb\n"));
    EXPECT_NE(embed::script_hash("a\rb"), embed::script_hash("ab"));
    // Only the CR that belongs to a pair goes.
    EXPECT_NE(embed::script_hash("a\r\r\nb"), embed::script_hash("a\nb"));
}

TEST(Compress, RoundTrips) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
    for (const std::string& text : {std::string(), std::string("x"), big}) {
        auto stream = embed::compress(bytes(text), true);
        // Sixteen spare bytes let the decode succeed even for empty input, so the test checks the
        // exact bytes rather than a failure.
        EXPECT_EQ(decode(stream, text.size() + 16), bytes(text));
    }
    // The 20000 short, similar lines must compress to less than a quarter of their size.
    EXPECT_LT(embed::compress(bytes(big), true).size(), big.size() / 4);
}

TEST(GlobalScripts, InterfaceScriptsComeFirst) {
    std::vector<embed::DistFile> files = {
        {"/a.js", {}}, {"/assets/index-1.js", {}}, {"/assets/index-1.css", {}}, {"/index.html", {}}, {"/splash.js", {}}};
    auto scripts = embed::global_scripts(files);
    // The .css and .html entries are left out. The one script under /assets/ comes first, then the
    // other scripts by key.
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0]->key, "/assets/index-1.js");
    EXPECT_EQ(scripts[1]->key, "/a.js");
    EXPECT_EQ(scripts[2]->key, "/splash.js");
}

TEST(ReadDist, KeysAreSortedSlashPaths) {
    // The process id in the name keeps parallel test runs from sharing a folder.
    auto dir = std::filesystem::temp_directory_path() / ("embed-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "assets" / "deep");
    for (auto rel : {"splash.js", "assets/index-2.css", "assets/deep/x.txt", "index.html"})
        std::ofstream(dir / rel) << rel;
    auto files = embed::read_dist(dir);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(files.size(), 4u);
    // Keys sort bytewise, so "/assets/deep/x.txt" comes before "/assets/index-2.css" because 'd' <
    // 'i'.
    EXPECT_EQ(files[0].key, "/assets/deep/x.txt");
    EXPECT_EQ(files[1].key, "/assets/index-2.css");
    EXPECT_EQ(files[2].key, "/index.html");
    EXPECT_EQ(files[3].key, "/splash.js");
    EXPECT_EQ(files[3].bytes, bytes("splash.js"));
    // The folder was removed above, so reading it again must throw.
    EXPECT_THROW(embed::read_dist(dir), std::runtime_error);
}

TEST(GenerateAssets, RefusesUnusableInput) {
    std::vector<embed::DistFile> no_index = {{"/splash.html", bytes("<p>")}};
    // Three inputs must throw: a file set without /index.html, equal placeholders, and an empty
    // script placeholder.
    EXPECT_THROW(embed::generate_assets_source(no_index, {"S", "T"}), std::runtime_error);
    std::vector<embed::DistFile> ok = {{"/index.html", bytes("<p>")}};
    EXPECT_THROW(embed::generate_assets_source(ok, {"SAME", "SAME"}), std::runtime_error);
    EXPECT_THROW(embed::generate_assets_source(ok, {"", "T"}), std::runtime_error);
    auto src = embed::generate_assets_source(ok, {"S\"1", "T"});
    EXPECT_NE(src.find("\"S\\\"1\""), std::string::npos) << "placeholders are escaped as literals";
    // The entry text is matched verbatim, so any change to how generate_assets_source formats
    // entries breaks this check.
    EXPECT_NE(src.find("{\"/index.html\", nullptr, 0}"), std::string::npos);
}

}  // namespace
