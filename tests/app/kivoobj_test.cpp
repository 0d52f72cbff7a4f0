// The application object: its record's initial values, its attributes and
// their user-closed flag, the documentation marks of its messages, and its
// complete message table.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "prefs/preferences_kivo.h"
#include "tests/app/kivo_app_test.h"

namespace {

using kivo::test::S;
using namespace kivo::test::app;

// One row of the expected message table: a selector name and its argument-type codes in order. An
// empty vector stands for a method whose first type slot is zero, because the table test stops
// reading types at the first zero.
struct Expected {
    const char *name;
    std::vector<int> types;
};

// Every message of the class, in the order the groups list them.
const std::vector<Expected> &expected_table() {
    // Function-local static, so the table is built once on first call and shared by both table
    // tests. Row order is the registration order checked later, except that the kLate names are
    // moved to the end.
    static const std::vector<Expected> table = {
    {"debug", {AT_DEFLONG}},
    {"set", {AT_FLOAT}},
    {"stop", {AT_DEFLONG}},
    {"counter", {}},
    {"goto", {AT_LONG, AT_LONG, AT_LONG}},
    {"reset", {}},
    {"size", {}},
    {"preempt", {AT_LONG}},
    {"lockoverdrive", {AT_CANT}},
    {"unlockoverdrive", {AT_CANT}},
    {"checkpreempt", {AT_SYM}},
    {"pupdate", {AT_LONG, AT_LONG}},
    {"write", {AT_LONG}},
    {"start", {}},
    {"granularity", {AT_LONG}},
    {"interval", {AT_FLOAT}},
    {"sendinterval", {AT_SYM}},
    {"getversion", {AT_SYM}},
    {"hidemenubar", {}},
    {"showmenubar", {}},
    {"kivoinwmenu", {AT_LONG}},
    {"modifiers", {AT_LONG}},
    {"enabledspstatus", {}},
    {"boxcolor", {AT_LONG, AT_LONG, AT_LONG, AT_LONG, AT_LONG}},
    {"getboxcolor", {AT_LONG, AT_SYM}},
    {"usecontext", {AT_LONG}},
    {"seteventinterval", {AT_LONG}},
    {"geteventinterval", {AT_SYM}},
    {"setslop", {AT_FLOAT}},
    {"getslop", {AT_SYM}},
    {"setpollthrottle", {AT_LONG}},
    {"getpollthrottle", {AT_SYM}},
    {"setqueuethrottle", {AT_LONG}},
    {"getqueuethrottle", {AT_SYM}},
    {"setsysqelemthrottle", {AT_LONG}},
    {"getsysqelemthrottle", {AT_SYM}},
    {"setoption", {AT_GIMME}},
    {"system", {AT_GIMME}},
    {"getsystem", {AT_SYM}},
    {"getarch", {AT_SYM}},
    {"runtime", {AT_GIMME}},
    {"getruntime", {AT_SYM}},
    {"setkivowindowsize", {AT_LONG, AT_LONG, AT_LONG, AT_LONG}},
    {"setfinderwindowsize", {AT_LONG, AT_LONG, AT_LONG, AT_LONG}},
    {"setcollwindowsize", {AT_LONG, AT_LONG, AT_LONG, AT_LONG}},
    {"clearkivowindow", {}},
    {"notypeinfo", {AT_LONG}},
    {"refreshrate", {AT_FLOAT}},
    {"getrefreshrate", {AT_SYM}},
    {"enablerefresh", {AT_LONG}},
    {"getenablerefresh", {AT_SYM}},
    {"setdefaultpatcherwidth", {AT_LONG}},
    {"getdefaultpatcherwidth", {AT_SYM}},
    {"setdefaultpatcherheight", {AT_LONG}},
    {"getdefaultpatcherheight", {AT_SYM}},
    {"setencrypt", {AT_SYM, AT_DEFSYM}},
    {"hidecursor", {}},
    {"showcursor", {}},
    {"movecursor", {AT_DEFLONG, AT_DEFLONG}},
    {"portenforce", {AT_LONG}},
    {"lowprioritycollectives", {AT_LONG}},
    {"setfloatkivowindow", {AT_LONG}},
    {"getfloatkivowindow", {AT_SYM}},
    {"setmirrortoconsole", {AT_LONG}},
    {"getmirrortoconsole", {AT_SYM}},
    {"autoboxedit", {AT_LONG}},
    {"autoboxedit_patching", {AT_LONG}},
    {"selecttextonclick_patching", {AT_LONG}},
    {"getautoboxedit", {AT_SYM}},
    {"getautoboxedit_patching", {AT_SYM}},
    {"getselecttextonclick_patching", {AT_SYM}},
    {"fixwidthratio", {AT_FLOAT}},
    {"getfixwidthratio", {AT_SYM}},
    {"importfontscale", {AT_FLOAT}},
    {"getimportfontscale", {AT_SYM}},
    {"useslowbutcompletesearching", {AT_LONG}},
    {"sortpatcherdictonsave", {AT_LONG}},
    {"setdlgtofilepath", {AT_LONG}},
    {"getsetdlgtofilepath", {AT_SYM}},
    {"enablepathcache", {AT_LONG}},
    {"getenablepathcache", {AT_SYM}},
    {"dumpxpcolls", {AT_LONG}},
    {"debugrepaints", {AT_LONG}},
    {"coalescerepaintrectangles", {AT_LONG}},
    {"triggerrepaintsfrommainthread", {AT_LONG}},
    {"userprefcfminstall", {AT_LONG}},
    {"disablecfmobjects", {AT_LONG}},
    {"setdefaultscrollbarwidth", {AT_LONG}},
    {"db.enable", {AT_LONG}},
    {"setpbs", {AT_SYM}},
    {"getpbs", {AT_CANT}},
    {"favoritefont", {AT_SYM}},
    {"debugipc", {AT_LONG}},
    {"safemode", {AT_LONG}},
    {"setscrollmultiplier", {AT_FLOAT}},
    {"settranslation", {AT_DEFSYM}},
    {"mempagealign", {AT_DEFLONG}},
    {"showstylemap", {AT_LONG}},
    {"editmenustatus", {}},
    {"setcolor", {AT_GIMME}},
    {"paths", {}},
    {"externs", {}},
    {"refresh", {}},
    {"objectfile", {AT_SYM, AT_SYM, AT_DEFSYM}},
    {"fileformat", {AT_GIMME}},
    {"openfile", {AT_SYM, AT_SYM, AT_DEFLONG}},
    {"openfilefront", {AT_SYM, AT_SYM, AT_DEFLONG}},
    {"tinge", {AT_GIMME}},
    {"showtinge", {AT_GIMME}},
    {"notify", {AT_CANT}},
    {"exportimage", {AT_GIMME}},
    {"closefile", {AT_SYM}},
    {"buildcollective", {AT_SYM, AT_DEFSYM}},
    {"setdialogpath", {AT_SYM, AT_SYM}},
    {"updatepath", {AT_SYM}},
    {"formats", {}},
    {"sendrecentlist", {AT_SYM}},
    {"sendrecentprojectlist", {AT_SYM}},
    {"reportnonfactoryexternals", {}},
    {"reveal_resources", {AT_GIMME}},
    {"makeakvd", {AT_GIMME}},
    {"openakvd", {AT_GIMME}},
    {"addfiletosearchpath", {AT_SYM}},
    {"removefilefromsearchpath", {AT_SYM}},
    {"kivopat_to_kivosnip", {AT_GIMME}},
    {"v2", {}},
    {"kivo", {AT_GIMME}},
    {"vxm", {AT_GIMME}},
    {"dsp", {AT_GIMME}},
    {"int", {AT_LONG}},
    {"midi", {AT_GIMME}},
    {"printsymvalue", {AT_SYM}},
    {"launchbrowser", {AT_GIMME}},
    {"htmlref", {AT_GIMME}},
    {"launch_browser", {AT_GIMME}},
    {"html_ref", {AT_GIMME}},
    {"printproperty", {AT_SYM, AT_SYM}},
    {"crash", {}},
    {"debugbreak", {}},
    {"shortcut", {AT_GIMME}},
    {"test2floats", {AT_FLOAT, AT_FLOAT}},
    {"test3floats", {AT_FLOAT, AT_FLOAT, AT_FLOAT}},
    {"test4floats", {AT_FLOAT, AT_FLOAT, AT_FLOAT, AT_FLOAT}},
    {"test5floats", {AT_FLOAT, AT_FLOAT, AT_FLOAT, AT_FLOAT, AT_FLOAT}},
    {"jargon", {AT_GIMME}},
    {"definejargon", {AT_GIMME}},
    {"killjargon", {}},
    {"dictionarytosignedtext", {AT_CANT}},
    {"signedtexttodictionary", {AT_CANT}},
    {"startkivoserver", {AT_GIMME}},
    {"stopkivoserver", {}},
    {"handleremotesend", {AT_GIMME}},
    {"refgen", {AT_GIMME}},
    {"ref_generate", {AT_GIMME}},
    {"openrefbar", {AT_SYM}},
    {"getpattr_separator", {AT_CANT}},
    {"testdialog", {AT_SYM, AT_SYM}},
    {"loadbangsuspend", {AT_GIMMEBACK}},
    {"loadbangresume", {AT_GIMMEBACK}},
    {"checkpatcherversion", {AT_CANT}},
    {"mempagetest", {}},
    {"membench", {}},
    {"sendattr", {AT_SYM, AT_SYM}},
    {"addobjecttocategory", {AT_SYM, AT_SYM}},
    {"setbadgeforcategory", {AT_SYM, AT_SYM}},
    {"dspstatus", {AT_GIMME}},
    {"sendtonamed", {AT_GIMME}},
    {"copysupportinfotoclipboard", {}},
    {"testing_dialogsuppress", {AT_DEFLONG}},
    {"testschedulepurge", {}},
    {"updateclippings", {AT_GIMME}},
    {"newfilebrowser", {AT_GIMME}},
    {"packagebrowser", {AT_GIMME}},
    {"showdebugger", {AT_GIMME}},
    {"showmatrixprobe", {AT_GIMME}},
    {"showwiretaps", {AT_GIMME}},
    {"showwatchpoints", {AT_GIMME}},
    {"db.filter", {AT_GIMME}},
    {"db.flushorphans", {AT_GIMME}},
    {"db.object_addinternal", {AT_GIMME}},
    {"db.addvirtual", {AT_GIMME}},
    {"db.object_typed", {AT_GIMME}},
    {"db.addobjectmetadata", {AT_GIMME}},
    {"db.addmetadata", {AT_GIMME}},
    {"db.updatemetadata", {AT_GIMME}},
    {"db.exportmetadata", {AT_GIMME}},
    {"db.importmetadata", {AT_GIMME}},
    {"db.log", {AT_GIMME}},
    {"db.dump", {AT_GIMME}},
    {"db.search", {AT_GIMME}},
    {"quit", {AT_GIMME}},
    {"quitnow", {AT_GIMME}},
    {"clean", {}},
    {"relaunchkivo", {AT_GIMME}},
    {"startuptour", {AT_GIMME}},
    {"forcestartuptour", {AT_GIMME}},
    {"openhelp", {AT_SYM}},
    {"newpatcher", {AT_GIMME}},
    {"newjpatcher", {AT_GIMME}},
    {"newproj", {AT_GIMME}},
    {"newtable", {AT_GIMME}},
    {"newtimeline", {AT_GIMME}},
    {"template", {AT_GIMME}},
    {"templatebyname", {AT_GIMME}},
    {"runtime_newtext", {AT_GIMME}},
    {"newtext", {AT_GIMME}},
    {"about", {AT_GIMME}},
    {"newfromclipboard", {AT_GIMME}},
    {"open", {AT_GIMME}},
    {"openastext", {AT_GIMME}},
    {"jopen", {AT_GIMME}},
    {"openrecent", {AT_GIMME}},
    {"recentbyname", {AT_GIMME}},
    {"openrecentproject", {AT_GIMME}},
    {"recentprojectbyname", {AT_GIMME}},
    {"midisetup", {AT_GIMME}},
    {"install", {AT_GIMME}},
    {"stopscheduler", {AT_GIMME}},
    {"resume", {AT_GIMME}},
    {"optionsdirty", {}},
    {"editor", {AT_GIMME}},
    {"traceenable", {AT_GIMME}},
    {"tracedisable", {AT_GIMME}},
    {"tracestep", {AT_GIMME}},
    {"tracecontinue", {AT_GIMME}},
    {"traceabort", {AT_GIMME}},
    {"tracepause", {AT_GIMME}},
    {"traceautostep", {AT_LONG}},
    {"extra", {AT_GIMMEBACK}},
    {"extrabyname", {AT_GIMME}},
    {"example", {AT_GIMMEBACK}},
    {"examplebyname", {AT_GIMME}},
    {"hidesubs", {AT_GIMME}},
    {"kivowindow", {AT_GIMME}},
    {"magnifier", {AT_GIMME}},
    {"window", {AT_GIMMEBACK}},
    {"subwindow", {AT_GIMMEBACK}},
    {"closeall", {AT_GIMME}},
    {"cascade", {AT_GIMME}},
    {"tilehorizontally", {AT_GIMME}},
    {"tilevertically", {AT_GIMME}},
    {"minimizeall", {AT_GIMME}},
    {"restoreall", {AT_GIMME}},
    {"bringalltofront", {AT_GIMME}},
    {"listrecent", {AT_CANT}},
    {"listrecentprojects", {AT_CANT}},
    {"listtemplates", {AT_CANT}},
    {"listcolors", {AT_CANT}},
    {"listfonts", {AT_CANT}},
    {"listeditors", {AT_CANT}},
    {"listwindows", {AT_CANT}},
    {"listextras", {AT_CANT}},
    {"listexamples", {AT_CANT}},
    {"listclippings_box", {AT_CANT}},
    {"listclippings_dsp.quib", {AT_CANT}},
    {"listclippings_vxm.quib", {AT_CANT}},
    {"dbupdated", {AT_CANT}},
    {"updatecommand", {AT_CANT}},
    {"updatemenu", {AT_CANT}},
    {"refreshmenu", {AT_CANT}},
    {"snaptogrid", {AT_LONG}},
    {"preferences", {AT_GIMME}},
    {"debugpanel", {AT_GIMME}},
    {"filepreferences", {AT_GIMME}},
    {"defaults", {AT_GIMME}},
    {"showclue", {AT_GIMME}},
    {"showdoc", {AT_GIMME}},
    {"opendoc", {AT_GIMME}},
    {"openweb", {AT_GIMME}},
    {"showunibrowser", {AT_GIMME}},
    {"openunibrowser", {AT_GIMME}},
    {"reference", {AT_GIMME}},
    {"docintro", {AT_GIMME}},
    {"docnew", {AT_GIMME}},
    {"doctesting", {AT_GIMME}},
    {"dochost", {AT_GIMME}},
    {"shortcuts", {AT_GIMME}},
    {"keycommands", {AT_GIMME}},
    {"kivoindex", {AT_GIMME}},
    {"sonrelindex", {AT_GIMME}},
    {"vxmindex", {AT_GIMME}},
    {"supportpage", {AT_GIMME}},
    {"communitypage", {AT_GIMME}},
    {"showwelcomescreen", {AT_GIMME}},
    {"checkforupdates", {AT_GIMME}},
    {"definecommand", {AT_GIMME}},
    {"lookupcommand", {AT_GIMMEBACK}},
    {"definecommandinstructions", {AT_GIMME}},
    {"lookupcommandinstructions", {AT_GIMMEBACK}},
    {"installvideoengine", {AT_GIMME}},
    {"takedump", {}},
    {"printthreads", {}},
    {"printqueue", {}},
    {"setcontext", {AT_LONG}},
    {"within_freeobject", {AT_CANT}},
    {"oblist", {AT_SYM, AT_SYM, AT_DEFSYM}},
    {"findertest", {}},
    {"midilist", {}},
    {"fontmap", {AT_SYM, AT_SYM}},
    {"genericfontmap", {AT_SYM, AT_SYM}},
    {"savefontmap", {AT_SYM, AT_SYM}},
    {"genericsavefontmap", {AT_SYM, AT_SYM}},
    {"fontinfo", {AT_LONG, AT_SYM}},
    {"fontinfomake", {AT_SYM}},
    {"fontinfomakecode", {AT_SYM}},
    {"newobj_border", {AT_GIMME}},
    {"listskinfiles", {AT_CANT}},
    {"db.reset", {}},
    {"userdb.reset", {}},
    {"userdb.purge", {}},
    {"exportobjects", {AT_DEFSYM}},
    {"showtour", {AT_SYM}},
    {"openlesson", {AT_GIMME}},
    {"recentfile", {AT_SYM, AT_SYM, AT_DEFLONG}},
    {"recentproject", {AT_SYM, AT_SYM, AT_DEFLONG}},
    {"dumppathcache", {}},
    {"pathtest", {AT_DEFSYM, AT_DEFLONG}},
    {"sendapppath", {AT_SYM}},
    {"setsearchpath", {AT_GIMME}},
    {"setsearchpath_nonrecursive", {AT_GIMME}},
    {"sethelppath", {AT_DEFSYM}},
    {"setactionpath", {AT_DEFSYM}},
    {"definesniffer", {AT_GIMME}},
    {"definekind", {AT_GIMME}},
    {"dumpkinds", {}},
    };
    // Returned by reference; the static lives until program exit, so callers may keep the
    // reference.
    return table;
}

// The messages registered after the documentation marker is cleared, in
// their order of registration.
const std::vector<std::string> kLate = {
    "dspstatus", "sendtonamed", "copysupportinfotoclipboard", "testing_dialogsuppress",
    "addfiletosearchpath", "removefilefromsearchpath", "kivopat_to_kivosnip", "setcolor",
    "installvideoengine", "testschedulepurge"};

// Names whose "undocumented" attribute must read 0. Every other table name outside kLate must read
// 1. A set is used because only membership matters here, not order.
const std::set<std::string> kDocumented = {
    "debug", "size", "preempt", "checkpreempt", "pupdate", "quit", "clean", "interval",
    "sendinterval", "getversion", "hidemenubar", "showmenubar", "kivoinwmenu", "paths",
    "externs", "dumppathcache", "refresh", "sendapppath", "seteventinterval",
    "geteventinterval", "setslop", "getslop", "setpollthrottle", "getpollthrottle",
    "setqueuethrottle", "getqueuethrottle", "setsysqelemthrottle", "getsysqelemthrottle",
    "objectfile", "fileformat", "midi", "system", "getsystem", "getarch", "runtime",
    "getruntime", "notypeinfo", "launchbrowser", "htmlref", "refreshrate", "getrefreshrate",
    "enablerefresh", "getenablerefresh", "setdefaultpatcherwidth", "getdefaultpatcherwidth",
    "setdefaultpatcherheight", "getdefaultpatcherheight", "hidecursor", "showcursor",
    "openfile", "closefile", "buildcollective", "fixwidthratio", "getfixwidthratio",
    "enablepathcache", "getenablepathcache"};

// Takes the class from the live application object rather than looking it up by name, so the tests
// check the class the object was actually built from.
t_class *kivo_class() {
    return object_class(app());
}

// Checks that the application object is reachable by each route: kivo_getobject, the "kivo"
// symbol's thing, its class name, the class registry, and the object registry in the "nobox"
// namespace.
TEST(KivoObject, MadeOnceBoundAndRegistered) {
    ASSERT_NE(app(), nullptr);
    // Every expectation below compares against app(), so if this call made a second object the
    // comparisons would fail.
    m_obj_init(); // a second start-up step changes nothing
    EXPECT_EQ(kivo_getobject(), app());
    EXPECT_EQ(S("kivo")->thing, app());
    EXPECT_EQ(object_classname(app()), S("kivo"));
    EXPECT_EQ(class_findbyname(S("nobox"), S("kivo")), kivo_class());

    t_symbol *name_space = nullptr, *name = nullptr;
    ASSERT_EQ(object_findregisteredbyptr(&name_space, &name, app()), KIVO_ERR_NONE);
    EXPECT_EQ(name_space, S("nobox"));
    EXPECT_EQ(object_findregistered(S("nobox"), name), app());

    // The legacy creator answers "#N"; the newest-object variable is
    // reachable by name; the video placeholder swallows anything.
    EXPECT_EQ(S("#N")->thing, &g_kivo_qnewobj);
    // The symbol is bound to the address of g_kivo_newest itself, not to the object it currently
    // holds, so lookups by name see later updates.
    EXPECT_EQ(S("g_kivo_newest")->thing, reinterpret_cast<t_object *>(&g_kivo_newest));
    t_object *vxm = S("vxm")->thing;
    ASSERT_NE(vxm, nullptr);
    // "vxm" and "voxim" must be bound to one and the same placeholder object.
    EXPECT_EQ(S("voxim")->thing, vxm);
    EXPECT_EQ(object_classname(vxm), S("voximdummy"));
    // The placeholder is no video library: its entry points are not there.
    EXPECT_EQ(obex_vxm_init(), 0);
    // The capture is created before the messages are sent, so anything the placeholder posts in
    // reply is recorded for the check below.
    kivo::test::PostCapture capture;
    // Two messages separated by a semicolon, each with a selector the placeholder has no method
    // for. Neither may produce captured text.
    eval("vxm whatever 1 2; voxim other");
    EXPECT_TRUE(capture.texts(1).empty());
}

// Values are read mostly through attribute getters, so the binding between each attribute and its
// record field is exercised too. The font-panel fields are read straight from the record.
TEST(KivoObject, FreshRecordHasItsInitialValues) {
    t_kivo *x = kivo_getrecord();
    ASSERT_NE(x, nullptr);
    // 2 is also the value that later tests restore after changing eventinterval, so this test
    // holds whatever order the tests run in.
    EXPECT_EQ(object_attr_getlong(app(), S("eventinterval")), 2);
    EXPECT_EQ(object_attr_getchar(app(), S("scrollbarmode")), 2);
    EXPECT_EQ(object_attr_getchar(app(), S("openkivozip")), 1);
    EXPECT_EQ(object_attr_getchar(app(), S("isruntime")), 1);
    EXPECT_EQ(object_attr_getchar(app(), S("islib")), 0);
    EXPECT_EQ(object_attr_getlong(app(), S("locked")), 1);
    // Symbols are compared by identity, so the attribute must hold the interned empty symbol.
    EXPECT_EQ(object_attr_getsym(app(), S("kivourlproxy")), S(""));
    EXPECT_EQ(object_attr_getfloat(app(), S("mixerlatency")), 30.0);
    EXPECT_EQ(object_attr_getfloat(app(), S("mixerramptime")), 10.0);
    EXPECT_EQ(object_attr_getchar(app(), S("quitting")), 0);
    // The record field starts null even though the attribute's "default" is "Arial" (checked in
    // the next test), so that default is not written into the record when it is created.
    EXPECT_EQ(x->fontpanelfontname, nullptr);
    EXPECT_EQ(x->fontpanelfontsize, 0.f);
    // Read through the kivo_getpbs accessor. The "getpbs" message is registered as AT_CANT, so it
    // is not sent as a typed message.
    EXPECT_EQ(kivo_getpbs(x), S("production"));
    EXPECT_EQ(object_attr_getlong(app(), S("kivoatstartup")), 1);
}

TEST(KivoObject, AttributesAreInvisibleAndCarryTheirDefaults) {
    const char *names[] = {"activewindow", "activenonfloatingwindow", "fontpanelfontname",
                           "fontpanelfontsize", "fontpanelfontface", "fontpanelfontcolor",
                           "quitting", "eventinterval", "mixerlatency", "mixerramptime",
                           "mixerparallel", "mixerasyncmode", "mixergbitmode", "openkivozip",
                           "scrollbarmode", "kivourlproxy", "isruntime", "islib", "locked"};
    for (const char *n : names) {
        // Tags every failure inside this iteration with the attribute's name.
        SCOPED_TRACE(n);
        t_object *attr = class_attr_get(kivo_class(), S(n));
        // ASSERT ends the test on the first absent attribute, because the calls after it would
        // receive a null attribute.
        ASSERT_NE(attr, nullptr);
        EXPECT_EQ(object_attr_getlong(attr, S("invisible")), 1);
        const std::string name = n;
        // rfind with position 0 is a prefix test. For example, "fontpanelfontsize" gives 0, so it
        // is closed, while "eventinterval" gives npos, so it is open. The closed set is the two
        // window attributes, the four fontpanel attributes and "quitting".
        bool closed = name == "activewindow" || name == "activenonfloatingwindow" ||
                      name.rfind("fontpanel", 0) == 0 || name == "quitting";
        // Masking with 512 and comparing against zero turns the flag word into a bool. That bool
        // must equal the name-based rule for both closed and open attributes.
        EXPECT_EQ((attr_getflags(reinterpret_cast<t_attr *>(attr)) & 512) != 0, closed);
    }
    // Defaults are read from each attribute object's own "default" attribute, not from the record.
    t_class *c = kivo_class();
    t_object *color = class_attr_get(c, S("fontpanelfontcolor"));
    EXPECT_EQ(object_attr_getsym(class_attr_get(c, S("fontpanelfontname")), S("default")),
              S("Arial"));
    EXPECT_EQ(object_attr_getfloat(class_attr_get(c, S("fontpanelfontsize")), S("default")), 12.0);
    double rgba[4] = {};
    // The getter returns the number of values it copied, which must be 4. Only alpha is checked,
    // and it must be 1.0.
    EXPECT_EQ(object_attr_getdouble_array(color, S("default"), 4, rgba), 4);
    EXPECT_EQ(rgba[3], 1.0);
    // The colour attribute also carries "paint" set to 1.
    EXPECT_EQ(object_attr_getlong(color, S("paint")), 1);
}

// A user-closed attribute refuses messages but not code.
TEST(KivoObject, ActiveWindowIsClosedToMessagesOpenToCode) {
    // Contrasts a typed message sent to a closed attribute with a direct setter call from code.
    t_kivo *x = kivo_getrecord();
    // The recorder serves only as a live object to store. Its recorded messages are not inspected.
    kivo::test::MessageRecorder recorder("", nullptr);
    t_object *window = recorder.object();
    t_atom a = kivo::test::O(window);
    // The attribute's name is used as the selector with one object atom. The record staying null
    // shows the message was refused.
    typedmess(app(), S("activewindow"), 1, &a);
    EXPECT_EQ(x->activewindow, nullptr);

    // From code the setter returns no error, writes the record field, and the getter returns the
    // same pointer.
    EXPECT_EQ(object_attr_setobj(app(), S("activewindow"), window), KIVO_ERR_NONE);
    EXPECT_EQ(x->activewindow, window);
    EXPECT_EQ(object_attr_getobj(app(), S("activewindow")), window);
    // Clears the pointer so the record no longer refers to the recorder object, which ends with
    // this test.
    object_attr_setobj(app(), S("activewindow"), nullptr);
    EXPECT_EQ(x->activewindow, nullptr);

    // The colour is closed too; from code its four numbers are kept.
    eval("kivo fontpanelfontcolor 1 1 1 1");
    EXPECT_EQ(x->fontpanelfontcolor[0], 0.0);
    double rgba[4] = {0.25, 0.5, 0.75, 1.0};
    object_attr_setdouble_array(app(), S("fontpanelfontcolor"), 4, rgba);
    EXPECT_EQ(x->fontpanelfontcolor[1], 0.5);
    EXPECT_EQ(x->fontpanelfontcolor[3], 1.0);
    // Puts the colour back to all zeros so the next run or test starts from the fresh state.
    double zero[4] = {};
    object_attr_setdouble_array(app(), S("fontpanelfontcolor"), 4, zero);

    // An open attribute takes a message.
    eval("kivo eventinterval 7");
    // The same message form reaches an open attribute and updates the record.
    EXPECT_EQ(x->eventinterval, 7);
    // Restores the initial value that FreshRecordHasItsInitialValues expects.
    object_attr_setlong(app(), S("eventinterval"), 2);
}

// Objects attached to the application object hear of attribute changes
// (the main-thread handler follows "eventinterval" this way).
struct Listener {
    // ob comes first, so the pointer object_alloc returns serves both as the t_object and as the
    // Listener.
    t_object ob;
    // Points at the vector owned by the test. The listener must be detached and freed before that
    // vector goes out of scope.
    std::vector<t_symbol *> *heard;
};
// The sender and the extra argument are ignored. Only "attr_modified" notices are kept, and the
// changed attribute's name is obtained by sending "getname" to data.
void listener_notify(Listener *x, t_symbol *, t_symbol *msg, void *, void *data) {
    if (msg == S("attr_modified"))
        x->heard->push_back(static_cast<t_symbol *>(object_method(data, S("getname"))));
}

TEST(KivoObject, AttachedObjectsHearOfAttributeChanges) {
    // The lambda-initialised static creates and registers the class only once per process, so
    // repeated runs of this test reuse it instead of registering the name again.
    static t_class *c = [] {
        t_class *k = class_new("kivoobj_test_listener", nullptr, nullptr, sizeof(Listener),
                               nullptr, 0);
        // "notify" is registered as AT_CANT, so it is called directly with C arguments; as_method
        // adapts the function's signature.
        class_addmethod(k, kivo::test::as_method(listener_notify), "notify", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    std::vector<t_symbol *> heard;
    auto *l = static_cast<Listener *>(object_alloc(c));
    l->heard = &heard;
    // ASSERT ends the test if attaching fails, because no notices could arrive.
    ASSERT_EQ(object_attach_byptr(l, app()), KIVO_ERR_NONE);
    // The setter message, not a direct attribute message, is expected to produce the attribute
    // notice.
    eval("kivo seteventinterval 9");
    object_detach_byptr(l, app());
    object_free(l);
    // Exact vector equality demands exactly one notice. A duplicate notice or a notice about
    // another attribute would fail the test.
    EXPECT_EQ(heard, std::vector<t_symbol *>{S("eventinterval")});
    EXPECT_EQ(kivo_getrecord()->eventinterval, 9);
    object_attr_setlong(app(), S("eventinterval"), 2);
}

TEST(KivoObject, DocumentationMarks) {
    t_class *c = kivo_class();
    // Returns the method's "undocumented" attribute object, or null if the method has none. An
    // absent method is reported with its name.
    auto mark = [&](const char *name) -> t_object * {
        t_object *mo = class_getmethod_object(c, S(name));
        EXPECT_NE(mo, nullptr) << name;
        return mo ? object_attr_get(mo, S("undocumented")) : nullptr;
    };
    // No null guard; only called for names that mark has already found.
    auto undocumented = [&](const char *name) {
        return object_attr_getlong(class_getmethod_object(c, S(name)), S("undocumented"));
    };
    // Spot checks: a documented method reads 0, an undocumented one reads 1, and a late-registered
    // method carries no mark at all.
    EXPECT_EQ(undocumented("size"), 0);
    EXPECT_EQ(undocumented("lockoverdrive"), 1);
    EXPECT_EQ(mark("dspstatus"), nullptr);

    for (const Expected &e : expected_table()) {
        SCOPED_TRACE(e.name);
        t_object *m = mark(e.name);
        // Methods registered after the marker is cleared must carry no mark, so they skip the
        // value check.
        if (std::find(kLate.begin(), kLate.end(), e.name) != kLate.end()) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        // For example, "size" is in kDocumented, so want is 0, while "lockoverdrive" is not, so
        // want is 1.
        long want = kDocumented.count(e.name) ? 0 : 1;
        EXPECT_EQ(undocumented(e.name), want);
    }
}

// Every selector is there with its argument types, in the order of the
// table with the last ten moved to the end.
TEST(KivoObject, MessageTableIsCompleteAndInOrder) {
    t_class *c = kivo_class();
    std::vector<std::string> want_order;
    // Builds the expected order: table order without the kLate names, followed by kLate in its own
    // order. For example, "dspstatus" is dropped where it sits after "setbadgeforcategory" and
    // reappears as the first of the final ten.
    for (const Expected &e : expected_table())
        if (std::find(kLate.begin(), kLate.end(), e.name) == kLate.end())
            want_order.push_back(e.name);
    want_order.insert(want_order.end(), kLate.begin(), kLate.end());

    std::set<std::string> expected_names;
    for (const Expected &e : expected_table()) {
        SCOPED_TRACE(e.name);
        expected_names.insert(e.name);
        // ASSERT stops at the first selector the class does not have, because m would be null.
        t_messlist *m = class_mess(c, S(e.name));
        ASSERT_NE(m, nullptr);
        EXPECT_NE(m->fun, nullptr);
        std::vector<int> types;
        // Reads at most eight type codes, stopping at the first zero, so a row of {} matches a
        // zero first slot. Codes beyond eight are not compared.
        for (int i = 0; i < 8 && m->type[i]; ++i) types.push_back(m->type[i]);
        EXPECT_EQ(types, e.types);
    }

    std::vector<std::string> order;
    // Walks the registration list up to messcount, stopping early at a null symbol. Entries not in
    // the table are skipped, so only the relative order of table names is compared.
    for (long i = 0; i < c->messcount && c->messlist[i].sym; ++i) {
        const char *n = c->messlist[i].sym->name;
        if (expected_names.count(n)) order.push_back(n);
    }
    // Equality also catches duplicates, because a name registered twice would appear twice in
    // order.
    EXPECT_EQ(order, want_order);
}

// Messages that belong to later work are accepted quietly; forwards reach
// their operation.
TEST(KivoObject, PendingMessagesAreAcceptedQuietly) {
    kivo::test::PostCapture capture;
    // Five messages in one string, none of which may produce captured text.
    eval("kivo paths; kivo newpatcher; kivo db.search foo; kivo openhelp foo; kivo v2");
    EXPECT_TRUE(capture.texts(1).empty());
    // Saves the current context so it can be put back after the forwarded "setcontext" changes it.
    long ctx = utils_getcontextnumber();
    eval("kivo setcontext 42");
    EXPECT_EQ(utils_getcontextnumber(), 42);
    // Restores the saved context so later tests run in the context they started with.
    utils_setcontext(nullptr, ctx);
}

} // namespace
