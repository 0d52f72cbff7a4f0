/*
 * Patcher services: class factory, paths, file list, help names, projects,
 * devices and forwarders.
 *
 * Invariants:
 * - One class factory per class name space, registered in the
 *   "jpatcher_classfactory" name space under the name-space symbol and
 *   never freed: boxes of any later patcher of that name space reach it.
 * - A factory's user data is its name space; a creation function, when it
 *   has one, is called with it.
 * - `mixerqelem` is made on first use and freed with the patcher
 *   (jpatcher_services_free); the mixer owner itself lives in the
 *   top-level patcher's extension store, put there by its own class.
 * - Every query here answers false or null, and every forwarder does
 *   nothing, when the object it needs (project, hub, device, audio chain,
 *   view) is missing.
 */
#include "patcher/patcher_services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kernel/interned.h"
#include "kernel/obex_internal.h"
#include "kivo/atomarray.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/files.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/msgtext.h"
#include "kivo/obex.h"
#include "kivo/path.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "kivo/systhread.h"
#include "patcher/patcher_hooks.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_internal.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_saving.h"
#include "prefs/translation.h"
#include "ui/ui_services.h"

namespace {

using kivo::obex::as_method;

constexpr int kMaxServiceDepth = 256;   // as the walkers: a patcher holding itself must not hang us
// jpatcher_helpname writes up to this many bytes into its out buffer, so callers must supply at
// least this much room.
constexpr long kHelpNameSize = 512;

using kivo::classhelp::sym;

// A null symbol and one with an empty name are both blank.
bool is_blank(t_symbol *s) { return !s || !s->name[0]; }

// ---- the class factory

struct t_jpatcher_classfactory {
    t_object ob;
    t_classfactory_creator fn; // null: object_new_typed in the name space
    t_symbol *name_space;      // the user data
};

// Made once by factory_initclass and kept for the life of the program.
t_class *s_factory_class = nullptr;

t_symbol *factory_namespace() { return sym("jpatcher_classfactory"); }

// Every message received becomes a creation: the stored creator is called, or object_new_typed in
// the name space when there is none. The result is recorded as the newest object even when null.
void *factory_anything(t_jpatcher_classfactory *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x || !s) return nullptr;
    void *made = x->fn ? x->fn(x->name_space, s, argc, argv)
                       : object_new_typed(x->name_space, s, argc, argv);
    g_kivo_newest = static_cast<t_object *>(made);
    return made;
}

// Does nothing after the first success; the class is registered in the "nobox" name space.
void factory_initclass() {
    if (s_factory_class) return;
    t_class *c = class_new("jpatcher_classfactory", nullptr, nullptr, sizeof(t_jpatcher_classfactory), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(factory_anything), "anything", AT_GIMME, 0);
    class_register(sym("nobox"), c);
    s_factory_class = c;
}

t_object *factory_lookup(t_symbol *name_space) {
    return static_cast<t_object *>(object_findregistered(factory_namespace(), name_space));
}

// A new factory registered for the name space, or null.
t_object *factory_make(t_symbol *name_space, t_classfactory_creator fn) {
    factory_initclass();
    if (!s_factory_class) return nullptr;
    auto *x = static_cast<t_jpatcher_classfactory *>(object_alloc(s_factory_class));
    if (!x) return nullptr;
    x->fn = fn;
    x->name_space = name_space;
    return static_cast<t_object *>(object_register(factory_namespace(), name_space, x));
}

// ---- paths

void filechanged_deferred(t_object *p, t_symbol *, short, t_atom *) { jpatcher_filechanged(p); }

// ---- the file list

struct FileEntry {
    // Sorted ahead of externals in jpatcher_filelist_text.
    bool abstraction;
    std::string name;   // the file name shown after the kind label
    std::string where;  // the right column
    std::string label;  // the kind label, 15 characters
};

// The sets keep each abstraction display name and each external class name from being listed
// twice.
struct FileList {
    std::vector<FileEntry> entries;
    std::unordered_set<std::string> abstractions;
    std::unordered_set<std::string> externals;
};

