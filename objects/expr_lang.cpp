/*
 * The expression language of "expr" and "if": lexer, matcher, parser into
 * prefix order, evaluator and the function library.
 *
 * Numerics that patches rely on and that must not be "improved":
 * - decimal fractions are accumulated digit by digit in single precision,
 *   so 0.1 reads as 0.10000000149011612;
 * - integer arithmetic wraps in 64 bits; the most negative integer divided
 *   by -1 gives itself, and its remainder 0 (the hardware would trap);
 * - a zero divisor is replaced by 1 (reported for an integer left operand
 *   of "/", and always for "%");
 * - two-operand operators group from the left.
 *
 * Compiling runs on the main thread when objects are made; evaluation may
 * run in any scheduler thread and touches only the record and the stack.
 */
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "objects/expr_internal.h"
#include "objects/value_internal.h"

namespace kivo::expr {
namespace {

using kivo::objects::truncate_long;

// ---- values

inline t_atom_long expr_wrap(uint64_t v) { return static_cast<t_atom_long>(v); }

inline bool is_float(const Value &a) { return a.type == kFloat; }

// A symbol takes part in arithmetic as its identity.
inline t_atom_long as_int(const Value &a) {
    // A symbol converts to the integer form of its pointer, so == and != between two quoted
    // symbols tell whether they are the same interned symbol; kInt and any other type return the
    // stored integer as is.
    if (a.type == kFloat) return truncate_long(a.v.f);
    if (a.type == kSymbol) return static_cast<t_atom_long>(reinterpret_cast<intptr_t>(a.v.s));
    return a.v.i;
}

// Only a float keeps its fraction; ints and symbols go through as_int first.
inline double as_double(const Value &a) {
    if (a.type == kFloat) return a.v.f;
    return static_cast<double>(as_int(a));
}

inline void set_int(Value *r, t_atom_long n) {
    r->type = kInt;
    r->v.i = n;
}

inline void set_float_value(Value *r, double f) {
    r->type = kFloat;
    r->v.f = f;
}

inline void set_symbol(Value *r, t_symbol *s) {
    r->type = kSymbol;
    r->v.s = s;
}

// Evaluation errors: at most 255 characters, posted as formatted.
void run_err(t_expr *x, const char *fmt, ...) KIVO_FORMAT(2, 3);
// vsnprintf cuts the message at 255 characters plus the terminator. Passing the finished text
// through "%s" keeps any percent sign in it from being read as a format a second time.
void run_err(t_expr *x, const char *fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    object_error(&x->ob, "%s", text);
}

// ---- tables

// The named table's elements, or false when there is no such table.
bool table_of(t_symbol *name, long *&elements, long &size) {
    long **h = nullptr;
    size = 0;
    if (!name || table_get(name, &h, &size) != 0) return false;
    // A table that exists but has no storage or no elements still counts as found, with size 0 and
    // null elements, so callers test size before indexing.
    elements = (h && *h && size > 0) ? *h : nullptr;
    if (!elements) size = 0;
    return true;
}

// i modulo size, kept inside the table for negative i as well.
inline long wrap_index(t_atom_long i, long size) {
    // With size 8, i = -3 gives -3 % 8 = -3, which is moved up to 5, and i = 10 gives 2. size must
    // be nonzero, and every caller checks that first.
    t_atom_long j = i % size;
    return static_cast<long>(j < 0 ? j + size : j);
}

// Sum of the elements in [from, to), both already inside [0, size].
t_atom_long range_sum(const long *e, t_atom_long from, t_atom_long to) {
    // The sum is taken as unsigned 64-bit so a long run wraps instead of overflowing a signed
    // type, and expr_wrap turns the bits back.
    uint64_t sum = 0;
    for (t_atom_long k = from; k < to; ++k) sum += static_cast<uint64_t>(e[k]);
    return expr_wrap(sum);
}

// The table name a table function was given, or null after posting.
t_symbol *table_arg(t_expr *x, const Value &a, const char *fname) {
    if (a.type == kSymbol && a.v.s) return a.v.s;
    run_err(x, "%s: need a table name", fname);
    return nullptr;
}

// "Sum" and "Avg": the bounds clamped into the table.
void expr_clamp_range(t_atom_long &from, t_atom_long &to, long size) {
    // With size 10, from -2 and to -1 become [0, 10), the whole table, since a to of -1 means up
    // to the end. From 7 and to 3 become the empty [3, 3).
    if (from < 0) from = 0;
    if (to == -1 || to > size) to = size;
    if (from > to) from = to;
}

// ---- the function library

using Fn = void (*)(long argc, Value *argv, Value *r, t_expr *x);

struct Func {
    const char *name;
    Fn fn;
    long argc;
};

void f_min(long, Value *a, Value *r, t_expr *) {
    // When either argument is a float the two compare as doubles, otherwise as integers. The
    // chosen argument keeps its own type, so min(2, 3.5) is the int 2, and on a tie the second
    // argument is returned.
    bool first;
    if (is_float(a[0]) || is_float(a[1])) first = as_double(a[0]) < as_double(a[1]);
    else first = as_int(a[0]) < as_int(a[1]);
    *r = first ? a[0] : a[1];
}

void f_max(long, Value *a, Value *r, t_expr *) {
    // Same rule as f_min with the comparison reversed; a tie again returns the second argument.
    bool first;
    if (is_float(a[0]) || is_float(a[1])) first = as_double(a[0]) > as_double(a[1]);
    else first = as_int(a[0]) > as_int(a[1]);
    *r = first ? a[0] : a[1];
}

void f_int(long, Value *a, Value *r, t_expr *) { set_int(r, as_int(a[0])); }
void f_float(long, Value *a, Value *r, t_expr *) { set_float_value(r, as_double(a[0])); }

void f_pow(long, Value *a, Value *r, t_expr *) {
    // The power is computed in double either way. Only when neither argument is a float is the
    // result narrowed through truncate_long, so pow(2, 10) is the int 1024 and pow(2.0, 10) the
    // float 1024.0.
    const double p = std::pow(as_double(a[0]), as_double(a[1]));
    if (!is_float(a[0]) && !is_float(a[1])) set_int(r, truncate_long(p));
    else set_float_value(r, p);
}

// One instantiation per wrapper below. Every one of them returns a float even for integer
// arguments, so sqrt(4) gives 2.0.
template <double (*F)(double)>
void f_math(long, Value *a, Value *r, t_expr *) {
    set_float_value(r, F(as_double(a[0])));
}

double d_sqrt(double v) { return std::sqrt(v); }
double d_exp(double v) { return std::exp(v); }
double d_log10(double v) { return std::log10(v); }
double d_log(double v) { return std::log(v); }
double d_sin(double v) { return std::sin(v); }
double d_cos(double v) { return std::cos(v); }
double d_tan(double v) { return std::tan(v); }
double d_asin(double v) { return std::asin(v); }
double d_acos(double v) { return std::acos(v); }
double d_atan(double v) { return std::atan(v); }
double d_sinh(double v) { return std::sinh(v); }
double d_cosh(double v) { return std::cosh(v); }
double d_tanh(double v) { return std::tanh(v); }

void f_atan2(long, Value *a, Value *r, t_expr *) { set_float_value(r, std::atan2(as_double(a[0]), as_double(a[1]))); }

void f_fact(long, Value *a, Value *r, t_expr *) {
    const t_atom_long n = as_int(a[0]);
    // From 66! on the product holds 2 to the 64th: it wraps to 0, so the
    // loop need not run (a huge argument would otherwise never end).
    if (n <= 0 || n >= 66) {
        // 0 and negative arguments give 0 here, not 1.
        set_int(r, 0);
        return;
    }
    // The product is built unsigned so 21! through 65! wrap silently. For example, fact(5)
    // multiplies 2, 3, 4 and 5 into 120.
    uint64_t p = 1;
    for (t_atom_long k = 2; k <= n; ++k) p *= static_cast<uint64_t>(k);
    set_int(r, expr_wrap(p));
}

void f_random(long, Value *a, Value *r, t_expr *) {
    // Both bounds are cut to 16-bit signed values before use, so only their low 16 bits count.
    const t_atom_long lo = static_cast<int16_t>(as_int(a[0]));
    const t_atom_long hi = static_cast<int16_t>(as_int(a[1]));
    // n is a 15-bit draw in [0, 32767]. Scaling it by (hi - lo) and shifting right by 15 maps it
    // into [lo, hi): with lo 0 and hi 100, n = 32767 gives 3276700 >> 15 = 99, so hi itself never
    // comes out when hi > lo.
    const t_atom_long n = rerand() & 32767;
    set_int(r, lo + ((n * (hi - lo)) >> 15));
}

void f_abs(long, Value *a, Value *r, t_expr *) {
    if (is_float(a[0])) {
        set_float_value(r, std::fabs(a[0].v.f));
        return;
    }
    const t_atom_long n = as_int(a[0]);
    // The negation is done unsigned, so the most negative integer comes back as itself.
    set_int(r, n < 0 ? expr_wrap(0 - static_cast<uint64_t>(n)) : n);
}

void f_size(long, Value *a, Value *r, t_expr *x) {
    // The result is preset to 0 so that every early exit, whether from a non-symbol argument or a
    // missing table, still leaves an int.
    set_int(r, 0);
    t_symbol *name = table_arg(x, a[0], "size");
    long *e = nullptr;
    long size = 0;
    if (name && table_of(name, e, size)) set_int(r, size);
}

void f_sum(long, Value *a, Value *r, t_expr *x) {
    set_int(r, 0);
    t_symbol *name = table_arg(x, a[0], "sum");
    long *e = nullptr;
    long size = 0;
    if (name && table_of(name, e, size) && size) set_int(r, range_sum(e, 0, size));
}

void f_avg(long, Value *a, Value *r, t_expr *x) {
    set_int(r, 0);
    t_symbol *name = table_arg(x, a[0], "avg");
    long *e = nullptr;
    long size = 0;
    // Integer division of the wrapped sum by the element count, so a table {1, 2} averages to 1.
    if (name && table_of(name, e, size) && size) set_int(r, range_sum(e, 0, size) / size);
}

// "Sum" and "Avg": the sum over [from, to), or false after posting.
bool ranged(t_expr *x, Value *a, const char *fname, long *&e, t_atom_long &from, t_atom_long &to, bool &found) {
    // found is cleared first, so callers can tell a posted error (false) from a table that does
    // not exist (true, with found false).
    found = false;
    t_symbol *name = table_arg(x, a[0], fname);
    if (!name) return false;
    // Both bounds must already be ints. A float bound such as 2.0 is refused, not truncated.
    if (a[1].type != kInt || a[2].type != kInt) {
        run_err(x, "%s: boundries have to be int values", fname);
        return false;
    }
    from = a[1].v.i;
    to = a[2].v.i;
    long size = 0;
    found = table_of(name, e, size);
    // The bounds are clamped only when the table was found; otherwise they stay as given and
    // nothing reads them.
    if (found) expr_clamp_range(from, to, size);
    return true;
}

void f_Sum(long, Value *a, Value *r, t_expr *x) {
    set_int(r, 0);
    long *e = nullptr;
    t_atom_long from = 0, to = 0;
    bool found = false;
    // e is null for a table found with no elements, and the sum then stays 0.
    if (ranged(x, a, "Sum", e, from, to, found) && found && e) set_int(r, range_sum(e, from, to));
}

void f_Avg(long, Value *a, Value *r, t_expr *x) {
    set_int(r, 0);
    long *e = nullptr;
    t_atom_long from = 0, to = 0;
    bool found = false;
    if (!ranged(x, a, "Avg", e, from, to, found) || !found) return;
    // Divided by the span asked for, not by the elements added.
    const t_atom_long span = expr_wrap(static_cast<uint64_t>(a[2].v.i) - static_cast<uint64_t>(a[1].v.i));
    // Avg(t, 0, 20) on a 10-element table adds the 10 elements but divides by 20. A span of zero
    // or less leaves the result at 0, so no division by zero occurs.
    if (span <= 0 || !e) return;
    set_int(r, range_sum(e, from, to) / span);
}

void f_store(long, Value *a, Value *r, t_expr *x) {
    set_int(r, 0);
    t_symbol *name = table_arg(x, a[0], "store");
    if (!name) return;
    if (a[1].type != kInt || a[2].type != kInt) {
        run_err(x, "store: arguments have to be integer");
        return;
    }
    long *e = nullptr;
    long size = 0;
    if (table_of(name, e, size) && size) {
        // A negative index writes element 0 instead of wrapping, while an index past the end
        // wraps: in an 8-element table, index 10 writes element 2.
        const long at = a[1].v.i < 0 ? 0 : wrap_index(a[1].v.i, size);
        e[at] = static_cast<long>(a[2].v.i);
        table_dirty(name);
    }
    // The stored value is returned even when no table was found or the table is empty.
    set_int(r, a[2].v.i);
}

void f_checksum(long, Value *a, Value *r, t_expr *x) {
    set_int(r, 0);
    // The target is whatever object this symbol's thing field holds at call time. Without one, the
    // call posts a message and returns 0.
    t_object *target = gensym("__sxformat__")->thing;
    if (!target) {
        run_err(x, "checksum: no current object");
        return;
    }
    unsigned char byte = 0;
    // The three arguments are converted to integers and passed as pointer-sized method arguments.
    // byte starts at 0, and whatever the method leaves in it becomes the result.
    object_method(target, gensym("checksum"), reinterpret_cast<void *>(as_int(a[0])),
                  reinterpret_cast<void *>(as_int(a[1])), reinterpret_cast<void *>(as_int(a[2])), &byte);
    set_int(r, byte);
}

// Only the lowest bit counts: bitfill(3) is 127 and bitfill(-2) is 0.
void f_bitfill(long, Value *a, Value *r, t_expr *) { set_int(r, (as_int(a[0]) & 1) ? 127 : 0); }

// find_func searches this table linearly by exact, case-sensitive name, so "sum" and "Sum" are
// different functions. argc is the exact argument count the parser demands, and "ln" and "log"
// both give the natural logarithm.
const Func g_ex_funcs[] = {
    {"min", f_min, 2},
    {"max", f_max, 2},
    {"int", f_int, 1},
    {"float", f_float, 1},
    {"pow", f_pow, 2},
    {"sqrt", f_math<d_sqrt>, 1},
    {"exp", f_math<d_exp>, 1},
    {"log10", f_math<d_log10>, 1},
    {"ln", f_math<d_log>, 1},
    {"log", f_math<d_log>, 1},
    {"sin", f_math<d_sin>, 1},
    {"cos", f_math<d_cos>, 1},
    {"tan", f_math<d_tan>, 1},
    {"asin", f_math<d_asin>, 1},
    {"acos", f_math<d_acos>, 1},
    {"atan", f_math<d_atan>, 1},
    {"atan2", f_atan2, 2},
    {"sinh", f_math<d_sinh>, 1},
    {"cosh", f_math<d_cosh>, 1},
    {"tanh", f_math<d_tanh>, 1},
    {"fact", f_fact, 1},
    {"random", f_random, 2},
    {"abs", f_abs, 1},
    {"size", f_size, 1},
    {"sum", f_sum, 1},
    {"Sum", f_Sum, 3},
    {"avg", f_avg, 1},
    {"Avg", f_Avg, 3},
    {"store", f_store, 3},
    {"checksum", f_checksum, 3},
    {"bitfill", f_bitfill, 1},
};
static_assert(sizeof g_ex_funcs / sizeof g_ex_funcs[0] == 31, "the function table has 31 entries");

// Sizes the argument array that ex_eval keeps on the stack for each call; no entry above needs
// more than 3.
constexpr long kMaxArgs = 10;

// ---- lexing

inline bool expr_is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_hexletter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Names may contain digits, '_' and '#', so a name token runs until any other character.
inline bool is_name_char(char c) { return is_alpha(c) || expr_is_digit(c) || c == '_' || c == '#'; }

inline size_t name_length(const char *s) {
    size_t n = 0;
    while (is_name_char(s[n])) ++n;
    return n;
}

// A kName token holds only a pointer into the text, and its length is found again here on every
// call, so the text must outlive the compile.
inline std::string name_text(const Token &t) {
    const char *s = static_cast<const char *>(t.v.p);
    return std::string(s, name_length(s));
}

// One compile's cursor into its text.
struct Lexer {
    // The record whose slots read_inlet fills and against which lexing errors are posted.
    t_expr *x;
    // Moved past each token as it is read.
    const char *p;
};

// The text of a malformed number, for its message.
std::string number_text(const char *s) {
    // Takes points as well as name characters, so the whole bad run appears in the message, as in
    // "1.2.3" or "12abc".
    size_t n = 0;
    while (is_name_char(s[n]) || s[n] == '.') ++n;
    return std::string(s, n);
}

bool number_error(const char *start) {
    // Posted without an object and always false, so callers can return it directly.
    error("expr: syntax error %s", number_text(start).c_str());
    return false;
}

// A number: hexadecimal after 0x, else decimal with at most one point.
bool read_number(Lexer &L, Token &t) {
    const char *start = L.p;
    const char *q = start;
    // For 0x1F, the digit 1 and then F give 1 * 16 + 15 = 31. Letters are lowered by or-ing 0x20,
    // a point anywhere is an error, more than 16 digits wrap, and "0x" alone reads as 0.
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
        uint64_t v = 0;
        for (q += 2;; ++q) {
            const char c = *q;
            if (expr_is_digit(c)) v = v * 16 + static_cast<uint64_t>(c - '0');
            else if (is_hexletter(c)) v = v * 16 + static_cast<uint64_t>((c | 0x20) - 'a' + 10);
            else if (c == '.') return number_error(start);
            else break;
        }
        t.type = kInt;
        t.v.i = expr_wrap(v);
        L.p = q;
        return true;
    }
    // whole gathers the digits before the point as unsigned 64-bit. Each digit after it adds digit
    // / 10^k computed in float: for 0.25 that is 2/10f and then 5/100f, each rounded to float and
    // then summed in double.
    uint64_t whole = 0;
    double fraction = 0.0;
    float scale = 1.0f; // the running power of ten, in single precision
    bool point = false;
    for (;; ++q) {
        const char c = *q;
        if (expr_is_digit(c)) {
            const int d = c - '0';
            if (!point) {
                whole = whole * 10 + static_cast<uint64_t>(d);
            } else {
                // scale is a float, so after about 38 fraction digits it overflows to infinity and
                // later digits add 0.
                scale *= 10.0f;
                const float quotient = static_cast<float>(d) / scale;
                fraction += static_cast<double>(quotient);
            }
        } else if (c == '.') {
            if (point) return number_error(start);
            point = true;
        } else if (is_hexletter(c)) {
            return number_error(start); // so "1e3" is no number
        } else {
            // Any other character ends the number, so "12g" reads as 12 followed by the name g.
            break;
        }
    }
    if (point) {
        t.type = kFloat;
        // A point alone is enough to make a float, as in "5." or ".5".
        t.v.f = static_cast<double>(expr_wrap(whole)) + fraction;
    } else {
        t.type = kInt;
        t.v.i = expr_wrap(whole);
    }
    L.p = q;
    return true;
}

bool getoken(Lexer &L, Token &t);

// $iN, $fN, $sN, $~N: records the inlet's type in its slot.
bool read_inlet(Lexer &L, Token &t) {
    const char *start = L.p;
    t_atom_long type;
    // start[1] is the character after '$'; upper and lower case are both accepted.
    switch (start[1]) {
    case 'i':
    case 'I':
        type = kInletI;
        break;
    case 'f':
    case 'F':
        type = kInletF;
        break;
    case 's':
    case 'S':
        type = kInletS;
        break;
    case '~':
        type = kInletSig;
        break;
    default:
        object_error(&L.x->ob, "syntax error %s", start);
        return false;
    }
    L.p = start + 2;
    // A point is let through so that "$i.5" reaches read_number and is then refused as a
    // non-integer below.
    if (!expr_is_digit(*L.p) && *L.p != '.') {
        object_error(&L.x->ob, "inlet out of range: %s", start);
        return false;
    }
    Token n{};
    if (!read_number(L, n)) return false;
    if (n.type != kInt) {
        object_error(&L.x->ob, "syntax error %s", start);
        return false;
    }
    // Inlets are numbered from 1 to kSlots in the text and stored from 0, so $f3 uses slot 2.
    if (n.v.i < 1 || n.v.i > kSlots) {
        object_error(&L.x->ob, "inlet out of range: %s", start);
        return false;
    }
    const t_atom_long index = n.v.i - 1;
    Value &slot = L.x->slots[index];
    // The first use fixes the slot's type and later uses must agree, so "$i1 + $f1" fails. The
    // slot is written during lexing, before the whole compile is known to succeed.
    if (slot.type == 0) {
        slot.type = type;
    } else if (slot.type != type) {
        object_error(&L.x->ob, "inlets can only have one type: %s", start);
        return false;
    }
    t.type = type;
    t.v.i = index;
    return true;
}

inline void skip_blanks(Lexer &L) {
    while (*L.p == ' ' || *L.p == '\t') ++L.p;
}

// "name" or "$sN" in double quotes.
bool read_quoted(Lexer &L, Token &t) {
    // Blanks are allowed inside the quotes, so " name " reads as the symbol name.
    const char *start = L.p;
    ++L.p;
    skip_blanks(L);
    if (*L.p == '"') {
        object_error(&L.x->ob, "empty symbol: %s", start);
        return false;
    }
    Token inner{};
    // The inner text is lexed as an ordinary token, so only a name or a $sN inlet is accepted; a
    // quoted number such as "12" is refused.
    if (!getoken(L, inner)) return false;
    if (inner.type == kName) {
        t.type = kSymbol;
        // gensym interns the name, so equal quoted names give the same symbol and compare equal
        // through as_int.
        t.v.s = gensym(name_text(inner).c_str());
    } else if (inner.type == kInletS) {
        t.type = kQuotedSym;
        t.v.i = inner.v.i;
    } else {
        object_error(&L.x->ob, "bad symbol name: %s", start);
        return false;
    }
    skip_blanks(L);
    if (*L.p != '"') {
        object_error(&L.x->ob, "missing '\"'");
        return false;
    }
    ++L.p;
    return true;
}

bool getoken(Lexer &L, Token &t) {
    skip_blanks(L);
    const char c = *L.p;
    // The second character is read only when the first is not the terminator, so lookahead never
    // reads past the end of the text.
    const char n = c ? L.p[1] : '\0';
    // Sets an operator token, consumes length characters and always reports success.
    auto op = [&](t_atom_long code, int length) {
        t.type = kOp;
        t.v.i = code;
        L.p += length;
        return true;
    };
    switch (c) {
    case '\0':
        t.type = kEnd;
        t.v.i = 0;
        return true;
    case '!':
        return n == '=' ? op(kOpNe, 2) : op(kOpNot, 1);
    case '%':
        return op(kOpMod, 1);
    case '&':
        return n == '&' ? op(kOpLogAnd, 2) : op(kOpBitAnd, 1);
    case '(':
        return op(kOpLParen, 1);
    case ')':
        return op(kOpRParen, 1);
    case '*':
        return op(kOpMul, 1);
    case '+':
        return op(kOpAdd, 1);
    case ',':
        return op(kOpComma, 1);
    case '-':
        return op(kOpSub, 1); // negation is decided when matching
    case '/':
        return op(kOpDiv, 1);
    case '<':
        return n == '=' ? op(kOpLe, 2) : n == '<' ? op(kOpShl, 2) : op(kOpLt, 1);
    case '=':
        // A single '=' is not an operator; only "==" is.
        if (n == '=') return op(kOpEq, 2);
        object_error(&L.x->ob, " =");
        return false;
    case '>':
        return n == '=' ? op(kOpGe, 2) : n == '>' ? op(kOpShr, 2) : op(kOpGt, 1);
    case '[':
        return op(kOpLBracket, 1);
    case ']':
        return op(kOpRBracket, 1);
    case '^':
        return op(kOpXor, 1);
    case '|':
        return n == '|' ? op(kOpLogOr, 2) : op(kOpBitOr, 1);
    case '~':
        return op(kOpBitNot, 1);
    case ';':
        object_error(&L.x->ob, "expr: ';' not implemented\n");
        return false;
    case '"':
        return read_quoted(L, t);
    case '$':
        return read_inlet(L, t);
    default:
        break;
    }
    // A leading point also starts a number, so ".5" reads as 0.5.
    if (expr_is_digit(c) || c == '.') return read_number(L, t);
    if (is_name_char(c)) {
        t.type = kName;
        // The name keeps a pointer into the text rather than a copy, and match later turns it into
        // a function or table token.
        t.v.p = L.p;
        L.p += name_length(L.p);
        return true;
    }
    object_error(&L.x->ob, "syntax error %s", L.p);
    return false;
}

// ---- printing

const char *op_text(t_atom_long code) {
    // Closing groupers carry a trailing space to keep ex_print's line spaced; an unknown code
    // gives null.
    switch (code) {
    case kOpSemi: return ";";
    case kOpComma: return ",";
    case kOpLogOr: return "||";
    case kOpLogAnd: return "&&";
    case kOpBitOr: return "|";
    case kOpXor: return "^";
    case kOpBitAnd: return "&";
    case kOpNe: return "!=";
    case kOpEq: return "==";
    case kOpGe: return ">=";
    case kOpGt: return ">";
    case kOpLe: return "<=";
    case kOpLt: return "<";
    case kOpShr: return ">>";
    case kOpShl: return "<<";
    case kOpSub: return "-";
    case kOpAdd: return "+";
    case kOpMod: return "%";
    case kOpDiv: return "/";
    case kOpMul: return "*";
    case kOpNeg: return "-";
    case kOpBitNot: return "~";
    case kOpNot: return "!";
    case kOpRBracket: return "] ";
    case kOpLBracket: return "[";
    case kOpRParen: return ") ";
    case kOpLParen: return "(";
    default: return nullptr;
    }
}

// ---- matching and parsing

const Func *find_func(const std::string &name) {
    for (const Func &f : g_ex_funcs)
        if (name == f.name) return &f;
    return nullptr;
}

inline bool is_op(const Token &t, t_atom_long code) { return t.type == kOp && t.v.i == code; }

inline bool is_unary(t_atom_long code) { return code == kOpNeg || code == kOpBitNot || code == kOpNot; }

// One compile's state: match rewrites lex in place, then parse appends to out in prefix order, and
// failed_at marks where the error printout starts.
struct Compiler {
    t_expr *x;
    std::vector<Token> lex;   // the lexed list, ended by an end token
    std::vector<Token> out;   // the prefix list being built
    size_t failed_at = 0;     // where a parse error was found, for ex_print

