// The JSON reader and dictionary_read when memory runs out: the Nth
// allocation fails, for every N until a read needs no more. Each run must
// end in a clean error (no crash, nothing half-built reported as success)
// or in the whole dictionary; AddressSanitizer's leak check at exit sees
// whatever a failed run left behind.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "kivo/kivo.h"
#include "runtime/sysmem_internal.h"
#include "tests/support/kivo_test.h"

namespace unit_runtime_json_allocfail_test {

namespace {

// Every kind of value the reader builds: nested dictionaries, arrays of
// arrays, string objects (one long enough to grow its buffer), numbers,
// message atoms, escapes and an empty dictionary and array.
const char *const kText = R"({
  "name" : "a longer string value that is there to make the reader grow its token buffer beyond its start",
  "n" : 12, "f" : -2.5, "t" : true, "nul" : null,
  "list" : [ 1, 2.25, "three", [ "four", { "five" : 5 } ], [], {} ],
  "nested" : { "a" : { "b" : { "c" : [ "\u00e9\ud83d\ude00", "#1", "$2" ] } }, "empty" : {} },
  "dup" : 1, "dup" : [ 2, 3 ]
})";

std::string write_dict(t_dictionary *d) {
    t_jsonwriter *w = jsonwriter_new();
    EXPECT_NE(w, nullptr);
    if (!w) return "";
    jsonwriter_writedictionary(w, d);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string text = h && *h ? *h : "";
    object_free(w);
    return text;
}

// Off again whatever the test does.
struct Injection {
    explicit Injection(long n) { kivo::sysmem::fail_nth_allocation(n); }
    ~Injection() { kivo::sysmem::fail_nth_allocation(0); }
    bool failed() const { return kivo::sysmem::injected_failure_happened(); }
};

// Enough for the text above many times over; a loop that reaches it means
// the injection stopped counting.
constexpr long kMaxRuns = 20000;

TEST(JsonAllocationFailure, ReaderFailsCleanlyOrReadsEverything) {
    t_jsonreader *probe = jsonreader_new();
    ASSERT_NE(probe, nullptr);
    t_atom whole;
    ASSERT_EQ(jsonreader_parse(probe, kText, &whole), 0);
    object_free(probe);
    ASSERT_EQ(whole.type, AT_OBJ);
    const std::string expected = write_dict(reinterpret_cast<t_dictionary *>(whole.value.w_obj));
    object_free(whole.value.w_obj);
    ASSERT_NE(expected.find("five"), std::string::npos);

    kivo::test::PostCapture quiet; // each failure posts why
    long n = 1;
    for (; n <= kMaxRuns; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        long err = 0;
        t_atom result;
        bool failed = false;
        {
            Injection inject(n);
            t_jsonreader *r = jsonreader_new();
            if (!r) {
                ASSERT_TRUE(inject.failed());
                continue;
            }
            err = jsonreader_parse(r, kText, &result);
            object_free(r);
            failed = inject.failed();
        }
        if (err != 0) {
            EXPECT_TRUE(failed) << "only the injected failure may stop this text";
            EXPECT_EQ(result.type, AT_NOTHING) << "a failed parse hands back nothing";
        } else {
            ASSERT_EQ(result.type, AT_OBJ);
            ASSERT_TRUE(result.value.w_obj);
            EXPECT_EQ(write_dict(reinterpret_cast<t_dictionary *>(result.value.w_obj)), expected)
                << "a parse reported as a success is whole";
            object_free(result.value.w_obj);
        }
        quiet.take();
        if (!failed) break; // past the last allocation the parse makes
    }
    EXPECT_LT(n, kMaxRuns);
    EXPECT_GT(n, 10) << "the text needs many allocations";
    RecordProperty("allocations", static_cast<int>(n - 1));
}

TEST(JsonAllocationFailure, DictionaryReadFailsCleanlyOrReadsEverything) {
    const std::string path =
        std::string(::testing::TempDir()) + "kivo_allocfail_" + std::to_string(getpid()) + ".json";
    std::ofstream(path) << kText;
    t_dictionary *whole = nullptr;
    ASSERT_EQ(dictionary_read(path.c_str(), 0, &whole), 0);
    ASSERT_NE(whole, nullptr);
    const std::string expected = write_dict(whole);
    object_free(whole);

    kivo::test::PostCapture quiet;
    long n = 1;
    for (; n <= kMaxRuns; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        t_dictionary *d = reinterpret_cast<t_dictionary *>(0x1); // must be overwritten
        t_kivo_err err;
        bool failed;
        {
            Injection inject(n);
            err = dictionary_read(path.c_str(), 0, &d);
            failed = inject.failed();
        }
        if (err != 0) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(d, nullptr) << "a failed read hands back no dictionary";
        } else {
            ASSERT_NE(d, nullptr) << "success with no dictionary";
            EXPECT_EQ(write_dict(d), expected) << "a read reported as a success is whole";
            object_free(d);
        }
        quiet.take();
        if (!failed) break;
    }
    EXPECT_LT(n, kMaxRuns);
    EXPECT_GT(n, 10);
    RecordProperty("allocations", static_cast<int>(n - 1));
    std::remove(path.c_str());
}

} // namespace

}  // namespace unit_runtime_json_allocfail_test
