// The dictionary objects "dict" and "dictwrap": names shared between
// objects, the messages that read and change keys, change notifications,
// files, copies to and from a coll (a test double stands for the coll
// class), storage in the box dictionary and the editor's close check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kivo/colldata.h"
#include "kivo/kivo.h"
#include "fifo_watchdog.h"
#include "kivo_test.h"
#include "objects/objects_support.h"

namespace unit_objects_dict_test {

namespace fs = std::filesystem;

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::O;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::objects::make;
using kivo::test::objects::Taps;

using Atoms = std::vector<t_atom>;
using Lines = std::vector<std::string>;

// A "dict" with taps on its four outlets ("0:" ... "3:").
class Dict {
public:
    // Builds a "dict" from the given arguments and taps all four outlets, labelling each with its
    // index so every captured line starts with "0:" to "3:". If creation fails, the expectation
    // records it and the taps are skipped.
    explicit Dict(Atoms args = {}) : x_(make("dict", std::move(args))) {
        EXPECT_NE(x_, nullptr);
        if (!x_) return;
        for (long i = 0; i < 4; ++i) taps_.on(x_, i, std::to_string(i));
    }
    // Frees only an object that was made, so a failed construction does not pass null to
    // object_free.
    ~Dict() {
        if (x_) object_free(x_);
    }
    // Copies are deleted because each copy would free the same object in its destructor.
    Dict(const Dict &) = delete;
    Dict &operator=(const Dict &) = delete;

