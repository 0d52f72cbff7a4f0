/*
 * The preferences that live on the application object "kivo": the
 * declarations of its own preference attributes, their defaults, and the
 * messages the Preferences window asks of the application object.
 *
 * A preference's value lives in one of three places: an option byte here
 * (reached through the option accessors), the attribute itself ("stored"),
 * or the setting of the module that owns it (scheduler, timer, application
 * record), which its accessors read and write without keeping a copy.
 * Settings whose owners this build does not have (drawing switches, the
 * projects folders, the template name, the edit log) are kept here.
 *
 * Invariants:
 * - The overdrive preference's value is the scheduler's own byte, read and
 *   set through the application's hooks, so there is no second copy to
 *   fall out of step. Setting it
 *   tells the scheduler first (sched_preempt with the old and the new
 *   value), then stores the value.
 * - A setter called without a value changes nothing (refreshrate re-applies
 *   the current period; kivourlproxyname stores the empty symbol).
 * - Main thread only.
 */
#include "prefs/preferences_kivo.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>


#include "kivo/attr_conv.h"
#include "kernel/classhelp.h"
#include "kivo/commonsyms.h"
#include "platform/urlopen.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "runtime/sched_internal.h"
#include "prefs/prefs_hooks.h"

namespace {

using kivo::classhelp::as_method;
// What the application and the edit model hold, through their hooks.
bool overdrive_on() { return g_prefs_hooks.overdrive_get && g_prefs_hooks.overdrive_get(); }
// Reads 0 when the application gave no get hook.
double refreshperiod() { return g_prefs_hooks.refreshperiod_get ? g_prefs_hooks.refreshperiod_get() : 0; }
// Without the edit model the switch stays here.
long *crashrecovery_off() {
    // The flag used when the edit model supplied none; 0 means the log is on.
    static long own = 0;
    // The hook is checked on each call, so a flag installed later takes over. A value written to
    // the local flag before then does not carry over.
    return g_prefs_hooks.disablecrashrecovery ? g_prefs_hooks.disablecrashrecovery : &own;
}


// ---- option bytes and kept settings

char s_autofixwidth = 1;
// Each byte is an option's value. The option accessors find it through the option table by
// attribute name, and its start value holds until a set reaches it.
char s_segpatchcords = 0;
char s_assistance = 1;
char s_autoconnectusesmouseposition = 0;
char s_patchingmechanics = 1;
char s_kivoatstartup = 1; // the console opens at start-up
char s_filebrowseratstartup = 0;
char s_helpinlockedpatchers = 0;
char s_autoboxedit_patching = 0;
char s_selecttextonclick_patching = 0;
char s_probeenable = 0;
char s_disableschedstop = 0;
char s_startuptour = 1;
char s_autocompletionspace = 1;
char s_imprint_setdefaults = 0;
char s_checkforupdates = 1;
char s_restorewindows = 1;
char s_showpatcherstyle = 0;
char s_prioritizepatchlines = 0;
char s_savesingletons = 1;

// Kept values whose getters and setters read and write these variables directly.
char s_nativetextrendering = 1;
float s_maxcharheight = 0.f;
// Null until preferences_defaults fills in the empty symbol. defaultfolder_get reads null as an
// empty path.
t_symbol *s_defaultprojectsfolder = nullptr;
t_symbol *s_defaultkvldevicesfolder = nullptr;
// Null reads as "Ask" in crashrecovery_get.
t_symbol *s_crashrecovery = nullptr;

// ---- accessor helpers

using Getter = t_kivo_err (*)(t_object *, t_object *, long *, t_atom **);
using Setter = t_kivo_err (*)(t_object *, t_object *, long, t_atom *);

// The same get contract as the option accessors: fill the caller's buffer when both count and
// pointer are set, else allocate one atom for the caller to free. False when there is no place or
// no memory.
bool one_atom(long *ac, t_atom **av) {
    if (!ac || !av) return false;
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) {
            *ac = 0;
            return false;
        }
    }
    *ac = 1;
    return true;
}

