// The data view model and its row store: sections, rows, columns, sorting,
// type-ahead, text export, the notifications its views hear, and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "support/kivo_test.h"
#include "ui/jdataview_internal.h"

namespace {

using kivo::test::as_method;
using kivo::test::S;
using kivo::ui::DataViewPeer;

/* ---- the row store */

TEST(IndexMap, GrowsPastItsFirstHundredAndKeepsPositions) {
    // The capacity stays 100 through the first 100 appends and becomes 200 on the 101st.
    t_indexmap *m = indexmap_new();
    std::vector<long> ids(300);
    for (int i = 0; i < 100; ++i) indexmap_append(m, &ids[i]);
    EXPECT_EQ(indexmap_getcapacity(m), 100);
    indexmap_append(m, &ids[100]);
    EXPECT_EQ(indexmap_getcapacity(m), 200);
    for (int i = 101; i < 300; ++i) indexmap_append(m, &ids[i]);
    ASSERT_EQ(indexmap_getsize(m), 300);
    for (long i = 0; i < 300; ++i) {
        long at = -5;
        // Each id sits at its append position, and lookup works both ways.
        ASSERT_EQ(indexmap_indexfromdata(m, &ids[i], &at), 0);
        EXPECT_EQ(at, i);
        EXPECT_EQ(indexmap_datafromindex(m, i), &ids[i]);
    }
    // Positions outside 0 to size - 1 give null.
    EXPECT_EQ(indexmap_datafromindex(m, -1), nullptr);
    EXPECT_EQ(indexmap_datafromindex(m, 300), nullptr);
    // Clearing empties the map and brings the capacity back to 100.
    indexmap_clear(m);
    EXPECT_EQ(indexmap_getsize(m), 0);
    EXPECT_EQ(indexmap_getcapacity(m), 100);
    // A failed lookup returns nonzero and leaves the out parameter alone.
    long untouched = 7;
    EXPECT_NE(indexmap_indexfromdata(m, &ids[0], &untouched), 0);
    EXPECT_EQ(untouched, 7);
    indexmap_free(m);
}

TEST(IndexMap, DeletesOneOrManyAndTheRestCloseUp) {
    t_indexmap *m = indexmap_new();
    std::vector<long> ids(10);
    for (auto &id : ids) indexmap_append(m, &id);
    long absent = 0;
    // Deleting an absent id returns -1 and keeps the size at 10.
    EXPECT_EQ(indexmap_delete(m, &absent), -1);
    EXPECT_EQ(indexmap_getsize(m), 10);
    // After deleting ids[3], ids 4 to 9 each move down one position.
    EXPECT_EQ(indexmap_delete(m, &ids[3]), 0);
    for (long i = 4; i < 10; ++i) {
        long at = -1;
        ASSERT_EQ(indexmap_indexfromdata(m, &ids[i], &at), 0);
        EXPECT_EQ(at, i - 1);
    }
    // Present and absent ids mixed; the survivors keep their order.
    void *gone[] = {&ids[0], &absent, &ids[5], &ids[9], &ids[3]};
    // Absent ids and the already deleted ids[3] are skipped, and the call still returns 0.
    EXPECT_EQ(indexmap_delete_multi(m, 5, gone), 0);
    std::vector<void *> left;
    for (long i = 0; i < indexmap_getsize(m); ++i) left.push_back(indexmap_datafromindex(m, i));
    std::vector<void *> want = {&ids[1], &ids[2], &ids[4], &ids[6], &ids[7], &ids[8]};
    EXPECT_EQ(left, want);
    for (long i = 0; i < 6; ++i) {
        long at = -1;
        ASSERT_EQ(indexmap_indexfromdata(m, want[i], &at), 0);
        EXPECT_EQ(at, i);
    }
    indexmap_free(m);
}

struct Keyed {
    int key;
};

TEST(IndexMap, SortIsStableWhenTheComparatorAnswersYesForEquals) {
    t_indexmap *m = indexmap_new();
    // On an empty map the comparator is never needed, and the call must do nothing.
    indexmap_sort(m, +[](void *, void *) -> long { return 1; });  // empty: nothing
    std::vector<Keyed> rows = {{2}, {1}, {2}, {1}, {0}};
    for (auto &r : rows) indexmap_append(m, &r);
    // The comparator says yes when a may come first. Keys 2,1,2,1,0 sort to 0,1,1,2,2 as rows
    // 4,1,3,0,2, with equal keys in insertion order.
    indexmap_sort(m, +[](void *a, void *b) -> long {
        return static_cast<Keyed *>(a)->key <= static_cast<Keyed *>(b)->key;
    });
    std::vector<void *> want = {&rows[4], &rows[1], &rows[3], &rows[0], &rows[2]};
    for (long i = 0; i < 5; ++i) {
        EXPECT_EQ(indexmap_datafromindex(m, i), want[i]);
        long at = -1;
        // Reverse lookups match the new positions, so sorting also updates the map from id to
        // position.
        indexmap_indexfromdata(m, want[i], &at);
        EXPECT_EQ(at, i);
    }
    indexmap_free(m);
}

/* ---- a client and a recording view */

struct Row {
    // text is what the client writes as the cell text; value is what it writes as the cell value.
    const char *text;
    double value;
};

// heard points at the fixture's vector; textmode uses the same three modes as getcelltext below.
struct Client {
    t_object ob;
    std::vector<std::string> *heard;
    int textmode;  // 0 the row's text, 1 write nothing, 2 fill the buffer unterminated
};

t_class *client_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_dvclient", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_addmethod(k, as_method(+[](Client *x, t_symbol *, void *row, char *text, long size) {
                            if (x->textmode == 1) return;
                            if (x->textmode == 2) {
                                std::memset(text, 'x', size);
                                return;
                            }
                            std::snprintf(text, size, "%s", static_cast<Row *>(row)->text);
                        }),
                        "getcelltext", AT_CANT, 0);
        // Writes one float only when there is room for at least one.
        class_addmethod(k, as_method(+[](Client *, t_symbol *, void *row, long *count, t_atom *av) {
                            if (*count < 1) return;
                            atom_setfloat(av, static_cast<Row *>(row)->value);
                            *count = 1;
                        }),
                        "getcellvalue", AT_CANT, 0);
        class_addmethod(k, as_method(+[](Client *x, t_symbol *col, void *row) {
                            x->heard->push_back(std::string("selected ") + (col ? col->name : "?") + " " +
                                                static_cast<Row *>(row)->text);
                        }),
                        "selected", AT_CANT, 0);
        // Logs the column and the direction it is told to sort in.
        class_addmethod(k, as_method(+[](Client *x, t_symbol *col, t_jdataview_sortrec *rec) {
                            x->heard->push_back(std::string("sortdata ") + col->name + " " +
                                                std::to_string(rec->forward));
                        }),
                        "sortdata", AT_CANT, 0);
        // Longest text first, a custom order no built-in comparator gives.
        class_addmethod(k, as_method(+[](void *a, void *b) -> long {
                            // Answers yes when a's text is at least as long as b's. Ties answer
                            // yes, so same-length rows keep their previous order.
                            return std::strlen(static_cast<Row *>(a)->text) >=
                                   std::strlen(static_cast<Row *>(b)->text);
                        }),
                        "bylength", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A DataViewPeer that logs each notification's name and data pointer; header supplies the column
// ids its header reports.
class RecordingView : public DataViewPeer {
public:
    explicit RecordingView(t_object *pv = nullptr) : pv_(pv) {}
    void handleNotification(t_jdataview *, t_symbol *msg, void *data) override {
        heard.push_back(msg->name);
        data_of.push_back(data);
    }
    t_object *patcherView() const override { return pv_; }
    long headerColumnCount() override { return static_cast<long>(header.size()); }
    // Positions past the end of header answer -1.
    long headerColumnId(long i) override { return i < static_cast<long>(header.size()) ? header[i] : -1; }
    // Counts how many recorded notifications have the given name.
    long count(const char *msg) const {
        long n = 0;
        for (auto &h : heard) n += h == msg;
        return n;
    }
    std::vector<std::string> heard;
    std::vector<void *> data_of;
    std::vector<long> header;

private:
    t_object *pv_;
};

class DataView : public ::testing::Test {
protected:
    // Wires the client's record to the fixture's heard, so tests read client calls from heard and
    // view notices from each RecordingView.
    void SetUp() override {
        dv = jdataview_new();
        ASSERT_NE(dv, nullptr);
        client = static_cast<Client *>(object_alloc(client_class()));
        client->heard = &heard;
        jdataview_setclient(dv, &client->ob);
    }
    // Skips both detach and free when a test has already freed the data view and set dv to null.
    void TearDown() override {
        // The views are the test's locals: none may hear the free.
        if (dv)
            for (DataViewPeer *v : attached) kivo::ui::jdataview_detachview(dv, v);
        if (dv) object_free(dv);
        object_free(client);
    }
    // Remembers the view so TearDown detaches it before the free.
    void attach(RecordingView &v) {
        kivo::ui::jdataview_attachview(dv, &v);
        attached.push_back(&v);
    }
    std::vector<DataViewPeer *> attached;
    // Reads the row texts in section order, the first section by default.
    std::vector<std::string> order(t_jdataview_section *s = nullptr) {
        if (!s) s = jdataview_getnthsection(dv, 0);
        std::vector<std::string> out;
        for (long i = 0; i < jdataview_section_getnumrows(dv, s); ++i)
            out.push_back(static_cast<Row *>(jdataview_id2row(dv, s, i))->text);
        return out;
    }
    t_jdataview *dv = nullptr;
    Client *client = nullptr;
    std::vector<std::string> heard;
};

TEST_F(DataView, StartsWithOneOpenHiddenDefaultSectionAndClearKeepsOnlyIt) {
    ASSERT_EQ(jdataview_numsections(dv), 1);
    t_jdataview_section *first = jdataview_getnthsection(dv, 0);
    EXPECT_EQ(jdataview_section_getname(dv, first), S("default"));
    EXPECT_EQ(jdataview_section_isopen(dv, first), 1);
    EXPECT_EQ(jdataview_section_headervisible(dv, first), 0);
    EXPECT_EQ(jdataview_getnumrows(dv), 0);
    EXPECT_EQ(jdataview_getnumcolumns(dv), 0);
    // The default row height is 18.
    EXPECT_EQ(jdataview_getheight(dv), 18);
    EXPECT_EQ(jdataview_getnthsection(dv, 1), nullptr);

    Row a{"a", 0}, b{"b", 0}, c{"c", 0};
    jdataview_addrow(dv, &a);
    t_jdataview_section *more = jdataview_newsection(dv, "more", nullptr, nullptr, 1, 1);
    jdataview_addrowtosection(dv, more, &b);
    jdataview_addrowtosection(dv, more, &c);
    EXPECT_EQ(jdataview_getnumrows(dv), 3);
    EXPECT_EQ(jdataview_getallrows(dv), nullptr) << "no view, no rows";
    t_jdataview_section *where = nullptr;
    // row2id gives the index within the row's own section: 1 for c, since b is 0 in "more". It
    // also reports that section.
    EXPECT_EQ(jdataview_row2id(dv, &c, &where), 1);
    EXPECT_EQ(where, more);
    Row stranger{"z", 0};
    // An unknown row gives -1, with where set to the first section.
    EXPECT_EQ(jdataview_row2id(dv, &stranger, &where), -1);
    EXPECT_EQ(where, first);

    RecordingView v;
    attach(v);
    // Once a view is attached, the result is a null-terminated list of all rows in section order,
    // which the caller frees with free.
    void **all = jdataview_getallrows(dv);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all[0], &a);
    EXPECT_EQ(all[1], &b);
    EXPECT_EQ(all[2], &c);
    EXPECT_EQ(all[3], nullptr);
    std::free(all);

    // After closing and then clearing, the first section is the same object and keeps its closed
    // state.
    jdataview_section_setopen(dv, first, 0);
    jdataview_clear(dv);
    ASSERT_EQ(jdataview_numsections(dv), 1);
    EXPECT_EQ(jdataview_getnthsection(dv, 0), first);
    EXPECT_EQ(jdataview_section_isopen(dv, first), 0) << "the first section keeps its state";
    EXPECT_EQ(jdataview_getnumrows(dv), 0);
    EXPECT_EQ(v.heard.back(), "numrowschanged");
}

