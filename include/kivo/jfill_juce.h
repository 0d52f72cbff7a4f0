/*
 * The UI library's fill of a fill dictionary. C++ only.
 */
#ifndef KIVO_JFILL_JUCE_H
#define KIVO_JFILL_JUCE_H

#include "kivo/jfill.h"
#include "kivo/jgraphics_juce.h"

// The fill of the dictionary over the rectangle (x, y, width, height); the
// dictionary's "width" and "height" entries, when present, replace the
// rectangle's.
KIVO_EXPORT void jgraphics_filltype_from_dictionary(t_dictionary *d, double x, double y,
                                                    double width, double height,
                                                    juce::FillType &fill);

#endif