    void fail(size_t at) { failed_at = at; }

    // Marks groups, negations, function calls and table references from i
    // up to the expected closing operator (0 at the top level), where i is
    // left.
    bool match(size_t &i, t_atom_long closing) {
        // For "(1+2)*3", the '(' at index 0 recurses and returns with i at the ')' at index 4, and
        // token 0 becomes kParen holding 4. The opener's type changes only after the inner match
        // returns, so inside the group it is still an operator and a leading '-' there counts as
        // negation.
        for (;; ++i) {
            Token &t = lex[i];
            if (t.type == kEnd) {
                if (!closing) return true;
                object_error(&x->ob, "open %s not matched", closing == kOpRParen ? "parenthesis" : "bracket");
                return false;
            }
            if (t.type == kOp) {
                const t_atom_long code = t.v.i;
                if (code == kOpRParen || code == kOpRBracket) {
                    if (code == closing) return true;
                    object_error(&x->ob, "parenthesis or brackets not matched");
                    return false;
                }
                if (code == kOpLParen || code == kOpLBracket) {
                    const size_t open = i++;
                    if (!match(i, code == kOpLParen ? kOpRParen : kOpRBracket)) return false;
                    lex[open].type = code == kOpLParen ? kParen : kBracket;
                    lex[open].v.i = static_cast<t_atom_long>(i);
                    continue; // i is at the closing token
                }
                if (code == kOpSub) {
                    const Token *prev = i ? &lex[i - 1] : nullptr;
                    // A '-' becomes negation at the start or after any operator other than ')' or
                    // ']'. So "3*-2" negates, while "(a)-1" and "x-1" subtract.
                    if (!prev || (prev->type == kOp && !is_op(*prev, kOpRParen) && !is_op(*prev, kOpRBracket)))
                        t.v.i = kOpNeg;
                }
                continue;
            }
            if (t.type == kName) {
                // lex[i + 1] always exists, because the list ends in an end token and a name is
                // never that last token.
                const Token &next = lex[i + 1];
                const std::string name = name_text(t);
                if (is_op(next, kOpLParen)) {
                    const Func *f = find_func(name);
                    if (!f) {
                        object_error(&x->ob, "function %s not found", name.c_str());
                        return false;
                    }
                    t.type = kFunc;
                    t.v.p = f;
                } else if (is_op(next, kOpLBracket)) {
                    t_symbol *s = gensym(name.c_str());
                    if (!s) {
                        object_error(&x->ob, "problems with ex_getsym");
                        return false;
                    }
                    t.type = kTable;
                    t.v.s = s;
                } else {
                    // A bare name with neither '(' nor '[' after it is an error: names stand only
                    // for functions and tables.
                    object_error(&x->ob, "bad string \"%s\"", name.c_str());
                    return false;
                }
            }
        }
    }

