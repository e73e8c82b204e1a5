// The channel table behind DLL_ZelInit: whatever fails while a channel is
// opened, its slot is free again afterwards. Allocations are made to fail
// one after another.
#include <gtest/gtest.h>

#include <string>

#include "api/ChannelTable.h"
#include "FailingAllocations.h"
#include "diag/Log.h"
#include "support/ProcessCounts.h"
#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"

namespace zel::test {
namespace {

class ChannelTable : public ::testing::Test {
protected:
    void SetUp() override {
        InitSockets();
        ASSERT_TRUE(sim.Start(0)) << sim.LastError();
        app.WriteProfile("rtu.ini", "[request]\nrequest_count=2\n[request1]\nfunccode=3\nregnum=2\n"
                                    "[request2]\nfunccode=4\nregnum=2\n");
    }

    TempAppDir app;
    zelsim::Simulator sim;
};

// Counts lines without allocating: the allocations it would make would fail too.
class CountingSink final : public ILogSink {
public:
    CountingSink() { LogSetSink(this); }
    ~CountingSink() { LogSetSink(nullptr); }
    void Write(const char*, int, const char*, const char*) override { ++m_nLines; }
    int m_nLines = 0;
};

TEST_F(ChannelTable, AnOpenThatFailsAnywhereKeepsNoSlot) {
    CountingSink log;
    const int nHandles = HandleCount();
    int iResult = 0;
    long nFailAt = 0;
    for (; nFailAt < 100000 && iResult != 1; ++nFailAt) {
        FailAllocationsAfter(nFailAt);
        try {
            iResult = OpenChannel(app.Path(), 1, "rtu.ini", "127.0.0.1", sim.Port());
        } catch (...) {
            iResult = 0;  // as the export's own guard would return
        }
        FailAllocationsAfter(-1);
        if (iResult != 1) {
            ASSERT_EQ(0, ChannelCount()) << "allocation " << nFailAt << " failed, and a slot is kept";
            // The simulator closes its end of a refused connection when it sees it go.
            ASSERT_TRUE(Eventually([&] { return HandleCount() == nHandles; }, 5000))
                << "allocation " << nFailAt << " failed, and a handle is kept: " << HandleCount() - nHandles;
        }
    }
    ASSERT_EQ(1, iResult);
    EXPECT_GT(nFailAt, 3) << "no allocation on the way was made to fail";
    EXPECT_EQ(nFailAt - 1, log.m_nLines) << "a failed open logs once";
    EXPECT_EQ(1, ChannelCount());
    EXPECT_TRUE(CloseChannel(1, "", "127.0.0.1", sim.Port()));
    EXPECT_EQ(0, ChannelCount());
}

}  // namespace
}  // namespace zel::test
