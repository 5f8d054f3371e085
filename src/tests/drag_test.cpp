// The drag-out files, written into a runtime folder of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "fake_runtime.hpp"
#include "pelmora/commands.hpp"
#include "pelmora/drag_files.hpp"
#include "platform/os_error.hpp"

namespace fs = std::filesystem;
using host::Json;
using testing_support::Call;
using testing_support::FakeRuntime;

namespace {

class DragFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pelmora-drag-test-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        setenv("TMPDIR", (root / "shared").c_str(), 1);
    }
    void TearDown() override {
        fs::remove_all(root);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("TMPDIR");
    }
    host::CommandResult call(Json args) {
        auto rt = std::make_shared<FakeRuntime>();
        Call c;
        auto inv = c.make(rt, "drag_prepare", std::move(args));
        EXPECT_TRUE(pelmora::invoke_handler(inv));
        EXPECT_EQ(c.count(), 1u);
        return *c.wait();
    }
    fs::path folder() const { return root / "pelmora-drag"; }
    static std::string user_folder_name() { return "pelmora-drag-" + std::to_string(::geteuid()); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (fs::exists(folder()))
            for (auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string paths(const std::string& slug) const {
        return "[" + host::json_string((folder() / ("qr-" + slug + ".svg")).string()) + "," +
               host::json_string((folder() / ("qr-" + slug + "-preview.png")).string()) + "]";
    }
    fs::path root;
};

}  // namespace

TEST_F(DragFiles, SafeSlugs) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Café Menü 2024!", "CafMen2024"},
        {"my_code", "mycode"},
        {std::string(100, 'q'), std::string(80, 'q')},
        {"--", "--"},
        {"éèà", ""},
        {"___", ""},
        {"a b\tc/../d", "abcd"},
    };
    for (const auto& [slug, safe] : cases) EXPECT_EQ(pelmora::safe_slug(slug), safe) << slug;
}

TEST_F(DragFiles, WritesBothFilesAndAnswersTheirPaths) {
    const std::string svg = "  \n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    // the list as the page sends it, and as the host hands it over once read into bytes
    for (const Json& png : {Json::array({137, 80, 78, 71, 0, 255}), Json::binary({137, 80, 78, 71, 0, 255})}) {
        SCOPED_TRACE(png.type_name());
        fs::remove_all(folder());
        auto r = call({{"slug", "Café Menü 2024!"}, {"svg", svg}, {"png", png}});
        ASSERT_TRUE(r.ok) << r.json;
        EXPECT_EQ(r.json, paths("CafMen2024"));
        EXPECT_EQ(files(), (std::vector<std::string>{"qr-CafMen2024-preview.png", "qr-CafMen2024.svg"}));
        EXPECT_EQ(read(folder() / "qr-CafMen2024.svg"), svg);
        EXPECT_EQ(read(folder() / "qr-CafMen2024-preview.png"), std::string("\x89PNG\x00\xFF", 6));
    }
}

