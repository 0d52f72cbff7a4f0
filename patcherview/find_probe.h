/*
 * What tests and benchmarks drive and read of a view's find (find.cpp),
 * in plain types: they link the library but not its copy of the UI
 * library. A stand-in window frame with a find bar records what the view
 * asks of the bar.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_FIND_PROBE_H
#define KIVO_PATCHERVIEW_FIND_PROBE_H

#include "kivo/export.h"
#include "kivo/jdesktop.h"
#include "kivo/object.h"

KIVO_BEGIN_C

typedef struct _pvprobe_findbar {
    long visible;        // setFindVisible's last "visible"
    long selectall;      // and its "showSelectAll"
    long enabled;        // setFindEnablement's last flag
    t_object *master;    // setFindMaster's last object
    char label1[256];    // the result labels, UTF-8; "unset" until set
    char label2[256];
} t_pvprobe_findbar;

// Gives a view without frame a stand-in frame with a find bar (flags
// 0xffff, empty text); 0, or -1 when the view has a frame already.
KIVO_INTERNAL long pvprobe_find_attachframe(t_object *view);
// Takes the stand-in away again and deletes it; a no-op for other frames.
KIVO_INTERNAL void pvprobe_find_detachframe(t_object *view);
// What the stand-in's bar was told; -1 without a stand-in.
KIVO_INTERNAL long pvprobe_find_bar(t_object *view, t_pvprobe_findbar *out);
// The menu's items as "id text" lines into buf (at most size bytes, always
// terminated); the length the whole text needs, or -1.
KIVO_INTERNAL long pvprobe_find_describemenu(t_jpopupmenu *menu, char *buf, long size);

KIVO_END_C

#endif
