// The inspector's object lists and attribute editor rows on boxes of a real
// patcher: common attributes, matching, objects freed while listed,
// handles in place of addresses, the editor table, the order of rows,
// undoable edits and pastes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "editing/attreditor.h"
#include "editing/objectlist.h"
#include "kivo/attr_conv.h"
#include "kivo/jpatchercontroller.h"
#include "patcher_edit_support.h"
#include "prefs/translation.h"

namespace {

using namespace kivo::test::edit;
using kivo::test::S;

// An instance attribute of a given type and size, set to its atoms.
void add_attr(t_object *o, const char *name, const char *type, std::vector<t_atom> value, long flags = 0) {
    t_object *a = attribute_new(name, S(type), flags, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(object_addattr(o, a), KIVO_ERR_NONE) << name;
    // An empty value vector leaves the new attribute unset; the symbol attributes in the tables
    // below rely on this and get only a style or other attribute-attributes.
    if (!value.empty()) object_attr_setvalueof(o, S(name), static_cast<long>(value.size()), value.data());
}

// Adds an attribute of the attribute, such as "unique", "invisible", "order" or "basic", holding
// one long formatted from v.
void attrattr_long(t_object *o, const char *name, const char *key, long v) {
    object_attr_addattr_format(o, name, key, S("long"), 0, "%ld", v);
}
// Like attrattr_long, but the text v is parsed as a symbol. The style, label, category and
// msgattrname settings in the tests go through here.
void attrattr_sym(t_object *o, const char *name, const char *key, const char *v) {
    object_attr_addattr_parse(o, name, key, S("symbol"), 0, v);
}

// Builds atoms from a brace list, so longs({1}) gives a one-atom vector holding the long 1, ready
// for add_attr or a setter.
std::vector<t_atom> longs(std::initializer_list<long> v) {
    std::vector<t_atom> out;
    for (long n : v) {
        t_atom a;
        atom_setlong(&a, n);
        out.push_back(a);
    }
    return out;
}
// The float counterpart of longs. floats({1, 0, 0, 1}) gives four float atoms, the shape of a
// colour value.
std::vector<t_atom> floats(std::initializer_list<double> v) {
    std::vector<t_atom> out;
    for (double n : v) {
        t_atom a;
        atom_setfloat(&a, n);
        out.push_back(a);
    }
    return out;
}

long get_long(t_object *o, const char *name) { return static_cast<long>(object_attr_getlong(o, S(name))); }

// Copies the first n symbol names into strings, so EXPECT_EQ on whole name lists prints readable
// differences when the lists disagree.
std::vector<std::string> names_of(long n, t_symbol **names) {
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i) out.push_back(names[i]->name);
    return out;
}

// Asks the list for the attribute names its boxes share and scans them for one symbol. The array
// is freed only when one came back, because an empty result may leave names null.
bool has_name(t_objectlist *x, const char *name) {
    long n = 0;
    t_symbol **names = nullptr;
    objectlist_getcommonboxattributes(x, &n, &names);
    bool found = false;
    for (long i = 0; i < n; ++i) found = found || names[i] == S(name);
    if (names) sysmem_freeptr(names);
    return found;
}

// A client that counts what its servers tell it.
struct Listener {
    // The t_object header comes first, so the pointer returned by listener_new can be cast back to
    // Listener to read the count.
    t_object ob;
    long heard;
};
// Only the test's own "olt_ping" message is counted. Any other notification the objects send
// leaves heard unchanged.
void listener_notify(Listener *x, t_symbol *, t_symbol *msg, void *, void *) {
    if (msg == S("olt_ping")) ++x->heard;
}
t_object *listener_new() {
    // The static lambda registers the listener class once, on the first call. Later calls reuse
    // the same class.
    static t_class *c = [] {
        t_class *k = class_new("olt_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0, 0);
        class_addmethod(k, kivo::test::as_method(listener_notify), "notify", AT_CANT, 0);
        return k;
    }();
    // The object is allocated without a constructor, so the count is zeroed here before any
    // notification can arrive.
    auto *x = static_cast<Listener *>(object_alloc(c));
    x->heard = 0;
    return &x->ob;
}

class ObjectListTest : public EditTest {
protected:
    void SetUp() override {
        EditTest::SetUp();
        // Three boxes stacked 40 apart vertically. Every test starts from these, held as a_, b_
        // and c_.
        load({box("a", 10, 10), box("b", 10, 50), box("c", 10, 90)});
        a_ = at("a");
        b_ = at("b");
        c_ = at("c");
        ASSERT_TRUE(a_ && b_ && c_);
    }
    void TearDown() override {
        // Lists made through list() are freed before the base teardown, so they go while the boxes
        // they hold still exist.
        for (t_object *o : lists_) object_free(o);
        EditTest::TearDown();
    }
    t_objectlist *list(std::vector<t_object *> objs) {
        // Every list made here is recorded for TearDown. A test that frees a list itself must
        // create it with objectlist_new directly, as FreedObjectsLeaveListsAndHandles does, so it
        // is not freed twice.
        t_objectlist *x = objectlist_new(static_cast<long>(objs.size()), objs.data());
        lists_.push_back(&x->ob);
        return x;
    }
    // The controller of the fixture's patcher, whose undo stack the edit tests inspect.
    t_jpatchercontroller *ctl() { return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher_)); }
    t_object *a_ = nullptr, *b_ = nullptr, *c_ = nullptr;
    std::vector<t_object *> lists_;
};

