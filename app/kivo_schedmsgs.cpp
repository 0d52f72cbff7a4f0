/*
 * Scheduler, timing, display and option messages of the application object
 * "kivo": small setters and getters over settings that other modules own,
 * with their bounds and replies.
 *
 * Invariants:
 * - A getter's last argument names the receiver of its reply: "int" with
 *   one integer, "float" with one number, or a named message, sent to the
 *   object bound to that symbol; nothing when none is bound.
 * - A setter given a value out of its bounds changes nothing and says
 *   nothing (patches send these in bulk from preference files).
 * - The overdrive lock: while the count is above 0 the overdrive value
 *   saved by the first lock waits to be restored by the last unlock. The
 *   count never wraps: a lock at the top and an unlock at 0 are ignored.
 * - Settings whose owners do not exist yet (the drawing layer, menu bar,
 *   cursor, fonts, box colours, search paths, translations) are stored
 *   here, and the platform step is a no-op until those owners exist.
 * - Main thread only, like every message to the application object.
 */
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "projects/xpcoll.h"
#include "app/kivo_internal.h"
#include "app/menucmds_internal.h"
#include "boxes/boxgeom_internal.h"
#include "files/search_internal.h"
#include "kernel/legacyutil_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/attr_conv.h"
#include "kernel/classhelp.h"
#include "kivo/commonsyms.h"
#include "kivo/datetime.h"
#include "kivo/jdesktop.h"
#include "kivo/legacyutil.h"
#include "kivo/shellutils.h"
#include "prefs/preferences_kivo.h"
#include "prefs/translation.h"
#include "runtime/sched_internal.h"
#include "console/post_internal.h"
#include "web/remote/remote.h"

namespace {

using kivo::classhelp::as_method;

// ---- state

// The window refresh period in ms; 1000 / 30 until "refreshrate" says
// otherwise. Negative: the least time between system-queue passes.
double s_refreshperiod = 1000.0 / 30.0;
// Stored flag for window refreshing. It starts on, is only written by "enablerefresh" and is read
// back through kivo_enablerefresh_get.
long s_enablerefresh = 1;
// Records whether this module has hidden the cursor. The hide and show handlers test it so that
// the platform is called only when the state actually changes.
long s_cursorhidden = 0;
// Records the last menu bar request. Unlike the cursor flag, it does not stop repeated platform
// calls.
long s_menubarhidden = 0;
// Normalised to 0 or 1 by the "debug" message and copied into g_kivo_debug at the same time.
long s_debug = 0;

// The overdrive lock (8 bits, as the tracer's nesting needs no more).
constexpr long kLockMax = 255;
// Nesting depth of "lockoverdrive", kept between 0 and kLockMax. The lock and unlock handlers are
// the only writers.
long s_lockcount = 0;
// The overdrive value read at the moment the count went from 0 to 1. Only the unlock that brings
// the count back to 0 writes it back.
long s_lock_saved = 0;

// Stored as given by "setoption cantclosetoplevelpatchers", without normalising to 0 or 1, and
// exported through its getter.
long s_cantclosetoplevelpatchers = 0;
// Stored as given by "disablecfmobjects"; nothing here acts on it.
long s_disablecfmobjects = 0;
// Holds the inverse of the "kivoinwmenu" argument.
long s_nokivowindowmenu = 0;
// 0 until a width passes patcher_size_ok. After that it always holds a value above 100.
long s_defaultpatcherwidth = 0;
// Same rule as the width: 0 until a height above 100 is accepted.
long s_defaultpatcherheight = 0;
// Kept here so that "getfixwidthratio" can reply. The box layer gets its own copy when the value
// is set.
double s_fixwidthratio = 1.0;
// Accepted without bounds; any double, including 0 or a negative, is stored.
double s_scrollmultiplier = 1.0;
// Fonts in the order first named. A repeated symbol is detected by pointer equality and not added
// again.
std::vector<t_symbol *> s_favoritefonts;
// Filled only by kivo_msg_setcolor. Every stored vector has exactly four entries, which
// kivo_namedcolor_get relies on when it copies them out.
std::map<t_symbol *, std::vector<double>> s_namedcolors;

// The on/off switches, by the name of the message that sets them.
struct Switch {

