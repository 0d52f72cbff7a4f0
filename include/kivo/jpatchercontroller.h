/*
 * The editing controller of a patcher and its undo history.
 *
 * Every patcher owns one "jpatchercontroller". Every edit a user can undo
 * is a typed message to it (selector and atoms) naming boxes and cords by
 * monikers, so that a recorded message stays valid after the objects it
 * names were deleted and made again. One user action is one transaction;
 * a transaction becomes one undoable command holding the invocations that
 * redo it ("do", run first to last) and those that undo it ("undo", run
 * first to last, the last recorded first). The undo manager keeps the
 * commands on its undo and redo stacks and mirrors the unsaved part of
 * them into the patcher's crash-recovery edit log.
 *
 * Transactions:
 *
 *     closed --begin--> open(depth 1) --begin--> open(depth n+1)
 *     open(n>1) --end/cancel--> open(n-1)
 *     open(1) --end--> closed: command pushed, or freed when its do list
 *                      is empty (nothing pushed, no notice, dirty untouched)
 *     open(1) --cancel--> closed: command freed, its undo list run first
 *                      when asked to revert; views are told "endtransaction"
 *
 * Replay rule: while the undo manager runs a command's undo or do list
 * (also while a cancelled transaction is reverted) every operation only
 * applies its change and records nothing.
 *
 * Dirty: a patcher is dirty while its controller's top serial number (the
 * serial of the newest undo command, or the manager's saved serial when
 * the undo stack is empty) differs from the patcher's saved serial number.
 *
 * Everything here runs on the main thread.
 */
#ifndef KIVO_JPATCHERCONTROLLER_H
#define KIVO_JPATCHERCONTROLLER_H
#include "kivo/atom.h"
#include "kivo/dictionary.h"
#include "kivo/jgraphics.h"
#include "kivo/linklist.h"
#include "kivo/object.h"
#include "kivo/qelem.h"
KIVO_BEGIN_C

/* ---- invocations, undoable commands, the undo manager */

/* One recorded message. */
typedef struct _invocation {
    t_object ob;
    t_object *target;   /* borrowed: the controller for every recorded edit */
    t_symbol *selector;
    long argc;
    t_atom *argv;       /* owned, with every object atom in it */
} t_invocation;

/* The coalescing index of one list while its command records (opaque). */
typedef struct _undo_index t_undo_index;

/* One user-visible step. */
typedef struct _undoable_command {
    t_object ob;
    char *name;                    /* owned; "" when made without one */
    long serialnumber;             /* 0 until pushed */
    t_linklist *do_invocations;    /* owned list, owns its invocations */
    t_linklist *undo_invocations;  /* owned list, owns its invocations */
    t_undo_index *do_hash;         /* owned, or null; entries borrowed */
    t_undo_index *undo_hash;       /* owned, or null; entries borrowed */
    t_symbol *category;            /* empty symbol, or "snapshotlist" */
} t_undoable_command;

typedef struct _jpatchercontroller t_jpatchercontroller;

typedef struct _undomanager {
    t_object ob;
    t_jpatchercontroller *controller; /* borrowed: the owner */
    t_linklist *undostack;            /* owned, newest first */
    t_linklist *redostack;            /* owned, newest first */
    long serial_counter;              /* the serial handed out last */
    long saved_serial;                /* saved state as the history knows it */
    t_undoable_command *current;      /* borrowed: the command being run */
    t_qelem *logqelem;                /* owned: runs the edit-log writer */
    void *logtext;                    /* owned by the edit log: the JSON text
                                         of each logged command, made once */
    unsigned char inside_undo;
    unsigned char inside_redo;
    unsigned char inside_loadfromlog;
} t_undomanager;

/* Match: 1 when the two invocations record the same property of the same
   object. Hash: a key equal for equal (property, object) pairs, 0 for
   "no key". */
typedef long (*t_invocation_matchfn)(t_invocation *a, t_invocation *b);
typedef unsigned long long (*t_invocation_hashfn)(t_invocation *x);

enum {
    UNDO_ADD_REPLACE_IF_DO = 1, /* coalescing replaces when the list is the do list */
    UNDO_ADD_DO = 2,            /* adding to the do list (replaces) */
    UNDO_ADD_UNDO = 4           /* adding to the undo list (keeps the first) */
};

KIVO_EXPORT void undomanager_initclass(void);
KIVO_EXPORT void invocation_initclass(void);
KIVO_EXPORT void undoable_command_initclass(void);