TEST_F(DataView, IsANoboxObjectWhoseDirectMethodsReachTheViews) {
    EXPECT_EQ(object_classname(dv), S("jdataview"));
    t_jcolumn *c = jdataview_addcolumn(dv, S("c"), nullptr);
    EXPECT_EQ(object_classname(c), S("jcolumn"));
    RecordingView v;
    attach(v);
    v.heard.clear();
    v.data_of.clear();
    int token = 0;
    // notifycomponents forwards any name and data pointer to each view unchanged, and showhidden
    // reaches the views as showallcolumns.
    object_method(dv, S("notifycomponents"), S("foo"), &token);
    object_method(dv, S("showhidden"));
    EXPECT_EQ(v.heard, (std::vector<std::string>{"foo", "showallcolumns"}));
    EXPECT_EQ(v.data_of[0], &token);
    jdataview_setheight(dv, 23);
    // getheight's long result comes back in the pointer that object_method returns.
    EXPECT_EQ(reinterpret_cast<long>(object_method(dv, S("getheight"))), 23);

    // Openness round trip: one byte per section, closed ones as 0.
    jdataview_newsection(dv, "b", nullptr, nullptr, 0, 1);
    jdataview_newsection(dv, "c", nullptr, nullptr, 1, 1);
    char *state = nullptr;
    jdataview_getsectionopenness(dv, &state);
    ASSERT_NE(state, nullptr);
    // The three sections read as 1 0 1, and the byte after them reads 0.
    EXPECT_EQ(std::vector<char>(state, state + 4), (std::vector<char>{1, 0, 1, 0}));
    // default goes from 1 to 0, b from 0 to 1, and c stays 1. That is two changes, so two
    // numrowschanged.
    const char flipped[] = {0, 1, 1};
    v.heard.clear();
    jdataview_setsectionopenness(dv, flipped);
    EXPECT_EQ(jdataview_section_isopen(dv, jdataview_getnthsection(dv, 0)), 0);
    EXPECT_EQ(jdataview_section_isopen(dv, jdataview_getnthsection(dv, 1)), 1);
    EXPECT_EQ(v.count("numrowschanged"), 2) << "only the sections that changed";
    std::free(state);
}

