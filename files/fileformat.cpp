/*
 * The file-type registry: suffixes to four-character types, and the content
 * sniffers that decide when a suffix is shared or missing.
 *
 * Invariants:
 * - Records are owned by g_reg.records in registration order and never move
 *   (unique_ptr), so a t_fileformat * stays valid until fileformat_shutdown.
 * - by_suffix is keyed by the ASCII-lower-cased suffix; its vectors list the
 *   suffix's records in registration order. by_type lists a type's records
 *   in registration order. Neither owns.
 * - A suffix with two or more records has every record marked ambiguous;
 *   marks are never cleared.
 * - At most one sniffer per type; sniffers run in installation order.
 * - Additions happen on the main thread under the writer lock; lookups from
 *   loader threads take the reader lock. Sniffer tests run outside the lock
 *   on a copy of the list.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "kernel/fileservices.h"
#include "files/sysfile_internal.h"
#include "kivo/atom.h"
#include "kivo/files.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/strutil.h"
#include "kivo/symbol.h"

namespace {

// Cap on the bytes any sniffer may ask for. It sizes the stack buffer in run_sniff, and
// install_locked clamps every bytecount to it, so a stored pattern never holds more than 256
// entries.
constexpr long kSniffBufferMax = 256;

// One content test for one type. The test gets at most bytecount leading bytes, the whole length
// of the file or data, and the pattern's data when the pattern is non-empty (null otherwise).
struct Sniffer {
    t_fourcc type;
    long bytecount;
    t_sniffer_test test;
    std::vector<unsigned short> pattern; // empty: the test needs none
};

// The records vector owns every record; both maps only index into it. exists is set by init_locked
// and cleared by fileformat_shutdown, always under the writer lock.
struct Registry {
    bool exists = false;
    std::vector<std::unique_ptr<t_fileformat>> records;
    std::unordered_map<std::string, std::vector<t_fileformat *>> by_suffix;
    std::unordered_map<t_fourcc, std::vector<t_fileformat *>> by_type;
    std::vector<Sniffer> sniffers;
};

Registry g_reg;
std::shared_mutex g_format_lock;
// Mirrors g_reg.exists so that ensure() can check without taking the lock: init_locked stores it
// with release, and ensure loads it with acquire.
std::atomic<bool> g_exists{false};

// Lookups build the registry on first use, so callers that run before the
// start-up step (or without it, as the kernel's tests do) still see the
// built-in records.
void ensure() {
    // fileformat_init checks again under the writer lock, so two threads arriving here together
    // still build the registry once.
    if (!g_exists.load(std::memory_order_acquire)) fileformat_init();
}

// Lower-cases ASCII letters only, so keys do not depend on the locale: ".AIFF" becomes ".aiff" and
// "é" is untouched. Null gives an empty string.
std::string lower(const char *s) {
    std::string out(s ? s : "");
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Truncates to FILEFORMAT_SUFFIX_MAX - 1 bytes and always terminates. A null buffer is ignored.
void copy_out(char *out, const std::string &s) {
    if (!out) return;
    std::size_t n = std::min<std::size_t>(s.size(), FILEFORMAT_SUFFIX_MAX - 1);
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

// From the last dot on, dot included, with case kept: "a.b.TXT" gives ".TXT". A name with no dot
// gives an empty string, and ".profile" gives the whole name.
std::string suffix_of(const char *name) {
    if (!name) return {};
    const char *dot = std::strrchr(name, '.');
    return dot ? std::string(dot) : std::string();
}

// The last two dot-led parts: "song.kivoref.xml" gives ".kivoref.xml", while "a.xml" gives empty
// because it has no earlier dot. Returning early on a last dot at position 0 also keeps last - 1
// from wrapping. At most 255 characters are read.
std::string suffix2_of(const char *name) {
    if (!name) return {};
    std::string s(name, strnlen(name, 255));
    std::size_t last = s.rfind('.');
    if (last == std::string::npos || last == 0) return {};
    std::size_t prev = s.rfind('.', last - 1);
    if (prev == std::string::npos) return {};
    return s.substr(prev);
}

// The records of a lower-cased suffix; caller holds the lock.
const std::vector<t_fileformat *> *records_of(const std::string &lsuffix) {
    auto it = g_reg.by_suffix.find(lsuffix);
    // An empty vector counts as missing, so callers may take front() of any non-null result.
    return it == g_reg.by_suffix.end() || it->second.empty() ? nullptr : &it->second;
}

// For a shared suffix the first registered record wins. ".pat" answers kvob, not TEXT, because
// kBuiltins lists kvob first.
t_fileformat *first_of(const std::string &lsuffix) {
    const auto *v = records_of(lsuffix);
    return v ? v->front() : nullptr;
}

bool listed(t_fourcc type, const t_fourcc *types, short count) {
    // No list, or a non-positive count, means no filter, so every type passes.
    if (!types || count <= 0) return true;
    for (short i = 0; i < count; ++i)
        if (types[i] == type) return true;
    return false;
}

// One of the suffix's records is of a listed type; caller holds the lock.
bool suffix_for_types(const std::string &lsuffix, const t_fourcc *types, short count) {
    const auto *v = records_of(lsuffix);
    if (!v) return false;
    for (t_fileformat *r : *v)
        if (listed(r->type, types, count)) return true;
    return false;
}

// Pads with spaces and drops anything past four characters. "kv" becomes 'k','v',' ',' ', "kivox"
// becomes "kivo", and null or empty gives four spaces.
t_fourcc code_of(const char *s) {
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && s && s[i]; ++i) c[i] = s[i];
    return KIVO_FOURCC(c[0], c[1], c[2], c[3]);
}

// The reverse of code_of, with trailing spaces trimmed. 'k','v',' ',' ' gives "kv", which code_of
// turns back into the same code.
std::string text_of(t_fourcc type) {
    char c[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                 static_cast<char>(type >> 8), static_cast<char>(type), 0};
    std::string s(c, 4);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

/* ---- built-in tests */

