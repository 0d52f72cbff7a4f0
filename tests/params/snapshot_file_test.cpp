// Snapshot files: reading and building snapshot dictionaries, ".kivosnap"
// files, identifiers, names of new files, the snapshots folder, embedding,
// and bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo/snapshot.h"
#include "kivo_test.h"
#include "params/snapshot_file.h"
#include "runtime/hash_internal.h"
#include "params_support.h"

namespace {

using kivo::test::PostCapture;
using kivo::test::params::parse;
namespace fs = std::filesystem;

// A folder of its own under the run's private temporary folder.
struct TempFolder {
    // Native file-system path of the folder as mkdtemp returned it; the destructor removes this
    // folder and everything in it.
    std::string native;
    // The path layer's number for the folder, filled in by path_frompathname; tests pass it
    // wherever a function takes a folder number rather than a name.
    short id = 0;
    t_symbol *name = nullptr; // full path name "Root:/…"

    // The template starts from TMPDIR, or from /tmp when TMPDIR is unset or empty. mkdtemp then
    // replaces the six X characters with a unique suffix and creates the folder.
    TempFolder() {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/snapfile-XXXXXX";
        // mkdtemp rewrites its template in place, so it needs a writable, NUL-terminated buffer
        // rather than the std::string's read-only data.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        native = mkdtemp(buf.data());
        char fname[KIVO_FILENAME_MAX];
        // Registers the native path with the path layer. A nonzero result fails the test through
        // EXPECT, but construction still goes on.
        EXPECT_EQ(path_frompathname(native.c_str(), &id, fname), 0);
        char full[KIVO_PATH_MAX];
        // An empty file name asks path_topathname for the folder itself. full then holds the path
        // layer's form of the folder, which the tests compare with file paths stored in snapshot
        // dictionaries.
        EXPECT_EQ(path_topathname(id, "", full), 0);
        name = gensym(full);
    }
    ~TempFolder() {
        // The error_code overload keeps remove_all from throwing inside a destructor when removal
        // fails.
        std::error_code ec;
        fs::remove_all(native, ec);
    }
    // Joins a bare file name onto the native folder path; the name is not checked for slashes.
    std::string file(const std::string &f) const { return native + "/" + f; }
    // The ofstream is a temporary, so it is closed at the end of the statement and the text is on
    // disk before the next line runs.
    void write(const std::string &f, const std::string &text) const { std::ofstream(file(f)) << text; }
    bool has(const std::string &f) const { return fs::exists(file(f)); }
    // Names only, without paths, sorted because directory_iterator gives no fixed order; sorting
    // lets tests compare against a literal vector.
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(native)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Frees dictionaries through object_free. The null check lets a Dict hold the result of a call
// that failed.
struct DictDeleter {
    void operator()(t_dictionary *d) const {
        if (d) object_free(d);
    }
};
using Dict = std::unique_ptr<t_dictionary, DictDeleter>;

// The same deleter serves both the reader and writer aliases, because it takes void*.
struct ObjDeleter {
    void operator()(void *o) const {
        if (o) object_free(o);
    }
};
using Reader = std::unique_ptr<t_snapshotreader, ObjDeleter>;
using Writer = std::unique_ptr<t_snapshotwriter, ObjDeleter>;

// Parses JSON text with the test support parser. The Dict is empty when parsing fails, which the
// ASSERT_TRUE(d) checks below rely on.
Dict json(const std::string &text) { return Dict(parse(text.c_str())); }


// Returns the sub-dictionary under key, or null when d is null or the lookup reports an error (a
// nonzero result). The result still belongs to d, so callers never wrap it in a Dict.
t_dictionary *sub(t_dictionary *d, const char *key) {
    t_object *o = nullptr;
    if (!d || dictionary_getdictionary(d, gensym(key), &o)) return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

t_atom_long long_of(t_dictionary *d, const char *key) {
    // -999 is returned unchanged unless dictionary_getlong stores a value, so a missing or
    // non-integer key shows up as -999 in a failure message rather than as 0.
    t_atom_long v = -999;
    dictionary_getlong(d, gensym(key), &v);
    return v;
}

// MD5 of the UTF-32LE form of an ASCII text, by the UI library's digest.
std::string md5_utf32_ascii(const std::string &text) {
    // Each ASCII byte becomes that byte followed by three zero bytes, which is its UTF-32
    // little-endian code. For example, "Ab" becomes the 8 bytes 41 00 00 00 62 00 00 00. Bytes
    // above 0x7F would be treated as single codes, so this helper only fits ASCII text.
    std::string bytes;
    for (unsigned char c : text) bytes += std::string{static_cast<char>(c), 0, 0, 0};
    // md5_hash allocates the hex string. It is copied out and then released with sysmem_freeptr; a
    // null result gives an empty string.
    char *hex = nullptr;
    md5_hash(bytes.data(), static_cast<long>(bytes.size()), &hex);
    std::string out = hex ? hex : "";
    sysmem_freeptr(hex);
    return out;
}

// A readable snapshot dictionary containing every key a writer puts before "fileref", with the
// payload {"gain":64}. The reader and helper tests use it.
const char *kGood = R"({"filetype":"MVNSnapshot","version":2,"minorversion":0,"name":"Verse","origin":"Untitled1",
    "type":"patcher","subtype":"Undefined","embed":1,"snapshot":{"gain":64}})";

// A writer named Bass holding the payload {"gain":<gain>}.
Writer bass_writer(long gain, const char *name = "Bass") {
    // Origin "Untitled1", type "patcher" and subtype "Undefined" are fixed. The returned Writer
    // owns the object.
    Writer w(snapshotwriter_new(gensym(name), gensym("Untitled1"), "patcher", "Undefined", 0));
    // With gain 64, the JSON text is {"gain":64}.
    Dict payload = json("{\"gain\":" + std::to_string(gain) + "}");
    // payload is freed when this function returns, yet later tests read its gain back through the
    // writer. The writer therefore keeps its own copy.
    snapshotwriter_addpayload(w.get(), payload.get());
    return w;
}

// Returns the gain from a snapshot dictionary's payload, read through a reader. It returns -1 when
// no reader can be made or no payload comes back, so tests can tell "nothing read" apart from a
// wrong gain. The payload may be embedded or come from the referenced file.
long payload_gain(t_dictionary *snapshot) {
    Reader r(snapshotreader_from_dictionary(snapshot));
    if (!r) return -1;
    t_dictionary *p = nullptr;
    snapshotreader_getpayload(r.get(), &p);
    // getpayload hands out a copy that the caller owns, so it is wrapped for freeing; a Dict
    // holding null does nothing.
    Dict owned(p);
    return p ? static_cast<long>(long_of(p, "gain")) : -1;
}

// ---- reading a snapshot dictionary

TEST(SnapshotReader, AcceptsOrRefusesDictionaries) {
    // Pairs JSON text with whether snapshotreader_from_dictionary should return a reader.
    struct Case {
        const char *json;
        bool readable;
    } const cases[] = {
        {kGood, true},
        {R"({"filetype":"anything","version":2,"name":"a","type":"patcher"})", true},
        {R"({"filetype":"MVNSnapshot","version":2,"minorversion":7,"name":"a","type":"patcher"})", true},
        {R"({"filetype":"MVNSnapshot","version":1,"name":"a","type":"patcher"})", true},
        {R"({"filetype":"MVNSnapshot","version":3,"name":"a","type":"patcher"})", false},
        {R"({"filetype":"MVNSnapshot","version":2,"name":5,"type":"patcher"})", false},
        {R"({"filetype":"MVNSnapshot","version":2,"type":"patcher"})", false},
        {R"({"filetype":"MVNSnapshot","version":2,"name":"a"})", false},
        {R"({"version":2,"name":"a","type":"patcher"})", false},
        {R"({"filetype":"MVNSnapshot","version":"2","name":"a","type":"patcher"})", false},
        {R"({"filetype":"MVNSnapshot","version":2.5,"name":"a","type":"patcher"})", false},
        {R"({"filetype":"MVNSnapshot","name":"a","type":"patcher"})", false},
        {R"({"filetype":["x"],"version":2,"name":"a","type":"patcher"})", false},
        {R"({"filetype":"MVNSnapshot","version":2,"name":"a","type":{"x":1}})", false},
        // wrong kinds of optional keys are only ignored
        {R"({"filetype":"MVNSnapshot","version":2,"name":"a","type":"patcher","snapshot":5,
             "snapshotlist":"x","fileref":7,"origin":3,"minorversion":"z"})", true},
    };
    // The cases show the rules. filetype must be a string but can have any value. version must be
    // the integer 1 or 2; 3, "2", 2.5 and a missing version are refused. name and type must be
    // strings. Optional keys of the wrong kind are ignored.
    for (const Case &c : cases) {
        Dict d = json(c.json);
        // Asserting on the parse first means a null reader can only come from the snapshot reader,
        // not from bad test JSON.
        ASSERT_TRUE(d) << c.json;
        Reader r(snapshotreader_from_dictionary(d.get()));
        EXPECT_EQ(r != nullptr, c.readable) << c.json;
    }
    EXPECT_EQ(snapshotreader_from_dictionary(nullptr), nullptr);
}

