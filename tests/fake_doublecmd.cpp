// A stand-in for a running Double Commander: a process named doublecmd
// that waits, so the registration sees it in the process table.
#include <chrono>
#include <thread>

int main() {
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
