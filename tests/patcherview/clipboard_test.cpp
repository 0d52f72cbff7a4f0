// The "clipboard" class over the clipboard's private copy (no display):
// what each kind of text counts as, the caches, reading dictionaries and
// legacy patcher text, and what damaged text does.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "editing_fixture.h"
#include "app/kivo_internal.h"
#include "kivo/binbuf.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "kivo/systemclip.h"
#include "runtime/patchertext_internal.h"

namespace {

using namespace kivo::test;

// Puts exactly text.size() bytes on the clipboard; TearDown's put("") empties it so no test sees
// the text left by another.
void put(const std::string &text) { systemclip_puttext(text.data(), static_cast<long>(text.size())); }

// Compresses into a handle that starts empty, then copies the result out up to its first zero
// byte, because std::string is built from the bare char pointer.
std::string compressed(const std::string &json) {
    t_handle h = sysmem_newhandle(0);
    compression_compressjson(json.data(), static_cast<int>(json.size()), h);
    std::string out(*h);
    sysmem_freehandle(h);
    return out;
}

// object_method answers with a void pointer, so integer results and arguments go through intptr_t
// in both directions.
long word_of(void *r) { return static_cast<long>(reinterpret_cast<intptr_t>(r)); }
void *arg(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }

const std::string k_twoboxes =
    R"({"boxes":[{"box":{"id":"obj-1","kivoclass":"newobj","text":"t b","patching_rect":[100,100,40,22]}},)"
    R"({"box":{"id":"obj-2","kivoclass":"newobj","text":"+ 1","patching_rect":[100,150,40,22]}}],"lines":[]})";
// The leading blanks check that detection skips whitespace before the opening brace.
const std::string k_onebox =
    R"(  {"boxes":[{"box":{"id":"obj-1","kivoclass":"newobj","text":"t b","patching_rect":[1,2,3,4]}}]})";

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        editing_initclasses();
        // The object is made in the "nobox" namespace, since these tests run with no window or
        // patcher.
        cb = static_cast<t_object *>(object_new(gensym("nobox"), gensym("clipboard")));
        ASSERT_NE(cb, nullptr);
    }
    void TearDown() override {
        // The object is freed before the clipboard is cleared; both steps run after every test.
        object_free(cb);
        put("");
    }
    long datatypes() { return word_of(object_method(cb, gensym("datatypes"))); }
    long objectcount() { return word_of(object_method(cb, gensym("objectcount"))); }
    long hasdatatype(long mask) { return word_of(object_method(cb, gensym("hasdatatype"), arg(mask))); }
    // The binbuf's text as "tobinbuf" left it, and the flag it answered.
    std::string tobinbuf(short *flag) {
        t_binbuf *b = binbuf_new();
        // The method must return 0 here, or the text checked below comes from a binbuf it never
        // filled.
        EXPECT_EQ(word_of(object_method(cb, gensym("tobinbuf"), b, flag)), 0);
        t_handle h = sysmem_newhandle(0);
        t_ptr_size size = 0;
        binbuf_totext(b, h, &size);
        std::string out;
        for (t_ptr_size i = 0; i < size; ++i)
            if ((*h)[i] != '\n' && (*h)[i] != '\r') out += (*h)[i];
        sysmem_freehandle(h);
        object_free(b);
        return out;
    }

    t_object *cb = nullptr;
};

TEST_F(Clipboard, EachKindOfTextHasItsTypesAndObjectCount) {
    struct Case {
        const char *what;
        std::string text;
        long types, count;
    } cases[] = {
        {"patcher JSON, two boxes", k_twoboxes, 5, 2},
        {"patcher JSON, one box, after blanks", k_onebox, 5, 1},
        {"compressed patcher JSON is not expanded for counting", compressed(k_twoboxes), 5, 0},
        {"attribute dictionary", R"({"attributes":{}})", 17, 0},
        {"JSON with neither key", R"({"other":1})", 1, 0},
        {"legacy, copy count 7", "kivo v2;\r#P window clipboard copycount 7;\r", 3, 2},
        {"legacy, copy count 1", "kivo v2;\r#P window clipboard copycount 1;\r", 3, 1},
        {"legacy, one object and a connection", "#P newex 10 10 50 196617 t b;\r#P connect 0 0 0 0;\r", 3, 1},
        {"legacy, two objects", "#N vpatcher 1 1 2 2;\r#P newex 1 1 1 1 t b;\r#P message 1 1 1 1 hi;\r#P pop;\r",
         3, 2},
        {"a box key whose object is not closed", R"({"boxes":[{"box":{"id":"obj-1")", 5, 0},
        {"plain text", "hello", 1, 0},
        {"nothing", "", 0, 0},
    };
    // Each case does a fresh put, so the cached answers from the previous case cannot leak in.
    for (const Case &c : cases) {
        put(c.text);
        EXPECT_EQ(datatypes(), c.types) << c.what;
        EXPECT_EQ(objectcount(), c.count) << c.what;
    }
    // The expected type values act as bit sets: 17 answers hasdatatype(16) but not hasdatatype(4).
    put(R"({"attributes":{"x":1}})");
    EXPECT_EQ(hasdatatype(4), 0) << "an attribute dictionary is not a patcher";
    EXPECT_EQ(hasdatatype(16), 1);
}

