// The text window on a virtual X server: files opened as text whatever
// their bytes, saved as UTF-8 with LF, the editor rebuilt when a save
// changes the syntax, finding, lines selected from an error status, the
// close question, and the owner protocol.
#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "kernel/classhelp.h"
#include "kivo/jwind.h"
#include "patcherview/pv_fixture.h"
#include "x11_pixels.h"
#include "xtest_input.h"

#include <X11/keysym.h>
#include "windows/jed_internal.h"
#include "windows/jwind_internal.h"
#include "windows/kivotoplevelwindow.h"

namespace {

using kivo::classhelp::as_method;
using kivo::test::PostCapture;

// Interns a C string as a symbol; the tests compare symbols by pointer, as in S(c.name) against
// the title attribute, so equal text must give the same symbol.
t_symbol *S(const char *s) { return gensym(s); }

// Reinterprets a window object as its t_jed to reach editor, frame, wind and fontsize directly;
// the tests use it only on objects from make, open or newest_jed.
t_jed *as_jed(t_object *o) { return reinterpret_cast<t_jed *>(o); }

// Asks the window for its text through "gettext", which fills a length and a buffer; the string is
// built from that length, so embedded NUL bytes survive, and the buffer is then freed with
// sysmem_freeptr. A null buffer gives an empty string.
std::string text_of(t_object *ed) {
    char *text = nullptr;
    long size = 0;
    object_method(ed, S("gettext"), &size, &text);
    std::string out = text ? std::string(text, static_cast<size_t>(size)) : "";
    if (text) sysmem_freeptr(text);
    return out;
}

// Reads in binary mode so the exact saved bytes, with no line-ending translation, can be compared.
std::string read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode, so CR, NUL and other raw bytes reach the file exactly as given.
void write_file(const std::filesystem::path &p, const std::string &bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Only error-kind posts, and only those made since this capture was created.
std::vector<std::string> errors(PostCapture &p) { return p.texts(POST_KIND_ERROR); }

// An owner object that records what the window tells it.
struct Owner {
    // The object header comes first so object_alloc of sizeof(Owner) yields a valid object, and
    // each method below receives the Owner pointer.
    t_object ob;
};
// Created once on first use and shared by every test in the process.
t_class *s_owner_class = nullptr;
// The globals below record what the window sends to the owner or set what the owner answers; SetUp
// resets all of them before each test.
std::string s_edclose_text;
int s_edclose_calls = 0;
long s_edsave_answer = 0;
std::string s_edsave_text;
const char *s_errorstatus = nullptr;
long s_copy_answer = 0;
int s_copy_calls = 0;

// Counts each "edclose" and keeps a copy of the length bytes behind the handle; the final t_jed
// argument is not used.
void owner_edclose(Owner *, char **h, long length, t_jed *) {
    ++s_edclose_calls;
    s_edclose_text.assign(*h, static_cast<size_t>(length));
}
// Copies the offered text and returns s_edsave_answer; with 1 the test at saving expects no file
// to be written and the window to be clean.
long owner_edsave(Owner *, char **h, long length, const char *, short) {
    s_edsave_text.assign(*h, static_cast<size_t>(length));
    return s_edsave_answer;
}
// Hands back the current status text; nullptr means the owner has no error status.
void owner_geterrorstatus(Owner *, char **text) { *text = const_cast<char *>(s_errorstatus); }
// Registered as AT_GIMMEBACK, so it answers through rv: each call is counted and rv is set to
// s_copy_answer.
t_kivo_err owner_copy(Owner *, t_symbol *, long, t_atom *, t_atom *rv) {
    ++s_copy_calls;
    atom_setlong(rv, s_copy_answer);
    return KIVO_ERR_NONE;
}

// On the first call registers the class in the "nobox" namespace with its four methods; later
// calls only allocate a new instance.
t_object *new_owner() {
    if (!s_owner_class) {
        s_owner_class = class_new("jedtestowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(s_owner_class, as_method(owner_edclose), "edclose", AT_CANT, 0);
        class_addmethod(s_owner_class, as_method(owner_edsave), "edsave", AT_CANT, 0);
        class_addmethod(s_owner_class, as_method(owner_geterrorstatus), "geterrorstatus", AT_CANT, 0);
        class_addmethod(s_owner_class, as_method(owner_copy), "copy", AT_GIMMEBACK, 0);
        class_register(S("nobox"), s_owner_class);
    }
    return static_cast<t_object *>(object_alloc(s_owner_class));
}

// The report shape that "seterror" reads: a "line" number and a "msg" string. The caller frees the
// dictionary.
t_dictionary *error_report(t_atom_long line, const char *msg) {
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("line"), line);
    dictionary_appendstring(d, S("msg"), msg);
    return d;
}

// Passes the dictionary as one object atom through a typed call; no return value is asked for.
void seterror(t_object *ed, t_dictionary *d) {
    t_atom a;
    atom_setobj(&a, d);
    object_method_typed(ed, S("seterror"), 1, &a, nullptr);
}

// Turns the editor's highlighted character range into document positions and returns the text
// between them; with only a caret this is empty.
juce::String selection(t_jed *x) {
    const auto r = x->editor->getEditor().getHighlightedRegion();
    return x->editor->document.getTextBetween(juce::CodeDocument::Position(x->editor->document, r.getStart()),
                                              juce::CodeDocument::Position(x->editor->document, r.getEnd()));
}

class JedTest : public kivo::test::pv::PatcherViewTest {
protected:
    // Each test gets a scratch folder named by process id, its path id in folder for the file
    // calls, and owner globals set back to their defaults.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        dir = std::filesystem::temp_directory_path() / ("kivo_jed_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        char leaf[KIVO_PATH_MAX] = "";
        ASSERT_EQ(path_frompathname(dir.string().c_str(), &folder, leaf), 0);
        s_edclose_text.clear();
        s_edclose_calls = 0;
        s_edsave_answer = 0;
        s_edsave_text.clear();
        s_errorstatus = nullptr;
        s_copy_answer = 0;
        s_copy_calls = 0;
    }

    // The prompt hook is cleared first so later tests get the real prompt; windows still tracked
    // are freed, and one pump lets queued UI work run before the folder goes. remove_all takes an
    // error_code so a failed removal does not throw.
    void TearDown() override {
        kivo::app::jwind_testing_setprompt(nullptr);
        for (t_object *o : made) object_free(o);
        made.clear();
        pump(1);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        PatcherViewTest::TearDown();
    }

    // A window for the owner, freed at the end unless the test closes it.
    t_object *make(t_object *owner = nullptr, long flags = 0) {
        // A window from jed_new_window is tracked for TearDown; one pump lets it lay out before
        // the test inspects it.
        t_object *ed = jed_new_window(owner, flags);
        if (ed) made.push_back(ed);
        pump(1);
        return ed;
    }

    // The newest text window, opened from a file of these bytes.
    t_object *open(const char *name, const std::string &bytes) {
        write_file(dir / name, bytes);
        // The count before and after proves exactly one window came from this file.
        const long before = count_jeds();
        EXPECT_EQ(jed_openfile_window(name, folder), 0) << name;
        // newest_jed finds the one registered window not yet in made, so every other live window
        // must already be tracked for this to pick the new one.
        t_object *ed = newest_jed();
        EXPECT_EQ(count_jeds(), before + 1);
        if (ed) made.push_back(ed);
        pump(1);
        return ed;
    }

    // A test that frees or closes a window itself must drop it here first, or TearDown would free
    // it a second time.
    void forget(t_object *ed) { made.erase(std::remove(made.begin(), made.end(), ed), made.end()); }

    // Walks every name registered in "nobox" and keeps the objects whose class is "jed"; a failing
    // lookup gives an empty list, and the name array is freed afterwards.
    static std::vector<t_object *> jeds() {
        std::vector<t_object *> out;
        long n = 0;
        t_symbol **names = nullptr;
        if (object_register_getnames(S("nobox"), &n, &names) != KIVO_ERR_NONE) return out;
        for (long i = 0; i < n; ++i)
            if (auto *o = static_cast<t_object *>(object_findregistered(S("nobox"), names[i])))
                if (object_classname(o) == S("jed")) out.push_back(o);
        if (names) sysmem_freeptr(names);
        return out;
    }
    long count_jeds() const { return static_cast<long>(jeds().size()); }
    // Returns the first text window not tracked in made, or nullptr when all are tracked; tests
    // use nullptr to show that a window they forgot has been freed.
    t_object *newest_jed() const {
        for (t_object *o : jeds())
            if (std::find(made.begin(), made.end(), o) == made.end()) return o;
        return nullptr;
    }

    // False when the window has no jwind or no native window yet, not only when it is hidden.
    static bool window_visible(t_object *ed) {
        auto *w = reinterpret_cast<t_jwind *>(as_jed(ed)->wind);
        return w && w->window && w->window->isVisible();
    }

    std::filesystem::path dir;
    // The path id of dir, filled by path_frompathname in SetUp.
    short folder = 0;
    // Windows to free in TearDown; forget removes those a test frees itself.
    std::vector<t_object *> made;
};

// ---- the status line's number

TEST(JedErrorStatus, ReadsTheNumberFiveCharactersOnAndNeverPastTheEnd) {
    // found is the return value expected; line is checked only when found is 1.
    struct Case {
        const char *text;
        long found;
        long line;
    };
    const Case cases[] = {
        {"error at line 12", 1, 12},
        {"Error: LINE 7: unexpected symbol", 1, 7},
        {"line 1", 1, 1},
        {"line", 0, 0},      // the word ends the text: nothing to read after it
        {"xline", 0, 0},
        {"line ", 0, 0},
        {"line  5", 0, 0},   // the fifth character is a blank, not a digit
        {"no number on this line", 0, 0},
        {"error", 0, 0},
        {"", 0, 0},
        {"line 99999999999999999999999", 1, INT_MAX},
        {"line -3", 1, -3},
    };
    for (const Case &c : cases) {
        // Preset to an odd value so a found case that never writes line would fail.
        long line = -99;
        EXPECT_EQ(jed_errorstatus_line(c.text, &line), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(line, c.line) << c.text;
        }
    }
    // A null status text is not found.
    long line = 0;
    EXPECT_EQ(jed_errorstatus_line(nullptr, &line), 0);
}

// ---- opening

TEST_F(JedTest, AnyBytesOpenAsTextWithTheFileNameAsTitle) {
    struct Case {
        const char *name;
        std::string bytes;
        std::string text;
    };
    // Bytes that are not UTF-8 are converted, CR LF and lone CR both become LF, a NUL is replaced
    // by a three-byte sequence instead of cutting the text short, and an empty file still opens a
    // window.
    const Case cases[] = {
        {"macroman.txt", std::string("a\r\nb\x8e"), "a\nb\xc3\xa9"},
        {"utf8.txt", "caf\xc3\xa9\n", "caf\xc3\xa9\n"},
        {"cr.txt", "a\rb\rc", "a\nb\nc"},
        {"nul.txt", std::string("a\0b", 3), "a\xef\xbf\xbd" "b"},
        {"empty.txt", "", ""},
    };
    for (const Case &c : cases) {
        t_object *ed = open(c.name, c.bytes);
        ASSERT_NE(ed, nullptr) << c.name;
        EXPECT_EQ(text_of(ed), c.text) << c.name;
        EXPECT_EQ(object_attr_getsym(ed, S("title")), S(c.name));
        EXPECT_EQ(object_attr_getsym(ed, S("filename")), S(c.name));
        EXPECT_EQ(object_attr_getlong(ed, S("dirty")), 0) << c.name << ": nothing changed yet";
        EXPECT_TRUE(window_visible(ed));
    }
}

// A missing file returns -1, opens no window and posts exactly one error that begins with the file
// name.
TEST_F(JedTest, MissingFileIsReportedAndOpensNoWindow) {
    PostCapture posts;
    const long before = count_jeds();
    EXPECT_EQ(jed_openfile_window("nofile.txt", folder), -1);
    EXPECT_EQ(count_jeds(), before);
    const auto said = errors(posts);
    ASSERT_EQ(said.size(), 1u) << said[0] << " / " << said.back();
    EXPECT_EQ(said[0].rfind("nofile.txt: can't open, error ", 0), 0u) << said[0];
}

TEST_F(JedTest, LegacyBinaryPatchersOpenAsTheirTextOrAreRefused) {
    // A sound one: its message text, under its own name only where the
    // suffix may name a text file too (else untitled: saving asks).
    t_binbuf *b = binbuf_new();
    // The patcher is built from message text and written as a binary file (binary flag 1), so
    // reopening it must go through the legacy reader.
    const char *text = "#N vpatcher 10 10 200 200; #P newobj 20 20 40 9 loadbang;";
    // binbuf_text reads from a handle, so the text is copied into one, which is freed once parsed.
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(std::strlen(text)));
    std::memcpy(*h, text, std::strlen(text));
    binbuf_text(b, h, static_cast<t_ptr_size>(std::strlen(text)));
    sysmem_freehandle(h);
    ASSERT_EQ(binbuf_write(b, "sound.pat", folder, 1), 0);
    // The same buffer shown as text by itself: an untitled window.
    jed_binbuf_window(b);
    t_object *shown = newest_jed();
    ASSERT_NE(shown, nullptr);
    made.push_back(shown);
    EXPECT_NE(text_of(shown).find("#P newobj 20 20 40 9 loadbang"), std::string::npos) << text_of(shown);
    EXPECT_EQ(object_attr_getsym(shown, S("filename")), S(""));
    // The buffer is freed before reopening, so the next window's text can come only from sound.pat
    // on disk.
    object_free(b);
    ASSERT_EQ(jed_openfile_window("sound.pat", folder), 0);
    t_object *ed = newest_jed();
    ASSERT_NE(ed, nullptr);
    made.push_back(ed);
    EXPECT_NE(text_of(ed).find("loadbang"), std::string::npos) << text_of(ed);
    // Whether the suffix may also name a text file decides if the window keeps the file name or
    // opens untitled.
    if (fileformat_suffixcouldmap("sound.pat", KIVO_FOURCC('T', 'E', 'X', 'T'))) {
        EXPECT_EQ(object_attr_getsym(ed, S("filename")), S("sound.pat"));
    } else {
        EXPECT_EQ(object_attr_getsym(ed, S("filename")), S(""));
        EXPECT_EQ(std::string(object_attr_getsym(ed, S("title"))->name).rfind("Untitled", 0), 0u);
    }

