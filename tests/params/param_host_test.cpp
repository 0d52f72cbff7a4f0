// The hub as a host sees it, against a fake host (param_host_support.h).
#include "param_host_support.h"
#include "boxes/jbox_internal.h"
#include "kivo/jpatchercontroller.h"

namespace {

using namespace kivo::test::host;

// ---- automation and ticks

TEST(HubHost, RampOfOneHundredMillisecondsTakesOneHundredTicks) {
    // Start 0, target 1.0 due at 1000 with a 100 ms ramp gives a step of 1.0/100 = 0.01 per
    // millisecond, with 100 ms to go.
    FakeHost h;
    t_param_object *p = h.add("gain", PARAM_TYPE_FLOAT, 0);
    h.gather();
    h.automate(0, 1.0, 1000, 100);
    EXPECT_DOUBLE_EQ(p->automation_step, 0.01);
    EXPECT_DOUBLE_EQ(p->automation_remaining, 100);
    EXPECT_EQ(h.scheduled(), 1);
    for (int ms = 1; ms <= 100; ++ms) {
        h.at(1000 + ms);
        h.tick();
        // After tick ms the value is ms times 0.01; for example, tick 50 gives 0.5.
        EXPECT_NEAR(h.box_value(p), ms * 0.01, 1e-9) << ms;
        // The parameter stays in the touched list until the 100th tick uses up the last
        // millisecond.
        EXPECT_EQ(h.scheduled(), ms < 100 ? 1 : 0) << "scheduled until 100 ms are consumed, tick " << ms;
    }
    EXPECT_EQ(p->automation_step, 0);
    // Nothing left: further ticks change nothing.
    h.at(1200);
    h.tick();
    EXPECT_NEAR(h.box_value(p), 1.0, 1e-9);
}

TEST(HubHost, StepsWithoutRampAndTwoValuesBeforeATick) {
    FakeHost h;
    t_param_object *p = h.add("gain", PARAM_TYPE_FLOAT, 0);
    t_param_object *q = h.add("pan", PARAM_TYPE_FLOAT, 1);
    h.gather();
    // Due now: applied at once.
    h.automate(0, 0.25, 1000, 0);
    EXPECT_DOUBLE_EQ(h.box_value(p), 0.25);
    // Stamped 5 ms ahead: only scheduled; reached at the first tick at or
    // after its time.
    h.automate(1, 0.5, 1005, 0);
    // With the time still 1000, the 1005 value has not been reached, so pan stays at 0.
    EXPECT_EQ(h.box_value(q), 0);
    for (int ms = 1; ms < 5; ++ms) {
        h.at(1000 + ms);
        h.tick();
        EXPECT_EQ(h.box_value(q), 0) << ms;
    }
    h.at(1005);
    h.tick();
    EXPECT_DOUBLE_EQ(h.box_value(q), 0.5);
    // Two values before a tick share one slot; the second sets the ramp.
    h.at(1010);
    h.tick();
    // Both values share one slot, so the later target of 1.0 with a 20 ms ramp wins: starting from
    // gain's 0.25, the step is (1.0 - 0.25)/20 = 0.0375.
    h.automate(0, 0.0, 1010, 10);
    h.automate(0, 1.0, 1010, 20);
    EXPECT_EQ(h.scheduled(), 1);
    EXPECT_NEAR(p->automation_step, 0.75 / 20, 1e-12);
    // Out-of-range values are clipped; NaN and bad indexes are ignored.
    h.automate(1, 7.0, 1010, 0);
    EXPECT_DOUBLE_EQ(h.box_value(q), 1.0);
    h.automate(1, std::nan(""), 1010, 0);
    EXPECT_DOUBLE_EQ(h.box_value(q), 1.0);
    // -1 lies below the range, 2 equals the count of two gathered parameters, and 1000000 is far
    // past it.
    for (long bad : {-1L, 2L, 1000000L}) h.automate(bad, 0.1, 1010, 0);
    EXPECT_DOUBLE_EQ(h.box_value(q), 1.0);
}

TEST(HubHost, ValuesDuringARestoreApplyAtItsEndAndModulationIsDropped) {
    FakeHost h;
    t_param_object *p = h.add("gain", PARAM_TYPE_FLOAT, 0);
    // Additive mode makes a modulation value move the box, which the second half of the test
    // relies on.
    p->parameter_modmode = PARAM_MOD_ADDITIVE;
    h.gather();
    // Between beginrestore and endrestore, automation neither reaches the box nor enters the
    // touched list.
    call(h.hub, "beginrestore");
    h.automate(0, 0.7, 1000, 0);
    h.automate(0, 0.5, 1000, 0, "setmodulationvalue");
    EXPECT_EQ(h.box_value(p), 0);
    EXPECT_EQ(h.scheduled(), 0);
    call(h.hub, "endrestore");
    EXPECT_NEAR(h.box_value(p), 0.7, 1e-6);
    // The modulation sent during the restore leaves neither a modulation value nor a step behind.
    EXPECT_EQ(p->parameter_modulation_value, 0);
    EXPECT_EQ(p->modulation_step, 0);

    // Outside a restore the same modulation does move the value.
    h.automate(0, 0.5, 1000, 0, "setmodulationvalue");
    // Only "greater than 0.7" is checked, since an additive 0.5 on top of 0.7 must raise the
    // value.
    EXPECT_GT(h.box_value(p), 0.7 + 1e-3);

    // A host preset recall that is discarded applies nothing.
    const double before = h.box_value(p);
    call(h.hub, "beginrestore");
    h.automate(0, 0.1, 1000, 0);
    // The invalid ending drops the pending table entirely, leaving pending null and the box
    // unchanged.
    call(h.hub, "endrestorepreset_invalid");
    EXPECT_EQ(h.hub->pending, nullptr);
    EXPECT_DOUBLE_EQ(h.box_value(p), before);
    call(h.hub, "beginrestore");
    h.automate(0, 0.2, 1000, 0);
    call(h.hub, "endrestorepreset");
    EXPECT_NEAR(h.box_value(p), 0.2, 1e-6);
}

// The host's automation callbacks see the record the hub notifies.
struct AutoClient {
    t_object ob;
    // Points at a vector owned by the test.
    std::vector<t_param_automation_notification> *seen;
};
// Copies the notification out of data because the pointer is only read during the call.
void autoclient_notify(AutoClient *x, t_symbol *, t_symbol *msg, void *, void *data) {
    if (msg == gensym("param_automate") || msg == gensym("param_modulate"))
        x->seen->push_back(*static_cast<t_param_automation_notification *>(data));
}

TEST(HubHost, AutomationClientsGetTheClippedValueAndModulationTheRawOne) {
    // Built once for the process; the class name must not clash with other test classes.
    static t_class *c = nobox_class<AutoClient>("kvt_autoclient", [](t_class *k) {
        class_addmethod(k, as_method(autoclient_notify), "notify", AT_CANT, 0);
    });
    FakeHost h;
    t_param_object *p = h.add("gain", PARAM_TYPE_FLOAT, 0);
    h.gather();
    std::vector<t_param_automation_notification> seen;
    auto *client = static_cast<AutoClient *>(object_alloc(c));
    client->seen = &seen;
    // Attaching to the parameter makes its notifications reach the client's notify method.
    object_attach_byptr_register(client, p, gensym("nobox"));
    h.automate(0, 3.0, 1000, 0); // no autoclient: nobody is told
    EXPECT_TRUE(seen.empty());
    // With one automation client registered, the next entries notify.
    p->autoclient_count = 1;
    // extra is 9 here to show it is passed through to the client unchanged.
    double value = 3.0, time = 1000, ramp = 50, extra = 9;
    object_method(h.hub, gensym("setautomationvalue"), W(0), &value, &time, &ramp, &extra);
    object_method(h.hub, gensym("setmodulationvalue"), W(0), &value, &time, &ramp, &extra);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].index, 0);
    // The automation notification carries 3.0 clipped to the 0..1 range, giving 1.0, while the
    // modulation one keeps the raw 3.0.
    EXPECT_DOUBLE_EQ(seen[0].value, 1.0);
    EXPECT_DOUBLE_EQ(seen[0].ramp, 50);
    EXPECT_DOUBLE_EQ(seen[0].extra, 9);
    EXPECT_DOUBLE_EQ(seen[1].value, 3.0);
    // Detached before the free, so the parameter keeps no link to a freed client.
    object_detach_byptr(client, p);
    object_free(client);
}