/* Copies the atom array; object atoms are taken over, not cloned. */
KIVO_EXPORT t_invocation *invocation_new(t_object *target, t_symbol *selector, long argc, const t_atom *argv);
KIVO_EXPORT void invocation_free(t_invocation *x);
KIVO_EXPORT t_kivo_err invocation_invoke(t_invocation *x);
KIVO_EXPORT t_invocation *invocation_clone(t_invocation *x);

KIVO_EXPORT t_undoable_command *undoable_command_new(const char *name);
KIVO_EXPORT void undoable_command_free(t_undoable_command *x);
KIVO_EXPORT void undoable_command_setname(t_undoable_command *x, const char *name);
KIVO_EXPORT void undoable_command_set_category(t_undoable_command *x, t_symbol *category);
KIVO_EXPORT void undoable_command_do(t_undoable_command *x);
KIVO_EXPORT void undoable_command_undo(t_undoable_command *x);
/* Adds with coalescing; `list` is the command's do or undo list. Takes
   over the invocation (it is freed when a kept entry wins). */
KIVO_EXPORT void undoable_command_add_invocation(t_undoable_command *x, t_linklist *list, long flags,
                                                 t_invocation *inv, t_invocation_matchfn match,
                                                 t_invocation_hashfn hash);
KIVO_EXPORT void undoable_command_add_do_invocation(t_undoable_command *x, t_invocation *inv,
                                                    t_invocation_matchfn match, t_invocation_hashfn hash);
KIVO_EXPORT void undoable_command_add_undo_invocation(t_undoable_command *x, t_invocation *inv,
                                                      t_invocation_matchfn match, t_invocation_hashfn hash);
/* Clones of the other command's undo list go in front of this one's, in
   the other list's order, without coalescing. */
KIVO_EXPORT void undoable_command_append_command_undo_invocations(t_undoable_command *x,
                                                                  t_undoable_command *other);
/* Drops both coalescing indexes (the transaction ended). */
KIVO_EXPORT void undoable_command_dropindexes(t_undoable_command *x);
KIVO_EXPORT t_kivo_err undoable_command_appendtodictionary(t_undoable_command *x, t_dictionary *d);
KIVO_EXPORT t_kivo_err undoable_command_appendlisttodictionary(t_linklist *list, t_symbol *key, t_dictionary *d);
KIVO_EXPORT t_undoable_command *undoable_command_new_fromdictionary(t_dictionary *d, t_object *target);
/* A new list (owning its invocations) from an array of invocation dictionaries. */
KIVO_EXPORT t_linklist *undoable_command_newlist_fromatoms(long argc, t_atom *argv, t_object *target);

KIVO_EXPORT t_undomanager *undomanager_new(t_jpatchercontroller *controller);
KIVO_EXPORT void undomanager_free(t_undomanager *x);
KIVO_EXPORT void undomanager_pushundoablecommand(t_undomanager *x, t_undoable_command *command);
KIVO_EXPORT long undomanager_undo(t_undomanager *x);
KIVO_EXPORT long undomanager_redo(t_undomanager *x);
KIVO_EXPORT long undomanager_canundo(t_undomanager *x);
KIVO_EXPORT long undomanager_canredo(t_undomanager *x);
KIVO_EXPORT long undomanager_insideundo(t_undomanager *x);
KIVO_EXPORT long undomanager_inside_undo_or_redo(t_undomanager *x);
KIVO_EXPORT long undomanager_inside_loadfromlogfile(t_undomanager *x);
KIVO_EXPORT t_undoable_command *undomanager_currentcommand(t_undomanager *x);
KIVO_EXPORT const char *undomanager_topundoname(t_undomanager *x);
KIVO_EXPORT const char *undomanager_topredoname(t_undomanager *x);
KIVO_EXPORT t_symbol *undomanager_topundocategory(t_undomanager *x);
KIVO_EXPORT t_symbol *undomanager_topredocategory(t_undomanager *x);
KIVO_EXPORT long undomanager_topserialnumber(t_undomanager *x);
/* Writes {"undo": {...}}: whole stacks, or (whole 0) only the commands
   between the saved and the current state. -1 when there is nothing. */
