/*
 * The menu commands of the application object "kivo": most commands of the
 * interface file target "kivo", so choosing their items lands here. The
 * handlers open documents and windows, fill menus when they are shown
 * (enumeration handlers get the menu and the command), answer
 * "updatecommand" with enable and check states, open documentation and web
 * pages, and keep the key-command table of the patcher editor.
 *
 * Windows of subsystems that this build does not have (file browser,
 * inspector, tour guide) are asked for by class name; their constructors
 * are simply absent, so nothing opens.
 *
 * Invariants:
 * - Items reached from a menu always carry at least one atom (the item
 *   id); the menu-bar notification runs only then.
 * - A key-command definition is an atom array: argument count, 0, action,
 *   arguments. The address answered by "lookupcommand" stays valid until
 *   the same context and key are defined again.
 * - Main thread only, except "openhelp", whose work runs later on the
 *   low-priority queue.
 */
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/kivo_internal.h"
#include "app/menucmds_internal.h"
#include "app/startup.h"
#include "projects/projects_init.h"
#include "docs/docs_internal.h"
#include "docs/lessons.h"
#include "files/loading_internal.h"
#include "kivo/jwind.h"
#include "kernel/classhelp.h"
#include "objects/filepreferences_internal.h"
#include "objects/objects_internal.h"
#include "patcher/patcher_eachdo.h"
#include "patcher/patcher_saving.h"
#include "editing/controller_internal.h"
#include "prefs/defaults.h"
#include "prefs/preferences.h"
#include "app/prefeditors.h"
#include "runtime/sched_internal.h"
#include "kernel/msgdebug_internal.h"
#include "ui/ui_services.h"

namespace {

using kivo::classhelp::as_method;

// Packs an integer answer into the pointer that AT_CANT handlers such as "updatecommand" and
// "updatemenu" return. For example, answer(-1) gives the pointer-sized value -1, which the caller
// reads back as a number.
void *answer(t_atom_long v) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(v));
}

// Set by "optionsdirty" or kivo_optionsdirty_mark and read by kivo_optionsdirty_get; nothing in
// this file sets it back to 0.
long s_optionsdirty = 0;
// The snap-to-grid state. mc_snaptogrid changes it only when the new value differs, and
// kivo_snaptogrid_ptr hands out its address so other modules read it directly.
long s_snaptogrid = 0;

// The snippet tables, one per patcher domain: item id -> t_jenum.
t_hashtab *s_clip_box = nullptr;
// Each table is freed and made again every time its domain's snippet menu is listed, so no entry
// from an earlier listing survives into the next one.
t_hashtab *s_clip_dsp = nullptr;
t_hashtab *s_clip_vxm = nullptr;

// The maker's web site; only the paths below it are fixed.
constexpr const char *kSite = "https://kivo.example.org";
// Caps how many names "installvideoengine" leaves in the "videoengine" attribute's enumvals; once
// 32 are present, a new name is dropped.
constexpr long kMaxVideoEngines = 32;
// Bounds the name that "showdoc" copies for the file search; snprintf cuts off a longer name.
constexpr size_t kMaxDocName = 2048;

// ---- key commands

struct Definition {
    // The layout that lookups expect. Atom 0 is the number of arguments after the action, atom 1
    // is 0, atom 2 is the action symbol, and the arguments follow. For example, "definecommand"
    // with KEY CONTEXT insertobj foo stores {1, 0, insertobj, foo}.
    std::vector<t_atom> atoms; // count, 0, action, arguments
    // Set by "definecommandinstructions". It stays null until then, and while it is null the
    // lookup answers the empty symbol.
    t_symbol *instruction = nullptr;
};
using KeyTable = std::map<t_symbol *, std::unique_ptr<Definition>>;
// Maps context, then key, to a definition. Each Definition is owned by its unique_ptr, so defining
// the same context and key again frees the old atoms. That is why an address answered by
// "lookupcommand" lasts only until then.
std::map<t_symbol *, KeyTable> &keycommands() {
    // Made on first use rather than at static initialisation, so it exists whenever a handler
    // first runs, whatever the order of static set-up.
    static auto *t = new std::map<t_symbol *, KeyTable>; // kept until the process ends
    return *t;
}
// Maps a class name to the key whose "insertobj" definition named it; the last such definition
// wins. Read by interface_lookupinsertobj.
std::map<t_symbol *, t_symbol *> &insertobjects() {
    static auto *t = new std::map<t_symbol *, t_symbol *>;
    return *t;
}

// Keys and contexts may arrive as numbers ("1" parses as an integer).
t_symbol *word_of(const t_atom *a) {
    // Turns an atom into a symbol. Symbols pass through, the integer 1 becomes the symbol "1", and
    // the float 2.5 becomes "2.5" through %g. Any other atom type gives null, which callers treat
    // as unusable input.
    switch (atom_gettype(a)) {
    case AT_SYM: return atom_getsym(a);
    case AT_LONG: return gensym(std::to_string(atom_getlong(a)).c_str());
    case AT_FLOAT: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", atom_getfloat(a));
        return gensym(buf);
    }
    default: return nullptr;
    }
}

// Expects CONTEXT, then KEY, as the first two atoms. It returns null for fewer than two atoms, for
// atoms that word_of cannot turn into symbols, or for an unknown context or key. The pointer it
// returns belongs to the table.
Definition *find_definition(long argc, t_atom *argv) {
    if (argc < 2 || !argv) return nullptr;
    t_symbol *context = word_of(argv);
    t_symbol *key = word_of(argv + 1);
    if (!context || !key) return nullptr;
    // Uses find rather than operator[], so a lookup never creates an empty context entry.
    auto c = keycommands().find(context);
    if (c == keycommands().end()) return nullptr;
    auto k = c->second.find(key);
    return k == c->second.end() ? nullptr : k->second.get();
}

// ---- shared steps

// Opening runs outside whatever event the menu item came with.
template <typename F>
void without_eventcontext(F f) {
    // Saves the current event context, clears it while f runs, and restores it afterwards, so the
    // work in f sees no event.
    t_eventcontext *saved = eventcontext_get();
    eventcontext_set(nullptr);
    f();
    eventcontext_set(saved);
}