    // Matched with strcmp against the name the handlers pass, so spelling must agree exactly with
    // the handler's string literal.
    const char *name;
    // The initial value comes from the table below. After any set it is 0 or 1.
    long value;
};
// Looked up by a linear scan, so the first entry with a given name wins. The "enablepathcache"
// message is bound to kivo_ignore, so this table's value for it stays 1 and "getenablepathcache"
// always replies 1.
Switch s_switches[] = {
    {"autoboxedit", 0},
    {"selecttextonclick_patching", 0},
    {"setdlgtofilepath", 0},
    {"useslowbutcompletesearching", 0},
    {"sortpatcherdictonsave", 0},
    {"db.enable", 1},
    {"debugipc", 0},
    {"notypeinfo", 0},
    {"safemode", 0},
    {"dumpxpcolls", 0},
    {"debugrepaints", 0},
    {"coalescerepaintrectangles", 1},
    {"triggerrepaintsfrommainthread", 0},
    {"noloadbangdisable", 0},
    {"nosearchformissingfiles", 0},
    {"enablepathcache", 1},
};

// Returns a pointer into s_switches so that callers can read or write in place. Returns nullptr
// for a name not in the table, which the callers treat as "do nothing".
long *switch_of(const char *name) {
    for (Switch &s : s_switches)
        if (std::strcmp(s.name, name) == 0) return &s.value;
    return nullptr;
}

void switch_set(const char *name, t_atom_long v) {
    // Any nonzero argument becomes 1: for example 5 or -1 store 1, and 0 stores 0. An unknown name
    // is ignored silently.
    if (long *p = switch_of(name)) *p = v ? 1 : 0;
}

void switch_reply(const char *name, t_symbol *to) {
    // No reply at all is sent for an unknown name, not even 0.
    if (long *p = switch_of(name)) kivo_reply_int(to, *p);
}

// ---- platform steps (windows, menus, cursor)

void platform_showmenubar(long flag) { cocoa_utils_showmenubar(flag); }
void platform_hidecursor() { cocoa_utils_hidecursor(); }
void platform_showcursor() { cocoa_utils_showcursor(); }
// Packs the two coordinates into one 32-bit value, horizontal in the high half and vertical in the
// low half, before the platform call.
void platform_movecursor(uint32_t where) { movecursor(static_cast<long>(where)); }
void platform_setmouseposition(long x, long y) { jmouse_setposition_global(x, y); }
// The period is in milliseconds. A negative value is passed through unchanged.
void platform_setwindowrefreshperiod(double ms) { jgraphics_setwindowrefreshperiod(ms); }
void platform_editmenustatus() { cocoa_utils_editmenustatus(); }

// ---- the overdrive preference, through the attribute so that attached
// objects hear of the change

long sched_overdrive_get() {
    // Reads the preference directly. Writes go through the attribute in sched_overdrive_set, so
    // reading and writing take different paths to the same value.
    return preferences_overdrive_get();
}

void sched_overdrive_set(t_kivo *x, long v) {
    // Normalises to 0 or 1 and sets the "overdrive" attribute on the application object. When x is
    // null, a null object is passed on.
    object_attr_setlong(x ? &x->ob : nullptr, gensym("overdrive"), v ? 1 : 0);
}

// ---- diagnostics

void kivo_debug(t_kivo *, t_atom_long v) {
    // The debugger hook: without an attached debugger the process just goes on.
    s_debug = v ? 1 : 0;
    // The global is a short, so the normalised 0 or 1 is narrowed before it is stored.
    g_kivo_debug = static_cast<short>(s_debug);
    post(s_debug ? "turning on debugging" : "turning off debugging");
}

void kivo_size(t_kivo *) {
    // The total is cast to long long to match the %lld format on every platform width.
    post("%lld symbols in memory", static_cast<long long>(symtab_total()));
}

void kivo_counter(t_kivo *) {
    utils_report();
}

void kivo_reset(t_kivo *) {
    utils_resetcount();
}

// The date's local midnight in the system's seconds (since 1904, the count
// systime_seconds gives). A date that names no day (month 13, 31 February)
// is refused rather than rolled over, and so is one before 1904, which the
// unsigned count cannot hold.
void kivo_goto(t_kivo *, t_atom_long month, t_atom_long day, t_atom_long year) {
    // Coarse bounds only. Day 31 passes here for any month, and the round trip below decides
    // whether that day exists.
    const bool in_range = month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1904 && year <= 99999;
    t_datetime date{};
    date.year = static_cast<int32_t>(year);
    date.month = static_cast<int32_t>(month);
    date.day = static_cast<int32_t>(day);
    // An out-of-range date is never handed to the converter. It uses 0 instead, and the check
    // below reports it.
    const uint64_t seconds = in_range ? systime_datetoseconds(&date) : 0;
    t_datetime back{};
    // Converts back so that any date the converter cannot represent as given comes back with a
    // different year, month or day and fails the comparison.
    systime_secondstodate(seconds, &back);
    if (!in_range || back.year != date.year || back.month != date.month || back.day != date.day) {
        error("goto: bad date %lld %lld %lld", static_cast<long long>(month),
              static_cast<long long>(day), static_cast<long long>(year));
        return;
    }
    // The accepted count is printed in hexadecimal, not decimal.
    post("%llx", static_cast<unsigned long long>(seconds));
}

// ---- scheduler and main-thread servicing

void kivo_set(t_kivo *, double time) {
    // Forwarded without any bounds check.
    systimer_settime(time);
}

void kivo_interval(t_kivo *, double ms) {
    // Written as a negated range test so that NaN is refused too. The bounds are inclusive: 1 and
    // 20 are taken, 0.5 and 25 are ignored.
    if (!(ms >= 1.0 && ms <= 20.0)) return;
    systimer_setinterval(ms);
    // The options are marked for saving only after a value has been accepted.
    kivo_optionsdirty_mark();
}

void kivo_sendinterval(t_kivo *, t_symbol *to) {
    kivo_reply_float(to, kivo::sched::systimer_interval_get());
}

void kivo_setslop(t_kivo *, double ms) {
    // Values below 1 ms are ignored. Passing nullptr as the out pointer makes this a set with no
    // read-back.
    if (ms >= 1.0) sched_setslop(nullptr, ms);
}

void kivo_getslop(t_kivo *, t_symbol *to) {
    double slop = 0;
    // Passing -1 with an out pointer uses the same entry point as a query; the setter above passes
    // a value and nullptr instead.
    sched_setslop(&slop, -1.0);
    kivo_reply_float(to, slop);
}

void kivo_setpollthrottle(t_kivo *, t_atom_long n) {
    // Zero or negative counts are ignored. No upper bound is checked here.
    if (n > 0) sched_setpollthrottle(static_cast<long>(n), nullptr);
}

void kivo_getpollthrottle(t_kivo *, t_symbol *to) {
    long n = 0;
    // Reads the throttle through the setter, with -1 and an out pointer, as the slop getter does.
    sched_setpollthrottle(-1, &n);
    kivo_reply_int(to, n);
}

void kivo_setqueuethrottle(t_kivo *, t_atom_long n) {
    // Same rule as the poll throttle: only a positive count reaches the scheduler.
    if (n > 0) sched_setqueuethrottle(static_cast<long>(n), nullptr);
}

void kivo_getqueuethrottle(t_kivo *, t_symbol *to) {
    long n = 0;
    sched_setqueuethrottle(-1, &n);
    kivo_reply_int(to, n);
}

void kivo_setsysqelemthrottle(t_kivo *, t_atom_long n) {
    // Only a positive count reaches the system queue element throttle.
    if (n > 0) sysqelem_setthrottle(static_cast<long>(n), nullptr);
}

void kivo_getsysqelemthrottle(t_kivo *, t_symbol *to) {
    long n = 0;
    sysqelem_setthrottle(-1, &n);
    kivo_reply_int(to, n);
}

void kivo_seteventinterval(t_kivo *x, t_atom_long ms) {
    // Goes through the "eventinterval" attribute and not the field, so attribute listeners see the
    // change. It needs the object, and values of 0 or below are dropped.
    if (ms > 0 && x) object_attr_setlong(&x->ob, gensym("eventinterval"), ms);
}

void kivo_geteventinterval(t_kivo *x, t_symbol *to) {
    // Reads the field directly. No reply is sent when there is no object.
    if (x) kivo_reply_int(to, x->eventinterval);
}

void kivo_preempt(t_kivo *x, t_atom_long v) {
    // Same path as "setoption overdrive": the attribute is set, and the lock count is not
    // consulted.
    sched_overdrive_set(x, v ? 1 : 0);
}

void kivo_checkpreempt(t_kivo *, t_symbol *to) {
    kivo_reply_int(to, sched_overdrive_get());
}

void kivo_lockoverdrive(t_kivo *x, long v) {
    // Once 255 locks are outstanding, a further lock changes neither the count nor overdrive.
    if (s_lockcount >= kLockMax) return;
    long current = sched_overdrive_get();
    // Only the outermost lock saves the value, so inner locks cannot replace what the last unlock
    // restores.
    if (s_lockcount == 0) s_lock_saved = current;
    long next = v ? 1 : 0;
    // A nested lock asking for "off" does not turn off what an outer one
    // left on.
    if (s_lockcount > 0 && !v && current) next = 1;
    // Counted first, so that the setter disables the menu item.
    ++s_lockcount;
    // This runs after the increment, so the attribute setter already sees a nonzero count.
    sched_overdrive_set(x, next);
}

// Inner unlocks leave overdrive as it is; the last one restores the value
// saved by the first lock.
void kivo_unlockoverdrive(t_kivo *x, long) {
    // An unlock with no lock outstanding changes nothing.
    if (s_lockcount == 0) return;
    // Pre-decrement: going from 2 to 1 leaves overdrive untouched, and going from 1 to 0 restores
    // s_lock_saved.
    if (--s_lockcount == 0) sched_overdrive_set(x, s_lock_saved);
}

// ---- accepted without effect

void kivo_ignore(t_kivo *) {}
// Registered for "getfloatkivowindow" and sends no reply at all, so the named receiver hears
// nothing.
void kivo_getfloatkivowindow(t_kivo *, t_symbol *) {}

// ---- display

void kivo_refreshrate(t_kivo *, double rate) {
    // A rate of 0 keeps the old period. A rate of 60 gives 1000 / 60 ≈ 16.67 ms. A negative rate
    // gives a negative period. The platform is called in every case, re-applying the current
    // period when the rate is 0.
    if (rate != 0) s_refreshperiod = 1000.0 / rate;
    platform_setwindowrefreshperiod(s_refreshperiod);
}

void kivo_getrefreshrate(t_kivo *, t_symbol *to) {
    // Inverts the period back into a rate, for example 33.33 ms → 30. A period of 0 replies 0
    // instead of dividing by zero.
    kivo_reply_float(to, s_refreshperiod == 0 ? 0.0 : 1000.0 / s_refreshperiod);
}

void kivo_enablerefresh(t_kivo *, t_atom_long v) {
    // Only stored. Readers elsewhere get it through kivo_enablerefresh_get.
    s_enablerefresh = v ? 1 : 0;
}

void kivo_getenablerefresh(t_kivo *, t_symbol *to) {
    kivo_reply_int(to, s_enablerefresh);
}

void kivo_debugrepaints(t_kivo *, t_atom_long v) {
    // The three repaint switches are only stored in s_switches. Readers use kivo_switch_get.
    switch_set("debugrepaints", v);
}
void kivo_coalescerepaintrectangles(t_kivo *, t_atom_long v) {
    switch_set("coalescerepaintrectangles", v);
}
void kivo_triggerrepaintsfrommainthread(t_kivo *, t_atom_long v) {
    switch_set("triggerrepaintsfrommainthread", v);
}

void kivo_setscrollmultiplier(t_kivo *, double v) {
    // No bounds are checked.
    s_scrollmultiplier = v;
}

void kivo_hidemenubar(t_kivo *) {
    // The state is recorded first, then the platform is called even if the menu bar was already
    // hidden.
    s_menubarhidden = 1;
    platform_showmenubar(0);
}

void kivo_showmenubar(t_kivo *) {
    s_menubarhidden = 0;
    platform_showmenubar(1);
}

// Hide and show never nest: one "showcursor" undoes any number of hides.
void kivo_hidecursor(t_kivo *) {
    // A second hide returns here without reaching the platform.
    if (s_cursorhidden) return;
    s_cursorhidden = 1;
    platform_hidecursor();
}

void kivo_showcursor(t_kivo *) {
    // Without a preceding hide this returns, so the platform never gets an unmatched show.
    if (!s_cursorhidden) return;
    s_cursorhidden = 0;
    platform_showcursor();
}

void kivo_movecursor(t_kivo *, t_atom_long h, t_atom_long v) {
    // Example: h = 3 and v = 5 give 0x00030005. Each coordinate is cut to 16 bits, so -1 becomes
    // 0xffff.
    uint32_t where = (static_cast<uint32_t>(h & 0xffff) << 16) | static_cast<uint32_t>(v & 0xffff);
    platform_movecursor(where);
}

void kivo_pupdate(t_kivo *, t_atom_long x, t_atom_long y) {
    // Uses global screen coordinates. The atom values are narrowed to long.
    platform_setmouseposition(static_cast<long>(x), static_cast<long>(y));
}

// The console keeps no rows of its own to clear yet.
void kivo_clearkivowindow(t_kivo *) {}

void kivo_editmenustatus(t_kivo *) {
    platform_editmenustatus();
}

void kivo_favoritefont(t_kivo *, t_symbol *font) {
    // A null symbol and the empty symbol are both refused.
    if (!font || font == gensym("")) return;
    for (t_symbol *f : s_favoritefonts)
        if (f == font) return;
    s_favoritefonts.push_back(font);
}

// ---- legacy box colours

void kivo_boxcolor(t_kivo *, t_atom_long index, t_atom_long red, t_atom_long green,
                   t_atom_long blue, t_atom_long save) {
    // Index, colour and save flag are forwarded unchecked; boxcolor_message decides what is valid.
    boxcolor_message(static_cast<long>(index), static_cast<long>(red), static_cast<long>(green),
                     static_cast<long>(blue), static_cast<long>(save));
}

void kivo_getboxcolor(t_kivo *, t_atom_long index, t_symbol *to) {
    t_rgbcolor c{};
    // When the lookup fails, nothing is replied.
    if (boxcolor_get(static_cast<long>(index), &c) != KIVO_ERR_NONE) return;
    t_atom rgb[3];
    // Keeps the high byte of a 16-bit component, for example 0xff00 → 255 and 0x8080 → 128. The
    // unsigned cast keeps the shift from spreading a sign bit.
    atom_setlong(&rgb[0], static_cast<unsigned short>(c.red) >> 8);
    atom_setlong(&rgb[1], static_cast<unsigned short>(c.green) >> 8);
    atom_setlong(&rgb[2], static_cast<unsigned short>(c.blue) >> 8);
    // The three bytes are sent as a "list" message to the receiver.
    kivo_reply(to, _sym(list), 3, rgb);
}

void kivo_usecontext(t_kivo *, t_atom_long v) {
    // Normalised to 0 or 1 before it is handed on.
    utils_usecontext(v ? 1 : 0);
}

// ---- options

void kivo_setoption(t_kivo *x, t_symbol *, long argc, t_atom *argv) {
    // The first atom must be the option name as a symbol. Anything else, or no atoms, is ignored.
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return;
    std::string_view name = atom_getsym(argv)->name;
    // A missing value reads as 0. Unknown option names fall through every branch and change
    // nothing.
    t_atom_long value = argc > 1 ? atom_getlong(argv + 1) : 0;
    if (name == "cantclosetoplevelpatchers") {
        // Stored as given, not normalised.
        s_cantclosetoplevelpatchers = static_cast<long>(value);
    } else if (name == "usesearchpath") {
        // A nonzero value adds the application path. A zero does not remove it.
        if (value) path_addpath(path_getapppath(), 0, 0);
    } else if (name == "noloadbangdisable") {
        switch_set("noloadbangdisable", value);
    } else if (name == "searchformissingfiles") {
        // Both settings are inverted: "searchformissingfiles 1" stores nosearchformissingfiles 0
        // and turns exclusive paths off.
        switch_set("nosearchformissingfiles", !value);
        path_setexclusive(value ? 0 : 1);
    } else if (name == "overdrive") {
        sched_overdrive_set(x, value ? 1 : 0);
    } else if (name == "kivowindowvisible") {
        if (x) object_attr_setlong(&x->ob, gensym("kivoatstartup"), value ? 1 : 0);
        // Runs even without an object, after the attribute may have changed.
        post_mayshow();
    }
}

// ---- queries

void kivo_getversion(t_kivo *, t_symbol *to) {
    // The cast keeps the low 16 bits of the version as a signed value.
    kivo_reply_int(to, static_cast<int16_t>(g_kivo_version));
}

void kivo_getsystem(t_kivo *, t_symbol *to) {
    // The reply is a constant symbol, the same one "system" compares against.
    kivo_reply(to, gensym("macintosh"), 0, nullptr);
}

void kivo_getarch(t_kivo *, t_symbol *to) {
    kivo_reply(to, gensym("x64"), 0, nullptr);
}

void kivo_getruntime(t_kivo *, t_symbol *to) {
    // The reply is always 1.
    kivo_reply_int(to, 1);
}

// ---- conditional execution

void send_rest(t_kivo *x, long argc, t_atom *argv) {
    // argv[0] is the condition that the caller has already checked. argv[1] must be the message
    // symbol, and the remaining atoms become its arguments, sent back to the application object
    // itself.
    if (!x || argc < 2 || atom_gettype(argv + 1) != AT_SYM) return;
    typedmess(&x->ob, atom_getsym(argv + 1), static_cast<short>(argc - 2), argv + 2);
}

void kivo_system(t_kivo *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 2 || !argv || atom_gettype(argv) != AT_SYM) return;
    // Only the symbol "macintosh" runs the rest of the message, matching the reply of "getsystem".
    if (atom_getsym(argv) != gensym("macintosh")) return;
    send_rest(x, argc, argv);
}

