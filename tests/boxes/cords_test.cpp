// Patch cords read from patcher dictionaries, the messages that flow
// through them, the outlet and inlet checks, placeholder boxes that grow
// the outlets their cords name (within a bound), what cords and
// placeholders write back, and assistance texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "box_support.h"
#include "boxes/jbogus.h"
#include "boxes/jpatchline.h"
#include "boxes/cord_route.h"
#include "editing/controller_internal.h"
#include "kivo/jpatchercontroller.h"
#include "files/loading_internal.h"
#include "patcher/patcher_writer.h"
#include "kivo/inout.h"
#include "console/post_internal.h"

namespace {

using namespace kivo::test::boxes;
using kivo::test::as_method;

// A box that is its own object, with the inlets and outlets its dictionary
// asks for ("ins", "outs"), logging every number it receives.
struct CordBox {
    // The box is the object's only member, so the object is its own box.
    t_jbox b;
};

// Log of (box id, number) for every int any test box receives, in arrival order. SetUp clears it,
// and so do tests before they send.
std::vector<std::pair<std::string, long>> &received() {
    static std::vector<std::pair<std::string, long>> log;
    return log;
}

// The box's id, such as "obj-2", identifies the receiver. The inlet is not recorded, so ints at
// every inlet log alike.
void cordbox_int(CordBox *x, t_atom_long n) { received().emplace_back(x->b.b_id->name, static_cast<long>(n)); }
// bang, list and ft1 have empty bodies; they are registered so that the class answers those
// messages, and AssistanceTexts expects ft1 to be kept out of the inlet's message list.
void cordbox_bang(CordBox *) {}
void cordbox_list(CordBox *, t_symbol *, long, t_atom *) {}
void cordbox_ft1(CordBox *, double) {}
void cordbox_free(CordBox *x) { jbox_free(&x->b); }
void *cordbox_new(t_symbol *, long argc, t_atom *argv);

// Built once per process like the paint test's class; SetUp calls it so "kvt_cordbox" is
// registered before boxes are pasted by that name.
t_class *cordbox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_cordbox", as_method(cordbox_new), as_method(cordbox_free), sizeof(CordBox),
                               nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, JBOX_FLAG_DRAWFIRSTIN);
        class_addmethod(k, as_method(cordbox_int), "int", AT_LONG, 0);
        class_addmethod(k, as_method(cordbox_bang), "bang", 0);
        class_addmethod(k, as_method(cordbox_list), "list", AT_GIMME, 0);
        class_addmethod(k, as_method(cordbox_ft1), "ft1", AT_FLOAT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *cordbox_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    auto *x = static_cast<CordBox *>(object_alloc(cordbox_class()));
    if (!x) return nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    // Without the keys a box gets no extra inlets and one outlet. The tests connect to inlet
    // indexes up to "ins", so each box has one more inlet than "ins".
    t_atom_long ins = 0, outs = 1;
    dictionary_getlong(d, gensym("ins"), &ins);
    dictionary_getlong(d, gensym("outs"), &outs);
    for (long i = 0; i < ins; ++i) inlet_append(x, x, nullptr, nullptr);
    t_symbol *type = nullptr;
    dictionary_getsym(d, gensym("outtype"), &type);
    // Every outlet gets the same type, null when "outtype" is absent.
    for (long i = 0; i < outs; ++i) outlet_append(x, nullptr, type);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// extra is pasted raw after patching_rect, so it must begin with a comma, as in R"(,"outs":2)".
// Every box sits at (10, 10), 60 by 22.
std::string box(const char *id, const char *cls = "kvt_cordbox", const char *extra = "") {
    return std::string(R"({"box":{"kivoclass":")") + cls + R"(","id":")" + id +
           R"(","patching_rect":[10,10,60,22])" + extra + "}}";
}

// Writes the outlet and inlet as integers; lines that need other spellings, such as 1.0, are
// written out by hand.
std::string cord(const char *src, long out, const char *dst, long in, const char *extra = "") {
    return std::string(R"({"patchline":{"source":[")") + src + "\"," + std::to_string(out) +
           R"(],"destination":[")" + dst + "\"," + std::to_string(in) + "]" + extra + "}}";
}

class Cords : public BoxTest {
protected:
    void SetUp() override {
        BoxTest::SetUp();
        cordbox_class();
        received().clear();
    }
    // Reads boxes and cords into the fixture's patcher.
    void load(const std::vector<std::string> &boxes, const std::vector<std::string> &lines) {
        std::string text = R"({"boxes":[)";
        for (size_t i = 0; i < boxes.size(); ++i) text += (i ? "," : "") + boxes[i];
        text += R"(],"lines":[)";
        for (size_t i = 0; i < lines.size(); ++i) text += (i ? "," : "") + lines[i];
        text += "]}";
        t_dictionary *d = json(text.c_str());
        ASSERT_NE(d, nullptr) << text;
        jpatcher_pastefromdictionary(patcher_, d);
        object_free(d);
    }
    t_jbox *at(const char *id) { return jbox_cast(jpatcher_getboxfromid(patcher_, gensym(id))); }
    // The patcher's cord list; other tests expect its newest cord at index 0.
    long cord_count() { return static_cast<long>(linklist_getsize(jpatcher_cast(patcher_)->lines)); }
    t_jpatchline *first_cord() {
        return jpatchline_cast(static_cast<t_object *>(linklist_getindex(jpatcher_cast(patcher_)->lines, 0)));
    }
    // Sends the number out of the given outlet of the box. A missing outlet fails the test instead
    // of passing null to outlet_int.
    void send(const char *id, long outlet, long value) {
        auto *o = static_cast<t_outlet *>(jbox_getoutlet(at(id), outlet));
        ASSERT_NE(o, nullptr);
        outlet_int(o, value);
    }
    // A substring match, so expected texts need not be whole posts.
    static bool posted(const std::vector<kivo::post::EarlyEntry> &posts, const std::string &text) {
        for (auto &e : posts)
            if (e.text.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(Cords, LoadedCordsCarryMessagesToTheirInlets) {
    // obj-1 has two outlets and obj-3 one extra inlet, so the second cord runs from outlet 1 to
    // inlet 1.
    load({box("obj-1", "kvt_cordbox", R"(,"outs":2)"), box("obj-2"), box("obj-3", "kvt_cordbox", R"(,"ins":1)")},
         {cord("obj-1", 0, "obj-2", 0), cord("obj-1", 1, "obj-3", 1)});
    ASSERT_EQ(cord_count(), 2);
    send("obj-1", 0, 7);
    send("obj-1", 1, 9);
    std::vector<std::pair<std::string, long>> want = {{"obj-2", 7}, {"obj-3", 9}};
    EXPECT_EQ(received(), want);

    t_jpatchline *c = first_cord();
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->outlet, nullptr);
    EXPECT_EQ(object_attr_getlong(&c->ob, gensym("pending")), 0);

    // Freeing a box takes its cords and their connections with it.
    object_free(at("obj-3"));
    EXPECT_EQ(cord_count(), 1);
    received().clear();
    send("obj-1", 1, 5);
    EXPECT_TRUE(received().empty());
}

TEST_F(Cords, BadCordsAreDroppedWithTheirLineAndTheRestLoads) {
    struct Case {
        std::string line;
        std::string message;
    };
    // Each case is one bad cord: outlet 1 of a one-outlet box, inlet 3 of a box without it, a
    // missing box at either end, a negative outlet. The negative outlet expects no particular
    // text.
    const std::vector<Case> cases = {
        {cord("obj-1", 1, "obj-2", 0), "patchcord outlet out of range: deleting patchcord"},
        {cord("obj-1", 0, "obj-2", 3), "patchcord inlet out of range: deleting patchcord"},
        {cord("obj-1", 0, "obj-99", 0), "patchcord: no box obj-99"},
        {cord("obj-98", 0, "obj-2", 0), "patchcord: no box obj-98"},
        {cord("obj-1", -1, "obj-2", 0), ""},
    };
    // The boxes are loaded once; each case then loads only lines into the same patcher.
    load({box("obj-1"), box("obj-2")}, {});
    for (const Case &k : cases) {
        kivo::test::PostCapture posts;
        // The bad cord comes before a good one, so the test shows that reading goes on after a
        // dropped line.
        load({}, {k.line, cord("obj-1", 0, "obj-2", 0)});
        auto got = posts.take();
        if (!k.message.empty()) EXPECT_TRUE(posted(got, k.message)) << k.line;
        EXPECT_EQ(cord_count(), 1) << k.line;
        // The good cord beside the bad one works.
        received().clear();
        send("obj-1", 0, 1);
        EXPECT_EQ(received().size(), 1u) << k.line;
        // The good cord is freed so that the next case starts again with no cords.
        object_free(&first_cord()->ob);
    }
}

TEST_F(Cords, PlaceholderGrowsTheOutletsItsCordsNameAndWritesBackItsKeys) {
    kivo::test::PostCapture posts;
    // The unknown class leaves a placeholder. "numoutlets" asks for four outlets, and the cord
    // into its inlet 2 needs a third inlet, so it ends up with 4 outlets and 3 inlets. The other
    // keys must survive to be written back.
    load({box("obj-1", "nosuchext", R"(,"parameter_enable":1,"custom":{"a":[1,2]},"numoutlets":4)"), box("obj-2"),
          box("obj-3", "kvt_cordbox", R"(,"ins":2)")},
         {cord("obj-1", 3, "obj-2", 0), cord("obj-2", 0, "obj-1", 2), cord("obj-1", 0, "obj-3", 2)});
    EXPECT_TRUE(posted(posts.take(), "nosuchext: no such object"));
    t_jbox *ph = at("obj-1");
    ASSERT_NE(ph, nullptr);
    EXPECT_TRUE(ph->b_bogus);
    EXPECT_EQ(jbox_numoutlets(ph), 4);
    EXPECT_EQ(jbox_numinlets(ph), 3);
    EXPECT_EQ(cord_count(), 3);
    // Messages into a placeholder are dropped without a word.
    send("obj-2", 0, 3);
    EXPECT_TRUE(posts.take().empty());

    // Writing the placeholder back gives the class name it was read with and the keys it was
    // given, with no "realclass" key.
    t_dictionary *d = save(ph);
    EXPECT_EQ(text_of(d, "kivoclass"), "nosuchext");
    t_atom_long pe = 0;
    EXPECT_EQ(dictionary_getlong(d, gensym("parameter_enable"), &pe), 0);
    EXPECT_EQ(pe, 1);
    t_dictionary *custom = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("custom"), reinterpret_cast<t_object **>(&custom)), 0);
    EXPECT_EQ(numbers(custom, "a"), (std::vector<double>{1, 2}));
    EXPECT_FALSE(has(d, "realclass"));
    object_free(d);