TEST_F(Clipboard, ResultsAreCachedUntilTheClipboardChanges) {
    put(k_twoboxes);
    // clipboard_readcount counts real clipboard reads; measuring from here keeps reads made by
    // earlier puts out of the total.
    const long before = clipboard_readcount();
    EXPECT_EQ(datatypes(), 5);
    EXPECT_EQ(datatypes(), 5);
    EXPECT_EQ(objectcount(), 2);
    EXPECT_EQ(objectcount(), 2);
    // Four queries cost only two reads: the first datatypes call and the first objectcount call
    // each fill their own cache, and the repeats use it.
    EXPECT_EQ(clipboard_readcount() - before, 2) << "one read for each cache";
    put("plain");
    // A new put changes the clipboard, so both caches are filled again and now report plain text.
    EXPECT_EQ(datatypes(), 1) << "a put moves the change number";
    EXPECT_EQ(objectcount(), 0);
}

TEST_F(Clipboard, TodictionaryReadsPlainAndCompressedJson) {
    // The same check runs on plain and compressed JSON, so either form has to expand into a
    // dictionary with a two-element "boxes" array.
    for (const std::string &text : {k_twoboxes, compressed(k_twoboxes)}) {
        put(text);
        t_dictionary *d = nullptr;
        ASSERT_EQ(word_of(object_method(cb, gensym("todictionary"), &d)), 0);
        ASSERT_NE(d, nullptr);
        long n = 0;
        t_atom *boxes = nullptr;
        EXPECT_EQ(dictionary_getatoms(d, gensym("boxes"), &n, &boxes), 0);
        EXPECT_EQ(n, 2);
        object_free(d);
    }
    // A null out-pointer is rejected with -1 instead of being written through.
    EXPECT_EQ(word_of(object_method(cb, gensym("todictionary"), nullptr)), -1);
}

TEST_F(Clipboard, TextThatDoesNotReadPostsTheConversionErrorAndGivesNoDictionary) {
    std::string damaged = compressed(k_twoboxes);
    // Six bytes in the middle are overwritten, so the compressed text no longer expands into valid
    // JSON.
    damaged.replace(damaged.size() / 2, 6, "AAAAAA");
    struct Case {
        const char *what;
        std::string text;
        bool posts;
    } cases[] = {
        {"unparsable JSON with boxes", R"({"boxes":[{"box":)", true},
        {"damaged compressed text", damaged, true},
        {"bytes that are not UTF-8 where JSON wants structure", "{\"boxes\":[\xff\xfe]}", true},
        {"JSON that is not a dictionary", "[1,2,3]", false},
    };
    for (const Case &c : cases) {
        put(c.text);
        PostCapture posts;
        // d starts as a non-null dummy, so the test proves the method writes nullptr on failure
        // and does not just leave it alone.
        t_dictionary *d = reinterpret_cast<t_dictionary *>(1);
        EXPECT_NE(word_of(object_method(cb, gensym("todictionary"), &d)), 0) << c.what;
        EXPECT_EQ(d, nullptr) << c.what;
        std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
        // A top-level array fails without posting anything, while real read failures post two
        // errors.
        if (!c.posts) {
            EXPECT_TRUE(errors.empty()) << c.what;
            continue;
        }
        // Exactly two errors: a fixed heading first, then the reader's own message, which may
        // vary, so only its presence is checked.
        ASSERT_EQ(errors.size(), 2u) << c.what;
        EXPECT_EQ(errors[0], "clipboard JSON conversion") << c.what;
        EXPECT_FALSE(errors[1].empty()) << c.what << ": the reader's own message follows";
    }
}