// Judged without the process's locale: ASCII printables and white space,
// code points from 0xA0 up, and whole (or cut-off final) UTF-8 sequences,
// so that UTF-8 text is text whatever its characters.
long text_test(const unsigned char *buf, long avail, uint64_t, const unsigned short *) {
    // Any accepted byte continues the scan, and an empty buffer passes. A zero byte, other control
    // bytes, 0x7F and 0x80..0x9F reject at once.
    for (long i = 0; i < avail; ++i) {
        unsigned char c = buf[i];
        if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            continue;
        if (c >= 0xA0 && c < 0xC2) continue;
        if (c >= 0xC2 && c <= 0xF4) {
            // Continuation bytes a lead byte needs: 0xC2..0xDF need 1, 0xE0..0xEF need 2,
            // 0xF0..0xF4 need 3.
            int need = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
            int k = 1;
            while (k <= need && i + k < avail && (buf[i + k] & 0xC0) == 0x80) ++k;
            // Either the whole sequence is there, or the buffer ends inside it. Example: a buffer
            // ending E2 82 gives need 2, stops at k 2 with i + 2 == avail, and skips the one
            // continuation byte as accepted.
            if (k > need || i + k == avail) {
                i += k - 1;
                continue;
            }
            // not a UTF-8 sequence: the byte is judged alone (0xC2..0xF4 are letters)
            continue;
        }
        // Bytes 0xF5..0xFF are accepted as single bytes.
        if (c >= 0xF5) continue;
        return 0;
    }
    return 1;
}

long binarypatcher_test(const unsigned char *buf, long avail, uint64_t, const unsigned short *) {
    // Fewer than two bytes never match. Otherwise the first byte must be 2 or 3 and the second
    // must be zero.
    if (avail < 2) return 0;
    return (buf[0] == 2 || buf[0] == 3) && buf[1] == 0;
}

long pattern_test(const unsigned char *buf, long avail, uint64_t, const unsigned short *pattern) {
    // A pattern sniffer installed without pattern bytes gets a null pattern here, so it never
    // matches.
    if (!pattern) return 0;
    // Only the first avail bytes are compared, and avail never exceeds the pattern's length,
    // because bytecount was set from it.
    for (long i = 0; i < avail; ++i)
        if (pattern[i] != SNIFF_ANYBYTE && pattern[i] != buf[i]) return 0;
    return 1;
}

// Entries from pre come first, then one entry per character, with '?' as SNIFF_ANYBYTE. The JPEG
// entry becomes FF D8 FF followed by seven wildcards: 10 entries.
std::vector<unsigned short> pattern_from(const char *text, std::initializer_list<unsigned short> pre = {}) {
    std::vector<unsigned short> p(pre);
    for (const char *c = text; *c; ++c) p.push_back(*c == '?' ? SNIFF_ANYBYTE : static_cast<unsigned char>(*c));
    return p;
}

/* ---- sniffing */

struct SniffSource {
    // a file, or memory
    const char *name = nullptr;
    short path = 0;
    // A non-null data pointer selects memory. Otherwise name and path are opened, and only once a
    // sniffer actually needs bytes.
    const unsigned char *data = nullptr;
    t_ptr_size size = 0;
};

