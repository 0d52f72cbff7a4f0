// Completion while an object box is edited: the ranking of candidate names,
// the object box's answers as a completion source, and the window that
// follows the typing (names filled as a selected tail, arguments and "@"
// attributes).
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/class_standin.h"
#include "gesture_fixture.h"
#include "kivo/class.h"
#include "kivo/hashtab.h"
#include "kivo/path.h"
#include "kivo/sysmem.h"
#include "patcherview/canvas_probe.h"
#include "kivo/jgraphics.h"
#include "x11_pixels.h"

namespace kivo::test::pv {
namespace {

std::vector<std::string> ranked(const char *typed, std::vector<const char *> in, t_hashtab *history,
                                t_hashtab *winners) {
    std::vector<t_symbol *> names;
    for (const char *s : in) names.push_back(gensym(s));
    const long n = acprobe_rank(typed, names.data(), static_cast<long>(names.size()), history, winners);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i) out.push_back(names[static_cast<size_t>(i)]->name);
    return out;
}

TEST(CompletionRanking, OrdersExactRecentPreferredThenTheRest) {
    t_hashtab *history = hashtab_new(0);
    hashtab_storelong(history, gensym("metro"), 5);
    hashtab_storelong(history, gensym("metronome"), 9);
    hashtab_storelong(history, gensym("gate"), 7);
    t_hashtab *winners = hashtab_new(0);
    hashtab_storelong(winners, gensym("metafile"), 1);
    using V = std::vector<std::string>;
    struct Case {
        const char *name, *typed;
        std::vector<const char *> in;
        bool withHistory, withWinners;
        V want;
    } cases[] = {
        {"exact first, ignoring case", "MET", {"metro", "met", "gate"}, false, false, {"met", "metro", "gate"}},
        {"newest recent prefix first", "met", {"gate", "metafile", "metro", "metronome", "zz"}, true, true,
         {"metronome", "metro", "gate", "metafile", "zz"}},
        {"preferred prefix without history", "met", {"zz", "metro", "metafile"}, false, true,
         {"metafile", "metro", "zz"}},
        {"recent other name when no prefix", "x", {"a", "gate", "b"}, true, false, {"gate", "a", "b"}},
        {"plain order otherwise", "q", {"b", "a"}, false, false, {"b", "a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ranked(c.typed, c.in, c.withHistory ? history : nullptr, c.withWinners ? winners : nullptr), c.want);
    }
    object_free(history);
    object_free(winners);
}

// The ranking file is written by hand: a file that is not a JSON
// dictionary is refused with an error and no tables; inside a good file,
// groups that are not dictionaries and entries that are not names are
// skipped while the rest still ranks.
TEST(CompletionRankingFile, BadFilesAreRefusedAndBadEntriesSkipped) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kivo_rank_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char *name, *json;
        bool ok;
        std::vector<const char *> winners, notWinners, losers;
    } cases[] = {
        {"good groups with bad entries",
         R"({"g1": {"winners": ["metro", 5, "", ["x"], {"a": 1}, "gate"], "losers": ["zz"]},)"
         R"( "g2": "notagroup", "g3": [1, 2], "g4": {"winners": "solo", "losers": 7},)"
         R"( "g5": {"winners": ["one"]}})",
         true, {"metro", "gate", "one"}, {"x", "a", "solo", "zz", "notagroup"}, {"zz"}},
        {"empty dictionary", "{}", true, {}, {"metro"}, {}},
        {"not JSON", R"({"g1": {"winners": ["metro"])", false, {}, {}, {}},
        {"an array, not a dictionary", R"(["metro"])", false, {}, {}, {}},
        {"a plain value", "42", false, {}, {}, {}},
        {"empty file", "", false, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir / "rank.json";
        std::ofstream(file) << c.json;
        short folder = 0;
        char name[512] = "";
        ASSERT_EQ(path_frompathname(file.string().c_str(), &folder, name), 0);
        t_hashtab *w = reinterpret_cast<t_hashtab *>(1), *l = reinterpret_cast<t_hashtab *>(1);
        const long err = acprobe_read_ranking(name, folder, &w, &l);
        if (!c.ok) {
            EXPECT_NE(err, 0);
            EXPECT_EQ(w, nullptr);
            EXPECT_EQ(l, nullptr);
            continue;
        }
        ASSERT_EQ(err, 0);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(l, nullptr);
        t_atom_long v = 0;
        for (const char *n : c.winners) EXPECT_EQ(hashtab_lookuplong(w, gensym(n), &v), 0) << n;
        for (const char *n : c.notWinners) EXPECT_NE(hashtab_lookuplong(w, gensym(n), &v), 0) << n;
        for (const char *n : c.losers) EXPECT_EQ(hashtab_lookuplong(l, gensym(n), &v), 0) << n;
        EXPECT_EQ(hashtab_getsize(w), static_cast<long>(c.winners.size()));
        if (!c.winners.empty()) {
            EXPECT_EQ(ranked("g", {"gain", "gate", "zz"}, nullptr, w), (std::vector<std::string>{"gate", "gain", "zz"}));
        }
        object_free(w);
        object_free(l);
    }
    short folder = 0;
    char name[512] = "";
    ASSERT_EQ(path_frompathname(dir.string().c_str(), &folder, name), 0);
    t_hashtab *w = nullptr, *l = nullptr;
    EXPECT_NE(acprobe_read_ranking("missing.json", folder, &w, &l), 0);
    EXPECT_EQ(w, nullptr);
    std::filesystem::remove_all(dir);
}

class CompletionTest : public GestureTest {
protected:
    void SetUp() override {
        GestureTest::SetUp();
        if (IsSkipped()) return;
        open({{"obj-1", "t b", 40, 40, 60, 22, 1, 2}});
        a = box(p, "obj-1");
    }

    std::string editor_text(long *selStart = nullptr, long *selEnd = nullptr) {
        char *t = nullptr;
        if (teprobe_text(view, &t, selStart, selEnd, nullptr) != 0 || !t) return "<no editor>";
        std::string s(t);
        sysmem_freeptr(t);
        return s;
    }

    std::string rows() {
        char *t = nullptr;
        if (acprobe_rows(view, &t) != 0 || !t) return "";
        std::string s(t);
        sysmem_freeptr(t);
        return s;
    }

    // Begins editing with an empty text and types text.
    void type_fresh(const char *text) {
        ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
        teprobe_key(view, 'A', 2, 'a');
        teprobe_key(view, 0x08 /* backspace */, 0, 0);
        pump(20);
        teprobe_type(view, text);
        pump(30);
    }

    t_object *a = nullptr;
};

// The object box's own answers: which token the caret completes, and the
// text with a chosen name.
TEST_F(CompletionTest, SourceAnswersTokenModeAndReplacement) {
    t_object *src = jbox_get_autocompletion(a);
    ASSERT_EQ(src, a);
    using TokenFn = long (*)(t_object *, const char *, long, const char **);
    auto tokenmode = reinterpret_cast<TokenFn>(reinterpret_cast<void (*)()>(zgetfn(src, gensym("tokenmode"))));
    ASSERT_NE(tokenmode, nullptr);
    struct Case {
        const char *text;
        long caret, mode;
    } cases[] = {{"  metro 100 @act", 14, 2}, {"  metro 100 @act", 4, 0}, {"metro 100", 9, 1},
                 {"metro", 5, 0},           {"metro @a 5", 10, 2},     {"metro 5 @a", 7, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.caret));
        const char *start = nullptr;
        EXPECT_EQ(tokenmode(src, c.text, c.caret, &start), c.mode);
        ASSERT_NE(start, nullptr);
        EXPECT_NE(*start, ' ');
    }
    using ReplaceFn = void (*)(t_object *, const char *, const char *, long, char **, long *, long *);
    auto replace = reinterpret_cast<ReplaceFn>(reinterpret_cast<void (*)()>(zgetfn(src, gensym("replacenametext"))));
    ASSERT_NE(replace, nullptr);
    char *out = nullptr;
    long s = -1, e = -1;
    replace(src, "metronome", "  met 100 @a 1", 3, &out, &s, &e);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "metronome 100 @a 1");
    EXPECT_EQ(s, 9);
    EXPECT_EQ(e, 9);
    sysmem_freeptr(out);
}

