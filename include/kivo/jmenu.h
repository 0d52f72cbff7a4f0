/*
 * Commands, menus, menu items, the menu bar, toolbars, controls, colours and
 * command groups, all read once from the interface file
 * "kivointerface.json" at start-up and kept for the life of the process;
 * the menu nodes (`t_jm`) and the flat system-menu layer (`sysmenu_*`) that
 * edit them; the update pass before a menu is shown and the Window menu.
 *
 * There is no global menu bar on Linux: every window shows the one menu-bar
 * model (`jm_getbar()`, a `KivoMenuModel`, windows/kivomenumodel.h) in its
 * frame. A window that gets a key press hands it to `jmenu_keypress`, which
 * runs the command whose shortcut it is, whatever window has the focus.
 *
 * Main thread only.
 */
#ifndef KIVO_JMENU_H
#define KIVO_JMENU_H

#include "kivo/export.h"
#include "kivo/jtypes.h"
#include "kivo/linklist.h"
#include "kivo/object.h"
#include "kivo/symbol.h"
#include "kivo/types.h"
#include "kivo/atom.h"

KIVO_BEGIN_C

typedef struct _jcommand t_jcommand;
typedef struct _jmenu t_jmenu;
typedef struct _jmenuitem t_jmenuitem;
typedef struct _jenum t_jenum;
typedef struct _windowitem t_windowitem;
typedef struct _jwind t_jwind;
typedef struct _kivoworkspace t_kivoworkspace;
typedef struct _jm t_jm;
typedef struct _jmenubar t_jmenubar;
typedef struct _jtoolbar t_jtoolbar;
typedef struct _jtoolbaritem t_jtoolbaritem;
typedef struct _jtoolbargroup t_jtoolbargroup;
typedef struct _jcontrol t_jcontrol;
typedef struct _jcolor t_jcolor;
typedef struct _jcommandgroup t_jcommandgroup;
typedef struct _jmenu_pathwatcher t_jmenu_pathwatcher;
typedef struct dictionary t_dictionary;
typedef struct hashtab t_hashtab;

/* Command flags. */
enum {
    JCOMMAND_FLAG_TOGGLE = 0x1,       /* choosing sends the negated check state */
    JCOMMAND_FLAG_NOOPTIONSDIRTY = 0x2, /* with TOGGLE: no "optionsdirty" after it */
    JCOMMAND_FLAG_SUBMENU = 0x8,      /* enumerate into a submenu of its own */
    JCOMMAND_FLAG_CHECKED = 0x10,     /* initially checked */
    JCOMMAND_FLAG_TOOLBAR40 = 0x40,
    JCOMMAND_FLAG_GLOW = 0x80,
    JCOMMAND_FLAG_HEADER = 0x200      /* the item is a section header */
};

/* Menu flags. */
enum {
    JMENU_FLAG_GENERATED = 0x1,
    JMENU_FLAG_FOLDER = 0x2,
    JMENU_FLAG_CLICKRUNSDEFAULT = 0x4,
    JMENU_FLAG_NOHELDPOPUP = 0x8
};

/* Item kinds. */
enum { JMENUITEM_COMMAND = 1, JMENUITEM_SUBMENU = 2, JMENUITEM_SEPARATOR = 3 };

/* Shortcut kinds and modifier bits. */
enum { JSHORTCUT_NONE = 0, JSHORTCUT_CHAR = 1, JSHORTCUT_FKEY = 2 };
enum { JSHORTCUT_SHIFT = 1, JSHORTCUT_OPTION = 2, JSHORTCUT_CONTROL = 4 };

typedef struct _jshortcut {
    long key;       /* character code; 9 for "del"; 16 for function keys */
    short kind;     /* JSHORTCUT_* */
    short fkey;     /* function-key number */
    short modifiers;/* JSHORTCUT_SHIFT | _OPTION | _CONTROL */
    short glyph;    /* 23 for "del"; kept and not passed on */
} t_jshortcut;

struct _jcommand {
    t_object ob;
    t_symbol *name;
    t_symbol *label;
    t_symbol *target;
    t_symbol *invmsg;
    t_symbol *invlabel;
    t_symbol *enummsg;
    t_symbol *enumtarget;
    t_symbol *icon;
    t_symbol *downicon;
    t_symbol *downcaption;
    t_symbol *caption;
    t_symbol *cluename;
    t_symbol *color;
    long flags;
    t_jshortcut shortcut;
    long checked;
    long navkey;
    long id;
    t_linklist *menus;     /* menus showing the command (not owned) */
    t_linklist *enummenus; /* menus it enumerates into; null unless enumerating */
    t_linklist *watchers;  /* t_jmenu_pathwatcher, made on first use */
    void *obex;            /* instance attributes */
};

