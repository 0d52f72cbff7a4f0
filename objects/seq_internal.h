/*
 * The parts of "seq" that the score follower "follow" reuses: creation and
 * freeing of the player, recorder and sequence, the player's clock step,
 * the messages both classes answer, and locked access to the sequence.
 *
 * The sequence lock: every touch of a t_seq's `midifile` pointer or of the
 * "jmidifile" behind it happens under the object's lock (one of a few
 * process-wide locks, shared by stripes of objects), so that a "read" on
 * the main thread can swap in a new "jmidifile" and free the old one while
 * the playing clock runs on the timer thread. Event bytes are copied out
 * under the lock; nothing is sent out of an outlet while it is held (a
 * receiver may message the same object again), and no lock is taken while
 * another is held.
 *
 * Used by: objects/seq.cpp, objects/follow.cpp, tests, fuzz (the functions
 * marked KIVO_INTERNAL). C++ only.
 */
#ifndef KIVO_OBJECTS_SEQ_INTERNAL_H
#define KIVO_OBJECTS_SEQ_INTERNAL_H

#include <vector>

#include "kivo/kivo.h"
#include "objects/midifile_internal.h"

namespace kivo::seq {

// One event copied out of a sequence.
struct Event {
    double time = 0; // ms
    std::vector<unsigned char> bytes;
};

// ---- locked access to the sequence; -1 / false without a "jmidifile"
KIVO_INTERNAL long numevents(t_seq *x);
KIVO_INTERNAL bool getevent(t_seq *x, long index, Event *out);
// Adds one byte at time ms (the recorder's path).
void addbyte(t_seq *x, double ms, unsigned char byte);
void clear(t_seq *x);

// 3 bytes, status 0x9n, velocity above 0.
bool is_noteon(const Event &e);

// ---- life: outlets are the caller's; makes the clock and the "jmidifile".
void init(t_seq *x, void *byteoutlet, void *doneoutlet);
// Stops, empties and frees the "jmidifile", frees the clock.
void release(t_seq *x);

// The scheduler time of the object (ms).
double now(t_seq *x);

// ---- messages shared by "seq" and "follow"
void start(t_seq *x, long rate);
void bang(t_seq *x);
void tick(t_seq *x);
void stop(t_seq *x);
void record(t_seq *x);
void append(t_seq *x);
void clear_msg(t_seq *x);
void delay(t_seq *x, long ms);
void hook(t_seq *x, double factor);
void print(t_seq *x);
// Records one byte while recording (active sensing dropped).
void recordbyte(t_seq *x, long byte);
// Defer to the main thread.
void read(t_seq *x, t_symbol *s, long argc, t_atom *argv);
void write(t_seq *x, t_symbol *s, long argc, t_atom *argv);
void dump(t_seq *x);

// Locates name along the search path and reads it as text or as a MIDI
// file by its type. quiet: report nothing. Main thread. 0 or -1.
long read_named(t_seq *x, t_symbol *name, bool quiet);
// Reads message text (time byte byte ...;) from memory into the sequence,
// replacing it; what "read" does with a text file after loading it.
// 0, or -1 after reporting against x (the events before the fault stay).
KIVO_INTERNAL long read_text(t_seq *x, t_binbuf *text);
// Appends the text form of the sequence to out: one message per event (the
// time in whole ms, then the bytes), empty and meta events left out.
KIVO_INTERNAL void text_form(t_seq *x, t_binbuf *out);

} // namespace kivo::seq

#endif
