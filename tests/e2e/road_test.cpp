// A new user's first road through Kivo, walked with the real kivo on a
// desktop of its own (a virtual X server with a window manager): only
// mouse and key events go in; what comes out is read from the screen and
// from files.
//
// Walk 1: start without a file, place a message box "1", an object box
// "+ 1", a number box and a "print road" box, connect them, lock with
// Ctrl+E, click the message, see the number box change, save with Ctrl+S
// through the dialog, quit with Ctrl+Q, then run the saved file headless
// and see what the patch computes.
// Walk 2: open a file, move a box, undo and redo the move, copy and paste
// a box, close with the window's key and answer the save prompt.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "desktop_session.h"

namespace {

namespace fs = std::filesystem;
using kivo::e2e::App;
using kivo::e2e::Desktop;
using kivo::e2e::Rect;
using kivo::e2e::Shot;

// A second window of `pid` (a panel or a prompt) is up and has the keyboard:
// what is typed before then goes to the patcher `main`, as it would for a
// user who typed before looking.
bool focused_dialog(const Desktop &desktop, pid_t pid, unsigned long main) {
    for (const auto &[id, title] : desktop.windows_of(pid))
        if (id != main && desktop.has_focus(id)) return true;
    return false;
}

// Kivo writes its workspace and edit log (each flushed to disk) on the main
// thread right after an edit or a save; on a machine busy writing to disk a
// flush can take seconds, and the keys typed meanwhile wait. What follows an
// edit or a save is given that long before it counts as lost.
constexpr double kAfterSave = 30;

// Each window of `pid` with its title, and which has the keyboard: what a
// failure shows of the desktop besides the screen.
std::string windows_report(const Desktop &desktop, pid_t pid) {
    std::string out = "windows:";
    for (const auto &[id, title] : desktop.windows_of(pid))
        out += "\n  \"" + title + "\"" + (desktop.has_focus(id) ? " (has the keyboard)" : "");
    return out;
}

// A patch file of one object box with `text` at `rect` ("x,y,w,h").
void write_one_box_patch(const fs::path &file, const std::string &text, const std::string &rect) {
    std::ofstream f(file);
    f << R"({"patcher":{"fileversion":1,"rect":[100.0,100.0,640.0,480.0],"boxes":[)"
         R"({"box":{"id":"obj-1","kivoclass":"newobj","text":")"
      << text << R"(","numinlets":1,"numoutlets":0,"patching_rect":[)" << rect << R"(]}}],"lines":[]}})";
}

// A folder of the test's own: the working folder, HOME and the files saved.
struct Scratch {
    fs::path dir;
    Scratch() {
        char tmpl[] = "/tmp/kivo-road-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir / "home");
    }
    ~Scratch() {
        if (!std::getenv("KIVO_KEEP_ROAD")) fs::remove_all(dir);
    }
    std::string home() const { return (dir / "home").string(); }
};

// The canvas of a patcher window: inside the window's frame, below the
// menu bar and the top toolbar, right of the left toolbar.
struct Canvas {
    Rect client;
    int top = 0;  // first canvas row, in screen coordinates
    int left = 0; // first canvas column
    int right = 0; // one past the last canvas column
    uint32_t bg = 0; // the canvas's background colour
    int x(int cx) const { return left + cx; }
    int y(int cy) const { return top + cy; }
};

// The canvas's background fills the middle of the window: from there, the
// first row and column going up and left, and the last going right, whose
// pixels are its colour (a grid dot of one pixel does not end it; a
// toolbar does).
Canvas canvas_of(const Desktop &d, unsigned long window) {
    Canvas c;
    c.client = *d.client_rect(window);
    const int mx = c.client.x + c.client.w / 2, my = c.client.y + c.client.h / 2;
    const Shot column = d.grab({mx, c.client.y, 1, c.client.h / 2 + 1});
    const Shot line = d.grab({c.client.x, my, c.client.w, 1});
    // The most common of the last few pixels above the middle: a grid dot
    // may lie on the middle itself.
    std::map<uint32_t, int> votes;
    for (int i = 1; i <= 7; ++i) ++votes[column.at(0, column.h - i)];
    c.bg = std::max_element(votes.begin(), votes.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
    auto same = [&](uint32_t p) { return p == c.bg; };
    int row = column.h - 1;
    while (row > 1 && (same(column.at(0, row - 1)) || same(column.at(0, row - 2)))) --row;
    int col = c.client.w / 2;
    while (col > 1 && (same(line.at(col - 1, 0)) || same(line.at(col - 2, 0)))) --col;
    int end = c.client.w / 2;
    while (end < line.w - 2 && (same(line.at(end + 1, 0)) || same(line.at(end + 2, 0)))) ++end;
    c.top = c.client.y + row;
    c.left = c.client.x + col;
    c.right = c.client.x + end + 1;
    return c;
}

// The bounds of the box whose top-left corner area contains (x, y), found
// by walking right and down from that point until the canvas background
// comes back.
Rect box_at(const Desktop &d, const Canvas &c, int x, int y) {
    const Shot s = d.grab({x - 4, y - 4, 400, 120});
    const uint32_t bg = c.bg;
    auto is_bg = [&](int px, int py) {
        const uint32_t p = s.at(px, py);
        for (int sh = 0; sh <= 16; sh += 8)
            if (std::abs(static_cast<int>((p >> sh) & 0xff) - static_cast<int>((bg >> sh) & 0xff)) > 8) return false;
        return true;
    };
    int right = 8;
    while (right < s.w - 1 && !(is_bg(right, 8) && is_bg(right + 1, 8))) ++right;
    int bottom = 8;
    while (bottom < s.h - 1 && !(is_bg(8, bottom) && is_bg(8, bottom + 1))) ++bottom;
    int left = 4;
    while (left > 0 && !is_bg(left - 1, 8)) --left;
    int top = 4;
    while (top > 0 && !is_bg(8, top - 1)) --top;
    return Rect{x - 4 + left, y - 4 + top, right - left, bottom - top};
}

std::string exe() { return KIVO_EXECUTABLE; }

// Boxes and cords of a saved patcher, counted in its text.
long count_of(const std::string &text, const std::string &what) {
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_unique<Desktop>();
        if (!desktop->ok()) GTEST_SKIP() << "no desktop for the walk: " << desktop->why();
    }
    void TearDown() override {
        if (HasFailure() && desktop && desktop->ok()) {
            const std::string shot = "/tmp/kivo-road-failure-" + std::to_string(getpid()) + ".ppm";
            desktop->save_screen(shot);
            std::fprintf(stderr, "the screen at the failure: %s\n", shot.c_str());
            if (app) std::fprintf(stderr, "kivo's standard error:\n%s\n", app->err().c_str());
        }
        app.reset();
    }
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<App> app; // ended after the screen at a failure is kept

    App &start(const std::vector<std::string> &args, const Scratch &scratch) {
        app = std::make_unique<App>(*desktop, exe(), args, scratch.dir.string(), scratch.home());
        return *app;
    }

    // Waits for a window of the app whose title holds `part`.
    unsigned long window_of(App &app, const std::string &part, double seconds = 30) {
        std::optional<unsigned long> w;
        Desktop::wait_for([&] { return (w = desktop->find_window(app.pid(), part)).has_value(); }, seconds);
        if (!w) {
            std::string titles;
            for (const auto &[id, t] : desktop->windows_of(app.pid())) titles += " \"" + t + "\"";
            ADD_FAILURE() << "no window titled \"" << part << "\"; the app shows:" << titles << "\nstderr:\n"
                          << app.err();
            return 0;
        }
        return *w;
    }

    // Places a box of the kind that `key` makes at canvas point (cx, cy),
    // types its text (when it has one) and leaves editing by clicking the
    // empty canvas at (ex, ey).
    void place(const Canvas &c, const std::string &key, int cx, int cy, const std::string &text, int ex, int ey) {
        desktop->move(c.x(cx), c.y(cy));
        desktop->key(key);
        if (!text.empty()) desktop->type(text);
        desktop->click(c.x(ex), c.y(ey));
    }

    // The canvas once the window manager has placed the window and kivo has
    // laid out its frame: two looks a moment apart agree.
    Canvas settled_canvas(unsigned long w) {
        Canvas c = canvas_of(*desktop, w);
        for (int i = 0; i < 30; ++i) {
            desktop->settle(300);
            const Canvas again = canvas_of(*desktop, w);
            if (again.left == c.left && again.top == c.top && again.right == c.right &&
                again.client.x == c.client.x && again.client.y == c.client.y)
                return again;
            c = again;
        }
        return c;
    }

    // Presses `combo` once and waits for `done`, as long as kivo may be
    // held by a save's flushes.
    bool press_and_wait(const std::string &combo, const std::function<bool()> &done) {
        desktop->key(combo);
        return Desktop::wait_for(done, kAfterSave);
    }
};

