/*
 * "pv_fakedata": the small sample model a "projectview" box shows when it
 * was made without a project. It answers the browser interface (see
 * project_internal.h) from four fixed lists.
 *
 * Invariants: a category reference is one of the four category symbols
 * ("PATCHERS", "MEDIA", "CODE", "SETTINGS"); anything else, and an index
 * past a list, is ignored. The records are owned by the model and freed
 * with it; the owner box is borrowed (the box outlives its model, and
 * whoever frees the box frees the model). Label arrays handed out are the
 * caller's (sysmem_freeptr). Main thread only.
 */
#include "projects/project_internal.h"

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/obex_internal.h"
#include "kivo/jdrag.h"
#include "kivo/kivo.h"

namespace kivo_pv_fakedata {
namespace {

using kivo::obex::as_method;

// Short form of gensym. Every category and kind check in this file compares symbol pointers, which
// relies on gensym giving one symbol per string.
t_symbol *S(const char *s) { return gensym(s); }

// The category count. getnumcategories returns it whatever the lists hold.
constexpr int kCategories = 4;
// Position i in kNames is category i. That same index picks the list in Model::lists and the kind
// in kKinds.
const char *const kNames[kCategories] = {"PATCHERS", "MEDIA", "CODE", "SETTINGS"};
// kKinds[i] is the only kind a file or drag must have to enter category i. It is compared by
// pointer in candropfiles, dropfiles, item_acceptsdrag and item_dragdrop.
const char *const kKinds[kCategories] = {"patcher", "audiofile", "javascript", "nothing-can-be-dragged-here"};

// One item row. Its fields are interned symbols and longs, so copying a Record, as the move in
// item_dragdrop does, copies pointers only.
struct Record {
    t_symbol *name;
    t_symbol *kind;
    // Turns into flag 2 in getitemincategory.
    long isexplicit;
    long toplevellocal; // shown as both toplevel and local
};

// ob comes first, so the pointer object_alloc returns and &x->ob are the same object.
struct Model {
    t_object ob;
    t_object *owner;                        // the box; borrowed
    // One heap vector per category, indexed like kNames. fake_new makes them and fake_free deletes
    // them.
    std::vector<Record> *lists[kCategories]; // owned
};

// Set once by pv_fakedata_initclass. Being non-null is what stops a second registration.
t_class *s_class = nullptr;

// Gives 0 to 3 for a category symbol, and -1 for null or any other symbol. For example, "MEDIA"
// gives 1 and "media" gives -1.
int category_of(t_symbol *cat) {
    for (int i = 0; i < kCategories; ++i)
        if (cat && cat == S(kNames[i])) return i;
    return -1;
}

std::vector<Record> *list_of(Model *x, t_symbol *cat) {
    const int i = category_of(cat);
    return i >= 0 ? x->lists[i] : nullptr;
}

// Null for an unknown category or an index outside the list. For example, MEDIA has four records,
// so index 4 gives null. The pointer points into the vector, so any insert or erase on that list
// makes it stale.
Record *record_at(Model *x, t_symbol *cat, t_atom_long index) {
    std::vector<Record> *l = list_of(x, cat);
    if (!l || index < 0 || index >= static_cast<t_atom_long>(l->size())) return nullptr;
    return &(*l)[static_cast<std::size_t>(index)];
}

// Inserts after position index (appends for a negative or past-the-end one).
void insert_after(std::vector<Record> &l, t_atom_long index, const Record &r) {
    // Worked through for a list of 3: index 0 inserts at 1, just after the first record. Index 2,
    // index 5 and index -1 all insert at 3, which appends.
    const std::size_t at = index < 0 || index >= static_cast<t_atom_long>(l.size()) ? l.size()
                                                                                    : static_cast<std::size_t>(index) + 1;
    l.insert(l.begin() + static_cast<std::ptrdiff_t>(at), r);
}

// Only the context-menu result path calls this. The drop and drag handlers only return 1 or 0.
void refresh_owner(Model *x) {
    if (x->owner) object_method(x->owner, S("refresh"));
}

// owner may be null. refresh_owner checks it before sending "refresh".
void *fake_new(t_object *owner) {
    auto *x = static_cast<Model *>(object_alloc(s_class));
    if (!x) return nullptr;
    x->owner = owner;
    struct Seed {
        int cat;
        const char *name, *kind;
        long isexplicit, toplevellocal;
    };
    // cat indexes kNames. This gives 3 PATCHERS, 4 MEDIA, 5 CODE and 3 SETTINGS records. They are
    // pushed in table order, which is the order the rows come out in.
    static const Seed seeds[] = {
        {0, "toplevel.kivopat", "patcher", 0, 0},   {0, "subpatcher1.kivopat", "patcher", 0, 1},
        {0, "utility.kivopat", "patcher", 1, 0},    {1, "scream.aiff", "audiofile", 1, 0},
        {1, "bball.mov", "moviefile", 0, 0},        {1, "dogbark.wav", "audiofile", 0, 0},
        {1, "sweater.png", "imagefile", 0, 0},      {2, "manipulator.js", "javascript", 0, 0},
        {2, "celery.js", "javascript", 0, 0},       {2, "argon.js", "javascript", 0, 1},
        {2, "grub.js", "javascript", 0, 1},         {2, "shell.js", "javascript", 0, 0},
        {3, "Open Actions", "file", 0, 0},          {3, "Search Paths", "file", 0, 0},
        {3, "Preview Image", "imagefile", 0, 0},
    };
    // The vectors must exist before seeding, because push_back goes through these pointers.
    for (int i = 0; i < kCategories; ++i) x->lists[i] = new std::vector<Record>();
    for (const Seed &s : seeds) x->lists[s.cat]->push_back({S(s.name), S(s.kind), s.isexplicit, s.toplevellocal});
    return x;
}

// Deletes only the four vectors. The records hold interned symbols, and the owner box is left
// alone.
void fake_free(Model *x) {
    for (auto *&l : x->lists) {
        delete l;
        l = nullptr;
    }
}

t_atom_long fake_getnumcategories(Model *) { return kCategories; }

// Null for a position outside 0 to 3.
t_symbol *fake_getcategoryreference(Model *, t_atom_long position) {
    return position >= 0 && position < kCategories ? S(kNames[position]) : nullptr;
}

// An unknown category counts as an empty one.
t_atom_long fake_getnumitemsforcategory(Model *x, t_symbol *cat) {
    std::vector<Record> *l = list_of(x, cat);
    return l ? static_cast<t_atom_long>(l->size()) : 0;
}

void fake_getitemincategory(Model *x, t_symbol *cat, t_atom_long index, const char **name, const char **kind,
                            long *flags) {
    // When there is no record, every output is left as the caller set it.
    const Record *r = record_at(x, cat, index);
    if (!r) return;
    if (name) *name = r->name->name;
    if (kind) *kind = r->kind->name;
    // isexplicit adds 2, and toplevellocal adds 1 and 4. So utility.kivopat gives 2,
    // subpatcher1.kivopat gives 5, and a record with both set gives 7.
    if (flags) *flags = (r->isexplicit ? 2 : 0) | (r->toplevellocal ? 1 | 4 : 0);
}

void fake_getcategoryheadername(Model *, t_symbol *cat, const char **text) {
    // The header text is the category symbol's own name. For an unknown category the text is left
    // unchanged.
    if (text && category_of(cat) >= 0) *text = cat->name;
}

void fake_getcategoryheadericon(Model *, const char **text) {
    if (text) *text = "";
}

void fake_categoryitemclicked(Model *x, t_symbol *cat, t_atom_long index, void *) {
    // Clicks only post to the console; no state changes.
    if (category_of(cat) >= 0) object_post(&x->ob, "click on %s item index %ld", cat->name, static_cast<long>(index));
}

void fake_categoryitemdoubleclicked(Model *x, t_symbol *cat, t_atom_long index) {
    if (category_of(cat) >= 0)
        object_post(&x->ob, "double-click on %s item index %ld", cat->name, static_cast<long>(index));
}

// The tooltip is the item's name: the sample has no files.
void fake_getitempathname(Model *x, t_symbol *cat, t_atom_long index, const char **text) {
    // Unlike getitemincategory, a missing record writes an empty string rather than leaving text
    // untouched.
    const Record *r = record_at(x, cat, index);
    if (text) *text = r ? r->name->name : "";
}

// A file's name and kind from a dropped path, or false.
bool dropped_file(t_symbol *path, char *file, t_symbol **kind) {
    // kind is set to null before anything else, so any failure leaves it null. The result is true
    // only when the path is non-empty, resolves to a folder and a non-empty file name, and
    // filekind_getname yields a kind. file must hold KIVO_PATH_MAX bytes.
    short folder = 0;
    *kind = nullptr;
    return path && path->name[0] && path_frompathname(path->name, &folder, file) == 0 && file[0] &&
           filekind_getname(file, folder, kind) == KIVO_ERR_NONE && *kind;
}

// All or nothing: a single path whose kind is not kKinds of the category refuses the whole drop.
// For example, a path of kind "audiofile" is accepted only by MEDIA (kKinds[1]). The index is
// ignored.
t_atom_long fake_candropfiles(Model *, t_symbol *cat, t_atom_long, long count, t_atom *paths) {
    const int ci = category_of(cat);
    if (ci < 0 || count <= 0 || !paths) return 0;
    for (long i = 0; i < count; ++i) {
        char file[KIVO_PATH_MAX] = "";
        t_symbol *kind = nullptr;
        if (!dropped_file(atom_getsym(paths + i), file, &kind) || kind != S(kKinds[ci])) return 0;
    }
    return 1;
}

// Per path: files of the wrong kind are skipped and the rest are added. The result is 1 when at
// least one file was added. Each file goes in right after index, so files A then B dropped at
// index 0 end up as [r0, B, A, ...].
t_atom_long fake_dropfiles(Model *x, t_symbol *cat, t_atom_long index, long count, t_atom *paths) {
    const int ci = category_of(cat);
    if (ci < 0 || count <= 0 || !paths) return 0;
    long added = 0;
    for (long i = 0; i < count; ++i) {
        char file[KIVO_PATH_MAX] = "";
        t_symbol *kind = nullptr;
        if (!dropped_file(atom_getsym(paths + i), file, &kind) || kind != S(kKinds[ci])) continue;
        // A dropped file is stored under its bare file name, with explicit set and local unset.
        insert_after(*x->lists[ci], index, {S(file), kind, 1, 0});
        added = 1;
    }
    return added;
}

t_atom_long fake_item_acceptsdrag(Model *, t_symbol *cat, t_atom_long, t_jdrag *drag) {
    const int ci = category_of(cat);
    // Only the drag's role is checked against the category's kind; the index is ignored.
    return ci >= 0 && drag && jdrag_matchdragrole(drag, S(kKinds[ci]), 0) ? 1 : 0;
}

t_atom_long fake_item_dragdrop(Model *x, t_symbol *cat, t_atom_long index, t_jdrag *drag) {
    const int ci = category_of(cat);
    if (ci < 0 || !drag || !jdrag_matchdragrole(drag, S(kKinds[ci]), 0)) return 0;
    // The item's name is the drag's first item string. An empty one refuses the drop.
    t_symbol *name = S(jdrag_getitemstring(drag, 0, 0, 0));
    if (!name->name[0]) return 0;
    std::vector<Record> &l = *x->lists[ci];
    t_object *source = jdrag_getobject(drag, 0);
    // A drag from this model's own box is a move within the target category. It finds the first
    // record of that name there and returns 0 if there is none.
    if (source && source == x->owner) {
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (l[i].name != name) continue;
            const Record r = l[i];
            l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
            // Positions after the removed record moved up by one.
            const t_atom_long at = index < 0 ? -1 : (static_cast<t_atom_long>(i) < index ? index - 1 : index);
            // For [a,b,c,d], moving a (i=0) to index 2 erases it to get [b,c,d], then inserts at 1
            // to get [b,a,c,d]. Moving d (i=3) to index 1 inserts at 1 to get [a,d,b,c]. A
            // negative or past-the-end index appends.
            if (at < 0 || at >= static_cast<t_atom_long>(l.size())) l.push_back(r);
            else l.insert(l.begin() + static_cast<std::ptrdiff_t>(at), r);
            return 1;
        }
        return 0;
    }
    // A drag from anywhere else adds a new explicit record of the category's kind, placed as
    // insert_after places dropped files.
    insert_after(l, index, {name, S(kKinds[ci]), 1, 0});
    return 1;
}

t_atom_long fake_getdragdescription(Model *x, t_symbol *cat, t_atom_long index, t_symbol **name, t_symbol **kind) {
    const Record *r = record_at(x, cat, index);
    // SETTINGS items and missing records give 0. Otherwise the record's own name and kind are
    // handed out.
    if (!r || cat == S("SETTINGS")) return 0;
    if (name) *name = r->name;
    if (kind) *kind = r->kind;
    return 1;
}

void fake_getcontextualmenu(Model *x, t_symbol *cat, t_atom_long index, long *count, t_symbol ***labels) {
    const Record *r = record_at(x, cat, index);
    // Without a record or output pointers nothing is written, and no array is allocated.
    if (!r || !count || !labels) return;
    const bool settings = cat == S("SETTINGS");
    // SETTINGS gets three labels (Open, separator, Remove). The other categories get a fourth,
    // whose text depends on toplevellocal.
    const long n = settings ? 3 : 4;
    auto **out = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(n * sizeof(t_symbol *))));
    if (!out) return;
    out[0] = S("Open");
    out[1] = S("-");
    out[2] = S("Remove From Project");
    if (!settings) out[3] = S(r->toplevellocal ? "Use Global Revision" : "Create Local Revision");
    *count = n;
    *labels = out;
}

