/*
 * The application object's services and diagnostics: jargon for the clue
 * window, signed dictionary text, the remote-call server and remote sends,
 * forwarding to named objects, the support information, browser and
 * reference launching, compatibility no-ops and test hooks.
 *
 * Invariants:
 * - The support information is made once, by the class's set-up, and is
 *   bound to "#kivo:supportinfo" for good; its first four keys never move,
 *   and copying it again replaces values in place, so its key order is the
 *   same at every copy.
 * - At most one jargon dictionary and one remote-call server exist; both
 *   are touched only on the main thread.
 * - "membench" holds at most one benchmark block at a time, and at most one
 *   clock for its second run; that run frees the clock when it is done.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "app/kivo_internal.h"
#include "app/kivo_services_internal.h"
#include "browser/objdata.h"
#include "docs/docs_internal.h"
#include "files/loading_internal.h"
#include "kivo/jmenu.h"
#include "kernel/classhelp.h"
#include "kivo/jtemplates.h"
#include "kivo/sysdialog.h"
#include "kivo/systemclip.h"
#include "objects/through.h"
#include "platform/urlopen.h"
#include "prefs/preferences.h"
#include "prefs/preferences_kivo.h"
#include "runtime/jcrypto_internal.h"

namespace {

using kivo::classhelp::as_method;
using kivo::classhelp::sym;

// Accepts an object only when the pointer is non-null and its magic field matches
// KIVO_OBJECT_MAGIC. The send methods below use it to check a symbol's bound thing before they
// pass it a message.
bool is_live(const t_object *o) { return o && o->magic == KIVO_OBJECT_MAGIC; }

// ---- compatibility: accepted, nothing to do

void kivo_noop(t_kivo *) {}
// Takes the message and its argument and does nothing. Table entries that declare one long use it.
void kivo_noop_long(t_kivo *, t_atom_long) {}
// Takes the message with any argument list and does nothing. Many entries in the table below share
// it.
void kivo_noop_gimme(t_kivo *, t_symbol *, long, t_atom *) {}

// ---- clippings menu

void kivo_updateclippings(t_kivo *x, t_symbol *, long, t_atom *) {
    // Marks the "pastefrom" menu command as out of date. It names the application object as its
    // owner, or nothing when x is null.
    jmenu_command_invalidate(sym("pastefrom"), nullptr, x ? &x->ob : nullptr);
}

// ---- jargon: words explained in the clue window

t_dictionary *s_jargon = nullptr; // owned; made by the first "definejargon"

// The first atom is the word and the remaining atoms become its text. For example, "definejargon
// patcher a window of objects" files "a window of objects" under "patcher".
void kivo_definejargon(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    // At least two atoms are needed: a symbol word and at least one atom of text.
    if (argc < 2 || !argv || atom_gettype(argv) != AT_SYM) return;
    t_symbol *word = atom_getsym(argv);
    // "clear" is refused because kivo_jargon reads that word as the request to empty the clue
    // window, so a definition under it could never be shown.
    if (word == sym("clear")) return;
    // The dictionary is made on the first definition. After kivo_killjargon it is made again on
    // the next one.
    if (!s_jargon) s_jargon = dictionary_new();
    if (!s_jargon) {
        error("could not initialize jargon dictionary");
        return;
    }
    long size = 0;
    char *text = nullptr;
    // atom_gettext allocates the text. It is freed on failure whenever it was set, and after the
    // append on success.
    if (atom_gettext(argc - 1, argv + 1, &size, &text, 0) != KIVO_ERR_NONE || !text) {
        if (text) sysmem_freeptr(text);
        return;
    }
    dictionary_appendstring(s_jargon, word, text);
    sysmem_freeptr(text);
}

// Shows the word and its text in the clue window. An unknown word, or no dictionary yet, leaves
// the window as it was.
void kivo_jargon(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv) return;
    // A first atom that is not a symbol, or that is the symbol "clear", empties the clue window
    // instead of looking anything up.
    if (atom_gettype(argv) != AT_SYM || atom_getsym(argv) == sym("clear")) {
        jclue_writetext(-1, "", "");
        return;
    }
    t_symbol *word = atom_getsym(argv);
    const char *text = nullptr;
    if (!s_jargon || dictionary_getstring(s_jargon, word, &text) != KIVO_ERR_NONE || !text) return;
    jclue_writetext(-1, word->name, text);
}

// Frees the jargon dictionary and resets the pointer. Calling it again, or before any definition,
// does nothing.
void kivo_killjargon(t_kivo *) {
    if (s_jargon) object_free(s_jargon);
    s_jargon = nullptr;
}

// ---- signed dictionary text (direct calls; the caller supplies the key)

void *kivo_dictionarytosignedtext(t_kivo *, t_dictionary *d, const char *key, char **text) {
    // The integer result code of the signing call is carried in the pointer-sized return value.
    // The caller converts it back to an integer.
    return reinterpret_cast<void *>(static_cast<t_ptr_int>(jcrypto_dictionarytosignedtext(d, key, text)));
}

void *kivo_signedtexttodictionary(t_kivo *, const char *text, const char *key, void *length,
                                  t_dictionary **d) {
    // The length arrives as a pointer-sized integer inside the pointer argument. For example, a
    // length of 120 arrives as the pointer value 120 and becomes n = 120.
    const long n = static_cast<long>(reinterpret_cast<t_ptr_int>(length));
    return reinterpret_cast<void *>(static_cast<t_ptr_int>(jcrypto_signedtexttodictionary(text, key, n, d)));
}

// ---- remote calls

// One server per process: a second start while one runs changes nothing.
void kivo_startkivoserver(t_kivo *, t_symbol *s, long argc, t_atom *argv) {
    // A non-null current server means one is already running, so this start changes nothing.
    if (kivoserver_current()) return;
    t_kivoserver *x = kivoserver_new();
    // A server that fails to start (non-zero result) is freed at once. A started one is not held
    // here; stop and kivo_services_server reach it through kivoserver_current.
    if (x && kivoserver_start(x, s, argc, argv) != 0) kivoserver_free(x);
}

void kivo_stopkivoserver(t_kivo *) {
    // With no running server this does nothing.
    if (t_kivoserver *x = kivoserver_current()) kivoserver_free(x);
}

// The selector and arguments that the atoms from `first` on make: a leading
// symbol is the selector; a leading number is sent as itself ("int" or
// "float"), or as a "list" when more atoms follow.
t_symbol *message_of(long argc, t_atom *argv, long *n, t_atom **args) {
    if (argc < 1 || !argv) return nullptr;
    // Examples: [foo 1 2] gives "foo" with n = 2 and args at 1. [3] gives "int" with n = 1. [3
    // 4.5] gives "list" with n = 2. Any other leading type gives null and leaves n and args unset.
    switch (atom_gettype(argv)) {
    case AT_SYM:
        *n = argc - 1;
        *args = argv + 1;
        return atom_getsym(argv);
    case AT_LONG:
    case AT_FLOAT:
        *n = argc;
        *args = argv;
        if (argc > 1) return sym("list");
        return atom_gettype(argv) == AT_LONG ? sym("int") : sym("float");
    default: return nullptr;
    }
}

void kivo_handleremotesend(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    // The first atom names the target by its symbol, and the rest is the message. At least one
    // atom must follow the name.
    if (argc < 2 || !argv || atom_gettype(argv) != AT_SYM) return;
    t_object *bus = atom_getsym(argv)->thing;
    // Only a live object of class "through" is accepted, because the pointer is then treated as a
    // t_through.
    if (!is_live(bus) || object_classname(bus) != sym("through")) return;
    long n = 0;
    t_atom *args = nullptr;
    t_symbol *selector = message_of(argc - 1, argv + 1, &n, &args);
    if (!selector) return;
    // The message goes through the scheduler returned by scheduler_get rather than being sent
    // directly.
    through_scheduler_sendit(reinterpret_cast<t_through *>(bus), scheduler_get(), nullptr, 0, selector, n, args);
}

// This parses the same way as kivo_handleremotesend, but accepts any live object and sends the
// message at once. Its result is ignored.
void kivo_sendtonamed(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 2 || !argv || atom_gettype(argv) != AT_SYM) return;
    t_object *to = atom_getsym(argv)->thing;
    if (!is_live(to)) return;
    long n = 0;
    t_atom *args = nullptr;
    t_symbol *selector = message_of(argc - 1, argv + 1, &n, &args);
    if (!selector) return;
    object_method_typed(to, selector, n, args, nullptr);
}

// Sends the application object's attribute value, under the attribute's own name, to the object
// bound to receiver. For example, eventinterval 2 arrives as "eventinterval 2".
void kivo_sendattr(t_kivo *x, t_symbol *attr, t_symbol *receiver) {
    if (!x || !attr || !receiver) return;
    long argc = 0;
    t_atom *argv = nullptr;
    // On failure any value buffer already handed back is still freed.
    if (object_attr_getvalueof(&x->ob, attr, &argc, &argv) != KIVO_ERR_NONE) {
        if (argv) sysmem_freeptr(argv);
        return;
    }
    t_object *to = receiver->thing;
    // An attribute with no value is not sent. The atom count is narrowed to short for typedmess.
    if (argc > 0 && argv && is_live(to)) typedmess(to, attr, static_cast<short>(argc), argv);
    if (argv) sysmem_freeptr(argv);
}

// ---- the support information

t_dictionary *s_supportinfo = nullptr; // owned; bound to "#kivo:supportinfo"

const char *onoff(long flag) { return flag ? "on" : "off"; }

// Refreshes the session values in the support dictionary, writes the whole dictionary as JSON, and
// puts the text on the system clipboard.
void kivo_copysupportinfotoclipboard(t_kivo *x) {
    if (!x || !s_supportinfo) return;
    // The clipboard class comes with the patcher view; without it nothing
    // is copied.
    auto *clip = static_cast<t_object *>(object_new(sym("nobox"), sym("clipboard")));
    if (!clip) return;
    object_free(clip);
    t_dictionary *d = s_supportinfo;
    // These keys follow the four keys set by kivo_services_init, and each call writes them again
    // with the current values.
    dictionary_appendlong(d, sym("eventinterval"), x->eventinterval);
    dictionary_appendsym(d, sym("overdrive"), sym(onoff(preferences_overdrive_get())));
    dictionary_appendsym(d, sym("mixerparallel"), sym(onoff(x->mixerparallel)));
    dictionary_appendlong(d, sym("mixercrossfade"), x->mixergbitmode);
    dictionary_appendfloat(d, sym("mixerlatency"), x->mixerlatency);
    dictionary_appendfloat(d, sym("mixerramptime"), x->mixerramptime);
    t_symbol *engine = preferences_getsym("videoengine");
    dictionary_appendsym(d, sym("videoengine"), engine ? engine : sym(""));
    // If appending the package copy fails, it is freed here. Otherwise it is left in d.
    if (t_dictionary *packages = packages_cloneinfo(1)) {
        if (dictionary_appenddictionary(d, sym("packages"), &packages->ob) != KIVO_ERR_NONE)
            object_free(packages);
    }
    t_jsonwriter *writer = jsonwriter_new();
    if (!writer) return;
    t_handle text = nullptr;
    // Nothing reaches the clipboard when writing or output fails, or when the output is empty.
    if (jsonwriter_writedictionary(writer, d) == KIVO_ERR_NONE &&
        jsonwriter_getoutput(writer, &text) == KIVO_ERR_NONE && text && *text)
        systemclip_puttext_open(*text, static_cast<long>(std::strlen(*text)));
    object_free(writer);
}

// ---- browser and reference

void launch_deferred(t_kivo *, t_symbol *, short argc, t_atom *argv) {
    // Runs later through defer_medium, and so takes a short count. A missing or non-symbol URL is
    // ignored, and a non-zero open result is reported with its code.
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return;
    if (const int err = kivo::platform::url_open(atom_getsym(argv)->name))
        error("Kivo could not launch URL. err = %d", err);
}

void kivo_launchbrowser(t_kivo *x, t_symbol *s, long argc, t_atom *argv) {
    // Defers the launch. The atom count is narrowed to short to match the deferred function's
    // signature.
    defer_medium(x, reinterpret_cast<t_deferfn>(launch_deferred), s, static_cast<short>(argc), argv);
}

// Builds "<name>.kivoref.xml" (for example "metro" gives "metro.kivoref.xml"), finds it on the
// search path, turns it into an absolute system path, and sends "showdoc" with that path to the
// application object.
void htmlref_deferred(t_kivo *x, t_symbol *, short argc, t_atom *argv) {
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return;
    const char *name = atom_getsym(argv)->name;
    char file[KIVO_PATH_MAX];
    // snprintf truncates a name too long for the buffer, and the lookup then searches for the
    // shortened name.
    std::snprintf(file, sizeof file, "%s.kivoref.xml", name);
    short path = 0;
    t_fourcc type = 0;
    char full[KIVO_PATH_MAX] = "";
    // The file buffer and path found by locatefile_extended feed path_toabsolutesystempath. A
    // failure at either step posts the three-line notice.
    if (locatefile_extended(file, &path, &type, nullptr, 0) != 0 ||
        path_toabsolutesystempath(path, file, full) != 0) {
        post("Kivo could not locate %s.kivoref.xml", name);
        post("Please make sure that the xml object ");
        post("reference is in the Kivo search path.");
        return;
    }
    t_atom a;
    atom_setsym(&a, sym(full));
    object_method_typed(&x->ob, sym("showdoc"), 1, &a, nullptr);
}

void kivo_htmlref(t_kivo *x, t_symbol *s, long argc, t_atom *argv) {
    defer_medium(x, reinterpret_cast<t_deferfn>(htmlref_deferred), s, static_cast<short>(argc), argv);
}

// Passes the name to openrefbar, whose shown body is empty.
void kivo_openrefbar(t_kivo *, t_symbol *name) { openrefbar(name); }

// ---- audio status

void kivo_dspstatus(t_kivo *, t_symbol *, long, t_atom *) {
    // If "dsp" is already bound, only the status message is sent.
    if (t_object *dsp = sym("dsp")->thing) {
        object_method_typed(dsp, sym("status"), 0, nullptr, nullptr);
        return;
    }
    // Making an oscillator starts the audio engine, which binds "dsp".
    auto *osc = static_cast<t_object *>(object_new_typed(sym("box"), sym("cycle~"), 0, nullptr));
    // The status is asked for only if "dsp" is bound by now. The oscillator is freed either way.
    if (t_object *dsp = sym("dsp")->thing) object_method_typed(dsp, sym("status"), 0, nullptr, nullptr);
    if (osc) object_free(osc);
}

// ---- catalogue and shortcuts

void kivo_addobjecttocategory(t_kivo *, t_symbol *object, t_symbol *category) {
    objdata_addobjecttocategory(object, category);
}

void kivo_setbadgeforcategory(t_kivo *, t_symbol *category, t_symbol *badge) {
    objdata_setcategorybadge(category, badge);
}

// The first atom is passed as the key, and the atoms after it as the entry, so at least two atoms
// are needed.
void kivo_shortcut(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 2 || !argv) return;
    shortcut_addentry(argv, argc - 1, argv + 1);
}

// ---- queries and test hooks

void *kivo_getpattr_separator(t_kivo *) {
    // Static storage keeps the returned pointer valid after the call. The const_cast exists only
    // for the void pointer return, and the text must not be written through it.
    static const char separator[] = "::";
    return const_cast<char *>(separator);
}

void kivo_printsymvalue(t_kivo *, t_symbol *s) {
    if (!s) return;
    // Prints the bound thing's address in hex and in decimal. For example, a thing at 0x10 prints
    // "value 10 (16)", and an unbound symbol prints 0.
    const auto address = reinterpret_cast<uintptr_t>(s->thing);
    post("%s value %lx (%ld)", s->name, static_cast<unsigned long>(address), static_cast<long>(address));
}

void kivo_printproperty(t_kivo *, t_symbol *classname, t_symbol *property) {
    if (!classname || !property) return;
    // The class is looked up among "box" classes. An unknown class, or a property with no value,
    // prints nothing.
    t_class *c = class_findbyname(sym("box"), classname);
    if (!c) return;
    if (t_symbol *value = class_getproperty(c, property))
        post("property %s of %s is %s", property->name, classname->name, value->name);
}

// Each of these echoes its floats, which the table declares as AT_FLOAT arguments.
void kivo_test2floats(t_kivo *, double f1, double f2) { post("f1=%f, f2=%f", f1, f2); }
void kivo_test3floats(t_kivo *, double f1, double f2, double f3) {
    post("f1=%f, f2=%f, f3=%f", f1, f2, f3);
}
void kivo_test4floats(t_kivo *, double f1, double f2, double f3, double f4) {
    post("f1=%f, f2=%f, f3=%f, f4=%f", f1, f2, f3, f4);
}
void kivo_test5floats(t_kivo *, double f1, double f2, double f3, double f4, double f5) {
    post("f1=%f, f2=%f, f3=%f, f4=%f, f5=%f", f1, f2, f3, f4, f5);
}

void kivo_testdialog(t_kivo *, t_symbol *title, t_symbol *text) {
    char *entered = nullptr;
    // A null title or text is shown as empty. Any text entered comes back allocated and is freed
    // after it is printed.
    const long result = jdialog_showtext(title ? title->name : "", text ? text->name : "", 0, &entered);
    post("result is %d", static_cast<int>(result));
    if (entered) {
        post("and text is %s", entered);
        sysmem_freeptr(entered);
    }
}

// Writes the string object's text to the system log. kivo_testschedulepurge schedules it as a
// deferred call.
void syslog_string(t_string *x, t_symbol *, short, t_atom *) {
    cpost("%s\n", string_getptr(x));
}

// Every call scheduled here belongs to an object freed right away: the
// scheduler must drop them all, so none ever writes.
void kivo_testschedulepurge(t_kivo *) {
    // The logger is cast to the deferred function type so it can be scheduled against a t_string.
    const auto writer = reinterpret_cast<t_deferfn>(syslog_string);
    t_string *hello = string_new("hello");
    // The first object is freed straight after its call is scheduled.
    if (hello) schedule_defer(hello, writer, 1000000, nullptr, 0, nullptr);
    if (hello) object_free(hello);
    t_string *hello_again = string_new("hello again");
    if (hello_again) schedule_defer(hello_again, writer, 1000000, nullptr, 0, nullptr);
    t_string *hello2 = string_new("hello");
    if (hello2) schedule_defer(hello2, writer, 2000000, nullptr, 0, nullptr);
    t_string *again = string_new("again");
    if (again) schedule_defer(again, writer, 3000000, nullptr, 0, nullptr);
    // The remaining three are freed only after all are scheduled, and in an order different from
    // their scheduling.
    if (hello2) object_free(hello2);
    if (again) object_free(again);
    if (hello_again) object_free(hello_again);
}

// ---- the memory benchmark
//
// Four rounds of 10,240 blocks of growing sizes. Each block is allocated,
// timed, released and timed before the next is asked for, so the largest
// round needs 21 MiB at most rather than the sum of its blocks.

constexpr long kBenchRecords = 10240;
// Round 0 stays below this limit: rand() % 32751 + 0 gives sizes 0 to 32750. Round 1 starts
// exactly at the limit.
constexpr long kSmallBlockLimit = 32752;

// The size of one block and how long its allocation and its release took, both measured with
// systimer_gettime.
struct BenchRecord {
    size_t size;
    double alloc_ms;
    double release_ms;
};

// Sizes run from base to base + range - 1.
struct BenchRound {
    long base, range;
    const char *ordinal; // before "getbytes" in the entry line
};

constexpr long kMiB = 1024 * 1024;
// Size spans: round 0 is 0 to 32750. Round 1 is 32752 to 65502. Round 2 is 1048576 to 2097152.
// Round 3 is 20971521 to 22020096.
const BenchRound kRounds[4] = {
    {0, 32751, ""},
    {32752, 65502 - 32752 + 1, "1. > "},
    {kMiB, kMiB + 1, "2. > "},
    {20 * kMiB + 1, kMiB, "3. > "},
};

void *kernel_alloc(size_t size) { return sysmem_newptr(static_cast<t_ptr_size>(size)); }
void kernel_release(void *p) { sysmem_freeptr(p); }
// The default allocator, a pair of wrappers around sysmem_newptr and sysmem_freeptr.
const t_membench_allocator kKernelAllocator = {kernel_alloc, kernel_release};

// Fills the first count records of work, then reports the slowest allocation, the slowest release,
// the averages and the average size.
void bench_round(long round, long count, const char *thread, const char *suffix, BenchRecord *work,
                 const t_membench_allocator &a) {
    const BenchRound &r = kRounds[round];
    cpost("entering %sgetbytes iteration in %s thread%s\n", r.ordinal, thread, suffix);
    for (long i = 0; i < count; ++i) {
        BenchRecord &rec = work[i];
        // For example, in round 1 a rand() of 40000 gives 40000 % 32751 + 32752 = 40001 bytes.
        rec.size = static_cast<size_t>(std::rand() % r.range + r.base);
        double t0 = systimer_gettime();
        void *p = a.alloc(rec.size);
        rec.alloc_ms = systimer_gettime() - t0;
        t0 = systimer_gettime();
        // A failed allocation is not released, so its release time measures only the clock reads.
        if (p) a.release(p);
        rec.release_ms = systimer_gettime() - t0;
    }
    // With no blocks only the entry line is printed, which also keeps the averages from dividing
    // by zero.
    if (count <= 0) return;
    size_t longest_alloc = 0, longest_release = 0;
    double alloc_total = 0, release_total = 0, size_total = 0;
    for (long i = 0; i < count; ++i) {
        // Ties keep the earliest block, because the comparison is strict.
        if (work[i].alloc_ms > work[longest_alloc].alloc_ms) longest_alloc = static_cast<size_t>(i);
        if (work[i].release_ms > work[longest_release].release_ms) longest_release = static_cast<size_t>(i);
        alloc_total += work[i].alloc_ms;
        release_total += work[i].release_ms;
        size_total += static_cast<double>(work[i].size);
    }
    const double n = static_cast<double>(count);
    // Round 0 reports sizes in bytes and the others in MiB. For example, 1572864 bytes prints as
    // "1.5000 MiB".
    const bool small = round == 0;
    cpost("membench: %s thread%s: SYSMEM_ONLY_MALLOC_POOL enabled, sizes %s the small-block limit (%ld)\n", thread,
          suffix, small ? "below" : "above", kSmallBlockLimit);
    const auto size_text = [small](double bytes) {
        char buf[64];
        if (small) std::snprintf(buf, sizeof buf, "%.0f bytes", bytes);
        else std::snprintf(buf, sizeof buf, "%.4f MiB", bytes / kMiB);
        return std::string(buf);
    };
    cpost("membench: longest allocation %.3f ms (%s), average %.3f ms (%s)\n", work[longest_alloc].alloc_ms,
          size_text(static_cast<double>(work[longest_alloc].size)).c_str(), alloc_total / n,
          size_text(size_total / n).c_str());
    cpost("membench: longest release %.3f ms (%s), average %.3f ms\n", work[longest_release].release_ms,
          size_text(static_cast<double>(work[longest_release].size)).c_str(), release_total / n);
}

void bench_run() {
    // Labels the run "main", "timer" or "unknown". The " (isinpoll)" suffix appears only on the
    // main thread during a scheduler poll.
    const bool main = systhread_ismainthread();
    const char *thread = main ? "main" : systhread_istimerthread() ? "timer" : "unknown";
    const char *suffix = main && sched_isinpoll() ? " (isinpoll)" : "";
    // One zeroed area of 10,240 records is reused by all four rounds, since each round overwrites
    // it from the start.
    auto *work = reinterpret_cast<BenchRecord *>(sysmem_newptrclear(kBenchRecords * sizeof(BenchRecord)));
    if (!work) {
        cpost("membench: no room for the work area\n");
        return;
    }
    for (long round = 0; round < 4; ++round) bench_round(round, kBenchRecords, thread, suffix, work, kKernelAllocator);
    sysmem_freeptr(work);
}

std::mutex s_bench_lock;
t_clock *s_bench_clock = nullptr; // owned; under s_bench_lock

// Takes the clock out under the lock before running. A membench arriving during the run can then
// make a new clock rather than reset this one, which is freed only after the run.
void bench_tick(void *) {
    t_clock *mine = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_bench_lock);
        mine = s_bench_clock;
        s_bench_clock = nullptr;
    }
    bench_run();
    if (mine) clock_free(mine);
}

void kivo_membench(t_kivo *x) {
    // Seeding with 0 gives each membench the same size sequence. The clock's run does not reseed
    // and continues where the first run left off.
    std::srand(0);
    (void)std::rand();
    cpost("membench: overdrive is %s\n", onoff(preferences_overdrive_get()));
    {
        std::lock_guard<std::mutex> lock(s_bench_lock);
        // A clock still pending is reused and reset, so at most one second run is waiting.
        if (!s_bench_clock) s_bench_clock = clock_new(x, as_method(bench_tick));
        if (s_bench_clock) clock_set(s_bench_clock, 0);
    }
    // The first run happens at once in the caller's thread, while the clock's run follows later.
    bench_run();
}

#define M(f) as_method(f)
// Each entry gives the message name, its method and its argument types. AT_GIMME methods take the
// whole atom list, and AT_CANT ones are for direct calls only. "launch_browser" and "html_ref"
// repeat "launchbrowser" and "htmlref".
const t_kivo_msgentry kServices[] = {
    {"v2", M(kivo_noop), {}},
    {"kivo", M(kivo_noop_gimme), {AT_GIMME}},
    {"vxm", M(kivo_noop_gimme), {AT_GIMME}},
    {"dsp", M(kivo_noop_gimme), {AT_GIMME}},
    {"int", M(kivo_noop_long), {AT_LONG}},
    {"printsymvalue", M(kivo_printsymvalue), {AT_SYM}},
    {"launchbrowser", M(kivo_launchbrowser), {AT_GIMME}},
    {"htmlref", M(kivo_htmlref), {AT_GIMME}},
    {"launch_browser", M(kivo_launchbrowser), {AT_GIMME}},
    {"html_ref", M(kivo_htmlref), {AT_GIMME}},
    {"printproperty", M(kivo_printproperty), {AT_SYM, AT_SYM}},
    {"crash", M(kivo_noop), {}},
    {"debugbreak", M(kivo_noop), {}},
    {"shortcut", M(kivo_shortcut), {AT_GIMME}},
    {"test2floats", M(kivo_test2floats), {AT_FLOAT, AT_FLOAT}},
    {"test3floats", M(kivo_test3floats), {AT_FLOAT, AT_FLOAT, AT_FLOAT}},
    {"test4floats", M(kivo_test4floats), {AT_FLOAT, AT_FLOAT, AT_FLOAT, AT_FLOAT}},
    {"test5floats", M(kivo_test5floats), {AT_FLOAT, AT_FLOAT, AT_FLOAT, AT_FLOAT, AT_FLOAT}},
    {"jargon", M(kivo_jargon), {AT_GIMME}},
    {"definejargon", M(kivo_definejargon), {AT_GIMME}},
    {"killjargon", M(kivo_killjargon), {}},
    {"dictionarytosignedtext", M(kivo_dictionarytosignedtext), {AT_CANT}},
    {"signedtexttodictionary", M(kivo_signedtexttodictionary), {AT_CANT}},
    {"startkivoserver", M(kivo_startkivoserver), {AT_GIMME}},
    {"stopkivoserver", M(kivo_stopkivoserver), {}},
    {"handleremotesend", M(kivo_handleremotesend), {AT_GIMME}},
    {"refgen", M(kivo_noop_gimme), {AT_GIMME}},
    {"ref_generate", M(kivo_noop_gimme), {AT_GIMME}},
    {"openrefbar", M(kivo_openrefbar), {AT_SYM}},
    {"getpattr_separator", M(kivo_getpattr_separator), {AT_CANT}},
    {"testdialog", M(kivo_testdialog), {AT_SYM, AT_SYM}},
    {"mempagetest", M(kivo_noop), {}},
    {"membench", M(kivo_membench), {}},
    {"sendattr", M(kivo_sendattr), {AT_SYM, AT_SYM}},
    {"addobjecttocategory", M(kivo_addobjecttocategory), {AT_SYM, AT_SYM}},
    {"setbadgeforcategory", M(kivo_setbadgeforcategory), {AT_SYM, AT_SYM}},
    {"dspstatus", M(kivo_dspstatus), {AT_GIMME}},
    {"sendtonamed", M(kivo_sendtonamed), {AT_GIMME}},
    {"copysupportinfotoclipboard", M(kivo_copysupportinfotoclipboard), {}},
    {"testschedulepurge", M(kivo_testschedulepurge), {}},
    {"updateclippings", M(kivo_updateclippings), {AT_GIMME}},
    {"newfilebrowser", M(kivo_noop_gimme), {AT_GIMME}},
    {"packagebrowser", M(kivo_noop_gimme), {AT_GIMME}},
    {"showdebugger", M(kivo_noop_gimme), {AT_GIMME}},
    {"showmatrixprobe", M(kivo_noop_gimme), {AT_GIMME}},
    {"showwiretaps", M(kivo_noop_gimme), {AT_GIMME}},
    {"showwatchpoints", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.filter", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.flushorphans", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.object_addinternal", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.addvirtual", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.object_typed", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.addobjectmetadata", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.addmetadata", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.updatemetadata", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.exportmetadata", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.importmetadata", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.log", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.dump", M(kivo_noop_gimme), {AT_GIMME}},
    {"db.search", M(kivo_noop_gimme), {AT_GIMME}},
};
#undef M

} // namespace

extern "C" {

void kivo_services_init(void) {
    // Runs once. A second call leaves the dictionary and its binding as they are.
    if (s_supportinfo) return;
    s_supportinfo = dictionary_new();
    // If the dictionary cannot be made, nothing is bound and kivo_copysupportinfotoclipboard does
    // nothing.
    if (!s_supportinfo) return;
    char version[KIVO_ALERT_TEXTSIZE] = "";
    sysabout_getversion(version);
    dictionary_appendsym(s_supportinfo, sym("version"), sym(version));
    dictionary_appendsym(s_supportinfo, sym("platform"), sym("mac"));
    dictionary_appendsym(s_supportinfo, sym("arch"), sym("x64"));
    const char *os = sysinfo_getosversionstring();
    dictionary_appendsym(s_supportinfo, sym("osversion"), sym(os ? os : ""));
    // Binding the dictionary to the symbol lets other code find it by name. The binding is never
    // removed.
    sym("#kivo:supportinfo")->thing = &s_supportinfo->ob;
}

const t_kivo_msgentry *kivo_services_table(long *count) {
    // The count comes from the array size, and a null count pointer is allowed.
    if (count) *count = static_cast<long>(sizeof kServices / sizeof kServices[0]);
    return kServices;
}

// The server is borrowed from kivoserver_current and is null when none runs.
t_kivoserver *kivo_services_server(void) {
    return kivoserver_current();
}

void kivo_membench_round(long round, long count, const char *thread, const char *suffix,
                         const t_membench_allocator *a) {
    // A round outside 0 to 3 does nothing at all, not even the entry line.
    if (round < 0 || round > 3) return;
    // The count is clamped to 0 through 10,240. For example, 20000 becomes 10240, and -5 becomes
    // 0, which prints only the entry line.
    if (count > kBenchRecords) count = kBenchRecords;
    if (count < 0) count = 0;
    auto *work = reinterpret_cast<BenchRecord *>(sysmem_newptrclear(kBenchRecords * sizeof(BenchRecord)));
    if (!work) return;
    // A null thread becomes "unknown", a null suffix becomes empty, and a null allocator becomes
    // the kernel allocator.
    bench_round(round, count, thread ? thread : "unknown", suffix ? suffix : "", work, a ? *a : kKernelAllocator);
    sysmem_freeptr(work);
}

} // extern "C"