// Passes the first atom, the menu item id, to the menu bar's processing. Nothing happens when no
// atom came, so handlers can call this whatever their arguments are.
void menubar_notify(long argc, t_atom *argv) {
    if (argc >= 1 && argv) interface_menubar_process(static_cast<long>(atom_getlong(argv)));
}

// Reads the item id from the second atom, since the first is the item text. It accepts an integer
// or a float, and atom_getlong converts a float. For fewer than two atoms or any other type it
// returns false and leaves *id untouched.
bool item_id(long argc, t_atom *argv, long *id) {
    if (argc < 2 || !argv) return false;
    short t = atom_gettype(argv + 1);
    if (t != AT_LONG && t != AT_FLOAT) return false;
    *id = static_cast<long>(atom_getlong(argv + 1));
    return true;
}

// The first atom as a symbol, or null when it is missing or of another type. Callers treat null as
// "do nothing" or report an error.
t_symbol *first_symbol(long argc, t_atom *argv) {
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return nullptr;
    return atom_getsym(argv);
}

// Sends the URL as the application's own "launchbrowser" message instead of calling a browser, so
// that message's handler decides how the page opens.
void launchbrowser(t_kivo *x, const char *url) {
    t_atom a;
    atom_setsym(&a, gensym(url));
    typedmess(&x->ob, gensym("launchbrowser"), 1, &a);
}

// A null address becomes the empty symbol; kind is passed on as given, even when it is null.
void open_unibrowser(t_symbol *address, t_symbol *kind, long newwindow) {
    // The browser's constructor may be absent; then nothing opens.
    object_new(gensym("nobox"), gensym("unibrowser"), address ? address : gensym(""), kind,
               newwindow);
}

// ---- documents and windows

void mc_nothing(t_kivo *, t_symbol *, long, t_atom *) {}
// No-op handlers with the calling conventions of AT_LONG and AT_CANT entries, so table entries of
// those types can be registered without doing anything.
void mc_nothing_long(t_kivo *, t_atom_long) {}
void *mc_nothing_cant(t_kivo *) { return nullptr; }

// Still registered so that the message finds a handler, but it only reports through bug().
void mc_newtable(t_kivo *, t_symbol *, long, t_atom *) {
    bug("kivo_newtable: no longer supported");
}

// Opens an empty text editor and titles it with the next untitled name. No title is set when the
// editor cannot be made.
void mc_newtext(t_kivo *, t_symbol *, long, t_atom *) {
    if (t_object *ed = jed_new(nullptr, 0)) object_attr_setsym(ed, gensym("title"), jwind_nextuntitled());
}

// A new untitled patcher, unlocked, from the default template of plain
// patchers when there is one; with the platform's document machinery
// absent this is Kivo's own work.
void mc_newpatcher(t_kivo *, t_symbol *, long, t_atom *) {
    // The template route returns early. The generic new-patcher path runs only when no default
    // template for "box" loads. The template's first view is unlocked so that the new patcher
    // opens editable.
    without_eventcontext([] {
        if (t_object *p = templates_loaddefault(gensym("box"))) {
            object_method(p, gensym("vis"));
            if (t_object *view = jpatcher_get_firstview(p)) object_attr_setlong(view, gensym("locked"), 0);
            return;
        }
        jpatcher_newdefault();
    });
}

// Both "open" and "jopen" land here; the load dialog runs outside the menu's event.
void mc_open(t_kivo *, t_symbol *, long, t_atom *) {
    without_eventcontext([] { menuload(); });
}

void mc_openastext(t_kivo *, t_symbol *, long, t_atom *) {
    without_eventcontext([] { jed_open(); });
}

// Shared by "openrecent" and "openrecentproject". The selector picks the project list, and the
// second atom is the item id. Messages without a valid id are ignored.
void mc_openrecent(t_kivo *, t_symbol *s, long argc, t_atom *argv) {
    long id = 0;
    if (!item_id(argc, argv, &id)) return;
    bool project = s == gensym("openrecentproject");
    without_eventcontext([&] { project ? recent_project_fromcmd(id) : recent_fromcmd(id); });
}

// Shared by "recentbyname" and "recentprojectbyname". The first atom names the entry instead of
// giving an item id.
void mc_recentbyname(t_kivo *, t_symbol *s, long argc, t_atom *argv) {
    t_symbol *name = first_symbol(argc, argv);
    if (!name) return;
    bool project = s == gensym("recentprojectbyname");
    without_eventcontext([&] { project ? recent_project_fromname(name) : recent_fromname(name); });
}

void mc_about(t_kivo *, t_symbol *, long, t_atom *) { sysabout_show(); }

// Opens a single-object inspector on the application object itself, so the window shows the
// attributes of "kivo".
void mc_preferences(t_kivo *x, t_symbol *, long, t_atom *) {
    object_new(gensym("nobox"), gensym("singleinspector"), &x->ob);
}

// The Object Defaults window: a single-object inspector on the global
// defaults object.
void mc_defaults(t_kivo *, t_symbol *, long, t_atom *) {
    // Nothing opens when there is no defaults instance.
    if (t_object *defs = defaults_getinstance()) object_new(gensym("nobox"), gensym("singleinspector"), defs);
}

void mc_midisetup(t_kivo *, t_symbol *, long, t_atom *) { sysmidi_setup(); }
void mc_filepreferences(t_kivo *, t_symbol *, long, t_atom *) { filepreferences_showapp(); }
void mc_stopscheduler(t_kivo *, t_symbol *, long, t_atom *) { sched_stop(); }
void mc_resume(t_kivo *, t_symbol *, long, t_atom *) { sched_restart(); }
// Has the same effect as kivo_optionsdirty_mark, but can be reached as a message without
// arguments.
void mc_optionsdirty(t_kivo *) { s_optionsdirty = 1; }

// Sends one patcher the "snaptogrid_notify" message; mc_snaptogrid has patcher_eachdo call it for
// the patchers.
long notify_snaptogrid(t_object *patcher, void *) {
    object_method(patcher, gensym("snaptogrid_notify"));
    return 0;
}

