/*
 * Tabs: the patchers a host patcher's window shows on tabs (see
 * patcher_services.h for the records and who owns what).
 *
 * Invariants:
 * - A tab is in at most one host's `tabs`, and exactly then its `host`
 *   names that host; the list never holds a tab twice.
 * - The list is in tab order (jpatcher_addtab_cmpfun) after every insert
 *   and every resort; only the root tab may be missing from it (when the
 *   host's "showrootpatcherontab" is off).
 * - `box` is set exactly while the tab is attached to that box.
 * - A host's list and root tab go together when its last other tab goes.
 *
 * A tab in a list: added (patchertabimpl_addtab, shown) -> listed ->
 * removed (jpatcher_removetab, show flag off, another host, or free).
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/interned.h"
#include "kernel/obex_internal.h"
#include "kivo/attr.h"
#include "kivo/atomarray.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/jbox.h"
#include "kivo/attr_conv.h"
#include "kivo/registry.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_saving.h"
#include "patcher/patcher_services.h"

namespace {

using kivo::obex::as_method;

t_class *s_tab_class = nullptr;

t_patchertabimpl *tab_cast(t_object *o) {
    if (!o || o->magic != KIVO_OBJECT_MAGIC || !s_tab_class || object_class(o) != s_tab_class) return nullptr;
    return reinterpret_cast<t_patchertabimpl *>(o);
}

// The root tab shows the host itself; a patcher outside any box can only be
// one.
bool is_root(const t_patchertabimpl *t) {
    t_jpatcher *p = jpatcher_cast(t->tabpatcher);
    return !p || !p->box || t->tabpatcher == t->host;
}

t_rect tab_box_rect(const t_patchertabimpl *t) {
    t_rect r{};
    if (t_jpatcher *p = jpatcher_cast(t->tabpatcher); p && p->box) jbox_get_patching_rect(p->box, &r);
    return r;
}

// Strict: a before b. Roots first, then by x, then by y.
bool before(const t_patchertabimpl *a, const t_patchertabimpl *b) {
    const bool ra = is_root(a), rb = is_root(b);
    if (ra || rb) return ra && !rb;
    const t_rect ea = tab_box_rect(a), eb = tab_box_rect(b);
    if (ea.x != eb.x) return ea.x < eb.x;
    return ea.y < eb.y;
}

void tabs_changed(t_object *host) {
    if (t_jpatcher *h = jpatcher_cast(host)) jpatcher_notify_views(h, KSYM("tabschanged"));
}

// True when the list holds no tab but the root.
bool only_root_left(t_linklist *l, t_object *root) {
    for (t_object *item : jpatcher_items(l))
        if (item != root) return false;
    return true;
}

t_kivo_err tabpatcher_get(t_patchertabimpl *x, t_object *, long *ac, t_atom **av) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc)) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setobj(*av, x->tabpatcher);
    return KIVO_ERR_NONE;
}

// The class's constructor for object_new: (tab patcher, show flag).
void *tab_new_msg(t_object *tabpatcher, t_atom_long showontab) {
    return patchertabimpl_new(tabpatcher, static_cast<long>(showontab));
}

} // namespace

extern "C" {

void patchertabimpl_initclass(void) {
    if (s_tab_class) return;
    t_class *c = class_new("patchertabimpl", as_method(tab_new_msg), as_method(patchertabimpl_free),
                           sizeof(t_patchertabimpl), nullptr, AT_CANT, 0);
    if (!c) return;
    const long readonly = ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET;
    class_addattr(c, attribute_new("tabpatcher", KSYM("object"), readonly, as_method(tabpatcher_get), nullptr));
    class_addattr(c, attribute_new("tabname", KSYM("symbol"), readonly, as_method(patchertabimpl_attrget_tabname),
                                   nullptr));
    class_addmethod(c, as_method(patchertabimpl_notify), "notify", AT_CANT, 0);
    class_register(KSYM("nobox"), c);
    s_tab_class = c;
}

t_object *patchertabimpl_new(t_object *tabpatcher, long showontab) {
    t_jpatcher *p = jpatcher_cast(tabpatcher);
    if (!p) return nullptr;
    patchertabimpl_initclass();
    auto *x = s_tab_class ? static_cast<t_patchertabimpl *>(object_alloc(s_tab_class)) : nullptr;
    if (!x) return nullptr;
    x->showontab = showontab ? 1 : 0;
    x->host = nullptr;
    x->tabpatcher = tabpatcher;
    x->box = nullptr;
    if (!p->tab) p->tab = &x->ob;
    return &x->ob;
}

void patchertabimpl_free(t_patchertabimpl *x) {
    if (!x) return;
    if (x->host) jpatcher_removetab(x->host, &x->ob);
    if (x->box) object_detach_byptr(x, x->box);
    x->box = nullptr;
    if (t_jpatcher *p = jpatcher_cast(x->tabpatcher); p && p->tab == &x->ob) p->tab = nullptr;
}

void patchertabimpl_setshowontab(t_object *tab, long showontab) {
    t_patchertabimpl *x = tab_cast(tab);
    if (!x) return;
    showontab = showontab ? 1 : 0;
    if (x->showontab == showontab) return;
    t_object *host = x->host;
    if (!host) {
        x->showontab = showontab;
        return;
    }
    jpatcher_removetab(host, tab);
    x->showontab = showontab;
    patchertabimpl_addtab(tab, host);
}

void patchertabimpl_addtab(t_object *tab, t_object *host) {
    t_patchertabimpl *x = tab_cast(tab);
    if (!x) return;
    if (x->host) jpatcher_removetab(x->host, tab);
    if (!x->showontab || !jpatcher_cast(host)) return;
    if (!x->box) {
        t_jpatcher *p = jpatcher_cast(x->tabpatcher);
        if (p && p->box) {
            object_attach_byptr_register(x, p->box, KSYM("box"));
            x->box = p->box;
        }
    }
    x->host = host;
    jpatcher_addtab(host, tab);
}

void patchertabimpl_updatename(t_object *tab) {
    if (t_patchertabimpl *x = tab_cast(tab)) tabs_changed(x->host);
}

t_kivo_err patchertabimpl_notify(t_patchertabimpl *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (!x || !sender || sender != x->box) return KIVO_ERR_NONE;
    if (msg == KSYM("willfree") || msg == KSYM("free")) {
        // The registry lets go of its clients with the box.
        x->box = nullptr;
    } else if (msg == KSYM("attr_modified") && data && x->host) {
        auto *name = static_cast<t_symbol *>(object_method(data, KSYM("getname")));
        if (name == KSYM("patching_rect")) jpatcher_resorttabs(x->host);
    }
    return KIVO_ERR_NONE;
}

t_kivo_err patchertabimpl_attrget_tabname(t_patchertabimpl *x, t_object *, long *ac, t_atom **av) {
    char alloc = 0;
    if (!x || atom_alloc(ac, av, &alloc)) return KIVO_ERR_OUT_OF_MEMORY;
    t_symbol *title = jpatcher_get_windowtitle(x->tabpatcher, nullptr);
    const char *name = title && title->name[0] ? title->name : "unnamed";
    if (x->tabpatcher == x->host) {
        std::vector<char> buf(std::strlen(name) + sizeof " (root)");
        std::snprintf(buf.data(), buf.size(), "%s (root)", name);
        atom_setsym(*av, gensym(buf.data()));
    } else {
        atom_setsym(*av, gensym(name));
    }
    return KIVO_ERR_NONE;
}

void jpatcher_addtab(t_object *host, t_object *tab) {
    t_jpatcher *h = jpatcher_cast(host);
    t_patchertabimpl *x = tab_cast(tab);
    if (!h || !x) return;
    x->host = host;
    if (!h->tabs) {
        h->tabs = linklist_new();
        if (!h->tabs) {
            x->host = nullptr;
            return;
        }
        linklist_flags(h->tabs, LINKLIST_FLAG_NOFREE);
        // Makes the root tab, which joins the new list first.
        jpatcher_set_showrootpatcherontab(host, h->showrootpatcherontab);
        if (object_attr_get(host, KSYM("showontab"))) object_attr_setdisabled(host, KSYM("showontab"), 1);
        if (!h->tabs) return;
    }
    linklist_chuckobject(h->tabs, tab);
    if (linklist_insert_sorted(h->tabs, tab, jpatcher_addtab_cmpfun) < 0) x->host = nullptr;
    tabs_changed(host);
}

void jpatcher_removetab(t_object *host, t_object *tab) {
    t_jpatcher *h = jpatcher_cast(host);
    t_patchertabimpl *x = tab_cast(tab);
    if (!h || !x) return;
    if (h->tabs) linklist_chuckobject(h->tabs, tab);
    if (x->host == host) x->host = nullptr;
    // The root tab never takes itself away: it may be on its way back in
    // (a new show flag, another host).
    t_patchertabimpl *root = tab_cast(h->tab);
    if (h->tabs && root && root != x && (!root->host || root->host == host) &&
        only_root_left(h->tabs, h->tab)) {
        t_linklist *l = h->tabs;
        h->tabs = nullptr;
        linklist_chuck(l);
        root->host = nullptr;
        object_free(root); // clears h->tab
    }
    tabs_changed(host);
}

void jpatcher_resorttabs(t_object *host) {
    t_jpatcher *h = jpatcher_cast(host);
    if (!h || !h->tabs) return;
    std::vector<t_object *> was = jpatcher_items(h->tabs);
    std::vector<t_object *> now = was;
    std::stable_sort(now.begin(), now.end(),
                     [](t_object *a, t_object *b) { return jpatcher_addtab_cmpfun(a, b) != 0; });
    if (now == was) return;
    linklist_clear(h->tabs);
    for (t_object *tab : now) linklist_append(h->tabs, tab);
    tabs_changed(host);
}

void jpatcher_set_showrootpatcherontab(t_object *p, long flag) {
    t_jpatcher *h = jpatcher_cast(p);
    if (!h) return;
    h->showrootpatcherontab = flag ? 1 : 0;
    if (!h->tabs) return;
    if (h->tab)
        patchertabimpl_setshowontab(h->tab, flag);
    else
        patchertabimpl_new(p, flag);
    if (h->tab) patchertabimpl_addtab(h->tab, p);
}

long jpatcher_addtab_cmpfun(void *a, void *b) {
    t_patchertabimpl *ta = tab_cast(static_cast<t_object *>(a));
    t_patchertabimpl *tb = tab_cast(static_cast<t_object *>(b));
    if (!ta || !tb) return 0;
    return before(ta, tb) ? 1 : 0;
}

} // extern "C"