// With the object database answering nothing, names still come from the
// registered classes: typing fills the best name's tail as a selection,
// and backspace removes that tail without filling it again.
TEST_F(CompletionTest, TypingFillsTheBestNameAndBackspaceDropsIt) {
    type_fresh("newo");
    long mode = -1, shown = 0, count = 0;
    t_symbol **names = nullptr;
    ASSERT_EQ(acprobe_state(view, &mode, &shown, &count, &names), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(shown, 1);
    ASSERT_GT(count, 0);
    EXPECT_STREQ(names[0]->name, "newobj");
    long s = 0, e = 0;
    EXPECT_EQ(editor_text(&s, &e), "newobj");
    EXPECT_EQ(s, 4);
    EXPECT_EQ(e, 6);
    teprobe_key(view, 0x08, 0, 0);
    pump(30);
    EXPECT_EQ(editor_text(&s, &e), "newo");
    EXPECT_EQ(s, e) << "the tail came back";
    teprobe_end(view);
    pump(20);
}

// A space after the name lists arguments and attributes; "@" narrows the
// attributes to those beginning with what follows it, each as "@name", and
// choosing one fills it in.
TEST_F(CompletionTest, ArgumentsThenAttributesByPrefix) {
    type_fresh("newobj ");
    long mode = -1, shown = 0;
    ASSERT_EQ(acprobe_state(view, &mode, &shown, nullptr, nullptr), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(shown, 1) << "no attribute information for newobj";
    teprobe_type(view, "@fontn");
    pump(30);
    ASSERT_EQ(acprobe_state(view, &mode, &shown, nullptr, nullptr), 0);
    EXPECT_EQ(mode, 2);
    const std::string list = rows();
    EXPECT_NE(list.find("@fontname"), std::string::npos) << list;
    EXPECT_EQ(list.find("@fontsize"), std::string::npos) << list;
    teprobe_key(view, 0x10000054 /* the UI library's down arrow on X */, 0, 0);
    pump(30);
    EXPECT_EQ(editor_text(), "newobj @fontname");
    teprobe_end(view);
    pump(20);
}

// A completion source that knows one object fully: "metronome", with a
// digest and an icon, three arguments and three attributes. "metrics" is
// a name it knows nothing more of.
struct RowsSource {
    t_object ob;
};

// The records a source answers, 48 bytes each, as the completion reads them.
struct ArgumentRecord {
    t_symbol *name;
    char *fullname, *type, *digest, *description;
    long optional;
};
struct AttributeRecord {
    t_symbol *name;
    char *type, *description, *digest;
    char marked;
    long size;
};
static_assert(sizeof(ArgumentRecord) == 48 && sizeof(AttributeRecord) == 48);

const char *const kSourceNames[] = {"metronome", "metrics"};

template <typename T> T *source_array(size_t n) {
    return reinterpret_cast<T *>(sysmem_newptrclear(static_cast<t_ptr_size>(n * sizeof(T))));
}

long rows_tokenmode(RowsSource *, const char *text, long caret, const char **start) {
    const char *p = text;
    while (*p == ' ') ++p;
    *start = p;
    const long first = static_cast<long>(p - text) + static_cast<long>(std::strcspn(p, " "));
    if (caret <= first) return 0;
    return std::strstr(text + first, " @") ? 2 : 1;
}

void rows_query(RowsSource *, const char *name, long kind, long *count, t_symbol ***names, t_symbol ***roles,
                t_hashtab **) {
    *count = 0;
    if (kind != 0) return;
    std::vector<t_symbol *> found;
    for (const char *n : kSourceNames)
        if (strncasecmp(n, name, std::strlen(name)) == 0) found.push_back(gensym(n));
    if (found.empty()) return;
    *names = source_array<t_symbol *>(found.size());
    *roles = source_array<t_symbol *>(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        (*names)[i] = found[i];
        (*roles)[i] = gensym("object");
    }
    *count = static_cast<long>(found.size());
}

void rows_replace(RowsSource *, const char *name, const char *old, long, char **out, long *start, long *end) {
    const char *rest = old + std::strspn(old, " ");
    rest += std::strcspn(rest, " ");
    const std::string s = std::string(name) + rest;
    *out = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(s.size() + 1)));
    std::memcpy(*out, s.c_str(), s.size() + 1);
    *start = *end = static_cast<long>(std::strlen(name));
}

