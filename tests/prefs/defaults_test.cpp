// Object defaults: entries made at class registration and by definition
// files, boxes and patchers following an edit of an entry, the saved file
// of the user's values, "dumpclass", and the per-patcher default atoms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../boxes/box_support.h"
#include "app/startup.h"
#include "prefs/prefs_init.h"
#include "prefs/defaults.h"
#include "runtime/dictionary_internal.h"
#include "prefs/styles.h"

namespace kb = kivo::test::boxes;
namespace fs = std::filesystem;
using kivo::test::F;
using kivo::test::L;
using kivo::test::S;

namespace {

// The box header comes first so a pointer to DefBox also serves as a t_jbox or t_object, as the
// casts below rely on; the other fields are reached through offsetof.
struct DefBox {
    t_jbox b;
    double tint[4];
    long size;
    long both;
    long never;
};

// Declared ahead because defbox_class passes defbox_new to class_new while defbox_new calls
// defbox_class.
void *defbox_new(t_symbol *, long argc, t_atom *argv);

// "tint" and "size" have object defaults; "both" has a plain default too
// and "never" refuses one: neither gets an entry.
t_class *defbox_class() {
    // The static lambda builds the class on the first call only; later calls return the same
    // pointer.
    static t_class *c = [] {
        t_class *k = class_new("kvt_defbox", kivo::test::as_method(defbox_new),
                               kivo::test::as_method(kb::uibox_free), sizeof(DefBox), nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, 0);
        // Four float64 values whose "defaultname" text becomes the defaults entry kvt_defbox_tint,
        // read back as 0.5 0.5 0.5 1 in the first test.
        class_addattr(k, attr_offset_array_new("tint", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(DefBox, tint)));
        class_attr_addattr_parse(k, "tint", "defaultname", gensym("float64"), 0, "0.5 0.5 0.5 1.");
        class_attr_addattr_parse(k, "tint", "save", gensym("long"), 0, "1");
        class_attr_addattr_parse(k, "tint", "label", gensym("symbol"), 0, "Tint");
        class_attr_addattr_parse(k, "tint", "style", gensym("symbol"), 0, "rgba");
        for (const char *name : {"size", "both", "never"}) {
            // The first letter picks the field: 's' for size, 'b' for both, anything else for
            // never.
            long off = name[0] == 's' ? offsetof(DefBox, size) : name[0] == 'b' ? offsetof(DefBox, both)
                                                                                   : offsetof(DefBox, never);
            class_addattr(k, attr_offset_new(name, gensym("long"), 0, nullptr, nullptr, off));
            class_attr_addattr_parse(k, name, "defaultname", gensym("long"), 0, "7");
            class_attr_addattr_parse(k, name, "save", gensym("long"), 0, "1");
        }
        // Giving "both" a plain default as well means it gets no defaults entry, and
        // "nodefaultname" does the same for "never", as the first test checks.
        class_attr_addattr_parse(k, "both", "default", gensym("long"), 0, "7");
        class_attr_addattr_parse(k, "never", "nodefaultname", gensym("long"), 0, "1");
        // Registering under "box" is what lets box_from_dictionary build "kvt_defbox", and it is
        // when the entries named class_attr appear.
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *defbox_new(t_symbol *, long argc, t_atom *argv) {
    return kb::make_uibox(defbox_class(), 0, argc, argv);
}

// Reads any attribute as doubles; a failed read gives an empty vector, and the returned atoms are
// freed either way.
std::vector<double> value(t_object *x, const char *attr) {
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<double> out;
    if (!object_attr_getvalueof(x, gensym(attr), &ac, &av))
        for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
    if (av) sysmem_freeptr(av);
    return out;
}

void set(t_object *x, const char *attr, std::vector<t_atom> v) {
    object_attr_setvalueof(x, gensym(attr), static_cast<long>(v.size()), v.data());
}

// Returns the first atom of an attribute's attribute as a symbol, or nullptr when it cannot be
// read or is empty.
t_symbol *attrattr(t_object *x, const char *attr, const char *key) {
    long ac = 0;
    t_atom *av = nullptr;
    t_symbol *s = nullptr;
    if (!object_attr_attr_getvalueof(x, gensym(attr), gensym(key), &ac, &av) && ac > 0) s = atom_getsym(av);
    if (av) sysmem_freeptr(av);
    return s;
}

std::string read_text(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Tests read the saved defaults file from this folder under XDG_CONFIG_HOME.
fs::path prefs_folder() { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "Morvane" / "Kivo 7"; }

class Defaults : public kb::BoxTest {
protected:
    void SetUp() override {
        kb::BoxTest::SetUp();
        // The class is registered before any test so its entries already exist in defs_; the
        // instance must also be bound to the symbol "defs".
        defbox_class();
        defs_ = defaults_getinstance();
        ASSERT_NE(defs_, nullptr);
        ASSERT_EQ(gensym("defs")->thing, defs_);
    }
    // A box made as a new one is: its dictionary filled from the class's
    // prototype and the user's object defaults.
    t_object *box() {
        t_dictionary *d = dictionary_new();
        // The patcher entry is present only while dictionary_copyunique_defaults runs and is taken
        // out before the box is built.
        dictionary_appendobject_flags(d, S("#P"), patcher_, DICTIONARY_ENTRY_FLAG_NOFREE);
        dictionary_copyunique_defaults(d, defbox_class());
        dictionary_chuckentry(d, S("#P"));
        t_jbox *b = kb::box_from_dictionary(patcher_, d, "kvt_defbox");
        object_free(d);
        // nullptr means the box could not be made.
        return b ? &b->b_ob : nullptr;
    }
    t_object *defs_ = nullptr;
};

TEST_F(Defaults, ClassesRegisterEntriesForDefaultnameOnly) {
    EXPECT_EQ(value(defs_, "kvt_defbox_tint"), (std::vector<double>{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(value(defs_, "kvt_defbox_size"), (std::vector<double>{7}));
    EXPECT_EQ(object_attr_get(defs_, S("kvt_defbox_both")), nullptr);
    EXPECT_EQ(object_attr_get(defs_, S("kvt_defbox_never")), nullptr);
    // The patcher's colours are entries, in the "Patcher" tab.
    EXPECT_EQ(value(defs_, "jpatcher_locked_bgcolor"), (std::vector<double>{0.88, 0.88, 0.86, 1}));
    t_object *b = box();
    EXPECT_EQ(value(b, "tint"), (std::vector<double>{0.5, 0.5, 0.5, 1}));
    // comparevalue gives 1 when the box matches its entry and 0 for an attribute that has no
    // entry; comparecolor differs on alpha alone, 1 against 0.9.
    EXPECT_EQ(defaults_comparevalue(b, S("tint")), 1);
    EXPECT_EQ(defaults_comparevalue(b, S("both")), 0) << "no entry";
    t_jrgba grey = {0.5, 0.5, 0.5, 1}, other = {0.5, 0.5, 0.5, 0.9};
    EXPECT_EQ(defaults_comparecolor(b, S("tint"), &grey), 1);
    EXPECT_EQ(defaults_comparecolor(b, S("tint"), &other), 0);
}

// A box writes an attribute only while it differs from the default.
TEST_F(Defaults, BoxesLeaveTheirDefaultValuesOutOfTheFile) {
    // At its default, tint is left out of the saved dictionary; once set to red it is written.
    t_object *b = box();
    t_dictionary *d = save(reinterpret_cast<t_jbox *>(b));
    EXPECT_FALSE(has(d, "tint"));
    object_free(d);
    set(b, "tint", {F(1), F(0), F(0), F(1)});
    d = save(reinterpret_cast<t_jbox *>(b));
    EXPECT_EQ(numbers(d, "tint"), (std::vector<double>{1, 0, 0, 1}));
    object_free(d);
}

TEST_F(Defaults, BoxesAndPatchersStillHoldingTheOldDefaultFollowAnEdit) {
    // follows keeps the old default, while own and other hold values of their own, so an edit of
    // the entries must move only follows and patcher_.
    t_object *follows = box();
    t_object *own = box();
    set(own, "tint", {F(0), F(0), F(1), F(1)});
    t_object *other = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    set(other, "locked_bgcolor", {F(0.1), F(0.1), F(0.1), F(1)});
    set(defs_, "kvt_defbox_tint", {F(1), F(1), F(0), F(1)});
    set(defs_, "jpatcher_locked_bgcolor", {F(1), F(0), F(0), F(1)});
    EXPECT_EQ(value(follows, "tint"), (std::vector<double>{1, 1, 0, 1}));
    EXPECT_EQ(value(own, "tint"), (std::vector<double>{0, 0, 1, 1}));
    EXPECT_EQ(value(patcher_, "locked_bgcolor"), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(value(other, "locked_bgcolor"), (std::vector<double>{0.1, 0.1, 0.1, 1}));
    // A box made after the edit starts from the user's value, not the class's.
    EXPECT_EQ(value(box(), "tint"), (std::vector<double>{1, 1, 0, 1})) << "new boxes take the user's value";
    // A new patcher starts with the edited default.
    t_object *fresh = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    EXPECT_EQ(value(fresh, "locked_bgcolor"), (std::vector<double>{1, 0, 0, 1}));
    object_free(fresh);
    object_free(other);
    // Editing entries marks the defaults as needing a save.
    EXPECT_TRUE(defaults_isdirty());

    // Quit writes what differs from the factory values, and keys read from
    // the file that have no entry.
    set(defs_, "kvt_defbox_tint", {F(0.5), F(0.5), F(0.5), F(1)});
    defaults_shutdown();
    const std::string text = read_text(prefs_folder() / "defaults.kivodefaults");
    EXPECT_NE(text.find("\"jpatcher_locked_bgcolor\" : [ 1.0, 0.0, 0.0, 1.0 ]"), std::string::npos) << text;
    EXPECT_EQ(text.find("kvt_defbox_tint"), std::string::npos) << text;
    set(defs_, "jpatcher_locked_bgcolor", {F(0.88), F(0.88), F(0.86), F(1)});
}

TEST_F(Defaults, TheSavedFileIsRestoredKeepingUnknownKeys) {
    fs::create_directories(prefs_folder());
    std::ofstream(prefs_folder() / "defaults.kivodefaults")
        << R"({"defaults":{"kvt_defbox_size":9,"kvt_gone_thing":[1,2],"jpatcher_locked_bgcolor":[0.88,0.88,0.86,1]}})";
    defaults_startup();
    EXPECT_EQ(value(defs_, "kvt_defbox_size"), (std::vector<double>{9}));
    // The unknown key is kept as an entry of its own so it can be written back.
    EXPECT_EQ(value(defs_, "kvt_gone_thing"), (std::vector<double>{1, 2}));
    EXPECT_TRUE(defaults_isdirty()) << "the restore sets values through the setter";
    defaults_shutdown();
    const std::string text = read_text(prefs_folder() / "defaults.kivodefaults");
    EXPECT_NE(text.find("\"kvt_defbox_size\" : 9"), std::string::npos) << text;
    EXPECT_NE(text.find("\"kvt_gone_thing\" : [ 1, 2 ]"), std::string::npos) << text;
    // The patcher colour is not written, since it equals the factory value.
    EXPECT_EQ(text.find("jpatcher_locked_bgcolor"), std::string::npos) << "equal to the factory value";
    set(defs_, "kvt_defbox_size", {L(7)});
}

// A file that cannot be read is never overwritten: it is kept aside byte
// for byte under the first free ".bad" name, with one warning.
TEST_F(Defaults, AnUnreadableFileIsKeptAsideNotOverwritten) {
    fs::create_directories(prefs_folder());
    const fs::path file = prefs_folder() / "defaults.kivodefaults";
    // An existing ".bad" is kept, so the cases go to ".bad-1", ".bad-2" and ".bad-3" in turn.
    std::ofstream(prefs_folder() / "defaults.kivodefaults.bad") << "an older one";
    struct Case {
        const char *text, *kept_as, *reason;
    } cases[] = {
        {R"({"defaults":{"kvt_defbox_size":)", "defaults.kivodefaults.bad-1", ""},
        {R"([1,2])", "defaults.kivodefaults.bad-2", "not a JSON object"},
        {R"({"other":{}})", "defaults.kivodefaults.bad-3", "no \"defaults\" key"},
    };
    for (const Case &c : cases) {
        std::ofstream(file) << c.text;
        kivo::test::PostCapture posts;
        defaults_startup();
        // The unreadable file is moved away, not left in place to be overwritten.
        EXPECT_FALSE(fs::exists(file)) << c.text;
        EXPECT_EQ(read_text(prefs_folder() / c.kept_as), c.text);
        long warnings = 0;
        for (auto &e : posts.take())
            if (e.text.find("defaults.kivodefaults could not be read (") != std::string::npos) {
                ++warnings;
                EXPECT_NE(e.text.find(c.reason), std::string::npos) << e.text;
                EXPECT_NE(e.text.find(std::string("the file is kept as ") + c.kept_as), std::string::npos) << e.text;
            }
        EXPECT_EQ(warnings, 1) << c.text;
    }
    // None of the unreadable files set a value, so size keeps its class default of 7, and the
    // older ".bad" is untouched.
    EXPECT_EQ(value(defs_, "kvt_defbox_size"), (std::vector<double>{7}));
    EXPECT_EQ(read_text(prefs_folder() / "defaults.kivodefaults.bad"), "an older one");
}

// Definition files declare entries for classes not loaded yet.
TEST_F(Defaults, DefinitionsKeepTheirDefaultWhileTheAtomCountMatches) {
    const fs::path folder = fs::path(std::getenv("HOME")) / "default-definitions";
    fs::create_directories(folder);
    // Entries lacking a class or attr, or not objects at all, make nothing; bad.kivodefines holds
    // an object where an array is expected.
    std::ofstream(folder / "later.kivodefines") << R"({"definitions":[
        {"class":"kvt_later","attr":"tint","default":[0,1,0,1]},
        {"class":"kvt_later","attr":"size","default":[1,2],"label":"Size"},
        {"attr":"noclass"}, 5, {"class":"kvt_later"}]})";
    std::ofstream(folder / "notes.txt") << "not a definition";
    std::ofstream(folder / "bad.kivodefines") << R"({"definitions":{"class":"x","attr":"y"}})";
    const std::string f = folder.string();
    const char *folders[] = {f.c_str()};
    defaults_setdefinitionfolders(folders, 1);
    defaults_readdefinitions();
    // The entry exists before any such class is loaded, named class_attr.
    EXPECT_EQ(value(defs_, "kvt_later_tint"), (std::vector<double>{0, 1, 0, 1}));
    EXPECT_EQ(object_attr_get(defs_, S("x_y")), nullptr);

    t_class *c = class_new("kvt_later", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    class_addattr(c, attr_offset_array_new("tint", gensym("float64"), 4, 0, nullptr, nullptr, 0, 0));
    class_attr_addattr_parse(c, "tint", "defaultname", gensym("float64"), 0, "1. 1. 1. 1.");
    class_attr_addattr_parse(c, "tint", "label", gensym("symbol"), 0, "Tint");
    class_addattr(c, attr_offset_new("size", gensym("long"), 0, nullptr, nullptr, 0));
    class_attr_addattr_parse(c, "size", "defaultname", gensym("long"), 0, "3");
    class_register(gensym("nobox"), c);
    // Once the class registers, tint keeps the definition's default because both give four atoms,
    // while size takes the class's 3 since the definition gave two atoms against one.
    EXPECT_EQ(value(defs_, "kvt_later_tint"), (std::vector<double>{0, 1, 0, 1})) << "four atoms both";
    EXPECT_EQ(value(defs_, "kvt_later_size"), (std::vector<double>{3})) << "two atoms against one";
    // A label taken from the class gets the class name appended, while the definition's own "Size"
    // is kept and its category is the class name.
    EXPECT_EQ(attrattr(defs_, "kvt_later_tint", "label"), S("Tint (kvt_later)"));
    EXPECT_EQ(attrattr(defs_, "kvt_later_size", "label"), S("Size"));
    EXPECT_EQ(attrattr(defs_, "kvt_later_size", "category"), S("kvt_later"));
    fs::remove_all(folder);
}

TEST_F(Defaults, DumpclassWritesADefinitionFileOrSaysWhy) {
    const fs::path folder = fs::path(std::getenv("HOME")) / "dump-definitions";
    fs::create_directories(folder);
    const std::string f = folder.string();
    const char *folders[] = {f.c_str()};
    defaults_setdefinitionfolders(folders, 1);
    kivo::test::PostCapture posts;
    t_atom a = kivo::test::Y("nosuchclass");
    // An unknown class posts why and writes nothing.
    object_method_typed(defs_, gensym("dumpclass"), 1, &a, nullptr);
    bool said = false;
    for (auto &e : posts.take()) said |= e.text.find("defaults dump: unknown class nosuchclass") != std::string::npos;
    EXPECT_TRUE(said);
    a = kivo::test::Y("kvt_defbox");
    object_method_typed(defs_, gensym("dumpclass"), 1, &a, nullptr);
    // The file lands in the first definition folder, named after the class.
    const std::string text = read_text(folder / "kvt_defbox.kivodefines");
    EXPECT_NE(text.find("\"class\" : \"kvt_defbox\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"attr\" : \"tint\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"label\" : \"Tint\""), std::string::npos) << text;
    // A class without object defaults gets no file.
    a = kivo::test::Y("kvt_uibox");
    // kvt_uibox has no object defaults, so no file is written.
    object_method_typed(defs_, gensym("dumpclass"), 1, &a, nullptr);
    EXPECT_FALSE(fs::exists(folder / "kvt_uibox.kivodefines"));
    fs::remove_all(folder);
}

TEST_F(Defaults, PatcherDefaultAtomsClimbToTheTopAndForgetFreedPatchers) {
    t_object *sub = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    t_object *top = patcher_;
    t_symbol *key = S("kvt_key");
    t_atom three[3] = {L(1), L(2), L(3)};
    t_atom out[4];
    long count = 4;
    EXPECT_EQ(patcher_getdefault(top, key, &count, out), -1) << "no table for the key";
    // The pointer -1 stands for the global table, which a lookup from the top patcher falls back
    // to: one atom here.
    patcher_setdefault(reinterpret_cast<t_object *>(-1), key, 1, three);
    count = 4;
    ASSERT_EQ(patcher_getdefault(top, key, &count, out), 0);
    EXPECT_EQ(count, 1) << "the global entry";
    // The patcher's own entry then takes precedence, with all three atoms.
    patcher_setdefault(top, key, 3, three);
    count = 4;
    ASSERT_EQ(patcher_getdefault(top, key, &count, out), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(atom_getlong(out + 2), 3);
    // count is the room in out on entry and the atom count on return; with room for 2 the call
    // returns -1 and reports the 3 needed.
    count = 2;
    EXPECT_EQ(patcher_getdefault(top, key, &count, out), -1) << "no room: refused, not overrun";
    EXPECT_EQ(count, 3);
    // Removing works once, then returns -1.
    EXPECT_EQ(patcher_removedefault(top, key), 0);
    EXPECT_EQ(patcher_removedefault(top, key), -1);
    patcher_setdefault(sub, key, 2, three);
    // Freeing the patcher drops its entry, so a removal under its old pointer finds nothing.
    object_free(sub);
    EXPECT_EQ(patcher_removedefault(sub, key), -1) << "the freed patcher's entry went with it";
    // Clears the global entry so later tests start without one.
    patcher_removedefault(reinterpret_cast<t_object *>(-1), key);
}

} // namespace
