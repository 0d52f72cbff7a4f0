/*
 * The external "comment.kvo": the comment box, text on the canvas with no
 * inlet or outlet. Its text lives in the text field (kept as typed, commas
 * and all), is edited in place in an unlocked view and saved as "text".
 * "set ..." replaces it by message; "append"/"prepend" add to it.
 *
 * Nothing is painted but the text, which the text field draws; an unlocked
 * view shows a faint frame so that an empty comment can still be found.
 * Main thread only.
 */
#include <cstring>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "textbox_common.h"

namespace {

struct t_comment {
    t_jbox b;
};

t_class *s_class = nullptr;

using kivo::textbox::as_method;

std::string field_text(t_comment *x) {
    if (!x->b.b_textfield) return {};
    const char *t = static_cast<const char *>(object_method(x->b.b_textfield, gensym("getptr")));
    return t ? t : "";
}

std::string atoms_text(long ac, t_atom *av) {
    if (ac <= 0 || !av) return {};
    t_atombuf *tb = atombuf_new(ac, av);
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    std::string out;
    if (tb && h && !atombuf_totext_flags(tb, h, &size, 0)) out.assign(*h, size);
    if (h) sysmem_freehandle(h);
    if (tb) atombuf_free(tb);
    return out;
}

void settext(t_comment *x, const std::string &t) {
    // Through the box's "settext", as an edit does.
    object_method(&x->b.b_ob, gensym("settext"), t.c_str());
    jbox_redraw(&x->b);
}

// One symbol is the text as it is: a label set by code ("100%", "Gradient  ▾")
// is not message text to be quoted.
void comment_set(t_comment *x, t_symbol *, long ac, t_atom *av) {
    if (ac == 1 && av && atom_gettype(av) == AT_SYM) settext(x, atom_getsym(av)->name);
    else settext(x, atoms_text(ac, av));
}

void comment_append(t_comment *x, t_symbol *, long ac, t_atom *av) {
    std::string t = field_text(x), more = atoms_text(ac, av);
    settext(x, t.empty() || more.empty() ? t + more : t + " " + more);
}

void comment_prepend(t_comment *x, t_symbol *, long ac, t_atom *av) {
    std::string t = field_text(x), more = atoms_text(ac, av);
    settext(x, t.empty() || more.empty() ? more + t : more + " " + t);
}

// The text field already holds the edited text.
void comment_enter(t_comment *x) { jbox_redraw(&x->b); }

void comment_paint(t_comment *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r;
    if (!g || jbox_get_rect_for_view(&x->b.b_ob, view, &r)) return;
    if (patcherview_get_locked(view)) return;
    t_jrgba frame{0.6, 0.6, 0.6, 0.35};
    jgraphics_set_source_jrgba(g, &frame);
    jgraphics_set_line_width(g, 1);
    jgraphics_rectangle(g, 0.5, 0.5, r.width - 1, r.height - 1);
    jgraphics_stroke(g);
}

void *comment_new(t_symbol *, long argc, t_atom *argv) {
    return kivo::ext::new_box<t_comment>(
        s_class, argc, argv, kivo::textbox::kBoxFlags, [](t_comment *) {},
        [](t_comment *x) {
            x->b.b_firstin = nullptr; // no inlet
            kivo::textbox::setup_field(&x->b, true);
        });
}

void comment_free(t_comment *x) { kivo::ext::free_box(&x->b); }

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    if (s_class) return;
    t_class *c = kivo::ext::box_class_new("comment", as_method(comment_new), as_method(comment_free),
                                          sizeof(t_comment), kivo::textbox::kClassFlags);
    if (!c) return;
    class_addmethod(c, as_method(comment_set), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(comment_append), "append", AT_GIMME, 0);
    class_addmethod(c, as_method(comment_prepend), "prepend", AT_GIMME, 0);
    class_addmethod(c, as_method(comment_enter), "enter", AT_CANT, 0);
    class_addmethod(c, as_method(comment_paint), "paint", AT_CANT, 0);
    kivo::ext::box_class_register(c, "0. 0. 150. 20.", as_method(kivo::textbox::legacy_stdargs));
    s_class = c;
}