TEST_F(ObjectListTest, CommonAttributesNeedEveryBoxAndNoUniqueMark) {
    // Only a_ and b_ get bgcolor, so c_ is the box that lacks it in the three-box list.
    add_attr(a_, "bgcolor", "float64", floats({1, 0, 0, 1}));
    add_attr(b_, "bgcolor", "float64", floats({0, 1, 0, 1}));
    for (t_object *o : {a_, b_}) {
        // On both boxes, "solo" is marked unique and "secret" invisible, to show that each mark
        // filters differently.
        add_attr(o, "solo", "long", longs({1}));
        attrattr_long(o, "solo", "unique", 1);
        add_attr(o, "secret", "long", longs({1}));
        attrattr_long(o, "secret", "invisible", 1);
    }
    EXPECT_FALSE(has_name(list({a_, b_, c_}), "bgcolor")) << "the third box lacks it";
    EXPECT_TRUE(has_name(list({a_, b_}), "bgcolor"));
    EXPECT_TRUE(has_name(list({a_}), "solo")) << "a unique attribute of one box";
    EXPECT_FALSE(has_name(list({a_, b_}), "solo")) << "not of two";
    EXPECT_FALSE(has_name(list({a_}), "secret")) << "not inspectable";
    // patching_rect is shared without being added, because every box of this class has it on its
    // own.
    EXPECT_TRUE(has_name(list({a_, b_, c_}), "patching_rect")) << "the boxes' own attributes";

    // The answer keeps the first object's order.
    long n = 0, m = 0;
    // The expected answer is a_'s own names, kept in a_'s order and filtered to those in the
    // common set. The common list must equal exactly that, so its order follows the first object.
    t_symbol **all = nullptr, **common = nullptr;
    object_attr_getnames(a_, &n, &all);
    objectlist_getcommonboxattributes(list({a_, b_}), &m, &common);
    std::vector<std::string> want;
    for (std::string s : names_of(n, all))
        for (std::string t : names_of(m, common))
            if (s == t) want.push_back(s);
    EXPECT_EQ(names_of(m, common), want);
    sysmem_freeptr(all);
    sysmem_freeptr(common);

    // none starts at -1 so the check proves the call writes 0 and does not just leave the value
    // untouched.
    long none = -1;
    t_symbol **nonames = nullptr;
    objectlist_getcommonboxattributes(list({}), &none, &nonames);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(nonames, nullptr);
    // The list mixes a box with the patcher, so the two classes have no object attributes in
    // common.
    objectlist_getcommonobjattributes(list({a_, patcher_}), &none, &nonames);
    EXPECT_EQ(none, 0) << "objects of two classes share no object attributes";
    objectlist_getcommonobjattributes(list({patcher_}), &none, &nonames);
    EXPECT_EQ(none, 0) << "a patcher has none";
}

