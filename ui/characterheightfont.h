/*
 * A font sized by the height of its characters rather than by its line
 * height: the UI library's Font(name, height, style) fits ascent and
 * descent into `height`, which makes the letters of one size smaller in
 * one typeface than in another. Tables that line their texts up with
 * text drawn elsewhere at a given point size use this one.
 *
 * C++ only; JUCE must be on the include path.
 */
#ifndef KIVO_UI_CHARACTERHEIGHTFONT_H
#define KIVO_UI_CHARACTERHEIGHTFONT_H

#include <juce_graphics/juce_graphics.h>

namespace kivo::ui {

// The UI library's Font cannot be derived from, so this makes one.
inline juce::Font CharacterHeightFont(const juce::String &typefaceName, float characterHeight, int styleFlags) {
    return juce::Font(typefaceName, 1.0f, styleFlags).withPointHeight(juce::jmax(0.1f, characterHeight));
}

} // namespace kivo::ui

#endif