// The first sniffer that accepts, along the passes of the type list.
bool run_sniff(const SniffSource &src, t_fourcc *type, const t_fourcc *types, short count) {
    ensure();
    std::vector<Sniffer> sniffers;
    {
        std::shared_lock lk(g_format_lock);
        // The registry was shut down between ensure() and the lock, so there is nothing to sniff.
        if (!g_reg.exists) return false;
        sniffers = g_reg.sniffers;
    }
    unsigned char buf[kSniffBufferMax];
    long have = 0;
    uint64_t length = 0;
    t_filehandle fh = nullptr;
    bool opened = false, found = false;
    t_fourcc result = 0;
    // Memory is copied once, up to 256 bytes. Setting opened keeps the file branch from ever
    // running, and fh stays null, so no reads follow.
    if (src.data) {
        have = static_cast<long>(std::min<t_ptr_size>(src.size, kSniffBufferMax));
        std::memcpy(buf, src.data, static_cast<std::size_t>(have));
        length = src.size;
        opened = true;
    }
    // With a type list there is one pass per listed type, in list order, so the list order beats
    // installation order: {WAVE, TEXT} tries the WAVE sniffer before the TEXT one. Without a list
    // there is one pass over all sniffers.
    short passes = (types && count > 0) ? count : 1;
    for (short p = 0; p < passes && !found; ++p) {
        // A zero entry in the list makes its pass try every sniffer.
        t_fourcc wanted = (types && count > 0) ? types[p] : 0;
        for (const Sniffer &s : sniffers) {
            if (wanted && s.type != wanted) continue;
            // The file is opened only when some sniffer is reached, so a list whose types have no
            // sniffer never touches the file.
            if (!opened) {
                // Opening a FIFO would wait for a writer, for ever perhaps;
                // a device never ends. Only a plain file is sniffed.
                std::string native;
                struct stat st;
                if (!files_nativepath(src.path, src.name, native) || stat(native.c_str(), &st) != 0 ||
                    !S_ISREG(st.st_mode))
                    goto done;
                // A failed open jumps to done with found still false.
                if (path_opensysfile(src.name, src.path, &fh, PATH_READ_PERM) || !fh) goto done;
                opened = true;
                t_ptr_size eof = 0;
                sysfile_geteof(fh, &eof);
                length = eof;
            }
            // The buffer grows to the largest bytecount asked for so far, bounded by the file
            // length, and later sniffers reuse it. The built-ins ask at most 16, so one read
            // serves all ten. have grows by the count sysfile_read leaves in n.
            if (fh && have < s.bytecount && static_cast<uint64_t>(have) < length) {
                // read what this sniffer needs (or the whole file when shorter)
                long want = static_cast<long>(std::min<uint64_t>(s.bytecount, length)) - have;
                t_ptr_size n = static_cast<t_ptr_size>(want);
                sysfile_read(fh, &n, buf + have);
                have += static_cast<long>(n);
            }
            // A sniffer sees no more than its own bytecount even when more is buffered, and fewer
            // bytes when the file is shorter.
            long avail = std::min(have, s.bytecount);
            if (s.test(buf, avail, length, s.pattern.empty() ? nullptr : s.pattern.data())) {
                result = s.type;
                found = true;
                break;
            }
        }
    }
// Every path through the function closes the file here. The caller's type is written only on
// success, and is left as it was otherwise.
done:
    if (fh) sysfile_close(fh);
    if (found && type) *type = result;
    return found;
}

// The caller holds the writer lock. Only the exists flags are set here; fileformat_init adds the
// built-ins afterwards.
void init_locked() {
    if (g_reg.exists) return;
    g_reg.exists = true;
    g_exists.store(true, std::memory_order_release);
}

// Suffixes are compared lower-cased. A second add of the same suffix and type, such as ".PAT" TEXT
// after the built-ins, only replaces the description: the first record's flags and suffix symbol
// stay. A null description becomes the empty symbol.
t_kivo_err add_locked(t_symbol *suffix, t_symbol *type, long flags, t_symbol *description) {
    t_fourcc code = code_of(type ? type->name : "");
    std::string key = lower(suffix->name);
    auto &same = g_reg.by_suffix[key];
    for (t_fileformat *r : same) {
        if (r->type == code) {
            r->description = description ? description : gensym("");
            return KIVO_ERR_NONE;
        }
    }
    auto rec = std::make_unique<t_fileformat>();
    rec->suffix = suffix;
    rec->type = code;
    rec->flags = flags;
    rec->description = description ? description : gensym("");
    rec->ambiguous = 0;
    same.push_back(rec.get());
    // A type given as "" or null is filed under the code of four spaces.
    g_reg.by_type[code].push_back(rec.get());
    g_reg.records.push_back(std::move(rec));
    // Example: ".pat" with kvob, then ".pat" with TEXT, marks both records ambiguous. A third type
    // would mark all three again.
    if (same.size() >= 2)
        for (t_fileformat *r : same) r->ambiguous = 1;
    return KIVO_ERR_NONE;
}

