/*
 * Colour palettes ("colorpalette") and the click screen ("clickscreen").
 *
 * Invariants:
 * - Palettes are read once at class registration (again only when
 *   colorpalette_readfolders is called) and live until the next read or
 *   the end of the process; every pointer the list and the map hold is one
 *   of the list's palettes.
 * - A palette holds exactly `count` colours, as many as its file gave: no
 *   fixed table limits what a file may hold.
 * - The list is sorted by label (byte order, stable); the map holds a
 *   palette under its attrname and the default palette under "default".
 *
 * Main thread only.
 */
#include "objects/colorwell_internal.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "prefs/prefs_hooks.h"
#include "prefs/translation.h"
#include "ui/colorpanel.h"

namespace {

// The toolkit's colour panel bridge, the well's panel unless a test puts
// another in its place.
t_object *colorwell_bridge_proxy_new(t_colorwell_proxychange change, void *userdata) {
    // Wraps colorproxy_new so the hook table can hold it under the generic t_object signature; the
    // proxy that comes back is the colorproxy pointer reinterpreted.
    return reinterpret_cast<t_object *>(colorproxy_new(change, userdata));
}
// Casts the generic proxy back to t_colorproxy before calling colorproxy_enable, so only proxies
// made by the bridge above should be passed here.
void colorwell_bridge_proxy_enable(t_object *proxy, t_jrgba *color, long show) {
    colorproxy_enable(reinterpret_cast<t_colorproxy *>(proxy), color, show);
}

} // namespace

// The colour well calls through this table: the two bridges fill its first two slots and the third
// slot is left null.
t_colorwell_hooks g_colorwell_hooks = {colorwell_bridge_proxy_new, colorwell_bridge_proxy_enable, nullptr};