// The file name wins over the title, and the title over the name; "" when all three are blank.
std::string patcher_display_name(t_jpatcher *x) {
    if (!is_blank(x->filename)) return x->filename->name;
    if (!is_blank(x->title)) return x->title->name;
    return is_blank(x->name) ? "" : x->name->name;
}

// The first patcher seen under a display name gets the entry; later ones with the same name are
// skipped.
void add_abstraction(FileList &list, t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    std::string name = patcher_display_name(x);
    if (!list.abstractions.insert(name).second) return;
    t_symbol *path = jpatcher_getfilepath(p);
    list.entries.push_back({true, name, is_blank(path) ? "" : path->name, str_tr("Abstraction    ")});
}

void add_external(FileList &list, t_object *obj) {
    t_class *c = object_class(obj);
    if (!c || !c->name) return;
    if (!list.externals.insert(c->name->name).second) return;
    // The kind by the audio methods the class has: a 64-bit one first.
    const char *label = "Kivo Object    ";
    if (class_getmethod_object(c, sym("dsp64")) || zgetfn(obj, sym("dsp64")))
        label = "Sonrel64 Object";
    else if (class_getmethod_object(c, sym("dsp")) || zgetfn(obj, sym("dsp")))
        label = "Sonrel32 Object";
    char folder[KIVO_PATH_MAX] = "";
    // A class path that cannot be turned into a system path leaves the right column empty.
    if (path_toabsolutesystempath(class_getpath(c), "", folder) != 0) folder[0] = '\0';
    list.entries.push_back({false, std::string(c->name->name) + ".kvo", folder, str_tr(label)});
}

// Walks the object held by each box; patchers nested deeper than kMaxServiceDepth are not visited.
void collect(FileList &list, t_object *p, int depth) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || depth >= kMaxServiceDepth) return;
    for (t_object *box : jpatcher_items(x->boxes)) {
        t_object *held = jbox_head(box)->b_firstin;
        if (!held) continue;
        t_object *subs[64];
        const long count = jpatcher_subpatchers_of(held, nullptr, subs, 64);
        // A held patcher is listed only when it has a path; a non-patcher object whose class has a
        // path is listed as an external, and the subpatchers it holds as abstractions.
        if (t_jpatcher *inner = jpatcher_cast(held)) {
            if (inner->path) add_abstraction(list, held);
        } else if (class_getpath(object_class(held)) != 0) {
            add_external(list, held);
            for (long k = 0; k < count; ++k) add_abstraction(list, subs[k]);
        }
        // Subpatchers are always descended into, whether or not their holder was listed.
        for (long k = 0; k < count; ++k) collect(list, subs[k], depth + 1);
    }
}

// ---- help names

// True when a file of that name is found along the search path.
bool found_on_searchpath(const std::string &name) {
    char buf[KIVO_PATH_MAX];
    // The name is copied into a KIVO_PATH_MAX buffer, so a longer name is truncated before the
    // lookup.
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    short path = 0;
    t_fourcc type = 0;
    return locatefile_extended(buf, &path, &type, nullptr, 0) == 0;
}

std::string box_text(t_object *box) {
    t_jbox *b = jbox_cast(box);
    if (!b || !b->b_text || b->b_text->a_argc <= 0) return "";
    char *text = nullptr;
    long size = 0;
    if (atom_gettext(static_cast<long>(b->b_text->a_argc), b->b_text->a_argv, &size, &text, 0) != 0 || !text)
        return "";
    std::string out(text);
    sysmem_freeptr(text);
    return out;
}

// ---- projects and devices

bool holds_key(t_object *p, t_symbol *key, t_object **value) {
    // The out value is written even on a miss, when it stays null.
    t_object *v = nullptr;
    const bool found = object_obex_lookup(p, key, &v) == KIVO_ERR_NONE;
    if (value) *value = v;
    return found;
}

