/*
 * Snippets: small patchers saved as ".kivosnip" files with a "snippetinfo"
 * dictionary, which the browser lists from the file database and a
 * patcher accepts or refuses when one is dragged over it.
 *
 * Ownership: dictionaries passed in stay the caller's; out buffers are the
 * caller's, of the sizes given.
 *
 * Used by: browser/ (snippet search, object of the day, start-up), the
 * view's drop handlers and the patcher writer through their hooks, tests.
 * Main thread only.
 */
#ifndef KIVO_BROWSER_SNIPPETS_H
#define KIVO_BROWSER_SNIPPETS_H

#include "kivo/jdrag.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The size of a "snippet:" URL buffer. */
#define SNIPPET_URL_MAX 528

/* Completes the snippet information of the boxes (count 0: every box of
   the patcher) as seen in the view (null: the patcher's first view).
   Returns 0. Also the patcher message "getsnippetinfo". */
KIVO_INTERNAL long jpatcher_getsnippetinfo(t_object *patcher, t_object *view, t_dictionary *info, long count,
                                           t_atom *boxes);
/* 1 when the dragged snippet file (item 0) may be dropped on the patcher. */
KIVO_INTERNAL long jpatcher_wantsdrag_snippet(t_object *patcher, t_jdrag *drag, void *ignored);
/* 1 when the dragged "snippet:" URL of the item may be dropped; the URL
   goes to `url` (SNIPPET_URL_MAX bytes) when given. */
KIVO_INTERNAL long jpatcher_wantsdrag_url(t_object *patcher, t_jdrag *drag, long index, char *url);
KIVO_INTERNAL void jpatcher_drag_url(t_object *patcher, t_jdrag *drag, long index, t_object *view);
/* Pastes the snippet (a full path, or a file name the database knows) 10
   units left of and above the drop point. */
KIVO_INTERNAL void jpatcher_snippet_drop(t_object *patcher, t_jdrag *drag, long index, t_object *view,
                                         const char *name);
KIVO_INTERNAL void jpatcher_snippet_do_drop(t_object *patcher, t_object *view, const char *fullpath, double x,
                                            double y);
/* The database id of the snippet file in the folder, or 0. */
KIVO_INTERNAL long snippet_file_to_dbid(const char *filename, short path);
/* Finds a snippet by "id" or "name": its file name (512 bytes) and folder.
   0, or -1 / the query's code. */
KIVO_INTERNAL long snippet_locate(t_dictionary *d, char *filename, short *path);
KIVO_INTERNAL long snippet_exists_forobjectname(const char *name);
/* Saves the view's selected boxes (or every box) as the snippet `name` in
   the user's "snippets" folder and indexes it; *id: its database id.
   0, or -1 when nothing could be saved. */
KIVO_INTERNAL long patcherview_savesnippetwithname(t_object *view, const char *name, long flags, long *id);
KIVO_INTERNAL void snippet_showbrowserforname(const char *filename);
KIVO_INTERNAL void snippet_showbrowserforid(int id);
/* The user's "snippets" folder, or 0. */
KIVO_INTERNAL short snippet_getuserfolder(void);
KIVO_INTERNAL long snippet_pathisreadonly(short path);
/* The writer's part: completes the patcher's snippet information and
   stores it (and its "tags" and "description") in the patcher's
   dictionary. */
KIVO_INTERNAL void snippet_save_patcherinfo(t_object *patcher, t_dictionary *patcherdict);
/* Forgets the remembered drag answers (tests). */
KIVO_INTERNAL void snippet_clearcaches(void);
/* How many snippet files or database rows the drag questions read. */
KIVO_INTERNAL long snippet_lookupcount(void);

KIVO_END_C

#endif