    // The index after the unit that starts at k: a group, a call or table
    // reference with its group, or a single token.
    size_t unit_end(size_t k) const {
        const Token &t = lex[k];
        // For "min(1,2)+3", token 1 is the kParen closing at 5, so unit_end(0) is 6 and the whole
        // call counts as one unit.
        if (t.type == kParen || t.type == kBracket) return static_cast<size_t>(t.v.i) + 1;
        if (t.type == kFunc || t.type == kTable || t.type == kInletS) {
            const Token &g = lex[k + 1];
            if (g.type == kParen || g.type == kBracket) return static_cast<size_t>(g.v.i) + 1;
        }
        return k + 1;
    }

    bool emit(const Token &t) {
        out.push_back(t);
        return true;
    }

    // Parses the level [b, e) into prefix order. fnarg: the level is a
    // function's argument list (commas and quoted symbols allowed).
    bool parse(size_t b, size_t e, bool fnarg) {
        // Reached when a level is empty, for example after a lone "-" has emitted its negation and
        // recurses on nothing.
        if (b >= e) {
            object_error(&x->ob, "missing operand");
            fail(b);
            return false;
        }
        size_t best = e;
        t_atom_long best_priority = 0;
        long units = 0;
        // The walk steps over whole units, so operators inside groups, calls and table brackets
        // are invisible at this level.
        for (size_t k = b; k < e; k = unit_end(k)) {
            ++units;
            if (lex[k].type != kOp) continue;
            const t_atom_long priority = lex[k].v.i >> 16;
            // The rightmost of the lowest: two-operand operators group
            // from the left.
            if (best == e || priority <= best_priority) {
                best = k;
                best_priority = priority;
            }
        }
        if (best == e) {
            // No operator at this level: a single unit is an operand, while two adjacent units
            // such as "2 3" fail.
            if (units == 1) return operand(b, e, fnarg);
            object_error(&x->ob, "missing operation");
            fail(b);
            return false;
        }
        const t_atom_long code = lex[best].v.i;
        if (is_unary(code)) {
            // Unary operators bind tightest: every operator here is one.
            if (lex[b].type != kOp) {
                // The lowest-priority operator is unary only when every operator on the level is,
                // so the level must open with one: "2 ~3" is refused here.
                object_error(&x->ob, "ex_parse: unary operator should be first");
                fail(b);
                return false;
            }
            if (!is_unary(lex[b].v.i)) {
                object_error(&x->ob, "not a uniary operator");
                fail(b);
                return false;
            }
            emit(lex[b]);
            // The rest of the level is parsed again, so "-~3" emits the negation, then the
            // bit-not, then 3.
            return parse(b + 1, e, false);
        }
        if (code == kOpComma) {
            // Commas are legal only directly inside a function's parentheses, and never at either
            // end of a level.
            if (!fnarg || best == b || best + 1 == e) {
                object_error(&x->ob, "illegal comma");
                fail(best);
                return false;
            }
            // Splitting at the rightmost comma turns "a,b,c" into "a,b" and "c", so the arguments
            // still come out in the order a, b, c.
            return parse(b, best, true) && parse(best + 1, e, true);
        }
        if (best == b || best + 1 == e) {
            object_error(&x->ob, "missing operand");
            fail(best);
            return false;
        }
        // The operator goes out before both of its operands. For "1-2-3" the second '-' is chosen,
        // giving - - 1 2 3, which evaluates as (1-2)-3 = -4.
        emit(lex[best]);
        return parse(b, best, false) && parse(best + 1, e, false);
    }

