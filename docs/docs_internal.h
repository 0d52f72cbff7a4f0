/*
 * Reference pages as far as the kernel reaches them.
 *
 * Used by: kernel/ (class registration). Includes only kivo/symbol.h.
 *
 * docs/ and app/ are one layer and use each other: the menu commands of
 * app/ open the documentation, and the documentation fills its menus
 * through app/'s package-folder enumeration.
 */
#ifndef KIVO_DOCS_DOCS_INTERNAL_H
#define KIVO_DOCS_DOCS_INTERNAL_H

#include "kivo/symbol.h"

KIVO_BEGIN_C

/* The class's reference information; none is kept yet, so null. */
KIVO_INTERNAL void *object_refpage_get_class_info_fromclassname(t_symbol *classname);

/* ---- what the menu commands open (docs/docs_menus.cpp) */
typedef struct _jmenu t_jmenu;
typedef struct _jcommand t_jcommand;
/* Fills the Examples menu from the "examples" folders. */
KIVO_INTERNAL void examples_enumerate(t_jmenu *menu, t_jcommand *command);
/* Open the chosen example as a single copy; nothing for an unknown id or
   name. */
KIVO_INTERNAL void examples_fromcmd(long id);
KIVO_INTERNAL void examples_fromname(t_symbol *name);
/* Shows the clue window; non-zero while it is shown. */
KIVO_INTERNAL void jclue_show(void);
KIVO_INTERNAL long jclue_isshown(void);
/* Registers the clue entry of a group (a class or element) and a name. */
KIVO_INTERNAL void jclue_setmessage(const char *group, const char *name, const char *headline,
                                    const char *text);
/* The entry registered under group and name: 0 and its headline and text
   (empty symbols when unset), or -1 when there is none. */
KIVO_INTERNAL long jclue_getmessage(const char *group, const char *name, t_symbol **headline, t_symbol **text);
/* Shows a headline and a text in the clue window (kind -1 for system
   colouring); jclue_clear empties it. */
KIVO_INTERNAL void jclue_writetext(long kind, const char *headline, const char *text);
KIVO_INTERNAL void jclue_clear(void);
/* What the clue window shows: non-zero when it holds a text. */
KIVO_INTERNAL long jclue_gettext(t_symbol **headline, t_symbol **text);
/* Makes a "tourguide" object for the tour and starts it with "bang"; null
   when there is no tour guide. */
KIVO_INTERNAL void *kivo_showtour(void *object, t_symbol *tourname);
/* No help file is opened: -1. */
KIVO_INTERNAL long openhelp(t_symbol *classname);

KIVO_END_C

#endif
