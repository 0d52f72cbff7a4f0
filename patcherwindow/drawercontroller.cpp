/*
 * The drawer controller ("drawercontroller", nobox): one per patcher window
 * view, holding the drawer's tabs, the view shown in it and its width, and
 * making the tool views on demand.
 *
 * Invariants:
 *   - the controller is attached to its owner view and, while set, to the
 *     active view; a "free" notification from either clears the pointer, so
 *     neither is used after it goes;
 *   - every width it answers is at least DRAWERCONTROLLER_MINWIDTH and no
 *     wider than the widest display's work area (when a display is known):
 *     stored widths come from preference files and messages, which may
 *     hold anything;
 *   - the tool views it made are its own until it is freed ("close" each);
 *     the reference view is replaced when the name to show changes.
 *
 * A tool whose class this build lacks is skipped quietly: the drawer keeps
 * showing what it showed.
 */
#include "patcherwindow/drawercontroller.h"
#include "patcherwindow/kivowindow.h"
#include "patcherwindow/snapshotviews.h"
#include "docs/lessons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/attr_answers.h"
#include "editing/inspector_window.h"
#include "patcherview/patcherview_hooks.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "kivo/jboxmess.h"

namespace {

struct t_drawercontroller {
    t_object ob;
    t_object *owner;         // the patcher view; borrowed, cleared on its "free"
    t_object *explorerview;  // owned through its explorer box ("close" at free)
    t_object *consoleview;   // owned ("close" at free)
    t_object *inspector;     // what the inspector controller answered; borrowed
    t_object *referenceview; // owned ("close" at free and when replaced)
    t_object *lessonsview;   // owned ("close" at free)
    t_object *activeview;    // borrowed, cleared on its "free"
    t_symbol *activeviewname;
};

t_class *s_class = nullptr;
t_symbol *s_tabs[6] = {};
long s_appwidth = DRAWERCONTROLLER_DEFAULTWIDTH;
char s_newpatchershowsdrawer = 1;
char s_helppatchershowsdrawer = 1;
t_object *s_explorer = nullptr; // the application-wide explorer; never freed

t_symbol *dc_sym(const char *s) { return gensym(s); }

template <class F> method drawer_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

t_drawercontroller *cast(t_object *o) {
    return o && s_class && object_classname(o) == dc_sym("drawercontroller") ? reinterpret_cast<t_drawercontroller *>(o)
                                                                          : nullptr;
}

// The widest a drawer can be: the widest display's work area, or no limit
// without a display (a headless run).
long widest_display() {
    // A headless run has no screen to ask (and asking would open one).
    if (!kivo::view::display_usable() || !juce::MessageManager::getInstanceWithoutCreating()) return 0;
    long widest = 0;
    for (const auto &d : juce::Desktop::getInstance().getDisplays().displays)
        widest = std::max<long>(widest, d.userArea.getWidth());
    return widest;
}

long sanitise(long width) {
    width = std::max<long>(width, DRAWERCONTROLLER_MINWIDTH);
    if (long most = widest_display(); most >= DRAWERCONTROLLER_MINWIDTH) width = std::min(width, most);
    return width;
}

// The owner view's own width, or 0 when it has none (a negative one counts
// as none).
long own_width(t_drawercontroller *x) {
    if (!x->owner) return 0;
    return std::max<t_atom_long>(0, object_attr_getlong(x->owner, dc_sym("drawerwidth")));
}

// Stores a new application-wide width; a value no drawer can have is
// refused with a console line and the width stays.
void set_appwidth(t_object *who, const t_atom *value) {
    if (atom_gettype(value) != AT_LONG && atom_gettype(value) != AT_FLOAT) {
        object_error(who, "drawer width must be a number: keeping %ld", s_appwidth);
        return;
    }
    const double wanted = atom_getfloat(value);
    const long width = wanted > 1e9 ? 1000000000L : static_cast<long>(wanted);
    if (width < DRAWERCONTROLLER_MINWIDTH) {
        object_error(who, "drawer width %ld is too narrow (at least %d): keeping %ld", width,
                     DRAWERCONTROLLER_MINWIDTH, s_appwidth);
        return;
    }
    s_appwidth = width;
}

t_object *patcher_of(t_drawercontroller *x) { return x->owner ? object_attr_getobj(x->owner, dc_sym("patcher")) : nullptr; }

t_object *assoc_of(t_drawercontroller *x) {
    t_object *p = patcher_of(x);
    if (!p || !zgetfn(p, dc_sym("getassoc"))) return nullptr;
    t_object *assoc = nullptr;
    object_method(p, dc_sym("getassoc"), &assoc);
    return assoc;
}

void open_in_drawer(t_drawercontroller *x, t_object *view) {
    if (x->owner && view) object_method(x->owner, dc_sym("opendrawerwithpatcherview"), view);
}

// ---- attributes

t_kivo_err activeview_set(t_drawercontroller *x, t_object *, long ac, t_atom *av) {
    t_object *view = ac >= 1 && av && atom_gettype(av) == AT_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    if (x->activeview && x->activeview != x->owner) object_detach_byptr(x, x->activeview);
    x->activeview = view;
    if (!view) return KIVO_ERR_NONE;
    if (view != x->owner) object_attach_byptr(x, view);
    if (object_attr_get(view, dc_sym("drawerviewname")))
        if (t_symbol *name = object_attr_getsym(view, dc_sym("drawerviewname")); name && name != dc_sym(""))
            x->activeviewname = name;
    return KIVO_ERR_NONE;
}

t_kivo_err activeview_get(t_drawercontroller *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_obj(ac, av, x->activeview);
}

t_kivo_err activeviewname_set(t_drawercontroller *x, t_object *, long ac, t_atom *av) {
    x->activeviewname = ac >= 1 && av && atom_gettype(av) == AT_SYM ? atom_getsym(av) : nullptr;
    return KIVO_ERR_NONE;
}

t_kivo_err activeviewname_get(t_drawercontroller *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_sym(ac, av, x->activeviewname);
}

// The associated object's "drawertabs" as it stands: symbols only; another
// kind of value is reported once per reading and left out.
t_kivo_err tabs_get(t_drawercontroller *x, t_object *, long *ac, t_atom **av) {
    t_object *assoc = assoc_of(x);
    if (assoc && object_attr_get(assoc, dc_sym("drawertabs"))) {
        long n = 0;
        t_atom *items = nullptr;
        object_attr_getvalueof(assoc, dc_sym("drawertabs"), &n, &items);
        long kept = 0;
        bool reported = false;
        for (long i = 0; i < n; ++i) {
            if (atom_gettype(items + i) == AT_SYM && atom_getsym(items + i) != dc_sym("")) {
                items[kept++] = items[i];
            } else if (!reported) {
                object_error(assoc, "drawertabs: tab %ld is not a name; left out", i + 1);
                reported = true;
            }
        }
        const t_kivo_err err = kivo::attr::answer_atoms(ac, av, items, kept);
        if (items) sysmem_freeptr(items);
        return err;
    }
    t_atom defaults[6];
    for (int i = 0; i < 6; ++i) atom_setsym(defaults + i, s_tabs[i]);
    return kivo::attr::answer_atoms(ac, av, defaults, 6);
}

t_kivo_err drawerwidth_get(t_drawercontroller *x, t_object *, long *ac, t_atom **av) {
    const long own = own_width(x);
    return kivo::attr::answer_long(ac, av, sanitise(own ? own : s_appwidth));
}

t_kivo_err drawerwidth_set(t_drawercontroller *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    // A view with its own width keeps the application's untouched.
    if (own_width(x)) return KIVO_ERR_NONE;
    set_appwidth(&x->ob, av);
    return KIVO_ERR_NONE;
}

// The application object's "drawerwidth" preference.
t_kivo_err pref_drawerwidth_get(t_object *, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_long(ac, av, s_appwidth);
}

t_kivo_err pref_drawerwidth_set(t_object *app, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    set_appwidth(app, av);
    return KIVO_ERR_NONE;
}

// ---- life

void *drawercontroller_make(t_object *view) {
    auto *x = static_cast<t_drawercontroller *>(object_alloc(s_class));
    if (!x) return nullptr;
    x->owner = view;
    if (view) object_attach_byptr(x, view);
    // The view answers the command of the drawer's lesson browser.
    if (view) lessonbrowser_addviewcommand(object_class(view));
    return x;
}

void close_view(t_object *&view) {
    if (view) object_method(view, dc_sym("close"));
    view = nullptr;
}

void drawercontroller_free(t_drawercontroller *x) {
    if (x->activeview && x->activeview != x->owner) object_detach_byptr(x, x->activeview);
    x->activeview = nullptr;
    if (x->owner) object_detach_byptr(x, x->owner);
    x->owner = nullptr;
    close_view(x->explorerview);
    close_view(x->consoleview);
    close_view(x->referenceview);
    close_view(x->lessonsview);
    x->inspector = nullptr;
}

t_kivo_err drawercontroller_notify(t_drawercontroller *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg != dc_sym("free")) return KIVO_ERR_NONE;
    if (sender == x->activeview) x->activeview = nullptr;
    if (sender == x->owner) x->owner = nullptr;
    return KIVO_ERR_NONE;
}