TEST_F(Clipboard, TobinbufWrapsHeaderlessTextAsAPatcherWhenAsked) {
    // Sizes of zero or less fall back to 640 by 480. With those, the expected header is "#N
    // vpatcher 100 100 740 580;".
    const long w = kivo_defaultpatcherwidth_get() > 0 ? kivo_defaultpatcherwidth_get() : 640;
    const long h = kivo_defaultpatcherheight_get() > 0 ? kivo_defaultpatcherheight_get() : 480;
    put("#P newex 10 10 50 196617 t b;\r");
    short flag = 1;
    std::string text = tobinbuf(&flag);
    EXPECT_EQ(flag, 0) << "the clipboard text had no header";
    const std::string head = "kivo v2;#N vpatcher 100 100 " + std::to_string(w + 100) + " " + std::to_string(h + 100) + ";";
    // rfind with a start position of 0 only matches at the beginning, so this checks that the text
    // starts with the wrapper header.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_NE(text.find("#P pop;"), std::string::npos) << text;

    // The same object line with a "kivo v2;" header in front: the flag stays 1 and no vpatcher
    // wrapper is added.
    put("kivo v2;\r#P newex 10 10 50 196617 t b;\r");
    flag = 1;
    text = tobinbuf(&flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(text.find("vpatcher"), std::string::npos) << "a text with its header is read as it is";

    // Headerless text with the flag at 0 is passed through unwrapped.
    put("#P newex 10 10 50 196617 t b;\r");
    flag = 0;
    text = tobinbuf(&flag);
    EXPECT_EQ(text.find("vpatcher"), std::string::npos) << "not asked for a patcher";
}

TEST_F(Clipboard, CopyTextIsReadBetweenItsLineAndTheNextEndMark) {
    struct Case {
        const char *what;
        std::string text;
        const char *want; // null: the handle is left alone
    } cases[] = {
        {"quoted, closed by #E", "kivo v2;\r#P window clipboard copytext \"hello there\"\r#E;\r", "hello there"},
        {"without #E: to the end, never a negative length", "kivo v2;\r#P window clipboard copytext abc", "abc"},
        {"no copy text line", "kivo v2;\r#P newex 1 1 1 1 t b;\r", nullptr},
        {"not legacy text", R"({"boxes":[]})", nullptr},
    };
    for (const Case &c : cases) {
        put(c.text);
        // The 4-byte handle holds "old" and its terminator, so a handle the method left alone can
        // be told apart from one it filled.
        t_handle h = sysmem_newhandle(4);
        std::memcpy(*h, "old", 4);
        object_method(cb, gensym("getcopytext"), h);
        EXPECT_STREQ(*h, c.want ? c.want : "old") << c.what;
        sysmem_freehandle(h);
    }
}

TEST_F(Clipboard, DictionariesRoundTripAndImagesCannotBeSet) {
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("answer"), 42);
    for (long compress : {0L, 1L}) {
        // The clipboard is cleared on each pass, so a successful read can only come from the
        // dictionary just written, compressed or not.
        put("");
        EXPECT_EQ(word_of(object_method(cb, gensym("fromdictionary_compress"), d, arg(compress))), 0);
        t_dictionary *back = nullptr;
        ASSERT_EQ(word_of(object_method(cb, gensym("todictionary"), &back)), 0) << compress;
        t_atom_long v = 0;
        dictionary_getlong(back, gensym("answer"), &v);
        EXPECT_EQ(v, 42) << compress;
        object_free(back);
    }
    object_free(d);
    // setdata with type 8 is refused with -1 and getdatasize then reports nothing stored, while
    // type 1 accepts the 3 bytes and reports size 3.
    EXPECT_EQ(word_of(object_method(cb, gensym("setdata"), arg(3), arg(8), "abc")), -1);
    EXPECT_EQ(word_of(object_method(cb, gensym("getdatasize"), arg(8))), 0);
    EXPECT_EQ(word_of(object_method(cb, gensym("setdata"), arg(3), arg(1), "abc")), 0);
    EXPECT_EQ(word_of(object_method(cb, gensym("getdatasize"), arg(1))), 3);
}

} // namespace
