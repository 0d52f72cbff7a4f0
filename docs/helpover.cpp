/*
 * The operator help overlay: a small dark speech bubble under an operator
 * box of a code-generation patcher, with the operator's name as a link, its
 * description as plain text and an "i" button that opens the operators'
 * documentation. An operator with a help patcher of its own
 * ("NAMESPACE-NAME.kivohelp") gets that patcher instead of a bubble.
 *
 * The nobox "helpover" owns its borderless popup patcher, whose background
 * is a "helpoverui" box. Whoever shows an operator creates the overlay and
 * sends it "vis"; the popup dismisses itself.
 *
 * Lifecycle: the overlay never frees itself inside the notification or
 * the click that asks for it (the popup view, the button and the markup
 * box are still running their own code then): every way out goes through
 * one queued free. The operator's box is forgotten at once when it goes.
 *
 * Main thread only.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "docs/docs_internal.h"
#include "docs/reference.h"
#include "files/loading_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

// Interns a C string; the domain and class-name tests below compare symbols by pointer.
t_symbol *ho_sym(const char *s) { return gensym(s); }

// State of one overlay, from helpover_new until its queued free.
struct t_helpover {
    t_object ob;
    t_object *patcher; // owned
    t_object *view;    // the popup view, owned by the patcher
    // Attached, so its "free" notification reaches helpover_notify.
    t_object *box;     // the operator's box; attached
    // The view the operator's box is shown in; when null, helpover_vis skips both positioning and
    // the ownerview setting.
    t_object *ownerview;
    t_symbol *opname;
    // Comes from the operator's own "helpname" method and is empty otherwise; when set, it becomes
    // showdoc's third argument.
    t_symbol *helpname;
    t_symbol *classnamespace;
    // The class info's "module" symbol, or "common"; it chooses the documentation file.
    t_symbol *domain;
    // The text box inside the popup; it is not attached and is forgotten when the patcher goes.
    t_object *markup;
    t_object *docbutton; // attached
    const char *description; // not owned; copied into desc
    std::string *desc;       // owned copy: the caller's text need not outlive the overlay
    // Non-zero once a free is queued, so later requests are ignored.
    char freequeued;
};

t_class *s_helpover_class = nullptr;
t_class *s_helpoverui_class = nullptr;

// Operator symbols mapped to file-name words; for example, "+" in the "box" name space looks for
// "box-plus.kivohelp".
const char *const kHelpoverOperatorMap[][2] = {{"+", "plus"}, {"-", "minus"}, {"*", "times"}, {"/", "div"},
                                       {"%", "mod"},  {">", "gt"},    {"<", "lt"},    {"==", "eq"},
                                       {"!=", "noteq"}, {"<=", "lte"}, {">=", "gte"}};

// Runs from the low-priority queue, outside the call that asked for the free.
void helpover_dofree(t_helpover *x, t_symbol *, short, t_atom *) { object_free(x); }

// The notification, the popup's invis and the link or button can all ask for a free; only the
// first request queues one.
void ho_queue_free(t_helpover *x) {
    if (x->freequeued) return;
    x->freequeued = 1;
    defer_low(x, reinterpret_cast<t_deferfn>(helpover_dofree), nullptr, 0, nullptr);
}

// Receives atoms queued by ho_open_documentation and passes them to the application object as
// "showdoc", if that object exists.
void ho_send_showdoc(t_helpover *, t_symbol *, short ac, t_atom *av) {
    if (t_object *app = kivo_getobject()) object_method_typed(app, ho_sym("showdoc"), ac, av, nullptr);
}

// Chooses the file by domain: "vxm", "dsp", or anything else. The free is queued first, and the
// message carries either the file alone or the file, an empty symbol and helpname.
void ho_open_documentation(t_helpover *x) {
    const char *file = x->domain == ho_sym("vxm")   ? "quib_voxim_operators.kivovig.xml"
                       : x->domain == ho_sym("dsp") ? "quib~_operators.kivovig.xml"
                                                    : "quib_common_operators.kivovig.xml";
    ho_queue_free(x);
    t_atom a[3];
    atom_setsym(a, ho_sym(file));
    short n = 1;
    if (x->helpname && x->helpname->name[0]) {
        atom_setsym(a + 1, ho_sym(""));
        atom_setsym(a + 2, x->helpname);
        n = 3;
    }
    // Queued with no target: the overlay is gone by the time it runs.
    defer_low(nullptr, reinterpret_cast<t_deferfn>(ho_send_showdoc), nullptr, n, a);
}

// The text goes through "%s", so a '%' in it is not read as a format.
t_object *ho_box(t_object *patcher, const std::string &text) {
    return newobject_sprintf(patcher, "%s", text.c_str());
}

// Builds the markup text into 4,096 bytes, so a longer text is cut, and hands it to the markup box
// as "prepend2".
void ho_set_text(t_helpover *x) {
    if (!x->markup) return;
    char text[4096];
    helpover_maketext(x->opname, x->desc->c_str(), text, sizeof text);
    object_method(x->markup, ho_sym("prepend2"), text);
}

// Builds a transparent popup patcher sized 200 by the bubble height. The helpoverui background
// fills it, the markup starts 16 px down, and the doc button sits at the top right under an "i"
// comment. The bringtofront order leaves the letter on top.
void ho_build_patcher(t_helpover *x) {
    t_dictionary *d = dictionary_sprintf(
        "@defrect 0 0 1000 1000 @bgcolor 1. 1. 1. 0. @presentation 0 @boxfadetime 0 @noedit 1 @toolbarid \"\"");
    if (!d) return;
    t_atom a;
    atom_setobj(&a, d);
    x->patcher = static_cast<t_object *>(object_new_typed(ho_sym("nobox"), ho_sym("jpatcher"), 1, &a));
    // The dictionary is needed only while the patcher is made.
    object_free(d);
    if (!x->patcher) return;
    object_attr_setlong(x->patcher, ho_sym("enablehscroll"), 0);
    object_attr_setlong(x->patcher, ho_sym("enablevscroll"), 0);
    const double h = helpover_bubbleheight(x->desc->c_str());
    t_rect r{0, 0, 200, h};
    jpatcher_set_rect(x->patcher, &r);
    char buf[1024];
    std::snprintf(buf, sizeof buf, "@kivoclass helpoverui @patching_rect %.2f %.2f %.2f %.2f", 0.0, 0.0, 200.0, h);
    ho_box(x->patcher, buf);
    cpost("helpover height %.2f\n", h);
    std::snprintf(buf, sizeof buf, "@kivoclass markup @patching_rect %.2f %.2f %.2f %.2f @border 8 @fontsize 11", 0.0,
                  16.0, 200.0, h - 16);
    x->markup = ho_box(x->patcher, buf);
    if (x->markup) {
        object_attr_setsym(x->markup, ho_sym("fontname"), systemfontsym());
        object_method(x->patcher, ho_sym("bringtofront"), x->markup);
        ho_set_text(x);
        // With the overlay as listener, a click on the markup's link reaches helpover_linkaction.
        object_attr_setobj(x->markup, ho_sym("listener"), &x->ob);
        object_attr_setsym(x->markup, ho_sym("listenermessage"), ho_sym("linkaction"));
        const char *settings[][2] = {{"textcolor", "1. 1. 1. 1."},
                                     {"linkcolor", ".43 .82 1. 1."},
                                     {"linkunderline", "0"},
                                     {"linkbold", "1"}};
        for (auto &s : settings) object_attr_setparse(x->markup, ho_sym(s[0]), s[1]);
    }
    std::snprintf(buf, sizeof buf,
                  "@kivoclass live.button @patching_rect %.2f %.2f %.2f %.2f @activebgcolor .62 .66 .74 1.", 182.0,
                  20.0, 13.0, 13.0);
    x->docbutton = ho_box(x->patcher, buf);
    if (x->docbutton) object_attr_setsym(x->docbutton, ho_sym("hint"), gensym_tr("Open Quib Documentation"));
    std::snprintf(buf, sizeof buf,
                  "@kivoclass comment @patching_rect %.2f %.2f %.2f %.2f @fontsize 10 @textcolor 1. 1. 1. 1. @text i",
                  183.0, 18.0, 13.0, 13.0);
    t_object *letter = ho_box(x->patcher, buf);
    if (letter) object_attr_setsym(letter, ho_sym("fontname"), ho_sym("Times New Roman bold italic"));
    if (x->docbutton) object_method(x->patcher, ho_sym("bringtofront"), x->docbutton);
    if (letter) object_method(x->patcher, ho_sym("bringtofront"), letter);
    // Attaching to the button and the patcher lets their "free" and "modified" notifications reach
    // helpover_notify.
    if (x->docbutton) object_attach_byptr_register(x, x->docbutton, ho_sym("nobox"));
    object_attach_byptr_register(x, x->patcher, ho_sym("nobox"));
}

// Needs a box and an operator name, and defaults the name space to "box". When a help patcher
// named "NS-NAME.kivohelp" is found, that patcher is loaded and its result returned instead of an
// overlay; the first crosshatch atom is skipped.
void *helpover_new(t_object *ownerview, t_symbol *ns, t_object *box, t_symbol *opname, const char *description) {
    if (!box || !opname) return nullptr;
    if (!ns || !ns->name[0]) ns = ho_sym("box");
    t_object *op = jbox_get_object(box);
    if (!op) op = box;
    // The operator inside the box is asked, or the box itself when it holds none.
    method helpfn = zgetfn(op, ho_sym("helpname"));
    t_symbol *domain = nullptr;
    if (auto *info = static_cast<t_dictionary *>(object_refpage_get_class_info_fromclassname_ex(ns, opname)))
        domain = quib_class_info_get_domain(info);
    if (!domain || !domain->name[0]) domain = ho_sym("common");

    char file[2048];
    std::snprintf(file, sizeof file, "%s-%s.kivohelp", ns->name, map_objectname_to_filename(opname)->name);
    short path = 0;
    t_fourcc type = 0;
    if (!locatefile_extended(file, &path, &type, nullptr, 0)) {
        t_atom args[10];
        long n = 10;
        crosshatch(&n, args);
        return nameload(file, 9, args + 1, 1);
    }

    auto *x = static_cast<t_helpover *>(object_alloc(s_helpover_class));
    if (!x) return nullptr;
    x->helpname = ho_sym("");
    // The method fills a zeroed 256-byte buffer; an empty result leaves helpname empty.
    if (helpfn) {
        char help[256];
        std::memset(help, 0, sizeof help);
        object_method(op, ho_sym("helpname"), help);
        if (help[0]) x->helpname = gensym(help);
    }
    x->ownerview = ownerview;
    x->classnamespace = ns;
    x->box = box;
    x->opname = opname;
    x->description = description;
    // The text is copied, so the caller's string may go once this returns.
    x->desc = new std::string(description ? description : "");
    x->domain = domain;
    object_attach_byptr_register(x, box, ho_sym("box"));
    ho_build_patcher(x);
    return x;
}

// Detaches before freeing, so no notification arrives while the overlay is torn down. The patcher
// pointer is cleared before object_free.
void helpover_free(t_helpover *x) {
    if (x->box) object_detach_byptr(x, x->box);
    if (x->docbutton) object_detach_byptr(x, x->docbutton);
    x->box = x->docbutton = nullptr;
    if (t_object *p = x->patcher) {
        object_detach_byptr(x, p);
        x->patcher = nullptr;
        object_free(p);
    }
    delete x->desc;
    x->desc = nullptr;
}

// Does nothing without a patcher or box, or once a view exists. Example: a box at x = 100, width
// 40, y = 50, height 20, with a 200-wide popup, gives canvas position (20, 74): centred, 4 px
// below the box.
void helpover_vis(t_helpover *x, t_symbol *, long, t_atom *) {
    if (!x->patcher || !x->box || x->view) return;
    t_dictionary *settings =
        dictionary_sprintf("@autodismiss 1 @followownerview 1 @borderthickness 0. @bordercornersize 2. "
                           "@candragbackground 0");
    if (!settings) return;
    if (x->ownerview) dictionary_appendobject_flags(settings, ho_sym("ownerview"), x->ownerview, 1);
    t_rect br{}, pr{};
    if (x->ownerview) jbox_get_rect_for_view(x->box, x->ownerview, &br);
    jpatcher_get_rect(x->patcher, &pr);
    double sx = br.x + br.width * 0.5 - 0.5 * pr.width, sy = br.y + br.height + 4;
    if (x->ownerview) patcherview_canvas_to_screen(x->ownerview, sx, sy, &sx, &sy);
    pr.x = sx;
    pr.y = sy;
    jpatcher_set_rect(x->patcher, &pr);
    t_atom a[3];
    atom_setobj(a, x->patcher);
    atom_setsym(a + 1, ho_sym("jpopupholder"));
    atom_setobj(a + 2, settings);
    // The popup view is made from the patcher, the "jpopupholder" symbol and the settings, which
    // include autodismiss.
    x->view = static_cast<t_object *>(object_new_typed(ho_sym("nobox"), ho_sym("patcherview"), 3, a));
    object_free(settings);
    if (!x->view) return;
    // Making the overlay the owner gives the view a target for patcherview_invis, which only
    // queues the free.
    object_attr_setobj(x->view, ho_sym("owner"), &x->ob);
    object_method(x->view, ho_sym("vis"));
}

// The free is queued, not done, because the view is still running its own code.
void helpover_patcherview_invis(t_helpover *x) { ho_queue_free(x); }

// Non-zero only while a view exists and reports itself visible.
long helpover_isvisible(t_helpover *x) { return x->view && patcherview_get_visible(x->view) ? 1 : 0; }

// The markup's only link is the operator name, so any link action opens the documentation.
void helpover_linkaction(t_helpover *x) { ho_open_documentation(x); }

// Freeing the box makes the overlay forget it and queue its own free. Freeing the patcher takes
// its boxes with it, so the view, markup and button are all forgotten. A freed button is simply
// dropped, and a "modified" from the button opens the documentation.
void helpover_notify(t_helpover *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg == ho_sym("free")) {
        if (sender == x->box) {
            object_detach_byptr(x, x->box);
            x->box = nullptr;
            ho_queue_free(x);
        } else if (sender == x->patcher) {
            object_detach_byptr(x, x->patcher);
            if (x->docbutton) object_detach_byptr(x, x->docbutton);
            x->patcher = x->docbutton = x->view = x->markup = nullptr;
            ho_queue_free(x);
        } else if (sender == x->docbutton) {
            x->docbutton = nullptr;
        }
    } else if (msg == ho_sym("modified") && sender && sender == x->docbutton) {
        ho_open_documentation(x);
    }
}

// ---- the bubble

void helpoverui_paint(t_jbox *b, t_object *view) {
    // Draws a bubble whose body starts 16 px down, with its tip at the top centre (w * 0.5, 0)
    // pointing up at the operator.
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r{};
    if (!g || jbox_get_rect_for_view(&b->b_ob, view, &r)) return;
    const double w = r.width, h = r.height;
    jgraphics_bubble(g, 0, 16, w, h - 16, 7, w * 0.5, 0, JGRAPHICS_BUBBLE_SIDE_TOP, 0.5, 16);
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 0, h);
    // Grey levels run from 0.42 at the top to 0.16 at the bottom; fill_preserve keeps the path so
    // the outline can be stroked.
    const double stops[][2] = {{0, 0.42}, {0.5, 0.36}, {0.65, 0.26}, {1, 0.16}};
    for (auto &s : stops) jgraphics_pattern_add_color_stop_rgba(p, s[0], s[1], s[1], s[1], 1);
    jgraphics_set_source(g, p);
    jgraphics_fill_preserve(g);
    jgraphics_pattern_destroy(p);
    jgraphics_set_source_rgba(g, 0.25, 0.25, 0.25, 1);
    jgraphics_stroke(g);
}

// Like other dictionary-made boxes: no dictionary, no object; a failed jbox_new frees the
// allocation.
void *helpoverui_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_jbox *>(object_alloc(s_helpoverui_class));
    if (!x) return nullptr;
    if (jbox_new(x, 558, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b_firstin = nullptr;
    attr_dictionary_process(x, d);
    jbox_ready(x);
    return x;
}

void helpoverui_free(t_jbox *x) { jbox_free(x); }

} // namespace

extern "C" {

// Exact string match; an unmatched or null name is returned unchanged.
t_symbol *map_objectname_to_filename(t_symbol *name) {
    if (!name) return name;
    for (auto &m : kHelpoverOperatorMap)
        if (!std::strcmp(name->name, m[0])) return ho_sym(m[1]);
    return name;
}

// The "module" entry's first atom when it is a symbol; otherwise the empty symbol, which
// helpover_new replaces with "common".
t_symbol *quib_class_info_get_domain(t_dictionary *info) {
    long ac = 0;
    t_atom *av = nullptr;
    if (!info || dictionary_getatoms(info, ho_sym("module"), &ac, &av) != KIVO_ERR_NONE || ac < 1 ||
        atom_gettype(av) != AT_SYM)
        return ho_sym("");
    return atom_getsym(av);
}

// Measures the wrapped lines at 184 px (the 200-px bubble less 8 px on each side). Height = (lines
// + 1) × the rounded line height + 32; for example, 3 lines at 13.4 give 4 × 13 + 32 = 84. Without
// a font, 32.
double helpover_bubbleheight(const char *description) {
    t_jfont *font = jfont_create(systemfontname(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 11);
    if (!font) return 32;
    t_jtextlayout *layout = jtextlayout_create();
    jtextlayout_set(layout, description ? description : "", font, 0, 0, 184, 1000,
                    static_cast<t_jgraphics_text_justification>(9), static_cast<t_jgraphics_textlayout_flags>(0));
    double w = 0, lh = 0;
    long lines = 0;
    jtextlayout_measuretext(layout, 0, -1, 1, &w, &lh, &lines);
    jtextlayout_destroy(layout);
    double fh = 0;
    jfont_text_measure(font, "foo", nullptr, &fh);
    jfont_destroy(font);
    return static_cast<double>(lines + 1) * std::floor(fh + 0.5) + 32;
}

// Builds the markup: the escaped operator name as a link to "doc", two breaks, then the
// description's text, also escaped. Nothing is written when out is null or size is not positive.
void helpover_maketext(t_symbol *opname, const char *description, char *out, long size) {
    if (!out || size <= 0) return;
    const char *label = str_tr("Open Operator Documentation");
    const char *op = opname ? opname->name : "";
    long n = static_cast<long>(std::strlen(op));
    char *escname = xmltree_convert_entities(op, &n);
    // The description may carry tags: only its text is shown.
    const char *desc = description ? description : "";
    const size_t dl = std::strlen(desc);
    std::string wrapped = "<desc>" + std::string(desc) + "</desc>";
    std::string plain;
    t_xmltree_document *doc = xmltree_document_new();
    if (doc && xmltree_document_read_frombuffer(doc, wrapped.c_str(), static_cast<long>(wrapped.size())) == 0) {
        if (t_linklist *texts = xmltree_document_getelementsbytagname(doc, ho_sym("text"))) {
            std::string buf(dl + 1, '\0');
            t_xml_textslurp_state st{buf.data(), static_cast<long>(dl + 1), 0};
            linklist_funall(texts, reinterpret_cast<t_linklist_fn>(xml_textslurp), &st);
            plain.assign(buf.c_str());
            linklist_chuck(texts);
        }
    }
    if (doc) object_free(doc);
    // When parsing fails or yields no text, the raw description is used.
    if (plain.empty()) plain = desc;
    long pl = static_cast<long>(plain.size());
    char *escdesc = xmltree_convert_entities(plain.c_str(), &pl);
    std::snprintf(out, static_cast<size_t>(size), "<a href=\"doc\" title=\"%s\">%s</a><br /><br />%s<br />", label,
                  escname ? escname : op, escdesc ? escdesc : plain.c_str());
    if (escname) sysmem_freeptr(escname);
    if (escdesc) sysmem_freeptr(escdesc);
}

// The overlay's doc button; null for a null object, for any object that is not a helpover, or once
// the button is gone.
t_object *helpover_docbutton(t_object *overlay) {
    if (!overlay || object_classname(overlay) != ho_sym("helpover")) return nullptr;
    return reinterpret_cast<t_helpover *>(overlay)->docbutton;
}

// "helpover" is a nobox class whose constructor takes typed C arguments; "helpoverui" is a
// dictionary-made box that only paints. If the second class fails, the first stays registered.
void helpover_initclass(void) {
    if (s_helpover_class) return;
    t_class *c = class_new("helpover", as_method(helpover_new), as_method(helpover_free),
                           static_cast<long>(sizeof(t_helpover)), nullptr, AT_CANT, 0);
    if (!c) return;
    class_addmethod(c, as_method(helpover_vis), "vis", AT_GIMME, 0);
    class_addmethod(c, as_method(helpover_patcherview_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(helpover_isvisible), "isvisible", AT_CANT, 0);
    class_addmethod(c, as_method(helpover_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(helpover_linkaction), "linkaction", AT_CANT, 0);
    class_register(ho_sym("nobox"), c);
    s_helpover_class = c;

    t_class *u = class_new("helpoverui", as_method(helpoverui_new), as_method(helpoverui_free),
                           static_cast<long>(sizeof(t_jbox)), nullptr, AT_GIMME, 0);
    if (!u) return;
    u->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(u, 0);
    class_addmethod(u, as_method(helpoverui_paint), "paint", AT_CANT, 0);
    class_register(ho_sym("box"), u);
    s_helpoverui_class = u;
}

} // extern "C"
