/*
 * "objectsearch": the smallest controller of the results-list protocol,
 * three placeholder rows that echo the search text. Nothing in Kivo makes
 * one yet; the class stays registered for whoever wires a list to it.
 */
#include <cstdio>
#include <cstring>

#include "browser/objdata.h"
#include "kernel/obex_internal.h"
#include "kivo/jtypes.h"
#include "kivo/jmenu.h"

namespace {

using kivo::obex::as_method;

// Interns a C string; the notify and colour code below compare and look up by the symbols this
// returns.
t_symbol *os_sym(const char *s) { return gensym(s); }

// The state of one controller of the results-list protocol; the methods here read or write
// watched, partner, key, listbox and searchtext, and never touch the two reserved pointers.
struct t_objectsearch {
    t_object ob;
    // Freed in objectsearch_free after detaching; a "free" notification from it only clears the
    // pointer, since the source is already going away.
    t_object *watched; // owned; freed with the source
    void *partner;
    t_symbol *key;
    void *reserved1;
    t_object *listbox; // borrowed
    void *reserved2;
    t_symbol *searchtext;
};

// Doubles as the guard that makes objectsearch_initclass do its work once.
t_class *s_objectsearch_class = nullptr;
t_hashtab *s_objectsearch_instances = nullptr;
// One buffer shared by every instance, so the text pointer results_getitem hands out stays valid
// only until the next results_getitem call.
char s_rowtext[256];

// searchtext starts as the empty symbol so that results_getitem can always read searchtext->name.
void *objectsearch_new(void) {
    auto *x = static_cast<t_objectsearch *>(object_alloc(s_objectsearch_class));
    if (!x) return nullptr;
    x->searchtext = os_sym("");
    return x;
}

// Drops this instance's key from the instance table, then detaches before freeing the watched
// source so that source no longer lists this object while it is freed.
void objectsearch_free(t_objectsearch *x) {
    if (x->key && s_objectsearch_instances) hashtab_chuckkey(s_objectsearch_instances, x->key);
    if (x->watched) {
        object_detach_byptr(x, x->watched);
        object_free(x->watched);
        x->watched = nullptr;
    }
}

// Two messages matter: "free" from the watched source drops it and the partner; "searchtext"
// stores the new text, with null data becoming the empty symbol, and asks the list box to refresh
// so the rows show it. All other messages are ignored, and the answer is always no error.
t_kivo_err objectsearch_notify(t_objectsearch *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (msg == os_sym("free") && sender && sender == x->watched) {
        object_detach_byptr(x, x->watched);
        x->watched = nullptr;
        x->partner = nullptr;
    } else if (msg == os_sym("searchtext")) {
        x->searchtext = data ? static_cast<t_symbol *>(data) : os_sym("");
        if (x->listbox) object_method(x->listbox, os_sym("refresh"));
    }
    return KIVO_ERR_NONE;
}

void objectsearch_getrowheight(t_objectsearch *, long *h) {
    if (h) *h = 22;
}
void objectsearch_count(t_objectsearch *, long *n) {
    if (n) *n = 3;
}

// With search text "abc", row 1 gives "dewey_abc" and a row outside 0..2 gives "quack_abc";
// filename and info point to a static empty string.
void objectsearch_getitem(t_objectsearch *x, long row, long, char **text, char **filename, char **info, char *) {
    static const char *const names[] = {"huey", "dewey", "louie"};
    static char empty[1] = "";
    std::snprintf(s_rowtext, sizeof s_rowtext, "%s_%s", row >= 0 && row < 3 ? names[row] : "quack",
                  x->searchtext->name);
    if (text) *text = s_rowtext;
    if (filename) *filename = empty;
    if (info) *info = empty;
}

// Odd rows take the dark background and even rows the light one; an unselected row's frame is
// fully transparent.
void objectsearch_itemcolors(t_objectsearch *, long row, long selected, t_jrgba *bg, t_jrgba *frame, t_jrgba *text) {
    if (bg) jcolor_getcolor(os_sym(row & 1 ? "objectsearch_results_darkrowbg" : "objectsearch_results_lightrowbg"), bg, nullptr);
    if (frame) {
        if (selected) jcolor_getcolor(os_sym("patcher_box_selection"), frame, nullptr);
        else *frame = t_jrgba{0, 0, 0, 0};
    }
    if (text) jcolor_getcolor(os_sym("objectsearch_results_textcolor"), text, nullptr);
}

// One no-op serves both the selection and the double-click messages.
void objectsearch_nothing(t_objectsearch *, long) {}

void objectsearch_getdrag(t_objectsearch *, long, t_object **source) {
    if (source) *source = nullptr;
}

void objectsearch_previewcomponent(t_objectsearch *, long, void **component) {
    if (component) *component = nullptr;
}

void objectsearch_rowfilename(t_objectsearch *, long, char **name) {
    static char empty[1] = "";
    if (name) *name = empty;
}

} // namespace

// Every method is AT_CANT, so it is reached only through object_method calls and never from a box;
// the instance table is made only after the class registers.
extern "C" void objectsearch_initclass(void) {
    if (s_objectsearch_class) return;
    t_class *c = class_new("objectsearch", as_method(objectsearch_new), as_method(objectsearch_free),
                           static_cast<long>(sizeof(t_objectsearch)), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(objectsearch_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(objectsearch_getrowheight), "results_getrowheight", AT_CANT, 0);
    class_addmethod(c, as_method(objectsearch_count), "results_count", AT_CANT, 0);
    class_addmethod(c, as_method(objectsearch_getitem), "results_getitem", AT_CANT, 0);
    class_addmethod(c, as_method(objectsearch_itemcolors), "results_itemcolors", AT_CANT, 0);
    class_addmethod(c, as_method(objectsearch_nothing), "results_itemselected", AT_CANT, 0);
    class_addmethod(c, as_method(objectsearch_nothing), "results_itemdblclick", AT_CANT, 0);
    class_addmethod(c, as_method(objectsearch_getdrag), "results_getdrag", AT_CANT, 0);
    class_addmethod(c, as_method(objectsearch_previewcomponent), "results_previewcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(objectsearch_rowfilename), "results_rowfilename", AT_CANT, 0);
    class_register(os_sym("nobox"), c);
    s_objectsearch_class = c;
    s_objectsearch_instances = hashtab_new(0);
}