struct _jmenu {
    t_object ob;
    t_symbol *id;
    t_symbol *label;
    t_symbol *enabler;
    t_symbol *icon;
    t_symbol *downicon;
    t_symbol *downcaption;
    t_symbol *caption;
    t_symbol *defaultcommand;
    long navkey;
    t_linklist *items; /* t_jmenuitem */
    long flags;
    t_jm *node;
};

struct _jmenuitem {
    t_object ob;
    long kind;
    t_jmenu *parent;
    t_jmenu *submenu;
    t_jcommand *command;
    long id;
    long enabled;
    t_jshortcut shortcut;
    short index;          /* 1-based position in the parent */
    short textoverridden;
    long flags;           /* bit 0: carries an enumeration submenu, or "standin" */
    t_atom_long client;   /* set by enumeration handlers */
};

struct _jmenubar {
    t_object ob;
    t_symbol *id;
    t_linklist *menus;
};

struct _jenum {
    t_object ob;
    t_symbol *name;
    int32_t path;
    uint32_t type;
    t_atom_long client;
};

/* Platform node: one per menu and one per item. */
struct _jm {
    t_object ob;
    t_linklist *children;
    t_symbol *text;
    char separator;
    char enabled;
    char checked;
    char header;
    long cmdid;
    t_jm *submenu;
    void *reference;
};

struct _windowitem {
    t_object ob;
    t_object *window;
    void *data;
};

struct _jtoolbar {
    t_object ob;
    t_symbol *id;
    t_linklist *items;
    long flags;
};

struct _jtoolbaritem {
    t_object ob;
    t_symbol *name;
    t_jcommand *command;
    t_jmenu *menu;
    t_symbol *dragrole;
    t_jcontrol *control;
};

struct _jtoolbargroup {
    t_object ob;
    t_symbol *id;
    t_symbol *toolbar;
    t_symbol *toptoolbar;
    t_symbol *lefttoolbar;
    t_symbol *righttoolbar;
};

struct _jcontrol {
    t_object ob;
    t_symbol *id;
    t_symbol *label;
    t_symbol *classname;
    t_symbol *updatemessage;
    t_symbol *target;
    long length;
    long minlength;
    double initial;
    double min;
    double max;
    t_symbol *enabler;
    t_jcommand *enablercommand;
    t_symbol *color;
    long flags;
};

struct _jcolor {
    t_object ob;
    t_symbol *id;
    t_jrgba on;
    t_jrgba off;
    long flags; /* bit 0: no off colour */
};

struct _jcommandgroup {
    t_object ob;
    t_symbol *id;
    t_linklist *commands; /* command-name symbols */
};

/* ---- start-up and the file */
KIVO_EXPORT void interface_init(void);
KIVO_EXPORT void jmenu_init(void);
KIVO_EXPORT long jmenu_interface_fromfile(const char *name, short path);
/* Reads an interface dictionary (the value of "interface") already in
   memory; used by jmenu_interface_fromfile. 0 on success. */
KIVO_EXPORT long jmenu_interface_fromdictionary(t_dictionary *interface);
KIVO_EXPORT t_dictionary *jmenu_interface_getdictionary(void);

/* ---- commands */
KIVO_EXPORT t_jcommand *jcommand_new(t_symbol *name, t_symbol *label, t_symbol *target, t_symbol *enumtarget,
                                     t_symbol *enummsg, t_symbol *invmsg, t_symbol *invlabel, t_symbol *shortcut,
                                     long flags, long navkey, t_symbol *icon, t_symbol *downicon,
                                     t_symbol *caption, t_symbol *downcaption, t_symbol *cluename,
                                     t_symbol *color, long attributecount, t_atom *attributes);