// ---- what the hub writes to the host

TEST(HubHost, GestureRecordLayoutAndOnlyInsideTheHostSequencer) {
    FakeHost h;
    // A gesture needs no parameter: begin and end write one record each.
    call(h.hub, "begingesture");
    call(h.hub, "endgesture");
    ASSERT_EQ(h.records.size(), 2u);
    // The record is read byte by byte: a double time at offset 0, a 64-bit index at 8, a float
    // value at 16, and zeros up to byte 40.
    unsigned char raw[40];
    std::memcpy(raw, &h.records[0], sizeof raw);
    double time;
    int64_t index;
    float value;
    std::memcpy(&time, raw + 0, 8);
    std::memcpy(&index, raw + 8, 8);
    std::memcpy(&value, raw + 16, 4);
    EXPECT_DOUBLE_EQ(time, 4321.5);
    // Gestures use index 999999, with value 1.0 for begin and 0.0 for end.
    EXPECT_EQ(index, 999999);
    EXPECT_EQ(value, 1.0f);
    for (int i = 24; i < 40; ++i) EXPECT_EQ(raw[i], 0) << i;
    EXPECT_EQ(h.records[1].value, 0.0f);

    // Without an audio buffer the time is 0.
    h.plug->buffer = nullptr;
    call(h.hub, "begingesture");
    EXPECT_EQ(h.records.back().time, 0);

    // A device of another host: no gesture is written.
    FakeHost other({true, 1, true, other_device_class()});
    call(other.hub, "begingesture");
    EXPECT_TRUE(other.records.empty());
}