    // The inside of the group at g, which must not be empty.
    bool group_inside(size_t g, bool fnarg, const char *empty_text) {
        // The opener's value holds the index of its closing token, as set by match.
        const size_t close = static_cast<size_t>(lex[g].v.i);
        if (g + 1 == close) {
            object_error(&x->ob, "empty \"%s\"", empty_text);
            fail(g);
            return false;
        }
        // A group's inside is a new level. fnarg is false there, so a comma directly inside "( )"
        // or "[ ]" is illegal.
        return parse(g + 1, close, fnarg);
    }

    // Top-level commas in [b, e).
    long commas(size_t b, size_t e) const {
        long n = 0;
        // Counted over units, so commas inside nested calls do not count: "max(min(1,2),3)" has
        // one top-level comma.
        for (size_t k = b; k < e; k = unit_end(k))
            if (is_op(lex[k], kOpComma)) ++n;
        return n;
    }

    // One unit alone on its level.
    bool operand(size_t b, size_t, bool fnarg) {
        const Token &t = lex[b];
        switch (t.type) {
        case kInt:
        case kFloat:
        case kInletI:
        case kInletF:
        case kInletSig:
            return emit(t);
        case kSymbol:
        case kQuotedSym:
            // Quoted symbols are accepted only directly as function arguments, as in size("t"),
            // and are refused anywhere else.
            if (fnarg) return emit(t);
            object_error(&x->ob, "symbols allowed for functions only");
            fail(b);
            return false;
        case kInletS:
        case kTable:
            // A named table and $sN both need '[' next. The token is emitted first, and its index
            // expression follows it in the output.
            if (lex[b + 1].type != kBracket) {
                object_error(&x->ob, "tables need left bracket");
                fail(b);
                return false;
            }
            emit(t);
            return group_inside(b + 1, false, "[]");
        case kParen:
            return group_inside(b, false, "()");
        case kBracket:
            return group_inside(b, false, "[]");
        case kFunc: {
            const auto *f = static_cast<const Func *>(t.v.p);
            if (lex[b + 1].type != kParen) {
                object_error(&x->ob, "ex_parse: no parenthesis\n");
                fail(b);
                return false;
            }
            const size_t close = static_cast<size_t>(lex[b + 1].v.i);
            // Empty parentheses are caught before the count check, so "min()" reports a missing
            // argument.
            if (b + 2 == close) {
                object_error(&x->ob, "missing argument");
                fail(b);
                return false;
            }
            // The argument count is the top-level commas plus one and must equal argc exactly:
            // "pow(2)" gives 0 + 1, not 2.
            if (commas(b + 2, close) + 1 != f->argc) {
                object_error(&x->ob, "function \"%s\" needs %ld arguments", f->name, f->argc);
                fail(b);
                return false;
            }
            emit(t);
            // The function token is emitted first and its arguments follow in order, which is the
            // order ex_eval reads them.
            return parse(b + 2, close, true);
        }
        default:
            object_error(&x->ob, "ex_parse: type = 0x%lx\n", static_cast<long>(t.type));
            fail(b);
            return false;
        }
    }
};

// ---- evaluation

bool bad_type(t_expr *x, t_atom_long code, const char *side, const Value &v) {
    // code & 0xFFFF drops the priority half of an operator code, so "+" (0xB0011) is reported as
    // 17.
    run_err(x, "ex_eval(%d): bad %s type %ld", static_cast<int>(code & 0xFFFF), side, static_cast<long>(v.type));
    return false;
}

inline bool value_numeric(const Value &v) { return v.type == kInt || v.type == kFloat || v.type == kSymbol; }

// A float is judged by its integer conversion here, unlike kOpNot, which tests the float against
// 0.0 directly.
inline bool truth(const Value &v) { return as_int(v) != 0; }

void divide_by_zero(t_expr *x) { run_err(x, "divide by zero detected"); }

bool apply_unary(t_expr *x, t_atom_long code, const Value &a, Value *r) {
    if (!value_numeric(a)) return bad_type(x, code, "left", a);
    switch (code) {
    case kOpNeg:
        if (is_float(a)) set_float_value(r, -a.v.f);
        else set_int(r, expr_wrap(0 - static_cast<uint64_t>(as_int(a))));
        return true;
    case kOpBitNot:
        set_int(r, ~as_int(a));
        return true;
    default: // kOpNot
        // The result is always an int 0 or 1, even for a float operand.
        set_int(r, is_float(a) ? a.v.f == 0.0 : as_int(a) == 0);
        return true;
    }
}

bool apply_binary(t_expr *x, t_atom_long code, const Value &a, const Value &b, Value *r) {
    if (!value_numeric(a)) return bad_type(x, code, "left", a);
    if (!value_numeric(b)) return bad_type(x, code, "right", b);
    // One float operand is enough to send arithmetic and comparisons through doubles.
    const bool fl = is_float(a) || is_float(b);
    switch (code) {
    case kOpAdd:
    case kOpSub:
    case kOpMul:
        if (fl) {
            const double l = as_double(a), m = as_double(b);
            set_float_value(r, code == kOpAdd ? l + m : code == kOpSub ? l - m : l * m);
        } else {
            // + - and * run unsigned, so they wrap in 64 bits instead of overflowing.
            const uint64_t l = static_cast<uint64_t>(as_int(a)), m = static_cast<uint64_t>(as_int(b));
            set_int(r, expr_wrap(code == kOpAdd ? l + m : code == kOpSub ? l - m : l * m));
        }
        return true;
    case kOpDiv:
        if (fl) {
            double m = as_double(b);
            if (m == 0.0) {
                // A zero float divisor becomes 1, but the message appears only when the left
                // operand is not a float: 3.0/0 gives 3.0 silently, while 3/0.0 reports and gives
                // 3.0.
                if (!is_float(a)) divide_by_zero(x);
                m = 1.0;
            }
            set_float_value(r, as_double(a) / m);
        } else {
            const t_atom_long l = as_int(a);
            t_atom_long m = as_int(b);
            if (m == 0) {
                // 7/0 reports and then yields 7.
                divide_by_zero(x);
                m = 1;
            }
            // -1 is the one divisor that can overflow (and trap).
            set_int(r, m == -1 ? expr_wrap(0 - static_cast<uint64_t>(l)) : l / m);
        }
        return true;
    case kOpMod: {
        const t_atom_long l = as_int(a);
        t_atom_long m = as_int(b);
        // A float divisor strictly inside (-1, 1) truncates to 0; so does NaN.
        const bool zero = is_float(b) ? !(b.v.f <= -1.0 || b.v.f >= 1.0) : m == 0;
        if (zero) {
            divide_by_zero(x);
            m = 1;
        }
        // Float operands were already turned into integers, so the result is always an int. l % -1
        // is 0 anyway; taking it out spares the most negative integer. The sign follows C++
        // truncation, so -7 % 3 is -1.
        set_int(r, m == -1 ? 0 : l % m);
        return true;
    }
    case kOpShl:
        // The shift count is masked to 0..63, so 1 << 65 gives 2. The left shift runs unsigned, so
        // shifting into the sign bit is defined.
        set_int(r, expr_wrap(static_cast<uint64_t>(as_int(a)) << (as_int(b) & 63)));
        return true;
    case kOpShr:
        set_int(r, as_int(a) >> (as_int(b) & 63)); // arithmetic: fills with the sign
        return true;
    case kOpBitAnd:
        set_int(r, as_int(a) & as_int(b));
        return true;
    case kOpBitOr:
        set_int(r, as_int(a) | as_int(b));
        return true;
    case kOpXor:
        set_int(r, as_int(a) ^ as_int(b));
        return true;
    case kOpLogAnd:
        // ex_eval has already evaluated both operands, so && and || never skip their right side; a
        // store() there still runs.
        set_int(r, truth(a) && truth(b));
        return true;
    case kOpLogOr:
        set_int(r, truth(a) || truth(b));
        return true;
    case kOpEq:
    case kOpNe:
    case kOpLt:
    case kOpLe:
    case kOpGt:
    case kOpGe: {
        bool v;
        if (fl) {
            const double l = as_double(a), m = as_double(b);
            v = code == kOpEq ? l == m : code == kOpNe ? l != m : code == kOpLt ? l < m
                : code == kOpLe ? l <= m : code == kOpGt ? l > m : l >= m;
            // Mixed or float comparisons yield the float 1.0 or 0.0, integer ones the int 1 or 0.
            set_float_value(r, v ? 1.0 : 0.0);
        } else {
            const t_atom_long l = as_int(a), m = as_int(b);
            v = code == kOpEq ? l == m : code == kOpNe ? l != m : code == kOpLt ? l < m
                : code == kOpLe ? l <= m : code == kOpGt ? l > m : l >= m;
            set_int(r, v);
        }
        return true;
    }
    default:
        run_err(x, "ex_eval: unexpected type %d", static_cast<int>(kOp));
        return false;
    }
}

} // namespace

