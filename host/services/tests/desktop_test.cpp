// Services that need a display and a desktop: run under tools/with-desktop.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/services.hpp"
#include "support.hpp"

using host::Json;
using svctest::Caller;
using svctest::TempDir;

namespace {

// Runs the loop until the condition holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = svctest::kPatience) {
    // The condition is checked before the deadline, so one that already holds returns at once even
    // with a zero limit. Each round drains every pending event without blocking, then sleeps 5 ms
    // so the wait does not spin.
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {}
        g_usleep(5000);
    }
    return true;
}

void pump_for(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    // The only condition is the deadline itself. The extra second in the limit keeps pump_until
    // from giving up before that deadline passes.
    pump_until([&] { return std::chrono::steady_clock::now() > until; }, d + std::chrono::seconds(1));
}

// Shows a window and runs the loop until the display says it has mapped it
// (its state changes on the request already, before the window is there).
void show_and_wait(GtkWidget* window) {
    bool mapped = false;
    // The handler returns FALSE so other map-event handlers still run. It is disconnected
    // afterwards because the flag it writes lives on this stack frame.
    gulong id = g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer done) -> gboolean {
                                     *static_cast<bool*>(done) = true;
                                     return FALSE;
                                 }),
                                 &mapped);
    gtk_widget_show_all(window);
    EXPECT_TRUE(pump_until([&] { return mapped; })) << "the window was never mapped";
    g_signal_handler_disconnect(window, id);
}

GtkFileChooser* find_chooser() {
    // Returns a visible file chooser dialog among the top-level windows, the last one in the list
    // if several match. Only the list is freed, not the windows in it.
    GtkFileChooser* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_FILE_CHOOSER(l->data);
    g_list_free(all);
    return found;
}

// ---- clipboard --------------------------------------------------------------

// Another program owns the clipboard: a copy of this binary started with
// SVC_CLIPBOARD_OWNER set to the text, which it offers until it is ended.
int clipboard_owner_main(const char* text) {
    // This runs in the child process, which owns the clipboard through its own GTK loop. The
    // "ready" line tells the parent the text is on offer, and gtk_main keeps serving requests for
    // it until the process is terminated.
    gtk_init(nullptr, nullptr);
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text, -1);
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}

// Starts the clipboard owner child and blocks until it prints its ready line, so a test reads the
// clipboard only once another program holds it. The destructor terminates and reaps the child.
struct OwnerProcess {
    pid_t pid = -1;
    explicit OwnerProcess(const std::string& text) {
        int out[2];
        // Without a pipe no child starts and pid stays -1, so the destructor does nothing.
        if (::pipe(out) != 0) return;
        pid = ::fork();
        // The child sends its standard output into the pipe and re-executes this binary. main then
        // sees SVC_CLIPBOARD_OWNER and runs clipboard_owner_main instead of the tests.
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::setenv("SVC_CLIPBOARD_OWNER", text.c_str(), 1);
            ::execl("/proc/self/exe", "services_desktop_tests", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char buf[16] = {};
        // The read returns on the ready line, or at end of file once the child has exited, because
        // the parent's write end is already closed.
        [[maybe_unused]] auto n = ::read(out[0], buf, sizeof buf - 1);
        ::close(out[0]);
    }
    ~OwnerProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ClipboardService, ReadsTextThatAnotherProgramCopied) {
    OwnerProcess owner("https://example.org/menu?é=1");
    auto clip = host::make_clipboard();
    Caller c;
    auto a = c.call_wait(*clip, "read_text", Json::object(), {}, {}, true);
    ASSERT_TRUE(a->ok()) << a->error();
    EXPECT_EQ(a->value(), "https://example.org/menu?é=1");
}

TEST(ClipboardService, AnEmptyClipboardIsAnError) {
    // Setting and then clearing leaves the clipboard empty. The 100 ms pump lets the loop handle
    // the resulting events before the read.
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, "mine", -1);
    gtk_clipboard_clear(cb);
    pump_for(std::chrono::milliseconds(100));
    auto clip = host::make_clipboard();
    Caller c;
    auto a = c.call_wait(*clip, "read_text", Json::object(), {}, {}, true);
    EXPECT_EQ(a->error(), "The clipboard contains no text");
}