TEST_F(Road, StartPlaceConnectLockClickSaveQuitAndRunHeadless) {
    Scratch scratch;
    App &app = start({}, scratch);

    // Starting without a file shows one untitled patcher window.
    const unsigned long w = window_of(app, "Untitled");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);
    ASSERT_GT(c.client.w, 300);
    ASSERT_GT(c.client.h, 300);

    // It opens unlocked: the keys place boxes at the pointer.
    place(c, "m", 40, 40, "1", 300, 300);
    place(c, "n", 40, 100, "+ 1", 300, 300);
    place(c, "i", 40, 160, "", 300, 300);
    place(c, "n", 40, 220, "print road", 300, 300);
    const Rect msg = box_at(*desktop, c, c.x(42), c.y(42));
    const Rect add = box_at(*desktop, c, c.x(42), c.y(102));
    const Rect num = box_at(*desktop, c, c.x(42), c.y(162));
    const Rect prt = box_at(*desktop, c, c.x(42), c.y(222));
    for (const Rect &r : {msg, add, num, prt}) {
        ASSERT_GT(r.w, 15) << "a box was not placed";
        ASSERT_GT(r.h, 10) << "a box was not placed";
    }

    // Cords: from each box's outlet (its bottom-left corner) to the next
    // box's inlet (its top-left corner).
    auto connect = [&](const Rect &from, const Rect &to) {
        desktop->drag(from.x + 4, from.y + from.h - 2, to.x + 5, to.y + 3);
    };
    connect(msg, add);
    connect(add, num);
    connect(num, prt);

    // Ctrl+E locks; a click on the message sends 1, the number box shows 2.
    desktop->key("ctrl+e");
    const Shot before = desktop->grab(num);
    desktop->click(msg.x + msg.w / 2, msg.y + msg.h / 2);
    ASSERT_TRUE(Desktop::wait_for([&] { return desktop->grab(num).differing(before) > 5; }, 5))
        << "the number box did not change when the message was clicked";

    // Ctrl+S on an untitled patcher asks for a name; a full path and Return save.
    const fs::path saved = scratch.dir / "road.kivopat";
    // Typed only once the panel is there, as a user would: keys sent
    // before it maps go to the patcher.
    ASSERT_TRUE(press_and_wait("ctrl+s", [&] { return focused_dialog(*desktop, app.pid(), w); }))
        << "Ctrl+S on an untitled patcher showed no panel; " << windows_report(*desktop, app.pid());
    desktop->type((scratch.dir / "road").string());
    desktop->key("Return");
    ASSERT_TRUE(Desktop::wait_for([&] { return fs::exists(saved); }, kAfterSave))
        << "Ctrl+S and a typed name saved nothing; windows:" << desktop->windows_of(app.pid()).size();
    // The title now names the file.
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->title(w).find("road") != std::string::npos; }, 5))
        << desktop->title(w);

    // Ctrl+Q quits at once: nothing is left unsaved; the workspace file goes.
    press_and_wait("ctrl+q", [&] { return !app.running(); });
    const auto status = app.wait_exit(20);
    ASSERT_TRUE(status.has_value()) << "Ctrl+Q did not end kivo";
    EXPECT_EQ(*status, 0) << app.err();
    for (const auto &entry : fs::recursive_directory_iterator(scratch.dir))
        EXPECT_EQ(entry.path().filename().string().find("kivoworkspace-"), std::string::npos)
            << "a clean quit left " << entry.path();

    const std::string text = kivo::e2e::read_file(saved.string());
    EXPECT_EQ(count_of(text, "\"patchline\""), 3) << text;

    // The saved patch runs headless: clicking its message prints 2.
    std::string out, err;
    const int rc = kivo::e2e::run_command(
        {exe(), "--nogui", "--eval", "kivo openfile road road.kivopat", "--eval",
         "kivo sendtonamed road script nth m message 1", "--eval", "kivo sendtonamed road script send m bang"},
        scratch.dir.string(), &out, &err, 60,
        {"HOME=" + scratch.home(), "XDG_CONFIG_HOME=" + scratch.home() + "/.config"});
    EXPECT_EQ(rc, 0) << err;
    EXPECT_NE(out.find("road: 2"), std::string::npos) << "stdout:\n" << out << "\nstderr:\n" << err;
}

TEST_F(Road, AWindowOpenedByAClickComesToTheFront) {
    // A locked patcher whose message box asks for the patcher's file list,
    // which opens in a text window.
    Scratch scratch;
    const fs::path file = scratch.dir / "front.kivopat";
    {
        std::ofstream f(file);
        f << R"({"patcher":{"fileversion":1,"rect":[100.0,100.0,640.0,480.0],"boxes":[)"
             R"({"box":{"id":"obj-1","kivoclass":"message","text":"listfiles","patching_rect":[60.0,60.0,80.0,22.0]}},)"
             R"({"box":{"id":"obj-2","kivoclass":"newobj","text":"thispatcher","numinlets":1,"numoutlets":2,)"
             R"("patching_rect":[60.0,120.0,90.0,22.0]}}],)"
             R"("lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})";
    }
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "front");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);
    ASSERT_TRUE(Desktop::wait_for([&] { return desktop->is_front(w); }, 5));

    // The click reaches the patcher window first; the window it opens must
    // still end up in front of it, with the keys, not hidden behind it.
    desktop->click(c.x(80), c.y(70));
    const unsigned long list = window_of(app, "File List");
    ASSERT_NE(list, 0u);
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->is_front(list); }, 5))
        << "the file list opened behind the patcher window";
    EXPECT_TRUE(desktop->has_focus(list));
}

// The console opens at start with what the patcher printed; the trash can
// at the left of its toolbar clears every row.
TEST_F(Road, TheConsoleShowsAPrintAndClearAllEmptiesIt) {
    Scratch scratch;
    const fs::path file = scratch.dir / "speaks.kivopat";
    {
        std::ofstream f(file);
        f << R"({"patcher":{"fileversion":1,"rect":[100.0,100.0,400.0,300.0],"boxes":[)"
             R"({"box":{"id":"obj-1","kivoclass":"newobj","text":"loadbang","numinlets":1,"numoutlets":1,"patching_rect":[20,20,60,22]}},)"
             R"({"box":{"id":"obj-2","kivoclass":"newobj","text":"print speaks","numinlets":1,"numoutlets":0,"patching_rect":[20,70,80,22]}}],)"
             R"("lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})";
    }
    App &app = start({file.string()}, scratch);
    ASSERT_NE(window_of(app, "speaks"), 0u);
    const unsigned long console = window_of(app, "Kivo Console");
    ASSERT_NE(console, 0u);
    std::optional<Rect> r;
    ASSERT_TRUE(Desktop::wait_for([&] { return (r = desktop->client_rect(console)).has_value() && desktop->mapped(console); }, 10));
    desktop->settle(500);
    // The rows lie below the menu bar and the toolbar; text is dark on them.
    const Rect rows{r->x + 4, r->y + 64, 300, 80};
    ASSERT_TRUE(Desktop::wait_for([&] { return desktop->grab(rows).dark() > 40; }, 10))
        << "the console shows no rows; " << windows_report(*desktop, app.pid());
    desktop->click(r->x + 500, r->y + 8); // its menu bar's empty end: the window comes forward
    desktop->click(r->x + 14, r->y + 42);
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->grab(rows).dark() == 0; }, 10))
        << "Clear All left rows in the console";
}

// The first click on a menu title drops its menu down and the menu stays
// open; a click on the open title closes it. (A restack notice arriving
// with the first click closed the menu at once on some desktops; a menu
// closed so soon without a choice drops down again.)
TEST_F(Road, TheFirstClickOnAMenuTitleOpensItsMenu) {
    Scratch scratch;
    const fs::path file = scratch.dir / "first.kivopat";
    write_one_box_patch(file, "print", "40.0,40.0,80.0,22.0");
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "first");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);
    const Rect under_title{c.client.x + 4, c.client.y + 30, 140, 100};
    const Shot closed = desktop->grab(under_title);

    desktop->click(c.client.x + 14, c.client.y + 9);
    desktop->settle(900);
    EXPECT_GT(desktop->grab(under_title).differing(closed), 1500) << "the first click on File left no menu open";
    desktop->key("Escape");
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->grab(under_title).differing(closed) < 50; }, 5))
        << "Escape did not close the menu";
    // A second click on the open title closes it, as before.
    desktop->click(c.client.x + 14, c.client.y + 9);
    desktop->settle(900);
    ASSERT_GT(desktop->grab(under_title).differing(closed), 1500) << "a click on File opened no menu";
    desktop->click(c.client.x + 14, c.client.y + 9);
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->grab(under_title).differing(closed) < 50; }, 5))
        << "a click on the open title did not close its menu";
}

// New patchers are cascaded: each opens a step below and right of the last,
// none exactly over another (the window manager's placing of a window must
// not count as the user moving it off its step).
TEST_F(Road, NewPatchersOpenOneCascadeStepApart) {
    Scratch scratch;
    const fs::path file = scratch.dir / "first.kivopat";
    write_one_box_patch(file, "print first", "60.0,60.0,90.0,22.0");
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "first");
    ASSERT_NE(w, 0u);
    settled_canvas(w);
    std::vector<Rect> placed;
    for (const char *title : {"Untitled1", "Untitled2"}) {
        desktop->key("ctrl+n");
        const unsigned long u = window_of(app, title);
        ASSERT_NE(u, 0u) << "Ctrl+N opened no " << title << "; " << windows_report(*desktop, app.pid());
        // Read once the window manager has placed it: two looks agree.
        std::optional<Rect> r, last;
        ASSERT_TRUE(Desktop::wait_for([&] {
            desktop->settle(200);
            last = r;
            r = desktop->mapped(u) ? desktop->client_rect(u) : std::nullopt;
            return r && last && r->x == last->x && r->y == last->y;
        }, 10));
        placed.push_back(*r);
    }
    EXPECT_NEAR(placed[1].x - placed[0].x, 25, 2) << "the second new window is not one step right of the first";
    EXPECT_NEAR(placed[1].y - placed[0].y, 25, 2) << "the second new window is not one step below the first";
}

