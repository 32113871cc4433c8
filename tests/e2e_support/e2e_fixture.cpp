// SPDX-License-Identifier: Apache-2.0
#include "e2e_fixture.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "vcan/proto.h"

// POSIX leaves the declaration of environ to the program; the Process constructor copies the
// child's environment from it.
extern char **environ;

namespace e2e {

std::string slavePath() { return E2E_SLAVE_PATH; }
std::string preloadPath() { return E2E_PRELOAD_PATH; }
std::string hubPath() { return E2E_HUB_PATH; }

// A condition that already holds returns at once, whatever the time-out, and pred is checked one
// last time when the time runs out. Since pred runs with m held and std::mutex is not recursive,
// it must not call lines(), output(), frames() or anything else that locks the same monitor.
bool Monitor::waitFor(const std::function<bool()> &pred, Millis timeout) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, timeout, pred);
}

// The process ID separates test processes running side by side, the counter separates calls within
// one: the first call in process 4242 gives "e2e-4242-1".
std::string uniqueNamespace(const std::string &prefix) {
    static std::atomic<int> counter{0};
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Goes through the same formatFrame as Peer's reader, so the result can be compared as plain text
// with the stored frames.
std::string canonicalFrame(const std::string &frame) {
    const auto rec = vcan::parseFrame(frame);
    return rec ? vcan::formatFrame(rec->data(), rec->size()) : frame;
}

namespace {

// An entry without '=' is its own key: find gives npos and substr then takes the whole text.
std::string keyOf(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// Replaces in place rather than appending a second entry of the same name, because a program given
// duplicates may pick either. Whole names are compared, so setting PATH leaves PATH_X alone.
void setEnv(std::vector<std::string> &env, const std::string &entry) {
    const std::string key = keyOf(entry);
    for (auto &e : env) {
        if (keyOf(e) == key) {
            e = entry;
            return;
        }
    }
    env.push_back(entry);
}

// An unset variable and an empty one both give "". The value starts after the first '=', so
// "A=b=c" yields "b=c" for A.
std::string getEnv(const std::vector<std::string> &env, const std::string &key) {
    for (const auto &e : env) {
        if (keyOf(e) == key) return e.substr(key.size() + 1);
    }
    return "";
}

// Done before the fork, since execve itself searches no PATH and a search in the child would
// allocate. It uses the child's PATH, so an override in Spawn::env counts. An empty PATH element
// means the current directory, as in a shell.
std::string resolveProgram(const std::string &program, const std::vector<std::string> &env) {
    if (program.find('/') != std::string::npos) return program;
    std::string path = getEnv(env, "PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    std::istringstream in(path);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return program;
}

// The pointers refer into v, so v must outlive the result and stay unmodified until execve has
// run. The closing null is the end mark execve needs.
std::vector<char *> cStrings(std::vector<std::string> &v) {
    std::vector<char *> out;
    for (auto &s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The child runs only raw system calls: the parent has threads (and possibly an
// interposed libc), so nothing that takes a lock is safe between fork and exec.
[[noreturn]] void childExec(int in, int out, int pass, const char *path, char *const argv[], char *const envp[]) {
    ::setpgid(0, 0);
    ::syscall(SYS_dup3, in, 0, 0);
    ::syscall(SYS_dup3, out, 1, 0);
    ::syscall(SYS_dup3, out, 2, 0);
    // dup3 with flags 0 leaves close-on-exec off on the new descriptor, so 0 to 3 survive execve
    // while the originals, opened close-on-exec, vanish with it.
    if (pass >= 0) ::syscall(SYS_dup3, pass, 3, 0);
    ::execve(path, argv, envp);
    // Reached only when execve failed. Descriptor 2 is already the console pipe, so the message
    // turns up in output(); 127 is the code shells use for a command they cannot find.
    static const char msg[] = "e2e: exec failed\n";
    ::syscall(SYS_write, 2, msg, sizeof msg - 1);
    ::syscall(SYS_exit_group, 127);
    for (;;) {
    }
}

// Exit code 3 gives 3; death by SIGKILL (9) gives 137.
int codeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- Process

Process::Process(const Spawn &how, std::shared_ptr<Monitor> mon) : mon_(std::move(mon)), program_(how.program) {
    // The order of the steps below decides who wins: inherited values first, then the fixture's
    // own, then the entries of the test.
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) env.emplace_back(*e);
    // What the device reads from its environment comes from the test alone:
    // the node-ID and the console mode of the shell that runs the tests stay out.
    env.erase(std::remove_if(env.begin(), env.end(),
                             [](const std::string &e) {
                                 // rfind with position 0 can match only at the start, which makes
                                 // it a prefix test; the '=' in the pattern spares longer names
                                 // that begin alike.
                                 return e.rfind("CANOPEN_NODE_ID=", 0) == 0 || e.rfind("NO_COLOR=", 0) == 0 ||
                                        e.rfind("JOURNAL_STREAM=", 0) == 0;
                             }),
              env.end());
    if (!how.ns.empty()) setEnv(env, "VCAN_NS=" + how.ns);
    if (how.preload) {
        // A library already preloaded in the parent is kept, but placed after ours, so that ours
        // is searched first for symbols.
        const std::string old = getEnv(env, "LD_PRELOAD");
        setEnv(env, "LD_PRELOAD=" + preloadPath() + (old.empty() ? "" : ":" + old));
        setEnv(env, "VCAN_LINEBUF=1");
        // Sanitizer builds: the preloaded library comes before the sanitizer runtime.
        const std::string asan = getEnv(env, "ASAN_OPTIONS");
        setEnv(env, "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0");
    }
    // Applied last, so a test can replace even LD_PRELOAD or VCAN_NS, and before resolveProgram,
    // so a PATH given here is used for the lookup.
    for (const auto &e : how.env) setEnv(env, e);
    std::string path = resolveProgram(how.program, env);
    // argv[0] is the name as the test gave it, not the resolved path.
    std::vector<std::string> args{how.program};
    args.insert(args.end(), how.args.begin(), how.args.end());
    // Both arrays are built ahead of the fork because the child must not allocate.
    auto argv = cStrings(args);
    auto envp = cStrings(env);

    int p[2];
    // After a failure here pid_ stays -1, so waitExit() returns nullopt and stop() returns -1
    // without touching any process.
    if (::pipe2(p, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    // Keep the child's descriptors clear of 0..3 so that dup3 never meets itself.
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // F_DUPFD_CLOEXEC picks the lowest free number from 10 up. A source numbered 0 to 3 could be
    // overwritten by an earlier dup3 in the child, and dup3 fails when both numbers are equal.
    const int in = ::fcntl(devnull, F_DUPFD_CLOEXEC, 10);
    const int out = ::fcntl(p[1], F_DUPFD_CLOEXEC, 10);
    const int pass = how.passFd >= 0 ? ::fcntl(how.passFd, F_DUPFD_CLOEXEC, 10) : -1;
    ::close(devnull);
    ::close(p[1]);
    pipe_ = p[0];
    wake_ = ::eventfd(0, EFD_CLOEXEC);

    // From here on the parent must drop its copy of the write end: as long as one is open in any
    // process, the reader gets no end of file.
    pid_ = ::fork();
    if (pid_ == 0) childExec(in, out, pass, path.c_str(), argv.data(), envp.data());
    ::close(in);
    ::close(out);
    if (pass >= 0) ::close(pass);
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    ::setpgid(pid_, pid_);  // also done by the child; whoever comes first
    // A pidfd turns readable when the process ends, which lets waitExit() poll with a time-out. If
    // the call fails, the value is -1 and waitExit() falls back to asking waitpid repeatedly.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    reader_ = std::thread([this] { readLoop(); });
}

// The descriptors are closed after the join, because the reader polls pipe_ and wake_ until it
// ends.
Process::~Process() {
    if (pid_ > 0) stop();
    if (reader_.joinable()) reader_.join();
    for (int fd : {pipe_, wake_, pidfd_}) {
        if (fd >= 0) ::close(fd);
    }
}

// Body of reader_. It blocks in poll and read without the lock and takes it for one chunk at a
// time, so waiting tests see the chunk's text and lines appear together.
void Process::readLoop() {
    char buf[4096];
    for (;;) {
        struct pollfd p[2] = {{pipe_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked before the pipe, so a wake-up ends the thread even if a leftover helper keeps
        // writing or holds the pipe open.
        if (p[1].revents != 0) break;
        const ssize_t n = ::read(pipe_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> g(mon_->m);
        // Leaving the loop body releases g, so the lock can be taken again below.
        if (n <= 0) break;
        raw_.append(buf, static_cast<std::size_t>(n));
        for (ssize_t i = 0; i < n; i++) {
            const char c = buf[i];
            if (c == '\n' || c == '\r') {
                // Empty pieces are dropped: "a\r\n\nb" adds the single line "a" and leaves "b" in
                // partial_. Blank lines therefore show up in output() but not in lines().
                if (!partial_.empty()) lines_.push_back(partial_);
                partial_.clear();
            } else {
                partial_ += c;
            }
        }
        // Notified even when no line was completed, since waitLineMatching also looks at partial_.
        mon_->cv.notify_all();
    }
    std::lock_guard<std::mutex> g(mon_->m);
    // Text without a final newline still counts as a line once the stream has ended.
    if (!partial_.empty()) lines_.push_back(partial_);
    partial_.clear();
    eof_ = true;
    mon_->cv.notify_all();
}

// Each wake-up searches again from the cursor. Lines passed over on the way to a match are behind
// the cursor afterwards; a wait that times out moves nothing, so the same lines can be searched
// for something else.
std::optional<std::string> Process::waitLineMatching(const std::function<bool(const std::string &)> &pred,
                                                     Millis timeout) {
    std::optional<std::string> found;
    mon_->waitFor(
        [&] {
            for (std::size_t i = cursor_; i < lines_.size(); i++) {
                if (pred(lines_[i])) {
                    cursor_ = i + 1;
                    found = lines_[i];
                    return true;
                }
            }
            // Lets a test wait for a prompt that is printed without a newline. The same text can
            // match a second time, in a later wait, once its line is complete.
            if (!partial_.empty() && pred(partial_)) {
                found = partial_;  // not complete yet: the cursor stays
                return true;
            }
            return false;
        },
        timeout);
    return found;
}

bool Process::waitLine(const std::string &substring, Millis timeout) {
    return waitLineMatching([&](const std::string &l) { return l.find(substring) != std::string::npos; }, timeout)
        .has_value();
}

bool Process::waitLineExact(const std::string &line, Millis timeout) {
    return waitLineMatching([&](const std::string &l) { return l == line; }, timeout).has_value();
}

// Counts from the start of the program and neither reads nor moves the cursor.
bool Process::waitLineCount(std::size_t n, Millis timeout) {
    return mon_->waitFor([&] { return lines_.size() >= n; }, timeout);
}

std::vector<std::string> Process::lines() const {
    std::lock_guard<std::mutex> g(mon_->m);
    return lines_;
}

std::string Process::output() const {
    std::lock_guard<std::mutex> g(mon_->m);
    return raw_;
}

// Called after waitpid has delivered the status, which it does once per child. From then on the
// system may give the number to another process, so signal() checks reaped_ first.
void Process::reap(int status) {
    reaped_ = true;
    code_ = codeOf(status);
}

// WNOHANG makes waitpid return 0 while the child lives. If the child has ended, this call collects
// its status, and a later waitExit() uses the stored code.
bool Process::running() {
    if (reaped_ || pid_ <= 0) return false;
    int st;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) reap(st);
    return !reaped_;
}

std::optional<int> Process::waitExit(Millis timeout) {
    if (pid_ <= 0) return std::nullopt;
    if (!reaped_ && pidfd_ >= 0) {
        struct pollfd p {
            pidfd_, POLLIN, 0
        };
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (r < 0 && errno == EINTR);
        if (r == 0) return std::nullopt;
        int st;
        // The pidfd was readable, so the child has ended and this waitpid does not block.
        if (::waitpid(pid_, &st, 0) == pid_) reap(st);
    } else if (!reaped_) {
        // Without a pidfd the child is asked every 2 ms. It is asked before the deadline is looked
        // at, so a time-out of 0 still checks once.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!reaped_) {
            int st;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                reap(st);
                break;
            }
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(Millis(2));
        }
    }
    if (!reaped_) return std::nullopt;
    // The console is complete once the pipe ends; a helper the program left
    // running may hold it open, so do not wait on that for long.
    mon_->waitFor([this] { return eof_; }, Millis(1000));
    return code_;
}

void Process::signal(int sig) {
    // Reaches the program alone, not its group; stop() is what signals the helpers too.
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

// Repeated calls return the stored code, so TearDown and the destructor can both call it. When it
// returns, the reader has been joined and the captured output no longer changes.
int Process::stop() {
    if (pid_ <= 0 || stopped_) return code_;
    stopped_ = true;
    if (!reaped_) {
        ::kill(-pid_, SIGTERM);
        ::kill(-pid_, SIGCONT);  // a stopped process handles SIGTERM only when continued
        if (!waitExit(Millis(5000))) {
            ::kill(-pid_, SIGKILL);
            waitExit(Millis(60000));
        }
    }
    ::kill(-pid_, SIGKILL);  // whatever is left of the group (helpers the program started)
    // Give the reader the last output, then end it in any case.
    mon_->waitFor([this] { return eof_; }, Millis(2000));
    // An eventfd takes writes of 8 bytes; any value above 0 makes it readable and so wakes the
    // reader's poll.
    const std::uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
        // the reader ends at end of file anyway
    }
    if (reader_.joinable()) reader_.join();
    return code_;
}

// ---------------------------------------------------------------- Hub

Hub::Hub(std::shared_ptr<Monitor> mon) : mon_(std::move(mon)) {}

Hub::~Hub() {
    if (proc_) stop();
}

// The hub gets the write end of a pipe as descriptor 3 and is told so with --ready-fd; start()
// then waits for one byte on it.
bool Hub::start(const std::string &ns, const std::vector<std::string> &ifnames,
                const std::vector<std::string> &extraArgs) {
    ns_ = ns;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    Spawn how;
    how.program = hubPath();
    how.args = extraArgs;
    how.args.insert(how.args.end(), {"--ready-fd", "3"});
    how.args.insert(how.args.end(), ifnames.begin(), ifnames.end());
    how.ns = ns;
    how.preload = false;
    how.passFd = p[1];
    proc_ = std::make_unique<Process>(how, mon_);
    ::close(p[1]);
    // Our copy of the write end is closed by now. If the hub dies early, the pipe reports end of
    // file, read returns 0 and start() fails at once rather than after kTimeout.
    struct pollfd pf {
        p[0], POLLIN, 0
    };
    char c = 0;
    const bool ok = ::poll(&pf, 1, static_cast<int>(kTimeout.count())) == 1 && ::read(p[0], &c, 1) == 1;
    ::close(p[0]);
    if (!ok) {
        ADD_FAILURE() << "vcan-hub did not start: " << proc_->output();
        // Without a process running() is false and stop() returns "".
        proc_.reset();
    }
    return ok;
}

// The output is copied after Process::stop() has joined the reader, so it is complete, and before
// reset() destroys it.
std::string Hub::stop() {
    if (!proc_) return "";
    proc_->signal(SIGTERM);
    if (!proc_->waitExit(kTimeout)) ADD_FAILURE() << "vcan-hub did not end on SIGTERM";
    proc_->stop();
    std::string out = proc_->output();
    proc_.reset();
    return out;
}

// A request that gets no answer gives "", which the callers below treat like a client that is not
// listed.
std::string Hub::status(const std::string &ifname) const {
    return vcan::hubRequest(ns_, ifname, vcan::CtlType::Status, 2000).value_or("");
}

namespace {
// The status line of the client with this pid, or "".
std::string clientLine(const std::string &status, pid_t pid) {
    std::istringstream in(status);
    std::string line;
    // The spaces on both sides keep pid 12 from matching a line for pid 123.
    const std::string key = " pid " + std::to_string(pid) + " ";
    while (std::getline(in, line)) {
        if (line.rfind("client ", 0) == 0 && line.find(key) != std::string::npos) return line;
    }
    return "";
}
}  // namespace

// The state lives in the hub's process, which cannot notify the monitor, hence the polling. The
// hub is asked at least once, even with a time-out of 0.
bool Hub::waitClient(pid_t pid, Millis timeout, const std::string &ifname) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!clientLine(status(ifname), pid).empty()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(Millis(2));  // polling interval of the hub's state
    }
}

long Hub::dropped(pid_t pid, const std::string &ifname) const {
    const std::string line = clientLine(status(ifname), pid);
    const std::size_t at = line.rfind(" dropped ");
    if (at == std::string::npos) return -1;
    // 9 is the length of " dropped ", so a line ending in " dropped 17" gives 17.
    return std::stol(line.substr(at + 9));
}

// A client not on the bus yields -1, so for n of 0 or more the wait goes on until it appears.
bool Hub::waitDropped(pid_t pid, long n, Millis timeout, const std::string &ifname) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (dropped(pid, ifname) >= n) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(Millis(2));  // polling interval of the hub's state
    }
}

void Hub::signal(int sig) {
    if (proc_) proc_->signal(sig);
}

// ---------------------------------------------------------------- Peer

Peer::Peer(std::shared_ptr<Monitor> mon) : mon_(std::move(mon)) {}

Peer::~Peer() { close(); }

bool Peer::connect(const std::string &ns, const std::string &ifname) {
    // SOCK_SEQPACKET keeps record boundaries: one send arrives as one recv, so a frame needs no
    // length prefix.
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const auto a = vcan::hubAddress(ns, ifname);
    if (::connect(fd_, reinterpret_cast<const struct sockaddr *>(&a.addr), a.len) != 0) {
        ADD_FAILURE() << "peer cannot reach the hub: " << std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // Asks for error frames of the classes in CAN_ERR_MASK and for CAN FD frames.
    vcan::Settings s;
    s.errMask = CAN_ERR_MASK;
    s.fdFrames = true;
    const auto rec = vcan::encodeSettings(s);
    if (::send(fd_, rec.data(), rec.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(rec.size())) return false;
    // On the bus once the hub has taken the settings.
    const auto end = std::chrono::steady_clock::now() + kTimeout;
    // SIOCOUTQ tells how much sent data the receiver has not yet read; 0 means the hub took the
    // record. Starting at 1 makes connect() return false if the ioctl itself fails.
    int queued = 1;
    while (::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    reader_ = std::thread([this] { readLoop(); });
    return queued == 0;
}

void Peer::close() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown makes a blocked recv return, so the join can finish. Closing first could let
    // the descriptor number be reused while the reader still holds it.
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
    fd_ = -1;
}

void Peer::readLoop() {
    // The 8 spare bytes let a record that is too long show a length above kFdMtu instead of being
    // cut to exactly that size.
    std::uint8_t buf[vcan::kFdMtu + 8];
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const auto len = static_cast<std::size_t>(n);
        if (!vcan::isFrameRecord(len)) continue;
        std::lock_guard<std::mutex> g(mon_->m);
        frames_.push_back(vcan::formatFrame(buf, len));
        mon_->cv.notify_all();
    }
}

bool Peer::send(const std::string &frame) {
    const auto rec = vcan::parseFrame(frame);
    if (!rec) {
        ADD_FAILURE() << "not a frame in candump form: \"" << frame << "\"";
        return false;
    }
    if (fd_ < 0 || ::send(fd_, rec->data(), rec->size(), MSG_NOSIGNAL) != static_cast<ssize_t>(rec->size())) {
        ADD_FAILURE() << "peer cannot send " << frame << ": " << std::strerror(errno);
        return false;
    }
    // The lock is taken after the send, so a slow bus does not hold up the reader, and failed
    // sends are not recorded.
    std::lock_guard<std::mutex> g(mon_->m);
    sent_.push_back(vcan::formatFrame(rec->data(), rec->size()));
    return true;
}

std::optional<std::string> Peer::waitFrameMatching(const std::function<bool(const std::string &)> &pred,
                                                   Millis timeout) {
    std::optional<std::string> found;
    mon_->waitFor(
        [&] {
            // Frames before the match are skipped for good: with A, B, C received, waiting for B
            // and then for A finds A only if it arrives again.
            for (std::size_t i = cursor_; i < frames_.size(); i++) {
                if (pred(frames_[i])) {
                    cursor_ = i + 1;
                    found = frames_[i];
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

bool Peer::waitFrame(const std::string &frame, Millis timeout) {
    // Lets the test write hex digits in either case. Text that is no frame is compared as it
    // stands.
    const std::string want = canonicalFrame(frame);
    return waitFrameMatching([&](const std::string &f) { return f == want; }, timeout).has_value();
}

// Counts everything received since connect(), including frames that skipFrames() has passed.
bool Peer::waitFrameCount(std::size_t n, Millis timeout) {
    return mon_->waitFor([&] { return frames_.size() >= n; }, timeout);
}

std::vector<std::string> Peer::frames() const {
    std::lock_guard<std::mutex> g(mon_->m);
    return frames_;
}

std::vector<std::string> Peer::sent() const {
    std::lock_guard<std::mutex> g(mon_->m);
    return sent_;
}

void Peer::skipFrames() {
    std::lock_guard<std::mutex> g(mon_->m);
    cursor_ = frames_.size();
}

// ---------------------------------------------------------------- BusTest

void BusTest::SetUp() {
    ns_ = uniqueNamespace();
    ASSERT_TRUE(hub_.start(ns_, {"can0"}, hubArgs()));
    ASSERT_TRUE(peer_.connect(ns_));
}

void BusTest::TearDown() {
    // Programs end in reverse order of their start, and before the peer and hub go, so they still
    // have a bus while shutting down.
    for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) (*it)->stop();
    procs_.clear();
    peer_.close();
    hub_.stop();
}

Process &BusTest::startSlave(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    return start(slavePath(), args, env, true);
}

Process &BusTest::start(const std::string &program, const std::vector<std::string> &args,
                        const std::vector<std::string> &env, bool preload) {
    Spawn how;
    how.program = program;
    how.args = args;
    how.env = env;
    how.ns = ns_;
    how.preload = preload;
    // Held by pointer so that the returned reference stays valid when the vector grows; it ends
    // with procs_.clear() in TearDown.
    procs_.push_back(std::make_unique<Process>(how, mon_));
    return *procs_.back();
}

std::string simCommand(const std::string &socketPath, const std::string &command) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    (void)snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    std::string answer;
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) == 0) {
        const std::string line = command + "\n";
        if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            // Read byte by byte up to the newline, which is not part of the answer. If the other
            // side closes first, what has arrived so far is returned.
            char c = 0;
            while ((read(fd, &c, 1) == 1) && (c != '\n')) answer += c;
        }
    }
    (void)close(fd);
    return answer;
}

}  // namespace e2e
