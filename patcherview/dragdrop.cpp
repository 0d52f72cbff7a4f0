/*
 * Drag and drop: the one drag record, its items, the offered drop actions,
 * the action menu, the helpers that make boxes at the drop point, and the
 * DragRecipient adapter between the UI library's drop callbacks and a
 * kernel receiver.
 *
 * Invariants:
 *   - one record per process, made on first use and never freed; a
 *     description names it by address and is decoded only by comparing
 *     addresses, never by reading through a parsed one;
 *   - the record owns its item and action lists; an item owns its source
 *     unless flags bit 0 or 1 marks it borrowed;
 *   - an action label is text, never a format: at most its first "%s" is
 *     replaced by the item's name, and labels built here already hold it;
 *   - file and colour drags are known by an identity symbol and rebuilt
 *     only when it changes.
 *
 * Main thread only: the record and the two static texts are unguarded.
 */
#include "patcherview/dragdrop.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "patcherview/patcherview_hooks.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"
#include "kivo/msgtext.h"
#include "kivo/stringobj.h"
#include "editing/controller_internal.h"
#include "patcherview/canvas_probe.h"
#include "prefs/translation.h"
#include "runtime/hash_internal.h"
#include "patcherview/menu_keyfeeder.h"

namespace {

// ---- records

struct t_dragitem {
    // Wraps one dragged source in a kernel object so the record's item list can hold it.
    // dragitem_free later decides from flags whether that source is released.
    t_object ob;
    void *source; // the dragged thing; owned unless flags & 3
    method fn;    // the maker's callback; never called
    // item_new's callers pass 0 for sources made here and 1 for those handed in through
    // jdrag_addsource. When an owned item is freed, bit 2 picks sysmem_freeptr over object_free.
    long flags;   // bit 0 or 1: borrowed; else owned, bit 2: a memory block
};

// One offered outcome of a drop. choose_from_menu shows its label, and jdrag_process_drop sends
// message with data to the receiver when the action is chosen, or when it is the only one.
struct t_dropaction {
    t_object ob;
    t_jdrag *drag;
    char *label;        // owned
    t_symbol *message;
    t_object *object;   // not owned
    // Passed as the last argument of the drop message. For "drag_applycolor" the menu reads it as
    // the attribute symbol whose colour fills the entry's icon.
    void *data;
    bool filled;        // the label holds the item's name already
};

// Source for one dropped file. name starts as the full conformed path, which shorten_name may
// replace on drop; dragrole holds kind_of's answer; hash is the identity of the whole file list.
struct t_filedrag {
    t_object ob;
    t_symbol *dragrole;
    t_symbol *name;
    t_symbol *hash;
};

// Source for a dropped URL. Text starting with "object:" gets dragrole "object" and keeps the rest
// as objectname; any other text gets role "url" and an empty objectname.
struct t_urldrag {
    t_object ob;
    t_symbol *dragrole;
    t_object *url; // t_string, owned
    t_symbol *objectname;
};

// Source for a dropped colour. Each of the four components is clamped to 0..1 before it is stored,
// and hash is the colour's text identity used to reuse the record.
struct t_colordrag {
    t_object ob;
    t_symbol *dragrole;
    double color[4];
    t_symbol *hash;
    t_symbol *label;
};

// Bounds both s_description and the longest text jdrag_fromstring accepts (255 bytes).
constexpr size_t kDescriptionSize = 256;
constexpr size_t kNameSize = 2048;
constexpr size_t kMenuEntrySize = 256;
// Period in milliseconds of the timer that resends "dragmove" while a drag has no actions yet.
constexpr int kPollMs = 500;

t_class *s_jdrag_class = nullptr;
t_class *s_item_class = nullptr;
t_class *s_action_class = nullptr;
t_class *s_filedrag_class = nullptr;
t_class *s_urldrag_class = nullptr;
t_class *s_colordrag_class = nullptr;
// The single record. jdrag_new empties and returns it on every call, so starting a new drag drops
// the items and actions of the previous one.
t_jdrag *s_drag = nullptr;
// jdrag_tostring writes here and answers this buffer, so each call overwrites the text returned by
// the last one.
char s_description[kDescriptionSize];
char s_itemname[kNameSize];

// Test hooks (canvas_probe.h).
long s_optionOverride = -1;
// One line per menu entry, "position label", plus " #aarrggbb" for colour entries;
// dragprobe_last_menu reads it.
std::string s_lastMenu;
// Run just before the menu pops up; dragprobe_process_drop uses it to start feeding keys.
std::function<void()> s_beforeMenu;

using kivo::classhelp::S;
using kivo::classhelp::M;

// Packs a long into a pointer-sized argument for object_method; answer undoes this for the
// method's result.
void *W(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }
long answer(void *r) { return static_cast<long>(reinterpret_cast<t_ptr_int>(r)); }

// A null object counts as having no method.
bool has_method(t_object *o, const char *name) { return o && my_object_getmethod(o, S(name)) != nullptr; }

// Copies at most size - 1 bytes, never ending inside a UTF-8 sequence.
void copy_cut(char *dst, size_t size, const char *src) {
    // Size must be at least 1. Example: src "aé" (bytes 61 C3 A9) with size 3 gives n = 2; src[2]
    // is a continuation byte, so n drops to 1 and only "a" is copied.
    size_t n = std::strlen(src);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xc0) == 0x80) --n;
    }
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// ---- item classes

void dragitem_free(t_dragitem *x) {
    // Borrowed sources (flags 1 or 2) and empty items are left alone.
    if (!x->source || (x->flags & 3)) return;
    if (x->flags & 4) sysmem_freeptr(x->source);
    else object_free(x->source);
}

// Frees only the label: the target object and data belong to the caller of jdrag_add.
void dropaction_free(t_dropaction *x) {
    if (x->label) sysmem_freeptr(x->label);
    x->label = nullptr;
}

void filedrag_getname(t_filedrag *x, t_symbol **name) {
    if (name) *name = x->name;
}
// Ignores null, so a file source's name never becomes null through "setname".
void filedrag_setname(t_filedrag *x, t_symbol *name) {
    if (name) x->name = name;
}
// File and colour sources hold only symbols and numbers, so they have nothing to release.
void nothing_free(t_object *) {}

void urldrag_getname(t_urldrag *x, t_symbol **name) {
    // Plain URL drags answer an empty name, so labels built from first_name show nothing for them.
    if (name) *name = x->dragrole == S("object") ? x->objectname : S("");
}
void urldrag_free(t_urldrag *x) {
    if (x->url) object_free(x->url);
    x->url = nullptr;
}

