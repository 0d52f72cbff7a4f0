/*
 * The application's drag descriptions for colours and URLs dragged in from
 * outside the program: the text the UI library carries for them, which a
 * drop target decodes as the process's drag record (kivo/jdrag.h).
 *
 * May include: the UI library, kivo/. Main thread only.
 */
#ifndef KIVO_APP_DRAGDESCRIPTIONS_H
#define KIVO_APP_DRAGDESCRIPTIONS_H

#include <juce_gui_basics/juce_gui_basics.h>

namespace kivo::app {

// The colour drag description (no label); valid until the next description.
juce::String translateColourIntoDragDescription(const juce::Colour &colour);
// The URL drag description.
juce::String translateURLIntoDragDescription(const juce::URL &url);

} // namespace kivo::app

#endif
