/*
 * The smallest mixer the window's audio controls can talk to, standing in
 * for a signal engine that Kivo does not have.
 *
 * - "mixerpatcherowner" (nobox; engine, top patcher): the mixer owner of a
 *   top-level patcher, kept in its extension under "##mixerpatcherowner##"
 *   (the patcher frees it). Attributes "started" (audio is on),
 *   "exclusivepatcher" and "uniquename" (read-only, "mixerN"); the command
 *   "audiopower" with one long sets "started", which notifies listeners.
 * - "mixer_global" (nobox): takes the "patcher" registrations of gain
 *   controls (five symbols) and keeps the last one per unique name.
 * - "mixer_gaincontrol" (nobox; name): attribute "gain" (linear, >= 0).
 *   Gain controls of one name share their value, so that every window of a
 *   patcher shows one output gain.
 * - "mixer_audiometer" (nobox): "patcher" (three symbols) and attribute
 *   "peakvalue", up to 8 levels in dB; empty until an engine measures.
 *
 * Nothing here makes sound. A class of these names that is already
 * registered (an audio library's, or a test's) is left in place.
 * Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_MIXER_H
#define KIVO_PATCHERWINDOW_MIXER_H

#include "kivo/kivo.h"

// Registers the four classes that are not registered yet.
KIVO_INTERNAL void mixer_initclasses(void);

#endif