void colordrag_getname(t_colordrag *x, t_symbol **name) {
    if (name) *name = x->label ? x->label : S("");
}

// Creates each class once, on first need; every maker calls it before allocating.
void init_item_classes() {
    if (!s_item_class) s_item_class = class_new("dragitem", nullptr, M(dragitem_free), sizeof(t_dragitem), nullptr, 0);
    if (!s_action_class)
        s_action_class = class_new("dropaction", nullptr, M(dropaction_free), sizeof(t_dropaction), nullptr, 0);
}

// Registered in the "nobox" namespace. getname and setname are AT_CANT, so they are reached only
// through object_method; dragrole is an attribute so that jdrag_matchdragrole can read it.
void init_filedrag_class() {
    if (s_filedrag_class) return;
    t_class *c = class_new("filedrag", nullptr, M(nothing_free), sizeof(t_filedrag), nullptr, 0);
    class_addmethod(c, M(filedrag_getname), "getname", AT_CANT, 0);
    class_addmethod(c, M(filedrag_setname), "setname", AT_CANT, 0);
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, offsetof(t_filedrag, dragrole)));
    class_register(S("nobox"), c);
    s_filedrag_class = c;
}

void init_urldrag_class() {
    if (s_urldrag_class) return;
    t_class *c = class_new("urldrag", nullptr, M(urldrag_free), sizeof(t_urldrag), nullptr, 0);
    class_addmethod(c, M(urldrag_getname), "getname", AT_CANT, 0);
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, offsetof(t_urldrag, dragrole)));
    class_addattr(c, attr_offset_new("url", S("object"), 0, nullptr, nullptr, offsetof(t_urldrag, url)));
    class_register(S("nobox"), c);
    s_urldrag_class = c;
}

void init_colordrag_class() {
    if (s_colordrag_class) return;
    t_class *c = class_new("colordrag", nullptr, M(nothing_free), sizeof(t_colordrag), nullptr, 0);
    class_addmethod(c, M(colordrag_getname), "getname", AT_CANT, 0);
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, offsetof(t_colordrag, dragrole)));
    // Four float64 values set through jgraphics_attr_setrgba. The "paint" attribute-attribute is
    // added only when the array attribute could be made.
    if (t_object *a = attr_offset_array_new("color", S("float64"), 4, 0, nullptr, M(jgraphics_attr_setrgba), 0,
                                            offsetof(t_colordrag, color))) {
        class_addattr(c, a);
        class_attr_addattr_parse(c, "color", "paint", S("long"), 0, "1");
    }
    class_addattr(c, attr_offset_new("label", S("symbol"), 0, nullptr, nullptr, offsetof(t_colordrag, label)));
    class_register(S("nobox"), c);
    s_colordrag_class = c;
}

// An item owning (flags 0) or borrowing (flags 1) source.
t_dragitem *item_new(void *source, method fn, long flags) {
    init_item_classes();
    auto *it = static_cast<t_dragitem *>(object_alloc(s_item_class));
    if (!it) return nullptr;
    it->source = source;
    it->fn = fn;
    it->flags = flags;
    return it;
}

// Answers null for a missing record or list, or for a negative index.
t_dragitem *item_at(t_jdrag *drag, long index) {
    if (!drag || !drag->items || index < 0) return nullptr;
    return static_cast<t_dragitem *>(linklist_getindex(drag->items, index));
}

t_object *source_at(t_jdrag *drag, long index) {
    t_dragitem *it = item_at(drag, index);
    return it ? static_cast<t_object *>(it->source) : nullptr;
}

// The source's "getname" answer, or null.
t_symbol *name_of(t_object *source) {
    if (!has_method(source, "getname")) return nullptr;
    t_symbol *name = nullptr;
    object_method(source, S("getname"), &name);
    return name;
}

// Never null: answers "" when there is no first item or it has no name. Every built label uses
// this name.
t_symbol *first_name(t_jdrag *drag) {
    t_symbol *s = name_of(source_at(drag, 0));
    return s ? s : S("");
}

// Replaces both lists with fresh empty ones. It also clears hash, so the next jdrag_newhash treats
// any identity as new, and resets forcemenu.
void empty_record(t_jdrag *x) {
    if (x->items) object_free(x->items);
    if (x->actions) object_free(x->actions);
    x->items = linklist_new();
    x->actions = linklist_new();
    x->hash = nullptr;
    x->forcemenu = 0;
}

// ---- the record's class

void jdrag_setglobalcoords(t_jdrag *x, long gx, long gy) {
    // Screen position where choose_from_menu pops up the action menu.
    x->global_x = static_cast<int32_t>(gx);
    x->global_y = static_cast<int32_t>(gy);
}
// Method-table forms of the exported calls, registered on the record class by jdrag_initclass.
long jdrag_m_matchdragrole(t_jdrag *x, t_symbol *role, long flags) { return jdrag_matchdragrole(x, role, flags); }
t_object *jdrag_m_getobject(t_jdrag *x, long index) { return jdrag_getobject(x, index); }

// A probe override of 0 or more wins over the real modifier keys; -1 means read the keyboard.
bool option_held() {
    if (s_optionOverride >= 0) return s_optionOverride != 0;
    return (jkeyboard_getcurrentmodifiers_realtime() & eAltKey) != 0;
}

// The menu entry of an action: the label with its first "%s" (if it is not
// filled already) replaced by the name, cut to the entry's size.
std::string menu_entry(const t_dropaction *a, const char *name) {
    std::string text = a->label ? a->label : "";
    if (!a->filled) {
        const size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, name);
    }
    char buf[kMenuEntrySize];
    copy_cut(buf, sizeof buf, text.c_str());
    return buf;
}

// A 10 x 10 icon filled with colour (transparent when null).
t_jsurface *icon_new(const t_jrgba *colour) {
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 10, 10);
    if (s && colour) {
        t_jgraphics *g = jgraphics_create(s);
        jgraphics_set_source_jrgba(g, colour);
        jgraphics_paint(g);
        jgraphics_destroy(g);
    }
    return s;
}

