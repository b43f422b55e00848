#include "python_api/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

extern char** environ;

namespace vemra::py {
namespace {

ErrorText system_error(int code) { return ErrorText{std::error_code(code, std::generic_category()).message()}; }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end, write_end;
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return 0;
  }
};

class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
  }

  // Standard input from the null device, standard output and error into the
  // pipes; signals as a fresh program expects them (the interpreter ignores
  // SIGPIPE, and an ignored signal would stay ignored across exec).
  int configure(int out_fd, int err_fd) {
    if (!actions_ok_ || !attr_ok_) return ENOMEM;
    if (int rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0); rc != 0) return rc;
    if (int rc = posix_spawn_file_actions_adddup2(&actions_, out_fd, 1); rc != 0) return rc;
    if (int rc = posix_spawn_file_actions_adddup2(&actions_, err_fd, 2); rc != 0) return rc;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int rc = posix_spawnattr_setsigmask(&attr_, &none); rc != 0) return rc;
    if (int rc = posix_spawnattr_setsigdefault(&attr_, &defaults); rc != 0) return rc;
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

// Reads both pipes until both are at their end; standard error is read only
// to keep the child going.
int drain(int out_fd, int err_fd, std::string& out) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno;
      }
      if (n == 0) {
        p.fd = -1;  // poll skips negative descriptors
        --open_count;
        continue;
      }
      if (&p == &fds[0]) out.append(buffer, static_cast<size_t>(n));
    }
  }
  return 0;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Expected<std::string> run_program(const std::vector<std::string>& argv) {
  Pipe out, err;
  if (int rc = out.open(); rc != 0) return system_error(rc);
  if (int rc = err.open(); rc != 0) return system_error(rc);
  SpawnSetup setup;
  if (int rc = setup.configure(out.write_end.get(), err.write_end.get()); rc != 0) return system_error(rc);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  if (int rc = posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ); rc != 0)
    return system_error(rc);
  // Only the child writes now: our copies of the write ends would keep the
  // pipes open past its end.
  out.write_end.close();
  err.write_end.close();

  std::string captured;
  const int drained = drain(out.read_end.get(), err.read_end.get(), captured);
  out.read_end.close();
  err.read_end.close();
  const int waited = wait_for(pid);  // always reaped, also after a failed read
  if (drained != 0) return system_error(drained);
  if (waited != 0) return system_error(waited);
  return captured;
}

}  // namespace vemra::py
