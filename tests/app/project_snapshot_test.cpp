// Snapshots of a project (the dated name offered, the archive packed from a
// consolidated clone), device snapshots, exporting a project as a device
// and cloning, with the save dialog answered as a user would and the clock
// and time zone fixed.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/devicefile.h"
#include "files/files_hooks.h"
#include "files/loading_internal.h"
#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "projects/project_internal.h"
#include "runtime/datetime_internal.h"
#include "tests/support/kivo_test.h"

namespace unit_app_project_snapshot_test {

namespace fs = std::filesystem;
using kivo::test::PostCapture;

// gensym interns names, so two symbols with the same text are the same pointer and EXPECT_EQ can
// compare them directly.
t_symbol *S(const char *s) { return gensym(s); }

// 2024-03-05 09:07:03 UTC.
int64_t fixed_now() { return 1709629623000LL; }

// The smallest patcher text, used both for .kivopat files and inside device images.
const char *kPatcher = R"({"patcher":{"rect":[0,0,200,100],"boxes":[],"lines":[]}})";

// What the save dialog was offered, and how the user answers it.
struct Dialog {
    // Counts how often the save dialog was shown, so tests can check that a refusal comes before
    // any dialog.
    int shown = 0;
    std::string offered;
    std::string answer; // empty: cancel
    // The folder id the confirmed name is placed in; SetUp points it at root/out.
    short folder = 0;
};
// SetUp resets this to a fresh Dialog for each test, so answers never carry over between tests.
Dialog g_dialog;

// Installed as the savefile hook: it records the initial name offered, returns 1 to cancel when no
// answer is set, and otherwise returns 0 with the answer and folder written back.
short answer_dialog(char *name, short *path, t_fourcc *, const t_fourcc *, long, short, const char *initial) {
    ++g_dialog.shown;
    g_dialog.offered = initial ? initial : "";
    if (g_dialog.answer.empty()) return 1;
    std::snprintf(name, KIVO_FILENAME_MAX, "%s", g_dialog.answer.c_str());
    *path = g_dialog.folder;
    return 0;
}

// An archive that cannot be opened gives an empty set; zip_discard closes it without writing
// anything back.
std::set<std::string> zip_entries(const fs::path &archive) {
    std::set<std::string> out;
    int err = 0;
    zip_t *z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!z) return out;
    for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) out.insert(zip_get_name(z, i, 0));
    zip_discard(z);
    return out;
}

// The entry is stat'ed first to size the buffer; a missing archive or entry gives an empty string.
std::string zip_read(const fs::path &archive, const std::string &entry) {
    int err = 0;
    zip_t *z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::string out;
    zip_stat_t st;
    if (zip_stat(z, entry.c_str(), 0, &st) == 0)
        if (zip_file_t *f = zip_fopen(z, entry.c_str(), 0)) {
            out.resize(st.size);
            zip_fread(f, out.data(), st.size);
            zip_fclose(f);
        }
    zip_discard(z);
    return out;
}

// Binary mode keeps device bytes exactly as stored.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads four bytes at `at` as a little-endian number, high byte first in the loop; bytes 10 00 00
// 00 give 16. The caller must make sure that at + 4 does not pass the end of the string.
uint32_t le32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Gives the absolute path of a folder id, or an empty string when it cannot be resolved.
std::string native(short folder) {
    char buf[KIVO_PATH_MAX];
    return path_toabsolutesystempath(folder, "", buf) == 0 ? buf : "";
}

class ProjectSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kivo-snap-" + std::to_string(static_cast<long>(::getpid())));
        fs::remove_all(root_);
        fs::create_directories(root_ / "out");
        // The caller's TZ is kept so TearDown can restore it, or unset it when there was none.
        if (const char *tz = std::getenv("TZ")) saved_tz_ = tz;
        // Time is fixed to UTC and the clock to fixed_now, so the date and time in offered names
        // are the same on every machine.
        setenv("TZ", "UTC0", 1);
        tzset();
        // set_now_function hands back the clock it replaces, which TearDown puts back.
        previous_now_ = kivo::datetime::set_now_function(fixed_now);
        saved_hooks_ = g_files_hooks;
        saved_suppress_ = g_kivo_testing_dialogsuppress;
        // Dialog suppression is turned off so snapshot and export go through the savefile hook
        // answered below.
        g_kivo_testing_dialogsuppress = 0;
        g_files_hooks.savefile = answer_dialog;
        g_dialog = Dialog{};
        g_dialog.folder = folder("out");
    }
    void TearDown() override {
        // Loaded patchers are freed first; projects freed along with them then fail project_islive
        // and are skipped.
        for (t_object *o : patchers_) object_free(o);
        for (t_project *p : made_)
            if (project_islive(p)) object_free(p);
        g_files_hooks = saved_hooks_;
        g_kivo_testing_dialogsuppress = saved_suppress_;
        kivo::datetime::set_now_function(previous_now_);
        // Restores TZ as it was, and tzset makes the restored zone take effect.
        if (saved_tz_)
            setenv("TZ", saved_tz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        fs::remove_all(root_);
    }
    // Written in binary so device images are stored byte for byte.
    void write(const fs::path &rel, const std::string &text) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel, std::ios::binary) << text;
    }
    // Unlike a bare lookup, this creates the folder first, so any folder a test names exists.
    short folder(const fs::path &rel) {
        fs::create_directories(root_ / rel);
        return path_fromnativefolder((root_ / rel).c_str());
    }
    t_project *track(t_project *p) {
        if (p) made_.push_back(p);
        return p;
    }
    // A project folder root/name with its file and the files named.
    t_project *make(const char *name, const std::string &projectfile, const std::vector<std::string> &files = {}) {
        // .kivopat files get the patcher text and every other file gets "x".
        for (const std::string &f : files) write(fs::path(name) / f, f.find(".kivopat") != std::string::npos ? kPatcher : "x");
        write(fs::path(name) / (std::string(name) + ".kivoproj"), projectfile);
        return track(project_create(S(name), folder(name), PROJECT_FLAG_SUPPRESSOPEN));
    }
    // A device file root/dev/NAME holding an empty patcher, loaded; the
    // device's own project comes with it.
    t_object *device(const char *name) {
        // The image is an audio device holding kPatcher; its bytes are written out and the handle
        // freed before loading.
        t_handle image = akvd_makeimage(AKVD_KIND_AUDIO, nullptr, kPatcher, std::strlen(kPatcher));
        write(fs::path("dev") / name, std::string(*image, sysmem_handlesize(image)));
        sysmem_freehandle(image);
        // fileload opens the device and returns its patcher, which TearDown frees.
        auto *p = static_cast<t_object *>(fileload(name, folder("dev")));
        if (p) patchers_.push_back(p);
        return p;
    }
    // The result atom starts at -1, so a command that never sets it reads as -1.
    long command(t_project *p, const char *name) {
        t_atom rv;
        atom_setlong(&rv, -1);
        object_handlecommand(&p->ob, S(name), 0, nullptr, &rv);
        return static_cast<long>(atom_getlong(&rv));
    }
    // The temp folder is expected to exist at all; only then is the name inside it checked.
    bool temp_has(const std::string &name) {
        const fs::path temp = native(path_tempfolder());
        EXPECT_TRUE(fs::is_directory(temp)) << temp;
        return fs::exists(temp / name);
    }

    fs::path root_;
    std::vector<t_project *> made_;
    std::vector<t_object *> patchers_;
    std::optional<std::string> saved_tz_;
    kivo::datetime::NowFunction previous_now_ = nullptr;
    t_files_hooks saved_hooks_{};
    long saved_suppress_ = 0;
};

// ---- snapshots

