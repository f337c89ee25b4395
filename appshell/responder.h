// The shared state behind Responder copies (private to the shell and its tests).
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "appshell/app.h"

namespace appshell {

struct Responder::Impl {
  // Gets the one answer: ok with JSON text, or the error text. Called once,
  // on whichever thread answered (or dropped the last copy).
  using Sink = std::function<void(bool ok, std::string text)>;
  explicit Impl(Sink s) : sink(std::move(s)) {}
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool answer(bool ok, std::string text);

  std::mutex mutex;
  bool answered = false;
  Sink sink;
};

inline constexpr const char* kNoAnswer = "command ended without an answer";

Responder make_responder(Responder::Impl::Sink sink);

}  // namespace appshell