    t_object *x() const { return x_; }
    t_symbol *name() const { return object_attr_getsym(x_, S("name")); }
    // Inlet 0 is the object itself; other inlets go through inlet_nth. The result is everything
    // the taps caught since their last take, so output from calls made outside send is returned by
    // the next send as well.
    Lines send(const char *selector, Atoms atoms = {}, long inlet = 0) {
        void *to = inlet ? inlet_nth(x_, inlet) : x_;
        EXPECT_NE(to, nullptr);
        if (to) typedmess(to, S(selector), static_cast<short>(atoms.size()), atoms.data());
        return taps_.take();
    }
    // What outlet 1 says to "get key".
    std::string get(const char *key) {
        // The value line is the last one caught. For example, after a "set x 1", get("x") returns
        // "1: x 1", and a missing key yields no line, so it returns "<nothing>".
        Lines out = send("get", {Y(key)});
        return out.empty() ? "<nothing>" : out.back();
    }

private:
    t_object *x_;
    Taps taps_;
};

// Listens to notifications: "<who> <message>".
struct Listener {
    // The object header comes first so object_alloc can build the struct. The two pointers point
    // into vectors owned by a Notes, which fills them in right after allocation.
    t_object ob;
    std::vector<std::string> *heard;
    std::vector<std::pair<void *, std::string>> *names;
};

// Creates and registers the class once, on the first call, through the static local. Its "notify"
// method turns each notification into "<who> <message>".
t_class *listener_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_dictlistener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(+[](Listener *x, t_symbol *, t_symbol *msg, void *sender, void *) {
                            std::string who = "?";
                            // Finds the label the sender was watched under. An unknown sender
                            // shows as "?", and if a pointer was watched twice the last label
                            // wins.
                            for (auto &n : *x->names)
                                if (n.first == sender) who = n.second;
                            x->heard->push_back(who + " " + msg->name);
                        }),
                        "notify", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// Owns one listener and collects, in heard, the notifications it receives from the objects passed
// to watch.
class Notes {
public:
    Notes() {
        // The listener keeps pointers to this object's members, so it must not outlive the Notes;
        // the destructor frees it.
        l_ = static_cast<Listener *>(object_alloc(listener_class()));
        l_->heard = &heard;
        l_->names = &names_;
    }
    ~Notes() {
        // Detaches from every watched object before freeing the listener, so no watched object
        // keeps a link to freed memory.
        for (void *o : attached_) object_detach_byptr(l_, o);
        object_free(l_);
    }
    void watch(void *o, const std::string &who) {
        // The label is stored before attaching, so a notification sent during or right after the
        // attach can already be named.
        names_.push_back({o, who});
        object_attach_byptr_register(l_, o, S("nobox"));
        attached_.push_back(o);
    }
    std::vector<std::string> heard;

private:
    Listener *l_;
    std::vector<std::pair<void *, std::string>> names_;
    std::vector<void *> attached_;
};

// The registered dictionary of a name, borrowed for the test.
t_dictionary *named(t_symbol *name) {
    // The retain is released at once. The pointer stays valid only while something else, such as a
    // dict object of that name, still holds the dictionary. A name with no dictionary gives null.
    t_dictionary *d = dictobj_findregistered_retain(name);
    if (d) dictobj_release(d);
    return d;
}

// Keeps only posts of the error kind; warnings and plain posts are ignored.
std::vector<std::string> errors(PostCapture &p) { return p.texts(POST_KIND_ERROR); }

TEST(DictObject, ObjectsOfOneNameShareContentsAndHearEveryChange) {
    // a and b share one name and other has its own, so a change through a must reach b but not
    // other.
    Dict a({Y("kvt_shared")}), b({Y("kvt_shared")}), other({Y("kvt_other")});
    ASSERT_EQ(named(S("kvt_shared")), named(a.name()));
    Notes notes;
    notes.watch(a.x(), "a");
    notes.watch(b.x(), "b");
    notes.watch(other.x(), "other");
    // The registered dictionary itself is watched, to show it also sends "modified" alongside both
    // objects.
    notes.watch(named(S("kvt_shared")), "dict");

    a.send("set", {Y("x"), L(1)});
    EXPECT_EQ(b.get("x"), "1: x 1");
    EXPECT_EQ(other.get("x"), "<nothing>");
    // Sorted so the check does not depend on the order in which the watchers were notified.
    std::sort(notes.heard.begin(), notes.heard.end());
    EXPECT_EQ(notes.heard, (std::vector<std::string>{"a modified", "b modified", "dict modified"}));

    // Renaming binds to the other dictionary; the old contents stay behind.
    t_atom n = Y("kvt_other");
    object_attr_setvalueof(b.x(), S("name"), 1, &n);
    EXPECT_EQ(b.get("x"), "<nothing>");
    EXPECT_EQ(a.get("x"), "1: x 1");
}

TEST(DictObject, UnnamedObjectsGetUniqueNamesThatGetnamesHides) {
    Dict plain, shown({Y("kvt_listed")});
    const std::string name = plain.name()->name;
    // The generated name is "u" followed by exactly nine digits.
    EXPECT_TRUE(std::regex_match(name, std::regex("u[0-9]{9}"))) << name;

    // Argument 0 lists the names without the generated ones, and 1 lists every name. Each call
    // must give exactly one line; an empty string stands in when nothing came out.
    auto listed = [&](long all) {
        Lines out = shown.send("getnames", {L(all)});
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? std::string() : out[0];
    };
    const std::string some = listed(0), every = listed(1);
    EXPECT_NE(some.find("kvt_listed"), std::string::npos);
    EXPECT_EQ(some.find(name), std::string::npos);
    EXPECT_NE(every.find(name), std::string::npos);
}

// Each case gives the atoms after "set", the key to read back, and the expected lines for get,
// gettype and getsize.
TEST(DictObject, SetStoresEachFormOfValue) {
    Dict src({Y("kvt_src")});
    src.send("set", {Y("a"), L(1)});
    struct Case {
        Atoms set;
        const char *key;
        const char *get, *type, *size;
    } cases[] = {
        {{Y("x")}, "x", "1: x", "1: x symbol", "1: x 1"},
        {{Y("x"), F(2.5)}, "x", "1: x 2.5", "1: x float", "1: x 1"},
        {{Y("x"), L(1), L(2), L(3)}, "x", "1: x 1 2 3", "1: x array", "1: x 3"},
        {{Y("x"), Y("dictionary"), Y("kvt_src")}, "x::a", "1: x::a 1", "1: x::a int", "1: x::a 1"},
        {{L(7), Y("seven")}, "7", "1: 7 seven", "1: 7 symbol", "1: 7 1"},
    };
    for (const Case &c : cases) {
        // A fresh object for each case, so no key carries over from the previous one.
        Dict d;
        PostCapture posts;
        d.send("set", c.set);
        EXPECT_EQ(d.get(c.key), c.get);
        EXPECT_EQ(d.send("gettype", {Y(c.key)}), Lines{c.type});
        EXPECT_EQ(d.send("getsize", {Y(c.key)}), Lines{c.size});
        EXPECT_TRUE(errors(posts).empty());
    }
    // The dictionary was copied: later changes to its source do not show.
    Dict d;
    d.send("set", {Y("x"), Y("dictionary"), Y("kvt_src")});
    // Changes a in the source after the copy was taken; d must still answer with the old value 1.
    src.send("set", {Y("a"), L(2)});
    EXPECT_EQ(d.get("x::a"), "1: x::a 1");
    EXPECT_EQ(d.send("gettype", {Y("x")}), Lines{"1: x dictionary"});
}

TEST(DictObject, SettingAnArrayMemberChecksIndexAndCount) {
    Dict d;
    d.send("set", {Y("list"), L(1), L(2), L(3)});
    // Index 1 of a three-element list is replaced: 1 2 3 becomes 1 9 3.
    d.send("set", {Y("list[1]"), L(9)});
    EXPECT_EQ(d.get("list"), "1: list 1 9 3");
    {
        PostCapture posts;
        // Index 5 is past the end of a three-element array, and a single array member takes
        // exactly one value, so both calls are refused with one error each.
        d.send("set", {Y("list[5]"), L(7)});
        d.send("set", {Y("list[0]"), L(1), L(2)});
        EXPECT_EQ(errors(posts), (std::vector<std::string>{"index out of range for key list[5]",
                                                           "wrong number of values for setting array member list[0]"}));
    }
    EXPECT_EQ(d.get("list"), "1: list 1 9 3");
    t_atom on = L(1);
    // With quiet on, the same out-of-range set posts no error.
    object_attr_setvalueof(d.x(), S("quiet"), 1, &on);
    PostCapture posts;
    d.send("set", {Y("list[5]"), L(7)});
    EXPECT_EQ(d.get("nothing"), "<nothing>");
    EXPECT_TRUE(errors(posts).empty());
}

TEST(DictObject, ReplaceMakesThePathThatSetRefuses) {
    Dict d;
    {
        PostCapture posts;
        // set will not walk through a missing "a", so nothing is stored.
        d.send("set", {Y("a::b"), L(1)});
        EXPECT_EQ(errors(posts), std::vector<std::string>{"no dictionary named a, cannot access values"});
    }
    EXPECT_EQ(d.get("a::b"), "<nothing>");
    // replace creates "a" as a dictionary and then stores b inside it.
    d.send("replace", {Y("a::b"), L(1)});
    EXPECT_EQ(d.get("a::b"), "1: a::b 1");
    EXPECT_EQ(d.send("gettype", {Y("a")}), Lines{"1: a dictionary"});
}

TEST(DictObject, AppendExtendsListsAndSingleValues) {
    Dict src({Y("kvt_appsrc")});
    src.send("set", {Y("k"), L(1)});
    Dict d;
    d.send("set", {Y("list"), L(1), L(2), L(3)});
    // Appending to an array adds at its end: 1 2 3 becomes 1 2 3 4.
    d.send("append", {Y("list"), L(4)});
    EXPECT_EQ(d.get("list"), "1: list 1 2 3 4");
    d.send("set", {Y("one"), L(5)});
    // A single value becomes an array with the appended values after it: 5 then 6 7 gives 5 6 7. A
    // missing key is simply created.
    d.send("append", {Y("one"), L(6), L(7)});
    EXPECT_EQ(d.get("one"), "1: one 5 6 7");
    d.send("append", {Y("fresh"), Y("hi")});
    EXPECT_EQ(d.get("fresh"), "1: fresh hi");
    // A dictionary held alone moves into the new array as a copy of its own.
    d.send("set", {Y("sub"), Y("dictionary"), Y("kvt_appsrc")});
    // Afterwards sub is a two-element array whose first element is the dictionary, holding its one
    // key, followed by 8.
    d.send("append", {Y("sub"), L(8)});
    EXPECT_EQ(d.send("getsize", {Y("sub")}), Lines{"1: sub 2"});
    EXPECT_EQ(d.send("gettype", {Y("sub[0]")}), Lines{"1: sub[0] dictionary"});
    EXPECT_EQ(d.send("getsize", {Y("sub[0]")}), Lines{"1: sub[0] 1"});
    // Not a key: nothing happens.
    d.send("append", {L(3), L(4)});
    EXPECT_EQ(d.get("3"), "<nothing>");
}

TEST(DictObject, KeysComeInOrderOrSortedAndNotAtAllWhenEmpty) {
    Dict d;
    // An empty dictionary sends nothing at all, not even an empty line.
    EXPECT_TRUE(d.send("getkeys").empty());
    d.send("set", {Y("b"), L(1)});
    d.send("set", {Y("a"), L(2)});
    d.send("set", {Y("c"), L(3)});
    // Keys come in insertion order (b a c); argument 1 sorts them (a b c). Both key lists and the
    // contains answers leave by outlet 2.
    EXPECT_EQ(d.send("getkeys"), Lines{"2: b a c"});
    EXPECT_EQ(d.send("getkeys", {L(1)}), Lines{"2: a b c"});
    EXPECT_EQ(d.send("contains", {Y("a")}), Lines{"2: int 1"});
    EXPECT_EQ(d.send("contains", {Y("z")}), Lines{"2: int 0"});
    PostCapture posts;
    // Even a path through a missing dictionary just answers 0.
    EXPECT_EQ(d.send("contains", {Y("no::such")}), Lines{"2: int 0"});
    EXPECT_TRUE(errors(posts).empty()) << "the key walk of contains is quiet";
}

TEST(DictObject, RemoveReportsMissingKeysUnlessQuiet) {
    Dict d;
    d.send("replace", {Y("a::b"), L(1)});
    // Removing the nested key leaves a itself in place, and contains no longer finds a::b.
    d.send("remove", {Y("a::b")});
    EXPECT_EQ(d.send("getsize", {Y("a")}), Lines{"1: a 1"});
    EXPECT_EQ(d.send("contains", {Y("a::b")}), Lines{"2: int 0"});
    {
        PostCapture posts;
        d.send("remove", {Y("nope")});
        // A missing key is reported by name when quiet is off.
        EXPECT_EQ(errors(posts), std::vector<std::string>{"failed to remove key named 'nope'"});
    }
    t_atom on = L(1);
    object_attr_setvalueof(d.x(), S("quiet"), 1, &on);
    PostCapture posts;
    d.send("remove", {Y("nope")});
    EXPECT_TRUE(errors(posts).empty());
}

TEST(DictObject, SizesAndTypesOfArrayElements) {
    Dict src({Y("kvt_elem")});
    src.send("set", {Y("p"), L(1)});
    src.send("set", {Y("q"), L(2)});
    Dict d({Y("kvt_elemholder")});
    // The clone goes into the array as an object atom, between an int and a symbol, through the
    // dictionary API rather than a message.
    t_dictionary *inner = dictobj_findregistered_clone(S("kvt_elem"));
    Atoms values{L(4), O(inner), Y("s")};
    ASSERT_EQ(dictionary_appendatoms(named(d.name()), S("l"), 3, values.data()), 0);
    struct Case {
        const char *key, *size, *type;
    } cases[] = {
        {"l", "1: l 3", "1: l array"},         {"l[0]", "1: l[0] 0", "1: l[0] int"},
        {"l[1]", "1: l[1] 2", "1: l[1] dictionary"}, {"l[2]", "1: l[2] 0", "1: l[2] symbol"},
        {"l[9]", "1: l[9] 0", "1: l[9]"},      {"none", "1: none 0", "1: none"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(d.send("getsize", {Y(c.key)}), Lines{c.size}) << c.key;
        Lines t = d.send("gettype", {Y(c.key)});
        ASSERT_EQ(t.size(), 1u);
        // An empty symbol prints as nothing after the key.
        EXPECT_EQ(t[0].substr(0, std::strlen(c.type)), c.type) << c.key;
    }
    // An array index can be followed by "::" to reach into the dictionary stored there.
    EXPECT_EQ(d.get("l[1]::q"), "1: l[1]::q 2");
}

TEST(DictObject, DictionaryMessageCopiesAndSendsOnlyFromTheLeft) {
    Dict src({Y("kvt_from")});
    src.send("set", {Y("v"), L(3)});
    Dict d({Y("kvt_to")});
    // The right inlet copies the named dictionary in without any output.
    EXPECT_TRUE(d.send("dictionary", {Y("kvt_from")}, 1).empty());
    EXPECT_EQ(d.get("v"), "1: v 3");
    d.send("set", {Y("v"), L(4)});
    // The left inlet copies as well and then sends the object's own dictionary name on outlet 0;
    // the copy restores v to 3.
    EXPECT_EQ(d.send("dictionary", {Y("kvt_from")}), Lines{"0: dictionary kvt_to"});
    EXPECT_EQ(d.get("v"), "1: v 3");
    EXPECT_EQ(d.send("bang"), Lines{"0: dictionary kvt_to"});

    PostCapture posts;
    // Naming itself only warns and still sends its dictionary.
    EXPECT_EQ(d.send("dictionary", {Y("kvt_to")}), Lines{"0: dictionary kvt_to"});
    EXPECT_EQ(posts.texts(POST_KIND_WARN), std::vector<std::string>{"cannot clone dictionary 'kvt_to' to itself."});
    // Cloning a name with no dictionary leaves the contents as they were.
    d.send("clone", {Y("kvt_no_such_dict")});
    EXPECT_EQ(d.get("v"), "1: v 3");
}

TEST(DictObject, ParseReplacesContentsAndKeepsThemWhenTheTextFails) {
    Dict d;
    Notes notes;
    notes.watch(d.x(), "d");
    d.send("set", {Y("old"), L(1)});
    // The atoms a : 1 are parsed as the new contents, replacing the old key entirely.
    d.send("parse", {Y("a"), Y(":"), L(1)});
    EXPECT_EQ(d.get("a"), "1: a 1");
    EXPECT_EQ(d.get("old"), "<nothing>");
    notes.heard.clear();
    // This parse fails: a keeps its earlier value, yet exactly one "modified" is still heard.
    d.send("parse", {Y("{"), Y("a"), Y(":"), L(2), Y("}")});
    EXPECT_EQ(d.get("a"), "1: a 1");
    EXPECT_EQ(notes.heard, std::vector<std::string>{"d modified"});
}

TEST(DictObject, SetparseNestsAndNotifiesNestedAndOwnDictionaries) {
    Dict d;
    // The text after the key is parsed into a new dictionary stored under k.
    d.send("setparse", {Y("k"), Y("a"), Y(":"), L(1)});
    EXPECT_EQ(d.get("k::a"), "1: k::a 1");
    t_object *nested = nullptr;
    ASSERT_EQ(dictionary_getdictionary(named(d.name()), S("k"), &nested), 0);
    Notes notes;
    notes.watch(nested, "nested");
    notes.watch(named(d.name()), "own");
    notes.watch(d.x(), "object");
    d.send("set", {Y("k::a"), L(2)});
    EXPECT_EQ(d.get("k::a"), "1: k::a 2");
    // Order matters here: the nested dictionary is notified first, then the object's own
    // dictionary, then the object.
    EXPECT_EQ(notes.heard, (std::vector<std::string>{"nested modified", "own modified", "object modified"}));
    // No text after the key: nothing happens.
    d.send("setparse", {Y("k")});
    EXPECT_EQ(d.get("k::a"), "1: k::a 2");
}

// A lent object the dictionary cannot copy: freeing the dictionary must
// leave it alone (AddressSanitizer reports the double free otherwise).
TEST(DictObject, ObjectsOfOtherClassesAreStoredButNeverFreed) {
    // A linklist is something a dictionary stores as an object reference and never frees.
    t_object *lent = static_cast<t_object *>(object_new(S("nobox"), S("linklist")));
    ASSERT_NE(lent, nullptr);
    {
        Dict d;
        d.send("set", {Y("o"), O(lent)});
        EXPECT_EQ(d.send("gettype", {Y("o")}), Lines{"1: o linklist"});
        PostCapture posts;
        // An object mixed with other values, or appended to, is refused with one error each.
        d.send("set", {Y("two"), O(lent), L(1)});
        d.send("append", {Y("o"), L(1)});
        EXPECT_EQ(errors(posts), (std::vector<std::string>{"can't set key with this data type",
                                                           "can't set key with this data type"}));
        d.send("set", {Y("o"), L(2)});
        // Replacing the object with an int and storing it again must not free it either.
        d.send("set", {Y("o"), O(lent)});
    }
    // Still a live linklist after d is gone, so the test frees it itself.
    EXPECT_EQ(object_classname(lent), S("linklist"));
    object_free(lent);
}

// ---- files

class DictFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name into the template, so the template must be a writable
        // array. The ASSERT skips the test if no folder could be made.
        char tmpl[] = "/tmp/kvt-dictfiles-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Removes the folder and everything made in it, including subfolders and pipes.
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string &name) const { return (dir / name).string(); }
    // The temporary stream is flushed and closed at the end of the statement, before any read.
    void put(const std::string &name, const std::string &text) const { std::ofstream(dir / name) << text; }
    std::string read(const std::string &name) const {
        std::ifstream in(dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Sorted so comparisons do not depend on the order the directory lists its entries.
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
};

TEST_F(DictFiles, WriteAddsJsonSuffixAndReadFindsTheFileAgain) {
    Dict d;
    d.send("set", {Y("x"), L(1)});
    // A name with no suffix gets ".json" added; one that already ends in ".json" is kept as it is.
    d.send("write", {Y(file("foo").c_str())});
    d.send("write", {Y(file("bar.json").c_str())});
    EXPECT_EQ(listing(), (std::vector<std::string>{"bar.json", "foo.json"}));
    EXPECT_NE(read("foo.json").find("\"x\" : 1"), std::string::npos) << read("foo.json");

    Dict r;
    // Reading by the bare name finds foo.json.
    r.send("read", {Y(file("foo").c_str())});
    EXPECT_EQ(r.get("x"), "1: x 1");
    // writeagain goes to the file last written.
    d.send("set", {Y("x"), L(2)});
    // The last write went to bar.json, so that is the file that receives x 2.
    d.send("writeagain");
    r.send("read", {Y(file("bar.json").c_str())});
    EXPECT_EQ(r.get("x"), "1: x 2");
}

// A failed read names the file and what the reader found wrong with it.
TEST_F(DictFiles, BadOrMissingFilesLeaveTheContentsAndSayWhy) {
    put("bad.json", "{ \"x\" : 1,\n  \"y\" : [1, 2 ");
    put("list.json", "[1, 2]");
    std::string deep;
    // 600 nested objects, more than the 512 levels the reader accepts.
    for (int i = 0; i < 600; i++) deep += "{\"k\":";
    deep += "1" + std::string(600, '}');
    put("deep.json", deep);
    // A folder with a file-like name, to check that reading a folder is reported as such.
    fs::create_directory(dir / "folder.json");
    Dict d;
    d.send("set", {Y("keep"), L(1)});
    struct Case {
        const char *name;
        std::string error; // a regular expression
    };
    const Case cases[] = {
        {"missing", "file not found: .*missing"},
        {"bad.json", "cannot read dictionary from .*/bad\\.json: .* expected in array: line=2, char=15, .*"},
        {"list.json", "cannot read dictionary from .*/list\\.json: the file holds no dictionary.*"},
        {"deep.json", "cannot read dictionary from .*/deep\\.json: nesting too deep \\(more than 512 levels\\).*"},
        {"folder.json", "cannot read dictionary from .*/folder\\.json: it is a folder, not a file"},
        {"bad.yaml", "file not found: .*bad\\.yaml"},
    };
    for (const Case &c : cases) {
        PostCapture posts;
        d.send("read", {Y(file(c.name).c_str())});
        const std::vector<std::string> got = errors(posts);
        // Each bad file must give exactly one error line, which is then matched against the
        // pattern.
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_TRUE(std::regex_match(got[0], std::regex(c.error))) << got[0];
    }
    EXPECT_EQ(d.get("keep"), "1: keep 1");
}

// This binary does not load yaml.kvo: YAML reads and writes fail with
// the reader's and writer's lines, and nothing is written.
TEST_F(DictFiles, WithoutTheYamlExternalYamlFilesGiveErrors) {
    put("in.yaml", "x: 1\n");
    Dict d;
    d.send("set", {Y("x"), L(1)});
    PostCapture posts;
    // Both calls fail, each posting one error in turn: the write with error -1, the read saying
    // the text is not a YAML dictionary.
    d.send("write", {Y(file("out.yaml").c_str())});
    d.send("read", {Y(file("in.yaml").c_str())});
    EXPECT_EQ(errors(posts), (std::vector<std::string>{"error -1 writing out.yaml",
                                                      "cannot read dictionary from " + file("in.yaml") +
                                                          ": not a YAML dictionary"}));
    // Only the input file exists afterwards.
    EXPECT_EQ(listing(), std::vector<std::string>{"in.yaml"});
    // Nothing was written, so there is nothing to write again.
    d.send("writeagain");
    EXPECT_EQ(listing(), std::vector<std::string>{"in.yaml"});
}

TEST_F(DictFiles, NoNameActsAsACancelledDialog) {
    Dict d;
    d.send("set", {Y("x"), L(1)});
    PostCapture posts;
    d.send("write");
    d.send("read");
    d.send("writeagain");
    d.send("edit"); // no text editor class: nothing opens
    // take() returns posts of every kind, so not even a warning may appear.
    EXPECT_TRUE(posts.take().empty());
    EXPECT_EQ(d.get("x"), "1: x 1");
}

TEST_F(DictFiles, DictwrapExportsByTheNamesSuffix) {
    auto *w = static_cast<t_object *>(object_new_typed(S("nobox"), S("dictwrap"), 0, nullptr));
    ASSERT_NE(w, nullptr);
    Atoms set{Y("x"), L(1)};
    t_atom rv;
    // A call through object_method_typed returns 0 on success.
    EXPECT_EQ(object_method_typed(w, S("set"), 2, set.data(), &rv), 0);
    t_atom name = Y(file("foo").c_str());
    // Even through export_yaml, a name with no suffix is written as foo.json.
    object_method_typed(w, S("export_yaml"), 1, &name, &rv);
    EXPECT_EQ(listing(), std::vector<std::string>{"foo.json"});
    object_free(w);
}

// ---- coll transfers, through a stand-in for the coll external

struct CollData {
    t_colldata data;
};

struct Coll {
    // Laid out as the coll box class below expects: the object header first, then the data found
    // through the box's name.
    t_object ob;
    t_colldata *data;
};

// Gives colldata an object header, so it can be allocated with object_alloc and bound to a symbol.
t_class *colldata_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_colldata", nullptr, nullptr, sizeof(t_colldata), nullptr, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

t_colldata *colldata_new(t_symbol *name) {
    auto *d = static_cast<t_colldata *>(object_alloc(colldata_class()));
    d->name = name;
    d->head = d->tail = nullptr;
    d->count = 0;
    // Binding the symbol's thing is how a coll name finds this data; pull_from_coll refuses names
    // bound to nothing.
    name->thing = &d->ob;
    return d;
}

void colldata_add(t_colldata *d, long flags, t_atom_long key, t_symbol *symkey, Atoms atoms) {
    // Adds the row at the tail of the doubly linked list, so rows keep the order in which they
    // were added.
    auto *row = new t_collrow{};
    row->flags = flags;
    row->key = key;
    row->symkey = symkey;
    row->count = static_cast<long>(atoms.size());
    row->atoms = new t_atom[atoms.size() + 1];
    std::copy(atoms.begin(), atoms.end(), row->atoms);
    row->prev = d->tail;
    if (d->tail) d->tail->next = row;
    else d->head = row;
    d->tail = row;
    ++d->count;
}

void colldata_free(t_colldata *d) {
    for (t_collrow *r = d->head; r;) {
        t_collrow *next = r->next;
        delete[] r->atoms;
        delete r;
        r = next;
    }
    // The name is unbound before the data is freed, so later lookups find nothing instead of freed
    // memory.
    d->name->thing = nullptr;
    object_free(&d->ob);
}

std::vector<std::string> rows_of(t_colldata *d) {
    std::vector<std::string> out;
    for (t_collrow *r = d->head; r; r = r->next) {
        // A row flagged with a symbol key prints that symbol; any other row prints its int key.
        std::string key = (r->flags & COLLROW_FLAG_SYMKEY) ? r->symkey->name : std::to_string(r->key);
        out.push_back(key + ": " + kivo::test::objects::text_of(r->count, r->atoms));
    }
    return out;
}

// The coll box class: "coll name 1" shares the data bound to name; "store"
// adds a row with a symbol key.
void register_coll_double() {
    // Registers the class only once per process, through the static.
    static bool done = [] {
        auto maker = +[](t_symbol *, long argc, t_atom *argv) -> void * {
            // Without a symbol name no box is made. The data comes from the name's thing and may
            // be null, in which case store does nothing.
            if (argc < 1 || argv[0].type != AT_SYM) return nullptr;
            // Looked up on the first construction, which is after class_register below has run.
            static t_class *k = class_findbyname(S("box"), S("coll"));
            auto *x = static_cast<Coll *>(object_alloc(k));
            t_symbol *name = argv[0].value.w_sym;
            x->data = reinterpret_cast<t_colldata *>(name->thing);
            return x;
        };
        t_class *k = class_new("coll", kivo::test::as_method(maker), nullptr, sizeof(Coll), nullptr, AT_GIMME, 0);
        class_addmethod(k, kivo::test::as_method(+[](Coll *x, t_symbol *, long argc, t_atom *argv) {
                            if (argc < 1 || argv[0].type != AT_SYM || !x->data) return;
                            colldata_add(x->data, COLLROW_FLAG_SYMKEY, 0, argv[0].value.w_sym,
                                         Atoms(argv + 1, argv + argc));
                        }),
                        "store", AT_GIMME, 0);
        class_register(S("box"), k);
        return true;
    }();
    (void)done;
}

TEST(DictColl, PullTakesKeyedRowsAndMovesThemToTheEnd) {
    // Three rows: int key 1, a row with no key flag, and symbol key k.
    t_colldata *data = colldata_new(S("kvt_collpull"));
    colldata_add(data, COLLROW_FLAG_INTKEY, 1, nullptr, {Y("a"), Y("b")});
    colldata_add(data, 0, 0, nullptr, {L(99)});
    colldata_add(data, COLLROW_FLAG_SYMKEY, 0, S("k"), {L(5)});
    Dict d;
    // Before the pull the keys are k z.
    d.send("set", {Y("k"), L(0)});
    d.send("set", {Y("z"), L(0)});
    d.send("pull_from_coll", {Y("kvt_collpull")});
    // The row without a key flag is not taken. Int key 1 arrives as "1", and k is overwritten and
    // moved to the end, giving z 1 k.
    EXPECT_EQ(d.send("getkeys"), Lines{"2: z 1 k"});
    EXPECT_EQ(d.get("1"), "1: 1 a b");
    EXPECT_EQ(d.get("k"), "1: k 5");
    colldata_free(data);
}

TEST(DictColl, PushStoresEveryKeyWithDictionariesByName) {
    // Makes the coll box class available under the name the push uses.
    register_coll_double();
    t_colldata *data = colldata_new(S("kvt_collpush"));
    Dict src({Y("kvt_collsrc")});
    src.send("set", {Y("a"), L(1)});
    Dict d;
    d.send("set", {Y("x"), L(1), L(2)});
    d.send("set", {Y("sub"), Y("dictionary"), Y("kvt_collsrc")});
    // Each key goes out as a row whose symbol key is the key's name.
    d.send("push_to_coll", {Y("kvt_collpush")});
    const std::vector<std::string> rows = rows_of(data);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "x: 1 2");
    // The copy has no registered name to go out by.
    EXPECT_EQ(rows[1], "sub: dictionary");
    colldata_free(data);
}

TEST(DictColl, NamesThatAreNoCollAreRefused) {
    Dict d;
    // The name is bound to an object that is not coll data.
    t_object *other = static_cast<t_object *>(object_new(S("nobox"), S("linklist")));
    S("kvt_notcoll")->thing = other;
    PostCapture posts;
    d.send("pull_from_coll", {Y("kvt_unboundcoll")});
    d.send("push_to_coll", {Y("kvt_notcoll")});
    // A name bound to nothing and a name bound to something else give different errors.
    EXPECT_EQ(errors(posts), (std::vector<std::string>{"kvt_unboundcoll is not an object reference",
                                                       "kvt_notcoll is not a valid coll reference"}));
    // Unbinds the name before freeing, so the symbol does not keep pointing at a freed object.
    S("kvt_notcoll")->thing = nullptr;
    object_free(other);
}

// ---- saving in the box dictionary and the scripting twin

TEST(DictObject, EmbedStoresContentsThatANewObjectReadsBack) {
    Dict d({Y("kvt_embed")});
    d.send("set", {Y("x"), L(1)});
    t_dictionary *box = dictionary_new();
    // With embed off, nothing is added under "data".
    object_method(d.x(), S("appendtodictionary"), box);
    EXPECT_FALSE(dictionary_hasentry(box, S("data"))) << "embed is off";
    t_atom on = L(1);
    object_attr_setvalueof(d.x(), S("embed"), 1, &on);
    object_method(d.x(), S("appendtodictionary"), box);
    ASSERT_TRUE(dictionary_entryisdictionary(box, S("data")));

    t_object *was = S("#D")->thing;
    // The new object reads its saved contents from the dictionary bound to "#D" while it is made.
    // The old binding is restored at once, so later objects do not see it.
    S("#D")->thing = reinterpret_cast<t_object *>(box);
    Dict again({Y("kvt_embed_again")});
    S("#D")->thing = was;
    // Although it has another name, the new object starts with the embedded x.
    EXPECT_EQ(again.get("x"), "1: x 1");
    object_free(box);
}

TEST(DictObject, ValueOfIsTheDictionaryAndSettingItSends) {
    Dict src({Y("kvt_vsrc")});
    src.send("set", {Y("v"), L(6)});
    Dict d({Y("kvt_vdst")});
    long ac = 0;
    t_atom *av = nullptr;
    // Gives one object atom, the object's own registered dictionary. The caller frees the atom
    // array.
    object_method(d.x(), S("getvalueof"), &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(av[0].value.w_obj, reinterpret_cast<t_object *>(named(S("kvt_vdst"))));
    sysmem_freeptr(av);
    t_atom in = O(named(S("kvt_vsrc")));
    // The copy and the output from setvalueof are not taken here, so the next send returns the
    // dictionary line first and then the get line.
    object_method(d.x(), S("setvalueof"), reinterpret_cast<void *>(1L), &in);
    EXPECT_EQ(d.send("get", {Y("v")}), (Lines{"0: dictionary kvt_vdst", "1: v 6"}));
}

// A scripting host reads "atomex" to learn which methods take atoms that
// may hold objects.
TEST(Dictwrap, IsHiddenAndMarksItsAtomMethods) {
    // Not made as a box, only in "nobox".
    EXPECT_EQ(class_findbyname(S("box"), S("dictwrap")), nullptr);
    t_class *c = class_findbyname(S("nobox"), S("dictwrap"));
    ASSERT_NE(c, nullptr);
    for (const char *s : {"set", "replace", "append", "parse", "setparse"}) {
        t_object *m = class_getmethod_object(c, S(s));
        ASSERT_NE(m, nullptr) << s;
        EXPECT_EQ(object_attr_getlong(m, S("atomex")), 1) << s;
    }
    // get, which takes only a key, is not marked.
    EXPECT_EQ(object_attr_getlong(class_getmethod_object(c, S("get")), S("atomex")), 0);
}

TEST(Dictwrap, ReturnsValuesInAnAtom) {
    auto *w = static_cast<t_object *>(object_new_typed(S("nobox"), S("dictwrap"), 0, nullptr));
    ASSERT_NE(w, nullptr);
    // Returns the method's result code: 0 when a value came back, -1 otherwise.
    auto call = [&](const char *sel, Atoms args, t_atom *rv) {
        return object_method_typed(w, S(sel), static_cast<long>(args.size()), args.data(), rv);
    };
    t_atom rv;
    // An empty dictionary has no keys to return.
    EXPECT_EQ(call("getkeys", {}, &rv), -1);
    call("set", {Y("n"), L(3)}, &rv);
    call("set", {Y("l"), L(1), L(2)}, &rv);
    call("setparse", {Y("d"), Y("a"), Y(":"), L(1)}, &rv);

    EXPECT_EQ(call("get", {Y("n")}, &rv), 0);
    EXPECT_EQ(atom_getlong(&rv), 3);
    EXPECT_EQ(call("get", {Y("l[1]")}, &rv), 0);
    EXPECT_EQ(atom_getlong(&rv), 2);
    // Index 2 of a two-element array and a missing key both fail.
    EXPECT_EQ(call("get", {Y("l[2]")}, &rv), -1);
    EXPECT_EQ(call("get", {Y("missing")}, &rv), -1);

    ASSERT_EQ(call("get", {Y("l")}, &rv), 0);
    // An array comes back as an atomarray object that the caller must free.
    ASSERT_TRUE(atomisatomarray(&rv));
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<t_atomarray *>(rv.value.w_obj)), 2);
    object_free(rv.value.w_obj);

