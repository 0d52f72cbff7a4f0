// Transforms: registration on a class, the default transform made from a
// description text, and "Changed Attributes to Arguments" on object boxes.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "kivo/kivo.h"
#include "objects_support.h"
#include "support/kivo_test.h"

namespace unit_kernel_transform_test {

namespace {

using kivo::test::O;
using kivo::test::unique_name;

using kivo::test::as_method;

using kivo::test::S;

std::string sym_of(t_dictionary *d, const char *key) {
    t_symbol *s = nullptr;
    if (!d || dictionary_getsym(d, S(key), &s) != 0 || !s) return "<none>";
    return s->name;
}

// Smallest object a transform can be added to: the object header, then the obex pointer whose
// offset the test hands to class_obexoffset_set.
struct Plain {
    t_object ob;
    void *obex;
};

// Checks that class_addtransform stores label, enabler and description text as attributes of the
// method object, and that running the transform parses that text into a dictionary with one entry
// per @ key.
TEST(Transform, DescriptionTextBecomesTheDictionary) {
    t_class *c = class_new(unique_name("xfm.plain").c_str(), nullptr, nullptr, sizeof(Plain),
                           nullptr, 0);
    class_obexoffset_set(c, offsetof(Plain, obex));
    ASSERT_EQ(class_addtransform(c, nullptr, "to_message", "to_message_enable", "Make a Message",
                                 "@kivoclass message @text hello"),
              0);
    // A transform with neither enabler nor description text. Later checks show it gets no
    // transformenabler attribute and produces a null dictionary.
    ASSERT_EQ(class_addtransform(c, nullptr, "bare", nullptr, "Bare", nullptr), 0);
    // The class is registered before object_alloc makes an instance of it.
    class_register(S("nobox"), c);
    t_object *x = static_cast<t_object *>(object_alloc(c));

    // The attributes belong to the method object that object_getmethod_object returns, not to the
    // function.
    t_object *mo = object_getmethod_object(x, S("to_message"));
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(object_attr_getsym(mo, S("transformlabel")), S("Make a Message"));
    EXPECT_EQ(object_attr_getsym(mo, S("transformenabler")), S("to_message_enable"));
    // The description is kept as one symbol, exactly as given; it is parsed only when the
    // transform runs.
    EXPECT_EQ(object_attr_getsym(mo, S("transform")), S("@kivoclass message @text hello"));
    // With no enabler given, the attribute is absent rather than holding some empty value.
    EXPECT_EQ(object_attr_get(object_getmethod_object(x, S("bare")), S("transformenabler")), nullptr);

    // Called the way the patcher calls it: through the class's method.
    auto fn = reinterpret_cast<t_transform_fn>(
        reinterpret_cast<void (*)()>(object_getmethod(x, S("to_message"))));
    ASSERT_NE(fn, nullptr);
    t_dictionary *d = nullptr;
    // Returns 0 and leaves in d a new dictionary that the test then frees. Worked example:
    // "@kivoclass message @text hello" gives kivoclass → message and text → hello.
    EXPECT_EQ(fn(x, S("to_message"), &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(sym_of(d, "kivoclass"), "message");
    EXPECT_EQ(sym_of(d, "text"), "hello");
    object_free(d);

    d = reinterpret_cast<t_dictionary *>(x); // not null on entry: the transform clears it
    // object_transform_parse is the same parser called directly. For a transform with no
    // description it returns 0 and writes null over d.
    EXPECT_EQ(object_transform_parse(x, S("bare"), &d), 0);
    EXPECT_EQ(d, nullptr);
    object_free(x);
}

// ---- object boxes

struct Obj {
    t_object ob;
    void *obex;
    // Storage for the "size" array attribute: at most 4 longs, with the count in use kept in
    // sizecount.
    t_atom_long size[4];
    t_atom_long sizecount;
    t_symbol *color;
    // Backs "locked", which is flagged ATTR_FLAG_NOUSERSET, so it can be dirty without being
    // written into the box text.
    t_atom_long locked;
};

// Builds the held object's class once, in a function-local static, with three attributes of
// different kinds: a long array, a symbol, and a long the user may not set.
t_class *obj_class() {
    static t_class *c = [] {
        t_class *k = class_new("xfm.obj", nullptr, nullptr, sizeof(Obj), nullptr, 0);
        class_obexoffset_set(k, offsetof(Obj, obex));
        // After the maximum count (4) and flags come the offset of the count field, then the
        // offset of the array itself.
        class_addattr(k, attr_offset_array_new("size", S("long"), 4, 0, nullptr, nullptr,
                                               offsetof(Obj, sizecount), offsetof(Obj, size)));
        class_addattr(k, attr_offset_new("color", S("symbol"), 0, nullptr, nullptr,
                                         offsetof(Obj, color)));
        class_addattr(k, attr_offset_new("locked", S("long"), ATTR_FLAG_NOUSERSET, nullptr,
                                         nullptr, offsetof(Obj, locked)));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// Object that the box's textfield attribute points at. Its getptr method hands out the box text
// the transform starts from.
struct TextField {
    t_object ob;
    const char *text;
};

// Answers "getptr" with the pointer BoxFixture stored, which may be null (see
// OneWordTextAndMissingText).
const char *textfield_getptr(TextField *x) {
    return x->text;
}

t_class *textfield_class() {
    static t_class *c = [] {
        t_class *k = class_new("xfm.textfield", nullptr, nullptr, sizeof(TextField), nullptr, 0);
        class_addmethod(k, as_method(textfield_getptr), "getptr", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// The kernel sees an object box as the header, then the held object.
struct Box {
    t_object ob;
    // The object the box holds. Its attributes are the ones whose dirty or frozen state decides
    // what is added to the text.
    t_object *b_object;
    void *obex;
};

t_class *box_class() {
    static t_class *c = [] {
        t_class *k = class_new("newobj", nullptr, nullptr, sizeof(Box), nullptr, 0);
        class_obexoffset_set(k, offsetof(Box, obex));
        // Adds the standard transforms to the "newobj" class, including transform_changedattrs,
        // whose label and enabler the test checks. This class is never registered; the test
        // reaches its method through the class itself.
        jnewobj_addstandardtransforms(k);
        return k;
    }();
    return c;
}

// One box holding a fresh Obj, plus a textfield carrying the given text. The members are allocated
// in declaration order before the constructor body links them together.
struct BoxFixture {
    t_object *inner = static_cast<t_object *>(object_alloc(obj_class()));
    t_object *tf = static_cast<t_object *>(object_alloc(textfield_class()));
    t_object *box = static_cast<t_object *>(object_alloc(box_class()));
    // When with_textfield is false the box gets no textfield attribute at all. That is the case in
    // which the transform leaves d untouched.
    explicit BoxFixture(const char *text, bool with_textfield = true) {
        reinterpret_cast<Box *>(box)->b_object = inner;
        reinterpret_cast<TextField *>(tf)->text = text;
        if (with_textfield) {
            t_atom a = O(tf);
            // Adds textfield to this one box only, as an object attribute holding tf.
            object_addattr_atoms(box, "textfield", S("object"), 0, 1, &a);
        }
    }
    // Frees the box first, then the two objects it pointed at.
    ~BoxFixture() {
        object_free(box);
        object_free(tf);
        object_free(inner);
    }
    // The transform's return value is dropped here, so callers see a missing result only as a null
    // dictionary.
    t_dictionary *run() {
        t_dictionary *d = nullptr;
        object_transform_changedattrs(box, S("transform_changedattrs"), &d);
        return d;
    }
};

TEST(Transform, ChangedAttributesBecomeArguments) {
    BoxFixture f("xfm.obj 2 @color red");
    BoxFixture other("xfm.obj 2 @color red");
    // The method object is looked up on the class first. If that finds nothing, the test falls
    // back to the "methods" hashtab in the class's extra storage; either route must yield it.
    t_object *mo = class_getmethod_object(box_class(), S("transform_changedattrs"));
    if (!mo) {
        auto *methods = static_cast<t_hashtab *>(class_extra_lookup(box_class(), S("methods")));
        if (methods) hashtab_lookup(methods, S("transform_changedattrs"), &mo);
    }
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(object_attr_getsym(mo, S("transformlabel")), S("Changed Attributes to Arguments"));
    EXPECT_EQ(object_attr_getsym(mo, S("transformenabler")), S("transform_changedattrs_enable"));

    // Color is set to the value already in the text, then all marks are cleaned, so color counts
    // as unchanged. Only size is set after the clean, so only size is dirty.
    object_attr_setparse(f.inner, S("color"), "red");
    object_attr_cleanall(f.inner);
    object_attr_setparse(f.inner, S("size"), "5 0");
    // Dirty, but not the user's to set.
    object_attr_setlong(f.inner, S("locked"), 1);

    t_dictionary *d = f.run();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(sym_of(d, "kivoclass"), "newobj");
    // Worked example: text "xfm.obj 2 @color red" plus dirty size 5 0 gives "xfm.obj 2 @color red
    // @size 5 0". The dirty locked does not appear because users may not set it.
    EXPECT_EQ(sym_of(d, "text"), "xfm.obj 2 @color red @size 5 0");
    object_free(d);

    // The marks are the object's own: another box of the same class keeps
    // its text.
    d = other.run();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(sym_of(d, "text"), "xfm.obj 2 @color red");
    object_free(d);

    // A changed value replaces the one in the text and keeps its place; a
    // frozen attribute is carried although it is clean.
    object_attr_setparse(f.inner, S("color"), "blue");
    // Freezing color keeps it in the output after cleanall. Its new value, blue, replaces red
    // where red stood instead of being appended.
    object_attr_freeze(f.inner, S("color"), 1);
    object_attr_cleanall(f.inner);
    object_attr_setparse(f.inner, S("size"), "1 2");
    d = f.run();
    ASSERT_NE(d, nullptr);
    // Worked example: "xfm.obj 2 @color red" with color frozen at blue and size dirty at 1 2 gives
    // "xfm.obj 2 @color blue @size 1 2".
    EXPECT_EQ(sym_of(d, "text"), "xfm.obj 2 @color blue @size 1 2");
    object_free(d);
}

TEST(Transform, OneWordTextAndMissingText) {
    {
        BoxFixture f("xfm.obj");
        t_dictionary *d = f.run();
        ASSERT_NE(d, nullptr);
        // A text with only the class name, and nothing dirty or frozen, comes back unchanged.
        EXPECT_EQ(sym_of(d, "text"), "xfm.obj");
        object_free(d);
    }
    {
        BoxFixture f("xfm.obj", false);
        // Without a textfield the transform still returns 0 but never writes d. The sentinel
        // dictionary shows that d was neither replaced nor set to null.
        t_dictionary *sentinel = dictionary_new();
        t_dictionary *d = sentinel;
        EXPECT_EQ(object_transform_changedattrs(f.box, S("transform_changedattrs"), &d), 0);
        EXPECT_EQ(d, sentinel);
        object_free(sentinel);
    }
    {
        // A null text produces no dictionary.
        BoxFixture f(nullptr);
        t_dictionary *d = nullptr;
        object_transform_changedattrs(f.box, S("transform_changedattrs"), &d);
        EXPECT_EQ(d, nullptr);
    }
}

TEST(Transform, OverlongTextsAreRefused) {
    // 8 + 2100 = 2108 characters. A text this long makes the transform return -1 and leave d null.
    std::string longtext = "xfm.obj " + std::string(2100, 'a');
    BoxFixture f(longtext.c_str());
    t_dictionary *d = nullptr;
    EXPECT_EQ(object_transform_changedattrs(f.box, S("transform_changedattrs"), &d), -1);
    EXPECT_EQ(d, nullptr);
}

} // namespace

}  // namespace unit_kernel_transform_test