// When one_atom fails, nothing is written and the getter returns out of memory.
t_kivo_err give_long(long *ac, t_atom **av, t_atom_long v) {
    if (!one_atom(ac, av)) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setlong(*av, v);
    return KIVO_ERR_NONE;
}
t_kivo_err give_float(long *ac, t_atom **av, double v) {
    if (!one_atom(ac, av)) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setfloat(*av, v);
    return KIVO_ERR_NONE;
}
// A null symbol is given as the empty symbol, so no getter here returns null.
t_kivo_err give_sym(long *ac, t_atom **av, t_symbol *v) {
    if (!one_atom(ac, av)) return KIVO_ERR_OUT_OF_MEMORY;
    atom_setsym(*av, v ? v : gensym(""));
    return KIVO_ERR_NONE;
}

// ---- overdrive

t_kivo_err overdrive_get(t_object *, t_object *, long *ac, t_atom **av) {
    // Reads the live byte through the hook each time, 0 without the hook; nothing is cached here.
    return give_long(ac, av, overdrive_on() ? 1 : 0);
}
t_kivo_err overdrive_set(t_object *, t_object *, long ac, t_atom *av) {
    // Any non-zero value is passed to the hook as 1, for example 5 becomes 1. Without the hook the
    // set is accepted and dropped.
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    if (g_prefs_hooks.overdrive_set) g_prefs_hooks.overdrive_set(atom_getlong(av) ? 1 : 0);
    return KIVO_ERR_NONE;
}

// Registered as the checkforupdates notifier. It does nothing, so setting that option only changes
// the byte.
void checkforupdates_notify(t_object *, long) {}

// ---- settings owned by other modules

t_kivo_err nativetext_get(t_object *, t_object *, long *ac, t_atom **av) {
    return give_long(ac, av, s_nativetextrendering);
}
t_kivo_err nativetext_set(t_object *, t_object *, long ac, t_atom *av) {
    // Normalised to 0 or 1, so 3 stores 1.
    if (ac >= 1 && av) s_nativetextrendering = atom_getlong(av) ? 1 : 0;
    return KIVO_ERR_NONE;
}
t_kivo_err maxchar_get(t_object *, t_object *, long *ac, t_atom **av) {
    return give_float(ac, av, s_maxcharheight);
}
t_kivo_err maxchar_set(t_object *, t_object *, long ac, t_atom *av) {
    // Narrowed to float to match the "float32" declaration.
    if (ac >= 1 && av) s_maxcharheight = static_cast<float>(atom_getfloat(av));
    return KIVO_ERR_NONE;
}

t_kivo_err refreshrate_get(t_object *, t_object *, long *ac, t_atom **av) {
    return give_float(ac, av, refreshperiod());
}
t_kivo_err refreshrate_set(t_object *, t_object *, long ac, t_atom *av) {
    // Without the set hook nothing happens, and the setter still returns no error.
    if (g_prefs_hooks.refreshperiod_set) g_prefs_hooks.refreshperiod_set(ac >= 1 && av ? atom_getfloat(av) : refreshperiod());
    return KIVO_ERR_NONE;
}

t_kivo_err setinterval_get(t_object *, t_object *, long *ac, t_atom **av) {
    // Reads the system timer's interval; the setter sends values straight to systimer_setinterval,
    // so no copy is kept here.
    return give_float(ac, av, kivo::sched::systimer_interval_get());
}
t_kivo_err setinterval_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac >= 1 && av) systimer_setinterval(atom_getfloat(av));
    return KIVO_ERR_NONE;
}

t_kivo_err eventinterval_get(t_object *x, t_object *, long *ac, t_atom **av) {
    // The preference is named "seteventinterval" but forwards to the separate "eventinterval"
    // attribute of the same object.
    return give_long(ac, av, object_attr_getlong(x, gensym("eventinterval")));
}
t_kivo_err eventinterval_set(t_object *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    t_atom_long v = atom_getlong(av);
    // Zero and negative values are raised to 1: -5 and 0 both store 1, while 20 stores 20.
    object_attr_setlong(x, gensym("eventinterval"), v <= 0 ? 1 : v);
    return KIVO_ERR_NONE;
}

