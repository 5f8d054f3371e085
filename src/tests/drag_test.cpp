// The drag-out files, written into a runtime folder of the test's own.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>

#include "child_process.hpp"
#include "fake_runtime.hpp"
#include "pelmora/commands.hpp"
#include "pelmora/drag_files.hpp"
#include "platform/os_error.hpp"

namespace fs = std::filesystem;
using host::Json;
using testing_support::Call;
using testing_support::FakeRuntime;

namespace {

// Fixture giving each test a private temporary root. XDG_RUNTIME_DIR points at the root and TMPDIR
// at root/shared, so the usual drag folder is root/pelmora-drag and the per-user fallback lives
// under root/shared.
class DragFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pelmora-drag-test-XXXXXX";
        // mkdtemp fills in the X's and creates the directory with mode 0700.
        root = mkdtemp(tmpl);
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        setenv("TMPDIR", (root / "shared").c_str(), 1);
    }
    void TearDown() override {
        // The variables are unset after each test, so every test starts from what SetUp sets.
        fs::remove_all(root);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("TMPDIR");
    }
    // Runs one drag_prepare call on a fresh fake runtime; it must be handled and answered exactly
    // once.
    host::CommandResult call(Json args) {
        auto rt = std::make_shared<FakeRuntime>();
        Call c;
        auto inv = c.make(rt, "drag_prepare", std::move(args));
        EXPECT_TRUE(pelmora::invoke_handler(inv));
        EXPECT_EQ(c.count(), 1u);
        return *c.wait();
    }
    // The call with what it wrote to standard error.
    std::pair<host::CommandResult, std::string> call_logged(Json args) {
        ::testing::internal::CaptureStderr();
        auto r = call(std::move(args));
        return {r, ::testing::internal::GetCapturedStderr()};
    }
    fs::path folder() const { return root / "pelmora-drag"; }
    // The folder of the files that an answer names.
    static fs::path folder_of(const host::CommandResult& r) {
        // Parses without exceptions; a failed or malformed answer gives an empty path, which then
        // fails the comparisons.
        const Json paths = Json::parse(r.json, nullptr, false);
        if (!r.ok || !paths.is_array() || paths.size() != 2) return {};
        return fs::path(paths[0].get<std::string>()).parent_path();
    }
    // symlink_status reports a link's own mode rather than its target's, and the mask keeps the
    // nine permission bits.
    static fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }
    // The fallback folder in the shared temporary folder is named with the effective user id.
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
    // The exact expected answer: a JSON array of the SVG path, then the PNG path, both in the
    // usual folder.
    std::string paths(const std::string& slug) const {
        return "[" + host::json_string((folder() / ("qr-" + slug + ".svg")).string()) + "," +
               host::json_string((folder() / ("qr-" + slug + "-preview.png")).string()) + "]";
    }
    fs::path root;
};

}  // namespace

// Per these cases, only ASCII letters, digits and hyphens are kept; underscores, accented letters,
// spaces and punctuation are dropped, and the result is cut to 80 characters.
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
    // Leading white space before '<' is allowed and is written byte for byte.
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
        // Each number becomes one byte, 0 and 255 included, as the expected string shows.
        EXPECT_EQ(read(folder() / "qr-CafMen2024-preview.png"), std::string("\x89PNG\x00\xFF", 6));
        // Only this user may enter the folder or read the files.
        EXPECT_EQ(mode_of(folder()), fs::perms::owner_all);
        for (const char* name : {"qr-CafMen2024.svg", "qr-CafMen2024-preview.png"})
            EXPECT_EQ(mode_of(folder() / name), fs::perms::owner_read | fs::perms::owner_write) << name;
    }
    // A file that an earlier run left open to others is closed when it is written again.
    fs::permissions(folder() / "qr-CafMen2024.svg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ASSERT_TRUE(call({{"slug", "CafMen2024"}, {"svg", "<svg/>"}, {"png", Json::array()}}).ok);
    EXPECT_EQ(mode_of(folder() / "qr-CafMen2024.svg"), fs::perms::owner_read | fs::perms::owner_write);
}