// A second sniffer for a type is dropped, yet 0 is still returned. bytecount is clamped, so 300
// becomes 256 and -5 becomes 0. A non-null pattern must hold at least the clamped count of
// entries, since that many are copied.
long install_locked(t_fourcc type, t_sniffer_test test, long bytecount, const unsigned short *pattern) {
    for (const Sniffer &s : g_reg.sniffers)
        if (s.type == type) return 0;
    Sniffer s;
    s.type = type;
    s.test = test;
    s.bytecount = std::clamp(bytecount, 0L, kSniffBufferMax);
    if (pattern) s.pattern.assign(pattern, pattern + s.bytecount);
    g_reg.sniffers.push_back(std::move(s));
    return 0;
}

// Installation order is run order in an unfiltered sniff. TEXT comes first, so data whose leading
// bytes pass text_test sniffs as TEXT even when a later pattern would also match.
void add_builtin_sniffers() {
    std::unique_lock lk(g_format_lock);
    install_locked(KIVO_FOURCC('T', 'E', 'X', 'T'), text_test, 16, nullptr);
    install_locked(KIVO_FOURCC('k', 'v', 'o', 'b'), binarypatcher_test, 16, nullptr);
    struct P {
        t_fourcc type;
        std::vector<unsigned short> pattern;
    } pats[] = {
        {KIVO_FOURCC('k', 'v', '@', 'c'), pattern_from("kv@c")},
        {KIVO_FOURCC('A', 'I', 'F', 'F'), pattern_from("FORM????AIF")},
        {KIVO_FOURCC('N', 'x', 'T', 'S'), pattern_from(".snd")},
        {KIVO_FOURCC('W', 'A', 'V', 'E'), pattern_from("RIFF????WAVE")},
        {KIVO_FOURCC('M', 'i', 'd', 'i'), pattern_from("MThd")},
        {KIVO_FOURCC('G', 'I', 'F', 'f'), pattern_from("GIF")},
        // start-of-image and the first marker's lead byte; APP0 and APP1
        // (JFIF and Exif) files both pass
        {KIVO_FOURCC('J', 'P', 'E', 'G'), pattern_from("???????", {0xFF, 0xD8, 0xFF})},
        {KIVO_FOURCC('M', 'o', 'o', 'V'), pattern_from("????moov")},
    };
    for (const P &p : pats)
        install_locked(p.type, pattern_test, static_cast<long>(p.pattern.size()), p.pattern.data());
}

// kind names the filekind the pair is filed under. Flag bit 1 makes fileformat_subok answer 0 and
// makes fileformat_stripsuffixnosub keep the suffix unless forced.
struct Builtin {
    const char *suffix, *type;
    long flags;
    const char *desc, *kind;
};

// Order matters, because the first record of a suffix answers lookups. ".pat" and ".help" each get
// kvob and TEXT, so both end up ambiguous and are sniffed between those two types.
constexpr Builtin kBuiltins[] = {
    {".txt", "TEXT", 0, nullptr, "textfile"},
    {".kvo", "iLaX", 0, nullptr, "object"},
    {".app", "APPL", 0, "Application", "application"},
    {".pat", "kvob", 0, nullptr, "patcher"},
    {".kvb", "kvob", 0, nullptr, "patcher"},
    {".pat", "TEXT", 0, nullptr, "patcher"},
    {".kvf", "kv@c", 0, "Collective", "collective"},
    {".help", "kvob", 1, nullptr, "helpfile"},
    {".help", "TEXT", 1, nullptr, "helpfile"},
    {".kivopat", "JSON", 0, "Kivo 5 patcher", "patcher"},
    {".kivohelp", "JSON", 1, "Kivo 5 help file", "helpfile"},
    {".strings", "TEXT", 0, nullptr, "stringsfile"},
    {".akvd", "akvd", 0, "Kivolink device", "kivolink"},
    {".kivosnap", "kv@s", 0, "Kivo Snapshot", "kivosnapshot"},
    {".kivosnip", "kSnp", 0, "Kivo Snippet", "snippetfile"},
    {".kivocoll", "kCol", 0, "Kivo Collection", "collection"},
    {".kivolesson", "kLsn", 0, "Kivo Lesson", "lesson"},
    {".wav", "WAVE", 0, nullptr, "audiofile"},
    {".aif", "AIFF", 0, nullptr, "audiofile"},
    {".aiff", "AIFF", 0, nullptr, "audiofile"},
    {".aifc", "AIFC", 0, nullptr, "audiofile"},
    {".au", "ULAW", 0, nullptr, "audiofile"},
    {".snd", "ULAW", 0, nullptr, "audiofile"},
};

