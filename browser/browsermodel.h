/*
 * The browser model ("browsermodel", nobox): answers a query dictionary
 * ({"category", "text", "classnamespace", "extra"}) 10 ms after the latest
 * one with one "results" notification to its attached clients, whose data
 * is the results dictionary {"results": [result dictionaries]}; a result
 * dictionary holds "filename" (a number when the text reads as one),
 * "kind", "displayname" and, when the owner gave one, "metadata".
 *
 * Clients make it with object_new(gensym("nobox"), gensym("browsermodel")),
 * attach with object_attach_byptr (it registers itself under a unique
 * name), send "query" (a dictionary the caller keeps) and "basequery"
 * (category, name space), and free it with object_free. The notification's
 * dictionary stays the model's: clients read it during the notification or
 * through browsermodel_getresults, and keep their own references.
 *
 * Main thread only; the clock's tick only queues the work (defer_low), and
 * a queued step of a freed model never runs.
 *
 * Used by: browser/ (panel), tests, bench.
 */
#ifndef KIVO_BROWSER_BROWSERMODEL_H
#define KIVO_BROWSER_BROWSERMODEL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Registers "browsermodel"; later calls do nothing. */
KIVO_INTERNAL void browsermodel_initclass(void);
/* The latest results (the model's), or null before the first. */
KIVO_INTERNAL t_dictionary *browsermodel_getresults(t_object *model);
/* Builds the results of a query at once, without the delay or the
   notification: a new dictionary (the caller's). For tests and benches. */
KIVO_INTERNAL t_dictionary *browsermodel_createresults(t_symbol *category, t_symbol *text, t_symbol *classnamespace,
                                                       t_dictionary *extra);

KIVO_END_C

#endif