TEST_F(ObjectListTest, MatchingComparisonsAndRemoval) {
    t_objectlist *x = list({a_, b_});
    t_object *swapped[] = {b_, a_};
    t_atom atoms[] = {kivo::test::O(b_), kivo::test::O(a_)};
    t_atom inorder[] = {kivo::test::O(a_), kivo::test::O(b_)};
    // matchlist ignores order, so {b_, a_} matches a list holding a_ then b_. sameobjects compares
    // position by position and rejects the same swap.
    EXPECT_EQ(objectlist_matchlist(x, 2, swapped), 1) << "any order";
    EXPECT_EQ(objectlist_atom_sameobjects(x, 2, atoms), 0) << "in order only";
    EXPECT_EQ(objectlist_atom_sameobjects(x, 2, inorder), 1);
    // A count that differs fails even though b_ is in the list.
    EXPECT_EQ(objectlist_matchlist(x, 1, swapped), 0);
    // A null list counts as empty for matchlist. sameobjects returns 0 for a null list even with
    // zero atoms.
    EXPECT_EQ(objectlist_matchlist(nullptr, 0, nullptr), 1) << "a missing list matches the empty set";
    EXPECT_EQ(objectlist_matchlist(nullptr, 1, swapped), 0);
    EXPECT_EQ(objectlist_atom_sameobjects(nullptr, 0, nullptr), 0);
    EXPECT_EQ(objectlist_contains(nullptr, a_), 0);
    // objectlist_same is order-sensitive, like sameobjects.
    EXPECT_EQ(objectlist_same(x, list({a_, b_})), 1);
    EXPECT_EQ(objectlist_same(x, list({b_, a_})), 0);
    EXPECT_EQ(objectlist_classname(x), S("kvt_edbox"));
    // sameclass answers 0 both for two classes and for an empty list.
    EXPECT_EQ(objectlist_sameclass(list({a_, patcher_})), 0);
    EXPECT_EQ(objectlist_sameclass(list({})), 0);

    // a_ is listed at positions 0 and 2. One remove drops only the later entry and leaves [a_,
    // b_].
    t_objectlist *twice = list({a_, b_, a_});
    objectlist_remove(twice, a_);
    ASSERT_EQ(objectlist_count(twice), 2);
    EXPECT_EQ(twice->objects[0], a_) << "the later occurrence goes";
    EXPECT_EQ(twice->objects[1], b_);
    // Removing the only object leaves an empty list whose first entry reads as null.
    t_objectlist *one = list({c_});
    objectlist_remove(one, c_);
    EXPECT_EQ(objectlist_count(one), 0);
    EXPECT_EQ(objectlist_getfirst(one), nullptr);

    long n = 0;
    t_atom *av = nullptr;
    // Written out as object atoms and read back with the last argument 0, the atoms rebuild a list
    // equal to x in order. The atom array is the caller's to free.
    ASSERT_EQ(objectlist_toatoms(x, &n, &av), KIVO_ERR_NONE);
    t_objectlist *back = objectlist_new_fromatoms(n, av, 0);
    lists_.push_back(&back->ob);
    EXPECT_EQ(objectlist_same(x, back), 1);
    sysmem_freeptr(av);
    // The list made from x holds the same boxes in the same order.
    t_objectlist *held = objectlist_fromboxobjectlist(x);
    lists_.push_back(&held->ob);
    EXPECT_EQ(objectlist_same(x, held), 1) << "a box of this class holds itself";
}

TEST_F(ObjectListTest, FreedObjectsLeaveListsAndHandles) {
    t_objectlist *x = list({a_, b_, a_});
    t_objectlist *y = list({a_});
    // Handles are integers, one per object. Asking again for a_ returns the same handle, and
    // lookup maps it back to a_.
    const t_atom_long ha = objectlist_handle_of(a_), hb = objectlist_handle_of(b_);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(objectlist_handle_of(a_), ha) << "one handle per object";
    EXPECT_EQ(objectlist_handle_lookup(ha), a_);

    long nh = 0;
    t_atom *hv = nullptr;
    // Written as handles and read back with the last argument 1, the atoms name the same objects.
    // The first atom is a_'s handle because x starts with a_.
    ASSERT_EQ(objectlist_tohandles(x, &nh, &hv), KIVO_ERR_NONE);
    t_objectlist *round = objectlist_new_fromatoms(nh, hv, 1);
    lists_.push_back(&round->ob);
    EXPECT_EQ(objectlist_same(x, round), 1) << "handles name the same objects";
    EXPECT_EQ(atom_getlong(hv), ha);
    sysmem_freeptr(hv);

    // Deleting a_ from the patcher drops both of its entries from x and its only entry from y. Its
    // handle then resolves to nothing, while b_'s handle still works.
    jpatcher_deleteobj(patcher_, a_);
    ASSERT_EQ(objectlist_count(x), 1) << "every occurrence goes";
    EXPECT_EQ(objectlist_getfirst(x), b_);
    EXPECT_EQ(objectlist_count(y), 0);
    EXPECT_EQ(objectlist_handle_lookup(ha), nullptr) << "a stale handle finds nothing";
    EXPECT_EQ(objectlist_handle_lookup(hb), b_);

    // Typed or saved integers are never read as addresses.
    t_atom typed[] = {kivo::test::L(static_cast<t_atom_long>(reinterpret_cast<std::intptr_t>(b_))),
                      kivo::test::L(ha), kivo::test::L(140737488355328LL), kivo::test::Y("b"),
                      kivo::test::L(hb)};
    // Of the five atoms (b_'s raw address as an integer, a_'s stale handle, a large integer, a
    // symbol, and b_'s handle), only the last resolves. The list therefore holds b_ alone.
    t_objectlist *from = objectlist_new_fromatoms(5, typed, 1);
    lists_.push_back(&from->ob);
    ASSERT_EQ(objectlist_count(from), 1);
    EXPECT_EQ(objectlist_getfirst(from), b_);

    // A list freed before its objects leaves them no dangling client.
    t_objectlist *gone = objectlist_new(1, &b_);
    object_free(gone);
    jpatcher_deleteobj(patcher_, b_);
    EXPECT_EQ(objectlist_count(x), 0);
}