    char help[256] = {0};
    // The placeholder's help name is the class name it could not find.
    object_method(&ph->b_ob, gensym("helpname"), help);
    EXPECT_STREQ(help, "nosuchext");

    // Saved, the cords come back in the order they were read.
    t_dictionary *saved = dictionary_new();
    jpatcher_doappendlinestodictionary(patcher_, saved, 0);
    long n = 0;
    t_atom *lines = nullptr;
    ASSERT_EQ(dictionary_getatoms(saved, gensym("lines"), &n, &lines), 0);
    ASSERT_EQ(n, 3);
    std::vector<std::string> got;
    for (long i = 0; i < n; ++i) {
        auto *wrap = static_cast<t_dictionary *>(atom_getobj(lines + i));
        t_dictionary *line = nullptr;
        ASSERT_EQ(dictionary_getdictionary(wrap, gensym("patchline"), reinterpret_cast<t_object **>(&line)), 0);
        long ac = 0;
        t_atom *src = nullptr, *dst = nullptr;
        dictionary_getatoms(line, gensym("source"), &ac, &src);
        dictionary_getatoms(line, gensym("destination"), &ac, &dst);
        got.push_back(std::string(atom_getsym(src)->name) + ":" + std::to_string(atom_getlong(src + 1)) + ">" +
                      atom_getsym(dst)->name + ":" + std::to_string(atom_getlong(dst + 1)));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"obj-1:3>obj-2:0", "obj-2:0>obj-1:2", "obj-1:0>obj-3:2"}));
    object_free(saved);
}

TEST_F(Cords, ObjectBoxPlaceholderGrowsForItsCordsAndSwallowsMessages) {
    kivo::test::PostCapture posts;
    // An object box whose text names no known object. Its cords name outlet 3 and inlet 1, so the
    // placeholder grows to 4 outlets and 2 inlets.
    load({R"({"box":{"kivoclass":"newobj","id":"obj-1","text":"nosuchobject 1 2","patching_rect":[20,20,110,22]}})",
          box("obj-2")},
         {cord("obj-1", 3, "obj-2", 0), cord("obj-2", 0, "obj-1", 1)});
    t_jbox *ph = at("obj-1");
    ASSERT_NE(ph, nullptr);
    ASSERT_NE(ph->b_firstin, nullptr);
    EXPECT_EQ(object_classname(ph->b_firstin), gensym("jbogus"));
    EXPECT_EQ(jbox_numoutlets(ph), 4);
    EXPECT_EQ(jbox_numinlets(ph), 2);
    EXPECT_EQ(cord_count(), 2);
    posts.take();
    send("obj-2", 0, 8);
    t_atom a;
    atom_setsym(&a, gensym("x"));
    // An arbitrary message into the placeholder object must post nothing.
    object_method_typed(ph->b_firstin, gensym("whatever"), 1, &a, nullptr);
    EXPECT_TRUE(posts.take().empty());
    char help[256] = {0};
    // The help name is the first word of the box text.
    object_method(ph->b_firstin, gensym("helpname"), help);
    EXPECT_STREQ(help, "nosuchobject");
}

TEST_F(Cords, PlaceholderGrowthIsBounded) {
    kivo::test::PostCapture posts;
    // Outlet 2000000000 and outlet or inlet JBOGUS_MAX_IO all lie beyond the bound; each cord is
    // dropped with a post, and the outlets stay within the bound.
    load({box("obj-1", "nosuchext"), box("obj-2")},
         {cord("obj-1", 2000000000, "obj-2", 0), cord("obj-1", JBOGUS_MAX_IO, "obj-2", 0),
          cord("obj-2", 0, "obj-1", JBOGUS_MAX_IO)});
    auto got = posts.take();
    EXPECT_TRUE(posted(got, "patchcord outlet out of range: deleting patchcord"));
    EXPECT_TRUE(posted(got, "patchcord inlet out of range: deleting patchcord"));
    EXPECT_EQ(cord_count(), 0);
    EXPECT_LE(jbox_numoutlets(at("obj-1")), JBOGUS_MAX_IO);

    // The last place under the bound is still granted.
    load({}, {cord("obj-1", JBOGUS_MAX_IO - 1, "obj-2", 0)});
    EXPECT_EQ(cord_count(), 1);
    EXPECT_EQ(jbox_numoutlets(at("obj-1")), JBOGUS_MAX_IO);
    // Asked for outlet −1, the placeholder makes none.
    EXPECT_EQ(jbogus_makeoutlet(at("obj-1"), -1), nullptr);
}