// When keys are missing, origin and subtype read as empty symbols and filepos reads as -1.
// filename and filepath are taken from "fileref", and both payload and list count as present.
TEST(SnapshotReader, ParsesFieldsAndCopies) {
    Dict d = json(R"({"filetype":"MVNSnapshot","version":2,"minorversion":7,"name":"Verse","type":"list",
        "snapshot":{"gain":64},"snapshotlist":{"entries":[]},
        "fileref":{"name":"Verse","filename":"Verse.kivosnap","filepath":"Root:/nowhere"}})");
    Reader r(snapshotreader_from_dictionary(d.get()));
    ASSERT_TRUE(r);
    // minorversion is kept as stored, even when it differs from the 0 that writers put.
    EXPECT_EQ(r->minorversion, 7);
    EXPECT_STREQ(snapshotreader_getname(r.get())->name, "Verse");
    EXPECT_STREQ(snapshotreader_getorigin(r.get())->name, "");
    EXPECT_STREQ(r->subtype->name, "");
    EXPECT_STREQ(r->filename->name, "Verse.kivosnap");
    EXPECT_STREQ(r->filepath->name, "Root:/nowhere");
    EXPECT_EQ(r->filepos, -1);
    EXPECT_EQ(snapshotreader_haspayload(r.get()), 1);
    EXPECT_EQ(snapshotreader_haslist(r.get()), 1);

    // the reader holds its own copy: the caller's dictionary may go
    d.reset();
    t_dictionary *p = nullptr;
    snapshotreader_getpayload(r.get(), &p);
    Dict payload(p);
    ASSERT_TRUE(payload);
    EXPECT_EQ(long_of(payload.get(), "gain"), 64);
    // handed-out copies are the caller's own
    dictionary_appendlong(payload.get(), gensym("gain"), 1);
    t_dictionary *again = nullptr;
    snapshotreader_getpayload(r.get(), &again);
    Dict again_owned(again);
    EXPECT_EQ(long_of(again, "gain"), 64);
}