// An unchanged value returns at once, so repeated messages do not notify the patchers again. A
// non-zero value is stored as given but shown as check state 1; for example, 5 is kept as 5 and
// the menu state becomes 1.
void mc_snaptogrid(t_kivo *, t_atom_long v) {
    if (v == s_snaptogrid) return;
    s_snaptogrid = static_cast<long>(v);
    jmenu_command_setstate(gensym("snaptogrid"), v ? 1 : 0);
    patcher_eachdo(notify_snaptogrid, nullptr);
}

// The second atom selects the editor. Messages without a valid id are ignored.
void mc_editor(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    long id = 0;
    if (item_id(argc, argv, &id)) prefeditors_fromcmd(id);
}

// The enumerated items that answer through a result slot: the item id is
// the second atom (text, id, client).
template <void (*Open)(long)>
t_kivo_err mc_byitemid(t_kivo *, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    // The result is set to 0 first, so the caller gets an answer even when the id is missing and
    // nothing opens. Open is fixed at compile time, so "extra", "example", "window" and
    // "subwindow" share this body with different openers.
    if (rv) atom_setlong(rv, 0);
    long id = 0;
    if (item_id(argc, argv, &id)) Open(id);
    return KIVO_ERR_NONE;
}

// Opens the extra named by the first atom; the message is ignored when that atom is not a symbol.
void mc_extrabyname(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    if (t_symbol *name = first_symbol(argc, argv)) extras_fromname(name);
}

// Opens the example named by the first atom; the message is ignored when that atom is not a
// symbol.
void mc_examplebyname(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    if (t_symbol *name = first_symbol(argc, argv)) examples_fromname(name);
}

// Only the menu-bar notification runs here.
void mc_hidesubs(t_kivo *, t_symbol *, long argc, t_atom *argv) { menubar_notify(argc, argv); }

// Calls post_shownew, then lets the menu bar process the item id.
void mc_kivowindow(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    post_shownew();
    menubar_notify(argc, argv);
}

void mc_magnifier(t_kivo *, t_symbol *, long, t_atom *) { magnifier_toggle(); }

void mc_showclue(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    jclue_show();
    menubar_notify(argc, argv);
}

// Looks up the "closeall" method of the "jwind" class at run time and calls it with no arguments.
// If the class or the method is missing, nothing closes, but the menu bar is still notified.
void mc_closeall(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    if (t_class *c = class_findbyname(gensym("nobox"), gensym("jwind")))
        if (method m = class_method(c, gensym("closeall"))) reinterpret_cast<long (*)()>(m)();
    menubar_notify(argc, argv);
}

void mc_minimizeall(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    cocoa_utils_miniaturizeall();
    menubar_notify(argc, argv);
}

// X has no process to bring forward without a window manager; the windows
// keep their order.
void mc_bringalltofront(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    // Only notifies the menu bar.
    menubar_notify(argc, argv);
}

// ---- enumeration handlers

void mc_listrecent(t_kivo *, t_jmenu *menu, t_jcommand *command) { recent_enumerate(menu, command); }
// Delegates to the recent-projects list, which fills the command's enumerated items.
void mc_listrecentprojects(t_kivo *, t_jmenu *menu, t_jcommand *command) {
    recent_project_enumerate(menu, command);
}
void mc_listtemplates(t_kivo *, t_jmenu *menu, t_jcommand *command) {
    templates_enumerate(menu, command);
}
// Clears the command's enumerated items and adds 17 entries with empty names. Both menu and
// command must be non-null.
void mc_listcolors(t_kivo *, t_jmenu *menu, t_jcommand *command) {
    if (!menu || !command) return;
    jmenu_clearenums(menu, command);
    for (int i = 0; i < 17; ++i) jmenu_addenum(menu, command, gensym(""));
}
// Leaves the fonts menu as it is.
void mc_listfonts(t_kivo *, t_jmenu *, t_jcommand *) {}
void mc_listeditors(t_kivo *, t_jmenu *menu, t_jcommand *command) {
    prefeditors_enumerate(menu, command);
}
void mc_listwindows(t_kivo *, t_jmenu *menu, t_jcommand *command) {
    interface_listwindows(menu, command);
}
void mc_listextras(t_kivo *, t_jmenu *menu, t_jcommand *command) { extras_enumerate(menu, command); }
void mc_listexamples(t_kivo *, t_jmenu *menu, t_jcommand *command) {
    examples_enumerate(menu, command);
}
// Each clippings handler passes its own table slot, filter and domain name. The shared routine
// frees and rebuilds that slot.
void mc_listclippings_box(t_kivo *, t_jmenu *menu, t_jcommand *command) {
    interface_listclippings_withhashtab_andfilter(menu, command, &s_clip_box,
                                                  kivo_clippings_filter(gensym("box")), gensym("box"));
}
void mc_listclippings_dsp(t_kivo *, t_jmenu *menu, t_jcommand *command) {
    interface_listclippings_withhashtab_andfilter(
        menu, command, &s_clip_dsp, kivo_clippings_filter(gensym("dsp.quib")), gensym("dsp.quib"));
}
void mc_listclippings_vxm(t_kivo *, t_jmenu *menu, t_jcommand *command) {
    interface_listclippings_withhashtab_andfilter(
        menu, command, &s_clip_vxm, kivo_clippings_filter(gensym("vxm.quib")), gensym("vxm.quib"));
}

// Clears the snippet flags when the database reports an update, and returns null.
void *mc_dbupdated(t_kivo *) {
    interface_clear_snippetflags();
    return nullptr;
}

// ---- the update pass and enable answers

void *mc_updatemenu(t_kivo *x, t_jm *node) {
    // A null node answers 0 at once.
    if (!node) return answer(0);
    // The reference is null, the node's menu, or an object a user menu bar
    // stored there.
    auto *ref = static_cast<t_object *>(jm_getreference(node));
    // The magic number is checked before the class name is compared, because the reference may not
    // be an object. Only a "menu" object has its enumerated menus updated.
    if (ref && ref->magic == KIVO_OBJECT_MAGIC && object_classname_compare(ref, gensym("menu")))
        interface_update_enuerated_menus(reinterpret_cast<t_jmenu *>(ref));
    // The menus for the active window are set only while jwind_settingtitle() reports that no
    // title is being set. A null record passes a null window.
    if (!jwind_settingtitle()) interface_setmenus_forwindow(x ? x->activewindow : nullptr, node);
    return answer(0);
}

