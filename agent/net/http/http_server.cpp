// The HTTP server's listening socket and accept loop (http_server.h).
#include "agent/net/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "agent/log/log.h"
#include "agent/net/pool/thread_pool.h"
#include "agent/core/state/state.h"
#include "agent/util/settings/settings.h"

namespace ks::net {
namespace {

constexpr char kModule[] = "KestylClient";
constexpr int kStopCheckMs = 200;
constexpr int kFirstPauseMs = 50;         // accepting paused while out of descriptors...
constexpr int kLongestPauseMs = 500;      // ...doubling up to this
constexpr int kJobIdleMs = 1000;          // a connection job waits this long for the next
constexpr int kFallbackMs = 20;           // the loop accepts this often while no job waits
constexpr int kHeadGraceMs = 5;           // a job waits this long for a new connection's head
constexpr int kNoSetSliceMs = 10;         // a job that cannot watch the listener looks this often

using Clock = std::chrono::steady_clock;

int PositiveSetting(const char* name, int fallback) {
  long v = ks::settings::Number(name, fallback);
  return (v > 0 && v <= 10 * 1000 * 1000) ? static_cast<int>(v) : fallback;
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

HttpServerOptions HttpServerOptions::FromSettings() {
  HttpServerOptions o;
  o.address = ks::settings::Loopback() ? "127.0.0.1" : "";
  o.port = ks::settings::HttpPort();
  o.timeoutMs = PositiveSetting("KESTYL_HTTP_TIMEOUT_MS", o.timeoutMs);
  o.headTimeoutMs = PositiveSetting("KESTYL_HTTP_HEAD_TIMEOUT_MS", o.headTimeoutMs);
  o.maxConnections = PositiveSetting("KESTYL_HTTP_MAX_CONNECTIONS", o.maxConnections);
  o.maxActive = PositiveSetting("KESTYL_HTTP_MAX_ACTIVE", o.maxActive);
  return o;
}

// What the accept loop shares with the connection jobs; a job keeps it alive after the
// server object is gone.
//
// Who accepts: a job waits for its next connection in an epoll set of its own that holds
// the listener (with EPOLLEXCLUSIVE: a connection wakes one waiting job, not all of them)
// and the `jobWake` counter, and answers what it accepts on the same thread, so a busy
// server hands no connection from thread to thread. A job that takes a connection while no
// other waits starts one more (up to maxActive), and the last waiting job does not end
// while others are busy. The loop watches the listener only while no job exists; while jobs
// exist and none waits (all busy, or a job could not be started) it takes what waits on the
// listener every kFallbackMs. What a job cannot answer at once (a head still coming, or a
// newcomer at the connection cap) goes to the loop; heads the loop completes come back to
// the jobs through `ready`.
struct HttpServer::Shared {
  struct Ready {
    int fd;
    std::string head;
  };
  std::atomic<int> active{0};      // jobs answering a connection now
  std::atomic<int> acceptPauses{0};
  int maxActive = 1;
  int timeoutMs = 30000;
  int wake = -1;     // eventfd: the loop has something to take (or must listen again)
  int jobWake = -1;  // eventfd (semaphore): a waiting job has a connection in `ready`
  std::mutex mutex;
  bool looping = false;             // the loop takes connections back (under mutex)
  std::vector<int> handedBack;      // connections to close after a lingering read
  std::vector<Ready> adopted;       // accepted by a job, not answerable yet (under mutex)
  // listenFd is the listening socket while the loop runs, else -1; the loop clears it under
  // the exclusive lock before closing the socket, so a job never accepts on (or watches) a
  // descriptor that has been reused.
  std::shared_mutex acceptMutex;
  int listenFd = -1;
  std::atomic<size_t> held{0};      // connections the loop holds (heads and lingering ones)
  std::atomic<int> inHand{0};       // accepted by a job, neither answered nor held yet
  size_t maxConnections = 1;
  // Out of descriptors, nobody accepts until resumeAtMs (steady clock, ms); the pause
  // doubles from kFirstPauseMs up to kLongestPauseMs while accept keeps failing.
  std::mutex pauseMutex;
  std::atomic<int64_t> resumeAtMs{0};
  int pauseMs = kFirstPauseMs;
  // Heads read by the loop, waiting for a job (under mutex). A job that has answered takes
  // the next from here, or accepts, or waits up to kJobIdleMs for either before it ends. At
  // most maxActive jobs exist; `jobs` counts them (changed under mutex), `idle` the
  // waiting ones.
  std::deque<Ready> ready;
  std::atomic<size_t> waiting{0};
  std::atomic<int> jobs{0};
  std::atomic<int> idle{0};
  bool closing = false;
  ~Shared() {
    if (wake >= 0) ::close(wake);
    if (jobWake >= 0) ::close(jobWake);
    for (Ready& r : ready) ::close(r.fd);
    for (Ready& r : adopted) ::close(r.fd);
  }
  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  }
  static void Post(int fd, uint64_t count = 1) {
    [[maybe_unused]] ssize_t n = ::write(fd, &count, sizeof count);
  }
  void Wake() { Post(wake); }
  // ready.size(), readable without the mutex (the accept loop asks at every accept).
  size_t Waiting() const { return waiting.load(std::memory_order_relaxed); }
  // True while accepting is paused; *until receives the end of the pause.
  bool AcceptPaused(int64_t nowMs, int64_t* until = nullptr) const {
    int64_t at = resumeAtMs.load(std::memory_order_relaxed);
    if (until) *until = at;
    return nowMs < at;
  }
  // After a failed accept: out of descriptors pauses accepting (true), anything else not.
  bool AcceptFailed(int error) {
    if (!OutOfDescriptors(error)) return false;
    std::lock_guard<std::mutex> lock(pauseMutex);
    int64_t now = NowMs();
    if (now < resumeAtMs.load()) return true;  // another acceptor paused already
    resumeAtMs.store(now + pauseMs);
    pauseMs = std::min(pauseMs * 2, kLongestPauseMs);
    if (acceptPauses.fetch_add(1) == 0)
      KS_LOG_ERROR(kModule, "httpServer accept: %s", std::strerror(error));
    return true;
  }
  void AcceptSucceeded() {
    if (resumeAtMs.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> lock(pauseMutex);
    pauseMs = kFirstPauseMs;
    resumeAtMs.store(0);
  }
  // Queues a connection whose head is read; true when the caller must start a job for it
  // (no job waits and fewer than maxActive exist; the new one is already counted).
  bool Queue(int fd, std::string head) {
    bool wakeOne = false, start = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ready.push_back({fd, std::move(head)});
      waiting.store(ready.size(), std::memory_order_relaxed);
      if (idle > static_cast<int>(ready.size()) - 1) {
        wakeOne = true;
      } else if (jobs.load() < maxActive) {
        jobs.fetch_add(1);
        start = true;
      }
    }
    if (wakeOne) Post(jobWake);
    return start;
  }
  // A job's own epoll set: jobWake, and the listener while accepting is not paused. Without
  // a set (none could be made) ep is -1 and the job looks every kNoSetSliceMs instead.
  struct JobWait {
    int ep = -1;
    bool listening = false;
    explicit JobWait(int jobWake) : ep(::epoll_create1(EPOLL_CLOEXEC)) {
      epoll_event e{};
      e.events = EPOLLIN | EPOLLEXCLUSIVE;
      e.data.fd = jobWake;
      if (ep >= 0 && ::epoll_ctl(ep, EPOLL_CTL_ADD, jobWake, &e) != 0) {
        ::close(ep);
        ep = -1;
      }
    }
    ~JobWait() {
      if (ep >= 0) ::close(ep);
    }
    JobWait(const JobWait&) = delete;
    JobWait& operator=(const JobWait&) = delete;
  };
  // Puts the listener into the job's set or takes it out.
  void Listen(JobWait& w, bool on) {
    if (on == w.listening) return;
    std::shared_lock<std::shared_mutex> lock(acceptMutex);
    if (on) {
      if (listenFd < 0) return;
      epoll_event e{};
      e.events = EPOLLIN | EPOLLEXCLUSIVE;
      e.data.fd = listenFd;
      w.listening = ::epoll_ctl(w.ep, EPOLL_CTL_ADD, listenFd, &e) == 0;
    } else {
      // A closed listener has left the set by itself.
      if (listenFd >= 0) ::epoll_ctl(w.ep, EPOLL_CTL_DEL, listenFd, nullptr);
      w.listening = false;
    }
  }
  // A job's next connection; false (and the job counted out) when none came within
  // kJobIdleMs or the server stopped.
  bool Next(Ready* out, JobWait& w) {
    int64_t idleUntil = NowMs() + kJobIdleMs;
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!ready.empty() || closing) return TakeLocked(out, w);
      }
      int64_t now = NowMs(), resumeAt = 0;
      bool paused = AcceptPaused(now, &resumeAt);
      if (!paused && TryAccept(out)) return true;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!ready.empty() || closing) return TakeLocked(out, w);
        if (now >= idleUntil) {
          // The last waiting job stays while others are busy: they may be busy for long,
          // and a newcomer is then taken at once instead of by the loop's next look. No
          // job ends while accepting is paused: its descriptor freed would let one more
          // connection in that then finds none to open what it asks for, and a job started
          // later would need a descriptor for its own set.
          if (!AcceptPaused(NowMs()) && (idle.load() > 0 || jobs.load() == 1)) return TakeLocked(out, w);
          idleUntil = now + kJobIdleMs;
        }
        ++idle;
      }
      now = NowMs();
      paused = AcceptPaused(now, &resumeAt);
      Listen(w, !paused);
      int64_t until = paused ? std::min(idleUntil, resumeAt) : idleUntil;
      int waitMs = static_cast<int>(std::max<int64_t>(0, until - now));
      // A listener the set could not take: the job looks again soon instead.
      if (!paused && !w.listening) waitMs = std::min(waitMs, kNoSetSliceMs);
      epoll_event events[2];
      int n = 0;
      if (w.ep >= 0)
        n = ::epoll_wait(w.ep, events, 2, waitMs);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, kNoSetSliceMs)));
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd != jobWake) continue;
        uint64_t one;
        [[maybe_unused]] ssize_t r = ::read(jobWake, &one, sizeof one);
      }
      std::lock_guard<std::mutex> lock(mutex);
      --idle;
    }
  }
  // Next's end, under mutex. A job that ends has closed its set before it is counted out.
  bool TakeLocked(Ready* out, JobWait& w) {
    if (ready.empty()) {
      if (w.ep >= 0) ::close(w.ep);
      w.ep = -1;
      w.listening = false;
      if (closing) Post(jobWake);  // the next waiting job sees it too
      if (jobs.fetch_sub(1) == 1) Wake();  // the loop watches the listener again
      return false;
    }
    *out = std::move(ready.front());
    ready.pop_front();
    waiting.store(ready.size(), std::memory_order_relaxed);
    active.fetch_add(1);
    return true;
  }
  // What a just-accepted connection sends within kHeadGraceMs (a client sends its request
  // right after the handshake, often a moment after the accept); true when the head is
  // whole. Whatever came is in *head.
  static bool ReadHeadBriefly(int fd, std::string* head) {
    HttpHeadScanner scanner;
    const int64_t until = NowMs() + kHeadGraceMs;
    char buf[2048];
    while (true) {
      ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) {
        scanner.Feed(buf, static_cast<size_t>(got));
        head->append(buf, static_cast<size_t>(got));
        if (scanner.Done()) return true;
        if (head->size() >= sizeof buf) return false;  // a long head: the loop reads it
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
      int64_t left = until - NowMs();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    }
  }
  // A connection waiting on the listener, taken by this job: true when its head came
  // whole with it. One whose head is still coming goes to the loop, which reads heads; so
  // does everything at the connection cap, where the loop chooses who makes room.
  bool TryAccept(Ready* out) {
    int fd;
    {
      std::shared_lock<std::shared_mutex> lock(acceptMutex);
      if (listenFd < 0) return false;
      fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) {
      AcceptFailed(errno);
      return false;  // none waiting, or out of descriptors (paused now)
    }
    AcceptSucceeded();
    inHand.fetch_add(1);
    bool atCap = Connections() > maxConnections;
    std::string head;
    if (!atCap && ReadHeadBriefly(fd, &head)) {
      *out = {fd, std::move(head)};
      active.fetch_add(1);
      inHand.fetch_sub(1);
      return true;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (looping) {
        adopted.push_back({fd, std::move(head)});  // still counted in inHand
        Wake();
        return false;
      }
    }
    inHand.fetch_sub(1);
    ::close(fd);
    return false;
  }
  // Every connection accepted and not yet closed.
  size_t Connections() const {
    return held.load() + Waiting() + static_cast<size_t>(active.load()) +
           static_cast<size_t>(inHand.load());
  }
  // True (and the new job counted) when no job waits and fewer than maxActive exist.
  bool Grow() {
    if (idle.load(std::memory_order_relaxed) > 0 || jobs.load(std::memory_order_relaxed) >= maxActive)
      return false;
    std::lock_guard<std::mutex> lock(mutex);
    if (idle.load() > 0 || jobs.load() >= maxActive || closing) return false;
    jobs.fetch_add(1);
    return true;
  }
  // Starts a job counted already; never waits for a free worker (the caller must go on).
  static void StartJob(const std::shared_ptr<Shared>& self) {
    std::shared_ptr<Shared> shared = self;
    if (DispatchJob(GlobalPool(), [shared] { Serve(shared); }, false) != 0) self->JobNotStarted();
  }
  // A job could not be started: counted out again; when no job exists at all, nobody
  // would take the queued connections, so they are closed.
  void JobNotStarted() {
    std::lock_guard<std::mutex> lock(mutex);
    if (jobs.fetch_sub(1) == 1) {
      for (Ready& r : ready) ::close(r.fd);
      ready.clear();
      waiting.store(0, std::memory_order_relaxed);
    }
  }
  // Answers connections until none comes in time.
  static void Serve(const std::shared_ptr<Shared>& self) {
    PipeSignalBlock pipeSignals;  // once for all the answers of this job
    JobWait w(self->jobWake);
    Ready r;
    while (self->Next(&r, w)) {
      // No other job waits for connections now: one more is started (up to maxActive) so
      // that the next connection does not wait for this answer.
      if (self->Grow()) StartJob(self);
      // The head is read already: only sends can wait on the socket from here on, and they
      // get the time-out before the first one that may.
      {
        HttpConnection conn(r.fd, std::move(r.head));
        conn.SetPendingSendTimeout(self->timeoutMs);
        AnswerRequest(conn, &Shared::HandBack, self.get());
      }
      self->active.fetch_sub(1);
    }
  }
  // A job's connection after a short answer: the loop closes it after a lingering read.
  static void HandBack(int sock, void* arg) {
    auto* self = static_cast<Shared*>(arg);
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->looping) {
        ::shutdown(sock, SHUT_WR);
        self->handedBack.push_back(sock);
        self->Wake();
        return;
      }
    }
    ::close(sock);
  }
};

