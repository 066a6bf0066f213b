// Work in a process that can make no new thread, as when it has no address
// space left for a thread's stack: a test runs itself again alone in a new
// process of the same program, which refuses its threads.
#pragma once

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// From here on no new thread of this process can be made: every attempt
// fails as it does when the process has no address space left for a stack.
// Processes can still be made.
inline bool RefuseNewThreads() {
#if defined(__x86_64__)
  sock_filter Filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      // clone3's flags cannot be looked at: said to be missing, the C
      // library falls back to clone.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog Program = {static_cast<unsigned short>(std::size(Filter)), Filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Program) == 0;
#else
  return false;
#endif
}

// Runs this program again with Args and Variable set (to 1) in its
// environment, and gives its wait status; -1 if it could not be started.
inline int RunThisProgramWith(const std::vector<std::string>& Args, const char* Variable) {
  std::string Exe = "/proc/self/exe";
  std::vector<std::string> Arguments = Args;
  std::vector<char*> ArgP{Exe.data()};
  for (std::string& A : Arguments) ArgP.push_back(A.data());
  ArgP.push_back(nullptr);
  std::vector<std::string> Env;
  for (char** E = environ; *E; ++E) Env.emplace_back(*E);
  Env.push_back(std::string(Variable) + "=1");
  std::vector<char*> EnvP;
  for (std::string& E : Env) EnvP.push_back(E.data());
  EnvP.push_back(nullptr);
  pid_t Pid = 0;
  if (posix_spawn(&Pid, Exe.c_str(), nullptr, nullptr, ArgP.data(), EnvP.data()) != 0) return -1;
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0)
    if (errno != EINTR) return -1;
  return Status;
}

// The exit code of such a run; -1 when it could not be run or did not end
// by itself (a run that would wait for ever is ended by an alarm).
inline int ExitCodeOf(int Status) { return Status != -1 && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }
// What a run exits with where threads cannot be refused.
constexpr int KThreadsNotRefused = 2;

#if defined(TEST_F)
// Runs this test again, alone, in a new process of this program (whose
// thread pools know of no thread an earlier test made) with Variable set.
inline int RunThisTestAlone(const char* Variable) {
  const ::testing::TestInfo* Test = ::testing::UnitTest::GetInstance()->current_test_info();
  return RunThisProgramWith({std::string("--gtest_filter=") + Test->test_suite_name() + "." + Test->name()}, Variable);
}
#endif
