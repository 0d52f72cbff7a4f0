/*
 * "follow": a score follower. The score is a "seq" sequence; each played
 * pitch that matches the expected score note, or one a little further on,
 * moves the expected note past it and sends the 1-based numbers of the
 * notes passed. Notes jumped over stay "skipped" for a while, so that one
 * played late is absorbed instead of being searched for ahead.
 *
 * Invariants:
 * - The record begins with a t_seq; the player, recorder and files are
 *   "seq"'s (objects/seq_internal.h).
 * - The player's byte outlet has no owner: it is connected only to the
 *   private inlet, which maps "int" to "in1" (the note-on parser), so what
 *   is played comes out of the pitch outlet as pitches.
 * - While following, index is the position of the expected note in the
 *   sequence (the number of events when the score is used up) and
 *   notecount its number counted from 0.
 * - A skipped entry with pitch 0 is empty.
 *
 * Everything runs in the object's scheduler; files on the main thread.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "kernel/obex_internal.h"
#include "objects/object_helpers.h"
#include "objects/seq_internal.h"
#include "objects/value_internal.h"

using kivo::obex::as_method;
using kivo::objects::as_outlet;
using kivo::objects::assist_copy;
using kivo::objects::truncate_long;

namespace {

namespace seq = kivo::seq;

constexpr int kSkipped = 16;

struct Skipped {
    long time;   // score ms
    short pitch; // 0: empty
};

struct t_follow {
    t_seq s;
    void *notenumberoutlet; // left
    short lookahead;
    short window;           // ms
    long notecount;
    double scoretime;
    double matchscoretime;
    double matchtime;
    t_inlet *privateinlet;  // owned; the player's byte outlet feeds it
    void *pitchoutlet;      // right
    Skipped skipped[kSkipped];
    long heldpitch;
    char octaves;
    char parserstate;       // 0 idle, 1 after a note-on status, 2 after a pitch
};

t_class *s_follow_class = nullptr;

t_seq *S(t_follow *x) { return &x->s; }

void empty_skipped(t_follow *x) {
    for (Skipped &k : x->skipped) k = {0, 0};
}

bool matches(const t_follow *x, long pitch, long p) {
    return pitch == p || (x->octaves && (pitch == p + 12 || pitch == p - 12));
}

// Moves past the expected note to the next note-on of the score.
void advance(t_follow *x) {
    const long n = seq::numevents(S(x));
    if (x->s.index >= n) {
        post("still end of score");
        return;
    }
    x->notecount += 1;
    seq::Event ev;
    for (;;) {
        x->s.index += 1;
        if (x->s.index >= n || !seq::getevent(S(x), x->s.index, &ev)) {
            x->s.index = n;
            return;
        }
        x->scoretime = ev.time;
        if (seq::is_noteon(ev)) return;
    }
}

void follow_follow(t_follow *x, t_atom_long n) {
    seq::stop(S(x));
    empty_skipped(x);
    x->s.index = -1;
    x->s.following = 1;
    x->notecount = -1;
    x->matchscoretime = 0;
    x->scoretime = 0;
    advance(x);
    x->matchtime = seq::now(S(x));
    // Past the end every further step would only say so again: a huge n
    // says it once instead of posting until the count runs out.
    const long events = seq::numevents(S(x));
    for (t_atom_long i = 0; i < n; ++i) {
        advance(x);
        if (x->s.index >= events) {
            if (i + 1 < n) post("still end of score");
            break;
        }
    }
}

// Takes the played pitch p while following.
void match(t_follow *x, long p) {
    const long saved_index = x->s.index;
    const long saved_count = x->notecount;
    const double saved_time = x->scoretime;
    auto restore = [&] {
        x->s.index = saved_index;
        x->notecount = saved_count;
        x->scoretime = static_cast<double>(truncate_long(saved_time));
    };

    // A note jumped over earlier and played now is absorbed; entries older
    // than the window are dropped on the way. An entry just dropped absorbs
    // nothing.
    for (Skipped &k : x->skipped) {
        if (!k.pitch) continue;
        if (x->matchscoretime - static_cast<double>(k.time) >= x->window) {
            k = {0, 0};
            continue;
        }
        if (matches(x, k.pitch, p)) {
            k = {0, 0};
            return;
        }
    }

    seq::Event ev;
    if (!seq::getevent(S(x), x->s.index, &ev)) {
        restore();
        return;
    }
    std::array<Skipped, kSkipped> passed{};
    long recorded = 0, examined = 0;
    bool limited = false;
    double deadline = 0;
    for (;;) {
        if (limited && x->scoretime > deadline) {
            restore();
            return;
        }
        if (!seq::is_noteon(ev)) object_error(&x->s.ob, "follow_check");
        const long pitch = ev.bytes.size() >= 2 ? ev.bytes[1] : 0;
        if (matches(x, pitch, p)) break;
        if (!limited && ++examined > x->lookahead) {
            limited = true;
            deadline = static_cast<double>(truncate_long(x->scoretime + x->window));
        }
        passed[static_cast<size_t>(recorded % kSkipped)] = {static_cast<long>(truncate_long(x->scoretime)),
                                                             static_cast<short>(pitch)};
        ++recorded;
        advance(x);
        if (!seq::getevent(S(x), x->s.index, &ev)) {
            restore();
            return;
        }
    }

    // Matched: the notes passed over now (those since the local list last
    // wrapped, in order), then the earlier skipped ones, at most 16.
    x->matchscoretime = x->scoretime;
    std::array<Skipped, kSkipped> fresh{};
    size_t k = 0;
    const long kept = recorded == 0 ? 0 : (recorded - 1) % kSkipped + 1;
    for (long i = 0; i < kept; ++i) fresh[k++] = passed[static_cast<size_t>(i)];
    for (const Skipped &old : x->skipped)
        if (old.pitch && k < fresh.size()) fresh[k++] = old;
    std::copy(fresh.begin(), fresh.end(), x->skipped);
    advance(x);
    x->matchtime = seq::now(S(x));
    for (long i = saved_count + 1; i <= x->notecount; ++i) outlet_int(as_outlet(x->notenumberoutlet), i);
}

void follow_int(t_follow *x, t_atom_long n) {
    if (x->s.recording) {
        seq::recordbyte(S(x), 0x90);
        seq::recordbyte(S(x), static_cast<long>(n & 127));
        seq::recordbyte(S(x), 60);
    } else if (x->s.following) {
        match(x, static_cast<long>(n));
    }
}

void follow_float(t_follow *x, double f) { follow_int(x, truncate_long(f)); }

void follow_next(t_follow *x) {
    empty_skipped(x);
    if (!x->s.following) {
        object_error(&x->s.ob, "next: need to turn on follow");
        return;
    }
    seq::Event ev;
    if (!seq::getevent(S(x), x->s.index, &ev)) {
        post("end of score");
    } else {
        if (!seq::is_noteon(ev)) object_error(&x->s.ob, "follow_next");
        const size_t n = std::min<size_t>(ev.bytes.size(), 3);
        for (size_t i = 0; i < n; ++i) outlet_int(as_outlet(x->s.byteoutlet), ev.bytes[i]);
        advance(x);
    }
    x->matchtime = seq::now(S(x));
    x->matchscoretime = 0;
    outlet_int(as_outlet(x->notenumberoutlet), x->notecount);
}

// The note-on parser behind the private inlet.
void follow_in1(t_follow *x, t_atom_long n) {
    const long b = static_cast<long>(n & 0xFF);
    if (b & 0x80) {
        x->parserstate = (b & 0xF0) == 0x90 ? 1 : 0;
    } else if (x->parserstate == 1) {
        x->heldpitch = b;
        x->parserstate = 2;
    } else if (x->parserstate == 2) {
        x->parserstate = 1;
        outlet_int(as_outlet(x->pitchoutlet), x->heldpitch & 127);
    }
}

// The "seq" messages, on the score.
void follow_bang(t_follow *x) { seq::bang(S(x)); }
void follow_start(t_follow *x, t_symbol *, long argc, t_atom *argv) {
    long rate = 0;
    if (argc >= 1 && argv && (atom_gettype(argv) == AT_LONG || atom_gettype(argv) == AT_FLOAT))
        rate = static_cast<long>(atom_getlong(argv));
    seq::start(S(x), rate);
}
void follow_stop(t_follow *x) { seq::stop(S(x)); }
void follow_delay(t_follow *x, t_atom_long ms) { seq::delay(S(x), static_cast<long>(ms)); }
void follow_record(t_follow *x) { seq::record(S(x)); }
void follow_append(t_follow *x) { seq::append(S(x)); }
void follow_print(t_follow *x) { seq::print(S(x)); }
void follow_read(t_follow *x, t_symbol *s, long argc, t_atom *argv) { seq::read(S(x), s, argc, argv); }
void follow_write(t_follow *x, t_symbol *s, long argc, t_atom *argv) { seq::write(S(x), s, argc, argv); }
void follow_dump(t_follow *x) { seq::dump(S(x)); }

void follow_assist(t_follow *, void *, long msg, long arg, char *dst) {
    if (msg == 1)
        assist_copy(dst, " MIDI Pitch Input, Many Other Messages");
    else if (msg == 2)
        assist_copy(dst, arg == 0 ? " Number of Note In Score" : " MIDI Pitch Output");
}

short clamp_short(t_atom_long v, t_atom_long lo) {
    return static_cast<short>(std::clamp<t_atom_long>(v, lo, 32767));
}

void *follow_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_follow *>(object_alloc(s_follow_class));
    if (!x) return nullptr;
    seq::init(S(x), outlet_new(nullptr, nullptr), nullptr);
    x->lookahead = 2;
    x->window = 150;
    x->notecount = -1;
    x->scoretime = x->matchscoretime = x->matchtime = 0;
    x->heldpitch = 0;
    x->octaves = 0;
    x->parserstate = 0;
    empty_skipped(x);

    long i = 0;
    if (argc > i && argv && atom_gettype(argv) == AT_SYM && atom_getsym(argv) == gensym("-o")) {
        x->octaves = 1;
        ++i;
    }
    if (argc > i) {
        if (atom_gettype(argv + i) == AT_SYM) {
            t_symbol *name = atom_getsym(argv + i);
            if (seq::read_named(S(x), name, true) != 0) object_error(&x->s.ob, "couldn't read %s", name->name);
        } else {
            object_error(&x->s.ob, "bad filename");
        }
    }
    if (argc > i + 1) {
        if (atom_gettype(argv + i + 1) == AT_LONG)
            x->lookahead = clamp_short(atom_getlong(argv + i + 1), 0);
        else
            object_error(&x->s.ob, "third arg needs an integer");
    }
    if (argc > i + 2) {
        if (atom_gettype(argv + i + 2) == AT_LONG)
            x->window = clamp_short(atom_getlong(argv + i + 2), -32768);
        else
            object_error(&x->s.ob, "fourth arg needs an integer");
    }

    x->pitchoutlet = intout(x);
    x->notenumberoutlet = intout(x);
    x->privateinlet = c_inlet_new(nullptr, x, gensym("int"), gensym("in1"));
    if (x->privateinlet && x->s.byteoutlet) outlet_add(as_outlet(x->s.byteoutlet), x->privateinlet);
    return x;
}

void follow_free(t_follow *x) {
    if (x->privateinlet) {
        if (x->s.byteoutlet) outlet_rm(as_outlet(x->s.byteoutlet), x->privateinlet);
        freeobject(reinterpret_cast<t_object *>(x->privateinlet));
        x->privateinlet = nullptr;
    }
    seq::release(S(x));
    if (x->s.byteoutlet) outlet_delete(as_outlet(x->s.byteoutlet));
    x->s.byteoutlet = nullptr;
}

} // namespace

extern "C" {

KIVO_INTERNAL void follow_initclass(void) {
    jmidifile_initclass();
    if (s_follow_class) return;
    t_class *c = class_new("follow", as_method(follow_new), as_method(follow_free), sizeof(t_follow), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(follow_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(follow_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(follow_follow), "follow", AT_DEFLONG, 0);
    class_addmethod(c, as_method(follow_next), "next", 0);
    class_addmethod(c, as_method(follow_in1), "in1", AT_LONG, 0);
    class_addmethod(c, as_method(follow_bang), "bang", 0);
    class_addmethod(c, as_method(follow_start), "start", AT_GIMME, 0);
    class_addmethod(c, as_method(follow_stop), "stop", 0);
    class_addmethod(c, as_method(follow_delay), "delay", AT_LONG, 0);
    class_addmethod(c, as_method(follow_record), "record", 0);
    class_addmethod(c, as_method(follow_append), "append", 0);
    class_addmethod(c, as_method(follow_print), "print", 0);
    class_addmethod(c, as_method(follow_read), "read", AT_GIMME, 0);
    class_addmethod(c, as_method(follow_write), "write", AT_GIMME, 0);
    class_addmethod(c, as_method(follow_dump), "dump", 0);
    class_addmethod(c, as_method(follow_assist), "assist", AT_CANT, 0);
    class_register(gensym("box"), c);
    s_follow_class = c;
}

} // extern "C"
