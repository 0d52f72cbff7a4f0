/*
 * The "projectview" box: a model's categories and items as a two-level
 * tree (juce::TreeView), everything asked of the model through the
 * browser messages ("getnumcategories", "getitemincategory", ...; listed
 * in project_internal.h). A box given no model makes itself a
 * "pv_fakedata" sample model.
 *
 * Main thread only.
 *
 * Used by: projects/ (the project window), start-up, tests and benchmarks.
 */
#ifndef KIVO_PROJECTS_PROJECTVIEW_H
#define KIVO_PROJECTS_PROJECTVIEW_H

#include "kivo/object.h"

KIVO_BEGIN_C

/* Registers "projectview" in "box" (once). */
KIVO_INTERNAL void projectview_initclass(void);

KIVO_END_C

#ifdef __cplusplus
#include <string>

namespace juce {
class Component;
}

namespace kivo::projectview {

// What the box's newest component shows: one line per header ("PATCHERS"),
// then one per item row, indented by two spaces, in drawn order; empty
// without a component.
KIVO_INTERNAL std::string describe(t_object *box);
// The box's newest component, or null.
KIVO_INTERNAL juce::Component *component(t_object *box);
// Rebuilds the newest component's tree (what "refresh" does).
KIVO_INTERNAL void rebuild(t_object *box);
// Selects the item row at that drawn position under that header (both
// zero-based); false when there is none.
KIVO_INTERNAL bool select_row(t_object *box, int header, int row);
// The drawn name of the selected item row, or empty.
KIVO_INTERNAL std::string selected_name(t_object *box);
// The text a drag of that row would carry (empty: no drag); -1 for row
// asks the header.
KIVO_INTERNAL std::string drag_description(t_object *box, int header, int row);
// The shared item row height.
KIVO_INTERNAL double row_height();

} // namespace kivo::projectview
#endif

#endif