t_kivo_err slop_get(t_object *, t_object *, long *ac, t_atom **av) {
    double v = 0;
    // sched_setslop serves both accessors. The getter passes an out pointer with -1.0 and reports
    // what is written into v. The setter passes a null out pointer with the new value.
    sched_setslop(&v, -1.0);
    return give_float(ac, av, v);
}
t_kivo_err slop_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac >= 1 && av) sched_setslop(nullptr, atom_getfloat(av));
    return KIVO_ERR_NONE;
}

// The three throttle pairs use the same calls: the getter passes -1 with an out count, and the
// setter passes the value with a null out pointer.
t_kivo_err pollthrottle_get(t_object *, t_object *, long *ac, t_atom **av) {
    long n = 0;
    sched_setpollthrottle(-1, &n);
    return give_long(ac, av, n);
}
t_kivo_err pollthrottle_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac >= 1 && av) sched_setpollthrottle(static_cast<long>(atom_getlong(av)), nullptr);
    return KIVO_ERR_NONE;
}
t_kivo_err queuethrottle_get(t_object *, t_object *, long *ac, t_atom **av) {
    long n = 0;
    sched_setqueuethrottle(-1, &n);
    return give_long(ac, av, n);
}
t_kivo_err queuethrottle_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac >= 1 && av) sched_setqueuethrottle(static_cast<long>(atom_getlong(av)), nullptr);
    return KIVO_ERR_NONE;
}
t_kivo_err sysqelemthrottle_get(t_object *, t_object *, long *ac, t_atom **av) {
    long n = 0;
    sysqelem_setthrottle(-1, &n);
    return give_long(ac, av, n);
}
t_kivo_err sysqelemthrottle_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac >= 1 && av) sysqelem_setthrottle(static_cast<long>(atom_getlong(av)), nullptr);
    return KIVO_ERR_NONE;
}

// The application record's own attributes, under another name.
template <const char *Name>
t_kivo_err appattr_get(t_object *x, t_object *, long *ac, t_atom **av) {
    // Forwards to another attribute of x by the template's name. For example, "setmixerlatency"
    // reads and writes x's "mixerlatency". The get contract and any error pass straight through.
    return object_attr_getvalueof(x, gensym(Name), ac, av);
}
template <const char *Name>
t_kivo_err appattr_set(t_object *x, t_object *, long ac, t_atom *av) {
    // A set with no value is ignored; otherwise the target attribute's result is returned.
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    return object_attr_setvalueof(x, gensym(Name), ac, av);
}
// Named arrays, because a string literal cannot be a template argument.
constexpr char kMixergbitmode[] = "mixergbitmode";
constexpr char kMixerlatency[] = "mixerlatency";
constexpr char kMixerramptime[] = "mixerramptime";
constexpr char kMixerparallel[] = "mixerparallel";
constexpr char kScrollbarmode[] = "scrollbarmode";

template <t_symbol **Slot>
t_kivo_err symslot_get(t_object *, t_object *, long *ac, t_atom **av) {
    return give_sym(ac, av, *Slot);
}
template <t_symbol **Slot>
t_kivo_err symslot_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac >= 1 && av) *Slot = atom_getsym(av);
    return KIVO_ERR_NONE;
}

// The default folders of projects (device 0) and device projects (1):
// the projects layer chooses the folder from the path given and says which
// one it uses; the preference keeps that path.
template <t_symbol **Slot, long Device>
t_kivo_err defaultfolder_get(t_object *, t_object *, long *ac, t_atom **av) {
    // The kept path is copied, cut to KIVO_PATH_MAX, into a buffer the projects hook may rewrite
    // in place. The reported value is whatever the buffer holds afterwards.
    char buf[KIVO_PATH_MAX];
    strncpy_zero(buf, *Slot ? (*Slot)->name : "", sizeof buf);
    if (g_prefs_hooks.project_defaultfolder_get) g_prefs_hooks.project_defaultfolder_get(buf, Device);
    return give_sym(ac, av, gensym(buf));
}
template <t_symbol **Slot, long Device>
t_kivo_err defaultfolder_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    char buf[KIVO_PATH_MAX];
    // The hook sees the buffer before the slot is stored, so whatever it leaves there is kept.
    // Without the hook, the given path is kept as is.
    strncpy_zero(buf, atom_getsym(av)->name, sizeof buf);
    if (g_prefs_hooks.project_defaultfolder_set) g_prefs_hooks.project_defaultfolder_set(buf, Device);
    *Slot = gensym(buf);
    return KIVO_ERR_NONE;
}

