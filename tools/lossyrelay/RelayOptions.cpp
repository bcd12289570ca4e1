/*
 * Turns the command line into a RelayConfig in one pass from left to right, where the position of
 * an option matters. Path settings go to a current target, at first the defaults and after a
 * --path that rule, and to the directions chosen by the latest --dir. Parsing stops at the first
 * error with its text in *error, and the config may by then be partly filled.
 */
#include "RelayOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// The whole text must be one number: "", "5x" and "1e999" fail, and *value is then left alone. NaN
// needs the isfinite test, because it compares false with both limits and would pass them.
bool ParseNumber(const char* text, double low, double high, double* value) {
  char* end = nullptr;
  errno = 0;
  const double parsed = strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(parsed) || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

}  // namespace

bool ParseRelayOptions(int argc, const char* const* argv, RelayConfig* config, std::string* error) {
  RelayPathSettings* forward = &config->forward;
  RelayPathSettings* back = &config->back;
  // Without a --dir, settings apply to the forward direction only.
  bool setForward = true, setBack = false;
  // Takes n numbers after the option at i within [low, high].
  auto numbers = [&](int& i, int n, double low, double high, double* out) {
    // argv[i + n] must exist: with argc 3 and the option at 2, one value would be argv[3], so 2 +
    // 1 >= 3 refuses it.
    if (i + n >= argc) {
      *error = std::string(argv[i]) + " needs " + std::to_string(n) + " value(s)";
      return false;
    }
    for (int k = 0; k < n; ++k) {
      if (!ParseNumber(argv[i + 1 + k], low, high, &out[k])) {
        *error = std::string("bad value for ") + argv[i] + ": " + argv[i + 1 + k];
        return false;
      }
    }
    // Leaves i on the last value taken; the loop's own ++i then moves to the next option.
    i += n;
    return true;
  };
  auto apply = [&](auto change) {
    if (setForward) change(*forward);
    if (setBack) change(*back);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    double v[4] = {};
    if ((word == "--listen" || word == "--target" || word == "--drop-log" || word == "--path" || word == "--dir") &&
        i + 1 >= argc) {
      *error = word + " needs a value";
      return false;
    }
    if (word == "--listen") {
      sockaddr_in address{};
      if (!ParseRelayAddress(argv[++i], &address)) {
        *error = std::string("bad listening address: ") + argv[i];
        return false;
      }
      config->listens.push_back(address);
    } else if (word == "--target") {
      if (!ParseRelayAddress(argv[++i], &config->target)) {
        *error = std::string("bad target address: ") + argv[i];
        return false;
      }
    } else if (word == "--drop-log") {
      config->dropLogPath = argv[++i];
    } else if (word == "--seed") {
      // Up to 2^53 a double holds every whole number exactly, so a seed is not changed by passing
      // through one; a fraction is cut off.
      if (!numbers(i, 1, 0, 9007199254740992.0, v)) return false;
      config->seed = uint64_t(v[0]);
    } else if (word == "--duration") {
      // Seconds, at least one millisecond: a duration of 0 would mean running until Stop. 2.5
      // becomes 2500.
      if (!numbers(i, 1, 0.001, 86400, v)) return false;
      config->durationMs = uint32_t(v[0] * 1000);
    } else if (word == "--stream-kbps") {
      if (!numbers(i, 1, 1, 1e7, v)) return false;
      config->streamKbps = uint32_t(v[0]);
    } else if (word == "--path") {
      const std::string path = argv[++i];
      RelayPathRule rule;
      rule.forward = config->forward;
      rule.back = config->back;
      if (path.rfind("listen=", 0) == 0 && ParseRelayAddress(path.substr(7), &rule.address)) {
        rule.bySender = false;
      } else if (path.rfind("sender=", 0) == 0 && ParseRelayAddress(path.substr(7), &rule.address, true)) {
        rule.bySender = true;
      } else {
        *error = "bad path (listen=IP:PORT or sender=IP[:PORT]): " + path;
        return false;
      }
      config->rules.push_back(rule);
      // Taken again after push_back, which may move the rules and leave older pointers dangling.
      forward = &config->rules.back().forward;
      back = &config->rules.back().back;
      setForward = true;
      setBack = false;
    } else if (word == "--dir") {
      const std::string dir = argv[++i];
      if (dir != "fwd" && dir != "back" && dir != "both") {
        *error = "bad direction (fwd, back or both): " + dir;
        return false;
      }
      setForward = dir != "back";
      setBack = dir != "fwd";
    } else if (word == "--loss") {
      if (!numbers(i, 1, 0, 100, v)) return false;
      apply([&](RelayPathSettings& s) {
        // The loss options each set the model, so the last one given for a direction decides;
        // values stored for another model remain but are not selected.
        s.model = LossModel::kBernoulli;
        s.lossPercent = v[0];
      });
    } else if (word == "--gilbert") {
      // The order is good to bad, bad to good, loss in the good state, loss in the bad state, all
      // in percent.
      if (!numbers(i, 4, 0, 100, v)) return false;
      apply([&](RelayPathSettings& s) {
        s.model = LossModel::kGilbertElliott;
        s.toBadPercent = v[0];
        s.toGoodPercent = v[1];
        s.lossGoodPercent = v[2];
        s.lossBadPercent = v[3];
      });
    } else if (word == "--every") {
      if (!numbers(i, 1, 1, 4294967295.0, v)) return false;
      apply([&](RelayPathSettings& s) {
        s.model = LossModel::kEveryNth;
        s.everyNth = uint32_t(v[0]);
      });
    } else if (word == "--loss-window") {
      if (!numbers(i, 2, 0, 4294967295.0, v)) return false;
      apply([&](RelayPathSettings& s) {
        s.lossFromMs = uint32_t(v[0]);
        s.lossUntilMs = uint32_t(v[1]);
      });
    } else if (word == "--delay" || word == "--jitter") {
      if (!numbers(i, 1, 0, 600000, v)) return false;
      const bool delay = word == "--delay";
      apply([&](RelayPathSettings& s) { (delay ? s.delayMs : s.jitterMs) = uint32_t(v[0]); });
    } else if (word == "--dup") {
      if (!numbers(i, 1, 0, 100, v)) return false;
      apply([&](RelayPathSettings& s) { s.duplicatePercent = v[0]; });
    } else if (word == "--rate" || word == "--rate-kib") {
      if (!numbers(i, 1, 1, 1e9, v)) return false;
      // 100 is 100000 bits per second with --rate and 102400 with --rate-kib.
      const double bitsPerKbit = word == "--rate" ? 1000 : 1024;
      apply([&](RelayPathSettings& s) { s.rateBitsPerSecond = uint64_t(v[0] * bitsPerKbit); });
    } else if (word == "--outage") {
      if (!numbers(i, 2, 0, 4294967295.0, v)) return false;
      // Appends, so the option may be repeated; a rule also keeps the outages copied from the
      // defaults.
      apply([&](RelayPathSettings& s) { s.outages.push_back({uint32_t(v[0]), uint32_t(v[1])}); });
    } else {
      *error = "unknown option: " + word;
      return false;
    }
  }
  // ParseRelayAddress refuses port 0 here, so a zero port shows that no --target was given.
  if (config->listens.empty() || config->target.sin_port == 0) {
    *error = "--listen and --target are needed";
    return false;
  }
  return true;
}
