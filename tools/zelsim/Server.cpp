#include "tools/zelsim/Server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "tools/zelsim/Wire.h"

namespace zelsim {

namespace {

constexpr int kBacklog = 1024;
constexpr int kBlockSize = 4096;
constexpr uint32_t kRetryMs = 20;
// Bytes held from an incomplete request before they are given up.
constexpr std::size_t kMaxHeld = 8192;
// A serial read waits this long before it looks whether the connection is
// to end: a serial port has nothing like a socket's shutdown to wake it.
constexpr uint32_t kSerialReadMs = 50;
// How often a failed serial port is tried again.
constexpr uint32_t kSerialReopenMs = 100;

std::string EscapedText(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[8];
    for (uint8_t b : bytes) {
        if (b == '\r')
            out += "\\r";
        else if (b == '\n')
            out += "\\n";
        else if (b == '\\')
            out += "\\\\";
        else if (b >= 0x20 && b < 0x7F)
            out += static_cast<char>(b);
        else {
            std::snprintf(buf, sizeof(buf), "\\x%02X", b);
            out += buf;
        }
    }
    return out;
}

std::string HexText(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += wire::Hex2(b);
    }
    return out;
}

using Clock = std::chrono::steady_clock;

// How long n bytes take on the line: a start bit, eight data bits and a stop bit each.
Clock::duration LineTime(std::size_t bytes, int baud) {
    if (baud <= 0) return Clock::duration::zero();
    const auto ns = std::chrono::nanoseconds(static_cast<long long>(bytes) * 10 * 1000000000LL / baud);
    return std::chrono::duration_cast<Clock::duration>(ns);
}

std::string ErrorText(uint32_t code) {
    std::string text;
    if (!zel::SystemErrorText(code, text)) text = "error " + std::to_string(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string SocketErrorText() { return ErrorText(zel::LastSocketError()); }

bool SendAll(zel::SocketFd s, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const int n = zel::SockSend(s, data, static_cast<int>(size));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string Frame::Text() const { return EscapedText(bytes); }
std::string Frame::Hex() const { return HexText(bytes); }

struct Connection {
    int index = 0;
    zel::SocketFd socket = zel::kInvalidSocket;  // closed only by its own thread
    zel::SerialFd serial = zel::kInvalidSerial;  // instead of the socket, likewise
    std::string failure;                          // why the serial port failed, if it did
    zel::RecursiveLock socketLock;               // socket against an interrupt from another thread
    zel::RecursiveLock writeLock;                // socket against a shared reply from another thread
    zel::Thread* thread = nullptr;
    // Set when the connection must end, which cuts pauses short, and when
    // the line is handed to it; waiters reset it before they look.
    zel::Event* wake = nullptr;
    zel::Event* exited = nullptr;      // set when the thread is done with the socket
    std::atomic<int> dropRequest{-1};  // a DropMode, or -1
    std::atomic<bool> ended{false};    // as exited, but cheap to test
    int requests = 0;
    Server::Impl* impl = nullptr;

    ~Connection() {
        zel::EventClose(wake);
        zel::EventClose(exited);
    }
};

struct Server::Impl {
    mutable zel::RecursiveLock lock;  // logs, trace, connection list
    zel::RecursiveLock lifeLock;      // Start, Stop and the listener
    zel::RecursiveLock traceLock;
    Responder responder;
    Cutter cutter;

    zel::SocketFd listener = zel::kInvalidSocket;
    zel::SocketFd reserved = zel::kInvalidSocket;  // the port, bound, while not accepting
    zel::Thread* acceptThread = nullptr;
    zel::Event* acceptExited = nullptr;
    std::atomic<bool> accepting{false};
    bool running = false;
    int port = 0;
    std::string bind = "127.0.0.1";
    std::string lastError;

    std::vector<std::shared_ptr<Connection>> connections;
    int accepted = 0;
    std::atomic<int> open{0};
    std::deque<Frame> received, sent;
    std::size_t recordLimit = 100000;
    zel::Event* changed = nullptr;  // pulsed on every record and connection change
    std::function<void(const std::string&)> trace;
    std::function<void(const std::string&)> notice;

    // Serving a serial port instead of listening (name empty: TCP).
    std::string serialName;
    zel::SerialSettings serialSettings;
    zel::SerialFd firstSerial = zel::kInvalidSerial;  // opened by StartSerial, served by SerialMain
    zel::Event* serialWake = nullptr;                 // set when SerialMain is to end

    zel::RecursiveLock lineLock;  // the line's settings, its holder and its queue
    Line line;
    Connection* lineHolder = nullptr;
    std::deque<Connection*> lineQueue;  // in the order their requests came

    Impl(Responder r, Cutter c) : responder(std::move(r)), cutter(std::move(c)) {
        acceptExited = zel::EventCreate(false);
        changed = zel::EventCreate(false);
        serialWake = zel::EventCreate(false);
    }
    ~Impl() {
        zel::EventClose(acceptExited);
        zel::EventClose(changed);
        zel::EventClose(serialWake);
    }

    void Record(std::deque<Frame>& log, Frame frame) {
        zel::LockGuard guard(lock);
        log.push_back(std::move(frame));
        while (log.size() > recordLimit) log.pop_front();
        zel::EventSet(changed);
    }

    void Trace(const Frame& f, bool in) {
        std::function<void(const std::string&)> sink;
        {
            zel::LockGuard guard(lock);
            sink = trace;
        }
        if (!sink) return;
        char when[32];
        zel::LocalTimeText(when, sizeof(when));
        std::string line =
            std::string(when) + " #" + std::to_string(f.connection) + (in ? " <- " : " -> ") + ProtocolName(f.protocol);
        if (f.address >= 0) line += " addr " + std::to_string(f.address);
        if (!f.intact) line += " (bad check)";
        line += ": " + HexText(f.bytes) + "  |" + EscapedText(f.bytes) + "|";
        zel::LockGuard guard(traceLock);
        sink(line);
    }

    template <typename Pred>
    bool WaitUntil(Pred pred, uint32_t timeoutMs) const {
        const uint32_t start = zel::TickCount();
        for (;;) {
            zel::EventReset(changed);
            {
                zel::LockGuard guard(lock);
                if (pred()) return true;
            }
            const uint32_t elapsed = zel::TickCount() - start;
            if (elapsed >= timeoutMs) return false;
            const uint32_t left = timeoutMs - elapsed;
            zel::EventWait(changed, left < kRetryMs ? left : kRetryMs);
        }
    }

    // --- Listener ---

    // A socket bound to address:port, not yet listening; invalid with
    // lastError set when the port cannot be had.
    zel::SocketFd Bind(int wantedPort, const std::string& address) {
        unsigned char addr[zel::kSockAddrStorageSize];
        int len = 0;
        const std::string where = address + ":" + std::to_string(wantedPort);
        if (!zel::SockResolveFirst(address.c_str(), std::to_string(wantedPort).c_str(), zel::kAfInet, addr, &len)) {
            lastError = "cannot resolve " + where;
            return zel::kInvalidSocket;
        }
        const zel::SocketFd s = zel::SockCreate(zel::kAfInet, zel::kSockStream);
        if (s == zel::kInvalidSocket) {
            lastError = "cannot create a socket: " + SocketErrorText();
            return zel::kInvalidSocket;
        }
        zel::SockSetReuseAddr(s);
        if (zel::SockBind(s, addr, len) != 0) {
            lastError = "cannot listen on " + where + ": " + SocketErrorText();
            zel::SockClose(s);
            return zel::kInvalidSocket;
        }
        return s;
    }

    bool Listen(int wantedPort, const std::string& address) {
        const zel::SocketFd s = Bind(wantedPort, address);
        return s != zel::kInvalidSocket && ListenOn(s, wantedPort, address);
    }

    // Takes s, bound to address:wantedPort, whatever happens.
    bool ListenOn(zel::SocketFd s, int wantedPort, const std::string& address) {
        if (zel::SockListen(s, kBacklog) != 0) {
            lastError = "cannot listen on " + address + ":" + std::to_string(wantedPort) + ": " + SocketErrorText();
            zel::SockClose(s);
            return false;
        }
        unsigned char addr[zel::kSockAddrStorageSize];
        int len = static_cast<int>(sizeof(addr));
        zel::SockGetSockName(s, addr, &len);
        // sockaddr_in: family in bytes 0-1, port in bytes 2-3, network order.
        port = (addr[2] << 8) | addr[3];
        bind = address;
        listener = s;
        if (!StartAcceptThread(&Impl::AcceptMain, "the accept thread")) {
            zel::SockClose(s);
            listener = zel::kInvalidSocket;
            return false;
        }
        return true;
    }

    // The thread that takes connections in, the listener's or the serial
    // port's; false with lastError set when it does not start.
    bool StartAcceptThread(zel::ThreadFn main, const char* what) {
        accepting = true;
        zel::EventReset(acceptExited);
        zel::EventReset(serialWake);
        acceptThread = zel::ThreadStart(main, this);
        if (acceptThread) return true;
        lastError = std::string("cannot start ") + what;
        accepting = false;
        return false;
    }

    // While no one listens the port stays bound, so that the system never
    // hands it to a client of this machine as its own end: a client that
    // then connected to it would be connected to itself, and the next
    // listen would find the port taken.
    void Reserve() {
        if (reserved == zel::kInvalidSocket) reserved = Bind(port, bind);
    }

    void Unreserve() {
        if (reserved == zel::kInvalidSocket) return;
        zel::SockClose(reserved);
        reserved = zel::kInvalidSocket;
    }

    void Unlisten() {
        if (!acceptThread) return;
        accepting = false;
        zel::EventSet(serialWake);
        do {
            if (listener != zel::kInvalidSocket) zel::SockInterrupt(listener);
        } while (zel::EventWait(acceptExited, kRetryMs) != zel::WaitResult::Signalled);
        zel::ThreadJoin(acceptThread);
        acceptThread = nullptr;
        if (listener != zel::kInvalidSocket) zel::SockClose(listener);
        listener = zel::kInvalidSocket;
    }

    // --- A serial port in place of the listener ---

    void Notify(const std::string& text) {
        std::function<void(const std::string&)> sink;
        {
            zel::LockGuard guard(lock);
            sink = notice;
        }
        if (sink) sink(text);
    }

    // Takes h, opened, whatever happens.
    bool ServeSerialOn(zel::SerialFd h) {
        firstSerial = h;
        port = 0;
        if (!StartAcceptThread(&Impl::SerialMain, "the serial port's thread")) {
            zel::SerialClose(firstSerial);
            firstSerial = zel::kInvalidSerial;
            return false;
        }
        return true;
    }

    // The port's one connection at a time: served until it ends, then the
    // port opened again, as a gateway's client would connect again.
    static unsigned SerialMain(void* arg) {
        Impl* self = static_cast<Impl*>(arg);
        zel::SerialFd h = self->firstSerial;
        self->firstSerial = zel::kInvalidSerial;
        bool lost = false;
        while (self->accepting) {
            if (h == zel::kInvalidSerial) {
                h = zel::SerialOpen(self->serialName.c_str(), self->serialSettings);
                if (h == zel::kInvalidSerial) {
                    zel::EventWait(self->serialWake, kSerialReopenMs);
                    continue;
                }
                if (lost) self->Notify(self->serialName + " is open again");
                lost = false;
            }
            const std::shared_ptr<Connection> conn = self->Adopt(zel::kInvalidSocket, h);
            h = zel::kInvalidSerial;
            while (self->accepting && zel::EventWait(conn->exited, kRetryMs) != zel::WaitResult::Signalled) {
            }
            if (!self->accepting) break;
            if (!conn->failure.empty()) {
                self->Notify("lost " + self->serialName + ": " + conn->failure + "; opening it again every " +
                             std::to_string(kSerialReopenMs) + " ms");
                lost = true;
                zel::EventWait(self->serialWake, kSerialReopenMs);
            }
        }
        if (h != zel::kInvalidSerial) zel::SerialClose(h);
        zel::EventSet(self->acceptExited);
        return 0;
    }

    static unsigned AcceptMain(void* arg) {
        Impl* self = static_cast<Impl*>(arg);
        while (self->accepting) {
            const zel::SocketFd s = zel::SockAccept(self->listener);
            if (!self->accepting) {
                if (s != zel::kInvalidSocket) zel::SockClose(s);
                break;
            }
            if (s == zel::kInvalidSocket) {
                // Out of descriptors and the like: try again shortly, no spin.
                zel::EventWait(self->acceptExited, kRetryMs);
                continue;
            }
            self->Adopt(s, zel::kInvalidSerial);
        }
        zel::EventSet(self->acceptExited);
        return 0;
    }

    // Takes the socket s or the serial port h; the connection, ended at once
    // when its thread could not start.
    std::shared_ptr<Connection> Adopt(zel::SocketFd s, zel::SerialFd h) {
        if (s != zel::kInvalidSocket) zel::SockSetNoDelay(s);
        auto conn = std::make_shared<Connection>();
        conn->socket = s;
        conn->serial = h;
        conn->impl = this;
        conn->wake = zel::EventCreate(false);
        conn->exited = zel::EventCreate(false);
        zel::LockGuard guard(lock);
        Reap();
        conn->index = accepted++;
        ++open;
        connections.push_back(conn);
        conn->thread = zel::ThreadStart(&Impl::ConnectionMain, conn.get());
        if (!conn->thread) {
            conn->failure = "cannot start its thread";  // so that a serial port is tried again only later
            CloseEnd(*conn, -1);
            connections.pop_back();
            --open;
            conn->ended = true;
            zel::EventSet(conn->exited);
        }
        zel::EventSet(changed);
        return conn;
    }

    // Closes the connection's socket (ended as mode says) or serial port.
    static void CloseEnd(Connection& conn, int mode) {
        if (conn.serial != zel::kInvalidSerial) {
            zel::SerialClose(conn.serial);
            conn.serial = zel::kInvalidSerial;
            return;
        }
        if (mode == static_cast<int>(DropMode::Reset))
            zel::SockSetLingerReset(conn.socket);
        else
            zel::SockShutdownBoth(conn.socket);
        zel::SockClose(conn.socket);
        conn.socket = zel::kInvalidSocket;
    }

    // What the client sent: > 0 bytes, else the connection ends. A serial
    // read comes back now and then to look whether it is to end.
    static int Receive(Connection& conn, uint8_t* block, int size) {
        if (conn.serial == zel::kInvalidSerial) return zel::SockRecv(conn.socket, block, size);
        for (;;) {
            const int n = zel::SerialRead(conn.serial, block, size, kSerialReadMs);
            if (n < 0) conn.failure = ErrorText(zel::GetLastErrorValue());
            if (n != 0 || conn.dropRequest >= 0) return n;
        }
    }

    // Joins the threads of connections that have ended, then frees them.
    // Lock held.
    void Reap() {
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->ended) {
                zel::ThreadJoin((*it)->thread);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Asks every open connection to end and waits until each has.
    void EndConnections(DropMode mode) {
        std::vector<std::shared_ptr<Connection>> list;
        {
            zel::LockGuard guard(lock);
            list = connections;
        }
        auto interrupt = [](Connection& conn) {
            zel::LockGuard guard(conn.socketLock);
            if (conn.socket != zel::kInvalidSocket) zel::SockInterrupt(conn.socket);
        };
        for (auto& conn : list) {
            int none = -1;
            conn->dropRequest.compare_exchange_strong(none, static_cast<int>(mode));
            zel::EventSet(conn->wake);
            interrupt(*conn);
        }
        for (auto& conn : list) {
            while (zel::EventWait(conn->exited, kRetryMs) != zel::WaitResult::Signalled) interrupt(*conn);
        }
    }

    // --- One client ---

    static unsigned ConnectionMain(void* arg) {
        Connection* conn = static_cast<Connection*>(arg);
        conn->impl->Serve(*conn);
        return 0;
    }

    void Serve(Connection& conn) {
        std::vector<uint8_t> held;
        std::vector<uint8_t> block(kBlockSize);
        bool alive = true;
        while (alive && conn.dropRequest < 0) {
            const int n = Receive(conn, block.data(), kBlockSize);
            if (n <= 0 || conn.dropRequest >= 0) break;
            held.insert(held.end(), block.begin(), block.begin() + n);
            // The line's framing once a block: the lock and the copy stay off
            // the loop over the frames it holds.
            const bool mbap = CurrentLine().modbusTcp;
            while (alive) {
                const wire::Cut cut =
                    mbap ? wire::NextMbapFrame(held.data(), held.size()) : cutter(held.data(), held.size());
                if (cut.kind == wire::Cut::NeedMore) {
                    if (held.size() > kMaxHeld) held.clear();
                    break;
                }
                const std::vector<uint8_t> frame(held.begin(), held.begin() + static_cast<long>(cut.length));
                held.erase(held.begin(), held.begin() + static_cast<long>(cut.length));
                if (cut.kind == wire::Cut::Frame) alive = Handle(conn, cut.protocol, frame);
            }
        }
        int mode = conn.dropRequest.load();
        {
            zel::LockGuard writing(conn.writeLock);
            zel::LockGuard guard(conn.socketLock);
            CloseEnd(conn, mode);
        }
        --open;
        conn.ended = true;
        zel::EventSet(conn.exited);
        zel::EventSet(changed);
    }

    // False when the connection is to end.
    bool Pause(Connection& conn, int ms) {
        if (ms <= 0) return conn.dropRequest < 0;
        return PauseUntil(conn, Clock::now() + std::chrono::milliseconds(ms));
    }

    // Line times are a few milliseconds each: the last millisecond is
    // watched on the clock rather than slept, which would overshoot it.
    bool PauseUntil(Connection& conn, Clock::time_point until) {
        for (;;) {
            if (conn.dropRequest >= 0) return false;
            const Clock::time_point now = Clock::now();
            if (now >= until) return true;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            if (ms > 0) {
                zel::EventReset(conn.wake);
                if (conn.dropRequest >= 0) return false;
                zel::EventWait(conn.wake, static_cast<uint32_t>(ms));
            }
        }
    }

    // --- The line ---

    Line CurrentLine() {
        zel::LockGuard guard(lineLock);
        return line;
    }

    // Waits for the line behind those whose requests came first. False when
    // the connection is to end first, the line given up.
    bool TakeLine(Connection& conn) {
        {
            zel::LockGuard guard(lineLock);
            if (!lineHolder) {
                lineHolder = &conn;
                return true;
            }
            lineQueue.push_back(&conn);
        }
        for (;;) {
            zel::EventReset(conn.wake);
            {
                zel::LockGuard guard(lineLock);
                if (conn.dropRequest >= 0) {
                    if (lineHolder == &conn) {
                        ReleaseLine(conn);
                    } else {
                        for (auto it = lineQueue.begin(); it != lineQueue.end(); ++it) {
                            if (*it == &conn) {
                                lineQueue.erase(it);
                                break;
                            }
                        }
                    }
                    return false;
                }
                if (lineHolder == &conn) return true;
            }
            zel::EventWait(conn.wake, zel::kWaitInfinite);
        }
    }

    void ReleaseLine(Connection& conn) {
        zel::LockGuard guard(lineLock);
        if (lineHolder != &conn) return;
        lineHolder = nullptr;
        if (lineQueue.empty()) return;
        lineHolder = lineQueue.front();
        lineQueue.pop_front();
        zel::EventSet(lineHolder->wake);
    }

    // The line for the rest of one exchange, if it was taken.
    struct LineTurn {
        Impl& impl;
        Connection* holder = nullptr;
        ~LineTurn() {
            if (holder) impl.ReleaseLine(*holder);
        }
    };

    bool Handle(Connection& conn, Protocol protocol, const std::vector<uint8_t>& bytes) {
        Frame in;
        in.connection = conn.index;
        in.tick = zel::TickCount();
        in.protocol = protocol;
        in.bytes = bytes;
        const Line lineNow = CurrentLine();
        LineTurn turn{*this};
        if (lineNow.Serialised()) {
            if (!TakeLine(conn)) return false;
            turn.holder = &conn;
        }
        // Each stage of the exchange ends a fixed time after the last, so
        // that a late wake-up does not add up over the exchange.
        Clock::time_point at = Clock::now() + LineTime(bytes.size(), lineNow.baud);
        if (!PauseUntil(conn, at)) return false;
        const Answer answer = responder(protocol, bytes, in.tick);
        const Faults& faults = answer.faults;
        in.address = answer.address;
        in.intact = answer.intact;
        Trace(in, true);
        Record(received, in);
        ++conn.requests;

        std::vector<uint8_t> reply = faults.silent ? std::vector<uint8_t>() : answer.reply;
        if (!reply.empty()) {
            if (faults.corrupt) wire::Corrupt(protocol, reply);
            const std::vector<uint8_t> garbage = faults.garbageBytes.empty() ? DefaultGarbage() : faults.garbageBytes;
            switch (faults.garbage) {
                case GarbageMode::Before: reply.insert(reply.begin(), garbage.begin(), garbage.end()); break;
                case GarbageMode::After: reply.insert(reply.end(), garbage.begin(), garbage.end()); break;
                case GarbageMode::Instead: reply = garbage; break;
                case GarbageMode::None: break;
            }
            if (faults.delayMs > 0) at += std::chrono::milliseconds(faults.delayMs);
            const int copies = faults.twice ? 2 : 1;
            for (int i = 0; i < copies; ++i) {
                at += LineTime(reply.size(), lineNow.baud);
                if (!PauseUntil(conn, at)) return false;
                if (!SendReply(conn, protocol, answer.address, !faults.corrupt, reply, faults, lineNow.shared))
                    return false;
            }
        }
        if (faults.dropAfter > 0 && conn.requests >= faults.dropAfter) {
            int none = -1;
            conn.dropRequest.compare_exchange_strong(none, static_cast<int>(faults.dropMode));
            return false;
        }
        return true;
    }

    // On a shared port: every other open connection, held while it is written to.
    std::vector<std::shared_ptr<Connection>> Others(const Connection& conn) {
        std::vector<std::shared_ptr<Connection>> out;
        zel::LockGuard guard(lock);
        for (const auto& c : connections)
            if (c.get() != &conn && !c->ended) out.push_back(c);
        return out;
    }

    // Records and writes one piece; false when the write failed.
    bool Write(Connection& to, Frame& out) {
        if (to.ended) return false;
        out.connection = to.index;
        // Recorded first, so that a client holding the reply finds it in the log.
        out.tick = zel::TickCount();
        Trace(out, false);
        Record(sent, out);
        zel::LockGuard guard(to.writeLock);
        if (to.serial != zel::kInvalidSerial)
            return zel::SerialWrite(to.serial, out.bytes.data(), static_cast<int>(out.bytes.size())) >= 0;
        return to.socket != zel::kInvalidSocket && SendAll(to.socket, out.bytes.data(), out.bytes.size());
    }

    bool SendReply(Connection& conn, Protocol protocol, int address, bool intact, const std::vector<uint8_t>& reply,
                   const Faults& faults, bool shared) {
        const std::size_t piece = faults.splitBytes > 0 ? static_cast<std::size_t>(faults.splitBytes) : reply.size();
        const auto others = shared ? Others(conn) : std::vector<std::shared_ptr<Connection>>();
        for (std::size_t at = 0; at < reply.size(); at += piece) {
            if (at > 0 && !Pause(conn, faults.splitDelayMs)) return false;
            Frame out;
            out.protocol = protocol;
            out.address = address;
            out.intact = intact;
            out.bytes.assign(reply.begin() + static_cast<long>(at),
                             reply.begin() + static_cast<long>(at + piece < reply.size() ? at + piece : reply.size()));
            if (!Write(conn, out)) return false;
            // Another connection that has gone is no reason to end this one.
            for (const auto& other : others) Write(*other, out);
        }
        return true;
    }
};

Server::Server(Responder responder, Cutter cutter) : m_impl(new Impl(std::move(responder), std::move(cutter))) {}

Server::~Server() { Stop(); }

bool Server::Start(int port, const std::string& bind) {
    zel::LockGuard life(m_impl->lifeLock);
    if (m_impl->running) {
        m_impl->lastError = "already running on port " + std::to_string(m_impl->port);
        return false;
    }
    if (port < 0 || port > 65535) {
        m_impl->lastError = "port must be 0 to 65535";
        return false;
    }
    if (!m_impl->Listen(port, bind)) return false;
    m_impl->serialName.clear();
    m_impl->running = true;
    return true;
}

bool Server::StartSerial(const std::string& port, const zel::SerialSettings& settings) {
    zel::LockGuard life(m_impl->lifeLock);
    if (m_impl->running) {
        m_impl->lastError = "already running";
        return false;
    }
    const zel::SerialFd h = zel::SerialOpen(port.c_str(), settings);
    if (h == zel::kInvalidSerial) {
        m_impl->lastError = "cannot open " + port + ": " + ErrorText(zel::GetLastErrorValue());
        return false;
    }
    m_impl->serialName = port;
    m_impl->serialSettings = settings;
    if (!m_impl->ServeSerialOn(h)) return false;
    m_impl->running = true;
    return true;
}

void Server::Stop() {
    zel::LockGuard life(m_impl->lifeLock);
    if (!m_impl->running) return;
    m_impl->Unlisten();
    m_impl->Unreserve();
    m_impl->EndConnections(DropMode::Close);
    zel::LockGuard guard(m_impl->lock);
    m_impl->Reap();
    m_impl->running = false;
}

bool Server::Restart() {
    zel::LockGuard life(m_impl->lifeLock);
    const int port = m_impl->port;
    const std::string bind = m_impl->bind;
    const std::string serial = m_impl->serialName;
    Stop();
    return serial.empty() ? Start(port, bind) : StartSerial(serial, m_impl->serialSettings);
}

bool Server::Running() const {
    zel::LockGuard life(m_impl->lifeLock);
    return m_impl->running;
}

int Server::Port() const {
    zel::LockGuard life(m_impl->lifeLock);
    return m_impl->port;
}

std::string Server::SerialPort() const {
    zel::LockGuard life(m_impl->lifeLock);
    return m_impl->serialName;
}

std::string Server::LastError() const {
    zel::LockGuard life(m_impl->lifeLock);
    return m_impl->lastError;
}

void Server::StopAccepting() {
    zel::LockGuard life(m_impl->lifeLock);
    if (!m_impl->running || !m_impl->acceptThread || !m_impl->serialName.empty()) return;
    m_impl->Unlisten();
    m_impl->Reserve();
}

bool Server::ResumeAccepting() {
    zel::LockGuard life(m_impl->lifeLock);
    if (!m_impl->running) return false;
    if (m_impl->acceptThread || !m_impl->serialName.empty()) return true;
    if (m_impl->reserved == zel::kInvalidSocket) return m_impl->Listen(m_impl->port, m_impl->bind);
    const zel::SocketFd s = m_impl->reserved;
    m_impl->reserved = zel::kInvalidSocket;
    return m_impl->ListenOn(s, m_impl->port, m_impl->bind);
}

void Server::DropConnections(DropMode mode) {
    m_impl->EndConnections(mode);
    zel::LockGuard guard(m_impl->lock);
    m_impl->Reap();
}

std::vector<Frame> Server::Received() const {
    zel::LockGuard guard(m_impl->lock);
    return std::vector<Frame>(m_impl->received.begin(), m_impl->received.end());
}

std::vector<Frame> Server::Sent() const {
    zel::LockGuard guard(m_impl->lock);
    return std::vector<Frame>(m_impl->sent.begin(), m_impl->sent.end());
}

void Server::ClearReceived() {
    zel::LockGuard guard(m_impl->lock);
    m_impl->received.clear();
    m_impl->sent.clear();
}

bool Server::WaitForFrames(std::size_t count, uint32_t timeoutMs) const {
    return m_impl->WaitUntil([&] { return m_impl->received.size() >= count; }, timeoutMs);
}

void Server::SetRecordLimit(std::size_t frames) {
    zel::LockGuard guard(m_impl->lock);
    m_impl->recordLimit = frames;
    while (m_impl->received.size() > frames) m_impl->received.pop_front();
    while (m_impl->sent.size() > frames) m_impl->sent.pop_front();
}

int Server::ConnectionsAccepted() const {
    zel::LockGuard guard(m_impl->lock);
    return m_impl->accepted;
}

int Server::OpenConnections() const { return m_impl->open; }

bool Server::WaitForConnections(int accepted, uint32_t timeoutMs) const {
    return m_impl->WaitUntil([&] { return m_impl->accepted >= accepted; }, timeoutMs);
}

bool Server::WaitForOpenConnections(int open, uint32_t timeoutMs) const {
    return m_impl->WaitUntil([&] { return m_impl->open == open; }, timeoutMs);
}

void Server::SetLine(const Line& line) {
    zel::LockGuard guard(m_impl->lineLock);
    m_impl->line = line;
}

Line Server::GetLine() const {
    zel::LockGuard guard(m_impl->lineLock);
    return m_impl->line;
}

void Server::SetTrace(std::function<void(const std::string& line)> trace) {
    zel::LockGuard guard(m_impl->lock);
    m_impl->trace = std::move(trace);
}

void Server::SetNotice(std::function<void(const std::string& text)> notice) {
    zel::LockGuard guard(m_impl->lock);
    m_impl->notice = std::move(notice);
}

}  // namespace zelsim