// Each case gives fitstype a count and array of wanted types, a recurse flag and the expected
// answer.
TEST(SnapshotReader, FitsType) {
    t_symbol *patcher = gensym("patcher");
    // Holds two types, so the last case can pass count 2 and include "list" among the wanted
    // types.
    t_symbol *both[] = {gensym("patcher"), gensym("list")};
    struct Case {
        const char *json;
        long count;
        t_symbol **types;
        long recurse;
        long fits;
    } const cases[] = {
        {R"({"filetype":"f","version":2,"name":"a","type":"patcher"})", 1, &patcher, 0, 1},
        {R"({"filetype":"f","version":2,"name":"a","type":"patcher"})", 0, &patcher, 0, 0},
        {R"({"filetype":"f","version":2,"name":"a","type":"device"})", 1, &patcher, 1, 0},
        // a list whose entries include a foreign type fits by the others
        // (the reader skips the foreign one); all foreign does not fit
        {R"({"filetype":"f","version":2,"name":"snapshotlist","type":"list","snapshotlist":{"entries":[
            {"filetype":"f","version":2,"name":"a","type":"patcher"},
            {"filetype":"f","version":2,"name":"b","type":"device"}]}})", 1, &patcher, 1, 1},
        {R"({"filetype":"f","version":2,"name":"snapshotlist","type":"list","snapshotlist":{"entries":[
            {"filetype":"f","version":2,"name":"b","type":"device"}]}})", 1, &patcher, 1, 0},
        // entries that do not parse (or are no dictionaries) are skipped
        {R"({"filetype":"f","version":2,"name":"snapshotlist","type":"list","snapshotlist":{"entries":[
            {"filetype":"f","version":2,"name":"a","type":"patcher"},
            {"filetype":"f","version":3,"name":"b","type":"device"}, 5, "x"]}})", 1, &patcher, 1, 1},
        // no entries, no list part: fits
        {R"({"filetype":"f","version":2,"name":"snapshotlist","type":"list","snapshotlist":{}})", 1, &patcher, 1, 1},
        {R"({"filetype":"f","version":2,"name":"snapshotlist","type":"list"})", 1, &patcher, 1, 1},
        // without recursion a list is only of type "list"
        {R"({"filetype":"f","version":2,"name":"snapshotlist","type":"list","snapshotlist":{"entries":[]}})", 1,
         &patcher, 0, 0},
        {R"({"filetype":"f","version":2,"name":"snapshotlist","type":"list","snapshotlist":{"entries":[]}})", 2,
         both, 0, 1},
    };
    // With recurse set, a list fits when some entry that parses has a wanted type, or when it has
    // no entries or no list part at all. Without recurse, a list fits only if "list" is wanted. A
    // count of 0 matched nothing here.
    for (const Case &c : cases) {
        Dict d = json(c.json);
        Reader r(snapshotreader_from_dictionary(d.get()));
        ASSERT_TRUE(r) << c.json;
        EXPECT_EQ(snapshotreader_fitstype(r.get(), c.count, c.types, c.recurse), c.fits) << c.json;
    }
}

// ---- building

