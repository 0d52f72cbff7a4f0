/*
 * The application object: the one object of the nobox class "kivo", bound
 * to the symbol "kivo". Message boxes, menu commands and code reach the
 * application through its messages; its attributes carry the
 * application-wide settings, and the preferences add theirs to the same
 * class.
 *
 * Invariants:
 * - m_obj_init runs once (start-up); later calls do nothing. The class and
 *   the object live until the process ends; the object has no free function.
 * - Every message added while the class's "undocumented" sticky method
 *   attribute is in place carries "undocumented" 1; the documented ones set
 *   theirs back to 0 right after being added. The sticky entry is removed
 *   before the last ten messages, which carry no such attribute at all.
 * - Everything here runs on the main thread.
 */
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/app_internal.h"
#include "app/kivo_internal.h"
#include "app/menucmds_internal.h"
#include "browser/objdata.h"
#include "docs/lessons.h"
#include "files/devicefile.h"
#include "kivo/database.h"
#include "files/loading_internal.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kernel/formatversion.h"
#include "kernel/inout_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/attr_conv.h"
#include "kernel/classhelp.h"
#include "kivo/commonsyms.h"
#include "graphics/fontmap_internal.h"
#include "objects/creator_internal.h"
#include "objects/objects_internal.h"
#include "prefs/preferences_kivo.h"
#include "ui/jdialog.h"

