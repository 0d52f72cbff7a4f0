/*
 * Help files, reference pages and documentation searches of objects and
 * classes.
 *
 * Kivo has no documentation store and no help or reference viewer: every
 * class lookup answers null, a help request ends in the error line "no
 * help file found for NAME", and the reference openers work out the page
 * name and stop there. The class-info table exists so that a store can be
 * added without changing the callers; nothing is put in it.
 *
 * Main thread only.
 */
#include "docs/docs_init.h"
#include "docs/docs_internal.h"

#include <cstdio>
#include <cstring>

#include "app/app_internal.h"
#include "files/loading_internal.h"
#include "kivo/kivo.h"

namespace {

t_hashtab *s_classinfo = nullptr; // owned, always empty
t_symbol *s_keepname[3] = {};     // names that are their own reference name
char s_lastpage[512] = "";        // what the last opener worked out
t_refpage_lookup s_lookup = nullptr; // a store's lookup, or none

t_symbol *rp_sym(const char *s) { return gensym(s); }

bool usable(const char *name) { return name && name[0]; }

void copy_cut(char *out, size_t size, const char *text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

} // namespace

extern "C" {

void object_refpage_init(void) {
    if (!s_classinfo) s_classinfo = hashtab_new(0);
    s_keepname[0] = rp_sym("vxm.qt.movie");
    s_keepname[1] = rp_sym("vxm.qt.grab");
    s_keepname[2] = rp_sym("vxm.qt.record");
}

void object_refpage_free(void) {
    if (s_classinfo) object_free(s_classinfo);
    s_classinfo = nullptr;
    if (t_object *app = rp_sym("kivo")->thing) object_method_typed(app, rp_sym("killjargon"), 0, nullptr, nullptr);
}

// ---- lookups: no store, no dictionaries

void *object_refpage_get_class_info_fromclassname(t_symbol *classname) {
    return s_lookup ? s_lookup(rp_sym("box"), classname) : nullptr;
}
void *object_refpage_get_class_info_fromclassname_ex(t_symbol *classnamespace, t_symbol *classname) {
    if (!s_lookup || !classname) return nullptr;
    return s_lookup(classnamespace && classnamespace->name[0] ? classnamespace : rp_sym("box"), classname);
}

void refpage_setlookup(t_refpage_lookup fn) { s_lookup = fn; }
void *object_refpage_get_class_info(t_class *) { return nullptr; }
void *object_refpage_get_fallback_dictionary_item(t_object *, t_symbol *, t_symbol *) { return nullptr; }

long object_refpage_method_is_groupreference(t_object *, t_object *record) {
    return record && object_attr_getlong(record, rp_sym("groupreference")) ? 1 : 0;
}

long object_refpage_method_is_undocumented(t_object *x, t_object *record) {
    if (!record) return 0;
    if (object_attr_getlong(record, rp_sym("undocumented")) || object_attr_getlong(record, rp_sym("obsolete")))
        return 1;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(record, rp_sym("undocumentedfor"), &ac, &av) != KIVO_ERR_NONE || !av) return 0;
    long found = 0;
    if (ac > 0 && x && object_getmethod(x, rp_sym("helpname"))) {
        char help[1024] = "";
        object_method(x, rp_sym("helpname"), help);
        help[sizeof help - 1] = '\0';
        if (help[0]) {
            t_symbol *h = rp_sym(help);
            for (long i = 0; i < ac && i < 32; ++i)
                if (atom_gettype(av + i) == AT_SYM && atom_getsym(av + i) == h) found = 1;
        }
    }
    sysmem_freeptr(av);
    return found;
}

// ---- names

t_symbol *object_refpage_objname2objname(t_symbol *name) {
    if (!name) return name;
    for (t_symbol *keep : s_keepname)
        if (keep && keep == name) return name;
    char help[1024] = "";
    if (nametab_helpname(help, name) && help[0]) return rp_sym(help);
    if (name == rp_sym("jpatcher")) return rp_sym("patcher");
    return name;
}

void object_getrefpagefilename(t_object *x, char *out) {
    if (!x) return;
    t_symbol *ns = rp_sym("box");
    t_object *patcher = nullptr;
    if (object_obex_lookup(x, rp_sym("#P"), &patcher) == KIVO_ERR_NONE && patcher) {
        t_symbol *pns = object_attr_getsym(patcher, rp_sym("classnamespace"));
        if (pns && pns->name[0]) ns = pns;
    }
    object_getrefpagefilename_ext(x, ns, out);
}

void object_getrefpagefilename_ext(t_object *x, t_symbol *, char *out) {
    if (!x || !out || !object_getmethod(x, rp_sym("refpagename"))) return;
    out[0] = '\0';
    object_method(x, rp_sym("refpagename"), x, out);
}

void object_gethelpfilename(t_object *, char *) {}

// ---- openers

void classname_openhelp(const char *name) {
    if (!usable(name)) return;
    t_symbol *s = rp_sym(name);
    char help[1024] = "";
    if (!nametab_helpname(help, s) || !help[0]) {
        t_class *c = class_getifloaded(rp_sym("box"), s);
        t_symbol *registered = c ? class_nameget(c) : nullptr;
        copy_cut(help, sizeof help, registered && registered->name[0] ? registered->name : name);
    }
    error("no help file found for %s", help);
}

void object_openhelp(t_object *x) {
    if (!x) return;
    char file[1024] = "";
    object_gethelpfilename(x, file);
    eventcontext_begin(12, 0, nullptr, x);
    t_symbol *cls = object_classname(x);
    if (cls && cls->name[0]) classname_openhelp(cls->name);
    eventcontext_end();
}

long openhelp(const char *) { return -1; }

void object_openrefpage(t_object *x) {
    if (!x) return;
    char file[1024];
    std::memset(file, 0, sizeof file);
    object_getrefpagefilename(x, file);
    t_symbol *cls = object_classname(x);
    if (cls && cls->name[0]) classname_openrefpage(cls->name);
}

long openrefpage(const char *) { return -1; }

void classname_openrefpage(const char *name) {
    if (!usable(name)) return;
    t_symbol *ref = object_refpage_objname2objname(rp_sym(name));
    copy_cut(s_lastpage, sizeof s_lastpage, ref ? ref->name : name);
}

void classname_openrefpage_ext(t_symbol *classnamespace, const char *name) {
    if (!usable(name)) return;
    char page[512];
    std::memset(page, 0, sizeof page);
    const bool quib = classnamespace == rp_sym("dsp.quib") || classnamespace == rp_sym("vxm.quib");
    t_symbol *ref = object_refpage_objname2objname(rp_sym(name));
    std::snprintf(page, sizeof page, "%s%s", quib ? "quib_" : "", ref ? ref->name : name);
    copy_cut(s_lastpage, sizeof s_lastpage, page);
}

void object_openquery(t_object *) {}

void classname_openquery(const char *name) {
    if (!usable(name)) return;
    // Every byte may become three.
    const size_t n = std::strlen(name);
    char *encoded = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n * 3 + 1)));
    if (!encoded) return;
    encoded[0] = '\0';
    charset_urlencode(name, encoded);
    char query[1024];
    std::snprintf(query, sizeof query, "#search/%s", encoded);
    sysmem_freeptr(encoded);
    copy_cut(s_lastpage, sizeof s_lastpage, query);
    t_atom a;
    atom_setsym(&a, rp_sym(query));
    // The documentation window owns itself once made; this build has none,
    // so nothing is made.
    object_new_typed(rp_sym("nobox"), rp_sym("unibrowser"), 1, &a);
}

const char *refpage_lastpagename(void) { return s_lastpage; }

} // extern "C"