// A box at a place of its own.
std::string box_at(const char *id, double x, double y, double width, const char *cls = "kvt_cordbox") {
    // %g keeps fractions, so 450.5 is written as 450.5 and 300 as 300. Every box is 22 high.
    char rect[96];
    std::snprintf(rect, sizeof rect, "[%g,%g,%g,22]", x, y, width);
    return std::string(R"({"box":{"kivoclass":")") + cls + R"(","id":")" + id + R"(","patching_rect":)" + rect +
           "}}";
}

// Many cords from one outlet, read in an order unrelated to their places,
// leave in the order the patch has always given them: right to left, in one
// column bottom to top, the later cord first where places tie. Places less
// than a unit apart have no consistent order and depend on the order the
// cords were read in; a placeholder that grows inlets between two of its
// cords moves the first one's place.
TEST_F(Cords, ManyCordsFromOneOutletLeaveInTheOrderTheyAlwaysHad) {
    // A receiving box: its id, position, width and class.
    struct Receiver {
        const char *id;
        double x, y, width;
        const char *cls;
    };
    struct Case {
        const char *name;
        std::vector<Receiver> boxes;
        std::vector<std::pair<const char *, long>> cords; // destination and inlet, in file order
        std::vector<std::string> order;                   // "id:inlet" in delivery order
    };
    const char *const cb = "kvt_cordbox";
    // Tracing the first case: e (x 500) goes first, then m (451.5) before l (450.5), which are a
    // unit apart. Next comes h (301), then g before a, which tie at (300, 40) with g read later,
    // then i (299). At x 120, c (y 90) goes first, then j before d, which tie with j read later,
    // then b. Next come n (y 201) and f (200), and k last.
    const Case cases[] = {
        {"plain places",
         {{"a", 300, 40, 60, cb}, {"b", 120, 40, 60, cb}, {"c", 120, 90, 60, cb}, {"d", 120, 60, 60, cb},
          {"e", 500, 10, 60, cb}, {"f", 20, 200, 60, cb}, {"g", 300, 40, 60, cb}, {"h", 301, 10, 60, cb},
          {"i", 299, 300, 60, cb}, {"j", 120, 60, 60, cb}, {"k", 0, 0, 60, cb}, {"l", 450.5, 70, 60, cb},
          {"m", 451.5, 70, 60, cb}, {"n", 20, 201, 60, cb}},
         {{"f", 0}, {"a", 0}, {"k", 0}, {"d", 0}, {"l", 0}, {"b", 0}, {"g", 0}, {"n", 0},
          {"j", 0}, {"e", 0}, {"c", 0}, {"h", 0}, {"m", 0}, {"i", 0}},
         {"e:0", "m:0", "l:0", "h:0", "g:0", "a:0", "i:0", "c:0", "j:0", "d:0", "b:0", "n:0", "f:0", "k:0"}},
        {"closer than a unit",
         {{"a", 50.7, 79.9, 60, cb}, {"b", 52.1, 80.3, 60, cb}, {"c", 51.8, 79.6, 60, cb}, {"d", 51.4, 80.4, 60, cb},
          {"e", 49.9, 81.4, 60, cb}, {"f", 49.5, 81.0, 60, cb}, {"g", 52.4, 79.8, 60, cb}},
         {{"d", 0}, {"a", 0}, {"e", 0}, {"g", 0}, {"f", 0}, {"c", 0}, {"b", 0}},
         {"b:0", "c:0", "g:0", "d:0", "a:0", "f:0", "e:0"}},
        {"a receiver grows between its cords",
         {{"p", 100, 50, 100, "nosuchext"}, {"q", 170, 50, 60, cb}, {"r", 150, 50, 60, cb}, {"s", 196, 50, 60, cb},
          {"t", 124, 50, 60, cb}},
         {{"p", 2}, {"q", 0}, {"t", 0}, {"r", 0}, {"p", 9}, {"s", 0}},
         // Inlet 2 of p starts right of q and ends where t is, after it.
         {"s:0", "p:9", "q:0", "r:0", "p:2", "t:0"}},
    };
    // Every case gets a fresh patcher in place of the fixture's, so boxes and cords from earlier
    // cases cannot take part.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        object_free(patcher_);
        patcher_ = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
        ASSERT_NE(patcher_, nullptr);
        kivo::test::PostCapture posts;
        // The source is always box "src" at the origin, and every cord leaves its outlet 0.
        std::vector<std::string> boxes = {box_at("src", 0, 0, 60)}, lines;
        for (const Receiver &r : c.boxes) boxes.push_back(box_at(r.id, r.x, r.y, r.width, r.cls));
        for (const auto &[to, inlet] : c.cords) lines.push_back(cord("src", 0, to, inlet));
        load(boxes, lines);
        ASSERT_EQ(cord_count(), static_cast<long>(c.cords.size()));
        auto *out = static_cast<t_outlet *>(jbox_getoutlet(at("src"), 0));
        std::vector<std::string> order(c.cords.size());
        // outlet_getorder gives each cord's position in delivery order, which is used to file its
        // "id:inlet" at that index.
        for (t_object *item : jpatcher_items(jpatcher_cast(patcher_)->lines)) {
            t_jpatchline *x = jpatchline_cast(item);
            long k = outlet_getorder(out, x->inlet);
            ASSERT_GE(k, 0);
            ASSERT_LT(k, static_cast<long>(order.size()));
            order[static_cast<size_t>(k)] = std::string(jbox_get_id(x->box2)->name) + ":" + std::to_string(x->inletnum);
        }
        EXPECT_EQ(order, c.order);
        // The boxes of the test class log what reaches them, in that order.
        received().clear();
        // Each test box logs what reaches it, so the log must follow the same order. The
        // placeholder p logs nothing, so its entries are removed from the expected list. The log
        // does not record inlets, which is why every entry ends in ":0".
        send("src", 0, 1);
        std::vector<std::string> fired;
        for (const auto &[id, v] : received()) fired.push_back(id + ":0");
        std::vector<std::string> want;
        for (const std::string &o : c.order)
            if (o.rfind("p:", 0) != 0) want.push_back(o);
        EXPECT_EQ(fired, want);
    }
}