TEST(HubHost, FullBufferIsLoggedOnceAndNotRetried) {
    FakeHost h;
    t_param_object *p = h.add("gain", PARAM_TYPE_FLOAT, 0);
    h.gather();
    p->parameter_automation_value = 0.5;
    SyslogCapture log;
    h.output->full = 1;
    // A refused write returns -1, makes exactly one write attempt and logs one line.
    EXPECT_EQ(param_hub_create_param_automation(h.hub, p), -1);
    EXPECT_EQ(h.output->refused, 1);
    EXPECT_EQ(log.count("create_param_automation: parambuffer is full!"), 1);
    // Ticks and later calls do not send it again.
    h.at(1001);
    // The refused record is not kept for later, so a tick makes no second attempt.
    h.tick();
    EXPECT_EQ(h.output->refused, 1);
    h.output->full = 0;
    p->parameter_automation_value = 0.75;
    // Once the buffer has room, the current value of 0.75 goes out with the parameter's index, 0.
    EXPECT_EQ(param_hub_create_param_automation(h.hub, p), 0);
    ASSERT_EQ(h.records.size(), 1u);
    EXPECT_EQ(h.records[0].index, 0);
    EXPECT_EQ(h.records[0].value, 0.75f);
    // A parameter without an index writes nothing.
    p->parameter_index = -1;
    EXPECT_EQ(param_hub_create_param_automation(h.hub, p), -1);
    EXPECT_EQ(h.records.size(), 1u);
}

TEST(HubHost, AbsentHostIsSilent) {
    struct Case {
        const char *what;
        HostOptions options;
    } cases[] = {
        {"no plug interface", {false, 1, true, nullptr}},
        {"plug context 0", {true, 0, true, nullptr}},
    };
    for (const Case &c : cases) {
        FakeHost h(c.options);
        EXPECT_EQ(h.hub->plug_interface, nullptr) << c.what;
        EXPECT_EQ(h.hub->plug_device, nullptr) << c.what << ": looked up only with an interface";
        t_param_object *p = h.add("gain", PARAM_TYPE_FLOAT, 0);
        // A file parameter with visibility 2, so that fileref_changed has a name to find.
        h.add("file", PARAM_TYPE_FILE, 1, 2);
        h.gather();
        h.automate(0, 0.5, 1000, 0);
        EXPECT_DOUBLE_EQ(h.box_value(p), 0.5) << c.what << ": automation still works";
        // Each of these calls would write a record or message a device with a host present; here
        // none reaches the output or the device.
        EXPECT_EQ(param_hub_create_param_automation(h.hub, p), -1);
        call(h.hub, "begingesture");
        call(h.hub, "wantsfocus", p);
        call(h.hub, "boxclicked");
        param_hub_fileref_changed(h.hub, gensym("file"), gensym("/x"));
        // changing_from_box is set so that blobchanged takes the path that would tell a device.
        p->changing_from_box = 1;
        param_hub_handle_blobchanged(h.hub, p);
        EXPECT_TRUE(h.records.empty()) << c.what;
        EXPECT_TRUE(h.heard.empty()) << c.what;
    }
}

// ---- the parameter list by index

