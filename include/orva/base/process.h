// Child processes: started with vfork and exec from an argument vector (never through a shell), in
// a process group of their own, killed as a group with SIGKILL and always reaped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/base/time.h"

namespace orva {

// A running child process that leads its own process group. Owned by exactly one object: moving
// transfers it, destruction kills the whole group (SIGKILL) and reaps the child, so no child
// outlives its owner and no zombie is left behind.
class Child {
 public:
  // The child's standard streams: a descriptor of this process to hand to the child, or -1 for
  // the null device. The descriptors are duplicated; the caller keeps and closes its own.
  struct Stdio {
    int In = -1;
    int Out = -1;
    int Err = -1;
  };

  // Starts argv[0] with argv (found along the process's PATH when it has no slash). The child
  // gets the parent's environment less the variables named in `withoutEnv` and with those of
  // `setEnv` set (replacing the parent's of the same name), its working directory, default
  // signal dispositions, an empty signal mask and no descriptor besides its standard streams.
  // Fails with the spawn error (ENOENT for a program that is not found).
  static Expected<Child> Spawn(const std::vector<std::string>& argv, Stdio stdio,
                               const std::vector<std::string>& withoutEnv = {},
                               const std::vector<std::pair<std::string, std::string>>& setEnv = {});
  // As Spawn with all three standard streams on the terminal `tty`, the child's process group
  // made the terminal's foreground group before the program starts, so that an interactive
  // program (an editor) reads and writes the terminal as if started by a shell. The caller hands
  // the terminal over in the state the program expects and takes the foreground back once it
  // ends (TakeForeground). Fails as Spawn, or with the error of making the group the foreground.
  static Expected<Child> SpawnForeground(const std::vector<std::string>& argv, int tty);
  // As Spawn, and the child is also killed (SIGKILL, the child alone) when the thread that
  // started it ends, even when the whole process dies at once (a SIGKILL, a crash) and no
  // destructor runs. Only for a child that lives no longer than the call that starts it.
  static Expected<Child> SpawnTiedToThread(const std::vector<std::string>& argv, Stdio stdio);

  // What a forked child may use.
  struct Bounds {
    // Bytes of writable memory (heap and private mappings) the child may add to what it has at
    // the fork; past them its allocations fail. Relative, so that a large parent (or a sanitizer's
    // reserved shadow) leaves the child the same room. Zero or less: no bound.
    int64_t ExtraMemory = 0;
    // Seconds of processor time; past them the kernel ends the child with SIGXCPU. Zero or less:
    // no bound.
    int CpuSeconds = 0;
  };

  // Runs `body` in a copy of this process made by fork, without exec: for work on untrusted bytes
  // by a library that may loop or allocate without end, which is then stopped from outside. The
  // child leads a process group of its own, has its standard streams on the null device and no
  // other descriptor but those in `keep` (same numbers), writes no core, ignores SIGPIPE (a write
  // to a peer that is gone fails with EPIPE) and has every other signal at its default. It ends
  // with _exit(body()): no destructor or exit handler of this process runs there. Only the
  // calling thread exists in the child, so `body` must not wait for anything another thread of
  // this process does. Fails with the fork's error.
  static Expected<Child> Fork(const std::function<int()>& body, std::span<const int> keep,
                              Bounds bounds);

  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Whether this object still owns a process that has not been reaped.
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Sends SIGKILL to the child's whole process group (children it started die with it). Does
  // nothing once the child has been reaped, so it never signals a recycled process id.
  void Kill();
  // Whether the child has exited, without reaping it: until it is reaped its process id stays
  // reserved, so its group can still be killed without hitting a recycled id.
  bool Exited() const;
  // Reaps the child without waiting; true (and `status` filled with the wait status) once it
  // has exited.
  bool TryWait(int& status);
  // Waits for the child to exit and answers its wait status.
  int Wait();
  // Kill, then Wait.
  int KillAndWait();
  // Waits until the child exits or is stopped by a signal (Ctrl-Z, SIGSTOP); true and the wait
  // status once it has exited (it is reaped then), false while it is stopped (it stays owned).
  bool WaitExitOrStop(int& status);

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  static Expected<Child> spawn(const std::vector<std::string>& argv, Stdio stdio,
                               const std::vector<std::string>& withoutEnv,
                               const std::vector<std::pair<std::string, std::string>>& setEnv,
                               bool diesWithThread, int foregroundOf = -1);
  pid_t pid_ = -1;
};

// The sink for a program's standard output: keeps the first `max` bytes and drops the rest
// without notice. A write always reports all of `p` as taken, so the cap never blocks or stops
// the writer.
struct capped {
  std::string b;    // the bytes kept
  int64_t max = 0;  // the most bytes kept; zero or less keeps nothing

  size_t write(std::string_view p);
};

// What a finished run of `RunProgram` gives.
struct [[nodiscard]] RunResult {
  std::string Output;      // standard output, at most the cap
  bool Capped = false;     // output beyond the cap was read and dropped
  int Status = 0;          // the wait status
  bool OutputCut = false;  // the output was still open when the drain time ran out
  // No error when the program exited with status 0 and its output reached end of file;
  // otherwise "exit status N", "signal: NAME" or "output still open after the program exited".
  Error Err() const;
};

struct RunOptions {
  int64_t OutputCap = 1 << 20;  // bytes of standard output kept; the rest is read and dropped
  // How long to wait for the output to reach end of file once the program has exited or been
  // killed: a background child the program left behind may hold it open.
  Duration Drain = std::chrono::milliseconds(200);
};

// Runs argv with standard input and error on the null device and captures its standard output
// into a `capped` sink. Once the program has exited, its output gets `Drain` to reach end of file.
// When `ctx` has ended by the time the run is decided (before the program exited, or while its
// output was still draining), the context's error (ErrCancelled or ErrDeadlineExceeded) is
// answered unwrapped, so the caller can tell a time-out from a cancellation; ending the context
// stops the run at once. A program that cannot be started gives the spawn error. Otherwise the
// result, whose Err() tells whether the run succeeded. On every way out the whole process group
// is killed before the program is reaped, so nothing the program started outlives the run (a
// background child that left the group with setsid is beyond reach). Runs on the caller's
// thread; blocks until the end of the run.
// Makes this process's group the foreground group of the terminal `tty` again, after a child
// started by SpawnForeground has ended or stopped. Safe from a background group: the terminal's
// stop signal for it is held off meanwhile.
Error TakeForeground(int tty);

Expected<RunResult> RunProgram(const Context& ctx, const std::vector<std::string>& argv,
                               RunOptions options = {});

}  // namespace orva
