// Build tool: writes the embedded asset table or a raw byte array as C++.
//   pelmora_embedder assets <dist folder> <out.cpp> <script nonce placeholder> <style nonce placeholder>
//   pelmora_embedder bytes <namespace> <symbol> <in file> <out.cpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "embed.hpp"

namespace {

// Writes only when the text changed, so unchanged assets do not rebuild.
void write_if_changed(const std::string& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in && std::string(std::istreambuf_iterator<char>(in), {}) == text) return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "assets" && argc == 6) {
            auto files = embed::read_dist(argv[2]);
            write_if_changed(argv[3], embed::generate_assets_source(files, {argv[4], argv[5]}));
            return 0;
        }
        if (mode == "bytes" && argc == 6) {
            std::ifstream in(argv[4], std::ios::binary);
            if (!in) throw std::runtime_error(std::string("cannot read ") + argv[4]);
            std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            write_if_changed(argv[5], embed::generate_bytes_source(argv[2], argv[3], bytes));
            return 0;
        }
        std::fprintf(stderr,
                     "usage: %s assets <dist> <out.cpp> <script-nonce> <style-nonce>\n"
                     "       %s bytes <namespace> <symbol> <in> <out.cpp>\n",
                     argv[0], argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelmora_embedder: %s\n", e.what());
        return 1;
    }
}