TEST_F(ObjectListTest, EditorTableChoosesCellKindAndOptions) {
    // One attribute of a_ per case. kind and options are what attreditor_rowcomponent must return
    // for a row of that attribute.
    struct Case {
        const char *name, *type;
        std::vector<t_atom> value;
        const char *style; // null: no style
        long flags;
        bool disabled, instanceattr;
        long kind, options;
    };
    // Some pairs differ in one setting only. power and locked_on differ only by the no-user-set
    // flag, and locked_on and added_on only by instanceattr, which turns kind 0 back into 2.
    const std::vector<Case> cases = {
        {"document", "symbol", {}, "fileclear", 0, false, false, 2, 0x10009},
        {"source", "symbol", {}, "file", 0, false, false, 2, 25},
        {"sub", "symbol", {}, "patcherfile", 0, false, false, 2, 25},
        {"power", "long", longs({1}), "onoff", 0, false, false, 1, 0},
        {"locked_on", "long", longs({1}), "onoff", ATTR_FLAG_NOUSERSET, false, false, 0, 0},
        {"added_on", "long", longs({1}), "onoff", ATTR_FLAG_NOUSERSET, false, true, 2, 0},
        {"tint", "float64", floats({1, 0, 0, 1}), "rgba", 0, true, false, 4, 0x1000},
        {"count", "long", longs({3}), nullptr, 0, false, false, 2, 512},
        {"gain", "float64", floats({0.5}), nullptr, 0, false, false, 2, 256},
        {"where", "float64", floats({1, 2, 3}), nullptr, 0, false, false, 2, 0},
        {"fontsize", "float64", floats({12}), "enum", 0, false, false, 2, 0x800},
        {"mode", "long", longs({0}), "enum", 0, false, false, 5, 8},
        {"slot", "long", longs({0}), "enumindex", 0, false, false, 5, 9},
        {"look", "symbol", {}, "style", 0, false, false, 5, 72},
        {"notes", "symbol", {}, "text_large", 0, false, false, 2, 72},
        {"onesym", "symbol", {}, "text_onesymbol", 0, false, false, 2, 1},
        {"when", "symbol", {}, "time", 0, false, false, 2, 128},
    };
    // Each case's style, disabled state and instanceattr mark are installed on a_ before any row
    // is built, so every row reads its final settings.
    for (const Case &c : cases) {
        add_attr(a_, c.name, c.type, c.value, c.flags);
        if (c.style) attrattr_sym(a_, c.name, "style", c.style);
        if (c.disabled) object_attr_setdisabled(a_, S(c.name), 1);
        if (c.instanceattr) attrattr_long(a_, c.name, "instanceattr", 1);
    }
    // A font menu without the font panel item.
    add_attr(a_, "face", "symbol", {});
    attrattr_sym(a_, "face", "style", "font");
    attrattr_long(a_, "face", "nofontpanel", 1);

    t_objectlist *x = list({a_});
    for (const Case &c : cases) {
        // A fresh row per case, freed at the end of its iteration. options starts at -1 so an
        // unwritten value fails the check.
        t_attreditor *row = attreditor_new(nullptr, nullptr, x, S(c.name), 1, 0);
        ASSERT_NE(row, nullptr) << c.name;
        long options = -1;
        EXPECT_EQ(attreditor_rowcomponent(row, &options), c.kind) << c.name;
        EXPECT_EQ(options, c.options) << c.name;
        // The file-style cases, those with options 0x10009 or 25, must also keep their style
        // symbol in filestyle.
        if (c.options == 0x10009 || c.options == 25) EXPECT_EQ(row->filestyle, S(c.style)) << c.name;
        object_free(row);
    }
    // The file types a file cell offers.
    add_attr(a_, "folder", "symbol", {});
    // A filefolder cell offers exactly one file type: the four characters 'f','o','l','d', packed
    // with 'f' in the top byte.
    attrattr_sym(a_, "folder", "style", "filefolder");
    t_attreditor *folder = attreditor_new(nullptr, nullptr, x, S("folder"), 1, 0);
    long opts = 0, ntypes = -1;
    t_fourcc *types = nullptr;
    char hastypes = 0;
    EXPECT_EQ(attreditor_rowcomponent(folder, &opts), 2);
    attreditor_getcellfiletypes(folder, &ntypes, &types, &hastypes);
    ASSERT_EQ(ntypes, 1);
    EXPECT_EQ(types[0], static_cast<t_fourcc>(('f' << 24) | ('o' << 16) | ('l' << 8) | 'd'));
    EXPECT_EQ(hastypes, 1);
    sysmem_freeptr(types);
    object_free(folder);
    // "source" has the plain file style, and its cell lists no types at all.
    t_attreditor *any = attreditor_new(nullptr, nullptr, x, S("source"), 1, 0);
    attreditor_rowcomponent(any, &opts);
    attreditor_getcellfiletypes(any, &ntypes, &types, &hastypes);
    EXPECT_EQ(ntypes, 0) << "a plain file cell takes any file";
    object_free(any);

    // The font style with nofontpanel set yields kind 5, with options 10 combined with 0x10.
    t_attreditor *face = attreditor_new(nullptr, nullptr, x, S("face"), 1, 0);
    long options = 0;
    EXPECT_EQ(attreditor_rowcomponent(face, &options), 5);
    EXPECT_EQ(options, 10 | 0x10);
    object_free(face);

    // Without a style there is no editor type. Once an empty style is set, the type follows the
    // value: one long gives "number", one float "flonum", and several floats "text".
    EXPECT_EQ(object_attr_geteditortype(a_, S("count")), nullptr) << "no style, no editor type";
    attrattr_sym(a_, "count", "style", "");
    EXPECT_EQ(object_attr_geteditortype(a_, S("count")), S("number"));
    attrattr_sym(a_, "where", "style", "");
    EXPECT_EQ(object_attr_geteditortype(a_, S("where")), S("text")) << "several values";
    attrattr_sym(a_, "gain", "style", "");
    EXPECT_EQ(object_attr_geteditortype(a_, S("gain")), S("flonum"));
}