TEST_F(ProjectSnapshot, OffersTheDatedNameAndPacksAConsolidatedClone) {
    // ext.txt lives in a folder outside the project, found through the
    // search path: the consolidated clone takes a copy of it.
    write("shared/ext.txt", "outside");
    // The search path has two entries: entry 0 names an empty folder, and entry 1 is where ext.txt
    // is found.
    const std::string project = R"({"name":"Song","searchpath":{
            "0":{"bootpath":")" + (root_ / "unused").string() + R"("},
            "1":{"bootpath":")" + (root_ / "shared").string() + R"("}},
        "contents":{"data":{"notes.txt":{"kind":"textfile","local":1},"ext.txt":{"kind":"textfile"}}}})";
    folder("unused");
    t_project *p = make("Song", project, {"notes.txt"});
    ASSERT_NE(p, nullptr);

    // Cancelled: nothing is made.
    EXPECT_EQ(command(p, "snapshot"), 1);
    // The offered name is the project name, the fixed clock as date_time, and the .kivozip suffix.
    EXPECT_EQ(g_dialog.offered, "Song_20240305_090703.kivozip");
    EXPECT_TRUE(fs::is_empty(root_ / "out"));

    // A name typed without the suffix still makes a ".kivozip".
    g_dialog.answer = "Mine";
    EXPECT_EQ(command(p, "snapshot"), 1);
    const fs::path archive = root_ / "out" / "Mine.kivozip";
    ASSERT_TRUE(fs::exists(archive));
    const auto entries = zip_entries(archive);
    std::string listed;
    for (const std::string &e : entries) listed += e + " ";
    // The clone inside the archive is renamed throughout: its folder and project file both take
    // the typed name.
    EXPECT_TRUE(entries.count("Mine/Mine.kivoproj")) << "the clone's file takes the new name: " << listed;
    EXPECT_TRUE(entries.count("Mine/data/notes.txt")) << listed;
    EXPECT_TRUE(entries.count("Mine/data/ext.txt")) << "consolidated: " << listed;
    EXPECT_FALSE(entries.count("Mine/Song.kivoproj"));
    // The renamed project file also records the new name inside it.
    EXPECT_NE(zip_read(archive, "Mine/Mine.kivoproj").find("\"Mine\""), std::string::npos);
    EXPECT_FALSE(temp_has("Mine")) << "the clone is removed once packed";
    // The project itself is left as it was.
    EXPECT_TRUE(fs::exists(root_ / "Song" / "Song.kivoproj"));
    EXPECT_EQ(p->name, S("Song"));

    // A typed name with the suffix in it is kept as typed.
    g_dialog.answer = "Other.kivozip";
    command(p, "snapshot");
    EXPECT_TRUE(fs::exists(root_ / "out" / "Other.kivozip"));
    EXPECT_FALSE(fs::exists(root_ / "out" / "Other.kivozip.kivozip"));
}

TEST_F(ProjectSnapshot, APackingThatFailsSaysSoAndKeepsTheCopy) {
    t_project *p = make("Song", R"({"name":"Song"})");
    ASSERT_NE(p, nullptr);
    // The archive's name is taken by a folder: nothing can be written there.
    fs::create_directories(root_ / "out" / "Busy.kivozip");
    g_dialog.answer = "Busy.kivozip";
    PostCapture posts;
    // A failed packing makes the command return 0 and post an error naming the project and the
    // archive.
    EXPECT_EQ(command(p, "snapshot"), 0);
    const auto errors = posts.texts(POST_KIND_ERROR);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string &e) {
        return e.find("Song: could not write Busy.kivozip") != std::string::npos;
    }));
    EXPECT_TRUE(fs::is_directory(root_ / "out" / "Busy.kivozip"));
    // The consolidated copy is left in the temp folder, then removed here so later runs start
    // clean.
    EXPECT_TRUE(temp_has("Busy/Busy.kivoproj")) << "the consolidated copy is left for the user";
    fs::remove_all(fs::path(native(path_tempfolder())) / "Busy");
}

