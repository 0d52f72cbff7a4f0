/*
 * SVG drawings as the UI library's drawables, and the colour remapper the
 * user-interface components use on them directly. C++ only.
 */
#ifndef KIVO_JSVG_JUCE_H
#define KIVO_JSVG_JUCE_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <map>
#include <memory>

#include "kivo/jfill_juce.h"
#include "kivo/jsvg.h"

// The cached drawable of the named SVG file (the cache owns it), stored in
// *out too; null, and *out untouched, when there is none.
KIVO_EXPORT juce::Drawable *jsvg_load_drawable(t_symbol *name, juce::Drawable **out);
// The drawable of an image, or null.
KIVO_EXPORT juce::Drawable *jsvg_get_drawable(t_jsvg *svg);

// Replaces exact colours of a drawing's shape fills and strokes by fills
// described by fill dictionaries.
class KIVO_EXPORT DrawableRemapper {
public:
    explicit DrawableRemapper(juce::Drawable *drawable);
    ~DrawableRemapper();
    DrawableRemapper(const DrawableRemapper &) = delete;
    DrawableRemapper &operator=(const DrawableRemapper &) = delete;

    // The drawing worked on (not owned).
    void setDrawable(juce::Drawable *drawable);
    // Maps src to a solid fill of dst; a second mapping of src replaces
    // the first.
    void setMapColor(juce::Colour src, juce::Colour dst);
    // Maps src to the fill dictionary, which the remapper then owns. The
    // two numbers are not read.
    void setMapDictionary(juce::Colour src, t_dictionary *fill, double, double);
    void clear();
    // A deep copy of the drawing, recoloured; the caller owns it. Null
    // without a drawing.
    juce::Drawable *copyAndRemap();
    void remapInternal(juce::Drawable *drawable);

private:
    juce::Drawable *drawable;
    std::map<uint32_t, t_dictionary *> map; // ARGB of the source colour -> fill
};

#endif