TEST(SnapshotWriter, BuildsKeysInOrder) {
    // A null type or a null subtype makes snapshotwriter_new return null.
    EXPECT_EQ(snapshotwriter_new(gensym("a"), gensym("b"), nullptr, "Undefined", 0), nullptr);
    EXPECT_EQ(snapshotwriter_new(gensym("a"), gensym("b"), "patcher", nullptr, 0), nullptr);

    Writer w = bass_writer(64);
    Dict list = json(R"({"current_snapshot":0,"entries":[]})");
    snapshotwriter_addlist(w.get(), list.get());
    t_dictionary *out = nullptr;
    // 0 means success. The caller owns the new dictionary, and it has no "fileref" because none
    // was added yet.
    ASSERT_EQ(snapshotwriter_buildtodictionary(w.get(), &out), 0);
    Dict built(out);
    EXPECT_EQ(kivo::test::dict_keys(out), (std::vector<std::string>{"filetype", "version", "minorversion", "name", "origin",
                                                       "type", "subtype", "embed", "snapshot", "snapshotlist"}));

    TempFolder folder;
    // Adding a file reference to the same writer makes the next build include "fileref" with its
    // five keys.
    snapshotwriter_addfileref(w.get(), gensym("Bass"), folder.name, -1);
    // This call overwrites out, but the first dictionary is still owned and freed by built.
    snapshotwriter_buildtodictionary(w.get(), &out);
    Dict with_ref(out);
    t_dictionary *ref = sub(out, "fileref");
    ASSERT_TRUE(ref);
    EXPECT_EQ(kivo::test::dict_keys(ref), (std::vector<std::string>{"name", "filename", "filepath", "filepos", "snapshotfileid"}));
    // The payload stays embedded next to the file reference.
    EXPECT_EQ(payload_gain(out), 64);
    // a built dictionary reads back to the same fields
    Reader r(snapshotreader_from_dictionary(out));
    ASSERT_TRUE(r);
    // The ".kivosnap" suffix was added to "Bass" when the reference was stored.
    EXPECT_STREQ(r->filename->name, "Bass.kivosnap");
    EXPECT_STREQ(r->origin->name, "Untitled1");

    // a writer made from it carries everything over
    Writer again(snapshotwriter_fromsnapshot(out));
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->filename->name, "Bass.kivosnap");
    EXPECT_STREQ(again->filepath->name, r->filepath->name);
    EXPECT_TRUE(again->payload && again->list);
}

// In these cases the suffix is added only to a name without a dot. "Bass.json" and "a.b.c" keep
// their endings, and an empty name stays empty.
TEST(SnapshotWriter, EnsuresSuffix) {
    struct Case {
        const char *given, *kept;
    } const cases[] = {
        {"Bass", "Bass.kivosnap"}, {"Bass.json", "Bass.json"}, {"a.b.c", "a.b.c"}, {"", ""}};
    for (const Case &c : cases) {
        // A new writer for each case, so no file name is left over from the case before.
        Writer w = bass_writer(1);
        snapshotwriter_addfileref(w.get(), gensym(c.given), gensym(""), -1);
        EXPECT_STREQ(w->filename->name, c.kept) << c.given;
    }
}

// ---- identifiers

TEST(SnapshotFileId, HashesUtf32OfPathOriginAndPosition) {
    // a folder that does not exist is hashed by its name as written
    Writer w = bass_writer(1);
    // "Root:/x" names no existing folder, so the identifier comes from the name as written.
    snapshotwriter_addfileref(w.get(), gensym("Bass.kivosnap"), gensym("Root:/x"), -1);
    t_dictionary *out = nullptr;
    snapshotwriter_buildtodictionary(w.get(), &out);
    Dict built(out);
    // The expected value is the MD5 hex digest of the UTF-32 text, in the encoding md5_utf32_ascii
    // shows.
    EXPECT_STREQ(snapshot_getfileid(out)->name, "37d54c34162121eda660e89025395ea8");
    // characters beyond Latin-1 and beyond the BMP are one code each
    snapshotwriter_addfileref(w.get(), gensym("B\xC3\xA4ss\xE2\x82\xAC\xF0\x9D\x84\x9E.kivosnap"), gensym("Root:/x"), -1);
    snapshotwriter_buildtodictionary(w.get(), &out);
    Dict built2(out);
    EXPECT_STREQ(snapshot_getfileid(out)->name, "6d4a8458da9a7acd51c73fd5f7e44a07");

    // in an existing folder: the full path name as the path layer writes it
    TempFolder folder;
    char text[2048];
    // snapshot_fileid_text writes the text that gets hashed. It is the folder's full path name,
    // "/", the file name, the origin and the position run together. With position -1, the text
    // ends in "Bass.kivosnapUntitled1-1".
    snapshot_fileid_text("Bass.kivosnap", folder.id, gensym("Untitled1"), -1, text);
    const std::string expected = std::string(folder.name->name) + "/Bass.kivosnapUntitled1-1";
    EXPECT_EQ(text, expected);
    t_symbol *id = snapshot_createfileid("Bass.kivosnap", folder.id, gensym("Untitled1"), -1);
    EXPECT_EQ(id->name, md5_utf32_ascii(expected));
    // The same inputs give the same symbol. Changing the origin or the position changes the
    // identifier.
    EXPECT_EQ(snapshot_createfileid("Bass.kivosnap", folder.id, gensym("Untitled1"), -1), id);
    EXPECT_NE(snapshot_createfileid("Bass.kivosnap", folder.id, gensym("Song.kivopat"), -1), id);
    EXPECT_NE(snapshot_createfileid("Bass.kivosnap", folder.id, gensym("Untitled1"), 0), id);

    // the identifier in a built dictionary is the same one
    snapshotwriter_addfileref(w.get(), gensym("Bass.kivosnap"), folder.name, -1);
    snapshotwriter_buildtodictionary(w.get(), &out);
    Dict built3(out);
    EXPECT_EQ(snapshot_getfileid(out), id);
}