int startup(uint16_t* port, const std::string& address) {
  int requested = port ? *port : 0;
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(requested));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  int one = 1;
  socklen_t len = sizeof addr;
  bool ok = s >= 0 && port &&
            (address.empty() || ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) == 1) &&
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(s, kHttpBacklog) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (!ok) {
    KS_LOG_INFO(kModule, "httpServer binding on port %d error......", requested);
    if (s >= 0) ::close(s);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return s;
}

HttpServer::HttpServer(HttpServerOptions options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  shared_->maxActive = std::max(1, options_.maxActive);
  shared_->maxConnections = static_cast<size_t>(std::max(1, options_.maxConnections));
  shared_->timeoutMs = options_.timeoutMs;
  shared_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  shared_->jobWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
}

HttpServer::~HttpServer() {
  if (listen_ >= 0) ::close(listen_);
}

int HttpServer::Open() {
  if (listen_ >= 0) return 0;
  uint16_t port = options_.port;
  listen_ = startup(&port, options_.address);
  if (listen_ < 0) return -1;
  port_ = port;
  return 0;
}

void HttpServer::Stop() { stop_.store(true); }

int HttpServer::ActiveCount() const { return shared_->active.load(); }

int HttpServer::AcceptPauses() const { return shared_->acceptPauses.load(); }