// The action menu; the chosen position, -1 when dismissed.
long choose_from_menu(t_jdrag *drag, long n) {
    // Copied so the name stays valid while the menu runs.
    const std::string name = first_name(drag)->name;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return -1;
    jpopupmenu_setstandardstyle(menu, 1, 0, 11);
    // One transparent icon shared by every non-colour entry and destroyed once at the end; icons
    // collects only the per-entry surfaces, so blank is not destroyed twice.
    t_jsurface *blank = icon_new(nullptr);
    std::vector<t_jsurface *> icons;
    s_lastMenu.clear();
    for (long i = 0; i < n; ++i) {
        auto *a = static_cast<t_dropaction *>(linklist_getindex(drag->actions, i));
        if (!a) continue;
        t_jsurface *icon = blank;
        uint32_t argb = 0;
        // A colour action shows the target object's current value of the attribute named by data;
        // argb is written to s_lastMenu so probes can check it.
        if (a->message == S("drag_applycolor") && a->object) {
            t_jrgba c{0, 0, 0, 0};
            t_symbol *attr = static_cast<t_symbol *>(a->data);
            if (attr) object_attr_getjrgba(a->object, attr, &c);
            if ((icon = icon_new(&c))) icons.push_back(icon);
            else icon = blank;
            argb = juce_color_from_jrgba(c).getARGB();
        }
        const std::string entry = menu_entry(a, name.c_str());
        // Ids start at 1, because the popup answers 0 when dismissed.
        jpopupmenu_additem(menu, static_cast<int>(i + 1), entry.c_str(), nullptr, 0, 0, icon);
        char line[kMenuEntrySize + 32];
        std::snprintf(line, sizeof line, "%ld %s", i + 1, entry.c_str());
        s_lastMenu += line;
        if (argb) {
            char hex[16];
            std::snprintf(hex, sizeof hex, " #%08x", argb);
            s_lastMenu += hex;
        }
        s_lastMenu += "\n";
    }
    // Must run before jpopupmenu_popup, which does not return until the menu closes.
    if (s_beforeMenu) s_beforeMenu();
    const int chosen = jpopupmenu_popup(
        menu, t_pt{static_cast<double>(drag->global_x), static_cast<double>(drag->global_y)}, 0);
    jpopupmenu_destroy(menu);
    for (t_jsurface *s : icons) jgraphics_surface_destroy(s);
    if (blank) jgraphics_surface_destroy(blank);
    // Example: picking the third entry returns id 3, giving position 2; dismissing returns 0,
    // giving -1.
    return static_cast<long>(chosen) - 1;
}

// Adds an action; filled: the label already holds the item's name.
void add_action(t_jdrag *drag, t_object *object, t_symbol *message, const char *label, void *data, bool filled) {
    // Does nothing until the record has an action list, that is, until jdrag_new has run on it.
    if (!drag || !drag->actions) return;
    init_item_classes();
    auto *a = static_cast<t_dropaction *>(object_alloc(s_action_class));
    if (!a) return;
    a->drag = drag;
    const char *text = label ? label : "";
    const size_t n = std::strlen(text) + 1;
    // The label is copied with its terminator into a block that dropaction_free releases; a null
    // label becomes "".
    a->label = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n)));
    if (a->label) std::memcpy(a->label, text, n);
    a->message = message;
    a->object = object;
    a->data = data;
    a->filled = filled;
    linklist_append(drag->actions, a);
}

// The message-box connect offer when the box's patcher is unlocked.
void add_connect_offer(t_jdrag *drag, t_object *box, t_symbol *message, const char *name) {
    // The patcher-level lock always reads 1 here: the user's lock is its
    // view's.
    t_object *p = box ? jbox_get_patcher(box) : nullptr;
    // The box's first view decides: no view, or a locked one, means no connect offer.
    t_object *v = p ? jpatcher_get_firstview(p) : nullptr;
    if (!v || patcherview_get_locked(v)) return;
    char label[kNameSize];
    // Translated text that already holds both the message name and the item name, hence filled =
    // true.
    sprintf_tr(label, sizeof label, "Connect a message box containing %s %s to this object",
               message ? message->name : "", name);
    add_action(drag, box, S("drag_jbox_connect"), label, message, true);
}

// The file-kind name of a file in a folder ("folder" for folders).
t_symbol *kind_of(const char *filename, short path) {
    // An empty filename means the path names a folder.
    if (!filename[0]) return S("folder");
    t_fourcc type = 0;
    fileformat_filetype(filename, path, &type, nullptr, 0, 1);
    char suffix[FILEFORMAT_SUFFIX_MAX];
    suffix[0] = '\0';
    fileformat_suffix(filename, suffix);
    t_symbol *typesym = S("");
    // typesym stays "" when the file has no known type, and the kind is then looked up by suffix
    // alone.
    if (type) fileformat_filetypetosym(type, &typesym);
    t_symbol *k = filekind_suffixtokindname(S(suffix), typesym);
    // Falls back to "file" when no kind name is found.
    return k && k->name[0] ? k : S("file");
}

t_object *filedrag_new(t_symbol *identity, t_symbol *name, t_symbol *kind) {
    init_filedrag_class();
    auto *x = static_cast<t_filedrag *>(object_alloc(s_filedrag_class));
    if (!x) return nullptr;
    x->hash = identity;
    x->name = name;
    x->dragrole = kind;
    return &x->ob;
}

// The dropped file's name when its bare name finds the same file through
// the search path; the full path otherwise.
void shorten_name(t_object *source) {
    // Example: "/a/b/x.txt" splits into folder /a/b and "x.txt". If looking up "x.txt" through the
    // search path finds the same folder, the source is renamed "x.txt"; otherwise the full path
    // stays.
    t_symbol *name = name_of(source);
    if (!name || !name->name[0] || std::strlen(name->name) >= KIVO_PATH_MAX) return;
    short folder = 0;
    char filename[KIVO_PATH_MAX];
    filename[0] = '\0';
    // A name that cannot be split is looked up whole.
    if (path_frompathname(name->name, &folder, filename) != 0 || !filename[0]) copy_cut(filename, sizeof filename, name->name);
    char lookup[KIVO_PATH_MAX];
    copy_cut(lookup, sizeof lookup, filename);
    short found = 0;
    t_fourcc type = 0;
    if (locatefile_extended_flags(lookup, &found, &type, nullptr, 0, LOCATEFILE_SKIP_COLLECTIVES | LOCATEFILE_SKIP_DEFAULT) != 0)
        return;
    if (filename[0] && found == folder && has_method(source, "setname")) object_method(source, S("setname"), S(filename));
}

// Sends a drag message and answers its word result.
long send(t_object *receiver, const char *msg, void *a = nullptr, void *b = nullptr, void *c = nullptr,
          void *d = nullptr, void *e = nullptr, void *f = nullptr) {
    // A receiver without the method gets nothing, and the result reads as 0.
    if (!has_method(receiver, msg)) return 0;
    return answer(object_method(receiver, S(msg), a, b, c, d, e, f));
}

} // namespace