// ---- files

TEST(SnapshotFiles, NewNamesBesideExistingFiles) {
    TempFolder folder;
    // snapshot_newname_at takes the day explicitly, so the expected names do not depend on the
    // clock.
    std::tm date{};
    date.tm_year = 2024 - 1900;
    date.tm_mon = 0;
    date.tm_mday = 31;
    Writer w = bass_writer(1);
    // With an empty file name, new names come from the writer's name "Bass".
    snapshotwriter_addfileref(w.get(), gensym(""), folder.name, -1);
    // While no file exists, the plain name is free.
    EXPECT_STREQ(snapshot_newname_at(w.get(), &date)->name, "Bass.kivosnap");
    const char *expected[] = {"Bass_20240131.kivosnap", "Bass_20240131_1.kivosnap", "Bass_20240131_2.kivosnap",
                              "Bass_20240131_3.kivosnap"};
    // Once the plain name is taken, a stamp of the given day is added, then _1, _2 and so on. Each
    // loop pass writes the file it was offered, so the next call has to skip it.
    folder.write("Bass.kivosnap", "{}");
    for (const char *e : expected) {
        t_symbol *name = snapshot_newname_at(w.get(), &date);
        EXPECT_STREQ(name->name, e);
        folder.write(name->name, "{}");
    }
    // a name is no path: it stays in the folder
    Writer slash = bass_writer(1, "../up");
    snapshotwriter_addfileref(slash.get(), gensym(""), folder.name, -1);
    // The slash becomes an underscore, so "../up" gives ".._up.kivosnap" and the name cannot leave
    // the folder.
    EXPECT_STREQ(snapshot_newname_at(slash.get(), &date)->name, ".._up.kivosnap");
    // no such folder: no name
    snapshotwriter_addfileref(w.get(), gensym(""), gensym((folder.native + "/missing").c_str()), -1);
    // A folder that does not exist gives an empty name.
    EXPECT_STREQ(snapshot_newname(w.get())->name, "");
}

