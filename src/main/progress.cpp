#include "main/progress.h"

#include <unistd.h>

#include <cmath>

namespace {

// h:mm:ss, or "?" before there is a rate to go by (or while it promises more than a lifetime).
void formatDuration(double seconds, char* buf, std::size_t size) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) {
    std::snprintf(buf, size, "?");
    return;
  }
  const long long s = std::llround(seconds);
  std::snprintf(buf, size, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace

ProgressLine::ProgressLine(int mode, long long total, long long burnin, long long done)
    : on_(mode > 0 || (mode < 0 && isatty(STDERR_FILENO) != 0)),
      total_(total),
      burnin_(burnin),
      first_(done),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

void ProgressLine::update(long long sweep, double coldLogLik, double exchangeRate) {
  if (!on_) return;
  const auto now = std::chrono::steady_clock::now();
  // A few times a second, and always at the last sweep.
  if (shown_ && sweep < total_ && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(sweep - first_) / elapsed : 0;
  char left[32];
  formatDuration(rate > 0 ? static_cast<double>(total_ - sweep) / rate : -1, left, sizeof left);
  char exchanges[16] = "-";
  if (exchangeRate >= 0) std::snprintf(exchanges, sizeof exchanges, "%.2f", exchangeRate);
  // Padded at the end, so that a shorter line wipes out a longer one before it.
  std::fprintf(stderr, "\rsweep %lld/%lld %s  %.1f sweeps/s  left %s  logL %.2f  exchanges %s   ", sweep, total_,
               sweep <= burnin_ ? "burn-in" : "sampling", rate, left, coldLogLik, exchanges);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::finish() {
  if (!shown_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  shown_ = false;
}
