/*
 * The records behind the "mgraphics" class family, for the family's own
 * files and the tests.
 *
 * Used by: graphics/mgraphics.cpp, kernel/obexinit.cpp, tests.
 */
#ifndef KIVO_GRAPHICS_MGRAPHICS_INTERNAL_H
#define KIVO_GRAPHICS_MGRAPHICS_INTERNAL_H

#include "kivo/jsvg.h"
#include "kivo/mgraphics.h"

KIVO_BEGIN_C

/* Every field is an attribute except surface and owner; other modules
   read them only through the attributes. */
struct _mgraphics {
    t_object ob;
    void *obex;
    t_atom_long autosketch;     /* for the owner; not read here */
    t_atom_long autopaint;      /* for the owner; not read here */
    t_atom_long autofill;       /* shapes fill themselves at once */
    t_atom_long relative_coords;
    t_jgraphics *jgraphics;     /* own (owned) or the owner's (borrowed) */
    t_jsurface *surface;        /* own, null with an owner */
    t_object *owner;            /* not owned; null when free-standing */
    t_atom_long size[2];        /* the pixel size relative coordinates refer to */
    t_object *view;             /* borrowed from the owner */
};

typedef struct _mgraphics_pattern {
    t_object ob;
    t_jpattern *pattern; /* one reference held, or null */
} t_mgraphics_pattern;

typedef struct _mgraphics_path {
    t_object ob;
    t_jpath *path; /* owned, or null */
} t_mgraphics_path;

typedef struct _mgraphics_svg {
    t_object ob;
    void *obex;
    t_jsvg *svg;          /* owned, or null */
    t_atom_long loaded;   /* 1 once an SVG was made */
    t_jsvg_remap *remap;  /* owned, made on the first "mapcolor" */
} t_mgraphics_svg;

KIVO_END_C

#endif