namespace kivo_colorpalette {
namespace {

using kivo::obex::as_method;

// Interns a C string; equal strings give the same symbol pointer, which is why symbols throughout
// the file are compared with ==.
t_symbol *pal_sym(const char *s) { return gensym(s); }

// One palette object: attrname keys it in the map, label names it in menus and sets its place in
// the sorted list, filename records the file it came from, user and isdefault take the leading
// numbers of boxes with those varnames, and colours holds count entries.
struct t_colorpalette {
    t_object ob;
    t_symbol *attrname;
    t_symbol *label;
    t_symbol *filename;
    t_atom_long user;
    // Nonzero makes add_palette register the palette under "default"; a later default in read
    // order replaces an earlier one in the map.
    t_atom_long isdefault;
    t_atom_long count;
    t_jrgba *colours; // count entries, owned; null when count is 0
};

t_class *g_palette_class = nullptr;
// Owns every palette made by a read, and clear_palettes frees them; it stays null until
// palette_initclass allocates it.
std::vector<t_object *> *g_palettes = nullptr;          // in label order
// Only borrows pointers from g_palettes and never frees them; it is emptied together with the
// list.
std::map<t_symbol *, t_object *> *g_palette_map = nullptr; // attrname / "default" -> palette

// The cast holds because ob is the first member of t_colorpalette.
t_colorpalette *pal_cast(t_object *x) { return reinterpret_cast<t_colorpalette *>(x); }

// Constructor used by object_new; every field starts empty, so a file with no matching boxes gives
// empty names and no colours.
void *palette_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<t_colorpalette *>(object_alloc(g_palette_class));
    if (!x) return nullptr;
    x->attrname = pal_sym("");
    x->label = pal_sym("");
    x->filename = pal_sym("");
    x->user = x->isdefault = x->count = 0;
    x->colours = nullptr;
    return x;
}

// Releases only the colour array; freeing the object's own memory is left to the class machinery.
void palette_free(t_colorpalette *x) {
    if (x->colours) sysmem_freeptr(x->colours);
    x->colours = nullptr;
}

// A null out pointer is ignored.
void palette_numcolors(t_colorpalette *x, long *out) {
    if (out) *out = static_cast<long>(x->count);
}

// Any index outside 0..count-1, negatives and every index of an empty palette included, gives
// opaque white rather than an error; e.g. index 30 of a 30-colour palette returns {1,1,1,1}.
void palette_getnthcolor(t_colorpalette *x, long index, t_jrgba *out) {
    if (!out) return;
    if (index >= 0 && index < x->count) *out = x->colours[index];
    else *out = t_jrgba{1, 1, 1, 1};
}

// Replaces the array wholesale. The old one is freed first, so an empty input or a failed
// allocation leaves count 0 and a null pointer, and getnthcolor then answers white for every cell.
void palette_setcolours(t_colorpalette *x, const std::vector<t_jrgba> &colours) {
    if (x->colours) sysmem_freeptr(x->colours);
    x->colours = nullptr;
    x->count = 0;
    if (colours.empty()) return;
    auto *c = reinterpret_cast<t_jrgba *>(sysmem_newptr(static_cast<long>(colours.size() * sizeof(t_jrgba))));
    if (!c) return; // no colours: the cells show white
    std::copy(colours.begin(), colours.end(), c);
    x->colours = c;
    // count is set only after the copy succeeds, so count and colours always agree.
    x->count = static_cast<t_atom_long>(colours.size());
}

// The leading decimal digits of a box's "text", 0 when there are none.
t_atom_long leading_number(t_dictionary *box) {
    const char *s = nullptr;
    // A text that is not a string may be stored as a number, and then that long is returned; when
    // neither read succeeds the result is 0. The dictionary getters return nonzero on failure.
    if (dictionary_getstring(box, pal_sym("text"), &s) || !s) {
        t_atom_long n = 0;
        return dictionary_getlong(box, pal_sym("text"), &n) ? 0 : n;
    }
    t_atom_long n = 0;
    // Stops at the first non-digit, so "12abc" gives 12 while "-3" and " 3" give 0.
    for (; *s >= '0' && *s <= '9'; ++s) {
        // Once n passes 2^40 no more digits are added, which keeps the result to at most about
        // 1.1e13 however long the digit run is.
        if (n > (t_atom_long(1) << 40)) break;
        n = n * 10 + (*s - '0');
    }
    return n;
}

// Falls back to def when the box has no string text; the label passes symbol_unique as def, so
// each unlabelled palette gets its own label.
t_symbol *box_text(t_dictionary *box, t_symbol *def) {
    const char *s = nullptr;
    if (dictionary_getstring(box, pal_sym("text"), &s) || !s) return def;
    return gensym(s);
}

// One palette from a patcher dictionary: its "bgcolor" boxes are the
// colours, boxes named "attrname", "label", "user" and "default" set the
// palette's fields.
t_colorpalette *palette_from_dictionary(t_dictionary *d) {
    // Made through object_new in the nobox namespace, so palette_initclass must have registered
    // the class before any file is read.
    auto *x = static_cast<t_colorpalette *>(object_new(pal_sym("nobox"), pal_sym("colorpalette")));
    if (!x) return nullptr;
    std::vector<t_jrgba> colours;
    t_object *patcher = nullptr, *boxes = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    // Walks d["patcher"]["boxes"]. If any step is missing, a palette still comes back, with empty
    // fields and no colours.
    if (!dictionary_getdictionary(d, pal_sym("patcher"), &patcher) && patcher &&
        !dictionary_getatomarray(reinterpret_cast<t_dictionary *>(patcher), pal_sym("boxes"), &boxes) && boxes &&
        !atomarray_getatoms(reinterpret_cast<t_atomarray *>(boxes), &ac, &av)) {
        for (long i = 0; i < ac; ++i) {
            auto *o = static_cast<t_object *>(atom_getobj(av + i));
            t_object *boxobj = nullptr;
            // Entries that are not dictionaries holding a "box" subdictionary are skipped.
            if (!o || dictionary_getdictionary(reinterpret_cast<t_dictionary *>(o), pal_sym("box"), &boxobj) ||
                !boxobj)
                continue;
            auto *box = reinterpret_cast<t_dictionary *>(boxobj);
            // Any box with a bgcolor is taken as the next colour in box order, even if it also has
            // a varname; only boxes without one are checked for the field names.
            if (dictionary_hasentry(box, pal_sym("bgcolor"))) {
                // A colour the reader refuses is the default white.
                t_jrgba c{1, 1, 1, 1}, def{1, 1, 1, 1};
                if (dictionary_getdefjrgba(box, pal_sym("bgcolor"), &c, &def) != KIVO_ERR_NONE) c = def;
                colours.push_back(c);
                continue;
            }
            t_symbol *varname = nullptr;
            // A box with no symbol varname is neither a colour nor a field.
            if (dictionary_getsym(box, pal_sym("varname"), &varname) || !varname) continue;
            // A missing attrname text keeps the palette out of the map by name, while a missing
            // label text gets a unique symbol.
            if (varname == pal_sym("attrname")) x->attrname = box_text(box, pal_sym(""));
            else if (varname == pal_sym("label")) x->label = box_text(box, symbol_unique());
            else if (varname == pal_sym("user")) x->user = leading_number(box);
            else if (varname == pal_sym("default")) x->isdefault = leading_number(box);
        }
    }
    // Runs even when no colours were found, leaving count 0.
    palette_setcolours(x, colours);
    return x;
}

// The built-in palette, in cell order, as bytes.
constexpr unsigned char kStandard[30][3] = {
    {179, 106, 226}, {236, 93, 87},  {243, 144, 25}, {245, 211, 40}, {112, 191, 65}, {81, 167, 249},
    {119, 65, 155},  {200, 37, 6},   {222, 106, 16}, {220, 189, 35}, {0, 136, 43},   {3, 101, 192},
    {95, 50, 124},   {134, 16, 1},   {189, 91, 12},  {195, 151, 26}, {11, 93, 24},   {22, 79, 134},
    {59, 31, 78},    {87, 7, 6},     {146, 70, 7},   {163, 117, 18}, {5, 65, 9},     {0, 20, 82},
    {255, 255, 255}, {220, 222, 224}, {166, 170, 169}, {83, 88, 95},  {61, 65, 71},   {0, 0, 0}};

// The fallback default palette: a translated label, marked as default, with every byte of the
// table divided by 255 into a component at full opacity (255 becomes 1.0). Its attrname stays
// empty, so it is reachable in the map only as "default".
t_colorpalette *standard_palette() {
    auto *x = static_cast<t_colorpalette *>(object_new(pal_sym("nobox"), pal_sym("colorpalette")));
    if (!x) return nullptr;
    x->label = gensym(str_tr("Standard"));
    x->isdefault = 1;
    std::vector<t_jrgba> colours;
    for (const auto &c : kStandard) colours.push_back({c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, 1});
    palette_setcolours(x, colours);
    return x;
}

// Frees every palette and empties both containers. Any pointer handed out earlier by
// colorpalette_default or colorpalette_nth must not be kept across a read.
void clear_palettes() {
    if (!g_palettes) return;
    for (t_object *p : *g_palettes) object_free(p);
    g_palettes->clear();
    g_palette_map->clear();
}

// The list takes ownership of x, and x is then indexed in the map. A later palette with the same
// attrname, or a later default, overwrites the map entry, while both palettes stay in the list. A
// null x from a failed object_new is dropped.
void add_palette(t_colorpalette *x, const char *filename) {
    if (!x) return;
    x->filename = gensym(filename ? filename : "");
    g_palettes->push_back(&x->ob);
    if (x->attrname && x->attrname != pal_sym("")) (*g_palette_map)[x->attrname] = &x->ob;
    if (x->isdefault) (*g_palette_map)[pal_sym("default")] = &x->ob;
}

// All names are gathered and the folder closed before any file is read. A name matches when
// ".kivopat" appears anywhere in it, not only at the end.
void read_folder(short path) {
    t_folderiterator *it = path_openfolder(path);
    if (!it) return;
    std::vector<std::string> names;
    char name[KIVO_FILENAME_MAX];
    t_fourcc type = 0;
    while (path_foldernextfile(it, &type, name, 0))
        if (std::strstr(name, ".kivopat")) names.emplace_back(name);
    path_closefolder(it);
    for (const std::string &n : names) {
        t_dictionary *d = nullptr;
        // A file that is not a dictionary is skipped without a word.
        if (dictionary_read(n.c_str(), path, &d) || !d) continue;
        add_palette(palette_from_dictionary(d), n.c_str());
        // The palette has copied the colours and interned the symbols it needs, so the dictionary
        // is freed right after.
        object_free(d);
    }
}

// ---- the click screen: a transparent box that hands its clicks to a
// listener.

struct t_clickscreen {
    // The box header comes first, as the jbox calls and the box class expect.
    t_jbox b;
    t_object *listener; // not owned
};

t_class *g_clickscreen_class = nullptr;

using ClickFn = long (*)(t_object *, t_object *, t_object *, t_pt, long);

// Looks the named method up on the listener and calls it directly, passing the screen itself
// second so one listener can tell several screens apart. With no listener, or no such method, it
// returns 0 and the click counts as unhandled.
long clickscreen_forward(t_clickscreen *x, const char *name, t_object *view, t_pt pt, long modifiers) {
    if (!x->listener) return 0;
    t_symbol *s = pal_sym(name);
    method m = object_method_direct_getmethod(x->listener, s);
    t_object *receiver = object_method_direct_getobject(x->listener, s);
    if (!m || !receiver) return 0;
    // The method pointer is cast to ClickFn, so a listener's method must take exactly these five
    // arguments.
    return reinterpret_cast<ClickFn>(reinterpret_cast<void (*)()>(m))(receiver, &x->b.b_ob, view, pt, modifiers);
}

long clickscreen_mousedown(t_clickscreen *x, t_object *view, t_pt pt, long modifiers) {
    return clickscreen_forward(x, "clickscreen_mousedown", view, pt, modifiers);
}

long clickscreen_mouseup(t_clickscreen *x, t_object *view, t_pt pt, long modifiers) {
    return clickscreen_forward(x, "clickscreen_mouseup", view, pt, modifiers);
}

// Draws nothing, so the box is transparent while it still receives clicks.
void clickscreen_paint(t_clickscreen *, t_object *) {}

// Without a dictionary argument no box is made.
void *clickscreen_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_clickscreen *>(object_alloc(g_clickscreen_class));
    if (!x) return nullptr;
    x->listener = nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = nullptr;
    // Attributes, listener included, are taken from the dictionary before jbox_ready.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void clickscreen_free(t_clickscreen *x) {
    if (x->b.b_patcher) jbox_free(&x->b);
}