TEST_F(ObjectListTest, RowsSortStrictlyByOrderThenLabel) {
    struct R {
        const char *name;
        long order; // 0: none
        const char *label;
    };
    // Positive orders, no order (0) with labels, and negative orders are mixed in the declaration
    // order, and one_b ties with one on order 1. The expected result is therefore not the input
    // order.
    const std::vector<R> rows = {{"two", 2, nullptr},   {"one", 1, nullptr},  {"zz", 0, "Zoom"},
                                 {"aa_last", 0, "Alpha"}, {"minus1", -1, nullptr}, {"minus3", -3, nullptr},
                                 {"one_b", 1, nullptr}};
    for (const R &r : rows) {
        add_attr(a_, r.name, "long", longs({0}));
        if (r.order) attrattr_long(a_, r.name, "order", r.order);
        if (r.label) attrattr_sym(a_, r.name, "label", r.label);
    }
    t_objectlist *x = list({a_});
    std::vector<t_attreditor *> eds;
    for (const R &r : rows) eds.push_back(attreditor_new(nullptr, nullptr, x, S(r.name), 1, 0));

    // Sorts a copy of the rows with attreditor_sort as the less-than test and returns the
    // attribute names in the resulting order.
    auto sorted = [&] {
        std::vector<t_attreditor *> v = eds;
        std::sort(v.begin(), v.end(), [](t_attreditor *p, t_attreditor *q) { return attreditor_sort(p, q) != 0; });
        std::vector<std::string> out;
        for (t_attreditor *e : v) out.push_back(e->name->name);
        return out;
    };
    // Positive orders come first, ascending. Unordered rows follow by label, Alpha before Zoom.
    // Then come -1 and -3, in that order.
    EXPECT_EQ(sorted(), (std::vector<std::string>{"one", "one_b", "two", "aa_last", "zz", "minus1", "minus3"}));
    // std::sort needs a strict ordering, so no row may come before itself and no pair may each
    // come before the other.
    for (t_attreditor *p : eds) {
        EXPECT_EQ(attreditor_sort(p, p), 0) << p->name->name << ": equal rows are not before each other";
        for (t_attreditor *q : eds)
            EXPECT_FALSE(attreditor_sort(p, q) && attreditor_sort(q, p)) << p->name->name << " " << q->name->name;
    }

    // With forward set to 0, the same comparisons produce exactly the reversed list.
    t_jdataview_sortrec back{};
    back.forward = 0;
    attreditor_setsortrec(&back);
    EXPECT_EQ(sorted(), (std::vector<std::string>{"minus3", "minus1", "zz", "aa_last", "two", "one_b", "one"}))
        << "the exact reverse";
    // The sort record is set through a setter and not passed per call, so it is cleared here to
    // keep later sorts forward.
    attreditor_setsortrec(nullptr);
    for (t_attreditor *e : eds) object_free(e);
}