TEST(HubHost, QueriesByIndexAndTheirNeutralAnswers) {
    FakeHost h;
    // -5 is a sentinel, so the test can see the count was written.
    long count = -5;
    // A hub that never gathered gathers when asked for its count.
    t_param_object *f = h.add("freq", PARAM_TYPE_FLOAT, 0);
    t_param_object *n = h.add("steps", PARAM_TYPE_INT, 1);
    t_param_object *e = h.add("mode", PARAM_TYPE_ENUM, 2);
    // With visibility 2 the hidden parameter gets no index, so the count is 3, not 4.
    h.add("hidden", PARAM_TYPE_FLOAT, 3, 2);
    // Three enum entries give the value range 0 to 2, checked below.
    e->enum_count = 3;
    f->parameter_mmin = 20;
    f->parameter_mmax = 2000;
    f->parameter_modmin = -1;
    f->parameter_modmax = 0.5;
    f->parameter_liveval = 440;
    f->parameter_automation_value = 440;
    EXPECT_EQ(call(h.hub, "getparamcount", &count), 0);
    EXPECT_EQ(count, 3);
    // A null count pointer still answers 0.
    EXPECT_EQ(call(h.hub, "getparamcount", nullptr), 0);

    char *name = nullptr;
    EXPECT_EQ(call(h.hub, "getparamname", W(0), &name), 0);
    EXPECT_STREQ(name, "freq");
    EXPECT_EQ(call(h.hub, "getparamshortname", W(1), &name), 0);
    EXPECT_STREQ(name, "steps_s");
    int type = 0;
    EXPECT_EQ(call(h.hub, "getparamtype", W(2), &type), 0);
    EXPECT_EQ(type, PARAM_TYPE_ENUM);
    float lo = 0, hi = 0;
    EXPECT_EQ(call(h.hub, "getparamvaluerange", W(0), &lo, &hi), 0);
    EXPECT_EQ(lo, 20.0f);
    EXPECT_EQ(hi, 2000.0f);
    EXPECT_EQ(call(h.hub, "getparamvaluerange", W(2), &lo, &hi), 0);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 2.0f);
    EXPECT_EQ(call(h.hub, "getparammodrange", W(0), &lo, &hi), 0);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 0.5f);
    float v = 0;
    int has = 0;
    // has reports that a default exists, and the default is the 440 set above.
    EXPECT_EQ(call(h.hub, "getparamdefault", W(0), &v, &has), 0);
    EXPECT_EQ(has, 1);
    EXPECT_NEAR(v, 440.0f, 1e-3);
    double cur = 0;
    EXPECT_EQ(call(h.hub, "getparamcurrentvalue", W(0), &cur), 0);
    EXPECT_NEAR(cur, 440.0, 1e-9);
    EXPECT_EQ(call(h.hub, "getparamvalue", W(0), &v), 0);
    EXPECT_EQ(v, 440.0f);
    char *text = nullptr;
    double shown = 0.5;
    // The text is written into the parameter's own text_buffer and handed back by pointer, so the
    // next call for this parameter overwrites it.
    EXPECT_EQ(call(h.hub, "getparamvaluestring", W(0), &text, &shown), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text, f->text_buffer) << "written into the parameter's buffer";
    EXPECT_NE(std::string(text), "");
    // The string "7" is parsed into the float v.
    EXPECT_EQ(call(h.hub, "getstringparamvalue", W(0), &v, const_cast<char *>("7")), 0);
    EXPECT_NEAR(v, 7.0f, 1e-4);

    // Invalid indexes (negative, past the count, a hidden parameter that has
    // none): -1 after the neutral value.
    for (t_atom_long bad : {t_atom_long{-1}, t_atom_long{3}, t_atom_long{1} << 40}) {
        SCOPED_TRACE(bad);
        name = const_cast<char *>("x");
        EXPECT_EQ(call(h.hub, "getparamname", W(bad), &name), -1);
        EXPECT_EQ(name, nullptr);
        type = 7;
        EXPECT_EQ(call(h.hub, "getparamtype", W(bad), &type), -1);
        EXPECT_EQ(type, -1);
        lo = hi = 5;
        EXPECT_EQ(call(h.hub, "getparamvaluerange", W(bad), &lo, &hi), -1);
        // Both lo and hi are reset to 0, so their sum is 0.
        EXPECT_EQ(lo + hi, 0.0f);
        v = 5;
        has = 5;
        EXPECT_EQ(call(h.hub, "getparamdefault", W(bad), &v, &has), -1);
        EXPECT_EQ(has, 0);
        text = nullptr;
        EXPECT_EQ(call(h.hub, "getparamvaluestring", W(bad), &text, &shown), -1);
        // The string answer is an empty string, not a null pointer.
        EXPECT_STREQ(text, "");
        EXPECT_EQ(call(h.hub, "getparamvalue", W(bad), &v), -1);
    }
    // Null result pointers.
    EXPECT_EQ(call(h.hub, "getparamname", W(0), nullptr), -1);
    EXPECT_EQ(call(h.hub, "getparamvaluerange", W(0), &lo, nullptr), -1);
    EXPECT_EQ(call(h.hub, "getparamdefault", W(0), nullptr, &has), -1);
    (void)n;
}

TEST(HubHost, ModulationModeReportedToTheHost) {
    struct Case {
        long type;
        int32_t mode;
        int want;
    } cases[] = {
        {PARAM_TYPE_INT, PARAM_MOD_BIPOLAR, 0},  {PARAM_TYPE_INT, PARAM_MOD_ABSOLUTE, 4},
        {PARAM_TYPE_INT, PARAM_MOD_UNIPOLAR, 0}, {PARAM_TYPE_FLOAT, PARAM_MOD_BIPOLAR, 2},
        {PARAM_TYPE_FLOAT, PARAM_MOD_ADDITIVE, 3}, {PARAM_TYPE_ENUM, PARAM_MOD_ABSOLUTE, 0},
    };
    FakeHost h;
    // One parameter per case, with the case number as its order, so index i maps to case i after
    // the gather.
    for (size_t i = 0; i < std::size(cases); ++i) {
        t_param_object *p = h.add(("p" + std::to_string(i)).c_str(), cases[i].type, static_cast<long>(i));
        p->parameter_modmode = cases[i].mode;
        // enum_count is set for every case but matters only for the enum parameter.
        p->enum_count = 2;
    }
    h.gather();
    for (size_t i = 0; i < std::size(cases); ++i) {
        int mode = -9;
        EXPECT_EQ(call(h.hub, "getparammodmode", W(static_cast<t_atom_long>(i)), &mode), 0) << i;
        EXPECT_EQ(mode, cases[i].want) << i;
    }
    int mode = -9;
    // An index past the count answers -1 and resets mode to 0.
    EXPECT_EQ(call(h.hub, "getparammodmode", W(99), &mode), -1);
    EXPECT_EQ(mode, 0);
}

