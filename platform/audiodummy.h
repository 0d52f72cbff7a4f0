/*
 * A stand-in sound card for machines without one (set KIVO_AUDIO_DUMMY=1):
 * a thread that calls back once per block at the block's real rate, so that
 * an audio device's users run as they would against hardware.
 *
 * Used by: objects/ (the "Dummy" audio device type). No sound is made or
 * read; the caller fills and reads its own buffers in the callback.
 */
#ifndef KIVO_PLATFORM_AUDIODUMMY_H
#define KIVO_PLATFORM_AUDIODUMMY_H

#include "kivo/kivo.h"

typedef struct audiodummy t_audiodummy;
/* Called on the clock's own thread once per block. */
typedef void (*t_audiodummy_block)(void *context);

/* Whether the environment asks for the Dummy device type. */
KIVO_INTERNAL bool audiodummy_enabled(void);
/* Starts a clock of rate / blocksize blocks a second (owned by the caller;
   null for a rate or size that is not positive). */
KIVO_INTERNAL t_audiodummy *audiodummy_start(double rate, long blocksize, t_audiodummy_block fn,
                                             void *context);
/* Stops the clock: no callback runs once it returns. Null is allowed. */
KIVO_INTERNAL void audiodummy_stop(t_audiodummy *clock);

#endif
