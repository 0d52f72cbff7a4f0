// The Kivo Console window on a virtual X server: its preferences, the
// window as a fresh run opens it, the rows and their commands, the rows
// shared with a drawer's console, what closing the window does to
// "kivoatstartup", and the colours the rows are painted in.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/startup.h"
#include "kivo/jaccess.h"
#include "kivo/jdataview.h"
#include "kivo/jdrag.h"
#include "kivo/jpatcher.h"
#include "kivo/path.h"
#include "patcherwindow/kivowindow.h"
#include "prefs/preferences.h"
#include "console/post_internal.h"
#include "tests/patcherview/pv_fixture.h"
#include "x11_pixels.h"

namespace {

namespace fs = std::filesystem;

t_symbol *S(const char *s) { return gensym(s); }

t_atom F(double v) {
    t_atom a;
    atom_setfloat(&a, v);
    return a;
}

std::vector<double> pref_numbers(const char *name) {
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(kivo_getobject(), S(name), &ac, &av);
    std::vector<double> out;
    for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
    if (av) sysmem_freeptr(av);
    return out;
}

void set_pref(const char *name, std::vector<t_atom> atoms) {
    object_attr_setvalueof(kivo_getobject(), S(name), static_cast<long>(atoms.size()), atoms.data());
}

// Sends a console command the way the patcher view forwards it: with the
// view it came from as the console's "activeview".
long command(t_object *view, const char *name) {
    t_object *console = jkivowindow_getinstance();
    object_attr_setobj(console, S("activeview"), view);
    t_atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(console, S(name), 0, nullptr, &rv);
    object_attr_setobj(console, S("activeview"), nullptr);
    return static_cast<long>(atom_getlong(&rv));
}

long enabled(t_object *view, const char *name) {
    t_object *console = jkivowindow_getinstance();
    object_attr_setobj(console, S("activeview"), view);
    const long on = object_commandenabled(console, S(name));
    object_attr_setobj(console, S("activeview"), nullptr);
    return on;
}

std::vector<std::string> shown_texts() {
    std::vector<std::string> out;
    t_jdataview *dv = jkivowindow_dataview();
    void **rows = dv ? jdataview_getallrows(dv) : nullptr;
    if (!rows) return out;
    for (long i = 0; rows[i]; ++i) out.emplace_back(static_cast<t_postrow *>(rows[i])->text);
    std::free(rows);
    return out;
}

class KivoWindow : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        jkivowindow_show();
        view = jkivowindow_windowview();
        ASSERT_NE(view, nullptr);
        settle(view);
        command(view, "kivoclearall");
    }
    void TearDown() override {
        for (t_object *o : speakers) object_free(o);
        speakers.clear();
        jkivowindow_shutdown();
        pump(20);
        PatcherViewTest::TearDown();
    }

    t_postrow *add(const char *text, long kind, t_object *who = nullptr) {
        t_postrow *r = kivoviewer_addrow(nullptr, who, who ? S("print") : S(""), text, kind);
        kivoviewer_flushrows(nullptr, 1);
        return r;
    }

    t_object *speaker() {
        auto *o = static_cast<t_object *>(object_new(S("nobox"), S("linklist")));
        speakers.push_back(o);
        return o;
    }

    void select_all() { jdataview_selectallforview(jkivowindow_dataview(), view); }

    t_object *view = nullptr;
    std::vector<t_object *> speakers;
};

// Bad values leave the preferences as they were; small rectangles grow to
// the least size; a size of 0 leaves the font size.
TEST_F(KivoWindow, PreferencesTakeOnlySoundValues) {
    jkivowindow_shutdown(); // the window's own rectangle would answer while it shows
    set_pref("kivowindow_rect", {F(0), F(0), F(50), F(20)});
    EXPECT_EQ(pref_numbers("kivowindow_rect"), (std::vector<double>{0, 0, 100, 100}));
    set_pref("kivowindow_rect", {F(10), F(20), F(300), F(200)});
    const std::vector<double> kept{10, 20, 300, 200};
    struct Case {
        const char *what;
        std::vector<t_atom> atoms;
    } cases[] = {
        {"three numbers", {F(1), F(2), F(3)}},
        {"a NaN", {F(1), F(std::nan("")), F(300), F(300)}},
        {"a symbol", {F(1), F(2), F(3), [] { t_atom a; atom_setsym(&a, gensym("x")); return a; }()}},
    };
    for (Case &c : cases) {
        set_pref("kivowindow_rect", c.atoms);
        EXPECT_EQ(pref_numbers("kivowindow_rect"), kept) << c.what;
    }
    set_pref("kivowindow_fontsize", {F(0)});
    EXPECT_EQ(jkivowindow_fontsize(), 12);
    set_pref("kivowindow_fontsize", {F(-3)});
    EXPECT_EQ(jkivowindow_fontsize(), 12);
    set_pref("kivowindow_rect", {F(730), F(100), F(575), F(480)});
}