namespace {

// Set once by m_obj_init when kivo_new succeeds and never reset, so kivo_getobject and
// kivo_getrecord return null before start-up or if making the object failed.
t_kivo *s_kivo = nullptr;          // the application object; never freed
// Assigned only after kivo_initclass has registered the class, so kivo_new refuses to make an
// object when class creation failed.
t_class *s_kivo_class = nullptr;   // registered in "nobox"
t_class *s_voximdummy_class = nullptr;
// Whatever was bound to "voxim" when m_obj_init ran: the object already there, or a fresh
// placeholder; it stays null if neither exists.
t_object *s_voximdummy = nullptr;  // the video-library placeholder; never freed
// Guards m_obj_init so the class, the object and the symbol bindings are made exactly once.
std::once_flag s_init_once;

using kivo::classhelp::as_method;

// ---- attribute accessors

// "activewindow": stores the pointer of an object atom; anything else
// clears it.
t_kivo_err kivo_activewindow_set(t_kivo *x, t_object *, long argc, t_atom *argv) {
    if (!x) return KIVO_ERR_INVALID_PTR;
    // Only an object atom is kept; zero arguments, a null argv or a number or symbol atom clear
    // the pointer.
    x->activewindow = (argc > 0 && argv && atom_gettype(argv) == AT_OBJ)
                          ? static_cast<t_object *>(atom_getobj(argv))
                          : nullptr;
    return KIVO_ERR_NONE;
}

// "fontpanelfontcolor": red, green, blue, alpha. There is no drawing layer
// yet to convert the colour, so the four numbers are stored as given;
// missing components keep their values.
t_kivo_err kivo_fontpanelfontcolor_set(t_kivo *x, t_object *, long argc, t_atom *argv) {
    if (!x) return KIVO_ERR_INVALID_PTR;
    // Reads at most four atoms. For example (1, "red", 0.5) sets components 0 and 2; component 1
    // and the alpha keep their previous values.
    for (long i = 0; i < argc && i < 4 && argv; ++i) {
        // Symbol and other atoms are skipped rather than read as zero, so a bad component leaves
        // the stored one untouched.
        if (atom_gettype(argv + i) != AT_LONG && atom_gettype(argv + i) != AT_FLOAT) continue;
        x->fontpanelfontcolor[i] = atom_getfloat(argv + i);
    }
    return KIVO_ERR_NONE;
}

// Adds an offset attribute that reads and writes the t_kivo field at offset; a null setter leaves
// the default access in place.
void add_attr(t_class *c, const char *name, const char *type, long flags, long offset,
              method set = nullptr) {
    t_object *attr = attr_offset_new(name, gensym(type), flags, nullptr, set, offset);
    if (!attr) return;
    // The class does not take ownership on failure, so the attribute object is freed here and no
    // "invisible" entry is added for a name the class lacks.
    if (class_addattr(c, attr) != KIVO_ERR_NONE) {
        object_free(attr);
        return;
    }
    // Every attribute added through this helper is hidden from the inspector.
    class_attr_addattr_parse(c, name, "invisible", gensym("long"), 0, "1");
}

void add_default(t_class *c, const char *name, const char *type, const char *value) {
    // The value is parsed from text as the given type, so "0. 0. 0. 1." becomes four float64
    // atoms.
    class_attr_addattr_parse(c, name, "default", gensym(type), 0, value);
}

void kivo_addattrs(t_class *c) {
    // ATTR_FLAG_NOUSERSET: the first six attributes below can be read but not set by users; they
    // are changed from code or through their setters.
    constexpr long kUserClosed = ATTR_FLAG_NOUSERSET;
    add_attr(c, "activewindow", "object", kUserClosed, offsetof(t_kivo, activewindow),
             as_method(kivo_activewindow_set));
    add_attr(c, "activenonfloatingwindow", "object", kUserClosed,
             offsetof(t_kivo, activenonfloatingwindow));
    add_attr(c, "fontpanelfontname", "symbol", kUserClosed, offsetof(t_kivo, fontpanelfontname));
    add_default(c, "fontpanelfontname", "symbol", "Arial");
    add_attr(c, "fontpanelfontsize", "float32", kUserClosed, offsetof(t_kivo, fontpanelfontsize));
    add_default(c, "fontpanelfontsize", "float32", "12");
    add_attr(c, "fontpanelfontface", "char", kUserClosed, offsetof(t_kivo, fontpanelfontface));
    add_default(c, "fontpanelfontface", "char", "0");
    // The colour needs the array form to get its four-element size, so it cannot use add_attr and
    // repeats its steps by hand: register, hide, then set the default.
    if (t_object *color = attr_offset_array_new("fontpanelfontcolor", gensym("float64"), 4,
                                                kUserClosed, nullptr,
                                                as_method(kivo_fontpanelfontcolor_set), 0,
                                                offsetof(t_kivo, fontpanelfontcolor))) {
        if (class_addattr(c, color) == KIVO_ERR_NONE) {
            class_attr_addattr_parse(c, "fontpanelfontcolor", "invisible", gensym("long"), 0, "1");
            add_default(c, "fontpanelfontcolor", "float64", "0. 0. 0. 1.");
            // "paint" 1 marks the attribute as a colour value.
            class_attr_addattr_parse(c, "fontpanelfontcolor", "paint", gensym("long"), 0, "1");
        } else {
            object_free(color);
        }
    }
    add_attr(c, "quitting", "char", kUserClosed, offsetof(t_kivo, quitting));
    add_default(c, "quitting", "char", "0");
    // These attributes pass flags 0, so users may set them as well as read them.
    add_attr(c, "eventinterval", "long", 0, offsetof(t_kivo, eventinterval));
    add_attr(c, "mixerlatency", "float64", 0, offsetof(t_kivo, mixerlatency));
    add_attr(c, "mixerramptime", "float64", 0, offsetof(t_kivo, mixerramptime));
    add_attr(c, "mixerparallel", "char", 0, offsetof(t_kivo, mixerparallel));
    add_attr(c, "mixerasyncmode", "char", 0, offsetof(t_kivo, mixerasyncmode));
    add_attr(c, "mixergbitmode", "char", 0, offsetof(t_kivo, mixergbitmode));
    add_attr(c, "openkivozip", "char", 0, offsetof(t_kivo, openkivozip));
    add_attr(c, "scrollbarmode", "char", 0, offsetof(t_kivo, scrollbarmode));
    add_attr(c, "kivourlproxy", "symbol", 0, offsetof(t_kivo, kivourlproxy));
    add_attr(c, "isruntime", "char", 0, offsetof(t_kivo, isruntime));
    add_attr(c, "islib", "char", 0, offsetof(t_kivo, islib));
    add_attr(c, "locked", "long", 0, offsetof(t_kivo, locked));
}

// ---- handlers of messages whose behaviour comes with later work

// Accepted and answered with nothing until their subsystems exist.
void kivo_pending(t_kivo *) {}

// The file database: rebuild the index, forget the files added one by one,
// or only those that are gone.
void kivo_db_reset(t_kivo *) { kivodb_reset(); }
// The filename is taken as given and may be the empty symbol, since the entry declares AT_DEFSYM.
void kivo_exportobjects(t_kivo *, t_symbol *filename) { kivo_exportobjects_write(filename); }
// "userdb.reset" drops the user database singleton, while "userdb.purge" only purges it;
// "db.reset" resets the main file database.
void kivo_userdb_reset(t_kivo *) { kivodb_user_singleton_drop(); }
void kivo_userdb_purge(t_kivo *) { kivodb_user_singleton_purge(); }

// ---- files and search paths: the application object forwards to the file
// layer.

void kivo_paths(t_kivo *) {
    // The sections are printed in a fixed order, and each header is printed even when its list is
    // empty.
    post("-- startup paths:");
    path_printnamed("kivo-startup");
    post("-- search paths:");
    path_printlist(pathlist_get(PATHLIST_SEARCH));
    post("-- help paths:");
    path_printlist(pathlist_get(PATHLIST_HELP));
    // "setactionpath" keeps no folders, so the action list is always empty.
    post("-- action paths:");
    post("-- current default paths:");
    path_printlist(pathlist_get(PATHLIST_DEFAULT));
}
void kivo_formats(t_kivo *) { fileformat_printlist(); }
// The path layer gets the application object as the receiver, plus the selector and all arguments
// unchanged.
void kivo_fileformat(t_kivo *x, t_symbol *s, long argc, t_atom *argv) {
    fileformat_message(&x->ob, s, argc, argv);
}
// name is non-null here because the entry declares AT_SYM, so its C string is passed straight to
// the path layer.
void kivo_addfiletosearchpath(t_kivo *, t_symbol *name) { path_addfile(name->name); }
void kivo_removefilefromsearchpath(t_kivo *, t_symbol *name) { path_removefile(name->name); }
void kivo_dumppathcache(t_kivo *) { path_dumppathcache(); }
// The number argument is accepted so the declared types match, but it is not used.
void kivo_pathtest(t_kivo *, t_symbol *name, t_atom_long) { path_pathtest(name); }
void kivo_sendapppath(t_kivo *, t_symbol *s) { path_sendapppath(s); }
// Serves both "setsearchpath" and "setsearchpath_nonrecursive"; the selector in s is passed on so
// the path layer can tell the two apart.
void kivo_setsearchpath(t_kivo *x, t_symbol *s, long argc, t_atom *argv) {
    path_setsearchpath(&x->ob, s, argc, argv);
}
// Wraps the single symbol in a one-atom list so the path layer gets the same selector-plus-atoms
// form as a typed message.
void kivo_sethelppath(t_kivo *x, t_symbol *name) {
    t_atom a;
    atom_setsym(&a, name);
    path_sethelppath(&x->ob, gensym("sethelppath"), 1, &a);
}
// Same wrapping as sethelppath; the symbol may be empty because the entry declares AT_DEFSYM.
void kivo_setactionpath(t_kivo *x, t_symbol *name) {
    t_atom a;
    atom_setsym(&a, name);
    path_setactionpath(&x->ob, gensym("setactionpath"), 1, &a);
}
void kivo_definesniffer(t_kivo *x, t_symbol *s, long argc, t_atom *argv) {
    fileformat_definesniffer(&x->ob, s, argc, argv);
}
void kivo_definekind(t_kivo *x, t_symbol *s, long argc, t_atom *argv) {
    filekind_define(&x->ob, s, argc, argv);
}
void kivo_dumpkinds(t_kivo *) { filekind_dump(); }
// Takes the gimme signature, so it can stand in for typed-argument messages whose handlers do
// nothing yet.
void kivo_pending_gimme(t_kivo *, t_symbol *, long, t_atom *) {}
// "midi SELECTOR ...": the MIDI system object (bound to "#SM") gets the rest.
void kivo_midi(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    // The MIDI object is looked up on every message, so a later rebinding of "#SM" takes effect
    // without any re-registration here.
    t_object *sm = gensym("#SM")->thing;
    // The first atom must be a symbol because it becomes the selector; a call with no arguments or
    // a leading number is dropped.
    if (!sm || argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return;
    // For "midi foo 1 2", argc is 3: the MIDI object gets "foo" with the two atoms after it.
    object_method_typed(sm, atom_getsym(argv), argc - 1, argv + 1, nullptr);
}
void kivo_midilist(t_kivo *) { sysmidi_listinfo(); }
// The GIMMEBACK return value is always 0; the call only tells the loading layer to hold loadbangs
// until the matching resume.
t_kivo_err kivo_loadbangsuspend(t_kivo *, t_symbol *, long, t_atom *, t_atom *rv) {
    if (rv) atom_setlong(rv, 0);
    loadbang_suspend();
    return KIVO_ERR_NONE;
}
t_kivo_err kivo_loadbangresume(t_kivo *, t_symbol *, long, t_atom *, t_atom *rv) {
    if (rv) atom_setlong(rv, 0);
    loadbang_resume();
    return KIVO_ERR_NONE;
}
// The AT_CANT form of the pending handler; it returns null to callers of "listskinfiles".
void *kivo_pending_cant(t_kivo *) {
    return nullptr;
}

// Device files: the file layer makes and opens them.
void kivo_makeakvd(t_kivo *, t_symbol *, long argc, t_atom *argv) { akvd_makeakvd(argc, argv); }
// The arguments go to the file layer unparsed; "makeakvd" and "openakvd" are both declared
// AT_GIMME.
void kivo_openakvd(t_kivo *, t_symbol *, long argc, t_atom *argv) { akvd_openakvd(argc, argv); }

// "checkpatcherversion" (direct: major, minor, revision that saved a
// patcher or device). Files of a newer format generation may use what this
// one lacks: warn, and answer 0 so that the load goes on.
void *kivo_checkpatcherversion(t_kivo *, void *major, void *, void *) {
    namespace fv = kivo::formatversion;
    // The major version arrives as a pointer-sized integer in the first direct argument; the minor
    // and revision arguments are ignored.
    const long theirs = static_cast<long>(reinterpret_cast<t_ptr_int>(major));
    // Only a newer major version warns. A file saved by major 9 warns when kMajor is 8; a file
    // from 8 or older says nothing.
    if (fv::kMajor < theirs) {
        post("You are opening a patcher or device created with Kivo %ld in an older", theirs);
        post("version of the software (%ld.%ld.%ld). It's possible that everything", static_cast<long>(fv::kMajor),
             static_cast<long>(fv::kMinor), static_cast<long>(fv::kRevision));
        post("will work just fine, but please be aware that some functionality");
        post("may not be backward-compatible. The newest version of the software");
        post("is available from https://kivo.example.org");
    }
    // The answer is null (0) on every path, so the warning never stops the load.
    return nullptr;
}

// ---- forwards to the subsystems that own the operation

void kivo_forward_takedump(t_kivo *) {
    sched_takedump();
}
void kivo_forward_printthreads(t_kivo *) {
    sched_printthreads();
}
void kivo_forward_printqueue(t_kivo *) {
    sched_printqueue();
}
// The number is narrowed from t_atom_long to long before it reaches the utility layer.
void kivo_forward_setcontext(t_kivo *x, t_atom_long n) {
    utils_setcontext(x, static_cast<long>(n));
}
// Exposed as an AT_CANT message, so other code can ask through the object whether a free is in
// progress.
long kivo_forward_within_freeobject(t_kivo *) {
    return within_freeobject();
}
void kivo_forward_dialogsuppress(t_kivo *, t_atom_long flag) {
    kivo_testing_dialogsuppress(static_cast<long>(flag));
}

// "name+password" and "name+password+remember" (direct: the caller's
// 512-byte name and password buffers, and the remember flag or null): the
// name-and-password dialog, for code outside the application that has no
// header of ours. 1 when confirmed.
long kivo_nameandpassword(t_kivo *, char *name, char *password) {
    // The dialog's boolean result is narrowed to 1 or 0 for direct callers, who get no header and
    // so see only long.
    return jdialog_getnameandpassword(name, password) ? 1 : 0;
}
long kivo_nameandpasswordandremember(t_kivo *, char *name, char *password, long *remember) {
    return jdialog_getnameandpasswordandremember(name, password, remember) ? 1 : 0;
}

// Font-name substitutes for older patcher text.
void kivo_fontmap(t_kivo *, t_symbol *from, t_symbol *to) { fontmap_set(from, to, 0); }
// The last argument tells fontmap_set to store a generic mapping; the "save" variants use the same
// flag with fontmap_save.
void kivo_genericfontmap(t_kivo *, t_symbol *from, t_symbol *to) { fontmap_set(from, to, 1); }
void kivo_savefontmap(t_kivo *, t_symbol *from, t_symbol *to) { fontmap_save(from, to, 0); }
void kivo_genericsavefontmap(t_kivo *, t_symbol *from, t_symbol *to) { fontmap_save(from, to, 1); }

// Wraps a typed handler as the generic method pointer stored in table entries; it is undefined
// again after the table.
#define M(f) as_method(f)
// Mark entries whose handlers other modules give by name: the menu
// commands (kivo_menucmds_table), the document and file messages
// (kivo_files_table) and the services and diagnostics (kivo_services_table).
constexpr method kMenuCommand = nullptr;
// All three marks are null, so the one an entry uses only records its group; message_table fills
// each null entry from whichever provider names it first.
constexpr method kDocMessage = nullptr;
constexpr method kServiceMessage = nullptr;
// Every message of the class after the scheduler group, in table order.
const t_kivo_msgentry kOwnMessages[] = {
    // ---- documents, files and paths
    {"paths", M(kivo_paths), {}},
    {"externs", kDocMessage, {}},
    {"refresh", kDocMessage, {}},
    {"objectfile", kDocMessage, {AT_SYM, AT_SYM, AT_DEFSYM}},
    {"fileformat", M(kivo_fileformat), {AT_GIMME}},
    {"openfile", M(kivo_openfile), {AT_SYM, AT_SYM, AT_DEFLONG}},
    {"openfilefront", M(kivo_openfilefront), {AT_SYM, AT_SYM, AT_DEFLONG}},
    {"tinge", kDocMessage, {AT_GIMME}},
    {"showtinge", kDocMessage, {AT_GIMME}},
    {"notify", M(kivo_notify), {AT_CANT}},
    {"exportimage", M(kivo_exportimage_named), {AT_GIMME}},
    {"closefile", M(kivo_closefile), {AT_SYM}},
    {"buildcollective", kDocMessage, {AT_SYM, AT_DEFSYM}},
    {"setdialogpath", kDocMessage, {AT_SYM, AT_SYM}},
    {"updatepath", kDocMessage, {AT_SYM}},
    {"formats", M(kivo_formats), {}},
    {"sendrecentlist", kDocMessage, {AT_SYM}},
    {"sendrecentprojectlist", kDocMessage, {AT_SYM}},
    {"reportnonfactoryexternals", kDocMessage, {}},
    {"reveal_resources", kDocMessage, {AT_GIMME}},
    {"makeakvd", M(kivo_makeakvd), {AT_GIMME}},
    {"openakvd", M(kivo_openakvd), {AT_GIMME}},
    {"addfiletosearchpath", M(kivo_addfiletosearchpath), {AT_SYM}},
    {"removefilefromsearchpath", M(kivo_removefilefromsearchpath), {AT_SYM}},
    {"kivopat_to_kivosnip", kDocMessage, {AT_GIMME}},
    // ---- services, diagnostics and compatibility
    {"v2", kServiceMessage, {}},
    {"kivo", kServiceMessage, {AT_GIMME}},
    {"vxm", kServiceMessage, {AT_GIMME}},
    {"dsp", kServiceMessage, {AT_GIMME}},
    {"int", kServiceMessage, {AT_LONG}},
    {"midi", M(kivo_midi), {AT_GIMME}},
    {"printsymvalue", kServiceMessage, {AT_SYM}},
    {"launchbrowser", kServiceMessage, {AT_GIMME}},
    {"htmlref", kServiceMessage, {AT_GIMME}},
    {"launch_browser", kServiceMessage, {AT_GIMME}},
    {"html_ref", kServiceMessage, {AT_GIMME}},
    {"printproperty", kServiceMessage, {AT_SYM, AT_SYM}},
    {"crash", kServiceMessage, {}},
    {"debugbreak", kServiceMessage, {}},
    {"shortcut", kServiceMessage, {AT_GIMME}},
    {"test2floats", kServiceMessage, {AT_FLOAT, AT_FLOAT}},
    {"test3floats", kServiceMessage, {AT_FLOAT, AT_FLOAT, AT_FLOAT}},
    {"test4floats", kServiceMessage, {AT_FLOAT, AT_FLOAT, AT_FLOAT, AT_FLOAT}},
    {"test5floats", kServiceMessage, {AT_FLOAT, AT_FLOAT, AT_FLOAT, AT_FLOAT, AT_FLOAT}},
    {"jargon", kServiceMessage, {AT_GIMME}},
    {"definejargon", kServiceMessage, {AT_GIMME}},
    {"killjargon", kServiceMessage, {}},
    {"dictionarytosignedtext", kServiceMessage, {AT_CANT}},
    {"signedtexttodictionary", kServiceMessage, {AT_CANT}},
    {"startkivoserver", kServiceMessage, {AT_GIMME}},
    {"stopkivoserver", kServiceMessage, {}},
    {"handleremotesend", kServiceMessage, {AT_GIMME}},
    {"refgen", kServiceMessage, {AT_GIMME}},
    {"ref_generate", kServiceMessage, {AT_GIMME}},
    {"openrefbar", kServiceMessage, {AT_SYM}},
    {"getpattr_separator", kServiceMessage, {AT_CANT}},
    {"testdialog", kServiceMessage, {AT_SYM, AT_SYM}},
    {"loadbangsuspend", M(kivo_loadbangsuspend), {AT_GIMMEBACK}},
    {"loadbangresume", M(kivo_loadbangresume), {AT_GIMMEBACK}},
    {"checkpatcherversion", M(kivo_checkpatcherversion), {AT_CANT}},
    {"mempagetest", kServiceMessage, {}},
    {"membench", kServiceMessage, {}},
    {"sendattr", kServiceMessage, {AT_SYM, AT_SYM}},
    {"addobjecttocategory", kServiceMessage, {AT_SYM, AT_SYM}},
    {"setbadgeforcategory", kServiceMessage, {AT_SYM, AT_SYM}},
    {"dspstatus", kServiceMessage, {AT_GIMME}},
    {"sendtonamed", kServiceMessage, {AT_GIMME}},
    {"copysupportinfotoclipboard", kServiceMessage, {}},
    {"testing_dialogsuppress", M(kivo_forward_dialogsuppress), {AT_DEFLONG}},
    {"testschedulepurge", kServiceMessage, {}},
    {"updateclippings", kServiceMessage, {AT_GIMME}},
    {"newfilebrowser", kServiceMessage, {AT_GIMME}},
    {"packagebrowser", kServiceMessage, {AT_GIMME}},
    {"showdebugger", kServiceMessage, {AT_GIMME}},
    {"showmatrixprobe", kServiceMessage, {AT_GIMME}},
    {"showwiretaps", kServiceMessage, {AT_GIMME}},
    {"showwatchpoints", kServiceMessage, {AT_GIMME}},
    {"db.filter", kServiceMessage, {AT_GIMME}},
    {"db.flushorphans", kServiceMessage, {AT_GIMME}},
    {"db.object_addinternal", kServiceMessage, {AT_GIMME}},
    {"db.addvirtual", kServiceMessage, {AT_GIMME}},
    {"db.object_typed", kServiceMessage, {AT_GIMME}},
    {"db.addobjectmetadata", kServiceMessage, {AT_GIMME}},
    {"db.addmetadata", kServiceMessage, {AT_GIMME}},
    {"db.updatemetadata", kServiceMessage, {AT_GIMME}},
    {"db.exportmetadata", kServiceMessage, {AT_GIMME}},
    {"db.importmetadata", kServiceMessage, {AT_GIMME}},
    {"db.log", kServiceMessage, {AT_GIMME}},
    {"db.dump", kServiceMessage, {AT_GIMME}},
    {"db.search", kServiceMessage, {AT_GIMME}},
    // ---- quit
    {"quit", M(kivo_msg_quit), {AT_GIMME}},
    {"quitnow", M(kivo_msg_quitnow), {AT_GIMME}},
    {"clean", M(kivo_msg_clean), {}},
    // ---- menu commands: their handlers are in kivo_menucmds.cpp
    {"relaunchkivo", kMenuCommand, {AT_GIMME}},
    {"startuptour", kMenuCommand, {AT_GIMME}},
    {"forcestartuptour", kMenuCommand, {AT_GIMME}},
    {"openhelp", kMenuCommand, {AT_SYM}},
    {"newpatcher", kMenuCommand, {AT_GIMME}},
    {"newjpatcher", kMenuCommand, {AT_GIMME}},
    {"newproj", kMenuCommand, {AT_GIMME}},
    {"newtable", kMenuCommand, {AT_GIMME}},
    {"newtimeline", kMenuCommand, {AT_GIMME}},
    {"template", kMenuCommand, {AT_GIMME}},
    {"templatebyname", kMenuCommand, {AT_GIMME}},
    {"runtime_newtext", kMenuCommand, {AT_GIMME}},
    {"newtext", kMenuCommand, {AT_GIMME}},
    {"about", kMenuCommand, {AT_GIMME}},
    {"newfromclipboard", kMenuCommand, {AT_GIMME}},
    {"open", kMenuCommand, {AT_GIMME}},
    {"openastext", kMenuCommand, {AT_GIMME}},
    {"jopen", kMenuCommand, {AT_GIMME}},
    {"openrecent", kMenuCommand, {AT_GIMME}},
    {"recentbyname", kMenuCommand, {AT_GIMME}},
    {"openrecentproject", kMenuCommand, {AT_GIMME}},
    {"recentprojectbyname", kMenuCommand, {AT_GIMME}},
    {"midisetup", kMenuCommand, {AT_GIMME}},
    {"install", kMenuCommand, {AT_GIMME}},
    {"stopscheduler", kMenuCommand, {AT_GIMME}},
    {"resume", kMenuCommand, {AT_GIMME}},
    {"optionsdirty", kMenuCommand, {}},
    {"editor", kMenuCommand, {AT_GIMME}},
    {"traceenable", kMenuCommand, {AT_GIMME}},
    {"tracedisable", kMenuCommand, {AT_GIMME}},
    {"tracestep", kMenuCommand, {AT_GIMME}},
    {"tracecontinue", kMenuCommand, {AT_GIMME}},
    {"traceabort", kMenuCommand, {AT_GIMME}},
    {"tracepause", kMenuCommand, {AT_GIMME}},
    {"traceautostep", kMenuCommand, {AT_LONG}},
    {"extra", kMenuCommand, {AT_GIMMEBACK}},
    {"extrabyname", kMenuCommand, {AT_GIMME}},
    {"example", kMenuCommand, {AT_GIMMEBACK}},
    {"examplebyname", kMenuCommand, {AT_GIMME}},
    {"hidesubs", kMenuCommand, {AT_GIMME}},
    {"kivowindow", kMenuCommand, {AT_GIMME}},
    {"magnifier", kMenuCommand, {AT_GIMME}},
    {"window", kMenuCommand, {AT_GIMMEBACK}},
    {"subwindow", kMenuCommand, {AT_GIMMEBACK}},
    {"closeall", kMenuCommand, {AT_GIMME}},
    {"cascade", kMenuCommand, {AT_GIMME}},
    {"tilehorizontally", kMenuCommand, {AT_GIMME}},
    {"tilevertically", kMenuCommand, {AT_GIMME}},
    {"minimizeall", kMenuCommand, {AT_GIMME}},
    {"restoreall", kMenuCommand, {AT_GIMME}},
    {"bringalltofront", kMenuCommand, {AT_GIMME}},
    {"listrecent", kMenuCommand, {AT_CANT}},
    {"listrecentprojects", kMenuCommand, {AT_CANT}},
    {"listtemplates", kMenuCommand, {AT_CANT}},
    {"listcolors", kMenuCommand, {AT_CANT}},
    {"listfonts", kMenuCommand, {AT_CANT}},
    {"listeditors", kMenuCommand, {AT_CANT}},
    {"listwindows", kMenuCommand, {AT_CANT}},
    {"listextras", kMenuCommand, {AT_CANT}},
    {"listexamples", kMenuCommand, {AT_CANT}},
    {"listclippings_box", kMenuCommand, {AT_CANT}},
    {"listclippings_dsp.quib", kMenuCommand, {AT_CANT}},
    {"listclippings_vxm.quib", kMenuCommand, {AT_CANT}},
    {"dbupdated", kMenuCommand, {AT_CANT}},
    {"updatecommand", kMenuCommand, {AT_CANT}},
    {"updatemenu", kMenuCommand, {AT_CANT}},
    {"refreshmenu", kMenuCommand, {AT_CANT}},
    {"snaptogrid", kMenuCommand, {AT_LONG}},
    {"preferences", kMenuCommand, {AT_GIMME}},
    {"debugpanel", kMenuCommand, {AT_GIMME}},
    {"filepreferences", kMenuCommand, {AT_GIMME}},
    {"defaults", kMenuCommand, {AT_GIMME}},
    {"showclue", kMenuCommand, {AT_GIMME}},
    {"showdoc", kMenuCommand, {AT_GIMME}},
    {"opendoc", kMenuCommand, {AT_GIMME}},
    {"openweb", kMenuCommand, {AT_GIMME}},
    {"showunibrowser", kMenuCommand, {AT_GIMME}},
    {"openunibrowser", kMenuCommand, {AT_GIMME}},
    {"reference", kMenuCommand, {AT_GIMME}},
    {"docintro", kMenuCommand, {AT_GIMME}},
    {"docnew", kMenuCommand, {AT_GIMME}},
    {"doctesting", kMenuCommand, {AT_GIMME}},
    {"dochost", kMenuCommand, {AT_GIMME}},
    {"shortcuts", kMenuCommand, {AT_GIMME}},
    {"keycommands", kMenuCommand, {AT_GIMME}},
    {"kivoindex", kMenuCommand, {AT_GIMME}},
    {"sonrelindex", kMenuCommand, {AT_GIMME}},
    {"vxmindex", kMenuCommand, {AT_GIMME}},
    {"supportpage", kMenuCommand, {AT_GIMME}},
    {"communitypage", kMenuCommand, {AT_GIMME}},
    {"showwelcomescreen", kMenuCommand, {AT_GIMME}},
    {"checkforupdates", kMenuCommand, {AT_GIMME}},
    {"definecommand", kMenuCommand, {AT_GIMME}},
    {"lookupcommand", kMenuCommand, {AT_GIMMEBACK}},
    {"definecommandinstructions", kMenuCommand, {AT_GIMME}},
    {"lookupcommandinstructions", kMenuCommand, {AT_GIMMEBACK}},
    {"installvideoengine", kMenuCommand, {AT_GIMME}},
    // ---- handled by other subsystems
    {"takedump", M(kivo_forward_takedump), {}},
    {"printthreads", M(kivo_forward_printthreads), {}},
    {"printqueue", M(kivo_forward_printqueue), {}},
    {"setcontext", M(kivo_forward_setcontext), {AT_LONG}},
    {"within_freeobject", M(kivo_forward_within_freeobject), {AT_CANT}},
    {"oblist", M(kivo_pending), {AT_SYM, AT_SYM, AT_DEFSYM}},
    {"findertest", M(kivo_pending), {}},
    {"midilist", M(kivo_midilist), {}},
    {"fontmap", M(kivo_fontmap), {AT_SYM, AT_SYM}},
    {"genericfontmap", M(kivo_genericfontmap), {AT_SYM, AT_SYM}},
    {"savefontmap", M(kivo_savefontmap), {AT_SYM, AT_SYM}},
    {"genericsavefontmap", M(kivo_genericsavefontmap), {AT_SYM, AT_SYM}},
    {"fontinfo", M(kivo_pending), {AT_LONG, AT_SYM}},
    {"fontinfomake", M(kivo_pending), {AT_SYM}},
    {"fontinfomakecode", M(kivo_pending), {AT_SYM}},
    {"newobj_border", M(kivo_pending_gimme), {AT_GIMME}},
    {"listskinfiles", M(kivo_pending_cant), {AT_CANT}},
    {"db.reset", M(kivo_db_reset), {}},
    {"userdb.reset", M(kivo_userdb_reset), {}},
    {"userdb.purge", M(kivo_userdb_purge), {}},
    {"exportobjects", M(kivo_exportobjects), {AT_DEFSYM}},
    {"showtour", M(kivo_showtour), {AT_SYM}},
    {"openlesson", M(kivo_openlesson), {AT_GIMME}},
    {"recentfile", M(kivo_pending), {AT_SYM, AT_SYM, AT_DEFLONG}},
    {"recentproject", M(kivo_pending), {AT_SYM, AT_SYM, AT_DEFLONG}},
    {"dumppathcache", M(kivo_dumppathcache), {}},
    {"pathtest", M(kivo_pathtest), {AT_DEFSYM, AT_DEFLONG}},
    {"sendapppath", M(kivo_sendapppath), {AT_SYM}},
    {"setsearchpath", M(kivo_setsearchpath), {AT_GIMME}},
    {"setsearchpath_nonrecursive", M(kivo_setsearchpath), {AT_GIMME}},
    {"sethelppath", M(kivo_sethelppath), {AT_DEFSYM}},
    {"setactionpath", M(kivo_setactionpath), {AT_DEFSYM}},
    {"definesniffer", M(kivo_definesniffer), {AT_GIMME}},
    {"definekind", M(kivo_definekind), {AT_GIMME}},
    {"dumpkinds", M(kivo_dumpkinds), {}},
};
#undef M

// The messages that come after the documentation marker is cleared, in
// their order of registration.
constexpr std::string_view kLate[] = {
    "dspstatus", "sendtonamed", "copysupportinfotoclipboard", "testing_dialogsuppress",
    "addfiletosearchpath", "removefilefromsearchpath", "kivopat_to_kivosnip", "setcolor",
    "installvideoengine", "testschedulepurge"};

// Linear scan of the ten names; it runs once per table entry while the table is built.
bool is_late(const char *name) {
    for (std::string_view l : kLate)
        if (l == name) return true;
    return false;
}

// The whole table in registration order: the scheduler group, then the
// others, then the late ten.
const std::vector<t_kivo_msgentry> &message_table() {
    // Built on the first call and then reused, so every caller of kivo_msgtable sees the same
    // order and the same handler pointers.
    static const std::vector<t_kivo_msgentry> table = [] {
        std::vector<t_kivo_msgentry> all;
        long n = 0;
        // The scheduler group comes first, so its messages are registered before everything in
        // kOwnMessages.
        const t_kivo_msgentry *sched = kivo_schedmsgs_table(&n);
        all.insert(all.end(), sched, sched + n);
        all.insert(all.end(), std::begin(kOwnMessages), std::end(kOwnMessages));
        using Provider = const t_kivo_msgentry *(*)(long *);
        // Providers are tried in this order. An entry filled by an earlier provider is never
        // overwritten, because the inner loop stops as soon as e.fn is set.
        for (Provider provider : {kivo_menucmds_table, kivo_files_table, kivo_services_table}) {
            long n = 0;
            const t_kivo_msgentry *given = provider(&n);
            // Only entries already in the table are filled; a provider name with no matching entry
            // adds nothing.
            for (t_kivo_msgentry &e : all)
                for (long i = 0; i < n && !e.fn; ++i)
                    if (std::strcmp(given[i].name, e.name) == 0) e.fn = given[i].fn;
        }
        // Any entry that no provider names falls back to kivo_pending, so no registered message
        // has a null handler and kivo_ispending reports it.
        for (t_kivo_msgentry &e : all)
            if (!e.fn) e.fn = as_method(kivo_pending);
        // The non-late entries keep their original relative order; the late ones are then appended
        // in kLate order, not in table order.
        std::vector<t_kivo_msgentry> ordered;
        ordered.reserve(all.size());
        for (const t_kivo_msgentry &e : all)
            if (!is_late(e.name)) ordered.push_back(e);
        // A kLate name with no table entry adds nothing, and a name present twice in the table is
        // appended twice.
        for (std::string_view l : kLate)
            for (const t_kivo_msgentry &e : all)
                if (l == e.name) ordered.push_back(e);
        return ordered;
    }();
    return table;
}

// ---- the message table

// The fifty-six messages whose documentation mark is cleared.
constexpr std::string_view kDocumented[] = {
    "debug", "size", "preempt", "checkpreempt", "pupdate", "quit", "clean", "interval",
    "sendinterval", "getversion", "hidemenubar", "showmenubar", "kivoinwmenu", "paths",
    "externs", "dumppathcache", "refresh", "sendapppath", "seteventinterval",
    "geteventinterval", "setslop", "getslop", "setpollthrottle", "getpollthrottle",
    "setqueuethrottle", "getqueuethrottle", "setsysqelemthrottle", "getsysqelemthrottle",
    "objectfile", "fileformat", "midi", "system", "getsystem", "getarch", "runtime",
    "getruntime", "notypeinfo", "launchbrowser", "htmlref", "refreshrate", "getrefreshrate",
    "enablerefresh", "getenablerefresh", "setdefaultpatcherwidth", "getdefaultpatcherwidth",
    "setdefaultpatcherheight", "getdefaultpatcherheight", "hidecursor", "showcursor",
    "openfile", "closefile", "buildcollective", "fixwidthratio", "getfixwidthratio",
    "enablepathcache", "getenablepathcache"};

// A name that is listed but not in the table is harmless: class_getmethod_object finds no method
// and the clear is skipped.
bool is_documented(const char *name) {
    for (std::string_view d : kDocumented)
        if (d == name) return true;
    return false;
}

// The types array has room for at least seven codes; unused slots are zero from aggregate
// initialisation, so the argument list ends at the first zero.
void add_message(t_class *c, const t_kivo_msgentry &e) {
    const char *t = e.types;
    // Only the first seven type slots are passed; the trailing 0 ends the list even when all seven
    // are used.
    class_addmethod(c, e.fn, e.name, t[0], t[1], t[2], t[3], t[4], t[5], t[6], 0);
}

// The order of steps matters: the sticky attribute must be in place before the first
// class_addmethod, or early messages would lack "undocumented".
void kivo_addmessages(t_class *c) {
    class_sticky_method_long(c, "undocumented", 1);
    long count = 0;
    // Reads the same ordered table that message_table builds, so "dspstatus" begins the late group
    // whenever it is present.
    const t_kivo_msgentry *table = kivo_msgtable(&count);
    for (long i = 0; i < count; ++i) {
        // The sticky mark is cleared just before "dspstatus" is added, so the first late message
        // and all that follow carry no "undocumented" attribute.
        if (std::strcmp(table[i].name, "dspstatus") == 0)
            class_sticky_clear(c, _sym(sticky_method), gensym("undocumented"));
        add_message(c, table[i]);
        // Documented messages were added with the sticky 1, so the flag is set back to 0 on each
        // method object right after it is added.
        if (is_documented(table[i].name)) {
            if (t_object *mo = class_getmethod_object(c, gensym(table[i].name)))
                object_attr_setlong(mo, gensym("undocumented"), 0);
        }
    }
    // In case the table lacks "dspstatus", the mark must not outlive it.
    class_sticky_clear(c, _sym(sticky_method), gensym("undocumented"));
    // Added after the sticky entry is cleared, and outside the table, so these two carry no
    // "undocumented" attribute and kivo_msgtable does not list them.
    class_addmethod(c, as_method(kivo_nameandpassword), "name+password", AT_CANT, 0);
    class_addmethod(c, as_method(kivo_nameandpasswordandremember), "name+password+remember", AT_CANT, 0);
}

// ---- the video-library placeholder

// Stands in for the video library's object under "voxim" until the first
// message loads the library, which binds "voxim" to its own object; from
// then on messages are passed on to it.
struct t_voximdummy {
    t_object ob;
    // Stays 0 after a failed attempt, so the next message tries loading again.
    long initialised; // 1 once the library took over "voxim"
};

// Returns the object bound to "voxim" only when it is a real object other than this placeholder;
// null means the library has not taken over yet.
t_object *voxim_other(t_object *x) {
    t_object *v = gensym("voxim")->thing;
    // The magic check rejects a symbol whose thing is bound to something that is not an object.
    return v && v != x && v->magic == KIVO_OBJECT_MAGIC ? v : nullptr;
}

void voximdummy_anything(t_object *x, t_symbol *s, long argc, t_atom *argv) {
    auto *d = reinterpret_cast<t_voximdummy *>(x);
    // Once the library has taken over, messages are passed straight on; if "voxim" later stops
    // naming a valid object, they are dropped.
    if (d->initialised) {
        if (t_object *v = voxim_other(x)) typedmess(v, s, static_cast<short>(argc), argv);
        return;
    }
    // Only a library that is installed is worth trying; without one the
    // message is dropped without a word.
    char name[KIVO_PATH_MAX] = "vxm.matrix";
    short path = 0;
    t_fourcc type = 0;
    t_fourcc types[TYPELIST_SIZE];
    short ntypes = 0;
    typelist_make(types, 2, &ntypes); // the external types
    // A nonzero result means no matrix external was found on the search path, so nothing is loaded
    // and the message is lost.
    if (locatefile_extended(name, &path, &type, types, ntypes) != 0) return;
    // Making a box-class matrix object is what loads the library, which is expected to rebind
    // "voxim" to its own object.
    auto *matrix = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("vxm.matrix"), 0, nullptr));
    // Only when that rebinding happened does the placeholder switch to forwarding; otherwise it
    // posts the failure and stays uninitialised.
    t_object *v = matrix ? voxim_other(x) : nullptr;
    if (v) {
        d->initialised = 1;
        typedmess(v, s, static_cast<short>(argc), argv);
    } else {
        post("voximdummy: could not initialize Voxim");
    }
    // The matrix object was only needed to trigger loading and is freed on both paths.
    if (matrix) object_free(matrix);
}