    // Truncated and hostile ones: refused with the Part's error, or shown;
    // never a crash.
    const std::string hostile[] = {std::string("\x02\x00\x00\x00", 4), std::string("\x03\x00\x00\x00\xff\xff\xff\x7f", 8),
                                   std::string(64, '\xff'), std::string("\x02\x00\x00\x00\x10\x00\x00\x00" "ab", 10)};
    // Numbers the files bad0.pat to bad3.pat so each hostile case has its own file.
    int i = 0;
    for (const std::string &bytes : hostile) {
        const std::string name = "bad" + std::to_string(i++) + ".pat";
        write_file(dir / name, bytes);
        PostCapture posts;
        const long r = jed_openfile_window(name.c_str(), folder);
        // Either outcome passes: a shown file is tracked for freeing, and a refusal must be -1
        // with a "read failed" error naming that file.
        if (r == 0) {
            if (t_object *o = newest_jed()) made.push_back(o);
        } else {
            EXPECT_EQ(r, -1) << name;
            bool said = false;
            for (const auto &e : errors(posts)) said = said || e.rfind(name + ": read failed error ", 0) == 0;
            EXPECT_TRUE(said) << name;
        }
    }
}

// ---- saving

TEST_F(JedTest, SavesUtf8WithLineFeedsAndTheOwnerMayTakeTheText) {
    t_object *ed = make();
    // Lines end in CR LF and a lone CR; "utf-8" names the encoding of the bytes given.
    object_method(ed, S("settext"), "one\r\ntwo\r\xc3\xa9", S("utf-8"));
    object_attr_setchar(ed, S("dirty"), 1);
    // "saveto" takes a file name and the folder id passed as a pointer-sized value, and returns 0
    // on success or -1 on failure.
    EXPECT_EQ(reinterpret_cast<long>(object_method(ed, S("saveto"), "out.txt", reinterpret_cast<void *>(static_cast<long>(folder)))), 0);
    EXPECT_EQ(read_file(dir / "out.txt"), "one\ntwo\n\xc3\xa9") << "UTF-8, LF, no byte-order mark";
    EXPECT_EQ(object_attr_getlong(ed, S("dirty")), 0);
    EXPECT_EQ(object_attr_getsym(ed, S("title")), S("out.txt"));

    // A save that cannot create its file fails, and the window stays dirty.
    std::filesystem::create_directories(dir / "taken.txt");
    object_attr_setchar(ed, S("dirty"), 1);
    {
        PostCapture posts;
        EXPECT_EQ(reinterpret_cast<long>(object_method(ed, S("saveto"), "taken.txt", reinterpret_cast<void *>(static_cast<long>(folder)))), -1);
        const auto said = errors(posts);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("taken.txt: error"), std::string::npos) << said[0];
    }
    EXPECT_EQ(object_attr_getlong(ed, S("dirty")), 1);

    // An owner that answers "edsave" stores the text; no file is written.
    t_object *owner = new_owner();
    t_object *owned = make(owner);
    object_method(owned, S("settext"), "kept by the owner", S("utf-8"));
    object_attr_setchar(owned, S("dirty"), 1);
    // With 1 the window treats the text as stored by the owner and skips writing the file.
    s_edsave_answer = 1;
    EXPECT_EQ(reinterpret_cast<long>(object_method(owned, S("saveto"), "owner.txt", reinterpret_cast<void *>(static_cast<long>(folder)))), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "owner.txt"));
    EXPECT_EQ(s_edsave_text, "kept by the owner");
    EXPECT_EQ(object_attr_getlong(owned, S("dirty")), 0);
    EXPECT_EQ(object_attr_getsym(owned, S("title")), S("owner.txt"));

    // Freed, the window gives its owner the final text once.
    object_method(owned, S("inserttext"), ">> ", S("utf-8"));
    forget(owned);
    // Freeing calls the owner's "edclose" once with the whole text.
    object_free(owned);
    EXPECT_EQ(s_edclose_calls, 1);
    EXPECT_EQ(s_edclose_text, ">> kept by the owner");
    object_free(owner);
}

