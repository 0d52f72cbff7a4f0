/*
 * Gives the three category-owner class initialisers and the play-circle setter empty bodies, so
 * each call to them does nothing.
 */
#include "browser/categoryowner.h"
#include "browser/owners_internal.h"
extern "C" {
void audio_categoryowner_initclass(void) {}
void snippet_categoryowner_initclass(void) {}
void collections_categoryowner_initclass(void) {}
void audio_categoryowner_setplaycircleops(const t_categoryowner_playcircle_ops *) {}
}
