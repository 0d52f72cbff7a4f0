// The external "yaml.kvo", found along the search path as any run finds
// it: YAML files written from dictionaries read back the same, the scalar
// forms of YAML read as their types, and bad files fail without harm.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kivo/kivo.h"
#include "fifo_watchdog.h"
#include "kivo_test.h"

namespace fs = std::filesystem;

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::O;
using kivo::test::S;
using kivo::test::Y;

// Puts the folder that holds yaml.kvo on the search path, once.
void find_external() {
    static bool done = [] {
        short folder = 0;
        char file[KIVO_FILENAME_MAX];
        EXPECT_EQ(path_frompathname(KIVO_YAML_KVO_DIR, &folder, file), 0) << KIVO_YAML_KVO_DIR;
        path_addsearchpath(folder, 0);
        return true;
    }();
    (void)done;
}

std::string json_of(t_dictionary *d) {
    t_object *w = static_cast<t_object *>(object_new(S("nobox"), S("jsonwriter")));
    object_method(w, S("writedictionary"), d);
    t_handle h = nullptr;
    object_method(w, S("getoutput"), &h);
    std::string out = h && *h ? *h : "";
    object_free(w);
    return out;
}

class YamlExternal : public ::testing::Test {
protected:
    void SetUp() override {
        find_external();
        char tmpl[] = "/tmp/kvt-yaml-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(path_frompathname(dir.c_str(), &folder, name), 0);
    }
    void TearDown() override { fs::remove_all(dir); }
    void put(const char *file, const std::string &text) const { std::ofstream(dir / file) << text; }
    std::string slurp(const char *file) const {
        std::ifstream in(dir / file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The file read, as JSON text; "<error N>" when it fails.
    std::string read(const char *file) const {
        t_dictionary *d = nullptr;
        t_kivo_err err = dictionary_read_yaml(file, folder, &d);
        if (err || !d) {
            if (d) object_free(d);
            return "<error " + std::to_string(err) + ">";
        }
        std::string out = json_of(d);
        object_free(d);
        return out;
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
    short folder = 0;
    char name[KIVO_FILENAME_MAX];
};

TEST_F(YamlExternal, WrittenDictionariesReadBackTheSame) {
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("int"), -42);
    dictionary_appendfloat(d, S("tenth"), 0.1);
    dictionary_appendfloat(d, S("big"), 1e20);
    dictionary_appendfloat(d, S("whole"), 3.0);
    // Text that looks like another type stays text.
    for (const char *s : {"12", "true", "null", "", "1.5", "a: b", "# not a comment", "naïve", "- x"})
        dictionary_appendsym(d, gensym((std::string("s") + s).c_str()), gensym(s));
    dictionary_appendstring(d, S("string"), "line one\nline two");
    t_dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, S("deep"), 1);
    t_dictionary *in_list = dictionary_clone(inner);
    dictionary_appenddictionary(d, S("nested"), reinterpret_cast<t_object *>(inner));
    t_atomarray *sub = atomarray_new(2, std::vector<t_atom>{L(1), Y("two")}.data());
    atomarray_flags(sub, ATOMARRAY_FLAG_FREECHILDREN);
    std::vector<t_atom> list{L(1), F(2.5), Y("three"), O(in_list), O(sub)};
    dictionary_appendatoms(d, S("list"), static_cast<long>(list.size()), list.data());
    t_atomarray *one = atomarray_new(1, std::vector<t_atom>{L(7)}.data());
    dictionary_appendatomarray(d, S("one"), reinterpret_cast<t_object *>(one));

    ASSERT_EQ(dictionary_write_yaml(d, "round.yaml", folder), 0);
    EXPECT_EQ(read("round.yaml"), json_of(d)) << slurp("round.yaml");
    EXPECT_EQ(listing(), std::vector<std::string>{"round.yaml"}) << "no temporary file is left";
    object_free(d);
}

TEST_F(YamlExternal, ScalarsReadAsTheirTypes) {
    put("forms.yaml",
        "int: 12\nhex: 0x10\nneg: -7\nfloat: 1.5e3\ndot: .5\ninf: -.inf\n"
        "yes: true\nno: False\nnothing: ~\nempty:\nquoted: \"12\"\nsingle: 'true'\n"
        "word: hello world\nlist: [1, two, {k: 3}, [4]]\nblock: |\n  a\n  b\n");
    EXPECT_EQ(read("forms.yaml"),
              "{\n\t\"int\" : 12,\n\t\"hex\" : 16,\n\t\"neg\" : -7,\n\t\"float\" : 1500.0,\n\t\"dot\" : 0.5,\n"
              "\t\"inf\" : 0.0,\n\t\"yes\" : 1,\n\t\"no\" : 0,\n\t\"nothing\" : null,\n\t\"empty\" : null,\n"
              "\t\"quoted\" : \"12\",\n\t\"single\" : \"true\",\n\t\"word\" : \"hello world\",\n"
              "\t\"list\" : [ 1, \"two\", \t\t{\n\t\t\t\"k\" : 3\n\t\t}\n, [ 4 ] ],\n\t\"block\" : \"a\\nb\\n\"\n}\n")
        << "(the JSON writer writes infinities as 0.0)";
}

// Each fails with an error code, and none crashes or runs away with memory
// (the alias chain expands to 10^9 nodes if followed without a limit).
TEST_F(YamlExternal, BadFilesFailCleanly) {
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'j'; ++c)
        bomb += std::string(1, c) + ": &" + c + " [*" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) +
                ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" +
                char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + "]\n";
    const struct {
        const char *file;
        std::string text;
    } cases[] = {
        {"sequence.yaml", "- 1\n- 2\n"},
        {"scalar.yaml", "just text\n"},
        {"empty.yaml", ""},
        {"broken.yaml", "a: [1, 2\n"},
        {"tabs.yaml", "a:\n\t- 1\n"},
        {"key.yaml", "? [1, 2]\n: 3\n"},
        {"alias.yaml", "a: *nowhere\n"},
        {"bomb.yaml", bomb},
        {"deep.yaml", "a: " + std::string(5000, '[') + std::string(5000, ']') + "\n"},
        {"binary.yaml", std::string("a: \xff\xfe\x00\x01", 7)},
    };
    for (const auto &c : cases) {
        put(c.file, c.text);
        EXPECT_EQ(read(c.file).rfind("<error ", 0), 0u) << c.file;
    }
    EXPECT_EQ(read("missing.yaml").rfind("<error ", 0), 0u);
    // A FIFO is refused at once rather than waited on.
    ASSERT_TRUE(kivo::test::FifoWatchdog::make((dir / "fifo.yaml").string()));
    kivo::test::FifoWatchdog watch({(dir / "fifo.yaml").string()});
    EXPECT_EQ(read("fifo.yaml").rfind("<error ", 0), 0u);
    EXPECT_FALSE(watch.stop()) << "the reader waited on the FIFO";
}

