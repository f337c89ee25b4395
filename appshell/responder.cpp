// One answer per call, from any thread.
#include "appshell/responder.h"

#include "appshell/core.h"

namespace appshell {

Responder::Impl::~Impl() {
  // The last copy died without an answer: the page must not wait forever.
  if (!answered && sink) {
    try {
      sink(false, kNoAnswer);
    } catch (...) {
    }
  }
}

bool Responder::Impl::answer(bool ok, std::string text) {
  Sink taken;
  {
    std::lock_guard lock(mutex);
    if (answered) return false;
    answered = true;
    taken = std::move(sink);
  }
  if (taken) taken(ok, std::move(text));
  return true;
}

Responder make_responder(Responder::Impl::Sink sink) {
  return Responder(std::make_shared<Responder::Impl>(std::move(sink)));
}

void Responder::resolve(Json value) const {
  if (impl_) impl_->answer(true, json_text(value));
}

void Responder::reject(std::string error) const {
  if (impl_) impl_->answer(false, std::move(error));
}

bool Responder::answered() const {
  if (!impl_) return true;
  std::lock_guard lock(impl_->mutex);
  return impl_->answered;
}

}  // namespace appshell