KIVO_EXPORT long undomanager_appendtodictionary(t_undomanager *x, t_dictionary *d, long whole);
KIVO_EXPORT long undomanager_fromdictionary(t_undomanager *x, t_dictionary *d);
/* Schedules the edit-log writer; the writer; the reader and replayer. */
KIVO_EXPORT void undomanager_updatelogfile(t_undomanager *x);
KIVO_EXPORT void undomanager_doupdatelogfile(t_undomanager *x);
KIVO_EXPORT void undomanager_loadfromlogfile(t_undomanager *x);

/* ---- the controller */

struct _jpatchercontroller {
    t_object ob;
    void *obex;                       /* the object extension */
    t_object *patcher;                /* borrowed */
    t_undomanager *undomanager;       /* owned */
    t_undoable_command *transaction;  /* owned until pushed; null when closed */
    long transaction_depth;
    t_undoable_command *savebox_cmd;  /* owned scratch: the box before in-box editing */
    t_undoable_command *savetext_cmd; /* owned scratch: its text and rectangles */
    long saved_selboxes_count;
    t_atom *saved_selboxes;           /* owned */
    long saved_sellines_count;
    t_atom *saved_sellines;           /* owned */
    t_object *view;                   /* borrowed; set by callers around an edit */
    t_pt paste_offset;
    long offset_disabled;
    long autoedit_nextbox;
    long keep_newobjects;
    t_symbol *pending_prototypename;
    t_pt assigned_position;
    short logfile_path;               /* 0: no edit log */
    char logfile_name[512];
};

/* New-object flags. */
enum {
    NEWOBJ_FRONT = 0x001,
    NEWOBJ_SCROLL = 0x002,
    NEWOBJ_TOOFFSET = 0x004,
    NEWOBJ_FIXWIDTH = 0x008,
    NEWOBJ_SELECT = 0x010,
    NEWOBJ_AVOIDCOLLISION = 0x020,
    NEWOBJ_KEEPVISIBLE = 0x040,
    NEWOBJ_PROTOTYPE = 0x080,
    NEWOBJ_ASSIGNPOSITION = 0x100,
    NEWOBJ_NORECORD = 0x200,
    NEWOBJ_AUTOCONNECT = 0x400
};

KIVO_EXPORT void jpatchercontroller_initclass(void);
KIVO_EXPORT t_jpatchercontroller *jpatchercontroller_new(t_object *patcher);
KIVO_EXPORT void jpatchercontroller_free(t_jpatchercontroller *x);

KIVO_EXPORT long jpatchercontroller_begintransaction(t_jpatchercontroller *x, const char *name);
KIVO_EXPORT long jpatchercontroller_endtransaction(t_jpatchercontroller *x);
KIVO_EXPORT long jpatchercontroller_canceltransaction(t_jpatchercontroller *x, char revert);
KIVO_EXPORT long jpatchercontroller_begintransaction_command(t_jpatchercontroller *x, t_symbol *command);
KIVO_EXPORT long jpatchercontroller_begintransaction_submenu_command(t_jpatchercontroller *x, t_symbol *menu,
                                                                     t_symbol *command);
KIVO_EXPORT long jpatchercontroller_begintransaction_localized(t_jpatchercontroller *x, t_symbol *key);
KIVO_EXPORT long jpatchercontroller_renametransaction_localized(t_jpatchercontroller *x, t_symbol *key);
KIVO_EXPORT long jpatchercontroller_insidetransaction(t_jpatchercontroller *x);
KIVO_EXPORT long jpatchercontroller_currenttransactionisempty(t_jpatchercontroller *x);
KIVO_EXPORT long jpatchercontroller_canundo(t_jpatchercontroller *x);
KIVO_EXPORT long jpatchercontroller_canredo(t_jpatchercontroller *x);
KIVO_EXPORT const char *jpatchercontroller_topundoname(t_jpatchercontroller *x);
KIVO_EXPORT const char *jpatchercontroller_topredoname(t_jpatchercontroller *x);
KIVO_EXPORT long jpatchercontroller_topserialnumber(t_jpatchercontroller *x);
KIVO_EXPORT t_symbol *jpatchercontroller_topundocategory(t_jpatchercontroller *x);
KIVO_EXPORT t_symbol *jpatchercontroller_topredocategory(t_jpatchercontroller *x);
KIVO_EXPORT void jpatchercontroller_undo(t_jpatchercontroller *x);
KIVO_EXPORT void jpatchercontroller_redo(t_jpatchercontroller *x);
KIVO_EXPORT long jpatchercontroller_disableoffset(t_jpatchercontroller *x, long on);
KIVO_EXPORT void jpatchercontroller_setpatcherview(t_jpatchercontroller *x, t_object *view);
KIVO_EXPORT void jpatchercontroller_setautoeditnextbox(t_jpatchercontroller *x);
KIVO_EXPORT void jpatchercontroller_setkeepnewobjects(t_jpatchercontroller *x, long on);
KIVO_EXPORT long jpatchercontroller_checkdebugstack(t_jpatchercontroller *x, long argc, t_atom *argv,
                                                    const char *transaction);