bool native_of(const char *name, short path, std::string &out) {
    return files_nativepath(path, name, out);
}

} // namespace

extern "C" {

// The check and the setting of exists happen under one lock, so only one caller fills the
// registry. The built-ins go in after the lock is dropped, because fileformat_add re-enters
// fileformat_init and takes the lock itself.
void fileformat_init(void) {
    {
        std::unique_lock lk(g_format_lock);
        if (g_reg.exists) return;
        init_locked();
    }
    for (const Builtin &b : kBuiltins) {
        fileformat_add(gensym(b.suffix), gensym(b.type), b.flags, b.desc ? gensym(b.desc) : nullptr,
                       gensym(b.kind));
        // filekind_iconfileforname changes only kinds that already exist. The "object" kind was
        // made by the earlier ".kvo" entry.
        if (!std::strcmp(b.suffix, ".app")) filekind_iconfileforname(gensym("object"), gensym("object_icon.png"));
    }
    add_builtin_sniffers();
}

// Frees every record, so any t_fileformat * handed out earlier dangles. Sniffers installed by
// callers are gone too. The next lookup rebuilds only the built-ins, through ensure(). The kinds
// held by filekind are not touched here.
void fileformat_shutdown(void) {
    std::unique_lock lk(g_format_lock);
    g_reg.by_suffix.clear();
    g_reg.by_type.clear();
    g_reg.records.clear();
    g_reg.sniffers.clear();
    g_reg.exists = false;
    g_exists.store(false, std::memory_order_release);
}

// Only null arguments are refused. A non-empty kind is filed with the type's normalized text:
// "kivox" is filed as "kivo", and "kv" stays "kv".
t_kivo_err fileformat_add(t_symbol *suffix, t_symbol *type, long flags, t_symbol *description,
                          t_symbol *kind) {
    if (!suffix || !type) return KIVO_ERR_INVALID_PTR;
    fileformat_init();
    {
        std::unique_lock lk(g_format_lock);
        add_locked(suffix, type, flags, description);
    }
    if (kind && kind->name[0]) {
        t_symbol *typesym = nullptr;
        fileformat_filetypetosym(code_of(type->name), &typesym);
        filekind_add(kind, suffix, typesym);
    }
    return KIVO_ERR_NONE;
}

long fileformat_installsniffer(t_fourcc type, t_sniffer_test test, long bytecount,
                               const unsigned short *pattern) {
    // A null test gives -1. Otherwise the result is 0, even when the type already had a sniffer
    // and this one was dropped.
    if (!test) return -1;
    fileformat_init();
    std::unique_lock lk(g_format_lock);
    return install_locked(type, test, bytecount, pattern);
}

// The first atom is the type. Each later atom adds one pattern entry: a long keeps its low 16
// bits, "*" is the wildcard, any other symbol gives its first character ("ABC" gives 'A'), and any
// other atom is the wildcard. At most 256 entries are taken. With no entries the sniffer never
// matches.
void fileformat_definesniffer(t_object *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return;
    t_fourcc type = 0;
    fileformat_symtofiletype(atom_getsym(argv), &type);
    std::vector<unsigned short> pattern;
    for (long i = 1; i < argc && static_cast<long>(pattern.size()) < kSniffBufferMax; ++i) {
        const t_atom *a = argv + i;
        switch (atom_gettype(a)) {
        case AT_LONG: pattern.push_back(static_cast<unsigned short>(atom_getlong(a) & 0xFFFF)); break;
        case AT_SYM: {
            const char *t = atom_getsym(a)->name;
            pattern.push_back(!std::strcmp(t, "*") ? SNIFF_ANYBYTE : static_cast<unsigned char>(t[0]));
            break;
        }
        default: pattern.push_back(SNIFF_ANYBYTE); break;
        }
    }
    fileformat_installsniffer(type, pattern_test, static_cast<long>(pattern.size()),
                              pattern.empty() ? nullptr : pattern.data());
}

// Arguments are suffix, type, then optional flags, description and kind. A missing or non-symbol
// description or kind becomes the empty symbol, and an empty kind files no filekind pair.
void fileformat_message(t_object *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 2 || !argv || atom_gettype(argv) != AT_SYM || atom_gettype(argv + 1) != AT_SYM) return;
    long flags = argc > 2 ? static_cast<long>(atom_getlong(argv + 2)) : 0;
    t_symbol *desc = argc > 3 && atom_gettype(argv + 3) == AT_SYM ? atom_getsym(argv + 3) : gensym("");
    t_symbol *kind = argc > 4 && atom_gettype(argv + 4) == AT_SYM ? atom_getsym(argv + 4) : gensym("");
    fileformat_add(atom_getsym(argv), atom_getsym(argv + 1), flags, desc, kind);
}

