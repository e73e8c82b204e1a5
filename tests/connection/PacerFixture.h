// The exchange under a clock of the test's own: replies come at set times on
// a scripted line, so that late, repeated, stray and out-of-step replies run
// in no real time at all.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "connection/ReplyPacer.h"
#include "support/TestSupport.h"
#include "transport/SocketHandle.h"

namespace zel::test {

// The clock, the response event and the wire at once: a wait runs the clock
// on to the next delivery or to its end.
class FakeLine final : public Clock, public ReplyWaiter {
public:
    uint32_t Now() const override { return m_now; }
    bool Signalled() override { return m_bSignalled; }
    void Signal() override { m_bSignalled = true; }
    void Unsignal() override { m_bSignalled = false; }
    bool WaitSignal(uint32_t spinUs, uint32_t timeoutMs) override {
        m_lastSpinUs = spinUs;
        const uint32_t end = m_now + timeoutMs;
        while (!m_bSignalled) {
            if (!DeliverNextBy(end)) {
                m_now = end;
                return false;
            }
        }
        return true;
    }
    void Pause(uint32_t ms) override {
        const uint32_t end = m_now + ms;
        while (DeliverNextBy(end)) {
        }
        m_now = end;
    }
    bool LineUp() const override { return true; }
    uint64_t NowUs() const override { return uint64_t{m_now} * 1000; }
    uint32_t LastSpinUs() const { return m_lastSpinUs; }

    void At(uint32_t when, const std::string& bytes) { m_due.emplace(when, bytes); }
    void Drain() {
        while (!m_due.empty()) DeliverNextBy(m_due.rbegin()->first);
    }
    std::function<void(const std::string&)> deliver;

private:
    bool DeliverNextBy(uint32_t end) {
        if (m_due.empty() || m_due.begin()->first > end) return false;
        auto it = m_due.begin();
        m_now = it->first;
        const std::string bytes = it->second;
        m_due.erase(it);
        deliver(bytes);
        return true;
    }

    uint32_t m_now = 1000;
    bool m_bSignalled = true;
    uint32_t m_lastSpinUs = 0;
    std::multimap<uint32_t, std::string> m_due;
};

template <class CodecT>
class PacerTest : public ::testing::Test {
protected:
    void SetUp() override {
        line.deliver = [this](const std::string& bytes) {
            pacer.OnBlock(sock, reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()));
        };
        codec.SetClock(&line);
    }
    void Start(const char* szProfile, const std::string& text) {
        app.WriteProfile(szProfile, text);
        codec.LoadProfile(app.Path(), szProfile);
        codec.AwaitNothing();
        pacer.Reset(&codec);
    }
    // One exchange: the device's replies come replyIn ms after the request
    // goes; returns whether it was answered, with when it went in *sentAt.
    bool Poll(int iPoll, int iAddr, const std::vector<std::pair<uint32_t, std::string>>& replies,
              uint32_t* sentAt = nullptr) {
        if (!pacer.Begin(codec, iPoll, iAddr)) return false;
        if (sentAt) *sentAt = line.Now();
        for (const auto& [in, bytes] : replies) line.At(line.Now() + in, bytes);
        return pacer.Await(codec);
    }

    TempAppDir app;
    LogCapture log;
    FakeLine line;
    SocketHandle sock;
    CodecT codec;
    ReplyPacer pacer{line, line};
};

}  // namespace zel::test