TEST_F(JedTest, SavingUnderAnotherSuffixRebuildsTheEditorWithItsErrors) {
    t_object *ed = open("script.lua", "local x = 1\nprint(x)\nreturn x\n");
    ASSERT_NE(ed, nullptr);
    t_jed *x = as_jed(ed);
    // The syntax attribute follows the file's suffix, with its dot.
    EXPECT_EQ(object_attr_getsym(ed, S("syntax")), S(".lua"));
    ASSERT_NE(x->editor->tokeniser, nullptr) << "coloured for Lua";
    for (auto [line, msg] : {std::pair<t_atom_long, const char *>{2, "first"}, {3, "second"}}) {
        t_dictionary *d = error_report(line, msg);
        seterror(ed, d);
        object_free(d);
    }
    // Hostile reports are shown or not, never a crash.
    for (t_atom_long line : {t_atom_long{-5}, t_atom_long{0}, t_atom_long{1} << 40}) {
        t_dictionary *d = error_report(line, "odd");
        seterror(ed, d);
        object_free(d);
    }
    t_dictionary *words = dictionary_new();
    dictionary_appendsym(words, S("line"), S("twelve"));
    seterror(ed, words);
    object_free(words);
    // Clearing removes every annotation, so the two reports added next are the only ones to carry
    // over.
    object_method_typed(ed, S("clearerrors"), 0, nullptr, nullptr);
    EXPECT_EQ(x->editor->annotationComponent->getNumAnnotations(), 0);
    for (auto [line, msg] : {std::pair<t_atom_long, const char *>{2, "first"}, {3, "second"}}) {
        t_dictionary *d = error_report(line, msg);
        seterror(ed, d);
        object_free(d);
    }
    // Typing through the editor marks the window dirty; the caret is at 0, so the note becomes the
    // first line.
    x->editor->getEditor().insertTextAtCaret("-- note\n");
    EXPECT_EQ(object_attr_getlong(ed, S("dirty")), 1);
    // Kept only to compare addresses after the save.
    JedTextEditor *before = x->editor;

    // Saving under ".txt" changes the syntax, so the editor is rebuilt: text and reports are kept,
    // while the colouring, undo history and open find bar are not.
    EXPECT_EQ(reinterpret_cast<long>(object_method(ed, S("saveto"), "script.txt", reinterpret_cast<void *>(static_cast<long>(folder)))), 0);
    EXPECT_NE(x->editor, before) << "a new editing stack";
    EXPECT_EQ(x->editor->tokeniser, nullptr) << "plain text";
    EXPECT_EQ(object_attr_getsym(ed, S("syntax")), S(""));
    EXPECT_EQ(text_of(ed), "-- note\nlocal x = 1\nprint(x)\nreturn x\n");
    EXPECT_EQ(object_attr_getlong(ed, S("dirty")), 0);
    EXPECT_FALSE(x->editor->document.getUndoManager().canUndo()) << "the history does not carry over";
    ASSERT_EQ(x->editor->annotationComponent->getNumAnnotations(), 2) << "both reports shown again";
    EXPECT_EQ(x->editor->annotationComponent->getAnnotation(0)->message, "first");
    EXPECT_FALSE(x->frame->getFindBar().isVisible());
}