TEST_F(DragFiles, EdgeInputs) {
    struct Case {
        const char* name;
        std::string slug;
        std::string svg;
        std::size_t png_size;
        bool accepted;
        std::string safe;
    };
    const std::string big_svg = "<" + std::string(1'999'999, 'x');
    const std::vector<Case> cases = {
        {"two hyphens", "--", "<svg/>", 1, true, "--"},
        {"100 letters", std::string(100, 'z'), "<svg/>", 1, true, std::string(80, 'z')},
        {"empty png", "e", "<svg/>", 0, true, "e"},
        {"svg of 2,000,000 bytes", "big", big_svg, 0, true, "big"},
        {"svg of 2,000,001 bytes", "big", big_svg + "x", 0, false, ""},
        {"png of 2,000,001 bytes", "p", "<svg/>", 2'000'001, false, ""},
        {"unicode white space before <", "u", "\xE2\x80\xA8\xC2\xA0\t<svg/>", 0, true, "u"},
        {"accented slug", "éèà", "<svg/>", 0, false, ""},
        {"underscore slug", "___", "<svg/>", 0, false, ""},
        {"empty slug", "", "<svg/>", 0, false, ""},
        {"svg text", "s", "svg", 0, false, ""},
        {"json text", "s", "{}", 0, false, ""},
        {"empty svg", "s", "", 0, false, ""},
        {"blank svg", "s", " \n\xE3\x80\x80", 0, false, ""},
        {"zero width space is not white space", "s", "\xE2\x80\x8B<svg/>", 0, false, ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        auto r = call({{"slug", c.slug}, {"svg", c.svg}, {"png", Json(std::vector<int>(c.png_size, 7))}});
        if (!c.accepted) {
            EXPECT_EQ(r.json, "\"invalid\"") << c.name;
            EXPECT_FALSE(fs::exists(folder())) << c.name;
            continue;
        }
        ASSERT_TRUE(r.ok) << c.name << ": " << r.json;
        EXPECT_EQ(r.json, paths(c.safe)) << c.name;
        EXPECT_EQ(read(folder() / ("qr-" + c.safe + ".svg")), c.svg) << c.name;
        EXPECT_EQ(fs::file_size(folder() / ("qr-" + c.safe + "-preview.png")), c.png_size) << c.name;
    }
}

TEST_F(DragFiles, ArgumentErrorComesBeforeAnyCheck) {
    auto r = call({{"slug", ""}, {"svg", ""}, {"png", Json::array({1, 300})}});
    EXPECT_EQ(r.json, host::json_string("invalid args `png` for command `drag_prepare`: invalid value: integer `300`, expected u8"));
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(DragFiles, SecondCallOverwrites) {
    auto first = call({{"slug", "same"}, {"svg", "<svg>first, and longer</svg>"}, {"png", Json::array({1, 2, 3})}});
    auto second = call({{"slug", "s-a_m-e"}, {"svg", "<svg>2</svg>"}, {"png", Json::array({9})}});
    auto third = call({{"slug", "same"}, {"svg", "<svg>3</svg>"}, {"png", Json::array()}});
    EXPECT_EQ(first.json, third.json);
    EXPECT_EQ(read(folder() / "qr-same.svg"), "<svg>3</svg>");
    EXPECT_EQ(read(folder() / "qr-same-preview.png"), "");
    EXPECT_EQ(read(folder() / "qr-s-am-e.svg"), "<svg>2</svg>");
    (void)second;
}

TEST_F(DragFiles, FolderNameTakenByAFile) {
    std::ofstream(folder()) << "not a folder";
    auto r = call({{"slug", "x"}, {"svg", "<svg/>"}, {"png", Json::array()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, host::json_string(platform::os_error_text(EEXIST)));
    EXPECT_EQ(r.json, "\"File exists (os error 17)\"");
    EXPECT_EQ(read(folder()), "not a folder");
}

TEST_F(DragFiles, MissingParentsAreCreated) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", (root / "a" / "b").c_str(), 1);
    auto r = call({{"slug", "x"}, {"svg", "<svg/>"}, {"png", Json::array()}});
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_TRUE(fs::is_regular_file(root / "a" / "b" / user_folder_name() / "qr-x.svg"));
}

// The temporary folder is one for every user: without a usable runtime folder
// of the user's own, the drag folder there carries the user's id.
TEST_F(DragFiles, WithoutARuntimeFolderTheSharedTemporaryFolderGetsAFolderPerUser) {
    const fs::path shared = root / "shared";
    fs::create_directories(shared);
    fs::create_directories(root / "open");
    fs::permissions(root / "open", fs::perms::all);
    for (const char* run : {"", "relative/run", "/nonexistent/pelmora-run", "open"}) {
        fs::remove_all(shared / user_folder_name());
        if (*run) setenv("XDG_RUNTIME_DIR", std::string(run) == "open" ? (root / "open").c_str() : run, 1);
        else unsetenv("XDG_RUNTIME_DIR");
        auto r = call({{"slug", "x"}, {"svg", "<svg/>"}, {"png", Json::array()}});
        ASSERT_TRUE(r.ok) << run << ": " << r.json;
        const fs::path folder = shared / user_folder_name();
        EXPECT_EQ(r.json, "[" + host::json_string((folder / "qr-x.svg").string()) + "," +
                              host::json_string((folder / "qr-x-preview.png").string()) + "]")
            << run;
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << run;
        EXPECT_FALSE(fs::exists(root / "open" / "pelmora-drag")) << run;
    }
}

// Files in a folder that another user owns or may write can be read or
// swapped by that user before they are dropped: such a folder is refused and
// nothing is written.
TEST_F(DragFiles, RefusesAFolderOthersCanChange) {
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::all);
    auto r = call({{"slug", "x"}, {"svg", "<svg/>"}, {"png", Json::array()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, host::json_string("the drag folder " + folder().string() + " can be changed by other users"));
    EXPECT_EQ(files(), std::vector<std::string>{});

    // A link in the folder's place, even to a folder of this user's own.
    fs::remove_all(folder());
    fs::create_directories(root / "mine");
    fs::create_directory_symlink(root / "mine", folder());
    r = call({{"slug", "x"}, {"svg", "<svg/>"}, {"png", Json::array()}});
    EXPECT_EQ(r.json, host::json_string("the drag folder " + folder().string() + " is not a folder"));
    EXPECT_TRUE(fs::is_empty(root / "mine"));
}

TEST_F(DragFiles, RefusesAFolderOfAnotherUser) {
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all);
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    if (::chown(folder().c_str(), other, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give a folder to another user here (" << std::strerror(errno)
                     << "): run as root outside a user namespace";
    auto r = call({{"slug", "x"}, {"svg", "<svg/>"}, {"png", Json::array()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, host::json_string("the drag folder " + folder().string() + " belongs to another user"));
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(DragFiles, FileErrorsKeepWhatWasWritten) {
    // A folder where the PNG file should be: the SVG is written, the PNG fails.
    fs::create_directories(folder() / "qr-x-preview.png");
    auto r = call({{"slug", "x"}, {"svg", "<svg/>"}, {"png", Json::array({1})}});
    EXPECT_EQ(r.json, host::json_string(platform::os_error_text(EISDIR)));
    EXPECT_EQ(read(folder() / "qr-x.svg"), "<svg/>");
    // A link in place of a file is not followed.
    fs::create_symlink(root / "elsewhere", folder() / "qr-y.svg");
    r = call({{"slug", "y"}, {"svg", "<svg/>"}, {"png", Json::array()}});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    EXPECT_FALSE(fs::exists(folder() / "qr-y-preview.png"));
}