void clickscreen_initclass() {
    if (g_clickscreen_class) return;
    t_class *c = class_new("clickscreen", as_method(clickscreen_new), as_method(clickscreen_free),
                           sizeof(t_clickscreen), nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(clickscreen_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(clickscreen_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(clickscreen_paint), "paint", AT_CANT, 0);
    // listener is an object attribute stored straight in the field; the popup sets it with
    // object_attr_setobj after making the box.
    class_addattr(c, attr_offset_new("listener", pal_sym("object"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_clickscreen, listener))));
    class_attr_addattr_parse(c, "patching_rect", "default", pal_sym("float64"), 0, "0. 0. 100. 100.");
    class_register(pal_sym("box"), c);
    g_clickscreen_class = c;
}

// Registers the class and allocates both containers together, so a non-null g_palettes means the
// class exists; if class_new fails, both stay null and every read returns early.
void palette_initclass() {
    if (g_palette_class) return;
    t_class *c = class_new("colorpalette", as_method(palette_new), as_method(palette_free),
                           sizeof(t_colorpalette), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(palette_numcolors), "numcolors", AT_CANT, 0);
    class_addmethod(c, as_method(palette_getnthcolor), "getnthcolor", AT_CANT, 0);
    class_addattr(c, attr_offset_new("label", pal_sym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_colorpalette, label))));
    class_register(pal_sym("nobox"), c);
    g_palette_class = c;
    g_palettes = new std::vector<t_object *>();
    g_palette_map = new std::map<t_symbol *, t_object *>();
}

} // namespace

