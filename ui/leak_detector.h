/*
 * The leak detector of Kivo's own component classes.
 *
 * A class of ours ends with the UI library's macro, as the library's own
 * classes do:
 *
 *     JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BoxComponent)
 *
 * and includes this header (after the UI library's headers) so that the
 * macro counts its live instances in a table that tests read at exit
 * (kivo::leaks::live()). The library's own detector cannot serve: it counts
 * only where JUCE_CHECK_MEMORY_LEAKS is on, and then it adds a member to
 * every one of the UI library's classes. libkivo_juce.so is compiled once
 * with it off and shared by every build, so turning it on in our sources
 * alone would give juce::Component and the rest one layout inside the
 * shared library and another in ours. Here the UI library's classes keep
 * the empty macro they were parsed with; only classes declared after this
 * header get the counting member, and the static_assert below refuses a UI
 * library class that would (a header of the UI library included after this
 * one): that would be the layout mismatch again.
 *
 * The count is always on: an atomic increment and decrement per instance,
 * nothing at exit unless a caller asks. Each class's tally is enlisted once,
 * on its first instance, and never freed, so that objects destroyed by
 * static destructors still find it.
 */
#ifndef KIVO_UI_LEAK_DETECTOR_H
#define KIVO_UI_LEAK_DETECTOR_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_count.h"

namespace kivo::leaks {

template <class Owner>
class Counted {
public:
    Counted() noexcept { ++tally().live; }
    Counted(const Counted &) noexcept { ++tally().live; }
    Counted &operator=(const Counted &) noexcept = default;
    ~Counted() { --tally().live; }

private:
    static Tally &tally() noexcept {
        static Tally *const t = [] {
            static Tally s{Owner::getLeakedObjectClassName(), {0}, nullptr};
            enlist(&s);
            return &s;
        }();
        return *t;
    }
};

} // namespace kivo::leaks

/* Unqualified lookup from inside a UI library class finds the first, from
 * one of ours the second: the macro below uses it to refuse the former. */
namespace juce {
struct KivoLeakScope {
    static constexpr bool ours = false;
};
} // namespace juce
struct KivoLeakScope {
    static constexpr bool ours = true;
};

#undef JUCE_LEAK_DETECTOR
#define JUCE_LEAK_DETECTOR(OwnerClass)                                                                    \
    static_assert(KivoLeakScope::ours, "a UI library header was included after ui/leak_detector.h: "      \
                                       "include it before, or its classes' layout would change");         \
    friend class ::kivo::leaks::Counted<OwnerClass>;                                                       \
    static const char *getLeakedObjectClassName() noexcept { return #OwnerClass; }                         \
    [[no_unique_address]] ::kivo::leaks::Counted<OwnerClass> JUCE_JOIN_MACRO(leakDetector, __LINE__);

#endif
