/*
 * The MIDI system layer as MIDI drivers see it.
 *
 * A driver is a separately built external (".kvo" in the "mididrivers"
 * folder) whose class the layer instantiates at start-up. It creates its
 * ports with sysmidi_uniqueid and sysmidi_createport, hands incoming
 * packets to sysmidi_enqbigpacket from any of its own threads, and
 * receives outgoing bytes through the send function in its record.
 *
 * Messages a driver receives, in the order in which they come:
 * "mididriverinfo" (required: set `available` when the driver can run),
 * "setup" (the layer object: create ports now), its settings file's lines
 * addressed to "#MD", "openports" (once, when MIDI is first used),
 * "portenable" (port, previous state) whenever a port is switched, and at
 * shutdown "saveprefs" ("#MD" and the open settings buffer) then "stop".
 * Optional: "setupdialog", "createinport"/"createoutport" (the request
 * message unchanged), "deleteinport"/"deleteoutport" (port, input flag,
 * pointer to a short the driver sets nonzero when the port may go).
 */
#ifndef KIVO_SYSMIDI_H
#define KIVO_SYSMIDI_H

#include "kivo/object.h"

KIVO_BEGIN_C

/* One port. The layer owns the record, from sysmidi_createport to
   sysmidi_deletemarked; objects hold borrowed pointers until they hear
   "inportdeleted"/"outportdeleted". The last five fields are the input
   parse state, written only by the scheduler's packet step. */
typedef struct sysmidi_port {
    t_symbol *name;          /* ports are found by this very symbol */
    t_object *driver;        /* the driver that owns the port */
    long driverword;         /* the driver's own word, shown in the port table */
    long id;                 /* from sysmidi_uniqueid; never reused */
    short abbrev;            /* 0 none, 1..26 for "a".."z" */
    short offset;            /* channel offset: a multiple of 16 by convention */
    char enabled;            /* a disabled input port drops its packets */
    char dynamic;            /* made on request: gets a "createport" settings line */
    char saved;              /* its settings are written to the driver's file */
    char deleted;            /* deletion mark: skipped by menus and index lookups */
    long data1;              /* a word the driver may set after creation */
    long kind;               /* running kind: (status >> 4) & 7 */
    long channel;            /* (status & 15) + offset */
    long insysex;            /* 1 from a packet starting 0xF0/0xF7 to the one holding 0xF7 */
    long length;             /* length of the packet being delivered */
    unsigned char *bytes;    /* the packet being delivered (borrowed) */
} t_sysmidi_port;

/* Outgoing bytes: count 1..3; bytes beyond the count mean nothing. Called
   on whatever thread the MIDI object runs on. */
typedef void (*t_sysmidi_sendfn)(t_object *driver, t_sysmidi_port *port, long count, long byte1,
                                 long byte2, long byte3);

/* What every driver object begins with. */
typedef struct sysmidi_driver {
    t_object ob;
    t_symbol *name;          /* keys the settings file "midi@NAME.txt" */
    char available;          /* set by "mididriverinfo" when the driver can run */
    t_sysmidi_sendfn send;   /* null: the driver takes no output */
} t_sysmidi_driver;

/* Flags of sysmidi_createport. */
enum {
    SYSMIDI_PORT_ENABLED = 1,
    SYSMIDI_PORT_DYNAMIC = 2,
    SYSMIDI_PORT_SAVED = 4
};

/* The next port id: 1, 2, 3 ... */
KIVO_EXPORT long sysmidi_uniqueid(void);
/* Makes a port and appends it to the input (input != 0) or output list;
   no check for an existing name or id. */
KIVO_EXPORT t_sysmidi_port *sysmidi_createport(long id, long driverword, t_symbol *name,
                                              t_object *driver, long input, long flags);
/* Any thread: copies one packet into the input ring and wakes the timer.
   stamp != 0: the packet takes the scheduler's time when it is read, and
   `time` is ignored. Packets of disabled ports are dropped; so is a packet
   that finds no room (counted, see sysmidi_droppedpackets). Never
   allocates. */
KIVO_EXPORT void sysmidi_enqbigpacket(t_sysmidi_port *port, const unsigned char *bytes,
                                      unsigned long length, t_ptr_int stamp, double time);
/* Removes the marked ports of the input (nonzero) or output list, telling
   every object ("inportdeleted"/"outportdeleted") before freeing each. */
KIVO_EXPORT void sysmidi_deletemarked(long input);
/* Calls fn for every port of the list, marked ports included. */
KIVO_EXPORT void sysmidi_iterate(void (*fn)(t_sysmidi_port *port, void *data), void *data,
                                 long input);
KIVO_EXPORT t_sysmidi_port *sysmidi_idtoport(long id, long input);
/* The first port whose name is that very symbol (marked ports included). */
KIVO_EXPORT t_sysmidi_port *sysmidi_nametoport(t_symbol *name, long input);
KIVO_EXPORT t_sysmidi_port *sysmidi_data1toport(long data1, long input);
/* The name at that position (marked ports counted), or null. */
KIVO_EXPORT t_symbol *sysmidi_indextoname(long index, long input);
/* Ports in the list, marked ones included; 1 before MIDI start-up. */
KIVO_EXPORT long sysmidi_numinports(void);
KIVO_EXPORT long sysmidi_numoutports(void);

KIVO_END_C

#endif
