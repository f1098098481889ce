#include "kaldi/shell_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/printed.h"

extern char** environ;

namespace {

// The child's attributes: SIGPIPE back to its default (a program that
// ignores it would pass the ignoring on) and no signal blocked.
bool DefaultSignals(posix_spawnattr_t& attributes) {
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  return posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
         posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
}

}  // namespace

ShellCommand::~ShellCommand() {
  std::string ignored;
  if (Running()) Finish(ignored);
}

Status ShellCommand::Start(const std::string& command) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return Refuse(StatusCode::kCannotOpen, "Cannot start the command \"" + command + "\": " + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // dup2 clears close-on-exec on the command's standard output only.
  int failed = posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  if (failed == 0 && !DefaultSignals(attributes)) failed = EINVAL;
  pid_t pid = -1;
  if (failed == 0) {
    char shell[] = "/bin/sh", dash_c[] = "-c";
    std::string text = command;
    char* argv[] = {shell, dash_c, text.data(), nullptr};
    failed = posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (failed != 0) {
    ::close(ends[0]);
    return Refuse(StatusCode::kCannotOpen, "Cannot start the command \"" + command + "\": " + std::strerror(failed));
  }
  pid_ = pid;
  read_end_ = ends[0];
  return {};
}

bool ShellCommand::Finish(std::string& how) {
  if (read_end_ >= 0) ::close(read_end_);
  read_end_ = -1;
  if (pid_ <= 0) {
    how = "was not started";
    return false;
  }
  int wait_status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &wait_status, 0);
  } while (got < 0 && errno == EINTR);
  pid_ = -1;
  if (got < 0) {
    how = std::string("could not be waited for: ") + std::strerror(errno);
    return false;
  }
  how = DescribeWaitStatus(wait_status);
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string DescribeWaitStatus(int wait_status) {
  if (WIFEXITED(wait_status)) {
    const int code = WEXITSTATUS(wait_status);
    // The shell's own words for a command it did not find or could not
    // run, and for one that a signal ended (128 + the signal).
    if (code == 127) return "exited with status 127 (the shell found no such command)";
    if (code == 126) return "exited with status 126 (the shell could not run the command)";
    if (code > 128 && code < 128 + NSIG) {
      const char* name = strsignal(code - 128);
      return Printed("exited with status %d (the shell's status for a command killed by signal %d, %s)", code,
                     code - 128, name ? name : "unknown");
    }
    return Printed("exited with status %d", code);
  }
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    const char* name = strsignal(signal);
    return Printed("was killed by signal %d (%s)", signal, name ? name : "unknown");
  }
  return Printed("ended with wait status %d", wait_status);
}