// ---- exported operations

extern "C" {

void jdrag_initclass(void) {
    KIVO_ASSERT_MAIN_THREAD();
    // Runs once. It is also called from jdrag_new, so the record class exists before the first
    // allocation.
    if (s_jdrag_class) return;
    init_item_classes();
    t_class *c = class_new("jdrag", nullptr, nullptr, sizeof(t_jdrag), nullptr, 0);
    class_addmethod(c, M(jdrag_setglobalcoords), "setglobalcoords", AT_CANT, 0);
    class_addmethod(c, M(jdrag_m_matchdragrole), "matchdragrole", AT_CANT, 0);
    class_addmethod(c, M(jdrag_m_getobject), "getobject", AT_CANT, 0);
    class_addattr(c, attr_offset_new("forcemenu", S("char"), 0, nullptr, nullptr, offsetof(t_jdrag, forcemenu)));
    class_register(S("nobox"), c);
    s_jdrag_class = c;
    // Object boxes read dropped items into the object they hold.
    if (t_class *nb = class_findbyname(S("box"), S("newobj")))
        class_addmethod(nb, M(jdrag_newobj_message), "drag_newobj_message", AT_CANT, 0);
}

t_jdrag *jdrag_new(void) {
    KIVO_ASSERT_MAIN_THREAD();
    // The record is allocated on the first call only and never freed; each later call just empties
    // it.
    if (!s_drag) {
        jdrag_initclass();
        s_drag = static_cast<t_jdrag *>(object_alloc(s_jdrag_class));
        if (!s_drag) return nullptr;
    }
    empty_record(s_drag);
    return s_drag;
}

void jdrag_addsource(t_jdrag *drag, t_object *source, method fn) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!drag || !drag->items) return;
    if (t_dragitem *it = item_new(source, fn, 1)) linklist_append(drag->items, it);
}

const char *jdrag_tostring(t_jdrag *drag) {
    KIVO_ASSERT_MAIN_THREAD();
    // The record's address as text; this is what a drag description carries.
    std::snprintf(s_description, sizeof s_description, "%p", static_cast<void *>(drag));
    return s_description;
}

t_jdrag *jdrag_fromstring(const char *text) {
    KIVO_ASSERT_MAIN_THREAD();
    // Only the live record's own text decodes; the parsed number is
    // compared, never followed.
    if (!text || !s_drag) return nullptr;
    const size_t n = strnlen(text, kDescriptionSize);
    // Empty text, or text of 256 bytes or more, is rejected before parsing.
    if (n == 0 || n >= kDescriptionSize) return nullptr;
    char mine[kDescriptionSize];
    std::snprintf(mine, sizeof mine, "%p", static_cast<void *>(s_drag));
    void *p = nullptr;
    int used = 0;
    // %n requires the whole text to be consumed; for example, a trailing space makes used differ
    // from n.
    if (std::sscanf(text, "%p%n", &p, &used) != 1 || used != static_cast<int>(n)) return nullptr;
    // Both the parsed address and the exact spelling must match the live record, so other
    // spellings of the same address are refused.
    if (p != static_cast<void *>(s_drag) || std::strcmp(text, mine) != 0) return nullptr;
    if (s_drag->ob.magic != KIVO_OBJECT_MAGIC) return nullptr;
    return s_drag;
}

const char *jdrag_color_tostring(t_symbol *label, double red, double green, double blue, double alpha) {
    KIVO_ASSERT_MAIN_THREAD();
    init_colordrag_class();
    // Example: red 1.5 becomes 1.0 and -0.2 becomes 0.0; comparisons with NaN are false, so NaN
    // also becomes 0.
    auto unit = [](double v) { return v >= 0 ? (v <= 1 ? v : 1.0) : 0.0; }; // NaN becomes 0
    const double rgba[4] = {unit(red), unit(green), unit(blue), unit(alpha)};
    const juce::Colour colour = juce::Colour::fromFloatRGBA(static_cast<float>(rgba[0]), static_cast<float>(rgba[1]),
                                                            static_cast<float>(rgba[2]), static_cast<float>(rgba[3]));
    // juce's colour text is the identity, so a repeat of the same clamped colour reuses the record
    // and only updates its label.
    t_symbol *identity = S(colour.toString().toRawUTF8());
    bool isnew = false;
    t_jdrag *drag = jdrag_newhash(identity, &isnew);
    if (!drag) return "";
    if (isnew) {
        auto *x = static_cast<t_colordrag *>(object_alloc(s_colordrag_class));
        if (x) {
            x->dragrole = S("color");
            for (int i = 0; i < 4; ++i) x->color[i] = rgba[i];
            x->hash = identity;
            x->label = label ? label : S("");
            if (t_dragitem *it = item_new(x, nullptr, 0)) linklist_append(drag->items, it);
            else object_free(x);
        }
    } else if (t_object *src = source_at(drag, 0); src && object_classname(src) == S("colordrag")) {
        reinterpret_cast<t_colordrag *>(src)->label = label ? label : S("");
    }
    return jdrag_tostring(drag);
}

const char *jdrag_url_tostring(const char *url) {
    KIVO_ASSERT_MAIN_THREAD();
    init_urldrag_class();
    const char *text = url ? url : "";
    // If the current record already carries the same URL text, its description is answered without
    // rebuilding it.
    if (t_object *src = source_at(s_drag, 0); src && object_classname(src) == S("urldrag")) {
        auto *u = reinterpret_cast<t_urldrag *>(src);
        const char *old = u->url ? string_getptr(reinterpret_cast<t_string *>(u->url)) : nullptr;
        if (old && std::strcmp(old, text) == 0) return jdrag_tostring(s_drag);
    }
    auto *x = static_cast<t_urldrag *>(object_alloc(s_urldrag_class));
    if (!x) return "";
    x->url = reinterpret_cast<t_object *>(string_new(text));
    // Example: "object:foo" gives role "object" and objectname "foo"; "http:..." gives role "url".
    const bool object = std::strncmp(text, "object:", 7) == 0;
    x->dragrole = S(object ? "object" : "url");
    x->objectname = object ? S(text + 7) : S("");
    // Empties the record and clears its hash, so a following colour or file drag is rebuilt rather
    // than reused.
    t_jdrag *drag = jdrag_new();
    t_dragitem *it = drag ? item_new(x, nullptr, 0) : nullptr;
    if (!it) {
        object_free(x);
        return "";
    }
    linklist_append(drag->items, it);
    return jdrag_tostring(drag);
}