TEST_F(KivoWindow, AFreshRunOpensTheConsoleAtItsPlace) {
    t_object *patcher = jkivowindow_patcher();
    ASSERT_NE(patcher, nullptr);
    EXPECT_STREQ(object_attr_getsym(patcher, S("title"))->name, "Kivo Console");
    EXPECT_EQ(object_attr_getlong(patcher, S("locked")), 1);
    t_rect r{};
    object_attr_get_rect(view, S("rect"), &r);
    EXPECT_EQ(r.width, 575);
    EXPECT_EQ(r.x, 730);
    EXPECT_EQ(r.y, 100);
    // The window shows the data view of the one box it holds.
    t_object *box = jpatcher_get_firstobject(patcher);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(object_classname(jbox_get_object(box)), S("kivoviewerbox"));
}

// Only-errors, the delete key and the orders, as the user meets them.
TEST_F(KivoWindow, OnlyErrorsHidesPostsAndBringsEveryRowBackInOrder) {
    add("p1", 0);
    add("e1", 1);
    add("w1", 2);
    add("p2", 0);
    EXPECT_EQ(shown_texts(), (std::vector<std::string>{"p1", "e1", "w1", "p2"}));
    command(view, "showonlyerrors");
    EXPECT_EQ(shown_texts(), (std::vector<std::string>{"e1", "w1"})) << "warnings stay with errors";
    add("p3", 0);
    add("b1", 3);
    EXPECT_EQ(shown_texts(), (std::vector<std::string>{"e1", "w1", "b1"})) << "new posts are kept, not shown";
    command(view, "showonlyerrors");
    EXPECT_EQ(shown_texts(), (std::vector<std::string>{"p1", "e1", "w1", "p2", "p3", "b1"}));

    // The delete key removes rows from the view only; the toggle brings
    // them back.
    select_all();
    jdataview_deleteselectedrowsforview(jkivowindow_dataview(), view);
    EXPECT_TRUE(shown_texts().empty());
    EXPECT_EQ(jkivowindow_rowcount(), 6);
    command(view, "showonlyerrors");
    command(view, "showonlyerrors");
    EXPECT_EQ(shown_texts().size(), 6u);
}

// "clr" frees rows; later rows still sort after earlier ones (the orders
// never repeat).
TEST_F(KivoWindow, OrdersRiseAcrossClearsAndSortByTimeKeepsArrival) {
    t_postrow *a = add("a", 0);
    t_postrow *b = add("b", 0);
    add("c", 0);
    jdataview_selectcellinview(jkivowindow_dataview(), view, S("message"), b);
    EXPECT_EQ(enabled(view, "clr"), 1);
    command(view, "clr");
    EXPECT_EQ(jkivowindow_rowcount(), 2);
    t_postrow *d = add("d", 0);
    t_postrow *e = add("e", 0);
    EXPECT_LT(a->order, d->order);
    EXPECT_LT(d->order, e->order);
    std::vector<long> orders;
    for (long i = 0; i < jkivowindow_rowcount(); ++i) orders.push_back(jkivowindow_row(i)->order);
    for (std::size_t i = 1; i < orders.size(); ++i) EXPECT_LT(orders[i - 1], orders[i]);
    command(view, "sortbytime");
    EXPECT_EQ(shown_texts(), (std::vector<std::string>{"a", "c", "d", "e"}));
}

// Reveal wants exactly one live row; a freed speaker leaves a row with its
// text and no object.
TEST_F(KivoWindow, RevealNeedsOneLiveRowAndFreedSpeakersLeaveTheirText) {
    t_object *o = speaker();
    t_postrow *r1 = add("from a speaker", 0, o);
    add("plain", 0);
    jdataview_selectcellinview(jkivowindow_dataview(), view, S("message"), r1);
    EXPECT_EQ(enabled(view, "reveal"), 1);
    select_all();
    EXPECT_EQ(enabled(view, "reveal"), 0) << "two rows selected";
    EXPECT_EQ(enabled(view, "copy"), 1);

    // Freeing a speaker that posted (the queue marks it) purges its rows.
    kivo::post::speaker_mark(o);
    speakers.clear();
    object_free(o);
    EXPECT_EQ(r1->object, nullptr);
    EXPECT_STREQ(r1->text, "from a speaker");
    EXPECT_STREQ(r1->refname->name, "print");
    jdataview_selectcellinview(jkivowindow_dataview(), view, S("message"), r1);
    EXPECT_EQ(enabled(view, "reveal"), 0);
    EXPECT_EQ(command(view, "reveal"), -1);
    char *title = nullptr, *text = nullptr;
    char ismessage = 0, kind = 0;
    object_method(jdataview_getclient(jkivowindow_dataview()), S("cellclue"), S("object"), r1, &title, &text,
                  &ismessage, &kind);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "") << "no object clue for a freed speaker";
}

