// Category owners and the browser model over a small fixture of the file
// database: the shared SQL conditions (run on SQLite, so that broken SQL
// shows), the model's debounce and result dictionaries, the owners' rows,
// labels and details, and the index's metadata of audio files and pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "browser/browsermodel.h"
#include "browser/categoryowner.h"
#include "browser/filemeta.h"
#include "browser/owners_internal.h"
#include "kivo/database.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "virtual_time.h"

namespace unit_browser_categoryowner {
namespace {

namespace fs = std::filesystem;
using kivo::test::S;

// Runs one SQL statement on the file database and fails the current test with the statement shown
// when the query returns nonzero. Any result object is freed at once, so only the statement's side
// effect on the tables is kept.
void exec(const std::string &sql) {
    t_db_result *r = nullptr;
    ASSERT_EQ(db_query_direct(kivodb_getdb(), &r, sql.c_str()), 0) << sql;
    if (r) object_free(r);
}

// The first column of every row of a query, or {"<error>"}.
std::vector<std::string> column(const std::string &sql) {
    // A failed query and a missing result both collapse to the single row "<error>". Tests can
    // therefore compare a broken statement against a list of expected filenames, where it can
    // never match.
    t_db_result *r = nullptr;
    if (db_query_direct(kivodb_getdb(), &r, sql.c_str()) != 0 || !r) return {"<error>"};
    std::vector<std::string> out;
    // A NULL cell becomes "<null>", so a missing value still takes a place in the list and the row
    // count is kept.
    for (long i = 0; i < db_result_numrecords(r); ++i) {
        const char *v = db_result_string(r, i, 0);
        out.emplace_back(v ? v : "<null>");
    }
    object_free(r);
    return out;
}

std::string text_of(t_dictionary *d, const char *key) {
    t_atom a;
    if (!d || dictionary_getatom(d, gensym(key), &a) != KIVO_ERR_NONE) return "<none>";
    if (atom_gettype(&a) == AT_SYM) return atom_getsym(&a)->name;
    if (atom_gettype(&a) == AT_LONG) return "#" + std::to_string(atom_getlong(&a));
    if (atom_gettype(&a) == AT_OBJ) {
        auto *o = static_cast<t_object *>(atom_getobj(&a));
        if (object_classname(o) == gensym("string")) return string_getptr(reinterpret_cast<t_string *>(o));
    }
    return "<other>";
}

// Collects the row dictionaries held in the "results" array. They are read from the array and not
// copied, so callers use them only until they free the results dictionary. Without a "results"
// array the list is empty.
std::vector<t_dictionary *> rows_of(t_dictionary *results) {
    std::vector<t_dictionary *> out;
    t_object *a = nullptr;
    if (!results || dictionary_getatomarray(results, gensym("results"), &a) != KIVO_ERR_NONE) return out;
    auto *arr = reinterpret_cast<t_atomarray *>(a);
    for (t_atom_long i = 0; i < arr->count; ++i) out.push_back(static_cast<t_dictionary *>(atom_getobj(&arr->atoms[i])));
    return out;
}

// One "displayname" entry per row, kept in result order, so the tests check both the membership
// and the ordering of the rows.
std::vector<std::string> display_names(t_dictionary *results) {
    std::vector<std::string> out;
    for (t_dictionary *r : rows_of(results)) out.push_back(text_of(r, "displayname"));
    return out;
}

// Returns the registered owner for a category and class namespace. The object starts as nullptr,
// so an unknown category yields nullptr.
t_object *owner(const char *category, const char *ns = "box") {
    t_object *o = nullptr;
    categoryowner_lookup(S(category), S(ns), &o);
    return o;
}

// Fills a buffer of CATEGORYOWNER_CONDITION_SIZE bytes with the filter's SQL fragment and copies
// it into a std::string. The expected strings show that an empty text gives an empty fragment, and
// a filled one starts with "AND" so it can be appended to a WHERE clause.
std::string condition(const char *column, const char *text, long flags) {
    char out[CATEGORYOWNER_CONDITION_SIZE];
    categoryowner_setfiltercondition(out, column, S(text), flags);
    return out;
}

// A fixture of `_things` for the suite; the run's rows come back after it.
class OwnerDb : public ::testing::Test {
protected:
    // Runs once for the whole suite. It copies the live `_things` rows aside, empties the table
    // and inserts the fixture, so every test sees exactly these fifteen rows.
    static void SetUpTestSuite() {
        ASSERT_NE(kivodb_getdb(), nullptr);
        // Drops any copy left by a run that stopped before teardown, so the CREATE below does not
        // fail on an existing table.
        exec("DROP TABLE IF EXISTS _owner_saved_things");
        exec("CREATE TABLE _owner_saved_things AS SELECT * FROM _things");
        exec("DELETE FROM _things");
        // Each string is the first seven values of one row, ready for the VALUES list. Quotes
        // inside names are doubled ('o''b') to stay inside the SQL literal. The audio metadata
        // covers durations of 599, 600 and 8500, a missing value, unparsable JSON and wrongly
        // typed fields.
        const char *rows[] = {
            // _filename, _path, _name, _kind, _package, _meta, _text
            "'kr.Oscillator.kivopat', '/p/KLOR/clippings/synths', 'kr.Oscillator', 'clipping', 'KLOR', NULL, "
            "'Tone ## a sine & saw oscillator ## misc'",
            "'Noise.kivopat', '/p/KLOR/clippings/synths', 'Noise', 'clipping', 'KLOR', NULL, NULL",
            "'kr.Filter.kivopat', '/p/KLOR/clippings/fx', 'kr.Filter', 'clipping', 'KLOR', NULL, NULL",
            "'short.wav', '/snd', 'short', 'audiofile', NULL, '{\"duration\": 599, \"channels\": 1, \"format\": "
            "\"WAV\"}', NULL",
            "'exact.wav', '/snd', 'exact', 'audiofile', NULL, '{\"duration\": 600, \"channels\": 2, \"format\": "
            "\"AIFF\"}', NULL",
            "'long.wav', '/snd', 'long', 'audiofile', NULL, '{\"duration\": 8500, \"channels\": 6}', NULL",
            "'nometa.wav', '/snd', 'nometa', 'audiofile', NULL, NULL, NULL",
            "'garbage.wav', '/snd', 'garbage', 'audiofile', NULL, '{not json', NULL",
            "'absurd.wav', '/snd', 'absurd', 'audiofile', NULL, '{\"duration\": \"soon\", \"channels\": -3}', NULL",
            "'2019', '/snd', '2019', 'audiofile', NULL, '{\"duration\": 1000}', NULL",
            "'o''b.wav', '/snd', 'o''b', 'audiofile', NULL, '{\"duration\": 1000}', NULL",
            "'a_b.wav', '/snd', 'a_b', 'audiofile', NULL, '{\"duration\": 1000}', NULL",
            "'axb.wav', '/snd', 'axb', 'audiofile', NULL, '{\"duration\": 1000}', NULL",
            "'a,b;c$d @e.wav', '/snd', 'a,b;c$d @e', 'audiofile', NULL, '{\"duration\": 1000}', NULL",
            "'Comp<1>&.kvoplug', '/plug', 'Comp', 'audioplugin', NULL, NULL, NULL",
        };
        // Every row gets an empty _status and 'Dynamics' as _typedesc, appended after the seven
        // values above.
        for (const char *r : rows)
            exec(std::string("INSERT INTO _things (_filename, _path, _name, _kind, _package, _meta, _text, _status, "
                             "_typedesc) VALUES (") +
                 r + ", '', 'Dynamics')");
    }
    // Puts the saved rows back and drops the copy, leaving `_things` as the suite found it. It
    // returns early when no database is open.
    static void TearDownTestSuite() {
        if (!kivodb_getdb()) return;
        exec("DELETE FROM _things");
        exec("INSERT INTO _things SELECT * FROM _owner_saved_things");
        exec("DROP TABLE _owner_saved_things");
    }

};

// ---- shared conditions

TEST(CategoryOwnerConditions, FilterConditionText) {
    // The cases show the flag's effect on _name. With flags 1 a second pattern also matches the
    // text after a dot. With flags 0 and the two-character text "ab", only the prefix pattern is
    // produced. An empty text adds no condition at all.
    struct Case {
        const char *column, *text;
        long flags;
        const char *want;
    } cases[] = {
        {"_filename", "osc", 0, "AND ( _filename LIKE 'osc%' OR _filename LIKE '%osc%' )"},
        {"_name", "ab", 1, "AND ( _name LIKE 'ab%' OR _name LIKE '%.ab%' )"},
        {"_name", "ab", 0, "AND _name LIKE 'ab%'"},
        {"_filename", "", 0, ""},
        // Escapes for LIKE: a backslash before the wildcard, ESCAPE on each pattern.
        {"_filename", "a_", 0, "AND ( _filename LIKE 'a\\_%' ESCAPE '\\' OR _filename LIKE '%a\\_%' ESCAPE '\\' )"},
        // A quote is doubled, never ends the literal.
        {"_filename", "o'b", 0, "AND ( _filename LIKE 'o''b%' OR _filename LIKE '%o''b%' )"},
    };
    // The text is streamed after a failure, so the failing case is named in the output.
    for (const auto &c : cases) EXPECT_EQ(condition(c.column, c.text, c.flags), c.want) << c.text;
    char out[CATEGORYOWNER_CONDITION_SIZE];
    // A nonzero flag leaves the condition empty, while zero excludes paths that start with 'MVN:/'
    // or './' and paths containing 'examples'.
    categoryowner_setfactorycontentcondition(out, 1);
    EXPECT_STREQ(out, "");
    categoryowner_setfactorycontentcondition(out, 0);
    EXPECT_STREQ(out, "AND (_path NOT LIKE 'MVN:/%%' AND _path NOT LIKE './%%' AND _path NOT LIKE '%%examples%%')");
}

// Runs each fragment inside a real SELECT, so quoting or escaping that breaks the SQL shows up as
// "<error>" rather than only as a string mismatch.
TEST_F(OwnerDb, FilterConditionsFindWhatWasTypedAndStayWholeSql) {
    auto files = [](const std::string &cond) {
        return column("SELECT _filename FROM _things WHERE _kind IS 'audiofile' " + cond + " ORDER BY _filename");
    };
    // Only "o'b.wav" comes back, showing the doubled quote is read as a quote character by SQLite.
    EXPECT_EQ(files(condition("_filename", "o'b", 0)), std::vector<std::string>{"o'b.wav"});
    // "axb.wav" is also in the fixture; it would match if the underscore were left as LIKE's
    // single-character wildcard.
    EXPECT_EQ(files(condition("_filename", "a_b", 0)), std::vector<std::string>{"a_b.wav"}) << "'_' is no wildcard";
    EXPECT_EQ(files(condition("_filename", "b;c$", 0)), std::vector<std::string>{"a,b;c$d @e.wav"});
    // Texts longer than the buffer are shortened, the SQL never: quotes and
    // escapes near the cut stay paired.
    for (const std::string &fill : {std::string(600, 'x'), std::string(300, '\''), std::string(400, '_') + "\\"}) {
        // The three fills are long plain text, a run of quotes that each double when escaped, and
        // underscores that each gain a backslash, followed by a trailing backslash. All of them
        // exceed the buffer.
        const std::string c = condition("_filename", fill.c_str(), 0);
        // The fragment must fit the buffer including its terminator, so its length stays strictly
        // below the size.
        EXPECT_LT(c.size(), static_cast<size_t>(CATEGORYOWNER_CONDITION_SIZE));
        EXPECT_NE(files(c), std::vector<std::string>{"<error>"}) << c;
    }
}

// The cases show the rule: the text between the first two "##" markers, trimmed, becomes
// "description", and with fewer than two markers no key is added.
TEST(CategoryOwnerConditions, DescriptionBetweenDoubleHashes) {
    struct Case {
        const char *text;
        const char *want;
    } cases[] = {
        {"Tone ## a sine oscillator ## misc", "a sine oscillator"},
        {"##plain##", "plain"},
        {"only ## one marker", "<none>"},
        {"no marker", "<none>"},
    };
    for (const auto &c : cases) {
        t_dictionary *d = dictionary_new();
        categoryowner_append_description(c.text, d);
        EXPECT_EQ(text_of(d, "description"), c.want) << c.text;
        object_free(d);
    }
    t_dictionary *d = dictionary_new();
    // A 700-character description comes back cut to 510 characters, so a stored description is
    // bounded whatever the input length.
    categoryowner_append_description(("## " + std::string(700, 'd') + " ##").c_str(), d);
    EXPECT_EQ(text_of(d, "description").size(), 510u);
    object_free(d);
}

// A lookup is keyed on both category and namespace: the same pair returns the same object, and
// another namespace returns a different one.
TEST(CategoryOwnerRegistry, OneOwnerPerCategoryAndNameSpace) {
    t_object *a = owner("browseklor", "box");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(owner("browseklor", "box"), a);
    EXPECT_NE(owner("browseklor", "dsp.quib"), a);
    EXPECT_EQ(owner("no_such_category"), nullptr);
    EXPECT_EQ(object_attr_getsym(a, S("label")), S("KLOR"));
    EXPECT_EQ(object_attr_getlong(a, S("rowheight")), 20);
    // The audio owner has no details area, so it has no such attribute.
    EXPECT_EQ(object_attr_get(owner("browser_audio"), S("detailsheight")), nullptr);
}

// ---- the model

struct Listener {
    // The t_object header must come first so the framework can treat a Listener as an object of
    // the class registered in SetUp.
    t_object ob;
};
// Clones are kept because the notification dictionary is only borrowed during the call. TearDown
// frees each clone.
std::vector<t_dictionary *> g_notes; // clones of each "results" notification

// Records only "results" messages. A null payload is stored as nullptr, so the count of
// notifications stays right even without data.
t_kivo_err listener_notify(Listener *, t_symbol *, t_symbol *msg, void *, void *data) {
    if (msg == S("results")) g_notes.push_back(data ? dictionary_clone(static_cast<t_dictionary *>(data)) : nullptr);
    return KIVO_ERR_NONE;
}

class Model : public OwnerDb {
protected:
    void SetUp() override {
        // The class is created and registered once per process. Registering it again in every
        // SetUp would register the same name twice.
        static t_class *c = nullptr;
        if (!c) {
            c = class_new("kvt_modellistener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
            class_addmethod(c, kivo::test::as_method(listener_notify), "notify", AT_CANT, 0);
            class_register(S("nobox"), c);
        }
        listener = static_cast<t_object *>(object_alloc(c));
        model = static_cast<t_object *>(object_new(S("nobox"), S("browsermodel")));
        ASSERT_NE(model, nullptr);
        // Attaching the listener to the model routes the model's notifications to listener_notify,
        // which fills g_notes.
        object_attach_byptr(listener, model);
    }
    void TearDown() override {
        if (model) object_free(model);
        object_free(listener);
        for (t_dictionary *d : g_notes)
            if (d) object_free(d);
        g_notes.clear();
    }
    // Builds the query dictionary the model expects (category, text and the "box" namespace) and
    // frees it after the call. The assertions below show no answer arrives until time is run on.
    void query(const char *category, const char *text) {
        t_dictionary *q = dictionary_new();
        dictionary_appendsym(q, S("category"), S(category));
        dictionary_appendsym(q, S("text"), S(text));
        dictionary_appendsym(q, S("classnamespace"), S("box"));
        object_method(model, S("query"), q);
        object_free(q);
    }
    // Moves time on in 1 ms steps, running due clocks, then the queue.
    void run_for(double ms) {
        // Each millisecond moves both the virtual clock and the scheduler's time, so debounce
        // clocks fire at the right tick. Queued main-thread work only runs once, at the end.
        for (double t = 0; t < ms; ++t) {
            now += 1;
            vt.advance(1);
            scheduler_run(scheduler_getglobal(), now);
        }
        // Runs the steps the fired clocks queued. Without this call no notification would reach
        // the listener.
        kivo::app::mainpump_service();
    }
    // The virtual clock and `now` both start at 1000, so the scheduler time passed in stays in
    // step with the clock.
    kivo::test::VirtualTime vt{1000.0};
    double now = 1000.0;
    t_object *listener = nullptr;
    t_object *model = nullptr;
};

// The timings bound the delay. Nothing arrives 5 ms after the second query, yet one answer arrives
// 15 ms after it. That answer lists only "Oscillator", because the earlier "Filter" query was
// replaced rather than answered.
TEST_F(Model, QueriesWithinTheDelayAreAnsweredOnceForTheLast) {
    query("browseklor", "Filter");
    run_for(5);
    EXPECT_TRUE(g_notes.empty());
    query("browseklor", "Osc");
    run_for(5);
    EXPECT_TRUE(g_notes.empty()) << "the second query moved the clock";
    run_for(10);
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(display_names(g_notes[0]), std::vector<std::string>{"Oscillator"});
    EXPECT_EQ(display_names(browsermodel_getresults(model)), std::vector<std::string>{"Oscillator"});
    // A category without an owner repeats the results before it.
    query("no_such_category", "");
    // The third query uses a category with no owner, and its notification carries the previous
    // results unchanged.
    run_for(15);
    ASSERT_EQ(g_notes.size(), 2u);
    EXPECT_EQ(display_names(g_notes[1]), std::vector<std::string>{"Oscillator"});
}

TEST_F(Model, AStepQueuedForAFreedModelDoesNothing) {
    query("browseklor", "");
    // Twelve ticks let the debounce clock fire, but the main pump is not run, so the results step
    // stays queued.
    for (int i = 0; i < 12; ++i) {
        now += 1;
        vt.advance(1);
        scheduler_run(scheduler_getglobal(), now);
    }
    // The model is freed between queuing and running the step. The queued step must then neither
    // notify nor touch the freed model.
    object_free(model); // its results step is queued, not yet run
    model = nullptr;
    kivo::app::mainpump_service();
    EXPECT_TRUE(g_notes.empty());
}

TEST_F(OwnerDb, ResultDictionariesKeepNamesAsTheyAre) {
    t_dictionary *extra = dictionary_new(); // no duration range: every file with metadata
    // Builds results directly, without the model or its debounce, for the audio owner with an
    // empty text. Row order follows _name as described below.
    t_dictionary *r = browsermodel_createresults(S("browser_audio"), S(""), S("box"), extra);
    std::vector<std::string> files;
    for (t_dictionary *row : rows_of(r)) files.push_back(text_of(row, "filename"));
    // Sorted by _name; the digits-only name reads as a number; punctuation
    // survives; rows without readable metadata leave no gap.
    EXPECT_EQ(files, (std::vector<std::string>{"#2019", "a,b;c$d @e.wav", "a_b.wav", "absurd.wav", "axb.wav",
                                               "exact.wav", "long.wav", "o'b.wav", "short.wav"}));
    object_free(r);
    object_free(extra);
}

// ---- owners

TEST_F(OwnerDb, KlorClippingsShowTheirShortNameAndEscapedDescription) {
    // The displayed name is "Oscillator" for the row named kr.Oscillator, so the owner drops the
    // "kr." prefix.
    t_object *o = owner("browseklor");
    t_object *m = static_cast<t_object *>(object_new(S("nobox"), S("browsermodel")));
    // A throwaway model runs the owner's base query once. The tabs read next come from the folders
    // below the clippings directory, here "fx" and "synths".
    object_method(m, S("basequery"), S("browseklor"), S("box")); // once per owner: folders stay as they were
    object_free(m);
    t_dictionary *tabs = nullptr;
    object_method(o, S("filtertab"), &tabs);
    t_object *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(tabs, S("tabs"), &arr), KIVO_ERR_NONE);
    std::vector<std::string> labels;
    auto *a = reinterpret_cast<t_atomarray *>(arr);
    for (t_atom_long i = 0; i < a->count; ++i)
        labels.push_back(text_of(static_cast<t_dictionary *>(atom_getobj(&a->atoms[i])), "label"));
    EXPECT_EQ(labels, (std::vector<std::string>{"All", "fx", "synths"}));