void rows_arguments(RowsSource *, t_symbol *name, long *count, ArgumentRecord **out) {
    *count = 0;
    if (name != gensym("metronome")) return;
    *out = source_array<ArgumentRecord>(3);
    (*out)[0] = {gensym("interval"), nullptr, const_cast<char *>("int"), nullptr,
                 const_cast<char *>("Time in ms between bangs"), 0};
    (*out)[1] = {gensym("units"), nullptr, const_cast<char *>("symbol"), nullptr, nullptr, 1};
    (*out)[2] = {gensym("untyped"), nullptr, nullptr, nullptr, nullptr, 0};
    *count = 3;
}

void rows_attributes(RowsSource *, t_symbol *name, long *count, AttributeRecord **out) {
    *count = 0;
    if (name != gensym("metronome")) return;
    *out = source_array<AttributeRecord>(3);
    (*out)[0] = {gensym("active"), const_cast<char *>("int"), const_cast<char *>("On or off, <b>now</b>"),
                 const_cast<char *>("Start and stop"), 0, 1};
    (*out)[1] = {gensym("autostart"), nullptr, nullptr, nullptr, 0, 1};
    (*out)[2] = {gensym("quantize"), const_cast<char *>("float"), nullptr, const_cast<char *>("TEXT_HERE"), 0, 2};
    *count = 3;
}

