/*
 * Helpers the category owners share (owner_util.h).
 */
#include "browser/owner_util.h"

#include <cstdio>
#include <cstring>

#include "browser/owners_internal.h"
#include "browser/search_internal.h"
#include "prefs/translation.h"

namespace kivo::owners {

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

double dict_float(t_dictionary *d, const char *key, double def) {
    t_atom a;
    if (!d || dictionary_getatom(d, gensym(key), &a) != KIVO_ERR_NONE) return def;
    if (atom_gettype(&a) == AT_LONG || atom_gettype(&a) == AT_FLOAT) return atom_getfloat(&a);
    return def;
}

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

t_dictionary *category_dictionary(t_symbol *name) {
    t_dictionary *d = dictionary_new();
    if (name) dictionary_appendsym(d, gensym("category"), name);
    return d;
}

std::string sql_quote(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out;
}

std::string sql_like(const std::string &text) { return escape_forlike(text.c_str()); }
const char *like_escape_clause() { return " ESCAPE '\\'"; }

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

std::string cut_suffix(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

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

void CollectionTabs::init(bool withfull) {
    user = symbol_list();
    full = withfull ? symbol_list() : nullptr;
}

void CollectionTabs::free() {
    if (user) object_free(user);
    if (full) object_free(full);
    user = full = nullptr;
}

void CollectionTabs::teardown() {
    if (!done) return;
    const bool withfull = full != nullptr;
    free();
    init(withfull);
    done = false;
}

void CollectionTabs::finalize() {
    categoryowner_sortcollectionlist(user);
    if (full) categoryowner_sortcollectionlist(full);
    done = true;
    closed = false;
}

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

void CollectionTabs::baseresult(t_object *owner, long pass, const char *filename) {
    t_linklist *l = pass == 0 ? user : pass == 1 ? full : nullptr;
    if (l && filename) categoryowner_testcollectionmembership(owner, filename, l);
}

t_dictionary *CollectionTabs::filtertab(bool includefactory) const {
    std::vector<t_symbol *> labels{gensym_tr("All")};
    for (t_symbol *s : list_symbols(shown(includefactory))) {
        if (labels.size() >= 100) break;
        labels.push_back(s);
    }
    return tab_dictionary(labels);
}

t_dictionary *CollectionTabs::ouc(bool includefactory, long tab) const {
    t_linklist *l = shown(includefactory);
    if (tab <= 0 || !l || tab > linklist_getsize(l)) return dictionary_new();
    return category_dictionary(static_cast<t_symbol *>(linklist_getindex(l, tab - 1)));
}

bool CollectionTabs::passes(t_dictionary *extra, const char *filename) {
    const std::string cat = dict_text(extra, "category");
    if (cat.empty()) return true;
    return categoryowner_isfileincollection(gensym(filename ? filename : ""), gensym(cat.c_str())) != 0;
}

} // namespace kivo::owners

extern "C" void categoryowner_escapemarkup(const char *text, char *out, size_t size) {
    if (!out || !size) return;
    std::snprintf(out, size, "%s", kivo::owners::markup(text ? text : "").c_str());
}