long jdrag_itemcount(t_jdrag *drag) {
    KIVO_ASSERT_MAIN_THREAD();
    return drag && drag->items ? static_cast<long>(linklist_getsize(drag->items)) : 0;
}

t_object *jdrag_getobject(t_jdrag *drag, long index) { return source_at(drag, index); }

// Answers the shared static buffer, which is empty when the item has no name; each call overwrites
// it.
char *jdrag_getitemstring(t_jdrag *drag, long index, long quote, long quoteflags) {
    KIVO_ASSERT_MAIN_THREAD();
    s_itemname[0] = '\0';
    t_symbol *name = name_of(source_at(drag, index));
    if (!name) return s_itemname;
    if (quote) {
        // quotestring_copy needs the text's length plus 7 bytes.
        char cut[kNameSize - 8];
        copy_cut(cut, sizeof cut, name->name);
        quotestring_copy(cut, s_itemname, quoteflags);
    } else {
        copy_cut(s_itemname, sizeof s_itemname, name->name);
    }
    return s_itemname;
}

// Example: "/a/b/sound.wav" keeps "sound.wav" after the last slash, then drops a suffix that
// matches the type list made by typelist_make.
t_symbol *jdrag_getitemsymbol(t_jdrag *drag, long index) {
    KIVO_ASSERT_MAIN_THREAD();
    t_symbol *name = name_of(source_at(drag, index));
    if (!name) return S("");
    const char *base = std::strrchr(name->name, '/');
    char buf[kNameSize];
    copy_cut(buf, sizeof buf, base ? base + 1 : name->name);
    t_fourcc types[TYPELIST_SIZE];
    short n = 0;
    typelist_make(types, 1, &n);
    fileformat_stripsuffix(buf, types, n);
    return S(buf);
}

// On success the caller owns *atoms and must free it with sysmem_freeptr; items without a name
// give "". Zero items leave *count 0 and *atoms null.
void jdrag_attribute_getnames(t_jdrag *drag, long *count, t_atom **atoms) {
    KIVO_ASSERT_MAIN_THREAD();
    if (count) *count = 0;
    if (atoms) *atoms = nullptr;
    const long n = jdrag_itemcount(drag);
    if (!count || !atoms || n <= 0) return;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n * sizeof(t_atom))));
    if (!av) return;
    for (long i = 0; i < n; ++i) {
        t_symbol *s = name_of(source_at(drag, i));
        atom_setsym(av + i, s ? s : S(""));
    }
    *count = n;
    *atoms = av;
}

// Flags bit 0 means any item may match; otherwise every item must. Example: items with roles
// "file" and "folder" and role "file" give 1 with flags 1 and 0 with flags 0. Sources that are
// null are skipped, and no items give 0.
long jdrag_matchdragrole(t_jdrag *drag, t_symbol *role, long flags) {
    KIVO_ASSERT_MAIN_THREAD();
    const long n = jdrag_itemcount(drag);
    long result = 0;
    for (long i = 0; i < n; ++i) {
        t_object *src = source_at(drag, i);
        if (!src) continue;
        long ac = 0;
        t_atom *av = nullptr;
        t_symbol *value = nullptr;
        if (object_attr_getvalueof(src, S("dragrole"), &ac, &av) == 0 && ac > 0 && av && atom_gettype(av) == AT_SYM)
            value = atom_getsym(av);
        const bool hasValue = ac > 0;
        // The attribute value block is freed whether or not it matched.
        if (av) sysmem_freeptr(av);
        if (flags & 1) {
            if (hasValue && value == role) return 1;
            continue;
        }
        if (!hasValue || value != role) return 0;
        result = 1;
    }
    return result;
}

long jdrag_actioncount(t_jdrag *drag) {
    KIVO_ASSERT_MAIN_THREAD();
    return drag && drag->actions ? static_cast<long>(linklist_getsize(drag->actions)) : 0;
}

// Replaces the action list with an empty one, so the receiver's next "acceptsdrag" starts from
// nothing.
void jdrag_clearactions(t_jdrag *drag) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!drag) return;
    if (drag->actions) object_free(drag->actions);
    drag->actions = linklist_new();
}

// Not filled: the first "%s" in the label is replaced by the item name when the menu is built.
void jdrag_add(t_jdrag *drag, t_object *object, t_symbol *message, const char *label, void *data) {
    KIVO_ASSERT_MAIN_THREAD();
    add_action(drag, object, message, label, data, false);
}

// The read action has no target object; its data is the message. The object's "#B" entry gives its
// box, which also gets the connect offer when its patcher view is unlocked.
void jdrag_object_add(t_jdrag *drag, t_object *object, t_symbol *message) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!drag) return;
    const char *name = first_name(drag)->name;
    char label[kNameSize];
    sprintf_tr(label, sizeof label, "Read %s into this object", name);
    add_action(drag, nullptr, S("drag_newobj_message"), label, message, true);
    t_object *box = nullptr;
    if (object) object_obex_lookup(object, S("#B"), &box);
    if (box) add_connect_offer(drag, box, message, name);
}

// Same as jdrag_object_add, but the read action targets the box and its label names the message.
void jdrag_box_add(t_jdrag *drag, t_object *box, t_symbol *message) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!drag) return;
    const char *name = first_name(drag)->name;
    char label[kNameSize];
    sprintf_tr(label, sizeof label, "Read %s into this object (using message %s)", name,
               message ? message->name : "");
    add_action(drag, box, S("drag_jbox_message"), label, message, true);
    add_connect_offer(drag, box, message, name);
}

// The drop point in view coordinates, rounded by jdrag_process_drop; 0 when there is no record.
void jdrag_getlocation(t_jdrag *drag, t_object *, double *x, double *y) {
    KIVO_ASSERT_MAIN_THREAD();
    if (x) *x = drag ? drag->location_x : 0;
    if (y) *y = drag ? drag->location_y : 0;
}

// Makes the next jdrag_createobject place its box relative to this box; that call consumes the
// setting.
void jdrag_setboxlocation(t_jdrag *drag, t_object *box) {
    KIVO_ASSERT_MAIN_THREAD();
    if (drag) drag->boxlocation = box;
}