bool device_class_is(t_object *p, std::initializer_list<const char *> names) {
    // False when no plug device is found for the patcher.
    t_object *device = jpatcher_get_plugdevice(p, nullptr);
    if (!device) return false;
    t_symbol *c = object_classname(device);
    for (const char *n : names)
        if (c == sym(n)) return true;
    return false;
}

bool assoc_class_is(t_object *p, const char *name) {
    t_jpatcher *x = jpatcher_cast(p);
    return x && x->assoc && object_classname(x->assoc) == sym(name);
}

// ---- the mixer owner

void mixer_qfn(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !systhread_ismainthread()) return;
    t_object *engine = sym("##mixerengineinstance##")->thing;
    if (!engine) return;
    t_object *top = jpatcher_get_toppatcher(p);
    if (!top || holds_key(top, sym("##mixerpatcherowner##"), nullptr)) return;
    // The class comes with the audio library; without it there is no mixer
    // to own the patcher and nothing to do.
    if (!class_findbyname(sym("nobox"), sym("mixerpatcherowner"))) return;
    object_new(sym("nobox"), sym("mixerpatcherowner"), engine, top);
}

// ---- notifypreview

long notifypreview_iterfun(void *arg, t_object *target) {
    // Subpatchers answer "notifypreview" too, by walking themselves: the
    // walk descends into them instead, so that each object hears it once.
    if (jpatcher_cast(target)) return 0;
    // The value travels through the iteration's void pointer and is cast back to t_atom_long for
    // the call; the walk always continues.
    if (method m = my_object_getmethod(target, sym("notifypreview")))
        reinterpret_cast<void (*)(t_object *, t_atom_long)>(reinterpret_cast<void (*)()>(m))(
            target, reinterpret_cast<t_atom_long>(arg));
    return 0;
}

// ---- messages

void msg_notifypreview(t_object *p, t_atom_long value) { jpatcher_notifypreview(p, static_cast<long>(value)); }
// Direct-call wrapper that narrows the create flag to long.
t_object *msg_gethub(t_object *p, t_atom_long create) { return jpatcher_gethub(p, static_cast<long>(create)); }

} // namespace

// The file list: abstractions first, each group by name.
std::string jpatcher_filelist_text(t_object *p) {
    // Sorting is stable: abstractions come before externals, then byte order by name within each
    // group.
    FileList list;
    collect(list, p, 0);
    std::stable_sort(list.entries.begin(), list.entries.end(), [](const FileEntry &a, const FileEntry &b) {
        if (a.abstraction != b.abstraction) return a.abstraction;
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    size_t longest = 0;
    for (const FileEntry &e : list.entries) longest = std::max(longest, e.name.size());
    // Labels are 15 characters, so the right column starts four spaces after the longest name: a
    // longest name of 10 gives column 29, and label plus name fill 25.
    const size_t column = longest + 19;
    std::string text;
    for (const FileEntry &e : list.entries) {
        std::string left = e.label + e.name;
        // A label that translates longer than 15 characters can reach the column, and then no
        // padding is added.
        if (left.size() < column) left.append(column - left.size(), ' ');
        text += left + e.where + "\n";
    }
    return text;
}

extern "C" {

// ---- class factory

t_object *jpatcher_getclassfactory(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    // Patchers not castable or using the box name space get the object bound to "#N"; others share
    // one factory per class name space, made on first request.
    if (!x || jpatcher_is_box_namespace(x)) return sym("#N")->thing;
    if (t_object *f = factory_lookup(x->classnamespace)) return f;
    return factory_make(x->classnamespace, nullptr);
}

t_kivo_err jpatcher_classfactory_register(t_symbol *name_space, method creator) {
    if (!name_space || !creator) return KIVO_ERR_INVALID_PTR;
    // The first registration for a name space stands; a later one succeeds without replacing its
    // creator.
    if (factory_lookup(name_space)) return KIVO_ERR_NONE;
    auto fn = reinterpret_cast<t_classfactory_creator>(reinterpret_cast<void (*)()>(creator));
    return factory_make(name_space, fn) ? KIVO_ERR_NONE : KIVO_ERR_OUT_OF_MEMORY;
}

// ---- paths

long jpatcher_resolvepath(t_object *p, short path) {
    // Searches for the patcher's file by name, records the name and the folder found, and answers
    // 1 only when the folder differs from path, scheduling a file-change pass at low priority.
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || is_blank(x->filename)) return 0;
    char name[KIVO_PATH_MAX];
    std::snprintf(name, sizeof name, "%s", x->filename->name);
    short found = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &found, &type, nullptr, 0) != 0) return 0;
    jpatcher_filename(x, name, found);
    if (found == path || found == 0x7fff) return 0;
    defer_low(p, reinterpret_cast<t_deferfn>(filechanged_deferred), nullptr, 0, nullptr);
    return 1;
}

