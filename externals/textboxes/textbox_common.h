/*
 * What the text boxes shipped as externals ("message", "comment") share:
 * their box flags, their text field's set-up, reading an edit back into the
 * box text, and the legacy creation arguments of old text patchers.
 * Header only: each external is one file of its own and links nothing but
 * the library.
 */
#ifndef KIVO_EXTERNALS_TEXTBOX_COMMON_H
#define KIVO_EXTERNALS_TEXTBOX_COMMON_H

#include <cstring>
#include <string>
#include <vector>

#include "../box_external.h"
#include "kivo/kivo.h"

namespace kivo::textbox {

using kivo::ext::as_method;

// The class: a text field, a fitting width, justification, font attributes.
constexpr long kClassFlags = JBOX_FLAG_TEXTFIELD | JBOX_FLAG_FIXWIDTH | JBOX_FLAG_TEXTJUSTIFICATION |
                             JBOX_FLAG_FONTATTR | JBOX_FLAG_COLOR;
// Each box: a text field and no frame of the common kind (the class paints its own).
constexpr long kBoxFlags = JBOX_FLAG_TEXTFIELD | JBOX_FLAG_NOOUTLINE;

// The text field is edited in place in an unlocked view (Return ends the
// edit), and a comment wraps its words.
inline void setup_field(t_jbox *b, bool wrap) {
    t_object *tf = b->b_textfield;
    if (!tf) return;
    object_attr_setchar(tf, gensym("editwhenunlocked"), 1);
    object_attr_setchar(tf, gensym("editonclick"), 0);
    object_attr_setchar(tf, gensym("wantsreturn"), 0);
    object_attr_setchar(tf, gensym("wordwrap"), wrap ? 1 : 0);
    t_atom m[4];
    atom_setfloat(m, 4);
    atom_setfloat(m + 1, 4);
    atom_setfloat(m + 2, 4);
    atom_setfloat(m + 3, 4);
    object_attr_setvalueof(tf, gensym("textmargins"), 4, m);
}

// The text field shows the box text as read ("1.50" reads as 1.5) on one
// line: the line breaks that the text form puts after semicolons would
// make the box measure taller than the field draws it.
inline void show_text(t_jbox *b) {
    if (!b->b_text || !b->b_textfield) return;
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    std::string t;
    if (h && !atombuf_totext_flags(b->b_text, h, &size, 0)) t.assign(*h, size);
    if (h) sysmem_freehandle(h);
    for (char &c : t)
        if (c == '\r' || c == '\n') c = ' ';
    object_method(&b->b_ob, gensym("settext"), t.c_str());
}

// The text field's text read as message text into the box text.
inline void text_from_field(t_jbox *b) {
    if (!b->b_textfield || !b->b_text) return;
    const char *text = static_cast<const char *>(object_method(b->b_textfield, gensym("getptr")));
    std::vector<char> buf(text ? text : "", text ? text + std::strlen(text) : nullptr);
    buf.push_back(0);
    char *ptr = buf.data();
    atombuf_text_flags(&b->b_text, &ptr, static_cast<long>(buf.size() - 1), 0);
    show_text(b);
}

// "#P message X Y WIDTH FONT TEXT...": the box dictionary from an old text
// patcher's arguments.
inline void *legacy_stdargs(t_dictionary *d, t_symbol *, long argc, t_atom *argv) {
    if (!d || !argv || argc < 2) return nullptr;
    t_atom r[4];
    atom_setfloat(r, atom_getfloat(argv));
    atom_setfloat(r + 1, atom_getfloat(argv + 1));
    atom_setfloat(r + 2, argc > 2 && atom_getfloat(argv + 2) > 0 ? atom_getfloat(argv + 2) : 50.0);
    atom_setfloat(r + 3, 22.0);
    dictionary_deleteentry(d, gensym("patching_rect"));
    dictionary_appendatoms(d, gensym("patching_rect"), 4, r);
    if (argc > 3) {
        const t_atom_long font = atom_getlong(argv + 3);
        const double points = fontinfo_getsize(static_cast<long>(font & 0xffff));
        if (points > 0) {
            dictionary_deleteentry(d, gensym("fontsize"));
            dictionary_appendfloat(d, gensym("fontsize"), points);
        }
    }
    if (argc > 4) {
        // An old file's separators and "$" arguments come as quoted words:
        // as text they are the separators and arguments they stood for.
        std::vector<t_atom> atoms(argv + 4, argv + argc);
        for (t_atom &a : atoms) {
            if (atom_gettype(&a) != AT_SYM) continue;
            const char *w = atom_getsym(&a)->name;
            if (!std::strcmp(w, ",")) {
                a.type = AT_COMMA;
            } else if (!std::strcmp(w, ";")) {
                a.type = AT_SEMI;
            } else if (w[0] == '$' && w[1] >= '1' && w[1] <= '9' && !w[2]) {
                a.type = AT_DOLLAR;
                a.value.w_long = w[1] - '0';
            }
        }
        t_atombuf *tb = atombuf_new(static_cast<long>(atoms.size()), atoms.data());
        t_handle h = sysmem_newhandle(0);
        t_ptr_size size = 0;
        if (tb && h && !atombuf_totext_flags(tb, h, &size, 0)) {
            std::string t(*h, size);
            dictionary_deleteentry(d, gensym("text"));
            dictionary_appendstring(d, gensym("text"), t.c_str());
        }
        if (h) sysmem_freehandle(h);
        if (tb) atombuf_free(tb);
    }
    return nullptr;
}

} // namespace kivo::textbox

#endif
