/*
 * Syntax colouring of the code editors: objects teach the tokenisers the
 * names of their functions so that the text window and the code box show
 * them in their own colours.
 *
 * The name lists live for the whole process and only grow; a name added
 * after an editor has coloured its text shows once that text is coloured
 * again. Main thread only.
 */
#ifndef KIVO_SYNTAX_H
#define KIVO_SYNTAX_H

#include "kivo/symbol.h"

KIVO_BEGIN_C

/* Adds a function name to the lists of one language: syntax ".js", ".expr"
   or ".lua" (any other symbol adds nothing). A non-zero kind adds to the
   language's second list (the objects' own or user functions, coloured
   apart from the core ones), zero to its core list. A name already listed
   is not added again; a null or empty name adds nothing. The name is
   copied. */
KIVO_EXPORT void syntax_addtoken(t_symbol *syntax, t_symbol *name, long kind);

KIVO_END_C

#endif