TEST(HubHost, AutomationStateAssignmentsAndMappingIndexes) {
    FakeHost h;
    t_param_object *a = h.add("a", PARAM_TYPE_FLOAT, 0);
    t_param_object *b = h.add("b", PARAM_TYPE_FLOAT, 1);
    a->parameter_mapping_index = 3;
    b->parameter_mapping_index = 7;
    h.gather();
    // Read as bits, setting 6 and then clearing 2 leaves 4, the state expected for b.
    call(h.hub, "paramautomationstate", W(1), W(6), W(1));
    call(h.hub, "paramautomationstate", W(1), W(2), W(0));
    EXPECT_EQ(b->parameter_automation_state, 4);
    // Kind 2 sets the key text, kind 1 with null text sets the MIDI text to the empty symbol, and
    // kind 4 changes neither.
    call(h.hub, "assignment_changed", W(0), W(2), const_cast<char *>("Ctrl-K"));
    call(h.hub, "assignment_changed", W(0), W(1), nullptr);
    call(h.hub, "assignment_changed", W(0), W(4), const_cast<char *>("ignored"));
    EXPECT_EQ(a->parameter_assignment_text_key, gensym("Ctrl-K"));
    EXPECT_EQ(a->parameter_assignment_text_midi, gensym(""));
    long largest = -1, exists = -1;
    // The largest mapping index among the gathered parameters, here b's 7.
    call(h.hub, "getmaxautomappingindex", &largest);
    EXPECT_EQ(largest, 7);
    int values[6];
    // Slots cover mapping indexes 2 to 7, with -1 as the fill: index 3 puts parameter 0 in slot 1,
    // index 7 puts parameter 1 in slot 5, and every other slot keeps -1.
    call(h.hub, "getautomappingindices", W(2), W(6), W(-1), values);
    EXPECT_EQ(std::vector<int>(values, values + 6), (std::vector<int>{-1, 0, -1, -1, -1, 1}));
    call(h.hub, "automappingindexexists", W(3), &exists);
    EXPECT_EQ(exists, 1);
    call(h.hub, "automappingindexexists", W(4), &exists);
    EXPECT_EQ(exists, 0);
}

// ---- device state, focus and selection

struct StateClient {
    t_object ob;
    std::vector<t_ptr_int> *states;
};
void stateclient_notify(StateClient *x, t_symbol *, t_symbol *msg, void *, void *data) {
    // The new state comes as an integer in the data pointer.
    if (msg == gensym("devicestatechanged")) x->states->push_back(reinterpret_cast<t_ptr_int>(data));
}

TEST(HubHost, DeviceStateFocusAndSelection) {
    static t_class *c = nobox_class<StateClient>("kvt_stateclient", [](t_class *k) {
        class_addmethod(k, as_method(stateclient_notify), "notify", AT_CANT, 0);
    });
    FakeHost h;
    t_param_object *a = h.add("a", PARAM_TYPE_FLOAT, 0);
    t_param_object *blob = h.add("blob", PARAM_TYPE_BLOB, 1);
    h.gather();
    std::vector<t_ptr_int> states;
    auto *client = static_cast<StateClient *>(object_alloc(c));
    client->states = &states;
    object_attach_byptr_register(client, a, gensym("nobox"));
    // Setting bits 5 in an empty state notifies 5; setting 1 again changes nothing; clearing 4
    // from 5 leaves 1, which is notified.
    call(h.hub, "devicestate", W(5), W(1));
    call(h.hub, "devicestate", W(1), W(1)); // no change: nobody told
    call(h.hub, "devicestate", W(4), W(0));
    EXPECT_EQ(states, (std::vector<t_ptr_int>{5, 1}));
    h.device->state = 12;
    // The answer comes from the device and is also kept in the hub's device_state.
    EXPECT_EQ(call(h.hub, "getdevicestate"), 12);
    EXPECT_EQ(h.hub->device_state, 12u);
    object_detach_byptr(client, a);
    object_free(client);

    // Focus moves from a to blob; across the four focus and selection calls the device hears three
    // messages, "focus 0" and two "deviceselected".
    call(h.hub, "wantsfocus", a);
    EXPECT_EQ(a->parameter_focus, 1);
    call(h.hub, "wantsfocus", blob);
    EXPECT_EQ(a->parameter_focus, 0);
    EXPECT_EQ(h.hub->selected, blob);
    call(h.hub, "unselectdevice");
    EXPECT_EQ(blob->parameter_focus, 0);
    EXPECT_EQ(h.hub->selected, nullptr);
    call(h.hub, "boxclicked"); // no box: selection cleared, device told
    EXPECT_EQ(h.heard, (std::vector<std::string>{"focus 0", "deviceselected", "deviceselected"}));

    // Automation states are asked of the device after a swap, later.
    h.device->param_state = 3;
    // heard is cleared so only the automation state query would show up.
    h.heard.clear();
    param_hub_gather_automation_state(h.hub);
    EXPECT_TRUE(h.heard.empty()) << "the owner's patcher has no device: nothing asked";
}