    t_dictionary *cond = nullptr;
    // Passing 2 selects the third tab, "synths", and the owner returns the matching condition
    // dictionary. The test frees it at the end.
    object_method(o, S("ouc_dictionary"), reinterpret_cast<void *>(2), nullptr, &cond);
    t_dictionary *r = browsermodel_createresults(S("browseklor"), S(""), S("box"), cond);
    ASSERT_EQ(display_names(r), std::vector<std::string>{"Oscillator"}) << "Noise lacks kr., Filter is in fx";
    char *text = nullptr;
    char freeflag = 1;
    // The details are the text between the "##" markers of _text, with "&" escaped for markup.
    object_method(o, S("makedetails"), rows_of(r)[0], &text, &freeflag);
    EXPECT_STREQ(text, "a sine &amp; saw oscillator");
    // A zero flag tells the caller not to free the returned text.
    EXPECT_EQ(freeflag, 0);
    object_free(r);
    object_free(cond);
}

TEST_F(OwnerDb, AudioDurationRangeAndLabels) {
    t_object *o = owner("browser_audio");
    // The starting slider (25, 75): 600 ms to 8,500 ms, the maximum excluded.
    t_dictionary *cond = nullptr;
    // The owner's condition for the default slider carries "maxduration" as a float. 8500 is the
    // value the results must stay below.
    object_method(o, S("ouc_dictionary"), nullptr, nullptr, &cond);
    t_atom a;
    ASSERT_EQ(dictionary_getatom(cond, S("maxduration"), &a), KIVO_ERR_NONE);
    EXPECT_EQ(atom_gettype(&a), AT_FLOAT);
    EXPECT_DOUBLE_EQ(atom_getfloat(&a), 8500);
    t_dictionary *r = browsermodel_createresults(S("browser_audio"), S(""), S("box"), cond);
    std::vector<std::string> names = display_names(r);
    // The bound checks run on both sides. 600 ("exact") is inside, 599 ("short") falls under the
    // minimum, and 8500 ("long") is cut by the excluded maximum.
    EXPECT_EQ(std::count(names.begin(), names.end(), "exact"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "short"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "long"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "absurd"), 0) << "no usable duration, a range is set";
    char *text = nullptr;
    char freeflag = 1;
    // Details of the 600 ms, two-channel AIFF row: the duration is shown as 0.6 seconds and two
    // channels as "Stereo".
    for (t_dictionary *row : rows_of(r))
        if (text_of(row, "displayname") == "exact") object_method(o, S("makedetails"), row, &text, &freeflag);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Name: exact.wav<br/><br/>Format: AIFF<br/>Length: 0.6 seconds<br/>Stereo");
    object_free(r);
    object_free(cond);

    // Slider positions map to durations: position 127 gives 1,200,000 ms and position 36 gives 200
    // ms. The label cases below show short values written in samples or ms and longer ones in
    // seconds.
    EXPECT_DOUBLE_EQ(audio_categoryowner_duration(127), 1200000);
    EXPECT_DOUBLE_EQ(audio_categoryowner_duration(36), 200);
    const struct {
        long index;
        const char *label;
    } labels[] = {{15, "600 samples"}, {39, "275 ms"}, {63, "1.1 seconds"}, {87, "3.5 seconds"}, {111, "16 seconds"}};
    for (const auto &l : labels) {
        char out[64];
        audio_categoryowner_durationlabel(l.index, out, sizeof out);
        EXPECT_STREQ(out, l.label);
    }
}

TEST(CategoryOwnerVideo, MoviesAreReadWithTheShorterSideAt120) {
    const struct {
        long w, h, ww, wh;
    } cases[] = {{1920, 1080, 213, 120}, {1080, 1920, 120, 213}, {100, 80, 100, 80}, {0, 0, 0, 0}};
    for (const auto &c : cases) {
        long w = -1, h = -1;
        // The shorter side is scaled to 120 and the other keeps the ratio. For example, 1920x1080
        // becomes 1920*120/1080 = 213.3, which is truncated to 213 by 120. A 100x80 movie stays as
        // it is, so smaller frames are not enlarged. 0x0 stays 0x0.
        clipview_fitsize(c.w, c.h, 120, &w, &h);
        EXPECT_EQ(w, c.ww) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.wh) << c.w << "x" << c.h;
    }
    // Without a movie library the owner still answers, with posters only.
    t_object *o = owner("browser_video");
    ASSERT_NE(o, nullptr);
    object_method(o, S("results_customize"), nullptr);
    // `s` starts non-null, so the check below shows supplyimage set it to nullptr for the file.
    t_jsurface *s = reinterpret_cast<t_jsurface *>(1);
    char file[] = "nomovie.mov";
    object_method(o, S("supplyimage"), reinterpret_cast<void *>(3), file, nullptr, &s);
    EXPECT_EQ(s, nullptr);
    // The calls for preview and close return normally here, even with null arguments and a file
    // that is not a movie.
    object_method(o, S("playpreview"), nullptr, reinterpret_cast<void *>(3), file, nullptr, reinterpret_cast<void *>(1));
    object_method(o, S("close"));
}

// Only the 'audioplugin' row of the fixture matches this owner. The expected details escape "<",
// ">" and "&" of its filename inside bold markup.
TEST_F(OwnerDb, PluginDetailsEscapeTheName) {
    t_dictionary *r = browsermodel_createresults(S("browser_plugin"), S(""), S("box"), nullptr);
    ASSERT_EQ(rows_of(r).size(), 1u);
    char *text = nullptr;
    char freeflag = 1;
    object_method(owner("browser_plugin"), S("makedetails"), rows_of(r)[0], &text, &freeflag);
    EXPECT_STREQ(text, "<b>Comp&lt;1&gt;&amp;.kvoplug</b><br />");
    object_free(r);
}

// ---- operators from the fixture dictionary

TEST(CategoryOwnerOperators, ListedFromTheOperatorDictionary) {
    // Reads the operator dictionary from the source tree. path_frompathname splits the full path
    // into a path id and a file name for dictionary_read.
    const std::string file = std::string(KIVO_SOURCE_DIR) + "/tests/data/browser/dsp_operators.json";
    t_dictionary *ops = nullptr;
    short path = 0;
    char name[KIVO_FILENAME_MAX];
    ASSERT_EQ(path_frompathname(file.c_str(), &path, name), 0);
    ASSERT_EQ(dictionary_read(name, path, &ops), KIVO_ERR_NONE);
    // Registers the class names in the "dsp.quib" namespace. "newobj" is registered too, and the
    // listing below leaves it out.
    for (const char *cls : {"newobj", "cycle", "phasor", "accum", "cycle.fast"}) {
        t_class *c = class_new(cls, nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(S("dsp.quib"), c);
    }
    t_object *o = owner("browsequibop_dsp");
    ASSERT_NE(o, nullptr);
    // finalize runs before any listing, ahead of every query in this test.
    object_method(o, S("finalize"));
    auto listed = [&](const char *text, t_dictionary *cond) {
        t_dictionary *r = browsermodel_createresults(S("browsequibop_dsp"), S(text), S("box"), cond);
        std::vector<std::string> out = display_names(r);
        object_free(r);
        return out;
    };
    {
        kivo::test::PostCapture posts;
        // While nothing is bound to the namespace symbol, the owner lists no rows and posts the
        // captured message.
        EXPECT_TRUE(listed("", nullptr).empty()) << "no dictionary bound: no rows";
        bool said = false;
        for (const auto &e : posts.take()) said |= e.text == "quibop_dsp can't get operator dictionary";
        EXPECT_TRUE(said);
    }
    // The owner reads the dictionary through the "thing" field of the namespace symbol. It is
    // reset to nullptr before the dictionary is freed, so no freed pointer is left behind.
    S("dsp.quib")->thing = reinterpret_cast<t_object *>(ops);
    t_dictionary *tabs = nullptr;
    object_method(o, S("filtertab"), &tabs);
    t_object *arr = nullptr;
    dictionary_getatomarray(tabs, S("tabs"), &arr);
    // Three tabs come from the dictionary: "All", then two categories.
    EXPECT_EQ(reinterpret_cast<t_atomarray *>(arr)->count, 3) << "All, Oscillators, Math";
    // All class names but "newobj", sorted; two characters match the start,
    // three also inside.
    EXPECT_EQ(listed("", nullptr), (std::vector<std::string>{"accum", "cycle", "cycle", "phasor"}));
    EXPECT_EQ(listed("cy", nullptr), (std::vector<std::string>{"cycle", "cycle"}));
    EXPECT_EQ(listed("has", nullptr), (std::vector<std::string>{"phasor"}));
    t_dictionary *cond = nullptr;
    // Tab 1 limits the list to one category, which leaves "cycle" and "phasor".
    object_method(o, S("ouc_dictionary"), reinterpret_cast<void *>(1), nullptr, &cond);
    EXPECT_EQ(listed("", cond), (std::vector<std::string>{"cycle", "phasor"}));
    object_free(cond);
    S("dsp.quib")->thing = nullptr;
    object_free(ops);
}

// ---- snippets: "Remove" asks, and deletes only the chosen result's file

long g_answer = 0;
std::string g_asked;
// The confirm callback for the owner. It records the name it was asked about and returns the
// preset answer, where 0 declines and 1 accepts.
long answer(const char *name) {
    g_asked = name;
    return g_answer;
}

// The t_object header comes first, as for Listener, so the panel can be allocated as a registered
// class.
struct Panel {
    t_object ob;
};
t_dictionary *g_result = nullptr;
// Every index returns the same prepared result, so the owner always acts on the "riff" entry.
void *panel_getnthresult(Panel *, long) { return g_result; }

TEST(CategoryOwnerSnippets, RemoveAsksFirst) {
    // The process id in the directory name keeps parallel runs apart.
    const fs::path dir = fs::temp_directory_path() / ("kvt_snip_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "riff.kivosnip";
    std::ofstream(file) << "{}";
    g_result = dictionary_new();
    dictionary_appendsym(g_result, S("filename"), S("riff.kivosnip"));
    dictionary_appendsym(g_result, S("displayname"), S("riff"));
    t_dictionary *meta = dictionary_new();
    // The owner builds the file's full path from "path" inside the result's "metadata" together
    // with "filename".
    dictionary_appendstring(meta, S("path"), dir.c_str());
    dictionary_appenddictionary(g_result, S("metadata"), reinterpret_cast<t_object *>(meta));
    static t_class *pc = nullptr;
    // Registered only once, for the same reason as the listener class.
    if (!pc) {
        pc = class_new("kvt_snippetpanel", nullptr, nullptr, sizeof(Panel), nullptr, 0);
        class_addmethod(pc, kivo::test::as_method(panel_getnthresult), "getnthresult", AT_CANT, 0);
        class_register(S("nobox"), pc);
    }
    auto *panel = static_cast<t_object *>(object_alloc(pc));
    t_object *o = owner("browser_snippet");
    // Replaces the owner's confirmation with answer(). It is reset to nullptr at the end of the
    // test.
    snippet_categoryowner_setconfirm(answer);

    long count = 0;
    t_symbol **items = nullptr;
    // The menu has one item, "Remove" followed by the display name. The returned array is freed by
    // the caller with sysmem_freeptr.
    object_method(o, S("getcontextmenu"), panel, nullptr, &count, &items);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(items[0]->name, "Remove riff");
    sysmem_freeptr(items);
    t_symbol *drag = nullptr;
    // The name for dragging is the full path, directory plus filename.
    object_method(o, S("getname"), panel, nullptr, S("riff.kivosnip"), &drag);
    EXPECT_EQ(drag->name, (dir / "riff.kivosnip").string());

    g_answer = 0;
    // A null item means the first menu entry. Declining keeps the file, and the question uses the
    // display name "riff".
    object_method(o, S("contextmenu"), panel, nullptr, nullptr);
    EXPECT_EQ(g_asked, "riff");
    EXPECT_TRUE(fs::exists(file)) << "declined: the file stays";
    g_asked.clear();
    g_answer = 1;
    // Item 4 lies beyond the single entry, so the owner neither asks nor deletes.
    object_method(o, S("contextmenu"), panel, nullptr, reinterpret_cast<void *>(4));
    EXPECT_TRUE(g_asked.empty()) << "an item the menu does not have does nothing";
    EXPECT_TRUE(fs::exists(file));
    // The first item with a yes answer deletes the file.
    object_method(o, S("contextmenu"), panel, nullptr, nullptr);
    EXPECT_FALSE(fs::exists(file));

    snippet_categoryowner_setconfirm(nullptr);
    object_free(panel);
    object_free(g_result);
    g_result = nullptr;
    fs::remove_all(dir);
}

// ---- the index's metadata

void write_wav(const fs::path &p, int channels, int rate, int frames) {
    std::ofstream out(p, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    // The data holds 16-bit samples, so its size in bytes is frames * channels * 2. For example,
    // 26460 frames of one channel take 52920 bytes.
    const uint32_t data = static_cast<uint32_t>(frames * channels * 2);
    out << "RIFF";
    // The RIFF size counts everything after this field: "WAVE", the 24-byte fmt chunk, the 8-byte
    // data header and the data itself, which comes to 36 plus the data.
    u32(36 + data);
    out << "WAVEfmt ";
    // A 16-byte fmt chunk with format 1, which is PCM.
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    // Byte rate and block size follow from 2 bytes per sample for each channel.
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    out << "data";
    u32(data);
    // The samples are silence; only the header values matter to the metadata reader.
    out << std::string(data, '\0');
}

TEST(FileIndexMeta, AudioAndPictureHeaders) {
    const fs::path dir = fs::temp_directory_path() / ("kvt_meta_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // 26460 frames at 44100 Hz is 0.6 s, which the index reports as "duration": 600.000.
    write_wav(dir / "tone.wav", 1, 44100, 26460); // 600 ms
    // Starts with RIFF but is no wave file; its metadata must come out empty.
    std::ofstream(dir / "broken.wav") << "RIFF....not a wave";
    {
        // Two PNG headers, one for each case; the expected dimensions are listed in the cases
        // below.
        std::ofstream png(dir / "pic.png", std::ios::binary);
        const unsigned char head[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                      0,    0,   1,   0x2C, 0, 0, 0, 0x64};
        png.write(reinterpret_cast<const char *>(head), sizeof head);
        std::ofstream zero(dir / "zero.png", std::ios::binary);
        const unsigned char z[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0, 0, 0, 0, 0, 0, 0, 5};
        zero.write(reinterpret_cast<const char *>(z), sizeof z);
    }
    const struct {
        const char *file, *kind, *want;
    } cases[] = {
        {"tone.wav", "audiofile", "{\"format\": \"WAV\", \"duration\": 600.000, \"channels\": 1, \"samplerate\": 44100}"},
        {"broken.wav", "audiofile", ""},
        {"missing.wav", "audiofile", ""},
        {"pic.png", "imagefile", "{\"dimensions\": [300, 100]}"},
        {"zero.png", "imagefile", ""},
        {"tone.wav", "textfile", ""},
    };
    // An empty string means no metadata. That is what comes back for the broken file, the missing
    // file, the second picture, and a valid wave indexed as 'textfile'.
    for (const auto &c : cases) EXPECT_EQ(kivodb_filemeta((dir / c.file).string(), c.kind), c.want) << c.file;
    fs::remove_all(dir);
}

} // namespace
} // namespace unit_browser_categoryowner