// ---- the interface

long ex_new(t_expr *x, const char *text) {
    // Null arguments fail without a message.
    if (!x || !text) return 1;
    Compiler c{x, {}, {}, 0};
    Lexer L{x, text};
    try {
        for (;;) {
            // The lexed list grows in steps of 200 tokens.
            if (c.lex.size() == c.lex.capacity()) c.lex.reserve(c.lex.size() + 200);
            Token t{};
            if (!getoken(L, t)) return 1;
            c.lex.push_back(t);
            if (t.type == kEnd) break;
        }
        // Only the end token was read: blank text fails without a message.
        if (c.lex.size() == 1) return 1; // no text but blanks
        size_t i = 0;
        if (!c.match(i, 0)) return 1;
        // parse emits each lexed token at most once, so this reservation covers every push.
        c.out.reserve(c.lex.size());
        if (!c.parse(0, c.lex.size() - 1, false)) {
            // On a parse error the lexed list is printed starting where the error was found.
            ex_print(c.lex.data() + c.failed_at);
            return 1;
        }
    } catch (const std::bad_alloc &) {
        object_error(&x->ob, "out of memory");
        return 1;
    }
    // One extra slot for the end token that ex_eval and ex_print stop at.
    auto *tokens = reinterpret_cast<Token *>(sysmem_newptr(static_cast<t_ptr_size>((c.out.size() + 1) * sizeof(Token))));
    if (!tokens) {
        object_error(&x->ob, "out of memory");
        return 1;
    }
    std::memcpy(tokens, c.out.data(), c.out.size() * sizeof(Token));
    tokens[c.out.size()] = Token{{0}, kEnd};
    // The old list is freed only once the new one is complete, so any failure above leaves the
    // previous compiled list in place.
    if (x->tokens) sysmem_freeptr(x->tokens);
    x->tokens = tokens;
    return 0;
}

