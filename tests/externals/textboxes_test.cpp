// The text boxes shipped as externals, "message.kvo" and "comment.kvo",
// found along the search path as any run finds them: what a message box
// sends for its text and its input ($1-$9, commas, semicolons), "set",
// "append" and "prepend", editing, and a save and load of both boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "externals/textboxes/message_eval.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_writer.h"

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::S;
using kivo::test::Y;

// Adds the externals folder to the search path once per process: the function-local static runs
// its lambda on the first call only, so every later call does nothing. A failed path lookup is
// reported with the folder name, but the add is still attempted.
void find_externals() {
    static bool done = [] {
        short folder = 0;
        char file[KIVO_FILENAME_MAX];
        EXPECT_EQ(path_frompathname(KIVO_BOX_EXTERNALS_DIR, &folder, file), 0) << KIVO_BOX_EXTERNALS_DIR;
        path_addsearchpath(folder, 0);
        return true;
    }();
    (void)done;
}

// Joins each atom's text, as atom_text gives it, with single spaces; zero atoms give "". For
// example, {L(3), F(4.5)} gives "3 4.5".
std::string text_of(long ac, const t_atom *av) {
    std::string s;
    for (long i = 0; i < ac; ++i) {
        if (i) s += ' ';
        s += kivo::msgbox::atom_text(av + i);
    }
    return s;
}

// The atoms a box's text is read into.
std::vector<t_atom> parse(const char *text) {
    // The text is copied with its terminating nul into a writable buffer, because
    // atombuf_text_flags takes the address of a char pointer. The length passed leaves out the
    // nul. The atoms are copied into the vector before atombuf_free, so the result does not depend
    // on the buffer.
    t_atombuf *b = atombuf_new(0, nullptr);
    std::vector<char> buf(text, text + std::strlen(text) + 1);
    char *p = buf.data();
    atombuf_text_flags(&b, &p, static_cast<long>(std::strlen(text)), 0);
    std::vector<t_atom> out(b->a_argv, b->a_argv + b->a_argc);
    atombuf_free(b);
    return out;
}

// "receiver: atoms" or "out: atoms" per message.
std::vector<std::string> sent(const char *text, std::vector<t_atom> input) {
    // Each evaluated message becomes one line, labelled "out" when it has no receiver. For
    // example, "x $1; rcv hi $1" with input 9 gives "out: x 9" and then "rcv: hi 9".
    std::vector<t_atom> t = parse(text);
    std::vector<std::string> out;
    for (const auto &m : kivo::msgbox::evaluate(static_cast<long>(t.size()), t.data(),
                                                 static_cast<long>(input.size()), input.data()))
        out.push_back(std::string(m.receiver ? m.receiver->name : "out") + ": " +
                      text_of(static_cast<long>(m.atoms.size()), m.atoms.data()));
    return out;
}

TEST(MessageText, DollarsCommasAndSemicolonsSplitAndSubstitute) {
    struct Case {
        const char *text;
        std::vector<t_atom> input;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"hello 1 2.5", {}, {"out: hello 1 2.5"}},
        {"$1 $2", {L(3), F(4.5)}, {"out: 3 4.5"}},
        {"$2 $1", {Y("a"), Y("b")}, {"out: b a"}},
        // Missing input atoms are 0, and so are all of them for a click.
        {"set $1 $3", {L(7)}, {"out: set 7 0"}},
        {"$9", {}, {"out: 0"}},
        // Inside a word the atom's text replaces "$N".
        {"file$1-$2.txt", {L(4), Y("b")}, {"out: file4-b.txt"}},
        {"a, b 2, 3", {}, {"out: a", "out: b 2", "out: 3"}},
        {"x $1; rcv hi $1, there; other 5", {L(9)},
         {"out: x 9", "rcv: hi 9", "rcv: there", "other: 5"}},
        // A leading semicolon sends to a receiver only.
        {"; rcv 1 2", {}, {"rcv: 1 2"}},
        // The receiver's name may come from the input.
        {"; $1 go", {Y("dest")}, {"dest: go"}},
        // Empty messages are dropped.
        {", , a,;", {}, {"out: a"}},
        {"", {}, {}},
    };
    // SCOPED_TRACE puts the case's text on any failure inside the loop, so a failing row can be
    // found in the table.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sent(c.text, c.input), c.expected);
    }
}

