// A receiver bound to a name that records the messages it is sent, for
// tests of anything that sends by name (message text, evaluated buffers,
// the application's services). Core only: no JUCE.
#ifndef KIVO_TESTS_SUPPORT_MESSAGE_RECORDER_H
#define KIVO_TESTS_SUPPORT_MESSAGE_RECORDER_H

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "kivo/kivo.h"

namespace kivo::test {

// One message as it arrived: "int 5" comes as selector "int" and one long
// atom, a list or any other message with its selector and atoms.
struct RecordedMessage {
    std::string receiver; // the name the recorder is bound to
    t_symbol *selector;
    std::vector<t_atom> atoms;
};

// Where a recorder hands each message, at once (tests that follow several
// receivers in one order give them all the same sink).
using MessageSink = std::function<void(const RecordedMessage &)>;

// Binds a recorder to a name while it lives; what was bound before comes
// back afterwards. An empty name binds nothing (a recorder handed to a
// bus or an outlet by its object). Every method returns the recorder, as a box's messages
// return their object.
//
// Without selectors it answers "int", "float", "list" and anything else.
// With selectors it answers "int" and those only (each with any
// arguments), so that any other message reaches the kernel's "doesn't
// understand" as it would for a real object.
class MessageRecorder {
public:
    MessageRecorder(const std::string &name, MessageSink sink, std::initializer_list<const char *> selectors = {});
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    t_object *object() const { return object_; }
    t_symbol *name() const { return name_; }

private:
    t_symbol *name_;
    t_object *saved_ = nullptr;
    t_object *object_ = nullptr;
};

// The atoms as text, each after a space: longs in decimal, floats with
// "%g", symbols as they are, anything else "?".
std::string recorded_args(const std::vector<t_atom> &atoms);

} // namespace kivo::test

#endif