// Records are copied under the reader lock so that posting runs unlocked.
void fileformat_printlist(void) {
    std::vector<t_fileformat> copy;
    {
        std::shared_lock lk(g_format_lock);
        for (const auto &r : g_reg.records) copy.push_back(*r);
    }
    for (const t_fileformat &r : copy) {
        char type[5];
        fileformat_typetostring(r.type, type);
        post("%s -> %s, flags %ld, ambiguous %d", r.suffix->name, type, r.flags, r.ambiguous);
    }
}

/* ---- names and suffixes */

void fileformat_suffix(const char *name, char *out) {
    // Case is kept: "a.tar.GZ" gives ".GZ", and fileformat_suffix2 gives ".tar.GZ".
    copy_out(out, suffix_of(name));
}

void fileformat_suffix2(const char *name, char *out) {
    copy_out(out, suffix2_of(name));
}

// "notes.txt" gives ".txt" and "notes". With no dot, or a dot only at position 0, the suffix is
// empty and base gets the whole name. base must have room for the whole name; only the suffix is
// truncated.
void fileformat_divide(const char *name, char *suffix, char *base) {
    std::string n(name ? name : "");
    std::size_t dot = n.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        if (suffix) suffix[0] = '\0';
        if (base) std::memcpy(base, n.c_str(), n.size() + 1);
        return;
    }
    copy_out(suffix, n.substr(dot));
    if (base) {
        std::memcpy(base, n.data(), dot);
        base[dot] = '\0';
    }
}

// Returns 1 whenever the registry exists and the name has a suffix, even when no record matches;
// the type is then 0. A name without a suffix returns 0.
long fileformat_type(const char *name, t_fourcc *type) {
    ensure();
    if (type) *type = 0;
    std::string suf = suffix_of(name);
    std::shared_lock lk(g_format_lock);
    if (!g_reg.exists || suf.empty()) return 0;
    if (t_fileformat *r = first_of(lower(suf.c_str())))
        if (type) *type = r->type;
    return 1;
}

long fileformat_getflags(const char *name) {
    ensure();
    std::string suf = suffix_of(name);
    std::shared_lock lk(g_format_lock);
    t_fileformat *r = suf.empty() ? nullptr : first_of(lower(suf.c_str()));
    return r ? r->flags : 0;
}

// The record stays valid after the lock is released, until fileformat_shutdown.
t_fileformat *fileformat_find(t_symbol *suffix) {
    ensure();
    if (!suffix) return nullptr;
    std::shared_lock lk(g_format_lock);
    return first_of(lower(suffix->name));
}

long fileformat_subok(t_symbol *suffix) {
    t_fileformat *r = fileformat_find(suffix);
    // ".txt" gives 1, ".help" gives 0 (flag bit 1), and an unknown suffix gives 0.
    return r && !(r->flags & 1) ? 1 : 0;
}

t_fourcc fileformat_suffixtotype(t_symbol *suffix) {
    t_fileformat *r = fileformat_find(suffix);
    return r ? r->type : 0;
}

t_symbol *fileformat_suffixtodesc(t_symbol *suffix) {
    t_fileformat *r = fileformat_find(suffix);
    return r ? r->description : nullptr;
}

// Suffixes come in registration order, capped at FILEFORMAT_TYPESUFFIXES_MAX. kvob gives .pat,
// .kvb and .help. The count is written even when both arrays are null.
void fileformat_typetosuffix_description(t_fourcc type, t_symbol **suffixes, t_symbol **descriptions,
                                         long *count) {
    ensure();
    long n = 0;
    std::shared_lock lk(g_format_lock);
    auto it = g_reg.by_type.find(type);
    if (it != g_reg.by_type.end()) {
        for (t_fileformat *r : it->second) {
            if (n >= FILEFORMAT_TYPESUFFIXES_MAX) break;
            if (suffixes) suffixes[n] = r->suffix;
            if (descriptions) descriptions[n] = r->description;
            ++n;
        }
    }
    if (count) *count = n;
}