TEST(SnapshotFiles, WriteFileSnapshotStoresWhatItBuilds) {
    TempFolder folder;
    Writer w = bass_writer(64);
    snapshotwriter_addfileref(w.get(), gensym(""), folder.name, -1);
    // With an empty file name, writing picks "Bass.kivosnap" and stores that name in the writer.
    ASSERT_EQ(snapshotwriter_writefilesnapshot(w.get()), 0);
    EXPECT_STREQ(w->filename->name, "Bass.kivosnap");
    // Exactly one entry shows that nothing else is left in the folder after the write.
    EXPECT_EQ(folder.listing(), std::vector<std::string>{"Bass.kivosnap"}); // no temporary file left

    // the file reads back to the same payload
    Reader r(snapshotreader_from_filename("Bass.kivosnap", folder.id));
    ASSERT_TRUE(r);
    t_dictionary *p = nullptr;
    snapshotreader_getpayload(r.get(), &p);
    Dict payload(p);
    ASSERT_TRUE(p);
    EXPECT_EQ(long_of(p, "gain"), 64);
    t_fourcc type = 0;
    // The written file is recognised as a snapshot by its file type.
    fileformat_filetype("Bass.kivosnap", folder.id, &type, nullptr, 0, 0);
    EXPECT_EQ(type, static_cast<t_fourcc>(SNAPSHOT_FILETYPE));

    // a dictionary that only refers to the file finds its payload there
    t_dictionary *out = nullptr;
    snapshotwriter_buildtodictionary(w.get(), &out);
    Dict ref_only(out);
    // With the embedded "snapshot" removed, only "fileref" is left, so payload_gain has to read
    // the file.
    dictionary_deleteentry(out, gensym("snapshot"));
    EXPECT_EQ(snapshot_fileexists(out), 1);
    EXPECT_EQ(payload_gain(out), 64);

    // writing again under the same name replaces the file
    Writer w2 = bass_writer(10);
    // Writing again under the same name with gain 10 replaces the file. The dictionary still
    // refers to it and now reads 10.
    snapshotwriter_addfileref(w2.get(), gensym("Bass.kivosnap"), folder.name, -1);
    ASSERT_EQ(snapshotwriter_writefilesnapshot(w2.get()), 0);
    EXPECT_EQ(payload_gain(out), 10);
    EXPECT_EQ(folder.listing(), std::vector<std::string>{"Bass.kivosnap"});

    // a writer with nothing to store keeps an existing file
    Writer empty(snapshotwriter_new(gensym("Bass"), gensym("Untitled1"), "patcher", "Undefined", 0));
    snapshotwriter_addfileref(empty.get(), gensym("Bass.kivosnap"), folder.name, -1);
    EXPECT_EQ(snapshotwriter_writefilesnapshot(empty.get()), 0);
    EXPECT_EQ(payload_gain(out), 10);

    // a name from a saved patcher never replaces a file that is no snapshot
    folder.write("notes.txt", "keep me");
    Writer foreign = bass_writer(1);
    snapshotwriter_addfileref(foreign.get(), gensym("notes.txt"), folder.name, -1);
    {
        // Collects what the refused write posts, keeping it inside this block.
        PostCapture capture;
        EXPECT_EQ(snapshotwriter_writefilesnapshot(foreign.get()), -1);
    }
    std::ifstream notes(folder.file("notes.txt"));
    std::string kept((std::istreambuf_iterator<char>(notes)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep me");

    // no such folder: -1 and nothing written
    Writer lost = bass_writer(1);
    // A folder that does not exist makes the write return -1.
    snapshotwriter_addfileref(lost.get(), gensym("Bass"), gensym((folder.native + "/missing").c_str()), -1);
    EXPECT_EQ(snapshotwriter_writefilesnapshot(lost.get()), -1);
}

// A version 3 file, text that is not JSON, a top-level array, an empty file, a missing file, a
// named pipe and a directory all give no reader.
TEST(SnapshotFiles, ReferencesThatReadNothing) {
    TempFolder folder;
    folder.write("v3.kivosnap", R"({"filetype":"MVNSnapshot","version":3,"name":"a","type":"patcher","snapshot":{}})");
    folder.write("bad.kivosnap", "this is not JSON {");
    folder.write("array.kivosnap", "[1,2,3]");
    folder.write("empty.kivosnap", "");
    // Opening a FIFO for reading with a blocking open would wait for a writer, so this case would
    // hang the test if the reader opened it that way.
    ASSERT_EQ(mkfifo(folder.file("pipe.kivosnap").c_str(), 0600), 0);
    fs::create_directory(folder.file("dir.kivosnap"));
    for (const char *f : {"v3.kivosnap", "bad.kivosnap", "array.kivosnap", "empty.kivosnap", "missing.kivosnap",
                          "pipe.kivosnap", "dir.kivosnap"})
        EXPECT_EQ(snapshotreader_from_filename(f, folder.id), nullptr) << f;

    // references with no folder, a folder that is a file, or a missing file
    struct Case {
        std::string filepath, filename;
    } const cases[] = {{"", "Bass.kivosnap"},
                       {folder.file("v3.kivosnap"), "Bass.kivosnap"},
                       {folder.name->name, "missing.kivosnap"},
                       {folder.name->name, "v3.kivosnap"},
                       {folder.name->name, ""}};
    for (const Case &c : cases) {
        // The JSON is built by joining strings, so the paths must contain no quote or backslash.
        Dict d = json(std::string(R"({"filetype":"f","version":2,"name":"a","type":"patcher","fileref":{"filename":")") +
                      c.filename + R"(","filepath":")" + c.filepath + R"("}})");
        ASSERT_TRUE(d);
        EXPECT_EQ(payload_gain(d.get()), -1) << c.filepath << " " << c.filename;
        Reader r(snapshotreader_from_dictionary(d.get()));
        t_dictionary *l = nullptr;
        snapshotreader_getlist(r.get(), &l);
        EXPECT_EQ(l, nullptr);
        // snapshot_fileexists reports 1 for v3.kivosnap although that file cannot be read:
        // existence is checked apart from readability.
        EXPECT_EQ(snapshot_fileexists(d.get()), c.filename == "v3.kivosnap" ? 1 : 0);
    }
}

TEST(SnapshotFiles, DeleteOnlySnapshotFiles) {
    TempFolder folder;
    Writer w = bass_writer(64);
    // "Bass" is stored as "Bass.kivosnap" before the file is written.
    snapshotwriter_addfileref(w.get(), gensym("Bass"), folder.name, -1);
    ASSERT_EQ(snapshotwriter_writefilesnapshot(w.get()), 0);
    t_dictionary *out = nullptr;
    snapshotwriter_buildtodictionary(w.get(), &out);
    Dict d(out);
    // Deleting through the dictionary's file reference removes the file. A second call on the
    // missing file has nothing to delete.
    snapshot_deletefile(d.get());
    EXPECT_FALSE(folder.has("Bass.kivosnap"));
    EXPECT_EQ(snapshot_fileexists(d.get()), 0);
    snapshot_deletefile(d.get()); // gone: nothing to do

    // a reference from a saved patcher may name any file: only snapshots go
    folder.write("notes.txt", "keep me");
    // A reference to notes.txt, which is not a snapshot file, must leave that file in place.
    Dict foreign = json(std::string(R"({"filetype":"f","version":2,"name":"a","type":"patcher","fileref":{"filename":"notes.txt","filepath":")") +
                        folder.name->name + R"("}})");
    // Collects the messages from the refused delete until the end of the test.
    PostCapture capture;
    snapshot_deletefile(foreign.get());
    EXPECT_TRUE(folder.has("notes.txt"));
}

