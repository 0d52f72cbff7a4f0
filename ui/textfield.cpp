/*
 * The text field: the "nobox" object that every text box owns to hold its
 * text, its colours, margins and editing flags, to lay the text out for
 * drawing and to measure it for box sizing. On-screen editing is the
 * patcher view's; it marks the field with "seteditview" and writes the
 * edited text back with "settext".
 *
 * Invariants:
 * - `textbuffer` is never null after construction, always NUL-terminated,
 *   and holds `buffersize` + 1 bytes; `buffersize` only grows (31 at
 *   first), except through "resizetextbuffer".
 * - A failed allocation leaves the previous text and block in place.
 * - `cachefont` null means the layout cache is empty; anything that may
 *   change what is measured (text, margins, wrapping, handing the buffer
 *   out for writing) empties it.
 * - Until `ready`, no notification leaves the field: neither the views nor
 *   the owner hear of changes made while the box is being built.
 * - The field never owns its owner; it owns `textbuffer` and `cachefont`.
 *
 * Main thread only (view notifications go through jpatcher_boxnotify,
 * which moves them to the main thread itself).
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

#include "graphics/graphics_hooks.h"
#include "kernel/obex_internal.h"
#include "kivo/attr.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dictionary.h"
#include "kivo/jaccess.h"
#include "kivo/jgraphics.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "ui/textfield_internal.h"
#include "ui/ui_hooks.h"

using kivo::obex::as_method;

namespace {

constexpr long kFirstBlock = 31; // text bytes of a new field's block

struct t_textfield {
    t_object ob;
    t_object *owner;          // the box (borrowed; it owns us)
    char *textbuffer;         // owned; UTF-8, NUL-terminated
    long buffersize;          // bytes of text the block holds, without the NUL
    t_jrgba textcolor;        // stored for the box; drawing uses the box's colour
    double textmargins[4];    // left, top, right, bottom
    double emwidth, emheight; // of the box font, rounded up; refreshed by measuring
    t_symbol *emptytext;      // drawn in grey while the text is empty
    t_object *editview;       // the view editing the text (borrowed), or null
    t_jfont *cachefont;       // owned; null: the layout cache is empty
    long cachewhitespace;
    double cachewrapwidth;
    double cachewidth, cacheheight;
    long cachenumlines;
    double cacheminwidth, cacheminheight;
    char editwhenunlocked;
    char editonclick;
    char selectallonedit;
    char noactivate;
    char readonly;
    char wordwrap;
    char useellipsis;
    char autoscroll;
    char wantsreturn;
    char wantstab;
    char autofixwidth;
    char isediting;
    char underline;
    char dontsave;
    char visible;
    char ready;
    char justification;
    char ownertextcolor;
    void *obex; // the kernel's extension store (self-notification)
};

t_class *g_textfield_class = nullptr;
unsigned long g_measures = 0;

using kivo::classhelp::S;

t_textfield *TF(t_object *x) {
    return x && object_class(x) == g_textfield_class ? reinterpret_cast<t_textfield *>(x) : nullptr;
}

void cache_clear(t_textfield *x) {
    if (x->cachefont) jfont_destroy(x->cachefont);
    x->cachefont = nullptr;
}

// The text a box keeps from before its "#1" arguments were replaced, or
// null when it keeps none.
const char *frozen_text(t_textfield *x) {
    if (!x->owner || !object_attr_get(x->owner, _sym(frozen_text))) return nullptr;
    t_object *frozen = object_attr_getobj(x->owner, _sym(frozen_text));
    return frozen ? static_cast<const char *>(object_method(frozen, _sym(getptr))) : nullptr;
}

// The owner's box record, null when the owner is not a box.
t_jbox *owner_box(t_textfield *x) { return g_ui_hooks.box_cast ? g_ui_hooks.box_cast(x->owner) : nullptr; }

void notify_views(t_object *patcher, t_textfield *x, t_symbol *s) {
    if (g_ui_hooks.patcher_boxnotify) g_ui_hooks.patcher_boxnotify(patcher, x->owner, s);
}

t_jgraphics *view_jgraphics(t_object *view) {
    return g_ui_hooks.view_jgraphics ? g_ui_hooks.view_jgraphics(view) : nullptr;
}

t_object *owner_patcher(t_textfield *x) {
    t_jbox *b = owner_box(x);
    return b ? b->b_patcher : nullptr;
}

bool owns(const t_textfield *x, const char *p) {
    return p >= x->textbuffer && p <= x->textbuffer + x->buffersize;
}

// ---- life

void *textfield_new(t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv || atom_gettype(argv) != AT_OBJ || !atom_getobj(argv)) {
        error("textfield_new: first parameter needs to be the owner.");
        return nullptr;
    }
    char *block = static_cast<char *>(sysmem_newptrclear(kFirstBlock + 1));
    if (!block) {
        error("textfield_new: can't allocate text buffer.");
        return nullptr;
    }
    auto *x = static_cast<t_textfield *>(object_alloc(g_textfield_class));
    if (!x) {
        sysmem_freeptr(block);
        return nullptr;
    }
    x->owner = static_cast<t_object *>(atom_getobj(argv));
    x->textbuffer = block;
    x->buffersize = kFirstBlock;
    x->textcolor = t_jrgba{0, 0, 0, 1};
    x->textmargins[0] = 4;
    x->textmargins[1] = 3;
    x->textmargins[2] = 4;
    x->textmargins[3] = 3;
    x->emptytext = gensym("");
    x->editonclick = 1;
    x->selectallonedit = 1;
    x->wordwrap = 1;
    x->wantsreturn = 1;
    x->visible = 1;
    x->justification = 1;
    object_obex_autostimulate_set(x, 1);
    if (argc > 1 && atom_gettype(argv + 1) == AT_OBJ) {
        auto *d = static_cast<t_object *>(atom_getobj(argv + 1));
        const char *text = nullptr;
        if (d && object_classname(d) == _sym(dictionary) &&
            dictionary_getstring(reinterpret_cast<t_dictionary *>(d), _sym(text), &text) == 0 && text)
            object_method(x, _sym(settext), text);
    }
    return x;
}

void textfield_free(t_textfield *x) {
    if (x->textbuffer) sysmem_freeptr(x->textbuffer);
    x->textbuffer = nullptr;
    cache_clear(x);
}

// ---- text

void textfield_textchanged(t_textfield *x);

long textfield_settext(t_textfield *x, const char *text) {
    if (!x || !text) return -1;
    if (std::strcmp(text, x->textbuffer) == 0) return 0;
    const size_t len = std::strlen(text);
    if (static_cast<long>(len) > x->buffersize) {
        // The new block comes first: a failure keeps the text there was.
        char *block = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(len + 1)));
        if (!block) {
            error("textfield_settext: out of memory\n");
            return -4;
        }
        std::memcpy(block, text, len + 1);
        sysmem_freeptr(x->textbuffer);
        x->textbuffer = block;
        x->buffersize = static_cast<long>(len);
    } else {
        // The text may be a tail of our own block.
        std::memmove(x->textbuffer, text, len + 1);
    }
    textfield_textchanged(x);
    return 0;
}

// Makes room for `total` bytes of text; false (block and text kept) when
// the block cannot grow.
bool reserve(t_textfield *x, size_t total) {
    if (static_cast<long>(total) <= x->buffersize) return true;
    char *block = static_cast<char *>(sysmem_resizeptr(x->textbuffer, static_cast<t_ptr_size>(total + 1)));
    if (!block) return false;
    x->textbuffer = block;
    x->buffersize = static_cast<long>(total);
    return true;
}

// Adds the text at the end, or at the front.
long add_text(t_textfield *x, const char *text, bool atfront) {
    if (!x || !text) return -1;
    // Growing the block would move a text that lies inside it.
    std::string copy;
    if (owns(x, text)) text = (copy = text).c_str();
    const size_t old = std::strlen(x->textbuffer), add = std::strlen(text);
    if (!reserve(x, old + add)) return -1;
    if (atfront) {
        std::memmove(x->textbuffer + add, x->textbuffer, old + 1);
        std::memcpy(x->textbuffer, text, add);
    } else {
        std::memcpy(x->textbuffer + old, text, add + 1);
    }
    textfield_textchanged(x);
    return 0;
}

long textfield_appendtext(t_textfield *x, const char *text) { return add_text(x, text, false); }
long textfield_prependtext(t_textfield *x, const char *text) { return add_text(x, text, true); }

long textfield_gettextptr(t_textfield *x, char **text, long *size) {
    cache_clear(x);
    if (!text) return -1;
    *text = x->textbuffer;
    if (size) *size = x->buffersize;
    return 0;
}

char *textfield_getptr(t_textfield *x) {
    cache_clear(x);
    return x->textbuffer;
}

const char *textfield_getptr_forview(t_textfield *x, t_object *view) {
    cache_clear(x);
    if (!view || (g_ui_hooks.view_locked && g_ui_hooks.view_locked(view))) return x->textbuffer;
    const char *frozen = frozen_text(x);
    return frozen ? frozen : x->textbuffer;
}

long textfield_resizetextbuffer(t_textfield *x, long size) {
    if (!x || size < 0) return -1;
    char *block = static_cast<char *>(sysmem_resizeptr(x->textbuffer, static_cast<t_ptr_size>(size + 1)));
    if (!block) return -1;
    x->textbuffer = block;
    x->textbuffer[size] = '\0'; // a smaller block cuts the text
    x->buffersize = size;
    return 0;
}

void textfield_seteditview(t_textfield *x, t_object *view) {
    // What is measured while editing differs (a final empty line counts).
    if ((view != nullptr) != (x->isediting != 0)) cache_clear(x);
    x->editview = view;
    x->isediting = view ? 1 : 0;
}

void textfield_textchanged(t_textfield *x) {
    cache_clear(x);
    if (!x->ready) return;
    if (t_object *p = owner_patcher(x)) {
        if (g_ui_hooks.box_validaterects) g_ui_hooks.box_validaterects(owner_box(x));
        notify_views(p, x, _sym(textchanged));
    }
    object_method(x->owner, _sym(textchanged));
}

// ---- attribute notifications

void textfield_notify(t_textfield *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (!x->ready) {
        cache_clear(x);
        return;
    }
    if (msg != _sym(attr_modified) || sender != x || !data) return;
    auto *name = static_cast<t_symbol *>(object_method(data, _sym(getname)));
    if (!name) return;
    t_object *p = owner_patcher(x);
    if (!p) {
        error("textfield_notify: no patcher.");
        return;
    }
    static const t_symbol *relayout[] = {S("textmargins"), S("wordwrap"), S("useellipsis"),
                                         S("justification")};
    static const t_symbol *redraw[] = {S("textcolor"), S("noactivate"), S("readonly"),  S("autoscroll"),
                                       S("wantsreturn"), S("wantstab"), S("underline"), S("editonclick")};
    if (std::find(std::begin(relayout), std::end(relayout), name) != std::end(relayout)) {
        cache_clear(x);
        notify_views(p, x, name);
    } else if (std::find(std::begin(redraw), std::end(redraw), name) != std::end(redraw)) {
        notify_views(p, x, name);
    }
}

// ---- layout and drawing

t_jfont *textfield_createfont(t_textfield *x) {
    t_jfont *font = jbox_createfont(x->owner);
    if (font && x->underline) jfont_set_underline(font, 1);
    return font;
}

long textfield_newtextlayout(t_textfield *x, t_object *view, t_jtextlayout **out) {
    const char *text = nullptr;
    if (my_object_getmethod(x->owner, S("getptr_forview")))
        text = static_cast<const char *>(object_method(x->owner, S("getptr_forview"), x, view));
    else
        text = textfield_getptr_forview(x, view);
    if (!text || !*text) text = x->emptytext ? x->emptytext->name : "";
    t_jtextlayout *layout = jtextlayout_withbgcolor(view_jgraphics(view), nullptr);
    if (out) *out = layout;
    t_jfont *font = textfield_createfont(x);
    if (!layout || !font) {
        jfont_destroy(font);
        return -1;
    }
    t_rect r = {};
    if (g_ui_hooks.box_presentation && g_ui_hooks.box_presentation(x->owner)) {
        if (g_graphics_hooks.box_rect_for_view) g_graphics_hooks.box_rect_for_view(x->owner, view, &r);
    } else if (g_ui_hooks.box_patching_rect) {
        g_ui_hooks.box_patching_rect(x->owner, &r);
    }
    const double *m = x->textmargins;
    long flags = x->useellipsis ? JGRAPHICS_TEXTLAYOUT_USEELLIPSIS : x->wordwrap ? 0 : JGRAPHICS_TEXTLAYOUT_NOWRAP;
    jtextlayout_set(layout, text, font, 0, 0, r.width - m[0] - m[2], r.height - m[1] - m[3],
                    static_cast<t_jgraphics_text_justification>(x->justification),
                    static_cast<t_jgraphics_textlayout_flags>(flags));
    jfont_destroy(font);
    return 0;
}

void textfield_paint(t_textfield *x, t_object *view) {
    if (view == x->editview) return;
    t_jgraphics *g = view_jgraphics(view);
    if (!g) return;
    t_jtextlayout *layout = nullptr;
    if (textfield_newtextlayout(x, view, &layout) == 0) {
        t_jrgba color = {0.5, 0.5, 0.5, 1};
        if (*x->textbuffer) {
            long n = 0;
            t_atom *av = nullptr;
            if (object_attr_getvalueof(x->owner, S("textcolor"), &n, &av) == 0 && n >= 4 && av)
                color = t_jrgba{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                                atom_getfloat(av + 3)};
            if (av && n) sysmem_freeptr(av);
        }
        jtextlayout_settextcolor(layout, &color);
        jtextlayout_draw(layout, g);
    }
    if (layout) jtextlayout_destroy(layout);
}

// Rounds a measured size up, forgiving the float noise of text metrics.
double round_up(double v) { return std::ceil(v - 0.0001); }

void textfield_getlayoutinfo(t_textfield *x, long whitespace, double *width, double *height, long *numlines,
                             double *minwidth, double *minheight) {
    if (!width || !height) return;
    t_jfont *font = textfield_createfont(x);
    if (!font) return;
    const char *text = x->textbuffer;
    bool fromfrozen = false;
    if (const char *frozen = frozen_text(x); frozen && std::strlen(frozen) > std::strlen(text)) {
        // Fits the longer of the box's two texts; never from the cache,
        // which knows only the field's own text, and never into it.
        cache_clear(x);
        text = frozen;
        fromfrozen = true;
    }
    std::string withM;
    if (x->isediting) {
        const size_t n = std::strlen(text);
        // The empty line after a final line break has no glyph to count.
        if (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) text = (withM = std::string(text) + "M").c_str();
    }
    double ew = 0, eh = 0;
    jfont_get_em_dimensions(font, &ew, &eh);
    x->emwidth = round_up(ew);
    x->emheight = round_up(eh);
    *width = std::max(*width, x->emwidth);
    *height = std::max(*height, x->emheight);
    const double *m = x->textmargins;
    const double wrap = x->wordwrap ? *width - m[0] - m[2] : 1000000000.0;
    const bool hit = x->cachefont && jfont_isequalto(x->cachefont, font) &&
                     (x->cachewhitespace != 0) == (whitespace != 0) && x->cachewrapwidth == wrap;
    if (hit) {
        jfont_destroy(font);
    } else {
        cache_clear(x);
        double w = 0, h = 0;
        long lines = 0;
        jfont_text_measuretext_wrapped(font, text, wrap, whitespace, &w, &h, &lines);
        ++g_measures;
        x->cachewidth = m[0] + m[2] + round_up(w);
        x->cacheheight = m[1] + m[3] + round_up(h);
        x->cachenumlines = lines;
        x->cacheminwidth = x->emwidth + m[0] + m[2];
        x->cacheminheight = x->emheight + m[1] + m[3];
        x->cachewrapwidth = wrap;
        x->cachewhitespace = whitespace;
        x->cachefont = font;
    }
    *width = x->cachewidth;
    *height = x->cacheheight;
    if (numlines) *numlines = x->cachenumlines;
    if (minwidth) *minwidth = x->cacheminwidth;
    if (minheight) *minheight = x->cacheminheight;
    if (fromfrozen) cache_clear(x);
}

void textfield_appendtodictionary(t_textfield *x, t_dictionary *d) {
    if (d) dictionary_appendstring(d, _sym(text), x->textbuffer);
}

// ---- the line-count memo of textfield_linecount

struct LinesKey {
    std::string text, font;
    double size, wrap;
    long face;
    bool operator==(const LinesKey &) const = default;
};

struct LinesKeyHash {
    size_t operator()(const LinesKey &k) const {
        size_t h = std::hash<std::string>()(k.text);
        for (size_t v : {std::hash<std::string>()(k.font), std::hash<double>()(k.size), std::hash<double>()(k.wrap),
                         static_cast<size_t>(k.face)})
            h = h * 1099511628211u ^ v;
        return h;
    }
};

// Line counts already found. A patch repeats its texts and is written
// again and again with the same ones, and writing hands every box's text
// out (which empties that field's own cache). Dropped whole when large.
constexpr size_t kLinesMemo = 4096;
std::unordered_map<LinesKey, long, LinesKeyHash> g_lines_memo;

} // namespace

extern "C" {

unsigned long textfield_measurecount(void) { return g_measures; }

void textfield_layout(t_object *field, double width, double height, t_textfield_layout *out) {
    if (!out) return;
    *out = t_textfield_layout{};
    t_textfield *x = TF(field);
    if (!x) return;
    textfield_getlayoutinfo(x, 1, &width, &height, &out->numlines, &out->minwidth, &out->minheight);
    if (out->minwidth == 0) return; // no font: nothing was measured
    out->width = width;
    out->height = height;
}

long textfield_linecount(t_object *field, double width, double height) {
    t_textfield *x = TF(field);
    if (!x || !*x->textbuffer) return 0;
    t_jbox *b = owner_box(x);
    const char *frozen = frozen_text(x);
    // Anything that makes the measured text differ from the field's own
    // goes around the memo.
    if (!b || x->isediting || x->underline || (frozen && std::strlen(frozen) > std::strlen(x->textbuffer))) {
        t_textfield_layout lay;
        textfield_layout(field, width, height, &lay);
        return lay.numlines;
    }
    const double *m = x->textmargins;
    LinesKey k{x->textbuffer, b->b_fontname ? b->b_fontname->name : "", b->b_fontsize,
               x->wordwrap ? width - m[0] - m[2] : -1, b->b_fontface & 3};
    auto it = g_lines_memo.find(k);
    if (it != g_lines_memo.end()) return it->second;
    t_textfield_layout lay;
    textfield_layout(field, width, height, &lay);
    if (g_lines_memo.size() >= kLinesMemo) g_lines_memo.clear();
    g_lines_memo.emplace(std::move(k), lay.numlines);
    return lay.numlines;
}

void textfield_initclass(void) {
    if (g_textfield_class) return;
    t_class *c = class_new("textfield", as_method(textfield_new), as_method(textfield_free), sizeof(t_textfield),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    class_obexoffset_set(c, offsetof(t_textfield, obex));
    kivo::obex::class_addmethods_cant(c, {
        {as_method(textfield_newtextlayout), "newtextlayout"},
        {as_method(textfield_createfont), "createfont"},
        {as_method(textfield_paint), "paint"},
        {as_method(textfield_settext), "settext"},
        {as_method(textfield_appendtext), "appendtext"},
        {as_method(textfield_prependtext), "prependtext"},
        {as_method(textfield_gettextptr), "gettextptr"},
        {as_method(textfield_getptr), "getptr"},
        {as_method(textfield_getptr_forview), "getptr_forview"},
        {as_method(textfield_resizetextbuffer), "resizetextbuffer"},
        {as_method(textfield_seteditview), "seteditview"},
        {as_method(textfield_textchanged), "textchanged"},
        {as_method(textfield_notify), "notify"},
        {as_method(textfield_getlayoutinfo), "getlayoutinfo"},
        {as_method(textfield_appendtodictionary), "appendtodictionary"},
    });
    const long readonly = ATTR_FLAG_NOUSERSET;
    t_symbol *ch = S("char"), *f64 = S("float64");
    class_addattr(c, attr_offset_new("owner", S("object"), readonly, nullptr, nullptr, offsetof(t_textfield, owner)));
    class_addattr(c, attr_offset_array_new("textcolor", f64, 4, 0, nullptr, nullptr, 0,
                                           offsetof(t_textfield, textcolor)));
    class_addattr(c, attr_offset_array_new("textmargins", f64, 4, 0, nullptr, nullptr, 0,
                                           offsetof(t_textfield, textmargins)));
    struct Attr {
        const char *name;
        t_symbol *type;
        long flags;
        long offset;
    };
    for (const Attr &a : {
             Attr{"editwhenunlocked", ch, 0, offsetof(t_textfield, editwhenunlocked)},
             Attr{"editonclick", ch, 0, offsetof(t_textfield, editonclick)},
             Attr{"selectallonedit", ch, 0, offsetof(t_textfield, selectallonedit)},
             Attr{"noactivate", ch, 0, offsetof(t_textfield, noactivate)},
             Attr{"readonly", ch, 0, offsetof(t_textfield, readonly)},
             Attr{"wordwrap", ch, 0, offsetof(t_textfield, wordwrap)},
             Attr{"useellipsis", ch, 0, offsetof(t_textfield, useellipsis)},
             Attr{"autoscroll", ch, 0, offsetof(t_textfield, autoscroll)},
             Attr{"wantsreturn", ch, 0, offsetof(t_textfield, wantsreturn)},
             Attr{"wantstab", ch, 0, offsetof(t_textfield, wantstab)},
             Attr{"autofixwidth", ch, 0, offsetof(t_textfield, autofixwidth)},
             Attr{"isediting", ch, 0, offsetof(t_textfield, isediting)},
             Attr{"editview", S("object"), readonly, offsetof(t_textfield, editview)},
             Attr{"dontsave", ch, 0, offsetof(t_textfield, dontsave)},
             Attr{"visible", ch, 0, offsetof(t_textfield, visible)},
             Attr{"ready", ch, readonly, offsetof(t_textfield, ready)},
             Attr{"emptytext", S("symbol"), 0, offsetof(t_textfield, emptytext)},
             Attr{"underline", ch, 0, offsetof(t_textfield, underline)},
             Attr{"justification", ch, 0, offsetof(t_textfield, justification)},
             Attr{"ownertextcolor", ch, 0, offsetof(t_textfield, ownertextcolor)},
         })
        class_addattr(c, attr_offset_new(a.name, a.type, a.flags, nullptr, nullptr, a.offset));
    class_register(_sym(nobox), c);
    g_textfield_class = c;
}

t_object *textfield_new_for(t_object *owner) {
    textfield_initclass();
    t_atom a;
    atom_setobj(&a, owner);
    return static_cast<t_object *>(object_new_typed(_sym(nobox), S("textfield"), 1, &a));
}

} // extern "C"