    ASSERT_EQ(call("get", {Y("d")}, &rv), 0);
    ASSERT_EQ(rv.type, AT_OBJ);
    // A nested dictionary comes back as a new dictwrap that can be queried the same way, and is
    // freed by the caller.
    t_object *inner = rv.value.w_obj;
    EXPECT_EQ(object_classname(inner), S("dictwrap"));
    EXPECT_EQ(object_method_typed(inner, S("get"), 1, std::vector<t_atom>{Y("a")}.data(), &rv), 0);
    EXPECT_EQ(atom_getlong(&rv), 1);
    object_free(inner);

    call("contains", {Y("n")}, &rv);
    EXPECT_EQ(atom_getlong(&rv), 1);
    call("getsize", {Y("l")}, &rv);
    EXPECT_EQ(atom_getlong(&rv), 2);
    call("gettype", {Y("no::path")}, &rv);
    // A missing path still sets an atom, of the long type.
    EXPECT_EQ(rv.type, AT_LONG);
    call("gettype", {Y("d")}, &rv);
    EXPECT_EQ(atom_getsym(&rv), S("dictionary"));

    ASSERT_EQ(call("stringify", {}, &rv), 0);
    t_object *text = rv.value.w_obj;
    EXPECT_NE(std::string(string_getptr(reinterpret_cast<t_string *>(text))).find("\"n\" : 3"), std::string::npos);
    call("set", {Y("n"), L(4)}, &rv);
    call("stringify", {}, &rv);
    // The second stringify refills the string object returned by the first, so the earlier pointer
    // shows the new text.
    EXPECT_EQ(rv.value.w_obj, text) << "the same string, replaced in place";
    EXPECT_NE(std::string(string_getptr(reinterpret_cast<t_string *>(text))).find("\"n\" : 4"), std::string::npos);
    object_free(w);
}