// Marks the named command for re-evaluation on behalf of the application object. A null name does
// nothing.
void *mc_refreshmenu(t_kivo *x, t_symbol *name) {
    if (name) jmenu_command_invalidate(name, nullptr, x ? &x->ob : nullptr);
    return nullptr;
}

// Compares interned symbols by pointer; each call interns every candidate name with gensym.
bool is_one_of(t_symbol *s, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (s == gensym(n)) return true;
    return false;
}

// Answers an enable state as a number: 1 or 0 for the commands decided here, and -1 to leave
// enabling to others. The recent lists and the window submenus are invalidated first, so that they
// are rebuilt.
void *mc_updatecommand(t_kivo *x, t_symbol *name) {
    if (!name) return answer(-1);
    if (is_one_of(name, {"openrecent", "openrecentproject", "subwindow", "subwindow2"}))
        jmenu_command_invalidate(name, nullptr, x ? &x->ob : nullptr);
    if (is_one_of(name, {"tracestep", "tracecontinue", "traceabort"})) return answer(msg_debug_canstep());
    if (name == gensym("tracepause")) return answer(msg_debug_canpause());
    // Stop is enabled only when the "disableschedstop" preference is off and the stop count is 0;
    // "resume" is enabled while the count is above 0. A count of 1 gives stop 0 and resume 1.
    if (name == gensym("stopscheduler"))
        return answer(!preferences_getlong("disableschedstop") && kivo::sched::sched_stopcount() == 0);
    if (name == gensym("resume")) return answer(kivo::sched::sched_stopcount() > 0);
    // The wiretap count itself is the answer, so any non-zero count enables the command.
    if (name == gensym("removeallwiretaps")) return answer(wiretap_count());
    if (name == gensym("reference")) return answer(kivo_reference_enable(name));
    // A command named after an integer attribute of the application shows
    // its value as a check mark; enabling is left to others.
    if (x && object_attr_get(&x->ob, name)) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(&x->ob, name, &ac, &av) == KIVO_ERR_NONE && ac >= 1 && av &&
            atom_gettype(av) == AT_LONG)
            jmenu_command_setstate(name, static_cast<long>(atom_getlong(av)));
        if (av) sysmem_freeptr(av);
    }
    return answer(-1);
}

// ---- browser, web pages and documentation

void mc_unibrowser(t_kivo *, t_symbol *s, long argc, t_atom *argv) {
    // Both "showunibrowser" and "openunibrowser" come here; the selector decides whether a new
    // window is forced.
    kivo_showbrowserwindow(nullptr, s, argc, argv);
}

void mc_openweb(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    t_symbol *url = first_symbol(argc, argv);
    // The first atom must be a symbol; otherwise an error is posted and nothing opens.
    if (!url) {
        error("kivo showweb needs URL/filename");
        return;
    }
    long ac = 0;
    t_atom *av = nullptr;
    // Builds the patcher's attributes from text: the text is parsed into atoms, the atoms are
    // turned into a dictionary, and the dictionary is the only argument to the "jpatcher"
    // constructor.
    atom_setparse(&ac, &av,
                  "@defrect 50.0 50.0 600.0 700.0 @title \"Web Page\" @bgcolor 1.0 1.0 1.0 1.0 "
                  "@noedit 1 @presentation 0 @workspacedisabled 1 @lefttoolbarpinned 2 "
                  "@righttoolbarpinned 2 @toptoolbarpinned 2 @bottomtoolbarpinned 2");
    t_dictionary *d = dictionary_new();
    if (d && av) attr_args_dictionary(d, static_cast<short>(ac), av);
    if (av) sysmem_freeptr(av);
    t_atom da;
    atom_setobj(&da, d);
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &da));
    // The dictionary is freed as soon as the constructor returns.
    if (d) object_free(d);
    if (!p) return;
    // The patcher is locked, then given a jweb object that fills its 600 by 700 area and loads the
    // given URL, and only then shown.
    object_attr_setlong(p, gensym("locked"), 1);
    newobject_sprintf(p, "@kivoclass jweb @patching_rect 0.0 0.0 600.0 700.0 @scrollbars 1 @autosize 1 @url %s",
                      url->name);
    object_method(p, gensym("vis"));
}

// "showdoc"/"opendoc" NAME [STYLE] [ANCHOR]
void mc_showdoc(t_kivo *x, t_symbol *s, long argc, t_atom *argv) {
    t_symbol *name = first_symbol(argc, argv);
    if (!name) {
        error("kivo showdoc needs URL/filename and optional style arg");
        return;
    }
    // "opendoc", or holding the option key during "showdoc", asks for a new window.
    long newwindow = s == gensym("opendoc") || OptionKeyDown();
    // The optional third atom is an anchor; the second atom, the style, is not read here.
    t_symbol *anchor = argc >= 3 && atom_gettype(argv + 2) == AT_SYM ? atom_getsym(argv + 2) : nullptr;
    char file[kMaxDocName + 1];
    std::snprintf(file, sizeof file, "%s", name->name);
    short path = 0;
    t_fourcc type = 0;
    // When the name is not found as a file, a name that contains http:, https:, file: or ftp:
    // anywhere is handed to the browser. Any other name is dropped without a message.
    if (locatefile_extended(file, &path, &type, nullptr, 0) != 0) {
        const char *n = name->name;
        if (std::strstr(n, "http:") || std::strstr(n, "https:") || std::strstr(n, "file:") ||
            std::strstr(n, "ftp:"))
            launchbrowser(x, n);
        return;
    }
    // The documentation windows exist only while their server is bound.
    if (!gensym("##taleprim_docs##")->thing) return;
    std::string part = name->name;
    std::string prefix = "#documentation/";
    // For a reference page, the part from ".kivoref.xml" to the end is erased, so
    // "metro.kivoref.xml" becomes "metro" under "#kivoobject/". Other names keep their full text
    // under "#documentation/".
    size_t ref = part.find(".kivoref.xml");
    if (ref != std::string::npos) {
        part.erase(ref);
        prefix = "#kivoobject/";
    }
    // Sized for the worst case, in which every byte becomes a three-character escape, plus the
    // terminator. c_str() then stops at the first NUL, so the unused tail is dropped.
    std::string encoded(part.size() * 3 + 1, '\0');
    charset_urlencode(part.c_str(), encoded.data());
    std::string address = prefix + encoded.c_str();
    // An empty anchor adds nothing. For example, "metro.kivoref.xml" with the anchor "args" gives
    // "#kivoobject/metro#args".
    if (anchor && anchor->name[0]) address += std::string("#") + anchor->name;
    open_unibrowser(gensym(address.c_str()), nullptr, newwindow);
}

