// Text-to-speech through spd-say.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Each waits for its processes (at most 2 s each) and so belongs off the
// main thread; the callers run them one at a time.
bool tts_available();
std::expected<void, std::string> tts_stop();
std::expected<void, std::string> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                                           std::optional<float> rate);
// "spd-say" when `which spd-say` succeeds, else nothing.
std::optional<std::string> find_tts_program();

// The pieces of tts_speak, for tests.
int tts_rate_number(float rate);
std::string tts_language_code(std::string_view lang);
// The arguments after the program name.
std::vector<std::string> spd_say_speak_args(std::string_view text, const std::optional<std::string>& lang,
                                            std::optional<float> rate);