// Prefers the box's own "updatepath", then the held object's; "box_updatepath" runs as well. Only
// when none of these exist does it re-set the held object's file attribute. It always answers 0.
long jpatcher_objbox_updatepath_iterfun(void *, t_object *box) {
    t_jbox *b = jbox_cast(box);
    if (!b) return 0;
    t_object *held = b->b_firstin;
    bool updated = false;
    if (method m = my_object_getmethod(box, sym("updatepath"))) {
        reinterpret_cast<void (*)(t_object *)>(reinterpret_cast<void (*)()>(m))(box);
        updated = true;
    } else if (held && held != box) {
        if (method mh = my_object_getmethod(held, sym("updatepath"))) {
            reinterpret_cast<void (*)(t_object *)>(reinterpret_cast<void (*)()>(mh))(held);
            updated = true;
        }
    }
    method boxm = my_object_getmethod(box, sym("box_updatepath"));
    if (boxm) reinterpret_cast<void (*)(t_object *)>(reinterpret_cast<void (*)()>(boxm))(box);
    if (updated || boxm || !held) return 0;
    // Otherwise the attribute that names the object's file is given its own
    // value again, which makes the object look for its file anew.
    auto *attrname = static_cast<t_symbol *>(class_extra_lookup(object_class(held), sym("file")));
    if (!attrname || !object_attr_get(held, attrname)) return 0;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(held, attrname, &ac, &av) == KIVO_ERR_NONE && ac > 0 && av)
        object_attr_setvalueof(held, attrname, ac, av);
    // The value list is freed even when reading it failed.
    if (av) sysmem_freeptr(av);
    return 0;
}

// Answers 1 when the patcher's own file moved, and its boxes are then not updated.
long jpatcher_updateobjectpaths(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return 0;
    if (jpatcher_resolvepath(p, static_cast<short>(x->path))) return 1;
    for (t_object *box : jpatcher_items(x->boxes)) jpatcher_objbox_updatepath_iterfun(nullptr, box);
    return 0;
}

static long updatepathids_fun(t_object *p, void *) { return jpatcher_updateobjectpaths(p); }

void jpatcher_updatepathids(t_object *p) {
    if (!jpatcher_cast(p)) return;
    // The walk starts with the patcher itself. A patcher that moved is read
    // again from its file: nothing below it is worth visiting.
    jpatcher_traverse_flags(p, updatepathids_fun, nullptr, nullptr, JPATCHER_TRAV_SKIPONLY);
}

// ---- file list

t_object *jpatcher_listfiles(t_object *p) {
    // Builds a text window titled with the patcher's name and fills it with a heading and the file
    // list.
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return nullptr;
    // The window belongs to nobody: the patcher may go first, and its
    // commands ("find", …) are not the text's.
    t_object *ed = jed_new(nullptr, 0);
    if (!ed) return nullptr;
    const char *name = is_blank(x->name) ? "" : x->name->name;
    char line[1024];
    sprintf_tr(line, sizeof line, "File List (%s)", name);
    object_attr_setsym(ed, sym("title"), gensym(line));
    sprintf_tr(line, sizeof line, "Externals and subpatcher files for %s:\n", name);
    const std::string text = line + jpatcher_filelist_text(p);
    object_method(ed, sym("inserttext"), text.c_str(), sym("utf-8"));
    // The inserted text leaves the window marked not dirty.
    object_attr_setlong(ed, sym("dirty"), 0);
    return ed;
}

