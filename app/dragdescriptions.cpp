// Colours and URLs dragged in from outside the program become drags of the
// process's one drag record, described by its text.
#include "app/dragdescriptions.h"

#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/symbol.h"

namespace kivo::app {

juce::String translateColourIntoDragDescription(const juce::Colour &colour) {
    const t_jrgba c = jrgba_from_juce_color(colour);
    return juce::String::fromUTF8(jdrag_color_tostring(gensym(""), c.red, c.green, c.blue, c.alpha));
}

juce::String translateURLIntoDragDescription(const juce::URL &url) {
    return juce::String::fromUTF8(jdrag_url_tostring(url.toString(true).toRawUTF8()));
}

} // namespace kivo::app