TEST_F(ObjectListTest, RowsKeepRevertValuesCategoryAndText) {
    add_attr(a_, "level", "long", longs({5}));
    add_attr(b_, "level", "long", longs({6}));
    attrattr_long(a_, "level", "basic", 1);
    t_hashtab *editors = hashtab_new(0);
    t_objectlist *one = list({a_});
    // A row given a hash table files itself there under the attribute name. The lookup below finds
    // the row's own object.
    t_attreditor *row = attreditor_new(nullptr, editors, one, S("level"), 1, 0);
    ASSERT_NE(row, nullptr);
    t_object *filed = nullptr;
    EXPECT_EQ(hashtab_lookup(editors, S("level"), &filed), 0);
    EXPECT_EQ(filed, &row->ob);
    // A row over one object keeps one revert value, 5 here. Setting 9 on a_ makes it report
    // changed.
    EXPECT_EQ(row->revertcount, 1);
    EXPECT_EQ(row->basic, 1);
    EXPECT_EQ(attreditor_changed(row), 0);
    object_attr_setlong(a_, S("level"), 9);
    EXPECT_EQ(attreditor_changed(row), 1);
    // With no category set, a row falls back to the object's class name. A category attribute set
    // later replaces it.
    EXPECT_EQ(attreditor_category(row), S("kvt_edbox")) << "no category: the class";
    t_symbol *msgname = nullptr;
    // The message name is the attribute name until msgattrname gives another.
    object_method(row, S("getmsgname"), &msgname);
    EXPECT_EQ(msgname, S("level"));
    attrattr_sym(a_, "level", "msgattrname", "setlevel");
    object_method(row, S("getmsgname"), &msgname);
    EXPECT_EQ(msgname, S("setlevel"));
    // A row can be dragged until dragdisabled is set on the attribute.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(row, S("candrag"))), 1);
    attrattr_long(a_, "level", "dragdisabled", 1);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(row, S("candrag"))), 0);
    attrattr_sym(a_, "level", "category", "Behavior");
    EXPECT_EQ(attreditor_category(row), S("Behavior"));

    long len = -1;
    char *text = nullptr;
    // The text of a one-long value: "9", with length 1.
    object_attr_gettext(a_, S("level"), &len, &text);
    EXPECT_STREQ(text, "9");
    EXPECT_EQ(len, 1);
    sysmem_freeptr(text);
    // Before any freeze, the frozen text is empty with length 0.
    object_attr_gettext_frozen(a_, S("level"), 1, &len, &text);
    EXPECT_STREQ(text, "") << "nothing frozen";
    EXPECT_EQ(len, 0);
    sysmem_freeptr(text);
    // The freeze keeps 9. The value compares equal until a_ is set to 4, and after that the frozen
    // text still reads "9".
    EXPECT_EQ(object_attr_freeze(a_, S("level"), 1), KIVO_ERR_NONE);
    EXPECT_EQ(frozen_comparevalue(a_, S("level")), 1);
    object_attr_setlong(a_, S("level"), 4);
    object_attr_gettext_frozen(a_, S("level"), 1, &len, &text);
    EXPECT_STREQ(text, "9");
    sysmem_freeptr(text);
    EXPECT_EQ(frozen_comparevalue(a_, S("level")), 0);
    // a_'s frozen value differs from its current one, so a list holding it reports a deviation. b_
    // was never frozen.
    EXPECT_EQ(objectlist_attr_anyfrozen_deviating(list({b_, a_}), S("level")), 1);
    EXPECT_EQ(objectlist_attr_anyfrozen(list({b_}), S("level")), 0);

    // A row of several objects has nothing to revert to; mixed classes
    // fall back to "Uncategorized".
    t_attreditor *two = attreditor_new(nullptr, editors, list({b_, a_}), S("level"), 1, 0);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->revertcount, 0);
    // basic is 1 only on a_, so the two-object row is not basic. With nothing to revert to, it
    // never reports changed, although a_ holds 4 and b_ holds 6.
    EXPECT_EQ(two->basic, 0) << "not basic on every object";
    EXPECT_EQ(attreditor_changed(two), 0);
    // The patcher gets its own "level" so that a box and the patcher can share one row.
    add_attr(patcher_, "level", "long", longs({1}));
    t_attreditor *mixed = attreditor_new(nullptr, nullptr, list({b_, patcher_}), S("level"), 1, 0);
    EXPECT_EQ(attreditor_category(mixed), gensym_tr("Uncategorized"));
    t_symbol *title = nullptr, *clue = nullptr, *digest = nullptr;
    // With no reference for the mixed row, the call returns -1, fills in the localized fallback
    // text and uses the attribute name as the title.
    EXPECT_EQ(attreditor_cluefromobjref(mixed, &title, &clue, &digest), -1);
    EXPECT_EQ(clue, gensym_tr("No reference description available"));
    EXPECT_EQ(title, S("level"));
    object_free(mixed);
    object_free(editors); // frees the rows filed in it
}