// ---- selecting

TEST_F(JedTest, SelectLineFindAndScroll) {
    t_object *ed = make();
    t_jed *x = as_jed(ed);
    const std::string longline(1500, 'w');
    // The third line is 1500 characters, longer than the cap that "selectline" applies.
    object_method(ed, S("settext"), ("first\nsecond Alpha\n" + longline + "\nalpha end").c_str(), S("utf-8"));
    for (long line : {0L, 1L}) {
        object_method(ed, S("selectline"), reinterpret_cast<void *>(line));
        EXPECT_EQ(selection(x), "first") << "selectline " << line;
    }
    object_method(ed, S("selectline"), reinterpret_cast<void *>(3L));
    EXPECT_EQ(selection(x).length(), 1000) << "a long line up to its 1000th character";
    // A negative line also selects the first line.
    object_method(ed, S("selectline"), reinterpret_cast<void *>(-7L));
    EXPECT_EQ(selection(x), "first");

    // Find ignores case and wraps both ways.
    x->frame->getFindBar().getSearchField().getEditor().setText("alpha", false);
    // With the caret at 0 the first search starts at the top of the text.
    x->editor->getEditor().moveCaretTo(juce::CodeDocument::Position(x->editor->document, 0), false);
    object_method(ed, S("findnextclicked"));
    // "first\n" is 6 characters and "second " 7 more, so "Alpha" starts at 13: a match of "alpha"
    // that ignores case.
    EXPECT_EQ(x->editor->getEditor().getHighlightedRegion().getStart(), 13);
    object_method(ed, S("findnextclicked"));
    // 19 characters for the first two lines, 1500 for the long one and 1 for its newline put
    // "alpha end" at 1520.
    const int second = static_cast<int>(std::string("first\nsecond Alpha\n").size() + longline.size() + 1);
    EXPECT_EQ(x->editor->getEditor().getHighlightedRegion().getStart(), second);
    object_method(ed, S("findnextclicked"));
    EXPECT_EQ(x->editor->getEditor().getHighlightedRegion().getStart(), 13) << "wrapped to the first";
    object_method(ed, S("findprevclicked"));
    EXPECT_EQ(x->editor->getEditor().getHighlightedRegion().getStart(), second) << "wrapped to the last";
    object_method(ed, S("findprevclicked"));
    EXPECT_EQ(x->editor->getEditor().getHighlightedRegion().getStart(), 13);

    // "scroll": from a to the larger of a and b.
    t_atom ab[2];
    atom_setlong(ab, 2);
    atom_setlong(ab + 1, 5);
    // From 2 to the larger of 2 and 5 selects 2..5; the later call with 6 and 3 gives the empty
    // range 6..6.
    object_method_typed(ed, S("scroll"), 2, ab, nullptr);
    EXPECT_EQ(x->editor->getEditor().getHighlightedRegion(), juce::Range<int>(2, 5));
    atom_setlong(ab, 6);
    atom_setlong(ab + 1, 3);
    object_method_typed(ed, S("scroll"), 2, ab, nullptr);
    EXPECT_EQ(x->editor->getEditor().getHighlightedRegion(), juce::Range<int>(6, 6));
}