// choice is a position in the labels from getcontextualmenu. 0 posts, 1 is the "-" separator and
// does nothing, 2 erases the record, and 3 toggles toplevellocal. SETTINGS has no fourth label, so
// 3 is ignored there.
void fake_contextualmenuresult(Model *x, t_symbol *cat, t_atom_long index, t_atom_long choice) {
    Record *r = record_at(x, cat, index);
    if (!r) return;
    if (choice == 0) {
        object_post(&x->ob, "opening the item %s", r->name->name);
    } else if (choice == 2) {
        std::vector<Record> &l = *list_of(x, cat);
        // record_at has already checked that index is in range. r is not used after this erase.
        l.erase(l.begin() + static_cast<std::ptrdiff_t>(index));
        refresh_owner(x);
    } else if (choice == 3 && cat != S("SETTINGS")) {
        r->toplevellocal = r->toplevellocal ? 0 : 1;
        refresh_owner(x);
    }
}

} // namespace

// The header's functions, defined inside the namespace so that a unity
// build carries no using-directive into the next source.
extern "C" {
#pragma GCC visibility push(default)

// Calling it more than once is harmless. If class_new fails, s_class stays null and a later call
// tries again. Every message is AT_CANT, so callers reach these functions with C arguments through
// object_method.
void pv_fakedata_initclass(void) {
    if (s_class) return;
    t_class *c = class_new("pv_fakedata", as_method(fake_new), as_method(fake_free), sizeof(Model), nullptr, AT_CANT, 0);
    if (!c) return;
    struct Msg {
        const char *name;
        method fn;
    };
    const Msg cant[] = {
        {"getnumcategories", as_method(fake_getnumcategories)},
        {"getcategoryreference", as_method(fake_getcategoryreference)},
        {"getnumitemsforcategory", as_method(fake_getnumitemsforcategory)},
        {"getitemincategory", as_method(fake_getitemincategory)},
        {"getcategoryheadername", as_method(fake_getcategoryheadername)},
        {"getcategoryheadericon", as_method(fake_getcategoryheadericon)},
        {"categoryitemclicked", as_method(fake_categoryitemclicked)},
        {"categoryitemdoubleclicked", as_method(fake_categoryitemdoubleclicked)},
        {"getitempathname", as_method(fake_getitempathname)},
        {"candropfiles", as_method(fake_candropfiles)},
        {"dropfiles", as_method(fake_dropfiles)},
        {"item_acceptsdrag", as_method(fake_item_acceptsdrag)},
        {"item_dragdrop", as_method(fake_item_dragdrop)},
        {"getdragdescription", as_method(fake_getdragdescription)},
        {"getcontextualmenu", as_method(fake_getcontextualmenu)},
        {"contextualmenuresult", as_method(fake_contextualmenuresult)},
    };
    for (const Msg &m : cant) class_addmethod(c, m.fn, m.name, AT_CANT, 0);
    class_register(S("nobox"), c);
    s_class = c;
}

#pragma GCC visibility pop
} // extern "C"
} // namespace kivo_pv_fakedata
