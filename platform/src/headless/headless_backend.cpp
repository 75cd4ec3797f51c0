// The headless backend: a virtual screen that nothing presents, and a
// virtual clock that moves only when the core lets time pass.
#include "internal.h"

namespace thalos::detail {

namespace {

class HeadlessBackend final : public Backend {
 public:
  explicit HeadlessBackend(uint32_t tickStart) : start_(tickStart) {}
  const char* name() const override { return "headless"; }
  bool headless() const override { return true; }
  void windowChanged(Window*) override {}
  void windowDestroyed(Window*) override {}
  void present() override {}
  void pump(bool wait, uint32_t timeoutMs) override {
    if (wait) elapsed_ += timeoutMs;
  }
  uint32_t now() override { return start_ + (uint32_t)elapsed_; }
  void cursorShown(bool) override {}
  bool playWave(const std::vector<uint8_t>*, bool) override { return true; }
  Window* adoptForeignWindow(uintptr_t) override { return nullptr; }

 private:
  uint32_t start_;
  uint64_t elapsed_ = 0;
};

}  // namespace

std::unique_ptr<Backend> createHeadlessBackend(uint32_t tickStart) {
  return std::make_unique<HeadlessBackend>(tickStart);
}

}  // namespace thalos::detail