TEST_F(DataView, TypeAheadSelectsTheBestPrefixAndTellsTheClient) {
    Row rows[] = {{"Baker", 0}, {"Abbey", 0}, {"Abacus", 0}};
    for (auto &r : rows) jdataview_addrow(dv, &r);
    t_jcolumn *name = jdataview_addcolumn(dv, S("name"), nullptr);
    // Without a search column, typing calls nothing on the client.
    jdataview_keynavigate(dv, "A");
    EXPECT_TRUE(heard.empty()) << "no search column, no search";
    jdataview_setsearchcolumn(dv, name);
    RecordingView v;
    attach(v);
    // Matching ignores case. "A" and "ab" both pick Abacus, which sorts before Abbey; "ABB" picks
    // Abbey; "b" picks Baker. "Abz" matches no row fully and still selects Abacus.
    struct {
        const char *typed;
        const char *want;
    } cases[] = {{"A", "Abacus"}, {"ab", "Abacus"}, {"ABB", "Abbey"}, {"b", "Baker"}, {"Abz", "Abacus"}};
    for (auto &c : cases) {
        heard.clear();
        v.heard.clear();
        jdataview_keynavigate(dv, c.typed);
        // Each typed string gives exactly one selected call to the client and one selectcell
        // notice to the view.
        ASSERT_EQ(heard.size(), 1u) << c.typed;
        EXPECT_EQ(heard[0], std::string("selected name ") + c.want) << c.typed;
        EXPECT_EQ(v.count("selectcell"), 1) << c.typed;
    }
    // The typing pause drops the cache; rows added later are found.
    jdataview_keynavigate(dv, "");
    Row zed{"Zed", 0};
    jdataview_addrow(dv, &zed);
    heard.clear();
    jdataview_keynavigate(dv, "Z");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], "selected name Zed");
    // Deleting the row in the middle of a burst must not leave it findable.
    jdataview_deleterow(dv, &zed);
    heard.clear();
    jdataview_keynavigate(dv, "Z");
    for (auto &h : heard) EXPECT_NE(h, "selected name Zed");
}