// The class has no new or free function and handles everything through "anything"; it is
// registered in "nobox" like the application class.
void voximdummy_initclass() {
    t_class *c = class_new("voximdummy", nullptr, nullptr, sizeof(t_voximdummy), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(voximdummy_anything), "anything", AT_GIMME, 0);
    class_register(_sym(nobox), c);
    s_voximdummy_class = c;
}

t_object *voximdummy_new() {
    // If something already owns "voxim", that object is returned and no placeholder is made;
    // m_obj_init then binds it to "voxim" and "vxm" again.
    if (t_object *v = gensym("voxim")->thing) return v;
    if (!s_voximdummy_class) return nullptr;
    auto *d = static_cast<t_voximdummy *>(object_alloc(s_voximdummy_class));
    // Only the flag is initialised here; the embedded t_object is set up by object_alloc.
    if (d) d->initialised = 0;
    return d ? &d->ob : nullptr;
}

// ---- the class and the object

t_kivo *kivo_new() {
    // Returns null when kivo_initclass failed to register the class.
    if (!s_kivo_class) return nullptr;
    auto *x = static_cast<t_kivo *>(object_alloc(s_kivo_class));
    if (!x) return nullptr;
    x->activewindow = nullptr;
    x->activenonfloatingwindow = nullptr;
    // Starting values set directly on the fields; they are separate from the "default" attribute
    // entries added in kivo_addattrs.
    x->eventinterval = 2;
    x->fontpanelfontname = nullptr;
    x->fontpanelfontsize = 0.f;
    x->mixerlatency = 30.0;
    x->mixerramptime = 10.0;
    for (double &v : x->fontpanelfontcolor) v = 0.0;
    x->locked = 1;
    x->fontpanelfontface = 0;
    x->mixerparallel = 0;
    x->mixerasyncmode = 0;
    x->mixergbitmode = 0;
    x->openkivozip = 1;
    x->scrollbarmode = 2;
    x->quitting = 0;
    x->isruntime = 1;
    x->islib = 0;
    x->kivourlproxy = gensym("");
    x->pbsmode = gensym("production");
    return x;
}