// ---- blobs

TEST(HubHost, BlobsRoundTripAndBadBlobsApplyNothing) {
    FakeHost h;
    // Visibility 1 puts the parameter into the blob, while the visible "auto" parameter stays out.
    t_param_object *kept = h.add("kept", PARAM_TYPE_FLOAT, 0, 1); // "Stored Only": in the blob
    kept->parameter_noblobcache = 1; // the test sets the box's value behind the parameter's back
    h.add("auto", PARAM_TYPE_FLOAT, 1);
    h.gather();
    auto *box = reinterpret_cast<OwnerBox *>(kept->owner);
    box->value = 0.25;
    char *bytes = nullptr;
    long size = 0;
    // The hub owns the returned block; the test copies it into a string before asking again.
    ASSERT_EQ(call(h.hub, "getblob", &bytes, &size), 0);
    ASSERT_NE(bytes, nullptr);
    std::string blob(bytes, static_cast<size_t>(size));
    EXPECT_NE(blob.find("kept"), std::string::npos);
    EXPECT_EQ(blob.find("auto"), std::string::npos);
    // A second call frees the first block (ASan watches) and hands a new one.
    char *again = nullptr;
    ASSERT_EQ(call(h.hub, "getblob", &again, &size), 0);
    // A null bytes pointer fails with -1.
    EXPECT_EQ(call(h.hub, "getblob", nullptr, &size), -1);

    box->value = 0.9;
    // Applying the saved blob brings the box back from 0.9 to the 0.25 it held when saved.
    EXPECT_EQ(call(h.hub, "setblob", blob.data(), W(static_cast<t_atom_long>(blob.size()))), 0);
    EXPECT_NEAR(box->value, 0.25, 1e-6);

    // Bytes that do not deserialise (or have no terminating zero) change nothing.
    const std::string bad[] = {"{", "not json at all", std::string("{\"kept\":[0.5]", 13), "[1,2]", "\xff\xfe"};
    for (const std::string &b : bad) {
        box->value = 0.9;
        // The vector copies only the bytes, so no zero follows them in memory.
        std::vector<char> exact(b.begin(), b.end()); // no zero after the bytes
        call(h.hub, "setblob", exact.data(), W(static_cast<t_atom_long>(exact.size())));
        EXPECT_EQ(box->value, 0.9) << b;
    }
    // A null pointer or a zero size is ignored.
    call(h.hub, "setblob", nullptr, W(10));
    call(h.hub, "setblob", blob.data(), W(0));
    EXPECT_EQ(box->value, 0.9);

    // Inside a transaction the received blob is what "getblob" hands out,
    // and it is applied at the end.
    call(h.hub, "beginrestore");
    // Inside the transaction the blob is only held: the box keeps 0.9 until endrestore.
    call(h.hub, "setblob", blob.data(), W(static_cast<t_atom_long>(blob.size())));
    EXPECT_EQ(box->value, 0.9);
    ASSERT_EQ(call(h.hub, "getblob", &bytes, &size), 0);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), blob);
    call(h.hub, "endrestore");
    EXPECT_NEAR(box->value, 0.25, 1e-6);
    // The held blob is released once the transaction ends.
    EXPECT_EQ(h.hub->restore_blob, nullptr);

    // "blobtest" round-trips the current values.
    box->value = 0.125;
    // blobtest saves and reapplies the current values, so 0.125 survives and no pending table is
    // left.
    call(h.hub, "blobtest");
    EXPECT_NEAR(box->value, 0.125, 1e-6);
    EXPECT_EQ(h.hub->pending, nullptr);
}

// A dictionary inside a host blob is copied for the pending table and
// freed with it, applied or discarded (LeakSanitizer watches).
TEST(HubHost, DictionariesInABlobAreFreedWithTheirEntry) {
    FakeHost h;
    h.add("data", PARAM_TYPE_BLOB, 0);
    h.gather();
    const std::string blob = R"({"data": [1, {"k": [1, 2]}]})";
    for (const char *end : {"endrestore", "endrestorepreset_invalid"}) {
        call(h.hub, "beginrestore");
        // The second setblob replaces the first's pending entry, whose copied dictionary must then
        // be freed.
        call(h.hub, "setblob", const_cast<char *>(blob.data()), W(static_cast<t_atom_long>(blob.size())));
        call(h.hub, "setblob", const_cast<char *>(blob.data()), W(static_cast<t_atom_long>(blob.size())));
        call(h.hub, end);
        EXPECT_EQ(h.hub->pending, nullptr) << end;
    }
    // Outside a transaction the blob is applied at once, so no pending entry holds the dictionary.
    call(h.hub, "setblob", const_cast<char *>(blob.data()), W(static_cast<t_atom_long>(blob.size())));
}