// Each read starts from nothing: the old palettes are freed, then every nonzero folder id is read
// in the order given.
void impl_colorpalette_readfolders(const std::vector<short> &folders) {
    palette_initclass();
    if (!g_palettes) return;
    clear_palettes();
    for (short f : folders)
        if (f) read_folder(f);
    // When no file marked itself as default, the built-in palette is added and becomes the
    // default.
    if (!g_palette_map->count(pal_sym("default"))) {
        t_colorpalette *s = standard_palette();
        if (s) {
            g_palettes->push_back(&s->ob);
            (*g_palette_map)[pal_sym("default")] = &s->ob;
        }
    }
    // Sorts by label bytes after the map has been filled. The sort is stable, so equal labels keep
    // read order, and the map holds pointers rather than positions, so the sort leaves it
    // unchanged.
    std::stable_sort(g_palettes->begin(), g_palettes->end(), [](t_object *a, t_object *b) {
        return std::strcmp(pal_cast(a)->label->name, pal_cast(b)->label->name) < 0;
    });
}

// attrname is looked up first, then "default"; a null or unknown attrname gives the default, and
// the result is null only when no read has happened yet.
t_object *impl_colorpalette_default(t_symbol *attrname) {
    if (!g_palette_map) return nullptr;
    if (attrname) {
        auto it = g_palette_map->find(attrname);
        if (it != g_palette_map->end()) return it->second;
    }
    auto it = g_palette_map->find(pal_sym("default"));
    return it == g_palette_map->end() ? nullptr : it->second;
}

