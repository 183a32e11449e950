// The application processors of the machine model, run deterministically:
// each is a host thread, and only one processor runs at a time. An AP runs
// when the boot processor pauses or halts, until it pauses or halts itself.
// INIT puts an AP into wait-for-SIPI (taking effect when it next runs), a
// start-up interrupt starts it at the start-up page: the model takes the
// steps of the start-up code's long-mode part through the exchange record
// behind the code (lock, number and limit, stack, BIST, FPU set-up, AP
// procedure), as the real code does after its real-mode part. HLT parks it.
#pragma once

#include <HostProcessors.h>

#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class ApplicationProcessors {
 public:
  ApplicationProcessors(Machine &Vm, Processors &Cpus);
  ~ApplicationProcessors();
  ApplicationProcessors(const ApplicationProcessors &) = delete;
  ApplicationProcessors &operator=(const ApplicationProcessors &) = delete;

  // The BIST result processor Cpu reports at its start (EAX after reset).
  std::vector<uint32_t> Bist;
  // How many start-up paths have begun on each processor.
  std::vector<uint32_t> Starts;

 private:
  enum class Run { WaitForSipi, Running, Halted };
  struct Ap {
    Run State = Run::WaitForSipi;
    bool InitPending = false;
    uint32_t Vector = 0;
    std::jmp_buf Reset;
    std::thread Thread;
  };

  // The boot processor's turn to hand on: each AP that can run gets one turn.
  void RunOthers();
  // The current AP gives the turn back and waits for its next one.
  void Yield(uint32_t Cpu);
  void ThreadMain(uint32_t Cpu);
  void StartPath(uint32_t Cpu);
  void OnPause();
  void OnHalt();

  Machine &Vm_;
  Processors &Cpus_;
  std::vector<std::unique_ptr<Ap>> Aps_;
  std::mutex Mutex_;
  std::condition_variable Turned_;
  uint32_t Turn_ = 0;
  bool Shutdown_ = false;
  bool Running_ = false;  // RunOthers is handing turns out
  std::function<void()> PreviousOnPause_;
  std::function<void()> PreviousOnHalt_;
};

}  // namespace host