// ---- help name and description

void jpatcher_helpname(t_object *p, char *out) {
    if (!out) return;
    out[0] = '\0';
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    std::string name;
    if (!is_blank(x->name)) {
        char buf[kHelpNameSize];
        std::snprintf(buf, sizeof buf, "%s", x->name->name);
        const t_fourcc own = jpatcher_filetype(p);
        fileformat_stripsuffix(buf, &own, 1);
        name = buf;
    }
    if (name.empty() && !is_blank(x->title)) name = x->title->name;
    if (name.empty()) name = "patcher";
    if (x->box && !found_on_searchpath(name + ".kivohelp") && !found_on_searchpath(name + ".help")) {
        t_symbol *c = object_classname(x->box);
        name = (!c || c == sym("newobj")) ? "patcher" : c->name;
    }
    // Truncated to kHelpNameSize bytes, including the terminator.
    std::snprintf(out, kHelpNameSize, "%s", name.c_str());
}

void jpatcher_getdescription(t_object *p, char *text, long size) {
    if (!text || size <= 0) return;
    text[0] = '\0';
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !x->box) return;
    char buf[512] = "";
    t_symbol *c = object_classname(x->box);
    if (c == sym("newobj")) {
        if (!is_blank(x->filename)) {
            std::snprintf(buf, sizeof buf, "abstraction %s", x->filename->name);
        } else {
            const std::string t = box_text(x->box);
            const size_t blank = t.find(' ');
            std::snprintf(buf, sizeof buf, "subpatcher %s", blank == std::string::npos ? "" : t.c_str() + blank + 1);
        }
    } else if (!is_blank(x->filename)) {
        std::snprintf(buf, sizeof buf, "%s %s", c ? c->name : "", x->filename->name);
    } else {
        std::snprintf(buf, sizeof buf, "%s", c ? c->name : "");
    }
    std::snprintf(text, static_cast<size_t>(size), "%s", buf);
}

// ---- projects and devices

void jpatcher_embedproject(t_object *p, t_object *project) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    object_attr_setobj(p, sym("project"), project);
    // The patcher owns the project only while one is set; clearing it also clears ownership.
    x->ownsproject = project ? 1 : 0;
    if (!project) return;
    t_atom_long vol = 0;
    if (object_obex_lookuplong(p, sym("###pluginvol###"), &vol) == KIVO_ERR_NONE)
        object_attr_setlong(project, sym("pluginvol"), vol);
    t_atom_long code = 0;
    if (object_obex_lookuplong(p, sym("###akvdtype###"), &code) == KIVO_ERR_NONE) {
        const auto c = static_cast<uint32_t>(code);
        // The stored code is sent with its four bytes reversed: 0x11223344 goes out as 0x44332211.
        const uint32_t swapped = (c >> 24) | ((c >> 8) & 0xff00u) | ((c << 8) & 0xff0000u) | (c << 24);
        object_method(project, sym("setakvdtype"), reinterpret_cast<void *>(static_cast<t_ptr_uint>(swapped)));
    }
}

// Setting the same project again does nothing; otherwise the old one is detached, the new one
// attached, and the bind hook is told, even when the new one is null.
void jpatcher_setproject(t_object *p, t_object *project) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || x->project == project) return;
    if (x->project) object_detach_byptr(p, x->project);
    x->project = project;
    if (project) object_attach_byptr_register(p, project, sym("nobox"));
    if (g_patcher_hooks.project_bind) g_patcher_hooks.project_bind(p, project);
}

// The project lives on the top-level patcher, so every patcher below it answers the same one.
t_object *jpatcher_getproject(t_object *p) {
    t_jpatcher *top = jpatcher_cast(jpatcher_get_toppatcher(p));
    return top ? top->project : nullptr;
}

