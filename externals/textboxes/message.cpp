/*
 * The external "message.kvo": the message box. Its text is a message (or
 * several) that it sends when clicked in a locked view or when anything
 * arrives at its inlet, with "$1"-"$9" replaced by the input's atoms;
 * commas and semicolons split it as message_eval.h says.
 *
 * Messages: "bang" sends the text as it stands; "int", "float", "list" and
 * any other word send it with their atoms as the "$" values (a word input's
 * "$1" is the word itself); "set ..." replaces the text without sending;
 * "append ..." and "prepend ..." add to it. Attribute messages of the box
 * ("fontsize 12") reach the box's attributes, as in every box.
 *
 * The text is the box text (an atom buffer, saved as "text"); the text
 * field shows it and is where it is edited in an unlocked view.
 *
 * States: idle -> pressed (mouse down in a locked view: highlighted, text
 * sent) -> idle (mouse up: highlight gone). Main thread, except inputs,
 * which may come from the timer thread (sending then happens there too).
 */
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "message_eval.h"
#include "textbox_common.h"

namespace {

struct t_message {
    t_jbox b;
    void *out; // owned by the object system
    char pressed;
};

t_class *s_class = nullptr;

using kivo::textbox::as_method;

void send_one(t_message *x, const kivo::msgbox::Message &m) {
    auto *out = static_cast<t_outlet *>(x->out);
    std::vector<t_atom> atoms = m.atoms;
    const short n = static_cast<short>(atoms.size());
    t_atom *av = atoms.data();
    if (!m.receiver) {
        if (atom_gettype(av) == AT_SYM)
            outlet_anything(out, atom_getsym(av), static_cast<short>(n - 1), av + 1);
        else if (n == 1 && atom_gettype(av) == AT_LONG)
            outlet_int(out, atom_getlong(av));
        else if (n == 1)
            outlet_float(out, atom_getfloat(av));
        else
            outlet_list(out, gensym("list"), n, av);
        return;
    }
    t_object *to = m.receiver->thing;
    if (!to) {
        object_error(&x->b.b_ob, "%s: no such object", m.receiver->name[0] ? m.receiver->name : "(number)");
        return;
    }
    if (atom_gettype(av) == AT_SYM)
        typedmess(to, atom_getsym(av), static_cast<short>(n - 1), av + 1);
    else if (n == 1)
        typedmess(to, gensym(atom_gettype(av) == AT_LONG ? "int" : "float"), 1, av);
    else
        typedmess(to, gensym("list"), n, av);
}

void send_text(t_message *x, long ac, const t_atom *av) {
    t_atombuf *text = x->b.b_text;
    if (!text || text->a_argc <= 0) return;
    // A copy: a message sent may change this box's text ("set" looped back).
    std::vector<t_atom> mine(text->a_argv, text->a_argv + text->a_argc);
    for (const kivo::msgbox::Message &m :
         kivo::msgbox::evaluate(static_cast<long>(mine.size()), mine.data(), ac, av))
        send_one(x, m);
}

void message_bang(t_message *x) { send_text(x, 0, nullptr); }

void message_int(t_message *x, t_atom_long n) {
    t_atom a;
    atom_setlong(&a, n);
    send_text(x, 1, &a);
}

void message_float(t_message *x, double f) {
    t_atom a;
    atom_setfloat(&a, f);
    send_text(x, 1, &a);
}

void message_list(t_message *x, t_symbol *, long ac, t_atom *av) { send_text(x, ac, av); }

void message_anything(t_message *x, t_symbol *s, long ac, t_atom *av) {
    std::vector<t_atom> all(1);
    atom_setsym(all.data(), s);
    if (ac > 0 && av) all.insert(all.end(), av, av + ac);
    send_text(x, static_cast<long>(all.size()), all.data());
}

void replace_text(t_message *x, std::vector<t_atom> atoms) {
    t_jbox *b = &x->b;
    if (!b->b_text) return;
    t_atombuf *now = atombuf_new(static_cast<long>(atoms.size()), atoms.data());
    if (!now) return;
    atombuf_free(b->b_text);
    b->b_text = now;
    kivo::textbox::show_text(b);
    jbox_redraw(b);
}

std::vector<t_atom> current_text(t_message *x) {
    t_atombuf *t = x->b.b_text;
    if (!t || t->a_argc <= 0) return {};
    return std::vector<t_atom>(t->a_argv, t->a_argv + t->a_argc);
}

void message_set(t_message *x, t_symbol *, long ac, t_atom *av) {
    replace_text(x, ac > 0 && av ? std::vector<t_atom>(av, av + ac) : std::vector<t_atom>());
}

void message_append(t_message *x, t_symbol *, long ac, t_atom *av) {
    std::vector<t_atom> t = current_text(x);
    if (ac > 0 && av) t.insert(t.end(), av, av + ac);
    replace_text(x, t);
}

void message_prepend(t_message *x, t_symbol *, long ac, t_atom *av) {
    std::vector<t_atom> t = current_text(x);
    if (ac > 0 && av) t.insert(t.begin(), av, av + ac);
    replace_text(x, t);
}

// The edit ended: the text field's text becomes the box text.
void message_enter(t_message *x) {
    kivo::textbox::text_from_field(&x->b);
    jbox_redraw(&x->b);
}

long message_mousedown(t_message *x, t_object *, t_pt, long) {
    x->pressed = 1;
    jbox_redraw(&x->b);
    send_text(x, 0, nullptr);
    return 1;
}

long message_mouseup(t_message *x, t_object *, t_pt, long) {
    x->pressed = 0;
    jbox_redraw(&x->b);
    return 1;
}

// A light rounded body with a darker frame, darker still while pressed;
// the text is the text field's to draw.
void message_paint(t_message *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r;
    if (!g || jbox_get_rect_for_view(&x->b.b_ob, view, &r)) return;
    t_jrgba fill{0.80, 0.80, 0.80, 1}, frame{0.45, 0.45, 0.45, 1};
    if (x->pressed) fill = t_jrgba{fill.red * 0.6, fill.green * 0.6, fill.blue * 0.6, fill.alpha};
    const double radius = r.height > 12 ? 8 : r.height / 2;
    jgraphics_set_source_jrgba(g, &fill);
    jgraphics_rectangle_rounded(g, 0.5, 0.5, r.width - 1, r.height - 1, radius, radius);
    jgraphics_fill(g);
    jgraphics_set_source_jrgba(g, &frame);
    jgraphics_set_line_width(g, 1);
    jgraphics_rectangle_rounded(g, 0.5, 0.5, r.width - 1, r.height - 1, radius, radius);
    jgraphics_stroke(g);
}

void message_assist(t_message *, void *, long io, long, char *s) {
    if (!s) return;
    snprintf_zero(s, 256, io == 1 ? "anything: send the text with $1-$9 replaced; set: change it" : "the text");
}

void *message_new(t_symbol *, long argc, t_atom *argv) {
    return kivo::ext::new_box<t_message>(
        s_class, argc, argv, kivo::textbox::kBoxFlags | JBOX_FLAG_TEXT | JBOX_FLAG_DRAWFIRSTIN,
        [](t_message *x) {
            x->out = nullptr;
            x->pressed = 0;
        },
        [](t_message *x) {
            x->b.b_firstin = &x->b.b_ob;
            x->out = outlet_new(x, nullptr);
            kivo::textbox::setup_field(&x->b, false);
            kivo::textbox::show_text(&x->b);
        });
}

void message_free(t_message *x) { kivo::ext::free_box(&x->b); }

} // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *) {
    if (s_class) return;
    t_class *c = kivo::ext::box_class_new("message", as_method(message_new), as_method(message_free),
                                          sizeof(t_message), kivo::textbox::kClassFlags);
    if (!c) return;
    class_addmethod(c, as_method(message_bang), "bang", 0);
    class_addmethod(c, as_method(message_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(message_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(message_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(message_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(message_set), "set", AT_GIMME, 0);
    class_addmethod(c, as_method(message_append), "append", AT_GIMME, 0);
    class_addmethod(c, as_method(message_prepend), "prepend", AT_GIMME, 0);
    class_addmethod(c, as_method(message_enter), "enter", AT_CANT, 0);
    class_addmethod(c, as_method(message_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(message_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(message_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(message_assist), "assist", AT_CANT, 0);
    kivo::ext::box_class_register(c, "0. 0. 50. 22.", as_method(kivo::textbox::legacy_stdargs));
    s_class = c;
}
