// SPDX-License-Identifier: Apache-2.0
// Console output of the application's indications and the LED line (the
// console itself: tests/device).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <ostream>
#include <string>

#include "app.h"
#include "capture.h"
#include "fake_od.h"
#include "full_stdout.h"

namespace {

// The LED line for green/red on ('O') or off (' ').
std::string ledLine(bool green, bool red) {
    // Green comes first, then two spaces, then red. The closing \r without a newline leaves the
    // cursor on the same row, so the next LED line overwrites this one.
    return std::string("> \x1b[1m\x1b[32m") + (green ? 'O' : ' ') + "  \x1b[1m\x1b[31m" + (red ? 'O' : ' ') +
           "\x1b[0m\r";
}

class AppConsole : public ::testing::Test {
  protected:
    // The fake dictionary is global state, so outputs, masks or a removed polarity object from one
    // test would otherwise reach the next.
    void SetUp() override { fakeOdReset(); }
};

TEST_F(AppConsole, LedLineStartsWithBothOff) {
    // Descriptor 1 is standard output. The capture has to exist before the call under test,
    // because it only sees what is written between its construction and finish().
    FdCapture out(1);
    showLEDs();
    EXPECT_EQ(out.finish(), ledLine(false, false));
}

TEST_F(AppConsole, LedLineBytesAreExact) {
    FdCapture out(1);
    showLEDs();
    // Spelled out by hand instead of through ledLine(), so a mistake in that helper cannot hide
    // here. The three spaces after 32m are the dark green lamp plus the two separators.
    const std::string expected = "> \033[1m\033[32m   \033[1m\033[31m \033[0m\r";
    EXPECT_EQ(out.finish(), expected);
}

TEST_F(AppConsole, GreenAndRedIndicationsRedrawTheLine) {
    FdCapture out(1);
    ledGreenInd(CO_TRUE);
    ledRedInd(CO_TRUE);
    ledGreenInd(CO_FALSE);
    ledRedInd(CO_FALSE);
    // Each indication redraws both lamps, not just its own, so the state of the other one must be
    // remembered: green on, both on, red alone, both off.
    EXPECT_EQ(out.finish(), ledLine(true, false) + ledLine(true, true) + ledLine(false, true) + ledLine(false, false));
}

// The line is the output XORed with the polarity mask, as two hex digits and then as decimal
// padded to three places: 0xAA with mask 0x0F gives 0xa5, 165.
struct PortCase {
    UNSIGNED8 port;
    UNSIGNED8 value;
    UNSIGNED8 polarity;
    const char *line;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it
// the struct would be dumped as raw bytes.
void PrintTo(const PortCase &c, std::ostream *os) { *os << "port " << int(c.port); }

class AppDigitalOut : public ::testing::TestWithParam<PortCase> {
  protected:
    void SetUp() override { fakeOdReset(); }
};

TEST_P(AppDigitalOut, ValueXorPolarity) {
    const PortCase &c = GetParam();
    // Both values go in before the call, since byte_out_printf() is given only the port number and
    // has to look the rest up.
    fakeOdSetOutput(c.port, c.value);
    fakeOdSetPolarity(c.port, c.polarity);
    FdCapture out(1);
    byte_out_printf(c.port);
    EXPECT_EQ(out.finish(), c.line);
}

INSTANTIATE_TEST_SUITE_P(App, AppDigitalOut,
                         ::testing::Values(PortCase{2, 0x0F, 0xFF, "digout port: 2, value:0xf0, 240\n"},
                                           PortCase{1, 0x05, 0x00, "digout port: 1, value:0x05,   5\n"},
                                           PortCase{3, 0xAA, 0x0F, "digout port: 3, value:0xa5, 165\n"},
                                           PortCase{3, 0x00, 0x00, "digout port: 3, value:0x00,   0\n"}),
                         [](const ::testing::TestParamInfo<PortCase> &p) {
                             // Port 3 occurs twice, so the port alone would give duplicate test
                             // names, which GoogleTest rejects. Value and mask are added in
                             // decimal, for example Port3Value170Mask15.
                             return "Port" + std::to_string(p.param.port) + "Value" + std::to_string(p.param.value) +
                                    "Mask" + std::to_string(p.param.polarity);
                         });

TEST_F(AppConsole, DigitalOutWithoutPolarityObjectShowsTheRawValue) {
    fakeOdSetOutput(2, 0x0F);
    fakeOdSetPolarity(2, 0xFF);
    // The mask 0xFF is still stored but can no longer be read: the lookup of 0x6202 now fails. The
    // expected 15 is the plain 0x0F; had the mask been applied, it would be 240.
    fakeOdRemovePolarity();
    FdCapture out(1);
    byte_out_printf(2);
    EXPECT_EQ(out.finish(), "digout port: 2, value:0x0f,  15\n");
}

// An empty line means that the state must print nothing. That holds for the unchanged state and
// for 77, a number cast into the enum to reach the path for unknown values.
struct CanCase {
    CO_CAN_STATE_T state;
    const char *line;
};

void PrintTo(const CanCase &c, std::ostream *os) { *os << "state " << unsigned(c.state); }

class AppCanState : public ::testing::TestWithParam<CanCase> {};

TEST_P(AppCanState, PrintsItsLineWithoutLedLine) {
    FdCapture out(1);
    canInd(GetParam().state);
    // The comparison covers the whole capture, so an LED line after the message would fail the
    // test as well.
    EXPECT_EQ(out.finish(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(App, AppCanState,
                         ::testing::Values(CanCase{CO_CAN_STATE_BUS_OFF, "CAN: Bus Off\n"},
                                           CanCase{CO_CAN_STATE_BUS_ON, "CAN: Bus On\n"},
                                           CanCase{CO_CAN_STATE_PASSIVE, "CAN: Passiv\n"},
                                           CanCase{CO_CAN_STATE_UNCHANGED, ""},
                                           CanCase{static_cast<CO_CAN_STATE_T>(77), ""}),
                         [](const ::testing::TestParamInfo<CanCase> &p) {
                             return "State" + std::to_string(static_cast<unsigned>(p.param.state));
                         });

// Two rows are easy to misread: recovery from bus off expects the same text as bus off itself, and
// an empty receive queue is silent while an empty transmit queue is reported.
struct CommCase {
    CO_COMM_STATE_EVENT_T event;
    const char *line;
};

void PrintTo(const CommCase &c, std::ostream *os) { *os << "event " << unsigned(c.event); }

class AppCommEvent : public ::testing::TestWithParam<CommCase> {};

TEST_P(AppCommEvent, PrintsItsLineWithoutLedLine) {
    FdCapture out(1);
    commInd(GetParam().event);
    EXPECT_EQ(out.finish(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    App, AppCommEvent,
    ::testing::Values(CommCase{CO_COMM_STATE_EVENT_NONE, ""},
                      CommCase{CO_COMM_STATE_EVENT_BUS_OFF, "COMM-Event Bus Off\n"},
                      CommCase{CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY, "COMM-Event Bus Off\n"},
                      CommCase{CO_COMM_STATE_EVENT_BUS_ON, "COMM-Event Bus On\n"},
                      CommCase{CO_COMM_STATE_EVENT_PASSIVE, "COMM-Event Bus Passive\n"},
                      CommCase{CO_COMM_STATE_EVENT_ACTIVE, "COMM-Event Bus Active\n"},
                      CommCase{CO_COMM_STATE_EVENT_CAN_OVERRUN, "COMM-Event CAN Overrun\n"},
                      CommCase{CO_COMM_STATE_EVENT_REC_QUEUE_FULL, "COMM-Event Rec Queue Full\n"},
                      CommCase{CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW, "COMM-Event Rec Queue Overflow\n"},
                      CommCase{CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY, ""},
                      CommCase{CO_COMM_STATE_EVENT_TR_QUEUE_FULL, "COMM-Event Tr Queue Full\n"},
                      CommCase{CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW, "COMM-Event Tr Queue Overflow\n"},
                      CommCase{CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY, "COMM-Event Tr Queue Empty\n"},
                      CommCase{static_cast<CO_COMM_STATE_EVENT_T>(99), ""}),
    [](const ::testing::TestParamInfo<CommCase> &p) {
        // The numeric event value keeps the names unique even where two events share the same
        // text.
        return "Event" + std::to_string(static_cast<unsigned>(p.param.event));
    });

TEST_F(AppConsole, NmtAgreesSilentlyThenPrintsTheNewState) {
    FdCapture out(1);
    // With CO_FALSE the indication only asks whether the change is acceptable; the answer is
    // RET_OK and nothing is printed. CO_TRUE reports the change as done.
    EXPECT_EQ(nmtInd(CO_FALSE, CO_NMT_STATE_OPERATIONAL), RET_OK);
    // finish() must run before the second capture starts. It puts the real descriptor back;
    // otherwise out2 would save and later restore the first temporary file.
    EXPECT_EQ(out.finish(), "");
    FdCapture out2(1);
    EXPECT_EQ(nmtInd(CO_TRUE, CO_NMT_STATE_OPERATIONAL), RET_OK);
    EXPECT_EQ(nmtInd(CO_TRUE, CO_NMT_STATE_RESET_COMM), RET_OK);
    EXPECT_EQ(out2.finish(), "nmtInd: New NMT state 5\n" + ledLine(false, false) + "nmtInd: New NMT state 129\n" +
                                 ledLine(false, false));
}

TEST_F(AppConsole, HeartbeatEventLine) {
    FdCapture out(1);
    hbState(33, CO_ERRCTRL_BOOTUP, CO_NMT_STATE_PREOP);
    hbState(5, CO_ERRCTRL_HB_FAILED, CO_NMT_STATE_UNKNOWN);
    // Event and state appear as their numbers: boot-up is 0 and pre-operational 127, a failed
    // heartbeat is 3 and the unknown state 0. Each event is followed by its own LED line.
    EXPECT_EQ(out.finish(), "hbInd: HB Event 0 node 33 nmtState: 127\n" + ledLine(false, false) +
                                "hbInd: HB Event 3 node 5 nmtState: 0\n" + ledLine(false, false));
}

TEST_F(AppConsole, DuplicateNodeIdIsOneClearLine) {
    FdCapture out(1);
    hbState(32, CO_ERRCTRL_DUPLICATE_NODE_ID, CO_NMT_STATE_PREOP);
    // This event gets its own wording in place of the general HB Event line; the state passed in
    // is not shown.
    EXPECT_EQ(out.finish(), "hbInd: duplicate node-ID 32 on the bus\n" + ledLine(false, false));
}

TEST_F(AppConsole, ReceivePdoOneShowsAllThreePorts) {
    fakeOdSetOutput(1, 0x01);
    fakeOdSetOutput(2, 0x0F);
    // Only port 2 gets a mask, so its 0x0F shows as 0xf0 while ports 1 and 3 appear unchanged. A
    // mask applied to the wrong port would show up here.
    fakeOdSetPolarity(2, 0xFF);
    fakeOdSetOutput(3, 0x80);
    FdCapture out(1);
    pdoInd(1);
    // The ports come in ascending order and the LED line is drawn once after all of them, not
    // after each port.
    EXPECT_EQ(out.finish(), "pdoInd: pdo 1 received\n"
                            "digout port: 1, value:0x01,   1\n"
                            "digout port: 2, value:0xf0, 240\n"
                            "digout port: 3, value:0x80, 128\n" +
                                ledLine(false, false));
}

TEST_F(AppConsole, OtherPdoShowsOnlyTheReceptionLine) {
    FdCapture out(1);
    pdoInd(2);
    EXPECT_EQ(out.finish(), "pdoInd: pdo 2 received\n" + ledLine(false, false));
}

TEST_F(AppConsole, PdoTimeoutLine) {
    // Switched on before the capture starts, so the redraw this causes stays out of the expected
    // text. The lit lamp must still appear in the LED line after the time-out.
    ledRedInd(CO_TRUE);
    FdCapture out(1);
    pdoRecEvent(1);
    EXPECT_EQ(out.finish(), "pdoRecEvent: pdo 1 time out\n" + ledLine(false, true));
}

TEST_F(AppConsole, SdoReadAndCheckAllowEverythingSilently) {
    const UNSIGNED8 data[4] = {1, 2, 3, 4};
    FdCapture out(1);
    // Both rounds are tried, the check and the execution. 0x1017 is not the output object, so even
    // its executed write prints nothing.
    for (BOOL_T exec : {CO_FALSE, CO_TRUE}) {
        EXPECT_EQ(sdoServerReadInd(exec, 0, 0x1000, 0), RET_OK);
        EXPECT_EQ(sdoServerCheckWriteInd(exec, 0, 0x6200, 1, data), RET_OK);
        EXPECT_EQ(sdoServerWriteInd(exec, 0, 0x1017, 0), RET_OK);
    }
    EXPECT_EQ(out.finish(), "");
}

TEST_F(AppConsole, SdoWriteOfAnOutputShowsThatPort) {
    fakeOdSetOutput(2, 0x0F);
    fakeOdSetPolarity(2, 0xFF);
    FdCapture out(1);
    // The check round must stay silent, because at that point the write has not been carried out.
    // Only the CO_TRUE call below shows the port.
    EXPECT_EQ(sdoServerWriteInd(CO_FALSE, 0, 0x6200, 2), RET_OK);
    EXPECT_EQ(out.finish(), "");
    FdCapture out2(1);
    EXPECT_EQ(sdoServerWriteInd(CO_TRUE, 0, 0x6200, 2), RET_OK);
    EXPECT_EQ(out2.finish(), "digout port: 2, value:0xf0, 240\n" + ledLine(false, false));
}

TEST_F(AppConsole, SdoWriteOfOutputSubIndexZeroPrintsNothing) {
    FdCapture out(1);
    // Sub-index 0 is not a port, so neither a port line nor an LED line may appear, although the
    // write itself is accepted.
    EXPECT_EQ(sdoServerWriteInd(CO_TRUE, 0, 0x6200, 0), RET_OK);
    EXPECT_EQ(out.finish(), "");
}

}  // namespace

namespace {

// Standard output a pipe nobody reads: lines are dropped, never waited for,
// and counted; once the pipe is read the count comes first.
TEST(AppConsoleFull, FullPipeDropsLinesAndReportsThemLater) {
    FullStdout out;
    ASSERT_TRUE(out.ok());

    console_printf("lost %d\n", 1);
    showLEDs();
    // The LED line counts as a dropped line too, although it ends in \r and not in a newline.
    EXPECT_EQ(console_dropped(), 2u);
    EXPECT_FALSE(console_poll());

    const std::string text = out.drain();
    // Only the filler bytes may come out of the pipe; a piece of either dropped line would break
    // the run of 'f'.
    EXPECT_EQ(text, std::string(text.size(), 'f'));

    // The first line that fits again carries the report ahead of itself and sets the count back to
    // zero.
    console_printf("back %s\n", "again");
    EXPECT_EQ(console_dropped(), 0u);
    EXPECT_EQ(out.drain(), "console: 2 lines dropped\nback again\n");
}

}  // namespace

namespace {

// Plain console (the journal, NO_COLOR): no escape codes anywhere, and one
// line per change of an LED's indicator state instead of a redraw per blink.
class AppPlainConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeOdReset();
        console_set_plain(true);
    }
    // The mode outlasts a single test, so it is switched back for tests of the coloured line that
    // run later in the same process.
    void TearDown() override { console_set_plain(false); }
};

TEST_F(AppPlainConsole, BlinkingIsOneLineNotARedrawPerBlink) {
    // In plain mode the text follows the indicator state, not the lamp. Ten indications arrive
    // below while the state stays at blinking, so one line is expected.
    fakeLedStates(CO_LED_STATE_BLINKING, CO_LED_STATE_OFF);
    FdCapture out(1);
    for (int i = 0; i < 5; i++) {
        ledGreenInd(CO_TRUE);
        ledGreenInd(CO_FALSE);
    }
    EXPECT_EQ(out.finish(), "LEDs: green blinking, red off\n");
}

TEST_F(AppPlainConsole, EveryChangeOfStateIsOneLine) {
    FdCapture out(1);
    fakeLedStates(CO_LED_STATE_BLINKING, CO_LED_STATE_OFF);
    EXPECT_EQ(nmtInd(CO_TRUE, CO_NMT_STATE_PREOP), RET_OK);
    fakeLedStates(CO_LED_STATE_ON, CO_LED_STATE_OFF);
    EXPECT_EQ(nmtInd(CO_TRUE, CO_NMT_STATE_OPERATIONAL), RET_OK);
    // The state is still on/off as reported just before, so this indication adds no line.
    ledGreenInd(CO_TRUE);
    fakeLedStates(CO_LED_STATE_ON, CO_LED_STATE_FLASH_1);
    ledRedInd(CO_TRUE);
    // Both states change at once here and still give a single line.
    fakeLedStates(CO_LED_STATE_FLASH_1, CO_LED_STATE_ON);
    ledRedInd(CO_TRUE);
    fakeLedStates(CO_LED_STATE_FLICKERING, CO_LED_STATE_FLASH_2);
    showLEDs();
    fakeLedStates(CO_LED_STATE_FLICKERING, CO_LED_STATE_FLASH_3);
    showLEDs();
    EXPECT_EQ(out.finish(), "nmtInd: New NMT state 127\n"
                            "LEDs: green blinking, red off\n"
                            "nmtInd: New NMT state 5\n"
                            "LEDs: green on, red off\n"
                            "LEDs: green on, red single flash\n"
                            "LEDs: green single flash, red on\n"
                            "LEDs: green flickering, red double flash\n"
                            "LEDs: green flickering, red triple flash\n");
}

TEST_F(AppPlainConsole, OtherLinesStayAsTheyAreWithoutEscapeCodes) {
    fakeOdSetOutput(2, 0x0F);
    fakeOdSetPolarity(2, 0xFF);
    FdCapture out(1);
    hbState(33, CO_ERRCTRL_BOOTUP, CO_NMT_STATE_PREOP);
    pdoInd(2);
    EXPECT_EQ(sdoServerWriteInd(CO_TRUE, 1, 0x6200, 2), RET_OK);
    const std::string text = out.finish();
    // The first LED report is expected even with both off. The PDO and the SDO write after it
    // leave the states alone, so no further LED line follows.
    EXPECT_EQ(text, "hbInd: HB Event 0 node 33 nmtState: 127\n"
                    "LEDs: green off, red off\n"
                    "pdoInd: pdo 2 received\n"
                    "digout port: 2, value:0xf0, 240\n");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(AppPlainConsole, BackOnTheTerminalTheLedLineIsDrawnAgain) {
    console_set_plain(false);
    FdCapture out(1);
    ledGreenInd(CO_TRUE);
    // The fake's indicator state is still off, yet green is lit: the terminal line follows the
    // value passed to the indication.
    EXPECT_EQ(out.finish(), ledLine(true, false));
}

}  // namespace