TEST_F(JedTest, ErrorStatusWithALineIsClickable) {
    t_object *owner = new_owner();
    t_object *ed = make(owner);
    t_jed *x = as_jed(ed);
    object_method(ed, S("settext"), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\ntwelve\n13\n", S("utf-8"));
    JedLineComponent &status = x->frame->getStatusLine();
    // Wide enough that a point 20 pixels from the right edge lies within the status line.
    ASSERT_GT(status.getWidth(), 100);
    // mouseMove updates overErrorStatus from the owner's status before mouseUp acts on the click.
    auto click_right = [&] {
        const juce::Point<float> at(static_cast<float>(status.getWidth() - 20), 10.0f);
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(), 1.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &status, &status, juce::Time::getCurrentTime(), at,
                                 juce::Time::getCurrentTime(), 1, false);
        status.mouseMove(e);
        status.mouseUp(e);
    };
    s_errorstatus = "error on line 12";
    click_right();
    EXPECT_TRUE(status.overErrorStatus);
    EXPECT_EQ(selection(x), "twelve");

    // The caret moves back with no selection, so a click that does nothing leaves the selection
    // empty.
    x->editor->getEditor().moveCaretTo(juce::CodeDocument::Position(x->editor->document, 0), false);
    s_errorstatus = "error without a number";
    click_right();
    EXPECT_FALSE(status.overErrorStatus) << "no \"line\": not clickable";
    EXPECT_TRUE(selection(x).isEmpty());
    s_errorstatus = nullptr;
    forget(ed);
    object_free(ed);
    object_free(owner);
}

