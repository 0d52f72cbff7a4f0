// The data view's relays to its client: texts that stay inside their
// buffers, answers clamped to the room given, defaults for what the client
// lacks, the edit bracket, the mouse over cells with the clue window, and
// nothing at all for a missing data view, client, row or column.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo/sysmem.h"
#include "support/kivo_test.h"
#include "ui/jdataview_client.h"
#include "ui/jdataview_record.h"
#include "ui/ui_hooks.h"

namespace {

using kivo::test::as_method;
using kivo::test::S;

// Everything the clients and the clue hooks heard, in order.
std::vector<std::string> g_relay_heard;

// Declared with the printf format attribute so the compiler checks each call's arguments against
// its format string.
std::string relay_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte stack buffer, and vsnprintf cuts longer output to 511 characters plus
// the terminator, so no recorded line is longer than that.
std::string relay_fmt(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The row object the data view carries as an opaque pointer. The full client casts it back and
// reads these fields to decide its answers, so each test case sets up one RelayRow to say how that
// case is answered.
struct RelayRow {
    const char *name;
    int textmode = 0;  // 0 its name, 1 writes nothing, 2 fills the buffer unterminated
    // The full client's getcelleditable returns this as is: 1 by default, and 0 for the locked row
    // in the override test.
    long editable = 1;
    const char *title = nullptr;  // the clue
    const char *text = nullptr;
    // The clue method copies ismessage and kind into its answer. With ismessage 1, title and text
    // act as a group and a name for the clue hook's lookup, as the stored cases in the mouse test
    // show.
    char ismessage = 0;
    char kind = 0;
};

// A null row prints as "?" instead of being dereferenced, so the recorder still works in the
// missing-row checks.
const char *row_name(void *row) { return row ? static_cast<RelayRow *>(row)->name : "?"; }

// The object header comes first, so the t_object pointer given to the data view and the
// RelayClient pointer the methods receive are the same address.
struct RelayClient {
    t_object ob;
    // Set by the fixture's make(). The begin and end methods read the data view's inchange flag
    // through it at the moment they are called.
    t_jdataview *dv;
};

// Records "selector column row", with "?" for a null column or row, so each expected line can be
// written as a plain string.
void heard_cell(const char *what, t_symbol *col, void *row) {
    g_relay_heard.push_back(relay_fmt("%s %s %s", what, col ? col->name : "?", row_name(row)));
}

// A client that answers every message and records what it was asked.
t_class *relay_full_class() {
    // Built and registered once, on the first call; every later test gets the same class. Its
    // methods therefore keep no per-test state beyond the global record.
    static t_class *c = [] {
        t_class *k = class_new("kvt_dvrelay_full", nullptr, nullptr, sizeof(RelayClient), nullptr, 0);
        // Mode 1 leaves the buffer as the data view gave it. Mode 2 writes all size bytes as 'x'
        // with no terminator. Mode 0 writes the name cut to size - 1 bytes, so size 3 gives "ro".
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *col, void *row, char *text, long size) {
                            heard_cell("getcelltext", col, row);
                            auto *r = static_cast<RelayRow *>(row);
                            if (r->textmode == 1) return;
                            if (r->textmode == 2) std::memset(text, 'x', size);
                            else std::snprintf(text, size, "%s", r->name);
                        }),
                        "getcelltext", AT_CANT, 0);
        // Claims far more atoms than it wrote and than it had room for.
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *, void *, long *count, t_atom *av) {
                            // Writes the second atom only when the caller offered room for two,
                            // always writes the first, then claims 100 atoms. With count 4 it has
                            // written 2, and the data view must report 2 rather than 100 or 4.
                            if (*count >= 2) atom_setlong(av + 1, 7);
                            atom_setfloat(av, 2.5);
                            *count = 100;
                        }),
                        "getcellvalue", AT_CANT, 0);
        // Writes two items whatever room was offered. It answers with an enable array from
        // sysmem_newptr, which must be released with sysmem_freeptr. current 1 marks the second
        // item, "b".
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *, void *, long *count, t_atom *items,
                                         char **enabled, long *current) {
                            atom_setsym(items, gensym("a"));
                            atom_setsym(items + 1, gensym("b"));
                            *count = 2;
                            *enabled = static_cast<char *>(sysmem_newptr(2));
                            (*enabled)[0] = 1;
                            (*enabled)[1] = 0;
                            *current = 1;
                        }),
                        "getcellmenu", AT_CANT, 0);
        // Always answers 42, so a 42 seen by the test proves this client was asked.
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *, void *, long *length) { *length = 42; }),
                        "getcelltextlength", AT_CANT, 0);
        // Logged so the test can show that the optional editable question reached this client, and
        // in which order.
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *col, void *row) -> long {
                            heard_cell("getcelleditable", col, row);
                            return static_cast<RelayRow *>(row)->editable;
                        }),
                        "getcelleditable", AT_CANT, 0);
        // Sets only red and logs the odd flag. The other channels stay as the data view preset
        // them, which lets the test see the odd rows' colour in blue.
        class_addmethod(k, as_method(+[](RelayClient *, void *row, long odd, t_jrgba *c) {
                            g_relay_heard.push_back(relay_fmt("getrowcolor %s %ld", row_name(row), odd));
                            c->red = 0.25;
                        }),
                        "getrowcolor", AT_CANT, 0);
        // Sets only green, again leaving the preset channels for the test to inspect.
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *col, void *row, long, t_jrgba *c) {
                            heard_cell("getcellcolor", col, row);
                            c->green = 0.75;
                        }),
                        "getcellcolor", AT_CANT, 0);
        // The indent level travels as a pointer-sized integer, 3 here. With a spacing of 12.5 the
        // data view's indent comes out as 3 × 12.5 = 37.5.
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *, void *) -> void * {
                            return reinterpret_cast<void *>(3);
                        }),
                        "getcellindentlevel", AT_CANT, 0);
        // One body is registered under three selectors and logs all of them as "click". A recorded
        // "click" therefore shows only that one of the three reached the client.
        for (const char *s : {"selected", "doubleclick", "contextualclick"})
            class_addmethod(k, as_method(+[](RelayClient *, t_symbol *col, void *row) {
                                heard_cell("click", col, row);
                            }),
                            s, AT_CANT, 0);
        class_addmethod(k, as_method(+[](RelayClient *, void *row) {
                            g_relay_heard.push_back(relay_fmt("selectedrow %s", row_name(row)));
                        }),
                        "selectedrow", AT_CANT, 0);
        // The column selectors.
        class_addmethod(k, as_method(+[](RelayClient *x, t_symbol *col, void *row) {
                            // Appends the inchange flag as read during the call. A 1 here proves
                            // the data view raised the flag before it sent begin.
                            heard_cell("begin", col, row);
                            g_relay_heard.back() += relay_fmt(" inchange=%d", x->dv->inchange);
                        }),
                        "begin", AT_CANT, 0);
        class_addmethod(k, as_method(+[](RelayClient *x, t_symbol *col, void *row) {
                            heard_cell("end", col, row);
                            // A 0 here proves the flag was lowered before end was sent.
                            g_relay_heard.back() += relay_fmt(" inchange=%d", x->dv->inchange);
                        }),
                        "end", AT_CANT, 0);
        // Logs each atom through atom_getfloat with %g, so the long 2 and the float 1.5 print as
        // "2" and "1.5".
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *col, void *row, long argc, t_atom *argv) {
                            heard_cell("value", col, row);
                            for (long i = 0; i < argc; ++i)
                                g_relay_heard.back() += relay_fmt(" %g", atom_getfloat(argv + i));
                        }),
                        "value", AT_CANT, 0);
        // Logs the presets the data view put in all three outputs, then overwrites them. Since
        // *options is dereferenced, the data view must preset it to a real symbol, the empty one
        // in the test.
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *, void *, long *kind, long *flags,
                                         t_symbol **options) {
                            g_relay_heard.push_back(relay_fmt("rowkind preset %ld %ld '%s'", *kind, *flags,
                                                              (*options)->name));
                            *kind = 3;
                            *flags = 7;
                            *options = gensym("opts");
                        }),
                        "rowkind", AT_CANT, 0);
        // Sets only blue, so the test can tell the preset default apart from the client's change.
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *, void *, t_jrgba *c) { c->blue = 0.5; }),
                        "textcolor", AT_CANT, 0);
        // Logs both presets and changes only the style, leaving the second output as it was
        // preset.
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *, void *, long *style, long *second) {
                            g_relay_heard.push_back(relay_fmt("textstyle preset %ld %ld", *style, *second));
                            *style = 2;
                        }),
                        "textstyle", AT_CANT, 0);
        // Passes the row's title and text pointers out unchanged, nulls included. Each mouse case
        // thus controls whether the clue window gets a headline, a text, both or neither.
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *col, void *row, char **title, char **text,
                                         char *ismessage, char *kind) {
                            heard_cell("clue", col, row);
                            auto *r = static_cast<RelayRow *>(row);
                            *title = const_cast<char *>(r->title);
                            *text = const_cast<char *>(r->text);
                            *ismessage = r->ismessage;
                            *kind = r->kind;
                        }),
                        "clue", AT_CANT, 0);
        // The enter, moved and exit methods dereference the column symbol, so they may only be
        // reached with a column. Each logs the coordinates with %g.
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *col, void *row, double x, double y) {
                            g_relay_heard.push_back(relay_fmt("enter %s %s %g %g", col->name, row_name(row), x, y));
                        }),
                        "enter", AT_CANT, 0);
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *col, void *row, double x, double y) {
                            g_relay_heard.push_back(relay_fmt("moved %s %s %g %g", col->name, row_name(row), x, y));
                        }),
                        "moved", AT_CANT, 0);
        class_addmethod(k, as_method(+[](RelayClient *, t_symbol *col, void *row, double x, double y) {
                            g_relay_heard.push_back(relay_fmt("exit %s %s %g %g", col->name, row_name(row), x, y));
                        }),
                        "exit", AT_CANT, 0);
        // Logs the patcher view pointer with %p. The test compares it against the same formatting
        // of the pointer it passed.
        class_addmethod(k, as_method(+[](RelayClient *, t_object *pv, t_symbol *col, void *row, long selected,
                                         long index, double w, double h) {
                            g_relay_heard.push_back(relay_fmt("paint %p %s %s %ld %ld %g %g", static_cast<void *>(pv),
                                                              col->name, row_name(row), selected, index, w, h));
                        }),
                        "paint", AT_CANT, 0);
        // Registered in the nobox namespace, where classes without a box are kept.
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A client with no method but the kernel's do-nothing one for the text
// length: every default applies.
t_class *relay_bare_class() {
    // Also built once. Its only method is the do-nothing text length one, so every other question
    // to this client finds no method.
    static t_class *c = [] {
        t_class *k = class_new("kvt_dvrelay_bare", nullptr, nullptr, sizeof(RelayClient), nullptr, 0);
        // nullfn is registered so that the data view's lookup of the text length method finds one
        // that does nothing. The test expects -1, so that method must be treated as absent.
        class_addmethod(k, as_method(nullfn), "getcelltextlength", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The clue window, as the hooks see it.
void relay_clue_writetext(long kind, const char *headline, const char *text) {
    g_relay_heard.push_back(relay_fmt("clue.write %ld '%s' '%s'", kind, headline, text));
}
// Installed as the clear hook. It records only that the clue window was emptied.
void relay_clue_clear() { g_relay_heard.push_back("clue.clear"); }
// Resolves a stored clue. Only group "kvclass" is known. "known" fills headline and text,
// "halfknown" fills only the headline and leaves text as the caller had it, and anything else
// answers -1.
long relay_clue_getmessage(const char *group, const char *name, const char **headline, const char **text) {
    if (std::strcmp(group, "kvclass") != 0) return -1;
    if (std::strcmp(name, "known") == 0) {
        *headline = "Known";
        *text = "stored clue";
        return 0;
    }
    if (std::strcmp(name, "halfknown") == 0) {  // a headline without a text
        *headline = "Half";
        return 0;
    }
    return -1;
}

// Compares all four channels with exact ==. That is enough here because every value is either a
// copied preset or a binary-exact constant such as 0.25 or 0.75.
bool same(const t_jrgba &a, const t_jrgba &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

class DataViewClient : public ::testing::Test {
protected:
    // Saves the global hooks first, so TearDown can restore them whatever a test changed. It then
    // installs the recorders before any data view exists.
    void SetUp() override {
        saved_hooks = g_ui_hooks;
        g_ui_hooks.clue_writetext = relay_clue_writetext;
        g_ui_hooks.clue_clear = relay_clue_clear;
        g_ui_hooks.clue_getmessage = relay_clue_getmessage;
        g_relay_heard.clear();
        dv = jdataview_new();
        ASSERT_NE(dv, nullptr);
        // Both clients are made per test and both point at this data view. The full one stays the
        // data view's client unless a test switches.
        full = make(relay_full_class());
        bare = make(relay_bare_class());
        jdataview_setclient(dv, &full->ob);
        // Column "c" is the column every relay in these tests names.
        col = jdataview_addcolumn(dv, S("c"), nullptr);
        // Two distinct row colours let the defaults be told apart: even rows get {1,0,0,1} and odd
        // rows get {0,0,1,1}.
        t_jrgba one = {1, 0, 0, 1}, two = {0, 0, 1, 1};
        jdataview_setrowcolor1(dv, &one);
        jdataview_setrowcolor2(dv, &two);
    }
    // Frees the data view before the clients it names, then restores the hooks the mouse test may
    // have set to null.
    void TearDown() override {
        object_free(dv);
        object_free(full);
        object_free(bare);
        g_ui_hooks = saved_hooks;
    }
    // Gives the new client its data view so the begin and end methods can read inchange.
    RelayClient *make(t_class *c) {
        auto *x = static_cast<RelayClient *>(object_alloc(c));
        x->dv = dv;
        return x;
    }
    t_ui_hooks saved_hooks{};
    t_jdataview *dv = nullptr;
    RelayClient *full = nullptr, *bare = nullptr;
    t_jcolumn *col = nullptr;
};

TEST_F(DataViewClient, CellTextStaysInsideItsBufferWhateverTheClientWrites) {
    // Traced cases: {2,16} gives 15 'x' because the data view ends the text at size - 1; {2,1}
    // leaves only the terminator; {2,2048} gives 2047 'x', showing the caller's full size is used
    // rather than a fixed cap.
    struct Case {
        int textmode;
        long size;
        const char *want;  // null: size - 1 'x'
    } cases[] = {
        {0, 16, "row"}, {0, 3, "ro"}, {1, 16, ""}, {2, 16, nullptr}, {2, 1, ""}, {2, 2048, nullptr},
    };
    for (const Case &k : cases) {
        RelayRow r{"row", k.textmode};
        // Exactly `size` bytes on the heap, stale text in them: an unterminated
        // answer read with strlen would run off the end under the sanitizer.
        auto buf = std::make_unique<char[]>(k.size);
        // Fills the buffer with 'q' so a text the data view failed to terminate would show as
        // trailing q's, or run off the end.
        std::memset(buf.get(), 'q', k.size);
        EXPECT_EQ(jdataview_getcelltext(dv, S("c"), &r, buf.get(), k.size), 0);
        // A null want stands for size - 1 'x', which is 15 for size 16.
        std::string want = k.want ? k.want : std::string(k.size - 1, 'x');
        EXPECT_EQ(std::string(buf.get()), want) << "mode " << k.textmode << " size " << k.size;

        std::memset(buf.get(), 'q', k.size);
        t_rect cell = {1, 2, 3, 4};
        // The bare client has no tooltip method, yet the buffer must still come back as an empty
        // string.
        jdataview_setclient(dv, &bare->ob);  // lacks the tooltip method: the text is still emptied
        EXPECT_EQ(jdataview_getcelltooltip(dv, S("c"), &r, &cell, buf.get(), k.size), 0);
        EXPECT_STREQ(buf.get(), "");
        // Switches back so the next case asks the full client again.
        jdataview_setclient(dv, &full->ob);
    }
    // With size 0 the data view returns -1 without asking the client or touching the buffer, so
    // "old" survives.
    char none[4] = "old";
    RelayRow r{"row"};
    EXPECT_EQ(jdataview_getcelltext(dv, S("c"), &r, none, 0), -1) << "no room: not asked";
    EXPECT_STREQ(none, "old");

    // The model's own readers (the text export) go through the same relay.
    RelayRow a{"one", 2};
    void *rows[] = {&a, nullptr};
    char *out = nullptr;
    // The rows array ends with a null entry. The result is a heap block the caller releases with
    // free.
    jdataview_gettextinrows(dv, rows, "", &out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::strlen(out), 511u + 1) << "one cell of 511 bytes and the row's end";
    std::free(out);
}

TEST_F(DataViewClient, ValuesAndMenusAreClampedToWhatWasWrittenAndTheRoom) {
    RelayRow r{"row"};
    t_atom av[4];
    long count = 4;
    // The client gets room for 4, writes 2 and claims 100. The answer is clamped to the smaller of
    // what was written and the room, which is 2.
    ASSERT_EQ(jdataview_getcellvalue(dv, S("c"), &r, &count, av), 0);
    EXPECT_EQ(count, 2) << "claims 100, has room for 4, wrote 2";
    EXPECT_EQ(atom_getfloat(av), 2.5);
    EXPECT_EQ(atom_getlong(av + 1), 7);
    // With room for one, the client writes only av[0] and still claims 100; the clamp gives 1.
    count = 1;
    ASSERT_EQ(jdataview_getcellvalue(dv, S("c"), &r, &count, av), 0);
    EXPECT_EQ(count, 1);
    // With room for none, the call returns -1 and the client is not asked.
    count = 0;
    EXPECT_EQ(jdataview_getcellvalue(dv, S("c"), &r, &count, av), -1) << "no room: not asked";

    t_atom items[512];
    // n and current start at -5, so the checks show both were replaced by the client's 2 and 1.
    long n = -5, current = -5;
    char *enabled = nullptr;
    ASSERT_EQ(jdataview_getcellmenu(dv, S("c"), &r, &n, items, &enabled, &current), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(current, 1);
    ASSERT_NE(enabled, nullptr);
    EXPECT_EQ(enabled[0], 1);
    // The enable array belongs to the caller, who frees it with sysmem_freeptr to match the
    // client's sysmem_newptr.
    sysmem_freeptr(enabled);
    // A caller that wants no enable bytes: the client's block is freed for
    // it (the leak check at exit would name it otherwise).
    ASSERT_EQ(jdataview_getcellmenu(dv, S("c"), &r, &n, items, nullptr, nullptr), 0);
    EXPECT_EQ(n, 2);
}

TEST_F(DataViewClient, ALackingClientGetsEveryDefault) {
    // The bare client answers nothing, so each result below is the data view's own default.
    jdataview_setclient(dv, &bare->ob);
    // The text colour and style messages are set on the column, so what is tested is their absence
    // on the client, not on the column.
    jcolumn_setcelltextcolormsg(col, S("textcolor"));
    jcolumn_setcelltextstylemsg(col, S("textstyle"));
    RelayRow r{"row"};
    t_symbol *c = S("c");

    // The always-sent questions: asked, and the untouched answers are empty.
    char text[16] = "stale";
    // "stale" must be cleared even though the client wrote nothing.
    EXPECT_EQ(jdataview_getcelltext(dv, c, &r, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    t_atom av[4];
    long count = 4;
    EXPECT_EQ(jdataview_getcellvalue(dv, c, &r, &count, av), 0);
    EXPECT_EQ(count, 0) << "a client without the method wrote nothing";
    t_atom items[512];
    long n = 9, current = 9;
    // A non-null marker is preset so the test can see the data view reset it to null; the pointer
    // is never read.
    char *enabled = reinterpret_cast<char *>(1);
    EXPECT_EQ(jdataview_getcellmenu(dv, c, &r, &n, items, &enabled, &current), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(enabled, nullptr);
    EXPECT_EQ(current, -1);
    // The same kind of marker, used for the units pointer.
    t_atom *units = reinterpret_cast<t_atom *>(1);
    EXPECT_EQ(jdataview_getcellunitsyms(dv, c, &r, &count, &units), 0);
    EXPECT_EQ(units, nullptr);
    EXPECT_EQ(count, 0);
    t_jsurface *icon = reinterpret_cast<t_jsurface *>(1);
    EXPECT_EQ(jdataview_getcellicon(dv, c, &r, &icon), 0);
    EXPECT_EQ(icon, nullptr);
    t_fourcc *types = nullptr;
    // allocated starts at 1 to show the data view resets it to 0 when no list was made.
    char allocated = 1;
    EXPECT_EQ(jdataview_getcellfiletypes(dv, c, &r, &count, &types, &allocated), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(jdataview_getcellfilterval(dv, c, &r), nullptr);
    char description[2048];
    // Filled with 'q' so an unterminated description would fail the string check.
    std::memset(description, 'q', sizeof description);
    EXPECT_EQ(jdataview_getcelldescription(dv, c, &r, description), 0);
    EXPECT_STREQ(description, "");

    // The optional ones: not asked, and the stated default.
    long length = 77;
    // Returns -1 and leaves 77 in place, because the do-nothing method is not accepted as an
    // answer.
    EXPECT_EQ(jdataview_getcelltextlength(dv, c, &r, &length), -1) << "the do-nothing method counts as none";
    EXPECT_EQ(length, 77);
    // Editable defaults to 1 when the client cannot say.
    EXPECT_EQ(jdataview_getcelleditable(dv, c, &r), 1);
    // Gives 0 for this client; the full client, which has getcellcolor, gets 1 in the next test.
    EXPECT_EQ(jdataview_colorbycell(dv), 0);
    t_jrgba one, two, got;
    jdataview_getrowcolor1(dv, &one);
    jdataview_getrowcolor2(dv, &two);
    // Rows 0 to 3 alternate the odd flag. Even ones must get the first row colour and odd ones the
    // second, for rows and cells alike.
    for (long row = 0; row < 4; ++row) {
        jdataview_getrowcolor(dv, &r, row & 1, &got);
        EXPECT_TRUE(same(got, row & 1 ? two : one)) << "row " << row;
        jdataview_getcellcolor(dv, c, &r, row & 1, &got);
        EXPECT_TRUE(same(got, row & 1 ? two : one)) << "cell of row " << row;
    }
    // Preset to 9s so the default text colour has to overwrite every channel.
    t_jrgba colour = {9, 9, 9, 9};
    jdataview_getcelltextcolor(dv, c, &r, &colour);
    EXPECT_TRUE(same(colour, kivo::ui::jdataview_textcolor_default()));
    // The preset 5 must become the default style, 0.
    long style = 5;
    jdataview_getcelltextstyle(dv, c, &r, &style);
    EXPECT_EQ(style, 0);
    // The bare client has no method for any of the four selection relays, and neither they nor any
    // clue hook may record anything.
    jdataview_selected(dv, c, &r);
    jdataview_selectedrow(dv, &r);
    jdataview_doubleclick(dv, c, &r);
    jdataview_contextualclick(dv, c, &r);
    EXPECT_TRUE(g_relay_heard.empty());
}

TEST_F(DataViewClient, AClientThatAnswersIsAskedAndOverridesTheDefaults) {
    // Text colour and style are asked only through the column's messages, so both are set here.
    jcolumn_setcelltextcolormsg(col, S("textcolor"));
    jcolumn_setcelltextstylemsg(col, S("textstyle"));
    RelayRow r{"row"}, locked{"locked"};
    locked.editable = 0;
    t_symbol *c = S("c");
    long length = 0;
    // A return of 0 and a length of 42 show the client was asked.
    EXPECT_EQ(jdataview_getcelltextlength(dv, c, &r, &length), 0);
    EXPECT_EQ(length, 42);
    EXPECT_EQ(jdataview_getcelleditable(dv, c, &r), 1);
    EXPECT_EQ(jdataview_getcelleditable(dv, c, &locked), 0);
    EXPECT_EQ(jdataview_colorbycell(dv), 1);
    t_jrgba two, got;
    jdataview_getrowcolor2(dv, &two);
    // Odd row: the client sets red to 0.25, while blue is still the preset odd-rows colour's blue,
    // 1.
    jdataview_getrowcolor(dv, &r, 1, &got);
    EXPECT_EQ(got.red, 0.25);
    EXPECT_EQ(got.blue, two.blue) << "preset to the odd rows' colour";
    // The cell colour starts from the same preset, and the client adds green 0.75.
    jdataview_getcellcolor(dv, c, &r, 1, &got);
    EXPECT_EQ(got.green, 0.75);
    EXPECT_EQ(got.blue, two.blue);
    t_jrgba colour;
    // The text colour starts from the data view's default, and the client changes only blue, to
    // 0.5.
    jdataview_getcelltextcolor(dv, c, &r, &colour);
    t_jrgba want = kivo::ui::jdataview_textcolor_default();
    want.blue = 0.5;
    EXPECT_TRUE(same(colour, want)) << "preset to the default, then the client's change";
    long style = 0;
    // The client heard the presets 0 0 and set the style to 2.
    jdataview_getcelltextstyle(dv, c, &r, &style);
    EXPECT_EQ(style, 2);
    jdataview_selected(dv, c, &r);
    jdataview_selectedrow(dv, &r);
    // The client answers level 3, so a spacing of 12.5 gives 37.5; a spacing of 0 gives 0.
    jcolumn_setindentspacing(col, 12.5);
    EXPECT_EQ(jdataview_getcellindent(dv, c, &r), 37.5);
    jcolumn_setindentspacing(col, 0);
    EXPECT_EQ(jdataview_getcellindent(dv, c, &r), 0);

    // Only the logging methods appear in the record. Text length, colour and indent leave no line,
    // and selected shows as "click".
    std::vector<std::string> want_heard = {
        "getcelleditable c row", "getcelleditable c locked", "getrowcolor row 1", "getcellcolor c row",
        "textstyle preset 0 0", "click c row", "selectedrow row"};
    EXPECT_EQ(g_relay_heard, want_heard);
}

TEST_F(DataViewClient, AnEditIsOneBracketWithInchangeSetInside) {
    RelayRow r{"row"};
    t_symbol *c = S("c");
    // Names the value selector and the begin and end selectors that bracket an edit.
    jcolumn_setvaluemsg(col, S("value"), S("begin"), S("end"));
    jdataview_begincellchange(dv, c, &r);
    EXPECT_EQ(dv->inchange, 1);
    t_atom steps[] = {kivo::test::F(1.5), kivo::test::L(2)};
    // Two atoms give "1.5 2"; the second call, with count 1, sends only the first.
    jdataview_setcellvalue(dv, c, &r, 2, steps);
    jdataview_setcellvalue(dv, c, &r, 1, steps);
    jdataview_endcellchange(dv, c, &r);
    EXPECT_EQ(dv->inchange, 0);
    std::vector<std::string> want = {"begin c row inchange=1", "value c row 1.5 2", "value c row 1.5",
                                     "end c row inchange=0"};
    EXPECT_EQ(g_relay_heard, want);

    // Without selectors the flag still brackets the edit.
    g_relay_heard.clear();
    // With null begin and end selectors, the flag still goes 1 then 0 and nothing is heard.
    jcolumn_setvaluemsg(col, S("value"), nullptr, nullptr);
    jdataview_begincellchange(dv, c, &r);
    EXPECT_EQ(dv->inchange, 1);
    jdataview_endcellchange(dv, c, &r);
    EXPECT_EQ(dv->inchange, 0);
    EXPECT_TRUE(g_relay_heard.empty());

    // A check box column sends its state to its selector.
    jcolumn_setcheckbox(col, S("value"));
    t_atom on = kivo::test::L(1);
    jdataview_setcellvalue(dv, c, &r, 1, &on);
    EXPECT_EQ(g_relay_heard, std::vector<std::string>{"value c row 1"});
}

TEST_F(DataViewClient, EditorKindComesFromTheColumnUnlessItsSelectorAnswers) {
    RelayRow r{"row"};
    t_symbol *c = S("c");
    long kind = -1, flags = -1;
    t_symbol *options = nullptr;
    // A plain column without a row-kind message answers kind 0.
    jdataview_getcellcomponent(dv, c, &r, &kind, &flags, &options);
    EXPECT_EQ(kind, 0);

    // A check box column answers kind 1, flags 0 and the empty symbol.
    jcolumn_setcheckbox(col, S("value"));
    kind = flags = -1;
    jdataview_getcellcomponent(dv, c, &r, &kind, &flags, &options);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(options, S(""));
    // Without a client, the column's own kind is still given.
    jdataview_setclient(dv, nullptr);
    kind = -1;
    jdataview_getcellcomponent(dv, c, &r, &kind, &flags, &options);
    EXPECT_EQ(kind, 1) << "the column's kind needs no client";
    jdataview_setclient(dv, &full->ob);

    // With a row-kind message, the client first hears the column's presets (1, 0 and the empty
    // symbol), then overrides them with 3, 7 and "opts".
    jcolumn_setrowcomponentmsg(col, S("rowkind"));
    jdataview_getcellcomponent(dv, c, &r, &kind, &flags, &options);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(flags, 7);
    EXPECT_EQ(options, S("opts"));
    EXPECT_EQ(g_relay_heard, std::vector<std::string>{"rowkind preset 1 0 ''"});
}

TEST_F(DataViewClient, MouseOverCellsShowsTheClueThenCallsTheClient) {
    t_symbol *c = S("c");
    jcolumn_setcellcluemsg(col, S("clue"));
    jcolumn_setcellentermsg(col, S("enter"));
    jcolumn_setcellmovedmsg(col, S("moved"));
    jcolumn_setcellexitmsg(col, S("exit"));
    // Cases: plain and minus pass their kind, 1 or -1, straight to the window. notext and notitle
    // lack one half, so nothing is written. stored is looked up and written with kind 0. unstored
    // (answer -1) and half (no text) write nothing.
    struct Case {
        RelayRow row;
        const char *shown;  // null: no clue written
    } cases[] = {
        {{"plain", 0, 1, "Title", "some text", 0, 1}, "clue.write 1 'Title' 'some text'"},
        {{"minus", 0, 1, "T", "x", 0, -1}, "clue.write -1 'T' 'x'"},
        {{"notext", 0, 1, "Title", nullptr, 0, 1}, nullptr},
        {{"notitle", 0, 1, nullptr, "text", 0, 1}, nullptr},
        {{"stored", 0, 1, "kvclass", "known", 1, 1}, "clue.write 0 'Known' 'stored clue'"},
        {{"unstored", 0, 1, "kvclass", "nothing", 1, 1}, nullptr},
        {{"half", 0, 1, "kvclass", "halfknown", 1, 1}, nullptr},
    };
    // Each case enters, moves and exits once. The expected order is the client's clue answer, the
    // clue write if any, enter, moved, then the window cleared before exit reaches the client.
    for (Case &k : cases) {
        g_relay_heard.clear();
        jdataview_cellenter(dv, c, &k.row, 1.25, -3.5);
        jdataview_cellmove(dv, c, &k.row, 2.75, 4.5);
        jdataview_cellexit(dv, c, &k.row, 10.5, 0.125);
        std::vector<std::string> want = {std::string("clue c ") + k.row.name};
        if (k.shown) want.push_back(k.shown);
        std::string at = std::string(" c ") + k.row.name;
        want.push_back("enter" + at + " 1.25 -3.5");
        want.push_back("moved" + at + " 2.75 4.5");
        want.push_back("clue.clear");
        want.push_back("exit" + at + " 10.5 0.125");
        EXPECT_EQ(g_relay_heard, want) << k.row.name;
    }

    // Without the clue window's hooks nothing is shown, and the rest goes on.
    g_ui_hooks.clue_writetext = nullptr;
    g_ui_hooks.clue_clear = nullptr;
    g_ui_hooks.clue_getmessage = nullptr;
    g_relay_heard.clear();
    jdataview_cellenter(dv, c, &cases[0].row, 1, 2);
    jdataview_cellexit(dv, c, &cases[0].row, 1, 2);
    EXPECT_EQ(g_relay_heard, (std::vector<std::string>{"clue c plain", "enter c plain 1 2", "exit c plain 1 2"}));
}

TEST_F(DataViewClient, CustomPaintCallsTheClientsFunctionWithItsArguments) {
    RelayRow r{"row"};
    // The address of a local int is passed as the patcher view; only the pointer value is
    // compared.
    int pv_token = 0;
    auto *pv = reinterpret_cast<t_object *>(&pv_token);
    jdataview_clientpaintcell(dv, S("paint"), pv, S("c"), &r, 1, 4, 120.5, 17.25);
    // A null selector, and a selector the client lacks, both reach nothing.
    jdataview_clientpaintcell(dv, nullptr, pv, S("c"), &r, 1, 4, 1, 1);
    jdataview_clientpaintcell(dv, S("nosuch"), pv, S("c"), &r, 1, 4, 1, 1);
    EXPECT_EQ(g_relay_heard, std::vector<std::string>{relay_fmt("paint %p c row 1 4 120.5 17.25",
                                                                static_cast<void *>(pv))});
}

// Every relay once with one of the four missing: the client hears nothing.
TEST_F(DataViewClient, NothingReachesTheClientWithoutDataViewClientRowOrColumn) {
    // Every column message is set, so only the one missing item can stop a relay.
    jcolumn_setvaluemsg(col, S("value"), S("begin"), S("end"));
    jcolumn_setcellcluemsg(col, S("clue"));
    jcolumn_setcellentermsg(col, S("enter"));
    jcolumn_setcellexitmsg(col, S("exit"));
    jcolumn_setcelltextcolormsg(col, S("textcolor"));
    jcolumn_setcelltextstylemsg(col, S("textstyle"));
    jcolumn_setrowcomponentmsg(col, S("rowkind"));
    jcolumn_setindentspacing(col, 10);
    RelayRow r{"row", 0, 1, "T", "x"};
    enum Missing { kDataView, kClient, kRow, kColumn };
    // Each pass leaves out exactly one of the four: a null data view, no client, a null row or a
    // null column.
    for (Missing m : {kDataView, kClient, kRow, kColumn}) {
        t_jdataview *d = m == kDataView ? nullptr : dv;
        // The client is set on the real data view even in the pass where d is null.
        jdataview_setclient(dv, m == kClient ? nullptr : &full->ob);
        void *row = m == kRow ? nullptr : &r;
        t_symbol *c = m == kColumn ? nullptr : S("c");
        g_relay_heard.clear();

        char text[8] = "stale";
        EXPECT_EQ(jdataview_getcelltext(d, c, row, text, sizeof text), -1);
        // The text buffer is still emptied when the relay returns -1.
        EXPECT_STREQ(text, "");
        t_atom av[2];
        long count = 2;
        EXPECT_EQ(jdataview_getcellvalue(d, c, row, &count, av), -1);
        // The count comes back as 0 when nothing was asked.
        EXPECT_EQ(count, 0);
        long length = 5;
        EXPECT_EQ(jdataview_getcelltextlength(d, c, row, &length), -1);
        EXPECT_EQ(jdataview_getcelleditable(d, c, row), -1);
        // The indent falls to 0, and the clue call returns 0 with null outputs for ismessage and
        // kind.
        EXPECT_EQ(jdataview_getcellindent(d, c, row), 0);
        char *title = nullptr, *cluetext = nullptr;
        EXPECT_EQ(jdataview_getcellclue(d, c, row, &title, &cluetext, nullptr, nullptr), 0);
        long style = 3;
        jdataview_getcelltextstyle(d, c, row, &style);
        // The style falls to the default 0 without the client being asked.
        EXPECT_EQ(style, 0);
        t_jrgba colour;
        if (m != kColumn) {  // these take no column (a cell's falls back to its row's)
            jdataview_getcellcolor(d, c, row, 0, &colour);
            jdataview_getrowcolor(d, row, 1, &colour);
            jdataview_selectedrow(d, row);
        }
        long kind = 0;
        // Null flags and options outputs must be accepted.
        jdataview_getcellcomponent(d, c, row, &kind, nullptr, nullptr);
        t_atom one = kivo::test::L(1);
        jdataview_setcellvalue(d, c, row, 1, &one);
        jdataview_selected(d, c, row);
        jdataview_begincellchange(d, c, row);
        jdataview_endcellchange(d, c, row);
        jdataview_cellenter(d, c, row, 1, 1);
        jdataview_cellmove(d, c, row, 1, 1);
        jdataview_cellexit(d, c, row, 1, 1);
        jdataview_clientpaintcell(d, S("paint"), nullptr, c, row, 0, 0, 1, 1);
        // Only the clue window hears a cell left (when there is a data view).
        std::vector<std::string> want;
        // Leaving a cell clears the clue window whenever a data view is given, even without
        // client, row or column. That clear is therefore the only expected line.
        if (m != kDataView) want.push_back("clue.clear");
        EXPECT_EQ(g_relay_heard, want) << "missing " << m;
    }
}

} // namespace