// Ordinary patchers' default template is kept by the templates.
t_kivo_err default_template_get(t_object *, t_object *, long *ac, t_atom **av) {
    // Asks the templates module for the default of the "box" kind; the empty symbol without the
    // hook.
    return give_sym(ac, av,
                    g_prefs_hooks.template_defaultname_get ? g_prefs_hooks.template_defaultname_get(gensym("box"))
                                                           : gensym(""));
}
t_kivo_err default_template_set(t_object *, t_object *, long ac, t_atom *av) {
    // Ignored without a value or without the hook; nothing is kept here.
    if (ac >= 1 && av && g_prefs_hooks.template_defaultname_set)
        g_prefs_hooks.template_defaultname_set(atom_getsym(av), gensym("box"));
    return KIVO_ERR_NONE;
}

t_kivo_err proxy_get(t_object *x, t_object *, long *ac, t_atom **av) {
    // A text longer than 2048 bytes is reported as empty, so a 3000-byte value reads as "".
    t_symbol *s = object_attr_getsym(x, gensym("kivourlproxy"));
    if (s && std::strlen(s->name) > 2048) s = gensym("");
    return give_sym(ac, av, s);
}
t_kivo_err proxy_set(t_object *x, t_object *, long ac, t_atom *av) {
    // Written to the "kivourlproxy" attribute, so the value lives on the application object rather
    // than in this file.
    object_attr_setsym(x, gensym("kivourlproxy"), ac >= 1 && av ? atom_getsym(av) : gensym(""));
    return KIVO_ERR_NONE;
}

t_kivo_err crashrecovery_get(t_object *, t_object *, long *ac, t_atom **av) {
    // Reads "Ask" before preferences_defaults or any set has run.
    return give_sym(ac, av, s_crashrecovery ? s_crashrecovery : gensym("Ask"));
}
t_kivo_err crashrecovery_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    // Any symbol is accepted, not only the three enum values. Only "Never" turns the log off, so
    // an unknown word leaves it on.
    s_crashrecovery = atom_getsym(av);
    // The edit log reads the flag; "Ask" logs as "Always" does.
    *crashrecovery_off() = s_crashrecovery == gensym("Never") ? 1 : 0;
    return KIVO_ERR_NONE;
}

// ---- declaring

t_object *define(t_class *c, const char *name, const char *type, const char *label, const char *style,
                 const char *category, Getter get, Setter set, long flags = 0) {
    // Typed accessors become method pointers, and null ones stay null. With flags 0 by default,
    // most preferences are visible and saved.
    return preferences_class_define(c, name, type, label, style, category, 0,
                                    get ? as_method(get) : nullptr, set ? as_method(set) : nullptr, flags);
}

// flags come before the notifier, unlike in preferences_class_defineoption, so most calls can
// leave both out.
void option(t_class *c, const char *name, const char *label, const char *category, char *var,
            long flags = 0, t_preferences_notifier notifier = nullptr) {
    preferences_class_defineoption(c, name, label, category, var, notifier, flags);
}

void enumvals(t_class *c, const char *name, const char *text) {
    // Parsed from text, so "72 96 150 300" gives four long atoms and "Ask Always Never" gives
    // three symbols. These entries are not translated.
    class_attr_addattr_parse(c, name, "enumvals", _sym(atom), 0, text);
}

// Each word is translated and stored as one symbol, so a multi-word entry such as "System Default"
// stays a single atom.
void enumvals_tr(t_class *c, const char *name, std::initializer_list<const char *> words) {
    std::vector<t_atom> av(words.size());
    std::size_t i = 0;
    for (const char *w : words) atom_setsym(&av[i++], gensym_tr(w));
    class_attr_addattr_atoms(c, name, "enumvals", _sym(atom), 0, static_cast<long>(av.size()), av.data());
}

void basic(t_class *c, const char *name) {
    // Adds the attribute-attribute "basic" 1 to the preference.
    class_attr_addattr_parse(c, name, "basic", _sym(long), 0, "1");
}

// ---- the Preferences window's messages

