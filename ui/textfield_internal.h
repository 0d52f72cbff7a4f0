/*
 * The text field of text boxes ("textfield", a "nobox" class): what the
 * box layer calls besides the field's messages ("settext", "appendtext",
 * "prependtext", "gettextptr", "getptr", "getptr_forview", "getlayoutinfo",
 * "textchanged", "paint", "seteditview", ...) and attributes.
 *
 * Used by: boxes/, tests. Main thread only.
 */
#ifndef KIVO_UI_TEXTFIELD_INTERNAL_H
#define KIVO_UI_TEXTFIELD_INTERNAL_H

#include "kivo/object.h"

KIVO_BEGIN_C

/* What "getlayoutinfo" answers for a box size. */
typedef struct textfield_layout {
    double width;     /* the measured text's width plus the margins */
    double height;    /* the measured text's height plus the margins */
    long numlines;    /* 0 for an empty text */
    double minwidth;  /* one em plus the left and right margins */
    double minheight; /* one em plus the top and bottom margins */
} t_textfield_layout;

/* Registers the class once; later calls do nothing. */
KIVO_INTERNAL void textfield_initclass(void);
/* A new field owned by the box (the caller frees it), or null. */
KIVO_INTERNAL t_object *textfield_new_for(t_object *owner);
/* "getlayoutinfo" (white space included) for a box of that size; all zero
   for an object that is not a field, or when no font can be made. */
KIVO_INTERNAL void textfield_layout(t_object *field, double width, double height,
                                    t_textfield_layout *out);
/* The line count of that layout (0 for an empty text or an object that is
   not a field), remembered by text, font and width across fields: writing
   a patch asks it of every box each time. */
KIVO_INTERNAL long textfield_linecount(t_object *field, double width, double height);
/* How many times fields have laid text out to measure it, since start-up:
   what the layout cache saves is counted here. */
KIVO_INTERNAL unsigned long textfield_measurecount(void);

KIVO_END_C

#endif