// ---- boxes in a patcher

// Records what reaches it, as "selector atoms".
struct t_sink {
    // The object header is the only member: a sink keeps nothing itself and writes every message
    // it gets into g_seen.
    t_object ob;
};
// Points at the running fixture's vector between SetUp and TearDown and is null otherwise, so
// anything a sink gets outside a test is dropped.
std::vector<std::string> *g_seen = nullptr;
t_class *g_sink = nullptr;

// Records the selector, then a space and the atoms if there are any. A "list" of 1 and b becomes
// "list 1 b"; a bang becomes just "bang".
void sink_record(t_sink *, t_symbol *s, long ac, t_atom *av) {
    if (g_seen) g_seen->push_back(std::string(s->name) + (ac ? " " + text_of(ac, av) : ""));
}
// A single int or float is wrapped in one atom under its own selector, so it is recorded as, for
// example, "int 4" or "float 2.5".
void sink_int(t_sink *x, t_atom_long n) {
    t_atom a = L(n);
    sink_record(x, S("int"), 1, &a);
}
void sink_float(t_sink *x, double f) {
    t_atom a = F(f);
    sink_record(x, S("float"), 1, &a);
}
void sink_bang(t_sink *x) { sink_record(x, S("bang"), 0, nullptr); }

// Arguments are ignored; every sink is alike and differs only in where it is wired.
void *sink_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<t_sink *>(object_alloc(g_sink));
    return x;
}

void make_sink_class() {
    // The early return keeps the class from being made twice when later tests run SetUp again.
    if (g_sink) return;
    using kivo::test::as_method;
    t_class *c = class_new("kvt_msgsink", as_method(sink_new), nullptr, sizeof(t_sink), nullptr, AT_GIMME, 0);
    class_addmethod(c, as_method(sink_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(sink_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(sink_bang), "bang", 0);
    class_addmethod(c, as_method(sink_record), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(sink_record), "anything", AT_GIMME, 0);
    // Registered under "box", so the patcher's "kvt_msgsink" object box and the object_new call in
    // SetUp both find it.
    class_register(S("box"), c);
    g_sink = c;
}

t_dictionary *json(const char *text) {
    t_jsonreader *r = jsonreader_new();
    t_atom result;
    long err = jsonreader_parse(r, text, &result);
    object_free(r);
    // A parse error gives nullptr, which SetUp checks with ASSERT_NE before using the result.
    return err ? nullptr : static_cast<t_dictionary *>(atom_getobj(&result));
}

class TextBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        // The externals must be on the path, and the sink class made, before the patcher is built
        // from the dictionary, because its boxes name "message", "comment" and "kvt_msgsink".
        // g_seen is set before anything can send.
        find_externals();
        make_sink_class();
        g_seen = &seen;
        // The message box obj-1 is wired to the sink obj-2. Its "; kvt_rcv" part goes to the
        // receiver bound at the end of SetUp. The comment's commas and semicolons are there to
        // show that they stay in its text.
        t_dictionary *d = json(R"({"boxes":[
            {"box":{"kivoclass":"message","id":"obj-1","text":"$1 $2, foo; kvt_rcv hi $1","patching_rect":[20,20,120,22]}},
            {"box":{"kivoclass":"newobj","id":"obj-2","text":"kvt_msgsink","patching_rect":[20,80,100,22]}},
            {"box":{"kivoclass":"comment","id":"obj-3","text":"a note, with; signs","patching_rect":[200,20,150,20]}}],
          "lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]})");
        ASSERT_NE(d, nullptr);
        t_atom a;
        atom_setobj(&a, d);
        patcher = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
        object_free(d);
        ASSERT_NE(patcher, nullptr);
        msg = jpatcher_getboxfromid(patcher, S("obj-1"));
        comment = jpatcher_getboxfromid(patcher, S("obj-3"));
        ASSERT_NE(msg, nullptr);
        ASSERT_EQ(object_classname(msg), S("message"));
        ASSERT_NE(comment, nullptr);
        ASSERT_EQ(object_classname(comment), S("comment"));
        // A second sink, bound as the thing of the symbol kvt_rcv. Messages to that receiver land
        // in the same seen vector, in sending order, after the outlet's messages.
        receiver = static_cast<t_object *>(object_new(S("box"), S("kvt_msgsink")));
        S("kvt_rcv")->thing = receiver;
    }
    void TearDown() override {
        // The symbol is unbound before the receiver is freed, so the symbol is never left holding
        // a freed object. g_seen is cleared last.
        S("kvt_rcv")->thing = nullptr;
        if (receiver) object_free(receiver);
        if (patcher) object_free(patcher);
        g_seen = nullptr;
    }
    std::string box_text(t_object *box) {
        // Reads the box's text through its text field's "getptr"; a null pointer gives "".
        const char *t = static_cast<const char *>(object_method(jbox_get_textfield(box), S("getptr")));
        return t ? t : "";
    }
    std::vector<std::string> seen;
    t_object *patcher = nullptr, *msg = nullptr, *comment = nullptr, *receiver = nullptr;
};