const Token *ex_eval(t_expr *x, const Token *p, Value *r) {
    // Each case returns the position just past everything it consumed, which is how kOp and kFunc
    // find where their next operand starts. For "+ 1 * 2 3", the + evaluates 1 (ending at the *),
    // then * 2 3 (ending past the 3), giving 7.
    switch (p->type) {
    case kInt:
    case kFloat:
    case kSymbol:
        *r = *p;
        return p + 1;
    case kInletI:
    case kInletF:
    case kQuotedSym: {
        const t_atom_long k = p->v.i;
        // Keeps the read inside the slots array for any index outside 0..8.
        if (k < 0 || k >= kSlots) {
            run_err(x, "ex_eval: inlet number not set\n");
            return nullptr;
        }
        // The slot's word is read in the form the token asks for: an int for $i, a float for $f
        // and a symbol for a quoted $s.
        if (p->type == kInletI) set_int(r, x->slots[k].v.i);
        else if (p->type == kInletF) set_float_value(r, x->slots[k].v.f);
        else set_symbol(r, x->slots[k].v.s);
        return p + 1;
    }
    case kFunc: {
        const auto *f = static_cast<const Func *>(p->v.p);
        if (f->argc > kMaxArgs) {
            run_err(x, "eval_func: asking too many arguments");
            return nullptr;
        }
        // The arguments live in this stack frame; nested calls each get their own array, so
        // evaluation allocates nothing.
        Value args[kMaxArgs];
        const Token *q = p + 1;
        for (long k = 0; k < f->argc; ++k) {
            q = ex_eval(x, q, &args[k]);
            if (!q) return nullptr;
        }
        // The function receives the record so it can post errors and read tables; its result is
        // whatever it leaves in r.
        f->fn(f->argc, args, r, x);
        return q;
    }
    case kTable:
    case kInletS: {
        Value index;
        // The index expression directly follows the table token and is evaluated before the name
        // is resolved.
        const Token *q = ex_eval(x, p + 1, &index);
        if (!q) return nullptr;
        t_symbol *name = p->v.s;
        if (p->type == kInletS) {
            const t_atom_long k = p->v.i;
            // For $sN, the table is named by the symbol currently held in that inlet's slot.
            name = (k >= 0 && k < kSlots) ? x->slots[k].v.s : nullptr;
            if (!name) {
                run_err(x, "no string for inlet %ld", static_cast<long>(k));
                return nullptr;
            }
        }
        return kivo_ex_tab(x, name, &index, r) ? nullptr : q;
    }
    case kOp: {
        const t_atom_long code = p->v.i;
        // Both operand checks stop at the end token instead of reading past it.
        if (p[1].type == kEnd) {
            run_err(x, "ex_eval: not enough nodes 1\n");
            return nullptr;
        }
        Value a;
        const Token *q = ex_eval(x, p + 1, &a);
        if (!q) return nullptr;
        // A unary operator has a single operand, and q already points past it.
        if (is_unary(code)) return apply_unary(x, code, a, r) ? q : nullptr;
        if (q->type == kEnd) {
            run_err(x, "ex_eval: not enough nodes 2\n");
            return nullptr;
        }
        Value b;
        q = ex_eval(x, q, &b);
        if (!q) return nullptr;
        return apply_binary(x, code, a, b, r) ? q : nullptr;
    }
    default:
        run_err(x, "ex_eval: unexpected type %d", static_cast<int>(p->type));
        return nullptr;
    }
}