TEST(HubHost, BlobChangedReachesTheDeviceOnlyForChangesFromTheBox) {
    FakeHost h;
    t_param_object *kept = h.add("kept", PARAM_TYPE_FLOAT, 0, 1);
    t_param_object *automated = h.add("auto", PARAM_TYPE_FLOAT, 1);
    h.gather();
    // None of these four calls qualifies: the first is not from the box, the second not
    // hub-stored, the third inside a restore; pumping the main thread confirms nothing is queued.
    param_hub_handle_blobchanged(h.hub, kept); // not from the box
    kept->changing_from_box = 1;
    automated->changing_from_box = 1;
    param_hub_handle_blobchanged(h.hub, automated); // not hub-stored
    call(h.hub, "beginrestore");
    param_hub_handle_blobchanged(h.hub, kept); // during a restore
    call(h.hub, "endrestore");
    for (int i = 0; i < 5; ++i) kivo::app::mainpump_service();
    EXPECT_TRUE(h.heard.empty());
    // Two qualifying changes give a single "blob_changed" once the main thread is pumped; the loop
    // stops as soon as something is heard.
    param_hub_handle_blobchanged(h.hub, kept);
    param_hub_handle_blobchanged(h.hub, kept);
    for (int i = 0; i < 5 && h.heard.empty(); ++i) kivo::app::mainpump_service();
    EXPECT_EQ(h.heard, (std::vector<std::string>{"blob_changed"}));
}

// ---- file references

TEST(HubHost, FileReferencesByName) {
    FakeHost h;
    t_param_object *f = h.add("sample", PARAM_TYPE_FILE, 0, 2);
    h.add("gain", PARAM_TYPE_FLOAT, 1);
    long count = -1;
    // Only the file parameter counts, so there is 1 file reference and index 1 answers an empty
    // name.
    EXPECT_EQ(call(h.hub, "getfilerefcount", &count), 0);
    EXPECT_EQ(count, 1);
    char *name = nullptr;
    call(h.hub, "getfilerefname", W(0), &name);
    EXPECT_STREQ(name, "sample");
    call(h.hub, "getfilerefname", W(1), &name);
    EXPECT_STREQ(name, "");

    t_symbol *valueof_seen = nullptr;
    auto *box = reinterpret_cast<OwnerBox *>(f->owner);
    (void)valueof_seen;
    // The arguments are name, display name, display path and path, in that order.
    call(h.hub, "openfileref", const_cast<char *>("sample"), const_cast<char *>("Kick"), const_cast<char *>("Drums"),
         const_cast<char *>("/snd/kick.wav"));
    EXPECT_EQ(f->parameter_fileref_path, gensym("/snd/kick.wav"));
    EXPECT_EQ(f->parameter_fileref_displayname, gensym("Kick"));
    EXPECT_EQ(f->parameter_fileref_displaypath, gensym("Drums"));
    (void)box;
    // An unknown name and a parameter that is not a file are both ignored, so the sample's path
    // stays.
    call(h.hub, "openfileref", const_cast<char *>("nosuch"), nullptr, nullptr, const_cast<char *>("/x"));
    call(h.hub, "openfileref", const_cast<char *>("gain"), nullptr, nullptr, const_cast<char *>("/x"));
    EXPECT_EQ(f->parameter_fileref_path, gensym("/snd/kick.wav"));

    // During a transaction the path waits in the pending table.
    call(h.hub, "beginrestore");
    // During a restore the path is cleared at once, and an entry under the name also waits in the
    // pending table.
    call(h.hub, "clearfileref", const_cast<char *>("sample"));
    EXPECT_EQ(f->parameter_fileref_path, gensym(""));
    t_object *pending = nullptr;
    EXPECT_EQ(hashtab_lookup(h.hub->pending, gensym("sample"), &pending), 0);
    call(h.hub, "endrestore");

    // Only the file parameter's change reaches the device, as its name followed by the path.
    param_hub_fileref_changed(h.hub, gensym("sample"), gensym("/snd/snare.wav"));
    param_hub_fileref_changed(h.hub, gensym("gain"), gensym("/x"));
    EXPECT_EQ(h.heard, (std::vector<std::string>{"fileref_changed sample /snd/snare.wav"}));
}

// ---- stale references

TEST(HubHost, FreedParametersInTheArraysAreSkipped) {
    FakeHost h;
    t_param_object *a = h.add("a", PARAM_TYPE_FLOAT, 0);
    t_param_object *b = h.add("b", PARAM_TYPE_FLOAT, 1);
    h.gather();
    // Both ramps go from 0 to 1.0 over 50 ms, a step of 0.02 per millisecond.
    h.automate(0, 1.0, 1000, 50);
    h.automate(1, 1.0, 1000, 50);
    EXPECT_EQ(h.scheduled(), 2);
    // Freed with a change scheduled and an index: neither the tick nor the
    // entry nor a query reaches it (ASan would see a read).
    h.drop(a);
    h.at(1001);
    h.tick();
    // One tick moves b to 0.02 even though a was freed while still in the touched list.
    EXPECT_NEAR(h.box_value(b), 0.02, 1e-9);
    h.automate(0, 0.5, 1001, 0);
    char *name = nullptr;
    EXPECT_EQ(call(h.hub, "getparamname", W(0), &name), -1);
    int mode = 0;
    EXPECT_EQ(call(h.hub, "getparammodmode", W(0), &mode), -1);
    // A gather between ticks keeps the running ramp going.
    h.gather();
    h.at(1002);
    h.tick();
    EXPECT_NEAR(h.box_value(b), 0.04, 1e-9);
    // A parameter whose memory comes back as a new one is not ticked for it.
    t_param_object *c = h.add("c", PARAM_TYPE_FLOAT, 2);
    h.at(1003);
    h.tick();
    EXPECT_EQ(h.box_value(c), 0);
}