TEST_F(TextBoxes, EveryInputSendsTheTextWithItsAtoms) {
    // Shown on one line, as typed: a break after the semicolon would make
    // the box measure taller than its text field draws.
    EXPECT_EQ(box_text(msg), "$1 $2, foo; kvt_rcv hi $1");
    t_atom two[2] = {L(1), Y("b")};
    // With input 1 and b, $1 is 1 and $2 is b. "1 b" starts with a number, so it leaves the outlet
    // as "list"; "foo" leaves on its own; "hi 1" goes to kvt_rcv.
    typedmess(msg, S("list"), 2, two);
    EXPECT_EQ(seen, (std::vector<std::string>{"list 1 b", "foo", "hi 1"}));
    seen.clear();
    // A bang has no atoms, so every $N becomes 0.
    object_method(msg, S("bang"));
    EXPECT_EQ(seen, (std::vector<std::string>{"list 0 0", "foo", "hi 0"}));
    seen.clear();
    t_atom f = F(2.5);
    // A float fills only $1 (2.5); $2 becomes 0.
    typedmess(msg, S("float"), 1, &f);
    EXPECT_EQ(seen, (std::vector<std::string>{"list 2.5 0", "foo", "hi 2.5"}));
    seen.clear();
    // A word input: "$1" is the word itself.
    t_atom w = L(3);
    // For a "go 3" message, $1 is the selector go and $2 is 3, so the receiver gets "hi go".
    typedmess(msg, S("go"), 1, &w);
    EXPECT_EQ(seen, (std::vector<std::string>{"go 3", "foo", "hi go"}));
}