TEST_F(ProjectSnapshot, RefusesNamesThatLeaveTheChosenFolder) {
    t_project *p = make("Song", R"({"name":"Song"})");
    ASSERT_NE(p, nullptr);
    // Each name climbs out of, or reaches below, the chosen folder; each is refused with an error
    // and nothing is written anywhere.
    for (const char *typed : {"../escape", "a/b", ".."}) {
        g_dialog.answer = typed;
        PostCapture posts;
        command(p, "snapshot");
        EXPECT_FALSE(posts.texts(POST_KIND_ERROR).empty()) << typed;
    }
    EXPECT_TRUE(fs::is_empty(root_ / "out"));
    EXPECT_FALSE(fs::exists(root_ / "escape.kivozip"));
    EXPECT_FALSE(fs::exists(root_ / "a"));
}

TEST_F(ProjectSnapshot, DeviceSnapshotFreezesTheDeviceIntoAZip) {
    t_object *patcher = device("Bass.akvd");
    ASSERT_NE(patcher, nullptr);
    // The loaded patcher's project attribute is the device's own project, named after the device
    // file.
    auto *dev = reinterpret_cast<t_project *>(object_attr_getobj(patcher, S("project")));
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(project_is_device(dev));
    EXPECT_EQ(dev->name, S("Bass.akvd"));
    // A device with a development folder of its own.
    dev->folder = folder("Bass Project");

    // The first snapshot is cancelled, since no answer is set, so only the offered name is
    // captured.
    command(dev, "snapshot");
    // The .akvd suffix is taken off before the date and time are added, then put back in front of
    // .zip.
    EXPECT_EQ(g_dialog.offered, "Bass_20240305_090703.akvd.zip");

    g_dialog.answer = "Bass_20240305_090703.akvd.zip";
    EXPECT_EQ(command(dev, "snapshot"), 1);
    const fs::path archive = root_ / "out" / "Bass_20240305_090703.akvd.zip";
    ASSERT_TRUE(fs::exists(archive));
    // Inside the zip, a folder named after the snapshot holds the frozen device under the same
    // name.
    const std::string frozen = zip_read(archive, "Bass_20240305_090703/Bass_20240305_090703.akvd");
    ASSERT_GE(frozen.size(), 20u);
    // The device's header chunks, then a "ptch" whose length is what follows.
    const std::string original = slurp(root_ / "dev" / "Bass.akvd");
    // The first 12 bytes are copied from the device file; "ptch" follows, then its length, so a
    // 300-byte file carries 280.
    EXPECT_EQ(frozen.substr(0, 12), original.substr(0, 12));
    EXPECT_EQ(frozen.substr(12, 4), "ptch");
    EXPECT_EQ(le32(frozen, 16), frozen.size() - 20);
    EXPECT_EQ(frozen[20], '{');
    EXPECT_NE(frozen.find("\"project\""), std::string::npos);
    EXPECT_FALSE(temp_has("Bass_20240305_090703"));
}

TEST_F(ProjectSnapshot, AFailedDeviceSnapshotSaysSoAndLeavesNoDevice) {
    t_object *patcher = device("Bass.akvd");
    ASSERT_NE(patcher, nullptr);
    auto *dev = reinterpret_cast<t_project *>(object_attr_getobj(patcher, S("project")));
    ASSERT_NE(dev, nullptr);
    dev->folder = folder("Bass Project");
    // The device file is gone from its folder.
    fs::remove(root_ / "dev" / "Bass.akvd");
    g_dialog.answer = "Bass_20240305_090703.akvd.zip";
    PostCapture posts;
    // With the device file gone, the snapshot returns 0, posts this exact error and leaves no zip
    // and no temp folder under either name.
    EXPECT_EQ(command(dev, "snapshot"), 0);
    const auto errors = posts.texts(POST_KIND_ERROR);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Bass.akvd: could not create device project snapshot"),
              errors.end());
    EXPECT_TRUE(fs::is_empty(root_ / "out"));
    EXPECT_FALSE(temp_has("Bass_20240305_090703.akvd"));
    EXPECT_FALSE(temp_has("Bass_20240305_090703"));

    // A file that is no device (no "ptch" in its first bytes) fails the same way.
    write("dev/Bass.akvd", std::string(200, 'z'));
    EXPECT_EQ(command(dev, "snapshot"), 0);
    EXPECT_TRUE(fs::is_empty(root_ / "out"));
    EXPECT_FALSE(temp_has("Bass_20240305_090703"));
}