void mc_docpage(t_kivo *, t_symbol *s, long, t_atom *) {
    long newwindow = OptionKeyDown();
    // "docintro" opens the browser with an empty address. The three index selectors open
    // "<selector>.kivotut.xml", and every other selector opens "<selector>.kivovig.xml"; for
    // example, "shortcuts" gives "#documentation/shortcuts.kivovig.xml".
    if (s == gensym("docintro")) {
        open_unibrowser(nullptr, nullptr, newwindow);
        return;
    }
    bool tutorial = is_one_of(s, {"kivoindex", "sonrelindex", "vxmindex"});
    std::string address = std::string("#documentation/") + s->name + (tutorial ? ".kivotut.xml" : ".kivovig.xml");
    open_unibrowser(gensym(address.c_str()), nullptr, newwindow);
}

void mc_doctesting(t_kivo *x, t_symbol *, long, t_atom *) {
    long v = kivoversion();
    char url[256];
    // Splits the version into three 4-bit fields. For v = 0x123 the page is version_1_2_3.html, so
    // a field can only show 0 to 15.
    std::snprintf(url, sizeof url, "%s/support/version_%ld_%ld_%ld.html", kSite, (v >> 8) & 0xF,
                  (v >> 4) & 0xF, v & 0xF);
    launchbrowser(x, url);
}

void mc_sitepage(t_kivo *x, t_symbol *s, long, t_atom *) {
    // "communitypage" goes to the site's "/community" path; every other selector goes to
    // "/support".
    std::string url = std::string(kSite) + (s == gensym("communitypage") ? "/community" : "/support");
    launchbrowser(x, url.c_str());
}

void mc_reference(t_kivo *x, t_symbol *s, long, t_atom *) {
    t_object *w = x ? x->activewindow : nullptr;
    // The active window handles "reference" when it has that method. Otherwise the browser opens
    // with an empty query, in a new window only while the option key is down.
    if (w && object_getmethod(w, gensym("reference"))) {
        object_method(w, gensym("reference"), s);
        return;
    }
    kivo_showbrowserwindow(nullptr, gensym("showunibrowser"), 0, nullptr);
}

void mc_startuptour(t_kivo *x, t_symbol *s, long, t_atom *) {
    // The preference shows the start-up flag, which the first tour clears.
    if (s == gensym("forcestartuptour") || (preferences_getlong("startuptour") && *tourguide_startupflag()))
        kivo_showtour(x, gensym("kivo_startuptour.kivotour"));
}

// Runs later from the low-priority queue; the help name arrives as the deferred call's symbol
// argument.
void openhelp_later(void *, t_symbol *name, short, t_atom *) {
    // There are no help files: this reports it under the class's help name.
    if (openhelp(name->name) != 0) classname_openhelp(name->name);
}

void mc_openhelp(t_kivo *x, t_symbol *name) {
    // A null name is ignored. Otherwise the help lookup is queued instead of running within this
    // call.
    if (name) defer_low(x, openhelp_later, name, 0, nullptr);
}

void mc_relaunch(t_kivo *, t_symbol *, long, t_atom *) { cocoa_utils_relaunchkivo(); }

void mc_installvideoengine(t_kivo *x, t_symbol *, long argc, t_atom *argv) {
    t_symbol *name = first_symbol(argc, argv);
    if (!x || !name) return;
    // An optional second atom limits the message: anything other than the symbol "mac" makes it do
    // nothing.
    if (argc >= 2 && (atom_gettype(argv + 1) != AT_SYM || atom_getsym(argv + 1) != gensym("mac"))) return;
    t_object *attr = object_attr_get(&x->ob, gensym("videoengine"));
    if (!attr) return;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(attr, gensym("enumvals"), &ac, &av);
    // A name already in the enumvals list is not added again.
    bool known = false;
    for (long i = 0; i < ac && av; ++i)
        if (atom_gettype(av + i) == AT_SYM && atom_getsym(av + i) == name) known = true;
    if (!known && ac < kMaxVideoEngines) {
        // Copies the current values, appends the new name and writes the whole list back to the
        // attribute.
        std::vector<t_atom> vals(av, av + ac);
        t_atom a;
        atom_setsym(&a, name);
        vals.push_back(a);
        object_attr_setvalueof(attr, gensym("enumvals"), static_cast<long>(vals.size()), vals.data());
    }
    if (av) sysmem_freeptr(av);
}

// ---- key commands

// "definecommand" KEY CONTEXT ACTION [ARGUMENTS...]
void mc_definecommand(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    // Takes KEY, then CONTEXT, while both lookups take CONTEXT, then KEY; in every case the table
    // is indexed by context first. The third atom, the action, must be a symbol.
    if (argc < 3 || !argv) return;
    t_symbol *key = word_of(argv);
    t_symbol *context = word_of(argv + 1);
    if (!key || !context || atom_gettype(argv + 2) != AT_SYM) return;
    auto def = std::make_unique<Definition>();
    // The array is as long as the message. The count and the 0 take the places of the key and the
    // context, and the atoms from index 2 on are copied as they are. A message of five atoms
    // stores the count 2.
    def->atoms.resize(static_cast<size_t>(argc));
    atom_setlong(&def->atoms[0], argc - 3);
    atom_setlong(&def->atoms[1], 0);
    for (long i = 2; i < argc; ++i) def->atoms[static_cast<size_t>(i)] = argv[i];
    t_symbol *action = atom_getsym(argv + 2);
    // Replacing an existing definition frees the old one, together with any instruction set on it.
    keycommands()[context][key] = std::move(def);
    // For "insertobj", the fourth atom names the class; it is recorded so that
    // interface_lookupinsertobj returns this key.
    if (action == gensym("insertobj") && argc >= 4)
        if (t_symbol *cls = word_of(argv + 3)) insertobjects()[cls] = key;
}