// ---- windows

TEST_F(JedTest, HiddenUntilVisAndInvisAsksTheWindow) {
    // Flag 1 creates the window hidden, and "listwindow" reads 0 while it is hidden.
    t_object *ed = make(nullptr, 1);
    EXPECT_FALSE(window_visible(ed));
    EXPECT_EQ(object_attr_getlong(ed, S("listwindow")), 0);
    object_method(ed, S("invis"));
    EXPECT_FALSE(window_visible(ed));
    // One pump lets the show take effect before visibility is checked.
    object_method(ed, S("vis"));
    pump(1);
    EXPECT_TRUE(window_visible(ed));
    EXPECT_NE(object_attr_getlong(ed, S("listwindow")), 0);
    // "listwindow" shares the byte; the window still hides on "invis".
    object_attr_setlong(ed, S("listwindow"), 0);
    EXPECT_TRUE(window_visible(ed));
    object_method(ed, S("invis"));
    EXPECT_FALSE(window_visible(ed));
    // Setting "visible" to 1 shows the window again.
    object_attr_setlong(ed, S("visible"), 1);
    EXPECT_TRUE(window_visible(ed));
}

TEST_F(JedTest, ClosingADirtyWindowAsksUnlessScratch) {
    // The prompt hook takes a plain function pointer; the + turns the lambda without captures into
    // one, so the prompt text and answer must live in statics.
    static std::string s_prompt;
    static short s_answer = 1;
    // With the answer 1 the window saves before closing, as the file then holds "new old".
    kivo::app::jwind_testing_setprompt(+[](t_jwind *, const char *prompt) -> short {
        s_prompt = prompt;
        return s_answer;
    });
    t_object *ed = open("close.txt", "old");
    ASSERT_NE(ed, nullptr);
    // Inserted at the caret at the start of "old", giving "new old".
    object_method(ed, S("inserttext"), "new ", S("utf-8"));
    ASSERT_EQ(object_attr_getlong(ed, S("dirty")), 1);
    s_prompt.clear();
    // "wclose" frees the window, so it leaves made before the call.
    forget(ed);
    object_method(ed, S("wclose")); // frees the window and its text window
    EXPECT_EQ(s_prompt, "Save changes to close.txt before closing?");
    EXPECT_EQ(read_file(dir / "close.txt"), "new old");
    EXPECT_EQ(newest_jed(), nullptr);

    // A scratch window discards its text on close without asking.
    t_object *scratch = make();
    object_attr_setchar(scratch, S("scratch"), 1);
    object_method(scratch, S("inserttext"), "thrown away", S("utf-8"));
    s_prompt.clear();
    forget(scratch);
    object_method(scratch, S("wclose"));
    EXPECT_TRUE(s_prompt.empty()) << "a scratch window closes without asking";
    EXPECT_EQ(newest_jed(), nullptr);
}