TEST_F(Road, OpenMoveUndoRedoCopyPasteAndCloseWithThePrompt) {
    Scratch scratch;
    const fs::path file = scratch.dir / "walk.kivopat";
    write_one_box_patch(file, "print walked", "60.0,60.0,90.0,22.0");
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "walk");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);
    // The window opens where the file put its canvas, not cascaded; and
    // since the save below writes where it is, a reopened window does not
    // creep down by the title bar each time.
    EXPECT_NEAR(c.left, 100, 2) << "the canvas opened away from the file's rectangle";
    EXPECT_NEAR(c.top, 100, 2) << "the canvas opened away from the file's rectangle";

    // Files open as they were saved: this one has no lock state, so it
    // opens locked; Ctrl+E unlocks it for editing.
    desktop->key("ctrl+e");
    const Rect box = box_at(*desktop, c, c.x(62), c.y(62));
    ASSERT_GT(box.w, 30);
    const Shot at_start = desktop->grab({c.x(40), c.y(40), 300, 200});

    // Move it 100 pixels right, then undo and redo the move.
    desktop->drag(box.x + box.w / 2, box.y + box.h / 2, box.x + box.w / 2 + 100, box.y + box.h / 2 + 40);
    desktop->click(c.x(400), c.y(300));
    const Shot moved = desktop->grab({c.x(40), c.y(40), 300, 200});
    ASSERT_GT(moved.differing(at_start), 50) << "the drag did not move the box";
    desktop->key("ctrl+z");
    ASSERT_TRUE(Desktop::wait_for([&] { return desktop->grab({c.x(40), c.y(40), 300, 200}).differing(at_start) < 20; }, kAfterSave))
        << "Ctrl+Z did not put the box back";
    desktop->key("ctrl+shift+z");
    ASSERT_TRUE(Desktop::wait_for([&] { return desktop->grab({c.x(40), c.y(40), 300, 200}).differing(moved) < 20; }, kAfterSave))
        << "Ctrl+Shift+Z did not move it again";

    // Select it, copy and paste: a second box appears.
    desktop->click(box.x + 100 + box.w / 2, box.y + 40 + box.h / 2);
    desktop->key("ctrl+c");
    desktop->key("ctrl+v");
    desktop->settle(300);

    // Ctrl+W on the changed patcher asks to save; Return answers Save.
    ASSERT_TRUE(press_and_wait("ctrl+w", [&] { return focused_dialog(*desktop, app.pid(), w); }))
        << "Ctrl+W on a changed patcher asked nothing; " << windows_report(*desktop, app.pid());
    desktop->key("Return");
    const auto status = app.wait_exit(20);
    ASSERT_TRUE(status.has_value()) << "closing the last window did not end kivo";
    EXPECT_EQ(*status, 0) << app.err();
    const std::string text = kivo::e2e::read_file(file.string());
    EXPECT_EQ(count_of(text, "\"kivoclass\""), 2) << "the pasted box was not saved:\n" << text;
    const std::regex moved_rect(R"("patching_rect"\s*:\s*\[\s*160(\.0+)?\s*,\s*100(\.0+)?)");
    EXPECT_TRUE(std::regex_search(text, moved_rect)) << "the redone move was not saved:\n" << text;
    const std::regex window_rect(R"("rect"\s*:\s*\[\s*100(\.0+)?\s*,\s*100(\.0+)?\s*,)");
    EXPECT_TRUE(std::regex_search(text, window_rect)) << "the unmoved window was saved elsewhere:\n" << text;
}

// Shift-sizing a subpatcher view keeps its proportions, whatever box edge
// lies near the new one (a box's bottom 2 px above it here, which a snap
// would reach); the size is saved, then undone and saved again.
TEST_F(Road, ShiftSizeASubpatcherViewUndoAndSave) {
    Scratch scratch;
    const fs::path file = scratch.dir / "sized.kivopat";
    {
        std::ofstream f(file);
        f << R"({"patcher":{"fileversion":1,"rect":[100.0,100.0,640.0,480.0],"boxes":[)"
             R"({"box":{"id":"obj-1","kivoclass":"bpatcher","numinlets":0,"numoutlets":0,)"
             R"("patching_rect":[60.0,60.0,100.0,50.0]}},)"
             R"({"box":{"id":"obj-2","kivoclass":"newobj","text":"print near","numinlets":1,"numoutlets":0,)"
             R"("patching_rect":[200.0,111.0,80.0,22.0]}}],"lines":[]}})";
    }
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "sized");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);
    desktop->key("ctrl+e");
    desktop->click(c.x(110), c.y(85));
    desktop->drag(c.x(158), c.y(108), c.x(208), c.y(118), true);
    const std::regex sized(R"("patching_rect"\s*:\s*\[\s*60(\.0+)?\s*,\s*60(\.0+)?\s*,\s*150(\.0+)?\s*,\s*75(\.0+)?\s*\])");
    const std::regex original(R"("patching_rect"\s*:\s*\[\s*60(\.0+)?\s*,\s*60(\.0+)?\s*,\s*100(\.0+)?\s*,\s*50(\.0+)?\s*\])");
    auto saved_matches = [&](const std::regex &r) {
        return press_and_wait("ctrl+s", [&] { return std::regex_search(kivo::e2e::read_file(file.string()), r); });
    };
    EXPECT_TRUE(saved_matches(sized)) << "Shift-sizing by (50, 10) did not save 150 x 75:\n"
                                      << kivo::e2e::read_file(file.string());
    desktop->key("ctrl+z");
    EXPECT_TRUE(saved_matches(original)) << "Ctrl+Z did not bring back 100 x 50:\n"
                                         << kivo::e2e::read_file(file.string());
    press_and_wait("ctrl+w", [&] { return !app.running(); });
    const auto status = app.wait_exit(20);
    ASSERT_TRUE(status.has_value()) << "closing the last window did not end kivo";
    EXPECT_EQ(*status, 0) << app.err();
}

// The patcher the bpatcher walks hold: one object box at 20, 20.
const char *const kInsideBpatcher =
    R"({"fileversion":1,"rect":[0.0,0.0,200.0,120.0],"boxes":[)"
    R"({"box":{"id":"obj-1","kivoclass":"newobj","text":"print inside",)"
    R"("numinlets":1,"numoutlets":0,"patching_rect":[20.0,20.0,90.0,22.0]}}],"lines":[]})";

// A bpatcher shows the boxes of the patcher it holds inside itself, moved
// by its "offset": two bpatchers hold the same patcher (one object box at
// 20, 20), one at offset 0 0 and one at 30 20; an object box of the
// patch itself at 20, 150 is the measure.
TEST_F(Road, ABpatcherShowsItsPatchersBoxesMovedByItsOffset) {
    Scratch scratch;
    const fs::path file = scratch.dir / "boxview.kivopat";
    const std::string inner = kInsideBpatcher;
    {
        std::ofstream f(file);
        f << R"({"patcher":{"fileversion":1,"rect":[100.0,100.0,640.0,480.0],"boxes":[)"
             R"({"box":{"id":"obj-1","kivoclass":"bpatcher","numinlets":0,"numoutlets":0,"embed":1,)"
             R"("patching_rect":[20.0,20.0,200.0,120.0],"offset":[0.0,0.0],"patcher":)"
          << inner << R"(}},{"box":{"id":"obj-2","kivoclass":"bpatcher","numinlets":0,"numoutlets":0,"embed":1,)"
                      R"("patching_rect":[360.0,20.0,200.0,120.0],"offset":[30.0,20.0],"patcher":)"
          << inner << R"(}},{"box":{"id":"obj-3","kivoclass":"newobj","text":"print outside",)"
                      R"("numinlets":1,"numoutlets":0,"patching_rect":[20.0,150.0,90.0,22.0]}}],"lines":[]}})";
    }
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "boxview");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);
    // The top-left corner of the dark object box in the 200 x 120 area at
    // (bx, by), in canvas coordinates.
    auto dark_corner = [&](int bx, int by) -> std::pair<int, int> {
        const Shot s = desktop->grab({c.x(bx), c.y(by), 200, 120});
        int minx = -1, miny = -1;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const uint32_t p = s.at(x, y);
                const int hi = std::max({int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)});
                if (hi >= 110) continue;
                if (minx < 0 || x < minx) minx = x;
                if (miny < 0 || y < miny) miny = y;
            }
        return {minx < 0 ? -1 : bx + minx, miny < 0 ? -1 : by + miny};
    };
    std::pair<int, int> first, second, outside;
    Desktop::wait_for([&] {
        first = dark_corner(20, 20);
        second = dark_corner(360, 20);
        outside = dark_corner(0, 140);
        return first.first >= 0 && second.first >= 0 && outside.first >= 0;
    }, 10);
    // Measured from the box of the patch itself, drawn the same way.
    const int dx = outside.first - 20, dy = outside.second - 150;
    EXPECT_NEAR(first.first - dx, 20 + 20, 1);
    EXPECT_NEAR(first.second - dy, 20 + 20, 1);
    EXPECT_NEAR(second.first - dx, 360 + 20 + 30, 1);
    EXPECT_NEAR(second.second - dy, 20 + 20 + 20, 1);
    desktop->key("ctrl+w");
    const auto status = app.wait_exit(20);
    ASSERT_TRUE(status.has_value()) << "closing the last window did not end kivo";
    EXPECT_EQ(*status, 0) << app.err();
}

// In a locked window, a click on an empty spot of a bpatcher with
// "clickthrough" reaches the message box under it, which prints; the same
// click on a bpatcher without it does not.
TEST_F(Road, ClickThroughABpatcherReachesTheBoxBelow) {
    Scratch scratch;
    const fs::path file = scratch.dir / "clickthrough.kivopat";
    const std::string inner = kInsideBpatcher;
    auto bpatcher = [&](const char *id, int x, int through) {
        return std::string(R"({"box":{"id":")") + id +
               R"(","kivoclass":"bpatcher","numinlets":0,"numoutlets":0,"embed":1,"clickthrough":)" +
               std::to_string(through) + R"(,"patching_rect":[)" + std::to_string(x) +
               R"(.0,20.0,200.0,120.0],"patcher":)" + inner + "}}";
    };
    auto message = [&](const char *id, int x, const char *text) {
        return std::string(R"({"box":{"id":")") + id + R"(","kivoclass":"message","text":")" + text +
               R"(","background":1,"numinlets":2,"numoutlets":1,"patching_rect":[)" + std::to_string(x) +
               R"(.0,100.0,40.0,22.0]}})";
    };
    {
        std::ofstream f(file);
        f << R"({"patcher":{"fileversion":1,"rect":[100.0,100.0,640.0,480.0],"boxes":[)"
          << message("obj-1", 150, "1") << "," << message("obj-2", 490, "2") << ","
          << R"({"box":{"id":"obj-3","kivoclass":"newobj","text":"print below","numinlets":1,"numoutlets":0,)"
             R"("patching_rect":[20.0,160.0,90.0,22.0]}},)"
          << R"({"box":{"id":"obj-6","kivoclass":"newobj","text":"print below","numinlets":1,"numoutlets":0,)"
             R"("patching_rect":[480.0,160.0,90.0,22.0]}},)"
          << bpatcher("obj-4", 20, 1) << "," << bpatcher("obj-5", 360, 0)
          << R"(],"lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-3",0]}},)"
             R"({"patchline":{"source":["obj-2",0],"destination":["obj-6",0]}}]}})";
    }
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "clickthrough");
    ASSERT_NE(w, 0u);
    // No cord crosses the middle of the canvas, where its edges are found.
    Canvas c = settled_canvas(w);
    desktop->click(c.x(500), c.y(110));
    desktop->click(c.x(160), c.y(110));
    desktop->settle(500);
    desktop->key("ctrl+w");
    const auto status = app.wait_exit(20);
    ASSERT_TRUE(status.has_value()) << "closing the last window did not end kivo";
    // What "print" posted, read once kivo has ended and its output is all
    // written.
    EXPECT_NE(app.out().find("below: 1"), std::string::npos)
        << "the click did not pass through the bpatcher:\n" << app.out();
    EXPECT_EQ(app.out().find("below: 2"), std::string::npos) << "a bpatcher without click-through let a click by";
}

} // namespace