KIVO_EXPORT t_jcommand *jcommand_lookup(t_symbol *name);
KIVO_EXPORT t_jcommand *jcommand_fromid(long id);
KIVO_EXPORT t_jmenuitem *jmenuitem_fromid(long id);
KIVO_EXPORT t_jmenu *jmenu_lookup(t_symbol *id);
KIVO_EXPORT t_kivo_err jmenu_command_setid(t_symbol *name, long id);
KIVO_EXPORT void jcommand_setshortcut(t_jcommand *command, const char *text);
KIVO_EXPORT long jcommand_getenable(t_jcommand *command, t_object *target);
KIVO_EXPORT long jmenu_command_enable(t_symbol *name, long on);
KIVO_EXPORT long jcommand_enable(t_jcommand *command, long on);
KIVO_EXPORT long jmenu_command_enableall_fortarget(t_symbol *targetsymbol, long on);
KIVO_EXPORT long jmenu_command_settext(t_symbol *name, t_symbol *text);
KIVO_EXPORT long jmenu_command_setstate(t_symbol *name, long state);
KIVO_EXPORT long jmenu_command_getstate(t_symbol *name, long *state);
KIVO_EXPORT long jmenu_command_invert(t_symbol *name, long inverted);
KIVO_EXPORT void jcommand_showclue(t_jcommand *command, const char *text);
KIVO_EXPORT void jmenu_showcmdclue(long id);

/* ---- menus and items */
KIVO_EXPORT t_jmenu *jmenu_new(t_symbol *id, t_symbol *label, t_symbol *enabler, t_symbol *icon,
                               t_symbol *downicon, t_symbol *caption, t_symbol *downcaption,
                               t_symbol *defaultcommand, long navkey, long flags, long count, t_atom *atoms);
