// Stop requests: a signal or Ctrl+C from the terminal is one Esc, reported
// ahead of queued keys; a second one ends the program by the signal after
// text mode and the terminal are restored; a third ends it from the handler.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/video_card.h"
#include "platform/virtual_pc.h"

namespace vela {
namespace {

class StopRequests : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        resetStopHandlers();
        resetKeyboard();
        while (keyWaiting()) readKey();
    }
};

std::vector<u32> keysNow() {
    std::vector<u32> keys;
    while (keyWaiting()) keys.push_back(readKey());
    return keys;
}

TEST_F(StopRequests, ARequestIsOneEscAheadOfQueuedKeys) {
    pushKey('a');
    pushKey('b');
    requestStop(SIGTERM);
    EXPECT_TRUE(stopRequested());
    EXPECT_EQ(keysNow(), (std::vector<u32>{27, 'a', 'b'}));
    EXPECT_FALSE(keyWaiting());  // reported once
}

TEST_F(StopRequests, AnExtendedKeyKeepsItsCode) {
    pushKey(72, true);
    EXPECT_EQ(readKey(), 0u);
    requestStop(SIGINT);
    EXPECT_EQ(keysNow(), (std::vector<u32>{72, 27}));
}

TEST_F(StopRequests, CtrlCFromTheTerminalIsARequestNotAKey) {
    const u8 bytes[] = {'x', 3};
    feedTerminalBytes(bytes, sizeof bytes);
    EXPECT_TRUE(stopRequested());
    EXPECT_EQ(keysNow(), (std::vector<u32>{27, 'x'}));
}

TEST_F(StopRequests, SignalsBecomeRequestsAndIgnoredOnesStayIgnored) {
    std::signal(SIGHUP, SIG_IGN);
    installStopHandlers();
    std::raise(SIGHUP);
    EXPECT_FALSE(stopRequested());
    std::signal(SIGHUP, SIG_DFL);
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        resetStopHandlers();
        resetKeyboard();
        installStopHandlers();
        std::raise(number);  // the test goes on
        EXPECT_EQ(keysNow(), (std::vector<u32>{27}));
    }
}

// Says on standard error when the card goes back to text mode.
class TellingHost : public Host {
public:
    void modeChanged(VideoCard& card) override {
        if (!card.graphics()) std::fputs("text mode\n", stderr);
    }
    void retrace(VideoCard&) override {}
    const char* name() const override { return "telling"; }
};

TEST_F(StopRequests, SecondRequestEndsByTheSignalAfterTextMode) {
    EXPECT_EXIT(
        {
            CardProfile card;
            card.name = "plain";
            static VirtualPC pc(card, std::make_unique<TellingHost>());
            VirtualPC::install(&pc);
            pc.card().setMode13h();
            installStopHandlers();
            std::raise(SIGTERM);
            keyWaiting();
            std::fputs("first went on\n", stderr);
            std::raise(SIGTERM);
            // The next retrace wait is where it ends.
            inPort(0x3DA);
            std::fputs("second went on\n", stderr);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "^first went on\ntext mode\n$");
}

TEST_F(StopRequests, ThirdSignalEndsFromTheHandler) {
    EXPECT_EXIT(
        {
            installStopHandlers();
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::fputs("two\n", stderr);
            std::raise(SIGINT);
            std::fputs("three\n", stderr);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "^two\n$");
}

}  // namespace
}  // namespace vela