TEST_F(DataView, TextOfRowsJoinsCellsAndEndsEachRowWithCarriageReturn) {
    // Both columns show each row's text, so every row appears twice, joined by the separator.
    Row a{"one", 0}, b{"two", 0};
    jdataview_addcolumn(dv, S("x"), nullptr);
    jdataview_addcolumn(dv, S("y"), nullptr);
    void *rows[] = {&a, &b, nullptr};
    char *out = nullptr;
    jdataview_gettextinrows(dv, rows, ": ", &out);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "one: one\rtwo: two\r");
    std::free(out);

    client->textmode = 1;  // writes nothing: nothing is stored
    out = nullptr;
    jdataview_gettextinrows(dv, rows, ": ", &out);
    EXPECT_EQ(out, nullptr);

    client->textmode = 2;  // fills the buffer without a terminator
    jdataview_gettextinrows(dv, rows, ": ", &out);
    ASSERT_NE(out, nullptr);
    // Each cell is 511 'x'. One row is 511 + 2 for ": " + 511 + 1 for '\r' = 1025, so two rows
    // give 2050.
    EXPECT_EQ(std::strlen(out), 2 * (511 + 2 + 511 + 1));
    std::free(out);
}

TEST_F(DataView, SortsTextuallyNumericallyAndByTheClientStably) {
    Row rows[] = {{"pear", 3}, {"Apple", 10}, {"fig", 3}, {"apple", 1}};
    for (auto &r : rows) jdataview_addrow(dv, &r);
    t_jcolumn *col = jdataview_addcolumn(dv, S("c"), nullptr);
    // Sorting returns the direction it used. Ascending ignores case, so Apple and apple tie and
    // keep insertion order.
    EXPECT_EQ(jdataview_sort(dv, S("c"), 1), 1);
    EXPECT_EQ(order(), (std::vector<std::string>{"Apple", "apple", "fig", "pear"}));
    // Descending gives pear, fig, then Apple and apple, with the tie again in insertion order.
    EXPECT_EQ(jdataview_sort(dv, S("c"), 0), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"pear", "fig", "Apple", "apple"}));
    // Numeric sorting uses the values 1, 3, 3 and 10.
    jcolumn_setnumeric(col, 1);
    jdataview_sort(dv, S("c"), 1);
    // Equal values: the strict comparator puts the later row first.
    EXPECT_EQ(order(), (std::vector<std::string>{"apple", "fig", "pear", "Apple"}));
    // By length 5,5,4,3: apple and Apple tie and keep their order from the numeric sort. The
    // client hears sortdata once, with forward 1.
    jcolumn_setcustomsort(col, S("bylength"));
    jdataview_sort(dv, S("c"), 1);
    EXPECT_EQ(order(), (std::vector<std::string>{"apple", "Apple", "pear", "fig"}));
    EXPECT_EQ(heard, (std::vector<std::string>{"sortdata c 1"}));
    // With an unknown custom method, even a descending sort leaves the order unchanged.
    jcolumn_setcustomsort(col, S("nosuchmethod"));
    jdataview_sort(dv, S("c"), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"apple", "Apple", "pear", "fig"}));
    jcolumn_setsortable(col, 0);
    // A column that is not sortable, and an unknown column, both return -1.
    EXPECT_EQ(jdataview_sort(dv, S("c"), 1), -1);
    EXPECT_EQ(jdataview_sort(dv, S("nope"), 1), -1);
}

