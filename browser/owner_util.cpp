/*
 * Helpers the category owners share (owner_util.h).
 */
#include "browser/owner_util.h"

#include <cstdio>
#include <cstring>

#include "browser/owners_internal.h"
#include "browser/search_internal.h"
#include "patcher/patcher_edit.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"

namespace kivo::owners {

// Gives a symbol's name, a string object's text, or an integer in decimal (42 gives "42"); a null
// dictionary, a missing key, a float or any other object gives "".
std::string dict_text(t_dictionary *d, const char *key) {
    t_atom a;
    if (!d || dictionary_getatom(d, gensym(key), &a) != KIVO_ERR_NONE) return {};
    if (atom_gettype(&a) == AT_SYM) return atom_getsym(&a)->name;
    if (atom_gettype(&a) == AT_OBJ) {
        auto *o = static_cast<t_object *>(atom_getobj(&a));
        if (o && object_classname(o) == gensym("string")) return string_getptr(reinterpret_cast<t_string *>(o));
    }
    if (atom_gettype(&a) == AT_LONG) return std::to_string(atom_getlong(&a));
    return {};
}

// Integers and floats both come back as double; any other type or a missing key gives def.
double dict_float(t_dictionary *d, const char *key, double def) {
    t_atom a;
    if (!d || dictionary_getatom(d, gensym(key), &a) != KIVO_ERR_NONE) return def;
    if (atom_gettype(&a) == AT_LONG || atom_gettype(&a) == AT_FLOAT) return atom_getfloat(&a);
    return def;
}

// Builds {"tabs": [{"label": ...}, ...], "defaultvalue": 0}; the array is flagged to free its
// child dictionaries and is handed to d, so the caller frees only d.
t_dictionary *tab_dictionary(const std::vector<t_symbol *> &labels) {
    t_dictionary *d = dictionary_new();
    t_atomarray *tabs = atomarray_new(0, nullptr);
    atomarray_flags(tabs, ATOMARRAY_FLAG_FREECHILDREN);
    for (t_symbol *l : labels) {
        t_dictionary *t = dictionary_new();
        dictionary_appendsym(t, gensym("label"), l);
        t_atom a;
        atom_setobj(&a, t);
        atomarray_appendatom(tabs, &a);
    }
    dictionary_appendatomarray(d, gensym("tabs"), reinterpret_cast<t_object *>(tabs));
    dictionary_appendlong(d, gensym("defaultvalue"), 0);
    return d;
}

// Without a name the dictionary is empty, which the readers here treat as no category.
t_dictionary *category_dictionary(t_symbol *name) {
    t_dictionary *d = dictionary_new();
    if (name) dictionary_appendsym(d, gensym("category"), name);
    return d;
}

// Doubles each single quote for use inside a '...' literal, for example O'Neil gives O''Neil; it
// adds no surrounding quotes.
std::string sql_quote(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out;
}

std::string sql_like(const std::string &text) { return escape_forlike(text.c_str()); }
// Appended after a LIKE pattern so that a backslash in the pattern escapes the character after it.
const char *like_escape_clause() { return " ESCAPE '\\'"; }

// Null for null or empty text, a failed parse or a top level that is not a dictionary, and a
// non-dictionary result is freed; the reader is always freed, and the dictionary is the caller's.
t_dictionary *json_dictionary(const char *text) {
    if (!text || !*text) return nullptr;
    t_jsonreader *r = jsonreader_new();
    if (!r) return nullptr;
    t_atom a;
    atom_setobj(&a, nullptr);
    t_dictionary *d = nullptr;
    if (jsonreader_parse(r, text, &a) == 0 && atom_gettype(&a) == AT_OBJ) {
        auto *o = static_cast<t_object *>(atom_getobj(&a));
        if (o && object_classname(o) == gensym("dictionary")) d = reinterpret_cast<t_dictionary *>(o);
        else if (o) object_free(o);
    }
    object_free(r);
    return d;
}

// Replaces each character on its own, so an existing "&amp;" becomes "&amp;amp;"; single quotes
// pass unchanged. For example a<b gives a&lt;b.
std::string markup(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Cuts from the last dot: "a.b.mp3" gives "a.b", ".hidden" gives "", and a name without a dot
// comes back unchanged.
std::string cut_suffix(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Copies the pointers in list order; a null list gives an empty vector.
std::vector<t_symbol *> list_symbols(t_linklist *list) {
    std::vector<t_symbol *> out;
    const t_atom_long n = list ? linklist_getsize(list) : 0;
    for (t_atom_long i = 0; i < n; ++i) out.push_back(static_cast<t_symbol *>(linklist_getindex(list, i)));
    return out;
}

namespace {
t_linklist *symbol_list() {
    t_linklist *l = linklist_new();
    if (l) linklist_flags(l, LINKLIST_FLAG_DATA);
    return l;
}
} // namespace

// full exists only with withfull; the code below treats a null full as absent.
void CollectionTabs::init(bool withfull) {
    user = symbol_list();
    full = withfull ? symbol_list() : nullptr;
}

// Both pointers are nulled, so a second call frees nothing.
void CollectionTabs::free() {
    if (user) object_free(user);
    if (full) object_free(full);
    user = full = nullptr;
}

// Acts only after finalize; it rebuilds empty lists of the same shape, keeping whether full
// exists, and clears done so a later finalize can run again.
void CollectionTabs::teardown() {
    if (!done) return;
    const bool withfull = full != nullptr;
    free();
    init(withfull);
    done = false;
}

// Reopening here means collection changes arriving after this are held as pending until close.
void CollectionTabs::finalize() {
    categoryowner_sortcollectionlist(user);
    if (full) categoryowner_sortcollectionlist(full);
    done = true;
    closed = false;
}

// Returns false when the collection notify was not handled; otherwise it tears down at once when
// already closed, or marks the change pending so close tears down later.
bool CollectionTabs::notify(t_object *owner, t_object *sender, t_symbol *msg, void *data) {
    if (!categoryowner_handlecollectionnotify(owner, sender, msg, data)) return false;
    if (closed) teardown();
    else pending = true;
    return true;
}

void CollectionTabs::close() {
    closed = true;
    if (pending) {
        teardown();
        pending = false;
    }
}

// Pass 0 fills user and pass 1 fills full; other passes, a missing full list or a null filename
// are ignored.
void CollectionTabs::baseresult(t_object *owner, long pass, const char *filename) {
    t_linklist *l = pass == 0 ? user : pass == 1 ? full : nullptr;
    if (l && filename) categoryowner_testcollectionmembership(owner, filename, l);
}

// Tab 0 is the translated "All", followed by at most 99 collection names, for 100 labels at most.
t_dictionary *CollectionTabs::filtertab(bool includefactory) const {
    std::vector<t_symbol *> labels{gensym_tr("All")};
    for (t_symbol *s : list_symbols(shown(includefactory))) {
        if (labels.size() >= 100) break;
        labels.push_back(s);
    }
    return tab_dictionary(labels);
}

// Tabs are shifted by the leading "All", so tab 2 maps to list index 1; tab 0 or below, or a tab
// past the list, gives an empty dictionary with no category.
t_dictionary *CollectionTabs::ouc(bool includefactory, long tab) const {
    t_linklist *l = shown(includefactory);
    if (tab <= 0 || !l || tab > linklist_getsize(l)) return dictionary_new();
    return category_dictionary(static_cast<t_symbol *>(linklist_getindex(l, tab - 1)));
}

// With no category every file passes; a null filename is tested as the empty symbol.
bool CollectionTabs::passes(t_dictionary *extra, const char *filename) {
    const std::string cat = dict_text(extra, "category");
    if (cat.empty()) return true;
    return categoryowner_isfileincollection(gensym(filename ? filename : ""), gensym(cat.c_str())) != 0;
}

// Deleted through the patcher when one is known, otherwise freed directly.
void free_box(t_object *patcher, t_object *box) {
    if (!box) return;
    if (patcher) jpatcher_deleteobj(patcher, box);
    else object_free(box);
}

// Once the box exists, a later call only records the panel and sets the box's value to flag. The
// first call with a patch and an area creates a 24x20 checkbox offset 3,4 into the area, with a
// label at x+22, and registers the owner on the box so its "modified" messages reach notify.
void BuiltinCheckbox::layout(t_object *owner, t_object *p, t_object *patch, const t_rect *area, char flag) {
    panel = p;
    t_atom a;
    atom_setlong(&a, flag);
    if (box) {
        object_method_typed(box, gensym("set"), 1, &a, nullptr);
        return;
    }
    if (!patch || !area) return;
    // Remembered so that close can delete the box through this patcher.
    patcher = patch;
    box = newobject_sprintf(patch,
                            "@kivoclass radiogroup @itemtype 1 @size 1 @patching_rect %.2f %.2f %.2f %.2f @bgcolor 0 0 "
                            "0 0 @activecolor 0.8 0.8 0.8 1",
                            area->x + 3, area->y + 4, 24.0, 20.0);
    // mayquote answers in one buffer per thread: copy before the next call.
    const std::string font = mayquote(systemfontname());
    const std::string label = mayquote(gensym_tr("Include Built-in Content")->name);
    newobject_sprintf(patch,
                      "@kivoclass comment @patching_rect %.2f %.2f %.2f %.2f @fontsize 11 @fontname %s @text %s "
                      "@textcolor 0.8 0.8 0.8 1",
                      area->x + 22, area->y + 4, 115.0, 20.0, font.c_str(), label.c_str());
    // When the checkbox could not be made, the label still exists but nothing is attached.
    if (!box) return;
    object_method_typed(box, gensym("set"), 1, &a, nullptr);
    object_attach_byptr_register(owner, box, gensym("box"));
}

// Handles only "modified" from the box or its object. The first value, taken as nonzero or zero,
// is copied to flag and, when given, to classflag.
bool BuiltinCheckbox::notify(t_object *sender, t_symbol *msg, char *flag, char *classflag) {
    if (!box || msg != gensym("modified")) return false;
    if (sender != box && sender != jbox_get_object(box)) return false;
    long ac = 0;
    t_atom *av = nullptr;
    object_getvalueof(box, &ac, &av);
    // An empty value reads as 0.
    const char v = ac > 0 && atom_getlong(av) != 0;
    if (av) sysmem_freeptr(av);
    *flag = v;
    if (classflag) *classflag = v;
    return true;
}

// Detaches before deleting so the owner no longer lists the box.
void BuiltinCheckbox::close(t_object *owner) {
    if (!box) return;
    object_detach_byptr(owner, box);
    free_box(patcher, box);
    box = nullptr;
}

// The preference key is "<ownerclass>_resultsclass"; a missing or empty value gives "photogrid".
t_symbol *results_class_read(const char *ownerclass) {
    const std::string key = std::string(ownerclass) + "_resultsclass";
    t_symbol *v = nullptr;
    if (t_dictionary *d = simpleprefs_dictionary()) dictionary_getsym(d, gensym(key.c_str()), &v);
    return v && v->name[0] ? v : gensym("photogrid");
}

void results_class_write(const char *ownerclass, t_symbol *value) {
    const std::string key = std::string(ownerclass) + "_resultsclass";
    if (t_dictionary *d = simpleprefs_dictionary()) dictionary_appendsym(d, gensym(key.c_str()), value);
}

} // namespace kivo::owners

// C entry point: a null text escapes as "", the output is cut to size-1 bytes and terminated, and
// a null or zero-size buffer is left alone.
extern "C" void categoryowner_escapemarkup(const char *text, char *out, size_t size) {
    if (!out || !size) return;
    std::snprintf(out, size, "%s", kivo::owners::markup(text ? text : "").c_str());
}