TEST_F(ObjectListTest, ValuesAndPastesAreOneUndoStepForAllBoxes) {
    for (t_object *o : {a_, b_, c_}) add_attr(o, "level", "long", longs({1}));
    t_objectlist *x = list({a_, b_, c_});
    t_atom seven = kivo::test::L(7);
    // Setting through the controller changes all three boxes as one step. A single undo restores
    // every box to 1 and leaves nothing further to undo.
    objectlist_setattr(x, S("level"), ctl(), 1, &seven);
    for (t_object *o : {a_, b_, c_}) EXPECT_EQ(get_long(o, "level"), 7);
    ASSERT_TRUE(jpatchercontroller_canundo(ctl()));
    jpatchercontroller_undo(ctl());
    for (t_object *o : {a_, b_, c_}) EXPECT_EQ(get_long(o, "level"), 1) << "one step restores all";
    EXPECT_FALSE(jpatchercontroller_canundo(ctl()));

    t_dictionary *pasted = kivo::test::boxes::json(R"({"level":5})");
    EXPECT_EQ(objectlist_apply(x, S("level"), pasted), KIVO_ERR_NONE);
    object_free(pasted);
    for (t_object *o : {a_, b_, c_}) EXPECT_EQ(get_long(o, "level"), 5);
    // label starts as the key itself, so if the lookup finds no translation the expected undo name
    // is the key.
    const char *label = "pasteattr";
    localize_lookupstring(S("transactions"), S("pasteattr"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl()), label);
    jpatchercontroller_undo(ctl());
    for (t_object *o : {a_, b_, c_}) EXPECT_EQ(get_long(o, "level"), 1);

    // The wrong type is refused for all, with nothing to undo.
    for (const char *bad : {R"({"level":"loud"})", R"({"level":{"x":1}})", R"({})"}) {
        t_dictionary *d = kivo::test::boxes::json(bad);
        EXPECT_NE(objectlist_apply(x, S("level"), d), KIVO_ERR_NONE) << bad;
        object_free(d);
        for (t_object *o : {a_, b_, c_}) EXPECT_EQ(get_long(o, "level"), 1) << bad;
        EXPECT_FALSE(jpatchercontroller_canundo(ctl())) << bad;
    }

    // An object in no patcher takes the paste without undo.
    t_object *loose = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    add_attr(loose, "level", "long", longs({1}));
    t_objectlist *alone = list({loose});
    t_dictionary *d = kivo::test::boxes::json(R"({"level":3})");
    EXPECT_EQ(objectlist_apply(alone, S("level"), d), KIVO_ERR_NONE);
    object_free(d);
    EXPECT_EQ(get_long(loose, "level"), 3);
    EXPECT_FALSE(jpatchercontroller_canundo(ctl()));
    object_free(loose);
    EXPECT_EQ(objectlist_count(alone), 0);

    // Sets b_'s value through a list of one box.
    objectlist_attr_setvalueof(list({b_}), S("level"), 1, &seven);
    EXPECT_EQ(get_long(b_, "level"), 7);

    // A patcher takes its value through its controller, undoably.
    t_atom grid[2] = {kivo::test::L(25), kivo::test::L(30)};
    // gridsize takes two values. Reading it as a float gives the first, 25, and undoing through
    // the controller restores a value other than 25.
    objectlist_attr_setvalueof(list({patcher_}), S("gridsize"), 2, grid);
    EXPECT_EQ(object_attr_getfloat(patcher_, S("gridsize")), 25);
    ASSERT_TRUE(jpatchercontroller_canundo(ctl()));
    jpatchercontroller_undo(ctl());
    EXPECT_NE(object_attr_getfloat(patcher_, S("gridsize")), 25);
}

TEST_F(ObjectListTest, AttachedClientsHearEveryObjectUntilDetached) {
    t_object *client = listener_new();
    t_objectlist *x = list({a_, b_});
    // Once attached, the client is notified once per listed object, so the two-box list gives it
    // 2.
    objectlist_attach(x, client);
    objectlist_notify(x, S("olt_ping"), nullptr);
    EXPECT_EQ(reinterpret_cast<Listener *>(client)->heard, 2);
    // After detaching, a further notify adds nothing to the count.
    objectlist_detach(x, client);
    objectlist_notify(x, S("olt_ping"), nullptr);
    EXPECT_EQ(reinterpret_cast<Listener *>(client)->heard, 2);
    object_free(client);
}