TEST_F(TextBoxes, SingleNumbersAndWordsLeaveAsTheirOwnMessages) {
    struct Case {
        const char *set;
        const char *expected;
    };
    const Case cases[] = {{"5", "int 5"}, {"2.5", "float 2.5"}, {"bang", "bang"}, {"1 2 3", "list 1 2 3"},
                          {"hello there", "hello there"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        std::vector<t_atom> atoms = parse(c.set);
        // "set" only replaces the text. seen is cleared before the bang, so the check covers just
        // what the bang sends.
        typedmess(msg, S("set"), static_cast<short>(atoms.size()), atoms.data());
        seen.clear();
        object_method(msg, S("bang"));
        EXPECT_EQ(seen, std::vector<std::string>{c.expected});
    }
}

TEST_F(TextBoxes, SetAppendAndPrependChangeTheTextWithoutSending) {
    t_atom a[2] = {Y("x"), L(2)};
    typedmess(msg, S("set"), 2, a);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(box_text(msg), "x 2");
    t_atom b = Y("end");
    typedmess(msg, S("append"), 1, &b);
    t_atom c = Y("start");
    typedmess(msg, S("prepend"), 1, &c);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(box_text(msg), "start x 2 end");
    object_method(msg, S("bang"));
    EXPECT_EQ(seen, std::vector<std::string>{"start x 2 end"});
    seen.clear();
    // "set" with no atoms empties the text. The bang that follows must send nothing at all, not
    // even an empty message.
    typedmess(msg, S("set"), 0, nullptr);
    EXPECT_EQ(box_text(msg), "");
    object_method(msg, S("bang"));
    EXPECT_TRUE(seen.empty()) << "an empty message box sends nothing";
}

TEST_F(TextBoxes, AnEditedTextIsWhatTheBoxSends) {
    // "settext" fills the text field and "enter" commits it as the box's text. The lone 4 after
    // the comma then leaves as "int 4".
    object_method(msg, S("settext"), "edited $1, 4");
    object_method(msg, S("enter"));
    t_atom a = L(8);
    typedmess(msg, S("int"), 1, &a);
    EXPECT_EQ(seen, (std::vector<std::string>{"edited 8", "int 4"}));
}

TEST_F(TextBoxes, AMissingReceiverIsReportedAndTheRestStillSent) {
    // kvt_nobody has no object bound to it. The check is that the message to kvt_rcv is still
    // sent, arriving as "int 2".
    object_method(msg, S("settext"), "; kvt_nobody 1; kvt_rcv 2");
    object_method(msg, S("enter"));
    object_method(msg, S("bang"));
    EXPECT_EQ(seen, std::vector<std::string>{"int 2"});
}

TEST_F(TextBoxes, CommentsHaveNoInletsOrOutletsAndKeepTheirTextAsTyped) {
    EXPECT_EQ(object_attr_getlong(comment, S("numinlets")), 0);
    EXPECT_EQ(object_attr_getlong(comment, S("numoutlets")), 0);
    EXPECT_EQ(box_text(comment), "a note, with; signs");
    EXPECT_EQ(object_attr_getlong(msg, S("numinlets")), 1);
    EXPECT_EQ(object_attr_getlong(msg, S("numoutlets")), 1);
    t_atom a[2] = {Y("new"), L(1)};
    // A comment takes "set" like a message box, yet its fixture text kept its comma and semicolon
    // as typed.
    typedmess(comment, S("set"), 2, a);
    EXPECT_EQ(box_text(comment), "new 1");
}

TEST_F(TextBoxes, SavedAndLoadedBothBoxesKeepTheirTextAndWork) {
    object_method(comment, S("settext"), "edited, note");
    object_method(comment, S("enter"));
    t_dictionary *saved = dictionary_new();
    // The saved dictionary holds the patcher under "patcher". A second patcher is built from that
    // inner dictionary, and the outer one is freed only after the build.
    jpatcher_appendtodictionary(patcher, saved);
    t_object *inner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(saved, S("patcher"), &inner), 0);
    t_atom a;
    atom_setobj(&a, inner);
    auto *again = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
    object_free(saved);
    ASSERT_NE(again, nullptr);
    t_object *m2 = jpatcher_getboxfromid(again, S("obj-1"));
    t_object *c2 = jpatcher_getboxfromid(again, S("obj-3"));
    ASSERT_NE(m2, nullptr);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(object_classname(m2), S("message"));
    // The reloaded message box must have the same text, and the comment must keep the edited text
    // and its position of 200, 20 from the original rect.
    EXPECT_EQ(box_text(m2), box_text(msg));
    EXPECT_EQ(object_classname(c2), S("comment"));
    EXPECT_EQ(box_text(c2), "edited, note");
    t_rect r{};
    jbox_get_patching_rect(c2, &r);
    EXPECT_EQ(r.x, 200);
    EXPECT_EQ(r.y, 20);
    // The reloaded message box is wired to its own new sink, which also records into seen. The
    // bang therefore gives the same three lines as a bang on the original box.
    object_method(m2, S("bang"));
    EXPECT_EQ(seen, (std::vector<std::string>{"list 0 0", "foo", "hi 0"}));
    object_free(again);
}

} // namespace