// ---- the editor, the text window class "jed"

// The text window a dictionary opened: the one registered in "nobox"
// with the title it gives.
t_object *dict_editor() {
    long n = 0;
    t_symbol **names = nullptr;
    t_object *found = nullptr;
    // Looks through every name registered in "nobox" for a jed object titled "Dictionary Editor".
    // The names array is freed on every path that got it.
    if (object_register_getnames(S("nobox"), &n, &names) != KIVO_ERR_NONE) return nullptr;
    for (long i = 0; i < n && !found; ++i) {
        auto *o = static_cast<t_object *>(object_findregistered(S("nobox"), names[i]));
        if (o && object_classname(o) == S("jed") && object_attr_getsym(o, S("title")) == S("Dictionary Editor"))
            found = o;
    }
    if (names) sysmem_freeptr(names);
    return found;
}

std::string editor_text(t_object *ed) {
    char *text = nullptr;
    long size = 0;
    // The text comes back in memory the caller frees; no text gives an empty string.
    object_method(ed, S("gettext"), &size, &text);
    std::string out = text ? text : "";
    if (text) sysmem_freeptr(text);
    return out;
}

void set_editor_text(t_object *ed, const char *text) { object_method(ed, S("settext"), text, S("utf-8")); }

TEST(DictEditor, OpensOnceAndTakesBackOnlyJson) {
    Dict d;
    d.send("set", {Y("x"), L(1)});
    d.send("edit");
    t_object *ed = dict_editor();
    ASSERT_NE(ed, nullptr);
    EXPECT_NE(editor_text(ed).find("\"x\" : 1"), std::string::npos) << editor_text(ed);
    EXPECT_EQ(object_attr_getlong(ed, S("scratch")), 1);
    // Text typed into the editor stays there until the editor asks to close.
    set_editor_text(ed, "{ \"y\" : 2 }");
    d.send("edit"); // already open: made visible, the text kept
    EXPECT_EQ(editor_text(ed), "{ \"y\" : 2 }");
    EXPECT_EQ(dict_editor(), ed) << "one editor";

    short answer = 0;
    // With valid JSON the close check answers 3 and replaces the contents, so x is gone and y is
    // set.
    object_method(d.x(), S("okclose"), nullptr, &answer);
    EXPECT_EQ(answer, 3);
    EXPECT_EQ(d.get("y"), "1: y 2");
    EXPECT_EQ(d.get("x"), "<nothing>");

    answer = 0;
    set_editor_text(ed, "{ \"y\" : ");
    {
        PostCapture posts;
        // With broken JSON the contents are kept and a single alert is posted.
        object_method(d.x(), S("okclose"), nullptr, &answer);
        // Without a display the alert answers with its first button: the
        // window stays open to be fixed.
        EXPECT_EQ(answer, 4);
        const std::vector<std::string> said = errors(posts);
        ASSERT_EQ(said.size(), 1u) << "the alert only, not the discard error";
        EXPECT_EQ(said[0].rfind("Cannot Parse JSON: Please Fix The Errors (", 0), 0u) << said[0];
        EXPECT_NE(said[0].find("[answered \"Stop and Fix Problem\"]"), std::string::npos) << said[0];
    }
    EXPECT_EQ(d.get("y"), "1: y 2");

    Notes notes;
    notes.watch(d.x(), "d");
    // Closing sends editor_closed first and then modified.
    object_method(d.x(), S("edclose"), nullptr, 0L);
    EXPECT_EQ(notes.heard, (std::vector<std::string>{"d editor_closed", "d modified"}));
    // The test closes the editor itself: no window asks to.
    object_free(ed);
}

// A FIFO named to "read" would wait for a writer for ever.
TEST_F(DictFiles, ReadingAFifoFailsAtOnceAndKeepsTheContents) {
    const std::string pipe = file("pipe.json");
    // Makes the named FIFO in the test folder; the test stops if that fails.
    ASSERT_TRUE(kivo::test::FifoWatchdog::make(pipe));
    Dict d;
    d.send("set", {Y("keep"), L(1)});
    PostCapture posts;
    // The dog watches the pipe during the read; a true result from stop means the read blocked on
    // it.
    kivo::test::FifoWatchdog dog({pipe});
    d.send("read", {Y(pipe.c_str())});
    EXPECT_FALSE(dog.stop()) << "the read waited on the FIFO";
    // The read fails with one error, and the contents are unchanged.
    EXPECT_EQ(errors(posts).size(), 1u);
    EXPECT_EQ(d.get("keep"), "1: keep 1");
}

} // namespace

}  // namespace unit_objects_dict_test