KIVO_EXPORT t_jmenuitem *jmenu_add(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT t_jmenuitem *jmenu_addseparator(t_jmenu *menu);
KIVO_EXPORT t_jmenuitem *jmenu_addsubmenu(t_jmenu *menu, t_jmenu *submenu, t_jcommand *enablercommand);
KIVO_EXPORT void jmenu_appenditem(t_jmenu *menu, t_jmenuitem *item, t_symbol *text);
KIVO_EXPORT long jmenu_addenum(t_jmenu *menu, t_jcommand *command, t_symbol *text);
KIVO_EXPORT long jmenu_addenum2(t_jmenu *menu, t_jcommand *command, t_symbol *text, t_jmenuitem **item);
KIVO_EXPORT long jmenu_addenum3(t_jmenu *menu, t_jcommand *command, t_symbol *text, t_jmenuitem **item,
                                long enabled);
KIVO_EXPORT void jmenu_clearenums(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void jmenu_clearcommands(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void jmenu_clearitems(t_jmenu *menu);
KIVO_EXPORT void jmenu_free(t_jmenu *menu);
KIVO_EXPORT void jmenu_update(t_jmenu *menu, t_object *target);
KIVO_EXPORT void jmenu_invalidate(t_jmenu *menu, t_object *target);
KIVO_EXPORT void jmenu_command_invalidate(t_symbol *name, t_jmenu *menu, t_object *target);
KIVO_EXPORT void jmenu_enumerate(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void jmenu_checkitem(t_jmenu *menu, long index, long on);
KIVO_EXPORT void jmenu_enableitem(t_jmenu *menu, long index, long on);
KIVO_EXPORT void jmenu_markitem(t_jmenu *menu, long index, long mark);
KIVO_EXPORT void jmenuitem_enable(t_jmenuitem *item, long on);
KIVO_EXPORT void jmenuitem_getcheck(t_jmenuitem *item, long *checked);
KIVO_EXPORT long jmenu_popup(t_jmenu *menu, t_object *targetwindow, long x, long y, t_symbol *selectcommandname);
KIVO_EXPORT long jmenu_proxy_popup(long count, t_symbol **texts, t_object *object, long x, long y);
KIVO_EXPORT t_jmenubar *jmenubar_new(t_symbol *id, long position, long count, t_atom *atoms);
KIVO_EXPORT t_jmenubar *jmenubar_fromdictionary(t_dictionary *dictionary, t_symbol *id, t_symbol *key);
KIVO_EXPORT void jmenubar_addmenu(t_jmenubar *bar, t_jmenu *menu, long position);
/* The application's bar, made from the "menubar" section. */
KIVO_EXPORT t_jmenubar *jmenubar_getapplicationbar(void);

/* ---- processing */
KIVO_EXPORT short interface_process(long id, t_object *targetwindow);
KIVO_EXPORT long jmenu_process(long id, t_object *targetwindow);
KIVO_EXPORT long jmenu_command_process(t_jcommand *command, long id, t_object *targetwindow);
KIVO_EXPORT long jmenu_processitem(t_jmenu *menu, long index, t_object *targetwindow);
KIVO_EXPORT long jmenuitem_process(t_jcommand *command, t_jmenuitem *item, long id, t_object *targetwindow);
KIVO_EXPORT t_object *jmenu_gettargetwind(void);
KIVO_EXPORT void jmenu_cleartargetwind(t_object *window);

/*
 * A key press from any window: key is the character (lower case for
 * letters) or, for function keys, 0 with fkey 1..; modifiers are the
 * JSHORTCUT_* bits plus command (8, the Control key). Runs the command
 * whose shortcut it is against targetwindow (after the update pass, so
 * only enabled items run) and answers 1, or 0 when no shortcut matches.
 */
KIVO_EXPORT long jmenu_keypress(long key, long fkey, long modifiers, t_object *targetwindow);

/* ---- enumeration helpers */
typedef long (*t_jmenu_filefilter)(t_fourcc type, const char *name, short path);
typedef long (*t_jmenu_folderfilter)(const char *name, short path);
typedef long (*t_jmenu_datafunction)(long index, void *argument, char *text, t_atom_long *client);
KIVO_EXPORT void jmenu_enumerate_path(t_jmenu *menu, t_jcommand *command, short path, long flags,
                                      t_jmenu_filefilter filefilter, long typelistflags, t_hashtab *table,
                                      const char *data);
KIVO_EXPORT void jmenu_enumerate_path_db(t_jmenu *menu, t_jcommand *command, short path, long flags,
                                         t_jmenu_filefilter filefilter, long typelistflags, t_hashtab *table,
                                         const char *data);
KIVO_EXPORT void jmenu_enumerate_path_ext(t_jmenu *menu, t_jcommand *command, short path, long flags,
                                          t_jmenu_filefilter filefilter, t_jmenu_folderfilter folderfilter,
                                          long typelistflags, t_hashtab *table, long dbmode, const char *data);
KIVO_EXPORT void jmenu_enumerate_data(t_jmenu *menu, t_jcommand *command, void *spare,
                                      t_jmenu_datafunction function, void *argument, t_hashtab *table);
KIVO_EXPORT long jmenu_enumerate_getfile(t_hashtab *table, long id, t_fourcc *type, char *name, short *path,
                                         t_atom_long *client);
KIVO_EXPORT long jmenu_enumerate_getfilebyname(t_hashtab *table, const char *name, t_fourcc *type,
                                               char *outname, short *path, t_atom_long *client);
KIVO_EXPORT void jcommand_watchpath(t_jcommand *command, short path, long flags);
KIVO_EXPORT long jcommand_iswatchingpath(t_jcommand *command, short path);

/* ---- menu nodes */
KIVO_EXPORT t_jm *jm_new(t_jm *parent, const char *text);
KIVO_EXPORT void jm_appenditem(t_jm *node, const char *text);
KIVO_EXPORT void jm_appendseparator(t_jm *node);
KIVO_EXPORT long jm_itemcount(t_jm *node);
KIVO_EXPORT void jm_deleteallitems(t_jm *node);
KIVO_EXPORT void jm_deleteitem(t_jm *node, long index);
KIVO_EXPORT void jm_settext(t_jm *node, long index, const char *text);
KIVO_EXPORT t_symbol *jm_gettext(t_jm *node, long index);
KIVO_EXPORT t_symbol *jm_gettitle(t_jm *node);
KIVO_EXPORT void jm_setitem(t_jm *node, long index, long enabled);
KIVO_EXPORT void jm_checkitem(t_jm *node, long index, long checked);
KIVO_EXPORT long jm_getcheck(t_jm *node, long index);
KIVO_EXPORT void jm_setheader(t_jm *node, long index, long header);
KIVO_EXPORT void jm_assignsubmenu(t_jm *node, long index, t_jm *submenu);
KIVO_EXPORT void jm_setcmdid(t_jm *node, long index, long id);
KIVO_EXPORT long jm_getid(t_jm *node, long index);
KIVO_EXPORT void jm_setreference(t_jm *node, void *reference);
KIVO_EXPORT void *jm_getreference(t_jm *node);
KIVO_EXPORT void jm_delete(t_jm *node);
KIVO_EXPORT long jm_gethelp(void);
KIVO_EXPORT void jm_copyitems(t_jm *from, t_jm *to);
KIVO_EXPORT void jm_insertmenu(t_jm *node, long position);
/* The model arguments are KivoMenuModel pointers (windows/kivomenumodel.h). */
KIVO_EXPORT void jm_setbar(void *model);
KIVO_EXPORT void *jm_getbar(void);
KIVO_EXPORT void jm_destroybar(void *model);
KIVO_EXPORT void jm_shutdown(void);
KIVO_EXPORT void jm_setshortcut(t_jm *node, long id, long kind, long key, long modifiers, long fkey);
KIVO_EXPORT long jm_popup(t_jm *node, void *nativewindow, long x, long y, long commandidmode, long index);
KIVO_EXPORT void jmenu_startup(void);

/* ---- system-menu layer (indices 1-based) */
KIVO_EXPORT void sysmenu_init(void);
KIVO_EXPORT t_jm *sysmenu_new(long id, const char *title);
KIVO_EXPORT void sysmenu_dispose(t_jm *menu);
KIVO_EXPORT void sysmenu_appendseparator(t_jm *menu);
KIVO_EXPORT void sysmenu_appendrawitem(t_jm *menu, const char *text);
KIVO_EXPORT void sysmenu_appenditem(t_jm *menu, const char *text);
KIVO_EXPORT void sysmenu_processitemtext(t_jm *menu, long index, const char *text);
KIVO_EXPORT void sysmenu_settext(t_jm *menu, long index, const char *text);
KIVO_EXPORT void sysmenu_gettext(t_jm *menu, long index, char *buffer);
KIVO_EXPORT void sysmenu_gettitle(t_jm *menu, char *buffer);
KIVO_EXPORT long sysmenu_itemcount(t_jm *menu);
KIVO_EXPORT void sysmenu_deleteitem(t_jm *menu, long index);
KIVO_EXPORT void sysmenu_deleteallitems(t_jm *menu);
KIVO_EXPORT void sysmenu_setitem(t_jm *menu, long index, long enabled);
KIVO_EXPORT void sysmenu_checkitem(t_jm *menu, long index, long checked);
KIVO_EXPORT void sysmenu_getcheck(t_jm *menu, long index, long *checked);
KIVO_EXPORT void sysmenu_setheader(t_jm *menu, long index, long header);
KIVO_EXPORT void sysmenu_cmdid_set(t_jm *menu, long index, long id);
KIVO_EXPORT short sysmenu_getid(t_jm *menu);
KIVO_EXPORT void sysmenu_assignsubmenu(t_jm *menu, long index, t_jm *submenu);
KIVO_EXPORT void sysmenu_setreference(t_jm *menu, t_fourcc code, void *client);
KIVO_EXPORT void *sysmenu_getreference(t_jm *menu, t_fourcc code);
KIVO_EXPORT void sysmenu_setshortcut(t_jm *menu, long id, long index, long kind, long key, long modifiers,
                                     long fkey, long glyph);
KIVO_EXPORT void sysmenu_insert(t_jm *menu, long position);
KIVO_EXPORT void sysmenu_insertsubmenu(t_jm *menu);
KIVO_EXPORT void sysmenu_setbar(void *model);
KIVO_EXPORT void sysmenu_clearbar(void);
KIVO_EXPORT void *sysmenu_getbar(void);
KIVO_EXPORT void sysmenu_destroybar(void *model);
KIVO_EXPORT long sysmenu_popup(t_jm *menu, long a, long b, long c);
KIVO_EXPORT long sysmenu_cmdid_popup(t_jm *menu, long a, long b, long c);
KIVO_EXPORT long sysmenu_gethelp(void);
KIVO_EXPORT long sysmenu_menufromid(void);
KIVO_EXPORT void sysmenu_setfont(void);
/* Kept so that externals calling them still load; they do nothing
   (sysmenu_cmdid_getcheck reports unchecked). */
KIVO_EXPORT void sysmenu_setcmd(t_jm *menu, long index, long cmd);
KIVO_EXPORT void sysmenu_delete(t_jm *menu);
KIVO_EXPORT void sysmenu_deletemh(void *handle);
KIVO_EXPORT void sysmenu_setmark(t_jm *menu, long index, long mark);
KIVO_EXPORT void sysmenu_cmdid_settext(t_jm *menu, long id, const char *text);
KIVO_EXPORT void sysmenu_cmdid_check(t_jm *menu, long id, long checked);
KIVO_EXPORT void sysmenu_cmdid_getcheck(t_jm *menu, long id, long *checked);
KIVO_EXPORT void sysmenu_cmdid_seticonindex(t_jm *menu, long id, long iconindex);
KIVO_EXPORT void sysmenu_copyitems(t_jm *from, t_jm *to);

/* ---- update pass and Window menu */
KIVO_EXPORT t_object *interface_gettopwindow(void);
KIVO_EXPORT t_object *interface_gettopnonfloatingwindow(void);
KIVO_EXPORT void interface_update_enuerated_menus(t_jmenu *menu);
KIVO_EXPORT void interface_setmenus_forwindow(t_object *window, t_jm *node);
KIVO_EXPORT void interface_setmenus_default(void);
KIVO_EXPORT void interface_editmenuoverride_enable(long on);
/* The "dbupdated" handler clears the once-flags of the snippet submenus. */
KIVO_EXPORT void interface_clear_snippetflags(void);
KIVO_EXPORT void interface_listwindows(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void interface_addwindow(t_object *window);
KIVO_EXPORT long interface_enumerate(t_windowitem *item, void *context);
KIVO_EXPORT void interface_selectwindow_fromcmd(long id);
KIVO_EXPORT void interface_menubar_process(long id);
KIVO_EXPORT t_windowitem *windowitem_new(t_object *window, void *data);
KIVO_EXPORT void windowitem_makemenutitle(t_windowitem *item, char *buffer);
KIVO_EXPORT int windowitem_comparetitles(t_windowitem *a, t_windowitem *b);
typedef long (*t_windowlist_function)(t_windowitem *item, void *argument);
KIVO_EXPORT void windowlist_traverse(t_windowlist_function function, void *argument);
KIVO_EXPORT void windowlist_hidesubwindows(void);

/* ---- toolbars, controls, colours, command groups */
typedef void (*t_jtoolbar_function)(t_jtoolbaritem *item, void *argument);
KIVO_EXPORT t_jtoolbar *jtoolbar_lookup(t_symbol *id);
KIVO_EXPORT void jtoolbar_funall(t_jtoolbar *toolbar, t_jtoolbar_function function, void *argument);
KIVO_EXPORT t_jtoolbargroup *jtoolbargroup_lookup(t_symbol *id);
KIVO_EXPORT t_jtoolbar *jtoolbar_new(t_symbol *id, long count, t_atom *atoms);
KIVO_EXPORT long jtoolbar_appendcommand(t_jtoolbar *toolbar, t_symbol *name);
KIVO_EXPORT t_jtoolbaritem *jtoolbaritem_new(t_symbol *name);
KIVO_EXPORT long jtoolbaritem_getstatus(t_jtoolbaritem *item, t_object *target, long *checked, long *enabled);
KIVO_EXPORT void jtoolbaritem_processclick(t_jtoolbaritem *item, t_object *targetwindow, t_object *view,
                                           long wantmenu, long x, long y);
KIVO_EXPORT t_jcontrol *jcontrol_lookup(t_symbol *id);
KIVO_EXPORT t_jcolor *jcolor_lookup(t_symbol *id);
KIVO_EXPORT t_kivo_err jcolor_getcolor(t_symbol *id, t_jrgba *on, t_jrgba *off);
KIVO_EXPORT void jcolor_setcolor(t_symbol *id, t_jrgba *on, t_jrgba *off);
KIVO_EXPORT void jcolor_atoms2color(long count, t_atom *atoms, t_jrgba *colour);
KIVO_EXPORT long jcommandgroup_contains(t_symbol *groupid, t_symbol *name);

/* Popup menus from interface-file menus: the item text colour used while
   one is built, a styled menu with every item of a t_jmenu, and one item
   (id = its 1-based index). */
typedef struct _jpopupmenu t_jpopupmenu;
KIVO_EXPORT extern t_jrgba s_jpopupmenu_ctextcolor;
KIVO_EXPORT t_jpopupmenu *jpopupmenu_makefromjmenu(t_jmenu *menu, t_jrgba *textcolor, t_jrgba *headercolor);
KIVO_EXPORT void jpopupmenu_addjmenuitem(t_jmenuitem *item, t_jpopupmenu *menu);

KIVO_END_C

#ifdef __cplusplus
namespace juce {
class Colour;
}
/* A named interface colour as a UI-library colour (components times 255,
   rounded); the colours are left unchanged when the name is not
   defined, and the off colour also when the colour has none. */
KIVO_EXPORT void jcolor_getjucecolor(t_symbol *name, juce::Colour *colour);
KIVO_EXPORT void jcolor_getjucecolors(t_symbol *name, juce::Colour *on, juce::Colour *off);
#endif

#endif