// A box whose value setter gathers its hub: a tick that writes it must not
// lose the array it walks.
t_param_hub *s_gathering_hub = nullptr;
struct GatherBox {
    t_object ob;
    void *obex;
    double value;
};
// Takes the first atom as the new value, then gathers the hub while the tick that called it is
// still walking its array.
t_kivo_err gatherbox_setvalueof(GatherBox *x, long ac, t_atom *av) {
    if (ac > 0 && av) x->value = atom_getfloat(av);
    if (s_gathering_hub) param_hub_gather(s_gathering_hub, 0);
    return KIVO_ERR_NONE;
}

TEST(HubHost, GatherFromInsideATickLeavesTheWalkedArrayAlone) {
    static t_class *c = [] {
        t_class *k = class_new("kvt_gatherbox", nullptr, nullptr, sizeof(GatherBox), nullptr, AT_CANT, 0);
        class_obexoffset_set(k, offsetof(GatherBox, obex));
        class_addmethod(k, as_method(gatherbox_setvalueof), "setvalueof", AT_CANT, 0);
        // Registered in the "box" namespace with an obex, like the owner boxes it stands in for.
        class_register(gensym("box"), k);
        return k;
    }();
    FakeHost h;
    std::vector<t_param_object *> ps;
    for (int i = 0; i < 4; ++i) ps.push_back(h.add(("g" + std::to_string(i)).c_str(), PARAM_TYPE_FLOAT, i));
    auto *gb = static_cast<GatherBox *>(object_alloc(c));
    t_param_object *first = ps[0];
    t_object *plain = first->owner;
    // Only the first parameter's owner gathers; the original owner is put back before the host is
    // destroyed.
    first->owner = &gb->ob; // the first one ticked gathers
    h.gather();
    // Four 10 ms ramps from 0 to 1.0, so one tick moves each by 0.1.
    for (long i = 0; i < 4; ++i) h.automate(i, 1.0, 1000, 10);
    s_gathering_hub = h.hub;
    h.at(1001);
    h.tick(); // ASan sees a walk of a freed array here
    s_gathering_hub = nullptr;
    EXPECT_NEAR(gb->value, 0.1, 1e-9);
    // The array replaced by the inner gather is held as retired only until the tick ends.
    EXPECT_EQ(h.hub->retired, nullptr) << "freed when the tick ended";
    first->owner = plain;
    object_free(gb);
}

} // namespace

namespace {

using namespace kivo::test::host;

// A patcher answers "getplugdevice" with what a host put into its top-level
// patcher's extension store, for its subpatchers too, and leaves the
// answer alone when there is no host.
TEST(HubHost, PatchersAnswerWithTheirTopLevelPlugDevice) {
    std::vector<std::string> heard;
    auto *device = static_cast<Device *>(object_alloc(device_class()));
    device->heard = &heard;
    t_object *top = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    ASSERT_NE(top, nullptr);
    // A box with a subpatcher ("p inner") whose patcher is empty.
    t_dictionary *d = kivo::test::params::parse(R"({"kivoclass":"newobj","id":"obj-1","text":"p inner","patcher":{"boxes":[]}})");
    ASSERT_NE(d, nullptr);
    t_object *sbox = newobject_fromdictionary(top, d);
    // The dictionary is only needed to build the box, so it is freed right away.
    object_free(d);
    ASSERT_NE(sbox, nullptr);
    t_object *inner = jbox_get_object(sbox);
    ASSERT_NE(inner, nullptr);

    // got starts as a known non-null value so the test can tell whether the top patcher wrote to
    // it.
    t_object *sentinel = &device->ob, *got = sentinel;
    object_method(top, gensym("getplugdevice"), &got);
    EXPECT_EQ(got, sentinel) << "no host: the answer is left as it was";
    got = nullptr;
    object_method(inner, gensym("getplugdevice"), &got);
    EXPECT_EQ(got, nullptr);

    // Storing the device only in the top patcher's store is enough for both the top patcher and
    // the subpatcher to report it.
    object_obex_storeflags(top, gensym("##plugdevice##"), &device->ob, HASHTAB_FLAG_NOFREE);
    for (t_object *p : {top, inner}) {
        got = nullptr;
        object_method(p, gensym("getplugdevice"), &got);
        EXPECT_EQ(got, &device->ob);
    }
    // Removed from the store before the patcher is freed; with NOFREE, the device is freed
    // separately.
    object_obex_chuck(top, gensym("##plugdevice##"));
    object_free(top);
    object_free(device);
}

} // namespace