// Stores the rounded drop point, picks an action, lets the first source change selectdropped, then
// sends the action's message to the receiver.
void jdrag_process_drop(t_jdrag *drag, t_object *receiver, t_object *view, double x, double y) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!drag) return;
    const long n = jdrag_actioncount(drag);
    // Halves round up, as everywhere in the editor's geometry.
    auto whole = [](double v) {
        if (!std::isfinite(v)) return int32_t{0};
        const double r = std::floor(v + 0.5);
        return static_cast<int32_t>(r < -2147483648.0 ? -2147483648.0 : r > 2147483647.0 ? 2147483647.0 : r);
    };
    drag->location_x = whole(x);
    drag->location_y = whole(y);
    const bool option = option_held();
    // Brings the process to the front before a menu may appear; only done when juce's message
    // manager already exists.
    if (option && juce::MessageManager::getInstanceWithoutCreating()) juce::Process::makeForegroundProcess();
    long choice = 0;
    // The menu appears only with two or more actions and Alt held or forcemenu set; otherwise the
    // first action (choice 0) runs.
    if (n >= 2 && (option || drag->forcemenu)) choice = choose_from_menu(drag, n);
    // A dismissed menu (-1) or an empty list leaves a null, so nothing is sent.
    auto *a = choice >= 0 && choice < n ? static_cast<t_dropaction *>(linklist_getindex(drag->actions, choice)) : nullptr;
    if (!a) return;
    // Starts at 1; a source answering "selectdropped" can change it through the pointer, and
    // jdrag_createobject reads it.
    drag->selectdropped = 1;
    if (t_object *src = source_at(drag, 0); has_method(src, "selectdropped"))
        object_method(src, S("selectdropped"), &drag->selectdropped);
    // The action may start a new drag, which empties the list: keep what
    // is sent.
    t_symbol *message = a->message;
    void *data = a->data;
    // Sends the drag, a null, the view and the action's data.
    if (receiver && message) object_method(receiver, message, drag, nullptr, view, data);
}

t_object *jdrag_createobject(t_jdrag *drag, t_object *view, t_dictionary *box, long index) {
    KIVO_ASSERT_MAIN_THREAD();
    // Takes the box dictionary: it is freed on every early failure below.
    if (!box) return nullptr;
    if (!drag || !view) {
        object_free(box);
        return nullptr;
    }
    // Example: index 2 shifts the box 30 units right and down from the drop point.
    const double offset = 15.0 * static_cast<double>(index);
    double x = drag->location_x + offset, y = drag->location_y + offset;
    long flags = NEWOBJ_FRONT;
    // With a box set by jdrag_setboxlocation, placement starts from that box's rectangle, 40 units
    // higher, and asks to avoid collisions; the box is cleared first, so only this creation uses
    // it.
    if (t_object *near = drag->boxlocation) {
        drag->boxlocation = nullptr;
        t_rect r{};
        jbox_get_rect_for_view(near, view, &r);
        x = r.x + offset;
        y = r.y + offset - 40;
        flags = NEWOBJ_FRONT | NEWOBJ_AVOIDCOLLISION;
    }
    t_object *patcher = patcherview_get_patcher(view);
    // A rectangle or position the caller supplied is kept as given.
    if (!dictionary_hasentry(box, S("patching_rect"))) {
        // A box made without a size would have none: a class that has one
        // of its own is made at it.
        t_symbol *cls = nullptr;
        double w = 0, h = 0;
        t_atom r[4];
        atom_setfloat(r, x);
        atom_setfloat(r + 1, y);
        // The class's own default size gives a full rectangle; otherwise only a position is set.
        if (dictionary_getsym(box, S("kivoclass"), &cls) == 0 && jdrag_class_defaultsize(patcher, cls, &w, &h)) {
            atom_setfloat(r + 2, w);
            atom_setfloat(r + 3, h);
            dictionary_appendatoms(box, S("patching_rect"), 4, r);
        } else {
            dictionary_appendatoms(box, S("patching_position"), 2, r);
        }
    }
    if (drag->selectdropped) flags |= NEWOBJ_SELECT;
    t_jpatchercontroller *controller = patcher ? jpatcher_getcontroller(patcher) : nullptr;
    if (!controller) {
        object_free(box);
        return nullptr;
    }
    // The view is set only around the creation, then reset to null.
    jpatchercontroller_setpatcherview(controller, view);
    t_object *made = jpatchercontroller_createobject(controller, box, flags);
    jpatchercontroller_setpatcherview(controller, nullptr);
    // The source at the same index as the box is told which object it produced.
    if (made)
        if (t_object *src = source_at(drag, index); has_method(src, "dragobjectcreated"))
            object_method(src, S("dragobjectcreated"), made);
    return made;
}

t_object *jdrag_createnewobj(t_jdrag *drag, t_object *view, const char *classname, const char *argument) {
    KIVO_ASSERT_MAIN_THREAD();
    t_dictionary *d = dictionary_sprintf("@kivoclass newobj");
    if (!d) return nullptr;
    // Example: "coll" and "x.txt" give "coll x.txt"; a null argument leaves a trailing space.
    const std::string text = std::string(classname ? classname : "") + " " + (argument ? argument : "");
    dictionary_appendstring(d, S("text"), text.c_str());
    return jdrag_createobject(drag, view, d, 0);
}

t_object *jdrag_createmessage(t_jdrag *drag, t_object *view, t_symbol *selector, long argc, t_atom *argv) {
    KIVO_ASSERT_MAIN_THREAD();
    t_dictionary *d = dictionary_sprintf("@kivoclass message");
    if (!d) return nullptr;
    // The selector, a space, then the atoms as text; with no atoms the text ends in a space.
    std::string text = selector ? selector->name : "";
    text += " ";
    if (argc > 0 && argv) {
        long size = 0;
        char *atoms = nullptr;
        if (atom_gettext(argc, argv, &size, &atoms, KIVO_GETTEXT_TWODIGITS) == 0 && atoms) text += atoms;
        if (atoms) sysmem_freeptr(atoms);
    }
    dictionary_appendstring(d, S("text"), text.c_str());
    return jdrag_createobject(drag, view, d, 0);
}

} // extern "C"

// ---- default sizes

bool jdrag_class_defaultsize(t_object *patcher, t_symbol *cls, double *w, double *h) {
    // Reads the default patching_rect of the class found in the patcher's class namespace, or in
    // "box" when the patcher has none; it counts only with four values and a positive width and
    // height.
    if (!cls || !w || !h) return false;
    t_symbol *ns = patcher ? object_attr_getsym(patcher, S("classnamespace")) : nullptr;
    t_class *c = class_findbyname(ns && ns->name[0] ? ns : S("box"), cls);
    t_object *attr = c ? class_attr_get(c, S("patching_rect")) : nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    bool found = false;
    if (attr && !object_attr_getvalueof(attr, S("default"), &ac, &av) && ac >= 4 && av &&
        atom_getfloat(av + 2) > 0 && atom_getfloat(av + 3) > 0) {
        *w = atom_getfloat(av + 2);
        *h = atom_getfloat(av + 3);
        found = true;
    }
    if (av) sysmem_freeptr(av);
    return found;
}

