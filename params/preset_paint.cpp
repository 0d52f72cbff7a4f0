/*
 * Painting the preset box: the background, the grid of slots in the
 * colours of their states, and the hovered slot's outline and label.
 *
 * Colours are read through the attributes, so that a box whose colours
 * come from its style paints as the inspector shows it. Main thread.
 */
#include <cstdio>
#include <cstring>

#include "kivo/jaccess.h"
#include "kernel/classhelp.h"
#include "kernel/obex_internal.h"
#include "params/preset_box.h"

namespace {

using kivo::classhelp::sym;

// Only width and height are used, because painting is relative to the box's own top-left corner.
// The rectangle starts zeroed, which covers the case where the view gives nothing.
t_rect paint_box_rect(t_jpreset *x, t_object *view) {
    t_rect r = {0, 0, 0, 0};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    return r;
}

// The stored field is the fallback. When the attribute getter answers, its colour wins, so a style
// colour shows instead of the field.
t_jrgba color_of(t_jpreset *x, const char *name, const t_jrgba &field) {
    t_jrgba c = field;
    object_attr_getcolor(&x->b.b_ob, sym(name), &c);
    return c;
}

// Maps jpreset_getstate codes to colours. A pressed slot (0) is the active colour dimmed to
// brightness 0.4. The current slot (1) is the active colour as is, and a stored slot (2) uses
// stored1. Every other code, including empty (3), gets the empty colour.
t_jrgba state_color(t_jpreset *x, long state) {
    switch (state) {
    case 0: {
        t_jrgba c = color_of(x, "active1", x->active1);
        jgraphics_jrgba_set_brightness(&c, 0.4);
        return c;
    }
    case 1: return color_of(x, "active1", x->active1);
    case 2: return color_of(x, "stored1", x->stored1);
    default: return color_of(x, "emptycolor", x->emptycolor);
    }
}

// The label is the slot number, followed by ": name" when the attached storage answers
// slotname_get with a non-empty symbol. A fully transparent text colour draws nothing, and a font
// that cannot be made also draws nothing.
void paint_label(t_jpreset *x, t_jgraphics *g, long slot, double sx, double sy, double W, double H) {
    const t_jrgba text = color_of(x, "textcolor", x->textcolor);
    if (text.alpha <= 0) return;
    char label[256];
    std::snprintf(label, sizeof label, "%ld", slot);
    if (x->storage) {
        t_symbol *name = nullptr;
        using t_name = t_symbol *(*)(t_object *, t_atom_long);
        if (method m = object_getmethod(x->storage, sym("slotname_get")))
            name = kivo::obex::from_method<t_name>(m)(x->storage, slot);
        if (name && name != sym("")) {
            const size_t used = std::strlen(label);
            std::snprintf(label + used, sizeof label - used, ": %s", name->name);
        }
    }
    t_jfont *font = jfont_create(jbox_get_fontname(&x->b.b_ob)->name, JGRAPHICS_FONT_SLANT_NORMAL,
                                 JGRAPHICS_FONT_WEIGHT_NORMAL, jbox_get_fontsize(&x->b.b_ob));
    if (!font) return;
    double tw = 0, th = 0;
    jfont_text_measure(font, label, &tw, &th);
    const double s = x->bubblesize, r = sx + s;
    double lx, ly = sy, lw, lh;
    auto just = JGRAPHICS_TEXT_JUSTIFICATION_CENTERED;
    auto flags = static_cast<t_jgraphics_textlayout_flags>(0);
    // There are three placements. If the text fits in the slot with 1 pixel of width and 2 of
    // height to spare, it is drawn over the slot. If it just fits a slot-sized square, that square
    // is put beside the slot. Otherwise a text-sized box is used and shortened with an ellipsis.
    if (s > tw + 1 && s > th + 2) {
        lx = sx;
        lw = lh = s;
    } else if (s > tw && s > th) {
        // The label goes to the right when it ends by W - 2, otherwise to the left. Example: s 20,
        // tw 16, sx 4, W 100 gives r = 24; 24 + 16 + 5 = 45 <= 98, so lx = 28.
        lx = r + tw + 5 <= W - 2 ? r + 4 : sx - s - 4;
        lw = lh = s;
        // Raises the label so its bottom stays inside the box height.
        if (sy + th > H) ly = H - th;
    } else {
        lw = tw;
        lh = th > s ? th : s;
        lx = r + tw + 5 <= W - 2 ? r + 4 : sx - tw - 4;
        // If the left placement would begin before x = 5, the label takes the wider side of the
        // slot instead and stretches to that side's edge.
        if (lx < 5) {
            if (W - r > sx) {
                lx = r + 4;
                lw = W - 2 - (r + 4);
            } else {
                lx = 2;
                lw = sx - 2 - 4;
            }
        }
        if (sy + th > H) ly = H - th;
        flags = JGRAPHICS_TEXTLAYOUT_USEELLIPSIS;
    }
    t_jrgba bg = color_of(x, "bgcolor", x->bgcolor), back;
    // The backing is a rounded rectangle in a colour contrasting the text, at 40% of the text's
    // alpha. It is padded 2 pixels on every side of the label area.
    jgraphics_jrgba_contrasting(&back, &text, 1.0);
    back.alpha = text.alpha * 0.4;
    jgraphics_set_source_jrgba(g, &back);
    jgraphics_rectangle_rounded(g, lx - 2, ly - 2, lw + 4, lh + 4, 4, 4);
    jgraphics_fill(g);
    if (t_jtextlayout *layout = jtextlayout_withbgcolor(g, &bg)) {
        jtextlayout_set(layout, label, font, lx, ly, lw, lh, just, flags);
        jtextlayout_settextcolor(layout, &text);
        jtextlayout_draw(layout, g);
        jtextlayout_destroy(layout);
    }
    jfont_destroy(font);
}

} // namespace

