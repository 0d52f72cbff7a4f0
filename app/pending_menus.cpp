// Stand-ins until the menus' own definitions are linked in.
#include "kivo/symbol.h"

namespace juce { class Colour; }

extern "C" {
__attribute__((weak)) void interface_editmenuoverride_enable(long) {}
__attribute__((weak)) void jcolor_getjucecolor(t_symbol *, juce::Colour *) {}
__attribute__((weak)) void jcolor_getjucecolors(t_symbol *, juce::Colour *, juce::Colour *) {}
}