// A patch opened from its file shows its window's frame: the top toolbar's
// band above the canvas. A box added with the keyboard is saved by Ctrl+S
// into that file; Save As writes a copy through the save panel and the
// window takes its name; Ctrl+W then closes the clean window, and with it
// kivo.
TEST_F(Road, OpenAddSaveSaveAsThroughThePanelAndClose) {
    Scratch scratch;
    const fs::path file = scratch.dir / "opened.kivopat";
    write_one_box_patch(file, "print first", "40.0,40.0,80.0,22.0");
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "opened");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);

    // The top toolbar: a band of the toolbar's background, 34 pixels high,
    // right above the canvas and below the menu bar.
    const uint32_t active = 0x333333, inactive = 0x4d4d4d; // "toolbar_background_active", "…_inactive"
    const int mid = (c.left + c.right) / 2;
    const Shot above = desktop->grab({mid, c.top - 40, 1, 40});
    const uint32_t band = above.at(0, 39) & 0xffffff;
    EXPECT_TRUE(band == active || band == inactive) << std::hex << band;
    int rows = 0;
    while (rows < 40 && (above.at(0, 39 - rows) & 0xffffff) == band) ++rows;
    EXPECT_EQ(rows, 34) << "the band above the canvas is not the top toolbar";
    EXPECT_GT(c.left, c.client.x) << "no left toolbar beside the canvas";

    // Files without a lock state open locked: Ctrl+E unlocks; a key places
    // a box at the pointer and its text is typed in.
    desktop->key("ctrl+e");
    // The click that ends the typing lies clear of the completion list
    // below the box.
    place(c, "n", 200, 160, "print added", 560, 60);
    desktop->settle(200);
    ASSERT_TRUE(press_and_wait(
        "ctrl+s", [&] { return kivo::e2e::read_file(file.string()).find("print added") != std::string::npos; }))
        << "Ctrl+S did not save the new box; " << windows_report(*desktop, app.pid()) << "\n"
        << kivo::e2e::read_file(file.string());
    EXPECT_EQ(count_of(kivo::e2e::read_file(file.string()), "\"kivoclass\""), 2);

    // Save As: the panel asks for a name; the copy holds both boxes and the
    // window now shows the copy.
    const fs::path copy = scratch.dir / "copy.kivopat";
    ASSERT_TRUE(press_and_wait("ctrl+shift+s", [&] { return focused_dialog(*desktop, app.pid(), w); }))
        << "Ctrl+Shift+S showed no panel; " << windows_report(*desktop, app.pid());
    // The panel's window takes the focus before its name field does.
    desktop->settle(300);
    desktop->type((scratch.dir / "copy").string());
    desktop->key("Return");
    ASSERT_TRUE(Desktop::wait_for(
        [&] { return kivo::e2e::read_file(copy.string()).find("print added") != std::string::npos; }, kAfterSave))
        << "Save As wrote no copy";
    EXPECT_NE(kivo::e2e::read_file(copy.string()).find("print first"), std::string::npos);
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->title(w).find("copy") != std::string::npos; }, kAfterSave))
        << desktop->title(w);

    // Nothing is unsaved: Ctrl+W closes at once, and kivo with it.
    press_and_wait("ctrl+w", [&] { return !app.running(); });
    const auto status = app.wait_exit(20);
    ASSERT_TRUE(status.has_value()) << "Ctrl+W did not close the last window";
    EXPECT_EQ(*status, 0) << app.err();
}

// A patch that installs its own menu bar takes the File menu's New, Save
// and Save As (chosen from the menu or with their keys) out of its
// menubar's second outlet, here shown in the window's title. Its "0"
// message puts the standard bar back, and Ctrl+N makes a new patcher again.
TEST_F(Road, APatchMenuBarTakesTheFileCommandsUntilItIsTakenDown) {
    Scratch scratch;
    const fs::path file = scratch.dir / "ownbar.kivopat";
    {
        std::ofstream f(file);
        f << R"({"patcher":{"fileversion":1,"rect":[80.0,80.0,900.0,480.0],"boxes":[)"
             R"({"box":{"id":"obj-1","kivoclass":"newobj","text":"loadbang","numinlets":1,"numoutlets":1,"patching_rect":[20,20,60,22]}},)"
             R"({"box":{"id":"obj-2","kivoclass":"message","text":"1","numinlets":2,"numoutlets":1,"patching_rect":[20,50,30,22]}},)"
             R"({"box":{"id":"obj-3","kivoclass":"newobj","text":"menubar 5","numinlets":1,"numoutlets":5,"patching_rect":[20,80,100,22],)"
             R"("save":["#N","menubar",5,0,";","#X","about","Mine",";","#X","newitem",7,";","#X","saveas",10,";",)"
             R"("#X","menutitle",5,"Tools",";","#X","item",5,1,"Run",";","#X","file",3,"Export",";","#X","end",";"]}},)"
             R"({"box":{"id":"obj-4","kivoclass":"message","text":"title got $1","numinlets":2,"numoutlets":1,"patching_rect":[20,110,100,22]}},)"
             R"({"box":{"id":"obj-5","kivoclass":"newobj","text":"thispatcher","numinlets":1,"numoutlets":2,"patching_rect":[20,140,80,22]}},)"
             R"({"box":{"id":"obj-6","kivoclass":"message","text":"0","numinlets":2,"numoutlets":1,"patching_rect":[200,80,40,22]}}],)"
             R"("lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}},)"
             R"({"patchline":{"source":["obj-2",0],"destination":["obj-3",0]}},)"
             R"({"patchline":{"source":["obj-3",1],"destination":["obj-4",0]}},)"
             R"({"patchline":{"source":["obj-4",0],"destination":["obj-5",0]}},)"
             R"({"patchline":{"source":["obj-6",0],"destination":["obj-3",0]}}]}})";
    }
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "ownbar");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);
    ASSERT_TRUE(Desktop::wait_for([&] { return desktop->is_front(w); }, 5));
    auto titled = [&](const std::string &part) {
        return Desktop::wait_for([&] { return desktop->title(w).find(part) != std::string::npos; }, kAfterSave);
    };

    // File, Save As through the menu bar: the first menu (the patch's bar
    // has no application menu) opened by a click, Up from its end (the
    // patch's own Export, Quit) to Save As.
    desktop->click(c.client.x + 14, c.client.y + 9);
    desktop->settle(300);
    for (const char *k : {"Up", "Up", "Up", "Return"}) {
        desktop->key(k);
        desktop->settle(150);
    }
    EXPECT_TRUE(titled("got 10")) << "File, Save As did not reach the patch: \"" << desktop->title(w) << "\"; "
                                  << windows_report(*desktop, app.pid());
    EXPECT_FALSE(focused_dialog(*desktop, app.pid(), w)) << "a redirected Save As still showed the panel";

    struct Key {
        const char *combo;
        const char *title;
    };
    for (const Key k : {Key{"ctrl+s", "got 9"}, Key{"ctrl+n", "got 7"}, Key{"ctrl+shift+s", "got 10"}}) {
        ASSERT_TRUE(press_and_wait(k.combo, [&] { return desktop->title(w).find(k.title) != std::string::npos; }))
            << k.combo << " did not reach the patch: \"" << desktop->title(w) << "\"; "
            << windows_report(*desktop, app.pid());
    }
    EXPECT_EQ(desktop->windows_of(app.pid()).size(), 2u) << "a redirected New still made a window; "
                                                          << windows_report(*desktop, app.pid());

    // The "0" message (the patch opened locked: a click sends it) takes the
    // bar down; Ctrl+N makes a new patcher window again.
    desktop->click(c.x(220), c.y(91));
    desktop->settle(500);
    ASSERT_TRUE(press_and_wait("ctrl+n", [&] { return desktop->find_window(app.pid(), "Untitled").has_value(); }))
        << "Ctrl+N with the standard bar back made no patcher; " << windows_report(*desktop, app.pid());
    EXPECT_TRUE(desktop->title(w).find("got 10") != std::string::npos) << desktop->title(w);
}