// Slots are laid out row by row from the top-left, at margin + index * (bubblesize + spacing).
// With 4 columns, bubblesize 10, spacing 4 and margin 4, slot 6 sits in column 1, row 1, at (18,
// 18). Only columns * rows slots are drawn, whatever the number of slots that exist.
extern "C" void jpreset_paint(t_jpreset *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    const t_rect r = paint_box_rect(x, view);
    const t_jrgba bg = color_of(x, "bgcolor", x->bgcolor);
    jgraphics_set_source_jrgba(g, &bg);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
    long columns = 1, rows = 1;
    jpreset_grid(x, r.width, r.height, &columns, &rows);
    const double s = x->bubblesize, pitch = s + x->spacing;
    // Hover effects are drawn only in a locked view.
    const bool locked = patcherview_get_locked(view);
    long label_slot = 0;
    double label_x = 0, label_y = 0;
    for (long n = 1; n <= columns * rows; ++n) {
        const double sx = x->margin + ((n - 1) % columns) * pitch, sy = x->margin + ((n - 1) / columns) * pitch;
        t_jrgba c = state_color(x, jpreset_getstate(x, n));
        if (locked && n == x->hovered) {
            const t_jrgba outline_of = c;
            // With modifier bits 2 and 8 both set, the hovered slot is previewed in the empty
            // colour at 40% alpha. With bit 2 alone it is previewed in the active colour at 40%
            // alpha. Otherwise it keeps its state colour.
            if ((x->modifiers & 2) && (x->modifiers & 8)) {
                c = color_of(x, "emptycolor", x->emptycolor);
                c.alpha *= 0.4;
            } else if (x->modifiers & 2) {
                c = color_of(x, "active1", x->active1);
                c.alpha *= 0.4;
            }
            jgraphics_set_source_jrgba(g, &c);
            jgraphics_rectangle(g, sx, sy, s, s);
            jgraphics_fill(g);
            t_jrgba edge;
            // The outline contrasts the slot's unmodified state colour. It is inset half a pixel
            // so the 1-pixel line falls on whole pixels inside the slot.
            jgraphics_jrgba_contrasting(&edge, &outline_of, 0.4);
            jgraphics_set_source_jrgba(g, &edge);
            jgraphics_set_line_width(g, 1);
            jgraphics_rectangle(g, sx + 0.5, sy + 0.5, s - 1, s - 1);
            jgraphics_stroke(g);
            label_slot = n;
            label_x = sx;
            label_y = sy;
        } else {
            jgraphics_set_source_jrgba(g, &c);
            jgraphics_rectangle(g, sx, sy, s, s);
            jgraphics_fill(g);
        }
    }
    // The label is drawn after every slot, so slots painted later cannot cover it.
    if (label_slot) paint_label(x, g, label_slot, label_x, label_y, r.width, r.height);

}