// The patcher's own project is shown first, falling back to its top-level patcher's.
void jpatcher_showproject(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    t_object *project = x->project ? x->project : jpatcher_getproject(p);
    if (project) object_method(project, sym("vis"));
}

long jpatcher_holdsakvd(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    return x && x->project && holds_key(p, sym("##akvd##"), nullptr) ? 1 : 0;
}

// Climbs to the nearest patcher holding a plug device, then on upward while each parent holds the
// same device, and answers the highest. Top A and child B hold device D, grandchild C holds none:
// from C the search finds B, then rises to A.
t_object *jpatcher_get_hubholder(t_object *p) {
    if (!jpatcher_cast(p)) return nullptr;
    t_symbol *key = sym("##plugdevice##");
    t_object *at = p;
    t_object *device = nullptr;
    bool found = false;
    for (int depth = 0; depth < kMaxServiceDepth; ++depth) {
        if (holds_key(at, key, &device)) {
            found = true;
            break;
        }
        t_object *parent = jpatcher_getparentpatcher(at);
        // With no device anywhere up the chain, the top-level patcher is the holder.
        if (!jpatcher_cast(parent)) return at; // the top-level patcher
        at = parent;
    }
    // Reached only when the depth limit stops the climb; the last patcher visited is answered.
    if (!found) return at;
    // The device may be stored in several patchers of one chain: the
    // highest of them holds the hub.
    for (int depth = 0; depth < kMaxServiceDepth; ++depth) {
        t_object *parent = jpatcher_getparentpatcher(at);
        t_object *theirs = nullptr;
        if (!jpatcher_cast(parent) || !holds_key(parent, key, &theirs) || theirs != device) break;
        at = parent;
    }
    return at;
}

t_object *jpatcher_get_plugdevice(t_object *p, t_object **device) {
    t_object *holder = jpatcher_get_hubholder(p);
    t_object *found = nullptr;
    if (holder) holds_key(holder, sym("##plugdevice##"), &found);
    // The out pointer is written only when a device was found.
    if (found && device) *device = found;
    return found;
}

long jpatcher_is_in_host(t_object *p) { return device_class_is(p, {"hostowner", "kdl_device"}) ? 1 : 0; }

long jpatcher_is_in_kivotilde(t_object *p) { return device_class_is(p, {"kivotilde_plugdevice"}) ? 1 : 0; }

long jpatcher_is_quib_patcher(t_object *p) { return assoc_class_is(p, "quib.patcher") ? 1 : 0; }

long jpatcher_is_pexo_patcher(t_object *p) { return assoc_class_is(p, "pexopatcher") ? 1 : 0; }

t_object *jpatcher_gethub(t_object *p, long create) {
    return jpatcher_cast(p) ? jpatcher_parameterhub(p, create) : nullptr;
}

// ---- forwarders

void jpatcher_makemixerpatcherowner(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    // The qelem is made on first request and kept until jpatcher_services_free; setting it defers
    // mixer_qfn.
    if (!x->mixerqelem) x->mixerqelem = qelem_new(p, as_method(mixer_qfn));
    if (x->mixerqelem) qelem_set(x->mixerqelem);
}

void jpatcher_signal_getcpuusage(t_object *p, void *a, void *b, void *c) {
    t_jpatcher *x = jpatcher_cast(p);
    if (x && x->dspchain) object_method(x->dspchain, sym("getcpuusage_forpatcher"), p, a, b, c);
}

void jpatcher_release_resources(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    // Frees the file watcher and clears it, so a second call does nothing.
    if (!x || !x->filewatcher) return;
    object_free(x->filewatcher);
    x->filewatcher = nullptr;
}

void jpatcher_startprogress_forbox(t_object *p, void *a, void *b) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    for (t_object *view : jpatcher_items(x->views)) object_method(view, sym("startprogress"), a, b);
}