TEST(SnapshotFiles, ReaderFromUserPath) {
    TempFolder folder;
    Writer w = bass_writer(64);
    snapshotwriter_addfileref(w.get(), gensym("Bass"), folder.name, -1);
    ASSERT_EQ(snapshotwriter_writefilesnapshot(w.get()), 0);
    // a full path name, with the suffix or without it
    for (const std::string &name : {folder.native + "/Bass.kivosnap", folder.native + "/Bass"}) {
        Reader r(snapshotreader_from_userpath(gensym(name.c_str())));
        EXPECT_TRUE(r) << name;
    }
    // A full path to a file that is not there gives no reader.
    EXPECT_EQ(snapshotreader_from_userpath(gensym((folder.native + "/Nothing").c_str())), nullptr);
    // no name: the open dialog, which cannot be shown here
    EXPECT_EQ(snapshotreader_from_userpath(gensym("")), nullptr);
    EXPECT_EQ(snapshotreader_from_userpath(nullptr), nullptr);
}

// ---- embedding

TEST(SnapshotEmbed, ModesMoveContentsBetweenDictionaryAndFile) {
    Writer w = bass_writer(64);
    // Embed is set but no file name is given, so the build has no "fileref".
    snapshotwriter_setembed(w.get(), 1);
    t_dictionary *out = nullptr;
    snapshotwriter_buildtodictionary(w.get(), &out); // no file name yet: no "fileref"
    Dict d(out);
    EXPECT_FALSE(sub(d.get(), "fileref"));
    ASSERT_EQ(snapshot_getembed(d.get()), 1);

    // embedding what is embedded changes nothing
    snapshot_setembed(d.get(), 0);
    EXPECT_EQ(snapshot_getembed(d.get()), 1);
    EXPECT_TRUE(sub(d.get(), "snapshot"));

    // keep in the file: the file is stored (in the snapshots folder, as
    // the dictionary named none) and named, the payload leaves
    snapshot_setembed(d.get(), 1);
    EXPECT_EQ(snapshot_getembed(d.get()), 0);
    EXPECT_FALSE(sub(d.get(), "snapshot"));
    ASSERT_TRUE(sub(d.get(), "fileref"));
    EXPECT_EQ(snapshot_fileexists(d.get()), 1);
    t_symbol *where = nullptr, *file = nullptr;
    snapshot_getfilepathandname(d.get(), &where, &file);
    // stored in the file database's form of the folder
    char folder[KIVO_PATH_MAX] = "";
    // Converts the snapshots folder to the file-database path form, which is the form of the
    // stored file path.
    ASSERT_EQ(path_nameconform(snapshot_snapshotfolder()->name, folder, PATH_STYLE_KIVO, PATH_TYPE_DB), 0);
    EXPECT_STREQ(where->name, folder);
    // A prefix check, because the shared folder may already hold a Bass file, in which case the
    // new name gets a date stamp.
    EXPECT_EQ(std::string(file->name).rfind("Bass", 0), 0u);
    EXPECT_EQ(payload_gain(d.get()), 64);

    // un-embedding again changes only "embed"
    const auto before = kivo::test::dict_keys(d.get());
    snapshot_setembed(d.get(), 1);
    EXPECT_EQ(kivo::test::dict_keys(d.get()), before);

    // mode 2 loads the contents, "embed" stays
    snapshot_setembed(d.get(), 2);
    EXPECT_EQ(snapshot_getembed(d.get()), 0);
    EXPECT_TRUE(sub(d.get(), "snapshot"));
    dictionary_deleteentry(d.get(), gensym("snapshot"));

    // embedding loads them back
    snapshot_setembed(d.get(), 0);
    EXPECT_EQ(snapshot_getembed(d.get()), 1);
    ASSERT_TRUE(sub(d.get(), "snapshot"));
    EXPECT_EQ(long_of(sub(d.get(), "snapshot"), "gain"), 64);
    // Removes the file this test left in the shared snapshots folder.
    snapshot_deletefile(d.get());
    EXPECT_EQ(snapshot_fileexists(d.get()), 0);
}

TEST(SnapshotEmbed, UnembedWithoutFolderKeepsPayload) {
    Writer w = bass_writer(64);
    snapshotwriter_setembed(w.get(), 1);
    TempFolder folder;
    // A folder that does not exist makes moving the contents out to a file fail.
    snapshotwriter_addfileref(w.get(), gensym("Bass"), gensym((folder.native + "/missing").c_str()), -1);
    t_dictionary *out = nullptr;
    snapshotwriter_buildtodictionary(w.get(), &out);
    Dict d(out);
    PostCapture capture;
    // The failed move leaves the flag at 1 and the payload in place; what it posts goes into
    // capture.
    snapshot_setembed(d.get(), 1);
    EXPECT_EQ(snapshot_getembed(d.get()), 1);
    EXPECT_EQ(payload_gain(d.get()), 64);
}