// The magnifier as a user finds it: Window, Magnifier (reached through the
// menu bar with the arrow keys) shows a round loupe 200 pixels right of the
// pointer, magnifying what lies under the pointer; choosing it again hides
// it. Quitting with the loupe shown ends cleanly.
TEST_F(Road, WindowMagnifierShowsTheBoxUnderThePointerInALoupe) {
    Scratch scratch;
    const fs::path file = scratch.dir / "loupe.kivopat";
    {
        // Wide enough that the menu bar shows every menu.
        std::ofstream f(file);
        f << R"({"patcher":{"fileversion":1,"rect":[60.0,60.0,1000.0,560.0],"boxes":[)"
             R"({"box":{"id":"obj-1","kivoclass":"newobj","text":"print","numinlets":1,"numoutlets":0,)"
             R"("patching_rect":[40.0,40.0,140.0,22.0]}}],"lines":[]}})";
    }
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "loupe");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);
    ASSERT_TRUE(Desktop::wait_for([&] { return desktop->is_front(w); }, 5));

    const int px = c.x(150), py = c.y(50); // inside the box, clear of its text
    const int ex = c.x(400), ey = c.y(300); // the empty canvas
    const uint32_t boxColour = desktop->grab({px, py, 1, 1}).at(0, 0);
    ASSERT_NE(boxColour, c.bg) << "the box is not under the pointer's place";

    // Window, Magnifier: the first menu opened by a click, Left twice
    // (wrapping past the last menu, Help) to Window, its second item.
    auto chooseMagnifier = [&] {
        desktop->click(c.client.x + 14, c.client.y + 9);
        desktop->settle(300);
        desktop->move(px, py);
        for (const char *k : {"Left", "Left", "Down", "Down", "Return"}) {
            desktop->key(k);
            desktop->settle(150);
        }
        desktop->settle(300);
    };
    desktop->move(px, py);
    chooseMagnifier();

    // The loupe: its grey ring at the top of the lens, and at its centre
    // what the pointer is over.
    const Rect loupe{px + 200, py - 100, 200, 200};
    auto near = [](uint32_t a, uint32_t b) {
        for (int sh = 0; sh <= 16; sh += 8)
            if (std::abs(static_cast<int>((a >> sh) & 0xff) - static_cast<int>((b >> sh) & 0xff)) > 8) return false;
        return true;
    };
    auto centre = [&] { return desktop->grab({loupe.x + 100, loupe.y + 100, 1, 1}).at(0, 0); };
    ASSERT_TRUE(Desktop::wait_for([&] { return near(desktop->grab({loupe.x + 100, loupe.y + 5, 1, 1}).at(0, 0), 0x808080); }, 5))
        << "no loupe ring 200 px right of the pointer";
    EXPECT_TRUE(Desktop::wait_for([&] { return near(centre(), boxColour); }, 5))
        << "the lens centre does not show the box: " << std::hex << centre() << " vs " << boxColour;
    // Over the empty canvas the lens shows the canvas, twice as large: the
    // box, 250 canvas units left of the pointer, is out of the lens.
    desktop->move(ex, ey);
    EXPECT_TRUE(Desktop::wait_for([&] { return near(centre(), c.bg); }, 5))
        << "the lens centre does not follow the pointer: " << std::hex << centre();
    const Shot lens = desktop->grab({loupe.x + 30, loupe.y + 30, 140, 140});
    long boxPixels = 0;
    for (int y = 0; y < lens.h; ++y)
        for (int x = 0; x < lens.w; ++x) boxPixels += near(lens.at(x, y), boxColour) ? 1 : 0;
    EXPECT_EQ(boxPixels, 0);

    // Chosen again, it goes.
    desktop->move(px, py);
    chooseMagnifier();
    EXPECT_TRUE(Desktop::wait_for(
        [&] { return !near(desktop->grab({loupe.x + 100, loupe.y + 5, 1, 1}).at(0, 0), 0x808080); }, 5))
        << "the loupe is still there";

    // Shown once more, it goes with kivo: Ctrl+Q quits cleanly.
    chooseMagnifier();
    ASSERT_TRUE(Desktop::wait_for([&] { return near(desktop->grab({loupe.x + 100, loupe.y + 5, 1, 1}).at(0, 0), 0x808080); }, 5))
        << "the loupe did not come back";
    desktop->key("ctrl+q");
    const auto status = app.wait_exit(20);
    ASSERT_TRUE(status.has_value()) << "Ctrl+Q did not end kivo";
    EXPECT_EQ(*status, 0) << app.err();
}

// The round button at a box's left edge opens the box's menu, built from
// the interface file: choosing "Include in Presentation" from it with the
// keys changes the box, which Ctrl+S saves.
TEST_F(Road, InspectorButtonMenuChangesTheBoxAndIsSaved) {
    Scratch scratch;
    const fs::path file = scratch.dir / "inspect.kivopat";
    write_one_box_patch(file, "print inspected", "60.0,80.0,110.0,30.0");
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "inspect");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);
    desktop->key("ctrl+e");
    desktop->settle(200);
    const Rect box = box_at(*desktop, c, c.x(64), c.y(84));
    ASSERT_GT(box.w, 60);

    // The pointer on the box's left strip shows the button; a click on it
    // opens the menu (a window of its own), which takes the keys.
    const Shot before = desktop->grab({box.x - 10, box.y, 30, box.h});
    desktop->move(box.x + 20, box.y + box.h / 2);
    desktop->move(box.x + 2, box.y + box.h / 2);
    ASSERT_TRUE(Desktop::wait_for(
        [&] { return desktop->grab({box.x - 10, box.y, 30, box.h}).differing(before) > 20; }, 5))
        << "no button at the box's left edge";
    const Rect around{box.x, std::max(0, box.y - 100), 160, box.h + 100};
    const Shot closed = desktop->grab(around);
    desktop->click(box.x + 2, box.y + box.h / 2);
    ASSERT_TRUE(Desktop::wait_for([&] { return desktop->grab(around).differing(closed) > 2000; }, 10))
        << "the click on the button opened no menu";
    // The menu opens over the pointer, whose item would take the highlight.
    desktop->move(c.x(500), c.y(420));
    desktop->settle(300);
    // Open Reference, Hide on Lock, Include in Presentation.
    for (int i = 0; i < 3; ++i) desktop->key("Down");
    desktop->key("Return");
    ASSERT_TRUE(Desktop::wait_for([&] { return desktop->title(w).rfind("*", 0) == 0; }, 10))
        << "choosing the item changed nothing; the title is \"" << desktop->title(w) << "\"";
    desktop->key("ctrl+s");
    ASSERT_TRUE(Desktop::wait_for(
        [&] { return kivo::e2e::read_file(file.string()).find("\"presentation\"") != std::string::npos; }, 10))
        << "the choice was not saved:\n"
        << kivo::e2e::read_file(file.string());
    const std::regex on(R"("presentation"\s*:\s*1)");
    EXPECT_TRUE(std::regex_search(kivo::e2e::read_file(file.string()), on)) << kivo::e2e::read_file(file.string());
}

// Ctrl+I on a selected box opens the Inspector window on it, and Ctrl+,
// opens the Preferences window.
TEST_F(Road, CtrlIInspectsTheSelectedBoxAndCtrlCommaOpensPreferences) {
    Scratch scratch;
    const fs::path file = scratch.dir / "keys.kivopat";
    write_one_box_patch(file, "print inspected", "60.0,80.0,110.0,30.0");
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "keys");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);
    desktop->key("ctrl+e");
    desktop->settle(200);
    desktop->click(c.x(100), c.y(95));
    desktop->settle(300);
    desktop->key("ctrl+i");
    EXPECT_NE(window_of(app, "print inspector", 15), 0u) << "Ctrl+I showed no inspector of the box";
    desktop->key("ctrl+comma");
    EXPECT_NE(window_of(app, "Preferences", 15), 0u) << "Ctrl+, showed no Preferences window";
}

// The calendar item's picture in a shot: the top left mark of a month of
// 2 by 3 pixel marks, 3 pixels apart across and 4 down. Weeks 2 to 4 are
// always whole; today's mark may differ in colour.
std::optional<std::pair<int, int>> find_month_picture(const Shot &s) {
    for (int y = 0; y + 24 < s.h; ++y)
        for (int x = 0; x + 21 < s.w; ++x) {
            const uint32_t mark = s.at(x, y + 4);
            int misses = 0;
            for (int r = 1; r <= 3 && misses <= 2; ++r)
                for (int c = 0; c < 7 && misses <= 2; ++c) {
                    const int px = x + 3 * c, py = y + 4 * r;
                    const uint32_t m = s.at(px, py);
                    const bool shaped = s.at(px + 1, py + 2) == m && s.at(px + 2, py) != m && s.at(px, py + 3) != m;
                    if (!shaped || m != mark) ++misses;
                }
            if (misses <= 2) return std::pair{x, y};
        }
    return std::nullopt;
}

// The toolbar's calendar item, clicked as a user does, opens the popup
// under it; a second click closes it.
TEST_F(Road, TheCalendarItemOpensAndClosesItsPopup) {
    Scratch scratch;
    App &app = start({}, scratch);
    const unsigned long w = window_of(app, "Untitled");
    ASSERT_NE(w, 0u);
    const Canvas c = settled_canvas(w);
    const Rect bar{c.client.x, c.client.y, c.client.w, c.top - c.client.y};
    ASSERT_GT(bar.h, 20);
    std::optional<std::pair<int, int>> at;
    Desktop::wait_for([&] { return (at = find_month_picture(desktop->grab(bar))).has_value(); }, 10);
    ASSERT_TRUE(at.has_value()) << "no month picture in the top toolbar";
    const int ix = bar.x + at->first + 9, iy = bar.y + at->second + 10;
    // Two marks of different weeks, one of which is not today's: the
    // other marks change colour while the popup is up.
    const Rect marks{bar.x + at->first, bar.y + at->second + 4, 1, 5};
    auto marks_of = [&] {
        const Shot m = desktop->grab(marks);
        return std::pair{m.at(0, 0), m.at(0, 4)};
    };
    const auto idle = marks_of();
    // The popup is 240 wide and hangs over the canvas's top right.
    const Rect under{c.right - 240, c.top + 5, 230, 240};
    const Shot before = desktop->grab(under);
    desktop->click(ix, iy);
    ASSERT_TRUE(Desktop::wait_for([&] { return desktop->grab(under).differing(before) > 20000; }, 10))
        << "the first click showed no popup";
    EXPECT_TRUE(Desktop::wait_for(
        [&] {
            const auto now = marks_of();
            return now.first != idle.first || now.second != idle.second;
        },
        5))
        << "the picture does not show that the popup is up";
    desktop->settle(800); // the popup grows in
    desktop->click(ix, iy);
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->grab(under).differing(before) < 50; }, 10))
        << "the second click left the popup up";
    EXPECT_TRUE(Desktop::wait_for([&] { return marks_of() == idle; }, 5))
        << "the picture still shows the popup";
    EXPECT_TRUE(app.running());
}