// ---- cloning

TEST_F(ProjectSnapshot, CloneCopiesUnderTheNewNameWithoutTheFirstSearchEntry) {
    // The clone is expected to drop entry 0 and keep entry 1 under its own key.
    t_project *p = make("Song", R"({"name":"Song","searchpath":{
            "0":{"bootpath":"/first/entry","label":"first"},
            "1":{"bootpath":"/second/entry","label":"second"}},
        "contents":{"data":{"notes.txt":{"kind":"textfile","local":1}}}})",
                        {"notes.txt"});
    ASSERT_NE(p, nullptr);
    // The clone goes into a new Copy folder inside clones, with its project file renamed to match.
    t_project *c = track(project_clone(p, S("Copy"), folder("clones")));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, S("Copy"));
    EXPECT_EQ(native(c->folder), (root_ / "clones" / "Copy").string());
    // The clone is made not to open itself and to keep no database.
    EXPECT_TRUE(c->suppressopen);
    EXPECT_TRUE(c->nodatabase);
    EXPECT_TRUE(fs::exists(root_ / "clones" / "Copy" / "notes.txt"));
    EXPECT_FALSE(fs::exists(root_ / "clones" / "Copy" / "Song.kivoproj"));

    t_dictionary *d = nullptr;
    // dictionary_read returns 0 on success; the dictionary is freed once it has been checked.
    ASSERT_EQ(dictionary_read("Copy.kivoproj", c->folder, &d), 0);
    t_symbol *name = nullptr;
    dictionary_getsym(d, S("name"), &name);
    EXPECT_EQ(name, S("Copy"));
    t_dictionary *sp = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("searchpath"), reinterpret_cast<t_object **>(&sp)), 0);
    // Entry 1 keeps its key "1" rather than being renumbered to "0".
    EXPECT_FALSE(dictionary_hasentry(sp, S("0")));
    EXPECT_TRUE(dictionary_hasentry(sp, S("1")));
    object_free(d);
    // The original keeps both.
    EXPECT_NE(slurp(root_ / "Song" / "Song.kivoproj").find("/first/entry"), std::string::npos);

    // Names that would leave the target folder make nothing.
    for (const char *bad : {"../Up", "a/b", "..", ""})
        EXPECT_EQ(project_clone(p, S(bad), folder("clones")), nullptr) << bad;
    // None of the refused names made a folder above clones.
    EXPECT_FALSE(fs::exists(root_ / "Up"));

    // A folder of that name is the user's: it is neither replaced nor merged.
    write("clones/Taken/keep.txt", "mine");
    PostCapture posts;
    // An existing folder of the target name makes the clone fail with an error, and the folder's
    // contents stay as they were.
    EXPECT_EQ(project_clone(p, S("Taken"), folder("clones")), nullptr);
    EXPECT_FALSE(posts.texts(POST_KIND_ERROR).empty());
    EXPECT_EQ(slurp(root_ / "clones" / "Taken" / "keep.txt"), "mine");
    EXPECT_FALSE(fs::exists(root_ / "clones" / "Taken" / "notes.txt"));
}

// ---- exporting a device