TEST(SnapshotHelpers, ReadAndSetFields) {
    Dict d = json(kGood);
    // The helpers read kGood's fields. The file identifier is empty because kGood has no
    // "fileref".
    EXPECT_STREQ(snapshot_getname(d.get())->name, "Verse");
    EXPECT_STREQ(snapshot_getorigin(d.get())->name, "Untitled1");
    EXPECT_STREQ(snapshot_gettype(d.get())->name, "patcher");
    EXPECT_STREQ(snapshot_getsubtype(d.get())->name, "Undefined");
    EXPECT_STREQ(snapshot_getfileid(d.get())->name, "");
    snapshot_setname(d.get(), gensym("Chorus"));
    EXPECT_STREQ(snapshot_getname(d.get())->name, "Chorus");
    // Index 3 follows filetype, version and minorversion, so renaming keeps the key's place.
    EXPECT_EQ(kivo::test::dict_keys(d.get())[3], "name"); // keeps its place
    t_symbol *folder = nullptr, *file = nullptr;
    // Without a "fileref", both the folder and the file come back as empty symbols.
    snapshot_getfilepathandname(d.get(), &folder, &file);
    EXPECT_STREQ(folder->name, "");
    EXPECT_STREQ(file->name, "");

    // Values of the wrong kind read as empty symbols.
    Dict odd = json(R"({"name":5,"embed":256,"type":["a"]})");
    EXPECT_STREQ(snapshot_getname(odd.get())->name, "");
    EXPECT_STREQ(snapshot_gettype(odd.get())->name, "");
    // 256 is 0x100; only its low byte is kept, and that byte is zero.
    EXPECT_EQ(snapshot_getembed(odd.get()), 0); // an 8-bit flag
    // A null dictionary gives an empty symbol, not null.
    EXPECT_STREQ(snapshot_getname(nullptr)->name, "");
}

// ---- the snapshots folder

struct DocumentsDir {
    // The earlier value of XDG_DOCUMENTS_DIR, or nothing when it was unset, so the destructor can
    // restore it or unset it.
    std::optional<std::string> saved;
    // Overrides the documents folder for as long as the object lives; snapshot_snapshotfolder
    // creates its folder under this path.
    explicit DocumentsDir(const std::string &dir) {
        if (const char *v = std::getenv("XDG_DOCUMENTS_DIR")) saved = v;
        setenv("XDG_DOCUMENTS_DIR", dir.c_str(), 1);
    }
    ~DocumentsDir() {
        if (saved)
            setenv("XDG_DOCUMENTS_DIR", saved->c_str(), 1);
        else
            unsetenv("XDG_DOCUMENTS_DIR");
    }
};

// Checks where the snapshots folder is made, first under the documents folder and then on the
// Desktop when that fails.
TEST(SnapshotFolder, MadeInDocumentsElseDesktop) {
    TempFolder home;
    {
        // "Docs" does not exist yet, and the call creates the whole chain, which is_directory
        // confirms.
        DocumentsDir docs(home.file("Docs"));
        t_symbol *f = snapshot_snapshotfolder();
        EXPECT_TRUE(fs::is_directory(home.file("Docs/Kivo 7/Snapshots")));
        // The returned name is in path-layer form: home's path name followed by the relative part.
        EXPECT_EQ(std::string(f->name), std::string(home.name->name) + "/Docs/Kivo 7/Snapshots");
        EXPECT_EQ(snapshot_snapshotfolder(), f); // found the second time
    }
    {
        // "Kivo 7" is a file: the folder cannot be made, the Desktop is used
        fs::create_directories(home.file("Docs2"));
        home.write("Docs2/Kivo 7", "x");
        DocumentsDir docs(home.file("Docs2"));
        const char *desk = std::getenv("XDG_DESKTOP_DIR");
        // The Desktop is taken from XDG_DESKTOP_DIR, else from HOME plus "/Desktop". It is created
        // so the path layer can resolve it.
        std::string desktop = desk ? desk : std::string(std::getenv("HOME")) + "/Desktop";
        fs::create_directories(desktop);
        char deskname[KIVO_PATH_MAX];
        short deskid = 0;
        char fname[KIVO_FILENAME_MAX];
        ASSERT_EQ(path_frompathname(desktop.c_str(), &deskid, fname), 0);
        // Converts the Desktop to path-layer form so it can be compared with the returned name.
        ASSERT_EQ(path_topathname(deskid, "", deskname), 0);
        PostCapture capture;
        EXPECT_STREQ(snapshot_snapshotfolder()->name, deskname);
        bool posted = false;
        // The fallback must post the failure text; the loop looks for it among all the captured
        // messages.
        for (const auto &e : capture.take())
            if (e.text.find("could not create 'Snapshots' folder in the Kivo folder") != std::string::npos)
                posted = true;
        EXPECT_TRUE(posted);
    }
}

} // namespace