int HttpServer::JobCount() const { return shared_->jobs.load(); }

void HttpServer::Run() {
  if (listen_ < 0) return;
  // Every connection the loop holds is either still sending its head (kHead) or being
  // closed after a short answer (kLinger). Each kind has one fixed time-out, so a queue in
  // arrival order is also the order of the deadlines; an entry whose connection has moved
  // on is recognised by its sequence number.
  enum class Kind { kHead, kLinger };
  struct Held {
    uint64_t seq = 0;
    Kind kind = Kind::kHead;
    std::string head;
    HttpHeadScanner scanner;
    size_t dropped = 0;
  };
  struct Entry {
    int fd;
    uint64_t seq;
    Clock::time_point deadline;
  };
  std::unordered_map<int, Held> held;
  std::deque<Entry> heads, lingering;
  uint64_t nextSeq = 1;
  const auto headTimeout = std::chrono::milliseconds(options_.headTimeoutMs);
  const auto lingerTime = std::chrono::milliseconds(options_.lingerMs);
  const size_t maxConnections = static_cast<size_t>(std::max(1, options_.maxConnections));

  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listen_;
  bool ok = ep >= 0 && ::epoll_ctl(ep, EPOLL_CTL_ADD, listen_, &ev) == 0;
  ev.data.fd = shared_->wake;
  ok = ok && shared_->wake >= 0 && shared_->jobWake >= 0 &&
       ::epoll_ctl(ep, EPOLL_CTL_ADD, shared_->wake, &ev) == 0;
  if (!ok) {
    KS_LOG_ERROR(kModule, "httpServer cannot wait for connections: %s", std::strerror(errno));
    if (ep >= 0) ::close(ep);
    ::close(listen_);
    listen_ = -1;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->looping = true;
  }
  {
    std::unique_lock<std::shared_mutex> lock(shared_->acceptMutex);
    shared_->listenFd = listen_;
  }

  auto drop = [&](int fd) {
    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    held.erase(fd);
    shared_->held.store(held.size());
  };
  auto closeHeld = [&](int fd) {
    drop(fd);
    ::close(fd);
  };
  auto hold = [&](int fd, Kind kind, Held* moved = nullptr) -> Held* {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.fd = fd;
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) != 0) {
      ::close(fd);
      return nullptr;
    }
    Held& h = held[fd];
    shared_->held.store(held.size());
    if (moved) h = std::move(*moved);
    h.seq = nextSeq++;
    h.kind = kind;
    (kind == Kind::kHead ? heads : lingering)
        .push_back({fd, h.seq, Clock::now() + (kind == Kind::kHead ? headTimeout : lingerTime)});
    return &h;
  };
  auto current = [&](const Entry& e) {
    auto it = held.find(e.fd);
    return it != held.end() && it->second.seq == e.seq;
  };
  // The oldest connection still in `q`, or -1; stale entries are dropped on the way.
  auto oldest = [&](std::deque<Entry>& q) {
    while (!q.empty() && !current(q.front())) q.pop_front();
    return q.empty() ? -1 : q.front().fd;
  };
  // Queues a connection whose head is read; starts a pool job for it while fewer than
  // maxActive run (a running job takes it otherwise).
  auto toJob = [&](int fd, std::string head) {
    if (shared_->Queue(fd, std::move(head))) Shared::StartJob(shared_);
  };
  // Reads what a held connection has sent. A head that is complete, cut by the size limit
  // or by the peer's close goes to a job; a lingering connection closes once its peer has.
  auto readFrom = [&](int fd) {
    auto it = held.find(fd);
    if (it == held.end()) return;
    Held& h = it->second;
    char buf[4096];
    while (true) {
      size_t room = sizeof buf;
      if (h.kind == Kind::kHead) room = std::min(room, kMaxHeadBytes - h.head.size());
      ssize_t n = room == 0 ? 0 : ::recv(fd, buf, room, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      bool ended = n <= 0;
      if (h.kind == Kind::kLinger) {
        h.dropped += ended ? 0 : static_cast<size_t>(n);
        if (ended || h.dropped >= kMaxHeadBytes) closeHeld(fd);
        if (ended || h.dropped >= kMaxHeadBytes) return;
        continue;
      }
      if (!ended) {
        h.scanner.Feed(buf, static_cast<size_t>(n));
        h.head.append(buf, static_cast<size_t>(n));
      }
      if (ended || h.scanner.Done() || h.head.size() >= kMaxHeadBytes) {
        std::string head = std::move(h.head);
        drop(fd);
        toJob(fd, std::move(head));
        return;
      }
    }
  };

  // At maxConnections, room for a newcomer: the oldest connection being closed, else the
  // oldest one that has not finished its head; a full house of answers refuses the
  // newcomer (closed here; false).
  auto makeRoom = [&](int fd) {
    if (shared_->Connections() < maxConnections)
      return true;
    int victim = oldest(lingering);
    if (victim < 0) victim = oldest(heads);
    if (victim < 0) {
      ::close(fd);
      return false;
    }
    closeHeld(victim);
    return true;
  };
  // A new connection with what it has sent so far: to a job when its head is whole, else
  // held until it is.
  auto admit = [&](int fd, std::string first) {
    HttpHeadScanner scanner;
    scanner.Feed(first.data(), first.size());
    if (!first.empty() && scanner.Done()) {
      toJob(fd, std::move(first));
      return;
    }
    Held* h = hold(fd, Kind::kHead);
    if (!h) return;
    h->scanner = std::move(scanner);
    h->head = std::move(first);
    readFrom(fd);
  };

  // Accepts every connection waiting on the listener.
  bool listening = true;
  auto acceptPending = [&] {
    while (true) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (shared_->AcceptFailed(errno) && listening) {
          // The pending connection stays in the queue and would wake every wait at once:
          // stop listening for a while instead of spinning on it.
          ::epoll_ctl(ep, EPOLL_CTL_DEL, listen_, nullptr);
          listening = false;
        }
        return;  // drained (EAGAIN), or paused
      }
      shared_->AcceptSucceeded();
      if (!makeRoom(fd)) continue;
      // Most clients send their request with the connection: a head that is already
      // here whole goes to a job at once, without a round through epoll.
      char first[2048];
      ssize_t got = ::recv(fd, first, sizeof first, MSG_DONTWAIT);
      admit(fd, got > 0 ? std::string(first, static_cast<size_t>(got)) : std::string());
    }
  };
  auto fallbackAt = Clock::now();
  epoll_event events[64];
  while (!stop_.load() && !ks::state::StopRequested()) {
    ReleaseStaleHttpShareView();
    auto now = Clock::now();
    // Heads not complete by their deadline: answered from what came, or closed when
    // nothing did; lingering connections are closed at theirs.
    while (oldest(heads) >= 0 && heads.front().deadline <= now) {
      int fd = heads.front().fd;
      heads.pop_front();
      std::string head = std::move(held[fd].head);
      if (head.empty()) {
        closeHeld(fd);
      } else {
        drop(fd);
        toJob(fd, std::move(head));
      }
    }
    while (oldest(lingering) >= 0 && lingering.front().deadline <= now) {
      int fd = lingering.front().fd;
      lingering.pop_front();
      closeHeld(fd);
    }
    // The loop watches the listener while no job exists and accepting is not paused; while
    // jobs exist and none waits, it takes what waits on the listener every kFallbackMs.
    int64_t resumeAtMs = 0;
    bool paused = shared_->AcceptPaused(Shared::NowMs(), &resumeAtMs);
    bool noJob = shared_->jobs.load() == 0;
    bool wanted = !paused && noJob;
    if (wanted != listening) {
      if (wanted) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = listen_;
        listening = ::epoll_ctl(ep, EPOLL_CTL_ADD, listen_, &e) == 0;
        if (!listening) shared_->AcceptFailed(ENOMEM);
      } else {
        ::epoll_ctl(ep, EPOLL_CTL_DEL, listen_, nullptr);
        listening = false;
      }
    }
    bool fallback = !paused && !noJob && shared_->idle.load() == 0;
    if (fallback && now >= fallbackAt) {
      acceptPending();
      fallbackAt = now + std::chrono::milliseconds(kFallbackMs);
    }

    auto waitUntil = now + std::chrono::milliseconds(kStopCheckMs);
    if (oldest(heads) >= 0) waitUntil = std::min(waitUntil, heads.front().deadline);
    if (oldest(lingering) >= 0) waitUntil = std::min(waitUntil, lingering.front().deadline);
    if (paused)
      waitUntil = std::min(waitUntil, now + std::chrono::milliseconds(resumeAtMs - Shared::NowMs()));
    if (fallback) waitUntil = std::min(waitUntil, fallbackAt);
    int waitMs = static_cast<int>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(waitUntil - now).count() + 1));

    int n = ::epoll_wait(ep, events, 64, waitMs);
    if (n < 0) {
      if (errno != EINTR) ks::state::SleepUnlessStopped(10);
      continue;
    }
    bool accepting = false;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listen_) {
        accepting = true;
      } else if (fd == shared_->wake) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(shared_->wake, &count, sizeof count);
        std::vector<int> back;
        std::vector<Shared::Ready> adopted;
        {
          std::lock_guard<std::mutex> lock(shared_->mutex);
          back.swap(shared_->handedBack);
          adopted.swap(shared_->adopted);
        }
        for (int b : back) {
          if (hold(b, Kind::kLinger)) readFrom(b);
        }
        for (Shared::Ready& r : adopted) {
          shared_->inHand.fetch_sub(1);  // the newcomer makeRoom counts apart
          if (makeRoom(r.fd)) admit(r.fd, std::move(r.head));
        }
      } else {
        readFrom(fd);
      }
    }
    if (accepting && listening) acceptPending();
  }
  {
    std::unique_lock<std::shared_mutex> lock(shared_->acceptMutex);
    shared_->listenFd = -1;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->looping = false;
    for (int fd : shared_->handedBack) ::close(fd);
    shared_->handedBack.clear();
    for (Shared::Ready& r : shared_->adopted) ::close(r.fd);
    shared_->adopted.clear();
    // Connections not yet taken by a job are closed unanswered; waiting jobs end now, jobs
    // under way with their own connection.
    for (Shared::Ready& r : shared_->ready) ::close(r.fd);
    shared_->ready.clear();
    shared_->waiting.store(0, std::memory_order_relaxed);
    shared_->closing = true;
  }
  Shared::Post(shared_->jobWake);  // each job that ends passes it on to the next
  for (auto& [fd, h] : held) ::close(fd);
  ::close(ep);
  ::close(listen_);
  listen_ = -1;
  ForgetHttpShareView();  // no share folder stays open behind a stopped server
}

int RunHttpServer(const HttpServerOptions& options) {
  HttpServer server(options);
  if (server.Open() != 0) return -1;
  KS_LOG_INFO(kModule, "httpServer running on port %d", server.Port());
  server.Run();
  return 0;
}

void StartHttpServer(void*) { RunHttpServer(HttpServerOptions::FromSettings()); }

}  // namespace ks::net