TEST_F(JedTest, CommandsGoToTheOwnerFirstAndFollowTheText) {
    t_object *owner = new_owner();
    t_object *ed = make(owner);
    t_jed *x = as_jed(ed);
    object_method(ed, S("settext"), "cut me", S("utf-8"));
    // "updatecommand" returns nullptr for a command that cannot run now and non-null for one that
    // can.
    EXPECT_EQ(object_method(ed, S("updatecommand"), S("undo"), nullptr), nullptr) << "nothing to undo yet";
    EXPECT_EQ(object_method(ed, S("updatecommand"), S("cut"), nullptr), nullptr) << "no selection";
    object_method(ed, S("selectline"), reinterpret_cast<void *>(1L));
    EXPECT_NE(object_method(ed, S("updatecommand"), S("cut"), nullptr), nullptr);

    // id is the single argument each command is sent with; rv receives any answer.
    t_atom id, rv;
    atom_setlong(&id, 0);
    // The owner has a "copy" method, so the window hands the copy to it.
    s_copy_answer = 1;
    object_method_typed(ed, S("copy"), 1, &id, &rv);
    EXPECT_EQ(s_copy_calls, 1) << "the owner took the copy";
    // The owner has no "cut" method, so the window cuts the selection itself, leaving it empty and
    // dirty.
    object_method_typed(ed, S("cut"), 1, &id, &rv);
    EXPECT_EQ(text_of(ed), "") << "no owner method: the window cuts";
    EXPECT_EQ(object_attr_getlong(ed, S("dirty")), 1);
    EXPECT_NE(object_method(ed, S("updatecommand"), S("undo"), nullptr), nullptr);
    object_method_typed(ed, S("undo"), 1, &id, &rv);
    EXPECT_EQ(text_of(ed), "cut me");

    // "find" shows the find bar at a height of 26, and "finddoneclicked" hides it again.
    object_method_typed(ed, S("find"), 1, &id, &rv);
    EXPECT_TRUE(x->frame->getFindBar().isVisible());
    EXPECT_EQ(x->frame->getFindBar().getHeight(), 26);
    object_method(ed, S("finddoneclicked"));
    EXPECT_FALSE(x->frame->getFindBar().isVisible());
    forget(ed);
    object_free(ed);
    object_free(owner);
}