TEST_F(DataView, ViewsPickUpAPendingSortOnceAndHearOnlyRealChanges) {
    t_jcolumn *col = jdataview_addcolumn(dv, S("c"), nullptr);
    // A sort chosen before any view exists is kept as pending; the second call, for an unknown
    // column, does not replace it.
    jdataview_sortcolumn(dv, S("c"), 0);
    jdataview_sortcolumn(dv, S("unknown"), 1);
    jdataview_setscrollvisible(dv, 0, 1);
    RecordingView first, second;
    attach(first);
    attach(second);
    // Only the first view attached hears the pending sortcolumn, once, with the column as data.
    // The second hears none.
    EXPECT_EQ(first.count("sortcolumn"), 1);
    EXPECT_EQ(first.data_of.back(), col);
    EXPECT_EQ(second.count("sortcolumn"), 0);
    EXPECT_EQ(first.heard.front(), "rowheightchanged");

    first.heard.clear();
    // Setting the same width, visibility and label sends nothing.
    jcolumn_setwidth(col, jcolumn_getwidth(col));
    jcolumn_setvisible(col, 1);
    jcolumn_setlabel(col, jcolumn_getlabel(col));
    EXPECT_TRUE(first.heard.empty());
    // Each real change sends one notice to every attached view.
    jcolumn_setwidth(col, 80);
    jcolumn_setvisible(col, 0);
    EXPECT_EQ(first.heard, (std::vector<std::string>{"columnwidthchanged", "visibilitychanged"}));
    EXPECT_EQ(second.count("columnwidthchanged"), 1);

    // The deleted column can still be found while its views hear of it.
    struct Deleting : RecordingView {
        t_jdataview *dv = nullptr;
        bool found = false;
        // While columndeleted is delivered, the column must still be found both by name and by its
        // id.
        void handleNotification(t_jdataview *d, t_symbol *msg, void *data) override {
            if (msg == gensym("columndeleted"))
                found = jdataview_getnamedcolumn(d, gensym("c")) == data &&
                        jdataview_id2column(d, jcolumn_getid(static_cast<t_jcolumn *>(data))) == data;
        }
    } watcher;
    attach(watcher);
    jdataview_deletecolumn(dv, col);
    EXPECT_TRUE(watcher.found);
    // After the delete, the name and id lookups fail and the column count is 0.
    EXPECT_EQ(jdataview_getnamedcolumn(dv, S("c")), nullptr);
    EXPECT_EQ(jdataview_colname2id(dv, S("c")), -1);
    EXPECT_EQ(jdataview_getnumcolumns(dv), 0);
    object_free(col);  // a deleted column is its deleter's to free
}