long kivo_ex_tab(t_expr *x, t_symbol *name, const Value *index, Value *r) {
    long *e = nullptr;
    long size = 0;
    if (!table_of(name, e, size)) {
        // A null name also ends up here, as "no such table".
        run_err(x, "no such table \"%s\"", name ? name->name : "");
        return 1;
    }
    if (index->type == kSymbol) {
        run_err(x, "bad argument for table \"%s\"", name->name);
        return 1;
    }
    // An int index of -1 yields the table's name as a symbol instead of an element; a float -1.0
    // takes the interpolating path instead.
    if (index->type == kInt && index->v.i == -1) {
        set_symbol(r, name);
        return 0;
    }
    // A table with no elements reads as 0 for any index.
    if (!size) {
        set_int(r, 0);
        return 0;
    }
    if (index->type != kFloat) {
        // Integer indexes wrap, so in an 8-element table, 9 reads element 1 and -2 reads element
        // 6.
        set_int(r, e[wrap_index(index->v.i, size)]);
        return 0;
    }
    const double at = index->v.f;
    // A float index interpolates between elements j and j + 1. With e[2] = 10, e[3] = 20 and index
    // 2.5, a step of 10 times 0.5 adds 5, giving 15.
    const t_atom_long i = truncate_long(at);
    const long j = wrap_index(i, size);
    t_atom_long v = e[j];
    // The last element has no successor, so it is returned as it is.
    if (j != size - 1) {
        // The difference is taken unsigned so it wraps, then held as a float, so very large steps
        // lose precision.
        const float step = static_cast<float>(expr_wrap(static_cast<uint64_t>(e[j + 1]) - static_cast<uint64_t>(e[j])));
        v = expr_wrap(static_cast<uint64_t>(v) + static_cast<uint64_t>(truncate_long(step * (at - static_cast<double>(i)))));
    }
    set_int(r, v);
    return 0;
}