// The icon is a plain red square, easy to find on screen.
void rows_nametextandicon(RowsSource *, t_symbol *name, t_symbol *, char **text, t_jsurface **icon) {
    *text = nullptr;
    *icon = nullptr;
    if (name != gensym("metronome")) return;
    const char digest[] = "Output bangs regularly";
    *text = sysmem_newptr(sizeof digest);
    std::memcpy(*text, digest, sizeof digest);
    *icon = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 12, 12);
    for (long y = 0; y < 12; ++y)
        for (long x = 0; x < 12; ++x) jgraphics_image_surface_set_pixel(*icon, x, y, t_jrgba{1, 0, 0, 1});
}

t_object *rows_source() {
    static t_class *c = [] {
        t_class *k = class_new("completiontest_source", nullptr, nullptr, sizeof(RowsSource), nullptr, 0);
        const std::pair<const char *, void (*)()> methods[] = {
            {"tokenmode", reinterpret_cast<void (*)()>(rows_tokenmode)},
            {"autocompletion_query", reinterpret_cast<void (*)()>(rows_query)},
            {"replacenametext", reinterpret_cast<void (*)()>(rows_replace)},
            {"getargumentinfo", reinterpret_cast<void (*)()>(rows_arguments)},
            {"getattributeinfo", reinterpret_cast<void (*)()>(rows_attributes)},
            {"getnametextandicon", reinterpret_cast<void (*)()>(rows_nametextandicon)},
        };
        for (const auto &m : methods) class_addmethod(k, reinterpret_cast<method>(m.second), m.first, AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// Whatever a source answers reaches the list: a name's digest after a dash
// and its icon (on screen), an argument's type and whether it is required,
// an attribute's type, size and digest, and a chosen row's description in
// the area below the list.
TEST_F(CompletionTest, ASourcesDigestsIconsArgumentsAndAttributesShowInTheList) {
    t_object *src = rows_source();
    ASSERT_EQ(teprobe_begin(view, a, nullptr), 1);
    ASSERT_EQ(acprobe_usesource(view, src), 0);
    teprobe_key(view, 'A', 2, 'a');
    teprobe_key(view, 0x08, 0, 0);
    pump(20);
    // Typed as a user types: the editor's change notices arrive between
    // the keys.
    for (const char *k : {"m", "e", "t", "r"}) {
        teprobe_type(view, k);
        pump(30);
    }
    EXPECT_EQ(rows(), "metronome - Output bangs regularly\nmetrics");
    long s = 0, e = 0;
    EXPECT_EQ(editor_text(&s, &e), "metronome");
    EXPECT_EQ(s, 4);
    EXPECT_EQ(e, 9);

    // The icon as the list window shows it: red where the first row's icon
    // sits, not in the second row, which has none.
    unsigned long xw = 0;
    long x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(acprobe_rowrect(view, 0, &xw, &x, &y, &w, &h), 0);
    pump(100);
    EXPECT_EQ(x11_window_pixel(xw, static_cast<int>(x + 22), static_cast<int>(y + 10)), 0xff0000u);
    ASSERT_EQ(acprobe_rowrect(view, 1, &xw, &x, &y, &w, &h), 0);
    EXPECT_NE(x11_window_pixel(xw, static_cast<int>(x + 22), static_cast<int>(y + 10)), 0xff0000u);

    // Past the name: the arguments, each with its type and whether it is
    // required; the attributes' section is closed.
    teprobe_key(view, 0x10000057 /* end */, 0, 0);
    teprobe_type(view, " ");
    pump(30);
    EXPECT_EQ(rows(), "# metronome Arguments (3)\ninterval (int, required)\nunits (symbol)\nuntyped\n"
                      "# metronome Attributes (3)");
    teprobe_key(view, 0x10000054 /* down */, 0, 0);
    pump(30);
    char *d = nullptr;
    ASSERT_EQ(acprobe_description(view, &d), 0);
    EXPECT_STREQ(d, "Time in ms between bangs");
    sysmem_freeptr(d);

    // "@" lists the attributes that begin with what follows it.
    teprobe_type(view, "@");
    pump(30);
    const std::string all = rows() + "\n";
    for (const char *row : {"@active (int) - Start and stop", "@autostart", "@quantize (2 floats)"})
        EXPECT_NE(all.find(std::string(row) + "\n"), std::string::npos) << row << " in\n" << all;
    EXPECT_EQ(all.find("@quantize (2 floats) -"), std::string::npos) << "a placeholder digest is not shown";
    teprobe_type(view, "ac");
    pump(30);
    const std::string narrowed = rows();
    EXPECT_NE(narrowed.find("@active (int) - Start and stop"), std::string::npos) << narrowed;
    EXPECT_EQ(narrowed.find("@quantize"), std::string::npos) << narrowed;
    teprobe_end(view);
    pump(20);
    object_free(src);
}

std::vector<std::string> &browser_queries() {
    static std::vector<std::string> log;
    return log;
}

void *fake_browser_new(t_symbol *address, t_symbol *, long) {
    browser_queries().push_back(address ? address->name : "");
    return nullptr;
}

// A description's links reach the actant: "object NAME" opens the reference
// of NAME, anything else opens nothing. The instance is made with the first
// list and kept for later windows.
TEST_F(CompletionTest, ActantOpensTheReferenceOfObjectLinksOnly) {
    static t_class *fake = class_new("unibrowser", reinterpret_cast<method>(fake_browser_new), nullptr,
                                     sizeof(t_object), nullptr, AT_CANT, 0);
    kivo::test::ClassStandIn browser("nobox", fake);
    type_fresh("newo");
    t_object *actant = acprobe_actant();
    ASSERT_NE(actant, nullptr);
    EXPECT_EQ(object_classname(actant), gensym("autocompletion_actant"));
    struct Case {
        const char *text;
        std::vector<std::string> opened;
    } cases[] = {{"object metro", {"metro"}}, {"object  gate 1 2", {"gate"}}, {"object", {}},
                 {"message metro", {}},      {"object 5", {}},              {"", {}},
                 {"metro object", {}},       {"object \"two words\"", {"two words"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        browser_queries().clear();
        object_method(actant, gensym("action"), c.text);
        EXPECT_EQ(browser_queries(), c.opened);
    }
    teprobe_end(view);
    pump(20);
    a = box(p, "obj-1"); // ending the edit made a new box
    type_fresh("gat");
    EXPECT_EQ(acprobe_actant(), actant) << "one instance for the process";
    teprobe_end(view);
    pump(20);
}

} // namespace
} // namespace kivo::test::pv