TEST_F(DataView, ColumnsInsertBeforeAndFollowTheFirstViewsHeader) {
    t_jcolumn *a = jdataview_addcolumn(dv, S("a"), nullptr);
    t_jcolumn *c = jdataview_addcolumn(dv, S("c"), nullptr);
    // The hidden b is inserted before c, so b takes index 1 and c moves to index 2.
    t_jcolumn *b = jdataview_addcolumn_hidden(dv, S("b"), S("c"));
    EXPECT_EQ(jdataview_colname2index(dv, S("b")), 1);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 2), c);
    EXPECT_EQ(jcolumn_getvisible(b), 0);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 3), nullptr);
    RecordingView v;
    // The first view's header order c, a, b then sets the column order, so column 0 becomes c.
    v.header = {jcolumn_getid(c), jcolumn_getid(a), jcolumn_getid(b)};
    attach(v);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 0), c);
    t_dictionary *d = nullptr;
    // Widths are saved in a dictionary keyed by column name.
    jdataview_savecolumnwidths(dv, &d);
    ASSERT_NE(d, nullptr);
    t_atom_long w = -1;
    EXPECT_EQ(dictionary_getlong(d, S("b"), &w), 0);
    EXPECT_EQ(w, 0) << "hidden columns save 0";
    // The saved b is deleted before appending, so the dictionary holds one entry for b.
    dictionary_deleteentry(d, S("b"));
    // A width of 0 hides a, 120 shows b at that width, and ghost names no column and is skipped.
    dictionary_appendlong(d, S("a"), 0);
    dictionary_appendlong(d, S("b"), 120);
    dictionary_appendlong(d, S("ghost"), 30);
    jdataview_restorecolumnwidths(dv, d);
    EXPECT_EQ(jcolumn_getvisible(a), 0);
    EXPECT_EQ(jcolumn_getvisible(b), 1);
    EXPECT_EQ(jcolumn_getwidth(b), 120);
    object_free(d);
}