TEST_F(Cords, CordDictionaryWritesOnlyWhatIsNeeded) {
    // A plain cord writes only these four keys, in this order.
    load({box("obj-1"), box("obj-2"), box("obj-3")}, {cord("obj-1", 0, "obj-2", 0)});
    t_dictionary *d = dictionary_new();
    jpatchline_appendtodictionary(first_cord(), d);
    EXPECT_EQ(keys(d), (std::vector<std::string>{"source", "destination", "hidden", "disabled"}));
    object_free(d);

    // A second connection on the same outlet adds its order; midpoints and
    // an own colour are written and read back.
    load({}, {cord("obj-1", 0, "obj-3", 0, R"(,"midpoints":[20,50,80,50],"color":[1,0,0,1],"hidden":1)")});
    t_jpatchline *c = first_cord();
    d = dictionary_new();
    jpatchline_appendtodictionary(c, d);
    EXPECT_EQ(keys(d), (std::vector<std::string>{"source", "destination", "hidden", "color", "midpoints",
                                                 "disabled", "order"}));
    EXPECT_EQ(numbers(d, "color"), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(numbers(d, "hidden"), (std::vector<double>{1}));
    // The four numbers in "midpoints" make two points.
    EXPECT_EQ(object_attr_getlong(&c->ob, gensym("nummidpoints")), 2);
    object_free(d);
}

// A file's text is read once and its cords are made from what was parsed,
// freed as it goes; a dictionary the caller keeps is read as it is. Both
// must make the same cords, report the same bad ones and deliver alike.
TEST_F(Cords, ReadFromTextOrFromAKeptDictionaryTheCordsAreTheSame) {
    // The bad lines are a bare number, a missing box, outlet 5 of a two-outlet box and a line
    // without a destination. The source written as 1.0 is expected to load as outlet 1.
    const std::vector<std::string> lines = {
        cord("obj-1", 0, "obj-2", 0),
        cord("obj-1", 1, "obj-2", 1, R"(,"hidden":1,"midpoints":[20,50,80,50])"),
        "7",
        cord("obj-1", 0, "obj-99", 0),
        cord("obj-1", 5, "obj-3", 0),
        R"({"patchline":{"source":["obj-1",1.0],"destination":["obj-3",0]}})",
        cord("obj-1", 0, "obj-3", 0),
        R"({"patchline":{"source":["obj-1",0]}})",
    };
    std::string text = R"({"patcher":{"boxes":[)" + box("obj-1", "kvt_cordbox", R"(,"outs":2)") + "," +
                       box("obj-2", "kvt_cordbox", R"(,"ins":1)") + "," + box("obj-3") + R"(],"lines":[)";
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "," : "") + lines[i];
    text += "]}}";

    // What a load produced: its cords as text, what it posted, and what a send out of both outlets
    // delivered.
    struct Made {
        std::vector<std::string> cords, errors, fired;
    };
    auto describe = [](t_object *p) {
        Made m;
        for (t_object *item : jpatcher_items(jpatcher_cast(p)->lines)) {
            t_jpatchline *x = jpatchline_cast(item);
            auto *out = static_cast<t_outlet *>(jbox_getoutlet(jbox_cast(x->box1), x->outletnum));
            m.cords.push_back(std::string(jbox_get_id(x->box1)->name) + ":" + std::to_string(x->outletnum) + ">" +
                              jbox_get_id(x->box2)->name + ":" + std::to_string(x->inletnum) +
                              " hidden " + std::to_string(x->hidden) + " midpoints " +
                              std::to_string(object_attr_getlong(&x->ob, gensym("nummidpoints"))) + " order " +
                              std::to_string(outlet_getorder(out, x->inlet)));
        }
        received().clear();
        // Outlet 0 sends 1 and outlet 1 sends 2. Each outlet feeds two cords, which gives the four
        // deliveries expected below.
        for (long outlet : {0, 1})
            outlet_int(static_cast<t_outlet *>(jbox_getoutlet(jbox_cast(jpatcher_getboxfromid(p, gensym("obj-1"))),
                                                              outlet)),
                       outlet + 1);
        for (const auto &[id, v] : received()) m.fired.push_back(id + "=" + std::to_string(v));
        return m;
    };
    auto errors = [](kivo::test::PostCapture &posts) {
        std::vector<std::string> out;
        for (auto &e : posts.take()) out.push_back(e.text);
        return out;
    };

    Made from_text, from_kept;
    {
        kivo::test::PostCapture posts;
        // Loading from the text, each in its own scope so the posts are caught separately.
        auto *p = static_cast<t_object *>(
            jpatcher_load_frombuffer("kvt_cords.kivopat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
        ASSERT_NE(p, nullptr);
        from_text = describe(p);
        from_text.errors = errors(posts);
        object_free(p);
    }
    {
        t_dictionary *d = json(text.c_str());
        ASSERT_NE(d, nullptr);
        kivo::test::PostCapture posts;
        auto *p = static_cast<t_object *>(jpatcher_load_fromdictionary("kvt_cords.kivopat", 0, d, 0, nullptr));
        ASSERT_NE(p, nullptr);
        from_kept = describe(p);
        from_kept.errors = errors(posts);
        object_free(p);
        t_object *kept = nullptr;
        t_dictionary *patcher = nullptr;
        ASSERT_EQ(dictionary_getdictionary(d, gensym("patcher"), reinterpret_cast<t_object **>(&patcher)), 0);
        // After the load, the caller's "lines" array must still hold all eight entries, bad ones
        // included.
        ASSERT_EQ(dictionary_getatomarray(patcher, gensym("lines"), &kept), 0);
        EXPECT_EQ(atomarray_getsize(reinterpret_cast<t_atomarray *>(kept)), static_cast<t_atom_long>(lines.size()))
            << "the caller's dictionary is left whole";
        object_free(d);
    }
    // The patcher lists its newest cord first.
    EXPECT_EQ(from_text.cords, (std::vector<std::string>{"obj-1:0>obj-3:0 hidden 0 midpoints 0 order 0",
                                                         "obj-1:1>obj-3:0 hidden 0 midpoints 0 order 1",
                                                         "obj-1:1>obj-2:1 hidden 1 midpoints 2 order 0",
                                                         "obj-1:0>obj-2:0 hidden 0 midpoints 0 order 1"}));
    EXPECT_EQ(from_text.cords, from_kept.cords);
    EXPECT_EQ(from_text.fired, from_kept.fired);
    EXPECT_EQ(from_text.fired.size(), 4u);
    EXPECT_EQ(from_text.errors, from_kept.errors);
    auto said = [&](const std::string &what) {
        return std::any_of(from_text.errors.begin(), from_text.errors.end(),
                           [&](const std::string &e) { return e.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(said("patchcord: no box obj-99"));
    EXPECT_TRUE(said("patchcord outlet out of range"));
}

TEST_F(Cords, DisabledCordKeepsNoConnectionUntilEnabled) {
    // A cord read as disabled makes no connection, so the send reaches nobody and the cord writes
    // "disabled" 1.
    load({box("obj-1"), box("obj-2")}, {cord("obj-1", 0, "obj-2", 0, R"(,"disabled":1)")});
    t_jpatchline *c = first_cord();
    ASSERT_NE(c, nullptr);
    send("obj-1", 0, 4);
    EXPECT_TRUE(received().empty());
    t_dictionary *d = dictionary_new();
    jpatchline_appendtodictionary(c, d);
    EXPECT_EQ(numbers(d, "disabled"), (std::vector<double>{1}));
    object_free(d);

    // Enabling connects the cord and disabling it again disconnects it: only the first of the two
    // sends arrives.
    object_attr_setlong(&c->ob, gensym("disabled"), 0);
    send("obj-1", 0, 4);
    EXPECT_EQ(received().size(), 1u);
    object_attr_setlong(&c->ob, gensym("disabled"), 1);
    send("obj-1", 0, 4);
    EXPECT_EQ(received().size(), 1u);
    // Freeing a disabled cord must not remove a connection it does not hold.
    object_free(&c->ob);
    EXPECT_EQ(cord_count(), 0);
}

TEST_F(Cords, MidpointBlockAndSnapping) {
    load({box("obj-1"), box("obj-2")}, {cord("obj-1", 0, "obj-2", 0)});
    t_jpatchline *c = first_cord();
    // Removing from an empty trail is not an error, but setting a midpoint that does not exist is.
    EXPECT_EQ(jpatchline_removesegment(c, 0), 0);
    EXPECT_EQ(object_attr_getlong(&c->ob, gensym("nummidpoints")), 0);
    EXPECT_EQ(jpatchline_setmidpoint(c, 0, 1, 2), -1) << "no midpoint to set";
    // The block grows past its first room, keeping the points in order.
    for (long i = 0; i < 11; ++i) EXPECT_EQ(jpatchline_insertsegment(c, -1, 100 + i, 200), 0);
    EXPECT_EQ(c->trail->count, 11);
    EXPECT_EQ(object_attr_getlong(&c->ob, gensym("nummidpoints")), 11);
    EXPECT_DOUBLE_EQ(c->trail->pts[0].x, 100);
    EXPECT_DOUBLE_EQ(c->trail->pts[10].x, 110); // appended in order
    // Inserting at 0 puts (1, 2) in front, giving 12 points: 1, 100, …, 110.
    jpatchline_insertsegment(c, 0, 1, 2);
    EXPECT_DOUBLE_EQ(c->trail->pts[0].x, 1);
    // Removing index 99 removes the last point (110), leaving 11 points that end at 109.
    jpatchline_removesegment(c, 99); // out of range: the last goes
    EXPECT_EQ(c->trail->count, 11);
    EXPECT_DOUBLE_EQ(c->trail->pts[10].x, 109);

    // Snapping pulls a point within the threshold into line; 0 turns it off.
    jpatchline_setmidpoint(c, 2, c->trail->pts[1].x + 50, c->trail->pts[1].y + 3);
    EXPECT_DOUBLE_EQ(c->trail->pts[2].y, c->trail->pts[1].y);
    object_attr_setfloat(&c->ob, gensym("straightthresh"), 0);
    jpatchline_setmidpoint(c, 2, 333, 444);
    EXPECT_DOUBLE_EQ(c->trail->pts[2].x, 333);
    EXPECT_DOUBLE_EQ(c->trail->pts[2].y, 444);
}

TEST_F(Cords, WatchpointsAreKeptByIdAndFlags) {
    // The first cord gives a watchpoint id without flags; the second gives both.
    load({box("obj-1"), box("obj-2"), box("obj-3")},
         {cord("obj-1", 0, "obj-2", 0, R"(,"watchpoint_id":3)"),
          cord("obj-1", 0, "obj-3", 0, R"(,"watchpoint_id":4,"watchpoint_flags":2)")});
    t_jpatchline *with = first_cord(); // the last read is first in the list
    t_jpatchline *without = jpatchline_cast(static_cast<t_object *>(linklist_getindex(jpatcher_cast(patcher_)->lines, 1)));
    ASSERT_NE(without, nullptr);
    // An id given without flags leaves the cord without a wiretap.
    EXPECT_EQ(without->wiretapid, 0);
    t_dictionary *d = dictionary_new();
    jpatchline_appendtodictionary(with, d);
    EXPECT_EQ(numbers(d, "watchpoint_id"), (std::vector<double>{4}));
    EXPECT_EQ(numbers(d, "watchpoint_flags"), (std::vector<double>{2}));
    object_free(d);
    t_atom zero[2];
    atom_setlong(zero, 0);
    atom_setlong(zero + 1, 0);
    // Setting the wiretap info to id 0, flags 0 clears it, so the id is no longer written.
    object_attr_setvalueof(&with->ob, gensym("wiretap_info"), 2, zero);
    d = dictionary_new();
    jpatchline_appendtodictionary(with, d);
    EXPECT_FALSE(has(d, "watchpoint_id"));
    object_free(d);
}

TEST_F(Cords, PositionalCordsAndCompletingAPendingCord) {
    load({box("obj-1"), box("obj-2")}, {});
    t_atom av[5];
    atom_setobj(av, patcher_);
    atom_setobj(av + 1, at("obj-1"));
    atom_setlong(av + 2, 0);
    // Only the start: a pending cord whose loose end is a midpoint.
    auto *c = jpatchline_cast(static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatchline"), 3, av)));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(object_attr_getlong(&c->ob, gensym("pending")), 1);
    jpatchline_insertsegment(c, -1, 40, 90);
    // Completing the cord to obj-2's inlet 0 connects it and clears the midpoint that stood for
    // the loose end.
    EXPECT_EQ(jpatchline_completeconnection(c, &at("obj-2")->b_ob, 0), 0);
    EXPECT_EQ(c->trail->count, 0);
    EXPECT_EQ(jpatchline_completeconnection(c, nullptr, 0), -1); // already complete
    send("obj-1", 0, 2);
    EXPECT_EQ(received().size(), 1u);

    // Without a patcher nothing is made.
    atom_setlong(av, 1);
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("jpatchline"), 3, av), nullptr);
}

// A moved box brings the ends of its cords along, one box at a time or as
// a group ("moveboxes"), also for cords made or completed after the first
// move (the patcher finds a box's cords through an index it rebuilds).
TEST_F(Cords, CordEndsFollowTheirMovedBoxes) {
    load({box("obj-1"), box("obj-2"), box("obj-3")}, {cord("obj-1", 0, "obj-2", 0)});
    auto start_of = [](t_object *c) {
        t_pt p{};
        jpatchline_getstartpoint(jpatchline_cast(c), &p);
        return p;
    };
    auto end_of = [](t_object *c) {
        t_pt p{};
        jpatchline_getendpoint(jpatchline_cast(c), &p);
        return p;
    };
    // Moves a box through its patching rect, keeping its size.
    auto move_by = [](t_jbox *b, double dx, double dy) {
        t_rect r{};
        jbox_get_patching_rect(&b->b_ob, &r);
        r.x += dx;
        r.y += dy;
        jbox_set_patching_rect(&b->b_ob, &r);
    };
    t_object *first = jpatcher_get_firstline(patcher_);
    ASSERT_NE(first, nullptr);
    t_pt before = start_of(first);
    move_by(at("obj-1"), 100, 0);
    EXPECT_DOUBLE_EQ(start_of(first).x, before.x + 100);

    // A cord completed later, from obj-3 to obj-2.
    t_atom av[3];
    atom_setobj(av, patcher_);
    atom_setobj(av + 1, at("obj-3"));
    atom_setlong(av + 2, 0);
    // A pending cord from obj-3, completed to obj-2 after obj-1 has already been moved.
    auto *pending = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatchline"), 3, av));
    ASSERT_NE(pending, nullptr);
    ASSERT_EQ(jpatchline_completeconnection(jpatchline_cast(pending), &at("obj-2")->b_ob, 0), 0);
    before = end_of(pending);
    t_pt firstEnd = end_of(first);
    move_by(at("obj-2"), 0, 190);
    EXPECT_DOUBLE_EQ(end_of(first).y, firstEnd.y + 190);
    EXPECT_DOUBLE_EQ(end_of(pending).y, before.y + 190);

    before = end_of(pending);
    firstEnd = end_of(first);
    const t_pt pendingStart = start_of(pending);
    // "moveboxes" takes the attribute name, offsets 0 and 50, and the boxes to move; both ends of
    // the pending cord and the end of the first cord shift down by 50.
    t_atom mv[5];
    atom_setsym(mv, gensym("patching_rect"));
    atom_setfloat(mv + 1, 0);
    atom_setfloat(mv + 2, 50);
    atom_setobj(mv + 3, at("obj-2"));
    atom_setobj(mv + 4, at("obj-3"));
    object_method_typed(patcher_, gensym("moveboxes"), 5, mv, nullptr);
    EXPECT_DOUBLE_EQ(end_of(first).y, firstEnd.y + 50);
    EXPECT_DOUBLE_EQ(end_of(pending).y, before.y + 50);
    EXPECT_DOUBLE_EQ(start_of(pending).y, pendingStart.y + 50);

    // Freeing a box takes exactly its cords.
    object_free(at("obj-3"));
    EXPECT_EQ(jpatcher_get_firstline(patcher_), first);
    EXPECT_EQ(jpatchline_get_nextline(first), nullptr);
}

// A cord inside a subpatcher, from its inlet box, has the type of the
// outlet that feeds the subpatcher box from outside.
TEST_F(Cords, TypeOfACordIsThatOfTheOutletReallyFeedingIt) {
    // obj-1's outlet is typed "int". It feeds the subpatcher box, whose inner inlet box is wired
    // straight to its outlet box, which in turn feeds obj-3.
    load({box("obj-1", "kvt_cordbox", R"(,"outtype":"int")"),
          R"({"box":{"kivoclass":"newobj","id":"obj-2","text":"p sub","patching_rect":[20,60,50,22],
              "patcher":{"boxes":[{"box":{"id":"obj-1","kivoclass":"inlet","patching_rect":[20,20,30,30]}},
                                  {"box":{"id":"obj-2","kivoclass":"outlet","patching_rect":[20,120,30,30]}}],
                         "lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}}})",
          box("obj-3")},
         {cord("obj-1", 0, "obj-2", 0), cord("obj-2", 0, "obj-3", 0)});
    ASSERT_EQ(cord_count(), 2);
    t_jpatchline *outer = nullptr;
    // The callback's true result stops the walk at the cord that starts at obj-1.
    jpatcher_each(jpatcher_cast(patcher_)->lines, [&](t_object *c) {
        if (jpatchline_cast(c)->box1 == &at("obj-1")->b_ob) outer = jpatchline_cast(c);
        return outer != nullptr;
    });
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(jpatchline_gettype(outer), gensym("int"));
    t_object *sub = at("obj-2")->b_firstin;
    ASSERT_NE(jpatcher_cast(sub), nullptr);
    // The inner cord starts at the inlet box, yet its type comes from obj-1's outlet outside.
    t_jpatchline *inner = jpatchline_cast(static_cast<t_object *>(linklist_getindex(jpatcher_cast(sub)->lines, 0)));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(jpatchline_gettype(inner), gensym("int"));
    EXPECT_TRUE(jpatchline_istype(inner, gensym("int")));
    EXPECT_FALSE(jpatchline_istype(inner, gensym("float")));
    // Messages pass through.
    send("obj-1", 0, 6);
    EXPECT_EQ(received(), (std::vector<std::pair<std::string, long>>{{"obj-3", 6}}));
}

// ---- assistance texts

struct Assisted {
    t_jbox b;
};
// Writes "in" or "out" and the index, assuming room for 512 characters, the size of the test's
// buffer.
void assisted_assist(Assisted *, t_object *, long kind, long index, char *s) {
    std::snprintf(s, 512, "%s %ld", kind == 1 ? "in" : "out", index);
}
// Marks only inlet 1 as cold.
void assisted_inletinfo(Assisted *, t_object *, long index, char *t) { *t = index == 1; }

TEST_F(Cords, AssistanceTexts) {
    load({box("obj-1", "kvt_cordbox", R"(,"ins":1,"outs":1)")}, {});
    t_jbox *b = at("obj-1");
    char text[512];
    // cold starts at 5 so the expectations prove that assist_getstring writes it.
    long cold = 5;
    // Inlet 0 names the first four messages the class understands (never
    // private ones or "ftN"), the fourth followed by "...".
    assist_getstring(b, 1, 0, text, sizeof text, &cold);
    std::string t = text;
    const std::string head = "kvt_cordbox inlet 1 (";
    ASSERT_EQ(t.rfind(head, 0), 0u) << t;
    ASSERT_GE(t.size(), head.size() + 4);
    EXPECT_EQ(t.substr(t.size() - 4), "...)") << t;
    // Three commas separate the four names listed.
    EXPECT_EQ(std::count(t.begin(), t.end(), ','), 3) << t;
    EXPECT_EQ(t.find("ft1"), std::string::npos) << t;
    EXPECT_EQ(t.find("appendtodictionary"), std::string::npos) << t; // a private method
    EXPECT_EQ(cold, 0);
    assist_getstring(b, 2, 0, text, sizeof text, &cold);
    // Outlets without an assist method get only the prefix: class name, "outlet" and the index
    // counted from 1, plus a trailing space.
    EXPECT_STREQ(text, "kvt_cordbox outlet 1 ");
    // A varname appears in parentheses after the class name.
    jbox_set_varname(&b->b_ob, gensym("fred"));
    assist_getstring(b, 1, 1, text, sizeof text, &cold);
    EXPECT_STREQ(text, "kvt_cordbox (fred) inlet 2 ");

    // An object's own "assist" writes after the prefix; "inletinfo" marks
    // cold inlets.
    t_class *k = object_class(&b->b_ob);
    class_addmethod(k, as_method(assisted_assist), "assist", AT_CANT, 0);
    class_addmethod(k, as_method(assisted_inletinfo), "inletinfo", AT_CANT, 0);
    assist_getstring(b, 1, 1, text, sizeof text, &cold);
    EXPECT_STREQ(text, "kvt_cordbox (fred): in 1");
    EXPECT_EQ(cold, 1);

    // A box holding a patcher shows only the prefix.
    load({R"({"box":{"kivoclass":"newobj","id":"obj-7","text":"p inner","patching_rect":[20,80,60,22]}})"}, {});
    ASSERT_NE(at("obj-7"), nullptr);
    assist_getstring(at("obj-7"), 1, 0, text, sizeof text, &cold);
    t = text;
    ASSERT_GE(t.size(), 2u) << t;
    EXPECT_EQ(t.substr(t.size() - 2), ": ") << t;

    // A box holding nothing writes nothing.
    t_object *held = b->b_firstin;
    b->b_firstin = nullptr;
    std::strcpy(text, "untouched");
    assist_getstring(b, 2, 0, text, sizeof text, &cold);
    EXPECT_STREQ(text, "untouched");
    b->b_firstin = held;
}

// A placeholder's class name is shown at the largest size from 24 down to
// 10 that fits its box; a box too small for size 10 shows no text.
TEST(TextBox, LargestSizeThatFitsOrNone) {
    const t_jrgba grey = {0.4, 0.4, 0.4, 1};
    struct Case {
        t_rect rect;
        bool fits;
        double below; // the size must be smaller than this
    };
    // A 600 by 80 rect fits the largest size (below 25 means at most 24), 200 by 26 fits a smaller
    // size, and 30 by 8 fits none.
    const Case cases[] = {{{0, 0, 600, 80}, true, 25}, {{0, 0, 200, 26}, true, 24}, {{0, 0, 30, 8}, false, 0}};
    for (const Case &k : cases) {
        t_jtextlayout *lay = nullptr;
        // Sizes 10 and 24 are the bounds the header comment names; with no graphics context the
        // text is measured only.
        double size = jgraphics_textbox(nullptr, "(nosuchext)", &k.rect, &grey, 9, gensym("Arial"), 0.1, 10, 24,
                                        0, 1, &lay);
        if (k.fits) {
            EXPECT_GE(size, 10);
            EXPECT_LE(size, 24);
            EXPECT_LT(size, k.below);
            EXPECT_NE(lay, nullptr);
        } else {
            EXPECT_EQ(size, 0);
            EXPECT_EQ(lay, nullptr);
        }
        if (lay) jtextlayout_destroy(lay);
    }
    t_rect big = {0, 0, 600, 80};
    // Null colour, font and layout pointer are accepted, and the large rect still gets size 24.
    EXPECT_EQ(jgraphics_textbox(nullptr, "(nosuchext)", &big, nullptr, 9, nullptr, 0.1, 10, 24, 0, 1, nullptr), 24);
}

} // namespace

// ---- routing around boxes

namespace {

// A kvt_cordbox with one extra inlet, at any size. extra is pasted raw and must start with a
// comma.
std::string placed(const char *id, double x, double y, double w, double h, const char *extra = "") {
    char rect[128];
    std::snprintf(rect, sizeof rect, "[%g,%g,%g,%g]", x, y, w, h);
    return std::string(R"({"box":{"kivoclass":"kvt_cordbox","id":")") + id + R"(","ins":1,"patching_rect":)" + rect +
           extra + "}}";
}

// Reads the midpoints attribute as flat x, y atoms; an unpaired last atom is dropped. The atoms
// returned are freed here.
std::vector<t_pt> midpoints(t_jpatchline *c) {
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(&c->ob, gensym("midpoints"), &ac, &av);
    std::vector<t_pt> pts;
    for (long i = 0; i + 1 < ac; i += 2) pts.push_back({atom_getfloat(av + i), atom_getfloat(av + i + 1)});
    if (av) sysmem_freeptr(av);
    return pts;
}

// Restores the search limit of "route" when the test ends.
struct RouteLimit {
    // Sets the limit for "route" and keeps the value the setter returns so the destructor can put
    // it back.
    explicit RouteLimit(long ms) : old(jpatchline_route_settimelimit(ms)) {}
    ~RouteLimit() { jpatchline_route_settimelimit(old); }
    long old;
};

t_astarnode node_at(t_atom_long x, t_atom_long y, t_atom_long direction) {
    t_astarnode n{};
    n.x = x;
    n.y = y;
    n.direction = direction;
    return n;
}

TEST(AStar, DefaultCostsAndPathsOverTheGrid) {
    t_astarnode n = node_at(5, 5, 0);
    // From (5, 5) a straight step costs 10, a diagonal one 14, and a move two cells across 20.
    EXPECT_EQ(astar_defaultmovementcost(&n, 6, 5), 10);
    EXPECT_EQ(astar_defaultmovementcost(&n, 6, 6), 14);
    EXPECT_EQ(astar_defaultmovementcost(&n, 7, 5), 20);

    struct Case {
        const char *name;
        long orthogonal;
        t_atom_long sx, sy, gx, gy;
        long cells;
    };
    // Diagonal steps reach (3, 3) in 3 steps, so 4 cells; orthogonal ones need 6 steps, so 7. The
    // third case moves 5 cells from y −70000, beyond 16 bits, giving 6 cells; start equal to goal
    // gives 1.
    const Case cases[] = {
        {"diagonal steps", 0, 0, 0, 3, 3, 4},
        {"orthogonal steps", 1, 0, 0, 3, 3, 7},
        {"cells past 16 bits", 1, 100000, -70000, 100000, -69995, 6},
        {"start is goal", 1, 2, 2, 2, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_astar *s = astar_new(nullptr, 1500);
        ASSERT_NE(s, nullptr);
        astar_setorthogonal(s, c.orthogonal);
        ASSERT_EQ(astar_process(s, c.sx, c.sy, c.gx, c.gy), 0);
        long count = 0;
        t_atom_long *pts = nullptr;
        // pts holds x, y pairs, start first and goal last; the caller frees it.
        ASSERT_EQ(astar_getpath(s, &count, &pts), 0);
        ASSERT_EQ(count, c.cells);
        EXPECT_EQ(pts[0], c.sx);
        EXPECT_EQ(pts[1], c.sy);
        EXPECT_EQ(pts[2 * count - 2], c.gx);
        EXPECT_EQ(pts[2 * count - 1], c.gy);
        // Every step moves to one of the eight neighbours; orthogonal searches change only one
        // coordinate per step.
        for (long i = 1; i < count; ++i) {
            const t_atom_long dx = std::abs(pts[2 * i] - pts[2 * i - 2]), dy = std::abs(pts[2 * i + 1] - pts[2 * i - 1]);
            EXPECT_TRUE(dx <= 1 && dy <= 1 && (dx || dy)) << "step " << i;
            if (c.orthogonal) {
                EXPECT_EQ(dx + dy, 1) << "step " << i;
            }
        }
        sysmem_freeptr(pts);
        astar_free(s);
    }
}

TEST(AStar, TimeOutLeavesNoPathAndFreesItsNodes) {
    // Under the address checker a node left behind at the limit is a leak.
    t_astar *s = astar_new(nullptr, 20);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(astar_process(s, 0, 0, 3000000, 3000000), -1);
    long count = 7;
    // count and pts start non-zero and non-null so the test proves that the failed getpath writes
    // 0 and null.
    t_atom_long *pts = reinterpret_cast<t_atom_long *>(&count);
    EXPECT_EQ(astar_getpath(s, &count, &pts), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pts, nullptr);
    astar_free(s);
}

TEST_F(Cords, RouteStepCostsFollowDirectionBoxesAndTheCanvasEdge) {
    load({placed("src", 100, 100, 60, 22), placed("dst", 100, 300, 60, 22), placed("wall", 300, 200, 60, 22),
          placed("panel", 50, 50, 500, 500)},
         {cord("src", 0, "dst", 0)});
    t_jpatchline *c = first_cord();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(jpatchline_route_build(c), 0);
    struct Case {
        const char *name;
        t_atom_long fromx, fromy, dir, x, y, stepdir;
        t_atom_long cost;
    };
    // Grid cells are 3 units, as the cell-by-cell test shows. Cell (110, 70) spans 330–333 by
    // 210–213, inside wall (300–360 by 200–222), so it costs 500. Cell (97, 70) begins at x 291,
    // within 10 of the wall's left edge, so it costs 20.
    const Case cases[] = {
        {"straight on", 20, 20, 5, 20, 21, 5, 10},
        {"first step (from direction 0)", 20, 20, 0, 20, 21, 5, 20},
        {"turning", 20, 20, 5, 21, 20, 3, 20},
        {"left of the canvas", 0, 20, 7, -1, 20, 7, 100},
        {"above the canvas", 20, 0, 1, 20, -1, 1, 100},
        {"inside a box", 110, 69, 5, 110, 70, 5, 500},
        {"beside a box", 97, 69, 5, 97, 70, 5, 20},
        // The panel holds the source box, so it walls nothing in.
        {"inside the enclosing panel", 133, 129, 5, 133, 130, 5, 10},
    };
    for (const Case &k : cases) {
        t_astarnode n = node_at(k.fromx, k.fromy, k.dir);
        EXPECT_EQ(jpatchline_movementcost(c, nullptr, &n, k.x, k.y, k.stepdir), k.cost) << k.name;
    }
    // Once the route data is released, the box cell costs like open canvas.
    jpatchline_route_release(c);
    t_astarnode n = node_at(110, 69, 5);
    EXPECT_EQ(jpatchline_movementcost(c, nullptr, &n, 110, 70, 5), 10) << "no route data, no obstacles";
}

// Step costs near many small boxes, at their edges and across x = 0,
// against each box's rectangle read directly: in a compact patch and in
// one spread so far apart that the costs cannot come from one raster.
TEST_F(Cords, RouteStepCostsMeetEveryBoxCellByCell) {
    struct Spread {
        const char *name;
        double farx, fary; // one more box, far away
    };
    // The far box at 3e7 forces costs to be found without one grid covering everything.
    for (const Spread &spread : {Spread{"compact", 200, 200}, Spread{"spread", 3e7, 3e7}}) {
        SCOPED_TRACE(spread.name);
        t_object *old = patcher_;
        patcher_ = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
        std::vector<std::string> boxes{placed("src", 20, 20, 60, 22), placed("dst", 40, 260, 60, 22),
                                       placed("far", spread.farx, spread.fary, 5, 5)};
        struct R {
            int x, y, w, h;
        };
        // int() truncates toward zero, so a box at −39.5 is checked at −39.
        std::vector<R> rects{{20, 20, 60, 22}, {40, 260, 60, 22}, {int(spread.farx), int(spread.fary), 5, 5}};
        uint32_t seed = 12345;
        // A linear congruential generator with a fixed seed, so every run places the same 40
        // boxes; unsigned arithmetic wraps modulo 2^32.
        auto next = [&](int lo, int hi) {
            seed = seed * 1103515245u + 12345u;
            return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
        };
        for (int i = 0; i < 40; ++i) {
            const double x = next(-40, 300) + next(0, 9) / 10.0, y = next(-40, 300) + next(0, 9) / 10.0;
            const double w = next(0, 40) + next(0, 9) / 10.0, h = next(0, 30) + next(0, 9) / 10.0;
            const std::string id = "b" + std::to_string(i);
            boxes.push_back(placed(id.c_str(), x, y, w, h));
            rects.push_back({int(x), int(y), int(w), int(h)});
        }
        load(boxes, {cord("src", 0, "dst", 0)});
        t_jpatchline *c = first_cord();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(jpatchline_route_build(c), 0);
        // A cell covers [3cx, 3cx + 3) by [3cy, 3cy + 3) and meets a rect whenever the two
        // overlap; rects with no width or height meet nothing.
        auto meets = [](const R &r, int64_t cx, int64_t cy) {
            return r.w > 0 && r.h > 0 && 3 * cx + 3 > r.x && 3 * cx < int64_t{r.x} + r.w && 3 * cy + 3 > r.y &&
                   3 * cy < int64_t{r.y} + r.h;
        };
        long mismatches = 0;
        // The scan stops after five mismatches to keep the output short.
        for (int64_t cy = -3; cy < 115 && mismatches < 5; ++cy)
            for (int64_t cx = -3; cx < 115 && mismatches < 5; ++cx) {
                t_atom_long want = 10;
                if (cx < 0 || cy < 0) {
                    want = 100;
                } else {
                    bool inside = false, near = false;
                    for (const R &r : rects) {
                        inside |= meets(r, cx, cy);
                        // "Near" uses the rect grown by 10 on every side, so cells within 10 units
                        // cost 20 unless they lie inside some box.
                        near |= meets({r.x - 10, r.y - 10, std::max(0, r.w + 20), std::max(0, r.h + 20)}, cx, cy);
                    }
                    want = inside ? 500 : near ? 20 : 10;
                }
                // Each step comes from the cell above, heading the same way, so the result shows
                // only the cost of the destination cell.
                t_astarnode n = node_at(cx, cy - 1, 5);
                const t_atom_long got = jpatchline_movementcost(c, nullptr, &n, cx, cy, 5);
                if (got != want) {
                    ++mismatches;
                    ADD_FAILURE() << "cell (" << cx << ", " << cy << "): " << got << ", not " << want;
                }
            }
        jpatchline_route_release(c);
        object_free(patcher_);
        patcher_ = old;
    }
}

TEST_F(Cords, RouteShapes) {
    struct Case {
        const char *name;
        double sx, sy, dx, dy; // box positions
        long limit;
        long result;
    };
    // A limit of −1 makes the route search give up at once, so the cord is lined up instead.
    const Case cases[] = {
        {"straight run", 100, 100, 100, 300, 1500, 0},
        {"time-out, inlet below", 100, 100, 300, 300, -1, -1},
        {"time-out, inlet above", 100, 300, 300, 100, -1, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        t_object *old = patcher_;
        patcher_ = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
        load({placed("src", k.sx, k.sy, 60, 22), placed("dst", k.dx, k.dy, 60, 22)}, {cord("src", 0, "dst", 0)});
        t_jpatchline *c = first_cord();
        ASSERT_NE(c, nullptr);
        t_pt s{}, e{};
        ASSERT_EQ(jpatchline_getstartpoint(c, &s), 0);
        ASSERT_EQ(jpatchline_getendpoint(c, &e), 0);
        RouteLimit limit(k.limit);
        EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(c, gensym("route"))), k.result);
        const std::vector<t_pt> got = midpoints(c);
        std::vector<t_pt> want;
        if (k.result == 0) {
            // A straight run turns at the next grid line below the start: a start y of 122 gives 3
            // × (40 + 1) = 123.
            const double y = 3.0 * (static_cast<int>(s.y) / 3 + 1);
            want = {{s.x, y}, {e.x, y}};
        } else if (e.y > s.y) {
            // An inlet below gives two points at half height.
            const double m = (s.y + e.y) / 2;
            want = {{s.x, m}, {e.x, m}};
        } else {
            // An inlet above gives four points: 10 below the start, across at half width, and 10
            // above the end.
            const double mx = (s.x + e.x) / 2;
            want = {{s.x, s.y + 10}, {mx, s.y + 10}, {mx, e.y - 10}, {e.x, e.y - 10}};
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i].x, want[i].x, 0.01) << "point " << i;
            EXPECT_NEAR(got[i].y, want[i].y, 0.01) << "point " << i;
        }
        object_free(patcher_);
        patcher_ = old;
    }
}

TEST_F(Cords, RouteGoesAroundABoxInTheWay) {
    load({placed("src", 100, 100, 60, 22), placed("dst", 100, 400, 60, 22), placed("wall", 60, 220, 140, 40)},
         {cord("src", 0, "dst", 0)});
    t_jpatchline *c = first_cord();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(c, gensym("route"))), 0);
    const std::vector<t_pt> pts = midpoints(c);
    ASSERT_GE(pts.size(), 3u);
    // No segment between the points crosses the wall's rectangle.
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const double x0 = std::min(pts[i].x, pts[i + 1].x), x1 = std::max(pts[i].x, pts[i + 1].x);
        const double y0 = std::min(pts[i].y, pts[i + 1].y), y1 = std::max(pts[i].y, pts[i + 1].y);
        // The test treats each segment as the rect its two ends span and requires it not to
        // overlap the wall's open interior.
        EXPECT_FALSE(x1 > 60 && x0 < 200 && y1 > 220 && y0 < 260) << "segment " << i;
    }
}

TEST_F(Cords, RouteAndLineupAreOneUndoableStep) {
    load({placed("src", 100, 100, 60, 22), placed("dst", 300, 300, 60, 22)}, {cord("src", 0, "dst", 0)});
    t_jpatchline *c = first_cord();
    ASSERT_NE(c, nullptr);
    t_jpatchercontroller *ctl = jpatcher_getcontroller(patcher_);
    ASSERT_NE(ctl, nullptr);
    // Each message must change the midpoints in a single undo step. The final undo leaves the cord
    // bare for the next message.
    for (const char *msg : {"route", "alignlines"}) {
        SCOPED_TRACE(msg);
        t_atom a;
        atom_setobj(&a, c);
        object_method_typed(ctl, gensym(msg), 1, &a, nullptr);
        EXPECT_FALSE(midpoints(c).empty());
        jpatchercontroller_undo(ctl);
        EXPECT_TRUE(midpoints(c).empty());
        jpatchercontroller_redo(ctl);
        EXPECT_FALSE(midpoints(c).empty());
        jpatchercontroller_undo(ctl);
    }
}

TEST_F(Cords, RouteOfFarAwayEndsGivesUpWithinItsLimit) {
    // The source at 1e9 puts the ends so far apart that the search cannot finish within a limit of
    // 100.
    load({placed("src", 1e9, 1e9, 60, 22), placed("dst", 100, 100, 60, 22)}, {cord("src", 0, "dst", 0)});
    t_jpatchline *c = first_cord();
    ASSERT_NE(c, nullptr);
    RouteLimit limit(100);
    const double t0 = systimer_gettime();
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(c, gensym("route"))), -1);
    EXPECT_LT(systimer_gettime() - t0, 1000);
    // Giving up lines the cord up; the inlet is above the source, so that makes four points.
    EXPECT_EQ(midpoints(c).size(), 4u) << "lined up instead";
}

} // namespace