// "lookupcommand" CONTEXT KEY
t_kivo_err mc_lookupcommand(t_kivo *, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    // Without a result slot there is nothing to do. The answer is the address of the definition's
    // atom array as an object atom, or the empty symbol when nothing matches.
    if (!rv) return KIVO_ERR_NONE;
    if (Definition *d = find_definition(argc, argv))
        atom_setobj(rv, d->atoms.data());
    else
        atom_setsym(rv, gensym(""));
    return KIVO_ERR_NONE;
}

// "definecommandinstructions" CONTEXT KEY INSTRUCTION
void mc_defineinstructions(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    // Needs CONTEXT, KEY and the instruction. An unknown context or key is ignored, so
    // instructions attach only to commands that "definecommand" has made.
    if (argc < 3) return;
    Definition *d = find_definition(argc, argv);
    if (d) d->instruction = word_of(argv + 2);
}

// "lookupcommandinstructions" CONTEXT KEY
t_kivo_err mc_lookupinstructions(t_kivo *, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    // Answers the empty symbol when there is no definition, or when the definition has no
    // instruction.
    if (!rv) return KIVO_ERR_NONE;
    Definition *d = find_definition(argc, argv);
    atom_setsym(rv, d && d->instruction ? d->instruction : gensym(""));
    return KIVO_ERR_NONE;
}

// as_method casts each handler, whatever its signature, to the generic method type; the entry's
// type codes say how it is to be called.
#define M(f) as_method(f)
// AT_GIMME entries get the selector and the atoms, AT_GIMMEBACK entries also get a result slot,
// AT_CANT entries are called with their own arguments, AT_LONG entries take one integer, and an
// empty list takes no arguments. Handlers shared by several selectors tell them apart by the
// selector.
const t_kivo_msgentry kMenuCommands[] = {
    {"relaunchkivo", M(mc_relaunch), {AT_GIMME}},
    {"startuptour", M(mc_startuptour), {AT_GIMME}},
    {"forcestartuptour", M(mc_startuptour), {AT_GIMME}},
    {"openhelp", M(mc_openhelp), {AT_SYM}},
    {"newpatcher", M(mc_newpatcher), {AT_GIMME}},
    {"newjpatcher", M(mc_newpatcher), {AT_GIMME}},
    {"newproj", M(mc_nothing), {AT_GIMME}},
    {"newtable", M(mc_newtable), {AT_GIMME}},
    {"newtimeline", M(mc_nothing), {AT_GIMME}},
    {"template", M(mc_nothing), {AT_GIMME}},
    {"templatebyname", M(mc_nothing), {AT_GIMME}},
    {"runtime_newtext", M(mc_newtext), {AT_GIMME}},
    {"newtext", M(mc_newtext), {AT_GIMME}},
    {"about", M(mc_about), {AT_GIMME}},
    {"newfromclipboard", M(mc_nothing), {AT_GIMME}},
    {"open", M(mc_open), {AT_GIMME}},
    {"openastext", M(mc_openastext), {AT_GIMME}},
    {"jopen", M(mc_open), {AT_GIMME}},
    {"openrecent", M(mc_openrecent), {AT_GIMME}},
    {"recentbyname", M(mc_recentbyname), {AT_GIMME}},
    {"openrecentproject", M(mc_openrecent), {AT_GIMME}},
    {"recentprojectbyname", M(mc_recentbyname), {AT_GIMME}},
    {"midisetup", M(mc_midisetup), {AT_GIMME}},
    {"install", M(mc_nothing), {AT_GIMME}},
    {"stopscheduler", M(mc_stopscheduler), {AT_GIMME}},
    {"resume", M(mc_resume), {AT_GIMME}},
    {"optionsdirty", M(mc_optionsdirty), {}},
    {"editor", M(mc_editor), {AT_GIMME}},
    {"traceenable", M(mc_nothing), {AT_GIMME}},
    {"tracedisable", M(mc_nothing), {AT_GIMME}},
    {"tracestep", M(mc_nothing), {AT_GIMME}},
    {"tracecontinue", M(mc_nothing), {AT_GIMME}},
    {"traceabort", M(mc_nothing), {AT_GIMME}},
    {"tracepause", M(mc_nothing), {AT_GIMME}},
    {"traceautostep", M(mc_nothing_long), {AT_LONG}},
    {"extra", M(mc_byitemid<extras_fromcmd>), {AT_GIMMEBACK}},
    {"extrabyname", M(mc_extrabyname), {AT_GIMME}},
    {"example", M(mc_byitemid<examples_fromcmd>), {AT_GIMMEBACK}},
    {"examplebyname", M(mc_examplebyname), {AT_GIMME}},
    {"hidesubs", M(mc_hidesubs), {AT_GIMME}},
    {"kivowindow", M(mc_kivowindow), {AT_GIMME}},
    {"magnifier", M(mc_magnifier), {AT_GIMME}},
    {"window", M(mc_byitemid<interface_selectwindow_fromcmd>), {AT_GIMMEBACK}},
    {"subwindow", M(mc_byitemid<interface_selectwindow_fromcmd>), {AT_GIMMEBACK}},
    {"closeall", M(mc_closeall), {AT_GIMME}},
    {"cascade", M(mc_nothing), {AT_GIMME}},
    {"tilehorizontally", M(mc_nothing), {AT_GIMME}},
    {"tilevertically", M(mc_nothing), {AT_GIMME}},
    {"minimizeall", M(mc_minimizeall), {AT_GIMME}},
    {"restoreall", M(mc_nothing), {AT_GIMME}},
    {"bringalltofront", M(mc_bringalltofront), {AT_GIMME}},
    {"listrecent", M(mc_listrecent), {AT_CANT}},
    {"listrecentprojects", M(mc_listrecentprojects), {AT_CANT}},
    {"listtemplates", M(mc_listtemplates), {AT_CANT}},
    {"listcolors", M(mc_listcolors), {AT_CANT}},
    {"listfonts", M(mc_listfonts), {AT_CANT}},
    {"listeditors", M(mc_listeditors), {AT_CANT}},
    {"listwindows", M(mc_listwindows), {AT_CANT}},
    {"listextras", M(mc_listextras), {AT_CANT}},
    {"listexamples", M(mc_listexamples), {AT_CANT}},
    {"listclippings_box", M(mc_listclippings_box), {AT_CANT}},
    {"listclippings_dsp.quib", M(mc_listclippings_dsp), {AT_CANT}},
    {"listclippings_vxm.quib", M(mc_listclippings_vxm), {AT_CANT}},
    {"dbupdated", M(mc_dbupdated), {AT_CANT}},
    {"updatecommand", M(mc_updatecommand), {AT_CANT}},
    {"updatemenu", M(mc_updatemenu), {AT_CANT}},
    {"refreshmenu", M(mc_refreshmenu), {AT_CANT}},
    {"snaptogrid", M(mc_snaptogrid), {AT_LONG}},
    {"preferences", M(mc_preferences), {AT_GIMME}},
    {"debugpanel", M(mc_nothing), {AT_GIMME}},
    {"filepreferences", M(mc_filepreferences), {AT_GIMME}},
    {"defaults", M(mc_defaults), {AT_GIMME}},
    {"showclue", M(mc_showclue), {AT_GIMME}},
    {"showdoc", M(mc_showdoc), {AT_GIMME}},
    {"opendoc", M(mc_showdoc), {AT_GIMME}},
    {"openweb", M(mc_openweb), {AT_GIMME}},
    {"showunibrowser", M(mc_unibrowser), {AT_GIMME}},
    {"openunibrowser", M(mc_unibrowser), {AT_GIMME}},
    {"reference", M(mc_reference), {AT_GIMME}},
    {"docintro", M(mc_docpage), {AT_GIMME}},
    {"docnew", M(mc_docpage), {AT_GIMME}},
    {"doctesting", M(mc_doctesting), {AT_GIMME}},
    {"dochost", M(mc_docpage), {AT_GIMME}},
    {"shortcuts", M(mc_docpage), {AT_GIMME}},
    {"keycommands", M(mc_docpage), {AT_GIMME}},
    {"kivoindex", M(mc_docpage), {AT_GIMME}},
    {"sonrelindex", M(mc_docpage), {AT_GIMME}},
    {"vxmindex", M(mc_docpage), {AT_GIMME}},
    {"supportpage", M(mc_sitepage), {AT_GIMME}},
    {"communitypage", M(mc_sitepage), {AT_GIMME}},
    {"showwelcomescreen", M(mc_nothing), {AT_GIMME}},
    {"checkforupdates", M(mc_nothing), {AT_GIMME}},
    {"definecommand", M(mc_definecommand), {AT_GIMME}},
    {"lookupcommand", M(mc_lookupcommand), {AT_GIMMEBACK}},
    {"definecommandinstructions", M(mc_defineinstructions), {AT_GIMME}},
    {"lookupcommandinstructions", M(mc_lookupinstructions), {AT_GIMMEBACK}},
    {"installvideoengine", M(mc_installvideoengine), {AT_GIMME}},
};
#undef M

} // namespace