TEST_F(DataView, RedrawsOfClosedSectionsAndUnknownCellsAndTheFreeNotice) {
    Row a{"a", 0}, b{"b", 0};
    jdataview_addcolumn(dv, S("c"), nullptr);
    jdataview_addrow(dv, &a);
    t_jdataview_section *closed = jdataview_newsection(dv, "closed", nullptr, nullptr, 0, 1);
    jdataview_addrowtosection(dv, closed, &b);
    RecordingView v;
    attach(v);
    v.heard.clear();
    // b is in a closed section, so redrawing its cell sends nothing.
    jdataview_redrawcell(dv, S("c"), &b);
    EXPECT_TRUE(v.heard.empty());
    // A visible row's cell sends one 1cellchanged whose data is a t_celldesc.
    jdataview_redrawcell(dv, S("c"), &a);
    ASSERT_EQ(v.heard, (std::vector<std::string>{"1cellchanged"}));
    auto *desc = static_cast<t_celldesc *>(v.data_of.back());
    (void)desc;  // valid during the notification only
    v.heard.clear();
    // An unknown column or an unknown row each fall back to one broad cellschanged.
    jdataview_redrawcell(dv, S("unknown"), &a);
    Row stranger{"s", 0};
    jdataview_redrawrow(dv, &stranger);
    EXPECT_EQ(v.heard, (std::vector<std::string>{"cellschanged", "cellschanged"}));

    v.heard.clear();
    // attached is emptied and dv set to null, so TearDown neither detaches nor frees again. The
    // views hear only wantfree.
    attached.clear();
    object_free(dv);
    dv = nullptr;
    EXPECT_EQ(v.heard, (std::vector<std::string>{"wantfree"}));
}