TEST(ClipboardService, ReadsFromAnotherThreadThroughTheLoop) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, "from the loop", -1);
    auto clip = host::make_clipboard();
    Caller c;
    std::shared_ptr<svctest::Answer> a;
    // The call is issued from a thread other than the GTK main thread. That thread is joined
    // before the wait, so the answer is collected on the main thread.
    std::thread t([&] { a = c.call(*clip, "read_text"); });
    t.join();
    ASSERT_TRUE(a->wait(svctest::kPatience, true));
    EXPECT_EQ(a->value(), "from the loop");
}

// ---- save dialog + file writing ----------------------------------------------

TEST(DialogService, SaveProposesTheNameAndAnswersTheChosenPath) {
    TempDir dir;
    auto dialog = host::make_dialog();
    auto fs = host::make_fs();
    Caller c;
    // save is called without waiting. The test then finds the dialog it opens and acts as the
    // user: it checks the proposed name and folder taken from defaultPath, accepts, and expects
    // that path back, which fs then lets write_file write.
    auto a = c.call(*dialog, "save", {{"options", {{"defaultPath", dir.path() + "/qr-menu.png"}}}});
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(pump_until([&] { return (chooser = find_chooser()) != nullptr; })) << "no file chooser shown";
    // An unset result means the call is still pending while the dialog is open.
    EXPECT_FALSE(a->result) << "answered before the user chose";
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "qr-menu.png");
    g_free(name);
    // the chooser reads its folder from the loop
    std::string folder;
    // The folder is polled rather than read once, because it is only filled in after the loop has
    // run.
    pump_until([&] {
        gchar* f = gtk_file_chooser_get_current_folder(chooser);
        folder = f ? f : "";
        g_free(f);
        return folder == dir.path();
    });
    EXPECT_EQ(folder, dir.path());
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(a->wait(svctest::kPatience, true));
    ASSERT_TRUE(a->ok()) << a->error();
    std::string path = a->value();
    EXPECT_EQ(path, dir.path() + "/qr-menu.png");
    // The chosen file may now be written.
    auto w = c.call_wait(*fs, "write_file", {{"path", path}, {"data", "UE5H"}});
    ASSERT_TRUE(w->ok()) << w->error();
    EXPECT_EQ(svctest::read_file(path), "PNG");
}

