/*
 * MIDI sequences: the hidden "jmidifile" class that holds one, and the
 * "seq" record that the score follower extends.
 *
 * Other objects reach a "jmidifile" only through its private methods, by
 * name; the typedefs below are their signatures, for callers that fetch a
 * method with object_method_direct_getmethod (doubles cannot travel as
 * words). Inside a "jmidifile" times are seconds; every value here is
 * milliseconds.
 *
 * Used by: objects/ (seq, follow), tests, fuzz. Not exported.
 */
#ifndef KIVO_OBJECTS_MIDIFILE_INTERNAL_H
#define KIVO_OBJECTS_MIDIFILE_INTERNAL_H

#include "kivo/kivo.h"

#ifdef __cplusplus
#include <string>
#endif

KIVO_BEGIN_C

/* Filled by "getevent"; bytes are borrowed until the sequence changes. */
typedef struct midifile_event {
    double time;             /* ms */
    long size;
    unsigned char *bytes;
} t_midifile_event;

/* Passed to "addbyte". */
typedef struct midifile_byte {
    double time;             /* ms */
    unsigned char byte;
} t_midifile_byte;

/* "read": 0, or -1 when the file cannot be opened or parsed (nothing
   changes). path 0: name may be a full or partial path name. */
typedef long (*t_jmidifile_read)(t_object *x, const char *name, short path);
/* "readerror": why the last "read" failed, in words for the console ("" after
   a success); owned by the object. */
typedef const char *(*t_jmidifile_readerror)(t_object *x);
/* "readnative": "read" of a native path, without the path table; safe on a
   worker thread while no other thread uses x. */
typedef long (*t_jmidifile_readnative)(t_object *x, const char *native);
/* "write": 0, or -1 (no sequence, no name, the write failed). */
typedef long (*t_jmidifile_write)(t_object *x, const char *name, short path, long multitrack);
typedef long (*t_jmidifile_getnumevents)(t_object *x);
typedef long (*t_jmidifile_getevent)(t_object *x, long index, t_midifile_event *event);
typedef long (*t_jmidifile_delayevents)(t_object *x, double ms);
typedef void (*t_jmidifile_scaleevents)(t_object *x, double factor);
typedef void (*t_jmidifile_clear)(t_object *x);
/* The number of bytes of the event it completed, 0 while incomplete. */
typedef long (*t_jmidifile_addbyte)(t_object *x, t_midifile_byte *b);

/* Registers "jmidifile" (nobox); start-up, and on first need. */
KIVO_INTERNAL void jmidifile_initclass(void);
/* A new empty "jmidifile", or null. */
KIVO_INTERNAL t_object *jmidifile_new(void);

/* The "seq" record; "follow" begins with it. */
typedef struct seq {
    t_object ob;
    void *byteoutlet;        /* left: bytes of each event played */
    void *doneoutlet;        /* right: bang at the end; null in "follow" */
    long tickcount;          /* ticks since "start" */
    long lasttick;           /* ms, truncated */
    double tickmode;         /* 0 clock-driven, -1 tick-driven */
    t_clock *clock;          /* owned */
    double recordstart;      /* scheduler ms */
    t_symbol *filename;      /* first creation argument, or null */
    char playing;
    char recording;
    char following;          /* "follow" only; cleared by "stop" */
    char insysex;
    char fileop;             /* 0 read, 1 write */
    t_object *midifile;      /* owned "jmidifile" */
    long index;              /* event to play next */
    double speed;            /* factor on event gaps */
    double playtime;         /* sequence ms reached */
    double appendoffset;     /* ms added to appended bytes */
    void *loader;            /* owned: a large MIDI file being read on a worker thread, or null */
    t_qelem *loaded;         /* owned, or null: brings the worker's result to the main thread */
} t_seq;

KIVO_END_C

#ifdef __cplusplus
/* The native path of name in folder path; path 0 lets the name be a full
   or partial path name. False when the name cannot be resolved. */
KIVO_INTERNAL bool midifile_native_name(const char *name, short path, std::string &out);

/* The "jmidifile" private method `name` as its typedef above; null when
   the object (or the method) is missing. */
template <typename F>
F jmidifile_method(t_object *mf, const char *name) {
    if (!mf) return nullptr;
    method m = object_method_direct_getmethod(mf, gensym(name));
    if (!m || m == reinterpret_cast<method>(nullfn)) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}
#endif

#endif
