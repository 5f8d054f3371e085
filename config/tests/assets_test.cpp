/*
 * Checks the embedded asset table against the built files in PELMORA_EMBEDDED_DIST. The tests
 * cover byte-exact lookup, rejection of near-miss keys and damaged compressed streams, and
 * decoding across many blocks. They also check the CSP script hashes given to every page, the
 * nonce placeholders and the absence of inline scripts, and how the main page links its bundle.
 * dist_files reads the directory from disk into a sorted map. Several tests rely on that map's
 * order matching the table's entry order.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "embed.hpp"

namespace {

namespace fs = std::filesystem;

// Keys are the relative path with forward slashes and a leading "/", such as "/assets/x.js";
// std::map keeps them in byte order.
std::map<std::string, std::vector<std::uint8_t>> dist_files() {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(PELMORA_EMBEDDED_DIST)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out["/" + fs::relative(e.path(), PELMORA_EMBEDDED_DIST).generic_string()] = {
            std::istreambuf_iterator<char>(in), {}};
    }
    return out;
}

// Copies the bytes unchanged into a string for text searches.
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Recomputed here with libsodium directly, not through the embedder.
std::string sha256_source(std::string text) {
    // Every CR that comes just before an LF is dropped and a lone CR is kept, so "a\r\nb" is
    // hashed as "a\nb".
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    unsigned char d[32];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
    // A 32-byte digest is 44 base64 characters plus the terminator, which fits in 64.
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, d, 32, sodium_base64_VARIANT_ORIGINAL);
    // Result length is 8 for the prefix, 44 for the digest and 1 for the closing quote, which
    // gives the 53 checked below.
    return "'sha256-" + std::string(b64) + "'";
}

TEST(Assets, EveryBuiltFileLooksUpToItsBytes) {
    auto table = config::embedded_assets();
    auto files = dist_files();
    ASSERT_FALSE(files.empty());
    auto entries = table->entries();
    ASSERT_EQ(entries.size(), files.size());
    std::size_t i = 0;
    for (const auto& [key, bytes] : files) {
        SCOPED_TRACE(key);
        // i moves in step with the sorted map, so a mismatch here means the table lists its
        // entries in a different order.
        EXPECT_EQ(entries[i++].first, key) << "entries are in key order";
        auto got = table->lookup(key);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, bytes);
    }
    // No stored stream may be empty, even for an asset whose decoded bytes are short.
    for (const auto& [key, stream] : entries) EXPECT_FALSE(stream.empty());
}

TEST(Assets, UnknownKeysAreNone) {
    auto table = config::embedded_assets();
    // Lookup is by exact key: a missing leading slash, a trailing slash, different case or a query
    // suffix all give none.
    for (const char* key : {"", "/", "index.html", "/index", "/index.html/", "/INDEX.HTML", "/logo.svg?x", "/nope"})
        EXPECT_FALSE(table->lookup(key)) << key;
}

TEST(Assets, CorruptStreamsAreNone) {
    auto good = embed::compress(std::vector<std::uint8_t>(10000, 'a'), true);
    // Drops the last two bytes so the stream ends early.
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 2);
    std::vector<std::uint8_t> trailing = good;
    // One extra byte after a valid stream must also be refused.
    trailing.push_back(0x00);
    std::vector<std::uint8_t> flipped = good;
    // Flips every bit of the middle byte so the decoder meets corrupt data.
    flipped[flipped.size() / 2] ^= 0xff;
    std::vector<std::uint8_t> junk(5000, 0xff);
    const config::EmbeddedAsset assets[] = {
        {"/a", good.data(), good.size()},          {"/b", truncated.data(), truncated.size()},
        {"/c", trailing.data(), trailing.size()},  {"/d", flipped.data(), flipped.size()},
        {"/e", junk.data(), junk.size()},          {"/f", junk.data(), 0},
    };
    const config::EmbeddedAssetData data{assets, std::size(assets), nullptr, 0, nullptr, 0, "S", "T"};
    config::EmbeddedAssetTable table(data);
    auto a = table.lookup("/a");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, std::vector<std::uint8_t>(10000, 'a'));
    // Only "/a" decodes; each damaged or empty stream must give none rather than partial output.
    for (const char* key : {"/b", "/c", "/d", "/e", "/f"}) EXPECT_FALSE(table.lookup(key)) << key;
}

TEST(Assets, LargeOutputCrossesManyBlocks) {
    std::vector<std::uint8_t> big(300000);
    randombytes_buf(big.data(), big.size());  // incompressible
    auto stream = embed::compress(big, false);
    // 300000 random bytes barely compress, so the stream is well over 12288 bytes and the decoder
    // has to work through several blocks.
    ASSERT_GT(stream.size(), 4096u * 3) << "input must span several 4096-byte blocks";
    auto out = config::brotli_decompress(stream);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, big);
}

// The expected list is the single bundle script's hash, then splash.js, then stopped.js. Every
// page, including one not in the table, must get that exact list in that order.
TEST(Assets, GlobalScriptHashesMatchTheScripts) {
    auto table = config::embedded_assets();
    auto files = dist_files();
    std::vector<std::string> expected;
    for (const auto& [key, bytes] : files)
        if (key.starts_with("/assets/") && key.ends_with(".js")) expected.push_back(sha256_source(text_of(bytes)));
    ASSERT_EQ(expected.size(), 1u) << "one interface script";
    for (const char* page_script : {"/splash.js", "/stopped.js"}) {
        ASSERT_TRUE(files.count(page_script)) << page_script;
        expected.push_back(sha256_source(text_of(files.at(page_script))));
    }

    for (const char* page : {"/index.html", "/splash.html", "/stopped.html", "/unknown.html"}) {
        auto hashes = table->page_hashes(page);
        ASSERT_EQ(hashes.size(), expected.size()) << page;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(hashes[i].kind, host::CspHashEntry::Kind::Script);
            // 53 characters is the length of a quoted sha256 source, as worked out in
            // sha256_source.
            EXPECT_EQ(hashes[i].source.size(), 53u);
            EXPECT_EQ(hashes[i].source, expected[i]) << page << " hash " << i;
        }
    }
}

TEST(Assets, PagesCarryThePlaceholdersAndNoInlineScript) {
    auto table = config::embedded_assets();
    EXPECT_EQ(table->script_nonce_placeholder(), PELMORA_SCRIPT_NONCE_PLACEHOLDER);
    EXPECT_EQ(table->style_nonce_placeholder(), PELMORA_STYLE_NONCE_PLACEHOLDER);
    EXPECT_NE(table->script_nonce_placeholder(), table->style_nonce_placeholder());

    auto splash = text_of(*table->lookup("/splash.html"));
    auto index = text_of(*table->lookup("/index.html"));
    auto stopped = text_of(*table->lookup("/stopped.html"));
    // Only the splash page may have an inline style element, and it must carry the style nonce
    // placeholder.
    const std::regex style_tag("<style\\b[^>]*>");
    auto styles = std::distance(std::sregex_iterator(splash.begin(), splash.end(), style_tag), std::sregex_iterator());
    EXPECT_EQ(styles, 1) << "one inline style element";
    EXPECT_NE(splash.find(std::string("<style nonce=\"") + PELMORA_STYLE_NONCE_PLACEHOLDER + "\">"), std::string::npos);
    // Every script element loads a file: the policy allows no inline code.
    const std::regex inline_script("<script(?![^>]*\\bsrc=)[^>]*>");
    EXPECT_FALSE(std::regex_search(splash, inline_script));
    EXPECT_FALSE(std::regex_search(index, inline_script));
    EXPECT_FALSE(std::regex_search(stopped, inline_script));
    EXPECT_EQ(index.find(PELMORA_STYLE_NONCE_PLACEHOLDER), std::string::npos);
    EXPECT_EQ(index.find(PELMORA_SCRIPT_NONCE_PLACEHOLDER), std::string::npos);
    // The placeholders appear in no other asset.
    for (const auto& [key, stream] : table->entries()) {
        // Splash is skipped because it is the one asset that holds a placeholder.
        if (key == "/splash.html") continue;
        auto text = text_of(*table->lookup(key));
        EXPECT_EQ(text.find(PELMORA_STYLE_NONCE_PLACEHOLDER), std::string::npos) << key;
        EXPECT_EQ(text.find(PELMORA_SCRIPT_NONCE_PLACEHOLDER), std::string::npos) << key;
    }
}

TEST(Assets, MainPageWiresTheInterface) {
    auto table = config::embedded_assets();
    auto keys = table->entries();
    // the pages with their own scripts and style (the splash's, the stopped
    // page's), the bundle's script and style, and (in the real
    // interface, not the sanitizer build's stand-in) the pictures the style
    // sheet paints its soft shadows with: each of them, and nothing else
    const std::regex script_key("/assets/index-[A-Za-z0-9_-]{8}\\.js");
    const std::regex css_key("/assets/index-[A-Za-z0-9_-]{8}\\.css");
    const std::regex png_key("/assets/index-[A-Za-z0-9_-]{8}\\.png");
    std::string js, css;
    std::set<std::string> pictures;
    for (const auto& [k, s] : keys) {
        if (std::regex_match(std::string(k), script_key)) js = k;
        if (std::regex_match(std::string(k), css_key)) css = k;
        if (std::regex_match(std::string(k), png_key)) pictures.insert(std::string(k));
    }
    ASSERT_FALSE(js.empty());
    ASSERT_FALSE(css.empty());
    // Nine fixed entries: the seven named at the lookup loop below plus the bundle script and
    // stylesheet, then one for each picture.
    EXPECT_EQ(keys.size(), 9u + pictures.size());
    auto sheet = text_of(*table->lookup(css));
    std::set<std::string> used;
    // Collects every PNG name the stylesheet mentions; it must equal the set of embedded pictures,
    // with none unused and none missing.
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), png_key); it != std::sregex_iterator(); ++it)
        used.insert(it->str());
    EXPECT_EQ(used, pictures);
    // With PELMORA_WITH_WEB set, the build must have at least one picture.
    if (PELMORA_WITH_WEB) {
        EXPECT_FALSE(pictures.empty());
    }
    for (const char* k : {"/index.html", "/splash.html", "/splash.js", "/logo.svg", "/stopped.html", "/stopped.js", "/stopped.css"})
        EXPECT_TRUE(table->lookup(k)) << k;
    auto index = text_of(*table->lookup("/index.html"));
    EXPECT_NE(index.find("<html lang=\"fr\">"), std::string::npos);
    EXPECT_NE(index.find("<title>Pelmora</title>"), std::string::npos);
    EXPECT_NE(index.find("src=\"" + js + "\""), std::string::npos);
    EXPECT_NE(index.find("href=\"" + css + "\""), std::string::npos);
    EXPECT_NE(index.find("<div id=\"root\"></div>"), std::string::npos);
    if (PELMORA_WITH_WEB) {
        EXPECT_NE(index.find("rel=\"icon\" type=\"image/svg+xml\" href=\"/logo.svg\""), std::string::npos);
        EXPECT_NE(index.find("content=\"width=device-width, initial-scale=1.0\""), std::string::npos);
    }
}

}  // namespace