void kivo_runtime(t_kivo *x, t_symbol *, long argc, t_atom *argv) {
    // The condition must be an integer atom that is not 0. A float, even 1.0, is refused.
    if (argc < 2 || !argv || atom_gettype(argv) != AT_LONG || atom_getlong(argv) == 0) return;
    send_rest(x, argc, argv);
}

// ---- patching and editing switches

void kivo_autoboxedit(t_kivo *, t_atom_long v) {
    switch_set("autoboxedit", v);
}
void kivo_autoboxedit_patching(t_kivo *, t_atom_long v) {
    // Both message names write the same switch, and both getters read it.
    switch_set("autoboxedit", v);
}
void kivo_getautoboxedit(t_kivo *, t_symbol *to) {
    switch_reply("autoboxedit", to);
}
void kivo_getautoboxedit_patching(t_kivo *, t_symbol *to) {
    switch_reply("autoboxedit", to);
}
void kivo_selecttextonclick_patching(t_kivo *, t_atom_long v) {
    switch_set("selecttextonclick_patching", v);
}
void kivo_getselecttextonclick_patching(t_kivo *, t_symbol *to) {
    switch_reply("selecttextonclick_patching", to);
}
void kivo_setmirrortoconsole(t_kivo *, t_atom_long v) {
    // The setting lives in the post module; nothing is stored here.
    kivo::post::set_mirror(v != 0);
}
void kivo_getmirrortoconsole(t_kivo *, t_symbol *to) {
    kivo_reply_int(to, kivo::post::mirror() ? 1 : 0);
}
void kivo_setdlgtofilepath(t_kivo *, t_atom_long v) {
    switch_set("setdlgtofilepath", v);
}
void kivo_getsetdlgtofilepath(t_kivo *, t_symbol *to) {
    switch_reply("setdlgtofilepath", to);
}
void kivo_useslowbutcompletesearching(t_kivo *, t_atom_long v) {
    switch_set("useslowbutcompletesearching", v);
    // The path module receives v unnormalised, while the switch stores it as 0 or 1.
    path_setslowsearch(v);
}
void kivo_sortpatcherdictonsave(t_kivo *, t_atom_long v) {
    switch_set("sortpatcherdictonsave", v);
}
void kivo_db_enable(t_kivo *, t_atom_long v) {
    switch_set("db.enable", v);
}
void kivo_debugipc(t_kivo *, t_atom_long v) {
    switch_set("debugipc", v);
    // Also sets the remote module's global flag, normalised to 0 or 1.
    g_kivoremote_cpost_enable = v ? 1 : 0;
}
void kivo_notypeinfo(t_kivo *, t_atom_long v) {
    switch_set("notypeinfo", v);
}
void kivo_safemode(t_kivo *, t_atom_long v) {
    switch_set("safemode", v);
}
void kivo_dumpxpcolls(t_kivo *, t_atom_long v) {
    switch_set("dumpxpcolls", v);
    // The xpcoll debug setting receives v as given.
    xpcoll_setdebug(v);
}
void kivo_getenablepathcache(t_kivo *, t_symbol *to) {
    switch_reply("enablepathcache", to);
}
void kivo_disablecfmobjects(t_kivo *, t_atom_long v) {
    // Stored as given.
    s_disablecfmobjects = static_cast<long>(v);
}
void kivo_kivoinwmenu(t_kivo *, t_atom_long v) {
    // The sense is inverted: "kivoinwmenu 1" stores 0, and 0 stores 1.
    s_nokivowindowmenu = !v;
}