// libyaml's scanner works in proportion to the flow depth at every token:
// deep nesting is refused before it runs (the alarm fails a run that takes
// minutes), while brackets inside quoted and block scalars, and honest
// nesting, still read.
TEST_F(YamlExternal, DeepNestingIsRefusedBeforeScanning) {
    put("flow.yaml", "a: " + std::string(100000, '['));
    put("mixed.yaml", "a: " + std::string(50000, '{') + std::string(50000, '['));
    std::string block;
    for (int i = 0; i < 300; ++i) block += std::string(size_t(i), ' ') + "k:\n";
    put("block.yaml", block);
    kivo::test::PostCapture posts;
    alarm(30);
    for (const char *file : {"flow.yaml", "mixed.yaml", "block.yaml"}) {
        EXPECT_EQ(read(file).rfind("<error ", 0), 0u) << file;
        bool named = false;
        for (const auto &t : posts.texts(POST_KIND_ERROR))
            named |= t.find(file) != std::string::npos && t.find("nested deeper than 256 levels") != std::string::npos;
        EXPECT_TRUE(named) << file;
    }
    alarm(0);

    const std::string brackets(300, '[');
    put("quoted.yaml", "a: \"" + brackets + "\"\nb: '" + brackets + "'\nc: |\n  " + brackets + "\n  # " +
                           brackets + "\nd: 1 # " + brackets + "\n");
    const std::string quoted = read("quoted.yaml");
    EXPECT_NE(quoted.find("\"c\" : \"" + brackets + "\\n# " + brackets), std::string::npos) << quoted;
    put("honest.yaml", "a: " + std::string(100, '[') + "1" + std::string(100, ']') + "\n");
    EXPECT_EQ(read("honest.yaml").rfind("<error ", 0), std::string::npos);
}

// The text goes to a temporary file that is renamed into place: when the
// rename cannot be made, the temporary file goes and what was there stays.
TEST_F(YamlExternal, AFailedWriteLeavesNothingBehind) {
    fs::create_directory(dir / "taken.yaml");
    put("taken.yaml/inside", "kept");
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("x"), 2);
    kivo::test::PostCapture posts;
    EXPECT_NE(dictionary_write_yaml(d, "taken.yaml", folder), 0);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{"error -1 writing taken.yaml"});
    EXPECT_EQ(listing(), std::vector<std::string>{"taken.yaml"});
    EXPECT_EQ(slurp("taken.yaml/inside"), "kept");
    // Over a file, the new text replaces the old.
    put("old.yaml", "old: 1\n");
    ASSERT_EQ(dictionary_write_yaml(d, "old.yaml", folder), 0);
    EXPECT_EQ(slurp("old.yaml"), "x: 2\n");
    object_free(d);
}

} // namespace