// Limits shown by these cases: the SVG and the PNG may each be at most 2,000,000 bytes, the SVG
// must start with '<' after any Unicode white space, and a slug that cleans to nothing is refused.
// Each refusal answers "invalid" and creates no folder.
TEST_F(DragFiles, EdgeInputs) {
    struct Case {
        const char* name;
        std::string slug;
        std::string svg;
        std::size_t png_size;
        bool accepted;
        std::string safe;
    };
    // 1 + 1,999,999 = 2,000,000 bytes, the largest SVG that is accepted.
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
        // The PNG is sent as a list of png_size sevens.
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

// Argument reading comes first: even with an empty slug and SVG, the out-of-range 300 is what gets
// reported, and no folder is made.
TEST_F(DragFiles, ArgumentErrorComesBeforeAnyCheck) {
    auto r = call({{"slug", ""}, {"svg", ""}, {"png", Json::array({1, 300})}});
    EXPECT_EQ(r.json, host::json_string("invalid args `png` for command `drag_prepare`: invalid value: integer `300`, expected u8"));
    EXPECT_FALSE(fs::exists(folder()));
}

// Files are named by the cleaned slug, so "same" is overwritten in full, including by shorter
// content, while "s-a_m-e" cleans to "s-am-e" and stays a separate pair.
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

// Without XDG_RUNTIME_DIR the files go to TMPDIR/pelmora-drag-<uid>, and every missing parent of
// that folder is created.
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
    // The runtime folder counts as unusable when it is unset, relative, missing, or writable by
    // everyone, as root/open is at 0777. In each case the per-user shared folder is used at 0700,
    // and nothing lands in the open one.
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

// Files in a folder that another user owns, may read or may change can be
// read or swapped by that user before they are dropped: such a folder, or
// anything else in its place, is left as it is, and the files go to a new
// folder of this user's own in the temporary folder, which the log names.
TEST_F(DragFiles, AFolderThatCannotBeTrustedIsLeftForAFreshPrivateOne) {
    const fs::path shared = root / "shared";
    fs::create_directories(shared);
    const fs::path mine = root / "mine";
    fs::create_directories(mine);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    // Makes a case builder that creates a folder and sets the given mode on it.
    auto folder_with = [](fs::perms mode) {
        return [mode](const fs::path& p) {
            fs::create_directories(p);
            fs::permissions(p, mode);
        };
    };
    // Any group or other permission bit disqualifies a folder, even group execute alone (0710); a
    // symbolic link is refused even when it points to a folder of this user's.
    const std::vector<Case> cases = {
        {"open to everyone", folder_with(fs::perms::all), "can be read or changed by other users"},
        {"readable by others", folder_with(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec),
         "can be read or changed by other users"},
        {"open to the group", folder_with(fs::perms::owner_all | fs::perms::group_exec),
         "can be read or changed by other users"},
        {"a link to a folder of this user's", [&](const fs::path& p) { fs::create_directory_symlink(mine, p); },
         "is not a folder"},
        {"a plain file", [](const fs::path& p) { std::ofstream(p) << "not a folder"; }, "is not a folder"},
    };
    // In the runtime folder, and in the shared temporary folder without one.
    for (const bool runtime : {true, false}) {
        if (runtime) setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        // In the runtime case the usual folder is root/pelmora-drag; otherwise it is
        // shared/pelmora-drag-<uid>.
        const fs::path usual = runtime ? folder() : shared / user_folder_name();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (runtime ? " in the runtime folder" : " in the temporary folder"));
            fs::remove_all(usual);
            c.make(usual);
            // Recorded before the call, so the checks below can show that the refused folder was
            // neither repaired nor replaced.
            const auto before = fs::symlink_status(usual);
            auto [r, log] = call_logged({{"slug", "x"}, {"svg", "<svg/>"}, {"png", Json::array({5})}});
            ASSERT_TRUE(r.ok) << r.json;
            const fs::path fresh = folder_of(r);
            EXPECT_EQ(fresh.parent_path(), shared);
            // The fresh folder sits in shared and is named with the per-user name plus a "-"
            // suffix.
            EXPECT_TRUE(fresh.filename().string().starts_with(user_folder_name() + "-")) << fresh;
            EXPECT_EQ(mode_of(fresh), fs::perms::owner_all);
            EXPECT_EQ(read(fresh / "qr-x.svg"), "<svg/>");
            EXPECT_EQ(read(fresh / "qr-x-preview.png"), "\x05");
            EXPECT_EQ(mode_of(fresh / "qr-x.svg"), fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(log, "[drag] the drag folder " + usual.string() + " " + c.reason + "; the drag files go to " +
                               fresh.string() + " instead\n");
            // Left as it was.
            EXPECT_EQ(fs::symlink_status(usual).type(), before.type());
            EXPECT_EQ(mode_of(usual), before.permissions() & fs::perms::all);
            if (fs::is_directory(fs::symlink_status(usual))) {
                EXPECT_TRUE(fs::is_empty(usual));
            }
            // Nothing was written through the link into the folder it points to.
            EXPECT_TRUE(fs::is_empty(mine));
            fs::remove_all(fresh);
        }
    }
}