void add_attr(t_class *c, const char *name, const char *type, method get, method set, long flags = 0) {
    t_object *a = attribute_new(name, dc_sym(type), flags, get, set);
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

// ---- tools

// The first selected box of the owner's current tab view, or null; the
// view itself through *viewOut.
t_object *first_selected_box(t_drawercontroller *x, t_object **viewOut) {
    t_object *view = x->owner;
    if (view && zgetfn(view, dc_sym("currenttabpatcherview"))) {
        t_object *tab = nullptr;
        object_method(view, dc_sym("currenttabpatcherview"), &tab);
        if (tab) view = tab;
    }
    if (viewOut) *viewOut = view;
    if (!view) return nullptr;
    long n = 0;
    t_atom *items = nullptr;
    object_attr_getvalueof(view, dc_sym("selectedboxes"), &n, &items);
    t_object *box = n > 0 && atom_gettype(items) == AT_OBJ ? static_cast<t_object *>(atom_getobj(items)) : nullptr;
    if (items) sysmem_freeptr(items);
    return box;
}

t_object *explorer_make(t_drawercontroller *x) {
    if (!class_findbyname(dc_sym("box"), dc_sym("explorer"))) return nullptr;
    t_object *explorer = static_cast<t_object *>(object_new(dc_sym("box"), dc_sym("explorer")));
    if (!explorer) return nullptr;
    auto *view = static_cast<t_object *>(object_method(explorer, dc_sym("show"), reinterpret_cast<void *>(1)));
    // The explorer, not its view, knows the view that embeds it.
    if (view && x && x->owner) object_attr_setobj(explorer, dc_sym("ownerpatcherview"), x->owner);
    return explorer;
}

// The view's "objectexplorer" command: no point to place things at.
void drawercontroller_explorerinsidebar(t_object *controller, long inSidebar) {
    drawercontroller_objectexplorer(controller, inSidebar, 0, 0);
}

} // namespace