// The calendar's stream, as a user meets it: yesterday's document is
// listed under its heading, and a double click on it opens it again.
TEST_F(Road, ADoubleClickInTheCalendarStreamReopensAFile) {
    Scratch scratch;
    const fs::path patch = scratch.dir / "again.kivopat";
    write_one_box_patch(patch, "+ 1", "40.0,40.0,50.0,22.0");
    // Yesterday, in local seconds since 1904 as the calendar keeps them.
    const std::time_t t = std::time(nullptr) - 86400;
    std::tm local{};
    localtime_r(&t, &local);
    const long long seconds = static_cast<long long>(t) + local.tm_gmtoff + 2082844800LL;
    char day[32];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    const fs::path prefs = fs::path(scratch.home()) / ".config" / "Morvane" / "Kivo 7";
    fs::create_directories(prefs);
    std::ofstream(prefs / "kivocalendar.json")
        << "{\"" << day << "\":[{\"timestring\":\"" << seconds << "\",\"pathname\":\"" << patch.string()
        << "\",\"name\":\"again.kivopat\",\"kind\":\"document\",\"type\":\"JSON\"}]}";

    App &app = start({}, scratch);
    const unsigned long w = window_of(app, "Untitled");
    ASSERT_NE(w, 0u);
    const Canvas c = settled_canvas(w);
    const Rect bar{c.client.x, c.client.y, c.client.w, c.top - c.client.y};
    std::optional<std::pair<int, int>> at;
    Desktop::wait_for([&] { return (at = find_month_picture(desktop->grab(bar))).has_value(); }, 10);
    ASSERT_TRUE(at.has_value()) << "no month picture in the top toolbar";
    const Rect under{c.right - 240, c.top + 5, 230, 240};
    const Shot before = desktop->grab(under);
    desktop->click(bar.x + at->first + 9, bar.y + at->second + 10);
    ASSERT_TRUE(Desktop::wait_for([&] { return desktop->grab(under).differing(before) > 20000; }, 10))
        << "no popup";
    desktop->settle(800);
    // The popup hangs 35 pixels below the canvas's top, at its right edge:
    // "Stream View" is the right half of its header.
    const int px = c.right - 240, py = c.top + 35;
    desktop->click(px + 180, py + 15);
    desktop->settle(300);
    // The heading "Yesterday" (24 high), then the event's row.
    desktop->double_click(px + 100, py + 30 + 24 + 12);
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->find_window(app.pid(), "again").has_value(); }, 15))
        << "the double click opened nothing; " << windows_report(*desktop, app.pid());
}

// An icon palette placed in a patcher shows the catalogue's icons, "Basic"
// first; in the locked window a click on the first icon highlights it.
TEST_F(Road, AnIconPaletteShowsTheShippedIconsAndAClickSelectsOne) {
    Scratch scratch;
    const fs::path file = scratch.dir / "palette.kivopat";
    {
        std::ofstream f(file);
        f << R"({"patcher":{"fileversion":1,"rect":[100.0,100.0,640.0,520.0],"boxes":[)"
             R"({"box":{"id":"obj-1","kivoclass":"iconpalette","numinlets":0,"numoutlets":0,)"
             R"("patching_rect":[20.0,20.0,320.0,400.0]}}],"lines":[]}})";
    }
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "palette");
    ASSERT_NE(w, 0u);
    Canvas c = settled_canvas(w);
    // The first cell: right of the header's indentation, under the header.
    const Rect cell{c.x(20 + 48), c.y(20 + 24), 66, 52};
    Shot before;
    ASSERT_TRUE(Desktop::wait_for([&] {
        before = desktop->grab(cell);
        return before.dark() > 40;
    }, 10)) << "no icon in the first cell";
    // Lock the window if it opened unlocked (a click would select the box).
    desktop->key("ctrl+e");
    desktop->settle(300);
    desktop->click(c.x(20 + 81), c.y(20 + 50));
    desktop->settle(300);
    Shot after = desktop->grab(cell);
    if (after.differing(before) < 200) {
        // It was locked already: the key unlocked it; lock again and click.
        desktop->key("ctrl+e");
        desktop->settle(300);
        desktop->click(c.x(20 + 81), c.y(20 + 50));
        Desktop::wait_for([&] {
            after = desktop->grab(cell);
            return after.differing(before) >= 200;
        }, 5);
    }
    EXPECT_GE(after.differing(before), 200) << "the clicked icon is not highlighted";
    desktop->key("ctrl+w");
    const auto status = app.wait_exit(20);
    ASSERT_TRUE(status.has_value()) << "closing the last window did not end kivo";
}

namespace {

// A PNG of one colour, written without a compressor (stored deflate blocks).
void write_png(const fs::path &file, uint32_t rgb, int w, int h) {
    auto crc = [](const std::string &s) {
        uint32_t c = 0xffffffffu;
        for (unsigned char ch : s) {
            c ^= ch;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return c ^ 0xffffffffu;
    };
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    auto chunk = [&](const std::string &type, const std::string &data) {
        return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc(type + data));
    };
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        for (int x = 0; x < w; ++x)
            raw += std::string{static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8), static_cast<char>(rgb)};
    }
    std::string z = "\x78\x01";
    for (size_t at = 0; at < raw.size(); at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
        z += static_cast<char>(n & 0xff);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xff);
        z += static_cast<char>((~n >> 8) & 0xff);
        z += raw.substr(at, n);
    }
    uint32_t a = 1, b = 0;
    for (unsigned char ch : raw) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    z += be32((b << 16) | a);
    std::ofstream(file, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8)
                                          << chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5))
                                          << chunk("IDAT", z) << chunk("IEND", "");
}

bool near_colour(uint32_t p, uint32_t want, int tolerance = 12) {
    for (int shift : {0, 8, 16}) {
        const int d = static_cast<int>((p >> shift) & 0xff) - static_cast<int>((want >> shift) & 0xff);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

// The centre of the pixels of a colour within r, if there are enough of
// them to be a tile.
std::optional<std::pair<int, int>> find_colour(const Shot &s, const Rect &r, uint32_t want) {
    long n = 0, sx = 0, sy = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            if (near_colour(s.at(x, y), want)) {
                ++n;
                sx += x;
                sy += y;
            }
    if (n < 400) return std::nullopt;
    return std::make_pair(r.x + static_cast<int>(sx / n), r.y + static_cast<int>(sy / n));
}

} // namespace

namespace {

// The shared product folder that the build makes beside the executable's
// folder (its "Kivo 7/Examples"), as a shared data folder would hold it.
std::string shared_data_folder() { return (fs::path(exe()).parent_path().parent_path() / "share").string(); }

// Channels of a pixel read from the screen (0xRRGGBB).
std::array<int, 3> rgb(uint32_t p) {
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

} // namespace

// The View menu's File Browser Panel over a patcher whose folder of three
// pictures is on the search path: the grid shows them, a click fills the
// details with the picture's name, a double-click puts it into the patcher.
TEST_F(Road, TheFileBrowserPanelShowsPicturesAndInsertsOne) {
    Scratch scratch;
    const fs::path pics = scratch.dir / "pics";
    fs::create_directories(pics);
    const uint32_t red = 0xdc1e1e, green = 0x1ec828, blue = 0x1e3cdc;
    write_png(pics / "redtile.png", red, 64, 64);
    write_png(pics / "greentile.png", green, 64, 64);
    write_png(pics / "bluetile.png", blue, 64, 64);
    const fs::path patch = scratch.dir / "pictures.kivopat";
    std::ofstream(patch) << R"({"patcher":{"fileversion":1,"rect":[100.0,100.0,800.0,600.0],"boxes":[)"
                            R"({"box":{"id":"obj-1","kivoclass":"newobj","text":"loadbang","numinlets":1,)"
                            R"("numoutlets":1,"patching_rect":[500.0,20.0,60.0,22.0]}},)"
                            R"({"box":{"id":"obj-2","kivoclass":"message","text":"; kivo setsearchpath )"
                         << pics.string()
                         << R"(","numinlets":2,"numoutlets":1,"patching_rect":[500.0,60.0,260.0,22.0]}}],)"
                            R"("lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})";

    App &app = start({patch.string()}, scratch);
    const unsigned long w = window_of(app, "pictures");
    ASSERT_NE(w, 0u);
    const Canvas c = settled_canvas(w);
    // Insertion needs an unlocked view: the patch opens locked.
    desktop->click(c.x(700), c.y(400));
    desktop->key("ctrl+e");
    desktop->settle(300);
    desktop->key("ctrl+shift+b");
    const Rect area{c.left, c.top, 420, 420};
    std::optional<std::pair<int, int>> r, g, b;
    ASSERT_TRUE(Desktop::wait_for(
        [&] {
            const Shot s = desktop->grab(area);
            r = find_colour(s, area, red);
            g = find_colour(s, area, green);
            b = find_colour(s, area, blue);
            return r && g && b;
        },
        20))
        << "the grid does not show the three pictures; " << windows_report(*desktop, app.pid());

    // A click selects the red picture; the details below the grid name it.
    const Rect details{c.left, c.top + 300, 400, 200};
    const Shot before = desktop->grab(details);
    desktop->click(r->first, r->second);
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->grab(details).differing(before) > 150; }, 10))
        << "no details after a click on a picture";

    // A double-click puts the green one into the patcher, which is then
    // modified.
    desktop->double_click(g->first, g->second);
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->title(w).rfind("*", 0) == 0; }, 10))
        << "the double-click changed nothing; the title is \"" << desktop->title(w) << "\"";

    // A click outside the panel closes it.
    desktop->click(c.x(700), c.y(420));
    EXPECT_TRUE(Desktop::wait_for([&] { return !find_colour(desktop->grab(area), area, blue); }, 10))
        << "the panel stayed after a click outside it";
    EXPECT_TRUE(app.running());
}

