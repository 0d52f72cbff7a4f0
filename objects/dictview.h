/*
 * The dictionary viewer box "dict.view" (alias "dictionaryview") and the
 * "dvwindow" class that shows one in a window of its own.
 *
 * Used by: app/ (start-up), tests. Includes only the kivo/ headers.
 */
#ifndef KIVO_OBJECTS_DICTVIEW_H
#define KIVO_OBJECTS_DICTVIEW_H

#include <string>

#include "kivo/kivo.h"

namespace juce {
class Component;
}

/* Registers "dict.view" and "dvwindow" (once). */
extern "C" KIVO_INTERNAL void dictionaryview_initclass(void);

namespace kivo::dictview {

/* The tree a box shows, one line per row in order, indented two blanks per
   level, branches marked "+ " and leaves "- ": what a user would read.
   Empty when the box has no component. */
KIVO_INTERNAL std::string describe(t_object *box);
/* Makes a component for the box outside any view (the caller owns it),
   as "newpatcherview" would; tests read it through describe. */
KIVO_INTERNAL juce::Component *make_component(t_object *box);
/* The "dict.view" box inside a "dvwindow"'s window, or null while it has none. */
KIVO_INTERNAL t_object *window_box(t_object *dvwindow);
/* The deepest nesting a tree shows. */
constexpr int kMaxDepth = 64;

} // namespace kivo::dictview

#endif