TEST_F(ProjectSnapshot, ExportRefusesWhatCannotBecomeADevice) {
    const std::string two = R"({"name":"Two","akvdtype":1633771873,"contents":{"patchers":{
        "a.kivopat":{"kind":"patcher","toplevel":1,"local":1},"b.kivopat":{"kind":"patcher","toplevel":1,"local":1}}}})";
    const std::string untyped = R"({"name":"Untyped","contents":{"patchers":{
        "a.kivopat":{"kind":"patcher","toplevel":1,"local":1}}}})";
    const std::string missing = R"({"name":"Missing","akvdtype":1633771873,"contents":{"patchers":{
        "gone.kivopat":{"kind":"patcher","toplevel":1,"local":1}}}})";
    // Each case is a project that cannot be exported, the files written for it, the exact error
    // expected and whether the menu offers the command.
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> files;
        std::string error;
        bool enabled; // the menu command
    } cases[] = {
        {"Two", two, {"a.kivopat", "b.kivopat"}, "Project needs to have exactly one top-level patcher.", false},
        {"Untyped", untyped, {"a.kivopat"}, "Please define a Kivolink device type in the Project Inspector", true},
        {"Missing", missing, {}, "Missing: could not load the top-level patcher", false},
    };
    for (const Case &c : cases) {
        t_project *p = make(c.name, c.file, c.files);
        ASSERT_NE(p, nullptr) << c.name;
        // The untyped project has its one top-level patcher, so the command is enabled; its
        // missing type is only found when the export runs.
        EXPECT_EQ(object_commandenabled(&p->ob, S("exportakvd")) != 0, c.enabled) << c.name;
        g_dialog.answer = "Dev.akvd";
        PostCapture posts;
        // Each refusal returns -1 before the save dialog is ever shown, and nothing is written.
        EXPECT_EQ(project_do_exportakvd(p), -1) << c.name;
        const auto errors = posts.texts(POST_KIND_ERROR);
        EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end()) << c.name;
        EXPECT_EQ(g_dialog.shown, 0) << c.name;
        EXPECT_TRUE(fs::is_empty(root_ / "out")) << c.name;
    }
}

TEST_F(ProjectSnapshot, ExportWritesADeviceThatReopensWithItsItems) {
    t_project *p = make("Song", R"({"name":"Song","akvdtype":1835887981,"contents":{
            "patchers":{"main.kivopat":{"kind":"patcher","toplevel":1,"local":1}},
            "data":{"notes.txt":{"kind":"textfile","local":1}}}})",
                        {"main.kivopat", "notes.txt"});
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(object_commandenabled(&p->ob, S("exportakvd")));

    // Cancelled: the default name was offered, nothing written.
    EXPECT_EQ(project_do_exportakvd(p), 0);
    EXPECT_EQ(g_dialog.offered, "Song.akvd");
    EXPECT_TRUE(fs::is_empty(root_ / "out"));

    g_dialog.answer = "Song.akvd";
    EXPECT_EQ(command(p, "exportakvd"), 1);
    const std::string bytes = slurp(root_ / "out" / "Song.akvd");
    ASSERT_GE(bytes.size(), 20u);
    // The file starts with "ampf", and bytes 8 to 11 hold the four characters the reopened device
    // reports as its type.
    EXPECT_EQ(bytes.substr(0, 4), "ampf");
    EXPECT_EQ(bytes.substr(8, 4), "mmmm");
    // No leftover temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "out"), fs::directory_iterator()), 1);

    // Reopening the exported file is what shows that its items survived the export.
    auto *again = static_cast<t_object *>(fileload("Song.akvd", folder("out")));
    ASSERT_NE(again, nullptr);
    patchers_.push_back(again);
    auto *dev = reinterpret_cast<t_project *>(object_attr_getobj(again, S("project")));
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(project_is_device(dev));
    EXPECT_NE(project_find_dataspec(dev, "notes.txt"), nullptr);
    EXPECT_EQ(project_find_dataspec(dev, "main.kivopat"), nullptr) << "the device's patcher is the item";
    EXPECT_EQ(dev->akvdtype, KIVO_FOURCC('m', 'm', 'm', 'm'));
    // The source project is untouched.
    EXPECT_EQ(p->folder, folder("Song"));
    EXPECT_NE(project_find_dataspec(p, "main.kivopat"), nullptr);

    // The internal form answers through its result atom.
    t_atom result;
    atom_setlong(&result, 0);
    // The internal form returns 0 and reports success by setting the result atom, which starts at
    // 0, to 1.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(&p->ob, S("exportakvd_internal"), &result)), 0);
    EXPECT_EQ(atom_getlong(&result), 1);
}

} // namespace unit_app_project_snapshot_test