TEST(DialogService, CancelAnswersNullAndAllowsNothing) {
    TempDir dir;
    auto dialog = host::make_dialog();
    auto fs = host::make_fs();
    Caller c;
    std::string proposed = dir.path() + "/stats.csv";
    // Cancelling must answer null and close the dialog. The proposed path does not become
    // writable, so write_file refuses it.
    auto a = c.call(*dialog, "save", {{"options", {{"defaultPath", proposed}, {"title", "Export"}}}});
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(pump_until([&] { return (chooser = find_chooser()) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Export");
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(a->wait(svctest::kPatience, true));
    ASSERT_TRUE(a->ok()) << a->error();
    EXPECT_TRUE(a->value().is_null());
    // This passes when no chooser appears within 100 ms, or when one that appeared is gone by the
    // second lookup.
    EXPECT_FALSE(pump_until([] { return find_chooser() != nullptr; }, std::chrono::milliseconds(100)) && find_chooser());
    auto w = c.call_wait(*fs, "write_file", {{"path", proposed}, {"data", "UE5H"}});
    EXPECT_EQ(w->error(), "forbidden path: " + proposed);
}

// ---- opener -------------------------------------------------------------------

TEST(OpenerService, OpensInTheDesktopsDefaultHandler) {
    // A browser of our own: records the address it was asked to open.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(data_home && config_home) << "main() sets up the XDG folders";
    // The desktop entry's command writes the address it receives into opened.txt. mimeapps.list
    // makes that entry the default for https and mailto under the XDG folders main set up. So each
    // URL opened should reach the record file unchanged.
    std::string record = std::string(data_home) + "/opened.txt";
    std::filesystem::create_directories(std::string(data_home) + "/applications");
    std::ofstream(std::string(data_home) + "/applications/svc-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\n"
        << "Exec=/bin/sh -c 'printf %s \"$1\" > " << record << "' sh %u\n"
        << "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
    std::filesystem::create_directories(config_home);
    std::ofstream(std::string(config_home) + "/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=svc-test-browser.desktop\n"
        << "x-scheme-handler/mailto=svc-test-browser.desktop\n";

    auto opener = host::make_opener();
    Caller c;
    // This list is the scope sent with each call, and every URL tested matches one of its
    // patterns.
    std::vector<Json> allow = {Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
                               Json{{"url", "https://*"}}, Json{{"url", "https://**"}}};
    for (const char* url : {"https://example.org/docs?x=1", "mailto:hello@example.org"}) {
        // The record is removed first, so content left from the previous URL cannot satisfy the
        // check.
        std::filesystem::remove(record);
        auto a = c.call_wait(*opener, "open_url", {{"url", url}}, allow, {}, true);
        ASSERT_TRUE(a->ok()) << a->error();
        // The handler runs as a separate process after the call has answered, so the record file
        // is polled until it holds the URL.
        ASSERT_TRUE(pump_until([&] { return svctest::read_file(record) == url; })) << svctest::read_file(record);
    }
}

// ---- drag ---------------------------------------------------------------------

struct DropTarget {
    // A top-level window that accepts URI drops as copies and collects every URI of each drop in
    // uris. It is mapped before the constructor returns and destroyed with the object.
    GtkWidget* window = nullptr;
    std::vector<std::string> uris;
    DropTarget() {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // It asks for (600, 100) at 300x300, an area that contains (740, 240), where the first
        // drag test releases.
        gtk_window_move(GTK_WINDOW(window), 600, 100);
        gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
        gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_dest_add_uri_targets(window);
        g_signal_connect(window, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* sel, guint, guint,
                                        gpointer self) {
                             gchar** list = gtk_selection_data_get_uris(sel);
                             // gtk_selection_data_get_uris gives null when there is no URI list.
                             // The loop allows for that, and the list is freed after its strings
                             // are copied.
                             for (gchar** u = list; u && *u; ++u) static_cast<DropTarget*>(self)->uris.emplace_back(*u);
                             g_strfreev(list);
                         }),
                         this);
        show_and_wait(window);
    }
    ~DropTarget() { gtk_widget_destroy(window); }
};

// Drives the real pointer: press at (x0, y0), then the drag starts, moves to
// (x1, y1) and the button is released there.
std::shared_ptr<svctest::Answer> drag_with_pointer(host::Service& drag, Caller& c, const Json& args, int x0, int y0,
                                                   int x1, int y1) {
    // The window the press lands in, as the page's would; it counts the presses it gets.
    static int presses = 0;
    // The source window is made once, on the first call, and kept for the rest of the run. It
    // carries the "main" label under kWindowLabelKey and asks for 500x900 at (0, 0), an area that
    // holds both drags' press points.
    static GtkWidget* source = [] {
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_set_data(G_OBJECT(w), host::kWindowLabelKey, const_cast<char*>("main"));
        gtk_window_move(GTK_WINDOW(w), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(w), 500, 900);
        gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
        g_signal_connect(w, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                             ++presses;
                             return FALSE;
                         }),
                         nullptr);
        show_and_wait(w);
        return w;
    }();
    (void)source;
    // Comparing with the count from before this press keeps presses from earlier drags out of the
    // check.
    int before = presses;
    std::string press = "xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1";
    EXPECT_EQ(std::system(press.c_str()), 0);
    // the drag starts from a press the window has had, as a page's does
    EXPECT_TRUE(pump_until([&] { return presses > before; })) << "the press never reached the window";
    // start_drag is called only after the press has reached the window, and is not waited on here.
    auto a = c.call(drag, "start_drag", args);
    // The moves run in the background so the caller can keep pumping the loop. After 0.3 s the
    // pointer moves six equal steps 0.1 s apart, then the button is released. For (200,200) to
    // (740,240) each step is (90, 6), ending at (740, 240). Integer division drops any remainder.
    std::string path = "sh -c 'sleep 0.3; for s in 1 2 3 4 5 6; do xdotool mousemove_relative -- " +
                       std::to_string((x1 - x0) / 6) + " " + std::to_string((y1 - y0) / 6) +
                       "; sleep 0.1; done; sleep 0.3; xdotool mouseup 1'";
    gchar** argv = nullptr;
    g_shell_parse_argv(path.c_str(), nullptr, &argv, nullptr);
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
    g_strfreev(argv);
    return a;
}

std::optional<Json> outcome(Caller& c) {
    // Returns the payload of the first recorded "host-drag:outcome" event. The emitted list is
    // read under the runtime's mutex.
    std::lock_guard lock(c.rt->m);
    for (auto& e : c.rt->emitted)
        if (e.event == "host-drag:outcome") return e.payload;
    return std::nullopt;
}

TEST(DragService, DropsTheFileAsAUriWithACopy) {
    TempDir dir;
    std::string file = dir.path() + "/qr-menu.svg";
    std::ofstream(file) << "<svg/>";
    // A real 16x16 PNG, made with rsvg-convert, serves as the drag image.
    std::string png = dir.path() + "/qr-menu-preview.png";
    ASSERT_EQ(std::system(("printf '<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>' > " +
                           dir.path() + "/i.svg && rsvg-convert " + dir.path() + "/i.svg -o " + png).c_str()), 0);
    DropTarget target;
    auto drag = host::make_drag();
    Caller c;
    // onEvent 7 comes back as the outcome's id, checked below. The release point lies inside the
    // drop target.
    auto a = drag_with_pointer(*drag, c, {{"item", {file}}, {"image", png}, {"mode", "copy"}, {"onEvent", 7}}, 200, 200,
                               740, 240);
    ASSERT_TRUE(a->wait(svctest::kPatience, true));
    ASSERT_TRUE(a->ok()) << a->error();
    ASSERT_TRUE(pump_until([&] { return outcome(c).has_value(); })) << "no drag outcome";
    auto o = *outcome(c);
    EXPECT_EQ(o["id"], 7);
    EXPECT_EQ(o["payload"]["type"], "Dropped");
    EXPECT_TRUE(o["payload"]["position"].contains("x"));
    ASSERT_EQ(target.uris.size(), 1u);
    gchar* expected = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    EXPECT_EQ(target.uris[0], expected);
    g_free(expected);
    EXPECT_EQ(svctest::read_file(file), "<svg/>");  // a copy: the file stays
}

TEST(DragService, ADropOutsideAnyTargetCancelsAndAnEmptyImageIsFine) {
    TempDir dir;
    std::string file = dir.path() + "/qr.svg";
    std::ofstream(file) << "<svg/>";
    std::string empty = dir.path() + "/empty.png";
    // A zero-byte image file, with which the drag must still start. The release at (320, 720)
    // falls in the source window, which is no drop target, so the outcome must be Cancel.
    std::ofstream(empty).flush();
    auto drag = host::make_drag();
    Caller c;
    auto a = drag_with_pointer(*drag, c, {{"item", {file}}, {"image", empty}, {"mode", "copy"}, {"onEvent", 9}}, 200, 600,
                               320, 720);
    ASSERT_TRUE(a->wait(svctest::kPatience, true));
    ASSERT_TRUE(a->ok()) << a->error();
    ASSERT_TRUE(pump_until([&] { return outcome(c).has_value(); })) << "no drag outcome";
    EXPECT_EQ((*outcome(c))["payload"], Json({{"type", "Cancel"}}));
}

TEST(DragService, RefusesBadItems) {
    auto drag = host::make_drag();
    Caller c;
    // Each of these is refused: an empty item list, a relative path, and no item at all.
    EXPECT_FALSE(c.call_wait(*drag, "start_drag", {{"item", Json::array()}, {"image", ""}})->ok());
    EXPECT_FALSE(c.call_wait(*drag, "start_drag", {{"item", {"relative/file.svg"}}, {"image", ""}})->ok());
    EXPECT_FALSE(c.call_wait(*drag, "start_drag", {{"image", ""}})->ok());
}

}  // namespace

int main(int argc, char** argv) {
    // The clipboard owner child does nothing but own the clipboard.
    if (const char* text = std::getenv("SVC_CLIPBOARD_OWNER")) return clipboard_owner_main(text);
    // A private XDG world for the default-handler test, set before GIO reads it.
    static TempDir xdg;
    ::setenv("XDG_DATA_HOME", (xdg.path() + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (xdg.path() + "/config").c_str(), 1);
    // gtk_init removes the arguments it recognises from argv before gtest parses the rest.
    gtk_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
