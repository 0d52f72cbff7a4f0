/*
 * "jdatatreetest": a box that shows a folder of the search path as a data
 * tree and posts every callback of the tree to the console, written as any
 * client of the tree is.
 *
 * Invariants:
 * - `records` maps every live item the box made to its record (owned);
 *   the box is attached to each of those items, and an item's "free"
 *   removes it from the map and frees its record.
 * - The whole folder tree is built when a view opens: each view gets items
 *   of its own, made from `rootpath`, so a box shown again after its view
 *   closed (which freed the items) shows the folder again.
 * - A folder already on the branch being built (a link back to a parent)
 *   is listed but not entered again.
 *
 * Main thread only.
 */
#include "objects/jdatatreetest_internal.h"

#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <unordered_map>

#include "kernel/obex_internal.h"
#include "kivo/files.h"
#include "kivo/kivo.h"
#include "kivo/path.h"
#include "patcher/patcher_edit.h"
#include "ui/datatree.h"

namespace {

using kivo::obex::as_method;

struct DttRecord {
    short path;      // the folder itself, or the folder an entry is in
    t_symbol *name;
    bool folder;
};

struct t_jdatatreetest {
    t_jbox b;
    void *outlet;
    t_jdatatree *tree; // owned
    short rootpath;
    std::unordered_map<t_jdatatreeitem *, DttRecord *> *records; // owned, with the records
};

t_class *g_jdatatreetest_class = nullptr;

t_symbol *dtt_sym(const char *s) { return gensym(s); }
const char *dtt_name(t_jdatatreeitem *item) { return item && item->name ? item->name->name : ""; }
DttRecord *dtt_record(t_jdatatreeitem *item) { return item ? static_cast<DttRecord *>(item->data) : nullptr; }

// The native folder behind a path id, links resolved; empty when unknown.
std::string dtt_realfolder(short path) {
    char native[KIVO_PATH_MAX];
    if (path_toabsolutesystempath(path, "", native) != 0) return {};
    char resolved[PATH_MAX];
    return realpath(native, resolved) ? std::string(resolved) : std::string(native);
}

bool dtt_hidden(const char *name) { return name[0] == '.'; }

// ---- callbacks

void dtt_openclose(t_jdatatree *, t_jdatatreeitem *item, unsigned char open) {
    post("jdatatreetest: openclose callback for %s (%d)", dtt_name(item), static_cast<int>(open));
}
void dtt_click(t_jdatatree *, t_jdatatreeitem *item, long x, long y) {
    post("jdatatreetest: click callback for %s (%d %d)", dtt_name(item), static_cast<int>(x), static_cast<int>(y));
}
void dtt_dblclick(t_jdatatree *, t_jdatatreeitem *item, long x, long y) {
    post("jdatatreetest: dblclick callback for %s (%d %d)", dtt_name(item), static_cast<int>(x), static_cast<int>(y));
}
void dtt_select(t_jdatatree *, t_jdatatreeitem *item, unsigned char selected) {
    post("jdatatreetest: select callback for %s (%d)", dtt_name(item), static_cast<int>(selected));
}
void dtt_gettext(t_jdatatree *, t_jdatatreeitem *, char **, long *) {} // names are shown

// The value posted is 1 when the item got a colour of its own.
void dtt_gettextcolor(t_jdatatree *, t_jdatatreeitem *item, t_jrgba *c) {
    int own = 0;
    if (item && c && item->name == dtt_sym("child1")) {
        c->red = 1;
        own = 1;
    } else if (item && c && item->name == dtt_sym("child2")) {
        *c = t_jrgba{0, 0, 1, 0.5};
        own = 1;
    }
    post("jdatatreetest: gettextcolor callback for %s (%d)", dtt_name(item), own);
}

// The value posted is the style answered.
void dtt_gettextstyle(t_jdatatree *, t_jdatatreeitem *item, int *style, int *justification) {
    if (item && style && justification) {
        if (item->name == dtt_sym("root")) {
            *style = 1;
            *justification = 4;
        } else if (item->name == dtt_sym("child3")) {
            *style = 2 | 4;
            *justification = 2;
        }
    }
    post("jdatatreetest: gettextstyle callback for %s (%d)", dtt_name(item), style ? *style : 0);
}

bool dtt_hasvisibleentry(short path) {
    t_folderiterator *it = path_openfolder(path);
    if (!it) return false;
    char name[KIVO_FILENAME_MAX];
    t_fourcc type = 0;
    bool found = false;
    while (!found && path_foldernextfile(it, &type, name, 0)) found = !dtt_hidden(name);
    path_closefolder(it);
    return found;
}

void dtt_subitems(t_jdatatree *, t_jdatatreeitem *item, unsigned char *has) {
    DttRecord *r = dtt_record(item);
    if (has) *has = r && r->folder && dtt_hasvisibleentry(r->path) ? 1 : 0;
    post("jdatatreetest: subitem callback for %s", dtt_name(item));
}

// ---- populating

t_jdatatreeitem *dtt_newitem(t_jdatatreetest *x, t_symbol *name, short path, bool folder) {
    auto *r = new DttRecord{path, name, folder};
    t_jdatatreeitem *item = jdatatreeitem_new(name, r);
    if (!item) {
        delete r;
        return nullptr;
    }
    (*x->records)[item] = r;
    object_attach_byptr_register(x, item, dtt_sym("nobox"));
    return item;
}

void dtt_fill(t_jdatatreetest *x, t_jdatatreeitem *parent, short path, std::set<std::string> &branch) {
    t_folderiterator *it = path_openfolder(path);
    if (!it) return;
    char name[KIVO_FILENAME_MAX];
    t_fourcc type = 0;
    while (path_foldernextfile(it, &type, name, 0)) {
        if (dtt_hidden(name)) continue;
        const bool folder = type == PATH_TYPE_FOLDER;
        short sub = path;
        if (folder) {
            char full[KIVO_PATH_MAX], leaf[KIVO_FILENAME_MAX];
            if (path_topathname(path, name, full) != 0 || path_frompathname(full, &sub, leaf) != 0) sub = 0;
        }
        t_jdatatreeitem *item = dtt_newitem(x, gensym(name), folder ? sub : path, folder);
        if (!item) continue;
        if (jdatatreeitem_addsubitem(parent, item) != 0) {
            object_free(item);
            continue;
        }
        if (!folder || !sub) continue;
        std::string real = dtt_realfolder(sub);
        if (real.empty() || !branch.insert(real).second) continue;
        dtt_fill(x, item, sub, branch);
        branch.erase(real);
    }
    path_closefolder(it);
}

t_jdatatreeitem *jdatatreetest_populatetree(t_jdatatreetest *x, t_jdatatree *) {
    if (!x->rootpath) return nullptr;
    char name[KIVO_FILENAME_MAX] = "";
    short parent = 0;
    path_getname(x->rootpath, name, &parent);
    t_jdatatreeitem *root = dtt_newitem(x, gensym(name), x->rootpath, true);
    if (!root) return nullptr;
    std::set<std::string> branch{dtt_realfolder(x->rootpath)};
    dtt_fill(x, root, x->rootpath, branch);
    return root;
}

// ---- methods

void jdatatreetest_newpatcherview(t_jdatatreetest *x, t_object *view) {
    if (x->tree) jdatatree_patchervis(x->tree, view);
}

void jdatatreetest_freepatcherview(t_jdatatreetest *x, t_object *view) {
    // Another view's tree may be the one shown now: only that view's goes.
    if (x->tree && x->tree->component && x->tree->component->patcherview == view) jdatatree_forgetview(x->tree);
}

void jdatatreetest_paint(t_jdatatreetest *, t_object *) {}

void jdatatreetest_showroot(t_jdatatreetest *x, t_atom_long show) {
    if (x->tree && x->tree->component) x->tree->component->setRootItemVisible(show != 0);
}

t_kivo_err jdatatreetest_notify(t_jdatatreetest *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (msg == dtt_sym("free") && sender && object_classname(sender) == dtt_sym("jdatatreeitem")) {
        auto *item = static_cast<t_jdatatreeitem *>(sender);
        object_detach_byptr(x, item);
        auto found = x->records->find(item);
        if (found != x->records->end()) {
            delete found->second;
            x->records->erase(found);
        }
        post("jdatatreetest: free called for %s", dtt_name(item));
        return 0;
    }
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

void *jdatatreetest_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_jdatatreetest *>(object_alloc(g_jdatatreetest_class));
    if (!x) return nullptr;
    constexpr long flags = JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_DRAWINLAST | JBOX_FLAG_GROWBOTH |
                           JBOX_FLAG_CANHILITE; // 327
    x->tree = nullptr;
    x->records = nullptr;
    if (jbox_new(&x->b, flags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->outlet = outlet_new(x, nullptr);
    x->records = new std::unordered_map<t_jdatatreeitem *, DttRecord *>;
    x->rootpath = path_getdefault();
    x->tree = jdatatree_new();
    if (x->tree) {
        x->tree->owner = &x->b.b_ob;
        t_jdatatree_callbacks &cb = x->tree->callbacks;
        cb.onopenclose = dtt_openclose;
        cb.onclick = dtt_click;
        cb.ondblclick = dtt_dblclick;
        cb.onselect = dtt_select;
        cb.ongettext = dtt_gettext;
        cb.ongettextstyle = dtt_gettextstyle;
        cb.ongettextcolor = dtt_gettextcolor;
        cb.onsubitems = dtt_subitems;
    }
    attr_dictionary_process(x, d);
    jpatcher_addboxlistener(x->b.b_patcher, &x->b.b_ob);
    jbox_ready(&x->b);
    return x;
}

void jdatatreetest_free(t_jdatatreetest *x) {
    if (x->b.b_patcher) jpatcher_removeboxlistener(x->b.b_patcher, &x->b.b_ob);
    // The views may outlive this box by a moment: their items must not
    // reach it when they go.
    if (x->records) {
        for (auto &[item, record] : *x->records) {
            object_detach_byptr(x, item);
            delete record;
        }
        delete x->records;
        x->records = nullptr;
    }
    if (x->tree) object_free(x->tree);
    x->tree = nullptr;
    jbox_free(&x->b);
}

} // namespace

void jdatatree_initclass(void) {
    if (g_jdatatreetest_class) return;
    jdatatree_classes_init();
    t_class *c = class_new("jdatatreetest", as_method(jdatatreetest_new), as_method(jdatatreetest_free),
                           sizeof(t_jdatatreetest), nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_FLAG_COLOR); // 8192
    class_addmethod(c, as_method(jdatatreetest_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatreetest_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatreetest_populatetree), "populatetree", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatreetest_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(jdatatreetest_showroot), "showroot", AT_LONG, 0);
    class_addmethod(c, as_method(jdatatreetest_notify), "notify", AT_CANT, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", dtt_sym("float64"), 0, "0. 0. 200. 200.");
    class_register(dtt_sym("box"), c);
    g_jdatatreetest_class = c;
}