void inspector_rect(t_object *, double *, double *, double *width, double *height) {
    // Only the size is given, 640 by 360; the position arguments are left as the caller set them.
    if (width) *width = 640;
    if (height) *height = 360;
}
void inspector_customize(t_object *, t_object *inspector) {
    if (!inspector) return;
    // Widens the inspector's name column to 336 for the long preference labels.
    object_attr_setlong(inspector, gensym("name_width"), 336);
    object_attr_setlong(inspector, gensym("cluelookupattr"), 1);
}
// The window asks with out arguments, as of any inspectee.
void inspector_title(t_object *, t_symbol **out) {
    if (out) *out = gensym_tr("Preferences");
}
void inspector_clueclass(t_object *, t_symbol **out) {
    if (out) *out = gensym("kivo");
}
void inspector_fontattr(t_object *, t_symbol **name, t_symbol **size, t_symbol **face) {
    if (name) *name = gensym("default_fontname");
    if (size) *size = gensym("default_fontsize");
    if (face) *face = gensym("default_fontface");
}
void inspector_toolbarid(t_object *, t_symbol **out) {
    if (out) *out = gensym("preferenceswindow");
}
// Enables only "showprefsfolder"; any other command asked here reads as disabled (0).
long command_enable(t_object *, t_symbol *cmd) { return cmd == gensym("showprefsfolder"); }
void inspector_getcommontabname(t_object *, t_symbol **out) {
    if (out) *out = gensym_tr("Patching");
}

// Shows the preferences folder in the file manager, when there is a
// display to show it on.
void showprefsfolder(t_object *) {
    // Returns silently unless DISPLAY or WAYLAND_DISPLAY is non-empty. Otherwise the folder is
    // made if missing, then opened, and a non-zero result from url_open is posted as an error.
    const char *d = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    if (!((d && *d) || (w && *w))) return;
    std::string folder = kivo::prefs::folder_native(true);
    if (folder.empty()) return;
    if (int err = kivo::platform::url_open(folder.c_str()))
        error("could not show %s in the file manager (err = %d)", folder.c_str(), err);
}

} // namespace