extern "C" {

void drawercontroller_initclass(void) {
    if (s_class) return;
    t_class *c = class_new("drawercontroller", drawer_method(drawercontroller_make), drawer_method(drawercontroller_free),
                           sizeof(t_drawercontroller), nullptr, AT_CANT, 0);
    class_addmethod(c, drawer_method(drawercontroller_notify), "notify", AT_CANT, 0);
    // What the patcher view, a lower layer, asks of its controller.
    class_addmethod(c, drawer_method(drawercontroller_clicked), "clicked", AT_CANT, 0);
    class_addmethod(c, drawer_method(drawercontroller_defaulttab), "defaulttab", AT_CANT, 0);
    class_addmethod(c, drawer_method(drawercontroller_reference), "reference", AT_CANT, 0);
    class_addmethod(c, drawer_method(drawercontroller_kivowindow), "kivowindow", AT_CANT, 0);
    class_addmethod(c, drawer_method(drawercontroller_explorerinsidebar), "objectexplorer", AT_CANT, 0);
    add_attr(c, "activeview", "object", drawer_method(activeview_get), drawer_method(activeview_set));
    add_attr(c, "activeviewname", "symbol", drawer_method(activeviewname_get), drawer_method(activeviewname_set));
    add_attr(c, "tabs", "symbol", drawer_method(tabs_get), nullptr, ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET);
    add_attr(c, "drawerwidth", "long", drawer_method(drawerwidth_get), drawer_method(drawerwidth_set));
    class_register(dc_sym("nobox"), c);
    s_class = c;

    const char *titles[6] = {"Explorer", "Inspector", "Reference", "Kivo", "Lessons", "Snapshots"};
    for (int i = 0; i < 6; ++i) s_tabs[i] = gensym(str_tr(titles[i]));

    preferences_defineoption("newpatchershowsdrawer", "New Patcher Shows Sidebar", "Interface",
                             &s_newpatchershowsdrawer, nullptr, 0);
    preferences_defineoption("helppatchershowsdrawer", "Help Patcher Shows Sidebar", "Interface",
                             &s_helppatchershowsdrawer, nullptr, 0);
    preferences_define("drawerwidth", "long", "Patcher Drawer Width", nullptr, "Drawer", 0,
                       drawer_method(pref_drawerwidth_get), drawer_method(pref_drawerwidth_set), PREFERENCES_FLAG_HIDDEN);
}

t_object *drawercontroller_new(t_object *view) {
    drawercontroller_initclass();
    return static_cast<t_object *>(object_new(dc_sym("nobox"), dc_sym("drawercontroller"), view));
}

long drawercontroller_getappwidth(void) { return sanitise(s_appwidth); }

t_symbol *drawercontroller_defaulttab(t_object *controller) {
    t_drawercontroller *x = cast(controller);
    if (x && x->owner && object_commandenabled(x->owner, dc_sym("dialog"))) return s_tabs[1];
    return s_tabs[3];
}

void drawercontroller_clicked(t_object *controller, t_symbol *tabName) {
    t_drawercontroller *x = cast(controller);
    if (!x || !tabName) return;
    if (t_object *assoc = assoc_of(x)) {
        x->activeviewname = tabName;
        long handled = 0;
        if (zgetfn(assoc, dc_sym("drawertabclicked")))
            object_method(assoc, dc_sym("drawertabclicked"), x->owner, tabName, &handled);
        if (handled) return;
    }
    if (tabName == s_tabs[0]) drawercontroller_objectexplorer(controller, 1, 0, 0);
    else if (tabName == s_tabs[1]) drawercontroller_inspector(controller, 1, nullptr);
    else if (tabName == s_tabs[2]) drawercontroller_reference(controller, 1);
    else if (tabName == s_tabs[3]) drawercontroller_kivowindow(controller, 1);
    else if (tabName == s_tabs[4]) drawercontroller_lessons(controller);
    else if (tabName == s_tabs[5]) {
        x->activeviewname = s_tabs[5];
        snapshotwindow_showindrawer(controller, x->owner);
    }
}

void drawercontroller_objectexplorer(t_object *controller, long inSidebar, double x0, double y0) {
    t_drawercontroller *x = cast(controller);
    if (!x) return;
    // The target and where it was asked for, as typed atoms: coordinates
    // do not fit a word message.
    t_atom target[3];
    atom_setobj(target, x->owner);
    atom_setfloat(target + 1, x0);
    atom_setfloat(target + 2, y0);
    if (inSidebar) {
        x->activeviewname = s_tabs[0];
        t_object *explorer = nullptr;
        if (x->explorerview) {
            explorer = object_attr_getobj(x->explorerview, dc_sym("owner"));
        } else if ((explorer = explorer_make(x))) {
            x->explorerview = static_cast<t_object *>(object_method(explorer, dc_sym("show"), reinterpret_cast<void *>(1)));
        }
        if (!explorer) return;
        object_method_typed(explorer, dc_sym("settarget"), 3, target, nullptr);
        open_in_drawer(x, x->explorerview);
        return;
    }
    if (!s_explorer) {
        s_explorer = explorer_make(nullptr);
        if (!s_explorer) return;
        object_register(dc_sym("nobox"), dc_sym("##explorer##"), s_explorer);
    }
    object_method_typed(s_explorer, dc_sym("settarget"), 3, target, nullptr);
    object_method(s_explorer, dc_sym("show"));
}

void drawercontroller_kivowindow(t_object *controller, long inSidebar) {
    t_drawercontroller *x = cast(controller);
    if (!inSidebar) {
        post_shownew();
        return;
    }
    if (!x) return;
    x->activeviewname = s_tabs[3];
    if (!x->consoleview) x->consoleview = jkivowindow_makeview(nullptr, 1);
    if (x->consoleview) open_in_drawer(x, x->consoleview);
}

void drawercontroller_lessons(t_object *controller) {
    t_drawercontroller *x = cast(controller);
    if (!x) return;
    x->activeviewname = s_tabs[4];
    if (!x->lessonsview) x->lessonsview = lessonbrowser_makeview(x->owner);
    if (x->lessonsview) open_in_drawer(x, x->lessonsview);
}

void drawercontroller_inspector(t_object *controller, long inSidebar, t_object *) {
    t_drawercontroller *x = cast(controller);
    if (!x) return;
    if (inSidebar) x->activeviewname = s_tabs[1];
    t_object *view = nullptr;
    first_selected_box(x, &view);
    if (!view) return;
    long n = 0;
    t_atom *items = nullptr;
    object_attr_getvalueof(view, dc_sym("selectedboxes"), &n, &items);
    t_object *made = inspectorcontroller_setup(view, items ? n : 0, items, inSidebar);
    if (items) sysmem_freeptr(items);
    if (!made) return;
    x->inspector = inspectorcontroller_vis(made, 0);
    if (n == 0) inspectorcontroller_checkselection(made, 0);
}

void drawercontroller_reference(t_object *controller, long inSidebar) {
    t_drawercontroller *x = cast(controller);
    if (!x) return;
    if (inSidebar) x->activeviewname = s_tabs[2];
    t_object *view = nullptr;
    t_object *box = first_selected_box(x, &view);
    t_object *patcher = patcher_of(x);
    t_symbol *ns = patcher ? object_attr_getsym(patcher, dc_sym("classnamespace")) : nullptr;
    if (!ns || ns == dc_sym("")) ns = dc_sym("box");
    std::string name;
    t_symbol *classname = nullptr;
    if (box) {
        char text[512] = "";
        jbox_get_helpname_for_namespace(box, ns, text, sizeof text);
        name = text;
        if (t_object *o = jbox_get_object(box)) classname = object_classname(o);
    } else if (patcher) {
        t_symbol *file = jpatcher_get_filename(patcher);
        name = file ? file->name : "";
        if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    }
    if (!name.empty()) {
        close_view(x->referenceview);
    } else if (x->referenceview) {
        open_in_drawer(x, x->referenceview);
        return;
    }
    t_atom args[4];
    atom_setsym(args, gensym(name.c_str()));
    atom_setsym(args + 1, classname ? classname : dc_sym(""));
    atom_setlong(args + 2, 0);
    atom_setobj(args + 3, x->owner);
    // Without the reference window's class the view cannot be made, which
    // is handled as any failure to make it.
    auto *refbar = class_findbyname(dc_sym("nobox"), dc_sym("refbarwindow"))
                       ? static_cast<t_object *>(object_new_typed(dc_sym("nobox"), dc_sym("refbarwindow"), 4, args))
                       : nullptr;
    t_object *made = refbar ? static_cast<t_object *>(object_method(refbar, dc_sym("makepatcherview"), reinterpret_cast<void *>(1))) : nullptr;
    if (!made) {
        if (refbar) object_free(refbar);
        if (x->owner) object_method(x->owner, dc_sym("deactivatedrawerview"), x->owner);
        return;
    }
    x->referenceview = made;
    x->activeviewname = s_tabs[2];
    open_in_drawer(x, made);
}

} // extern "C"