// A file dragged from the desktop onto the rows is offered "Open" and, dropped,
// opens as a document named on the command line would.
struct DroppedFile {
    t_object ob;
    t_symbol *name;
};
void droppedfile_getname(DroppedFile *x, t_symbol **name) { *name = x->name; }

TEST_F(KivoWindow, AFileDroppedOnTheRowsOpens) {
    static t_class *item_class = [] {
        t_class *c = class_new("kwt_droppedfile", nullptr, nullptr, sizeof(DroppedFile), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(droppedfile_getname), "getname", AT_CANT, 0);
        class_register(S("nobox"), c);
        return c;
    }();
    char tmpl[] = "/tmp/kivo-kwdrop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path file = fs::path(tmpl) / "dropped.kivopat";
    std::ofstream(file) << R"({"patcher":{"fileversion":1,"rect":[300.0,300.0,200.0,100.0],"boxes":[)"
                           R"({"box":{"id":"obj-1","kivoclass":"newobj","text":"print dropped","patching_rect":[10,10,80,22]}}],)"
                           R"("lines":[]}})";

    t_object *rows = jdataview_getdragreceiver(jkivowindow_dataview());
    ASSERT_NE(rows, nullptr) << "the rows take no drops";
    auto *item = static_cast<DroppedFile *>(object_alloc(item_class));
    item->name = S(file.c_str());
    t_jdrag *drag = jdrag_new();
    jdrag_addsource(drag, &item->ob, nullptr);
    jdrag_clearactions(drag);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(rows, S("acceptsdrag"), drag, nullptr)), 1);
    EXPECT_EQ(jdrag_actioncount(drag), 1);
    // Documents open at once only once start-up is over, as in a run.
    const bool ready = dropload_isready() != 0;
    dropload_markready();
    object_method(rows, S("dragdrop"), drag, nullptr, nullptr, reinterpret_cast<void *>(0), reinterpret_cast<void *>(0));
    t_object *opened = nullptr;
    EXPECT_TRUE(pump_until([&] { return (opened = dropload_firstpatcher()) != nullptr; }))
        << "the dropped patcher did not open";
    if (!ready) dropload_unmarkready();
    jdrag_new();
    object_free(&item->ob);
    if (opened) {
        EXPECT_STREQ(jpatcher_get_name(opened)->name, "dropped");
        object_free(opened);
    }
    pump(50);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
}

// Saving writes a line per row, the cells joined by ": ".
TEST_F(KivoWindow, SavetoWritesOneLinePerRow) {
    add("bang", 0, speaker());
    add("no speaker", 1);
    char tmpl[] = "/tmp/kivo-console-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    short path = 0;
    char name[KIVO_PATH_MAX] = "";
    std::ofstream(dir / "placeholder") << "";
    ASSERT_EQ(path_frompathname((dir / "placeholder").c_str(), &path, name), 0);
    t_object *console = jkivowindow_getinstance();
    const long err = reinterpret_cast<t_ptr_int>(
        object_method(console, S("saveto"), const_cast<char *>("out.txt"), reinterpret_cast<void *>(path), nullptr));
    EXPECT_EQ(err, 0);
    std::ifstream in(dir / "out.txt");
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), "print: bang\nno speaker\n");
    EXPECT_FALSE(fs::exists(dir / "out.txt.tmp"));
    fs::remove_all(dir);
}