// Within one run the fresh fallback folder is reused and the notice is logged once. If the folder
// disappears, a new one is made and logged, and once the usual folder is usable again it is used
// instead.
TEST_F(DragFiles, TheFreshFolderServesTheLaterDragsOfTheRun) {
    // A plain file in place of the usual folder forces the fallback.
    std::ofstream(folder()) << "not a folder";
    auto [first, first_log] = call_logged({{"slug", "a"}, {"svg", "<svg/>"}, {"png", Json::array()}});
    auto [second, second_log] = call_logged({{"slug", "b"}, {"svg", "<svg/>"}, {"png", Json::array()}});
    ASSERT_TRUE(first.ok && second.ok) << first.json << second.json;
    EXPECT_EQ(folder_of(first), folder_of(second));
    EXPECT_NE(first_log, "");
    EXPECT_EQ(second_log, "") << "said once";
    // Gone meanwhile: another one, said again.
    fs::remove_all(folder_of(first));
    auto [third, third_log] = call_logged({{"slug", "c"}, {"svg", "<svg/>"}, {"png", Json::array()}});
    ASSERT_TRUE(third.ok) << third.json;
    EXPECT_NE(folder_of(third), folder_of(first));
    EXPECT_NE(third_log, "");
    // The usual folder usable again: the files go back there.
    fs::remove(folder());
    auto back = call({{"slug", "d"}, {"svg", "<svg/>"}, {"png", Json::array()}});
    EXPECT_EQ(folder_of(back), folder());
    EXPECT_TRUE(fs::is_regular_file(folder() / "qr-d.svg"));
}

