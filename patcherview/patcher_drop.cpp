/*
 * Drops onto a patcher: which options a patcher offers for what is
 * dragged over it (by the drag's role), and what each option makes at the
 * drop point. These are messages of the "jpatcher" class, added here
 * because they make boxes through the view's drag helpers.
 *
 * Invariants:
 *   - while a drop is carried out the drag is stored under "dropitem" in
 *     the patcher's extension store (borrowed: chucked, never freed);
 *   - while the probe flag (`dragadd`) is set, options are counted but not
 *     added to the drag;
 *   - a handler whose drag item is missing makes nothing.
 *
 * Main thread only.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "editing/controller_internal.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop.h"
#include "kivo/jdrag.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/jtemplates.h"
#include "kivo/kivo.h"
#include "kivo/sndfile.h"
#include "kivo/strutil.h"
#include "patcher/jpatcher.h"
#include "patcherview/patcher_drop.h"
#include "patcherview/patcherview_hooks.h"
#include "prefs/translation.h"

namespace {

t_symbol *pd_sym(const char *s) { return gensym(s); }
// Packs a long into a pointer-sized word so that it can travel as one of object_method's untyped
// arguments, as pd_dragactive does with its on flag.
void *pd_word(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

// One option a patcher offers for a drag: the selector pd_acceptsdrag hands to jdrag_add is also
// the name under which patcher_drop_addmethods installs the handler, so each table entry must name
// a function added there; the label is translated with str_tr before it is added.
struct DropOption {
    const char *selector;
    const char *label;
    // Handed to the handler as its symbol argument; only drag_file_message reads it, to choose the
    // message word ("read", "open" or "plug"); null passes no symbol.
    const char *argument; // or null
};

using DropTable = std::vector<DropOption>;

// Offered for an attribute whose dragged object has a "getformat" method; kAttrDocument below is
// chosen otherwise.
const DropTable kAttrFormat = {{"drag_attr_attrui", "Create an attrui object with this attribute", nullptr},
                               {"drag_attr_dollarargs", "Create a message box with this attribute", nullptr},
                               {"drag_attr_values", "Create a message box with this attribute's current values", nullptr}};
const DropTable kAttrDocument = {{"drag_attr_attrui", "Create an attrui object with this attribute", nullptr},
                                 {"drag_attr_noargs", "Create a message box with this attribute name", nullptr}};
const DropTable kMessage = {{"drag_message", "Create a message box with this message name", nullptr}};
// Shared by the "patcher" and "helpfile" roles; the options reach jdrag_add in this order.
const DropTable kPatcher = {{"drag_patcher_abstraction", "Create an instance of %s as an abstraction", nullptr},
                            {"drag_patcher_subpatcher", "Create a subpatcher with the contents of %s", nullptr},
                            {"drag_patcher_insert", "Insert the contents of %s into the patcher", nullptr},
                            {"drag_patcher_bpatcher", "Create a bpatcher with the contents of %s", nullptr},
                            {"drag_patcher_open", "Open %s in a new window", nullptr}};
const DropTable kPatcherDict = {{"drag_patcher_dictionary", "Insert the contents into the patcher", nullptr}};
const DropTable kObject = {{"drag_object_new", "Create a new instance of %s", nullptr}};
const DropTable kPrototype = {{"drag_prototype", "Create a new instance of the %s prototype", nullptr}};
const DropTable kClipping = {{"drag_clipping_patcher", "Insert the contents of %s into the patcher", nullptr}};
const DropTable kSnippet = {{"drag_snippet", "Insert the contents of %s into the patcher", nullptr}};
// The last entry of this and of several tables below is drag_file_message; its third field picks
// the message word, so one handler serves images, audio, plugins, movies, text and plain files.
const DropTable kImage = {{"drag_image_fpic", "Create an fpic object that loads %s", nullptr},
                          {"drag_image_embedded", "Create an embedded image from %s", nullptr},
                          {"drag_file_message", "Create a message box with 'read %s'", "read"}};
const DropTable kAudio = {{"drag_audiofile_sound", "Create a playlist~ object with %s", nullptr},
                          {"drag_audiofile_sfplay", "Create an sfplay~ object with %s", nullptr},
                          {"drag_audiofile_buffer", "Create a buffer~ object with %s", nullptr},
                          {"drag_file_message", "Create a message box with 'open %s'", "open"}};
// Each of these reaches its handler through quoted_newobj, which writes the first item's quoted
// name after the class text.
const DropTable kPfft = {{"drag_patcher_pfft", "Create a pfft~ object with %s", nullptr}};
const DropTable kPoly = {{"drag_patcher_poly", "Create a poly~ object with %s", nullptr}};
const DropTable kPlugin = {{"drag_audioplugin_vst", "Create a vst~ object with %s", nullptr},
                           {"drag_file_message", "Create a message box with 'plug %s'", "plug"}};
const DropTable kKivolink = {{"drag_kivolink", "Create an akvd~ object with %s", nullptr}};
const DropTable kMovie = {{"drag_movie_playlist", "Create a vxm.playlist object with %s", nullptr},
                          {"drag_movie_qtmovie", "Create an vxm.movie object that loads %s", nullptr},
                          {"drag_movie_imovie", "Create an imovie object with %s", nullptr},
                          {"drag_file_message", "Create a message box with 'read %s'", "read"}};
// Chosen by no role: choose_table offers it when the first item's name, without its first
// character, names a registered dictionary object.
const DropTable kDictPlaylist = {{"drag_dict_playlist", "Create a playlist object with %s", nullptr}};
const DropTable kJavascript = {{"drag_javascript_jsui", "Create a jsui object that loads %s", nullptr},
                               {"drag_javascript_js", "Create a js object that loads %s", nullptr}};
const DropTable kText = {{"drag_text_text", "Create a text object that loads %s", nullptr},
                         {"drag_file_message", "Create a message box with 'read %s'", "read"}};
const DropTable kShader = {{"drag_shader_slab", "Create a vxm.gl.slab object that loads %s", nullptr},
                           {"drag_shader_shader", "Create a vxm.gl.shader object that loads %s", nullptr}};
const DropTable kPass = {{"drag_pass", "Create a vxm.gl.pass object that loads %s", nullptr}};
const DropTable kModel = {{"drag_model", "Create a vxm.gl.model object that loads %s", nullptr}};
const DropTable kMaterial = {{"drag_material", "Create a vxm.gl.material object that loads %s", nullptr}};
const DropTable kQuibDsp = {{"drag_quibdsp", "Create a quib~ object with %s", nullptr}};
const DropTable kQuibVxm = {{"drag_quibvxm", "Create a vxm.quib object with %s", nullptr}};
const DropTable kWebpage = {{"drag_webpage_jweb", "Create a web browser object that loads %s", nullptr}};
const DropTable kFolder = {{"drag_folder_umenu", "Create a umenu object populated with the contents of %s", nullptr},
                           {"drag_folder_folder", "Create a folder object that loads %s", nullptr}};
const DropTable kFile = {{"drag_file_message", "Create a message box with 'read %s'", "read"}};
// Both options read the dragged object's "color" attribute through set_patcher_colour and differ
// only in the patcher attribute they set.
const DropTable kColor = {{"drag_color_bg", "Set the background color", nullptr},
                          {"drag_color_editingbg", "Set the editing background color", nullptr}};
// Offered only when the snippet URL hook exists and accepts the drag.
const DropTable kUrl = {{"drag_url", "Do something with this URL", nullptr}};
// This table and the next are the only ones a locked view offers.
const DropTable kModule = {{"drag_module", "Insert the contents of %s in module mode", nullptr}};
const DropTable kPatcherModule = {{"drag_patchermodule", "Create a bpatcher with %s in module mode", nullptr}};

// True when the drag carries the named role; the third argument is passed as 0 in every call here.
bool role(t_jdrag *drag, const char *name) { return jdrag_matchdragrole(drag, pd_sym(name), 0) != 0; }

// Null-safe, so callers may pass jdrag_getobject's answer unchecked.
bool pd_has_method(t_object *o, const char *name) { return o && object_getmethod(o, pd_sym(name)) != nullptr; }

// Asks the item's source object for its name through its "getname" method; a missing source or
// method answers null, and every handler that depends on the name then makes nothing.
t_symbol *item_name(t_jdrag *drag, long index) {
    t_object *src = jdrag_getobject(drag, index);
    if (!pd_has_method(src, "getname")) return nullptr;
    t_symbol *name = nullptr;
    object_method(src, pd_sym("getname"), &name);
    return name;
}

// Both call jdrag_getitemstring and differ only in its third argument; the quoted form is used
// where the name becomes box argument text, the plain form where a file name or path is passed on.
std::string plain_name(t_jdrag *drag, long index) { return jdrag_getitemstring(drag, index, 0, 0); }
std::string quoted_name(t_jdrag *drag, long index) { return jdrag_getitemstring(drag, index, 1, 0); }

// A given view's lock state wins; pd_couldacceptdrag passes no view so that its temporary clearing
// of x->locked is what counts.
bool view_locked(t_jpatcher *x, t_object *view) {
    if (view) return patcherview_get_locked(view) != 0;
    return x->locked != 0;
}

// The namespace class names are looked up in; an absent or empty one falls back to "box".
t_symbol *namespace_of(t_jpatcher *x) {
    return x->classnamespace && x->classnamespace->name[0] ? x->classnamespace : pd_sym("box");
}

// Snippets are the browser's to judge; without it a snippet file is
// pasted like a patcher file and URLs are refused.
bool wantsdrag_snippet(t_jpatcher *x, t_jdrag *drag) {
    // Without the hook every snippet drag is accepted, and drag_snippet then pastes the items like
    // a patcher insert.
    return !g_patcherview_hooks.snippet_wantsdrag || g_patcherview_hooks.snippet_wantsdrag(&x->ob, drag, nullptr);
}
// Without both hooks a URL drag is refused.
bool wantsdrag_url(t_jpatcher *x, t_jdrag *drag) {
    return g_patcherview_hooks.snippet_wantsdrag_url && g_patcherview_hooks.snippet_wantsdrag_url(&x->ob, drag, 0, nullptr);
}

// Picks the one table of options for a drag. A locked view only takes module drags; a patcher
// outside the box namespace takes a short list, offering "object" only when the class exists in
// its namespace; a box-namespace patcher checks "attribute" first, then the ordered list below,
// then a registered dictionary, then the generic roles. Null means the patcher refuses the drag.
const DropTable *choose_table(t_jpatcher *x, t_jdrag *drag, t_object *view) {
    if (view_locked(x, view)) {
        if (role(drag, "module")) return &kModule;
        if (role(drag, "patchermodule")) return &kPatcherModule;
        return nullptr;
    }
    if (!jpatcher_is_box_namespace(x)) {
        if (role(drag, "object")) {
            t_symbol *name = item_name(drag, 0);
            return name && class_findbyname(namespace_of(x), name) ? &kObject : nullptr;
        }
        if (role(drag, "clipping")) return &kClipping;
        if (role(drag, "snippetfile")) return wantsdrag_snippet(x, drag) ? &kSnippet : nullptr;
        if (role(drag, "url")) return wantsdrag_url(x, drag) ? &kUrl : nullptr;
        if (namespace_of(x) == pd_sym("dsp.quib") && role(drag, "quibdsp")) return &kQuibDsp;
        if (namespace_of(x) == pd_sym("vxm.quib") && role(drag, "quibvxm")) return &kQuibVxm;
        return nullptr;
    }
    // Checked before every other role, so an attribute drag never falls through to the ordered
    // list.
    if (role(drag, "attribute"))
        return pd_has_method(jdrag_getobject(drag, 0), "getformat") ? &kAttrFormat : &kAttrDocument;
    // Order is precedence: the first role the drag carries decides, so a drag carrying both
    // "patcher" and "audiofile" gets kPatcher.
    static const struct {
        const char *role;
        const DropTable *table;
    } ordered[] = {{"message", &kMessage},
                   {"patcher", &kPatcher},
                   {"helpfile", &kPatcher},
                   {"patcherdictionary", &kPatcherDict},
                   {"object", &kObject},
                   {"prototype", &kPrototype},
                   {"clipping", &kClipping},
                   {"snippetfile", &kSnippet},
                   {"imagefile", &kImage},
                   {"vectorimagefile", &kImage},
                   {"audiofile", &kAudio},
                   {"pfft_patcher", &kPfft},
                   {"poly_patcher", &kPoly},
                   {"audioplugin", &kPlugin},
                   {"moviefile", &kMovie},
                   {"javascript", &kJavascript},
                   {"textfile", &kText},
                   {"shader", &kShader},
                   {"pass", &kPass},
                   {"model", &kModel},
                   {"material", &kMaterial},
                   {"quibdsp", &kQuibDsp},
                   {"quibvxm", &kQuibVxm},
                   {"kivolink", &kKivolink},
                   {"webpage", &kWebpage}};
    // A snippet drag the browser hook refuses leaves the loop at once, skipping later roles and
    // the dictionary test, and can still be offered one of the generic tables below.
    bool skipToGeneric = false;
    for (const auto &o : ordered) {
        if (!role(drag, o.role)) continue;
        if (o.table == &kSnippet && !wantsdrag_snippet(x, drag)) {
            skipToGeneric = true;
            break;
        }
        return o.table;
    }
    if (!skipToGeneric) {
        t_symbol *name = item_name(drag, 0);
        // Two characters at least, so that name + 1 is not empty; a name "xabc" looks up a
        // dictionary registered as "abc".
        if (name && name->name[0] && name->name[1]) {
            t_object *d = static_cast<t_object *>(object_findregistered(pd_sym("dictionary"), pd_sym(name->name + 1)));
            if (d && object_classname(d) == pd_sym("dictionary")) return &kDictPlaylist;
        }
    }
    if (role(drag, "folder")) return &kFolder;
    if (role(drag, "file")) return &kFile;
    if (role(drag, "color")) return &kColor;
    if (role(drag, "url") && wantsdrag_url(x, drag)) return &kUrl;
    return nullptr;
}

// ---- messages of the patcher

long pd_acceptsdrag(t_jpatcher *x, t_jdrag *drag, t_object *view) {
    // Answers 1 when a table applies and, unless the probe flag is set, registers each of its
    // options with the drag as an action on this patcher: handler selector, translated label and
    // optional argument.
    if (!drag) return 0;
    const DropTable *table = choose_table(x, drag, view);
    if (!table) return 0;
    if (!x->dragadd)
        for (const DropOption &o : *table)
            jdrag_add(drag, &x->ob, pd_sym(o.selector), str_tr(o.label), o.argument ? pd_sym(o.argument) : nullptr);
    return 1;
}

// Whether a locked patcher would take the drag if it were unlocked. Patchers marked noedit,
// abstractions and patchers inside a box refuse, and so does an unlocked one. The lock is cleared
// and the probe flag set around pd_acceptsdrag, so choose_table takes the unlocked branches and no
// option is added; both fields are restored after.
long pd_couldacceptdrag(t_jpatcher *x, t_jdrag *drag) {
    if (!drag || x->noedit || x->abstraction || x->box) return 0;
    if (!x->locked) return 0;
    const unsigned char locked = x->locked, probe = x->dragadd;
    x->locked = 0;
    x->dragadd = 1;
    const long ok = pd_acceptsdrag(x, drag, nullptr);
    x->locked = locked;
    x->dragadd = probe;
    return ok;
}

// Tells the view to show or clear its drag highlight, only when the view has a "dragactive"
// method.
void pd_dragactive(t_object *view, long on) {
    if (view && object_getmethod(view, pd_sym("dragactive"))) object_method(view, pd_sym("dragactive"), pd_word(on));
}

// Lights the view only when options were already added to the drag (its action count is above 0).
void pd_dragenter(t_jpatcher *, t_jdrag *drag, t_object *view) { pd_dragactive(view, jdrag_actioncount(drag) > 0); }

void pd_dragexit(t_jpatcher *, t_jdrag *, t_object *view) { pd_dragactive(view, 0); }

// When nothing is offered to the drag and the view is locked, holding Alt unlocks the view, lights
// it and reports acceptance through accepted (when given); without a drag or view, with actions
// present or with an unlocked view it does nothing.
void pd_dragmove(t_jpatcher *, t_jdrag *drag, t_object *view, void *, long, long, t_ptr_int *accepted) {
    if (!drag || jdrag_actioncount(drag) > 0 || !view || !patcherview_get_locked(view)) return;
    if (!(jkeyboard_getcurrentmodifiers() & eAltKey)) return;
    patcherview_set_locked(view, 0);
    pd_dragactive(view, 1);
    if (accepted) *accepted = 1;
}

// Answers 1 while a drop is being carried out, that is while pd_dragdrop or pd_insertdrag keeps
// the drag under "dropitem", and puts the drag (null outside a drop) into out when given.
long pd_isindrop(t_jpatcher *x, t_jdrag **out) {
    t_object *d = nullptr;
    object_obex_lookup(x, pd_sym("dropitem"), &d);
    if (out) *out = reinterpret_cast<t_jdrag *>(d);
    return d != nullptr;
}

// The drag is stored before jdrag_process_drop so that handlers and isindrop callers can find it,
// and chucked after, leaving its owner to free it; the highlight goes off last.
void pd_dragdrop(t_jpatcher *x, t_jdrag *drag, t_object *view, void *, long px, long py) {
    if (!drag) return;
    object_obex_store(x, pd_sym("dropitem"), &drag->ob);
    jdrag_process_drop(drag, &x->ob, view, static_cast<double>(px), static_cast<double>(py));
    object_obex_chuck(x, pd_sym("dropitem"));
    pd_dragactive(view, 0);
}

void pd_dragfail(t_jpatcher *) {}

// Carries out a drag without a pointer, at the view's centre: earlier actions are cleared and the
// options added again for this view, then the drop is processed as pd_dragdrop does. A 400 by 300
// view drops at 200, 150. A locked view or missing view makes nothing.
void pd_insertdrag(t_jpatcher *x, t_jdrag *drag, t_object *view) {
    if (!drag || !view || patcherview_get_locked(view)) return;
    jdrag_clearactions(drag);
    pd_acceptsdrag(x, drag, view);
    t_rect r{};
    patcherview_get_rect(view, &r);
    object_obex_store(x, pd_sym("dropitem"), &drag->ob);
    jdrag_process_drop(drag, &x->ob, view, r.width / 2, r.height / 2);
    object_obex_chuck(x, pd_sym("dropitem"));
}

// ---- making boxes

t_object *make_box(t_jdrag *drag, t_object *view, const std::string &attrtext) {
    // The attribute text goes through "%s" so that a percent sign in a file name is not read as a
    // format directive; a failed dictionary makes no box. The item index passed is 0.
    t_dictionary *d = dictionary_sprintf("%s", attrtext.c_str());
    return d ? jdrag_createobject(drag, view, d, 0) : nullptr;
}

t_object *make_newobj(t_jdrag *drag, t_object *view, const char *cls, const std::string &args) {
    return jdrag_createnewobj(drag, view, cls, args.c_str());
}

t_object *make_message(t_jdrag *drag, t_object *view, const std::string &text) {
    t_dictionary *d = dictionary_sprintf("@kivoclass message");
    if (!d) return nullptr;
    dictionary_appendstring(d, pd_sym("text"), text.c_str());
    return jdrag_createobject(drag, view, d, 0);
}

// The guard the handlers that read item 0 use; a null drag answers false.
bool has_item(t_jdrag *drag, long index) { return drag && jdrag_getobject(drag, index) != nullptr; }

// "@sources" and every item's name, as one box argument text.
std::string sources_list(t_jdrag *drag) {
    std::string text = "@sources ";
    const long n = jdrag_itemcount(drag);
    for (long i = 0; i < n; ++i) {
        std::string name = quoted_name(drag, i);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        if (name.find_first_of("/\\") != std::string::npos && name.size() < KIVO_PATH_MAX) {
            char conformed[KIVO_PATH_MAX];
            if (path_nameconform(name.c_str(), conformed, PATH_STYLE_KIVO, PATH_TYPE_ABSOLUTE) == 0) name = conformed;
        }
        if (name.find(' ') != std::string::npos) name = "\"" + name + "\"";
        text += name + " ";
    }
    return text;
}

// Each item pasted at the drop point moved by 15 per index.
void insert_items(t_jpatcher *x, t_jdrag *drag, t_object *view) {
    // Without a controller nothing is pasted.
    t_jpatchercontroller *c = jpatcher_getcontroller(&x->ob);
    if (!c) return;
    double px = 0, py = 0;
    jdrag_getlocation(drag, view, &px, &py);
    const long n = jdrag_itemcount(drag);
    // The offset grows with the item index even past skipped empty names: three items dropped at
    // 100, 50 land at 100, 50, then 115, 65, then 130, 80.
    for (long i = 0; i < n; ++i) {
        const std::string name = plain_name(drag, i);
        if (name.empty()) continue;
        // The view is set on the controller only around each paste and reset to null after it.
        jpatchercontroller_setpatcherview(c, view);
        jpatchercontroller_pastefileat(c, name.c_str(), nullptr, px + 15.0 * i, py + 15.0 * i);
        jpatchercontroller_setpatcherview(c, nullptr);
    }
}

// The file's first "bpatcher" box has a non-zero "embed".
bool holds_embedded_bpatcher(const std::string &name) {
    // Answers false on any name that is empty, too long, not found or not readable as a
    // dictionary.
    char filename[KIVO_PATH_MAX];
    short path = 0;
    if (name.empty() || name.size() >= KIVO_PATH_MAX) return false;
    // A full path resolves directly; otherwise the name is looked up along the search path.
    if (path_frompathname(name.c_str(), &path, filename) != 0) {
        std::snprintf(filename, sizeof filename, "%s", name.c_str());
        t_fourcc type = 0;
        if (locatefile_extended(filename, &path, &type, nullptr, 0) != 0) return false;
    }
    t_dictionary *d = nullptr;
    if (dictionary_read(filename, path, &d) != 0 || !d) return false;
    bool embedded = false;
    t_object *patcher = nullptr;
    t_atomarray *boxes = nullptr;
    if (dictionary_getdictionary(d, pd_sym("patcher"), &patcher) == 0 &&
        dictionary_getatomarray(reinterpret_cast<t_dictionary *>(patcher), pd_sym("boxes"),
                                reinterpret_cast<t_object **>(&boxes)) == 0 &&
        boxes) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(boxes, &ac, &av);
        // Only the first box of class "bpatcher" decides, by its "embed" entry; a missing entry
        // leaves embed at 0, so false.
        for (long i = 0; i < ac; ++i) {
            t_object *entry = static_cast<t_object *>(atom_getobj(av + i));
            t_object *box = nullptr;
            if (!entry || dictionary_getdictionary(reinterpret_cast<t_dictionary *>(entry), pd_sym("box"), &box) != 0)
                continue;
            t_symbol *cls = nullptr;
            auto *bd = reinterpret_cast<t_dictionary *>(box);
            if (dictionary_getsym(bd, pd_sym("kivoclass"), &cls) != 0 || cls != pd_sym("bpatcher")) continue;
            t_atom_long embed = 0;
            dictionary_getlong(bd, pd_sym("embed"), &embed);
            embedded = embed != 0;
            break;
        }
    }
    // The dictionary read is freed on every path that read one.
    object_free(d);
    return embedded;
}

// ---- the handlers: (patcher, drag, item index, view, argument)

#define PD_HANDLER(name) void name(t_jpatcher *x, t_jdrag *drag, t_ptr_int index, t_object *view, t_symbol *arg)
#define PD_UNUSED (void)x, (void)index, (void)arg

// Answers the box it made: a box wiring the drop to itself asks for it.
void *drag_message(t_jpatcher *x, t_jdrag *drag, t_ptr_int index, t_object *view, t_symbol *arg) {
    PD_UNUSED;
    t_symbol *name = item_name(drag, 0);
    if (!name) return nullptr;
    const std::string n = name->name;
    t_dictionary *d = nullptr;
    if (n == "int") d = dictionary_sprintf("@kivoclass number");
    else if (n == "float") d = dictionary_sprintf("@kivoclass flonum");
    else if (n == "bang") d = dictionary_sprintf("@kivoclass button");
    else d = dictionary_sprintf("@kivoclass message");
    if (!d) return nullptr;
    if (n == "list" || n == "anything") dictionary_appendstring(d, pd_sym("text"), "$1 $2");
    else if (n != "bang") dictionary_appendstring(d, pd_sym("text"), n.c_str());
    return jdrag_createobject(drag, view, d, 0);
}

// An object box whose text is the quoted file name, so the file is instantiated as an abstraction.
PD_HANDLER(drag_patcher_abstraction) {
    PD_UNUSED;
    if (!has_item(drag, 0)) return;
    t_dictionary *d = dictionary_sprintf("@kivoclass newobj");
    if (!d) return;
    dictionary_appendstring(d, pd_sym("text"), quoted_name(drag, 0).c_str());
    jdrag_createobject(drag, view, d, 0);
}

// Makes a "p" box named by the quoted name, then pastes the file (by its plain name) into that
// box's inner object; a failed box pastes nothing.
PD_HANDLER(drag_patcher_subpatcher) {
    PD_UNUSED;
    if (!has_item(drag, 0)) return;
    const std::string plain = plain_name(drag, 0);
    t_object *box = make_newobj(drag, view, "p", quoted_name(drag, 0));
    if (box) jpatchercontroller_pastefileintoobject(nullptr, jbox_get_object(box), plain.c_str());
}

PD_HANDLER(drag_patcher_insert) {
    PD_UNUSED;
    insert_items(x, drag, view);
}

PD_HANDLER(drag_patcher_bpatcher) {
    PD_UNUSED;
    if (!has_item(drag, 0)) return;
    // An embedded bpatcher named by the file.
    make_box(drag, view, "@kivoclass bpatcher @embed 1 @name " + quoted_name(drag, 0));
}

// Makes no box: sends "openfile" with a fresh unique symbol and the plain file name to the object
// bound to the "kivo" symbol, and nothing when none is bound.
PD_HANDLER(drag_patcher_open) {
    PD_UNUSED;
    (void)view;
    if (!has_item(drag, 0)) return;
    t_object *app = pd_sym("kivo")->thing;
    if (!app) return;
    t_atom av[2];
    atom_setsym(av, symbol_unique());
    atom_setsym(av + 1, gensym(plain_name(drag, 0).c_str()));
    typedmess(app, pd_sym("openfile"), 2, av);
}

// A UI class found in the patcher's namespace becomes its own box; for an object box, message or
// comment the view then starts editing its text. Any other name, found or not, makes an empty
// object box and asks the view to insert the name as its text when it has an "insertboxtext"
// method.
PD_HANDLER(drag_object_new) {
    PD_UNUSED;
    t_symbol *name = item_name(drag, 0);
    if (!name) return;
    t_class *c = class_findbyname(namespace_of(x), name);
    if (c && class_is_ui(c)) {
        t_object *box = make_box(drag, view, std::string("@kivoclass ") + name->name);
        if (box && view && (name == pd_sym("newobj") || name == pd_sym("message") || name == pd_sym("comment"))) {
            t_atom a;
            atom_setobj(&a, box);
            typedmess(view, pd_sym("begineditbox"), 1, &a);
        }
        return;
    }
    t_object *box = make_box(drag, view, "@kivoclass newobj");
    if (box && view && object_getmethod(view, pd_sym("insertboxtext")))
        object_method(view, pd_sym("insertboxtext"), box, name->name);
}

// Takes the prototype's first box dictionary, clones it because the prototype dictionary is freed
// right after, tags it with "prototypename" and makes it at the drop point; a prototype without
// boxes makes nothing.
PD_HANDLER(drag_prototype) {
    PD_UNUSED;
    t_symbol *name = item_name(drag, 0);
    if (!name) return;
    t_dictionary *proto = nullptr;
    if (prototype_getdictionary(nullptr, name, &proto) != 0 || !proto) return;
    t_atomarray *boxes = nullptr;
    t_dictionary *box = nullptr;
    if (dictionary_getatomarray(proto, pd_sym("boxes"), reinterpret_cast<t_object **>(&boxes)) == 0 && boxes) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(boxes, &ac, &av);
        t_object *entry = ac > 0 ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
        t_object *b = nullptr;
        if (entry && dictionary_getdictionary(reinterpret_cast<t_dictionary *>(entry), pd_sym("box"), &b) == 0)
            box = dictionary_clone(reinterpret_cast<t_dictionary *>(b));
    }
    object_free(proto);
    if (!box) return;
    dictionary_appendsym(box, pd_sym("prototypename"), name);
    jdrag_createobject(drag, view, box, 0);
}

// Per item: a file whose first bpatcher is embedded becomes a bpatcher box with "extract" set and
// that item's index, others are pasted as insert_items does, offset by 15 per index. Without a
// controller only the bpatcher items are made.
PD_HANDLER(drag_clipping_patcher) {
    PD_UNUSED;
    t_jpatchercontroller *c = jpatcher_getcontroller(&x->ob);
    double px = 0, py = 0;
    jdrag_getlocation(drag, view, &px, &py);
    const long n = jdrag_itemcount(drag);
    for (long i = 0; i < n; ++i) {
        const std::string plain = plain_name(drag, i);
        if (holds_embedded_bpatcher(plain)) {
            t_dictionary *d = dictionary_sprintf("@kivoclass bpatcher @extract 1 @name %s", quoted_name(drag, i).c_str());
            if (d) jdrag_createobject(drag, view, d, i);
        } else if (c && !plain.empty()) {
            jpatchercontroller_setpatcherview(c, view);
            jpatchercontroller_pastefileat(c, plain.c_str(), nullptr, px + 15.0 * i, py + 15.0 * i);
            jpatchercontroller_setpatcherview(c, nullptr);
        }
    }
}

// A message box whose selector is the table's argument and whose one argument is the first item's
// plain name; a missing argument makes nothing.
PD_HANDLER(drag_file_message) {
    PD_UNUSED;
    if (!has_item(drag, 0) || !arg) return;
    t_atom a;
    atom_setsym(&a, gensym(plain_name(drag, 0).c_str()));
    jdrag_createmessage(drag, view, arg, 1, &a);
}

PD_HANDLER(drag_image_fpic) {
    PD_UNUSED;
    if (has_item(drag, 0)) make_box(drag, view, "@kivoclass fpic @pic " + quoted_name(drag, 0) + " @autofit 1 @forceaspect 1");
}

// As drag_image_fpic, with "@embed 1" added.
PD_HANDLER(drag_image_embedded) {
    PD_UNUSED;
    if (has_item(drag, 0))
        make_box(drag, view, "@kivoclass fpic @embed 1 @pic " + quoted_name(drag, 0) + " @autofit 1 @forceaspect 1");
}

// These three name every dragged item as a source through sources_list, unlike the handlers that
// read item 0 only.
PD_HANDLER(drag_audiofile_sound) {
    PD_UNUSED;
    if (has_item(drag, 0)) make_newobj(drag, view, "playlist~", sources_list(drag));
}

PD_HANDLER(drag_movie_playlist) {
    PD_UNUSED;
    if (has_item(drag, 0)) make_newobj(drag, view, "vxm.playlist", sources_list(drag));
}

PD_HANDLER(drag_dict_playlist) {
    PD_UNUSED;
    if (has_item(drag, 0)) make_newobj(drag, view, "playlist", sources_list(drag));
}

// Makes "sfplay~ 2 @audiofile" with the quoted name, then also sends "open" with the plain name to
// the new box's inner object.
PD_HANDLER(drag_audiofile_sfplay) {
    PD_UNUSED;
    if (!has_item(drag, 0)) return;
    const std::string plain = plain_name(drag, 0);
    t_object *box = make_newobj(drag, view, "sfplay~", "2 @audiofile " + quoted_name(drag, 0));
    t_object *o = box ? jbox_get_object(box) : nullptr;
    if (o) {
        t_atom a;
        atom_setsym(&a, gensym(plain.c_str()));
        typedmess(o, pd_sym("open"), 1, &a);
    }
}

// The channel count in a sound file's header: the dropped name is a full
// path, or a name along the search path; -1 when neither reads.
long header_channelcount(const char *name) {
    // Answers -1 for a null or empty name, an unresolved name, an unreadable header or a channel
    // count of 0 or less.
    if (!name || !*name) return -1;
    char file[KIVO_PATH_MAX] = "";
    short folder = 0;
    if (path_frompathname(name, &folder, file) != 0 || !file[0]) {
        std::snprintf(file, sizeof file, "%s", name);
        t_fourcc type = 0;
        if (locatefile_extended(file, &folder, &type, nullptr, 0) != 0) return -1;
    }
    t_soundfileinfo info;
    if (sndfile_info(file, folder, 0, &info) != 0) return -1;
    return info.channels > 0 ? info.channels : -1;
}

// The channel count of an audio file, or -1 when it cannot be read here.
long (*s_channelcount)(const char *name) = header_channelcount;

// Arguments are the quoted name twice, -1 and the channel count when known: a stereo file q gives
// "q q -1 2"; an unknown count leaves the text ending in a space.
PD_HANDLER(drag_audiofile_buffer) {
    PD_UNUSED;
    if (!has_item(drag, 0)) return;
    const std::string q = quoted_name(drag, 0);
    const long channels = s_channelcount ? s_channelcount(plain_name(drag, 0).c_str()) : -1;
    const std::string count = channels > 0 ? std::to_string(channels) : std::string();
    make_newobj(drag, view, "buffer~", q + " " + q + " -1 " + count);
}

void quoted_newobj(t_jdrag *drag, t_object *view, const char *cls) {
    if (has_item(drag, 0)) make_newobj(drag, view, cls, quoted_name(drag, 0));
}

PD_HANDLER(drag_patcher_pfft) { PD_UNUSED; quoted_newobj(drag, view, "pfft~"); }
PD_HANDLER(drag_patcher_poly) { PD_UNUSED; quoted_newobj(drag, view, "poly~"); }
PD_HANDLER(drag_audioplugin_vst) { PD_UNUSED; quoted_newobj(drag, view, "vst~"); }
PD_HANDLER(drag_kivolink) { PD_UNUSED; quoted_newobj(drag, view, "akvd~"); }
PD_HANDLER(drag_javascript_js) { PD_UNUSED; quoted_newobj(drag, view, "js"); }
PD_HANDLER(drag_text_text) { PD_UNUSED; quoted_newobj(drag, view, "text"); }
PD_HANDLER(drag_folder_folder) { PD_UNUSED; quoted_newobj(drag, view, "folder"); }
PD_HANDLER(drag_shader_shader) { PD_UNUSED; quoted_newobj(drag, view, "vxm.gl.shader @name new_shader @file"); }
PD_HANDLER(drag_shader_slab) { PD_UNUSED; quoted_newobj(drag, view, "vxm.gl.slab @file"); }
PD_HANDLER(drag_pass) { PD_UNUSED; quoted_newobj(drag, view, "vxm.gl.pass @file"); }
PD_HANDLER(drag_model) { PD_UNUSED; quoted_newobj(drag, view, "vxm.gl.model @file"); }
PD_HANDLER(drag_material) { PD_UNUSED; quoted_newobj(drag, view, "vxm.gl.material @matfile"); }
PD_HANDLER(drag_movie_qtmovie) { PD_UNUSED; quoted_newobj(drag, view, "vxm.movie @moviefile"); }

PD_HANDLER(drag_quibdsp) {
    PD_UNUSED;
    // The box namespace takes the signal class name, any other namespace "quib"; the next handler
    // picks its class the same way.
    quoted_newobj(drag, view, jpatcher_is_box_namespace(x) ? "quib~ @quib" : "quib @quib");
}

PD_HANDLER(drag_quibvxm) {
    PD_UNUSED;
    quoted_newobj(drag, view, jpatcher_is_box_namespace(x) ? "vxm.quib @quib" : "quib @quib");
}

PD_HANDLER(drag_movie_imovie) {
    PD_UNUSED;
    if (has_item(drag, 0)) make_box(drag, view, "@kivoclass imovie @name " + quoted_name(drag, 0));
}

PD_HANDLER(drag_javascript_jsui) {
    PD_UNUSED;
    if (has_item(drag, 0)) make_box(drag, view, "@kivoclass jsui @filename " + quoted_name(drag, 0));
}

PD_HANDLER(drag_webpage_jweb) {
    PD_UNUSED;
    if (has_item(drag, 0)) make_box(drag, view, "@kivoclass jweb @url " + quoted_name(drag, 0));
}

PD_HANDLER(drag_folder_umenu) {
    PD_UNUSED;
    if (has_item(drag, 0))
        make_box(drag, view, "@kivoclass umenu @prefix " + quoted_name(drag, 0) + " @autopopulate 1 @depth 1");
}

// Needs at least 4 colour atoms; the value is set in one transaction labelled "Set Color", and the
// atoms read are freed on every path, including when there is no controller to apply them.
void set_patcher_colour(t_jpatcher *x, t_jdrag *drag, const char *attr) {
    t_object *src = jdrag_getobject(drag, 0);
    if (!src) return;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(src, pd_sym("color"), &ac, &av) != 0 || ac < 4 || !av) {
        if (av) sysmem_freeptr(av);
        return;
    }
    if (t_jpatchercontroller *c = jpatcher_getcontroller(&x->ob)) {
        jpatchercontroller_begintransaction(c, str_tr("Set Color"));
        jpatchercontroller_setpatcherattr(c, pd_sym(attr), ac, av);
        jpatchercontroller_endtransaction(c);
    }
    sysmem_freeptr(av);
}

PD_HANDLER(drag_color_bg) { PD_UNUSED; (void)view; set_patcher_colour(x, drag, "locked_bgcolor"); }
PD_HANDLER(drag_color_editingbg) { PD_UNUSED; (void)view; set_patcher_colour(x, drag, "editing_bgcolor"); }

// Posts a notice and stops when no dictionary is registered under the item's name; otherwise the
// dictionary is pasted at the drop point with the view set on the controller only for the paste.
PD_HANDLER(drag_patcher_dictionary) {
    PD_UNUSED;
    t_symbol *name = item_name(drag, 0);
    if (!name) return;
    if (!object_findregistered(pd_sym("dictionary"), name)) {
        post("no dict for %s", name->name);
        return;
    }
    double px = 0, py = 0;
    jdrag_getlocation(drag, view, &px, &py);
    if (t_jpatchercontroller *c = jpatcher_getcontroller(&x->ob)) {
        jpatchercontroller_setpatcherview(c, view);
        jpatchercontroller_pastedictionaryat(c, name, nullptr, px, py);
        jpatchercontroller_setpatcherview(c, nullptr);
    }
}

// Makes nothing without the snippet URL hook.
PD_HANDLER(drag_url) {
    PD_UNUSED;
    if (g_patcherview_hooks.snippet_drag_url) g_patcherview_hooks.snippet_drag_url(&x->ob, drag, 0, view);
}

// A module drop offered by a locked patcher inserts like an unlocked one's
// insert, and a patcher module makes a bpatcher: what the unlocked options
// of the same names do.
PD_HANDLER(drag_module) { PD_UNUSED; insert_items(x, drag, view); }
// Makes the same box as drag_patcher_bpatcher.
PD_HANDLER(drag_patchermodule) {
    PD_UNUSED;
    if (has_item(drag, 0)) make_box(drag, view, "@kivoclass bpatcher @embed 1 @name " + quoted_name(drag, 0));
}

// ---- attribute drags

t_symbol *attr_symbol(t_object *a, const char *msg) {
    // The method's answer is taken as a symbol; an object without the method answers null.
    if (!pd_has_method(a, msg)) return nullptr;
    return static_cast<t_symbol *>(object_method(a, pd_sym(msg)));
}

// True when the dragged object answers "sendboxattr" with a non-null value; the attribute messages
// are then wrapped as "sendbox" followed by the message name.
bool attr_isbox(t_object *a) {
    return pd_has_method(a, "sendboxattr") && object_method(a, pd_sym("sendboxattr")) != nullptr;
}

// Answers the box it made, as drag_message does.
void *drag_attr_attrui(t_jpatcher *x, t_jdrag *drag, t_ptr_int index, t_object *view, t_symbol *arg) {
    PD_UNUSED;
    t_object *a = jdrag_getobject(drag, 0);
    t_symbol *name = item_name(drag, 0);
    if (!a) return nullptr;
    // The control's own class: an object box naming it would stay an
    // object box here.
    t_object *box = make_box(drag, view, "@kivoclass attrui");
    t_jpatchercontroller *c = jpatcher_getcontroller(&x->ob);
    if (!box || !c || !name) return box;
    t_atom target, value;
    atom_setobj(&target, box);
    atom_setsym(&value, name);
    jpatchercontroller_setattr(c, 1, &target, pd_sym("attr"), 0, 1, &value);
    return box;
}

// av[0] is kept for the message name of the "sendbox" form, and "getformat" fills from av + 1; its
// count is clamped to 0 through 16, so a count of 3 makes "sendbox" with 4 atoms, or the plain
// message with 3.
PD_HANDLER(drag_attr_dollarargs) {
    PD_UNUSED;
    t_object *a = jdrag_getobject(drag, 0);
    t_symbol *msg = attr_symbol(a, "getmsgname");
    if (!a || !msg) return;
    t_atom av[17];
    long ac = 0;
    if (pd_has_method(a, "getformat")) {
        long n = 16;
        object_method(a, pd_sym("getformat"), &n, av + 1);
        ac = n < 0 ? 0 : (n > 16 ? 16 : n);
    }
    if (attr_isbox(a)) {
        atom_setsym(av, msg);
        jdrag_createmessage(drag, view, pd_sym("sendbox"), ac + 1, av);
    } else {
        jdrag_createmessage(drag, view, msg, ac, av + 1);
    }
}

// Falls back to the item's name when the object has no "getmsgname"; the message carries no
// values.
PD_HANDLER(drag_attr_noargs) {
    PD_UNUSED;
    t_object *a = jdrag_getobject(drag, 0);
    t_symbol *msg = attr_symbol(a, "getmsgname");
    if (!msg) msg = item_name(drag, 0);
    if (!msg) return;
    if (attr_isbox(a)) {
        t_atom m;
        atom_setsym(&m, msg);
        jdrag_createmessage(drag, view, pd_sym("sendbox"), 1, &m);
    } else {
        jdrag_createmessage(drag, view, msg, 0, nullptr);
    }
}

// The current values follow the attribute's name; for the "sendbox" form they are copied behind
// the name into a fresh vector. The atoms "getcurrentvalue" answered are freed even when the count
// is 0.
PD_HANDLER(drag_attr_values) {
    PD_UNUSED;
    t_object *a = jdrag_getobject(drag, 0);
    t_symbol *name = item_name(drag, 0);
    if (!a || !name || !pd_has_method(a, "getcurrentvalue")) return;
    long ac = 0;
    t_atom *av = nullptr;
    object_method(a, pd_sym("getcurrentvalue"), &ac, &av);
    if (ac > 0 && av) {
        if (attr_isbox(a)) {
            std::vector<t_atom> all(static_cast<size_t>(ac) + 1);
            atom_setsym(all.data(), name);
            for (long i = 0; i < ac; ++i) all[static_cast<size_t>(i) + 1] = av[i];
            jdrag_createmessage(drag, view, pd_sym("sendbox"), ac + 1, all.data());
        } else {
            jdrag_createmessage(drag, view, name, ac, av);
        }
    }
    if (av) sysmem_freeptr(av);
}

// With the hook only the first item's plain name is handed over; without it every item is pasted
// as a patcher insert.
PD_HANDLER(drag_snippet) {
    PD_UNUSED;
    if (!g_patcherview_hooks.snippet_drop) {
        insert_items(x, drag, view);
        return;
    }
    const std::string name = plain_name(drag, 0);
    if (!name.empty()) g_patcherview_hooks.snippet_drop(&x->ob, drag, 0, view, name.c_str());
}

} // namespace

extern "C" {

// Replaces the channel count reader drag_audiofile_buffer uses; null makes every buffer~ drop omit
// the count.
void patcher_drop_setchannelcount(long (*fn)(const char *name)) { s_channelcount = fn; }

// Adds the drag messages and handlers to the "jpatcher" class once; when that class is not found
// yet nothing is marked as added, so a later call tries again.
void patcher_drop_addmethods(void) {
    static bool added = false;
    t_class *c = added ? nullptr : class_findbyname(pd_sym("nobox"), pd_sym("jpatcher"));
    if (!c) return;
    added = true;
    class_addmethod(c, reinterpret_cast<method>(pd_acceptsdrag), "acceptsdrag", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(pd_couldacceptdrag), "couldacceptdrag", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(pd_dragenter), "dragenter", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(pd_dragmove), "dragmove", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(pd_dragexit), "dragexit", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(pd_dragdrop), "dragdrop", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(pd_dragfail), "dragfail", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(pd_insertdrag), "insertdrag", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(pd_isindrop), "isindrop", AT_CANT, 0);
    const struct {
        const char *name;
        method fn;
    } handlers[] = {
#define PD_ENTRY(n) {#n, reinterpret_cast<method>(n)}
        PD_ENTRY(drag_attr_attrui),     PD_ENTRY(drag_attr_dollarargs),   PD_ENTRY(drag_attr_noargs),
        PD_ENTRY(drag_attr_values),     PD_ENTRY(drag_message),           PD_ENTRY(drag_patcher_abstraction),
        PD_ENTRY(drag_patcher_subpatcher), PD_ENTRY(drag_patcher_insert), PD_ENTRY(drag_snippet),
        PD_ENTRY(drag_patcher_bpatcher), PD_ENTRY(drag_patcher_open),     PD_ENTRY(drag_object_new),
        PD_ENTRY(drag_prototype),       PD_ENTRY(drag_clipping_patcher),  PD_ENTRY(drag_file_message),
        PD_ENTRY(drag_image_fpic),      PD_ENTRY(drag_image_embedded),    PD_ENTRY(drag_audiofile_sound),
        PD_ENTRY(drag_movie_playlist),  PD_ENTRY(drag_dict_playlist),     PD_ENTRY(drag_audiofile_sfplay),
        PD_ENTRY(drag_audiofile_buffer), PD_ENTRY(drag_patcher_pfft),     PD_ENTRY(drag_patcher_poly),
        PD_ENTRY(drag_audioplugin_vst), PD_ENTRY(drag_kivolink),          PD_ENTRY(drag_movie_imovie),
        PD_ENTRY(drag_movie_qtmovie),   PD_ENTRY(drag_javascript_jsui),   PD_ENTRY(drag_javascript_js),
        PD_ENTRY(drag_text_text),       PD_ENTRY(drag_folder_folder),     PD_ENTRY(drag_shader_shader),
        PD_ENTRY(drag_shader_slab),     PD_ENTRY(drag_pass),              PD_ENTRY(drag_model),
        PD_ENTRY(drag_material),        PD_ENTRY(drag_quibdsp),           PD_ENTRY(drag_quibvxm),
        PD_ENTRY(drag_webpage_jweb),    PD_ENTRY(drag_folder_umenu),      PD_ENTRY(drag_color_bg),
        PD_ENTRY(drag_color_editingbg), PD_ENTRY(drag_patcher_dictionary), PD_ENTRY(drag_url),
        PD_ENTRY(drag_module),          PD_ENTRY(drag_patchermodule),
#undef PD_ENTRY
    };
    // Each name is the function's own name, matching the selectors in the tables, so jdrag_add's
    // selectors find these handlers.
    for (const auto &h : handlers) class_addmethod(c, h.fn, h.name, AT_CANT, 0);
    // Other names drops of these kinds arrive under, answered by the same handlers.
    class_addmethod(c, reinterpret_cast<method>(drag_patcher_bpatcher), "drag_clipping_bpatcher", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(drag_patcher_open), "drag_clipping_open", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(drag_kivolink), "drag_kivolink_akvd", AT_CANT, 0);
}

// The C entry points answer 0 for a null patcher.
long jpatcher_isindrop(t_object *patcher, t_jdrag **drag) {
    return patcher ? pd_isindrop(reinterpret_cast<t_jpatcher *>(patcher), drag) : 0;
}

long jpatcher_couldacceptdrag(t_object *patcher, t_jdrag *drag) {
    return patcher ? pd_couldacceptdrag(reinterpret_cast<t_jpatcher *>(patcher), drag) : 0;
}

} // extern "C"