// ---- identity of file and colour drags

t_jdrag *jdrag_newhash(t_symbol *identity, bool *isnew) {
    if (isnew) *isnew = false;
    // The same non-null identity reuses the live record without emptying it; a null identity
    // always starts a new one.
    if (s_drag && identity && s_drag->hash == identity) return s_drag;
    t_jdrag *drag = jdrag_new();
    if (!drag) return nullptr;
    drag->hash = identity;
    if (isnew) *isnew = true;
    return drag;
}

// Each name ends in a NUL, so ["ab","c"] and ["a","bc"] join differently; the MD5 digest text
// becomes the symbol. An empty list or a failed hash gives "".
t_symbol *jdrag_filelist_identity(const std::vector<std::string> &names) {
    std::string joined;
    for (const std::string &n : names) {
        joined += n;
        joined += '\0';
    }
    char *digest = nullptr;
    if (joined.empty() || md5_hash(joined.data(), static_cast<long>(joined.size()), &digest) != 0 || !digest)
        return S("");
    t_symbol *s = S(digest);
    sysmem_freeptr(digest);
    return s;
}

// ---- object boxes: "drag_newobj_message"

void jdrag_newobj_message(t_object *box, t_jdrag *drag, void *, t_object *, t_symbol *selector) {
    // Sends the selector once per item with that item's unquoted name; for example, two dropped
    // files send two messages to the box's object.
    t_object *inner = box ? jbox_get_object(box) : nullptr;
    if (!inner || !selector || !drag) return;
    const long n = jdrag_itemcount(drag);
    for (long i = 0; i < n; ++i) {
        t_atom a;
        atom_setsym(&a, gensym(jdrag_getitemstring(drag, i, 0, 0)));
        typedmess(inner, selector, 1, &a);
    }
}

// ---- jdragActionStash

jdragActionStash::jdragActionStash(t_jdrag *d) : drag(d), setAside(d ? d->actions : nullptr) {
    if (drag) drag->actions = linklist_new();
}

jdragActionStash::~jdragActionStash() {
    if (!drag) return;
    // If the drag is refused, the new list is dropped and the earlier one restored; if it is
    // accepted, the earlier list is freed and the new one kept.
    if (refused) {
        if (drag->actions) object_free(drag->actions);
        drag->actions = setAside;
    } else if (setAside) {
        object_free(setAside);
    }
}

// ---- DragRecipient

DragRecipient::DragRecipient(juce::Component *recipient) : recipientComponent(recipient) {}

DragRecipient::~DragRecipient() { stopTimer(); }

// The receiver is fetched until one is found, then kept.
bool DragRecipient::fetchReceiver() {
    if (!receiver) receiver = getDragReceiver();
    return receiver != nullptr;
}

t_jdrag *DragRecipient::getDrag(const juce::var &description) {
    if (!fetchReceiver()) return nullptr;
    // The reference is refreshed on each call, even when the description does not decode.
    reference = getDragReference();
    if (!description.isString()) return nullptr;
    return jdrag_fromstring(description.toString().toRawUTF8());
}

void DragRecipient::clearClue() { kivo::view::clue_clear(); }

bool DragRecipient::isInterestedInDragSource(const SourceDetails &details) {
    t_jdrag *drag = getDrag(details.description);
    if (!drag || !has_method(receiver, "acceptsdrag")) return false;
    jdrag_clearactions(drag);
    // A refusal from "acceptsdrag" still lets "couldacceptdrag" answer yes; actions are cleared
    // first so they are rebuilt.
    if (send(receiver, "acceptsdrag", drag, reference)) return true;
    return send(receiver, "couldacceptdrag", drag, reference) != 0;
}

void DragRecipient::itemDragEnter(const SourceDetails &details) {
    t_jdrag *drag = getDrag(details.description);
    if (!drag) return;
    juce::Component *source = details.sourceComponent.get();
    send(receiver, "dragenter", drag, reference, source, W(details.localPosition.x), W(details.localPosition.y));
    // With no actions yet, the timer keeps sending "dragmove" so the receiver can offer some while
    // the mouse rests.
    if (jdrag_actioncount(drag) == 0) {
        pendingDrag = drag;
        pendingSource = source;
        startTimer(kPollMs);
    }
}

void DragRecipient::itemDragMove(const SourceDetails &details) {
    t_jdrag *drag = getDrag(details.description);
    if (!drag) return;
    dragMoveInternal(drag, details.sourceComponent.get(), details.localPosition.x, details.localPosition.y);
}

void DragRecipient::dragMoveInternal(t_jdrag *drag, juce::Component *source, int x, int y) {
    if (!drag || !receiver) return;
    t_ptr_int changed = 0;
    // The receiver sets changed to ask for a new query: the actions are then rebuilt by
    // "acceptsdrag".
    send(receiver, "dragmove", drag, reference, source, W(x), W(y), &changed);
    if (changed) {
        jdrag_clearactions(drag);
        send(receiver, "acceptsdrag", drag, reference);
    }
}

// Converts the mouse's screen position to recipient coordinates; without a recipient component it
// stays in screen coordinates.
void DragRecipient::timerCallback() {
    if (!pendingDrag) {
        stopTimer();
        return;
    }
    juce::Point<int> p = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    if (recipientComponent) p = recipientComponent->getLocalPoint(nullptr, p);
    dragMoveInternal(pendingDrag, pendingSource, p.x, p.y);
}

void DragRecipient::itemDragExit(const SourceDetails &details) {
    stopTimer();
    pendingDrag = nullptr;
    pendingSource = nullptr;
    t_jdrag *drag = getDrag(details.description);
    if (!drag) return;
    send(receiver, "dragexit", drag, reference, details.sourceComponent.get());
    clearClue();
}

void DragRecipient::itemDropped(const SourceDetails &details) {
    dropItem(details.description, details.sourceComponent.get(), details.localPosition.x, details.localPosition.y,
             true);
}

