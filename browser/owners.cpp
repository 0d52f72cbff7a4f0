/*
 * The table of category owners registered at start-up.
 */
#include "browser/categoryowner.h"
#include "browser/owners_internal.h"

extern "C" {

void browsercategories_initclass(void) {
    static bool done = false;
    if (done) return;
    done = true;
    // The objects owner, where there is one, registers before these.
    audio_categoryowner_initclass();
    video_categoryowner_initclass();
    image_categoryowner_initclass();
    snippet_categoryowner_initclass();
    vistrel_categoryowner_initclass();
    klor_categoryowner_initclass();
    collections_categoryowner_initclass();
    plugin_categoryowner_initclass();
    quibdsp_categoryowner_initclass();
    quibvxm_categoryowner_initclass();
    quibop_dsp_categoryowner_initclass();
    quibop_vxm_categoryowner_initclass();
}

} // extern "C"
