/*
 * The "preset" box: numbered slots holding the states of other objects,
 * stored and recalled on request (preset_box.cpp, preset_files.cpp,
 * preset_paint.cpp).
 *
 * May include the kernel, runtime, files, patcher, boxes and graphics.
 */
#ifndef KIVO_PARAMS_PRESET_BOX_H
#define KIVO_PARAMS_PRESET_BOX_H

#include "kivo/kivo.h"
#include "kivo/preset.h"

KIVO_BEGIN_C

/* Slot numbers above this are refused by "store" and "clear", and ignored
   (with an error naming the number) when they come from saved data, a
   preset file, a legacy line or a storage object. */
#define PRESET_MAX_SLOT 2048

/* One slot ("preobj", never registered). */
typedef struct preobj {
    t_object ob;
    char stored;          /* the slot holds a state */
    char spare;           /* filled by the legacy "append" line; never read */
    t_atomarray *atoms;   /* owned; made holding one atom (0) */
} t_preobj;

/* The legacy collector ("vpreset", never registered). */
typedef struct vpreset {
    t_object ob;
    t_linklist *slots;    /* owned, of t_preobj (owned); element k-1 is slot k */
} t_vpreset;

/* The preset box. Other modules (and the tests) may read every field;
   only preset_box.cpp and preset_files.cpp write them. */
typedef struct jpreset {
    t_jbox b;
    char embed;
    char busy;             /* a recall is sending its records */
    char pending_store;    /* a Shift-press waits for its release */
    char legacy_pending;   /* slots still hold legacy records */
    char saveform_pending; /* slots still hold box ids */
    t_atom_long current;   /* last recalled slot, 0: none */
    t_atom_long pressed;   /* slot under a press, 0: none */
    t_atom_long modifiers; /* of the last press or move */
    t_atom_long hovered;   /* slot under the mouse when locked, 0: none */
    t_linklist *slots;     /* owned, of t_preobj (owned); grows, never shrinks */
    t_symbol *filetype;    /* "name": empty = the default file types */
    void *out_include;     /* outlet 0 */
    void *out_recalled;    /* outlet 1 */
    void *out_exclude;     /* outlet 2 */
    void *out_stored;      /* outlet 3 */
    int32_t spacing;       /* always 4 */
    int32_t bubblesize;    /* slot side, >= 2 */
    int32_t margin;        /* always 4 */
    t_jrgba bgcolor, textcolor, emptycolor, stored1, active1;
    t_symbol *storage_name;  /* "pattrstorage"; empty: not attached */
    t_object *storage;       /* the attached storage box's object (borrowed) */
    t_object *storage_box;   /* its box, which we are attached to (borrowed) */
    t_atom_long write_only;  /* while a file is written: 0 all, else this slot */
} t_jpreset;

/* Grid of a box W x H: columns and rows (each at least 1). */
KIVO_INTERNAL void jpreset_grid(const t_jpreset *x, double w, double h, long *columns, long *rows);
/* The slot (from 1) under a point relative to a box W x H. */
KIVO_INTERNAL long jpreset_pt2index(const t_jpreset *x, double w, double h, double px, double py);
/* 0 pressed, 1 current, 2 stored, 3 empty. */
KIVO_INTERNAL long jpreset_getstate(const t_jpreset *x, long slot);
/* The slot's atoms when it exists and is stored, else null (borrowed). */
KIVO_INTERNAL t_atomarray *jpreset_slot_atoms(t_jpreset *x, long slot);
/* Whether the object was seen alive by a preset and has not been freed
   since; never reads the object. */
KIVO_INTERNAL long preset_object_is_live(const void *o);

/* preset_paint.cpp: the "paint" method. Main thread. */
KIVO_INTERNAL void jpreset_paint(t_jpreset *x, t_object *view);

/* Registers "preset" (box), "preobj" and "vpreset". Main thread; once. */
KIVO_INTERNAL void jpreset_initclass(void);

/* ---- preset_files.cpp: "read" and "write" on the main thread */
KIVO_INTERNAL void jpreset_doread(t_jpreset *x, t_symbol *s, short argc, t_atom *argv);
KIVO_INTERNAL void jpreset_dowrite(t_jpreset *x, t_symbol *s, short argc, t_atom *argv);
/* Loads "preset_data" entries (dictionaries) into the slots; the number of
   entries taken. Used by the attribute setter and by file reading. */
KIVO_INTERNAL long jpreset_loaddata(t_jpreset *x, long ac, t_atom *av);
KIVO_INTERNAL void jpreset_jsave(t_jpreset *x, t_dictionary *d);
KIVO_INTERNAL void jpreset_loadbang(t_jpreset *x);

KIVO_END_C

#endif
