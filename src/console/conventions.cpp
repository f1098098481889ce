#include "console/conventions.h"

#include <unistd.h>

#include <cstdio>

const char* KeyPrompt() { return "Press Enter to continue..."; }

void WaitForKey() {
  std::fflush(stdout);
  if (::isatty(STDIN_FILENO) == 1) {
    std::fputs(KeyPrompt(), stderr);
    std::fflush(stderr);
  }
  (void)std::getchar();
}

void PrintCause(const std::string& program, const std::string& cause) {
  if (cause.empty()) return;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program.c_str(), cause.c_str());
}

void PrintNotes(Notes& notes) {
  for (const std::string& text : notes.Texts) std::fputs(text.c_str(), stdout);
  notes.Texts.clear();
}