// Returns a new array in the sorted list order, which the caller frees with sysmem_freeptr; the
// interned symbols themselves are not freed. An empty list or a failed allocation gives null with
// *count 0.
t_symbol **impl_colorpalette_getnames(long *count) {
    if (count) *count = 0;
    if (!g_palettes || g_palettes->empty()) return nullptr;
    auto *names = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<long>(g_palettes->size() * sizeof(t_symbol *))));
    if (!names) return nullptr;
    for (size_t i = 0; i < g_palettes->size(); ++i) names[i] = pal_cast((*g_palettes)[i])->label;
    if (count) *count = static_cast<long>(g_palettes->size());
    return names;
}

// Indexes the sorted list, so n matches the positions in colorpalette_getnames; n out of range
// gives null.
t_object *impl_colorpalette_nth(long n) {
    if (!g_palettes || n < 0 || n >= static_cast<long>(g_palettes->size())) return nullptr;
    return (*g_palettes)[static_cast<size_t>(n)];
}

void impl_colorpalette_classes_init() {
    palette_initclass();
    clickscreen_initclass();
    // The packages' "palettes" folders, the application's own first when
    // it has one.
    std::vector<short> folders;
    short base = 0;
    // A failed lookup leaves base at 0, and that value is passed on as is.
    if (path_sysnameinpath("palettes", &base) != 0) base = 0;
    // Without the prefs hook no folder is listed, and the read then holds only the built-in
    // palette.
    t_linklist *list = g_prefs_hooks.package_subpaths ? g_prefs_hooks.package_subpaths("palettes", base) : nullptr;
    if (list) {
        for (t_atom_long i = 0, n = linklist_getsize(list); i < n; ++i)
            folders.push_back(static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i))));
        object_free(list);
    }
    colorpalette_readfolders(folders);
}
} // namespace kivo_colorpalette

// The public entry points forward to the implementations inside kivo_colorpalette.
void colorpalette_readfolders(const std::vector<short> &folders) { kivo_colorpalette::impl_colorpalette_readfolders(folders); }
t_object *colorpalette_default(t_symbol *attrname) { return kivo_colorpalette::impl_colorpalette_default(attrname); }
t_symbol **colorpalette_getnames(long *count) { return kivo_colorpalette::impl_colorpalette_getnames(count); }
t_object *colorpalette_nth(long n) { return kivo_colorpalette::impl_colorpalette_nth(n); }
void colorpalette_classes_init() { kivo_colorpalette::impl_colorpalette_classes_init(); }
