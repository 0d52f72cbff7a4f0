/*
 * "seq": records the MIDI bytes it receives into a "jmidifile", plays the
 * sequence back out of its left outlet (at a speed factor, or driven by
 * "tick" messages), and reads and writes MIDI files and a text form of the
 * sequence (one message per event: the time in ms, then the bytes).
 *
 * Invariants:
 * - Every use of x->midifile holds the sequence lock (seq_internal.h); a
 *   read (MIDI file or text) builds the new "jmidifile" outside it, swaps
 *   it in under it and frees the old one after, so a clock step on the
 *   timer thread never reads a freed sequence. No outlet is called with
 *   the lock held.
 * - The clock is never unset by "stop": a pending step finds playing
 *   cleared and does nothing.
 * - Files are read and written on the main thread ("read", "write" and
 *   "dump" are deferred).
 *
 * Player states (the step is seq_step, run by the clock or by "tick"):
 *   idle --start--> playing --step past the last event--> idle (bang)
 *   playing --stop--> idle;  idle/playing --record/append--> recording
 *   recording --stop/start--> idle
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "kernel/obex_internal.h"
#include "objects/midifile_internal.h"
#include "objects/object_helpers.h"
#include "objects/seq_internal.h"
#include "objects/value_internal.h"
#include "ui/ui_services.h"

using kivo::obex::as_method;
using kivo::objects::as_outlet;
using kivo::objects::assist_copy;
using kivo::objects::sym;
using kivo::objects::truncate_long;

namespace kivo::seq {

namespace {

constexpr t_fourcc kMidi = KIVO_FOURCC('M', 'i', 'd', 'i');
constexpr t_fourcc kText = KIVO_FOURCC('T', 'E', 'X', 'T');
// One MIDI clock at 120 beats per minute, 24 clocks per quarter note.
constexpr double kTickMs = 20.83333333;
constexpr double kTickMin = 2.0;
constexpr double kTickMax = 1249.9999997999998;
constexpr long kPrintMax = 16;

t_class *s_seq_class = nullptr;

// A time in whole milliseconds, truncated. Sequences keep seconds, so a
// whole millisecond often comes back a unit or two of the last place off
// (4165020 ms as 4165019.9999999995); such a time counts as the whole
// number, or every text write would move it back by 1 ms.
long whole_ms(double ms) {
    const double nearest = std::round(ms);
    const double ulp = std::nextafter(std::fabs(ms), HUGE_VAL) - std::fabs(ms);
    const bool off_by_rounding = std::fabs(ms - nearest) <= std::max(1e-6, 2 * ulp);
    return static_cast<long>(truncate_long(off_by_rounding ? nearest : ms));
}

// Guards a t_seq's midifile pointer and the "jmidifile" behind it. Locks
// are shared by stripes of objects, so that a long file write on the main
// thread seldom holds up another object's clock step.
std::mutex &seq_lock(const t_seq *x) {
    static std::mutex stripes[31];
    return stripes[(reinterpret_cast<uintptr_t>(x) >> 6) % 31];
}

long numevents_locked(t_seq *x) {
    auto f = jmidifile_method<t_jmidifile_getnumevents>(x->midifile, "getnumevents");
    return f ? f(x->midifile) : 0;
}

bool getevent_locked(t_seq *x, long index, Event *out) {
    auto f = jmidifile_method<t_jmidifile_getevent>(x->midifile, "getevent");
    t_midifile_event e = {};
    if (!f || index < 0 || f(x->midifile, index, &e) != 0) return false;
    out->time = e.time;
    if (e.size > 0 && e.bytes)
        out->bytes.assign(e.bytes, e.bytes + e.size);
    else
        out->bytes.clear();
    return true;
}

void addbyte_locked(t_seq *x, double ms, unsigned char byte) {
    auto f = jmidifile_method<t_jmidifile_addbyte>(x->midifile, "addbyte");
    t_midifile_byte b = {ms, byte};
    if (f) f(x->midifile, &b);
}

void clear_locked(t_seq *x) {
    if (auto f = jmidifile_method<t_jmidifile_clear>(x->midifile, "clear")) f(x->midifile);
}

// The clock step: plays the event at index and schedules the next.
void seq_step(t_seq *x) {
    if (!x->playing) return;
    Event ev, next;
    {
        std::lock_guard<std::mutex> lk(seq_lock(x));
        if (!x->midifile || !getevent_locked(x, x->index, &ev)) return;
    }
    if (x->playtime < ev.time) return;
    if (!ev.bytes.empty() && ev.bytes[0] != 0xFF)
        for (unsigned char b : ev.bytes) outlet_int(as_outlet(x->byteoutlet), b);
    if (!getevent(x, x->index + 1, &next)) {
        x->playing = 0;
        if (x->doneoutlet) outlet_bang(as_outlet(x->doneoutlet));
        return;
    }
    x->index += 1;
    const double gap = (next.time - ev.time) * x->speed;
    if (x->tickmode == 0) {
        x->playtime = next.time;
        clock_fdelay(x->clock, gap);
    } else if (x->playtime >= next.time) {
        clock_fdelay(x->clock, gap);
    }
}

bool has_suffix(const std::string &name, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

bool is_text_name(const std::string &name) {
    return has_suffix(name, ".txt") || has_suffix(name, ".text") || has_suffix(name, ".TXT") ||
           has_suffix(name, ".TEXT");
}

// The folder and file name to write under: a bare name goes to the default
// folder, a path name to its own.
bool folder_for_write(const char *name, short *path, char *file) {
    if (std::strchr(name, '/')) return path_frompotentialpathname(name, path, file) == 0;
    *path = path_getdefault();
    strncpy_zero(file, name, KIVO_FILENAME_MAX);
    return true;
}

// ---- reading

// ---- large MIDI files, read on a worker thread
//
// A file of a megabyte or more holds hundreds of thousands of events and
// takes the reader a good part of a second: it is read into a fresh
// "jmidifile" by a worker while the main thread goes on; the qelem brings
// the result back, where it is swapped in (or its error posted) as a
// read on the main thread would. Only the worker touches the fresh object
// until it is joined; freeing the box joins it first.

constexpr int64_t kBackgroundBytes = 1 << 20;

struct Loader {
    std::thread thread;
    t_object *fresh = nullptr; // owned until swapped in
    std::string name;          // as the user gave it, for messages
    long result = -1;
    std::string why;
};

void swap_in(t_seq *x, t_object *fresh) {
    t_object *old = nullptr;
    {
        std::lock_guard<std::mutex> lk(seq_lock(x));
        old = x->midifile;
        x->midifile = fresh;
    }
    // No step can hold the old one now: steps copy under the lock.
    if (old) object_free(old);
}

// Waits for the worker and applies what it read. Main thread.
void finish_loading(t_seq *x) {
    auto *l = static_cast<Loader *>(x->loader);
    if (!l) return;
    x->loader = nullptr;
    if (l->thread.joinable()) l->thread.join();
    if (l->result == 0) {
        swap_in(x, l->fresh);
    } else {
        object_error(&x->ob, "%s: can't open: %s", l->name.c_str(), l->why.empty() ? "cannot be read" : l->why.c_str());
        object_free(l->fresh);
    }
    delete l;
}

void loaded(t_seq *x) { finish_loading(x); }

// Starts reading a large file on a worker; false when the file is small
// (or cannot be sized), to be read here and now.
bool read_in_background(t_seq *x, const char *name, short path) {
    std::string native;
    struct stat st;
    if (!midifile_native_name(name, path, native) || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < kBackgroundBytes)
        return false;
    finish_loading(x); // one read at a time, in the order asked
    if (!x->loaded) x->loaded = qelem_new(x, as_method(loaded));
    t_object *fresh = jmidifile_new();
    auto rd = jmidifile_method<t_jmidifile_readnative>(fresh, "readnative");
    auto reason = jmidifile_method<t_jmidifile_readerror>(fresh, "readerror");
    if (!x->loaded || !fresh || !rd || !reason) {
        if (fresh) object_free(fresh);
        return false;
    }
    auto *l = new Loader;
    l->fresh = fresh;
    l->name = name;
    x->loader = l;
    t_qelem *done = x->loaded;
    l->thread = std::thread([l, rd, reason, native, done] {
        l->result = rd(l->fresh, native.c_str());
        if (l->result != 0) l->why = reason(l->fresh);
        qelem_set(done);
    });
    return true;
}

// why: the reader's reason when it fails.
long read_midi(t_seq *x, const char *name, short path, std::string &why) {
    t_object *fresh = jmidifile_new();
    auto rd = jmidifile_method<t_jmidifile_read>(fresh, "read");
    if (!fresh || !rd || rd(fresh, name, path) != 0) {
        auto reason = jmidifile_method<t_jmidifile_readerror>(fresh, "readerror");
        why = reason ? reason(fresh) : "";
        if (fresh) object_free(fresh);
        return -1;
    }
    swap_in(x, fresh);
    return 0;
}

long read_textfile(t_seq *x, const char *name, short path, bool quiet) {
    t_binbuf *b = binbuf_new();
    if (!b) return -1;
    if (binbuf_read(b, name, path, 0) != 0) {
        if (!quiet) object_error(&x->ob, "%s: read failed", name);
        freeobject(reinterpret_cast<t_object *>(b));
        return -1;
    }
    if (!quiet) post("reading %s", name);
    const long r = read_text(x, b);
    freeobject(reinterpret_cast<t_object *>(b));
    return r;
}

long read_found(t_seq *x, const char *name, short path, t_fourcc type, bool quiet) {
    if (type == kText) return read_textfile(x, name, path, quiet);
    if (type == kMidi) {
        if (read_in_background(x, name, path)) return 0;
        std::string why;
        if (read_midi(x, name, path, why) == 0) return 0;
        // A file that was found but cannot be read is reported even when
        // named at creation: a quiet failure there loses the sequence
        // without a word.
        if (why.empty()) why = "cannot be read";
        object_error(&x->ob, "%s: can't open: %s", name, why.c_str());
        return -1;
    }
    return -1;
}

void doread(t_seq *x, t_symbol *, short argc, t_atom *argv) {
    if (argc >= 1 && argv && atom_gettype(argv) == AT_SYM) {
        read_named(x, atom_getsym(argv), false);
        return;
    }
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc type = 0;
    const t_fourcc types[2] = {kMidi, kText};
    if (jdialog_getfile(name, &path, &type, types, 2, 0, nullptr, nullptr) != 0) return;
    if (type != kText && type != kMidi) fileformat_filetype(name, path, &type, types, 2, 1);
    read_found(x, name, path, type == kText ? kText : kMidi, false);
}

// ---- writing

void write_text(t_seq *x, const char *name, short path) {
    post("writing: %s", name);
    t_binbuf *b = binbuf_new();
    if (!b) return;
    text_form(x, b);
    // The text goes to a temporary beside the target, renamed over it only
    // once written (path_createsysfile); binbuf_write reports failures.
    binbuf_write(b, name, path, 0);
    freeobject(reinterpret_cast<t_object *>(b));
}

void write_midi(t_seq *x, const char *name, short path, long multitrack) {
    long r = -1;
    {
        std::lock_guard<std::mutex> lk(seq_lock(x));
        if (auto f = jmidifile_method<t_jmidifile_write>(x->midifile, "write"))
            r = f(x->midifile, name, path, multitrack);
    }
    if (r != 0) post("%s: can't create", name);
}

void dowrite(t_seq *x, t_symbol *, short argc, t_atom *argv) {
    long multitrack = 0;
    if (argc >= 1 && argv && atom_gettype(argv) == AT_SYM) {
        if (argc >= 2 && atom_gettype(argv + 1) == AT_LONG) multitrack = atom_getlong(argv + 1);
        std::string given = atom_getsym(argv)->name;
        const bool text = is_text_name(given);
        if (!text && !has_suffix(given, ".mid")) given += ".mid";
        char file[KIVO_PATH_MAX] = "";
        short path = 0;
        if (given.size() >= KIVO_PATH_MAX || !folder_for_write(given.c_str(), &path, file)) {
            post("%s: can't create", given.c_str());
            return;
        }
        if (text)
            write_text(x, file, path);
        else
            write_midi(x, file, path, multitrack);
        return;
    }
    if (argc >= 1 && argv && atom_gettype(argv) == AT_LONG) multitrack = atom_getlong(argv);
    char name[KIVO_PATH_MAX] = "";
    strncpy_zero(name, x->filename ? x->filename->name : "Untitled.mid", KIVO_FILENAME_MAX);
    short path = 0;
    t_fourcc types[2] = {kMidi, kText};
    t_fourcc type = kMidi;
    if (saveasdialog_extended(name, &path, &type, types, 2) != 0) return;
    if (type == kText)
        write_text(x, name, path);
    else
        write_midi(x, name, path, multitrack);
}

// ---- dump

void dodump(t_seq *x, t_symbol *, short, t_atom *) {
    char name[KIVO_PATH_MAX] = "";
    if (x->filename) strncpy_zero(name, x->filename->name, KIVO_FILENAME_MAX);
    short path = 0;
    t_fourcc type = 0;
    const t_fourcc types[1] = {kMidi};
    if (jdialog_getfile(name, &path, &type, types, 1, 0, nullptr, nullptr) != 0) return;
    t_filehandle fh = nullptr;
    char *block = nullptr;
    t_ptr_size size = 0;
    if (path_opensysfile(name, path, &fh, PATH_READ_PERM) != 0 || sysfile_geteof(fh, &size) != 0 ||
        (size > 0 && sysfile_readtoptr(fh, &block) != 0)) {
        if (fh) sysfile_close(fh);
        post("%s: can't open", x->filename ? x->filename->name : "");
        return;
    }
    sysfile_close(fh);
    std::string text;
    char item[8];
    for (t_ptr_size i = 0; i < size; ++i) {
        std::snprintf(item, sizeof item, "%d ", static_cast<unsigned char>(block[i]));
        text += item;
        if (i % 8 == 7) text += '\n';
    }
    if (block) sysmem_freeptr(block);
    // The window belongs to nobody: the seq may be deleted while it shows.
    if (t_object *ed = jed_new(nullptr, 0)) {
        object_method(ed, gensym("inserttext"), text.c_str(), gensym("utf-8"));
        object_attr_setchar(ed, gensym("dirty"), 0);
    }
}

// ---- printing

void print_sysex_bytes(const std::vector<unsigned char> &bytes, bool *open) {
    std::string line;
    char item[8];
    bool ended = false;
    for (size_t i = 1, shown = 0; i < bytes.size(); ++i, ++shown) {
        if (shown == 16) {
            // The rest is elided; its end, when it is in this event, marked.
            ended = std::find(bytes.begin() + static_cast<long>(i), bytes.end(), 0xF7) != bytes.end();
            line += ended ? "... 247" : "... ";
            break;
        }
        std::snprintf(item, sizeof item, "%d ", bytes[i]);
        line += item;
        if (bytes[i] == 0xF7) {
            ended = true;
            break;
        }
    }
    *open = !ended;
    post(" -> %s", line.c_str());
}

} // namespace

// ---- locked access

long numevents(t_seq *x) {
    std::lock_guard<std::mutex> lk(seq_lock(x));
    return numevents_locked(x);
}

bool getevent(t_seq *x, long index, Event *out) {
    std::lock_guard<std::mutex> lk(seq_lock(x));
    return getevent_locked(x, index, out);
}

void addbyte(t_seq *x, double ms, unsigned char byte) {
    std::lock_guard<std::mutex> lk(seq_lock(x));
    addbyte_locked(x, ms, byte);
}

void clear(t_seq *x) {
    std::lock_guard<std::mutex> lk(seq_lock(x));
    clear_locked(x);
}

bool is_noteon(const Event &e) {
    return e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0;
}

double now(t_seq *x) {
    double t = 0;
    object_getftime(&x->ob, &t);
    return t;
}

// ---- life

void init(t_seq *x, void *byteoutlet, void *doneoutlet) {
    x->byteoutlet = byteoutlet;
    x->doneoutlet = doneoutlet;
    x->tickcount = 0;
    x->lasttick = 0;
    x->tickmode = 0;
    x->clock = clock_new(x, as_method(seq_step));
    x->recordstart = 0;
    x->filename = nullptr;
    x->playing = x->recording = x->following = x->insysex = x->fileop = 0;
    x->midifile = jmidifile_new();
    x->index = 0;
    x->speed = 1;
    x->playtime = 0;
    x->appendoffset = 0;
    x->loader = nullptr;
    x->loaded = nullptr;
}

void release(t_seq *x) {
    // A worker still reading writes only to its own object: wait for it,
    // then drop what it read.
    if (auto *l = static_cast<Loader *>(x->loader)) {
        x->loader = nullptr;
        if (l->thread.joinable()) l->thread.join();
        object_free(l->fresh);
        delete l;
    }
    if (x->loaded) {
        qelem_free(x->loaded);
        x->loaded = nullptr;
    }
    x->playing = x->recording = x->following = 0;
    if (x->clock) {
        clock_unset(x->clock);
        clock_free(x->clock);
        x->clock = nullptr;
    }
    t_object *mf = nullptr;
    {
        std::lock_guard<std::mutex> lk(seq_lock(x));
        clear_locked(x);
        mf = x->midifile;
        x->midifile = nullptr;
    }
    if (mf) object_free(mf);
}

// ---- playing

void start(t_seq *x, long rate) {
    x->tickmode = rate < 0 ? -1 : 0;
    x->speed = rate > 0 ? 1024.0 / static_cast<double>(rate) : 1.0;
    stop(x);
    Event first;
    if (numevents(x) > 0 && getevent(x, 0, &first)) {
        x->playing = 1;
        x->index = 0;
        x->playtime = first.time;
        x->tickcount = 0;
        if (x->tickmode == 0) clock_fdelay(x->clock, first.time * x->speed);
    }
    x->insysex = 0;
}

void bang(t_seq *x) { start(x, 1024); }

void tick(t_seq *x) {
    const double t = now(x);
    const long previous = x->lasttick;
    x->lasttick = static_cast<long>(truncate_long(t));
    if (!x->playing || x->tickmode == 0) return;
    if (x->tickcount++ == 0) return; // the first tick after "start" only counts
    const double interval = std::clamp(static_cast<double>(x->lasttick - previous), kTickMin, kTickMax);
    x->speed = interval / kTickMs;
    x->playtime += kTickMs;
    seq_step(x);
}

void stop(t_seq *x) {
    const bool close = x->insysex;
    const bool recording = x->recording;
    if (close) {
        post("incomplete sysex");
        if (recording) recordbyte(x, 0xF7);
    }
    x->insysex = x->following = x->playing = x->recording = 0;
    if (close && !recording) outlet_int(as_outlet(x->byteoutlet), 0xF7);
}

// ---- recording

void recordbyte(t_seq *x, long n) {
    if (!x->recording) return;
    const auto byte = static_cast<unsigned char>(n);
    if (byte == 0xFE) return;
    if (byte == 0xF0)
        x->insysex = 1;
    else if (byte == 0xF7 && x->insysex)
        x->insysex = 0;
    addbyte(x, now(x) - x->recordstart + x->appendoffset, byte);
}

void record(t_seq *x) {
    // An open sysex is closed and following ends, as at any "stop".
    stop(x);
    clear(x);
    x->playing = 0;
    x->recording = 1;
    x->recordstart = now(x);
    x->insysex = 0;
    x->appendoffset = 0;
    x->loader = nullptr;
    x->loaded = nullptr;
}

void append(t_seq *x) {
    stop(x);
    x->appendoffset = 0;
    {
        std::lock_guard<std::mutex> lk(seq_lock(x));
        Event last;
        const long n = numevents_locked(x);
        if (n > 0 && getevent_locked(x, n - 1, &last)) x->appendoffset = last.time;
    }
    x->recording = 1;
    x->recordstart = now(x);
    x->insysex = 0;
}

void clear_msg(t_seq *x) { clear(x); }

// ---- editing

void delay(t_seq *x, long ms) {
    long r = 0;
    {
        std::lock_guard<std::mutex> lk(seq_lock(x));
        if (!x->midifile || numevents_locked(x) == 0) {
            r = 1;
        } else if (ms != 0) {
            auto f = jmidifile_method<t_jmidifile_delayevents>(x->midifile, "delayevents");
            r = f ? (f(x->midifile, static_cast<double>(ms)) != 0 ? 2 : 0) : 2;
        }
    }
    if (r == 1) object_warn(&x->ob, "empty");
    if (r == 2) object_warn(&x->ob, "cannot offset before time 0");
}

void hook(t_seq *x, double factor) {
    {
        std::lock_guard<std::mutex> lk(seq_lock(x));
        if (auto f = jmidifile_method<t_jmidifile_scaleevents>(x->midifile, "scaleevents")) f(x->midifile, factor);
    }
    x->playtime *= factor;
}

void print(t_seq *x) {
    std::vector<Event> events;
    long n = 0;
    {
        std::lock_guard<std::mutex> lk(seq_lock(x));
        n = x->midifile ? numevents_locked(x) : 0;
        Event ev;
        for (long i = 0; i < n && i < kPrintMax; ++i)
            if (getevent_locked(x, i, &ev)) events.push_back(ev);
    }
    if (n <= 0) {
        post("no sequence");
        return;
    }
    post("midiseq:");
    bool open = false;
    for (const Event &ev : events) {
        const long t = whole_ms(ev.time);
        const std::vector<unsigned char> &b = ev.bytes;
        if (b.empty()) {
            post("(%ld)-> empty", t);
        } else if (b[0] == 0xFF) {
            post("(%ld) -> meta event", t);
        } else if (b[0] == 0xF0) {
            post("(%ld) -> sysex start", t);
            print_sysex_bytes(b, &open);
        } else if (b[0] == 0xF7) {
            if (open)
                print_sysex_bytes(b, &open);
            else
                post("(%ld) -> erroneous sysex end marker", t);
        } else if (b.size() == 3) {
            post("(%ld) %d %d %d", t, b[0], b[1], b[2]);
        } else if (b.size() == 2) {
            post("(%ld) %d %d", t, b[0], b[1]);
        } else {
            post("(%ld) -> unknown event %02x", t, b[0]);
        }
    }
    if (n > kPrintMax) post("...");
}

// ---- files

void read(t_seq *x, t_symbol *s, long argc, t_atom *argv) {
    x->fileop = 0;
    defer(x, reinterpret_cast<t_deferfn>(doread), s, static_cast<short>(argc), argv);
}

void write(t_seq *x, t_symbol *s, long argc, t_atom *argv) {
    x->fileop = 1;
    defer(x, reinterpret_cast<t_deferfn>(dowrite), s, static_cast<short>(argc), argv);
}

void dump(t_seq *x) { defer(x, reinterpret_cast<t_deferfn>(dodump), nullptr, 0, nullptr); }

long read_named(t_seq *x, t_symbol *s, bool quiet) {
    char name[KIVO_PATH_MAX];
    strncpy_zero(name, s->name, KIVO_PATH_MAX);
    short path = 0;
    t_fourcc type = 0;
    const t_fourcc types[2] = {kMidi, kText};
    if (locatefile_extended(name, &path, &type, types, 2) != 0 || (type != kText && type != kMidi)) {
        if (!quiet) object_error(&x->ob, "could not locate %s", s->name);
        return -1;
    }
    return read_found(x, name, path, type, quiet);
}

void text_form(t_seq *x, t_binbuf *out) {
    std::vector<t_atom> atoms;
    std::lock_guard<std::mutex> lk(seq_lock(x));
    const long n = numevents_locked(x);
    Event ev;
    for (long i = 0; i < n; ++i) {
        if (!getevent_locked(x, i, &ev) || ev.bytes.empty() || ev.bytes[0] == 0xFF) continue;
        atoms.resize(ev.bytes.size() + 1);
        atom_setlong(&atoms[0], whole_ms(ev.time));
        for (size_t k = 0; k < ev.bytes.size(); ++k) atom_setlong(&atoms[k + 1], ev.bytes[k]);
        binbuf_insert(out, nullptr, static_cast<long>(atoms.size()), atoms.data());
    }
}

long read_text(t_seq *x, t_binbuf *text) {
    // Each message: an int time (ms), then bytes as ints 0..255, then ";".
    // A fault stops the reading; the events before it stay. The events go
    // into a new "jmidifile", so that bytes of an unfinished event left in
    // the old one cannot join the file's first event.
    t_object *fresh = jmidifile_new();
    auto add = jmidifile_method<t_jmidifile_addbyte>(fresh, "addbyte");
    if (!fresh || !add) {
        if (fresh) object_free(fresh);
        object_error(&x->ob, "out of memory reading a sequence");
        return -1;
    }
    long result = 0;
    std::vector<t_atom> msg;
    t_atom_long tp = 0, vo = 0;
    t_atom a;
    long count = 0;
    while (result == 0 && binbuf_getatom(text, &tp, &vo, &a) == 0) {
        if (a.type != AT_SEMI) {
            msg.push_back(a);
            continue;
        }
        ++count;
        if (msg.empty()) continue;
        if (msg[0].type != AT_LONG) {
            object_error(&x->ob, "bad MIDI file (message %ld: the time is not an int)", count);
            result = -1;
            break;
        }
        for (size_t i = 1; i < msg.size() && result == 0; ++i)
            if (msg[i].type != AT_LONG || msg[i].value.w_long < 0 || msg[i].value.w_long > 255) {
                object_error(&x->ob, "bad MIDI file (message %ld: item %ld is not a byte)", count,
                             static_cast<long>(i));
                result = -1;
            }
        if (result) break;
        t_midifile_byte b = {static_cast<double>(msg[0].value.w_long), 0};
        for (size_t i = 1; i < msg.size(); ++i) {
            b.byte = static_cast<unsigned char>(msg[i].value.w_long);
            add(fresh, &b);
        }
        msg.clear();
    }
    if (result == 0 && !msg.empty()) {
        object_error(&x->ob, "bad MIDI file (truncated)");
        result = -1;
    }
    t_object *old = nullptr;
    {
        std::lock_guard<std::mutex> lk(seq_lock(x));
        old = x->midifile;
        x->midifile = fresh;
    }
    if (old) object_free(old);
    return result;
}

namespace {

// ---- the box class

void seq_int(t_seq *x, t_atom_long n) { recordbyte(x, static_cast<long>(n)); }
void seq_float(t_seq *x, double f) { recordbyte(x, static_cast<long>(truncate_long(f))); }
void seq_start(t_seq *x, t_symbol *, long argc, t_atom *argv) {
    long rate = 0;
    if (argc >= 1 && argv && (atom_gettype(argv) == AT_LONG || atom_gettype(argv) == AT_FLOAT))
        rate = static_cast<long>(atom_getlong(argv));
    start(x, rate);
}

void seq_assist(t_seq *, void *, long msg, long arg, char *dst) {
    if (msg == 1)
        assist_copy(dst, " MIDI Data In, Many Other Messages");
    else if (msg == 2)
        assist_copy(dst, arg == 0 ? " MIDI Data Out When Playing" : " bang When Sequence Done");
}

void *seq_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_seq *>(object_alloc(s_seq_class));
    if (!x) return nullptr;
    void *done = bangout(x);
    void *bytes = intout(x);
    init(x, bytes, done);
    if (argc >= 1 && argv && atom_gettype(argv) == AT_SYM) {
        x->filename = atom_getsym(argv);
        read_named(x, x->filename, true);
    }
    return x;
}

void seq_free(t_seq *x) { release(x); }

} // namespace

} // namespace kivo::seq

extern "C" {

KIVO_INTERNAL void midiseq_initclass(void) {
    using namespace kivo::seq;
    jmidifile_initclass();
    if (s_seq_class) return;
    t_class *c = class_new("seq", as_method(seq_new), as_method(seq_free), sizeof(t_seq), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(seq_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(seq_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(bang), "bang", 0);
    class_addmethod(c, as_method(seq_start), "start", AT_GIMME, 0);
    class_addmethod(c, as_method(tick), "tick", 0);
    class_addmethod(c, as_method(stop), "stop", 0);
    class_addmethod(c, as_method(record), "record", 0);
    class_addmethod(c, as_method(append), "append", 0);
    class_addmethod(c, as_method(clear_msg), "clear", 0);
    class_addmethod(c, as_method(delay), "delay", AT_LONG, 0);
    class_addmethod(c, as_method(hook), "hook", AT_FLOAT, 0);
    class_addmethod(c, as_method(kivo::seq::print), "print", 0);
    class_addmethod(c, as_method(kivo::seq::read), "read", AT_GIMME, 0);
    class_addmethod(c, as_method(kivo::seq::write), "write", AT_GIMME, 0);
    class_addmethod(c, as_method(dump), "dump", 0);
    class_addmethod(c, as_method(seq_assist), "assist", AT_CANT, 0);
    class_register(gensym("box"), c);
    s_seq_class = c;
}

} // extern "C"