void jpatcher_stopprogress_forbox(t_object *p, void *a) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x) return;
    for (t_object *view : jpatcher_items(x->views)) object_method(view, sym("stopprogress"), a);
}

void jpatcher_notifypreview(t_object *p, long value) {
    if (!jpatcher_cast(p)) return;
    // Walks the patcher and its subpatchers, handing each object the value through the iteration
    // pointer.
    jpatcher_iterate(p, notifypreview_iterfun, reinterpret_cast<void *>(static_cast<t_atom_long>(value)),
                     JPATCHER_ITER_DESCEND, nullptr);
}

void jpatcher_getsearchdata(t_object *p, t_symbol **name, t_symbol **kind) {
    t_jpatcher *x = jpatcher_cast(p);
    // An uncastable patcher or one without a name reports the empty symbol; the kind is always
    // "patcher".
    if (name) *name = x && x->name ? x->name : gensym("");
    if (kind) *kind = sym("patcher");
}

void jpatcher_bgcolor_override(t_object *p, t_jrgba *colour) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !x->box || !colour) return;
    t_object *box = x->box;
    // Only a box that answers "displaycontainingview" with a nonzero result changes the colour.
    if (!my_object_getmethod(box, sym("displaycontainingview")) ||
        !object_method(box, sym("displaycontainingview")))
        return;
    // Mode 1 keeps the colour, mode 2 takes the box's bgcolor when it can be read, and any other
    // mode makes the colour fully transparent.
    const long mode = object_attr_get(box, sym("bgmode")) ? object_attr_getlong(box, sym("bgmode")) : 0;
    if (mode == 1) return;
    if (mode == 2) {
        t_jrgba bg = *colour;
        if (object_attr_getcolor(box, sym("bgcolor"), &bg) == KIVO_ERR_NONE) *colour = bg;
        return;
    }
    colour->alpha = 0;
}

// Callback for a walk: a non-null flag marks the patcher as an abstraction, null clears it, and
// the walk goes on.
long jpatcher_setabstraction_fun(t_object *p, void *flag) {
    if (t_jpatcher *x = jpatcher_cast(p)) x->abstraction = flag ? 1 : 0;
    return 0;
}

// Always answers one long, 0.
t_kivo_err jpatcher_latency_get(t_object *, t_object *, long *ac, t_atom **av) {
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != KIVO_ERR_NONE) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setlong(*av, 0);
    *ac = 1;
    return KIVO_ERR_NONE;
}

// Any value is accepted and ignored.
t_kivo_err jpatcher_latency_set(t_object *, t_object *, long, t_atom *) { return KIVO_ERR_NONE; }

void jpatcher_services_free(t_object *p) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !x->mixerqelem) return;
    qelem_free(x->mixerqelem);
    x->mixerqelem = nullptr;
}

// The factory class is made even when no class is given; the other methods are added only to a
// real class.
void jpatcher_services_addmethods(t_class *c) {
    factory_initclass();
    if (!c) return;
    class_addmethod(c, as_method(jpatcher_listfiles), "listfiles", 0);
    // Direct only: the answer is written through a pointer argument.
    class_addmethod(c, as_method(jpatcher_helpname), "helpname", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_embedproject), "embedproject", AT_CANT, 0);
    class_addmethod(c, as_method(msg_notifypreview), "notifypreview", AT_CANT, 0);
    class_addmethod(c, as_method(msg_gethub), "gethub", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_makemixerpatcherowner), "makemixerpatcherowner", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_showproject), "showproject", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_getproject), "getproject", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_signal_getcpuusage), "signal_getcpuusage", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_release_resources), "releaseresources", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_holdsakvd), "holdsakvd", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_get_plugdevice), "getplugdevice", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_is_in_host), "isinhost", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_is_in_kivotilde), "isinkivotilde", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_startprogress_forbox), "startprogress", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_stopprogress_forbox), "stopprogress", AT_CANT, 0);
    class_addmethod(c, as_method(jpatcher_updatepathids), "updatepathids", AT_CANT, 0);
}

} // extern "C"