TEST_F(ObjectListTest, InstanceAttributesNamesAndTabs) {
    t_objectlist *x = list({a_, b_});
    t_atom v = kivo::test::L(4);
    // Adding through the list puts the attribute on every object, set to 4 and marked
    // instanceattr. The returned attribute object is a_'s.
    t_object *attr = objectlist_addattr(x, S("untitled_attr_1"), S("long"), 0, 1, &v);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr, object_attr_get(a_, S("untitled_attr_1")));
    for (t_object *o : {a_, b_}) {
        EXPECT_EQ(get_long(o, "untitled_attr_1"), 4);
        EXPECT_EQ(object_attr_attr_getlong(o, S("untitled_attr_1"), S("instanceattr")), 1);
    }
    t_attreditor *row = attreditor_new(nullptr, nullptr, x, S("untitled_attr_1"), 1, 0);
    long options = 0;
    EXPECT_EQ(attreditor_rowcomponent(row, &options), 2);
    object_free(row);
    // Deleting through the list removes the attribute from each object, b_ included.
    objectlist_deleteattr(x, S("untitled_attr_1"));
    EXPECT_EQ(object_attr_get(b_, S("untitled_attr_1")), nullptr);

    EXPECT_EQ(objectlist_objectname(x, 0, 0), S("kvt_edbox"));
    // A list of mixed classes is named by the localized "multiple objects". With the last argument
    // 1, it gets the empty symbol.
    EXPECT_EQ(objectlist_objectname(list({a_, patcher_}), 0, 0), gensym_tr("multiple objects"));
    EXPECT_EQ(objectlist_objectname(list({a_, patcher_}), 0, 1), S(""));

    t_hashtab *classtabs = hashtab_new(0);
    // The class-tab table is held globally by this setter. It is cleared before the table is freed
    // at the end of the test.
    objectlist_setclasstabs(classtabs);
    // A list of one stores its tab on the object itself, and each save replaces the last. A
    // two-box list writes no per-object tab, and the class table ends up holding its "Basic" under
    // the class name.
    objectlist_savetabpreference(list({a_}), S("Layout"));
    objectlist_savetabpreference(list({a_}), S("All"));
    EXPECT_EQ(object_obex_lookup_symbol(a_, S("inspector_tab")), S("All")) << "the later tab replaces";
    objectlist_savetabpreference(x, S("Basic"));
    EXPECT_EQ(object_obex_lookup_symbol(b_, S("inspector_tab")), nullptr) << "only for a list of one";
    t_symbol *tab = nullptr;
    EXPECT_EQ(hashtab_lookupsym(classtabs, S("kvt_edbox"), &tab), 0);
    EXPECT_EQ(tab, S("Basic"));
    objectlist_setclasstabs(nullptr);
    object_free(classtabs);
}

TEST_F(ObjectListTest, DroppingARowMakesAConnectedMessageBox) {
    add_attr(a_, "level", "long", longs({1}));
    t_attreditor *row = attreditor_new(nullptr, nullptr, list({a_}), S("level"), 1, 0);
    const long before = static_cast<long>(linklist_getsize(px()->boxes));
    // Dropping the row onto b_, which has no droprole attribute, creates no box.
    object_method(row, S("dropaction"), b_, nullptr);
    EXPECT_EQ(static_cast<long>(linklist_getsize(px()->boxes)), before) << "a target without a drop role";
    // Once a_ has the droprole "box", dropping onto a_ adds exactly one box.
    add_attr(a_, "droprole", "symbol", {kivo::test::Y("box")});
    object_method(row, S("dropaction"), a_, nullptr);
    ASSERT_EQ(static_cast<long>(linklist_getsize(px()->boxes)), before + 1);
    t_object *made = nullptr;
    // The new box is the one that is none of the three fixture boxes.
    for (t_object *b : jpatcher_items(px()->boxes))
        if (b != a_ && b != b_ && b != c_) made = b;
    ASSERT_NE(made, nullptr);
    // This binary may lack the message class: the box keeps what it was
    // made from either way.
    t_dictionary *saved = save(jbox_cast(made));
    t_symbol *cls = nullptr;
    dictionary_getsym(saved, S("kivoclass"), &cls);
    EXPECT_EQ(cls, S("message"));
    const char *text = nullptr;
    t_symbol *word = nullptr;
    // The saved text may be stored as a string or as a symbol, so both are tried before comparing
    // it with "level $1".
    if (dictionary_getstring(saved, S("text"), &text) != KIVO_ERR_NONE &&
        dictionary_getsym(saved, S("text"), &word) == KIVO_ERR_NONE)
        text = word->name;
    EXPECT_STREQ(text ? text : "", "level $1");
    object_free(saved);
    // The drop adds one cord as well. The first undo removes only the cord, and the second removes
    // the box, which brings the box count back to where it started.
    EXPECT_EQ(cord_count(), 1);
    jpatchercontroller_undo(ctl());
    EXPECT_EQ(cord_count(), 0) << "the connection is its own step";
    jpatchercontroller_undo(ctl());
    EXPECT_EQ(static_cast<long>(linklist_getsize(px()->boxes)), before);
    object_free(row);
}

} // namespace