void fileformat_typetosuffix(t_fourcc type, t_symbol **suffixes, long *count) {
    fileformat_typetosuffix_description(type, suffixes, nullptr, count);
}

void fileformat_typetofirstsuffix(t_fourcc type, t_symbol **suffix) {
    ensure();
    if (!suffix) return;
    std::shared_lock lk(g_format_lock);
    auto it = g_reg.by_type.find(type);
    *suffix = it != g_reg.by_type.end() && !it->second.empty() ? it->second.front()->suffix : gensym("");
}

// A name without a suffix could take any type, so it gives 1. Otherwise the result is 1 only if
// the type has a record with that suffix, compared lower-cased: ("x.PAT", TEXT) gives 1, and
// ("x.kvb", TEXT) gives 0.
long fileformat_suffixcouldmap(const char *name, t_fourcc type) {
    ensure();
    std::string suf = suffix_of(name);
    if (suf.empty()) return 1;
    std::string key = lower(suf.c_str());
    std::shared_lock lk(g_format_lock);
    auto it = g_reg.by_type.find(type);
    if (it == g_reg.by_type.end()) return 0;
    for (t_fileformat *r : it->second)
        if (lower(r->suffix->name) == key) return 1;
    return 0;
}

// Writes the lower-cased suffix only when a record of a listed type has it. Otherwise it writes
// the empty string.
void fileformat_typesuffix(const char *name, char *out, const t_fourcc *types, short count) {
    ensure();
    if (out) out[0] = '\0';
    std::string suf = lower(suffix_of(name).c_str());
    if (suf.empty()) return;
    std::shared_lock lk(g_format_lock);
    if (suf == ".xml") {
        // a two-level suffix such as ".kivoref.xml" is judged as one
        std::string two = lower(suffix2_of(name).c_str());
        if (!two.empty() && suffix_for_types(two, types, count)) {
            copy_out(out, two);
            return;
        }
    }
    if (suffix_for_types(suf, types, count)) copy_out(out, suf);
}

void fileformat_stripsuffixnosub(char *name, const t_fourcc *types, short count, long force) {
    if (!name) return;
    char suf[FILEFORMAT_SUFFIX_MAX];
    fileformat_typesuffix(name, suf, types, count);
    if (!suf[0]) return;
    {
        std::shared_lock lk(g_format_lock);
        // suf is already lower-cased, so it serves directly as the key. The flag comes from the
        // suffix's first record, whatever type matched.
        t_fileformat *r = first_of(suf);
        if (r && (r->flags & 1) && !force) return;
    }
    // Lower-casing keeps length, so cutting strlen(suf) bytes removes the name's own suffix:
    // "Help.TXT" becomes "Help".
    std::size_t n = std::strlen(name), k = std::strlen(suf);
    if (k <= n) name[n - k] = '\0';
}

void fileformat_stripsuffix(char *name, const t_fourcc *types, short count) {
    fileformat_stripsuffixnosub(name, types, count, 0);
}

void fileformat_symtofiletype(t_symbol *s, t_fourcc *type) {
    if (type) *type = code_of(s ? s->name : "");
}

void fileformat_filetypetosym(t_fourcc type, t_symbol **s) {
    if (s) *s = gensym(text_of(type).c_str());
}

// Trailing spaces are kept, unlike fileformat_filetypetosym. out needs 5 bytes.
void fileformat_typetostring(t_fourcc type, char *out) {
    if (!out) return;
    out[0] = static_cast<char>(type >> 24);
    out[1] = static_cast<char>(type >> 16);
    out[2] = static_cast<char>(type >> 8);
    out[3] = static_cast<char>(type);
    out[4] = '\0';
}

/* ---- types of files */