TEST_F(JedTest, FontPreferencesKeepToMonospacedFontsAndSensibleSizes) {
    t_object *app = kivo_getobject();
    ASSERT_NE(app, nullptr);
    // The current size is kept so the preference can be restored at the end for later tests.
    const double size = object_attr_getfloat(app, S("jed_fontsize"));
    t_symbol *name = object_attr_getsym(app, S("jed_fontname"));
    ASSERT_TRUE(name && *name->name) << "a monospaced default";
    // A proportional font is refused and the earlier monospaced name stays.
    object_attr_setsym(app, S("jed_fontname"), S("Arial"));
    EXPECT_EQ(object_attr_getsym(app, S("jed_fontname")), name) << "a proportional font is replaced";
    {
        PostCapture posts;
        // Negative, zero and very large sizes are each refused with one error post, leaving the
        // size as it was.
        for (double bad : {-3.0, 0.0, 1e9}) object_attr_setfloat(app, S("jed_fontsize"), bad);
        EXPECT_EQ(errors(posts).size(), 3u);
    }
    EXPECT_EQ(object_attr_getfloat(app, S("jed_fontsize")), size);
    // 17 is accepted, and a window made afterwards takes that size and the default monospaced
    // typeface.
    object_attr_setfloat(app, S("jed_fontsize"), 17.0);
    t_object *ed = make();
    EXPECT_EQ(as_jed(ed)->fontsize, 17.0) << "new windows take the preference";
    EXPECT_EQ(as_jed(ed)->editor->getEditor().getFont().getTypefaceName(), juce::String(name->name));
    // Restores the size so later tests and windows see the original preference.
    object_attr_setfloat(app, S("jed_fontsize"), size);
}

// ---- as a user meets it

TEST_F(JedTest, KeysTypedInTheWindowEditTheTextAndTheStatusLineShows) {
    Display *dpy = kivo::test::xtest_open();
    // Without the X test extension the keys and clicks cannot be sent, so the test is skipped.
    if (!dpy) GTEST_SKIP() << "no X test extension";
    t_object *ed = open("typed.txt", "abc\nsecond\n");
    ASSERT_NE(ed, nullptr);
    t_jed *x = as_jed(ed);
    auto *win = reinterpret_cast<t_jwind *>(x->wind)->window;
    // X events reach the window only once it is showing and has a native peer.
    pump_until([&] { return win->isShowing() && win->getPeer(); });
    JedCodeEditorComponent &editor = x->editor->getEditor();
    // A click right of the first line's text puts the caret at its end.
    const auto area = editor.getScreenBounds();
    // Half a line height below the editor's top lands on the first line, and 200 pixels right lies
    // past "abc".
    kivo::test::xtest_click_at(dpy, area.getX() + 200, area.getY() + editor.getLineHeight() / 2);
    // A longer pump lets the click reach the window and move the caret before keys are sent.
    pump(100);
    kivo::test::xtest_key(dpy, XK_x);
    kivo::test::xtest_key(dpy, XK_y);
    // pump_until returns whether the condition became true, since X events arrive asynchronously.
    EXPECT_TRUE(pump_until([&] { return text_of(ed) == "abcxy\nsecond\n"; })) << text_of(ed);
    EXPECT_EQ(object_attr_getlong(ed, S("dirty")), 1);
    // caretLine counts from 0, so the first line is 0.
    EXPECT_EQ(x->frame->getStatusLine().caretLine, 0);
    kivo::test::xtest_key(dpy, XK_Down);
    EXPECT_TRUE(pump_until([&] { return x->frame->getStatusLine().caretLine == 1; })) << "the status line follows the caret";
    // One Ctrl+Z removes both typed characters, as the text returns to its original bytes.
    kivo::test::xtest_key(dpy, XK_z, {XK_Control_L});
    EXPECT_TRUE(pump_until([&] { return text_of(ed) == "abc\nsecond\n"; })) << text_of(ed);

    // The status line's grey band at the bottom, as the X server shows it.
    JedLineComponent &status = x->frame->getStatusLine();
    // A point inside the status line, converted to the top window's coordinates for reading the X
    // server's pixel.
    const auto at = win->getLocalPoint(&status, juce::Point<int>(4, 12));
    const auto handle = reinterpret_cast<unsigned long>(win->getPeer()->getNativeHandle());
    std::optional<uint32_t> pixel;
    // Painting reaches the server asynchronously, so the pixel is read again until it matches or
    // the wait ends.
    pump_until([&] { return (pixel = kivo::test::x11_window_pixel(handle, at.x, at.y)) && *pixel == 0xD2D2D2; });
    ASSERT_TRUE(pixel.has_value());
    EXPECT_EQ(*pixel, 0xD2D2D2u);
    // Closes the display opened by xtest_open.
    XCloseDisplay(dpy);
}

} // namespace
