// A listening socket on 127.0.0.1 whose queue is full, so that a further
// connection attempt neither completes nor fails: a gateway that does not
// answer, without leaving loopback.
#pragma once

namespace zelpoll::test {

class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    // 0 where the platform refuses instead of stalling (Windows answers a
    // full queue with a reset).
    int Port() const { return m_port; }

private:
    int m_port = 0;
    long long m_listener = -1;
    long long m_filler = -1;
};

}  // namespace zelpoll::test