KIVO_EXPORT void jpatchercontroller_restorependingchanges(t_jpatchercontroller *x);
KIVO_EXPORT void jpatchercontroller_notifyloadfinished(t_jpatchercontroller *x);
KIVO_EXPORT void jpatchercontroller_restoreundofromdictionary(t_jpatchercontroller *x, t_dictionary *d);
KIVO_EXPORT void jpatchercontroller_undo_or_redo_to_position(t_jpatchercontroller *x, double position);
/* 1 while the undo manager runs an undo or redo list (record nothing). */
KIVO_EXPORT long jpatchercontroller_replaying(t_jpatchercontroller *x);

/* ---- recording (the open transaction's command) */

KIVO_EXPORT long jpatchercontroller_match_setboxrect_invocation(t_invocation *a, t_invocation *b);
KIVO_EXPORT unsigned long long jpatchercontroller_hash_setboxrect_invocation(t_invocation *x);
KIVO_EXPORT long jpatchercontroller_match_setattr_invocation(t_invocation *a, t_invocation *b);
KIVO_EXPORT unsigned long long jpatchercontroller_hash_setattr_invocation(t_invocation *x);
KIVO_EXPORT long jpatchercontroller_match_setpatcherattr_invocation(t_invocation *a, t_invocation *b);
KIVO_EXPORT long jpatchercontroller_match_newobjects(t_invocation *a, t_invocation *b);

KIVO_EXPORT long jpatchercontroller_setboxrect(t_jpatchercontroller *x, long flags, t_atom *box, t_symbol *rectattr,
                                               t_rect *r);
KIVO_EXPORT long jpatchercontroller_moveboxes(t_jpatchercontroller *x, long count, t_atom *boxes,
                                              t_symbol *rectattr, double dx, double dy);
KIVO_EXPORT long jpatchercontroller_saveboxrect(t_jpatchercontroller *x, long argc, t_atom *argv);
/* `list` null: the open command's undo list. */
KIVO_EXPORT long jpatchercontroller_dosaveboxrects(t_jpatchercontroller *x, t_linklist *list, t_symbol *rectattr,
                                                   long count, t_atom *boxes);
KIVO_EXPORT long jpatchercontroller_distribute(t_jpatchercontroller *x, t_symbol *rectattr, t_symbol *option,
                                               long count, t_atom *boxes);
KIVO_EXPORT long jpatchercontroller_savelinemidpoints(t_jpatchercontroller *x, long which, long count,
                                                      t_atom *cords);
KIVO_EXPORT long jpatchercontroller_movelines(t_jpatchercontroller *x, long recordundo, long count, t_atom *cords,
                                              double dx, double dy);
KIVO_EXPORT long jpatchercontroller_movesegment(t_jpatchercontroller *x, t_atom *cord, long recordundo,
                                                long segment, double px, double py);
KIVO_EXPORT long jpatchercontroller_removesegment(t_jpatchercontroller *x, t_atom *cord, long segment);
KIVO_EXPORT long jpatchercontroller_removelines(t_jpatchercontroller *x, long count, t_atom *cords);
KIVO_EXPORT long jpatchercontroller_completeconnection(t_jpatchercontroller *x, t_object *pending,
                                                       t_object *dstbox, long inlet);
KIVO_EXPORT long jpatchercontroller_setattr(t_jpatchercontroller *x, long count, t_atom *boxes, t_symbol *attr,
                                            long inherit, long n, t_atom *values);
KIVO_EXPORT long jpatchercontroller_dictionary_setattr(t_jpatchercontroller *x, t_symbol *prefix, t_dictionary *d,
                                                       long inherit, long count, t_atom *boxes);
/* which: 0 the undo list, 1 the do list. */
KIVO_EXPORT long jpatchercontroller_saveattr(t_jpatchercontroller *x, long which, long count, t_atom *boxes,
                                             t_symbol *attr);