// A drawer's console shows the same rows; clearing in one clears all.
TEST_F(KivoWindow, DrawerConsoleSharesTheRows) {
    add("one", 0);
    t_object *drawer = jkivowindow_makeview(nullptr, 1);
    ASSERT_NE(drawer, nullptr);
    t_object *drawerPatcher = object_attr_getobj(drawer, S("patcher"));
    ASSERT_NE(drawerPatcher, nullptr);
    EXPECT_STREQ(object_attr_getsym(drawerPatcher, S("title"))->name, "kivo console");
    EXPECT_EQ(object_attr_getsym(drawerPatcher, S("toolbarid")), S("kivoconsole"));
    settle(drawer);
    add("two", 0);
    jdataview_selectallforview(jkivowindow_dataview(), drawer);
    EXPECT_EQ(jdataview_selectedrowcountforview(jkivowindow_dataview(), drawer), 2);
    command(drawer, "kivoclearall");
    EXPECT_EQ(jkivowindow_rowcount(), 0);
    EXPECT_TRUE(shown_texts().empty());
}

// Closing the window at quit keeps the console for the next start; at
// other times it turns it off. The widths are kept as a JSON object.
TEST_F(KivoWindow, ClosingDecidesKivoatstartupAndKeepsTheWidths) {
    t_object *app = kivo_getobject();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(object_attr_getlong(app, S("kivoatstartup")), 1);
    object_method(jkivowindow_getinstance(), S("patcherview_invis"), view);
    EXPECT_EQ(object_attr_getlong(app, S("kivoatstartup")), 0);

    jkivowindow_show();
    view = jkivowindow_windowview();
    EXPECT_EQ(object_attr_getlong(app, S("kivoatstartup")), 1);
    object_attr_setlong(app, S("quitting"), 1);
    object_method(jkivowindow_getinstance(), S("patcherview_invis"), view);
    object_attr_setlong(app, S("quitting"), 0);
    EXPECT_EQ(object_attr_getlong(app, S("kivoatstartup")), 1);

    jkivowindow_shutdown();
    t_dictionary *d = nullptr;
    ASSERT_EQ(preferences_readdictionary("kivowindow.kivopref", &d), KIVO_ERR_NONE);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(dictionary_hasentry(d, S("message")));
    object_free(d);
}

// What the screen shows: an error row in the error background, an even
// post row in the first row colour.
TEST_F(KivoWindow, RowsArePaintedInTheirKindsColours) {
    add("an error", 1);
    add("odd post", 0);
    add("even post", 0);
    juce::Component *canvas = nullptr;
    object_method(view, S("patchercomponent"), &canvas);
    ASSERT_NE(canvas, nullptr);
    juce::Component *top = canvas->getTopLevelComponent();
    ASSERT_NE(top->getPeer(), nullptr);
    const auto window = reinterpret_cast<unsigned long>(top->getPeer()->getNativeHandle());
    const auto origin = canvas->getScreenPosition() - top->getScreenPosition();
    const double rh = object_attr_getfloat(jdataview_getclient(jkivowindow_dataview()), S("rowheight"));
    auto rgb = [](t_jrgba c) {
        auto b = [](double v) { return static_cast<uint32_t>(std::lround(v * 255)); };
        return b(c.red) << 16 | b(c.green) << 8 | b(c.blue);
    };
    auto near = [](uint32_t a, uint32_t b) {
        for (int s = 0; s <= 16; s += 8)
            if (std::abs(int(a >> s & 255) - int(b >> s & 255)) > 3) return false;
        return true;
    };
    auto pixel = [&](int row) {
        return kivo::test::x11_window_pixel(window, origin.x + canvas->getWidth() - 20,
                                            origin.y + static_cast<int>(rh * row + rh / 2));
    };
    const uint32_t errorBg = rgb(jkivowindow_color("errorbackground"));
    const uint32_t even = rgb(jkivowindow_color("rowcolor1"));
    ASSERT_TRUE(pump_until([&] {
        auto p = pixel(0);
        return p && near(*p, errorBg);
    })) << "error row: " << std::hex << pixel(0).value_or(0) << " wanted " << errorBg;
    auto p2 = pixel(2);
    ASSERT_TRUE(p2.has_value());
    EXPECT_TRUE(near(*p2, even)) << std::hex << *p2 << " wanted " << even;

    // Rows no text layout should choke on: a megabyte, bytes that are not
    // UTF-8, a row grown by appends. They are kept whole and painted.
    const std::string big(1 << 20, 'x');
    add(big.c_str(), 0);
    add("bad \xC3\x28 \xFF bytes", 2);
    t_postrow *grown = add("start", 0);
    for (int i = 0; i < 200; ++i) kivoviewer_appendtorow(nullptr, grown, big.c_str() + (1 << 20) - 5000);
    pump(200);
    EXPECT_EQ(std::strlen(jkivowindow_row(3)->text), big.size());
    EXPECT_EQ(std::strlen(grown->text), 5u + 200 * 5001);
    EXPECT_EQ(jkivowindow_rowcount(), 6);
}

} // namespace
