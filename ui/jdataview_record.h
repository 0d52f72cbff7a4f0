/*
 * The records of a data view, its sections and columns, for the modules of
 * the data view itself: the model, its client relays and its view
 * component, which read the appearance and column properties on every
 * paint. Nothing else reads them; the exported functions are the way in.
 *
 * Main thread only.
 */
#ifndef KIVO_UI_JDATAVIEW_RECORD_H
#define KIVO_UI_JDATAVIEW_RECORD_H

#include "ui/jdataview_internal.h"
#include "kivo/qelem.h"

#include <unordered_map>
#include <vector>

struct _jdataview_section {
    t_symbol *name;
    char open;
    char headervisible;
    t_indexmap *rows;  // owned
    void *data;
    t_object *icon;
};

struct _jcolumn {
    t_object ob;
    t_symbol *name;
    t_jdataview *dataview;
    int id;
    long width, maxwidth, minwidth;
    t_symbol *label;
    t_symbol *customsortmsg;
    char overridesort;
    t_symbol *custompaintmsg, *valuemsg, *beginchangemsg, *endchangemsg, *rowcomponentmsg;
    char sortable;
    long initiallysorted;
    long component;
    long forward;
    char hideable, hidden, numeric, draggable, showinfobutton;
    void *reference;
    double indentspacing;
    t_symbol *insertbefore;
    t_symbol *cellcluemsg, *celltextcolormsg, *celltextstylemsg;
    t_symbol *cellentermsg, *cellexitmsg, *cellmovedmsg;
};

namespace kivo::ui {

// The first 31 characters of a cell text, upper-cased, and its row.
struct NavEntry {
    char text[32];
    void *rowid;
};

// The default colour of cell text, from the interface file once the first
// data view is made; read whenever a cell's text colour is asked.
KIVO_INTERNAL t_jrgba jdataview_textcolor_default();

} // namespace kivo::ui


struct _jdataview {
    t_object ob;
    std::vector<kivo::ui::DataViewPeer *> *components;  // not owned
    t_object *client;
    std::unordered_map<t_symbol *, t_jcolumn *> *columnsbyname;
    std::unordered_map<long, t_jcolumn *> *columnsbyid;
    std::vector<t_jcolumn *> *columns;  // owned
    long numcolumns;
    double height;
    t_jrgba rowcolor1, rowcolor2, selectcolor, bordercolor;
    char hasbordercolor, canselectmultiple;
    long inset;
    char autosizeright, autosizebottom, dragenabled;
    t_symbol *fontname;
    double fontsize;
    t_symbol *columnheadercluemsg;
    char autosizerightcolumn, customselectcolor;
    t_qelem *cellchangeqelem;
    double columnheaderheight;
    char drawgrid;
    long rowinsettop, rowinsetbottom, borderthickness;
    char keyfocusable, enabledeletekey, usegradient, inchange;
    char scrollhorizontal, scrollvertical, scrollset, overridefocus, usesystemfont;
    t_jcolumn *searchcolumn, *returnkeycolumn;
    std::vector<kivo::ui::NavEntry> *navcache;
    char usecharheightfont;
    std::vector<t_jdataview_section *> *sections;  // owned
    char paintcellseparator;
    t_jcolumn *pendingsortcolumn;
    char headersolidcolor;
    t_jrgba headerbgcolor, headertextcolor;
    void *context;
};

#endif