// The class is finished in this order: messages, attributes, then the preferences' attributes, and
// only after that is it registered.
void kivo_initclass() {
    t_class *c = class_new("kivo", as_method(kivo_new), nullptr, sizeof(t_kivo), nullptr,
                           AT_CANT, 0);
    if (!c) return;
    // Messages are added first, so the sticky "undocumented" setting is cleared before any
    // attribute is added to the class.
    kivo_addmessages(c);
    kivo_addattrs(c);
    preferences_kivoclass(c);
    // The class pointer is stored only after registration, which is what kivo_new checks.
    class_register(_sym(nobox), c);
    s_kivo_class = c;
    // The services and files modules start only once s_kivo_class is set; the placeholder class
    // follows, and m_obj_init needs it before voximdummy_new.
    kivo_services_init();
    kivo_files_init();
    voximdummy_initclass();
}

// A null symbol or object leaves the existing binding untouched, so a failed placeholder never
// clears "voxim" or "vxm".
void kivo_bind(t_symbol *s, t_object *x) {
    if (s && x) s->thing = x;
}

} // namespace

extern "C" {

// Every later call returns without doing anything.
void m_obj_init(void) {
    std::call_once(s_init_once, [] {
        // Queue set-up runs before the class exists, since the code that follows may post or defer
        // work.
        qnew_init();
        kivo_initclass();
        s_kivo = kivo_new();
        if (s_kivo) {
            kivo_bind(gensym("kivo"), &s_kivo->ob);
            // The object is also registered in the "nobox" namespace under a fresh unique name,
            // besides the "kivo" binding.
            object_register(_sym(nobox), symbol_unique(), s_kivo);
        }
        // The newest-object variable itself, so that code can read it by name.
        gensym("g_kivo_newest")->thing = reinterpret_cast<t_object *>(&g_kivo_newest);
        // The snap-to-grid flag that "snaptogrid" sets, read by name.
        gensym("g_kivo_snaptogrid")->thing = reinterpret_cast<t_object *>(kivo_snaptogrid_ptr());
        // The preference defaults are applied after the class carries the preferences' attributes
        // and the object exists.
        preferences_defaults();
        dll_initclass();
        // The placeholder comes last, after dll_initclass; if the class failed, it is null and the
        // binds below do nothing.
        s_voximdummy = voximdummy_new();
        // Both names point to the same object, so a message sent to either one triggers the same
        // load and forwarding.
        kivo_bind(gensym("voxim"), s_voximdummy);
        kivo_bind(gensym("vxm"), s_voximdummy);
    });
}

// Null until m_obj_init has made the object.
t_object *kivo_getobject(void) {
    return s_kivo ? &s_kivo->ob : nullptr;
}

t_kivo *kivo_getrecord(void) {
    return s_kivo;
}

t_class *kivo_getclass(void) {
    return s_kivo_class;
}

// Sends msg with the atoms to whatever object s names; nothing is sent when s, msg or the bound
// object is missing.
void kivo_reply(t_symbol *s, t_symbol *msg, long argc, t_atom *argv) {
    if (!s || !msg) return;
    t_object *to = s->thing;
    // The magic check skips symbols whose thing is not a live object.
    if (!to || to->magic != KIVO_OBJECT_MAGIC) return;
    // argc is narrowed to short for typedmess.
    typedmess(to, msg, static_cast<short>(argc), argv);
}

// Wraps the value as one long atom and sends it as an "int" message through kivo_reply, under the
// same checks.
void kivo_reply_int(t_symbol *s, t_atom_long value) {
    t_atom a;
    atom_setlong(&a, value);
    kivo_reply(s, _sym(int), 1, &a);
}

void kivo_reply_float(t_symbol *s, double value) {
    t_atom a;
    atom_setfloat(&a, value);
    kivo_reply(s, _sym(float), 1, &a);
}

long kivo_ispending(method fn) {
    return fn == as_method(kivo_pending) || fn == as_method(kivo_pending_gimme) ||
           fn == as_method(kivo_pending_cant);
}

// The returned pointer refers to message_table's static vector and stays valid for the rest of the
// run; the count may be requested with null.
const t_kivo_msgentry *kivo_msgtable(long *count) {
    const std::vector<t_kivo_msgentry> &table = message_table();
    if (count) *count = static_cast<long>(table.size());
    return table.data();
}

} // extern "C"