extern "C" {

const t_kivo_msgentry *kivo_menucmds_table(long *count) {
    // The count is the number of array elements; a null count is allowed, and then only the array
    // comes back.
    if (count) *count = static_cast<long>(sizeof kMenuCommands / sizeof kMenuCommands[0]);
    return kMenuCommands;
}

long kivo_optionsdirty_get(void) { return s_optionsdirty; }
void kivo_optionsdirty_mark(void) { s_optionsdirty = 1; }

// *table must point to a valid slot; it is freed and made again. The first folder found is
// enumerated with flags 0x3 and later ones with 0xB. When no folder is found, flags is still 0x3,
// so the command's enumerated items are cleared instead.
void kivo_enumerate_packagefolders(t_jmenu *menu, t_jcommand *command, const char *folder, t_hashtab **table) {
    if (*table) object_free(*table);
    *table = hashtab_new(0);
    short base = 0;
    // When the folder name does not resolve to a path, base falls back to 0.
    if (path_sysnameinpath(folder, &base) != 0) base = 0;
    long flags = 0x3; // descend, strip suffixes; the first folder clears
    if (t_linklist *folders = packages_createsubpathlist(folder, base)) {
        for (t_atom_long i = 0, n = linklist_getsize(folders); i < n; ++i) {
            // The list stores path numbers in its item pointers, so each one is cast back to a
            // short.
            short path = static_cast<short>(reinterpret_cast<t_atom_long>(linklist_getindex(folders, i)));
            jmenu_enumerate_path(menu, command, path, flags, nullptr, 1, *table, nullptr);
            flags = 0xB;
        }
        object_free(folders);
    }
    if (flags == 0x3) jmenu_clearenums(menu, command);
}

long *kivo_snaptogrid_ptr(void) { return &s_snaptogrid; }

void kivo_overdrive(t_kivo *, long on) {
    // Any non-zero on becomes 1. sched_preempt gets the previous and the new state before the
    // global flag is updated. The menu item is then checked to match and enabled only while no
    // overdrive lock is held.
    long next = on ? 1 : 0;
    sched_preempt(g_kivo_preempt ? 1 : 0, next);
    g_kivo_preempt = static_cast<unsigned char>(next);
    jmenu_command_setstate(gensym("overdrive"), next);
    jmenu_command_enable(gensym("overdrive"), kivo_overdrivelock_count() == 0);
}

void kivo_refreshall(void) {
    // Walks the windows from the last index to the first and sends each one "refresh".
    for (long i = jwind_getcount() - 1; i >= 0; --i)
        if (t_jwind *w = jwind_getat(i)) object_method(w, gensym("refresh"));
}

void kivo_showbrowserwindow(t_symbol *kind, t_symbol *selector, long argc, t_atom *argv) {
    // A first atom that is a symbol becomes the query; otherwise the query is the empty symbol.
    // "openunibrowser", or the option key, asks for a new window.
    t_symbol *query = (argc > 0 && argv && atom_gettype(argv) == AT_SYM) ? atom_getsym(argv) : gensym("");
    long newwindow = selector == gensym("openunibrowser") || OptionKeyDown();
    open_unibrowser(query, kind, newwindow);
}

void kivo_cancelwelcome(void) {}

long kivo_reference_enable(t_symbol *name) {
    // Without a record or an active window, the answer is 1, so the reference command is enabled.
    // Otherwise the window's "reference_enable" method answers, and its pointer-sized result is
    // read as an integer.
    t_kivo *x = kivo_getrecord();
    t_object *w = x ? x->activewindow : nullptr;
    if (!w) return 1;
    return reinterpret_cast<intptr_t>(object_method(w, gensym("reference_enable"), name));
}

t_symbol *interface_lookupinsertobj(t_symbol *classname) {
    // Null for a null class name, or for one that no "insertobj" definition has named.
    if (!classname) return nullptr;
    auto it = insertobjects().find(classname);
    return it == insertobjects().end() ? nullptr : it->second;
}

long interface_keycommand_enabled(t_atom *definition, t_symbol *classnamespace) {
    // The action at index 2 must be a symbol. "keycommandmenu" and "zoomkey" are always enabled,
    // and so is every action in "box". Elsewhere only "insertobj" with at least one argument is
    // enabled, and only when that class exists in the namespace; for example, insertobj foo in
    // "dsp.quib" needs a class foo there.
    if (!definition || atom_gettype(definition + 2) != AT_SYM) return 0;
    t_symbol *action = atom_getsym(definition + 2);
    if (action == gensym("keycommandmenu") || action == gensym("zoomkey")) return 1;
    if (classnamespace == gensym("box")) return 1;
    if (action != gensym("insertobj") || atom_getlong(definition) < 1 || !classnamespace) return 0;
    t_symbol *cls = word_of(definition + 3);
    return cls && class_findbyname(classnamespace, cls) ? 1 : 0;
}

const char *kivo_clippings_filter(t_symbol *domain) {
    // Each domain's filter selects clippings of that domain's type and snippet files by their
    // metadata; any other domain gets null.
    if (domain == gensym("box"))
        return "(_kind = 'clipping' AND _type = 'JSON') OR (_kind = 'snippetfile' AND _meta IS NULL)";
    if (domain == gensym("dsp.quib"))
        return "(_kind = 'clipping' AND _type = 'gDSP') OR (_kind = 'snippetfile' AND _meta LIKE '%: "
               "\"quibaudio\"%')";
    if (domain == gensym("vxm.quib"))
        return "(_kind = 'clipping' AND _type = 'gVXM') OR (_kind = 'snippetfile' AND _meta LIKE '%: "
               "\"quibvoxim\"%')";
    return nullptr;
}

t_hashtab *kivo_clippings_table(t_symbol *domain) {
    // The table built by the domain's latest snippet listing; null before the first listing or for
    // any other domain.
    if (domain == gensym("box")) return s_clip_box;
    if (domain == gensym("dsp.quib")) return s_clip_dsp;
    if (domain == gensym("vxm.quib")) return s_clip_vxm;
    return nullptr;
}

void interface_listclippings_withhashtab_andfilter(t_jmenu *menu, t_jcommand *command, t_hashtab **table,
                                                   const char *filter, t_symbol *domain) {
    // Any null argument returns before the table is touched. Otherwise the slot is freed and made
    // again, so it holds only this listing's entries.
    if (!menu || !command || !table || !domain) return;
    if (*table) object_free(*table);
    *table = hashtab_new(0);

    // Packages' "clippings", then the user's "snippets", then the packages'
    // "snippets".
    std::vector<short> folders;
    if (t_linklist *l = packages_createsubpathlist("clippings", 0)) {
        for (t_atom_long i = 0, n = linklist_getsize(l); i < n; ++i)
            folders.push_back(static_cast<short>(reinterpret_cast<t_atom_long>(linklist_getindex(l, i))));
        object_free(l);
    }
    short user = path_userkivofolder();
    short usersnippets = 0;
    // The user's snippet folder is added only when the user folder exists and has a "snippets"
    // subfolder.
    if (user && path_getpath(user, "snippets", &usersnippets) == 0 && usersnippets)
        folders.push_back(usersnippets);
    if (t_linklist *l = packages_createsubpathlist("snippets", 0)) {
        for (t_atom_long i = 0, n = linklist_getsize(l); i < n; ++i)
            folders.push_back(static_cast<short>(reinterpret_cast<t_atom_long>(linklist_getindex(l, i))));
        object_free(l);
    }

    short support = path_getsupportpath();
    for (short folder : folders) {
        if (!folder) continue;
        short parent = 0;
        char foldername[KIVO_PATH_MAX] = "";
        path_getname(folder, foldername, &parent); // the folder's own name and its parent
        std::string title;
        // Sets each submenu's title: a folder whose parent is the user folder gets "User
        // Snippets", one in the support folder gets the fixed title "MVN", and any other folder
        // gets the name of its parent folder.
        if (parent && parent == user)
            title = "User Snippets";
        else if (parent && parent == support)
            title = "MVN";
        else {
            char parentname[KIVO_PATH_MAX] = "";
            short grandparent = 0;
            path_getname(parent, parentname, &grandparent);
            title = parentname;
        }
        char id[KIVO_PATH_MAX + 128];
        // The id joins title, domain and parent path number. Each domain thus gets its own submenu
        // for the same folder, and jmenu_lookup finds that submenu again on later listings.
        std::snprintf(id, sizeof id, "enumeratepath_%s_%s_%d", title.c_str(), domain->name,
                      static_cast<int>(parent));
        t_jmenu *sub = jmenu_lookup(gensym(id));
        bool made = false;
        // A submenu made in this pass is attached to the menu after it is filled; one that already
        // existed is filled again but not attached a second time.
        if (!sub) {
            sub = jmenu_new(gensym(id), gensym(title.c_str()), gensym(""), nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0, 0, 0, nullptr);
            made = sub != nullptr;
        }
        if (!sub) continue;
        // All folders fill the same table, so every submenu's entries end up in the domain's
        // single table.
        jmenu_enumerate_path_db(sub, command, folder, 0x1 | 0x2 | 0x8, nullptr, 0, *table, filter);
        if (made) jmenu_addsubmenu(menu, sub, command);
    }
}

} // extern "C"
