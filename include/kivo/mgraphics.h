/*
 * The scripted drawing object "mgraphics": the drawing interface of
 * jgraphics.h offered as messages, for code that can only send messages
 * (script hosts, boxes drawn by a script, externals that draw by message).
 * Numbers travel as atoms; patterns, paths and SVG drawings travel as the
 * small nobox objects "mgraphics_pattern", "mgraphics_path" and
 * "mgraphics_svg".
 *
 * An "mgraphics" either draws into an image surface of its own (made from
 * its width and height arguments) or, made with an owner object as its
 * first argument, draws into whatever context the owner puts in its
 * "jgraphics" attribute while it paints.
 *
 * Main thread only.
 */
#ifndef KIVO_MGRAPHICS_H
#define KIVO_MGRAPHICS_H

#include "kivo/jgraphics.h"

KIVO_BEGIN_C

typedef struct _mgraphics t_mgraphics;

/* The drawing function of a table record, called as
   fn(context, v[0], ..., v[nargs - 1]) with every value a double. */
typedef void (*t_mgraphics_drawfn)(void);
/* Turns the record's numbers from relative to pixel coordinates in place. */
typedef void (*t_mgraphics_convertfn)(t_mgraphics *x, double *values);
/* Handles the message itself once the count and the context are checked. */
typedef void (*t_mgraphics_customfn)(t_mgraphics *x, t_symbol *s, long argc, t_atom *argv);

/* Registers "mgraphics", "mgraphics_pattern", "mgraphics_path" and
   "mgraphics_svg" in "nobox" (once). */
KIVO_EXPORT void mgraphics_initclass(void);
/* Made through object_new_typed(nobox, "mgraphics", ...); the caller owns
   the object (object_free). Null when the requested surface is refused. */
KIVO_EXPORT t_mgraphics *mgraphics_new(t_symbol *s, long argc, t_atom *argv);
KIVO_EXPORT void mgraphics_free(t_mgraphics *x);
KIVO_EXPORT void mgraphics_init(t_mgraphics *x);
/* Enters one record in the message table and registers the name on c.
   fn or custom must be given; the table keeps the record for the run. */
KIVO_EXPORT void mgraphics_add_jgraphics_method(t_class *c, t_mgraphics_drawfn fn,
                                                t_mgraphics_convertfn conversion,
                                                t_mgraphics_customfn custom, const char *name,
                                                long nargs, long autofill);
KIVO_EXPORT void mgraphics_call_jgraphics_method(t_mgraphics *x, t_symbol *s, long argc,
                                                 t_atom *argv);
/* Infinities, NaN, magnitudes of 2^1023 and above and non-zero magnitudes
   below 2^-1021 are stored as 0. */
KIVO_EXPORT void mgraphics_doubles_from_atoms(double *out, long count, t_atom *argv);
/* The surface named at the head of the atoms (no reference added), or
   null. *temporary receives an image object made for the call, which the
   caller frees after drawing (object_free), or null. */
KIVO_EXPORT t_jsurface *mgraphics_image_surface_from_args(long *argc, t_atom **argv,
                                                          t_object **temporary);
/* The context's target surface (no reference added), or null. */
KIVO_EXPORT t_jsurface *mgraphics_get_surface_private(t_mgraphics *x);

KIVO_END_C

#endif
