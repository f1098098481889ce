#pragma once
// A command whose standard output is read, as Kaldi reads "ark:COMMAND |":
// the text is given to /bin/sh -c, so the user's quoting, pipelines and
// redirections mean what they mean in the shell. The command inherits
// standard input and standard error (Kaldi's tools log there); SIGPIPE is
// reset in it, so that a command whose reader stopped ends as it would in a
// shell pipeline.

#include <sys/types.h>

#include <string>

#include "common/status.h"

class ShellCommand {
 public:
  ShellCommand() = default;
  ShellCommand(const ShellCommand&) = delete;
  ShellCommand& operator=(const ShellCommand&) = delete;
  // Closes the read end and waits, so that no command outlives its reader.
  ~ShellCommand();

  // Starts the command; kCannotOpen when the shell cannot be started.
  Status Start(const std::string& command);
  bool Running() const { return pid_ > 0; }
  // The read end of the command's standard output (closed on exec in any
  // other child).
  int ReadEnd() const { return read_end_; }

  // Closes the read end and waits for the command to end. Sets `how` to
  // what ended it ("exited with status 3", "was killed by signal 9
  // (Killed)") and returns whether it exited with status 0; also false when
  // it could not be waited for.
  bool Finish(std::string& how);

 private:
  pid_t pid_ = -1;
  int read_end_ = -1;
};

// What a wait status says, in the words ShellCommand::Finish uses.
std::string DescribeWaitStatus(int wait_status);