KIVO_EXPORT long jpatchercontroller_setpatcherattr(t_jpatchercontroller *x, t_symbol *attr, long n, t_atom *values);
KIVO_EXPORT long jpatchercontroller_savepatcherattr(t_jpatchercontroller *x, long which, t_symbol *attr);
KIVO_EXPORT long jpatchercontroller_setparameterattr(t_jpatchercontroller *x, t_symbol *name, t_symbol *attr,
                                                     long n, t_atom *values);
KIVO_EXPORT long jpatchercontroller_savezorders(t_jpatchercontroller *x, t_linklist *list, long count,
                                                t_atom *boxes);
KIVO_EXPORT long jpatchercontroller_modifyzorder_imp(t_jpatchercontroller *x, t_symbol *command,
                                                     t_symbol *selector, t_symbol *attr, long count, t_atom *boxes);
KIVO_EXPORT long jpatchercontroller_newobjects(t_jpatchercontroller *x, long flags, long count, t_atom *dicts);
KIVO_EXPORT long jpatchercontroller_removeobjects(t_jpatchercontroller *x, long count, t_atom *boxes);
KIVO_EXPORT long jpatchercontroller_saveboxes(t_jpatchercontroller *x, t_undoable_command *command,
                                              t_linklist *list, long flags, long count, t_atom *boxes);
KIVO_EXPORT t_invocation *jpatchercontroller_create_newobjects_invocation(t_jpatchercontroller *x, long flags,
                                                                        long count, t_atom *boxes,
                                                                        t_invocation **lines);
KIVO_EXPORT t_invocation *jpatchercontroller_create_newlines_invocation(t_jpatchercontroller *x, long count,
                                                                      t_atom *cords);
KIVO_EXPORT t_invocation *jpatchercontroller_create_removeobjects_invocation(t_jpatchercontroller *x, long count,
                                                                           t_atom *boxes);
KIVO_EXPORT t_invocation *jpatchercontroller_create_removelines_invocation(t_jpatchercontroller *x, long count,
                                                                         t_atom *cords);
KIVO_EXPORT long jpatchercontroller_refreshboxes(t_jpatchercontroller *x, t_undoable_command *command,
                                                 t_linklist *list, long flags, long count, t_atom *boxes);
KIVO_EXPORT long jpatchercontroller_savelines(t_jpatchercontroller *x, t_linklist *list, long count, t_atom *cords);
KIVO_EXPORT long jpatchercontroller_beginentertext(t_jpatchercontroller *x, t_atom *box);
KIVO_EXPORT long jpatchercontroller_entertext(t_jpatchercontroller *x, t_atom *box, long fixwidth, const char *text);
KIVO_EXPORT long jpatchercontroller_savetext(t_jpatchercontroller *x, t_linklist *list, t_atom *box);
KIVO_EXPORT long jpatchercontroller_replacesnapshot(t_jpatchercontroller *x, t_object *obj, long id,
                                                    t_dictionary *d);
KIVO_EXPORT long jpatchercontroller_addsnapshot(t_jpatchercontroller *x, t_object *obj, t_dictionary *d, long index);
KIVO_EXPORT long jpatchercontroller_deletesnapshot(t_jpatchercontroller *x, t_object *obj, long id, long index);
KIVO_EXPORT long jpatchercontroller_movesnapshot(t_jpatchercontroller *x, t_object *obj, long id, long position);
KIVO_EXPORT long jpatchercontroller_namesnapshot(t_jpatchercontroller *x, t_object *obj, long id,
                                                 t_symbol *oldname, t_symbol *newname);
KIVO_EXPORT long jpatchercontroller_autosavesnapshot(t_jpatchercontroller *x, t_object *obj, long flag);
KIVO_EXPORT long jpatchercontroller_adddependency(t_jpatchercontroller *x, t_symbol *name, t_fourcc type);
KIVO_EXPORT long jpatchercontroller_removedependencyat(t_jpatchercontroller *x, long index);
KIVO_EXPORT long jpatchercontroller_cleardependencies(t_jpatchercontroller *x);

/* ---- new objects, paste and placement */

KIVO_EXPORT long jpatchercontroller_processnewobjects(t_jpatchercontroller *x, t_object *view, long flags);
KIVO_EXPORT t_object *jpatchercontroller_createobject(t_jpatchercontroller *x, t_dictionary *box, long flags);
KIVO_EXPORT long jpatchercontroller_connectobjects(t_jpatchercontroller *x, t_object *src, long outlet,
                                                   t_object *dst, long inlet, t_symbol *key);