// The start-up tour, forced: its window shows the first stop centred over
// the overlay, and the window's background around the stop is the tour's
// background (0.33, 0.33, 0.31) with the overlay (0, 0, 0, 0.4) over it.
TEST_F(Road, TheForcedStartupTourDimsTheWindowAroundItsStop) {
    Scratch scratch;
    App &app = start({"--eval", "kivo forcestartuptour"}, scratch);
    const unsigned long w = window_of(app, "Welcome to Kivo");
    ASSERT_NE(w, 0u);
    std::optional<Rect> client;
    ASSERT_TRUE(Desktop::wait_for([&] { return (client = desktop->client_rect(w)).has_value() && client->w > 600; }, 10));
    // Left of the centred stop, below the top toolbar.
    const int x = client->x + client->w / 2 - 300, y = client->y + client->h / 2;
    const std::array<int, 3> dimmed{static_cast<int>(0.33 * 255 * 0.6), static_cast<int>(0.33 * 255 * 0.6),
                                    static_cast<int>(0.31 * 255 * 0.6)};
    std::array<int, 3> seen{};
    const bool blended = Desktop::wait_for(
        [&] {
            seen = rgb(desktop->grab({x, y, 1, 1}).at(0, 0));
            for (int i = 0; i < 3; ++i)
                if (std::abs(seen[i] - dimmed[i]) > 8) return false;
            return true;
        },
        15);
    EXPECT_TRUE(blended) << "outside the stop: " << seen[0] << " " << seen[1] << " " << seen[2];
    // Darker than the background without the overlay.
    EXPECT_LT(seen[0], static_cast<int>(0.33 * 255) - 20);
    // The stop itself keeps its own background, lighter than the overlay.
    const auto centre = rgb(desktop->grab({client->x + client->w / 2, client->y + client->h / 2 + 50, 1, 1}).at(0, 0));
    EXPECT_NE(centre, seen);
    EXPECT_TRUE(app.running());
}

// "openlesson" with the shipped lesson: its work patcher opens untitled,
// named after the lesson, with the player in the drawer on its right.
TEST_F(Road, OpenlessonOpensTheWorkPatcherWithThePlayerBesideIt) {
    Scratch scratch;
    App &app = start({"--eval", "kivo openlesson first-patch.kivolesson"}, scratch);
    const unsigned long w = window_of(app, "Your First Patch");
    ASSERT_NE(w, 0u);
    // The drawer on the right shows the player's dark background; the
    // canvas on the left its light one.
    std::optional<Rect> client;
    ASSERT_TRUE(Desktop::wait_for([&] { return (client = desktop->client_rect(w)).has_value() && client->w > 700; }, 15));
    auto sum = [&](int x) {
        const auto p = rgb(desktop->grab({x, client->y + client->h / 2, 1, 1}).at(0, 0));
        return p[0] + p[1] + p[2];
    };
    EXPECT_TRUE(Desktop::wait_for([&] { return sum(client->x + client->w - 60) + 150 < sum(client->x + 200); }, 15))
        << "no dark drawer beside the light canvas: " << sum(client->x + client->w - 60) << " vs "
        << sum(client->x + 200);
    EXPECT_TRUE(app.running());
}

// The Examples menu's entries by name: the full file name opens the
// example once (a second choice brings it forward), the shown name
// without suffix opens nothing.
TEST_F(Road, ExamplesOpenByFileNameOnce) {
    Scratch scratch;
    ::setenv("XDG_DATA_DIRS", shared_data_folder().c_str(), 1);
    App &app = start({"--eval", "kivo examplebyname hello.kivopat", "--eval", "kivo examplebyname routing", "--eval",
                      "kivo examplebyname hello.kivopat"},
                     scratch);
    ::unsetenv("XDG_DATA_DIRS");
    ASSERT_NE(window_of(app, "hello"), 0u);
    desktop->settle(1500);
    long hellos = 0, routings = 0;
    for (const auto &[id, title] : desktop->windows_of(app.pid())) {
        if (title.find("hello") != std::string::npos) ++hellos;
        if (title.find("routing") != std::string::npos) ++routings;
    }
    EXPECT_EQ(hellos, 1) << windows_report(*desktop, app.pid());
    EXPECT_EQ(routings, 0) << windows_report(*desktop, app.pid());
    EXPECT_TRUE(app.running());
}

// A project opened from the command line opens its top-level patcher in a
// window titled with the patcher's name; the patcher's abstraction is
// found through the project's own folder.
TEST_F(Road, AProjectOpensItsTopLevelPatcherInItsOwnWindow) {
    Scratch scratch;
    const fs::path song = scratch.dir / "Song";
    fs::create_directories(song / "patchers");
    fs::create_directories(song / "code");
    std::ofstream(song / "Song.kivoproj")
        << R"({"name":"Song","contents":{"patchers":{"Chorus.kivopat":{"kind":"patcher","local":1,"toplevel":1,)"
        << R"("singleton":{"projectrelativepath":"./patchers"}}}}})";
    std::ofstream(song / "patchers" / "Chorus.kivopat")
        << R"({"patcher":{"rect":[80,80,420,300],"boxes":[{"box":{"id":"obj-1","kivoclass":"newobj",)"
        << R"("text":"verse","patching_rect":[40,40,60,22],"numinlets":0,"numoutlets":0}}],"lines":[]}})";
    std::ofstream(song / "code" / "verse.kivopat")
        << R"({"patcher":{"rect":[80,80,300,200],"boxes":[],"lines":[]}})";
    App &app = start({"Song/Song.kivoproj"}, scratch);
    const unsigned long w = window_of(app, "Chorus");
    ASSERT_NE(w, 0u);
    EXPECT_EQ(desktop->title(w).find("Song.kivoproj"), std::string::npos) << desktop->title(w);
    EXPECT_EQ(app.err().find("verse"), std::string::npos) << "the abstraction was not found:\n" << app.err();
    EXPECT_TRUE(app.running());
}

// Opening a project shows its window: the project's categories as header
// rows with its items under them, in light text on the dark list; no "+"
// (which an empty project shows) in the middle. A double click on the
// patcher item opens it in a window of its own.
TEST_F(Road, AProjectWindowListsItsItemsAndADoubleClickOpensOne) {
    Scratch scratch;
    const fs::path song = scratch.dir / "Tune";
    fs::create_directories(song / "patchers");
    std::ofstream(song / "Tune.kivoproj")
        << R"({"name":"Tune","contents":{"patchers":{"Verse.kivopat":{"kind":"patcher","local":1,"toplevel":0,)"
        << R"("singleton":{"projectrelativepath":"./patchers"}}}}})";
    std::ofstream(song / "patchers" / "Verse.kivopat")
        << R"({"patcher":{"rect":[500,120,300,200],"boxes":[],"lines":[]}})";
    App &app = start({"Tune/Tune.kivoproj"}, scratch);
    const unsigned long w = window_of(app, "Tune");
    ASSERT_NE(w, 0u);
    desktop->settle(800);
    const Rect client = *desktop->client_rect(w);
    const Shot shot = desktop->grab(client);
    auto light = [&](int x, int y) {
        const uint32_t p = shot.at(x, y);
        return ((p >> 16) & 0xff) > 190 && ((p >> 8) & 0xff) > 190 && (p & 0xff) > 190;
    };
    // Lines of text: runs of rows holding light pixels in the list's left
    // part, below the window's menu bar.
    std::vector<std::pair<int, int>> lines;
    const int from = std::min(40, shot.h / 4);
    for (int y = from; y < shot.h / 2; ++y) {
        int n = 0;
        for (int x = 4; x < std::min(shot.w, 150); ++x) n += light(x, y) ? 1 : 0;
        if (n >= 2) {
            if (!lines.empty() && lines.back().second == y - 1)
                lines.back().second = y;
            else
                lines.push_back({y, y});
        }
    }
    ASSERT_GE(lines.size(), 2u) << "the header and the item: " << lines.size() << " lines of text";
    int middle = 0;
    for (int y = shot.h / 2 - 30; y < shot.h / 2 + 30; ++y)
        for (int x = shot.w / 2 - 30; x < shot.w / 2 + 30; ++x) middle += light(x, y) ? 1 : 0;
    EXPECT_EQ(middle, 0) << "a project with items shows no \"+\"";
    // The second line of text is the item row.
    const int itemY = client.y + (lines[1].first + lines[1].second) / 2;
    desktop->double_click(client.x + 60, itemY);
    EXPECT_NE(window_of(app, "Verse", 15), 0u);
    EXPECT_TRUE(app.running());
}

// A row selected in a project's window and removed with Backspace leaves
// the list, and the project's file no longer names it: what a user changes
// in a project is kept.
TEST_F(Road, AnItemRemovedFromAProjectWindowStaysRemoved) {
    Scratch scratch;
    const fs::path song = scratch.dir / "Set";
    fs::create_directories(song / "data");
    std::ofstream(song / "data" / "keep.txt") << "k";
    std::ofstream(song / "data" / "drop.txt") << "d";
    const fs::path file = song / "Set.kivoproj";
    std::ofstream(file) << R"({"name":"Set","contents":{"data":{"keep.txt":{"kind":"textfile","local":1},)"
                        << R"("drop.txt":{"kind":"textfile","local":1}}}})";
    App &app = start({"Set/Set.kivoproj"}, scratch);
    const unsigned long w = window_of(app, "Set");
    ASSERT_NE(w, 0u);
    desktop->settle(800);
    const Rect client = *desktop->client_rect(w);
    // Lines of text in the list's left part: the header, then the rows.
    auto text_lines = [&] {
        const Shot shot = desktop->grab(client);
        std::vector<std::pair<int, int>> lines;
        for (int y = std::min(40, shot.h / 4); y < shot.h / 2; ++y) {
            int n = 0;
            for (int x = 4; x < std::min(shot.w, 150); ++x) {
                const uint32_t p = shot.at(x, y);
                n += ((p >> 16) & 0xff) > 190 && ((p >> 8) & 0xff) > 190 && (p & 0xff) > 190 ? 1 : 0;
            }
            if (n < 2) continue;
            if (!lines.empty() && lines.back().second == y - 1)
                lines.back().second = y;
            else
                lines.push_back({y, y});
        }
        return lines;
    };
    const auto before = text_lines();
    ASSERT_EQ(before.size(), 3u) << "the header and two rows";
    desktop->click(client.x + 60, client.y + (before[2].first + before[2].second) / 2);
    desktop->settle(300);
    desktop->key("BackSpace");
    EXPECT_TRUE(Desktop::wait_for([&] { return text_lines().size() == 2; }, 5)) << "the row left the list";
    auto names = [&](const char *item) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {}).find(item) != std::string::npos;
    };
    EXPECT_TRUE(Desktop::wait_for([&] { return !names("drop.txt"); }, 5)) << "the file no longer names it";
    EXPECT_TRUE(names("keep.txt"));
    EXPECT_TRUE(fs::exists(song / "data" / "drop.txt")) << "removing an item deletes no file";
    EXPECT_TRUE(app.running());

    // The window's size is kept but not its place (a place read back from
    // the view put the reopened window's title bar above the screen under
    // some window managers): the file keeps the place it was read with.
    {
        std::ifstream in(file);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        const size_t at = text.find("\"viewrect\"");
        ASSERT_NE(at, std::string::npos);
        double rx = -1, ry = -1;
        ASSERT_EQ(std::sscanf(text.c_str() + text.find('[', at), "[ %lf , %lf", &rx, &ry), 2);
        EXPECT_EQ(rx, 0.0);
        EXPECT_EQ(ry, 0.0);
    }
    // Opened again, the window's title bar is on the screen, where a user
    // can take hold of it.
    App &again = start({"Set/Set.kivoproj"}, scratch);
    const unsigned long w2 = window_of(again, "Set");
    ASSERT_NE(w2, 0u);
    desktop->settle(800);
    const Rect client2 = *desktop->client_rect(w2);
    EXPECT_GT(client2.y, 0) << "the frame above the window's content is on the screen";
}

