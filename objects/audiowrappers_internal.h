/*
 * The audio engine's two wrappers over the UI library's audio code:
 * "jpluginwrapper" hosts one VST3 or LV2 plug-in, "jaw_typelist" and
 * "jaudiowrapper" list and drive audio devices. The engine lives outside
 * Kivo; it makes these nobox objects by name and calls their methods
 * through object_getmethod with the C signatures below.
 *
 * Used by: app/ (start-up), tests. Includes no UI library header: the
 * plug-in entry for tests that bring their own processor takes it as void.
 */
#ifndef KIVO_OBJECTS_AUDIOWRAPPERS_INTERNAL_H
#define KIVO_OBJECTS_AUDIOWRAPPERS_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* One element of the engine's MIDI queues (lockfreequeue_*): status, two
   data bytes, and a byte the wrapper writes as 0. */
typedef struct pluginwrapper_midievent {
    unsigned char status;
    unsigned char data1;
    unsigned char data2;
    unsigned char zero;
} t_pluginwrapper_midievent;

/* Registers "jpluginwrapper" and "jpluginwrapper_editorview" in "nobox"
   and sets up the plug-in formats; safe to call again. */
KIVO_INTERNAL void jpluginwrapper_initclass(void);
/* A wrapper around a processor the caller made (a juce::AudioPluginInstance,
   whose ownership passes to the wrapper; deleted on failure), as creation
   makes one once the plug-in is instantiated. For tests that need a
   processor of their own; null without the class or the processor. */
KIVO_INTERNAL t_object *jpluginwrapper_adopt(t_object *owner, void *instance, t_symbol *title);
/* The first half of freeing, on its own: the processor is detached, a
   running "perform" awaited and the processor deleted. object_free does
   this and then releases the object; calling this first is allowed. */
KIVO_INTERNAL void jpluginwrapper_release(t_object *wrapper);

/* Registers "jaw_typelist" and "jaudiowrapper" in "nobox" and makes the
   process-wide device types; safe to call again. */
KIVO_INTERNAL void jaudiowrapper_initclass(void);

KIVO_END_C

#endif