KIVO_EXPORT long jpatchercontroller_copytodictionary(t_jpatchercontroller *x, long count, t_atom *boxes,
                                                     t_dictionary **out);
KIVO_EXPORT long jpatchercontroller_copyboxes(t_jpatchercontroller *x, long count, t_atom *boxes, long compressed);
KIVO_EXPORT long jpatchercontroller_cutboxes(t_jpatchercontroller *x, long count, t_atom *boxes);
KIVO_EXPORT long jpatchercontroller_paste(t_jpatchercontroller *x);
KIVO_EXPORT long jpatchercontroller_pasteat(t_jpatchercontroller *x, double px, double py);
KIVO_EXPORT long jpatchercontroller_pastefromdictionary(t_jpatchercontroller *x, t_dictionary *d, long flags);
KIVO_EXPORT long jpatchercontroller_pastefrombinbuf(t_jpatchercontroller *x, void *binbuf, long format, long flags);
KIVO_EXPORT long jpatchercontroller_duplicateboxes(t_jpatchercontroller *x, long count, t_atom *boxes);
KIVO_EXPORT long jpatchercontroller_replaceboxes(t_jpatchercontroller *x, t_dictionary *d, long count,
                                                 t_atom *boxes, long flags);
KIVO_EXPORT long jpatchercontroller_pastefileat(t_jpatchercontroller *x, const char *filename, void *ignored,
                                                double px, double py);
KIVO_EXPORT t_object *jpatchercontroller_pastefileintoobject(void *ignored, t_object *obj, const char *filename);
KIVO_EXPORT long jpatchercontroller_pastedictobjat(t_jpatchercontroller *x, t_dictionary *d, double px, double py);
KIVO_EXPORT long jpatchercontroller_pastedictionaryat(t_jpatchercontroller *x, t_symbol *name, void *ignored,
                                                      double px, double py);
KIVO_EXPORT void jpatchercontroller_assignboxposition(t_jpatchercontroller *x, long count, t_atom *boxes,
                                                      t_symbol *rectattr, double px, double py);
KIVO_EXPORT long jpatchercontroller_movetoavoidcollision(t_jpatchercontroller *x, long count, t_atom *boxes,
                                                         t_object *view);
KIVO_EXPORT void jpatchercontroller_autoconnectnewobjects(t_jpatchercontroller *x);
KIVO_EXPORT long jpatchercontroller_alignconnections_imp(t_jpatchercontroller *x, void *ignored, long count,
                                                         t_atom *boxes);
KIVO_EXPORT void jpatchercontroller_dofixwidth(t_object *box, t_object *view);
KIVO_EXPORT long jpatchercontroller_setdefaults(t_jpatchercontroller *x, long count, t_atom *boxes);
KIVO_EXPORT void jpatchercontroller_saveselections(t_jpatchercontroller *x);
KIVO_EXPORT void jpatchercontroller_freesavedselections(t_jpatchercontroller *x);
KIVO_EXPORT long jpatchercontroller_applyboxprototype(t_jpatchercontroller *x, t_object *box, t_symbol *name,
                                                      long flags);

/* ---- the crash-recovery edit log */

/* The "KivoEditorLogFiles" folder of the preferences folder (made when
   missing), or 0. */
KIVO_EXPORT short kivoeditorlogs_getpath(void);
KIVO_EXPORT void jpatchercontroller_createlogfile(t_jpatchercontroller *x);
KIVO_EXPORT void jpatchercontroller_getlogfilepath(t_jpatchercontroller *x, short *path, char *name);
/* Adopts the name when a file of that name lies in the log folder; a name
   with a "/" or ".." is refused. */
KIVO_EXPORT void jpatchercontroller_setlogfilename(t_jpatchercontroller *x, t_symbol *name);
KIVO_EXPORT void jpatchercontroller_deletelogfile(t_jpatchercontroller *x, long notify);
/* The log's file name as a symbol, or null without a log. */
KIVO_EXPORT t_symbol *jpatchercontroller_getlogfilename(t_jpatchercontroller *x);
/* Set when the "crashrecovery" preference is "Never". */
KIVO_EXPORT extern long g_kivoapp_disablecrashrecovery;

KIVO_END_C
#endif
