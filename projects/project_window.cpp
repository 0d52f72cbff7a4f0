/*
 * The project window: a locked patcher holding the "projectview" box on
 * the project, a one-pixel divider and the details box (a markup box)
 * under it, laid out whenever the window's rectangle changes or the
 * details panel is toggled.
 *
 * Invariants:
 * - The project records the window's patcher and its three boxes from the
 *   moment the window is made until the patcher is freed (the project's
 *   "free" notification forgets all four at once).
 * - The project is attached to the patcher and to its first view, so that
 *   its notification handler hears the window close and the view resize.
 *
 * Main thread only.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "kivo/jaccess.h"
#include "kivo/kivo.h"
#include "patcher/jpatcher.h"
#include "patcherview/patcherview_hooks.h"
#include "projects/project_internal.h"

namespace {

t_symbol *pw_sym(const char *s) { return gensym(s); }

// Height of the details panel, taken from the bottom of the window.
constexpr double kProjectDetailsHeight = 120;

t_object *pw_first_view(t_object *patcher) {
    return patcher ? static_cast<t_object *>(object_attr_getobj(patcher, pw_sym("firstview"))) : nullptr;
}

// A box of the window's patcher from box-dictionary text.
t_object *pw_make_box(t_object *patcher, const char *text) {
    t_dictionary *box = dictionary_sprintf("%s", text);
    t_dictionary *wrap = dictionary_new();
    t_object *made = nullptr;
    if (box && wrap) {
        dictionary_appenddictionary(wrap, pw_sym("box"), &box->ob);
        made = newobject_fromdictionary(patcher, wrap);
    } else if (box) {
        object_free(box);
    }
    if (wrap) object_free(wrap);
    return made ? jbox_get_object(made) : nullptr;
}

void pw_set_box_rect(t_object *box, t_object *view, double x, double y, double w, double h) {
    if (!box) return;
    t_rect r{x, y, w, h};
    if (view)
        jbox_set_rect_for_view(box, view, &r);
    else
        object_attr_set_rect(box, pw_sym("patching_rect"), &r);
}

void pw_show_deferred(void *target, t_symbol *, short, t_atom *) {
    if (project_islive(target)) project_window_show(static_cast<t_project *>(target));
}

} // namespace

extern "C" {

void project_window_show(t_project *x) {
    if (!x) return;
    if (x->window) {
        object_method(x->window, pw_sym("vis"));
        return;
    }
    const double rx = x->viewrect[0], ry = x->viewrect[1];
    const double rw = x->viewrect[2] > 0 ? x->viewrect[2] : 300, rh = x->viewrect[3] > 0 ? x->viewrect[3] : 500;
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @toolbarid 0 @noedit 1", rx, ry, rw, rh);
    if (!d) return;
    dictionary_appendsym(d, pw_sym("title"), x->name ? x->name : pw_sym("Project"));
    t_object *patcher = jpatcher_new_lockedwindow(d);
    if (!patcher) return;
    x->window = patcher;
    if (object_attach_byptr(x, patcher) != KIVO_ERR_NONE) object_attach_byptr_register(x, patcher, pw_sym("nobox"));
    char text[256];
    std::snprintf(text, sizeof text, "@kivoclass projectview @patching_rect 0 0 %.6f %.6f", rw, rh);
    x->viewbox = pw_make_box(patcher, text);
    if (x->viewbox) {
        t_atom a;
        atom_setobj(&a, &x->ob);
        object_attr_setvalueof(x->viewbox, pw_sym("model"), 1, &a);
    }
    x->dividerbox = pw_make_box(patcher, "@kivoclass markup @patching_rect 0 0 300 1 @border 0 "
                                      "@bgcolor 0.1 0.1 0.1 1. @hidden 1");
    x->detailsbox = pw_make_box(patcher, "@kivoclass markup @patching_rect 0 0 300 119 @border 0 "
                                      "@bgcolor 0.2 0.2 0.2 1. @textcolor 0.9 0.9 0.9 1. @hidden 1");
    object_method(patcher, pw_sym("vis"));
    if (t_object *view = pw_first_view(patcher)) {
        if (object_attach_byptr(x, view) != KIVO_ERR_NONE) object_attach_byptr_register(x, view, pw_sym("nobox"));
    }
    // The model was set after the box had made its first view: show it now.
    if (x->viewbox) object_method(x->viewbox, pw_sym("refresh"));
    project_resized(x);
}

void project_window_show_onopen(t_project *x) {
    if (!x || x->hideprojectwindow) return;
    if (!kivo::view::display_usable()) return; // headless runs and no display
    defer_low(x, pw_show_deferred, nullptr, 0, nullptr);
}

void project_resized(t_project *x) {
    if (!x || !x->window) return;
    t_object *view = pw_first_view(x->window);
    if (!view) return;
    t_rect r{};
    if (patcherview_get_rect(view, &r) != KIVO_ERR_NONE) return;
    x->viewrect[2] = r.width; // the size only, as the project keeps it
    x->viewrect[3] = r.height;
    const double w = r.width, h = r.height;
    pw_set_box_rect(x->viewbox, view, 0, 0, w, x->detailsvisible ? h - kProjectDetailsHeight : h);
    if (x->detailsvisible) {
        for (t_object *b : {x->dividerbox, x->detailsbox})
            if (b) object_attr_setlong(b, pw_sym("hidden"), 0);
        pw_set_box_rect(x->dividerbox, view, 0, h - 118, w + 1, 1);
        pw_set_box_rect(x->detailsbox, view, 0, h - 117, w + 1, 119);
    } else {
        for (t_object *b : {x->dividerbox, x->detailsbox})
            if (b) object_attr_setlong(b, pw_sym("hidden"), 1);
    }
}

} // extern "C"
