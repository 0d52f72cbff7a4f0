/*
 * The translation helper for texts handed to the UI library.
 *
 * Used by: window code. Main thread only, like the other helpers.
 */
#ifndef KIVO_PREFS_STRING_TR_H
#define KIVO_PREFS_STRING_TR_H

#include <juce_core/juce_core.h>

#include "prefs/translation.h"

/* A UI-library string holding gensym_tr(text). */
KIVO_INTERNAL juce::String String_tr(const char *text);

#endif