// ---- patcher defaults

// Only a width or height whose low 16 bits, read as signed, exceed 100 is
// taken; it is kept as that 16-bit value.
bool patcher_size_ok(t_atom_long v, long *out) {
    // Examples: 200 → 200, taken. 50 → refused. 65536 + 150 → 150, taken. 40000 reads as -25536 →
    // refused.
    auto low = static_cast<int16_t>(static_cast<uint16_t>(v & 0xffff));
    if (low <= 100) return false;
    *out = low;
    return true;
}

void kivo_setdefaultpatcherwidth(t_kivo *, t_atom_long v) {
    // The result is dropped; a refused width leaves the previous one in place.
    patcher_size_ok(v, &s_defaultpatcherwidth);
}
void kivo_getdefaultpatcherwidth(t_kivo *, t_symbol *to) {
    kivo_reply_int(to, s_defaultpatcherwidth);
}
void kivo_setdefaultpatcherheight(t_kivo *, t_atom_long v) {
    // A refused height leaves the previous one in place.
    patcher_size_ok(v, &s_defaultpatcherheight);
}
void kivo_getdefaultpatcherheight(t_kivo *, t_symbol *to) {
    kivo_reply_int(to, s_defaultpatcherheight);
}
void kivo_fixwidthratio(t_kivo *, double v) {
    s_fixwidthratio = v;
    // Set both here and in the box layer so the getter and box fitting agree.
    jbox_setfixwidthratio(v); // box fitting reads its own copy
}
void kivo_getfixwidthratio(t_kivo *, t_symbol *to) {
    kivo_reply_float(to, s_fixwidthratio);
}
// Legacy patchers are imported at the drawing layer's font scale, which is
// fixed at 1.
void kivo_getimportfontscale(t_kivo *, t_symbol *to) {
    // The reply is always 1.0; "importfontscale" itself is ignored.
    kivo_reply_float(to, 1.0);
}