// Help > Lessons in a patcher window: the sidebar opens on the lesson
// browser, whose list shows the shipped lesson with its cover picture (a
// dark blue ground); the pointer over the row brings up the round play
// button, and a click on the row opens the lesson's work patcher.
TEST_F(Road, HelpLessonsListsTheShippedLessonAndAClickOpensIt) {
    Scratch scratch;
    const fs::path file = scratch.dir / "start.kivopat";
    write_one_box_patch(file, "print", "40.0,40.0,80.0,22.0");
    App &app = start({file.string()}, scratch);
    const unsigned long w = window_of(app, "start");
    ASSERT_NE(w, 0u);
    const Canvas c = settled_canvas(w);

    // The menu titles are the clusters of dark text along the menu bar;
    // Help is the last.
    int titles = 0, last_start = -1, last_end = -1;
    Rect now = c.client;
    auto read_titles = [&] {
        if (auto r = desktop->client_rect(w)) now = *r;
        const Shot bar = desktop->grab({now.x, now.y, now.w, 18});
        int gap = 99;
        titles = 0;
        for (int x = 0; x < bar.w; ++x) {
            bool ink = false;
            for (int y = 3; y < 16 && !ink; ++y) {
                const auto p = rgb(bar.at(x, y));
                ink = std::max({p[0], p[1], p[2]}) < 110;
            }
            if (ink) {
                if (gap > 8) {
                    last_start = x;
                    ++titles;
                }
                last_end = x;
                gap = 0;
            } else {
                ++gap;
            }
        }
        return titles >= 5;
    };
    ASSERT_TRUE(Desktop::wait_for(read_titles, 15)) << "no menu titles on the menu bar: " << titles;
    const int help_x = now.x + (last_start + last_end) / 2, help_y = now.y + 9;
    desktop->click(help_x, help_y);
    desktop->settle(900);

    // The menu's items are the lines of dark text below the title: "Lessons"
    // is the tenth (after the reference, five documentation items and the
    // three tutorials).
    const Rect menu{help_x - 30, help_y + 12, 200, 420};
    const Shot m = desktop->grab(menu);
    std::vector<std::pair<int, int>> lines; // first and last row of each
    for (int y = 0; y < m.h; ++y) {
        bool ink = false;
        for (int x = 20; x < 120 && !ink; ++x) {
            const auto p = rgb(m.at(x, y));
            ink = std::max({p[0], p[1], p[2]}) < 90;
        }
        if (!ink) continue;
        if (!lines.empty() && y - lines.back().second <= 2) lines.back().second = y;
        else lines.emplace_back(y, y);
    }
    ASSERT_GT(lines.size(), 10u) << "the Help menu did not open";
    desktop->click(menu.x + 50, menu.y + (lines[9].first + lines[9].second) / 2);
    desktop->settle(1000);

    // The cover picture of the shipped lesson (its ground is #2b3a55) in
    // the sidebar on the right.
    const uint32_t cover = 0x2b3a55;
    std::optional<std::pair<int, int>> at;
    std::optional<Rect> client;
    ASSERT_TRUE(Desktop::wait_for(
        [&] {
            client = desktop->client_rect(w);
            if (!client) return false;
            const Rect right{client->x + client->w / 2, client->y, client->w / 2, client->h};
            at = find_colour(desktop->grab(right), right, cover);
            return at.has_value();
        },
        20))
        << "no lesson row with its cover in the sidebar; " << windows_report(*desktop, app.pid());

    // The play button: a light circle over the cover under the pointer.
    // First the pointer goes to the canvas (wherever the menu left it),
    // while the cover shows whole.
    desktop->move(client->x + 300, client->y + 300);
    // The button's circle is centred 65 pixels left of the row's right end
    // and 47 below its top: the cover's right and top edges.
    const Rect right{client->x + client->w / 2, client->y, client->w / 2, client->h};
    const Shot side = desktop->grab(right);
    int maxx = 0, miny = side.h;
    for (int y = 0; y < side.h; ++y)
        for (int x = 0; x < side.w; ++x)
            if (near_colour(side.at(x, y), cover)) {
                maxx = std::max(maxx, x);
                miny = std::min(miny, y);
            }
    const Rect button{right.x + maxx - 65 - 15, right.y + miny + 47 - 15, 30, 30};
    auto ground = [&] {
        const Shot s = desktop->grab(button);
        long n = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) n += near_colour(s.at(x, y), cover) ? 1 : 0;
        return n;
    };
    long whole = 0, hovered = 0;
    EXPECT_TRUE(Desktop::wait_for([&] { return (whole = ground()) > 600; }, 10))
        << "the cover does not show whole: " << whole << " pixels of its ground";
    // As a hand moves: a few steps from the canvas onto the row.
    for (int step = 1; step <= 5; ++step) {
        desktop->move(client->x + 300 + (at->first - 150 - client->x - 300) * step / 5,
                      client->y + 300 + (at->second - client->y - 300) * step / 5);
        desktop->settle(60);
    }
    EXPECT_TRUE(Desktop::wait_for([&] { return (hovered = ground()) < whole / 4; }, 10))
        << "no play button over the row under the pointer: " << hovered << " of " << whole
        << " pixels of the cover's ground left";

    desktop->click(at->first - 150, at->second);
    EXPECT_NE(window_of(app, "Your First Patch"), 0u);
    EXPECT_TRUE(app.running());
}

namespace {

// The first row of `s` (from `from` down) holding a run of at least `len`
// white pixels: a text field's face. Its left end and row, or none.
std::optional<std::pair<int, int>> find_white_run(const Shot &s, int from, int len) {
    for (int y = from; y < s.h; ++y) {
        int run = 0;
        for (int x = 0; x < s.w; ++x) {
            run = (s.at(x, y) & 0xffffff) == 0xffffff ? run + 1 : 0;
            if (run >= len) return std::make_pair(x - run + 1, y);
        }
    }
    return std::nullopt;
}

} // namespace

// The Object Explorer as a user meets it: View > Object Explorer
// (Ctrl+Shift+E) shows it in the window's drawer, "print" typed in its
// filter leaves print's icon first, and a double click on it puts a
// [print] box in the middle of the patcher; Ctrl+Z takes it away again.
TEST_F(Road, TheExplorerPutsAPrintBoxIntoThePatcherAndUndoTakesItAway) {
    Scratch scratch;
    App &app = start({}, scratch);
    const unsigned long w = window_of(app, "Untitled");
    ASSERT_NE(w, 0u);
    const Canvas c = settled_canvas(w);

    desktop->key("ctrl+shift+e");
    // The drawer takes room at the right: the window grows, or the canvas
    // narrows.
    ASSERT_TRUE(Desktop::wait_for([&] {
        desktop->settle(200);
        const Canvas now = canvas_of(*desktop, w);
        return now.client.w > c.client.w + 100 || now.right < c.right - 100;
    }, 15)) << "View > Object Explorer showed no drawer; " << windows_report(*desktop, app.pid());
    const Canvas d = settled_canvas(w);
    // The filter field: the white face right of the canvas, under the tags.
    const Rect side{d.right, d.top, d.client.x + d.client.w - d.right, 160};
    std::optional<std::pair<int, int>> field;
    ASSERT_TRUE(Desktop::wait_for([&] {
        field = find_white_run(desktop->grab(side), 0, 80);
        return field.has_value();
    }, 15)) << "the Explorer shows no filter field";
    const int field_x = side.x + field->first, field_y = side.y + field->second;
    desktop->click(field_x + 40, field_y + 8);
    desktop->settle(200);
    desktop->type("print");
    desktop->settle(800);

    // The first icon: the first dark pixel below the category header, left
    // of the filter field and right of the toolbar and the drawer's edge.
    const Rect icons{d.right + 50, field_y + 50, field_x - d.right - 50, 120};
    std::optional<std::pair<int, int>> icon;
    const Shot found = desktop->grab(icons);
    for (int y = 0; y < found.h && !icon; ++y)
        for (int x = 0; x < found.w && !icon; ++x)
            if ((found.at(x, y) & 0xff) < 80 && ((found.at(x, y) >> 8) & 0xff) < 80 && ((found.at(x, y) >> 16) & 0xff) < 80)
                icon = std::make_pair(icons.x + x, icons.y + y);
    ASSERT_TRUE(icon.has_value()) << "no icon under the filter";

    // A strip down the middle of the canvas that is left, where the box
    // goes.
    const Rect middle{(d.left + d.right) / 2 - 20, d.top + 40, 40, d.client.y + d.client.h - d.top - 120};
    const Shot before = desktop->grab(middle);
    desktop->double_click(icon->first + 12, icon->second + 10);
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->grab(middle).differing(before) > 60; }, 10))
        << "no box in the middle of the patcher after the double click";
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->title(w).rfind("*", 0) == 0; }, 10))
        << "the patcher is not modified; the title is \"" << desktop->title(w) << "\"";
    // Ctrl+Z in the patcher takes the box away.
    desktop->click(c.x(20), c.y(20));
    desktop->settle(200);
    desktop->key("ctrl+z");
    EXPECT_TRUE(Desktop::wait_for([&] { return desktop->grab(middle).differing(before) < 10; }, 10))
        << "Ctrl+Z left the box";
    EXPECT_TRUE(app.running());
}