extern "C" {

void preferences_kivoclass(t_class *c) {
    if (!c) return;
    // Quoted so that parsing the category keeps "Files and Folders" as one symbol.
    const char *files = "\"Files and Folders\"";
    const long H = PREFERENCES_FLAG_HIDDEN;
    // With no getter or setter the value is stored on the attribute itself; preferences_defaults
    // gives it 72. "videoengine" and "wiggletime" below work the same way.
    define(c, "export_dpi", "long", "Export Image Resolution (DPI)", "enum", "Interface", nullptr, nullptr);
    enumvals(c, "export_dpi", "72 96 150 300");
    // Declared with define rather than option, because its byte belongs to the scheduler and is
    // reached through hooks, not the option table.
    define(c, "overdrive", "char", "Overdrive", "onoff", "Scheduler", overdrive_get, overdrive_set);
    // Options declared with H get "invisible" 1 but are still saved.
    option(c, "autofixwidth", "Auto Fix Width", "Patching", &s_autofixwidth, H);
    option(c, "segpatchcords", "Segmented Patch Cords", "Patching", &s_segpatchcords);
    option(c, "assistance", "Assistance Bubbles", "Patching", &s_assistance);
    option(c, "autoconnectusesmouseposition", "Autoconnect Positions by Mouse", "Patching",
           &s_autoconnectusesmouseposition);
    option(c, "patchingmechanics", "Enable Patching Mechanics", "Patching", &s_patchingmechanics);
    option(c, "kivoatstartup", "Kivo Window at Startup", "Windows", &s_kivoatstartup, H);
    option(c, "filebrowseratstartup", "File Browser at Startup", "Browser", &s_filebrowseratstartup, H);
    option(c, "helpinlockedpatchers", "Help In Locked Patchers", "Assistance", &s_helpinlockedpatchers, H);
    option(c, "autoboxedit_patching", "Typing Edits Selected Box", "Patching", &s_autoboxedit_patching);
    option(c, "selecttextonclick_patching", "Edit Box Text on Click", "Patching",
           &s_selecttextonclick_patching);
    option(c, "probeenable", "Probing", "Debugging", &s_probeenable, H);
    option(c, "disableschedstop", "Disable Scheduler Stopping", "Debugging", &s_disableschedstop, H);
    option(c, "startuptour", "Show Tour on Startup", "Interface", &s_startuptour, H);
    define(c, "nativetextrendering", "char", "Native Text Rendering", "onoff", "Font", nativetext_get,
           nativetext_set, H);
    define(c, "maxcharheightforsubpixelantialiasing", "float32",
           "Max Font Size for Native Subpixel Antialiasing", nullptr, "Font", maxchar_get, maxchar_set, H);
    define(c, "refreshrate", "float64", "Refresh Rate (ms)", nullptr, "Scheduler", refreshrate_get,
           refreshrate_set);
    option(c, "autocompletionspace", "Space Bar Accepts Autocompletion", "Interface", &s_autocompletionspace);
    define(c, "setinterval", "float64", "Scheduler Interval (ms)", nullptr, "Scheduler", setinterval_get,
           setinterval_set);
    define(c, "seteventinterval", "long", "Event Interval (ms)", nullptr, "Scheduler", eventinterval_get,
           eventinterval_set);
    define(c, "setslop", "float64", "Scheduler Slop (ms)", nullptr, "Scheduler", slop_get, slop_set);
    define(c, "setpollthrottle", "long", "Poll Throttle", nullptr, "Scheduler", pollthrottle_get,
           pollthrottle_set);
    define(c, "setqueuethrottle", "long", "Queue Throttle", nullptr, "Scheduler", queuethrottle_get,
           queuethrottle_set);
    define(c, "setsysqelemthrottle", "long", "Redraw Queue Throttle", nullptr, "Scheduler",
           sysqelemthrottle_get, sysqelemthrottle_set);
    // With "enumindex" the stored value is an index into the translated list, so 2 shows as
    // "Auto".
    define(c, "setmixergbitmode", "long", "Enable Mixer Crossfade (Adds Latency)", "enumindex", "Mixer",
           appattr_get<kMixergbitmode>, appattr_set<kMixergbitmode>);
    enumvals_tr(c, "setmixergbitmode", {"Off", "On", "Auto"});
    basic(c, "setmixergbitmode");
    define(c, "setmixerlatency", "float64", "Mixer Crossfade Latency", nullptr, "Mixer",
           appattr_get<kMixerlatency>, appattr_set<kMixerlatency>);
    define(c, "setmixerramptime", "float64", "Mixer Crossfade Ramp Time", nullptr, "Mixer",
           appattr_get<kMixerramptime>, appattr_set<kMixerramptime>);
    define(c, "setmixerparallel", "long", "Enable Mixer Parallel Processing", "onoff", "Mixer",
           appattr_get<kMixerparallel>, appattr_set<kMixerparallel>);
    basic(c, "setmixerparallel");
    define(c, "defaultprojectsfolder", "symbol", "Default Folder for Projects", "filefolder", files,
           defaultfolder_get<&s_defaultprojectsfolder, 0>, defaultfolder_set<&s_defaultprojectsfolder, 0>);
    define(c, "defaultkvldevicesfolder", "symbol", "Default Folder for Kivolink Device Projects",
           "filefolder", files, defaultfolder_get<&s_defaultkvldevicesfolder, 1>,
           defaultfolder_set<&s_defaultkvldevicesfolder, 1>);
    define(c, "setscrollbarmode", "long", "Show Scroll Bars", "enumindex", "Interface",
           appattr_get<kScrollbarmode>, appattr_set<kScrollbarmode>);
    enumvals_tr(c, "setscrollbarmode", {"Dynamically", "Always", "System Default"});
    basic(c, "setscrollbarmode");
    option(c, "imprint_setdefaults", "Import Patches Using Default Values", files, &s_imprint_setdefaults);
    define(c, "kivourlproxyname", "symbol", "URL Proxy", nullptr, files, proxy_get, proxy_set);
    // flags is given as 0 explicitly so that the notifier argument can follow.
    option(c, "checkforupdates", "Check for updates automatically", "Interface", &s_checkforupdates, 0,
           checkforupdates_notify);
    option(c, "restorewindows", "Restore Windows on Launch", "Interface", &s_restorewindows);
    define(c, "crashrecovery", "symbol", "Recover Edits After Crash", "enum", "Interface", crashrecovery_get,
           crashrecovery_set);
    enumvals(c, "crashrecovery", "Ask Always Never");
    // There is no AppKit here: the engine list is that of a current one.
    define(c, "videoengine", "symbol", "Video Engine", "enum", "Voxim", nullptr, nullptr);
    enumvals(c, "videoengine", "qt viddll avf");
    define(c, "wiggletime", "long", "Patch Cord Wiggle Time (ms)", nullptr, "Patching", nullptr, nullptr);
    define(c, "default_template", "symbol", "Default Patcher Template", "enum", files,
           default_template_get, default_template_set);
    basic(c, "default_template");
    option(c, "showpatcherstyle", "Show Patcher Style", "Patching", &s_showpatcherstyle, H);
    option(c, "prioritizepatchlines", "Prioritize Patch Cords", "Patching", &s_prioritizepatchlines);
    option(c, "savesingletons", "Add Patchers to Search Path on Save", files, &s_savesingletons);

    // The inspector methods and command_enable are registered with AT_CANT, so they are reached by
    // direct call with C arguments. showprefsfolder, registered with 0, can be sent as a plain
    // message.
    class_addmethod(c, as_method(inspector_rect), "inspector_rect", AT_CANT, 0);
    class_addmethod(c, as_method(inspector_customize), "inspector_customize", AT_CANT, 0);
    class_addmethod(c, as_method(inspector_title), "inspector_title", AT_CANT, 0);
    class_addmethod(c, as_method(inspector_clueclass), "inspector_clueclass", AT_CANT, 0);
    class_addmethod(c, as_method(inspector_fontattr), "inspector_fontattr", AT_CANT, 0);
    class_addmethod(c, as_method(inspector_toolbarid), "inspector_toolbarid", AT_CANT, 0);
    class_addmethod(c, as_method(command_enable), "command_enable", AT_CANT, 0);
    class_addmethod(c, as_method(inspector_getcommontabname), "inspector_getcommontabname", AT_CANT, 0);
    class_addmethod(c, as_method(showprefsfolder), "showprefsfolder", 0);
}

// Each default is set only when the application object has that attribute, so a name nothing
// declared is skipped without error. Values go through the attributes' setters, or onto the
// attribute itself for stored ones such as "wiggletime".
void preferences_defaults(void) {
    t_object *app = prefs_application();
    if (!app) return;
    auto set_sym = [app](const char *name, const char *value) {
        if (object_attr_get(app, gensym(name))) object_attr_setsym(app, gensym(name), gensym(value));
    };
    auto set_long = [app](const char *name, t_atom_long value) {
        if (object_attr_get(app, gensym(name))) object_attr_setlong(app, gensym(name), value);
    };
    set_sym("default_fontname", "Arial");
    set_long("default_fontsize", 12);
    set_sym("system_fontname", "Lato Regular");
    set_sym("fallback_fontname", "");
    set_long("export_dpi", 72);
    set_sym("twobytesourcemode", "Autodetect");
    set_long("wiggletime", 350);
    // Goes through the option setter into s_autocompletionspace.
    set_long("autocompletionspace", 1);
    set_sym("videoengine", "avf");
    // Options keep their start values; the console's is the one a failed
    // restore must bring back.
    s_kivoatstartup = 1;
    // Fills only slots that are still null, so any value already set is kept.
    if (!s_crashrecovery) s_crashrecovery = gensym("Ask");
    if (!s_defaultprojectsfolder) s_defaultprojectsfolder = gensym("");
    if (!s_defaultkvldevicesfolder) s_defaultkvldevicesfolder = gensym("");
}

// For callers outside the attribute system: the same live scheduler byte that overdrive_get
// reports.
long preferences_overdrive_get(void) {
    return overdrive_on() ? 1 : 0;
}

long preferences_kivoatstartup_get(void) {
    return s_kivoatstartup;
}

} // extern "C"

namespace kivo::prefs {
// Reads whichever flag crashrecovery_off gives at the time of the call, the hook's or the local
// one. The log counts as enabled unless that flag is non-zero.
bool editlog_enabled() { return *crashrecovery_off() == 0; }
} // namespace kivo::prefs