long fileformat_ispackage(const char *nativepath, t_symbol **extension, t_fourcc *type) {
    ensure();
    if (extension) *extension = nullptr;
    if (type) *type = 0;
    struct stat st;
    if (!nativepath || stat(nativepath, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    const char *slash = std::strrchr(nativepath, '/');
    const char *last = slash ? slash + 1 : nativepath;
    std::string suf = suffix_of(last);
    if (suf.size() < 2 || suf.size() == std::strlen(last)) return 0;
    t_fileformat *r;
    {
        std::shared_lock lk(g_format_lock);
        r = first_of(lower(suf.c_str()));
    }
    if (!r) return 0;
    if (extension) *extension = gensym(suf.c_str() + 1);
    if (type) *type = r->type;
    return 1;
}

long fileformat_ispkg(const char *name, short path, char *suffix, t_fourcc *type) {
    if (suffix) suffix[0] = '\0';
    if (type) *type = 0;
    std::string native;
    if (!native_of(name, path, native)) return 0;
    t_symbol *ext = nullptr;
    if (!fileformat_ispackage(native.c_str(), &ext, type)) return 0;
    // The extension is written back with its dot and truncated by copy_out.
    if (suffix && ext) copy_out(suffix, std::string(".") + ext->name);
    return 1;
}

long fileformat_sniff(const char *name, short path, t_fourcc *type, const t_fourcc *types, short count) {
    if (!name) return 0;
    SniffSource src;
    src.name = name;
    src.path = path;
    return run_sniff(src, type, types, count) ? 1 : 0;
}

// Null data is sniffed as an empty buffer. With no type list, TEXT is tried first and text_test
// accepts zero bytes, so the answer is TEXT.
long fileformat_sniffdata(const void *data, t_ptr_size size, t_fourcc *type, const t_fourcc *types,
                          short count) {
    SniffSource src;
    static const unsigned char empty = 0;
    src.data = data ? static_cast<const unsigned char *>(data) : &empty;
    src.size = data ? size : 0;
    return run_sniff(src, type, types, count) ? 1 : 0;
}

// Candidates are all types of the record's suffix, in registration order, so ".pat" tries kvob's
// sniffer before TEXT's.
long fileformat_sniffambiguous(const char *name, short path, t_fileformat *record, t_fourcc *type) {
    if (!record) return 0;
    std::vector<t_fourcc> types;
    {
        std::shared_lock lk(g_format_lock);
        if (const auto *v = records_of(lower(record->suffix->name)))
            for (t_fileformat *r : *v) types.push_back(r->type);
    }
    if (types.empty()) return 0;
    return fileformat_sniff(name, path, type, types.data(), static_cast<short>(types.size()));
}

// Order: the folder test (when asked), then the suffix record, then full sniffing. A package
// folder takes its suffix and is never sniffed. Any other folder gives PATH_TYPE_FOLDER.
long fileformat_filetype_foldertest(const char *name, short path, t_fourcc *type, const t_fourcc *types,
                                    short count, long sniff, long foldertest) {
    ensure();
    if (type) *type = 0;
    {
        std::shared_lock lk(g_format_lock);
        if (!g_reg.exists) return 0;
    }
    if (!name) return 0;
    std::string suf;
    t_fourcc pkgtype = 0;
    if (foldertest) {
        std::string native;
        struct stat st;
        // A path that cannot be resolved, or is not a folder, is judged by its name alone.
        if (native_of(name, path, native) && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            t_symbol *ext = nullptr;
            if (fileformat_ispackage(native.c_str(), &ext, &pkgtype)) {
                suf = std::string(".") + ext->name;
                sniff = 0;
            } else {
                if (type) *type = PATH_TYPE_FOLDER;
                return 1;
            }
        } else {
            suf = suffix_of(name);
        }
    } else {
        suf = suffix_of(name);
    }
    if (!suf.empty()) {
        t_fileformat *r;
        {
            std::shared_lock lk(g_format_lock);
            r = first_of(lower(suf.c_str()));
        }
        if (r) {
            t_fourcc found = 0;
            // Sniffing only chooses among an ambiguous suffix's types, and the first record's type
            // is the fallback. A ".pat" file starting 02 00 gives kvob; one that passes only
            // text_test gives TEXT; one that passes neither gives kvob.
            if (!(r->ambiguous && sniff && fileformat_sniffambiguous(name, path, r, &found))) found = r->type;
            if (type) *type = found;
            return 1;
        }
    }
    // Without sniffing, a name with an unknown suffix still returns 1, with pkgtype as its type; a
    // name with no suffix returns 0.
    if (!sniff) {
        if (suf.empty()) return 0;
        if (type) *type = pkgtype;
        return 1;
    }
    // The unknown name is sniffed against the caller's own type list, not a suffix's candidates.
    return fileformat_sniff(name, path, type, types, count);
}

// The folder test is always on here.
long fileformat_filetype(const char *name, short path, t_fourcc *type, const t_fourcc *types, short count,
                         long sniff) {
    return fileformat_filetype_foldertest(name, path, type, types, count, sniff, 1);
}

} // extern "C"