// setScreen stores the drop's screen position as the place where the action menu opens. With no
// actions the receiver gets "dragfail" with zero coordinates instead.
void DragRecipient::dropItem(const juce::var &description, juce::Component *source, int x, int y, bool setScreen) {
    stopTimer();
    pendingDrag = nullptr;
    pendingSource = nullptr;
    t_jdrag *drag = getDrag(description);
    if (!drag) return;
    if (jdrag_actioncount(drag) > 0) {
        if (setScreen && recipientComponent) {
            const juce::Point<int> s = recipientComponent->localPointToGlobal(juce::Point<int>(x, y));
            drag->global_x = s.x;
            drag->global_y = s.y;
        }
        send(receiver, "dragdrop", drag, reference, source, W(x), W(y));
    } else {
        send(receiver, "dragfail", drag, reference, nullptr, W(0), W(0));
    }
}

// The record is rebuilt only when the file list's identity is new and build is set; enter, move,
// exit and drop pass false and reuse what isInterestedInFileDrag built.
t_jdrag *DragRecipient::fileDrag(const juce::StringArray &files, bool build) {
    std::vector<std::string> names;
    for (const juce::String &f : files) names.push_back(f.toStdString());
    t_symbol *identity = jdrag_filelist_identity(names);
    bool isnew = false;
    t_jdrag *drag = jdrag_newhash(identity, &isnew);
    if (!drag || !isnew || !build) return drag;
    for (const std::string &raw : names) {
        std::string name = raw;
        char *conformed = nullptr;
        // The conformed form of a name replaces it when conforming reports 1.
        if (kivostring_conform(raw.c_str(), -1, &conformed, nullptr) == 1 && conformed) {
            name = conformed;
            sysmem_freeptr(conformed);
        }
        t_symbol *full = S(name.c_str());
        t_symbol *kind = S("file");
        if (name.size() >= KIVO_PATH_MAX) {
            // Past what a path can hold: kept as given, without a look-up.
            object_error(nullptr, "dropped file name of %ld bytes is too long to look up: kept as given",
                         static_cast<long>(name.size()));
        } else {
            short folder = 0;
            char filename[KIVO_PATH_MAX];
            filename[0] = '\0';
            // A full path that names a folder is used directly; otherwise the name is looked up
            // through the search path.
            bool located = path_frompathname(name.c_str(), &folder, filename) == 0 && folder != 0;
            if (!located) {
                copy_cut(filename, sizeof filename, name.c_str());
                t_fourcc type = 0;
                located = locatefile_extended(filename, &folder, &type, nullptr, 0) == 0;
            }
            if (located) kind = kind_of(filename, folder);
        }
        t_object *item = filedrag_new(identity, full, kind);
        t_dragitem *it = item ? item_new(item, nullptr, 0) : nullptr;
        if (it) linklist_append(drag->items, it);
        else if (item) object_free(item);
    }
    return drag;
}

bool DragRecipient::isInterestedInFileDrag(const juce::StringArray &files) {
    if (!fetchReceiver()) return false;
    reference = getDragReference();
    t_jdrag *drag = fileDrag(files, true);
    if (!drag || !has_method(receiver, "acceptsdrag")) return false;
    // File drags keep the same record across queries, so the stash puts the earlier actions back
    // if this query refuses.
    jdragActionStash stash(drag);
    long ok = send(receiver, "acceptsdrag", drag, reference);
    if (!ok) ok = send(receiver, "couldacceptdrag", drag, reference);
    if (ok) stash.accept();
    return ok != 0;
}

void DragRecipient::fileDragEnter(const juce::StringArray &files, int x, int y) {
    // Relies on the receiver cached by an earlier isInterestedInFileDrag.
    if (!receiver) return;
    t_jdrag *drag = fileDrag(files, false);
    if (!drag) return;
    send(receiver, "dragenter", drag, reference, nullptr, W(x), W(y));
    if (jdrag_actioncount(drag) == 0) {
        pendingDrag = drag;
        pendingSource = nullptr;
        startTimer(kPollMs);
    }
}

void DragRecipient::fileDragMove(const juce::StringArray &files, int x, int y) {
    if (!receiver) return;
    dragMoveInternal(fileDrag(files, false), nullptr, x, y);
}

void DragRecipient::fileDragExit(const juce::StringArray &files) {
    stopTimer();
    pendingDrag = nullptr;
    if (!receiver) return;
    t_jdrag *drag = fileDrag(files, false);
    if (!drag) return;
    send(receiver, "dragexit", drag, reference, nullptr);
    clearClue();
}

void DragRecipient::filesDropped(const juce::StringArray &files, int x, int y) {
    stopTimer();
    pendingDrag = nullptr;
    if (!receiver) return;
    t_jdrag *drag = fileDrag(files, false);
    if (!drag) return;
    if (jdrag_actioncount(drag) == 0) {
        send(receiver, "dragfail", drag, reference, nullptr, W(0), W(0));
        return;
    }
    juce::Point<int> s(x, y);
    if (recipientComponent) s = recipientComponent->localPointToGlobal(s);
    drag->global_x = s.x;
    drag->global_y = s.y;
    const long n = jdrag_itemcount(drag);
    // Each item is renamed to its bare file name where the search path finds it in the same
    // folder.
    for (long i = 0; i < n; ++i) shorten_name(source_at(drag, i));
    int rx = x, ry = y;
    // The receiver's coordinates may differ from this component's.
    toReceiverPosition(rx, ry);
    send(receiver, "dragdrop", drag, reference, nullptr, W(rx), W(ry));
    // Stops the timer and sends "dragexit" after the drop, so the receiver sees the drag end.
    fileDragExit(files);
}

// ---- probes

long dragprobe_set_option(long held) {
    // Answers the previous override; passing -1 returns to reading the keyboard.
    const long old = s_optionOverride;
    s_optionOverride = held;
    return old;
}

// Answers the full text length, which is larger than what was copied when buf is too small.
long dragprobe_last_menu(char *buf, long size) {
    if (!buf || size <= 0) return -1;
    std::snprintf(buf, static_cast<size_t>(size), "%s", s_lastMenu.c_str());
    return static_cast<long>(s_lastMenu.size());
}

namespace {

using KeyFeeder = kivo::pv::MenuKeyFeeder;

} // namespace

long dragprobe_process_drop(t_jdrag *drag, t_object *receiver, t_object *view, double x, double y,
                            const char *keys) {
    std::unique_ptr<KeyFeeder> feeder;
    // Keys are fed only once the menu is about to show; "e" is used when keys is null.
    s_beforeMenu = [&] { feeder = std::make_unique<KeyFeeder>(keys ? keys : "e"); };
    s_lastMenu.clear();
    jdrag_process_drop(drag, receiver, view, x, y);
    s_beforeMenu = nullptr;
    // 1 only when a menu appeared and the feeder saw it; a drop without a menu answers 0.
    return feeder && feeder->sawMenu ? 1 : 0;
}