namespace {

// Runs `fn` where `folder`, a folder of this user's, belongs to another user:
// as the superuser by giving it away; otherwise in a child process with a
// user and a mount namespace of its own, where the root folder, which is not
// this user's, is mounted in its place. Nothing when neither can be done.
std::optional<std::string> with_foreign_folder(const fs::path& folder, const std::function<std::string()>& fn) {
    const uid_t me = ::geteuid();
    // As the superuser, the folder is handed to uid 65534, and the -1 leaves its group unchanged.
    if (me == 0 && ::chown(folder.c_str(), 65534, static_cast<gid_t>(-1)) == 0) return fn();
    const gid_t group = ::getegid();
    auto put = [](const char* file, const std::string& text) {
        std::ofstream f(file);
        f << text;
        f.close();
        return !f.fail();
    };
    // The child maps only this user's ids into a new user namespace, writing "deny" to setgroups
    // first as a gid_map write needs. It then makes its mounts private, so binding / over the
    // folder stays inside the child.
    const auto child = test_child::run_in_child([&]() -> std::optional<std::string> {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::nullopt;
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", std::to_string(me) + " " + std::to_string(me) + " 1") ||
            !put("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1"))
            return std::nullopt;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::nullopt;
        if (::mount("/", folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return std::nullopt;
        struct stat st {};
        // The bind counts only if the folder now reports an owner other than this user; otherwise
        // the case cannot be shown.
        if (::stat(folder.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return std::nullopt;
        return fn();
    });
    // A child exiting with kNothing becomes nullopt, meaning the case cannot be set up here; any
    // other status than 0 becomes a failure text.
    if (child.exited(test_child::kNothing)) return std::nullopt;
    if (!child.exited(0)) return "the child process failed: status " + std::to_string(child.status);
    return child.text;
}

}  // namespace

// The call runs inside with_foreign_folder, possibly in a child process, so its outcome comes back
// as JSON text: ok, the answer, the log, and whether the usual folder stayed without qr-x.svg.
TEST_F(DragFiles, AFolderOfAnotherUserIsLeftForAFreshPrivateOne) {
    const fs::path shared = root / "shared";
    fs::create_directories(shared);
    bool foreign_made = true;
    for (const bool runtime : {true, false}) {
        SCOPED_TRACE(runtime ? "in the runtime folder" : "in the temporary folder");
        if (runtime) setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        const fs::path usual = runtime ? folder() : shared / user_folder_name();
        fs::remove_all(usual);
        // This user's own folder is the one used.
        auto own = call({{"slug", "x"}, {"svg", "<svg/>"}, {"png", Json::array()}});
        ASSERT_TRUE(own.ok) << own.json;
        EXPECT_EQ(folder_of(own), usual);
        fs::remove_all(usual);
        fs::create_directories(usual);
        // Mode 0700, so the only thing wrong with the folder later is its owner.
        fs::permissions(usual, fs::perms::owner_all);

        auto seen = with_foreign_folder(usual, [&] {
            auto [r, log] = call_logged({{"slug", "x"}, {"svg", "<svg/>"}, {"png", Json::array()}});
            struct stat st {};
            const bool untouched = ::stat((usual / "qr-x.svg").c_str(), &st) != 0;
            return Json{{"ok", r.ok}, {"json", r.json}, {"log", log}, {"untouched", untouched}}.dump();
        });
        // Where no foreign folder can be made, that runtime case is skipped and noted at the end.
        if (!seen) {
            foreign_made = false;
            continue;
        }
        const Json got = Json::parse(*seen, nullptr, false);
        ASSERT_TRUE(got.is_object()) << *seen;
        ASSERT_TRUE(got["ok"].get<bool>()) << got["json"];
        // The answer's JSON is wrapped back into a success result only so folder_of can read it.
        const fs::path fresh = folder_of(host::CommandResult::success(got["json"].get<std::string>()));
        EXPECT_EQ(fresh.parent_path(), shared);
        EXPECT_EQ(got["log"], "[drag] the drag folder " + usual.string() + " belongs to another user; the drag files go to " +
                                  fresh.string() + " instead\n");
        EXPECT_TRUE(got["untouched"].get<bool>());
        EXPECT_EQ(read(fresh / "qr-x.svg"), "<svg/>");
        fs::remove_all(fresh);
    }
    if (!foreign_made)
        std::cerr << "note: no folder of another user can be made here (not the superuser, and no user namespace): "
                     "that part of the case was not checked\n";
}

// A file error is answered with the OS error text, and files already written stay in place.
TEST_F(DragFiles, FileErrorsKeepWhatWasWritten) {
    // A folder where the PNG file should be: the SVG is written, the PNG fails.
    fs::create_directories(folder() / "qr-x-preview.png");
    // Mode 0700, so the folder itself passes the checks and only the file step fails.
    fs::permissions(folder(), fs::perms::owner_all);
    auto r = call({{"slug", "x"}, {"svg", "<svg/>"}, {"png", Json::array({1})}});
    EXPECT_EQ(r.json, host::json_string(platform::os_error_text(EISDIR)));
    EXPECT_EQ(read(folder() / "qr-x.svg"), "<svg/>");
    // A link in place of a file is not followed.
    fs::create_symlink(root / "elsewhere", folder() / "qr-y.svg");
    // The link is not followed: the call fails, nothing appears at the link's target, and no PNG
    // is written.
    r = call({{"slug", "y"}, {"svg", "<svg/>"}, {"png", Json::array()}});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    EXPECT_FALSE(fs::exists(folder() / "qr-y-preview.png"));
}
