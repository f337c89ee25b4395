// Text-to-speech through the speech engine's command-line client. Every
// request is its own spd-say process; the engine keeps the queue.
#include "speech/tts.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "appshell/unicode.h"
#include "common/process.h"

namespace {

constexpr std::size_t kMaxSpokenChars = 400;
constexpr float kDefaultRate = 1.0f;
constexpr float kSlowestRate = 0.1f;
constexpr float kFastestRate = 2.0f;
constexpr float kRateScale = 100.0f;
constexpr int kRateBound = 100;
// The probe and the cancel end at once when all is well; one that hangs (an
// engine that does not answer) counts as failed.
constexpr std::chrono::milliseconds kWaitLimit{2000};

// Written once, by the first tts_available. The speech commands run one at a
// time (see the dispatcher), so it needs no lock.
struct TtsProbeCache {
  bool probed = false;
  bool available = false;
};

TtsProbeCache& probe_cache() {
  static TtsProbeCache cache;
  return cache;
}

// Rounds halves away from zero and saturates into int32 (NaN gives 0).
int saturating_round(float v) {
  if (std::isnan(v)) return 0;
  float r = std::round(v);
  if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Cancels what the engine is speaking or still holds; the outcome does not
// matter to any caller.
void cancel_speech(const std::string& program) { (void)spawn_and_wait({program, "-C"}, {}, kWaitLimit); }

}  // namespace

std::optional<std::string> find_tts_program() {
  auto status = spawn_and_wait({"which", "spd-say"}, SpawnOptions{Stdio::Inherit, Stdio::Null, Stdio::Null},
                               kWaitLimit);
  if (status && *status == 0) return std::string("spd-say");
  return std::nullopt;
}

bool tts_available() {
  auto& cache = probe_cache();
  if (!cache.probed) {
    cache.available = find_tts_program().has_value();
    cache.probed = true;
  }
  return cache.available;
}

std::expected<void, std::string> tts_stop() {
  if (auto program = find_tts_program()) cancel_speech(*program);
  return {};
}

int tts_rate_number(float rate) {
  float r = rate;
  if (r < kSlowestRate) r = kSlowestRate;
  if (r > kFastestRate) r = kFastestRate;
  float v = (r - 1.0f) * kRateScale;
  int n = saturating_round(v);
  if (n < -kRateBound) n = -kRateBound;
  if (n > kRateBound) n = kRateBound;
  return n;
}

std::string tts_language_code(std::string_view lang) { return std::string(lang.substr(0, lang.find_first_of("-_"))); }

std::vector<std::string> spd_say_speak_args(std::string_view text, const std::optional<std::string>& lang,
                                            std::optional<float> rate) {
  std::vector<std::string> args{"-r", std::to_string(tts_rate_number(rate.value_or(kDefaultRate)))};
  if (lang) {
    args.emplace_back("-l");
    args.push_back(tts_language_code(*lang));
  }
  // The text may begin with "-": after this marker it is never an option.
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

std::expected<void, std::string> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                                           std::optional<float> rate) {
  auto program = find_tts_program();
  if (!program) return std::unexpected(std::string("no tts backend"));

  std::string_view cut = text::first_chars(text, kMaxSpokenChars);
  if (text::is_blank(cut)) return {};

  // A new text replaces the old one instead of queuing behind it.
  cancel_speech(*program);

  std::vector<std::string> argv{*program};
  auto args = spd_say_speak_args(cut, lang, rate);
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return spawn_detached(argv, SpawnOptions{Stdio::Inherit, Stdio::Null, Stdio::Null});
}