// ---- other setters

void kivo_setpbs(t_kivo *x, t_symbol *mode) {
    if (!x) return;
    // Anything other than "development", including a null symbol, is stored as "production".
    x->pbsmode = mode == gensym("development") ? gensym("development") : gensym("production");
}

void kivo_settranslation(t_kivo *, t_symbol *name) {
    // The name is passed on without any check here.
    translation_set(name);
}

// Wraps each handler into the table's method type. It is undefined right after the table.
#define M(f) as_method(f)
// Each entry gives a message name, its handler and its argument types. Many names are accepted and
// routed to kivo_ignore, so patches that send them get no error.
const t_kivo_msgentry kMessages[] = {
    {"debug", M(kivo_debug), {AT_DEFLONG}},
    {"set", M(kivo_set), {AT_FLOAT}},
    {"stop", M(kivo_ignore), {AT_DEFLONG}},
    {"counter", M(kivo_counter), {}},
    {"goto", M(kivo_goto), {AT_LONG, AT_LONG, AT_LONG}},
    {"reset", M(kivo_reset), {}},
    {"size", M(kivo_size), {}},
    {"preempt", M(kivo_preempt), {AT_LONG}},
    {"lockoverdrive", M(kivo_lockoverdrive), {AT_CANT}},
    {"unlockoverdrive", M(kivo_unlockoverdrive), {AT_CANT}},
    {"checkpreempt", M(kivo_checkpreempt), {AT_SYM}},
    {"pupdate", M(kivo_pupdate), {AT_LONG, AT_LONG}},
    {"write", M(kivo_ignore), {AT_LONG}},
    {"start", M(kivo_ignore), {}},
    {"granularity", M(kivo_ignore), {AT_LONG}},
    {"interval", M(kivo_interval), {AT_FLOAT}},
    {"sendinterval", M(kivo_sendinterval), {AT_SYM}},
    {"getversion", M(kivo_getversion), {AT_SYM}},
    {"hidemenubar", M(kivo_hidemenubar), {}},
    {"showmenubar", M(kivo_showmenubar), {}},
    {"kivoinwmenu", M(kivo_kivoinwmenu), {AT_LONG}},
    {"modifiers", M(kivo_ignore), {AT_LONG}},
    {"enabledspstatus", M(kivo_ignore), {}},
    {"boxcolor", M(kivo_boxcolor), {AT_LONG, AT_LONG, AT_LONG, AT_LONG, AT_LONG}},
    {"getboxcolor", M(kivo_getboxcolor), {AT_LONG, AT_SYM}},
    {"usecontext", M(kivo_usecontext), {AT_LONG}},
    {"seteventinterval", M(kivo_seteventinterval), {AT_LONG}},
    {"geteventinterval", M(kivo_geteventinterval), {AT_SYM}},
    {"setslop", M(kivo_setslop), {AT_FLOAT}},
    {"getslop", M(kivo_getslop), {AT_SYM}},
    {"setpollthrottle", M(kivo_setpollthrottle), {AT_LONG}},
    {"getpollthrottle", M(kivo_getpollthrottle), {AT_SYM}},
    {"setqueuethrottle", M(kivo_setqueuethrottle), {AT_LONG}},
    {"getqueuethrottle", M(kivo_getqueuethrottle), {AT_SYM}},
    {"setsysqelemthrottle", M(kivo_setsysqelemthrottle), {AT_LONG}},
    {"getsysqelemthrottle", M(kivo_getsysqelemthrottle), {AT_SYM}},
    {"setoption", M(kivo_setoption), {AT_GIMME}},
    {"system", M(kivo_system), {AT_GIMME}},
    {"getsystem", M(kivo_getsystem), {AT_SYM}},
    {"getarch", M(kivo_getarch), {AT_SYM}},
    {"runtime", M(kivo_runtime), {AT_GIMME}},
    {"getruntime", M(kivo_getruntime), {AT_SYM}},
    {"setkivowindowsize", M(kivo_ignore), {AT_LONG, AT_LONG, AT_LONG, AT_LONG}},
    {"setfinderwindowsize", M(kivo_ignore), {AT_LONG, AT_LONG, AT_LONG, AT_LONG}},
    {"setcollwindowsize", M(kivo_ignore), {AT_LONG, AT_LONG, AT_LONG, AT_LONG}},
    {"clearkivowindow", M(kivo_clearkivowindow), {}},
    {"notypeinfo", M(kivo_notypeinfo), {AT_LONG}},
    {"refreshrate", M(kivo_refreshrate), {AT_FLOAT}},
    {"getrefreshrate", M(kivo_getrefreshrate), {AT_SYM}},
    {"enablerefresh", M(kivo_enablerefresh), {AT_LONG}},
    {"getenablerefresh", M(kivo_getenablerefresh), {AT_SYM}},
    {"setdefaultpatcherwidth", M(kivo_setdefaultpatcherwidth), {AT_LONG}},
    {"getdefaultpatcherwidth", M(kivo_getdefaultpatcherwidth), {AT_SYM}},
    {"setdefaultpatcherheight", M(kivo_setdefaultpatcherheight), {AT_LONG}},
    {"getdefaultpatcherheight", M(kivo_getdefaultpatcherheight), {AT_SYM}},
    {"setencrypt", M(kivo_ignore), {AT_SYM, AT_DEFSYM}},
    {"hidecursor", M(kivo_hidecursor), {}},
    {"showcursor", M(kivo_showcursor), {}},
    {"movecursor", M(kivo_movecursor), {AT_DEFLONG, AT_DEFLONG}},
    {"portenforce", M(kivo_ignore), {AT_LONG}},
    {"lowprioritycollectives", M(kivo_ignore), {AT_LONG}},
    {"setfloatkivowindow", M(kivo_ignore), {AT_LONG}},
    {"getfloatkivowindow", M(kivo_getfloatkivowindow), {AT_SYM}},
    {"setmirrortoconsole", M(kivo_setmirrortoconsole), {AT_LONG}},
    {"getmirrortoconsole", M(kivo_getmirrortoconsole), {AT_SYM}},
    {"autoboxedit", M(kivo_autoboxedit), {AT_LONG}},
    {"autoboxedit_patching", M(kivo_autoboxedit_patching), {AT_LONG}},
    {"selecttextonclick_patching", M(kivo_selecttextonclick_patching), {AT_LONG}},
    {"getautoboxedit", M(kivo_getautoboxedit), {AT_SYM}},
    {"getautoboxedit_patching", M(kivo_getautoboxedit_patching), {AT_SYM}},
    {"getselecttextonclick_patching", M(kivo_getselecttextonclick_patching), {AT_SYM}},
    {"fixwidthratio", M(kivo_fixwidthratio), {AT_FLOAT}},
    {"getfixwidthratio", M(kivo_getfixwidthratio), {AT_SYM}},
    {"importfontscale", M(kivo_ignore), {AT_FLOAT}},
    {"getimportfontscale", M(kivo_getimportfontscale), {AT_SYM}},
    {"useslowbutcompletesearching", M(kivo_useslowbutcompletesearching), {AT_LONG}},
    {"sortpatcherdictonsave", M(kivo_sortpatcherdictonsave), {AT_LONG}},
    {"setdlgtofilepath", M(kivo_setdlgtofilepath), {AT_LONG}},
    {"getsetdlgtofilepath", M(kivo_getsetdlgtofilepath), {AT_SYM}},
    {"enablepathcache", M(kivo_ignore), {AT_LONG}},
    {"getenablepathcache", M(kivo_getenablepathcache), {AT_SYM}},
    {"dumpxpcolls", M(kivo_dumpxpcolls), {AT_LONG}},
    {"debugrepaints", M(kivo_debugrepaints), {AT_LONG}},
    {"coalescerepaintrectangles", M(kivo_coalescerepaintrectangles), {AT_LONG}},
    {"triggerrepaintsfrommainthread", M(kivo_triggerrepaintsfrommainthread), {AT_LONG}},
    {"userprefcfminstall", M(kivo_ignore), {AT_LONG}},
    {"disablecfmobjects", M(kivo_disablecfmobjects), {AT_LONG}},
    {"setdefaultscrollbarwidth", M(kivo_ignore), {AT_LONG}},
    {"db.enable", M(kivo_db_enable), {AT_LONG}},
    {"setpbs", M(kivo_setpbs), {AT_SYM}},
    {"getpbs", M(kivo_getpbs), {AT_CANT}},
    {"favoritefont", M(kivo_favoritefont), {AT_SYM}},
    {"debugipc", M(kivo_debugipc), {AT_LONG}},
    {"safemode", M(kivo_safemode), {AT_LONG}},
    {"setscrollmultiplier", M(kivo_setscrollmultiplier), {AT_FLOAT}},
    {"settranslation", M(kivo_settranslation), {AT_DEFSYM}},
    {"mempagealign", M(kivo_ignore), {AT_DEFLONG}},
    {"showstylemap", M(kivo_ignore), {AT_LONG}},
    {"editmenustatus", M(kivo_editmenustatus), {}},
    {"setcolor", M(kivo_msg_setcolor), {AT_GIMME}},
};
#undef M

} // namespace