TEST_F(DataView, BadInputIsRefusedWithoutACrash) {
    t_jdataview *none = nullptr;
    Row r{"r", 1};
    // A null data view and a null row are both ignored, leaving no rows.
    jdataview_addrow(none, &r);
    jdataview_addrow(dv, nullptr);
    EXPECT_EQ(jdataview_getnumrows(dv), 0);
    EXPECT_EQ(jdataview_getnumrows(none), 0);
    EXPECT_EQ(jdataview_row2id(none, &r, nullptr), -1);
    EXPECT_EQ(jdataview_row2id(dv, nullptr, nullptr), -1);
    EXPECT_EQ(jdataview_colname2id(dv, nullptr), -1);
    EXPECT_EQ(jdataview_colname2id(dv, S("none")), -1);
    EXPECT_EQ(jdataview_colname2index(dv, S("none")), -1);
    EXPECT_EQ(jdataview_id2column(dv, 999999), nullptr);
    EXPECT_EQ(jdataview_id2colname(dv, -1), nullptr);
    EXPECT_EQ(jdataview_getnthsection(dv, -1), nullptr);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 5), nullptr);
    EXPECT_EQ(jdataview_id2row(dv, jdataview_getnthsection(dv, 0), 3), nullptr);
    EXPECT_EQ(jdataview_addcolumn(dv, nullptr, nullptr), nullptr);
    EXPECT_EQ(jdataview_getselectedrows(dv), nullptr);
    EXPECT_EQ(jdataview_selectedrowcount(dv), 0);
    EXPECT_EQ(jdataview_getsortcolumn(dv), 0);
    double x = 0;
    // With no view attached, the scroll values cannot be read and the call returns -1.
    EXPECT_EQ(jdataview_getvertscrollvalues(dv, &x, &x, &x, &x), -1);
    jdataview_selectcell(dv, S("none"), nullptr);
    jdataview_redrawcell(none, S("c"), &r);
    jdataview_keynavigate(none, "a");
    jdataview_sortcolumn(none, S("c"), 1);
    jdataview_deleterow(dv, &r);
    jdataview_clear(none);
    t_jcolumn *c = jdataview_addcolumn(dv, S("c"), nullptr);
    EXPECT_EQ(jdataview_addcolumn(dv, S("c"), nullptr), c) << "one column per name";
    jcolumn_setwidth(nullptr, 3);
    // Without a client, sorting the single row still returns 1, while the text export gives null.
    jdataview_setclient(dv, nullptr);
    jdataview_addrow(dv, &r);
    EXPECT_EQ(jdataview_sort(dv, S("c"), 1), 1);
    char *out = nullptr;
    void *rows[] = {&r, nullptr};
    jdataview_gettextinrows(dv, rows, ": ", &out);
    EXPECT_EQ(out, nullptr) << "no client, no text";
}

TEST_F(DataView, LargeSectionsSortAndSearch) {
    std::vector<std::string> texts(100000);
    std::vector<Row> rows(100000);
    for (size_t i = 0; i < rows.size(); ++i) {
        // 7919 shares no factor with 100000, so (i * 7919) % 100000 visits every number from 0 to
        // 99999 once, and all texts differ.
        texts[i] = "row" + std::to_string((i * 7919) % 100000);
        rows[i] = {texts[i].c_str(), static_cast<double>(i)};
    }
    std::vector<void *> ids;
    for (auto &r : rows) ids.push_back(&r);
    jdataview_addrows(dv, static_cast<long>(ids.size()), ids.data());
    t_jcolumn *col = jdataview_addcolumn(dv, S("c"), nullptr);
    jdataview_sort(dv, S("c"), 1);
    t_jdataview_section *s = jdataview_getnthsection(dv, 0);
    // Every 997th adjacent pair must be in order, ignoring case.
    for (long i = 1; i < 100000; i += 997)
        ASSERT_LE(strcasecmp(static_cast<Row *>(jdataview_id2row(dv, s, i - 1))->text,
                             static_cast<Row *>(jdataview_id2row(dv, s, i))->text),
                  0);
    jdataview_setsearchcolumn(dv, col);
    // The exact text selects its row.
    jdataview_keynavigate(dv, "row4242");
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "selected c row4242");
    // Deleting the first 50000 ids leaves 50000 rows.
    jdataview_deleterows(dv, 50000, ids.data());
    EXPECT_EQ(jdataview_getnumrows(dv), 50000);
}

}  // namespace