// The whole line is built first and posted once at the end token. A token of unknown type or an
// unknown operator is reported on its own and left out of the line.
void ex_print(const Token *t) {
    std::string line;
    char buf[64];
    for (; t; ++t) {
        switch (t->type) {
        case kEnd:
            post("%s", line.c_str());
            return;
        case kInt:
            snprintf(buf, sizeof buf, "%ld ", static_cast<long>(t->v.i));
            line += buf;
            break;
        case kFloat:
            snprintf(buf, sizeof buf, "%f ", t->v.f);
            line += buf;
            break;
        case kOp:
            if (const char *s = op_text(t->v.i)) line += s;
            else error("ex_print: bad op 0x%lx", static_cast<long>(t->v.i));
            break;
        case kName:
            line += name_text(*t) + " ";
            break;
        case kFunc:
            line += std::string(static_cast<const Func *>(t->v.p)->name) + " ";
            break;
        case kTable:
            line += std::string(t->v.s ? t->v.s->name : "") + " ";
            break;
        case kSymbol:
            line += "\"" + std::string(t->v.s ? t->v.s->name : "") + "\" ";
            break;
        case kQuotedSym:
            // The 0-based slot index is printed, so "$s1" in the text shows as "$s0"; inlet tokens
            // below print the same way.
            snprintf(buf, sizeof buf, "\"$s%ld\" ", static_cast<long>(t->v.i));
            line += buf;
            break;
        case kInletI:
        case kInletF:
        case kInletS:
        case kInletSig:
            snprintf(buf, sizeof buf, "$%c%ld ",
                     t->type == kInletI ? 'i' : t->type == kInletF ? 'f' : t->type == kInletS ? 's' : '~',
                     static_cast<long>(t->v.i));
            line += buf;
            break;
        // Group openers print as a bare bracket, while their closing tokens are still operators
        // and print through op_text.
        case kParen:
            line += "(";
            break;
        case kBracket:
            line += "[";
            break;
        default:
            error("ex_print: bad type 0x%lx", static_cast<long>(t->type));
            break;
        }
    }
}

} // namespace kivo::expr
