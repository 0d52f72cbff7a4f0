/*
 * Built-in objects and MIDI: the MIDI system layer's operations inside
 * Kivo (what drivers see is in kivo/sysmidi.h).
 *
 * Packets travel driver thread -> ring (sysmidi_enqbigpacket) -> the
 * scheduler's poll (sysmidi_rcvpacket, then the packet step) -> the buses
 * of the MIDI input objects (stdin_sendinput, midiin_sendinput). Outputs go
 * straight to the owning driver (sysmidi_sendbytes).
 *
 * Used by: runtime/ (scheduler, timer, control), objects/ (MIDI objects,
 * drivers' settings), app/, tests, bench. Not exported to externals.
 */
#ifndef KIVO_OBJECTS_OBJECTS_INTERNAL_H
#define KIVO_OBJECTS_OBJECTS_INTERNAL_H

#include "kivo/sched.h"
#include "kivo/binbuf.h"
#include "kivo/sysmidi.h"

KIVO_BEGIN_C

/* The one "sysmidi" object (bound to "#SM"). Fields in order; the ring's
   bookkeeping beyond the offsets lives in sysmidi.cpp. */
typedef struct sysmidi {
    t_object ob;
    short inchans;           /* 16 x input ports once drivers are loaded */
    short outchans;
    long ringsize;           /* 150,000: where reading and writing wrap */
    long readoffset;         /* guarded by the global scheduler's clock mutex */
    long writeoffset;        /* likewise */
    unsigned char *ring;     /* owned: ringsize + 300 bytes of slack */
    t_linklist *drivers;     /* owned list of driver objects, in load order */
    t_linklist *inports;     /* owned list of t_sysmidi_port, creation order */
    t_linklist *outports;
    short portsopened;       /* 0 until "openports" went to the drivers */
} t_sysmidi;

/* ---- the layer (sysmidi.cpp) */

/* Creates the object and loads the drivers; once, at start-up. */
KIVO_INTERNAL void sysmidi_init(void);
KIVO_INTERNAL t_sysmidi *sysmidi_getinstance(void);
/* 1 when the object exists and a driver is loaded. */
KIVO_INTERNAL long sysmidi_hasdriver(void);
KIVO_INTERNAL long sysmidi_usingdriver(void);
/* 1 when the ring holds unread data; lock-free, for the timer thread. */
KIVO_INTERNAL long sysmidi_haspacket(void);
/* Takes the next packet: 0, or -1 when the ring is empty or there is no
   layer. *bytes points into the ring and stays valid until the next call
   (the record last handed out is never overwritten). */
KIVO_INTERNAL long sysmidi_rcvpacket(t_sysmidi_port **port, unsigned char **bytes, double *time,
                                     long *length);
/* Packets dropped because the ring had no room for them. */
KIVO_INTERNAL long sysmidi_droppedpackets(void);
/* Hands bytes to the port's driver; nothing without one. */
KIVO_INTERNAL void sysmidi_sendbytes(t_sysmidi_port *port, long count, long byte1, long byte2,
                                     long byte3);
/* Sends "openports" to every driver, the first time only. */
KIVO_INTERNAL void sysmidi_openports(void);
/* Shutdown, after the timer thread stopped: settings files, then "stop". */
KIVO_INTERNAL void sysmidi_stop(void);
KIVO_INTERNAL void sysmidi_doportenable(t_sysmidi_port *port, long state);
/* Positions among the unmarked ports of the list. */
KIVO_INTERNAL t_sysmidi_port *sysmidi_indextoport(long index, long input);
KIVO_INTERNAL long sysmidi_porttoindex(t_sysmidi_port *port, long input);
/* partial != 0: the first unmarked port whose name contains the text. */
KIVO_INTERNAL t_sysmidi_port *sysmidi_nametoport_flags(t_symbol *name, long input, long partial);
KIVO_INTERNAL t_sysmidi_port *sysmidi_abbrevtoport(long abbrev, long input);
KIVO_INTERNAL t_sysmidi_port *sysmidi_offsettoport(long offset, long input);
KIVO_INTERNAL long sysmidi_idtooffset(long id, long input);
/* 16 x ports in the list; 16 before MIDI start-up. */
KIVO_INTERNAL long sysmidi_inchans(void);
KIVO_INTERNAL long sysmidi_outchans(void);
/* Posts the port tables. */
KIVO_INTERNAL void sysmidi_listinfo(void);
/* The name, or "NAME (disabled)". */
KIVO_INTERNAL t_symbol *sysmidi_getportname_decorated(t_sysmidi_port *port);
KIVO_INTERNAL t_linklist *sysmidi_getinports(t_sysmidi *x);
KIVO_INTERNAL t_linklist *sysmidi_getoutports(t_sysmidi *x);
KIVO_INTERNAL long sysmidi_isdrivervisible(t_object *driver);
/* Opens the MIDI Setup window. Main thread. */
KIVO_INTERNAL void sysmidi_setup(void);

/* ---- settings files and port choice (sysmidi_prefs.cpp) */

KIVO_INTERNAL void sysmidi_savedriverprefs(t_object *driver, t_sysmidi *x);
KIVO_INTERNAL void sysmidi_restoreprefs(t_object *driver);
/* A port argument (exact name, or one letter for an abbreviation) to a
   port id; *found is 1 only for a real match. */
KIVO_INTERNAL long sysmidi_parseport(t_symbol *s, long input, short *abbrev, short *found);
/* The creator a MIDI class hands to getmidiargs. */
typedef void *(*t_midiargs_creator)(long portid, long value1, long value2, short count,
                                    short abbrev, short found);
KIVO_INTERNAL void *getmidiargs(t_midiargs_creator creator, long input, t_symbol *classname,
                                long argc, t_atom *argv);
/* Pop-up port menus; flags bit 0: ports only. 1 when an item was chosen
   (*port then holds it, null for "All Devices by Channel"). */
KIVO_INTERNAL long sysmidi_inputdialog(long flags, t_sysmidi_port **port);
KIVO_INTERNAL long sysmidi_outputdialog(long flags, t_sysmidi_port **port);
/* The port section of a MIDI object's context menu; the caller frees
   *items with sysmem_freeptr. */
KIVO_INTERNAL void sysmidi_listportitems(long flags, t_sysmidi_port *current, long input,
                                         long *count, t_symbol ***items);

/* ---- the bus senders (sysmidi.cpp), on the polling thread */

/* Kinds of midiin_sendinput: the bus it sends on. */
enum {
    SYSMIDI_INPUT_REALTIME = 1, /* "##midiin_rtin##": one real-time byte */
    SYSMIDI_INPUT_PACKET = 2,   /* "##midiin_midiin##": a whole packet */
    SYSMIDI_INPUT_SYSEX = 3     /* "##midiin_sysexin##": system-exclusive data */
};

/* "input" on the channel bus of state->kind, data bytes read at `data`. */
KIVO_INTERNAL void stdin_sendinput(t_scheduler *s, t_sysmidi_port *state, t_sysmidi_port *port,
                                   unsigned char *data);
/* "input" (port, a copy of the bytes, count) on the raw bus `kind`. */
KIVO_INTERNAL void midiin_sendinput(long kind, t_scheduler *s, t_sysmidi_port *state,
                                    t_sysmidi_port *port, unsigned char *bytes, long count);

KIVO_END_C

#endif
