// The BLAS library's threads under an address-space limit.
//
// OpenBLAS starts its threads when it is loaded, before main, and each
// thread at once reserves a buffer of its own (128 MiB in the library's
// x86-64 builds). A buffer that does not fit the address space is retried
// for ever: the thread never comes back, and the program hangs at its
// exit, when the library joins its threads. Under a limit (ulimit -v, as
// batch schedulers set) the library is therefore given as many threads as
// a quarter of the limit holds, unless the user chose a count: the other
// three quarters are the run's. Fewer BLAS threads change the time only,
// never a value (each element of a product is summed by one thread in the
// same order).
//
// The count must be in the environment when the library starts, and the
// C library sets the environment again from the process's own block after
// an executable's first hook (its preinit array) has run, so a count set
// there would be lost. The hook therefore starts the program again, once,
// with the count added: it runs before any shared library is initialised,
// so no thread exists yet and nothing is lost but the exec. If that exec
// fails, the program goes on with the library's own count. Only the
// programs that link the BLAS library link this file.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/thread_team.h"

namespace {

// A BLAS thread's buffer, its stack and the guard around both.
constexpr std::uint64_t kBlasThreadBytes = std::uint64_t{144} << 20;

bool Chosen(char** envp) {
  for (char** entry = envp; *entry != nullptr; ++entry) {
    for (const char* name : {"OPENBLAS_NUM_THREADS=", "GOTO_NUM_THREADS=", "OMP_NUM_THREADS="}) {
      if (std::strncmp(*entry, name, std::strlen(name)) == 0) return true;
    }
  }
  return false;
}

void LimitBlasThreads(int, char** argv, char** envp) {
  if (Chosen(envp)) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const std::uint64_t fit = static_cast<std::uint64_t>(limit.rlim_cur) / 4 / kBlasThreadBytes;
  if (fit >= static_cast<std::uint64_t>(AvailableCores())) return;
  char count[48];
  std::snprintf(count, sizeof count, "OPENBLAS_NUM_THREADS=%llu",
                static_cast<unsigned long long>(std::max<std::uint64_t>(fit, 1)));
  std::size_t entries = 0;
  while (envp[entries] != nullptr) ++entries;
  std::vector<char*> environment(envp, envp + entries);
  environment.push_back(count);
  environment.push_back(nullptr);
  execve("/proc/self/exe", argv, environment.data());
}

}  // namespace

__attribute__((section(".preinit_array"), used)) void (*const kLimitBlasThreads)(int, char**, char**) =
    LimitBlasThreads;