extern "C" {

const t_kivo_msgentry *kivo_schedmsgs_table(long *count) {
    // count is optional. The table is static, so the returned pointer stays valid.
    if (count) *count = static_cast<long>(std::size(kMessages));
    return kMessages;
}

// Exactly a name and four numbers; anything else is ignored.
void kivo_msg_setcolor(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    // Exactly five atoms, with the name first; any other shape is ignored.
    if (argc != 5 || !argv || atom_gettype(argv) != AT_SYM) return;
    std::vector<double> rgba(4);
    for (long i = 1; i < 5; ++i) {
        // A non-numeric value aborts before anything is stored, so a partly read colour never
        // replaces an existing one. Values are not clamped.
        if (atom_gettype(argv + i) != AT_LONG && atom_gettype(argv + i) != AT_FLOAT) return;
        rgba[i - 1] = atom_getfloat(argv + i);
    }
    // Replaces any earlier colour stored under the same name.
    s_namedcolors[atom_getsym(argv)] = rgba;
}

t_symbol *kivo_getpbs(t_kivo *x) {
    // Falls back to "production" when there is no object or no mode has been set.
    return x && x->pbsmode ? x->pbsmode : gensym("production");
}

double kivo_refreshperiod_get(void) {
    return s_refreshperiod;
}
void kivo_refreshperiod_set(double ms) {
    // Unlike "refreshrate", this takes the period in milliseconds directly and accepts 0 or
    // negative values.
    s_refreshperiod = ms;
    platform_setwindowrefreshperiod(s_refreshperiod);
}
long kivo_enablerefresh_get(void) {
    return s_enablerefresh;
}
long kivo_cursorhidden_get(void) {
    return s_cursorhidden;
}
long kivo_menubarhidden_get(void) {
    return s_menubarhidden;
}
long kivo_overdrivelock_count(void) {
    return s_lockcount;
}
long kivo_cantclosetoplevelpatchers_get(void) {
    return s_cantclosetoplevelpatchers;
}
long kivo_disablecfmobjects_get(void) {
    return s_disablecfmobjects;
}
long kivo_nokivowindowmenu_get(void) {
    return s_nokivowindowmenu;
}
long kivo_debug_get(void) {
    return s_debug;
}
long kivo_switch_get(const char *name) {
    // Returns -1 for a null or unknown name, which keeps it distinct from the 0 and 1 that a
    // switch can hold.
    if (!name) return -1;
    if (long *p = switch_of(name)) return *p;
    return -1;
}
long kivo_defaultpatcherwidth_get(void) {
    return s_defaultpatcherwidth;
}
long kivo_defaultpatcherheight_get(void) {
    return s_defaultpatcherheight;
}
long kivo_namedcolor_get(t_symbol *name, double rgba[4]) {
    auto it = s_namedcolors.find(name);
    // An unknown name returns 0 and leaves rgba untouched. The caller must supply room for four
    // doubles.
    if (it == s_namedcolors.end()) return 0;
    for (int i = 0; i < 4; ++i) rgba[i] = it->second[i];
    return 1;
}

} // extern "C"
